#include "core/protect/log_transform.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <new>

#include "core/app/config.h"
#include "core/common/failure.h"
#include "core/protect/cipher.h"

namespace roomcore {
namespace {

// The letter-and-digit substitution: kPlain[i] becomes kMapped[i].
constexpr char kPlain[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr char kMapped[] = "p0ImMdh8ETsgGnucCw9QrPeLvkitXyoNKB6SWbqxVARDJ71OF3zYZHaf2U4lj5";
constexpr char kEscape = '_';
constexpr char kUpperHex[] = "0123456789ABCDEF";

struct Tables {
    std::array<char, 256> forward{};  // 0 for a byte that is escaped
    std::array<char, 256> backward{};
};

constexpr Tables make_tables() {
    Tables t;
    for (std::size_t i = 0; i + 1 < sizeof kPlain; ++i) {
        t.forward[static_cast<unsigned char>(kPlain[i])] = kMapped[i];
        t.backward[static_cast<unsigned char>(kMapped[i])] = kPlain[i];
    }
    return t;
}
constexpr Tables kTables = make_tables();

// A per-thread work buffer larger than this is given back after use.
constexpr std::size_t kKeptBufferBytes = 64 * 1024;

bool transform_is_on(std::string_view marker, bool has_marker) {
    if (config().value<int>("/is_enc_log", 1) != 0)
        return true;
    return has_marker && marker == "enc";
}

// One deflate state per thread, reset before each use: the output is the same as a fresh
// compressor's (one stream at level 6, no dictionary), without allocating and clearing the
// compressor's tables for every log line, which costs far more than the compression itself.
class ThreadDeflater {
public:
    ThreadDeflater() { ready_ = deflateInit(&z_, Z_DEFAULT_COMPRESSION) == Z_OK; }
    ~ThreadDeflater() {
        if (ready_)
            deflateEnd(&z_);
    }
    ThreadDeflater(const ThreadDeflater&) = delete;
    ThreadDeflater& operator=(const ThreadDeflater&) = delete;

    // The stream of `bytes`; valid until the next call on this thread.
    std::string_view compress(std::string_view bytes) {
        if (!ready_ || deflateReset(&z_) != Z_OK)
            throw std::bad_alloc();
        out_.resize(deflateBound(&z_, static_cast<uLong>(bytes.size())));
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        z_.avail_in = static_cast<uInt>(bytes.size());
        z_.next_out = reinterpret_cast<Bytef*>(out_.data());
        z_.avail_out = static_cast<uInt>(out_.size());
        if (deflate(&z_, Z_FINISH) != Z_STREAM_END)
            throw std::bad_alloc();
        return std::string_view(out_.data(), out_.size() - z_.avail_out);
    }

    // Gives back a buffer that one long line made large.
    void trim() {
        if (out_.capacity() > kKeptBufferBytes)
            std::string().swap(out_);
    }

private:
    z_stream z_{};
    bool ready_ = false;
    std::string out_;
};

ThreadDeflater& thread_deflater() {
    thread_local ThreadDeflater deflater;
    return deflater;
}

// The whole of one zlib stream; nothing when `stream` is not exactly one.
std::optional<std::string> zlib_inflate(std::string_view stream) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return std::nullopt;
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
        return std::nullopt;
    return out;
}

// Only the Base64 alphabet, a whole number of quads, and long enough for a zlib stream.
bool looks_like_base64(std::string_view text) {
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

std::string text_transform(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (const char mapped = kTables.forward[b]) {
            out += mapped;
        } else {
            out += kEscape;
            out += kUpperHex[b >> 4];
            out += kUpperHex[b & 0xF];
        }
    }
    return out;
}

std::string text_transform_inverse(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (const char plain = kTables.backward[b]) {
            out += plain;
            continue;
        }
        const auto upper_hex = [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
        };
        if (text[i] != kEscape || i + 2 >= text.size() || !upper_hex(text[i + 1]) ||
            !upper_hex(text[i + 2])) {
            throw Failure(failure_kind::kValueError, "not a transformed text");
        }
        const std::string byte = hex_decode(text.substr(i + 1, 2));
        // An escape stands only for a byte that has no letter-or-digit image.
        if (kTables.forward[static_cast<unsigned char>(byte[0])] != 0) {
            throw Failure(failure_kind::kValueError, "not a transformed text");
        }
        out += byte;
        i += 2;
    }
    return out;
}

std::optional<std::string> log_text_plain(std::string_view text) {
    if (!looks_like_base64(text))
        return std::nullopt;
    try {
        const std::optional<std::string> mapped = zlib_inflate(base64_decode(text));
        if (!mapped || mapped->size() % 2 != 0)
            return std::nullopt;
        const std::string reversed_hex = text_transform_inverse(*mapped);
        for (const char c : reversed_hex) {
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
                return std::nullopt;
        }
        return hex_decode(std::string(reversed_hex.rbegin(), reversed_hex.rend()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string log_line_plain(std::string_view line) {
    // The message follows the fourth blank.
    std::size_t pos = 0;
    for (int blanks = 0; blanks < 4; ++blanks) {
        pos = line.find(' ', pos);
        if (pos == std::string_view::npos)
            return std::string(line);
        ++pos;
    }
    std::string_view message = line.substr(pos);
    std::string_view end;
    if (!message.empty() && message.back() == '\r') {
        end = message.substr(message.size() - 1);
        message.remove_suffix(1);
    }
    const std::optional<std::string> plain = log_text_plain(message);
    if (!plain)
        return std::string(line);
    return std::string(line.substr(0, pos)) + *plain + std::string(end);
}

// The image of each lower-case hex digit under the text transform: hex digits are letters and
// digits, so none of them is escaped and each maps to exactly one character.
struct HexImages {
    std::array<char, 16> of{};
};
constexpr HexImages make_hex_images() {
    constexpr char kHex[] = "0123456789abcdef";
    HexImages h;
    for (std::size_t i = 0; i < 16; ++i)
        h.of[i] = kTables.forward[static_cast<unsigned char>(kHex[i])];
    return h;
}
constexpr HexImages kHexImages = make_hex_images();
static_assert([] {
    for (char c : kHexImages.of)
        if (c == 0)
            return false;
    return true;
}());

std::string enc_log_transform(std::string_view text) {
    // Lower-case hex of the bytes, read backwards (the last byte's low digit first), passed
    // through the text transform: done in one pass, since each hex digit has a one-character
    // image. The buffer is kept per thread so that a log line costs no allocation here.
    thread_local std::string mapped;
    mapped.resize(text.size() * 2);
    char* out = mapped.data();
    for (auto it = text.rbegin(); it != text.rend(); ++it) {
        const auto b = static_cast<unsigned char>(*it);
        *out++ = kHexImages.of[b & 0xF];
        *out++ = kHexImages.of[b >> 4];
    }
    ThreadDeflater& deflater = thread_deflater();
    std::string result = base64_encode(deflater.compress(mapped));
    deflater.trim();
    if (mapped.capacity() > kKeptBufferBytes)
        std::string().swap(mapped);
    return result;
}

std::string enc_log(std::string_view text) {
    if (!transform_is_on({}, false))
        return std::string(text);
    return enc_log_transform(text);
}

std::string enc_log(std::string_view text, std::string_view marker) {
    if (!transform_is_on(marker, true))
        return std::string(text);
    return enc_log_transform(text);
}

}  // namespace roomcore
