#pragma once
// The end asked for from outside: SIGINT and SIGTERM (and SIGHUP, the end of the terminal) end the
// program as the confirmed quit of the main window does, without asking: the other windows close,
// the bot is stopped and its history written within the bound of the process end. A watch on a
// thread of its own keeps that within a few seconds whatever the user-interface thread is doing:
// when that thread does not take the end at once (held by a request or a box), the watch stops the
// bot and ends the process itself; when its end does not finish in time, the process ends without
// it.

namespace roomcore {

// Installs the handlers and starts the watch. Needs the application object. Does nothing on
// systems without these signals.
void install_stop_signals();

}  // namespace roomcore
