// Page HTML fetch, sign-in specifics and the log upload.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/app/config.h"
#include "core/backend/host_account.h"
#include "core/backend/log_upload.h"
#include "core/backend/page_fetch.h"
#include "core/common/clock.h"
#include "tests/backend/backend_env.h"
#include "tests/support/test_env.h"

namespace roomcore::test {
namespace {

namespace fs = std::filesystem;

// The reply the page fetch is expected to give when it fails: the given code, a fixed
// network-error message and empty data.
Json fallback(int error) {
    return Json{{"error", error}, {"msg", "网络异常，程序加载失败！"}, {"data", ""}};
}

class PageFetchTest : public BackendTest {};

// A success gives back the deciphered HTML as data and keeps the reply's msg, for both get_m and
// get_rt.
TEST_F(PageFetchTest, DeciphersThePageWithThePageKey) {
    const std::string html = "<html><body>主页 " + std::string(5000, 'x') + "</body></html>";
    backend_->on("/api_2.0/gih", FakeBackend::json(FakeBackend::page_reply(0, "ok", html)));
    backend_->on("/api_2.0/gihss", FakeBackend::json(FakeBackend::page_reply(0, "", "<p>rt</p>")));

    EXPECT_EQ(backend::get_m(1), (Json{{"error", 0}, {"msg", "ok"}, {"data", html}}));
    EXPECT_EQ(backend::get_rt(0).at("data"), "<p>rt</p>");

    const RecordedRequest main = only_request("/api_2.0/gih");
    // This request carries an empty token field, even though SetUp stored a token.
    EXPECT_EQ(main.field("w"), "");
    // Dumping the whole object checks the key order d, v, _ as well as the values. The "_" member
    // is echoed from the request itself, so any value passes there.
    EXPECT_EQ(main.data.dump(), R"({"d":1,"v":"2.1.01","_":)" + main.data.at("_").dump() + "}");
    // get_rt(0) sends its argument as d to its own path.
    EXPECT_EQ(only_request("/api_2.0/gihss").data.at("d"), 0);
    EXPECT_TRUE(new_log_messages().empty());
}

TEST_F(PageFetchTest, ARefusalComesBackUnchanged) {
    const std::string body = FakeBackend::page_reply(3, "维护中", "<p>x</p>");
    backend_->on("/api_2.0/gih", FakeBackend::json(body));
    // When error is nonzero, the reply comes back exactly as parsed and its data is not
    // deciphered.
    EXPECT_EQ(backend::get_m(0), Json::parse(body));
}

TEST_F(PageFetchTest, EmptyDataGivesMinus9998) {
    backend_->on("/api_2.0/gih", FakeBackend::json(FakeBackend::raw_reply(0, "", "")));
    // Error 0 with empty data is its own case: code -9998 and one log line with no description.
    EXPECT_EQ(backend::get_m(0), fallback(-9998));
    EXPECT_EQ(new_log_messages(), std::vector<std::string>{"加载异常-9998"});
}

TEST_F(PageFetchTest, EveryFailureGivesMinus9999WithItsLine) {
    struct Case {
        const char* name;
        ScriptedReply reply;
        std::string description_start;
    };
    // Each failure kind is a non-2xx status, a missing key, data that is not whole cipher blocks,
    // or a body that is not JSON. Each must give -9999 and a line that quotes the exception.
    const Case cases[] = {
        {"status 404", FakeBackend::json(FakeBackend::page_reply(0, "", "<p/>"), 404),
         "HTTPError('请求失败(404)：" + backend_->base_url() + "/api_2.0/gih')"},
        {"no data", FakeBackend::json(R"({"error":0,"msg":""})"), "KeyError('data')"},
        {"no error", FakeBackend::json(R"({"msg":"","data":"x"})"), "KeyError('error')"},
        {"not whole blocks",
         FakeBackend::json(FakeBackend::raw_reply(0, "", FakeBackend::undecipherable_data())),
         "ValueError('"},
        {"not JSON", ScriptedReply{200, "<html/>", "text/html", {}}, "JSONDecodeError('"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Marking per case keeps the lines of one case apart from the next, and the path is
        // re-scripted with this case's reply.
        mark();
        backend_->on("/api_2.0/gih", c.reply);
        EXPECT_EQ(backend::get_m(0), fallback(-9999));
        const auto lines = new_log_messages();
        ASSERT_EQ(lines.size(), 1u);
        // Only the start is compared, because the ValueError and JSONDecodeError texts go on with
        // parser details.
        EXPECT_THAT(lines[0], ::testing::StartsWith("加载异常-9999：" + c.description_start));
    }
}

class SignInTest : public BackendTest {};

// The request has just the five envelope fields in order d, s, w, t, n. The phone number does not
// appear anywhere in the raw body, and the MAC inside the deciphered data keeps its leading zeros.
TEST_F(SignInTest, CredentialsTravelOnlyInsideTheEnvelope) {
    backend_->on("/api_2.0/rl", FakeBackend::json(FakeBackend::raw_reply(1, "密码错误", "")));
    EXPECT_EQ(backend::login_qrx("13800000000", "pw"),
              Json::parse(FakeBackend::raw_reply(1, "密码错误", "")));
    const RecordedRequest request = only_request("/api_2.0/rl");
    EXPECT_THAT(request.field_names(), ::testing::ElementsAre("d", "s", "w", "t", "n"));
    EXPECT_EQ(request.body.find("13800000000"), std::string::npos);
    EXPECT_EQ(request.data.at("mac"), "00000a0b0c0d");  // leading zero bytes kept
}

TEST_F(SignInTest, ARefusalWithDataHasItDeciphered) {
    backend_->on("/api_2.0/rl",
                 FakeBackend::json(FakeBackend::service_reply(2, "", Json{{"hint", "x"}})));
    // A refusal that carries data still has that data deciphered into an object.
    EXPECT_EQ(backend::login_qrx("m", "p").at("data"), (Json{{"hint", "x"}}));
}

// ---- Log upload ----

class LogUploadTest : public BackendTest {
protected:
    // Writes size bytes of 'L' in 64 KiB chunks. For example, 10 bytes is one write of 10, and 0
    // bytes leaves an empty file.
    fs::path make_file(const std::string& name, std::uintmax_t size) {
        const fs::path file = dir_ / name;
        std::ofstream out(file, std::ios::binary);
        std::string block(65536, 'L');
        for (std::uintmax_t left = size; left > 0;) {
            const auto n = std::min<std::uintmax_t>(left, block.size());
            out.write(block.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
        return file;
    }
    TempDir dir_;
};

TEST_F(LogUploadTest, SendsTheEnvelopeThenTheFileNamedByTheReadTime) {
    clock::set_wall_clock_for_tests([] { return 1700000123.9; });
    backend_->on("/api_2.0/upload_log", FakeBackend::json(FakeBackend::raw_reply(0, "", "")));
    // A file of exactly the limit must still be sent; one byte more must not.
    const fs::path file = make_file("FRLabc20231114.log", backend::kMaxLogUploadBytes);

    EXPECT_TRUE(backend::upload_log(file, "123456"));

    const RecordedRequest request = only_request("/api_2.0/upload_log");
    EXPECT_THAT(request.content_type, ::testing::StartsWith("multipart/form-data; boundary="));
    // The multipart body has the five envelope parts and then the file part, in that order.
    ASSERT_EQ(request.parts.size(), 6u);
    const char* names[] = {"d", "s", "w", "t", "n", "file"};
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(request.parts[i].name, names[i]);
    // The file part is named after the whole seconds of the clock: 1700000123.9 becomes
    // "1700000123", cut off and not rounded.
    EXPECT_EQ(request.parts[5].file_name, "1700000123");
    EXPECT_EQ(request.parts[5].content.size(), backend::kMaxLogUploadBytes);
    EXPECT_EQ(request.parts[5].content_type, "");
    EXPECT_TRUE(request.signature_ok);
    EXPECT_EQ(request.field("w"), "tok-123");
    // The deciphered data holds the file's own name and the key, then "_".
    EXPECT_EQ(request.data.dump(), R"({"fn":"FRLabc20231114.log","key":"123456","_":)" +
                                       request.data.at("_").dump() + "}");
    EXPECT_EQ(new_log_messages(), std::vector<std::string>{"日志上传成功：FRLabc20231114.log"});
    EXPECT_EQ(new_log_levels(), std::vector<std::string>{"INFO"});
}

TEST_F(LogUploadTest, AFileOfNoBytesOrOverTheLimitIsNotSent) {
    // Both an empty file and one byte over the limit give the same message with the size in it.
    // The same file name is rewritten each round.
    for (const std::uintmax_t size : {std::uintmax_t{0}, backend::kMaxLogUploadBytes + 1}) {
        mark();
        EXPECT_FALSE(backend::upload_log(make_file("big.log", size), "123456"));
        EXPECT_EQ(new_log_messages(), std::vector<std::string>{"上传的日志文件大小超过限制(" +
                                                               std::to_string(size) + ")"});
    }
    // Neither refused file may reach the backend.
    EXPECT_EQ(backend_->requests().size(), 0u);
}

TEST_F(LogUploadTest, ARefusalLogsTheFileAndTheReply) {
    backend_->on("/api_2.0/upload_log",
                 FakeBackend::json(R"({"error":1,"msg":"密钥错误","data":""})"));
    EXPECT_FALSE(backend::upload_log(make_file("a.log", 10), "123456"));
    // The reply is quoted in the line with ", " and ": " separators, not in its compact wire form.
    EXPECT_EQ(new_log_messages(),
              std::vector<std::string>{
                  R"(日志上传失败(a.log)：{"error": 1, "msg": "密钥错误", "data": ""})"});
}

// A 502 status logs an HTTPError line that names the full URL. A file that does not exist fails
// while it is read and logs an OSError line instead.
TEST_F(LogUploadTest, AFailedExchangeOrAMissingFileIsLogged) {
    backend_->on("/api_2.0/upload_log", FakeBackend::json("{}", 502));
    EXPECT_FALSE(backend::upload_log(make_file("a.log", 10), "123456"));
    EXPECT_EQ(new_log_messages(),
              std::vector<std::string>{"日志上传异常：HTTPError('请求失败(502)：" +
                                       backend_->base_url() + "/api_2.0/upload_log')"});
    mark();
    EXPECT_FALSE(backend::upload_log(dir_ / "gone.log", "123456"));
    const auto lines = new_log_messages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::StartsWith("日志文件读取失败：OSError('"));
}

}  // namespace
}  // namespace roomcore::test
