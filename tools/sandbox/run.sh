#!/bin/sh
# Installs what is missing, builds the program, the updater and the sandbox, then runs the program
# against a local fake backend and a simulated room. Arguments go to the sandbox:
#   tools/sandbox/run.sh [--rate N] [--large-gift-every N] [--folder DIR] [--page FILE]
#                        [--no-program] [--update]
# It builds in build/ in the source tree (or $BUILD_DIR; scripts/test.sh uses build/<step>) with
# $JOBS parallel jobs (default: the number of processors). Ctrl+C ends the program cleanly.
set -eu

usage() {
    cat <<'HELP'
usage: tools/sandbox/run.sh [--rate N] [--large-gift-every N] [--folder DIR] [--page FILE]
                            [--no-program] [--update]

Runs the program against a local fake backend, fake platform services and a simulated live room
on 127.0.0.1 (tools/sandbox/README.md). It first installs the Debian packages that are missing
and builds QrxAssist, QrxUpdate, qrx_sandbox and qrx_logread.

  --rate N       room events per second (default 1)
  --large-gift-every N
                 every N-th gift is a large one, which starts a capture burst (default 30:
                 about five in ten minutes at rate 1)
  --folder DIR   work folder, kept between runs (default: a new temporary folder)
  --page FILE    another main page (default: tools/sandbox/demo_page.html)
  --no-program   only the services; the program is started by hand
  --update       the program first updates a throw-away installation of itself
  -h, --help     this help

Environment: BUILD_DIR (build folder, default build/ in the source tree), JOBS (parallel build
jobs, default the number of processors). Without a display the program runs on a virtual one
(xvfb-run), its web engine without GPU. Ctrl+C ends the program cleanly. The program's log:
tools/logread/qrx_logread --folder DIR in the build folder (the sandbox tells DIR at start).
HELP
}
for arg in "$@"; do
    case $arg in
        -h | --help)
            usage
            exit 0
            ;;
    esac
done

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
    # Ctrl+C reaches every process of the terminal's group, the X server too, which then ends at
    # once and takes the program's display away. So the virtual display and all on it run in a
    # session of their own, and a stop signal here is handed to the sandbox alone: it ends the
    # program cleanly and then itself, and xvfb-run stops its X server and passes the status on.
    # The sandbox writes its process id into pid_file once it takes stop signals; a stop asked
    # for before that is handed on by a helper as soon as it can be (or dropped when the sandbox
    # has ended without writing it: the file is removed then).
    pid_file=$(mktemp)
    interrupted=
    forwarder=
    stop_sandbox() {
        interrupted=1
        if [ -n "$forwarder" ]; then return; fi
        (
            trap '' INT TERM HUP
            while [ -e "$pid_file" ] && [ ! -s "$pid_file" ]; do sleep 0.1; done
            sandbox=$(cat "$pid_file" 2>/dev/null || :)
            if [ -n "$sandbox" ]; then kill -INT "$sandbox" 2>/dev/null || :; fi
        ) &
        forwarder=$!
    }
    trap stop_sandbox INT TERM HUP
    # The virtual display has no GPU: the web engine draws without one instead of failing at it
    # and saying so on the console at every start.
    export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:+$QTWEBENGINE_CHROMIUM_FLAGS }--disable-gpu"
    # Until setsid has moved it into a session of its own, the runner is in this group, and for
    # a moment after the fork it keeps the shell's own handler: a Ctrl+C then ends it before it
    # starts anything, and the script with status 130. So it is started with SIGINT ignored, as
    # a child started in the background here ends up anyway, and the line that says the run has
    # begun comes once the trap is back.
    trap '' INT
    setsid xvfb-run -a -s "-screen 0 1600x1000x24" "$@" --pid-file "$pid_file" &
    runner=$!
    trap stop_sandbox INT TERM HUP
    echo "run.sh: no display; running on a virtual one (xvfb-run): the window is not visible" >&2
    status=
    while [ -z "$status" ]; do
        interrupted=
        if wait "$runner"; then status=0; else status=$?; fi
        # A signal cuts the wait short (its status is then the signal's): wait on for the end.
        if [ -n "$interrupted" ]; then status=; fi
    done
    rm -f "$pid_file"
    if [ -n "$forwarder" ]; then wait "$forwarder" || :; fi
    exit "$status"
fi
exec "$@"
