/*
 * Registers system-wide key combinations on an X display on behalf of GlobalHotKey objects. A
 * single Listener owns a private display connection and a thread. Public calls queue work for that
 * thread, wake it through an eventfd and wait on a future for the result. Each registration maps a
 * keycode and named modifiers to an owner id, the key text and a callback, and the server grab is
 * repeated for every Caps Lock and Num Lock combination. The thread's poll loop runs queued tasks,
 * then delivers KeyPress events to the matching callback.
 */
#include "core/platform/global_hot_key.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace roomcore::platform {
namespace {

// The modifiers a key text can name; Caps Lock and Num Lock are left out of every match.
constexpr unsigned kNamedModifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// The defaulted <=> orders by keycode and then modifiers, so different texts naming the same key
// and modifiers share one map entry.
struct KeyCombo {
    unsigned keycode = 0;
    unsigned modifiers = 0;
    auto operator<=>(const KeyCombo&) const = default;
};

// owner is the id of the GlobalHotKey holding the grab; key_text is kept as given and is reported
// back in each press.
struct Registration {
    std::uint64_t owner = 0;
    std::string key_text;
    HotKeyCallback callback;
};

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Trims only spaces and tabs; an all-blank part becomes empty, which parse_key_text rejects as a
// key.
std::string trimmed(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return {};
    const auto end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

// The lookup ignores case; 0 marks an unknown name.
unsigned modifier_of(const std::string& name) {
    static const std::map<std::string, unsigned> modifiers = {
        {"ctrl", ControlMask}, {"control", ControlMask}, {"shift", ShiftMask},
        {"alt", Mod1Mask},     {"super", Mod4Mask},      {"win", Mod4Mask},
        {"meta", Mod4Mask},    {"windows", Mod4Mask},
    };
    const auto found = modifiers.find(lower(name));
    return found == modifiers.end() ? 0 : found->second;
}

// Single characters map straight to lower-case keysyms, so "A" gives 'a'. Longer names go through
// the alias table, then F1..F24, then Xlib's own keysym names.
KeySym keysym_of(const std::string& name) {
    if (name.size() == 1) {
        const auto c = static_cast<unsigned char>(name[0]);
        if (c > 0x20 && c < 0x7F)  // printable ASCII: the keysym is the character code
            return static_cast<KeySym>(std::tolower(c));
        return NoSymbol;
    }
    static const std::map<std::string, std::string> short_names = {
        {"esc", "Escape"},
        {"escape", "Escape"},
        {"enter", "Return"},
        {"return", "Return"},
        {"space", "space"},
        {"tab", "Tab"},
        {"backspace", "BackSpace"},
        {"del", "Delete"},
        {"delete", "Delete"},
        {"ins", "Insert"},
        {"insert", "Insert"},
        {"home", "Home"},
        {"end", "End"},
        {"pageup", "Prior"},
        {"pagedown", "Next"},
        {"up", "Up"},
        {"down", "Down"},
        {"left", "Left"},
        {"right", "Right"},
        {"pause", "Pause"},
        {"print", "Print"},
    };
    const std::string lowered = lower(name);
    if (const auto found = short_names.find(lowered); found != short_names.end())
        return XStringToKeysym(found->second.c_str());
    // Accepts "f1" to "f24" and rejects "f0" or "f25"; "f5x" fails the digit test and falls
    // through to XStringToKeysym.
    if (lowered.size() >= 2 && lowered.size() <= 3 && lowered[0] == 'f' &&
        std::all_of(lowered.begin() + 1, lowered.end(),
                    [](unsigned char c) { return std::isdigit(c); })) {
        const int number = std::atoi(lowered.c_str() + 1);
        if (number >= 1 && number <= 24)
            return XK_F1 + static_cast<KeySym>(number - 1);
        return NoSymbol;
    }
    // The name goes in unlowered, because X keysym names are case-sensitive.
    return XStringToKeysym(name.c_str());
}

// The named modifiers and the key symbol of a key text; throws HotKeyError.
std::pair<unsigned, KeySym> parse_key_text(const std::string& key_text) {
    unsigned modifiers = 0;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        // Example: "ctrl+shift+a" gives ctrl, shift, a. In "ctrl++" the second plus is last, so
        // "+" is kept as the key.
        const std::size_t plus = key_text.find('+', start);
        // A "+" right at the end is the plus key itself ("ctrl++").
        if (plus == std::string::npos || plus + 1 == key_text.size()) {
            parts.push_back(trimmed(key_text.substr(start)));
            break;
        }
        parts.push_back(trimmed(key_text.substr(start, plus - start)));
        start = plus + 1;
    }
    // Every part but the last must be a modifier, and repeated modifiers simply OR together.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const unsigned modifier = modifier_of(parts[i]);
        if (modifier == 0)
            throw HotKeyError("热键修饰键无效：" + parts[i]);
        modifiers |= modifier;
    }
    const std::string& key = parts.back();
    // An empty last part, as in "ctrl+ ", is refused like an unknown key.
    const KeySym symbol = key.empty() ? NoSymbol : keysym_of(key);
    if (symbol == NoSymbol)
        throw HotKeyError("热键按键无效：" + key_text);
    return {modifiers, symbol};
}

// Xlib reports protocol errors through one handler for the whole process. Errors of our own
// connection are noted for the request that caused them; others go on to the handler that was
// installed before (the toolkit's, or Xlib's default).
Display* g_display = nullptr;
XErrorHandler g_previous_handler = nullptr;
// Set by on_x_error and read after XSync, so it holds the error of the last synced grab.
std::atomic<int> g_last_error{Success};

// Errors on this connection are only recorded and never reach the previous handler, whose default
// would end the process.
int on_x_error(Display* display, XErrorEvent* event) {
    if (display == g_display) {
        g_last_error.store(event->error_code);
        return 0;
    }
    return g_previous_handler ? g_previous_handler(display, event) : 0;
}

// The one listening thread and its display connection. Every X call on that connection runs on
// this thread; other threads hand it tasks and wait for their result.
class Listener {
public:
    // Null when no display can be opened.
    static Listener* instance() {
        // Built on the first call. If start fails the static stays null, and every later call
        // returns null without trying again.
        static std::unique_ptr<Listener> listener = [] {
            auto made = std::make_unique<Listener>();
            return made->start() ? std::move(made) : nullptr;
        }();
        return listener.get();
    }

    // Only a started listener has a joinable thread; the stop flag plus a wake lets poll return so
    // join does not hang.
    ~Listener() {
        if (!thread_.joinable())
            return;
        stopping_.store(true);
        wake();
        thread_.join();
        ::close(wake_fd_);
    }

    // Runs `task` on the listening thread and returns its result (or rethrows its exception).
    template <class F>
    auto call(F task) -> decltype(task()) {
        // A call made on the listening thread runs inline, because a queued task would wait on its
        // own thread forever.
        if (std::this_thread::get_id() == thread_.get_id())
            return task();
        // The queued lambda holds packaged by reference, which stays valid because this frame
        // blocks in result.get() until the task has run; get rethrows any exception from task.
        std::packaged_task<decltype(task())()> packaged(std::move(task));
        auto result = packaged.get_future();
        {
            std::lock_guard lock(tasks_mutex_);
            tasks_.emplace_back([&packaged] { packaged(); });
        }
        wake();
        return result.get();
    }

    void grab(std::uint64_t owner, const std::string& key_text, HotKeyCallback callback,
              bool replace) {
        // combo_of throws on bad text before any state changes.
        const KeyCombo combo = combo_of(key_text);
        {
            std::lock_guard lock(registrations_mutex_);
            const auto found = registrations_.find(combo);
            // An existing entry is reused: the same owner, or replace set, rewrites owner and
            // callback without a server call. Another owner without replace is refused.
            if (found != registrations_.end()) {
                if (!replace && found->second.owner != owner)
                    throw HotKeyError("热键已被注册：" + key_text);
                // The grab is ours already; only its owner and callback change.
                found->second = Registration{owner, key_text, std::move(callback)};
                return;
            }
        }
        // A failed grab may have taken some lock variants, so every variant is ungrabbed before
        // throwing. BadAccess means another client holds the combination.
        const int error = grab_on_server(combo);
        if (error != Success) {
            ungrab_on_server(combo);
            if (error == BadAccess)
                throw HotKeyError("热键已被其他程序占用：" + key_text);
            throw HotKeyError("热键注册失败(X错误" + std::to_string(error) + ")：" + key_text);
        }
        // Recorded only after the server accepted every variant.
        std::lock_guard lock(registrations_mutex_);
        registrations_[combo] = Registration{owner, key_text, std::move(callback)};
    }

    // Only the owner may release a combination; an unknown or foreign one throws before the server
    // is touched.
    void ungrab(std::uint64_t owner, const std::string& key_text) {
        const KeyCombo combo = combo_of(key_text);
        {
            std::lock_guard lock(registrations_mutex_);
            const auto found = registrations_.find(combo);
            if (found == registrations_.end() || found->second.owner != owner)
                throw HotKeyError("热键未注册：" + key_text);
            registrations_.erase(found);
        }
        ungrab_on_server(combo);
    }

    // Collects the owner's combinations under the lock, then releases them on the server after it.
    void ungrab_all(std::uint64_t owner) {
        std::vector<KeyCombo> released;
        {
            std::lock_guard lock(registrations_mutex_);
            for (auto it = registrations_.begin(); it != registrations_.end();) {
                if (it->second.owner == owner) {
                    released.push_back(it->first);
                    it = registrations_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (const KeyCombo& combo : released)
            ungrab_on_server(combo);
    }

    // Compares resolved keycodes and modifiers, so "Ctrl+A" and "control+a" are the same key.
    bool same_combo(const std::string& a, const std::string& b) {
        return combo_of(a) == combo_of(b);
    }

    bool holds(std::uint64_t owner, const std::string& key_text) {
        const KeyCombo combo = combo_of(key_text);
        std::lock_guard lock(registrations_mutex_);
        const auto found = registrations_.find(combo);
        return found != registrations_.end() && found->second.owner == owner;
    }

private:
    // The eventfd must exist before the thread, because run polls it. start blocks until run
    // reports whether the display opened; on failure run has already returned, so join is
    // immediate.
    bool start() {
        wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_fd_ < 0)
            return false;
        std::promise<bool> opened;
        auto opened_result = opened.get_future();
        thread_ = std::thread([this, &opened] { run(opened); });
        if (!opened_result.get()) {
            thread_.join();
            ::close(wake_fd_);
            return false;
        }
        return true;
    }

    // Each write adds one to the counter and makes it readable, so poll in run returns; one read
    // drains any number of wakes.
    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake_fd_, &one, sizeof one);
    }

    void run(std::promise<bool>& opened) {
        pthread_setname_np(pthread_self(), "hot keys");
        Display* display = XOpenDisplay(nullptr);
        if (!display) {
            opened.set_value(false);
            return;
        }
        display_ = display;
        // g_display is set before the handler goes in, so on_x_error can tell this connection's
        // errors apart.
        g_display = display;
        g_previous_handler = XSetErrorHandler(&on_x_error);
        root_ = DefaultRootWindow(display);
        // Signalled only once display_, root_ and the handler are ready, because start then
        // returns and callers may queue tasks at once.
        opened.set_value(true);

        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        while (!stopping_.load()) {
            run_tasks();
            // Drains every event Xlib already holds; only key presses are delivered.
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == KeyPress)
                    deliver(event.xkey);
            }
            // XPending may have read events into the queue; the poll below only sees new data.
            // It waits without a time-out: key events arrive on the display's socket, and tasks
            // and the stop wake it through the event counter.
            if (::poll(fds, 2, -1) > 0 && (fds[1].revents & POLLIN)) {
                // The read resets the counter to zero, so poll ignores it until the next wake.
                std::uint64_t count = 0;
                [[maybe_unused]] const auto got = ::read(wake_fd_, &count, sizeof count);
            }
        }
        // Tasks queued before the stop still run, so no caller is left waiting on its future.
        run_tasks();
        XCloseDisplay(display);
        g_display = nullptr;
        display_ = nullptr;
    }

    // Swapping the queue out lets the tasks run without the lock while other threads keep queuing.
    void run_tasks() {
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard lock(tasks_mutex_);
            tasks.swap(tasks_);
        }
        for (auto& task : tasks)
            task();
    }

    void deliver(const XKeyEvent& key) {
        // Caps Lock and Num Lock bits are masked off, so a press matches in any lock state.
        const KeyCombo combo{key.keycode, key.state & kNamedModifiers};
        HotKeyPress press;
        HotKeyCallback callback;
        {
            std::lock_guard lock(registrations_mutex_);
            const auto found = registrations_.find(combo);
            if (found == registrations_.end())
                return;
            // The text and a copy of the callback are taken under the lock and the callback runs
            // after it, so a callback that registers keys does not block on registrations_mutex_.
            press.key_text = found->second.key_text;
            callback = found->second.callback;
        }
        // Every matched press gets the next number, even when its callback is empty.
        press.press_id = ++presses_;
        if (!callback)
            return;
        // Exceptions are caught and printed, so a failing callback does not end the listening
        // thread.
        try {
            callback(press);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "hot-key callback failed: %s\n", error.what());
        } catch (...) {
            std::fprintf(stderr, "hot-key callback failed\n");
        }
    }

    // Only on the listening thread.
    KeyCombo combo_of(const std::string& key_text) {
        // Uses display_ and so must run on the listening thread; a key with no keycode in this
        // keyboard map throws.
        const auto [modifiers, symbol] = parse_key_text(key_text);
        const KeyCode keycode = XKeysymToKeycode(display_, symbol);
        if (keycode == 0)
            throw HotKeyError("键盘上没有这个按键：" + key_text);
        return KeyCombo{keycode, modifiers};
    }

    // The lock keys change the modifier state; grab every combination of them.
    static constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

    // Clears the last error, sends all four grabs, then XSync waits for the server's replies, so
    // any error handler calls have run before the value is read.
    int grab_on_server(const KeyCombo& combo) {
        g_last_error.store(Success);
        for (unsigned variant : kLockVariants) {
            XGrabKey(display_, static_cast<int>(combo.keycode), combo.modifiers | variant, root_,
                     False, GrabModeAsync, GrabModeAsync);
        }
        XSync(display_, False);
        return g_last_error.load();
    }

    void ungrab_on_server(const KeyCombo& combo) {
        for (unsigned variant : kLockVariants)
            XUngrabKey(display_, static_cast<int>(combo.keycode), combo.modifiers | variant, root_);
        XSync(display_, False);
        // Errors from ungrabbing are discarded by resetting the value.
        g_last_error.store(Success);
    }

    Display* display_ = nullptr;  // listening thread only
    Window root_ = 0;
    int wake_fd_ = -1;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::mutex tasks_mutex_;
    std::deque<std::function<void()>> tasks_;  // guarded by tasks_mutex_
    std::mutex registrations_mutex_;
    std::map<KeyCombo, Registration> registrations_;  // guarded by registrations_mutex_
    std::uint64_t presses_ = 0;                       // listening thread only
};

// -1: probe the display; 0 or 1: the answer forced by a test.
std::atomic<int> g_forced{-1};

// Whether the registrar can work here; the display is probed once.
bool display_available() {
    // Decided once per process: a Wayland session or an empty DISPLAY answers false without
    // starting the listener; otherwise the answer is whether the listener started.
    static const bool available = [] {
        const char* session = std::getenv("XDG_SESSION_TYPE");
        if (session && std::string(session) == "wayland")
            return false;
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display)
            return false;
        return Listener::instance() != nullptr;
    }();
    return available;
}

Listener& listener_or_throw() {
    Listener* listener = display_available() ? Listener::instance() : nullptr;
    if (!listener)
        throw HotKeyError("没有可用的X显示，无法注册全局热键");
    return *listener;
}

// Ids start at 1 and are not reused within the process, so each GlobalHotKey's grabs are told
// apart by owner.
std::atomic<std::uint64_t> g_next_id{1};

}  // namespace

bool global_hot_keys_available() {
    const int forced = g_forced.load();
    // A forced answer affects only this query; registration and lookups still depend on
    // display_available.
    return forced >= 0 ? forced == 1 : display_available();
}

void set_global_hot_keys_available_for_tests(std::optional<bool> available) {
    g_forced.store(available ? (*available ? 1 : 0) : -1);
}

bool same_hot_key(const std::string& a, const std::string& b) {
    // Identical texts match without a display. Otherwise both are resolved on the listening
    // thread, and a parse error counts as different.
    if (a == b)
        return true;
    if (!display_available())
        return false;
    Listener& listener = *Listener::instance();
    try {
        return listener.call([&] { return listener.same_combo(a, b); });
    } catch (const HotKeyError&) {
        return false;
    }
}

GlobalHotKey::GlobalHotKey() : id_(g_next_id.fetch_add(1)) {}

GlobalHotKey::~GlobalHotKey() {
    // Releases every grab held under this id; errors are dropped because a destructor must not
    // throw.
    if (!display_available())
        return;
    try {
        Listener& listener = *Listener::instance();
        listener.call([&] { listener.ungrab_all(id_); });
    } catch (...) {
        // Nothing to release, or the display went away: the grabs went with it.
    }
}

void GlobalHotKey::register_key(const std::string& key_text, HotKeyCallback callback,
                                bool replace) {
    Listener& listener = listener_or_throw();
    // callback is moved inside the task, which runs before call returns.
    listener.call([&] { listener.grab(id_, key_text, std::move(callback), replace); });
}

void GlobalHotKey::unregister_key(const std::string& key_text) {
    Listener& listener = listener_or_throw();
    listener.call([&] { listener.ungrab(id_, key_text); });
}

// Without a display, or for unparsable text, the answer is false rather than an error.
bool GlobalHotKey::holds(const std::string& key_text) const {
    if (!display_available())
        return false;
    Listener& listener = *Listener::instance();
    try {
        return listener.call([&] { return listener.holds(id_, key_text); });
    } catch (const HotKeyError&) {
        return false;
    }
}

}  // namespace roomcore::platform
