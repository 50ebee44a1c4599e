#!/usr/bin/env bash
# Installs what the build, the program and the tests need on Debian 12, if it is missing.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev
    libsqlite3-dev libxlsxwriter-dev
    libpq-dev postgresql pgbouncer
    fonts-wine fonts-dejavu-core
    unzip sqlite3 poppler-utils
    librsvg2-bin desktop-file-utils
    libxcb1-dev libfontconfig-dev xdg-utils
    xvfb openbox x11-utils
    xdotool imagemagick
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
