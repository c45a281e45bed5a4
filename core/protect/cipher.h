#pragma once
// AES-128-CBC under one fixed key and IV per purpose, plus the codecs the protection code shares.
// Keys and IVs are installation settings (Base64 of 16 bytes), decoded at every call; each call
// uses a new cipher context. Every failure throws Failure.

#include <string>
#include <string_view>

#include "core/common/failure.h"

namespace roomcore {

// Every use of the cipher, each with its key and IV setting:
enum class CipherPurpose {
    BackendRequest,  // api_aes_key, api_aes_iv
    BackendReply,    // api_aes_key, api_aes_iv
    PageRequest,     // web_aes_key, web_aes_iv
    PageReply,       // web_aes_key, web_aes_iv
    PageHtml,        // page_aes_key, api_aes_iv
    SavedLogin,      // eup_aes_key, web_aes_iv
    RobotSecret,     // pd_aes_key, pd_aes_iv
    SoundCache,      // sound_aes_key, api_aes_iv
};

// pad() then AES-128-CBC: raw cipher bytes, a multiple of 16 and at least 16 long.
// Throws Failure "ValueError" when a setting does not decode to 16 bytes.
std::string encipher(CipherPurpose purpose, std::string_view plain);
// AES-128-CBC decipher then un_pad(): raw plain bytes (not checked as UTF-8).
// Throws Failure "ValueError" when the input is not a whole number of blocks or a setting is
// bad, "IndexError" from un_pad when nothing was deciphered (empty input).
std::string decipher(CipherPurpose purpose, std::string_view cipher);

// The raw cipher steps on already padded data (no padding added or removed).
std::string aes128_cbc_encrypt(std::string_view key, std::string_view iv, std::string_view data);
std::string aes128_cbc_decrypt(std::string_view key, std::string_view iv, std::string_view data);

// RFC 4648 standard alphabet, "=" fill, no line breaks.
std::string base64_encode(std::string_view bytes);
// Lenient reader: a non-ASCII character fails; other characters outside the alphabet are skipped;
// input after a completing "=" fill is ignored; what remains must form whole groups with a correct
// fill, otherwise Failure "ValueError".
std::string base64_decode(std::string_view text);

// MD5 digest as 32 lower-case hex digits.
std::string md5_hex(std::string_view bytes);

std::string hex_encode(std::string_view bytes, bool upper_case = false);
// Accepts upper and lower case; throws "ValueError" for an odd length or a non-hex digit.
std::string hex_decode(std::string_view hex);

}  // namespace roomcore
