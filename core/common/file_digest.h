#pragma once
// The digest rule of the update: the MD5 of a file's bytes as 32 upper-case hexadecimal digits,
// compared with an expected text exactly (a lower-case digest never matches).

#include <QCryptographicHash>

#include <filesystem>
#include <string>
#include <string_view>

namespace roomcore {

// Adds bytes piece by piece; text() gives the upper-case hexadecimal digest.
class Md5Digest {
public:
    Md5Digest() : hash_(QCryptographicHash::Md5) {}
    void add(std::string_view bytes);
    std::string text() const;

private:
    QCryptographicHash hash_;
};

// Reads `file` in pieces of `block_bytes`; throws std::system_error (OSError) when it cannot be
// opened or read.
std::string file_md5_upper(const std::filesystem::path& file, std::size_t block_bytes = 102400);

}  // namespace roomcore
