/*
 * Gives each capture test its own temporary folder, points the config's capture and record paths
 * into it, and installs a wall clock that reads `g_clock_s`, so it stands still until `set_clock`
 * or `advance_clock_ms` moves it. SetUp also forces the screen-capture facility on and connects
 * three hub signals to `receiver_`, so that every emission is appended to `events_` in arrival
 * order. TearDown undoes all of this before the base fixture tears down. Tests read the recorded
 * signals through `events`, `payloads` and `wait_events`.
 */
#include "tests/capture/capture_fixture.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>

#include "core/app/config.h"
#include "core/app/custom_signal.h"
#include "core/capture/capture_folder.h"
#include "core/common/clock.h"
#include "core/platform/capture_facility.h"
#include "tests/support/event_pump.h"

namespace roomcore::test {
namespace fs = std::filesystem;

namespace {

// Written by `set_clock` and `advance_clock_ms` and read by the hook installed in SetUp; it is
// atomic so that a read from another thread never sees a torn value.
std::atomic<double> g_clock_s{0.0};

}  // namespace

double fixed_instant_s() {
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 4;
    local.tm_hour = 5;
    local.tm_min = 6;
    local.tm_sec = 7;
    // A value of -1 lets `mktime` decide whether daylight saving applies, so the result is the
    // instant of these fields as local wall time.
    local.tm_isdst = -1;
    // `mktime` reads the fields as local time, so formatting this instant back in local time gives
    // the fixed day and time texts.
    return static_cast<double>(std::mktime(&local));
}

void CaptureTest::SetUp() {
    KnownSettingsTest::SetUp();
    temp = std::make_unique<TempDir>();
    capture_folder = temp->path() / "captures";
    record_folder = temp->path() / "user" / "scc";
    // Only the record folder is made; the capture folder stays absent so tests can check who
    // creates it.
    fs::create_directories(record_folder);
    config().set("/jp/path", capture_folder.string());
    config().set("/jp/config_path", record_folder.string());
    config().set("/bind/data/rid", 1001);
    set_clock(fixed_instant_s());
    // The hook reads the atomic on every call, so the captured code sees whatever the test last
    // set.
    clock::set_wall_clock_for_tests([] { return g_clock_s.load(); });
    // TearDown resets this to `std::nullopt`, so the override never leaks into another test.
    platform::set_screen_capture_available_for_tests(true);

    auto record = [this](const char* name) {
        return [this, name](const QString& payload) {
            events_.push_back({name, payload.toStdString()});
        };
    };
    // Received on this (the user-interface) thread: a signal emitted by a capture thread is
    // queued to it, so the list is only ever touched here.
    connections_ = {
        QObject::connect(signal, &CustomSignal::update_screen_capture_status_sig, &receiver_,
                         record("status")),
        QObject::connect(signal, &CustomSignal::update_auto_screen_capture_status_sig, &receiver_,
                         record("burst")),
        QObject::connect(signal, &CustomSignal::update_screen_capture_folder_info_sig, &receiver_,
                         [this] {
                             events_.push_back({"folder_info", ""});
                         }),
    };
}

void CaptureTest::TearDown() {
    // Disconnecting first stops later emissions from being appended to a fixture that is being
    // torn down.
    for (const auto& c : connections_)
        QObject::disconnect(c);
    capture::set_folder_chooser(nullptr);
    platform::set_screen_capture_available_for_tests(std::nullopt);
    clock::set_wall_clock_for_tests(nullptr);
    KnownSettingsTest::TearDown();
}

bool CaptureTest::wait_events(std::size_t count, std::chrono::milliseconds timeout) {
    // `count` is a total, not a number of new events: with one event already recorded,
    // `wait_events(2)` waits for one more.
    return pump_until([&] { return events_.size() >= count; }, timeout);
}

std::vector<std::string> CaptureTest::payloads(const std::string& name) const {
    std::vector<std::string> found;
    for (const HubEvent& e : events_) {
        // The events are kept in arrival order.
        if (e.signal == name)
            found.push_back(e.payload);
    }
    return found;
}

void CaptureTest::set_clock(double seconds) {
    g_clock_s.store(seconds);
}

void CaptureTest::advance_clock_ms(std::int64_t ms) {
    // For example, 600 ms adds 0.6 s to the stored seconds.
    g_clock_s.store(g_clock_s.load() + static_cast<double>(ms) / 1000.0);
}

std::vector<std::string> CaptureTest::files_below(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    // With the `error_code` overload, a missing folder gives an empty list instead of throwing;
    // the loop also stops at the first error while walking.
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // `is_directory` follows links, so a link to a folder is left out too; the iterator does
        // not follow links by default, so nothing behind such a link is listed.
        if (!it->is_directory())
            found.push_back(fs::relative(it->path(), folder).string());
    }
    // Sorting makes the result independent of the order the file system returns entries in.
    std::sort(found.begin(), found.end());
    return found;
}

void CaptureTest::write_file(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    // The temporary stream closes at the end of this statement, so the file is complete when the
    // function returns; binary mode keeps the bytes untranslated.
    std::ofstream(file, std::ios::binary) << content;
}

std::string CaptureTest::read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A missing file cannot be opened, so the range is empty and the function returns "".
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace roomcore::test
