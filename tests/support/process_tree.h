#pragma once
// Processes as the system shows them in /proc: whether one has ended, and the processes below one.

#include <sys/types.h>

#include <set>
#include <string>

namespace roomcore::test {

// True once process `pid` has ended (gone, or a zombie nobody has collected yet).
bool process_ended(pid_t pid);

// The processes below `pid` (its children, theirs, ...) whose program file is named `program`.
std::set<pid_t> descendants_running(pid_t pid, const std::string& program);

}  // namespace roomcore::test
