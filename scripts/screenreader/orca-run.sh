#!/usr/bin/env bash
# One whole test run with the real screen reader, keys only: Debian's Orca reads the program on a
# desktop of its own (Xvfb, openbox, a session bus, the accessibility bus) while drive.py types the
# keys with xdotool; prints, step by step, every utterance Orca spoke (its SPEECH OUTPUT lines).
#   orca-run.sh BUILD_DIR [--check]
# --check: fail unless the question is heard after start and after next, the name field and its
# whole text, the score after the result and once on its field, and the group window (opened from
# the menu bar with Alt, also with a quick Alt), its new row and its stored group. Exit 77
# (skipped) when the screen reader cannot be had on this machine.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:?usage: orca-run.sh BUILD_DIR [--check]}" && pwd)"
shift
[ -x "$build/stage/orlivant" ] || { echo "orca-run.sh: no $build/stage/orlivant (build it first)" >&2; exit 2; }
if ! "$root/scripts/screenreader/deps.sh" >&2; then
    echo "SKIP: Orca, speech-dispatcher or xdotool could not be installed" >&2
    exit 77
fi
exec "$root/scripts/x11-session.sh" "$root/scripts/screenreader/orca-session.sh" "$build" "$@"
