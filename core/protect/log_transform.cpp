#include "core/protect/log_transform.h"

#include <zlib.h>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>

#include "core/app/config.h"
#include "core/common/failure.h"
#include "core/common/text_head.h"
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
constexpr std::size_t kKeptBufferBytes = std::size_t{64} * 1024;

bool transform_is_on(std::string_view marker, bool has_marker) {
    if (config().value<int>("/is_enc_log", 1) != 0)
        return true;
    return has_marker && marker == "enc";
}

// The Adler-32 checksum that ends a zlib stream. zlib's own is a plain byte loop, a tenth of the
// cost of a long log line; processors that have AVX2 take 32 bytes a step.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) std::uint64_t lanes_sum(__m256i v) {
    alignas(32) std::uint32_t lane[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lane), v);
    std::uint64_t sum = 0;
    for (const std::uint32_t x : lane)
        sum += x;
    return sum;
}

__attribute__((target("avx2"))) std::uint32_t adler32_avx2(std::uint32_t adler,
                                                           const unsigned char* p,
                                                           std::size_t size) {
    constexpr std::uint32_t kBase = 65521;
    // 173 steps of 32 bytes keep every 32-bit lane far from overflow.
    constexpr std::size_t kMostStepsPerBlock = 173;
    std::uint64_t s1 = adler & 0xFFFF;
    std::uint64_t s2 = adler >> 16;
    const __m256i weights =
        _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                         13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i zero = _mm256_setzero_si256();
    while (size >= 32) {
        const std::size_t steps = std::min(size / 32, kMostStepsPerBlock);
        __m256i byte_sums = zero;     // the sum of the bytes so far, per lane
        __m256i earlier_sums = zero;  // before each step, the byte sums of the steps before it
        __m256i weighted = zero;      // each byte times its distance from the step's end
        for (std::size_t i = 0; i < steps; ++i, p += 32) {
            const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            earlier_sums = _mm256_add_epi32(earlier_sums, byte_sums);
            byte_sums = _mm256_add_epi32(byte_sums, _mm256_sad_epu8(bytes, zero));
            weighted = _mm256_add_epi32(
                weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(bytes, weights), ones));
        }
        size -= steps * 32;
        s2 += s1 * 32 * steps + 32 * lanes_sum(earlier_sums) + lanes_sum(weighted);
        s1 += lanes_sum(byte_sums);
        s1 %= kBase;
        s2 %= kBase;
    }
    for (; size > 0; --size) {
        s1 += *p++;
        s2 += s1;
    }
    return static_cast<std::uint32_t>((s2 % kBase) << 16 | (s1 % kBase));
}
#endif

std::uint32_t stream_checksum(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool has_avx2 = __builtin_cpu_supports("avx2");
    if (has_avx2)
        return adler32_avx2(1, p, bytes.size());
#endif
    return static_cast<std::uint32_t>(adler32(1, p, static_cast<uInt>(bytes.size())));
}

// One deflate state per thread, reset before each use: the output is the same as a fresh
// compressor's (one zlib stream at level 6, no dictionary), without allocating and clearing the
// compressor's tables for every log line, which costs far more than the compression itself. The
// compressor writes the bare deflate data; the zlib header and the checksum are added here, with
// the same bytes zlib would write.
class ThreadDeflater {
public:
    ThreadDeflater() {
        ready_ = deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                              Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~ThreadDeflater() {
        if (ready_)
            deflateEnd(&z_);
    }
    ThreadDeflater(const ThreadDeflater&) = delete;
    ThreadDeflater& operator=(const ThreadDeflater&) = delete;

    // The zlib stream of `bytes`; valid until the next call on this thread.
    std::string_view compress(std::string_view bytes) {
        if (!ready_ || deflateReset(&z_) != Z_OK)
            throw std::bad_alloc();
        // A 32 KB window, default level: "78 9C".
        constexpr unsigned char kHeader[] = {0x78, 0x9C};
        out_.resize(sizeof kHeader + deflateBound(&z_, static_cast<uLong>(bytes.size())) + 4);
        std::memcpy(out_.data(), kHeader, sizeof kHeader);
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        z_.avail_in = static_cast<uInt>(bytes.size());
        z_.next_out = reinterpret_cast<Bytef*>(out_.data() + sizeof kHeader);
        z_.avail_out = static_cast<uInt>(out_.size() - sizeof kHeader - 4);
        if (deflate(&z_, Z_FINISH) != Z_STREAM_END)
            throw std::bad_alloc();
        char* end = out_.data() + sizeof kHeader + z_.total_out;
        const std::uint32_t sum = stream_checksum(bytes);
        for (int shift = 24; shift >= 0; shift -= 8)
            *end++ = static_cast<char>((sum >> shift) & 0xFF);
        return std::string_view(out_.data(), static_cast<std::size_t>(end - out_.data()));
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

namespace {

// The line with its message (from `start` to the end, a carriage return aside) made plain; the
// line unchanged when the message is not a transformed text.
std::string with_message_plain(std::string_view line, std::size_t start) {
    std::string_view message = line.substr(start);
    std::string_view end;
    if (!message.empty() && message.back() == '\r') {
        end = message.substr(message.size() - 1);
        message.remove_suffix(1);
    }
    const std::optional<std::string> plain = log_text_plain(message);
    if (!plain)
        return std::string(line);
    return std::string(line.substr(0, start)) + *plain + std::string(end);
}

}  // namespace

std::string log_line_plain(std::string_view line) {
    // The message follows the fourth blank.
    std::size_t pos = 0;
    for (int blanks = 0; blanks < 4; ++blanks) {
        pos = line.find(' ', pos);
        if (pos == std::string_view::npos)
            return std::string(line);
        ++pos;
    }
    return with_message_plain(line, pos);
}

namespace {

constexpr std::string_view kConsoleLogger = ":root:";

// Where the level of a console log line ends; nothing when `line` is no such line.
std::optional<std::size_t> console_level_end(std::string_view line) {
    const std::size_t colon = line.find(kConsoleLogger);
    if (colon == 0 || colon == std::string_view::npos)
        return std::nullopt;
    for (const char c : line.substr(0, colon)) {
        if (c < 'A' || c > 'Z')
            return std::nullopt;
    }
    return colon;
}

}  // namespace

bool is_console_log_line(std::string_view line) {
    return console_level_end(line).has_value();
}

std::string console_line_plain(std::string_view line) {
    const std::optional<std::size_t> colon = console_level_end(line);
    if (!colon)
        return std::string(line);
    return with_message_plain(line, *colon + kConsoleLogger.size());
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

// For each byte, the images of its low and then its high hex digit: one look-up per byte.
struct ByteImages {
    std::array<std::array<char, 2>, 256> of{};
};
constexpr ByteImages make_byte_images() {
    ByteImages t;
    for (std::size_t b = 0; b < 256; ++b)
        t.of[b] = {kHexImages.of[b & 0xF], kHexImages.of[b >> 4]};
    return t;
}
constexpr ByteImages kByteImages = make_byte_images();

std::string enc_log_transform(std::string_view text) {
    // Lower-case hex of the bytes, read backwards (the last byte's low digit first), passed
    // through the text transform: done in one pass, since each hex digit has a one-character
    // image. The buffer is kept per thread so that a log line costs no allocation here.
    thread_local std::string mapped;
    mapped.resize(text.size() * 2);
    char* out = mapped.data();
    for (auto it = text.rbegin(); it != text.rend(); ++it, out += 2)
        std::memcpy(out, kByteImages.of[static_cast<unsigned char>(*it)].data(), 2);
    ThreadDeflater& deflater = thread_deflater();
    std::string result = base64_encode(deflater.compress(mapped));
    deflater.trim();
    if (mapped.capacity() > kKeptBufferBytes)
        std::string().swap(mapped);
    return result;
}

namespace {

// The text (cut to its head when it is longer than a log text may be), transformed when `on`.
// The head with its note is longer than the bound itself, so it is not cut again.
std::string log_text(std::string_view text, bool on) {
    if (text.size() > kMostLogTextBytes) {
        const std::string head = text_head(text, kMostLogTextBytes);
        return on ? enc_log_transform(head) : head;
    }
    return on ? enc_log_transform(text) : std::string(text);
}

}  // namespace

std::string enc_log(std::string_view text) {
    return log_text(text, transform_is_on({}, false));
}

std::string enc_log(std::string_view text, std::string_view marker) {
    return log_text(text, transform_is_on(marker, true));
}

}  // namespace roomcore
