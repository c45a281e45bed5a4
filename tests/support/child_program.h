#pragma once
// Runs a helper program (an encoder, a locale compiler) and waits for it.

#include <string>
#include <vector>

namespace roomcore::test {

// Runs `argv` (argv[0] looked up on PATH) with this process's environment and waits for it; its
// exit status, or -1 when it could not run or did not exit normally. Unlike std::system, it leaves
// this process's signal handling alone: std::system ignores SIGINT and SIGQUIT while the child
// runs, so a stop signal sent then to a program that uses the test services would be lost.
int run_program(const std::vector<std::string>& argv);

}  // namespace roomcore::test
