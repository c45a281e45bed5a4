// No secret reaches a log file: the failure paths whose lines carry the host's mobile number, SMS
// code, password or the room socket token are driven with recognisable values, then every log file
// of this run is decoded and searched for them.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/app/app_log.h"
#include "core/backend/host_account.h"
#include "core/common/json.h"
#include "core/room/chat_address.h"
#include "tests/fakes/fake_platform_http.h"
#include "tests/fakes/fake_platform_room.h"
#include "tests/fakes/fake_room_socket.h"
#include "tests/support/log_decode.h"
#include "tests/support/test_env.h"

namespace roomcore::test {
namespace {

constexpr const char* kMobile = "13955501234";
constexpr const char* kMobileHead = "1395550";
constexpr const char* kSmsCode = "918273";
constexpr const char* kPassword = "pw-Zq81x";
constexpr const char* kSocketToken = "sock-Tk55aa";

TEST(SecretLog, NoSecretInAnyLogFileOfTheRun) {
    install_test_settings();
    reset_test_config();  // the backend at a closed port: every call fails and logs why
    FakePlatformHttp http;
    FakeRoomSocket room;
    FakePlatformRoom platform{http, room};
    http.use_as_platform_service_host();

    backend::send_sms_code(kMobile);
    backend::login_qrx(kMobile, kPassword);
    backend::register_acc(Json{{"mobile", kMobile},
                               {"pwd", kPassword},
                               {"v_code", kSmsCode},
                               {"inv_code", "INV"},
                               {"nickname", "主播"}});
    const std::string token = kSocketToken;
    platform.script_scheduler({
        // Refused, with the token in the answer.
        ScriptedReply{200, R"({"code": 1, "data": {"soctoken": ")" + token + R"("}})"},
        // Accepted but incomplete: the whole answer text is logged.
        ScriptedReply{200, R"({"code": 0, "data": {"soctoken": ")" + token + R"(", "addrs": []}})"},
    });
    get_ws_addr(Json(10001), "");
    get_ws_addr(Json(10001), "");

    const std::filesystem::path log_file = log_file_path();
    ASSERT_FALSE(log_file.empty());
    std::size_t messages = 0;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(log_file.parent_path())) {
        if (!entry.is_regular_file())
            continue;
        for (const std::string& line : read_lines(entry.path())) {
            const auto message = decode_log_line_message(line);
            const std::string text = message ? *message : line;
            ++messages;
            for (const char* secret : {kMobileHead, kSmsCode, kPassword, kSocketToken}) {
                EXPECT_EQ(text.find(secret), std::string::npos)
                    << secret << " in " << entry.path() << ": " << text;
            }
        }
    }
    // The failures above were logged (masked), so the search had something to read.
    EXPECT_GE(messages, 5u);
}

}  // namespace
}  // namespace roomcore::test
