// Capture bursts: the shots and their files, the 2103/2104 pushes, supersession through the
// newest id, failures, hostile tags, and the refusal where captures cannot run on threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "core/app/config.h"
#include "core/app/custom_signal.h"
#include "core/app/hub_backlog.h"
#include "core/capture/capture_burst.h"
#include "core/platform/capture_facility.h"
#include "tests/capture/capture_fixture.h"
#include "tests/support/event_pump.h"

namespace roomcore::test {
namespace {
namespace fs = std::filesystem;
using capture::burst_status;
using capture::request_capture_burst;

class CaptureBurstTest : public CaptureTest {
protected:
    void SetUp() override {
        CaptureTest::SetUp();
        set_shots(3, 40);
    }
    void set_shots(int count, int interval_ms) {
        config().set("/general/auto_jp_count", count);
        config().set("/general/auto_jp_interval", interval_ms);
    }
    std::int64_t fixed_id() const { return static_cast<std::int64_t>(fixed_instant_s()); }
    std::string burst_file(const std::string& tag) const {
        return std::string(kFixedDay) + "/1001-" + kFixedTime + "-" + tag + ".jpg";
    }
    // Runs the event loop until the burst pushes include `text`.
    bool wait_burst_push(const std::string& text) {
        return pump_until(
            [&] {
                const auto pushed = payloads("burst");
                return std::find(pushed.begin(), pushed.end(), text) != pushed.end();
            },
            std::chrono::seconds(20));
    }
};

TEST_F(CaptureBurstTest, StatusPayloads) {
    EXPECT_EQ(burst_status(2103, 1700000000, "5200-跑车"),
              R"({"error": 2103, "msg": "\u6b63\u5728\u81ea\u52a8\u622a\u5c4f", )"
              R"("data": {"id": 1700000000, "tag": "5200-\u8dd1\u8f66"}})");
    EXPECT_EQ(burst_status(2104, 1, "x"),
              R"({"error": 2104, "msg": "\u81ea\u52a8\u622a\u5c4f\u5b8c\u6210", )"
              R"("data": {"id": 1, "tag": "x"}})");
}

TEST_F(CaptureBurstTest, ABurstTakesItsShotsAndEnds) {
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(request_capture_burst(QStringLiteral("5200-跑车")));
    ASSERT_TRUE(wait_events(3));
    const auto took = std::chrono::steady_clock::now() - started;

    ASSERT_EQ(events().size(), 3u);
    EXPECT_EQ(events()[0].payload, burst_status(2103, fixed_id(), "5200-跑车"));
    EXPECT_EQ(events()[1].payload, burst_status(2104, fixed_id(), "5200-跑车"));
    EXPECT_EQ(events()[2].signal, "folder_info");
    // Three shots within one (frozen) clock second share one file name.
    EXPECT_EQ(files_below(capture_folder), std::vector<std::string>{burst_file("5200-跑车")});
    EXPECT_EQ(config().get("/jp/cur_id"), 0);
    // The first wait and every shot's spacing, the last one included.
    EXPECT_GE(took, std::chrono::milliseconds(500 + 3 * 40));
}

// A burst's statuses are hand-overs like the rest, in the order made: while the user-interface
// thread is busy (it takes nothing until the burst has ended), the burst's start and end keep
// their places between what another thread handed over before the burst and the statistics push
// the burst hands over after its end.
TEST_F(CaptureBurstTest, ItsStatusesKeepTheirPlaceAmongTheHandOvers) {
    set_shots(0, 40);
    std::thread([] {
        hub_backlog().put(&CustomSignal::update_screen_capture_status_sig, QStringLiteral("before"),
                          HubBacklog::Waiting::Kept);
    }).join();
    // The burst clears its id once it has handed everything over.
    config().set("/jp/cur_id", -1);
    ASSERT_TRUE(request_capture_burst(QStringLiteral("t")));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (config().get("/jp/cur_id") != Json(0) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(config().get("/jp/cur_id"), Json(0));

    ASSERT_TRUE(wait_events(4));
    pump_for(std::chrono::milliseconds(50));
    ASSERT_EQ(events().size(), 4u);
    EXPECT_EQ(events()[0].payload, "before");
    EXPECT_EQ(events()[1].payload, burst_status(2103, fixed_id(), "t"));
    EXPECT_EQ(events()[2].payload, burst_status(2104, fixed_id(), "t"));
    EXPECT_EQ(events()[3].signal, "folder_info");
}

TEST_F(CaptureBurstTest, NoShotsAndNoStatisticsPush) {
    set_shots(0, 40);
    config().set("/general/is_update_jp", 0);
    ASSERT_TRUE(request_capture_burst(QStringLiteral("t")));
    ASSERT_TRUE(wait_burst_push(burst_status(2104, fixed_id(), "t")));
    pump_for(std::chrono::milliseconds(50));
    EXPECT_EQ(payloads("burst"), (std::vector<std::string>{burst_status(2103, fixed_id(), "t"),
                                                           burst_status(2104, fixed_id(), "t")}));
    EXPECT_TRUE(payloads("folder_info").empty());
    EXPECT_FALSE(fs::exists(capture_folder));
}

TEST_F(CaptureBurstTest, ANewerBurstStopsTheOlderOne) {
    set_shots(60, 50);
    ASSERT_TRUE(request_capture_burst(QStringLiteral("old")));
    ASSERT_TRUE(wait_burst_push(burst_status(2103, fixed_id(), "old")));
    pump_for(std::chrono::milliseconds(1000));  // into the older burst's shots

    set_clock(fixed_instant_s() + 1);
    set_shots(2, 50);
    ASSERT_TRUE(request_capture_burst(QStringLiteral("new")));
    ASSERT_TRUE(wait_burst_push(burst_status(2104, fixed_id() + 1, "new")));
    pump_for(std::chrono::milliseconds(300));

    // The older burst ended silently; the newer one ran to its end and cleared its id.
    EXPECT_EQ(payloads("burst"),
              (std::vector<std::string>{burst_status(2103, fixed_id(), "old"),
                                        burst_status(2103, fixed_id() + 1, "new"),
                                        burst_status(2104, fixed_id() + 1, "new")}));
    EXPECT_EQ(payloads("folder_info").size(), 1u);
    EXPECT_EQ(config().get("/jp/cur_id"), 0);
}

TEST_F(CaptureBurstTest, BurstsOfTheSameSecondShareTheirId) {
    // The first to end clears the shared id; the other then stops after its current shot.
    set_shots(60, 50);
    ASSERT_TRUE(request_capture_burst(QStringLiteral("long")));
    ASSERT_TRUE(wait_burst_push(burst_status(2103, fixed_id(), "long")));
    pump_for(std::chrono::milliseconds(1000));  // the long burst has read its count
    set_shots(1, 50);
    ASSERT_TRUE(request_capture_burst(QStringLiteral("short")));
    ASSERT_TRUE(wait_burst_push(burst_status(2104, fixed_id(), "short")));
    pump_for(std::chrono::milliseconds(600));
    const auto pushed = payloads("burst");
    EXPECT_EQ(std::count(pushed.begin(), pushed.end(), burst_status(2104, fixed_id(), "long")), 0);
    EXPECT_EQ(config().get("/jp/cur_id"), 0);
}

TEST_F(CaptureBurstTest, AFailedBurstLogsAndStillEnds) {
    const struct {
        const char* name;
        std::function<void()> prepare;
        const char* logged;
    } cases[] = {
        {"count not a whole number", [&] { config().set("/general/auto_jp_count", "6"); },
         "TypeError("},
        {"interval missing", [&] { config().set("/general/auto_jp_interval", nullptr); },
         "KeyError("},
        {"day folder cannot be made",
         [&] {
             write_file(temp->path() / "a-file", "x");
             config().set("/jp/path", (temp->path() / "a-file").string());
         },
         "OSError("},
    };
    std::int64_t id = fixed_id();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_clock(static_cast<double>(++id));
        set_shots(2, 20);
        config().set("/jp/path", capture_folder.string());
        c.prepare();
        mark();
        ASSERT_TRUE(request_capture_burst(QStringLiteral("t")));
        ASSERT_TRUE(wait_burst_push(burst_status(2104, id, "t")));
        const auto lines = new_log_messages();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("自动截屏失败(" + std::to_string(id) + ")：" + c.logged, 0), 0u)
            << lines[0];
        EXPECT_EQ(config().get("/jp/cur_id"), 0);
    }
}

TEST_F(CaptureBurstTest, HostileTagsNeverWriteOutsideTheDayFolder) {
    set_shots(1, 10);
    config().set("/general/is_update_jp", 0);
    const char* tags[] = {"../../escaped", "a/b", "a\\b", "..", "x..y", "line\nbreak", "bell\x07"};
    std::int64_t id = fixed_id();
    for (const char* tag : tags) {
        SCOPED_TRACE(tag);
        set_clock(static_cast<double>(++id));
        ASSERT_TRUE(request_capture_burst(QString::fromUtf8(tag)));
        ASSERT_TRUE(wait_burst_push(burst_status(2104, id, tag)));
    }
    // The day folders were made; no file was written anywhere.
    EXPECT_EQ(files_below(temp->path()), std::vector<std::string>{});
}

TEST_F(CaptureBurstTest, RefusedWithoutTheFacility) {
    platform::set_screen_capture_available_for_tests(false);
    EXPECT_FALSE(request_capture_burst(QStringLiteral("5200-跑车")));
    pump_for(std::chrono::milliseconds(700));
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(new_log_messages(), std::vector<std::string>{"当前系统暂不支持自动截屏"});
    EXPECT_FALSE(fs::exists(capture_folder));
}

}  // namespace
}  // namespace roomcore::test
