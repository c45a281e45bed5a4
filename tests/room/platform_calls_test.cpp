// The platform web calls of the room: the chat-address request and the song like.

#include <gtest/gtest.h>
#include <httplib.h>

#include "core/app/config.h"
#include "core/room/chat_address.h"
#include "core/room/song_like.h"
#include "tests/fakes/fake_platform_http.h"
#include "tests/fakes/fake_platform_room.h"
#include "tests/fakes/fake_room_socket.h"
#include "tests/fakes/room_harness.h"
#include "tests/support/deep_json.h"
#include "tests/support/log_decode.h"
#include "tests/support/test_env.h"

namespace roomcore::test {
namespace {

// Each test builds a fresh fake HTTP server and fake room socket. The platform fake is wired to
// both. SetUp installs the test settings, points the platform service host at the fake server, and
// then resets the config, so the calls under test reach only the fakes.
class PlatformCalls : public ::testing::Test {
protected:
    void SetUp() override {
        install_test_settings();
        http.use_as_platform_service_host();
        reset_test_config();
    }
    // Decoded log messages written since `from` lines.
    static std::vector<std::string> messages_since(std::size_t from) {
        std::vector<std::string> result;
        const auto lines = read_log_lines();
        for (std::size_t i = from; i < lines.size(); ++i) {
            if (auto message = decode_log_line_message(lines[i]))
                result.push_back(*message);
        }
        return result;
    }

    FakePlatformHttp http;
    FakeRoomSocket room;
    // Members are built in declaration order, so `http` and `room` exist before `platform` takes
    // references to them; declaring `platform` first would hand it unbuilt objects.
    FakePlatformRoom platform{http, room};
};

// One scripted scheduler reply, with the address and token get_ws_addr must return for it and the
// log it must leave.
struct AddressCase {
    std::string name;
    int status;
    std::string body;
    std::string ws_url;
    std::string socket_token;
    std::string logged;  // prefix of the one log message; empty: nothing logged
};

class ChatAddressCases : public PlatformCalls, public ::testing::WithParamInterface<AddressCase> {};

// Scripts a single reply, then asks for room 10001 with a cookie. An empty `logged` in the case
// means no new log message at all; otherwise exactly one message is expected.
TEST_P(ChatAddressCases, GivesAddressAndTokenOrLogsWhy) {
    const AddressCase& c = GetParam();
    platform.script_scheduler({ScriptedReply{c.status, c.body}});
    const std::size_t before = read_log_lines().size();
    const ChatAddress address = get_ws_addr(Json(10001), "KuGoo=x");
    EXPECT_EQ(address.ws_url, c.ws_url);
    EXPECT_EQ(address.socket_token, c.socket_token);
    const auto logged = messages_since(before);
    if (c.logged.empty()) {
        EXPECT_TRUE(logged.empty());
    } else {
        ASSERT_EQ(logged.size(), 1u);
        // rfind(prefix, 0) can only match at position 0, so comparing it with 0 is a starts-with
        // test.
        EXPECT_EQ(logged[0].rfind(c.logged, 0), 0u) << logged[0];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Room, ChatAddressCases,
    ::testing::Values(
        AddressCase{
            "joined_without_change", 200,
            R"({"code": 0, "data": {"soctoken": "st", "protocol": "wss://x/", "addrs": [{"host": "/h:1"}]}})",
            "wss://x//h:1", "st", ""},
        AddressCase{
            "error_status_with_a_valid_answer", 500,
            R"({"code": 0, "data": {"soctoken": "st", "protocol": "ws://", "addrs": [{"host": "h"}]}})",
            "ws://h", "st", ""},
        AddressCase{"empty_body", 200, "", "", "", ""},
        AddressCase{"refused", 200, R"({"code": 1})", "", "",
                    "host与socket_token获取失败：{'code': 1}"},
        AddressCase{"no_protocol_keeps_the_token", 200,
                    R"({"code": 0, "data": {"soctoken": "st", "addrs": [{"host": "h"}]}})", "",
                    "st", "host与socket_token获取异常(KeyError"},
        AddressCase{"no_addresses", 200,
                    R"({"code": 0, "data": {"soctoken": "st", "protocol": "ws://", "addrs": []}})",
                    "", "st", "host与socket_token获取异常("},
        AddressCase{"not_json", 200, "callback({})", "", "",
                    "host与socket_token获取异常(JSONDecodeError"},
        // Refused as nested too deep, before the refusal's text form walks it.
        AddressCase{"refused_nested_too_deep", 200, R"({"code": 1, "data": )" + peer_value() + "}",
                    "", "",
                    "host与socket_token获取异常(JSONDecodeError('[json.exception.parse_error.101] "
                    "parse error: JSON nested deeper than 512 levels'))："}),
    [](const ::testing::TestParamInfo<AddressCase>& info) { return info.param.name; });

// The first call has no cookie and a room id holding '&'. The second call has a cookie.
TEST_F(PlatformCalls, ChatAddressRequestCarriesCookieOnlyWhenThereIsOne) {
    get_ws_addr(Json("10001&x=1"), "");
    get_ws_addr(Json(10001), "KuGoo=abc");
    const auto requests = http.requests_to(FakePlatformRoom::kSchedulerPath);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].request.headers.count("Cookie"), 0u);
    // A room id with a query character stays one value.
    EXPECT_EQ(requests[0].params.at("rid"), "10001&x=1");
    // The '&' was encoded into the rid value, so no separate "x" parameter reached the fake.
    EXPECT_EQ(requests[0].params.count("x"), 0u);
    // The cookie text goes into the header unchanged.
    EXPECT_EQ(requests[1].request.headers.at("Cookie"), "KuGoo=abc");
}

// Port 1 on the loopback address has nothing listening, so the request itself fails. The result is
// two empty strings and one log line naming the connection error.
TEST_F(PlatformCalls, ChatAddressFailureOfTheRequestIsLogged) {
    InstallSettings settings = install_settings();
    settings.platform_service_host = "http://127.0.0.1:1";
    set_install_settings(settings);
    const std::size_t before = read_log_lines().size();
    const ChatAddress address = get_ws_addr(Json(1), "");
    EXPECT_TRUE(address.ws_url.empty());
    EXPECT_TRUE(address.socket_token.empty());
    const auto logged = messages_since(before);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].rfind("ws地址获取失败(ConnectionError(", 0), 0u) << logged[0];
}

// One scripted song-like reply and the start the console line must have.
struct LikeCase {
    std::string name;
    int status;
    std::string body;
    std::string console;  // prefix of the console line
};

class SongLike : public PlatformCalls, public ::testing::WithParamInterface<LikeCase> {};

// The outcome is printed to stdout; the log must gain no message, whether the like succeeded or
// failed.
TEST_P(SongLike, WritesTheOutcomeToTheConsoleOnly) {
    const LikeCase& c = GetParam();
    platform.script_song_like({ScriptedReply{c.status, c.body}});
    const std::size_t before = read_log_lines().size();
    testing::internal::CaptureStdout();
    give_praise_to_song(Json(123), "tok", Json(777), Json("小星星&月亮"));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind(c.console, 0), 0u) << out;
    EXPECT_TRUE(messages_since(before).empty());
}

// Only status 200 with an integer code 0 counts as success. A text "0" fails, and so does a 404
// that carries code 0. A 204 with no body and a body wrapped in a callback both fail to parse, and
// so does a body nested too deep.
INSTANTIATE_TEST_SUITE_P(
    Room, SongLike,
    ::testing::Values(
        LikeCase{"accepted", 200, R"({"code": 0})", "点赞歌曲成功(123)：小星星&月亮\n"},
        LikeCase{"code_as_text", 200, R"({"code": "0"})", "点赞歌曲失败(123)：小星星&月亮<"},
        LikeCase{"not_found", 404, R"({"code": 0})", "点赞歌曲失败(123)：小星星&月亮\n"},
        LikeCase{"server_error", 500, "", "点赞歌曲失败(123)：小星星&月亮\n"},
        LikeCase{"no_content", 204, "", "点赞歌曲信息解析失败(123)：JSONDecodeError("},
        LikeCase{"wrapped_in_the_callback", 200, R"(postCallback({"code": 0}))",
                 "点赞歌曲信息解析失败(123)：JSONDecodeError("},
        LikeCase{"refused_nested_too_deep", 200, R"({"code": 1, "data": )" + peer_value() + "}",
                 "点赞歌曲信息解析失败(123)：JSONDecodeError('[json.exception.parse_error.101] "
                 "parse error: JSON nested deeper than 512 levels') "}),
    [](const ::testing::TestParamInfo<LikeCase>& info) { return info.param.name; });

// Arguments map to fields by position: the first argument (123) becomes fanKugouId at index 6, the
// third (777) becomes starKugouId at index 3, and the song name at index 7 keeps its '&' as a raw
// field value. No Cookie header is sent.
TEST_F(PlatformCalls, SongLikeFormHasItsFieldsInOrder) {
    testing::internal::CaptureStdout();
    give_praise_to_song(Json(123), "tok", Json(777), Json("小星星&月亮"));
    testing::internal::GetCapturedStdout();
    const auto requests = http.requests_to(FakePlatformRoom::kSongLikePath);
    ASSERT_EQ(requests.size(), 1u);
    const auto& fields = requests[0].request.fields;
    std::vector<std::string> names;
    for (const auto& [name, value] : fields)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"times", "appId", "pid", "starKugouId", "token",
                                               "callback", "fanKugouId", "songName"}));
    EXPECT_EQ(fields[7].second, "小星星&月亮");
    EXPECT_EQ(fields[3].second, "777");
    EXPECT_EQ(fields[6].second, "123");
    EXPECT_EQ(requests[0].request.headers.count("Cookie"), 0u);
}

// Unlike get_ws_addr, a failed connection here is not caught: the exception reaches the caller.
TEST_F(PlatformCalls, SongLikeFailedRequestReachesTheCaller) {
    InstallSettings settings = install_settings();
    settings.platform_service_host = "http://127.0.0.1:1";
    set_install_settings(settings);
    EXPECT_ANY_THROW(give_praise_to_song(Json(1), "t", Json(2), Json("s")));
}

// The reply is held back 2500ms. The call must still return within 2400ms, which shows the
// shortened scheduler time-out cut the wait.
TEST_F(PlatformCalls, ChatAddressRequestThatHangsEndsAtItsTimeOut) {
    set_scheduler_timeout_for_tests(1);
    platform.script_scheduler(
        {ScriptedReply{200, platform.scheduler_answer("late").dump(), "application/json", 2500ms}});
    const std::size_t before = read_log_lines().size();
    const auto started = std::chrono::steady_clock::now();
    const ChatAddress address = get_ws_addr(Json(1), "");
    const auto took = std::chrono::steady_clock::now() - started;
    // The time-out is restored before any assertion, so the ASSERT below cannot return early and
    // leave later tests with the short value.
    set_scheduler_timeout_for_tests(10);
    EXPECT_TRUE(address.ws_url.empty());
    EXPECT_LT(took, 2400ms);
    const auto logged = messages_since(before);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].rfind("ws地址获取失败(ReadTimeout(", 0), 0u) << logged[0];
}

}  // namespace
}  // namespace roomcore::test
