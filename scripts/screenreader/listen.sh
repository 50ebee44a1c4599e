#!/usr/bin/env bash
# Starts the program on a copy of the sample database inside the current desktop session (for
# example under Xvfb with a D-Bus session and at-spi-bus-launcher), turns the accessibility bus on
# as a screen reader such as Orca does when it starts (no Qt variable: Qt sees the bus), and reads
# the program with hear.py. Usage: listen.sh BUILD_DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:?usage: listen.sh BUILD_DIR}" && pwd)"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
cat "$root/data/schema.sql" "$root/data/sample.sql" | sqlite3 "$dir/Base.mdb"
unset QT_ACCESSIBILITY QT_LINUX_ACCESSIBILITY_ALWAYS_ON QT_QPA_PLATFORM
for property in IsEnabled ScreenReaderEnabled; do
    dbus-send --session --dest=org.a11y.Bus --print-reply /org/a11y/bus \
        org.freedesktop.DBus.Properties.Set string:org.a11y.Status "string:$property" \
        variant:boolean:true >/dev/null
done
(cd "$dir" && ASAN_OPTIONS=detect_leaks=0 exec "$build/stage/orlivant") &
program=$!
sleep 4
status=0
timeout 120 /usr/bin/python3 "$root/scripts/screenreader/hear.py" || status=$?
kill "$program" 2>/dev/null || true
wait "$program" 2>/dev/null || true
exit "$status"
