// Manual captures on the X display: the real JPEG, its name and folder, the 600 ms spacing, the
// pushes and the failures.

#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QWidget>
#include <functional>
#include <iterator>

#include "core/app/config.h"
#include "core/app/process.h"
#include "core/capture/capture_common.h"
#include "core/capture/manual_capture.h"
#include "core/platform/capture_facility.h"
#include "tests/capture/capture_fixture.h"
#include "tests/support/event_pump.h"

namespace roomcore::test {
namespace {
namespace fs = std::filesystem;

// Made of the room id 1001 that the fixture sets and the fixed time text, since the clock stands
// at `fixed_instant_s`.
const std::string kFileName = std::string("sd-1001-") + kFixedTime + ".jpg";

// Built with the same `reply_json` as the code under test, because the test compares serialized
// text, not parsed values.
std::string success_text(const std::string& name) {
    return capture::reply_json({{"error", 0}, {"msg", ""}, {"data", name}});
}
// The exact serialized failure text, spacing included, since payloads are compared as strings.
const std::string kFailedText = R"({"error": 1, "msg": "\u622a\u5c4f\u5931\u8d25", "data": ""})";

class ManualCaptureTest : public CaptureTest {
protected:
    fs::path day_folder() const { return capture_folder / kFixedDay; }
    // Captures inside the request (no thread), as on a desktop without the facility.
    void inline_captures() { platform::set_screen_capture_available_for_tests(false); }
};

// A plain window of one colour at a known place on the desktop.
class ColourPatch {
public:
    ColourPatch(QColor colour, QRect where) {
        widget_.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        widget_.setAutoFillBackground(true);
        QPalette palette = widget_.palette();
        palette.setColor(QPalette::Window, colour);
        widget_.setPalette(palette);
        widget_.setGeometry(where);
        widget_.show();
        // Waits up to 5 s for the window to show, then pumps 400 ms more so the screen holds the
        // painted colour before any grab.
        pump_until([&] { return widget_.isVisible(); }, std::chrono::seconds(5));
        pump_for(std::chrono::milliseconds(400));  // let the server map and paint it
    }

private:
    QWidget widget_;
};

TEST_F(ManualCaptureTest, WritesAJpegOfTheWholeDesktop) {
    inline_captures();
    // `QRect::center` uses right = 120 + 200 - 1 and bottom = 140 + 160 - 1, so the sampled pixel
    // is (219, 219), well inside the patch.
    const QRect patch_area(120, 140, 200, 160);
    const ColourPatch patch(QColor(250, 20, 30), patch_area);

    EXPECT_TRUE(capture::request_manual_capture());
    // Without the facility the capture and both pushes happen inside the request.
    ASSERT_EQ(events().size(), 2u);
    EXPECT_EQ(events()[0].signal, "folder_info");
    EXPECT_EQ(events()[1].signal, "status");
    EXPECT_EQ(events()[1].payload, success_text(kFileName));
    EXPECT_EQ(files_below(capture_folder),
              (std::vector<std::string>{std::string(kFixedDay) + "/" + kFileName}));

    QImage image;
    ASSERT_TRUE(image.load(QString::fromStdString((day_folder() / kFileName).string()), "JPEG"));
    // The image spans the virtual geometry, meaning every screen and not only the primary one.
    EXPECT_EQ(image.size(), QGuiApplication::primaryScreen()->virtualGeometry().size());
    const QColor seen = image.pixelColor(patch_area.center());
    // The tolerance of 24 per channel allows for JPEG compression shifting the colour.
    EXPECT_NEAR(seen.red(), 250, 24);
    EXPECT_NEAR(seen.green(), 20, 24);
    EXPECT_NEAR(seen.blue(), 30, 24);
}

TEST_F(ManualCaptureTest, OnItsThreadTheRequestReturnsFirst) {
    // This relies on SetUp forcing the facility on. Right after the request returns nothing has
    // been recorded yet, because the thread's signals are queued to this thread.
    ASSERT_TRUE(capture::captures_on_threads());
    EXPECT_TRUE(capture::request_manual_capture());
    EXPECT_TRUE(events().empty());
    ASSERT_TRUE(wait_events(2));
    EXPECT_EQ(events()[0].signal, "folder_info");
    EXPECT_EQ(events()[1].payload, success_text(kFileName));
    EXPECT_TRUE(fs::exists(day_folder() / kFileName));
}

TEST_F(ManualCaptureTest, RequestsCloserThan600msAreIgnored) {
    inline_captures();
    // With the statistics push off, each accepted request emits exactly one status event, which is
    // what the count check below relies on.
    config().set("/general/is_update_jp", 0);
    const double start = fixed_instant_s();
    const struct {
        const char* name;
        std::vector<std::int64_t> at_ms;  // request times after `start`
        std::vector<bool> accepted;
    } cases[] = {
        {"first request after start-up", {0}, {true}},
        {"599 then 600", {0, 599, 600}, {true, false, true}},
        {"every 300 ms: every second one",
         {0, 300, 600, 900, 1200},
         {true, false, true, false, true}},
        {"clock set back", {5000, 1000, 5599, 5600}, {true, false, false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Resetting the last capture time makes each case begin as if no capture had happened, so
        // its first request is accepted.
        config().set("/jp/last_jp_time", 0);
        std::vector<bool> accepted;
        for (const std::int64_t at : c.at_ms) {
            set_clock(start + static_cast<double>(at) / 1000.0);
            const std::size_t before = events().size();
            accepted.push_back(capture::request_manual_capture());
            // A refused request emits nothing at all.
            EXPECT_EQ(events().size() - before, accepted.back() ? 1u : 0u);
        }
        // Refused requests do not move the reference time. At every 300 ms, 600 is measured from
        // 0, not from 300. After the clock is set back, 1000 is refused, 5599 is only 599 ms after
        // 5000 and is refused, and 5600 is accepted.
        EXPECT_EQ(accepted, c.accepted);
    }
}

TEST_F(ManualCaptureTest, SameSecondReplacesTheEarlierFile) {
    // Captures run inline, so the file is replaced before the request returns.
    inline_captures();
    write_file(day_folder() / kFileName, "an earlier capture");
    config().set("/general/is_update_jp", 0);
    EXPECT_TRUE(capture::request_manual_capture());
    EXPECT_EQ(payloads("status"), std::vector<std::string>{success_text(kFileName)});
    // The replaced file now starts with the JPEG start-of-image marker, FF D8, in place of the
    // earlier text.
    EXPECT_EQ(read_file(day_folder() / kFileName).substr(0, 2), "\xFF\xD8");  // a JPEG now
}

TEST_F(ManualCaptureTest, FailuresPushTheFailedResultAndLog) {
    inline_captures();
    const struct {
        const char* name;
        std::function<void()> prepare;
        const char* logged;
    } cases[] = {
        {"day folder cannot be made",
         [&] {
             write_file(temp->path() / "a-file", "x");
             // With the capture path pointing at a file, the day folder cannot be created beneath
             // it.
             config().set("/jp/path", (temp->path() / "a-file").string());
         },
         "创建截屏文件夹失败(OSError("},
        {"image cannot be written",
         [&] { fs::create_directories(day_folder() / kFileName / "in-the-way"); },
         "截屏保存失败："},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mark();
        // Resetting the last capture time stops the 600 ms rule from refusing the second request
        // at the same clock.
        config().set("/jp/last_jp_time", 0);
        // The first case points the path at a file, so the path is restored before each case
        // prepares its own failure.
        config().set("/jp/path", capture_folder.string());
        const std::size_t before = events().size();
        c.prepare();
        EXPECT_TRUE(capture::request_manual_capture());
        // A failure pushes only the status, with no statistics update.
        ASSERT_EQ(events().size(), before + 1);  // no statistics push
        EXPECT_EQ(events().back().signal, "status");
        EXPECT_EQ(events().back().payload, kFailedText);
        const auto lines = new_log_messages();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind(c.logged, 0), 0u) << lines[0];
    }
    // Nothing half-written (nor a temporary file) is left beside the folder that was in the way.
    EXPECT_TRUE(files_below(capture_folder).empty());
    // The only entry in the day folder is the directory that blocks the image's name.
    EXPECT_EQ(std::distance(fs::directory_iterator(day_folder()), fs::directory_iterator()), 1);
}

TEST_F(ManualCaptureTest, RoomPartOfTheName) {
    inline_captures();
    config().set("/general/is_update_jp", 0);
    // `process()` is shared across tests, so the flag is saved here and restored at the end.
    const bool was_win = process().is_win;
    const struct {
        bool is_win;
        Json bind;
        const char* room;
    } cases[] = {
        {false, 0, "1001"},  // elsewhere: always the room id
        {true, 0, "0"},      // Windows, no room bound: the bind value itself
        {true, 1, "1001"},
        {true, false, "False"},
    };
    for (const auto& c : cases) {
        process().is_win = c.is_win;
        config().set("/bind/bind", c.bind);
        config().set("/jp/last_jp_time", 0);
        // The return value is ignored; the pushed name is what is checked.
        capture::request_manual_capture();
        // Because the last capture time is reset each time, every request is accepted at the same
        // instant and pushes a status whose name carries the room part.
        EXPECT_EQ(events().back().payload,
                  success_text(std::string("sd-") + c.room + "-" + kFixedTime + ".jpg"))
            << c.bind.dump() << c.is_win;
    }
    process().is_win = was_win;
}

TEST_F(ManualCaptureTest, EmptyCaptureFolderMeansTheWorkingFolder) {
    inline_captures();
    const QString old_dir = QDir::currentPath();
    // The capture runs inline, so the working folder only needs to change for the duration of the
    // request; it is restored before the assertion.
    QDir::setCurrent(QString::fromStdString(temp->path().string()));
    config().set("/jp/path", "");
    capture::request_manual_capture();
    QDir::setCurrent(old_dir);
    // An empty capture path makes the day folder relative, so it is created under the working
    // folder that was set.
    EXPECT_TRUE(fs::exists(temp->path() / kFixedDay / kFileName));
}

}  // namespace
}  // namespace roomcore::test
