/*
 * Builds a throw-away installation for the sandbox's update switch and scripts the fake backend's
 * version check so that the launcher is told to update. The constructor empties and recreates
 * work_folder/install, copies the launcher in with its permissions, and writes an outdated
 * release-notes file. On the fake update server it publishes a release of three files, the
 * launcher, changed notes and a new welcome file, and serves the updater program. The
 * version-check handler offers the updater until the server has served "/VersionInfo.json", then
 * reports the new version as current.
 */
#include "tools/sandbox/sandbox_update.h"

#include <QDir>
#include <QFile>

#include <stdexcept>

#include "core/app/config.h"

namespace sandbox {

namespace {

// Reads a whole program file into a byte string; throws std::runtime_error naming the path when it
// cannot be opened, so a missing launcher or updater stops the constructor.
std::string read_program(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("sandbox: cannot read " + path.toStdString());
    return file.readAll().toStdString();
}

constexpr const char* kNewVersion = "2.2.00";

}  // namespace

SandboxUpdate::SandboxUpdate(const QString& work_folder, const QString& launcher,
                             const QString& updater, roomcore::test::FakeBackend& backend)
    : installation_(QDir(work_folder).filePath(QStringLiteral("install"))) {
    // Removing first makes each run start from an empty folder, so files from an earlier run do
    // not carry over.
    QDir(installation_).removeRecursively();
    QDir().mkpath(installation_);
    // launcher() reads installation_, which the initializer list has already set.
    const QString installed_launcher = this->launcher();
    if (!QFile::copy(launcher, installed_launcher))
        throw std::runtime_error("sandbox: cannot copy the launcher into the installation");
    // Gives the copy the source's permission bits, so the installed launcher stays startable.
    QFile::setPermissions(installed_launcher, QFile::permissions(launcher));

    // The release: the launcher as installed, a file that changes and one that is new.
    QDir(installation_).mkpath(QStringLiteral("data"));
    // The installed notes carry the old text, so their hash differs from the published notes and
    // the comparison puts them on both the add and the delete list.
    QFile notes(QDir(installation_).filePath(QStringLiteral("data/release-notes.txt")));
    if (notes.open(QIODevice::WriteOnly))
        notes.write("Qrx 2.1.01\n");
    notes.close();
    // The launcher is published with the same bytes as installed, so only the notes differ and the
    // welcome file is new.
    server_.publish("QrxAssist", "release/QrxAssist", read_program(launcher));
    server_.publish("data\\release-notes.txt", "release/data/release-notes.txt",
                    "Qrx 2.2.00: fetched by the updater from the sandbox's update server\n");
    server_.publish("data\\welcome.txt", "release/data/welcome.txt", "new in 2.2.00\n");
    const std::string updater_bytes = read_program(updater);
    // The updater is served as a plain file, not a release entry; its digest and URL go into the
    // version answer as "h" and "dl".
    server_.put_file("QrxUpdate", updater_bytes);
    const std::string updater_digest = roomcore::test::FakeUpdateServer::digest(updater_bytes);

    // Code 1 (update automatically) until the updater has fetched the manifest; the version is
    // current afterwards.
    // The sandbox's own settings record is never filled: the running version comes from the
    // program's defaults.
    const roomcore::Json running = roomcore::default_config("sandbox", "")["v"];
    backend.on("/api_2.0/ccv",
               [this, updater_digest, running](const roomcore::test::RecordedRequest&) {
                   roomcore::Json answer = roomcore::test::FakeBackend::current_version_answer();
                   answer["mv"] = running;
                   // The request count on the manifest tells before from after: zero means the
                   // updater has not run yet.
                   if (server_.count("/VersionInfo.json") == 0) {
                       // Code 1 with "v" newer than "mv" (the running version) asks for the
                       // update.
                       answer["v"] = kNewVersion;
                       answer["code"] = 1;
                       answer["h"] = updater_digest;
                       answer["dl"] = server_.base_url() + "/QrxUpdate";
                   } else {
                       // With "v" equal to "mv" the version is reported as current.
                       answer["v"] = kNewVersion;
                       answer["mv"] = kNewVersion;
                   }
                   return roomcore::test::FakeBackend::json(
                       roomcore::test::FakeBackend::service_reply(0, "", answer));
               });
}

QString SandboxUpdate::launcher() const {
    return QDir(installation_).filePath(QStringLiteral("QrxAssist"));
}

}  // namespace sandbox
