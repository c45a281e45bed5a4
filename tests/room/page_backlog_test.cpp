// What waits for the user-interface thread and the page: the hub's backlog hands everything over
// at once and in order, hands the page no more than it takes, refuses what it may leave out at
// each step's bound, never holds a request back because the page is behind, keeps the page's line
// within its bound however long the page is held, and keeps only the newest of what only the
// newest matters.

#include <gtest/gtest.h>

#include <QObject>
#include <QString>
#include <memory>
#include <thread>
#include <vector>

#include "core/app/app_log.h"
#include "core/app/custom_signal.h"
#include "core/app/hub_backlog.h"
#include "core/messages/room_context.h"
#include "tests/fakes/room_harness.h"
#include "tests/support/event_pump.h"
#include "tests/support/log_watch.h"
#include "tests/support/test_env.h"

namespace roomcore::test {
namespace {

using Waiting = HubBacklog::Waiting;

// A page that runs the scripts it is handed only when the test says so. It takes the pushes of
// the bot-account signal, as the bridge's push slot hands them on, and holds each script's place
// at the page until it runs it.
class HeldPage {
public:
    HeldPage() {
        current() = this;
        QObject::connect(roomcore::signal, &CustomSignal::update_robot_fx_info_sig, &context_,
                         [](const QString& text) { hub_backlog().to_page(text, &HeldPage::take); });
    }
    ~HeldPage() { current() = nullptr; }
    HeldPage(const HeldPage&) = delete;
    HeldPage& operator=(const HeldPage&) = delete;

    // Runs the first `scripts` it holds.
    void run(std::size_t scripts) {
        for (std::size_t i = 0; i < scripts && !held_.empty(); ++i)
            held_.erase(held_.begin());
    }
    void run_all() { held_.clear(); }

    std::vector<std::string> got;  // the scripts handed to the page, in order

private:
    static HeldPage*& current() {
        static HeldPage* page = nullptr;
        return page;
    }
    static void take(const QString& script, std::shared_ptr<void> until_run) {
        if (HeldPage* page = current()) {
            page->got.push_back(script.toStdString());
            page->held_.push_back(std::move(until_run));
        }
    }

    QObject context_;
    std::vector<std::shared_ptr<void>> held_;
};

// A room connection's requests and pushes as the room's client thread hands them over, without a
// connection.
class RoomWithoutConnection : public RoomContext {
public:
    void send_text_frame(std::string_view) override {}
    void login_auth(const Json&) override {}
    void notify_page(int, const Json&) override {}
    void like_song(const Json&, const Json&) override {}
};

// What the hub emits of a request signal, in order.
class Requests {
public:
    Requests() {
        QObject::connect(roomcore::signal, &CustomSignal::automatic_screen_capture_sig, &context_,
                         [this](const QString& tag) { got.push_back(tag.toStdString()); });
        QObject::connect(roomcore::signal, &CustomSignal::play_tts_sound_sig, &context_,
                         [this](const QString& request) { got.push_back(request.toStdString()); });
    }
    std::vector<std::string> got;

private:
    QObject context_;
};

class PageBacklog : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pump_until([] { return hub_backlog().sizes().waiting == 0; }, 5s));
        clear_pushes();
    }
    void TearDown() override {
        held_places_.clear();
        EXPECT_TRUE(deliver_all());
    }

    // The pages run what they get until nothing waits.
    bool deliver_all() {
        return pump_until(
            [&] {
                page_.run_all();
                return hub_backlog().sizes().waiting == 0;
            },
            10s);
    }

    // Every place at the page taken: the pages the harness records (which run what they get at
    // once) are behind until let go.
    void hold_the_page() {
        for (std::size_t i = 0; i < HubBacklog::kMostAtPage; ++i)
            held_places_.push_back(hub_backlog().script_at_page());
    }
    void let_the_page_go() { held_places_.clear(); }

    // `n` hand-overs from a worker thread, as the room's client thread makes them; how many were
    // refused.
    static std::size_t put_from_worker(
        std::size_t n, Waiting waiting, std::size_t keep = 1,
        HubBacklog::Signal signal = &CustomSignal::update_robot_fx_info_sig,
        std::size_t chars = 1) {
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

    static std::vector<std::string> texts_of(const std::string& signal) {
        std::vector<std::string> texts;
        for (const Push& push : pushes_of(signal))
            texts.push_back(push.text);
        return texts;
    }

    HeldPage page_;
    std::vector<std::shared_ptr<void>> held_places_;
};

// While the page is held with its line full, the room's requests (capture bursts, voice
// announcements) are handed over and act one after another, at the pace they come.
TEST_F(PageBacklog, RequestsActWhileThePageIsHeldWithItsLineFull) {
    hold_the_page();
    EXPECT_EQ(put_from_worker(300, Waiting::Counted), 300u - HubBacklog::kMostForPage);
    ASSERT_TRUE(
        pump_until([] { return hub_backlog().sizes().for_page == HubBacklog::kMostForPage; }, 5s));

    Requests requests;
    RoomWithoutConnection room;
    std::vector<std::string> asked;
    for (int i = 0; i < 20; ++i) {
        asked.push_back("5200-跑车" + std::to_string(i));
        asked.push_back(R"({"text": "欢迎)" + std::to_string(i) + R"("})");
        std::thread([&] {
            room.automatic_screen_capture(asked[asked.size() - 2]);
            room.play_tts_sound(asked.back());
        }).join();
        ASSERT_TRUE(pump_until([&] { return requests.got.size() == asked.size(); }, 5s))
            << "request " << i << " did not act";
    }
    EXPECT_EQ(requests.got, asked);
    // The page ran nothing meanwhile.
    EXPECT_EQ(hub_backlog().sizes().for_page, HubBacklog::kMostForPage);
    EXPECT_TRUE(page_.got.empty());
}

// A request refused because the user-interface thread itself is behind (it took nothing while
// 256 hand-overs came) is told in the log as the request it is, not as a page push.
TEST_F(PageBacklog, ARefusedRequestIsToldAsTheRequestItIs) {
    static int runs = 0;
    const std::string marker = "refused requests #" + std::to_string(++runs);
    log_line(LogLevel::Info, __LINE__, marker);
    EXPECT_EQ(put_from_worker(300, Waiting::Counted), 300u - HubBacklog::kMostHandedOver);
    {
        RoomWithoutConnection room;
        std::thread([&] {
            room.automatic_screen_capture("5200-跑车");
            room.play_tts_sound(R"({"text": "欢迎光临"})");
        }).join();
    }
    ASSERT_TRUE(deliver_all());
    std::vector<test::LoggedLine> lines;
    bool after_marker = false;
    for (const std::string& line : read_lines(log_file_path())) {
        if (after_marker)
            lines.push_back(test::logged_line(line));
        after_marker = after_marker || line.ends_with(" " + marker);
    }
    EXPECT_EQ(
        lines,
        (std::vector<test::LoggedLine>{
            test::transformed_line("WARNING", "界面线程积压已满，请求未送达(自动截屏)：5200-跑车"),
            test::transformed_line(
                "WARNING", R"(界面线程积压已满，请求未送达(语音播报)：{"text": "欢迎光临"})"),
        }));
}

// However long the page is held, its line stays within its bound: once it is full, notices are
// refused and a status of the program's own takes the place of those of its kind that wait. The
// page, running again, is handed what waited before the line filled and then the newest status
// of each kind, in the order they were made.
TEST_F(PageBacklog, TheLineOfAHeldPageKeepsItsBoundAndTheNewestStatusOfEachKind) {
    hold_the_page();
    hub_backlog().reset_most_for_tests();
    EXPECT_EQ(put_from_worker(300, Waiting::Counted), 300u - HubBacklog::kMostForPage);
    ASSERT_TRUE(
        pump_until([] { return hub_backlog().sizes().for_page == HubBacklog::kMostForPage; }, 5s));

    // Statuses of two kinds, as a reconnection or a capture burst makes them, for as long as the
    // page is held: more than the line holds.
    for (int round = 0; round < 3; ++round) {
        std::thread([round] {
            for (int i = 0; i < 200; ++i) {
                const QString n = QString::number(round * 200 + i);
                hub_backlog().put(&CustomSignal::update_robot_status_sig, "运行中" + n,
                                  Waiting::Kept);
                hub_backlog().put(&CustomSignal::stop_robot_callback_sig, "已停止" + n,
                                  Waiting::Kept);
            }
        }).join();
        ASSERT_TRUE(pump_until(
            [] {
                const HubBacklog::Sizes sizes = hub_backlog().sizes();
                return sizes.waiting == sizes.for_page;
            },
            5s));
        EXPECT_EQ(put_from_worker(1, Waiting::Counted), 1u) << "a notice joined a full line";
    }
    const HubBacklog::Sizes held = hub_backlog().sizes();
    EXPECT_EQ(held.for_page, HubBacklog::kMostForPage + 2);
    EXPECT_LE(held.most_for_page, HubBacklog::kMostForPage + 2);
    EXPECT_LE(held.most_for_page_bytes, HubBacklog::kMostForPageBytes);

    let_the_page_go();
    ASSERT_TRUE(deliver_all());
    ASSERT_EQ(page_.got.size(), HubBacklog::kMostForPage);
    for (std::size_t i = 0; i < page_.got.size(); ++i)
        EXPECT_EQ(page_.got[i], std::to_string(i) + "x");
    const std::vector<Push> statuses = pushes();
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0].signal, "update_robot_status_sig");
    EXPECT_EQ(statuses[0].text, "运行中599");
    EXPECT_EQ(statuses[1].signal, "stop_robot_callback_sig");
    EXPECT_EQ(statuses[1].text, "已停止599");
}

TEST_F(PageBacklog, HandsThePageAtMostEightScriptsItHasNotRun) {
    EXPECT_EQ(put_from_worker(20, Waiting::Kept), 0u);
    // Every push was handed over at once; the scripts the page has no place for wait.
    ASSERT_TRUE(pump_until([] { return hub_backlog().sizes().for_page == 12; }, 5s));
    pump_for(50ms);
    EXPECT_EQ(page_.got.size(), 8u);
    EXPECT_EQ(hub_backlog().sizes().waiting, 12u);
    EXPECT_EQ(hub_backlog().sizes().at_page, 8u);

    page_.run(3);
    ASSERT_TRUE(pump_until([&] { return page_.got.size() == 11; }, 5s));
    pump_for(50ms);
    EXPECT_EQ(page_.got.size(), 11u);
    ASSERT_TRUE(deliver_all());
    EXPECT_EQ(page_.got.size(), 20u);
    // In the order they were made.
    for (std::size_t i = 0; i < page_.got.size(); ++i)
        EXPECT_EQ(page_.got[i], std::to_string(i) + "x");
}

// Pushes that may be left out are refused at 256 waiting or 4 MiB, counted over what waits to be
// handed over and what waits for the page; the program's own never.
TEST_F(PageBacklog, RefusesWhatMayBeLeftOutAtItsBound) {
    // This thread takes nothing meanwhile: everything waits to be handed over.
    EXPECT_EQ(put_from_worker(300, Waiting::Counted), 44u);
    EXPECT_EQ(put_from_worker(3, Waiting::Kept), 0u);
    EXPECT_EQ(hub_backlog().sizes().waiting, 259u);

    // Handed over, they wait for the page: 8 at it, 251 behind, still under the bound.
    ASSERT_TRUE(pump_until([] { return hub_backlog().sizes().for_page == 251; }, 5s));
    EXPECT_EQ(hub_backlog().sizes().waiting, 251u);
    EXPECT_EQ(put_from_worker(10, Waiting::Counted), 5u);
    // The program's own are never refused: at the full line the first takes the place of the
    // three of its kind that wait there, and the line has room again for one more.
    EXPECT_EQ(put_from_worker(2, Waiting::Kept), 0u);
    ASSERT_TRUE(pump_until([] { return hub_backlog().sizes().for_page == 255; }, 5s));
    EXPECT_EQ(put_from_worker(2, Waiting::Counted), 1u);
    ASSERT_TRUE(deliver_all());
    EXPECT_EQ(page_.got.size(), 264u);

    // Three pushes of 1.5 MiB (two bytes a character): the third passes 4 MiB.
    EXPECT_EQ(put_from_worker(3, Waiting::Counted, 1, &CustomSignal::update_robot_fx_info_sig,
                              768 * 1024),
              1u);
    EXPECT_LE(hub_backlog().sizes().waiting_bytes, 4u << 20);
}

// Of the viewer counts only the newest waits, also where the one before waits as a script for the
// page; of the voice announcements the newest three (the first two and the last).
TEST_F(PageBacklog, KeepsOnlyTheNewestOfWhatOnlyTheNewestMatters) {
    const char* viewers = "update_viewer_num_info_sig";
    EXPECT_EQ(put_from_worker(5, Waiting::Newest, 1, &CustomSignal::update_viewer_num_info_sig),
              0u);
    EXPECT_EQ(hub_backlog().sizes().waiting, 1u);
    ASSERT_TRUE(pump_until([&] { return !pushes_of(viewers).empty(); }, 5s));
    EXPECT_EQ(texts_of(viewers), std::vector<std::string>{"4x"});

    clear_pushes();
    EXPECT_EQ(put_from_worker(6, Waiting::Newest, 3, &CustomSignal::update_viewer_num_info_sig),
              0u);
    ASSERT_TRUE(pump_until([&] { return pushes_of(viewers).size() == 3; }, 5s));
    EXPECT_EQ(texts_of(viewers), (std::vector<std::string>{"0x", "1x", "5x"}));

    // The page is behind: a count handed over waits for it as a script, and the next takes its
    // place there.
    clear_pushes();
    hold_the_page();
    EXPECT_EQ(put_from_worker(1, Waiting::Newest, 1, &CustomSignal::update_viewer_num_info_sig),
              0u);
    ASSERT_TRUE(pump_until([] { return hub_backlog().sizes().for_page == 1; }, 5s));
    std::thread([] {
        hub_backlog().put(&CustomSignal::update_viewer_num_info_sig, QStringLiteral("newer"),
                          Waiting::Newest);
    }).join();
    EXPECT_EQ(hub_backlog().sizes().waiting, 1u);
    ASSERT_TRUE(pump_until([] { return hub_backlog().sizes().for_page == 1; }, 5s));
    EXPECT_EQ(hub_backlog().sizes().waiting, 1u);
    let_the_page_go();
    ASSERT_TRUE(pump_until([&] { return !pushes_of(viewers).empty(); }, 5s));
    pump_for(50ms);
    EXPECT_EQ(texts_of(viewers), std::vector<std::string>{"newer"});
}

// While the page is behind, whatever the threads hand over reaches the user-interface thread at
// once and in the order given, whatever it carries (a text, nothing, a hot-key event); only the
// pushes wait for the page, in the order they were made. A push that the user-interface thread
// hands over itself waits behind them; one it makes outside a hand-over (as a sign-in does, before
// its reply) goes to the page at once.
TEST_F(PageBacklog, OnlyThePushesWaitForThePage) {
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

    hold_the_page();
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
    ASSERT_TRUE(pump_until([&] { return got.size() == 5; }, 5s));
    EXPECT_EQ(got, (std::vector<std::string>{"已停止", "folder", "音效 7", "stop 8", "4004"}));
    EXPECT_TRUE(pushes().empty());
    EXPECT_EQ(hub_backlog().sizes().for_page, 2u);

    // This thread's own hand-over, made after them, runs after them.
    hub_backlog().put(&CustomSignal::update_robot_status_sig, QStringLiteral("运行中"),
                      Waiting::Kept);
    emit roomcore::signal->update_acc_status_sig(QStringLiteral("4005"));
    EXPECT_EQ(texts_of("update_acc_status_sig"), std::vector<std::string>{"4005"});
    EXPECT_TRUE(pushes_of("update_robot_status_sig").empty());
    let_the_page_go();
    ASSERT_TRUE(pump_until([] { return hub_backlog().sizes().waiting == 0; }, 5s));
    EXPECT_EQ(texts_of("update_robot_status_sig"),
              (std::vector<std::string>{"已停止", "4004", "运行中"}));
}

}  // namespace
}  // namespace roomcore::test
