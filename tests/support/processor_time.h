#pragma once
// The processor time a piece of work takes on the calling thread: for comparing two kinds of work
// of one size in the same run, where time spent waiting for a processor counts in neither.

#include <time.h>

#include <algorithm>
#include <limits>

namespace roomcore::test {

inline double thread_processor_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The least processor time of `runs` runs of `work` (the runs a neighbour slowed least).
template <class Work>
double least_processor_seconds(int runs, Work&& work) {
    double least = std::numeric_limits<double>::infinity();
    for (int i = 0; i < runs; ++i) {
        const double start = thread_processor_seconds();
        work();
        least = std::min(least, thread_processor_seconds() - start);
    }
    return least;
}

}  // namespace roomcore::test
