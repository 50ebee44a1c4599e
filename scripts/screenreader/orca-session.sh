#!/usr/bin/env bash
# Inside an X session (scripts/x11-session.sh): a private home with a silent sound card, a Russian
# locale of its own, a session bus with the accessibility bus, Orca with a line-buffered debug log,
# the program on a copy of the sample database, and drive.py. Run through orca-run.sh.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$1"
shift
dir="$(mktemp -d)"
pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; done
    [ -n "${DBUS_SESSION_BUS_PID:-}" ] && kill "$DBUS_SESSION_BUS_PID" 2>/dev/null || true
    sleep 0.5
    rm -rf "$dir"
}
trap cleanup EXIT

# A home of its own: no one's settings are read or changed, and speech goes to a null sound card.
mkdir -p "$dir/home" "$dir/run" "$dir/locale" "$dir/db"
chmod 700 "$dir/run"
export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" XDG_CONFIG_HOME="$dir/home/.config" \
    XDG_DATA_HOME="$dir/home/.local/share" XDG_CACHE_HOME="$dir/home/.cache"
printf 'pcm.!default { type null }\n' >"$HOME/.asoundrc"
# Orca speaks in the language of the locale: Russian, generated here without touching the system.
localedef -i ru_RU -f UTF-8 "$dir/locale/ru_RU.UTF-8" 2>/dev/null || true
[ -d "$dir/locale/ru_RU.UTF-8" ] || { echo "orca-session.sh: could not generate ru_RU.UTF-8" >&2; exit 77; }
# (The shell itself cannot take a locale from LOCPATH and would say so: only its children use it.)
{ export LOCPATH="$dir/locale" LANG=ru_RU.UTF-8 LANGUAGE=ru LC_ALL=ru_RU.UTF-8; } 2>/dev/null

eval "$(dbus-launch --sh-syntax)"
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    dbus-send --session --dest=org.a11y.Bus --print-reply /org/a11y/bus org.a11y.Bus.GetAddress \
        >/dev/null 2>&1 && break
    sleep 0.1
done
for property in IsEnabled ScreenReaderEnabled; do
    dbus-send --session --dest=org.a11y.Bus --print-reply /org/a11y/bus \
        org.freedesktop.DBus.Properties.Set string:org.a11y.Status "string:$property" \
        variant:boolean:true >/dev/null
done

# Speech Dispatcher with the espeak-ng module alone, on the silent card, started here (Orca's own
# start of it waits on the server's output and can hang), ready when its socket is there.
mkdir -p "$dir/speechd/modules" "$dir/speechd-log"
cp /etc/speech-dispatcher/modules/espeak-ng.conf "$dir/speechd/modules/"
cat >"$dir/speechd/speechd.conf" <<CONF
AddModule "espeak-ng" "sd_espeak-ng" "espeak-ng.conf"
DefaultModule espeak-ng
AudioOutputMethod "alsa"
DefaultLanguage "ru"
CONF
speech-dispatcher -s -t 0 -C "$dir/speechd" -L "$dir/speechd-log" >"$dir/speechd.out" 2>&1 &
pids+=($!)
for _ in $(seq 600); do [ -S "$XDG_RUNTIME_DIR/speech-dispatcher/speechd.sock" ] && break; sleep 0.1; done
[ -S "$XDG_RUNTIME_DIR/speech-dispatcher/speechd.sock" ] || {
    echo "orca-session.sh: speech-dispatcher did not start" >&2; cat "$dir/speechd.out" >&2; exit 77; }

# A copy of Orca's launcher whose debug log is written line by line (the stock one buffers it),
# which does not refuse to start beside another user's Orca on another display, and which goes by
# a name of its own so that it never stops theirs.
sed -e "s/open(args.debug_file, 'w')/open(args.debug_file, 'w', buffering=1)/" \
    -e "s/if otherOrcas():/if False:/" \
    -e "s/setProcessName('orca')/setProcessName('orca-heard')/" /usr/bin/orca >"$dir/orca"
log="$dir/orca.log"
/usr/bin/python3 "$dir/orca" --debug-file="$log" >"$dir/orca.out" 2>&1 &
pids+=($!)
# Orca is ready when it has spoken its welcome (a minute at most on a loaded machine).
for _ in $(seq 600); do grep -q "SPEECH OUTPUT" "$log" 2>/dev/null && break; sleep 0.1; done
if ! grep -q "SPEECH OUTPUT" "$log" 2>/dev/null; then
    echo "orca-session.sh: Orca did not speak at start" >&2
    cat "$dir/orca.out" >&2
    tail -n 20 "$log" >&2 2>/dev/null
    exit 77
fi

cat "$root/data/schema.sql" "$root/data/sample.sql" | sqlite3 "$dir/db/Base.mdb"
unset QT_ACCESSIBILITY QT_LINUX_ACCESSIBILITY_ALWAYS_ON
(cd "$dir/db" && ASAN_OPTIONS=detect_leaks=0 exec "$build/stage/orlivant" >"$dir/program.out" 2>&1) &
pids+=($!)
status=0
timeout 900 /usr/bin/python3 "$root/scripts/screenreader/drive.py" "$log" "$@" || status=$?
if [ -n "${ORCA_RUN_KEEP:-}" ]; then cp "$log" "$ORCA_RUN_KEEP"; fi
exit "$status"
