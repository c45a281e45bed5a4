#pragma once
// A disk that takes no more than a given number of bytes per file, for as long as this object
// lives: the process's file size limit (RLIMIT_FSIZE), with the signal that a write past it would
// raise ignored, so that the write fails as on a full disk (a short write, then EFBIG). The limit
// holds for every file the process writes meanwhile.

#include <sys/resource.h>

#include <csignal>
#include <cstdint>

namespace roomcore::test {

class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uint64_t most_bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit before_{};
    struct sigaction signal_before_ {};
};

}  // namespace roomcore::test
