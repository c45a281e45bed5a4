// Hot-key bindings of sound effects, the stop key and the capture key on the real X display:
// presses come from xdotool, a program holding a key is a second display connection.

#include "core/audio/hot_keys.h"

// gtest and the audio headers first: Xlib defines macros (None, Bool, Status) that clash.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "core/app/config.h"
#include "core/app/hub_backlog.h"
#include "core/common/json_text.h"
#include "core/platform/global_hot_key.h"
#include "tests/audio/audio_fixture.h"

#include <X11/Xlib.h>

namespace roomcore::test {
namespace {

// A second X client: can it grab the key now (nobody else holds it)?
bool other_program_can_grab(const char* key_name, unsigned modifiers) {
    Display* display = XOpenDisplay(nullptr);
    static bool refused;
    refused = false;
    auto previous = XSetErrorHandler([](Display*, XErrorEvent* event) {
        if (event->error_code == BadAccess)
            refused = true;
        return 0;
    });
    const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(key_name));
    XGrabKey(display, code, modifiers, DefaultRootWindow(display), False, GrabModeAsync,
             GrabModeAsync);
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return !refused;
}

Json item(const Json& id, const std::string& hs, const std::string& name, const std::string& hk) {
    Json value = sound_info(id, hs, name);
    value["hk"] = hk;
    return value;
}

// A sound's key, the stop key and the capture key.
Json one_key_of_each_kind() {
    return Json::array({item(5, "bell", "铃", "ctrl+shift+F6"),
                        item(0, audio::kStopSoundHotKeyName, "Stop", "ctrl+shift+F7"),
                        item(0, audio::kScreenCaptureHotKeyName, "Cap", "ctrl+shift+F8")});
}

class HotKeysTest : public AudioTest {
protected:
    void SetUp() override {
        AudioTest::SetUp();
        if (!platform::global_hot_keys_available())
            GTEST_SKIP() << "no X display";
    }
    void TearDown() override {
        audio::reset_hot_keys_for_tests();
        AudioTest::TearDown();
    }
    static std::string bind(const Json& items) { return audio::set_audio_hot_key(items.dump()); }
    static Json table() { return config().get("/sound/hk"); }
    static void press(const std::string& keys) {
        ASSERT_EQ(std::system(("xdotool key " + keys).c_str()), 0);
    }
    // Presses the keys of one_key_of_each_kind() in its order; what the hub recorded once all
    // three acted (fewer when they did not all act within the wait).
    std::vector<HubRecorder::Entry> press_one_key_of_each_kind() {
        press("ctrl+shift+F6");
        press("ctrl+shift+F7");
        press("ctrl+shift+F8");
        hub->wait_until([](const HubRecorder& r) { return r.entries().size() == 3; });
        return hub->entries();
    }
};

TEST_F(HotKeysTest, ListsThatAreNoBindingList) {
    EXPECT_EQ(audio::set_audio_hot_key("[{"), "error");
    EXPECT_EQ(hub->codes(), std::vector<int>{4112});
    EXPECT_EQ(hub->of("sound")[0]["data"], "[{");
    EXPECT_EQ(log_count("音效参数信息不正确("), 1);
    EXPECT_EQ(bind(Json::array()), "ok");
    EXPECT_EQ(hub->codes(), std::vector<int>{4112});
    EXPECT_EQ(audio::set_audio_hot_key(R"({"hk": "F7"})"), "error");  // not a list
    EXPECT_EQ(hub->codes(), (std::vector<int>{4112, 4113}));
}

TEST_F(HotKeysTest, IncompleteAndNonAsciiItemsAreRefusedAlone) {
    Json no_name = item(1, "s1", "x", "ctrl+alt+F1x");
    no_name.erase("name");
    const Json items =
        Json::array({no_name, item(2, "s2", "Two", "ＦＦ"), item(3, "s3", "Three", ""),
                     item(4, "s4", "Four", "ctrl+shift+F5")});
    EXPECT_EQ(bind(items), "ok");
    EXPECT_EQ(hub->codes(), (std::vector<int>{4114, 4115, 4114}));
    EXPECT_EQ(hub->of("sound")[1]["data"], items[1]);
    EXPECT_EQ(json_text(table(), JsonSeparators::Compact, false),
              R"({"ctrl+shift+F5":"s4","s4":"ctrl+shift+F5"})");
}

TEST_F(HotKeysTest, PressesEmitTheirSignals) {
    const Json items = one_key_of_each_kind();
    ASSERT_EQ(bind(items), "ok");
    const auto entries = press_one_key_of_each_kind();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].signal, "hot_key");
    EXPECT_EQ(json_text(entries[0].value, JsonSeparators::Spaced, false),
              R"({"id": 5, "hs": "bell", "name": "铃", "hk": "ctrl+shift+F6", "_": 1})");
    EXPECT_EQ(entries[1].signal, "stop_key");
    EXPECT_EQ(entries[2].signal, "capture_key");
}

// A press is never refused: while the page is behind and as much waits for it as the hub's
// backlog holds, every key acts, the stop key too.
TEST_F(HotKeysTest, PressesActWhileThePageIsBehindAndTheBacklogIsFull) {
    const Json items = one_key_of_each_kind();
    ASSERT_EQ(bind(items), "ok");
    std::shared_ptr<void> held_page = hold_the_page_full();
    ASSERT_EQ(hub_backlog().sizes().for_page, HubBacklog::kMostForPage);

    const auto entries = press_one_key_of_each_kind();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].signal, "hot_key");
    EXPECT_EQ(entries[1].signal, "stop_key");
    EXPECT_EQ(entries[2].signal, "capture_key");
    EXPECT_EQ(hub_backlog().sizes().for_page, HubBacklog::kMostForPage);
}

TEST_F(HotKeysTest, RebindingMovesKeysAndReleasesTheOldOnes) {
    ASSERT_EQ(bind(Json::array({item(1, "S", "S", "ctrl+shift+F9")})), "ok");
    const void* first = audio::hot_key_registrar_for_tests("ctrl+shift+F9");
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(other_program_can_grab("F9", ControlMask | ShiftMask));

    // The same binding again changes nothing; later items are still handled.
    ASSERT_EQ(bind(Json::array(
                  {item(1, "S", "S", "ctrl+shift+F9"), item(2, "T", "T", "ctrl+shift+F10")})),
              "ok");
    EXPECT_EQ(audio::hot_key_registrar_for_tests("ctrl+shift+F9"), first);
    EXPECT_NE(audio::hot_key_registrar_for_tests("ctrl+shift+F10"), nullptr);

    // S on another key: the old key is released and its entries are gone.
    ASSERT_EQ(bind(Json::array({item(1, "S", "S", "ctrl+shift+F11")})), "ok");
    EXPECT_TRUE(other_program_can_grab("F9", ControlMask | ShiftMask));
    EXPECT_EQ(audio::hot_key_registrar_for_tests("ctrl+shift+F9"), nullptr);

    // The key of T given to U: T's entries go, the key gets a new registrar object.
    const void* of_t = audio::hot_key_registrar_for_tests("ctrl+shift+F10");
    ASSERT_EQ(bind(Json::array({item(3, "U", "U", "ctrl+shift+F10")})), "ok");
    EXPECT_NE(audio::hot_key_registrar_for_tests("ctrl+shift+F10"), of_t);
    EXPECT_EQ(
        json_text(table(), JsonSeparators::Compact, false),
        R"({"ctrl+shift+F11":"S","S":"ctrl+shift+F11","ctrl+shift+F10":"U","U":"ctrl+shift+F10"})");
}

TEST_F(HotKeysTest, AKeyAnotherProgramHoldsIsRefusedWith4113) {
    Display* other = XOpenDisplay(nullptr);
    XGrabKey(other, XKeysymToKeycode(other, XStringToKeysym("F12")), ControlMask | ShiftMask,
             DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    const Json items =
        Json::array({item(9, "Z1", "Z", "ctrl+shift+F2"), item(1, "A1", "A", "ctrl+shift+F12"),
                     item(2, "B1", "B", "ctrl+alt+F12")});
    EXPECT_EQ(bind(items), "error");
    XCloseDisplay(other);
    // The list as handled: the bound item and the refused one carry their "_" mark, the item
    // after the failure is untouched.
    Json handled = items;
    handled[0]["_"] = 1;
    handled[1]["_"] = 1;
    EXPECT_EQ(hub->codes(), std::vector<int>{4113});
    EXPECT_EQ(hub->of("sound")[0]["data"], handled);
    EXPECT_EQ(log_count("音效快捷键设置失败(Exception('热键已被其他程序占用：ctrl+shift+F12'))：" +
                        json_text(handled, JsonSeparators::Spaced, false)),
              1);
    // The failing item's entries stay as written; the later item was not handled.
    EXPECT_EQ(
        json_text(table(), JsonSeparators::Compact, false),
        R"({"ctrl+shift+F2":"Z1","Z1":"ctrl+shift+F2","ctrl+shift+F12":"A1","A1":"ctrl+shift+F12"})");
}

// A refused key keeps its table entries but holds no grab: the sound can be bound to another key,
// and the refused key unbound, without letting go of what was never held.
TEST_F(HotKeysTest, ASoundWhoseKeyWasRefusedCanBeBoundAgain) {
    Display* other = XOpenDisplay(nullptr);
    XGrabKey(other, XKeysymToKeycode(other, XStringToKeysym("F12")), ControlMask | ShiftMask,
             DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    for (const char* refused : {"foo", "ctrl+shift+F12"}) {
        SCOPED_TRACE(refused);
        hub->clear();
        ASSERT_EQ(bind(Json::array({item(1, "S", "S", refused)})), "error");
        ASSERT_EQ(bind(Json::array({item(1, "S", "S", "ctrl+shift+F7")})), "ok");
        EXPECT_EQ(json_text(table(), JsonSeparators::Compact, false),
                  R"({"ctrl+shift+F7":"S","S":"ctrl+shift+F7"})");
        press("ctrl+shift+F7");
        ASSERT_TRUE(hub->wait_until([](const HubRecorder& r) { return !r.of("hot_key").empty(); }));
        EXPECT_EQ(hub->of("hot_key").at(0)["hs"], "S");

        ASSERT_EQ(bind(Json::array({item(2, "T", "T", refused)})), "error");
        EXPECT_EQ(audio::unset_audio_hot_key(refused), "ok");
        EXPECT_EQ(json_text(table(), JsonSeparators::Compact, false),
                  R"({"ctrl+shift+F7":"S","S":"ctrl+shift+F7"})");
        EXPECT_EQ(hub->codes(), (std::vector<int>{4113, 4113}));
        audio::reset_hot_keys_for_tests();
    }
    XCloseDisplay(other);
}

// One grab serves one combination, so texts that name the same combination are one key.
TEST_F(HotKeysTest, TwoTextsOfOneCombinationAreOneKey) {
    ASSERT_EQ(bind(Json::array({item(1, "S1", "One", "ctrl+shift+F1")})), "ok");
    ASSERT_EQ(bind(Json::array({item(2, "S2", "Two", "CTRL+SHIFT+F1")})), "ok");
    EXPECT_EQ(json_text(table(), JsonSeparators::Compact, false),
              R"({"CTRL+SHIFT+F1":"S2","S2":"CTRL+SHIFT+F1"})");
    EXPECT_EQ(audio::hot_key_registrar_for_tests("ctrl+shift+F1"), nullptr);
    press("ctrl+shift+F1");
    ASSERT_TRUE(hub->wait_until([](const HubRecorder& r) { return !r.entries().empty(); }));
    EXPECT_EQ(hub->of("hot_key").at(0)["hs"], "S2");

    // The earlier text unbinds the key it names.
    EXPECT_EQ(audio::unset_audio_hot_key("ctrl+shift+F1"), "ok");
    EXPECT_EQ(table(), Json::object());
    EXPECT_TRUE(other_program_can_grab("F1", ControlMask | ShiftMask));

    // The same sound sent with another text of its key: nothing changes.
    ASSERT_EQ(bind(Json::array({item(1, "S1", "One", "shift+ctrl+F1")})), "ok");
    const void* registrar = audio::hot_key_registrar_for_tests("shift+ctrl+F1");
    ASSERT_EQ(bind(Json::array({item(1, "S1", "One", "Ctrl+Shift+f1")})), "ok");
    EXPECT_EQ(audio::hot_key_registrar_for_tests("shift+ctrl+F1"), registrar);
    EXPECT_EQ(json_text(table(), JsonSeparators::Compact, false),
              R"({"shift+ctrl+F1":"S1","S1":"shift+ctrl+F1"})");
    EXPECT_EQ(audio::unset_audio_hot_key("CTRL+SHIFT+F1"), "ok");
    EXPECT_TRUE(other_program_can_grab("F1", ControlMask | ShiftMask));
    EXPECT_EQ(hub->codes(), std::vector<int>{});
}

TEST_F(HotKeysTest, Unbinding) {
    EXPECT_EQ(audio::unset_audio_hot_key("ctrl+shift+F3"), "ok");  // not bound
    ASSERT_EQ(bind(Json::array({item(1, "S", "S", "ctrl+shift+F3")})), "ok");
    EXPECT_EQ(audio::unset_audio_hot_key("ctrl+shift+F3"), "ok");
    EXPECT_EQ(table(), Json::object());
    EXPECT_TRUE(other_program_can_grab("F3", ControlMask | ShiftMask));
    // The same binding sent again is made anew.
    ASSERT_EQ(bind(Json::array({item(1, "S", "S", "ctrl+shift+F3")})), "ok");
    EXPECT_FALSE(other_program_can_grab("F3", ControlMask | ShiftMask));

    // A table entry without its reverse or its registrar answers "error" and is logged.
    config().set("/sound/hk/ctrl+shift+F4", "lonely");
    EXPECT_EQ(audio::unset_audio_hot_key("ctrl+shift+F4"), "error");
    EXPECT_EQ(log_count("音效快捷键取消失败("), 1);
}

// Where the platform has no global hot keys (no X display, a Wayland session) nothing is looked
// at, not even whether the argument is JSON.
TEST_F(AudioTest, WithoutTheHotKeyFacilityNothingIsBound) {
    platform::set_global_hot_keys_available_for_tests(false);
    EXPECT_EQ(audio::set_audio_hot_key("[{"), "暂不支持非Win");
    EXPECT_EQ(audio::set_audio_hot_key(Json::array({item(1, "S", "S", "ctrl+shift+F5")}).dump()),
              "暂不支持非Win");
    EXPECT_EQ(audio::unset_audio_hot_key("ctrl+shift+F5"), "ok");
    platform::set_global_hot_keys_available_for_tests(std::nullopt);
    EXPECT_EQ(config().get("/sound/hk"), Json::object());
    EXPECT_TRUE(hub->entries().empty());
    EXPECT_TRUE(new_log_lines().empty());
}

}  // namespace
}  // namespace roomcore::test
