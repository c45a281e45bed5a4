#include "fuzz/fuzz_support.h"

#include <mutex>
#include <string>

#include "core/app/config.h"
#include "core/app/install_settings.h"

namespace roomcore::fuzz {

void set_up_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        InstallSettings s;
        // Fixed 16-byte keys and IVs (Base64) and salts of the lengths the ciphers expect.
        const char* key = "MDEyMzQ1Njc4OWFiY2RlZg==";
        s.api_aes_key = key;
        s.api_aes_iv = key;
        s.web_aes_key = key;
        s.web_aes_iv = key;
        s.page_aes_key = key;
        s.pd_aes_key = key;
        s.pd_aes_iv = key;
        s.eup_aes_key = key;
        s.sound_aes_key = key;
        s.api_sign_salt = "abcdefghij";
        s.web_sign_salt = "abcdefghijkl";
        s.query_sign_salt = "YWJjZGVmZ2hpamts";
        s.api_host = "http://127.0.0.1:1";
        s.platform_service_host = "http://127.0.0.1:1";
        s.platform_web_host = "http://127.0.0.1:1";
        s.platform_cookie_domain = "127.0.0.1";
        s.update_host = "http://127.0.0.1:1";
        const std::string api_host = s.api_host;
        set_install_settings(std::move(s));
        config().reset(
            default_config("Linux-6.1.0-x86_64-with-glibc2.36('64bit', 'ELF')", api_host));
    });
}

bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t cp = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

}  // namespace roomcore::fuzz
