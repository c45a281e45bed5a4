#pragma once
// The bridge's door to the secondary windows (bot-account login, live room, real-time data, web
// data). The windows library implements it and installs it when the main window is built; the
// window slots reach the windows through it alone. User-interface thread only.

#include <QString>

namespace roomcore {

enum class SecondaryWindow { Login, LiveRoom, Realtime, WebData };

class WindowHost {
public:
    virtual ~WindowHost() = default;

    // Whether the registry holds a window of this kind (shown or hidden).
    virtual bool is_open(SecondaryWindow kind) const = 0;
    // Brings the window back: flags replaced by stay-on-top alone, then shown normal. For the
    // login window its pop-up windows follow, in the order they were opened.
    virtual void reshow(SecondaryWindow kind) = 0;
    // Closes the window through its own close handling; nothing when none is open.
    virtual void close_window(SecondaryWindow kind) = 0;

    // Each builds its window, records it in the registry and hides it; the window shows itself
    // once its page has answered.
    virtual void open_login() = 0;
    virtual void open_realtime(const QString& html) = 0;
    virtual void open_web_data(const QString& url) = 0;
    virtual void open_live_room() = 0;

    // The open real-time window takes this opacity (nothing when none is open).
    virtual void set_realtime_opacity(double opacity) = 0;
    // The address the web-data window shows (empty when none is open), and a move to another one.
    virtual QString web_data_url() const = 0;
    virtual void navigate_web_data(const QString& url) = 0;

    // The main window's test-mode flag (0 or 1); 0 before the main window exists.
    virtual int test_mode() const = 0;
};

// The installed host, or null before the main window has installed it.
WindowHost* window_host();
void set_window_host(WindowHost* host);

}  // namespace roomcore
