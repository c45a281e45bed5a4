/*
 * Starts the updater with QRX_STOP_AFTER_STEP set and waits up to a minute for it to end. It
 * returns the process id only when the updater crashed.
 */
#include "tests/support/killed_updater.h"

#include <QProcess>
#include <QProcessEnvironment>

namespace roomcore::test {

qint64 run_updater_killed_after_step(const QString& program, const std::filesystem::path& folder,
                                     int step) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child gets this process's environment, without QRX_INSTALL_SETTINGS and with the step to
    // stop after.
    env.remove(QStringLiteral("QRX_INSTALL_SETTINGS"));
    env.insert(QStringLiteral("QRX_STOP_AFTER_STEP"), QString::number(step));
    QProcess updater;
    updater.setProcessEnvironment(env);
    updater.setWorkingDirectory(QString::fromStdString(folder.string()));
    updater.start(program, QStringList());
    if (!updater.waitForStarted())
        return 0;
    // The id is read while the process runs, since QProcess no longer reports it once the process
    // has ended.
    const qint64 pid = updater.processId();
    // Any crash exit counts and the exit code is not checked; a normal exit or the 60-second
    // timeout gives 0.
    if (!updater.waitForFinished(60000) || updater.exitStatus() != QProcess::CrashExit)
        return 0;
    return pid;
}

}  // namespace roomcore::test
