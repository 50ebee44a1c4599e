#!/usr/bin/env bash
# Tests the setup program under Wine, as an administrator would use it on a lab PC:
#
#   scripts/windows/test-setup.sh [--shot FILE.png] [--keep] SETUP_EXE
#
# In a fresh Wine prefix, on a desktop of its own (Xvfb with openbox, scripts/x11-session.sh):
# a silent install into a Cyrillic folder, the installed files, the Start-menu entry, the
# uninstaller in "Programs and Features", the sample in the user's data folder; the program started
# through the Start-menu entry's target with no data folder (as a user's first start), its window
# shown on the sample database (a picture of the screen is written, default
# $TMPDIR/orlivant-setup-test.png); a reinstall keeps a changed Base.mdb; a silent uninstall
# removes the program and leaves the user's data. Prints the figures, a closing "N passed,
# N failed" line, and exits non-zero when a check failed. --keep keeps the Wine prefix.
# ORLIVANT_WINE_WAIT: seconds to wait for the window and the uninstaller (default 300: Wine on a
# busy 2-core machine is slow).
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"

if [ -z "${ORLIVANT_SETUP_TEST_DESKTOP:-}" ]; then
    shot="${TMPDIR:-/tmp}/orlivant-setup-test.png" keep=""
    while [ $# -gt 0 ]; do
        case "$1" in
            --shot) shot="$2"; shift 2 ;;
            --keep) keep=1; shift ;;
            *) break ;;
        esac
    done
    [ $# -eq 1 ] && [ -f "$1" ] || { sed -n '2,14p' "$0" >&2; exit 2; }
    setup="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
    packages=(wine wine64 xvfb openbox x11-utils xdotool imagemagick sqlite3)
    missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if ((${#missing[@]})); then
        sudo=""
        [ "$(id -u)" -eq 0 ] || sudo="sudo"
        echo "Installing: ${missing[*]}" >&2
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
    fi
    export ORLIVANT_SETUP_TEST_DESKTOP=1 ORLIVANT_SETUP_TEST_SHOT="$shot" ORLIVANT_SETUP_TEST_KEEP="$keep"
    exec "$root/scripts/x11-session.sh" "$0" "$setup"
fi

# --- Inside the desktop -------------------------------------------------------------------------
setup="$1"
shot="$ORLIVANT_SETUP_TEST_SHOT"
unset QT_QPA_PLATFORM            # the Windows program's Qt has its own platform
export LC_ALL=C.UTF-8            # Cyrillic arguments reach Wine as UTF-8
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
work="$(mktemp -d "${TMPDIR:-/tmp}/orlivant-setup-test.XXXXXX")"
export WINEPREFIX="$work/prefix"
patience="${ORLIVANT_WINE_WAIT:-300}"
passed=0 failed=0
check() {   # check DESCRIPTION COMMAND...: one line per check
    if "${@:2}" >/dev/null 2>&1; then
        echo "PASS  $1"; passed=$((passed + 1))
    else
        echo "FAIL  $1"; failed=$((failed + 1))
    fi
}
holder=""
finish() {
    wineserver -k 2>/dev/null
    [ -z "$holder" ] || kill "$holder" 2>/dev/null
    if [ -n "$ORLIVANT_SETUP_TEST_KEEP" ]; then echo "Wine prefix kept: $WINEPREFIX"; else rm -rf "$work"; fi
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
    exit
}
trap finish EXIT
now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }
# The counter SQLite raises at every committed write (bytes 24-27 of the file's header).
change_counter() { od -An -tu1 -j24 -N4 "$1" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 }'; }
# Waits up to $1 seconds for COMMAND to succeed.
wait_for() { local until=$(($(date +%s) + $1)); shift
    until "$@" >/dev/null 2>&1; do [ "$(date +%s)" -lt "$until" ] || return 1; sleep 0.5; done; }

echo "Setup program: $setup ($(du -h "$setup" | cut -f1))"
started="$(now)"
wineboot --init >/dev/null 2>&1
wineserver -w
echo "Fresh Wine prefix: $(seconds "$started" "$(now)") s"
# One idle program keeps the prefix's server and services up from step to step (started anew for
# every command they cost a minute on a busy machine).
sleep infinity | wine cmd >/dev/null 2>&1 &
holder=$!

target='C:\Программы\Орливант'
dir="$(winepath -u "$target" 2>/dev/null)"
dir="${dir%/}"
local_app_data="$(wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')"
data="$(winepath -u "$local_app_data" 2>/dev/null)"
data="${data%/}/orlivant"
start_menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Орливант.lnk"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Orlivant'

# --- Silent install into a Cyrillic folder ------------------------------------------------------
started="$(now)"
wine "$setup" /S "/D=$target"
status=$?
install_time="$(seconds "$started" "$(now)")"
echo "Silent install: $install_time s"
check "the silent install ends with status 0" test "$status" -eq 0
for name in orlivant.exe orlivant-start.exe orlivant-db.exe Base.sample.mdb orlivant.ico uninstall.exe \
        "РУКОВОДСТВО ТАРВЕЛЬ.pdf" "О РАЗРАБОТЧИКЕ Тарвель.pdf"; do
    check "installed: $target\\$name" test -s "$dir/$name"
done
if [ -e "$dir/libpq.dll" ]; then echo "libpq.dll is installed (lab mode)"; else echo "libpq.dll is not in this setup program"; fi
check "the Start-menu entry of all users" test -s "$start_menu"
# A shortcut keeps the names of its target's path as UTF-16 text, not always at an even offset.
shortcut="$({ iconv -f UTF-16LE -t UTF-8 -c <"$start_menu"; tail -c +2 "$start_menu" | iconv -f UTF-16LE -t UTF-8 -c; } 2>/dev/null | tr -d '\0')"
check "the Start-menu entry starts orlivant-start.exe in the installed folder" \
    bash -c 'grep -qa "orlivant-start.exe" <<<"$1" && grep -qa "Программы" <<<"$1" && grep -qa "Орливант" <<<"$1"' _ "$shortcut"
registered="$(wine reg query "$uninstall_key" 2>/dev/null | tr -d '\r')"
check "the uninstaller is registered in Programs and Features" grep -q 'UninstallString.*uninstall.exe' <<<"$registered"
check "its quiet form too" grep -q 'QuietUninstallString.*uninstall.exe" /S' <<<"$registered"
check "the installing user's data folder has the sample" cmp "$dir/Base.sample.mdb" "$data/Base.mdb"

# --- A user's first start, through the Start-menu entry's target --------------------------------
rm -rf "$data"
counter_before="$(change_counter "$dir/Base.sample.mdb")"
started="$(now)"
wine "$target\\orlivant-start.exe" >"$work/program.log" 2>&1 &
program=$!
if wait_for "$patience" xdotool search --onlyvisible --name 'ОРЛИВАНТ'; then
    window_time="$(seconds "$started" "$(now)")"
    echo "Start to the window shown, under Wine: $window_time s"
    check "the program's window is shown" true
else
    check "the program's window is shown" false
fi
sleep 2
import -window root "$shot" 2>/dev/null && echo "Screen: $shot"
check "no error box (a window titled orlivant)" bash -c '! xdotool search --onlyvisible --name "^orlivant$"'
check "the first start copied the sample into %LOCALAPPDATA%\\orlivant" test -s "$data/Base.mdb"
check "the program opened that copy (it wrote to it)" \
    test "$(change_counter "$data/Base.mdb" 2>/dev/null || echo 0)" -gt "$counter_before"
# Alt+F4, as a user closes a window (Wine turns it into WM_CLOSE; destroying the X window would not).
for window in $(xdotool search --onlyvisible --name 'ОРЛИВАНТ' 2>/dev/null); do
    xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4
done
if wait_for "$patience" bash -c "! kill -0 $program"; then
    wait "$program"
    check "closing the window ends the program and its launcher with status 0" test $? -eq 0
else
    check "closing the window ends the program and its launcher with status 0" false
    # Whatever is left would hold the installed files: the prefix starts afresh.
    wineserver -k
    sleep infinity | wine cmd >/dev/null 2>&1 &
    holder=$!
fi

# --- The teacher's tool and lab mode's library, as installed ----------------------------------
user_base="$local_app_data\\orlivant\\Base.mdb"
check "the installed orlivant-db.exe checks the user's Base.mdb" \
    wine "$target\\orlivant-db.exe" check "$user_base"
if [ -e "$dir/libpq.dll" ]; then
    # Nothing listens on port 9: a message that names the server means that libpq.dll was loaded,
    # parsed the connection string and tried to connect.
    lab_output="$(wine "$target\\orlivant-db.exe" journal --server \
        "host=127.0.0.1 port=9 dbname=orlivant user=nobody connect_timeout=5" \
        -o 'C:\users\Public\класс.xlsx' 2>&1 | tr -d '\r')"
    echo "Lab mode without a server: $(tail -n1 <<<"$lab_output")"
    check "the installed libpq.dll loads and tries the server" grep -q '127\.0\.0\.1' <<<"$lab_output"
fi

# --- Reinstall over a changed database ----------------------------------------------------------
sqlite3 "$data/Base.mdb" "INSERT INTO Gruppa (Группа) VALUES ('Группа учителя')"
before="$(sha256sum <"$data/Base.mdb")"
wine "$setup" /S "/D=$target"
check "a reinstall ends with status 0" test $? -eq 0
check "a reinstall leaves the user's Base.mdb as it was" test "$(sha256sum <"$data/Base.mdb")" = "$before"
check "the program is still installed" test -s "$dir/orlivant.exe"

# --- Silent uninstall ---------------------------------------------------------------------------
# The uninstaller copies itself to the temporary folder and runs from there: wait for its work.
wine "$dir/uninstall.exe" /S
wait_for "$patience" bash -c "! wine reg query '$uninstall_key'"
check "the uninstall removes the program's folder" test ! -e "$dir"
check "the uninstall removes the Start-menu entry" test ! -e "$start_menu"
check "the uninstall removes the Programs and Features entry" bash -c "! wine reg query '$uninstall_key'"
check "the user's data stays" \
    test "$(sqlite3 "$data/Base.mdb" "SELECT count(*) FROM Gruppa WHERE Группа = 'Группа учителя'" 2>/dev/null)" = 1
