#pragma once
// The process-wide registry of secondary windows: at most one window of each kind, or null.
// Used on the user-interface thread only. A window that holds an entry clears it when it closes.

#include <QList>

class QMainWindow;

namespace roomcore {

extern QMainWindow* login_win;               // the bot-account login window
extern QMainWindow* realtime_win;            // the real-time data window
extern QMainWindow* qrx_web_win;             // the web-data window
extern QMainWindow* live_room_win;           // the live-room window
extern QList<QMainWindow*> sub_window_list;  // pop-up windows of the platform login

}  // namespace roomcore
