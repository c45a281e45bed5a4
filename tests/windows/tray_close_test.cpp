// The tray toggle, the exit question and the closing order of the secondary windows.

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QEventLoop>
#include <QMainWindow>
#include <QMessageBox>
#include <QWebEngineView>
#include <memory>

#include "core/app/config.h"
#include "core/bridge/custom_slot.h"
#include "core/windows/main_window.h"
#include "core/windows/window_registry.h"
#include "tests/support/shown_boxes.h"
#include "tests/windows/page_harness.h"
#include "tests/windows/window_fixture.h"

namespace roomcore::test {
namespace {

// A secondary window that notes its close and empties its registry entry, as the real ones do.
class RecordingWindow : public QMainWindow {
public:
    // Registers the window in the registry slot `entry` as soon as it is built; a null `entry`
    // leaves every registry slot untouched.
    RecordingWindow(QMainWindow** entry, std::string name, std::vector<std::string>* order)
        : entry_(entry), name_(std::move(name)), order_(order) {
        if (entry_)
            *entry_ = this;
    }
    // Empties the slot only while it still points at this window, so a slot already emptied by
    // closeEvent, or since taken by another window, is left as it is.
    ~RecordingWindow() override {
        if (entry_ && *entry_ == this)
            *entry_ = nullptr;
    }

protected:
    // Appends the window's name to the shared `order_` list, which must not be null, then empties
    // its registry slot; accepting the event lets the close go on.
    void closeEvent(QCloseEvent* event) override {
        order_->push_back(name_);
        if (entry_)
            *entry_ = nullptr;
        event->accept();
    }

private:
    QMainWindow** entry_;
    std::string name_;
    std::vector<std::string>* order_;
};

class TrayCloseTest : public WindowTest {
protected:
    // Empties the four registry slots before destroying the windows, so their destructors leave
    // the slots alone and the next test starts with none set.
    void TearDown() override {
        for (QMainWindow** entry : {&login_win, &live_room_win, &realtime_win, &qrx_web_win}) {
            *entry = nullptr;
        }
        secondaries.clear();
        WindowTest::TearDown();
    }
    // The build order is web, realtime, login, live, which differs from both expected close
    // orders, so a passing test reflects the order chosen by the code under test.
    void open_secondaries() {
        // Made in another order than the closing order.
        secondaries.push_back(std::make_unique<RecordingWindow>(&qrx_web_win, "web", &closed));
        secondaries.push_back(
            std::make_unique<RecordingWindow>(&realtime_win, "realtime", &closed));
        secondaries.push_back(std::make_unique<RecordingWindow>(&login_win, "login", &closed));
        secondaries.push_back(std::make_unique<RecordingWindow>(&live_room_win, "live", &closed));
        for (auto& w : secondaries)
            w->show();
    }
    // Names in the order their windows received a close event, shared by all four windows.
    std::vector<std::string> closed;
    // Owns the secondary windows; clearing it destroys them.
    std::vector<std::unique_ptr<RecordingWindow>> secondaries;
};

TEST_F(TrayCloseTest, RefusingTheQuestionKeepsEverythingOpen) {
    // Both No and Escape must count as a refusal; each pass builds a new main window and new
    // secondaries, and clears the secondaries at its end.
    for (const auto button : {QMessageBox::No, QMessageBox::Escape}) {
        MainWindow& main = open_main_window(false);
        open_secondaries();
        const ShownBoxes answerer(button);
        // The refused question makes close() return false.
        EXPECT_FALSE(main.close());
        ASSERT_EQ(answerer.count(), 1);
        EXPECT_EQ(answerer.boxes()[0].title, QStringLiteral("提醒"));
        EXPECT_EQ(answerer.boxes()[0].text, QStringLiteral("确定要退出Qrx直播助手吗？"));
        // With No as the default button, pressing Enter on the question also refuses.
        EXPECT_EQ(answerer.boxes()[0].default_button, QMessageBox::No);
        EXPECT_TRUE(closed.empty());
        EXPECT_TRUE(process_ends.empty());
        EXPECT_TRUE(main.isVisible());
        secondaries.clear();
    }
}

// Answering Yes closes login, live, realtime and web in that fixed order, then records exactly one
// process end with code 0.
TEST_F(TrayCloseTest, ConfirmedCloseClosesSecondariesInOrderThenEnds) {
    MainWindow& main = open_main_window(false);
    open_secondaries();
    const ShownBoxes answerer(QMessageBox::Yes);
    main.close();
    EXPECT_EQ(answerer.count(), 1);
    EXPECT_EQ(closed, (std::vector<std::string>{"login", "live", "realtime", "web"}));
    EXPECT_EQ(process_ends, std::vector<int>{0});
}

// The page's own closing of the other windows has an order of its own and leaves the program
// running.
TEST_F(TrayCloseTest, ClosingTheOtherWindowsFromThePageKeepsItsOwnOrder) {
    MainWindow& main = open_main_window(false);
    open_secondaries();
    // The page's slot answers with an empty string and closes realtime, live, login, web, an order
    // that differs from the one used when the main window closes.
    EXPECT_EQ(slot->close_other_win(QString()), QString());
    EXPECT_EQ(closed, (std::vector<std::string>{"realtime", "live", "login", "web"}));
    EXPECT_TRUE(main.isVisible());
    EXPECT_TRUE(process_ends.empty());
}

TEST_F(TrayCloseTest, TrayQuitEndsWithoutAQuestion) {
    MainWindow& main = open_main_window(false);
    open_secondaries();
    const ShownBoxes answerer(QMessageBox::No);
    // quit_app shows no question, turns is_show_closed_remind off, and closes in the same order as
    // a confirmed close.
    main.quit_app();
    EXPECT_EQ(answerer.count(), 0);
    EXPECT_FALSE(main.is_show_closed_remind);
    EXPECT_EQ(closed, (std::vector<std::string>{"login", "live", "realtime", "web"}));
    EXPECT_EQ(process_ends, std::vector<int>{0});
}

TEST_F(TrayCloseTest, DoubleClickTogglesAndOtherClicksDoNothing) {
    MainWindow& main = open_main_window(false);
    // open_main_window(false) does not wait, so the test first waits for the window to appear.
    ASSERT_TRUE(wait_until([&] { return main.isVisible(); }));

    // Only a double click toggles the window; single click, context, middle click and unknown
    // reasons leave it shown.
    for (const auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::Context,
                              QSystemTrayIcon::MiddleClick, QSystemTrayIcon::Unknown}) {
        main.on_icon_clicked(reason);
        EXPECT_TRUE(main.isVisible());
    }
    main.on_icon_clicked(QSystemTrayIcon::DoubleClick);
    EXPECT_FALSE(main.isVisible());
    // A window hidden from the tray carries the SplashScreen flag.
    EXPECT_EQ(main.windowFlags() & Qt::SplashScreen, Qt::SplashScreen);

    main.on_icon_clicked(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(main.isVisible());
    EXPECT_FALSE(main.isMinimized());
    // Shown again, it is not minimised, stays on top and has lost SplashScreen.
    EXPECT_EQ(main.windowFlags() & Qt::WindowStaysOnTopHint, Qt::WindowStaysOnTopHint);
    EXPECT_NE(main.windowFlags() & Qt::SplashScreen, Qt::SplashScreen);
}

// center() restores a minimised window, shows it and sets it to stay on top.
TEST_F(TrayCloseTest, CenterBringsAMinimisedWindowBackOnTop) {
    MainWindow& main = open_main_window(false);
    main.showMinimized();
    main.center();
    EXPECT_TRUE(main.isVisible());
    EXPECT_FALSE(main.isMinimized());
    EXPECT_EQ(main.windowFlags() & Qt::WindowStaysOnTopHint, Qt::WindowStaysOnTopHint);
}

// The box is titled "提示" in both calls; with false the call only returns, while with true it also
// records a process end with code 0.
TEST_F(TrayCloseTest, WarningWithoutQuitReturnsAndWithQuitEnds) {
    MainWindow& main = open_main_window(false);
    {
        const ShownBoxes answerer(QMessageBox::Ok);
        main.popup_warning_dialog(QStringLiteral("自动升级失败"), false);
        ASSERT_EQ(answerer.count(), 1);
        EXPECT_EQ(answerer.boxes()[0].title, QStringLiteral("提示"));
        EXPECT_TRUE(process_ends.empty());
    }
    {
        const ShownBoxes answerer(QMessageBox::Ok);
        main.popup_warning_dialog(QStringLiteral("版本不可用"), true);
        EXPECT_EQ(process_ends, std::vector<int>{0});
    }
}

}  // namespace
}  // namespace roomcore::test
