#include "tests/backend/backend_env.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/app/app_log.h"
#include "core/app/config.h"
#include "core/app/process.h"
#include "core/backend/platform_user_info.h"
#include "core/common/clock.h"
#include "core/protect/log_transform.h"
#include "tests/support/log_decode.h"
#include "tests/support/test_env.h"

namespace roomcore::test {
namespace {

void open_log_once() {
    static TempDir* data_root = [] {
        auto* dir = new TempDir();  // kept for the whole run: the log stays open
        process().app_data_path = dir->path();
        process().mac = "00000a0b0c0d";
        set_log_name_transform(&text_transform);
        load_logger();
        return dir;
    }();
    process().app_data_path = data_root->path();
}

std::string level_of(const std::string& line) {
    const std::size_t a = line.find(' ');
    const std::size_t b = line.find(' ', a + 1);
    const std::size_t c = line.find(' ', b + 1);
    if (a == std::string::npos || b == std::string::npos || c == std::string::npos)
        return {};
    return line.substr(b + 1, c - b - 1);
}

}  // namespace

InstallSettings backend_test_settings() {
    InstallSettings s = make_test_install_settings();
    s.api_aes_key = "K34VFiiu0qar9xWICc9PPA==";
    s.api_aes_iv = "AAECAwQFBgcICQoLDA0ODw==";
    s.web_aes_iv = "8PHy8/T19vf4+fr7/P3+/w==";
    s.page_aes_key = "/v/pkoZlcxxtao+UZzCDCA==";
    s.pd_aes_key = "jnOw99oOZFLIEPMrgJB55Q==";
    s.pd_aes_iv = "EBESExQVFhcYGRobHB0eHw==";
    s.eup_aes_key = "ABEiM0RVZneImaq7zN3u/w==";
    s.api_sign_salt = "ApiSalt#10";
    return s;
}

std::string unreachable_base_url() {
    // Bind a port without listening, note it, close it: nothing answers there.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

void BackendTest::SetUp() {
    install_test_settings(backend_test_settings());
    reset_test_config();
    open_log_once();
    process().mac = "00000a0b0c0d";
    process().base_headers = {{"User-Agent", "Mozilla/5.0 (test agent)"}};
    backend_ = std::make_unique<FakeBackend>();
    backend_->use_as_api_host();
    config().set("/token", "tok-123");
    backend::set_attempt_pause_for_tests([](std::chrono::milliseconds) {});
    mark();
}

void BackendTest::TearDown() {
    backend_.reset();
    clock::set_wall_clock_for_tests(nullptr);
    backend::set_attempt_pause_for_tests(nullptr);
    reset_test_config();
}

void BackendTest::mark() {
    log_lines_at_mark_ = read_log_lines().size();
}

std::vector<std::string> BackendTest::new_log_messages() const {
    const auto lines = read_log_lines();
    std::vector<std::string> out;
    for (std::size_t i = log_lines_at_mark_; i < lines.size(); ++i) {
        out.push_back(decode_log_line_message(lines[i]).value_or(lines[i]));
    }
    return out;
}

std::vector<std::string> BackendTest::new_log_levels() const {
    const auto lines = read_log_lines();
    std::vector<std::string> out;
    for (std::size_t i = log_lines_at_mark_; i < lines.size(); ++i)
        out.push_back(level_of(lines[i]));
    return out;
}

RecordedRequest BackendTest::only_request(const std::string& path) const {
    const auto found = backend_->requests_to(path);
    EXPECT_EQ(found.size(), 1u) << path;
    return found.empty() ? RecordedRequest{} : found.front();
}

}  // namespace roomcore::test
