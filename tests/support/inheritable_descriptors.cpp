/*
 * Opens five descriptors without close-on-exec: a file appended to in the given folder, a pipe and
 * a socket pair. It checks that none carries the flag, and closes them all on destruction.
 */
#include "tests/support/inheritable_descriptors.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace roomcore::test {

InheritableDescriptors::InheritableDescriptors(const std::filesystem::path& folder) {
    const int file =
        ::open((folder / "held-open.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    int pipe[2] = {-1, -1};
    int pair[2] = {-1, -1};
    // The file, the pipe and the socket pair are opened without their CLOEXEC flags, so all five
    // stay inheritable.
    if (file < 0 || ::pipe(pipe) != 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        throw std::runtime_error("the inheritable descriptors cannot be opened");
    numbers_ = {file, pipe[0], pipe[1], pair[0], pair[1]};
    for (const int number : numbers_) {
        // The flag is checked: a descriptor with close-on-exec would not be inherited, and the
        // tests built on these would prove nothing.
        if ((::fcntl(number, F_GETFD) & FD_CLOEXEC) != 0)
            throw std::runtime_error("a descriptor came with close-on-exec");
    }
}

InheritableDescriptors::~InheritableDescriptors() {
    for (const int number : numbers_)
        ::close(number);
}

}  // namespace roomcore::test
