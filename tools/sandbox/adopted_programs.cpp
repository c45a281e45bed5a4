#include "tools/sandbox/adopted_programs.h"

#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace sandbox {

namespace {

// SIGCHLD's handler only writes to this pipe and calls the handler that was there before (Qt's,
// which collects the sandbox's own QProcess child); the event loop reads the pipe.
int g_child_pipe[2] = {-1, -1};
struct sigaction g_previous = {};

// A descriptor that becomes readable when the process ends (-1 where the kernel has none). The
// system call is made directly: the C library's wrapper is declared without C linkage in some of
// Debian 12's headers, so a C++ caller of it does not link there.
int open_process_handle(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

void on_child_signal(int signal, siginfo_t* info, void* context) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_child_pipe[1], &byte, 1);
    errno = saved;
    if (g_previous.sa_flags & SA_SIGINFO) {
        if (g_previous.sa_sigaction)
            g_previous.sa_sigaction(signal, info, context);
    } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(signal);
    }
}

// The children of this process as the system lists them, per thread.
std::vector<pid_t> children() {
    std::vector<pid_t> found;
    for (const QFileInfo& task :
         QDir(QStringLiteral("/proc/self/task")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        std::ifstream list(task.filePath().toStdString() + "/children");
        for (pid_t pid = 0; list >> pid;)
            found.push_back(pid);
    }
    return found;
}

int exit_status(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

AdoptedPrograms::AdoptedPrograms(const QString& program, Events events)
    : program_(QFileInfo(program).canonicalFilePath()), events_(std::move(events)) {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0 ||
        ::pipe2(g_child_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error("sandbox: cannot become the reaper of the updated program");
    }
    struct sigaction action = {};
    action.sa_sigaction = on_child_signal;
    action.sa_flags = SA_SIGINFO | SA_RESTART | SA_NOCLDSTOP;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGCHLD, &action, &g_previous);
    notifier_ = std::make_unique<QSocketNotifier>(g_child_pipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
        char bytes[64];
        while (::read(g_child_pipe[0], bytes, sizeof bytes) > 0) {
        }
        collect();
    });
}

AdoptedPrograms::~AdoptedPrograms() {
    notifier_.reset();
    ::sigaction(SIGCHLD, &g_previous, nullptr);
    ::close(g_child_pipe[0]);
    ::close(g_child_pipe[1]);
}

void AdoptedPrograms::ended(pid_t pid, int status) {
    known_.erase(pid);
    if (pid == program_pid_) {
        program_pid_ = 0;
        if (events_.program_ended)
            events_.program_ended(pid, exit_status(status));
    }
}

void AdoptedPrograms::collect() {
    for (const pid_t pid : children()) {
        if (pid == own_child_)
            continue;
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            ended(pid, status);
            continue;
        }
        if (!known_.insert(pid).second)
            continue;
        const QString file = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
        if (program_pid_ == 0 && file == program_) {
            program_pid_ = pid;
            if (events_.program_started)
                events_.program_started(pid);
        }
    }
}

void AdoptedPrograms::end_all(std::chrono::milliseconds wait) {
    collect();
    std::vector<std::pair<pid_t, int>> running;  // process, its pidfd (-1: none)
    for (const pid_t pid : known_)
        running.emplace_back(pid, open_process_handle(pid));
    if (running.empty())
        return;
    if (events_.asking_to_end)
        events_.asking_to_end();
    for (const auto& [pid, pidfd] : running)
        ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    bool all_ended = true;
    for (const auto& [pid, pidfd] : running) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd end = {pidfd, POLLIN, 0};
        if (pidfd < 0 ||
            ::poll(&end, 1, static_cast<int>(std::max<long long>(0, left.count()))) != 1)
            all_ended = false;
    }
    if (!all_ended && events_.killing)
        events_.killing();
    for (const auto& [pid, pidfd] : running) {
        if (!all_ended)
            ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ended(pid, status);
        if (pidfd >= 0)
            ::close(pidfd);
    }
}

}  // namespace sandbox
