#include "tools/sandbox/local_listener.h"

#include <fstream>
#include <sstream>

namespace sandbox {

bool local_socket_listens(const std::string& path) {
    // Each line: "Num: RefCount Protocol Flags Type St Inode Path"; a listening socket has the
    // flag __SO_ACCEPTCON (0x10000). The path, which may hold spaces, is the rest of the line.
    constexpr unsigned long kAcceptsConnections = 0x10000;
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string num, refs, protocol, type, state, inode;
        unsigned long flags = 0;
        fields >> num >> refs >> protocol >> std::hex >> flags >> type >> state >> inode;
        if (!fields || (flags & kAcceptsConnections) == 0)
            continue;
        std::string bound;
        std::getline(fields >> std::ws, bound);
        if (bound == path)
            return true;
    }
    return false;
}

}  // namespace sandbox
