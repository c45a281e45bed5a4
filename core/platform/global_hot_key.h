#pragma once
// Global hot keys: keys that act while any program has the focus.
//
// On Linux with an X display the keys are grabbed on the root window (XGrabKey) over a display
// connection of our own, served by one listening thread for the whole process. Every GlobalHotKey
// object registers through that thread; callbacks run on it.
//
// Key text: modifiers and one key joined by "+", e.g. "ctrl+shift+a", "alt+F7", "F9". Case does
// not matter. Modifiers: ctrl (control), shift, alt, super (win, meta). The key is a single
// printable character, F1 to F24, or an X key name ("space", "Return", "KP_1", ...); a few
// short names are understood too (esc, enter, del, pageup, pagedown, ...). The state of Caps Lock
// and Num Lock does not matter when the key is pressed.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace roomcore::platform {

// True when global hot keys can be registered here: an X display that is not a Wayland session
// (there X grabs only see X windows). The display is probed once; later calls repeat the answer.
bool global_hot_keys_available();

// Tests: force the answer of global_hot_keys_available (std::nullopt goes back to the probe). The
// registrar objects themselves keep using the display when there is one.
void set_global_hot_keys_available_for_tests(std::optional<bool> available);

// True when the two key texts name one key combination as the grabs see it ("ctrl+shift+F1" and
// "CTRL+SHIFT+f1", or two names of one key). False when either names no key or there is no display.
bool same_hot_key(const std::string& a, const std::string& b);

// A refused key text or registration: bad key text, a key another program holds, no display.
class HotKeyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a callback receives: the key text as registered and a number that tells presses apart.
struct HotKeyPress {
    std::string key_text;
    std::uint64_t press_id = 0;
};
using HotKeyCallback = std::function<void(const HotKeyPress&)>;

// One registrar object. It holds at most one registration per key text; its destructor removes
// what it still holds. Registering and unregistering block until the listening thread has asked
// the X server (a round trip). Objects may be used from any thread, also from a callback.
class GlobalHotKey {
public:
    GlobalHotKey();
    ~GlobalHotKey();
    GlobalHotKey(const GlobalHotKey&) = delete;
    GlobalHotKey& operator=(const GlobalHotKey&) = delete;

    // Registers `key_text`; `callback` runs on the listening thread at every press. When the same
    // key is already registered in this process (by this or another object), `replace` takes it
    // over, otherwise the call is refused. Throws HotKeyError when the text does not name a key,
    // another program holds the key, or no display is available.
    void register_key(const std::string& key_text, HotKeyCallback callback, bool replace = true);
    // Removes this object's registration of `key_text`. Throws HotKeyError when the text does not
    // name a key or this object does not hold it.
    void unregister_key(const std::string& key_text);
    // True when this object holds a registration of `key_text`.
    bool holds(const std::string& key_text) const;

private:
    std::uint64_t id_;
};

}  // namespace roomcore::platform
