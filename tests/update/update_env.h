#pragma once
// What the tests of the self-update share: an installation folder of their own, a fake update
// server, small files and a stand-in updater program that notes how it was started.

#include <filesystem>
#include <memory>
#include <string>

#include "tests/fakes/backend_fixture.h"
#include "tests/fakes/fake_update_server.h"

namespace roomcore::test {

class UpdateTest : public FakeBackendTest {
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path folder() const { return install_dir->path(); }
    void write(const std::string& name, const std::string& content) const;
    std::string read(const std::string& name) const;
    bool has(const std::string& name) const;
    // A shell script that writes its arguments and working folder to `note` and ends; its bytes.
    std::string stand_in_program(const std::filesystem::path& note) const;
    // Waits (bounded) until the stand-in wrote its note; the note's lines.
    std::vector<std::string> wait_for_note(const std::filesystem::path& note) const;

    std::unique_ptr<TempDir> install_dir;
    std::unique_ptr<FakeUpdateServer> server;
};

}  // namespace roomcore::test
