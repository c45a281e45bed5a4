#pragma once
// What the sandbox's program leaves running when it hands over to the updater (--update): the
// program starts the updater and ends, the updater starts the program again and ends, and each is
// started detached, as nobody's child. The sandbox makes itself their reaper (a child subreaper),
// so the system hands each to it as soon as its starter is gone: it collects each as it ends,
// tells when the program started again begins and ends, and at its own end ends what is left the
// way it ends its own program (SIGTERM, then SIGKILL after a wait).

#include <QString>

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>

class QSocketNotifier;

namespace sandbox {

class AdoptedPrograms {
public:
    struct Events {
        std::function<void(pid_t)> program_started;            // the program runs again
        std::function<void(pid_t, int status)> program_ended;  // its exit status (128 + signal)
        std::function<void()> asking_to_end;                   // before the SIGTERMs of end_all
        std::function<void()> killing;                         // before the SIGKILLs of end_all
    };

    // `program` is the file of the program that the updater starts again. One object per process:
    // it takes SIGCHLD (and passes it on to the handler that was there before).
    AdoptedPrograms(const QString& program, Events events);
    ~AdoptedPrograms();
    AdoptedPrograms(const AdoptedPrograms&) = delete;
    AdoptedPrograms& operator=(const AdoptedPrograms&) = delete;

    // The sandbox's own child, which its QProcess collects.
    void leave_alone(pid_t child) { own_child_ = child; }
    // Ends every adopted process that still runs: SIGTERM, at most `wait` for them to end, then
    // SIGKILL; collects them all.
    void end_all(std::chrono::milliseconds wait);

private:
    // Collects every adopted process that has ended and notes the new ones.
    void collect();
    void ended(pid_t pid, int status);

    QString program_;
    Events events_;
    pid_t own_child_ = 0;
    pid_t program_pid_ = 0;
    std::set<pid_t> known_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace sandbox
