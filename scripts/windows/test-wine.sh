#!/usr/bin/env bash
# Tests the Windows build (scripts/windows.sh) under Wine:
#   1. the Qt Test programs of the Windows build, run by ctest under wine (offscreen);
#   2. the real orlivant.exe on a desktop (Xvfb with openbox): a fixture Base.mdb in a working
#      folder with a Cyrillic name, under a Cyrillic user name; the window and its caption, a
#      test taken by clicks and keys, the answers and the score read back from the files, the
#      report written and handed to the shell; the start-up time;
#   3. orlivant-db.exe new, check, export and import on Cyrillic paths.
# Exits non-zero when anything failed; the last line says "N passed, N failed".
#   scripts/windows/test-wine.sh [BUILD_FOLDER]      (default build-windows)
#   ORLIVANT_TEST_SHOTS=DIR  keeps the screenshots there
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build-windows}" && pwd)"
stage="$build/stage"
here="$root/scripts/windows"

if [ "${2:-}" != "--in-session" ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    missing=()
    for p in wine wine64 xvfb openbox x11-utils xdotool sqlite3 unzip imagemagick; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if ((${#missing[@]})); then
        echo "Installing: ${missing[*]}" >&2
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
    fi
    [ -x "$stage/orlivant.exe" ] || { echo "No $stage/orlivant.exe: run scripts/windows.sh first" >&2; exit 2; }
fi

# A Wine prefix of the tests' own, made once (about 20 s), under a Cyrillic user name: the
# profile's folders (%APPDATA%, %LOCALAPPDATA%) are then Cyrillic too.
export USER="Студент"
export LANG=C.UTF-8  # Wine's console and winepath then speak UTF-8
export WINEPREFIX="${ORLIVANT_WINEPREFIX:-$build/wineprefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

passed=0
failed=0
check() {  # check NAME COMMAND...: one result
    local name="$1"
    shift
    if "$@"; then
        passed=$((passed + 1))
        echo "PASS  $name"
    else
        failed=$((failed + 1))
        echo "FAIL  $name"
    fi
}
finish() {
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
    exit $?
}

# --- In the desktop session: the program itself --------------------------------------------------
if [ "${2:-}" = "--in-session" ]; then
    unset QT_QPA_PLATFORM  # the program's own platform, windows
    work="$3"
    shots="$4"
    cd "$work"
    opener_log="$work/opener.log"
    export ORLIVANT_OPENER_LOG="$(winepath -w "$opener_log" 2>/dev/null)"
    rm -f "$opener_log"

    # Start-up: from the start of wine to the window on the screen, five times; the program is
    # closed with its own menu's "ВЫХОД" (the last item) each time but the last.
    window_of() {
        local pid="$1" id=""
        for _ in $(seq 600); do
            id="$(xdotool search --onlyvisible --name 'ТЕСТ "ОРЛИВАНТ"' 2>/dev/null | head -1)"
            [ -n "$id" ] && { echo "$id"; return 0; }
            kill -0 "$pid" 2>/dev/null || return 1
            sleep 0.05
        done
        return 1
    }
    times=()
    for run in 1 2 3 4 5; do
        t0=$(date +%s%N)
        wine "$work/orlivant.exe" >"$work/run$run.log" 2>&1 &
        pid=$!
        win="$(window_of $pid)" || { echo "no window (run $run)"; cat "$work/run$run.log"; break; }
        times+=($((($(date +%s%N) - t0) / 1000000)))
        [ $run -eq 5 ] && break
        sleep 1
        xdotool windowactivate --sync "$win" key --clearmodifiers alt+F4 2>/dev/null
        for _ in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
        kill $pid 2>/dev/null
        wait $pid 2>/dev/null
    done
    check "the window shows, with its caption" test -n "${win:-}"
    if [ -z "${win:-}" ]; then finish; fi
    sorted=($(printf '%s\n' "${times[@]}" | sort -n))
    echo "start-up to the window under Wine (ms, 5 runs): ${times[*]}; median ${sorted[2]}"
    echo "${sorted[2]}" >"$work/startup-ms"

    sleep 2
    # The client area's place on the screen (xdotool's position of a reparented window counts the
    # frame's title bar twice).
    wx="$(xwininfo -id "$win" | sed -n 's/^ *Absolute upper-left X: *//p')"
    wy="$(xwininfo -id "$win" | sed -n 's/^ *Absolute upper-left Y: *//p')"
    width="$(xwininfo -id "$win" | sed -n 's/^ *Width: *//p')"
    height="$(xwininfo -id "$win" | sed -n 's/^ *Height: *//p')"
    echo "the window: ${width}x${height} at $wx,$wy"
    check "the window has the designed size (about 1440 x 670 or more)" test "$width" -ge 1400 -a "$height" -ge 600
    [ -n "$shots" ] && import -window root "$shots/1-started.png"
    # The client area starts below the menu bar: the height of a menu bar at 96 dpi.
    menu=20
    click() {  # click X Y: in the window's client area, in design pixels
        xdotool mousemove --sync $((wx + $1)) $((wy + menu + $2)) click 1
        sleep "${ORLIVANT_CLICK_PAUSE:-1}"  # a loaded machine under Wine loses quicker clicks
    }
    xdotool windowactivate --sync "$win" 2>/dev/null
    click 378 45                          # edt2: the name
    xdotool type --delay 40 "Ivanov Ivan"
    click 825 46                          # dblkcbb1: the groups
    sleep 0.5
    xdotool key Down Return
    sleep 0.5
    click 1157 48                         # btn2: НАЧАТЬ ТЕСТИРОВАНИЕ
    # Each answer is read back from the file before the next question; a click the loaded
    # machine lost is made again (three times at most).
    for q in $(seq 10); do
        for _ in 1 2 3; do
            click 912 248                 # rb1: its circle (a short option has a short hit area)
            click 471 478                 # btn1: ПРИНЯТЬ ОТВЕТ
            stored="$(sqlite3 Base.mdb "SELECT coalesce(Ответ_учащегося, '') FROM Main ORDER BY Код LIMIT 1 OFFSET $((q - 1))")"
            [ -n "$stored" ] && break
        done
        click 739 478                     # btn7: СЛЕДУЮЩИЙ
    done
    click 168 537                         # btn3: РЕЗУЛЬТАТ
    sleep 1
    [ -n "$shots" ] && import -window root "$shots/2-result.png"
    answered="$(sqlite3 Base.mdb "SELECT count(*) FROM Main WHERE coalesce(Ответ_учащегося, '') <> ''")"
    score="$(sqlite3 Base.mdb "SELECT 10 * sum(Балл) FROM Main")"
    right="$(sqlite3 Base.mdb "SELECT 10 * count(*) FROM Main WHERE Ответ_учащегося = Правильный_ответ")"
    echo "answers stored: $answered; score in the file: $score (right answers x 10: $right)"
    check "every answer is stored in Base.mdb" test "$answered" = 10
    check "the score in Base.mdb is the right answers' count x 10" test -n "$score" -a "$score" = "$right"
    journal="$(ls "$work"/*.sqlite 2>/dev/null | head -1)"
    shown="$( [ -n "$journal" ] && sqlite3 "$journal" "SELECT score_text FROM attempts" 2>/dev/null | tail -1)"
    echo "the score shown (recorded in the journal $journal): ${shown:-none}"
    check "the score shown is the file's score" test -n "$shown" -a "$shown" = "$score"
    login="$( [ -n "$journal" ] && sqlite3 "$journal" "SELECT login || '|' || computer FROM attempts" 2>/dev/null | tail -1)"
    echo "the attempt's login and computer: $login"
    check "the attempt names the Windows login (Cyrillic) and a computer" \
        bash -c '[[ "$1" == "$2|"?* ]]' _ "$login" "$USER"
    click 477 537                         # btn4: ПЕЧАТЬ
    sleep 3
    [ -n "$shots" ] && import -window root "$shots/3-report.png"
    handed="$(cut -f1 "$opener_log" 2>/dev/null | tail -1)"
    echo "handed to the shell: ${handed:-nothing} ($(cut -f2 "$opener_log" 2>/dev/null | tail -1))"
    check "the report is handed to the shell" test -n "$handed"
    report="$( [ -n "$handed" ] && winepath -u "$handed" 2>/dev/null)"
    check "the report is a workbook in %LOCALAPPDATA%\\orlivant\\reports" \
        bash -c '[[ "$1" == "C:\\users\\$2\\AppData\\Local\\orlivant\\reports\\run-"* ]] && unzip -l "$3" | grep -q xl/worksheets/sheet1.xml' \
        _ "$handed" "$USER" "$report"
    # A box may stand over the window (the shell had no program for the type): it is closed
    # first, then the program with its menu's "ВЫХОД".
    xdotool key Return 2>/dev/null
    sleep 1
    xdotool windowactivate --sync "$win" key --clearmodifiers alt+F4 2>/dev/null
    for _ in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
    ended=0
    kill -0 $pid 2>/dev/null || ended=1
    check "the program ends when its window is closed" test $ended = 1
    kill $pid 2>/dev/null
    finish
fi

# --- 1. The test programs --------------------------------------------------------------------------
wineserver -k 2>/dev/null
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    t0=$(date +%s)
    wineboot --init >/dev/null 2>&1
    wineserver -w
    echo "Wine prefix made in $(($(date +%s) - t0)) s: $WINEPREFIX"
fi
echo "== The test programs under wine"
t0=$(date +%s)
results="$(cd "$build" && QT_QPA_PLATFORM=offscreen ctest --timeout 600 -j2 2>&1)"
echo "$results" | grep -E 'Test +#|tests passed|Total Test time'
echo "($(($(date +%s) - t0)) s)"
while read -r name verdict; do
    check "ctest $name" test "$verdict" = Passed
done < <(echo "$results" | sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) \.*[ *]*\([A-Za-z]*\).*/\1 \2/p')

# --- 2. The program on a desktop ------------------------------------------------------------------
echo "== The program under wine on Xvfb with openbox"
tmp="$(mktemp -d "${TMPDIR:-/tmp}/orlivant-wine.XXXXXX")"
trap 'wineserver -k 2>/dev/null; rm -rf "$tmp"' EXIT
work="$tmp/Лаборатория №1"
mkdir -p "$work"
cp "$stage"/*.exe "$stage"/*.dll "$work/"
cp "$stage"/*.pdf "$work/" 2>/dev/null
sqlite3 -bail "$work/Base.mdb" "BEGIN" ".read $root/data/schema.sql" ".read $root/data/sample.sql" "COMMIT"
shots="${ORLIVANT_TEST_SHOTS:-}"
[ -n "$shots" ] && mkdir -p "$shots"
wineserver -k 2>/dev/null  # a new X server: Wine must not keep the old display
session="$("$root/scripts/x11-session.sh" "$0" "$build" --in-session "$work" "$shots" 2>&1)"
echo "$session" | grep -vE '^(PASS|FAIL) |passed, .* failed$'
passed=$((passed + $(echo "$session" | grep -c '^PASS ')))
failed=$((failed + $(echo "$session" | grep -c '^FAIL ')))
echo "$session" | grep -E '^(PASS|FAIL) '
grep -q '^PASS ' <<<"$session" || check "the desktop session ran" false
wineserver -k 2>/dev/null

# --- 3. The teacher's tool on Cyrillic paths --------------------------------------------------------
echo "== orlivant-db.exe on Cyrillic paths"
db="$work/Base.mdb"
winpath() { winepath -w "$1" 2>/dev/null; }
check "orlivant-db check: a Cyrillic folder" \
    bash -c 'wine "$1" check "$2" >"$3/check.out" 2>&1' _ "$work/orlivant-db.exe" "$(winpath "$db")" "$tmp"
sed -n 1,3p "$tmp/check.out"
check "orlivant-db export: a Cyrillic file name" \
    bash -c 'wine "$1" export "$2" "$3"' _ "$work/orlivant-db.exe" "$(winpath "$db")" "$(winpath "$work/вопросы.csv")"
check "orlivant-db new: a Cyrillic file name" \
    bash -c 'cd "$1" && wine ./orlivant-db.exe new "Копия теста.mdb" >/dev/null 2>&1' _ "$work"
check "orlivant-db import: Cyrillic names, relative to a Cyrillic folder" \
    bash -c 'cd "$1" && wine ./orlivant-db.exe import "Копия теста.mdb" "вопросы.csv" >/dev/null 2>&1' _ "$work"
copied="$(sqlite3 "$work/Копия теста.mdb" "SELECT count(*) FROM Main" 2>/dev/null)"
check "the imported questions are in the new file ($copied)" test "$copied" = 10
# The new file has no groups yet: the check counts the questions and names the empty group list
# as an error (status 1).
check "orlivant-db check: the imported file's questions, and no groups" \
    bash -c 'cd "$1" && wine ./orlivant-db.exe check "Копия теста.mdb" >"$2/check2.out" 2>&1
             [ $? = 1 ] && grep -q "вопросов 10" "$2/check2.out" && grep -q "список групп пуст" "$2/check2.out"' \
    _ "$work" "$tmp"

# Lab mode without libpq.dll beside the program says what is missing; with it, the server that
# does not answer.
wine "$work/orlivant-db.exe" journal --server "host=127.0.0.1 port=9 connect_timeout=3" \
    -o "$(winpath "$work/итоги.xlsx")" >"$tmp/lab.out" 2>&1
status=$?
sed -n 1,2p "$tmp/lab.out"
if [ -e "$stage/libpq.dll" ]; then
    check "lab mode with libpq.dll: the server's refusal, status 2" \
        bash -c '[ "$1" = 2 ] && grep -q "нет соединения с сервером" "$2"' _ "$status" "$tmp/lab.out"
else
    check "lab mode without libpq.dll: the library named as missing, status 2" \
        bash -c '[ "$1" = 2 ] && grep -q "libpq.dll" "$2"' _ "$status" "$tmp/lab.out"
fi

# --- Figures ----------------------------------------------------------------------------------------
echo "== Sizes"
for f in "$stage"/*.exe; do printf '  %-20s %6.1f MB\n' "$(basename "$f")" "$(echo "$(stat -c %s "$f") / 1048576" | bc -l)"; done
finish
