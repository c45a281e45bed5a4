// Log slots: the list of log files and the upload of one of them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/bridge/custom_slot.h"
#include "core/bridge/log_files.h"
#include "tests/bridge/slot_fixture.h"

namespace roomcore::test {
namespace {

namespace fs = std::filesystem;

// Log files live in the "l0" folder under the test's own data root; write creates that folder on
// demand and fills a file with the given number of bytes.
class LogSlotsTest : public SlotTest {
protected:
    fs::path folder() const { return data_root->path() / "l0"; }
    void write(const std::string& name, std::size_t bytes) {
        fs::create_directories(folder());
        // The stream is a temporary, so it closes at the end of this statement and the file is
        // complete before the test reads the folder.
        std::ofstream(folder() / name, std::ios::binary) << std::string(bytes, 'x');
    }
    Json upload(const std::string& request) {
        return reply_of(slot->send_log_file(QString::fromStdString(request)));
    }
};

// Without the folder the list is refused with error 1 and an empty array rather than a null or
// missing "data".
TEST_F(LogSlotsTest, MissingFolderIsError1) {
    EXPECT_EQ(reply_of(slot->get_log_list()),
              Json({{"error", 1}, {"msg", "日志文件夹不存在"}, {"data", Json::array()}}));
}

// Each entry is [label, size, name]. The label is the last eight characters of the name, and the
// size rounds up to whole kilobytes: 0 bytes gives 0, 1024 gives 1, 1025 gives 2. Only regular
// files whose names start with upper-case "FRL" are listed.
TEST_F(LogSlotsTest, ListsLaterDaysFirstAndRotatedFilesBeforeTheirDay) {
    write("FRLabc20251201", 0);
    write("FRLabc20251201.1", 1024);
    write("FRLabc20251202", 1025);
    write("frlabc20251203", 10);                   // lower case: not a log file
    fs::create_directory(folder() / "FRLfolder");  // not a file
    const Json reply = reply_of(slot->get_log_list());
    EXPECT_EQ(reply["error"], 0);
    EXPECT_EQ(reply["msg"], "");
    EXPECT_EQ(reply["data"], Json::array({
                                 Json::array({"20251202", 2, "FRLabc20251202"}),
                                 Json::array({"251201.1", 1, "FRLabc20251201.1"}),
                                 Json::array({"20251201", 0, "FRLabc20251201"}),
                             }));
}

// With thirty other files present the one log file is not listed; removing one of them lets it be
// listed, so only thirty directory entries are examined.
TEST_F(LogSlotsTest, OnlyTheFirstThirtyNamesCount) {
    // 30 names that sort before the one real log file: it is the 31st and is not looked at.
    for (int i = 0; i < 30; ++i)
        write("ZZ" + std::to_string(100 + i), 1);
    write("FRLabc20251201", 5);
    EXPECT_EQ(reply_of(slot->get_log_list())["data"], Json::array());
    fs::remove(folder() / "ZZ100");
    EXPECT_EQ(reply_of(slot->get_log_list())["data"].size(), 1u);
}

// Each request is checked in turn. Non-JSON and non-object requests give error 1. A bad filename
// or a key that is not exactly six digits as a string gives error 2. A valid name whose file is
// absent gives error 4.
TEST_F(LogSlotsTest, UploadRefusesBadRequestsInOrder) {
    write("FRLabc20251201", 10);
    const struct {
        const char* request;
        int error;
    } cases[] = {
        {"not json", 1},
        {"[1]", 1},
        {R"({"filename": "", "key": "123456"})", 2},
        {R"({"filename": "FRLabc20251201", "key": "12345"})", 2},
        {R"({"filename": "FRLabc20251201", "key": "1234567"})", 2},
        {R"({"filename": "FRLabc20251201", "key": "12a456"})", 2},
        {R"({"filename": "FRLabc20251201", "key": 123456})", 2},
        {R"({"filename": "FRLabc20251201"})", 2},
        {R"({"filename": "../FRLabc20251201", "key": "123456"})", 2},
        {R"({"filename": "a\\b", "key": "123456"})", 2},
        {R"({"filename": "C:x", "key": "123456"})", 2},
        {R"({"filename": "..", "key": "123456"})", 2},
        {R"({"filename": "FRLgone", "key": "123456"})", 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(upload(c.request)["error"], c.error) << c.request;
    }
    // A missing file still answers with an empty array in "data".
    EXPECT_EQ(upload(R"({"filename": "FRLgone", "key": "123456"})")["data"], Json::array());
    // Only two of the thirteen refusals write this line; the others are refused without it.
    EXPECT_EQ(logged("发送日志参数错误："), 2);
    // None of these requests may reach the upload endpoint.
    EXPECT_EQ(backend->count("/api_2.0/upload_log"), 0u);
}

// A successful upload reports error 0. An empty file and a backend refusal both give error 3, and
// the backend's own message is not passed on.
TEST_F(LogSlotsTest, UploadSendsTheFileAndReportsTheOutcome) {
    write("FRLabc20251201", 10);
    write("FRLempty", 0);
    backend->on("/api_2.0/upload_log", FakeBackend::json(FakeBackend::raw_reply(0, "", "")));
    // Full-width digits are digits too and are sent unchanged.
    const Json ok = upload(R"({"filename": "FRLabc20251201", "key": "１２３４５６"})");
    EXPECT_EQ(ok, Json({{"error", 0}, {"msg", "日志上传成功"}, {"data", ""}}));
    ASSERT_EQ(backend->count("/api_2.0/upload_log"), 1u);
    // The key is forwarded exactly as the page sent it, full-width digits included.
    EXPECT_EQ(backend->requests_to("/api_2.0/upload_log")[0].data["key"], "１２３４５６");

    EXPECT_EQ(upload(R"({"filename": "FRLempty", "key": "123456"})")["error"], 3);
    backend->on("/api_2.0/upload_log", FakeBackend::json(FakeBackend::raw_reply(9, "拒绝", "")));
    EXPECT_EQ(upload(R"({"filename": "FRLabc20251201", "key": "123456"})"),
              Json({{"error", 3}, {"msg", "日志上传失败"}, {"data", ""}}));
}

}  // namespace
}  // namespace roomcore::test
