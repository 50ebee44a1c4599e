#!/usr/bin/env bash
# Installs the cross toolchain and Debian's source lists (deb-src) that the Windows build needs.
set -euo pipefail
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
packages=(
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev
    dpkg-dev cmake ninja-build qt6-base-dev qt6-base-dev-tools xz-utils tcl
)
src_list=/etc/apt/sources.list.d/orlivant-deb-src.sources
if [ ! -f "$src_list" ] && ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ \
        && ! grep -qs '^deb-src' /etc/apt/sources.list; then
    # The same mirrors as the binary packages, for source packages.
    sed -n 's/^Types: deb$/Types: deb-src/; p' /etc/apt/sources.list.d/debian.sources | $sudo tee "$src_list" >/dev/null
    need_update=1
fi
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})) || [ -n "${need_update:-}" ]; then
    $sudo apt-get update -qq
fi
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}" >&2
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi
