#pragma once
// A stand-in for a program the product starts (tests/support/child_report/main.cpp), installed
// under the name the product starts, and what it told about how it was started: its arguments,
// working folder, descriptors, session and signal state.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace roomcore::test {

struct ChildReport {
    long long pid = 0;
    std::vector<std::string> arguments;
    std::map<int, std::string> descriptors;  // number -> what it refers to
    std::string folder;
    long long parent = 0;
    long long session = 0;
    std::string blocked_signals;  // as /proc shows them: hexadecimal digits
    std::string ignored_signals;
};

// The descriptors of `report` beyond 0-2, one "number -> target" per line ("" when none).
std::string descriptors_beyond_standard_streams(const ChildReport& report);

// Each run of the stand-in writes its report next to itself ("<file>.<process id>.report").
class StandInProgram {
public:
    // Copies the stand-in to `file` with its run permission.
    explicit StandInProgram(std::filesystem::path file);

    const std::filesystem::path& file() const { return file_; }
    // Waits (at most 20 s) until `count` runs have reported; every report in, ordered by process
    // id.
    std::vector<ChildReport> wait_for(std::size_t count) const;

private:
    std::filesystem::path file_;
};

}  // namespace roomcore::test
