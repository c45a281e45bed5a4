#include "tests/protect/protect_env.h"

#include "core/app/app_log.h"
#include "core/app/config.h"
#include "core/app/process.h"
#include "core/protect/log_transform.h"
#include "tests/support/log_decode.h"
#include "tests/support/test_env.h"

namespace roomcore::test {
namespace {

void open_log_once() {
    static TempDir* data_root = [] {
        auto* dir = new TempDir();  // kept for the whole run: the log stays open
        process().app_data_path = dir->path();
        process().mac = "001122334455";
        set_log_name_transform(&text_transform);
        load_logger();
        return dir;
    }();
    (void)data_root;
}

std::string level_of(const std::string& line) {
    // "<date> <time,ms> <LEVEL> ...": the third field.
    const std::size_t a = line.find(' ');
    const std::size_t b = line.find(' ', a + 1);
    const std::size_t c = line.find(' ', b + 1);
    if (a == std::string::npos || b == std::string::npos || c == std::string::npos)
        return {};
    return line.substr(b + 1, c - b - 1);
}

}  // namespace

InstallSettings known_install_settings() {
    InstallSettings s = make_test_install_settings();
    s.api_aes_key = "K34VFiiu0qar9xWICc9PPA==";
    s.api_aes_iv = "AAECAwQFBgcICQoLDA0ODw==";
    s.web_aes_key = "YD3rEBXKcb4rc67whX13gQ==";
    s.web_aes_iv = "8PHy8/T19vf4+fr7/P3+/w==";
    s.page_aes_key = "/v/pkoZlcxxtao+UZzCDCA==";
    s.pd_aes_key = "jnOw99oOZFLIEPMrgJB55Q==";
    s.pd_aes_iv = "EBESExQVFhcYGRobHB0eHw==";
    s.eup_aes_key = "ABEiM0RVZneImaq7zN3u/w==";
    s.sound_aes_key = "Dw4NDAsKCQgHBgUEAwIBAA==";
    s.api_sign_salt = "ApiSalt#10";
    s.web_sign_salt = "WebSalt#0012";
    s.query_sign_salt = "UXVlcnlTYWx0IzEy";
    return s;
}

void ProtectTest::SetUp() {
    install_test_settings(known_install_settings());
    reset_test_config();
    open_log_once();
    mark();
}

void ProtectTest::TearDown() {
    reset_test_config();
}

void ProtectTest::mark() {
    log_lines_at_mark_ = read_log_lines().size();
}

std::vector<std::string> ProtectTest::new_log_messages() const {
    const auto lines = read_log_lines();
    std::vector<std::string> out;
    for (std::size_t i = log_lines_at_mark_; i < lines.size(); ++i) {
        out.push_back(decode_log_line_message(lines[i]).value_or(lines[i]));
    }
    return out;
}

std::vector<std::string> ProtectTest::new_log_levels() const {
    const auto lines = read_log_lines();
    std::vector<std::string> out;
    for (std::size_t i = log_lines_at_mark_; i < lines.size(); ++i)
        out.push_back(level_of(lines[i]));
    return out;
}

}  // namespace roomcore::test
