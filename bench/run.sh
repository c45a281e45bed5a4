#!/usr/bin/env bash
# Builds the benchmarks as a Release build in its own folder, makes the room-frame corpus, runs
# every benchmark and prints the whole table: one line per figure with its floor or anchor and the
# ratio, each measured in the same run (absolute figures drift on a shared machine, ratios less).
#
#   bench/run.sh                 # 1,000,000 frames
#   BENCH_FRAMES=100000 bench/run.sh
#
# Settings (environment): BENCH_BUILD (build folder, default build-bench), BENCH_FRAMES, BENCH_JOBS
# (parallel build jobs, default 4), ROOM_FRAMES (the corpus script, default the shared one beside
# the repository), BENCH_HISTORY_RECORDS (records through the history writer, default 200000).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/release_build.sh"
build=${BENCH_BUILD:-$root/build-bench}
frames=${BENCH_FRAMES:-1000000}
jobs=${BENCH_JOBS:-4}
room_frames=${ROOM_FRAMES:-$root/../shared/bench/make_room_frames.py}
history_records=${BENCH_HISTORY_RECORDS:-200000}
data=$build/bench-data
log=$build/bench-run.log

echo "building Release benchmarks in $build ..." >&2
release_build "$build" "$jobs" bench_protect bench_dispatch bench_history bench_dispatch_e2e \
    bench_ws_ingest room_pusher bench_exact_reading

mkdir -p "$data"
if [[ ! -s $data/corpus-mix.jsonl || $(wc -l <"$data/corpus-mix.jsonl") -lt $frames ]]; then
    echo "making the corpus ($frames frames) ..." >&2
    /usr/bin/python3 "$room_frames" --frames "$frames" --small 100000 --outdir "$data" >/dev/null
fi
corpus=$data/corpus-mix.jsonl

: >"$log"
run() {  # runs a benchmark, keeps its whole output in the log, echoes its summary lines
    echo "running $1 ..." >&2
    "$@" 2>&1 | tee -a "$log" | sed -n 's/^= //p'
}

table=()
while IFS= read -r line; do table+=("$line"); done < <(
    run "$build/bench/bench_dispatch" "$corpus" 5
    run "$build/bench/bench_exact_reading" "$corpus" 20000 5
    run "$build/bench/bench_ws_ingest" "$build/bench/room_pusher" "$corpus" "$frames"
    run "$build/bench/bench_dispatch_e2e" "$build/bench/room_pusher" "$corpus" "$frames"
    rm -rf "$build/bench-history"
    run "$build/bench/bench_history" "$build/bench-history" "$history_records"
    echo "running bench_protect ..." >&2
    "$build/bench/bench_protect" --benchmark_filter='EncLogPerLine/3|ZlibFloor' \
        --benchmark_format=csv 2>/dev/null | tee -a "$log" | awk -F, '
        /EncLogPerLine\/3/ { line = $4 / 1000 }
        /ZlibFloor/ { floor = $4 / 1000 }
        END { printf "log-line transform (1.5 KB line): %.1f us; zlib floor %.1f us; %.1f %%; goal 10 us\n", line, floor, 100 * floor / line }'
)

echo
echo "Benchmarks ($(date -u '+%Y-%m-%d %H:%M UTC'), $frames frames; full output in $log):"
for line in "${table[@]}"; do echo "  $line"; done
