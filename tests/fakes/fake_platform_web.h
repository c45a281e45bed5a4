#pragma once
// The platform's web site on a FakePlatformHttp: the root page with its login box (opened and
// trimmed by the login window's scripts through the page's small "$" library), a login that sets
// the platform login cookie, a QR-code pop-up whose confirmation signs in as well (with a fresh
// login cookie each time, which the root page notices over an older login), and room pages
// ("/<room id>") that show whether the login cookie came along and the stored device id.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace roomcore::test {

class FakePlatformHttp;

class FakePlatformWeb {
public:
    static constexpr std::int64_t kDefaultKid = 123;

    // Adds the pages to `http`, which must outlive this object's use.
    explicit FakePlatformWeb(FakePlatformHttp& http);

    // Points the installed settings' platform web host at the fake and the cookie domain at
    // 127.0.0.1.
    void use_as_platform_web_host() const;

    // The login cookie's value after a login of the account `kid`.
    static std::string cookie_value_for(std::int64_t kid);
    // A login sets exactly this value instead (e.g. one without an account id).
    void set_login_cookie_value(std::optional<std::string> value);
    // Without its script library the root page never answers the login window's scripts.
    void set_script_library(bool present);

private:
    std::string login_cookie_value(const std::string& account) const;
    // The login cookie of a confirmed scan: the account kDefaultKid, never the same value twice
    // (unless set_login_cookie_value() fixed the value).
    std::string fresh_login_cookie_value();
    // The root page as shown to a request with `login_cookie` (none: signed out).
    std::string root_page(const std::optional<std::string>& login_cookie) const;

    FakePlatformHttp& http_;
    mutable std::mutex mutex_;
    std::optional<std::string> cookie_value_;
    bool script_library_ = true;
    int scans_ = 0;
};

}  // namespace roomcore::test
