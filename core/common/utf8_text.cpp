/*
 * Checks, repairs and percent-decodes UTF-8 byte strings. is_valid_utf8 walks the bytes by
 * sequence length, with an eight-byte ASCII fast path, and checked_utf8 throws on its verdict.
 * repair_utf8 decodes each sequence to a code point and either copies it or writes U+FFFD.
 * percent_decode_into decodes in place and calls the check, then the repair, only when an escape
 * was decoded.
 */
#include "core/common/utf8_text.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "core/common/failure.h"
#include "core/common/hex_digit.h"

namespace roomcore {

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        // Eight ASCII bytes at a time.
        if (i + 8 <= s.size()) {
            std::uint64_t word = 0;
            std::memcpy(&word, s.data() + i, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        const auto b0 = static_cast<unsigned char>(s[i]);
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        unsigned char lo = 0x80;
        unsigned char hi = 0xBF;
        // Lead bytes outside C2..F4 fail at once: 80..BF are stray continuation bytes, C0 and C1
        // start only overlong forms, and F5 or higher would pass U+10FFFF.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            len = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            len = 3;
            // A narrowed second-byte range alone rules out the remaining bad forms: E0 needs A0 or
            // more (else overlong), ED stops at 9F (else a surrogate), F0 needs 90 or more, and F4
            // stops at 8F.
            if (b0 == 0xE0)
                lo = 0xA0;
            if (b0 == 0xED)
                hi = 0x9F;  // no surrogates
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            len = 4;
            if (b0 == 0xF0)
                lo = 0x90;
            if (b0 == 0xF4)
                hi = 0x8F;
        } else {
            return false;
        }
        if (i + len > s.size())
            return false;
        const auto b1 = static_cast<unsigned char>(s[i + 1]);
        if (b1 < lo || b1 > hi)
            return false;
        for (std::size_t k = 2; k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80)
                return false;
        }
        i += len;
    }
    return true;
}

std::string checked_utf8(std::string bytes) {
    if (!is_valid_utf8(bytes)) {
        throw Failure(failure_kind::kUnicodeError, "'utf-8' codec can't decode the bytes");
    }
    return bytes;
}

std::string repair_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    const auto n = bytes.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t len = 0;
        std::uint32_t min = 0;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            min = 0x10000;
        }
        bool ok = len != 0 && i + len <= n;
        // The lead byte keeps 7 - len payload bits: 0x7F >> 2 = 0x1F for two bytes, 0x0F for
        // three, 0x07 for four; any other lead byte leaves len 0 and fails.
        std::uint32_t cp = len ? (c & (0x7F >> len)) : 0;
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto cc = static_cast<unsigned char>(bytes[i + k]);
            if ((cc & 0xC0) != 0x80)
                ok = false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (ok) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Skip the lead byte and the continuation bytes that belong to the bad sequence.
            ++i;
            std::size_t skipped = 1;
            // For example, E2 82 at the end of the input announces three bytes but has two: both
            // become one U+FFFD, while a following ASCII byte would stop the skip and be kept.
            while (len > 1 && skipped < len && i < n &&
                   (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80) {
                // A valid prefix of the sequence counts as one bad sequence.
                ++i;
                ++skipped;
            }
        }
    }
    return out;
}

void percent_decode_into(std::string_view text, std::string& out) {
    // The result is never longer than the text: write it in place, then cut to its length.
    out.resize(text.size());
    char* write = out.data();
    const char* read = text.data();
    const char* const end = read + text.size();
    // An escape-free text therefore comes back byte for byte, even when it is not UTF-8.
    bool decoded = false;
    while (read < end) {
        // Three bytes must remain, so a '%' near the end, or one not followed by two hex digits,
        // is copied as is; for example, "%41%4" gives "A%4".
        if (*read == '%' && end - read > 2) {
            const int hi = hex_digit_value_of_byte(static_cast<unsigned char>(read[1]));
            const int lo = hex_digit_value_of_byte(static_cast<unsigned char>(read[2]));
            if (hi >= 0 && lo >= 0) {
                *write++ = static_cast<char>(hi * 16 + lo);
                read += 3;
                decoded = true;
                continue;
            }
        }
        *write++ = *read++;
    }
    out.resize(static_cast<std::size_t>(write - out.data()));
    // Valid UTF-8 is exactly what the repair leaves unchanged.
    if (decoded && !is_valid_utf8(out))
        out = repair_utf8(out);
}

std::string percent_decode(std::string_view text) {
    std::string out;
    percent_decode_into(text, out);
    return out;
}

}  // namespace roomcore
