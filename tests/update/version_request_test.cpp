// The version request against the fake backend: the fields sent, the accepted answer, and every
// local answer with its attempts and log lines.

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "core/app/config.h"
#include "core/update/version_request.h"
#include "tests/fakes/backend_fixture.h"
#include "tests/support/deep_json.h"

namespace roomcore::test {
namespace {

using VersionRequestTest = FakeBackendTest;

// The version request's path on the fake backend.
constexpr const char* kPath = "/api_2.0/ccv";

// The reply check_lv gives when it ends on its own: the given error, the fixed network message and
// empty data.
Json local_answer(int error) {
    return Json{{"error", error}, {"msg", "网络异常，请稍候重试！"}, {"data", ""}};
}

TEST_F(VersionRequestTest, AcceptedAnswerCarriesTheDecipheredVersionAnswer) {
    const Json answer{{"v", "2.2.00"},
                      {"mv", "2.1.00"},
                      {"code", 1},
                      {"r", "abcdef"},
                      {"h", "0123456789ABCDEF0123456789ABCDEF"},
                      {"dl", "http://x/u"}};
    backend->on(kPath, FakeBackend::json(FakeBackend::service_reply(0, "ok", answer)));

    // The returned error, msg and deciphered data equal what the backend sent.
    const Json result = update::check_lv();
    EXPECT_EQ(result, (Json{{"error", 0}, {"msg", "ok"}, {"data", answer}}));

    const auto sent = backend->requests_to(kPath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].signature_ok);
    EXPECT_EQ(sent[0].field("w"), "");  // no session token before sign-in
    const Json& data = sent[0].data;
    // The keys are compared as a list, so both the set of fields and their order are checked.
    std::vector<std::string> keys;
    for (const auto& item : data.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"v", "pf", "mac", "_"}));
    EXPECT_EQ(data["v"], config().get("/v"));
    EXPECT_EQ(data["pf"], config().get("/pf"));
    // mac is twelve lower-case hex digits and "_" is a float in [0, 1).
    EXPECT_TRUE(std::regex_match(data["mac"].get<std::string>(), std::regex("[0-9a-f]{12}")));
    ASSERT_TRUE(data["_"].is_number_float());
    EXPECT_GE(data["_"].get<double>(), 0.0);
    EXPECT_LT(data["_"].get<double>(), 1.0);
    EXPECT_TRUE(new_log_lines().empty());
}

// Transport errors, bad statuses and unreadable answers are tried three times; an answer with
// error 0 whose data is empty, does not decipher or is not a non-empty object is tried once. In "a
// failure then two 500" the returned error is -9999 although the last two attempts logged -9996.
TEST_F(VersionRequestTest, LocalAnswersAttemptsAndLogLines) {
    const std::string kTooDeepAnswer =
        "版本检测异常-9999：JSONDecodeError('[json.exception.parse_error.101] parse error: JSON "
        "nested deeper than 512 levels')";
    const ScriptedReply not_json = FakeBackend::json("<html>bad gateway</html>");
    const ScriptedReply status_500 = FakeBackend::json("", 500);
    const ScriptedReply status_502 = FakeBackend::json("", 502);
    const ScriptedReply accepted =
        FakeBackend::json(FakeBackend::service_reply(0, "", FakeBackend::current_version_answer()));
    const struct Case {
        const char* name;
        std::vector<ScriptedReply> replies;
        int error;  // 0: the accepted answer
        std::size_t attempts;
        std::vector<std::string> lines;  // beginnings of the log lines, in order
    } cases[] = {
        {"three 502",
         {status_502},
         -9996,
         3,
         {"版本检测异常-9996", "版本检测异常-9996", "版本检测异常-9996"}},
        {"a failure then two 500",
         {not_json, status_500},
         -9999,
         3,
         {"版本检测异常-9999：JSONDecodeError", "版本检测异常-9996", "版本检测异常-9996"}},
        {"500 then accepted", {status_500, accepted}, 0, 2, {"版本检测异常-9996"}},
        {"no data",
         {FakeBackend::json(FakeBackend::raw_reply(0, "", ""))},
         -9998,
         1,
         {"版本检测异常-9998"}},
        {"data that does not decipher",
         {FakeBackend::json(FakeBackend::raw_reply(0, "", FakeBackend::undecipherable_data()))},
         -9997,
         1,
         {"数据解析失败", "版本检测异常-9997"}},
        {"an answer that is not an object",
         {FakeBackend::json(FakeBackend::raw_reply(0, "", FakeBackend::encipher_data(Json(5))))},
         -9997,
         1,
         {"版本检测异常-9997"}},
        {"an empty object",
         {FakeBackend::json(
             FakeBackend::raw_reply(0, "", FakeBackend::encipher_data(Json::object())))},
         -9997,
         1,
         {"版本检测异常-9997"}},
        // Nested a million levels deep, in the answer or in its deciphered data: refused as
        // nested too deep, never walked.
        {"an answer nested too deep",
         {FakeBackend::json(FakeBackend::raw_reply_text(0, "", peer_value()))},
         -9999,
         3,
         {kTooDeepAnswer, kTooDeepAnswer, kTooDeepAnswer}},
        {"data nested too deep",
         {FakeBackend::json(
             FakeBackend::raw_reply(0, "", FakeBackend::encipher_text(peer_value())))},
         -9997,
         1,
         {"数据解析失败(JSONDecodeError('[json.exception.parse_error.101] parse error: JSON nested "
          "deeper than 512 levels'))：",
          "版本检测异常-9997"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Requests are cleared and lines counted first, so attempts and lines belong to this case
        // alone.
        backend->clear_requests();
        const auto before = new_logged_lines().size();
        // With one reply, "three 502" still gets three attempts from it.
        backend->on_sequence(kPath, c.replies);
        const Json result = update::check_lv();
        if (c.error == 0) {
            EXPECT_EQ(result.value("error", -1), 0);
            EXPECT_TRUE(result["data"].is_object());
        } else {
            EXPECT_EQ(result, local_answer(c.error));
        }
        EXPECT_EQ(backend->count(kPath), c.attempts);
        // Every line is written at error level through the log-line transform.
        const auto lines = new_logged_lines();
        ASSERT_EQ(lines.size() - before, c.lines.size());
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_TRUE(starts_as(lines[before + i], transformed_line("ERROR", c.lines[i])))
                << lines[before + i];
        }
    }
}

// A refusal (error 3) comes back with its msg and data as sent, after one attempt and with no log
// line.
TEST_F(VersionRequestTest, RefusalIsReturnedUnchangedWithoutLogLine) {
    backend->on(kPath, FakeBackend::json(FakeBackend::raw_reply(3, "服务维护中", "enciphered?")));
    const Json result = update::check_lv();
    EXPECT_EQ(result, (Json{{"error", 3}, {"msg", "服务维护中"}, {"data", "enciphered?"}}));
    EXPECT_EQ(backend->count(kPath), 1u);
    EXPECT_TRUE(new_log_lines().empty());
}

TEST_F(VersionRequestTest, UnreachableBackendGivesMinus9999AfterThreeAttempts) {
    // Nothing accepts on port 1 here, so each of the three attempts fails to connect.
    config().set("/api_host", "http://127.0.0.1:1");
    EXPECT_EQ(update::check_lv(), local_answer(-9999));
    const auto lines = new_logged_lines();
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& line : lines) {
        EXPECT_TRUE(
            starts_as(line, transformed_line("ERROR", "版本检测异常-9999：ConnectionError")))
            << line;
    }
}

// Three 500 replies give three requests whose "_" values and "d" fields all differ, so each
// attempt makes a new random number and a new envelope.
TEST_F(VersionRequestTest, EveryAttemptSendsAFreshEnvelope) {
    backend->on(kPath, FakeBackend::json("", 500));
    update::check_lv();
    const auto sent = backend->requests_to(kPath);
    ASSERT_EQ(sent.size(), 3u);
    std::set<std::string> fractions;
    std::set<std::string> envelopes;
    for (const auto& request : sent) {
        fractions.insert(request.data["_"].dump());
        envelopes.insert(request.field("d"));
    }
    EXPECT_EQ(fractions.size(), 3u);
    EXPECT_EQ(envelopes.size(), 3u);
}

}  // namespace
}  // namespace roomcore::test
