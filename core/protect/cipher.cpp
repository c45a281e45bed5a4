/*
 * Maps each cipher purpose to a key and IV pair of installation settings and runs AES-128-CBC over
 * them through OpenSSL, with OpenSSL's own padding turned off. Padding is added by pad() and
 * removed by un_pad(). encipher and decipher take the path settings_for, then decode_setting
 * (Base64 to exactly 16 bytes), then run_cipher; nothing is cached between calls. The same file
 * holds the Base64, MD5 and hex codecs that the protection code shares. Each check raises Failure
 * of kind kValueError.
 */
#include "core/protect/cipher.h"

#include <openssl/evp.h>

#include <array>
#include <memory>

#include "core/app/install_settings.h"
#include "core/common/hex_digit.h"
#include "core/protect/padding.h"

namespace roomcore {
namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The references point into the object install_settings() returns, so a KeyPair must not outlive
// it; the names are used only in error messages.
struct KeyPair {
    const std::string& key;
    const std::string& iv;
    const char* key_name;
    const char* iv_name;
};

// Requests and replies of one channel share a key; PageHtml and SoundCache borrow api_aes_iv and
// SavedLogin borrows web_aes_iv.
KeyPair settings_for(CipherPurpose purpose) {
    const InstallSettings& s = install_settings();
    switch (purpose) {
        case CipherPurpose::BackendRequest:
        case CipherPurpose::BackendReply:
            return {s.api_aes_key, s.api_aes_iv, "api_aes_key", "api_aes_iv"};
        case CipherPurpose::PageRequest:
        case CipherPurpose::PageReply:
            return {s.web_aes_key, s.web_aes_iv, "web_aes_key", "web_aes_iv"};
        case CipherPurpose::PageHtml:
            return {s.page_aes_key, s.api_aes_iv, "page_aes_key", "api_aes_iv"};
        case CipherPurpose::SavedLogin:
            return {s.eup_aes_key, s.web_aes_iv, "eup_aes_key", "web_aes_iv"};
        case CipherPurpose::RobotSecret:
            return {s.pd_aes_key, s.pd_aes_iv, "pd_aes_key", "pd_aes_iv"};
        case CipherPurpose::SoundCache:
            return {s.sound_aes_key, s.api_aes_iv, "sound_aes_key", "api_aes_iv"};
    }
    // Reached only for a value outside the enumerators (such as one cast from an int), since every
    // enumerator returns above.
    throw Failure(failure_kind::kValueError, "unknown cipher purpose");
}

// Decodes one key or IV setting; the message names the setting, never its value.
std::string decode_setting(const std::string& value, const char* name) {
    std::string bytes;
    try {
        // The decoder skips characters outside the alphabet, so the length check below is what
        // rejects a wrong setting; 24 characters ending in "==" give the 16 bytes needed.
        bytes = base64_decode(value);
    } catch (const Failure&) {
        throw Failure(failure_kind::kValueError, std::string("setting ") + name + " is not Base64");
    }
    if (bytes.size() != 16) {
        throw Failure(failure_kind::kValueError,
                      std::string("setting ") + name + " does not decode to 16 bytes");
    }
    return bytes;
}

// Serves both directions; with padding off the input must be whole blocks and the output has the
// same length, so an empty input passes and gives an empty result.
std::string run_cipher(std::string_view key, std::string_view iv, std::string_view data,
                       bool encrypt) {
    if (key.size() != 16 || iv.size() != 16) {
        throw Failure(failure_kind::kValueError, "AES-128 needs a 16-byte key and IV");
    }
    if (data.size() % 16 != 0) {
        throw Failure(failure_kind::kValueError,
                      "data must be a whole number of 16-byte blocks in CBC mode");
    }
    // The unique_ptr frees the context on every throw below as well as on return.
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx)
        throw Failure(failure_kind::kValueError, "cannot make a cipher context");
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    const auto* v = reinterpret_cast<const unsigned char*>(iv.data());
    // Padding must be turned off after the init call, because that call sets up the context.
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, k, v, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
        throw Failure(failure_kind::kValueError, "cannot set up AES-128-CBC");
    }
    // One spare block of room, as OpenSSL asks of an update output buffer; the resize below cuts
    // it off again.
    std::string out(data.size() + 16, '\0');
    int len = 0;
    int final_len = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_CipherUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char*>(data.data()),
                         static_cast<int>(data.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), o + len, &final_len) != 1) {
        throw Failure(failure_kind::kValueError, "AES-128-CBC failed");
    }
    out.resize(static_cast<std::size_t>(len) + static_cast<std::size_t>(final_len));
    return out;
}

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte outside the alphabet, "=" included, maps to -1; the decoder handles "=" before it
// looks here.
constexpr std::array<int, 256> make_base64_table() {
    std::array<int, 256> t{};
    for (auto& v : t)
        v = -1;
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(kBase64Alphabet[i])] = i;
    return t;
}
constexpr auto kBase64Table = make_base64_table();

}  // namespace

std::string encipher(CipherPurpose purpose, std::string_view plain) {
    const KeyPair kp = settings_for(purpose);
    const std::string key = decode_setting(kp.key, kp.key_name);
    const std::string iv = decode_setting(kp.iv, kp.iv_name);
    return aes128_cbc_encrypt(key, iv, pad(plain));
}

std::string decipher(CipherPurpose purpose, std::string_view cipher) {
    const KeyPair kp = settings_for(purpose);
    const std::string key = decode_setting(kp.key, kp.key_name);
    const std::string iv = decode_setting(kp.iv, kp.iv_name);
    return un_pad(aes128_cbc_decrypt(key, iv, cipher));
}

std::string aes128_cbc_encrypt(std::string_view key, std::string_view iv, std::string_view data) {
    return run_cipher(key, iv, data, true);
}

std::string aes128_cbc_decrypt(std::string_view key, std::string_view iv, std::string_view data) {
    return run_cipher(key, iv, data, false);
}

std::string base64_encode(std::string_view bytes) {
    // Four characters for each started group of three bytes: 16 bytes give (18 / 3) * 4 = 24
    // characters.
    std::string out((bytes.size() + 2) / 3 * 4, '\0');
    char* o = out.data();
    std::size_t i = 0;
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        *o++ = kBase64Alphabet[(v >> 18) & 63];
        *o++ = kBase64Alphabet[(v >> 12) & 63];
        *o++ = kBase64Alphabet[(v >> 6) & 63];
        *o++ = kBase64Alphabet[v & 63];
    }
    // One leftover byte gives two characters and "==", two give three and "=". For the single byte
    // 0xFF, v is 0xFF0000, giving indices 63 and 48, so "/w==".
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const unsigned v = at(i) << 16;
        *o++ = kBase64Alphabet[(v >> 18) & 63];
        *o++ = kBase64Alphabet[(v >> 12) & 63];
        *o++ = '=';
        *o++ = '=';
    } else if (rest == 2) {
        const unsigned v = (at(i) << 16) | (at(i + 1) << 8);
        *o++ = kBase64Alphabet[(v >> 18) & 63];
        *o++ = kBase64Alphabet[(v >> 12) & 63];
        *o++ = kBase64Alphabet[(v >> 6) & 63];
        *o++ = '=';
    }
    return out;
}

std::string base64_decode(std::string_view text) {
    // Any byte of 0x80 or above fails the whole call before decoding starts.
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            throw Failure(failure_kind::kValueError,
                          "string argument should contain only ASCII characters");
        }
    }
    std::string out;
    out.reserve(text.size() / 4 * 3);
    unsigned acc = 0;
    int quad_pos = 0;  // data characters in the current group of four
    int pads = 0;      // "=" seen after the data of the current group
    std::size_t data_chars = 0;
    for (char c : text) {
        if (c == '=') {
            // "=" counts only after two or three data characters; once it completes the group,
            // the data ends and the rest is ignored.
            if (quad_pos >= 2 && quad_pos + ++pads >= 4) {
                return out;
            }
            continue;
        }
        const int v = kBase64Table[static_cast<unsigned char>(c)];
        if (v < 0)
            continue;
        // A data character after a stray "=" starts the fill count again, so only fills that
        // directly follow the data can end it.
        pads = 0;
        ++data_chars;
        // acc gathers 6-bit values and each case emits the top byte it has completed. For "QQ==":
        // 16, then 16 << 6 | 16 = 1040, and 1040 >> 4 gives 65 ("A"); the two "=" then complete
        // the group. The unused low bits are not checked.
        acc = (acc << 6) | static_cast<unsigned>(v);
        switch (quad_pos) {
            case 0:
                quad_pos = 1;
                break;
            case 1:
                out += static_cast<char>((acc >> 4) & 0xFF);
                quad_pos = 2;
                break;
            case 2:
                out += static_cast<char>((acc >> 2) & 0xFF);
                quad_pos = 3;
                break;
            default:
                out += static_cast<char>(acc & 0xFF);
                quad_pos = 0;
                acc = 0;
                break;
        }
    }
    // A lone leftover character cannot form a byte; two or three without enough "=" fill is a
    // padding error, so "QQ" and "QQ=" both fail here. Empty text returns an empty string.
    if (quad_pos != 0) {
        if (quad_pos == 1) {
            throw Failure(failure_kind::kValueError,
                          "Invalid base64-encoded string: number of data characters (" +
                              std::to_string(data_chars) +
                              ") cannot be 1 more than a multiple of 4");
        }
        throw Failure(failure_kind::kValueError, "Incorrect padding");
    }
    return out;
}

std::string md5_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // MD5 gives 16 bytes, so the result is 32 hex digits.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr) != 1) {
        throw Failure(failure_kind::kValueError, "MD5 digest failed");
    }
    return hex_encode(std::string_view(reinterpret_cast<const char*>(digest), len));
}

// High nibble first: the byte 0xA5 becomes "a5", or "A5" when upper_case is set.
std::string hex_encode(std::string_view bytes, bool upper_case) {
    const char* digits = upper_case ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    out.resize(bytes.size() * 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        out[2 * i] = digits[b >> 4];
        out[2 * i + 1] = digits[b & 0xF];
    }
    return out;
}

std::string hex_decode(std::string_view hex) {
    // An odd length is refused before any digit is read.
    if (hex.size() % 2 != 0) {
        throw Failure(failure_kind::kValueError, "odd-length hexadecimal text");
    }
    std::string out;
    out.resize(hex.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = hex_digit_value(hex[2 * i]);
        const int lo = hex_digit_value(hex[2 * i + 1]);
        // hex_digit_value gives a negative value for a non-hex digit; "4a" and "4A" both decode to
        // the byte 0x4A.
        if (hi < 0 || lo < 0) {
            throw Failure(failure_kind::kValueError, "non-hexadecimal digit found");
        }
        out[i] = static_cast<char>((hi << 4) | lo);
    }
    return out;
}

}  // namespace roomcore
