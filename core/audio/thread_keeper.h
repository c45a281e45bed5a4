#pragma once
// Keeps worker-thread objects alive until their run has ended. The audio slots start threads and
// never join them; a thread the slots no longer refer to stays here until it has finished and is
// released at a later adopt(). The keeper itself lives until the process ends.

#include <QThread>

#include <memory>
#include <vector>

namespace roomcore::audio {

class ThreadKeeper {
public:
    // Releases the kept threads that have finished, then keeps `thread`. User-interface thread.
    void adopt(std::shared_ptr<QThread> thread);
    // Kept threads that have not finished yet.
    int running() const;

private:
    std::vector<std::shared_ptr<QThread>> threads_;
};

// The keeper of the process (never destroyed, so no running thread is ever destroyed at exit).
ThreadKeeper& thread_keeper();

}  // namespace roomcore::audio
