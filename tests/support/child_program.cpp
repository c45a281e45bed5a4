/*
 * Starts a program through posix_spawnp with this process's environment and blocks until it ends,
 * turning its outcome into its exit status or -1. The argument strings are copied into writable
 * buffers first, and the wait is repeated when a signal interrupts it.
 */
#include "tests/support/child_program.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace roomcore::test {

int run_program(const std::vector<std::string>& argv) {
    if (argv.empty())
        return -1;
    // posix_spawnp takes non-const char pointers, so the arguments are copied into strings that
    // stay alive until the spawn is done.
    std::vector<std::string> copies = argv;
    std::vector<char*> pointers;
    for (std::string& arg : copies)
        pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    pid_t child = 0;
    // posix_spawnp returns an error number rather than setting errno; any failure, such as a
    // program not found on PATH, gives -1.
    if (::posix_spawnp(&child, pointers[0], nullptr, nullptr, pointers.data(), environ) != 0)
        return -1;
    int status = 0;
    pid_t waited = 0;
    // Retried after EINTR, so a signal caught during the wait does not lose the child's status.
    do {
        waited = ::waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    // A child ended by a signal also gives -1, never that signal's number.
    if (waited != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

}  // namespace roomcore::test
