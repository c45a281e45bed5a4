// The AI-chat answer: its answer, its fallback "nothing" with the failure handed to the caller
// (which writes the line), and its 2 s time-out.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/backend/ai_chat.h"
#include "tests/backend/backend_env.h"

namespace roomcore::test {
namespace {

constexpr const char* kPath = "/api_2.0/rai";

// Every test here scripts the fake backend's answer at kPath and then reads back the requests and
// log lines that one call to get_ai_chat left behind.
class AiChatTest : public BackendTest {
protected:
    // The answer, recording the descriptions of the failures handed back.
    std::optional<std::string> ask(const std::string& text) {
        // get_ai_chat reports a failure only by handing its description to the callback, so the
        // lambda collects them. The tests then check for exactly one failure, and separately that
        // the log stays silent unless the decipher writes its own line.
        return backend::get_ai_chat(
            text, [this](const std::string& description) { failures.push_back(description); });
    }

    std::vector<std::string> failures;
};

TEST_F(AiChatTest, SendsTheTextAndTheTokenAndAnswersTheWholeText) {
    // The 300-character answer must come back whole, not cut short.
    const std::string long_answer(300, 'x');
    backend_->on(kPath,
                 FakeBackend::json(FakeBackend::service_reply(0, "", Json{{"data", long_answer}})));
    EXPECT_EQ(ask("你好 @机器人"), long_answer);

    const RecordedRequest request = only_request(kPath);
    EXPECT_EQ(request.field("w"), "tok-123");
    ASSERT_TRUE(request.data.is_object());
    // ask_words must be the first member of the deciphered data. A size of 2 allows exactly one
    // other member beside it.
    EXPECT_EQ(request.data.begin().key(), "ask_words");
    EXPECT_EQ(request.data.at("ask_words"), "你好 @机器人");
    EXPECT_EQ(request.data.size(), 2u);
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(new_log_messages().empty());
}

// Status 500, error 1 and msg "refused" are all ignored: the data member alone decides the answer.
TEST_F(AiChatTest, LooksNeitherAtTheStatusNorAtError) {
    backend_->on(kPath, FakeBackend::json(
                            FakeBackend::service_reply(1, "refused", Json{{"data", "ok"}}), 500));
    EXPECT_EQ(ask("q"), "ok");
    EXPECT_TRUE(failures.empty());
}

struct NoAnswerCase {
    const char* name;
    std::function<ScriptedReply()> reply;  // made in the test: it needs the installed keys
    const char* description_start;         // how the failure's description begins
    std::size_t lines;                     // the decipher writes a line of its own
};

// Each NoAnswerCase below runs the same body, named by its name field.
class AiChatNoAnswerTest : public AiChatTest, public ::testing::WithParamInterface<NoAnswerCase> {};

TEST_P(AiChatNoAnswerTest, AnswersNothingAndHandsTheFailureBack) {
    backend_->on(kPath, GetParam().reply());
    EXPECT_EQ(ask("在吗"), std::nullopt);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_THAT(failures[0], ::testing::StartsWith(GetParam().description_start));
    // Only the Undecipherable case expects a line, the decipher's own. Every other failure goes to
    // the callback and writes nothing.
    EXPECT_EQ(new_log_messages().size(), GetParam().lines);
    EXPECT_EQ(backend_->count(kPath), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AiChatNoAnswerTest,
    ::testing::Values(
        NoAnswerCase{"EmptyData",
                     [] { return FakeBackend::json(FakeBackend::raw_reply(0, "", "")); },
                     "ValueError('", 0},
        NoAnswerCase{
            "AnswerMapWithoutData",
            [] {
                return FakeBackend::json(FakeBackend::service_reply(0, "", Json{{"answer", "x"}}));
            },
            "KeyError('data')", 0},
        NoAnswerCase{
            "DataNotAMap",
            [] { return FakeBackend::json(FakeBackend::service_reply(0, "", Json::array({1}))); },
            "TypeError('", 0},
        NoAnswerCase{"Undecipherable",
                     [] {
                         // An empty description_start lets any description match this case.
                         return FakeBackend::json(
                             FakeBackend::raw_reply(0, "", FakeBackend::undecipherable_data()));
                     },
                     "", 1},
        NoAnswerCase{"HtmlWithStatus500",
                     [] {
                         // The HTML body fails as JSONDecodeError and not as a status error, in
                         // line with LooksNeitherAtTheStatusNorAtError.
                         return ScriptedReply{500, "<html></html>", "text/html", {}};
                     },
                     "JSONDecodeError('", 0},
        NoAnswerCase{"NoDataMember", [] { return FakeBackend::json(R"({"error":0})"); },
                     "KeyError('data')", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AiChatTest, GivesUpAfterItsTwoSecondTimeOutWithoutAskingAgain) {
    ScriptedReply slow =
        FakeBackend::json(FakeBackend::service_reply(0, "", Json{{"data", "late"}}));
    // 3500 ms is past the 2 s time-out. A count of one request shows that the call does not retry.
    slow.delay = std::chrono::milliseconds(3500);
    backend_->on(kPath, slow);

    // Without the time-out the late answer would come back.
    EXPECT_EQ(ask("慢"), std::nullopt);

    ASSERT_EQ(failures.size(), 1u);
    EXPECT_THAT(failures[0], ::testing::StartsWith("ReadTimeout('"));
    EXPECT_TRUE(new_log_messages().empty());
    EXPECT_EQ(backend_->count(kPath), 1u);
}

}  // namespace
}  // namespace roomcore::test
