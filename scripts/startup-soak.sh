#!/usr/bin/env bash
# Start-up soak: starts the real program RUNS times in a row (default 50) on a real X server with a
# window manager, each time on a fresh copy of the sample database, and counts the starts that
# answer. A start is good when
#   - its main window is on the screen and painted (not one flat colour) within LIMIT seconds of
#     the launch (default 3),
#   - it ends within LIMIT seconds of a close request made as a user makes it (Alt+F4 to the active
#     window, which the window manager turns into a close request to the program), with status 0,
#   - its stderr does not say "QApplication was not created in the main() thread".
# A start that breaks one of these is stopped (SIGKILL) and the soak goes on. It prints one line per
# failed start, then the figures, and ends with status 1 when any start failed.
#   scripts/startup-soak.sh BUILD_DIR [RUNS [LIMIT]]
# Without a display it runs itself in a desktop of its own (scripts/x11-session.sh); inside a
# desktop session (for example under Xvfb with openbox) it uses that one. Nothing here is timed as a
# test: the load of the machine moves the figures (a sanitizer build on a busy machine may need
# a longer LIMIT; a start that never answers is caught at any limit).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?usage: startup-soak.sh BUILD_DIR [RUNS [LIMIT]]}" && pwd)"
runs="${2:-50}"
limit="${3:-3}"
program="$build/stage/orlivant"
[ -x "$program" ] || { echo "startup-soak.sh: $program is missing (build the target stage/orlivant)" >&2; exit 2; }
if [ -z "${DISPLAY:-}" ]; then
    exec "$root/scripts/x11-session.sh" "$0" "$build" "$runs" "$limit"
fi
for tool in xdotool import sqlite3; do
    command -v "$tool" >/dev/null || { echo "startup-soak.sh: $tool is missing (scripts/deps.sh installs it)" >&2; exit 2; }
done
unset QT_QPA_PLATFORM
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
limit_ms=$((limit * 1000))
warning="QApplication was not created in the main() thread"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cat "$root/data/schema.sql" "$root/data/sample.sql" | sqlite3 "$work/Base.mdb.sample"
# The program's own files (journal, settings, reports) stay in the soak's folder.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# The program's visible top-level window, once it is painted: not one flat colour.
painted_window() {
    local id
    for id in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do
        local spread
        spread="$(import -silent -window "$id" -colorspace gray -format '%[fx:standard_deviation]' info: 2>/dev/null)" || continue
        if [ -n "$spread" ] && [ "$spread" != "0" ]; then
            echo "$id"
            return 0
        fi
    done
    return 1
}

shown=0 ended=0 warned=0 good=0
show_times=() close_times=()
for ((run = 1; run <= runs; run++)); do
    dir="$work/run-$run"
    mkdir "$dir"
    cp "$work/Base.mdb.sample" "$dir/Base.mdb"
    start="$(now_ms)"
    (cd "$dir" && exec "$program" 2>"$dir/stderr" >/dev/null) &
    pid=$!
    window="" problem=""
    while :; do
        if window="$(painted_window "$pid")"; then break; fi
        if ! kill -0 "$pid" 2>/dev/null; then problem="ended before its window showed"; break; fi
        if (($(now_ms) - start > limit_ms)); then problem="no painted window within $limit s"; break; fi
        sleep 0.05
    done
    status=""
    if [ -z "$problem" ]; then
        show_ms=$(($(now_ms) - start))
        shown=$((shown + 1))
        show_times+=("$show_ms")
        asked="$(now_ms)"
        timeout 3 xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4 2>/dev/null || true
        while kill -0 "$pid" 2>/dev/null && (($(now_ms) - asked <= limit_ms)); do sleep 0.02; done
        if kill -0 "$pid" 2>/dev/null; then
            problem="still running $limit s after the close request"
        else
            close_ms=$(($(now_ms) - asked))
            status=0
            wait "$pid" || status=$?
            if [ "$status" -eq 0 ]; then
                ended=$((ended + 1))
                close_times+=("$close_ms")
            else
                problem="ended with status $status after the close request"
            fi
        fi
    fi
    if kill -0 "$pid" 2>/dev/null; then
        kill -9 "$pid" 2>/dev/null || true
    fi
    [ -n "$status" ] || wait "$pid" 2>/dev/null || true
    if grep -qF "$warning" "$dir/stderr"; then
        warned=$((warned + 1))
        problem="${problem:+$problem; }stderr: $warning"
    fi
    if [ -z "$problem" ]; then
        good=$((good + 1))
    else
        echo "start $run: $problem"
        sed 's/^/    stderr: /' "$dir/stderr" | head -n 5
    fi
    rm -rf "$dir"
done

summary() {  # median and largest of the arguments, in ms
    if [ $# -eq 0 ]; then echo "none"; return; fi
    local sorted
    sorted=($(printf '%s\n' "$@" | sort -n))
    echo "median ${sorted[$((${#sorted[@]} / 2))]} ms, largest ${sorted[$((${#sorted[@]} - 1))]} ms"
}
echo "$shown of $runs starts showed a painted window within $limit s ($(summary "${show_times[@]}"))"
echo "$ended of $runs ended with status 0 within $limit s of the close request ($(summary "${close_times[@]}"))"
echo "$warned of $runs said \"$warning\""
echo "$good of $runs starts answered"
[ "$good" -eq "$runs" ]
