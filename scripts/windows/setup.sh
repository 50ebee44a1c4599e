#!/usr/bin/env bash
# Makes the Windows setup program, orlivant-setup.exe, with Debian's makensis
# (packaging/windows/orlivant.nsi), from a Windows build:
#
#   scripts/windows/setup.sh BUILD_DIR [OUT_DIR]
#
# BUILD_DIR is the build of scripts/windows.sh (build-windows/): its stage/ folder holds
# orlivant.exe, orlivant-db.exe, Base.sample.mdb, the two PDF documents and, when lab mode's
# library was built, libpq.dll (ORLIVANT_WINDOWS_STAGE names another folder). The documents, when
# the stage lacks them, are taken from a Linux build of this repository (scripts/run.sh's
# build-release/ or scripts/test.sh's build-test/). This script adds the icon (orlivant.ico, made
# from the program's SVG icon) and the launcher orlivant-start.exe (packaging/windows/Launcher.cpp).
# OUT_DIR (default BUILD_DIR) gets orlivant-setup.exe; its path is the last line printed.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
[ $# -ge 1 ] && [ $# -le 2 ] || { sed -n '2,14p' "$0" >&2; exit 2; }
build="$(cd "$1" && pwd)"
out="${2:-$build}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
stage="${ORLIVANT_WINDOWS_STAGE:-$build/stage}"
packaging="$root/packaging"

# --- Tools: the cross compiler, makensis, icotool, rsvg-convert ---------------------------------
"$root/scripts/windows/toolchain-deps.sh"
missing=()
command -v makensis >/dev/null || missing+=(nsis)
command -v icotool >/dev/null || missing+=(icoutils)
command -v rsvg-convert >/dev/null || missing+=(librsvg2-bin)
if ((${#missing[@]})); then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "Installing: ${missing[*]}" >&2
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >&2
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/orlivant-setup.XXXXXX")"
trap 'rm -rf "$work"' EXIT
files="$work/files"
mkdir -p "$files"

# --- What the build made ------------------------------------------------------------------------
for name in orlivant.exe orlivant-db.exe Base.sample.mdb; do
    [ -f "$stage/$name" ] || { echo "setup.sh: $stage/$name is missing (run scripts/windows.sh)" >&2; exit 1; }
    cp "$stage/$name" "$files/"
done
have_libpq=()
if [ -f "$stage/libpq.dll" ]; then
    cp "$stage/libpq.dll" "$files/"
    have_libpq=(-DHAVE_LIBPQ)
else
    echo "setup.sh: no libpq.dll in $stage: the setup program says where to get it" >&2
fi

# Installed without their symbols, as the Debian package's programs are (CPACK_STRIP_FILES).
for binary in "$files"/*.exe "$files"/*.dll; do
    [ -e "$binary" ] && x86_64-w64-mingw32-strip --strip-unneeded "$binary"
done

# The documents' names are the program's own (program/MenuCommands.h).
document_name() {
    sed -n "s/.*k$1File = QStringLiteral(\"\\([^\"]*\\)\").*/\\1/p" "$root/program/MenuCommands.h"
}
guide="$(document_name UserGuide)"
about="$(document_name About)"
[ -n "$guide" ] && [ -n "$about" ] || { echo "setup.sh: no document names in program/MenuCommands.h" >&2; exit 1; }
documents=""
for folder in "$stage" "$root/build-release/stage" "$root/build-test/stage" "$root/build-windows-docs/stage"; do
    if [ -f "$folder/$guide" ] && [ -f "$folder/$about" ]; then
        documents="$folder"
        break
    fi
done
[ -n "$documents" ] || {
    echo "setup.sh: the two PDF documents are in no build (build them with scripts/run.sh or scripts/windows.sh)" >&2
    exit 1
}
cp "$documents/$guide" "$documents/$about" "$files/"

# --- The icon: the sizes Windows shows (lists, Start menu, tiles), from the program's SVG -------
icons="$work/icon"
mkdir -p "$icons"
for size in 16 24 32 48 64 256; do
    rsvg-convert --width=$size --height=$size --format=png --output="$icons/$size.png" \
        "$packaging/icon/orlivant.svg"
done
# The 256-pixel image is kept as PNG inside the .ico, as Windows expects for that size.
icotool -c -o "$work/orlivant.ico" "$icons"/{16,24,32,48,64}.png -r "$icons/256.png"

# --- The launcher: seeds the user's data folder, starts the program there -----------------------
x86_64-w64-mingw32-windres -I "$work" "$packaging/windows/Launcher.rc" -O coff -o "$work/launcher-res.o"
x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -Wall -Wextra -Wpedantic -Werror \
    -municode -mwindows -static -s \
    -o "$files/orlivant-start.exe" "$packaging/windows/Launcher.cpp" "$work/launcher-res.o" \
    -lshell32 -lole32 -luuid
foreign="$(x86_64-w64-mingw32-objdump -p "$files/orlivant-start.exe" | sed -n 's/^\s*DLL Name: //p' \
    | grep -viE '^(kernel32|user32|shell32|ole32|msvcrt|advapi32|api-ms-win-.*)\.dll$' || true)"
[ -z "$foreign" ] || { echo "setup.sh: orlivant-start.exe imports $foreign" >&2; exit 1; }

# --- The setup program --------------------------------------------------------------------------
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt" 2>/dev/null || true)"
[ -n "$version" ] || version="$(sed -n 's/^project(orlivant VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
setup="$out/orlivant-setup.exe"
makensis -V2 -INPUTCHARSET UTF8 \
    -DSTAGE="$files" -DOUTFILE="$setup" -DVERSION="$version" -DICON="$work/orlivant.ico" \
    -DGUIDE_PDF="$guide" -DABOUT_PDF="$about" "${have_libpq[@]}" \
    "$packaging/windows/orlivant.nsi" >&2
echo "Setup program: $(du -h "$setup" | cut -f1) ($(ls "$files" | tr '\n' ' '))" >&2
echo "$setup"
