#pragma once
// The program's error output on the sandbox's console, each line as shown_console_line() shows it.
// The program writes into a pipe of the sandbox's own rather than a QProcess channel, which closes
// when its process ends: with --update, the updater and the program it starts again inherit that
// error output, and their lines come through too.

#include <memory>
#include <string>

class QSocketNotifier;

namespace sandbox {

class ProgramConsole {
public:
    // Throws std::runtime_error when no pipe can be made.
    ProgramConsole();
    ~ProgramConsole();
    ProgramConsole(const ProgramConsole&) = delete;
    ProgramConsole& operator=(const ProgramConsole&) = delete;

    // The descriptor a child takes as its error output, between fork and exec.
    int child_end() const { return write_end_; }
    // Once the child runs: the sandbox holds no write end, so the pipe ends with its last writer.
    void close_child_end();
    // Shows every whole line that waits in the pipe now, without waiting for more.
    void drain();
    // drain(), then the rest of a last line that has no line end.
    void finish();

private:
    void show_whole_lines();

    int read_end_ = -1;
    int write_end_ = -1;
    std::string pending_;  // what was read after the last line end
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace sandbox
