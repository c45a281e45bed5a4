/*
 * Computes an MD5 digest incrementally through Qt's hash and feeds a file into it block by block,
 * turning open and read failures into std::system_error.
 */
#include "core/common/file_digest.h"

#include <cerrno>
#include <fstream>
#include <system_error>
#include <vector>

namespace roomcore {

void Md5Digest::add(std::string_view bytes) {
    hash_.addData(bytes.data(), static_cast<int>(bytes.size()));
}

std::string Md5Digest::text() const {
    return hash_.result().toHex().toUpper().toStdString();
}

std::string file_md5_upper(const std::filesystem::path& file, std::size_t block_bytes) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        // When the failed open left errno at 0, the error reports ENOENT.
        throw std::system_error(errno ? errno : ENOENT, std::generic_category(),
                                "cannot open " + file.string());
    }
    Md5Digest digest;
    std::vector<char> block(block_bytes);
    while (true) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const std::streamsize got = in.gcount();
        // The last read may fill only part of the block and set eof, so the bytes it got are added
        // before the end is checked.
        if (got > 0)
            digest.add(std::string_view(block.data(), static_cast<std::size_t>(got)));
        if (in.eof())
            break;
        if (!in) {
            throw std::system_error(errno ? errno : EIO, std::generic_category(),
                                    "cannot read " + file.string());
        }
    }
    return digest.text();
}

}  // namespace roomcore
