#!/usr/bin/env bash
# Builds libpq.dll, PostgreSQL's client library (lab mode opens it beside the program), for
# 64-bit Windows with MinGW-w64 from Debian's own postgresql-15 source: the version of this
# machine's libpq-dev when the mirror still serves its source, else the newest it serves. Only the
# library and what it is made of (src/port, src/common); no server, no tools.
#
# Without OpenSSL: Debian has no MinGW build of it. The library talks plain TCP: the program's
# default sslmode=prefer connects without TLS, and a connection string that demands TLS
# (sslmode=require, verify-ca, verify-full) is refused by libpq with its own message. Without
# zlib, readline and ICU too, which libpq does not use.
#
# The result goes into a cache folder named by the version and a hash of the options,
# $ORLIVANT_WINDOWS_CACHE/libpq-<version>-<hash>/ (bin/libpq.dll, include/, lib/); a second run
# reuses it. The DLL imports system DLLs only (the compiler's run time is linked in). Prints the
# prefix on its last line.
set -euo pipefail
source "$(dirname "$0")/cache.sh"

"$here/toolchain-deps.sh"

options=(
    --host=x86_64-w64-mingw32
    --without-readline --without-icu --without-zlib --without-openssl
    --without-ldap --without-gssapi
    CC=x86_64-w64-mingw32-gcc-posix
    "CFLAGS=-O2"
    "LDFLAGS=-static-libgcc -Wl,--no-insert-timestamp"
)
key="$(printf '%s\n' "${options[@]}" | sha256sum | cut -c1-12)"

# The versions to try, best first: this machine's libpq-dev, then what the source lists offer.
versions=()
installed="$(dpkg-query -W -f='${Version}' libpq-dev 2>/dev/null || true)"
[ -n "$installed" ] && versions+=("$installed")
while read -r version; do
    [ "$version" != "$installed" ] && versions+=("$version")
done < <(apt-cache showsrc postgresql-15 2>/dev/null | sed -n 's/^Version: //p' | sort -rV | uniq)
((${#versions[@]})) || { echo "libpq.sh: no postgresql-15 source package in the apt lists" >&2; exit 1; }
prefix_of() { echo "$cache/libpq-${1%%-*}-$key"; }    # 15.18-0+deb12u1 -> libpq-15.18-<hash>
for version in "${versions[@]}"; do
    if [ -f "$(prefix_of "$version")/.complete" ]; then
        prefix_of "$version"
        exit 0
    fi
done

$sudo mkdir -p "$cache"
work="$(mktemp -d "${TMPDIR:-/tmp}/orlivant-libpq.XXXXXX")"
trap 'rm -rf "$work"' EXIT
started=$(date +%s)
cd "$work"
source_version=""
for version in "${versions[@]}"; do
    # A mirror keeps only the newest sources of a suite: an older version may be gone.
    if apt-get source --download-only -qq "postgresql-15=$version" >"$work/source.log" 2>&1; then
        source_version="$version"
        break
    fi
    rm -f ./*.dsc ./*.tar.*
done
[ -n "$source_version" ] || { cat "$work/source.log" >&2; echo "libpq.sh: no postgresql-15 source could be fetched" >&2; exit 1; }
# Upstream's tree, without Debian's patches: they adapt the server and tools to Debian's layout.
dpkg-source -x --skip-debianization ./*.dsc src >"$work/extract.log" 2>&1 \
    || { cat "$work/extract.log" >&2; exit 1; }
prefix="$(prefix_of "$source_version")"

mkdir build
cd build
echo "Configuring libpq $source_version for Windows into $prefix" >&2
../src/configure --prefix="$prefix" "${options[@]}" >"$work/configure.log" 2>&1 \
    || { tail -40 "$work/configure.log" >&2; exit 1; }
echo "Building libpq" >&2
make -j"$jobs" -C src/interfaces/libpq >"$work/build.log" 2>&1 || { tail -40 "$work/build.log" >&2; exit 1; }

dll=src/interfaces/libpq/libpq.dll
foreign="$(x86_64-w64-mingw32-objdump -p "$dll" | sed -n 's/^\s*DLL Name: //p' \
    | grep -viE '^(kernel32|advapi32|msvcrt|secur32|shell32|ws2_32|wldap32|api-ms-win-.*)\.dll$' || true)"
[ -z "$foreign" ] || { echo "libpq.sh: libpq.dll imports DLLs that are not the system's: $foreign" >&2; exit 1; }

$sudo rm -rf "$prefix"
$sudo mkdir -p "$prefix/bin" "$prefix/include" "$prefix/lib"
x86_64-w64-mingw32-strip --strip-unneeded -o "$prefix/bin/libpq.dll" "$dll"
cp src/interfaces/libpq/libpq.a "$prefix/lib/libpq.dll.a"
cp ../src/src/interfaces/libpq/libpq-fe.h ../src/src/interfaces/libpq/libpq-events.h \
    ../src/src/include/postgres_ext.h src/include/pg_config_ext.h "$prefix/include/"
cp ../src/COPYRIGHT "$prefix/COPYRIGHT"
echo "$source_version" >"$prefix/VERSION"
touch "$prefix/.complete"
echo "libpq $source_version: $(du -h "$prefix/bin/libpq.dll" | cut -f1), built in $(($(date +%s) - started)) s" >&2
echo "$prefix"
