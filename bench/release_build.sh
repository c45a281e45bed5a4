# Sourced by the benchmark scripts: release_build <folder> <jobs> <target>... configures a Release
# build with the benchmarks in <folder> (through ccache when it is installed) and builds the
# targets.
release_build() {
    local build=$1 jobs=$2
    shift 2
    local launcher=()
    if command -v ccache >/dev/null; then
        launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    fi
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DROOMCORE_BUILD_BENCH=ON \
        "${launcher[@]}" >/dev/null
    cmake --build "$build" -j "$jobs" --target "$@" >/dev/null
}
