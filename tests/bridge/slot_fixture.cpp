#include "tests/bridge/slot_fixture.h"

#include "core/app/app_log.h"
#include "core/app/process.h"
#include "core/common/http_client.h"
#include "core/protect/log_transform.h"
#include "tests/support/log_decode.h"

namespace roomcore::test {
namespace {

// One answered request makes sure the fake's accept loop runs before the test may stop it: a stop
// that comes while its listening thread is still starting can leave that thread waiting for good.
void settle(FakeBackend& fake) {
    try {
        http::get(fake.base_url() + "/settle", {}, 5);
    } catch (const std::exception&) {
    }
    fake.clear_requests();
}

TempDir& shared_log_root() {
    static TempDir dir;
    return dir;
}

}  // namespace

void SlotTest::SetUp() {
    install_test_settings();
    backend = std::make_unique<FakeBackend>();
    reset_test_config();
    backend->use_as_api_host();
    settle(*backend);
    static bool logger_ready = false;
    if (!logger_ready) {
        process().app_data_path = shared_log_root().path();
        set_log_name_transform(&text_transform);
        load_logger();
        logger_ready = true;
    }
    data_root = std::make_unique<TempDir>();
    process().app_data_path = data_root->path();
    log_lines_at_start_ = read_log_lines().size();
}

void SlotTest::TearDown() {
    backend.reset();
}

std::vector<std::string> SlotTest::new_log_lines() const {
    std::vector<std::string> lines = read_log_lines();
    std::vector<std::string> decoded;
    for (std::size_t i = log_lines_at_start_; i < lines.size(); ++i) {
        const std::optional<std::string> message = decode_log_line_message(lines[i]);
        decoded.push_back(message ? *message : lines[i]);
    }
    return decoded;
}

int SlotTest::logged(const std::string& text) const {
    int count = 0;
    for (const std::string& line : new_log_lines()) {
        if (line.find(text) != std::string::npos)
            ++count;
    }
    return count;
}

Json SlotTest::reply_of(const QString& text) {
    return Json::parse(text.toStdString());
}

}  // namespace roomcore::test
