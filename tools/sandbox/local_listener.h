#pragma once
// Whether a program listens on a local (Unix domain) socket, seen without connecting to it: a
// connection to the program's single-instance socket would bring its window to the front.

#include <string>

namespace sandbox {

// True when a socket bound to `path` listens (as /proc/net/unix tells); a socket file left by a
// program that ended is no listener.
bool local_socket_listens(const std::string& path);

}  // namespace sandbox
