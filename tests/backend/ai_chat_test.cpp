// The AI-chat answer: its answer, its fallback "nothing" with one line, and its 2 s time-out.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "core/backend/ai_chat.h"
#include "tests/backend/backend_env.h"

namespace roomcore::test {
namespace {

constexpr const char* kPath = "/api_2.0/rai";

class AiChatTest : public BackendTest {};

TEST_F(AiChatTest, SendsTheTextAndTheTokenAndAnswersTheWholeText) {
    const std::string long_answer(300, 'x');
    backend_->on(kPath,
                 FakeBackend::json(FakeBackend::service_reply(0, "", Json{{"data", long_answer}})));
    EXPECT_EQ(backend::get_ai_chat("你好 @机器人"), long_answer);

    const RecordedRequest request = only_request(kPath);
    EXPECT_EQ(request.field("w"), "tok-123");
    ASSERT_TRUE(request.data.is_object());
    EXPECT_EQ(request.data.begin().key(), "ask_words");
    EXPECT_EQ(request.data.at("ask_words"), "你好 @机器人");
    EXPECT_EQ(request.data.size(), 2u);
    EXPECT_TRUE(new_log_messages().empty());
}

TEST_F(AiChatTest, LooksNeitherAtTheStatusNorAtError) {
    backend_->on(kPath, FakeBackend::json(
                            FakeBackend::service_reply(1, "refused", Json{{"data", "ok"}}), 500));
    EXPECT_EQ(backend::get_ai_chat("q"), "ok");
}

struct NoAnswerCase {
    const char* name;
    std::function<ScriptedReply()> reply;  // made in the test: it needs the installed keys
    const char* description_start;         // how the failure description of the line begins
    std::size_t lines;                     // the decipher adds its own line
};

class AiChatNoAnswerTest : public BackendTest,
                           public ::testing::WithParamInterface<NoAnswerCase> {};

TEST_P(AiChatNoAnswerTest, AnswersNothingWithOneLineOfItsOwn) {
    backend_->on(kPath, GetParam().reply());
    EXPECT_EQ(backend::get_ai_chat("在吗"), std::nullopt);
    const auto lines = new_log_messages();
    ASSERT_EQ(lines.size(), GetParam().lines);
    EXPECT_THAT(lines.back(), ::testing::StartsWith(std::string("智能聊天回复内容获取失败(") +
                                                    GetParam().description_start));
    EXPECT_THAT(lines.back(), ::testing::EndsWith(")：在吗"));
    EXPECT_EQ(backend_->count(kPath), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AiChatNoAnswerTest,
    ::testing::Values(
        NoAnswerCase{"EmptyData",
                     [] { return FakeBackend::json(FakeBackend::raw_reply(0, "", "")); },
                     "ValueError('", 1},
        NoAnswerCase{
            "AnswerMapWithoutData",
            [] {
                return FakeBackend::json(FakeBackend::service_reply(0, "", Json{{"answer", "x"}}));
            },
            "KeyError('data')", 1},
        NoAnswerCase{
            "DataNotAMap",
            [] { return FakeBackend::json(FakeBackend::service_reply(0, "", Json::array({1}))); },
            "TypeError('", 1},
        NoAnswerCase{"Undecipherable",
                     [] {
                         return FakeBackend::json(
                             FakeBackend::raw_reply(0, "", FakeBackend::undecipherable_data()));
                     },
                     "", 2},
        NoAnswerCase{"HtmlWithStatus500",
                     [] {
                         return ScriptedReply{500, "<html></html>", "text/html", {}};
                     },
                     "JSONDecodeError('", 1},
        NoAnswerCase{"NoDataMember", [] { return FakeBackend::json(R"({"error":0})"); },
                     "KeyError('data')", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AiChatTest, GivesUpAfterItsTwoSecondTimeOutWithoutAskingAgain) {
    ScriptedReply slow =
        FakeBackend::json(FakeBackend::service_reply(0, "", Json{{"data", "late"}}));
    slow.delay = std::chrono::milliseconds(3500);
    backend_->on(kPath, slow);

    // Without the time-out the late answer would come back.
    EXPECT_EQ(backend::get_ai_chat("慢"), std::nullopt);

    const auto lines = new_log_messages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::StartsWith("智能聊天回复内容获取失败(ReadTimeout('"));
    EXPECT_EQ(backend_->count(kPath), 1u);
}

}  // namespace
}  // namespace roomcore::test
