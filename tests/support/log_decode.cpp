#include "tests/support/log_decode.h"

#include <zlib.h>

#include <stdexcept>
#include <string>

#include "core/protect/cipher.h"
#include "core/protect/log_transform.h"

namespace roomcore::test {
namespace {

std::string inflate_all(std::string_view stream) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        throw std::runtime_error("inflateInit failed");
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    std::string out;
    char buf[16384];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
        if (rc == Z_BUF_ERROR && z.avail_in == 0)
            break;
    }
    const bool ended = rc == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    if (!ended)
        throw std::runtime_error("not one whole zlib stream");
    return out;
}

bool is_base64_text(std::string_view text) {
    if (text.size() < 12 || text.size() % 4 != 0)
        return false;
    for (const char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
        if (!ok)
            return false;
    }
    return true;
}

}  // namespace

std::string decode_log_text(std::string_view text) {
    if (!is_base64_text(text))
        throw std::runtime_error("not a transformed log text");
    try {
        const std::string stream = base64_decode(text);
        const std::string mapped = inflate_all(stream);
        const std::string reversed_hex = text_transform_inverse(mapped);
        const std::string hex(reversed_hex.rbegin(), reversed_hex.rend());
        return hex_decode(hex);
    } catch (const Failure& failure) {
        throw std::runtime_error(std::string("not a transformed log text: ") + failure.what());
    }
}

std::optional<std::string> decode_log_line_message(std::string_view line) {
    // "<date> <time,ms> <LEVEL> <line> <message>": the message follows the fourth blank.
    std::size_t pos = 0;
    for (int blanks = 0; blanks < 4; ++blanks) {
        pos = line.find(' ', pos);
        if (pos == std::string_view::npos)
            return std::nullopt;
        ++pos;
    }
    const std::string_view message = line.substr(pos);
    try {
        return decode_log_text(message);
    } catch (const std::runtime_error&) {
        return std::string(message);
    }
}

}  // namespace roomcore::test
