#!/bin/sh
# Builds the program and the sandbox, then runs the program against a local fake backend and a
# simulated room. Arguments go to the sandbox (e.g. --rate 3, --folder DIR, --update).
#   tools/sandbox/run.sh [--rate N] [--folder DIR] [--update]
# BUILD_DIR chooses the build folder (default: build-sandbox in the source tree); JOBS the number
# of parallel build jobs (default 4).
set -eu
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${BUILD_DIR:-"$source_dir/build-sandbox"}

cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" --parallel "${JOBS:-4}" --target QrxAssist QrxUpdate qrx_sandbox

# The web engine refuses to start as root unless its own sandbox is switched off. That is a
# development convenience of this script only; the program never sets it.
if [ "$(id -u)" = 0 ] && [ -z "${QTWEBENGINE_DISABLE_SANDBOX:-}" ]; then
    export QTWEBENGINE_DISABLE_SANDBOX=1
fi

exec "$build_dir/tools/sandbox/qrx_sandbox" --program "$build_dir/launcher/QrxAssist" \
    --updater "$build_dir/updater/QrxUpdate" "$@"
