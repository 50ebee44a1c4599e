#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it in run/, on the sample database
# (copied there only when no Base.mdb is there yet; an existing one is never overwritten).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DORLIVANT_TESTS=OFF -DORLIVANT_BENCH=OFF >/dev/null
cmake --build "$root/build-release"
run="$root/run"
mkdir -p "$run"
cp -f "$root/build-release/stage/"* "$run/"
[ -e "$run/Base.mdb" ] || cp "$root/build-release/Base.sample.mdb" "$run/Base.mdb"
cd "$run"
exec ./orlivant
