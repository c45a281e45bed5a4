// Global hot keys against the real X display (Xvfb under ctest): key presses come from xdotool,
// a second program holding a key is a second display connection of this test.

#include "core/platform/global_hot_key.h"

// gtest first: Xlib defines macros (None, Bool, Status) that clash with its names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace roomcore::platform {
namespace {

using namespace std::chrono_literals;

// Collects the presses a callback sees, on the listening thread.
class Presses {
public:
    HotKeyCallback callback(const std::string& tag) {
        return [this, tag](const HotKeyPress& press) {
            std::lock_guard lock(mutex_);
            seen_.push_back(tag + ":" + press.key_text);
            changed_.notify_all();
        };
    }
    // Waits (bounded) until `count` presses are seen; returns them.
    std::vector<std::string> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 5s, [&] { return seen_.size() >= count; });
        return seen_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> seen_;
};

void press(const std::string& keys) {
    const std::string command = "xdotool key " + keys;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Another X client that grabs a key on the root window, as a second program would.
class OtherProgram {
public:
    OtherProgram() : display_(XOpenDisplay(nullptr)) {}
    ~OtherProgram() {
        if (display_)
            XCloseDisplay(display_);
    }
    void grab(const char* key_name, unsigned modifiers) {
        const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(key_name));
        XGrabKey(display_, code, modifiers, DefaultRootWindow(display_), False, GrabModeAsync,
                 GrabModeAsync);
        XSync(display_, False);
    }
    // True when this client can grab the key now (nobody else holds it).
    bool can_grab(const char* key_name, unsigned modifiers) {
        static bool refused;
        refused = false;
        auto previous = XSetErrorHandler([](Display*, XErrorEvent* event) {
            if (event->error_code == BadAccess)
                refused = true;
            return 0;
        });
        grab(key_name, modifiers);
        XSetErrorHandler(previous);
        const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(key_name));
        XUngrabKey(display_, code, modifiers, DefaultRootWindow(display_));
        XSync(display_, False);
        return !refused;
    }

private:
    Display* display_;
};

class GlobalHotKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!global_hot_keys_available())
            GTEST_SKIP() << "no X display";
    }
};

TEST_F(GlobalHotKeyTest, KeyTextsThatNameNoKeyAreRefused) {
    GlobalHotKey registrar;
    for (const char* text :
         {"", "ctrl+", "hyper+a", "ctrl+nosuchkey", "ctrl+F25", "ctrl+中", "ctrl+shift+ +a"}) {
        EXPECT_THROW(registrar.register_key(text, nullptr), HotKeyError) << text;
    }
}

TEST_F(GlobalHotKeyTest, PressReachesTheCallbackUntilUnregistered) {
    Presses presses;
    GlobalHotKey registrar;
    registrar.register_key("Ctrl+Shift+K", presses.callback("a"));
    registrar.register_key("alt+F7", presses.callback("b"));
    EXPECT_TRUE(registrar.holds("ctrl+shift+k"));

    press("ctrl+shift+k");
    press("alt+F7");
    EXPECT_EQ(presses.wait_for(2), (std::vector<std::string>{"a:Ctrl+Shift+K", "b:alt+F7"}));

    registrar.unregister_key("ctrl+shift+k");
    EXPECT_FALSE(registrar.holds("ctrl+shift+k"));
    // X keeps the order of events: once the later press arrives, the earlier one would have too.
    press("ctrl+shift+k");
    press("alt+F7");
    EXPECT_EQ(presses.wait_for(3),
              (std::vector<std::string>{"a:Ctrl+Shift+K", "b:alt+F7", "b:alt+F7"}));
    EXPECT_THROW(registrar.unregister_key("ctrl+shift+k"), HotKeyError);
}

// Registers `key_text` from another thread and waits (bounded) for the registration to end: a
// listener that missed its wake-up would keep the caller waiting for good. The thread holds what
// it uses, so nothing is gone when the test has failed and the registration ends later.
bool registered_in_time(const std::shared_ptr<GlobalHotKey>& registrar, const std::string& key_text,
                        HotKeyCallback callback) {
    auto registered = std::make_shared<std::promise<void>>();
    auto done = registered->get_future();
    std::thread([registrar, key_text, callback = std::move(callback), registered] {
        registrar->register_key(key_text, callback);
        registered->set_value();
    }).detach();
    return done.wait_for(10s) == std::future_status::ready;
}

TEST_F(GlobalHotKeyTest, ARegistrationReachesTheListenerWhileItSleeps) {
    auto presses = std::make_shared<Presses>();
    auto registrar = std::make_shared<GlobalHotKey>();
    ASSERT_TRUE(registered_in_time(registrar, "ctrl+shift+F5", presses->callback("first")));
    // The listener has done its work and waits for the next key event or task.
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(registered_in_time(registrar, "ctrl+shift+F6", presses->callback("second")))
        << "the registration never reached the waiting listener";
    press("ctrl+shift+F6");
    EXPECT_EQ(presses->wait_for(1), (std::vector<std::string>{"second:ctrl+shift+F6"}));
}

TEST_F(GlobalHotKeyTest, LockKeysDoNotHideAPress) {
    Presses presses;
    GlobalHotKey registrar;
    registrar.register_key("ctrl+j", presses.callback("j"));
    press("Num_Lock");
    press("ctrl+j");
    press("Num_Lock");
    EXPECT_EQ(presses.wait_for(1), (std::vector<std::string>{"j:ctrl+j"}));
}

TEST_F(GlobalHotKeyTest, AKeyAnotherProgramHoldsIsRefused) {
    OtherProgram other;
    other.grab("m", ControlMask | Mod1Mask);
    GlobalHotKey registrar;
    try {
        registrar.register_key("ctrl+alt+m", nullptr);
        FAIL() << "registration of a held key succeeded";
    } catch (const HotKeyError& error) {
        EXPECT_NE(std::string(error.what()).find("占用"), std::string::npos) << error.what();
    }
    EXPECT_FALSE(registrar.holds("ctrl+alt+m"));
}

TEST_F(GlobalHotKeyTest, ReplacingMovesTheKeyToTheNewObject) {
    Presses presses;
    auto first = std::make_unique<GlobalHotKey>();
    GlobalHotKey second;
    first->register_key("shift+F9", presses.callback("first"));
    EXPECT_THROW(second.register_key("shift+F9", presses.callback("second"), false), HotKeyError);
    second.register_key("shift+F9", presses.callback("second"), true);
    EXPECT_FALSE(first->holds("shift+F9"));
    EXPECT_THROW(first->unregister_key("shift+F9"), HotKeyError);
    first.reset();  // holds nothing any more: the key stays grabbed for `second`

    press("shift+F9");
    EXPECT_EQ(presses.wait_for(1), (std::vector<std::string>{"second:shift+F9"}));
}

TEST_F(GlobalHotKeyTest, DestroyingTheObjectReleasesTheKeyOnTheServer) {
    OtherProgram other;
    {
        GlobalHotKey registrar;
        registrar.register_key("ctrl+shift+F3", nullptr);
        EXPECT_FALSE(other.can_grab("F3", ControlMask | ShiftMask));
    }
    EXPECT_TRUE(other.can_grab("F3", ControlMask | ShiftMask));
}

}  // namespace
}  // namespace roomcore::platform
