#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite under one X display.
#   scripts/test.sh            build in build/ and run every test
#   BUILD_DIR=... JOBS=... scripts/test.sh   (build/ and the number of processors by default;
#                                           tools/sandbox/run.sh builds in the same folder)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DROOMCORE_BUILD_TESTS=ON
jobs="${JOBS:-$(nproc)}"
cmake --build "$build" -j "$jobs"
cd "$build"
xvfb-run -a -s "-screen 0 1600x1000x24" \
    ctest --output-on-failure -j "$jobs" --timeout 300
