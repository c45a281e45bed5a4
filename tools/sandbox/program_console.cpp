#include "tools/sandbox/program_console.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <stdexcept>
#include <string_view>

#include "tools/sandbox/console_line.h"

namespace sandbox {

namespace {

// Room for what the program writes while the sandbox waits for it to end without reading.
constexpr std::size_t kPipeBytes = 1 << 20;

// Shown with one write: the program's own output goes to the same terminal, and a line written in
// pieces would be cut by it.
void show(std::string_view line) {
    std::cerr << shown_console_line(line) + '\n';
}

}  // namespace

ProgramConsole::ProgramConsole() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe for the program's console");
    read_end_ = ends[0];
    write_end_ = ends[1];
    // Only the reading end waits for nobody; the program's writes block rather than lose lines.
    ::fcntl(read_end_, F_SETFL, ::fcntl(read_end_, F_GETFL) | O_NONBLOCK);
    // The system's limit may keep the pipe smaller.
    ::fcntl(read_end_, F_SETPIPE_SZ, static_cast<int>(kPipeBytes));
    notifier_ = std::make_unique<QSocketNotifier>(read_end_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { drain(); });
}

ProgramConsole::~ProgramConsole() {
    notifier_.reset();
    close_child_end();
    ::close(read_end_);
}

void ProgramConsole::close_child_end() {
    if (write_end_ >= 0)
        ::close(write_end_);
    write_end_ = -1;
}

void ProgramConsole::drain() {
    // At most about what the pipe holds, so a program that writes without a pause does not keep
    // the event loop here.
    char bytes[65536];
    for (std::size_t taken = 0; taken < kPipeBytes;) {
        const ssize_t got = ::read(read_end_, bytes, sizeof bytes);
        if (got > 0) {
            pending_.append(bytes, static_cast<std::size_t>(got));
            taken += static_cast<std::size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // The end of the pipe: every writer has ended. A read error ends it the same way.
        if (got == 0 || errno != EAGAIN)
            notifier_->setEnabled(false);
        break;
    }
    show_whole_lines();
}

void ProgramConsole::finish() {
    drain();
    if (!pending_.empty())
        show(pending_);
    pending_.clear();
    std::cerr.flush();
}

void ProgramConsole::show_whole_lines() {
    std::size_t start = 0;
    for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos;
         start = end + 1) {
        show(std::string_view(pending_).substr(start, end - start));
    }
    pending_.erase(0, start);
    std::cerr.flush();
}

}  // namespace sandbox
