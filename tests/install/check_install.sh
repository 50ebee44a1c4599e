#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the installed tree; then runs the installed
# launcher, with the real program replaced by a stub, to check how it seeds the user's data folder.
# Arguments: cmake, the build folder, a work folder, 1 if the two documents are built, 1 if the
# teacher's tool is built.
set -euo pipefail
cmake=$1 build=$2 work=$3 expect_documents=$4 expect_dbtool=$5

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

rm -rf -- "$work"
mkdir -p -- "$work"
# A prefix with a blank in it: nothing may depend on paths without blanks.
prefix="$work/pre fix"
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log"

# --- The tree ---
program="$prefix/libexec/orlivant/orlivant"
launcher="$prefix/bin/orlivant"
sample="$prefix/share/orlivant/Base.sample.mdb"
desktop="$prefix/share/applications/orlivant.desktop"

[ -f "$program" ] && [ -x "$program" ] || fail "no program at $program"
head -c 4 "$program" | grep -q 'ELF' || fail "the program is not an executable file"
[ -f "$launcher" ] && [ -x "$launcher" ] || fail "no launcher at $launcher"
[ -f "$sample" ] && [ -s "$sample" ] || fail "no sample database at $sample"
if [ "$expect_documents" = 1 ]; then
    for document in "РУКОВОДСТВО ТАРВЕЛЬ.pdf" "О РАЗРАБОТЧИКЕ Тарвель.pdf"; do
        # Beside the program file, where the program looks for them.
        [ -s "$(dirname "$program")/$document" ] || fail "no document \"$document\" beside the program"
        head -c 5 "$(dirname "$program")/$document" | grep -q '%PDF-' || fail "\"$document\" is no PDF"
    done
fi
if [ "$expect_dbtool" = 1 ]; then
    [ -x "$prefix/bin/orlivant-db" ] || fail "no teacher's tool at $prefix/bin/orlivant-db"
fi

# --- The desktop entry ---
if [ ! -f "$desktop" ]; then
    fail "no desktop entry at $desktop"
else
    if command -v desktop-file-validate >/dev/null; then
        desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the entry"
    else
        fail "desktop-file-validate is not installed (package desktop-file-utils)"
    fi
    entry() { sed -n "s/^$1=//p" "$desktop"; }
    [ "$(entry Exec)" = orlivant ] || fail "Exec is not the launcher: $(entry Exec)"
    [ "$(entry Icon)" = orlivant ] || fail "Icon is not orlivant: $(entry Icon)"
    entry Categories | grep -q '\(^\|;\)Education;' || fail "not in category Education"
    [ -n "$(entry 'Name\[ru\]')" ] || fail "no Russian name"
    [ -n "$(entry Name)" ] || fail "no name"
fi

# --- The icon in the hicolor theme: each size a PNG of that size ---
png_size() { # width x height from the PNG header
    local bytes
    bytes=$(od -An -tu1 -j16 -N8 -- "$1" | tr -s ' \n' ' ')
    read -r w1 w2 w3 w4 h1 h2 h3 h4 <<<"$bytes"
    echo "$(((w1 << 24) | (w2 << 16) | (w3 << 8) | w4))x$(((h1 << 24) | (h2 << 16) | (h3 << 8) | h4))"
}
for size in 16 22 24 32 48 64 128 256; do
    icon="$prefix/share/icons/hicolor/${size}x${size}/apps/orlivant.png"
    if [ ! -f "$icon" ]; then
        fail "no icon $icon"
    elif ! head -c 8 "$icon" | od -An -c | grep -q 'P   N   G'; then
        fail "$icon is no PNG"
    elif [ "$(png_size "$icon")" != "${size}x${size}" ]; then
        fail "$icon is $(png_size "$icon"), not ${size}x${size}"
    fi
done
grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/orlivant.svg" 2>/dev/null ||
    fail "no scalable icon"

# --- The launcher ---
# A copy of the installed tree whose program is a stub that reports where it was started.
tree="$work/tree copy"
cp -a -- "$prefix" "$tree"
cat >"$tree/libexec/orlivant/orlivant" <<'STUB'
#!/bin/sh
pwd >"$STUB_REPORT"
printf '%s\n' "$@" >>"$STUB_REPORT"
STUB
chmod +x "$tree/libexec/orlivant/orlivant"
export STUB_REPORT="$work/stub report"
home="$work/home dir"
mkdir -p -- "$home"

run_launcher() { # XDG_DATA_HOME value ("-" for unset), then arguments
    local xdg=$1
    shift
    rm -f -- "$STUB_REPORT"
    if [ "$xdg" = - ]; then
        (cd / && env -u XDG_DATA_HOME HOME="$home" "$tree/bin/orlivant" "$@")
    else
        (cd / && env HOME="$home" XDG_DATA_HOME="$xdg" "$tree/bin/orlivant" "$@")
    fi
}

# First start: the folder is made, seeded with the sample, and the program runs in it.
folder="$home/.local/share/orlivant"
run_launcher - "one arg" two || fail "the launcher failed on a first start"
[ "$(head -n1 "$STUB_REPORT" 2>/dev/null)" = "$folder" ] ||
    fail "the program did not start in $folder"
[ "$(tail -n +2 "$STUB_REPORT" 2>/dev/null)" = "$(printf 'one arg\ntwo')" ] ||
    fail "the arguments did not reach the program unchanged"
cmp -s -- "$sample" "$folder/Base.mdb" || fail "Base.mdb is not a copy of the sample"
# Owned by the user and writable by its owner (a root run of this test would pass plain -w).
[ "$(stat -c %u -- "$folder/Base.mdb")" = "$(id -u)" ] || fail "Base.mdb is not the user's"
((($(stat -c %#a -- "$folder/Base.mdb") & 0600) == 0600)) || fail "the user cannot write Base.mdb"
[ -z "$(find "$folder" -name '.Base.mdb.*')" ] || fail "a temporary copy was left behind"

# A database of the user's own is never replaced.
echo "the user's own test" >"$folder/Base.mdb"
run_launcher - || fail "the launcher failed on a second start"
[ "$(cat "$folder/Base.mdb")" = "the user's own test" ] || fail "an existing Base.mdb was replaced"
[ "$(head -n1 "$STUB_REPORT")" = "$folder" ] || fail "the second start is not in $folder"

# Nor is a link, even a dangling one.
rm -f -- "$folder/Base.mdb"
ln -s "$work/elsewhere.mdb" "$folder/Base.mdb"
run_launcher - || fail "the launcher failed with a dangling link"
[ -L "$folder/Base.mdb" ] && [ ! -e "$work/elsewhere.mdb" ] || fail "a link Base.mdb was replaced"

# XDG_DATA_HOME is used when it is absolute (here with a blank), ignored when relative.
xdg="$work/data home"
run_launcher "$xdg" || fail "the launcher failed with XDG_DATA_HOME"
[ "$(head -n1 "$STUB_REPORT")" = "$xdg/orlivant" ] || fail "XDG_DATA_HOME was not used"
cmp -s -- "$sample" "$xdg/orlivant/Base.mdb" || fail "no seed under XDG_DATA_HOME"
run_launcher "relative/path" || fail "the launcher failed with a relative XDG_DATA_HOME"
[ "$(head -n1 "$STUB_REPORT")" = "$folder" ] || fail "a relative XDG_DATA_HOME was not ignored"
[ ! -e /relative/path ] || fail "a relative XDG_DATA_HOME was used"

# Started through a link from another folder (as from /usr/local/bin), it finds its program.
mkdir -p -- "$work/other bin"
ln -s "$tree/bin/orlivant" "$work/other bin/orlivant"
rm -f -- "$STUB_REPORT"
(cd / && env HOME="$home" XDG_DATA_HOME="$xdg" "$work/other bin/orlivant") ||
    fail "the launcher failed when started through a link"
[ -f "$STUB_REPORT" ] || fail "the launcher started through a link did not find the program"

# Without the sample the program is still started (it reports the missing database itself), and no
# Base.mdb appears.
rm -f -- "$tree/share/orlivant/Base.sample.mdb"
fresh="$work/fresh data"
run_launcher "$fresh" 2>"$work/launcher.err" || fail "the launcher failed without a sample"
[ "$(head -n1 "$STUB_REPORT" 2>/dev/null)" = "$fresh/orlivant" ] ||
    fail "the program was not started without a sample"
[ ! -e "$fresh/orlivant/Base.mdb" ] || fail "a Base.mdb appeared without a sample"

if ((failures)); then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "installed tree and launcher: all checks passed"
