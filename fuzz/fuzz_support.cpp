/*
 * Fills the installation settings with fixed test values and resets the settings record to its
 * defaults, at most once per process however many inputs a fuzz program runs. The std::once_flag
 * makes every later call, and any call racing the first one from another thread, return only after
 * that single set-up has finished.
 */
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
        // The host is copied out before s is moved into set_install_settings, because s must not
        // be read after the move; this copy is what default_config receives.
        const std::string api_host = s.api_host;
        set_install_settings(std::move(s));
        config().reset(
            default_config("Linux-6.1.0-x86_64-with-glibc2.36('64bit', 'ELF')", api_host));
    });
}

}  // namespace roomcore::fuzz
