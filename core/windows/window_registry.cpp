/*
 * Defines the registry's slots, each starting null, and the initially empty pop-up list.
 */
#include "core/windows/window_registry.h"

namespace roomcore {

QMainWindow* login_win = nullptr;
QMainWindow* realtime_win = nullptr;
QMainWindow* qrx_web_win = nullptr;
QMainWindow* live_room_win = nullptr;
QList<QMainWindow*> sub_window_list;

}  // namespace roomcore
