#pragma once
// The desktop's opener as a stand-in that reports how it was started (child_report.h): while the
// object lives, the desktop hand-over starts it the way it starts "xdg-open".

#include <string>
#include <vector>

#include "tests/support/child_report.h"
#include "tests/support/test_env.h"

namespace roomcore::test {

class FakeDesktopOpener {
public:
    FakeDesktopOpener();
    ~FakeDesktopOpener();
    FakeDesktopOpener(const FakeDesktopOpener&) = delete;
    FakeDesktopOpener& operator=(const FakeDesktopOpener&) = delete;

    // Waits (bounded) until the opener has been started `count` times; how it was started each
    // time, in order.
    std::vector<ChildReport> wait_for(std::size_t count) const { return program_.wait_for(count); }

private:
    TempDir bin_;
    StandInProgram program_;
};

}  // namespace roomcore::test
