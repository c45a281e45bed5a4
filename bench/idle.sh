#!/usr/bin/env bash
# What the program costs while its room is quiet, against a bare web view showing the same page,
# both measured over the same interval on the same display (from /proc; see idle_measure.py).
#
# The program (a Release build) runs against the sandbox, signs in, binds the room and starts the
# bot through its page, while the sandbox's room sends an event now and then. The page is the
# sandbox's console without its room feed (which would ask the sandbox for news twice a second)
# and with a few lines that sign in and start the bot once the bridge is there; the bare view
# shows the same page, where those lines find no bridge and do nothing.
#
#   bench/idle.sh
#
# Settings (environment): BENCH_BUILD (build folder, default build-bench), BENCH_JOBS (parallel
# build jobs, default 4), IDLE_SECONDS (the measured interval, default 60), IDLE_SETTLE_S (wait
# after the bot has started, default 20), IDLE_RATE (room events per second, default 0.05),
# IDLE_PROGRAM (another QrxAssist to measure, e.g. an earlier build's; default the one built here).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/release_build.sh"
if [[ -z ${DISPLAY:-} && -z ${IDLE_UNDER_XVFB:-} ]]; then
    IDLE_UNDER_XVFB=1 exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
fi
build=${BENCH_BUILD:-$root/build-bench}
jobs=${BENCH_JOBS:-4}
seconds=${IDLE_SECONDS:-60}
settle=${IDLE_SETTLE_S:-20}
rate=${IDLE_RATE:-0.05}

echo "building the Release program, the sandbox and the bare view in $build ..." >&2
release_build "$build" "$jobs" QrxAssist qrx_sandbox bench_bare_view
program=${IDLE_PROGRAM:-$build/launcher/QrxAssist}

# The web engine refuses to start as root unless its own sandbox is switched off.
if [[ $(id -u) == 0 ]]; then
    export QTWEBENGINE_DISABLE_SANDBOX=1
fi

work=$(mktemp -d)
sandbox_pid=
bare_pid=
cleanup() {
    if [[ -n $bare_pid ]]; then
        kill "$bare_pid" 2>/dev/null || true
        wait "$bare_pid" 2>/dev/null || true
    fi
    # The sandbox asks the program to end and waits for it.
    if [[ -n $sandbox_pid ]]; then
        kill "$sandbox_pid" 2>/dev/null || true
        wait "$sandbox_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

page=$work/page.html
driver='<script>
demo.ready(function () {
  demo.call("login_acc", [JSON.stringify({username: "13800000000", password: "idle-bench",
                                          remember: false})], function (reply) {
    if (reply && reply.error === 0) demo.call("bind_room", ["1001"], function () { demo.start(); });
  });
});
</script>'
sed 's|<meta name="qrx-room-feed" content="">|<meta name="qrx-room-feed-off" content="">|' \
    "$root/tools/sandbox/demo_page.html" |
    awk -v driver="$driver" '/<\/body>/ { print driver } { print }' >"$page"
grep -q 'qrx-room-feed-off' "$page" && grep -q 'demo.start()' "$page" ||
    { echo "idle.sh: the sandbox page has changed; the bench page cannot be made" >&2; exit 1; }

echo "starting the program against the sandbox (room events: $rate/s) ..." >&2
"$build/tools/sandbox/qrx_sandbox" --program "$program" --page "$page" --rate "$rate" \
    --folder "$work/sandbox" >"$work/sandbox.log" 2>&1 &
sandbox_pid=$!
for ((i = 0; i < 180; i++)); do
    grep -q '已启动：' "$work/sandbox.log" && break
    kill -0 "$sandbox_pid" 2>/dev/null || break
    sleep 1
done
if ! grep -q '已启动：' "$work/sandbox.log"; then
    echo "idle.sh: the bot did not start; the sandbox said:" >&2
    tail -n 30 "$work/sandbox.log" >&2
    exit 1
fi
program_pid=$(sed -n 's/.*program started, process \([0-9]*\).*/\1/p' "$work/sandbox.log" | head -n 1)

"$build/bench/bench_bare_view" "$page" >"$work/bare.log" 2>&1 &
bare_pid=$!
echo "bot running; both settle for $settle s, then $seconds s are measured ..." >&2
sleep "$settle"

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
table=$(python3 "$root/bench/idle_measure.py" "$seconds" "$program_pid" "$bare_pid" \
    '(heartbeat|ws client|ws io|send|history|hot keys|roomcore::.*)')
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

echo
echo "Idle cost ($(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) processors, load average $load_before" \
    "before and $load_after after; room events $rate/s; program $program):"
sed 's/^/  /' <<<"$table"
