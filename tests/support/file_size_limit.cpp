/*
 * Lowers the soft file size limit for the object's life; the destructor restores the old limit and
 * then the old SIGXFSZ handling.
 */
#include "tests/support/file_size_limit.h"

#include <stdexcept>

namespace roomcore::test {

FileSizeLimit::FileSizeLimit(std::uint64_t most_bytes) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, &signal_before_);
    ::getrlimit(RLIMIT_FSIZE, &before_);
    // Only the soft limit changes and the hard limit is kept, so the destructor can raise the soft
    // limit back.
    rlimit limited = before_;
    limited.rlim_cur = static_cast<rlim_t>(most_bytes);
    if (::setrlimit(RLIMIT_FSIZE, &limited) != 0)
        throw std::runtime_error("cannot limit the file size");
}

FileSizeLimit::~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    ::sigaction(SIGXFSZ, &signal_before_, nullptr);
}

}  // namespace roomcore::test
