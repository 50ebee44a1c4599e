# Sourced by the scripts that build a library for Windows into the machine's cache: where they
# are (here), the cache folder, the parallel jobs, and sudo when not run as root.
here="$(cd "$(dirname "${BASH_SOURCE[1]}")" && pwd)"
cache="${ORLIVANT_WINDOWS_CACHE:-/var/cache/orlivant-windows}"
jobs="${ORLIVANT_JOBS:-$(nproc)}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
