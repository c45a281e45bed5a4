#include "core/common/detached_start.h"

#include <system_error>
#include <vector>

#ifdef _WIN32
#include <QDir>

#include <windows.h>
#else
#include <QFile>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace roomcore {

#ifdef _WIN32

namespace {

// One argument as the C runtime reads it back from a command line: quoted where it holds blanks
// or quotes, with the backslashes before a quote (and before the closing quote) doubled.
std::wstring quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring text = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        text.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        text.push_back(c);
    }
    text.append(backslashes * 2, L'\\');
    text.push_back(L'"');
    return text;
}

}  // namespace

DetachedStart start_detached(const QString& program, const QStringList& arguments,
                             const QString& working_folder) {
    const std::wstring file = QDir::toNativeSeparators(program).toStdWString();
    std::wstring command_line = quoted(file);
    for (const QString& argument : arguments)
        command_line += L" " + quoted(argument.toStdWString());
    const std::wstring folder = QDir::toNativeSeparators(working_folder).toStdWString();
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // bInheritHandles FALSE: the program gets none of our handles.
    if (!CreateProcessW(file.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS,
                        nullptr, folder.empty() ? nullptr : folder.c_str(), &startup, &process)) {
        return {0, std::system_category().message(static_cast<int>(GetLastError()))};
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {static_cast<qint64>(process.dwProcessId), ""};
}

#else

namespace {

// What the two processes between the caller and the program tell the caller, one record each
// through a close-on-exec pipe: the program's process id, or the step that failed and its errno.
// The pipe reaches its end when the program has replaced itself (exec) or the step has failed.
enum class Step : int { Started, Fork, WorkingFolder, Descriptors, Exec };
struct Report {
    Step step = Step::Started;
    int error = 0;
    pid_t pid = 0;
};

// From here to the exec only calls that are safe in the child of a process with many threads.
void tell(int pipe, Step step, int error, pid_t pid) noexcept {
    const Report report{step, error, pid};
    // One record is far below PIPE_BUF: written whole or not at all.
    while (::write(pipe, &report, sizeof report) < 0 && errno == EINTR) {
    }
}

[[noreturn]] void fail(int pipe, Step step) noexcept {
    tell(pipe, step, errno, 0);
    ::_exit(127);
}

// The program's side: signal handling, the working folder, only descriptors 0-2, exec.
[[noreturn]] void become_program(int pipe, const char* path, char* const* argv,
                                 const char* folder) noexcept {
    struct sigaction by_default = {};
    by_default.sa_handler = SIG_DFL;
    ::sigemptyset(&by_default.sa_mask);
    struct sigaction ignored = by_default;
    ignored.sa_handler = SIG_IGN;
    for (int signal = 1; signal < NSIG; ++signal) {
        // SIGKILL, SIGSTOP and the C library's own refuse, which is harmless.
        ::sigaction(signal, signal == SIGPIPE ? &ignored : &by_default, nullptr);
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    if (folder && ::chdir(folder) != 0)
        fail(pipe, Step::WorkingFolder);
    // The report pipe moves to 3 (still close-on-exec); everything above it goes.
    if (pipe != 3) {
        if (::dup3(pipe, 3, O_CLOEXEC) < 0)
            fail(pipe, Step::Descriptors);
        pipe = 3;
    }
    ::closefrom(4);
    ::execve(path, argv, environ);
    fail(pipe, Step::Exec);
}

std::string describe(const Report& report, const QString& program, const QString& folder) {
    const std::string reason = std::generic_category().message(report.error);
    switch (report.step) {
        case Step::Fork:
            return "cannot start a process: " + reason;
        case Step::WorkingFolder:
            return "cannot enter the working folder " + folder.toStdString() + ": " + reason;
        case Step::Descriptors:
            return "cannot set the descriptors of " + program.toStdString() + ": " + reason;
        case Step::Exec:
        case Step::Started:
            break;
    }
    return "cannot run " + program.toStdString() + ": " + reason;
}

}  // namespace

DetachedStart start_detached(const QString& program, const QStringList& arguments,
                             const QString& working_folder) {
    // Everything the children need is made before the fork: they may not allocate.
    const QByteArray path = QFile::encodeName(program);
    const QByteArray folder = QFile::encodeName(working_folder);
    std::vector<QByteArray> texts{path};
    for (const QString& argument : arguments)
        texts.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    argv.reserve(texts.size() + 1);
    for (QByteArray& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    int pipe[2] = {-1, -1};
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return {0, "cannot start a process: " + std::generic_category().message(errno)};
    // No signal handler of ours may run in the processes between us and the program.
    sigset_t all;
    sigset_t before;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t middle = ::fork();
    if (middle == 0) {
        ::close(pipe[0]);
        // A session of its own; the program is its child, orphaned at once, so nobody but the
        // system (or a reaper the user chose) collects it.
        ::setsid();
        const pid_t child = ::fork();
        if (child == 0)
            become_program(pipe[1], path.constData(), argv.data(),
                           folder.isEmpty() ? nullptr : folder.constData());
        if (child < 0)
            fail(pipe[1], Step::Fork);
        tell(pipe[1], Step::Started, 0, child);
        ::_exit(0);
    }
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::close(pipe[1]);
    if (middle < 0) {
        ::close(pipe[0]);
        return {0, "cannot start a process: " + std::generic_category().message(fork_error)};
    }

    std::vector<Report> reports;
    Report report;
    for (;;) {
        const ssize_t got = ::read(pipe[0], &report, sizeof report);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != static_cast<ssize_t>(sizeof report))
            break;
        reports.push_back(report);
    }
    ::close(pipe[0]);
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }

    DetachedStart start;
    for (const Report& told : reports) {
        if (told.step == Step::Started) {
            start.pid = told.pid;
        } else {
            start.error = describe(told, program, working_folder);
        }
    }
    if (!start.error.empty() || start.pid <= 0) {
        if (start.error.empty())
            start.error = "cannot start " + program.toStdString() + ": the start was cut short";
        start.pid = 0;
    }
    return start;
}

#endif

}  // namespace roomcore
