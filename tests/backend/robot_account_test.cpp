// The bot account record on the backend, and the platform's user information it is refreshed from.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/app/config.h"
#include "core/backend/platform_user_info.h"
#include "core/backend/robot_account.h"
#include "core/common/json_text.h"
#include "core/protect/secret_field.h"
#include "tests/backend/backend_env.h"
#include "tests/fakes/fake_platform_http.h"
#include "tests/support/deep_json.h"

namespace roomcore::test {
namespace {

// The account as the client holds it. The save joins ck and dn into one enciphered cd field; kid
// 42 matches the KugooID inside ck.
Json record() {
    return Json{{"ck", "KuGoo=KugooID=42&t=abc"},
                {"dn", "0f8fad5b-d9cb-469f-a165-70867728950e"},
                {"et", 1702592000},
                {"uid", 7001},
                {"kid", 42},
                {"level", 3},
                {"nickname", "小助手"},
                {"avatar", "http://img/a.png"}};
}

// Compact JSON text, used both as reply bodies and to compare key order, which a Json comparison
// ignores.
std::string json_body(const Json& value) {
    return json_text(value, JsonSeparators::Compact, true);
}

class RobotAccountTest : public BackendTest {
protected:
    // The fake platform is set up after the base fixture and torn down before it, so it never
    // outlives the backend fake.
    void SetUp() override {
        BackendTest::SetUp();
        platform_ = std::make_unique<FakePlatformHttp>();
        platform_->use_as_platform_service_host();
    }
    void TearDown() override {
        platform_.reset();
        BackendTest::TearDown();
    }
    std::unique_ptr<FakePlatformHttp> platform_;
};

// The save sends cd first, then the other six fields in record order, then "_". ck and dn do not
// appear on their own.
TEST_F(RobotAccountTest, SaveSendsTheSecretFieldThenTheRecordInOrder) {
    backend_->on("/api_2.0/ri", FakeBackend::json(FakeBackend::service_reply(0, "", "")));
    EXPECT_TRUE(backend::save_acc_info(record()));

    const RecordedRequest request = only_request("/api_2.0/ri");
    EXPECT_EQ(request.field("w"), "tok-123");
    std::vector<std::string> names;
    for (const auto& [name, value] : request.data.items())
        names.push_back(name);
    EXPECT_THAT(names, ::testing::ElementsAre("cd", "et", "uid", "kid", "level", "nickname",
                                              "avatar", "_"));
    // log_dpd undoes log_epd and shows the two parts joined by "@@@".
    EXPECT_EQ(log_dpd(request.data.at("cd").get<std::string>()),
              "KuGoo=KugooID=42&t=abc@@@0f8fad5b-d9cb-469f-a165-70867728950e");
    for (const char* name : {"et", "uid", "kid", "level", "nickname", "avatar"}) {
        EXPECT_EQ(request.data.at(name), record().at(name)) << name;
    }
}

// A refusal (error 1) gives false with no log line, while a failed exchange (status 500) gives
// false with one line naming the URL.
TEST_F(RobotAccountTest, SaveAnswersFalseForARefusalWithoutALineAndForAFailureWithOne) {
    backend_->on("/api_2.0/ri", FakeBackend::json(FakeBackend::service_reply(1, "no", "")));
    EXPECT_FALSE(backend::save_acc_info(record()));
    EXPECT_TRUE(new_log_messages().empty());

    backend_->on("/api_2.0/ri", FakeBackend::json("{}", 500));
    EXPECT_FALSE(backend::save_acc_info(record()));
    EXPECT_EQ(new_log_messages(),
              std::vector<std::string>{"账号信息保存失败：HTTPError('请求失败(500)：" +
                                       backend_->base_url() + "/api_2.0/ri')"});
}

// The backend holds cd enciphered. The fetch deciphers it, splits it at "@@@" into ck and dn,
// drops cd, and leaves the other fields as they came.
TEST_F(RobotAccountTest, FetchSplitsTheSecretFieldIntoCookieAndDevice) {
    Json stored = record();
    stored.erase("ck");
    stored.erase("dn");
    stored["cd"] = log_epd("KuGoo=abc@@@dev-1");
    backend_->on("/api_2.0/gri", FakeBackend::json(FakeBackend::service_reply(0, "ok", stored)));

    const auto reply = backend::get_acc_info();
    ASSERT_TRUE(reply);
    const Json& data = reply->at("data");
    EXPECT_FALSE(data.contains("cd"));
    EXPECT_EQ(data.at("ck"), "KuGoo=abc");
    EXPECT_EQ(data.at("dn"), "dev-1");
    EXPECT_EQ(data.at("nickname"), "小助手");
    // The fetch sends an empty data object.
    EXPECT_EQ(only_request("/api_2.0/gri").data, Json::object());
}

TEST_F(RobotAccountTest, FetchReturnsRefusalsAndEmptyDataAsTheyCame) {
    backend_->on("/api_2.0/gri", FakeBackend::json(FakeBackend::raw_reply(0, "", "")));
    // Error 0 with empty data is returned as it came, without a split.
    EXPECT_EQ(backend::get_acc_info(), Json::parse(FakeBackend::raw_reply(0, "", "")));
    backend_->on("/api_2.0/gri", FakeBackend::json(FakeBackend::raw_reply(2, "无记录", "")));
    EXPECT_EQ(backend::get_acc_info(), Json::parse(FakeBackend::raw_reply(2, "无记录", "")));
    EXPECT_TRUE(new_log_messages().empty());
}

// The stored form of record() with `cd` as given; `drop` names a field to leave out.
std::string stored_record(const Json& cd, const std::string& drop = "") {
    Json stored = record();
    stored.erase("ck");
    stored.erase("dn");
    if (!cd.is_null())
        stored["cd"] = cd;
    if (!drop.empty())
        stored.erase(drop);
    return FakeBackend::encipher_data(stored);
}

TEST_F(RobotAccountTest, FetchOfARecordThatCannotBeSplitOrIsIncompleteAnswersNothing) {
    struct Case {
        const char* name;
        std::function<Json()> data;  // the "data" member on the wire
        const char* description_start;
    };
    // Each case has no "@@@" or two, a cd that does not decipher, a missing cd or nickname, data
    // that is not an object, or data that does not decipher. All must give nullopt and a last line
    // with the matching exception.
    const Case cases[] = {
        {"no separator", [] { return Json(stored_record(log_epd("ck"))); }, "ValueError('"},
        {"two separators", [] { return Json(stored_record(log_epd("a@@@b@@@c"))); },
         "ValueError('"},
        {"cd does not decipher", [] { return Json(stored_record("bm90IGEgY2lwaGVy")); },
         "ValueError('"},
        {"no cd", [] { return Json(stored_record(nullptr)); }, "KeyError('cd')"},
        {"no nickname", [] { return Json(stored_record(log_epd("ck@@@dn"), "nickname")); },
         "KeyError('nickname')"},
        {"data not a map", [] { return Json(FakeBackend::encipher_data(Json::array({1}))); },
         "TypeError('"},
        {"data does not decipher", [] { return Json(FakeBackend::undecipherable_data()); },
         "TypeError('"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mark();
        backend_->on("/api_2.0/gri", FakeBackend::json(FakeBackend::raw_reply(0, "", c.data())));
        EXPECT_EQ(backend::get_acc_info(), std::nullopt);
        const auto lines = new_log_messages();
        ASSERT_FALSE(lines.empty());
        EXPECT_THAT(lines.back(), ::testing::StartsWith(std::string("fx账号信息获取失败：") +
                                                        c.description_start));
        // Only this operation's line and, where something did not decipher, the decipher's.
        EXPECT_LE(lines.size(), 2u);
    }
}

// The delete hands back whatever came: data that does not decipher ends up null, and a nonzero
// error is passed through.
TEST_F(RobotAccountTest, DeleteReturnsTheReplyWhateverItsError) {
    backend_->on("/api_2.0/dri", FakeBackend::json(FakeBackend::raw_reply(
                                     0, "", FakeBackend::undecipherable_data())));
    const auto reply = backend::del_acc_info();
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->at("data").is_null());
    backend_->on("/api_2.0/dri", FakeBackend::json(FakeBackend::raw_reply(7, "失败", "")));
    EXPECT_EQ(backend::del_acc_info()->at("error"), 7);
}

class UpdateAccInfoTest : public RobotAccountTest {
protected:
    // The stored record in the config is what update_acc_info compares the platform's answer
    // against.
    void SetUp() override {
        RobotAccountTest::SetUp();
        const Json account = record();
        for (const auto& [name, value] : account.items()) {
            config().set("/robot/data/" + name, value);
        }
    }
    // Scripts one platform answer for kid 42 and uid 7001 with the given level, nickname and
    // avatar.
    void platform_answers(const Json& level, const Json& nickname, const Json& avatar) {
        platform_->script_user_info({FakeBackend::json(
            json_body(FakePlatformHttp::user_info_answer(42, 7001, nickname, level, avatar)))});
    }
    Json stored(const char* name) const { return config().get(std::string("/robot/data/") + name); }
};

// Same level, nickname and avatar, or an answer with no information, gives false and sends nothing
// to the backend.
TEST_F(UpdateAccInfoTest, SendsNothingWhenNothingChangedOrNoInformationCame) {
    platform_answers(3, "小助手", "http://img/a.png");
    EXPECT_FALSE(backend::update_acc_info(42));

    platform_->script_user_info({FakeBackend::json("{}")});
    EXPECT_FALSE(backend::update_acc_info(42));
    EXPECT_EQ(backend_->requests().size(), 0u);
}

// One changed field is enough to send all three. After the backend accepts, the config holds the
// new value.
TEST_F(UpdateAccInfoTest, AChangedAvatarSendsAllThreeAndStoresThemOnAcceptance) {
    platform_answers(3, "小助手", "http://img/b.png");
    backend_->on("/api_2.0/uri", FakeBackend::json(FakeBackend::raw_reply(0, "", "")));
    EXPECT_TRUE(backend::update_acc_info(42));
    const RecordedRequest request = only_request("/api_2.0/uri");
    EXPECT_EQ(request.data.at("level"), 3);
    EXPECT_EQ(request.data.at("nickname"), "小助手");
    EXPECT_EQ(request.data.at("avatar"), "http://img/b.png");
    EXPECT_EQ(stored("avatar"), "http://img/b.png");

    // The platform request carried base_headers only: no cookie.
    const auto info_request = platform_->requests_to(FakePlatformHttp::kUserInfoPath).back();
    // The kid goes to the platform as the query parameter kugouId, as text.
    EXPECT_EQ(info_request.params.at("kugouId"), "42");
    EXPECT_EQ(info_request.request.headers.count("Cookie"), 0u);
}

// On a refusal the config keeps the old level and nickname, and no line is logged.
TEST_F(UpdateAccInfoTest, ARefusalKeepsTheRecord) {
    platform_answers(4, "新名字", "http://img/a.png");
    backend_->on("/api_2.0/uri", FakeBackend::json(FakeBackend::raw_reply(1, "", "")));
    EXPECT_FALSE(backend::update_acc_info(42));
    EXPECT_EQ(stored("level"), 3);
    EXPECT_EQ(stored("nickname"), "小助手");
    EXPECT_TRUE(new_log_messages().empty());
}

// The stored level "3" is text and the platform's 3 is a number, so they count as different and a
// request goes out. The reply that is not JSON then gives false and one JSONDecodeError line.
TEST_F(UpdateAccInfoTest, ALevelHeldAsTextDiffersFromTheSameDigitsAsNumber) {
    config().set("/robot/data/level", "3");
    platform_answers(3, "小助手", "http://img/a.png");
    backend_->on("/api_2.0/uri", FakeBackend::json("not json"));
    EXPECT_FALSE(backend::update_acc_info(42));
    EXPECT_EQ(backend_->count("/api_2.0/uri"), 1u);
    const auto lines = new_log_messages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::StartsWith("账号信息更新失败：JSONDecodeError('"));
}

// ---- Platform user information ----

class PlatformUserInfoTest : public RobotAccountTest {};

// The result renames the platform fields and orders them kid, uid, nickname, level, avatar. Values
// keep their types, so uid stays the string "9"; comparing as text checks the order too.
TEST_F(PlatformUserInfoTest, BuildsTheMapInItsOrderWithTheAnswersValues) {
    platform_->script_user_info({FakeBackend::json(json_body(Json{{"status", "0"},
                                                                  {"data",
                                                                   {{"userLogo", "u.png"},
                                                                    {"richLevel", 12},
                                                                    {"nickName", "观众"},
                                                                    {"userId", "9"},
                                                                    {"kugouId", 42}}}}))});
    const Json info = backend::get_fx_info_by_kid(42);
    EXPECT_EQ(
        json_body(info),
        json_body(Json{
            {"kid", 42}, {"uid", "9"}, {"nickname", "观众"}, {"level", 12}, {"avatar", "u.png"}}));
    EXPECT_EQ(platform_->count(FakePlatformHttp::kUserInfoPath), 1u);
}

// With status 1 on every attempt there are five requests and five pauses of 1000 ms each, so a
// pause follows even the last attempt. Each attempt logs a line quoting the answer, and the result
// is an empty object.
TEST_F(PlatformUserInfoTest, FiveRefusalsGiveFiveLinesFivePausesAndNothing) {
    int pauses = 0;
    backend::set_attempt_pause_for_tests([&](std::chrono::milliseconds pause) {
        EXPECT_EQ(pause, std::chrono::milliseconds(1000));
        ++pauses;
    });
    platform_->script_user_info({FakeBackend::json(R"({"status":1,"data":{}})")});
    EXPECT_EQ(backend::get_fx_info_by_kid(42), Json::object());
    EXPECT_EQ(pauses, 5);
    EXPECT_EQ(platform_->count(FakePlatformHttp::kUserInfoPath), 5u);
    const auto lines = new_log_messages();
    ASSERT_EQ(lines.size(), 5u);
    for (const auto& line : lines) {
        EXPECT_EQ(line, R"(账号信息解析失败(42)：{"status": 1, "data": {}})");
    }
}

// A refusal nested a million levels deep is refused as nested too deep before the line that
// quotes a refusal walks it.
TEST_F(PlatformUserInfoTest, AnAnswerNestedTooDeepIsAFailureThatSaysSo) {
    // Each of the five attempts fails while parsing and logs the parser's depth-limit message,
    // instead of a line quoting the answer.
    backend::set_attempt_pause_for_tests([](std::chrono::milliseconds) {});
    platform_->script_user_info({FakeBackend::json(R"({"status":1,"data":)" + peer_value() + "}")});
    EXPECT_EQ(backend::get_fx_info_by_kid(42), Json::object());
    EXPECT_EQ(new_log_messages(),
              std::vector<std::string>(
                  5,
                  "账号信息获取失败(42)：JSONDecodeError('[json.exception.parse_error.101] "
                  "parse error: JSON nested deeper than 512 levels')"));
}

// A 404 and then an answer without userId are two failures, each logged and followed by a pause;
// the third answer succeeds. The first line carries the full URL with its query string.
TEST_F(PlatformUserInfoTest, SucceedsAtTheThirdAttemptAfterTwoFailures) {
    int pauses = 0;
    backend::set_attempt_pause_for_tests([&](std::chrono::milliseconds) { ++pauses; });
    platform_->script_user_info(
        {ScriptedReply{404, "gone", "text/plain", {}},
         FakeBackend::json(json_body(Json{{"status", 0}, {"data", {{"kugouId", 42}}}})),
         FakeBackend::json(json_body(FakePlatformHttp::user_info_answer(42, 1, "n", 2, "a")))});
    EXPECT_EQ(backend::get_fx_info_by_kid(42).at("nickname"), "n");
    EXPECT_EQ(pauses, 2);
    EXPECT_EQ(platform_->count(FakePlatformHttp::kUserInfoPath), 3u);
    const auto lines = new_log_messages();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "账号信息获取失败(42)：HTTPError('请求失败(404)：" + platform_->base_url() +
                            "/userinfo/v1/getmyselfinfo?kugouId=42')");
    EXPECT_EQ(lines[1], "账号信息获取失败(42)：KeyError('userId')");
}

TEST(ParseKidByCookie, FindsTheFirstCompleteIdOnTheFirstLine) {
    struct Case {
        const char* cookies;
        std::int64_t kid;
    };
    // An id counts only when digits follow "KuGoo=KugooID=" and end at "&" on the first line. A
    // missing "&", no digits, or the id on a later line gives 0, and a bad first match like "x1"
    // is passed over for a later one.
    const Case cases[] = {
        {"KuGoo=KugooID=12345&t=abc&a_id=1", 12345},
        {"x=1; KuGoo=KugooID=777&t=1", 777},
        {"t=abc", 0},
        {"KuGoo=KugooID=12345", 0},
        {"KuGoo=KugooID=&t=1", 0},
        {"a=1\nKuGoo=KugooID=5&", 0},
        {"KuGoo=KugooID=x1&; KuGoo=KugooID=88&", 88},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(backend::parse_kid_by_cookie(c.cookies), c.kid) << c.cookies;
    }
}

}  // namespace
}  // namespace roomcore::test
