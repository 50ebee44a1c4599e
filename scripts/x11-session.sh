#!/usr/bin/env bash
# Runs a command in a desktop of its own: Xvfb (1920x1080) with openbox as the window manager,
# so windows get real frames and placement, as on a lab PC. Everything started here is stopped
# at the end; the command's exit status is the script's.
#   x11-session.sh COMMAND [ARGS...]
set -u
[ $# -gt 0 ] || { echo "usage: x11-session.sh COMMAND..." >&2; exit 2; }
for tool in Xvfb openbox xdpyinfo xprop; do
    command -v "$tool" >/dev/null || { echo "x11-session.sh: $tool is missing (scripts/deps.sh installs it)" >&2; exit 2; }
done
pids=()
number="$(mktemp)"
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null; wait "${pids[$i]}" 2>/dev/null; done
    rm -f "$number"
}
trap cleanup EXIT
# Xvfb picks a free display itself and writes its number.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$number" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 200); do [ -s "$number" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$number")"
for _ in $(seq 200); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
xdpyinfo >/dev/null 2>&1 || { echo "x11-session.sh: Xvfb did not start on $DISPLAY" >&2; exit 2; }
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
# The window manager is ready once it has announced itself on the root window.
for _ in $(seq 200); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.05; done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" || { echo "x11-session.sh: openbox did not start" >&2; exit 2; }
export QT_QPA_PLATFORM=xcb
"$@"
