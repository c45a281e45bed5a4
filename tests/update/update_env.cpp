/*
 * Gives each update test its own temporary installation folder and fake update server, created
 * after the backend fixture is set up and destroyed before it is torn down. The file helpers take
 * names relative to that folder. stand_in_program builds the bytes of a shell script that records
 * how it was started, and wait_for_note polls for that record.
 */
#include "tests/update/update_env.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace roomcore::test {

void UpdateTest::SetUp() {
    FakeBackendTest::SetUp();
    install_dir = std::make_unique<TempDir>();
    server = std::make_unique<FakeUpdateServer>();
}

// Teardown runs in the reverse order of SetUp, so the server and folder are gone before the
// backend fixture ends.
void UpdateTest::TearDown() {
    server.reset();
    install_dir.reset();
    FakeBackendTest::TearDown();
}

void UpdateTest::write(const std::string& name, const std::string& content) const {
    // Parent folders are created first so that nested names such as "lib/page.bin" can be written.
    // The ofstream truncates, so an existing file is replaced.
    std::filesystem::create_directories((folder() / name).parent_path());
    std::ofstream(folder() / name, std::ios::binary) << content;
}

std::string UpdateTest::read(const std::string& name) const {
    std::ifstream in(folder() / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool UpdateTest::has(const std::string& name) const {
    return std::filesystem::exists(folder() / name);
}

// The script writes to note.part and then renames it to note. The note therefore appears complete
// in one step, and wait_for_note, which only checks that the file exists, never reads a
// half-written note.
std::string UpdateTest::stand_in_program(const std::filesystem::path& note) const {
    return "#!/bin/sh\n{ echo \"$@\"; pwd; } > '" + note.string() + ".part' && mv '" +
           note.string() + ".part' '" + note.string() + "'\n";
}

std::vector<std::string> UpdateTest::wait_for_note(const std::filesystem::path& note) const {
    // Polls every 20 ms for at most 10 seconds, then reads whatever is there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(note) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return read_lines(note);
}

}  // namespace roomcore::test
