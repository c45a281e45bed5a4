#pragma once
// Loading the core: the launcher calls load_core() first, on the thread that later runs the event
// loop. Nothing of the core works before it, and nothing is done by static initialisation.

namespace roomcore {

// Once per process: readies the web engine for the application object made later, creates the web
// channel `page_channel`, installs the handler of uncaught errors (also as the terminate handler),
// creates the bridge object `slot` and the signal hub `signal` without parents, and connects the
// hub's load-time signals to `slot`. Creates no window, thread, timer or file, writes no log line.
// A second call does nothing.
void load_core();

// True once load_core() has run.
bool core_loaded();

}  // namespace roomcore
