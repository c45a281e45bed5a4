#!/usr/bin/env bash
# The test command (CI runs exactly this through .ci/run). Installs what is missing, then runs these
# steps, each in its own build folder build/<preset> (see CMakePresets.json):
#   format  every C++ file of the repository against .clang-format
#   asan    builds everything with AddressSanitizer + UndefinedBehaviorSanitizer and warnings as
#           errors, runs the whole suite (the main test build)
#   fuzz    builds every fuzz program declared in fuzz/ (clang, libFuzzer) and runs each for
#           FUZZ_SECONDS (default 20)
#   tidy    clang-tidy (.clang-tidy) on the units that take outside input (TIDY_DIRS to choose;
#           needs the asan build folder)
#   tsan    builds the room, messages and common tests with ThreadSanitizer and runs them
# The default run is the set that fits the time budget on 2 cores (see the README).
# Every step runs even when an earlier one failed; the summary names each step's result and time,
# and the exit status is 1 when any failed.
#   scripts/test.sh                 the default steps
#   scripts/test.sh asan tsan       only these steps
#   JOBS=4 scripts/test.sh          parallel jobs (default: the number of processors)
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="${JOBS:-$(nproc)}"
fuzz_seconds="${FUZZ_SECONDS:-20}"
display=(xvfb-run -a -s "-screen 0 1600x1000x24")
all_steps=(format asan fuzz tidy tsan)
default_steps=(format asan fuzz tidy tsan)
if (($#)); then steps=("$@"); else steps=("${default_steps[@]}"); fi

bash scripts/install-deps.sh || exit 1

step_format() {
    local files
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
    else
        mapfile -t files < <(find core launcher tests tools bench fuzz updater -name '*.cpp' \
                                  -o -name '*.h' 2>/dev/null)
    fi
    clang-format --dry-run --Werror "${files[@]}"
}

step_asan() {
    cmake --preset asan &&
        cmake --build --preset asan -j "$jobs" &&
        "${display[@]}" ctest --preset asan -j "$jobs"
}

step_tidy() {
    local db="$root/build/asan"
    if [[ ! -f "$db/compile_commands.json" ]]; then
        echo "tidy: no compile database: the asan step did not configure" >&2
        return 1
    fi
    # The compiler's libbacktrace header sits among GCC's own headers, which clang cannot use:
    # hand clang-tidy that one header alone.
    local extra="$root/build/tidy-include"
    mkdir -p "$extra"
    ln -sf "$(gcc -print-file-name=include/backtrace.h)" "$extra/backtrace.h"
    # clang-tidy costs some 20 s of one core a file (most of it parsing Qt and JSON headers), so
    # the default run checks the units that take outside input: JSON and UTF-8 text, HTTP and
    # websocket clients (common), the ciphers (protect) and the room frames (messages). Their
    # headers are checked through them. TIDY_DIRS="core launcher tools updater" checks the whole
    # product (tests are never checked).
    local dirs="${TIDY_DIRS:-core/common core/protect core/messages}"
    local pattern
    pattern="^$root/($(tr -s ' ' '|' <<<"$dirs"))/.*\\.cpp\$"
    # Only findings are shown: not the command run for each file, nor clang's count of the
    # warnings it generated and the filters then dropped (tens of thousands a file, from headers).
    run-clang-tidy -quiet -p "$db" -j "$jobs" -extra-arg=-isystem"$extra" "$pattern" 2>&1 |
        { grep -Ev '^([0-9]+ warnings? generated\.|clang-tidy(-[0-9]+)? .* -quiet .*)$' || true; }
}

step_tsan() {
    cmake --preset tsan &&
        cmake --build --preset tsan -j "$jobs" &&
        "${display[@]}" ctest --preset tsan -j "$jobs"
}

step_fuzz() {
    cmake --preset fuzz -DROOMCORE_FUZZ_SECONDS="$fuzz_seconds" &&
        cmake --build --preset fuzz -j "$jobs" || return 1
    local count
    count=$(ctest --preset fuzz -N | sed -n 's/^Total Tests: //p')
    if [[ "${count:-0}" == 0 ]]; then
        echo "fuzz: no fuzz program is declared in fuzz/CMakeLists.txt yet; nothing to run"
        return 0
    fi
    ctest --preset fuzz -j "$jobs"
}

summary=()
failed=0
start_all=$SECONDS
for step in "${steps[@]}"; do
    if ! declare -F "step_$step" >/dev/null; then
        echo "unknown step: $step (steps: ${all_steps[*]})" >&2
        exit 2
    fi
    echo "=== $step"
    start=$SECONDS
    if "step_$step"; then result=passed; else result=FAILED; failed=1; fi
    summary+=("$(printf '%-7s %-6s %4d s' "$step" "$result" $((SECONDS - start)))")
done
for step in "${all_steps[@]}"; do
    [[ " ${steps[*]} " == *" $step "* ]] ||
        summary+=("$(printf '%-7s %s' "$step" "not run (scripts/test.sh $step runs it)")")
done
echo "=== summary (total $((SECONDS - start_all)) s, $jobs jobs)"
printf '%s\n' "${summary[@]}"
exit $failed
