#!/bin/sh
# Installs what is missing, builds the program, the updater and the sandbox, then runs the program
# against a local fake backend and a simulated room. Arguments go to the sandbox:
#   tools/sandbox/run.sh [--rate N] [--folder DIR] [--update]
# It builds in build/ in the source tree (or $BUILD_DIR; scripts/test.sh uses build/<step>) with
# $JOBS parallel jobs (default: the number of processors). Ctrl+C ends the program cleanly.
set -eu
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${BUILD_DIR:-"$source_dir/build"}

bash "$source_dir/scripts/install-deps.sh"
# A build folder that an earlier run configured keeps its settings.
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DROOMCORE_BUILD_TESTS=ON
fi
cmake --build "$build_dir" --parallel "${JOBS:-$(nproc)}" --target QrxAssist QrxUpdate qrx_sandbox \
    qrx_logread

# The web engine refuses to start as root unless its own sandbox is switched off. That is a
# development convenience of this script only; the program never sets it.
if [ "$(id -u)" = 0 ] && [ -z "${QTWEBENGINE_DISABLE_SANDBOX:-}" ]; then
    export QTWEBENGINE_DISABLE_SANDBOX=1
fi

set -- "$build_dir/tools/sandbox/qrx_sandbox" --program "$build_dir/launcher/QrxAssist" \
    --updater "$build_dir/updater/QrxUpdate" "$@"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run.sh: no display; running on a virtual one (xvfb-run): the window is not visible" >&2
    exec xvfb-run -a -s "-screen 0 1600x1000x24" "$@"
fi
exec "$@"
