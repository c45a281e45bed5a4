#pragma once
// The sandbox's update switch (--update): a throw-away installation folder holding a copy of the
// launcher, a fake update server offering a newer release and the updater program, and a version
// answer that asks for the update until the updater has fetched the release.

#include <QString>

#include <string>

#include "tests/fakes/fake_backend.h"
#include "tests/fakes/fake_update_server.h"

namespace sandbox {

class SandboxUpdate {
public:
    // Prepares `work_folder`/install from `launcher` and serves `updater`; answers the version
    // check of `backend`. Throws std::runtime_error when a program cannot be read or copied.
    SandboxUpdate(const QString& work_folder, const QString& launcher, const QString& updater,
                  roomcore::test::FakeBackend& backend);

    QString installation() const { return installation_; }
    // The launcher inside the installation: the program to start.
    QString launcher() const;
    // The base URL of the fake update server (the installation's update_host).
    std::string update_host() const { return server_.base_url(); }

private:
    roomcore::test::FakeUpdateServer server_;
    QString installation_;
};

}  // namespace sandbox
