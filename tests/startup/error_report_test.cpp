// The error report to the backend and its attempts, against the fake backend.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app/config.h"
#include "core/app/process.h"
#include "core/startup/error_handler.h"
#include "tests/fakes/fake_backend.h"
#include "tests/support/log_decode.h"
#include "tests/support/test_env.h"

namespace roomcore {
namespace {

using test::FakeBackend;

// Path the fake backend serves for error reports.
constexpr const char* kReportPath = "/api_2.0/ce";
const std::string kText = "未知错误：Type:ValueError|Value:x|Line No:3|Frame Locals:{}";

// SetUp resets the config with a fixed platform string, which is later expected as "pf". It starts
// a log in a temp folder and sets the process mac, also expected in the report. TearDown stops the
// log.
class ErrorReport : public ::testing::Test {
protected:
    void SetUp() override {
        test::install_test_settings();
        test::reset_test_config("Linux-6.1('64bit', 'ELF')");
        backend_.use_as_api_host();
        log_path_ = test::start_test_log(log_dir_.path(), "a1b2c3d4e5f6");
        process().mac = "a1b2c3d4e5f6";
    }
    void TearDown() override { test::stop_test_log(); }

    // The decoded messages of the log lines of `level`.
    std::vector<std::string> logged(const std::string& level) const {
        std::vector<std::string> messages;
        for (const std::string& line : test::read_log_lines()) {
            if (line.find(" " + level + " ") == std::string::npos)
                continue;
            if (auto message = test::decode_log_line_message(line))
                messages.push_back(*message);
        }
        return messages;
    }

    // run() is called directly, so every attempt finishes on this thread before the captured
    // stdout is returned.
    std::string run_attempts() {
        ::testing::internal::CaptureStdout();
        RecordUnknownErrLogThread(QString::fromStdString(kText)).run();
        return ::testing::internal::GetCapturedStdout();
    }

    test::TempDir log_dir_;
    std::filesystem::path log_path_;
    FakeBackend backend_;
};

// The session token travels in field "w", outside the data. The data is compared through its
// serialized text, and the request's signature must verify.
TEST_F(ErrorReport, CarriesTheReportFieldsInOrderWithTheTokenOutside) {
    config().set("/token", "session-token");
    config().set("/id", 77);
    backend_.on(kReportPath, FakeBackend::json(FakeBackend::raw_reply(0, "", "")));
    record_error_log(kText);

    const auto requests = backend_.requests_to(kReportPath);
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_TRUE(request.signature_ok);
    EXPECT_EQ(request.field("w"), "session-token");
    const Json expected = {
        {"v", "2.1.01"},         {"jv", config().get("/jv")},         {"id", 77},      {"rs", 2},
        {"mac", "a1b2c3d4e5f6"}, {"pf", "Linux-6.1('64bit', 'ELF')"}, {"error", kText}};
    EXPECT_EQ(request.data.dump(), expected.dump());
}

// Without a signed-in session, "w" is empty and "id" is 0.
TEST_F(ErrorReport, BeforeSignInTheTokenIsEmptyAndTheIdZero) {
    backend_.on(kReportPath, FakeBackend::json(FakeBackend::raw_reply(0, "", "")));
    record_error_log(kText);
    const auto requests = backend_.requests_to(kReportPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].field("w"), "");
    EXPECT_EQ(requests[0].data.at("id"), 0);
    EXPECT_EQ(requests[0].data.at("rs"), 2);
}

// The parsed reply body is returned as it is.
TEST_F(ErrorReport, TheReplyIsUsedAsReceived) {
    const std::string body = FakeBackend::service_reply(0, "ok", Json{{"a", 1}});
    backend_.on(kReportPath, FakeBackend::json(body));
    EXPECT_EQ(record_error_log(kText), Json::parse(body));
}

// Attempts stop at the first accepted reply, with at most three. Case 1 takes one post and prints
// "ok". Case 2 refuses three times: three posts, no output, no error line. Case 3 refuses, then
// accepts: two posts. Case 4 takes three posts, and only the non-map "[0]" logs an error line.
TEST_F(ErrorReport, AttemptsEndAtTheFirstAcceptedReport) {
    struct Case {
        std::vector<std::string> answers;
        std::size_t posts;
        std::string stdout_text;
        std::size_t error_lines;
    };
    const Case cases[] = {
        {{FakeBackend::raw_reply(0, "", "")}, 1, "ok\n", 0},
        // A status-200 refusal leaves no log line.
        {{FakeBackend::raw_reply(1, "no", "")}, 3, "", 0},
        {{FakeBackend::raw_reply(1, "no", ""), FakeBackend::raw_reply(0, "", "")}, 2, "ok\n", 0},
        // Not a map holding an integer "error" 0: another attempt; a reply that is no map at all
        // is a failure of the exchange with its line.
        {{R"([0])", R"({"msg": "x"})", R"({"error": "0"})"}, 3, "", 1},
    };
    for (const Case& c : cases) {
        // Requests are cleared per case and error lines counted as a difference, because the log
        // and the fake keep what earlier cases left.
        backend_.clear_requests();
        std::vector<test::ScriptedReply> replies;
        for (const auto& answer : c.answers)
            replies.push_back(FakeBackend::json(answer));
        backend_.on_sequence(kReportPath, replies);
        const std::size_t lines_before = logged("ERROR").size();
        EXPECT_EQ(run_attempts(), c.stdout_text) << c.answers[0];
        EXPECT_EQ(backend_.count(kReportPath), c.posts) << c.answers[0];
        EXPECT_EQ(logged("ERROR").size() - lines_before, c.error_lines) << c.answers[0];
    }
}

// With nothing listening on port 1, each of the three attempts fails and writes one
// connection-error line; nothing is printed.
TEST_F(ErrorReport, UnreachableBackendMakesThreeAttemptsWithALineEach) {
    config().set("/api_host", "http://127.0.0.1:1");
    EXPECT_EQ(run_attempts(), "");
    const auto lines = logged("ERROR");
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& line : lines)
        EXPECT_EQ(line.rfind("操作异常：ConnectionError('", 0), 0u) << line;
}

// A 500 status makes the call return the fallback network-failure reply. It logs one line naming
// the status and the full report URL.
TEST_F(ErrorReport, StatusOtherThan200IsAFailureWithTheFallback) {
    backend_.on(kReportPath, FakeBackend::json(FakeBackend::raw_reply(0, "", ""), 500));
    const Json result = record_error_log(kText);
    EXPECT_EQ(result.dump(), R"({"error":-9999,"msg":"网络异常，操作失败！","data":""})");
    const auto lines = logged("ERROR");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "操作异常：HTTPError('请求失败(500)：" + backend_.base_url() + kReportPath + "')");
}

}  // namespace
}  // namespace roomcore
