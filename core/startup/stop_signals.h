#pragma once
// The end asked for from outside: SIGINT and SIGTERM (and SIGHUP, the end of the terminal) end the
// program as the confirmed quit of the main window does, without asking: the other windows close,
// the bot is stopped and its history written within the bound of the process end.

namespace roomcore {

// Installs the handlers; the end itself runs on the user-interface thread once its event loop
// runs. Needs the application object. Does nothing on systems without these signals.
void install_stop_signals();

// What a stop signal does, on the user-interface thread: the main window's quit without the
// question, or the end of the event loop when there is no main window yet.
void quit_on_stop_signal();

}  // namespace roomcore
