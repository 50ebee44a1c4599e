#!/usr/bin/env bash
# Installs what a run under the real screen reader needs on Debian 12, if it is missing: Orca,
# speech-dispatcher with its espeak-ng module, the accessibility bus, a session bus, xdotool and
# the locale sources (the Russian locale is generated into a private folder, see orca-run.sh).
set -euo pipefail
packages=(orca speech-dispatcher speech-dispatcher-espeak-ng python3-pyatspi at-spi2-core
          dbus-x11 xdotool locales xvfb openbox x11-utils)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]})) || exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
# Another apt may hold the lock for a while: wait for it rather than fail.
for attempt in 1 2 3 4 5 6 7 8 9 10; do
    $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq \
        --no-install-recommends -o DPkg::Lock::Timeout=120 "${missing[@]}" && exit 0
    echo "deps.sh: apt failed (attempt $attempt), retrying" >&2
    sleep 15
done
exit 1
