#!/usr/bin/env bash
# The Windows build, on Debian 12 (as root, or as a user who may sudo): installs the cross
# toolchain, builds (once; cached in /var/cache/orlivant-windows) a static Qt, SQLite and
# libxlsxwriter for 64-bit Windows from Debian's own sources and libpq.dll (scripts/windows/libpq.sh),
# then cross-builds orlivant.exe, orlivant-db.exe and the test programs into build-windows/, and
# the setup program (scripts/windows/setup.sh).
#
#   scripts/windows.sh              everything above
#   ORLIVANT_JOBS=N                 parallel jobs (default: the number of processors)
#   ORLIVANT_WINDOWS_CACHE=DIR      where the libraries are cached
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
here="$root/scripts/windows"
build="${ORLIVANT_WINDOWS_BUILD:-$root/build-windows}"
jobs="${ORLIVANT_JOBS:-$(nproc)}"
export ORLIVANT_JOBS="$jobs"
started=$(date +%s)

"$here/toolchain-deps.sh"
# The documents and the sample database are made by tools of this machine.
"$root/scripts/deps.sh" >/dev/null

qt="$("$here/cross-qt.sh" | tail -1)"
libs="$("$here/cross-libs.sh")"
sqlite="$(sed -n 's/^SQLITE=//p' <<<"$libs")"
xlsxwriter="$(sed -n 's/^XLSXWRITER=//p' <<<"$libs")"
# libpq for Windows: the program is compiled with its headers (their 64-bit integer is Windows'
# long long, not Linux's long) and opens its DLL when lab mode first needs it.
libpq="$("$here/libpq.sh" | tail -1)"

# The two PDF documents are drawn by docgen, a program of this machine's build: taken from a
# build that has them, or built here (the documents only).
documents=""
for stage in "$root/build-release/stage" "$root/build-test/stage" "$root/build-windows-docs/stage"; do
    if compgen -G "$stage/*.pdf" >/dev/null && [ "$(ls "$stage"/*.pdf | wc -l)" -ge 2 ]; then
        documents="$stage"
        break
    fi
done
if [ -z "$documents" ]; then
    echo "Building the two PDF documents (docgen, for this machine)" >&2
    cmake -S "$root" -B "$root/build-windows-docs" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DORLIVANT_TESTS=OFF -DORLIVANT_BENCH=OFF -DORLIVANT_DBTOOL=OFF >/dev/null
    cmake --build "$root/build-windows-docs" --parallel "$jobs" --target orlivant_docs >/dev/null
    documents="$root/build-windows-docs/stage"
fi

# Qt's own toolchain file for its prefix (it adds the prefix to the places searched), over ours.
echo "Building the program for Windows in $build" >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DQT_CHAINLOAD_TOOLCHAIN_FILE="$here/mingw-toolchain.cmake" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DORLIVANT_SQLITE_PREFIX="$sqlite" -DORLIVANT_XLSXWRITER_PREFIX="$xlsxwriter" \
    -DORLIVANT_LIBPQ_INCLUDE_DIR="$libpq/include" \
    -DORLIVANT_DOCUMENTS_DIR="$documents" \
    -DCMAKE_CROSSCOMPILING_EMULATOR=wine \
    -DORLIVANT_WERROR=ON -DORLIVANT_BENCH=OFF >"$build.configure.log" 2>&1 \
    || { tail -40 "$build.configure.log" >&2; exit 1; }
cmake --build "$build" --parallel "$jobs"

stage="$build/stage"
# No DLL beside the system's may be imported: the compiler's run time, Qt and the libraries are
# linked in (libpq.dll alone is opened at run time, by name).
for exe in "$stage"/*.exe "$build"/tests/*.exe; do
    [ -e "$exe" ] || continue
    foreign="$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' \
        | grep -iE '^(libgcc|libstdc|libwinpthread|qt6|zlib|libz|libsqlite|libxlsxwriter|libpng|libjpeg|libfreetype|libharfbuzz|libpcre|libpq)' || true)"
    if [ -n "$foreign" ]; then
        echo "$exe imports DLLs that should be linked in: $foreign" >&2
        exit 1
    fi
done
cp -f "$build/Base.sample.mdb" "$stage/"

# Lab mode's libpq.dll, beside the program.
cp -f "$libpq"/bin/*.dll "$stage/"
if [ -x "$here/setup.sh" ]; then
    ORLIVANT_WINDOWS_BUILD="$build" ORLIVANT_WINDOWS_STAGE="$stage" "$here/setup.sh" "$build"
fi

echo
echo "Windows build done in $(($(date +%s) - started)) s:"
echo "  program, tool, documents, sample: $stage"
find "$stage" -maxdepth 1 -type f -printf '    %10s bytes  %f\n' | sort -k3
echo "  test programs:                    $build/tests (ctest --test-dir $build, under wine)"
[ -e "$stage/libpq.dll" ] || echo "  lab mode: no libpq.dll beside the program (lab mode says the library is missing)"
compgen -G "$build/*setup*.exe" >/dev/null && echo "  setup program:                    $(ls "$build"/*setup*.exe)"
exit 0
