#pragma once
// Fixture of the capture tests: known settings, the default settings record, a capture folder and
// a per-user record folder of their own, a controllable wall clock, and a recorder of the hub's
// capture signals in arrival order.

#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/common/json.h"
#include "tests/support/known_settings_fixture.h"
#include "tests/support/test_env.h"

namespace roomcore::test {

// One emission of a capture signal as the user-interface thread received it.
struct HubEvent {
    std::string signal;   // "status", "folder_info" or "burst"
    std::string payload;  // the text argument ("" for folder_info)
};

class CaptureTest : public KnownSettingsTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the event loop until `count` events arrived (bounded); answers whether they did.
    bool wait_events(std::size_t count,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // The events received so far, and only those of one signal.
    const std::vector<HubEvent>& events() const { return events_; }
    std::vector<std::string> payloads(const std::string& signal) const;

    // The wall clock stands still at `seconds` until moved.
    void set_clock(double seconds);
    void advance_clock_ms(std::int64_t ms);

    // Every file below `folder`, as paths relative to it, sorted.
    static std::vector<std::string> files_below(const std::filesystem::path& folder);
    static void write_file(const std::filesystem::path& file, const std::string& content);
    static std::string read_file(const std::filesystem::path& file);

    std::unique_ptr<TempDir> temp;
    std::filesystem::path capture_folder;  // config /jp/path, not created
    std::filesystem::path record_folder;   // config /jp/config_path, created

private:
    QObject receiver_;  // lives on the user-interface thread
    std::vector<HubEvent> events_;
    std::vector<QMetaObject::Connection> connections_;
};

// A fixed instant (2026-03-04 05:06:07 local time) and its texts.
double fixed_instant_s();
inline constexpr const char* kFixedDay = "20260304";
inline constexpr const char* kFixedTime = "20260304-050607";

}  // namespace roomcore::test
