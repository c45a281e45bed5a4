// Certificates are checked on every TLS connection: the backend's calls, the platform's web calls
// and the room's websocket accept a server certificate of an authority the program trusts, for the
// host it asked for, and still valid; anything else ends the call on its normal failure path.
// The tests trust an authority of their own by adding it as a trust anchor, never by turning a
// check off.

#include <gtest/gtest.h>

#include "core/app/config.h"
#include "core/backend/robot_settings.h"
#include "core/common/trust_anchors.h"
#include "core/room/bot_control.h"
#include "tests/fakes/fake_backend.h"
#include "tests/fakes/room_harness.h"
#include "tests/support/log_decode.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_env.h"

namespace roomcore::test {
namespace {

TestCertificateAuthority& authority() {
    static TempDir folder;
    static TestCertificateAuthority ca(folder.path());
    return ca;
}

struct CertificateCase {
    LeafKind leaf;
    bool accepted;
    std::string http_reason;  // in the HTTP client's failure description
    std::string ws_reason;    // in the websocket's failure description
};

std::string PrintToString(const CertificateCase& c) {
    return leaf_kind_name(c.leaf);
}

const CertificateCase kCases[] = {
    {LeafKind::Good, true, "", ""},
    {LeafKind::UnknownIssuer, false, "unable to get local issuer certificate",
     "The issuer certificate of a locally looked up certificate could not be found"},
    {LeafKind::WrongHost, false, "no alternative certificate subject name matches target host name",
     "The host name did not match any of the valid hosts for this certificate"},
    {LeafKind::Expired, false, "certificate has expired", "The certificate has expired"},
};

// The decoded log messages written since `from` lines of the log.
std::vector<std::string> messages_since(std::size_t from) {
    std::vector<std::string> messages;
    const auto lines = read_log_lines();
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (auto message = decode_log_line_message(lines[i]))
            messages.push_back(*message);
    }
    return messages;
}

bool logged_since(std::size_t from, const std::string& needle) {
    for (const auto& message : messages_since(from)) {
        if (message.find(needle) != std::string::npos)
            return true;
    }
    return false;
}

std::string dump(const std::vector<std::string>& messages) {
    std::string text;
    for (const auto& message : messages)
        text += message + "\n";
    return text;
}

// The page was told the start failed with `code`.
bool notice_pushed(const std::string& code) {
    for (const auto& push : pushes_of("update_robot_status_sig")) {
        if (push.text.find("\"code\": " + code) != std::string::npos)
            return true;
    }
    return false;
}

// Trusts the test authority for as long as it lives.
struct TrustTestAuthority {
    TrustTestAuthority() { tls::add_trust_anchors(authority().authority_pem()); }
    ~TrustTestAuthority() { tls::clear_trust_anchors(); }
};

// The platform's web services over TLS (the room plain), or the room over TLS (the web services
// plain), as the test asks.
class TlsRoom : public RoomFixtureBase {
public:
    TlsRoom(std::optional<ServerIdentity> http_tls, std::optional<ServerIdentity> room_tls)
        : RoomFixtureBase(0.4, http_tls, room_tls) {}
};

class Certificates : public ::testing::TestWithParam<CertificateCase> {
protected:
    void SetUp() override { log_from = read_log_lines().size(); }

    ServerIdentity identity() { return authority().issue(GetParam().leaf); }
    // Starts the bot and waits until it runs or the start has failed.
    static int start_and_settle() {
        EXPECT_EQ(request_robot_start().toStdString(), "正在启动。。。");
        pump_until(
            [] {
                return config().value<int>("/status", -1) == 0 ||
                       !pushes_of("stop_robot_callback_sig").empty();
            },
            15s);
        return config().value<int>("/status", -1);
    }

    TrustTestAuthority trust;
    std::size_t log_from = 0;
};

TEST_P(Certificates, BackendCall) {
    install_test_settings();
    reset_test_config();
    FakeBackend backend(identity());
    backend.use_as_api_host();
    ASSERT_EQ(backend.base_url().rfind("https://127.0.0.1:", 0), 0u);
    backend.on("/api_2.0/grc", FakeBackend::json(FakeBackend::service_reply(
                                   0, "", Json{{"welcome_words", Json::array({"你好"})}})));

    const Json reply = backend::get_robot_conf();
    if (GetParam().accepted) {
        EXPECT_EQ(reply.value("error", -1), 0) << reply.dump();
        EXPECT_EQ(reply["data"]["welcome_words"], Json::array({"你好"}));
        EXPECT_EQ(backend.count("/api_2.0/grc"), 1u);
    } else {
        // The failure path of the call: an empty map after its log line; the request never
        // reached the server's handler.
        EXPECT_EQ(reply, Json::object());
        EXPECT_EQ(backend.count("/api_2.0/grc"), 0u);
        EXPECT_TRUE(logged_since(log_from, "获取场控配置失败：SSLError('SSL") &&
                    logged_since(log_from, GetParam().http_reason))
            << dump(messages_since(log_from));
    }
}

TEST_P(Certificates, PlatformCall) {
    TlsRoom fakes(identity(), std::nullopt);
    ASSERT_EQ(fakes.http.base_url().rfind("https://127.0.0.1:", 0), 0u);
    clear_pushes();

    const int status = start_and_settle();
    if (GetParam().accepted) {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(fakes.room.connection_count(), 1u);
    } else {
        // The scheduler's failure: the start fails with the notice 4004, nothing connects.
        EXPECT_EQ(status, 2);
        EXPECT_EQ(fakes.http.count(FakePlatformRoom::kSchedulerPath), 0u);
        EXPECT_EQ(fakes.room.connection_count(), 0u);
        EXPECT_TRUE(logged_since(log_from, "ws地址获取失败(SSLError(") &&
                    logged_since(log_from, GetParam().http_reason))
            << dump(messages_since(log_from));
        // The notice follows the stop reply from the bot's thread.
        EXPECT_TRUE(pump_until([] { return notice_pushed("4004"); }, 5s));
    }
    fakes.stop_everything();
}

TEST_P(Certificates, RoomSocket) {
    TlsRoom fakes(std::nullopt, identity());
    clear_pushes();

    const int status = start_and_settle();
    if (GetParam().accepted) {
        EXPECT_EQ(status, 0);
        ASSERT_EQ(fakes.room.connection_count(), 1u);
        EXPECT_TRUE(pump_until([] { return !pushes_of("start_robot_callback_sig").empty(); }, 5s));
    } else {
        // The connection's failure: the start fails with the notice 4007 and no login is sent.
        EXPECT_EQ(status, 2);
        EXPECT_EQ(fakes.room.frame_count(), 0u);
        // The notice and then the log line follow the stop reply from the bot's thread.
        EXPECT_TRUE(pump_until([] { return notice_pushed("4007"); }, 5s));
        const std::string logged = "(ConnectionError('" + GetParam().ws_reason + "'))";
        EXPECT_TRUE(pump_until([&] { return logged_since(log_from, logged); }, 5s))
            << dump(messages_since(log_from));
    }
    fakes.stop_everything();
}

INSTANTIATE_TEST_SUITE_P(Tls, Certificates, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CertificateCase>& info) {
                             std::string name = leaf_kind_name(info.param.leaf);
                             for (char& c : name) {
                                 if (c == ' ')
                                     c = '_';
                             }
                             return name;
                         });

// Without the test authority added, the right certificate is refused too: the trust comes from
// the anchor alone.
TEST(CertificatesUntrusted, TheTestAuthorityIsNotTrustedUnlessAdded) {
    install_test_settings();
    reset_test_config();
    tls::clear_trust_anchors();
    FakeBackend backend(authority().issue(LeafKind::Good));
    backend.use_as_api_host();
    backend.on("/api_2.0/grc",
               FakeBackend::json(FakeBackend::service_reply(0, "", Json::object())));
    EXPECT_EQ(backend::get_robot_conf(), Json::object());
    EXPECT_EQ(backend.count("/api_2.0/grc"), 0u);
}

TEST(TrustAnchors, TextWithoutACertificateIsRefused) {
    EXPECT_THROW(tls::add_trust_anchors("not a certificate"), std::invalid_argument);
    EXPECT_TRUE(tls::trust_anchors_pem().empty());
}

}  // namespace
}  // namespace roomcore::test
