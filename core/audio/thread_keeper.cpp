/*
 * Holds shared owners of started QThreads so that none is destroyed while it runs. Finished
 * threads are pruned only at the next adopt(), and the keeper is allocated once and never deleted.
 */
#include "core/audio/thread_keeper.h"

#include <algorithm>
#include <utility>

namespace roomcore::audio {

void ThreadKeeper::adopt(std::shared_ptr<QThread> thread) {
    threads_.erase(std::remove_if(threads_.begin(), threads_.end(),
                                  [](const auto& kept) { return kept->isFinished(); }),
                   threads_.end());
    threads_.push_back(std::move(thread));
}

int ThreadKeeper::running() const {
    return static_cast<int>(std::count_if(threads_.begin(), threads_.end(),
                                          [](const auto& kept) { return !kept->isFinished(); }));
}

ThreadKeeper& thread_keeper() {
    static auto* keeper = new ThreadKeeper();
    return *keeper;
}

}  // namespace roomcore::audio
