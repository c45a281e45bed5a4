// What waits for the page: the hub's backlog between the room's threads and the user-interface
// thread hands the page no more than it takes, refuses what it may leave out at its ceiling and
// keeps only the newest of what only the newest matters.

#include <gtest/gtest.h>

#include <QObject>
#include <QString>
#include <memory>
#include <thread>
#include <vector>

#include "core/app/custom_signal.h"
#include "core/app/hub_backlog.h"
#include "tests/fakes/room_harness.h"
#include "tests/support/event_pump.h"

namespace roomcore::test {
namespace {

using Waiting = HubBacklog::Waiting;

// A page that runs the scripts it is handed only when the test says so: each push it gets holds
// the token of a script at the page until released.
class HeldPage {
public:
    HeldPage() {
        QObject::connect(roomcore::signal, &CustomSignal::update_robot_status_sig, &context_,
                         [this](const QString& text) {
                             got.push_back(text.toStdString());
                             held_.push_back(hub_backlog().script_at_page());
                         });
        QObject::connect(roomcore::signal, &CustomSignal::update_viewer_num_info_sig, &context_,
                         [this](const QString& text) { got.push_back(text.toStdString()); });
    }
    void run(std::size_t scripts) {
        for (std::size_t i = 0; i < scripts && !held_.empty(); ++i)
            held_.erase(held_.begin());
    }
    void run_all() { held_.clear(); }

    std::vector<std::string> got;

private:
    QObject context_;
    std::vector<std::shared_ptr<void>> held_;
};

class PageBacklog : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pump_until([] { return hub_backlog().sizes().waiting == 0; }, 5s));
        clear_pushes();
    }
    void TearDown() override { EXPECT_TRUE(deliver_all()); }

    // The page runs what it gets until nothing waits.
    bool deliver_all() {
        return pump_until(
            [&] {
                page_.run_all();
                return hub_backlog().sizes().waiting == 0;
            },
            10s);
    }

    // `n` pushes from a worker thread, as the room's client thread makes them; how many were
    // refused.
    static std::size_t put_from_worker(
        std::size_t n, Waiting waiting, std::size_t keep = 1,
        HubBacklog::Signal signal = &CustomSignal::update_robot_status_sig, std::size_t chars = 1) {
        std::size_t refused = 0;
        std::thread worker([&] {
            for (std::size_t i = 0; i < n; ++i) {
                const QString payload = QString::number(i) + QString(static_cast<int>(chars), 'x');
                if (!hub_backlog().put(signal, payload, waiting, keep))
                    ++refused;
            }
        });
        worker.join();
        return refused;
    }

    HeldPage page_;
};

TEST_F(PageBacklog, HandsThePageAtMostEightScriptsItHasNotRun) {
    EXPECT_EQ(put_from_worker(20, Waiting::Kept), 0u);
    pump_for(50ms);
    EXPECT_EQ(page_.got.size(), 8u);
    EXPECT_EQ(hub_backlog().sizes().waiting, 12u);
    EXPECT_EQ(hub_backlog().sizes().at_page, 8u);

    page_.run(3);
    pump_for(50ms);
    EXPECT_EQ(page_.got.size(), 11u);
    ASSERT_TRUE(deliver_all());
    EXPECT_EQ(page_.got.size(), 20u);
    // In the order they were made.
    for (std::size_t i = 0; i < page_.got.size(); ++i)
        EXPECT_EQ(page_.got[i], std::to_string(i) + "x");
}

// Pushes that may be left out are refused at 256 waiting or 4 MiB, the program's own never.
TEST_F(PageBacklog, RefusesWhatMayBeLeftOutAtItsCeiling) {
    EXPECT_EQ(put_from_worker(300, Waiting::Counted), 44u);
    EXPECT_EQ(put_from_worker(3, Waiting::Kept), 0u);
    EXPECT_EQ(hub_backlog().sizes().waiting, 259u);
    ASSERT_TRUE(deliver_all());
    EXPECT_EQ(page_.got.size(), 259u);

    // Three pushes of 1.5 MiB (two bytes a character): the third passes 4 MiB.
    page_.got.clear();
    EXPECT_EQ(
        put_from_worker(3, Waiting::Counted, 1, &CustomSignal::update_robot_status_sig, 768 * 1024),
        1u);
    EXPECT_LE(hub_backlog().sizes().waiting_bytes, 4u << 20);
}

// Of the viewer counts only the newest waits; of the voice announcements the newest three (the
// first two and the last).
TEST_F(PageBacklog, KeepsOnlyTheNewestOfWhatOnlyTheNewestMatters) {
    EXPECT_EQ(put_from_worker(5, Waiting::Newest, 1, &CustomSignal::update_viewer_num_info_sig),
              0u);
    EXPECT_EQ(hub_backlog().sizes().waiting, 1u);
    ASSERT_TRUE(pump_until([&] { return !page_.got.empty(); }, 5s));
    EXPECT_EQ(page_.got, std::vector<std::string>{"4x"});

    page_.got.clear();
    EXPECT_EQ(put_from_worker(6, Waiting::Newest, 3, &CustomSignal::update_viewer_num_info_sig),
              0u);
    ASSERT_TRUE(pump_until([&] { return page_.got.size() == 3; }, 5s));
    EXPECT_EQ(page_.got, (std::vector<std::string>{"0x", "1x", "5x"}));
}

// Signals that carry nothing or a hot-key event wait in the same line as the pushes, and reach
// the user-interface thread with what they carry, in the order they were handed over.
TEST_F(PageBacklog, EveryShapeOfSignalWaitsInTheSameLine) {
    std::vector<std::string> got;
    QObject context;
    QObject::connect(roomcore::signal, &CustomSignal::update_screen_capture_folder_info_sig,
                     &context, [&] { got.push_back("folder"); });
    QObject::connect(roomcore::signal, &CustomSignal::set_stop_hot_key_sig, &context,
                     [&](HotKeyEvent event) { got.push_back("stop " + std::to_string(event.id)); });
    QObject::connect(roomcore::signal, &CustomSignal::set_hot_key_sig, &context,
                     [&](const QString& sound, HotKeyEvent event) {
                         got.push_back(sound.toStdString() + " " + std::to_string(event.id));
                     });
    QObject::connect(roomcore::signal, &CustomSignal::update_robot_status_sig, &context,
                     [&](const QString& text) { got.push_back(text.toStdString()); });

    std::vector<std::shared_ptr<void>> scripts_at_page;
    for (std::size_t i = 0; i < HubBacklog::kMostAtPage; ++i)
        scripts_at_page.push_back(hub_backlog().script_at_page());
    std::thread([] {
        auto& backlog = hub_backlog();
        backlog.put(&CustomSignal::update_robot_status_sig, QStringLiteral("已停止"),
                    Waiting::Kept);
        backlog.put(&CustomSignal::update_screen_capture_folder_info_sig, Waiting::Kept);
        backlog.put(&CustomSignal::set_hot_key_sig, QStringLiteral("音效"), HotKeyEvent{7},
                    Waiting::Kept);
        backlog.put(&CustomSignal::set_stop_hot_key_sig, HotKeyEvent{8}, Waiting::Kept);
        backlog.put(&CustomSignal::update_robot_status_sig, QStringLiteral("4004"), Waiting::Kept);
    }).join();
    pump_for(50ms);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(hub_backlog().sizes().waiting, 5u);

    scripts_at_page.clear();
    ASSERT_TRUE(deliver_all());
    EXPECT_EQ(got, (std::vector<std::string>{"已停止", "folder", "音效 7", "stop 8", "4004"}));
}

}  // namespace
}  // namespace roomcore::test
