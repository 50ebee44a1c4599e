#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# (warnings are errors) and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh"
build="$root/build-test"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DORLIVANT_SANITIZE=ON -DORLIVANT_WERROR=ON >/dev/null
cmake --build "$build"
cd "$build"
ctest --output-on-failure --timeout 600 -j2
