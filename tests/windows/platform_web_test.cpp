// Addresses of the platform's web site and the rules for its login cookie.

#include <gtest/gtest.h>

#include "core/app/install_settings.h"
#include "core/windows/platform_web.h"
#include "tests/support/test_env.h"

namespace roomcore::test {
namespace {

class PlatformWebTest : public ::testing::Test {
protected:
    // Each test starts from fresh install settings; use() below then changes only the platform
    // host and cookie domain.
    void SetUp() override { install_test_settings(); }
    void use(const std::string& host, const std::string& domain) {
        // Reads the current settings, changes two fields and writes them all back, so every other
        // installed value stays as the fixture set it.
        InstallSettings settings = install_settings();
        settings.platform_web_host = host;
        settings.platform_cookie_domain = domain;
        set_install_settings(settings);
    }
};

TEST_F(PlatformWebTest, RootAndRoomAddresses) {
    use("https://web.example.test/", "example.test");
    EXPECT_EQ(platform_root_url(), QStringLiteral("https://web.example.test/"));
    // The room address is the host followed by the room id. A numeric Json and a string Json give
    // the same form, and the host's trailing "/" is not doubled.
    EXPECT_EQ(platform_room_url(Json(1001)), QStringLiteral("https://web.example.test/1001"));
    EXPECT_EQ(platform_room_url(Json("77")), QStringLiteral("https://web.example.test/77"));
}

TEST_F(PlatformWebTest, CookieDomainOfInjectionAndOfCapture) {
    struct Case {
        std::string setting;
        QString injected;
    };
    // A domain name gains a leading dot (example.test becomes .example.test). One that already has
    // a dot keeps it, and an IP address is left without one.
    for (const Case& c : {Case{"example.test", QStringLiteral(".example.test")},
                          Case{".example.test", QStringLiteral(".example.test")},
                          Case{"127.0.0.1", QStringLiteral("127.0.0.1")}}) {
        use("https://web.example.test", c.setting);
        EXPECT_EQ(platform_cookie_domain_for_injection(), c.injected) << c.setting;
    }

    use("https://web.example.test", "example.test");
    struct Belongs {
        const char* cookie_domain;
        bool belongs;
    };
    // A cookie belongs if its domain equals the setting, with or without a leading dot, or is a
    // subdomain of it, compared without regard to case. A name that only ends in the same letters,
    // one with an extra suffix, and an empty one do not belong.
    for (const Belongs& c : {Belongs{"example.test", true}, Belongs{".example.test", true},
                             Belongs{"login.Example.TEST", true}, Belongs{"badexample.test", false},
                             Belongs{"example.test.evil", false}, Belongs{"", false}}) {
        EXPECT_EQ(in_platform_cookie_domain(QString::fromUtf8(c.cookie_domain)), c.belongs)
            << c.cookie_domain;
    }
}

TEST_F(PlatformWebTest, AccountIdInTheLoginCookie) {
    struct Case {
        std::string ck;
        std::optional<std::int64_t> kid;
    };
    for (const Case& c : {
             // The id is the digits right after "KugooID=" that are directly followed by "&", so
             // 42 is read before "&KugooPwd". "a=1&" before the key does not hide it.
             Case{"KuGoo=KugooID=42&KugooPwd=x", 42}, Case{"KuGoo=a=1&KugooID=7&t", 7},
             Case{"KuGoo=KugooID=12x&KugooID=34&", 34},  // digits without "&" are skipped
             Case{"KuGoo=KugooID=&KugooID=5&", 5},       // no digits at all: skipped
             Case{"KuGoo=KugooID=99", std::nullopt},     // no "&" after the digits
             Case{"KuGoo=t=1", std::nullopt},
             Case{"KuGoo=KugooID=99999999999999999999&", std::nullopt},  // beyond 64 bits
         }) {
        EXPECT_EQ(kid_in_login_cookie(c.ck), c.kid) << c.ck;
    }
}

}  // namespace
}  // namespace roomcore::test
