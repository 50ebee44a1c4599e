#!/usr/bin/env bash
# Builds a static Qt for 64-bit Windows (MinGW-w64, posix threads) from Debian's own qt6-base source,
# with Debian's host tools (moc, rcc, uic) in /usr. Only what the program and its tests use: Core, Gui,
# Widgets, Test and the windows platform plugin. The result goes into a cache folder named by the Qt
# version and a hash of the options below, so a second run (or CI on the same machine) reuses it.
# Prints the prefix on its last line.
#   cross-qt.sh --cached   only prints the prefix when that Qt is built already; exits 1 otherwise
set -euo pipefail
source "$(dirname "$0")/cache.sh"

[ "${1:-}" = "--cached" ] || "$here/toolchain-deps.sh"

qt_version="$(dpkg-query -W -f='${Version}' qt6-base-dev)"     # the host tools' version, e.g. 6.4.2+dfsg-10
upstream="${qt_version%%+*}"
# Without Direct2D, Qt 6.4's GUI library leaves out its DirectWrite font database while the windows
# platform plugin still calls it when DirectWrite 3 is on: the program does not link
# ("undefined reference to QWindowsDirectWriteFontDatabase"). DirectWrite 3 is off with it (the
# plugin's default font database is GDI's in any case).
options=(
    -release -static -static-runtime -optimize-size
    -qt-host-path /usr
    -nomake examples -nomake tests
    -no-opengl -no-dbus -no-icu -no-glib
    -qt-zlib -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz -qt-pcre -qt-doubleconversion
    -no-feature-tabletevent -no-feature-direct2d -no-feature-directwrite3
    -no-feature-network -no-feature-sql -no-feature-printsupport -no-feature-concurrent
    -no-feature-testlib_selfcover
)
key="$(printf '%s\n' "$qt_version" "${options[@]}" | cat - "$here/mingw-toolchain.cmake" | sha256sum | cut -c1-12)"
prefix="$cache/qt-$upstream-mingw-$key"
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi
[ "${1:-}" = "--cached" ] && exit 1

$sudo mkdir -p "$cache"
work="$(mktemp -d "${TMPDIR:-/tmp}/orlivant-cross-qt.XXXXXX")"
# The build tree (2.5 GB) goes once Qt is installed; a failed build keeps it for a look and a resumed build.
trap 'rc=$?; if [ $rc -eq 0 ]; then rm -rf "$work"; else echo "Qt build tree kept in $work" >&2; fi' EXIT
(
    cd "$work"
    # apt-get source as root leaves files owned by _apt warnings aside; it only needs the deb-src lists.
    apt-get source --download-only -qq "qt6-base=$qt_version" >/dev/null 2>&1 \
        || apt-get source --download-only -qq qt6-base >/dev/null
    dpkg-source -x --skip-debianization ./*.dsc src >/dev/null
)
mkdir -p "$work/build"
cd "$work/build"
echo "Configuring Qt $upstream for Windows into $prefix" >&2
"$work/src/configure" -prefix "$prefix" "${options[@]}" -- \
    -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$here/mingw-toolchain.cmake" \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DBUILD_WITH_PCH=OFF >"$work/configure.log" 2>&1 || { tail -60 "$work/configure.log" >&2; exit 1; }
echo "Building Qt (about 4,000 CPU-seconds)" >&2
cmake --build . --parallel "$jobs" >"$work/build.log" 2>&1 || { tail -60 "$work/build.log" >&2; exit 1; }
$sudo rm -rf "$prefix"
cmake --install . >"$work/install.log" 2>&1 || { tail -30 "$work/install.log" >&2; exit 1; }
cp "$work/configure.log" "$prefix/orlivant-configure.log"
touch "$prefix/.complete"
echo "$prefix"
