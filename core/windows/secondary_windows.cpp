/*
 * Implements the bridge's WindowHost over the global window registry. Each window kind maps to one
 * registry slot. Opening creates the window into its slot hidden. Reshowing, closing and the
 * web-data calls act on whatever the slot holds and do nothing when it is null.
 */
#include "core/windows/secondary_windows.h"

#include <QWebEnginePage>
#include <QWebEngineView>

#include "core/windows/live_room_window.h"
#include "core/windows/login_window.h"
#include "core/windows/main_window.h"
#include "core/windows/realtime_window.h"
#include "core/windows/web_data_window.h"
#include "core/windows/window_registry.h"

namespace roomcore {
namespace {

QMainWindow*& entry(SecondaryWindow kind) {
    switch (kind) {
        case SecondaryWindow::Login:
            return login_win;
        case SecondaryWindow::LiveRoom:
            return live_room_win;
        case SecondaryWindow::Realtime:
            return realtime_win;
        case SecondaryWindow::WebData:
            // WebData, and any value outside the listed kinds, falls to the web-data slot.
            break;
    }
    return qrx_web_win;
}

// Back into view: the flags again (which hides the window), then shown normal and in front.
void bring_back(QMainWindow* window) {
    window->setWindowFlags(Qt::WindowStaysOnTopHint);
    // showNormal both shows the hidden window and restores it from minimized or maximized.
    window->showNormal();
}

template <class Window, class... Args>
void open_hidden(QMainWindow*& slot_entry, Args&&... args) {
    auto* window = new Window(std::forward<Args>(args)...);
    // The slot is filled before hide(), so the registry holds the window while its page is still
    // loading.
    slot_entry = window;
    window->hide();
}

class RegistryWindowHost : public WindowHost {
public:
    bool is_open(SecondaryWindow kind) const override { return entry(kind) != nullptr; }

    void reshow(SecondaryWindow kind) override {
        QMainWindow* window = entry(kind);
        if (!window)
            return;
        bring_back(window);
        if (kind == SecondaryWindow::Login) {
            // A copy of sub_window_list is iterated, so the loop is not disturbed if the list
            // changes while windows are reshown.
            for (QMainWindow* sub : QList<QMainWindow*>(sub_window_list))
                bring_back(sub);
        }
    }

    void close_window(SecondaryWindow kind) override {
        if (QMainWindow* window = entry(kind))
            window->close();
    }

    void open_login() override { open_hidden<LoginMainWindow>(login_win); }
    void open_realtime(const QString& html) override {
        open_hidden<RealtimeWindow>(realtime_win, html);
    }
    void open_web_data(const QString& url) override { open_hidden<QrxWebWindow>(qrx_web_win, url); }
    void open_live_room() override { open_hidden<LiveRoomWindow>(live_room_win); }

    void set_realtime_opacity(double opacity) override {
        if (realtime_win)
            realtime_win->setWindowOpacity(opacity);
    }

    QString web_data_url() const override {
        // qobject_cast gives null when the slot is empty or holds another window type, and the
        // answer is then an empty URL.
        const auto* window = qobject_cast<QrxWebWindow*>(qrx_web_win);
        return window ? window->url_ : QString();
    }

    void navigate_web_data(const QString& url) override {
        auto* window = qobject_cast<QrxWebWindow*>(qrx_web_win);
        if (!window)
            return;
        window->url_ = url;
        window->navigate();
    }

    int test_mode() const override { return win ? win->is_dev_html : 0; }
};

}  // namespace

WindowHost& registry_window_host() {
    static RegistryWindowHost host;
    return host;
}

}  // namespace roomcore
