// The local sandbox: the fake backend and the fake platform on loopback, a settings file, the demo
// page as the main page, a simulated room with a feed of what happens in it, and the program
// started against them.
//
//   qrx_sandbox --program <QrxAssist> [--rate <room events per second>] [--folder <work folder>]
//               [--large-gift-every <n>] [--page <html>] [--no-program]
//               [--update --updater <QrxUpdate>] [--pid-file <file>]
//
// The work folder (default: a new temporary folder) receives the settings file and holds the
// program's data, runtime and home folders (XDG_DATA_HOME, XDG_RUNTIME_DIR, HOME), so a sandbox
// run never touches the user's own data nor meets a running instance of the program. A settings
// file already in the folder keeps its keys (only the service addresses change), so what an earlier
// run saved can still be read. The sandbox ends when the program ends; on SIGINT or SIGTERM it asks
// the program to end (SIGTERM), waits for it and ends; the program gets SIGTERM too when the
// sandbox dies without that. The --pid-file is written once those signals are taken: a script
// that signals the sandbox knows from then on that a signal ends it cleanly. With --update the
// program that the updater starts again becomes the sandbox's child too (adopted_programs.h): the
// sandbox ends with it, and ends it the same way.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "core/app/install_settings.h"
#include "tests/fakes/fake_backend.h"
#include "tests/fakes/fake_platform_http.h"
#include "tests/fakes/fake_platform_room.h"
#include "tests/fakes/fake_platform_web.h"
#include "tests/fakes/fake_room_socket.h"
#include "tests/fakes/room_feed.h"
#include "tests/support/test_env.h"
#include "tools/sandbox/adopted_programs.h"
#include "tools/sandbox/local_listener.h"
#include "tools/sandbox/program_console.h"
#include "tools/sandbox/room_simulation.h"
#include "tools/sandbox/sandbox_backend.h"
#include "tools/sandbox/sandbox_update.h"

namespace {

using sandbox::SandboxBackend;
constexpr std::int64_t kHostUid = SandboxBackend::kHostUid;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The end of the sandbox, asked for by a signal: the handler only writes to this pipe, and the
// event loop reads it.
int g_stop_pipe[2] = {-1, -1};

void on_stop_signal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_stop_pipe[1], &byte, 1);
}

// The program's process: it gets SIGTERM when the sandbox dies, whatever the way, and writes its
// error output to the sandbox's console pipe.
class ProgramProcess : public QProcess {
public:
    explicit ProgramProcess(const sandbox::ProgramConsole& console)
        : error_output_(console.child_end()) {
        setProcessChannelMode(QProcess::ForwardedChannels);
    }

protected:
    void setupChildProcess() override {
        ::dup2(error_output_, STDERR_FILENO);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The sandbox may have gone between the fork and the call above.
        if (::getppid() != sandbox_)
            ::raise(SIGTERM);
    }

private:
    const int error_output_;
    const pid_t sandbox_ = ::getpid();
};

// The installation settings of this run: the keys of `file` when it holds valid settings (a kept
// work folder), fresh ones otherwise; the hosts are set by the caller.
roomcore::InstallSettings settings_of_folder(const std::string& file) {
    if (QFile::exists(QString::fromStdString(file))) {
        try {
            return roomcore::read_install_settings(file);
        } catch (const roomcore::InstallSettingsError& error) {
            std::cerr << "sandbox: " << error.what() << "; writing new keys\n";
        }
    }
    return roomcore::test::make_test_install_settings();
}

// The program's body; main() turns an escaping error into a message and status 1.
int run_sandbox(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (::pipe2(g_stop_pipe, O_CLOEXEC) != 0) {
        std::cerr << "sandbox: no pipe for signals\n";
        return 1;
    }
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
    std::signal(SIGHUP, on_stop_signal);
    // The set-up below pumps events while it waits for the simulated room, so a stop can be read
    // before the loop runs, when quit() does nothing: the loop is then not entered at all.
    bool stop_asked = false;
    QSocketNotifier stop_notifier(g_stop_pipe[0], QSocketNotifier::Read);
    QObject::connect(&stop_notifier, &QSocketNotifier::activated, [&stop_asked] {
        char byte = 0;
        [[maybe_unused]] const auto got = ::read(g_stop_pipe[0], &byte, 1);
        stop_asked = true;
        QCoreApplication::quit();
    });

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Runs the program against a local backend and room."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("program"), QStringLiteral("The QrxAssist program."),
                      QStringLiteral("path")});
    parser.addOption({QStringLiteral("page"), QStringLiteral("The main page served."),
                      QStringLiteral("path"), QStringLiteral(ROOMCORE_SANDBOX_PAGE)});
    parser.addOption({QStringLiteral("rate"), QStringLiteral("Room events per second."),
                      QStringLiteral("n"), QStringLiteral("1")});
    parser.addOption(
        {QStringLiteral("large-gift-every"),
         QStringLiteral("Every n-th gift is a large one, which starts a capture burst."),
         QStringLiteral("n"), QString::number(sandbox::RoomSimulation::kDefaultLargeGiftEvery)});
    parser.addOption({QStringLiteral("folder"),
                      QStringLiteral("Work folder (settings file, data), kept between runs."),
                      QStringLiteral("path")});
    parser.addOption({QStringLiteral("no-program"), QStringLiteral("Only run the services.")});
    parser.addOption({QStringLiteral("update"),
                      QStringLiteral("The backend asks for a newer version: the program updates a "
                                     "throw-away installation and starts again.")});
    parser.addOption({QStringLiteral("updater"), QStringLiteral("The QrxUpdate program."),
                      QStringLiteral("path")});
    parser.addOption({QStringLiteral("pid-file"),
                      QStringLiteral("A file to write this process's id into once a stop signal "
                                     "ends the sandbox cleanly."),
                      QStringLiteral("path")});
    parser.process(application);
    // Written whole (by renaming), so a reader never sees part of the number.
    if (parser.isSet(QStringLiteral("pid-file"))) {
        QSaveFile pid_file(parser.value(QStringLiteral("pid-file")));
        if (!pid_file.open(QIODevice::WriteOnly) ||
            pid_file.write(QByteArray::number(QCoreApplication::applicationPid()) + '\n') < 0 ||
            !pid_file.commit()) {
            std::cerr << "sandbox: the process id file cannot be written\n";
            return 1;
        }
    }

    const std::string page = read_file(parser.value(QStringLiteral("page")).toStdString());
    if (page.empty()) {
        std::cerr << "sandbox: the demo page cannot be read\n";
        return 1;
    }

    QTemporaryDir temporary;
    const QString folder = parser.isSet(QStringLiteral("folder"))
                               ? QDir(parser.value(QStringLiteral("folder"))).absolutePath()
                               : temporary.path();
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const std::string settings_file =
        QDir(folder).filePath(QStringLiteral("qrx-install.ini")).toStdString();

    roomcore::test::install_test_settings(settings_of_folder(settings_file));
    roomcore::test::FakePlatformHttp platform_http;
    roomcore::test::FakeRoomSocket room;
    roomcore::test::FakePlatformRoom platform(platform_http, room);
    roomcore::test::RoomFeed feed(room);
    platform_http.use_as_platform_service_host();
    // The platform's web site: root page with its login box, the login, the QR-code pop-up and
    // the room pages.
    roomcore::test::FakePlatformWeb platform_web(platform_http);
    const QString sandbox_dir = QStringLiteral(ROOMCORE_SANDBOX_DIR);
    SandboxBackend backend(
        roomcore::test::page_with_feed(page, feed.url()),
        roomcore::test::page_with_feed(
            read_file(
                QDir(sandbox_dir).filePath(QStringLiteral("realtime_page.html")).toStdString()),
            feed.url()),
        read_file(QDir(sandbox_dir).filePath(QStringLiteral("web_data_page.html")).toStdString()),
        QDir(folder).filePath(QStringLiteral("bot-settings.json")).toStdString());

    roomcore::InstallSettings settings = roomcore::install_settings();
    settings.platform_web_host = platform_http.base_url();
    settings.platform_cookie_domain = "127.0.0.1";
    settings.update_host = platform_http.base_url();

    sandbox::ProgramConsole console;

    // --update: the program runs from a throw-away installation that it updates.
    std::unique_ptr<sandbox::SandboxUpdate> update;
    std::unique_ptr<sandbox::AdoptedPrograms> adopted;
    if (parser.isSet(QStringLiteral("update"))) {
        try {
            update = std::make_unique<sandbox::SandboxUpdate>(
                folder, parser.value(QStringLiteral("program")),
                parser.value(QStringLiteral("updater")), backend.fake());
            adopted = std::make_unique<sandbox::AdoptedPrograms>(
                update->launcher(),
                sandbox::AdoptedPrograms::Events{
                    [](pid_t pid) {
                        std::cout << "sandbox: the program started again, process " << pid
                                  << std::endl;
                    },
                    [&console](pid_t, int code) {
                        console.drain();
                        std::cout << "sandbox: the program ended with status " << code << std::endl;
                        QCoreApplication::quit();
                    },
                    [] { std::cout << "sandbox: asking the program to end" << std::endl; },
                    [] { std::cerr << "sandbox: the program did not end; killing it\n"; }});
        } catch (const std::exception& error) {
            std::cerr << error.what() << "\n";
            return 1;
        }
        settings.update_host = update->update_host();
        std::cout << "sandbox: installation " << update->installation().toStdString()
                  << "; the program updates it and starts again, and the sandbox ends with it"
                  << std::endl;
    }
    roomcore::test::write_install_settings_file(settings_file, settings);
    QFile::setPermissions(QString::fromStdString(settings_file),
                          QFile::ReadOwner | QFile::WriteOwner);

    std::cout << "sandbox: backend " << settings.api_host << ", platform "
              << platform_http.base_url() << ", room socket " << room.host() << ", room feed "
              << feed.url() << "\n"
              << "sandbox: settings file " << settings_file << "\n"
              << "sandbox: the program's log: qrx_logread --folder " << folder.toStdString()
              << std::endl;

    sandbox::RoomSimulation simulation([&backend] { return backend.room_id(); }, kHostUid,
                                       [&backend] { return backend.bot_account(); },
                                       parser.value(QStringLiteral("large-gift-every")).toInt());
    QTimer ticker;
    const double rate = std::max(0.05, parser.value(QStringLiteral("rate")).toDouble());
    QObject::connect(&ticker, &QTimer::timeout, [&simulation, &room] { simulation.tick(room); });
    ticker.start(static_cast<int>(1000.0 / rate));

    ProgramProcess program(console);
    if (!parser.isSet(QStringLiteral("no-program"))) {
        const QString path = update ? update->launcher() : parser.value(QStringLiteral("program"));
        if (path.isEmpty()) {
            std::cerr << "sandbox: --program is missing\n";
            return 1;
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QRX_INSTALL_SETTINGS"), QString::fromStdString(settings_file));
        env.insert(QStringLiteral("XDG_DATA_HOME"), QDir(folder).filePath(QStringLiteral("data")));
        // A home of its own, so the default capture folder (home/Pictures/...) lies in the work
        // folder too; the X display's authority file stays the user's.
        if (!env.contains(QStringLiteral("XAUTHORITY"))) {
            env.insert(QStringLiteral("XAUTHORITY"),
                       QDir(QDir::homePath()).filePath(QStringLiteral(".Xauthority")));
        }
        const QString home = QDir(folder).filePath(QStringLiteral("home"));
        QDir().mkpath(home);
        env.insert(QStringLiteral("HOME"), home);
        // A runtime folder of its own, so a program already running for the user does not turn
        // this one away as a second instance.
        const QString runtime = QDir(folder).filePath(QStringLiteral("run"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        program.setProcessEnvironment(env);
        // A program of this folder that still runs listens on its single-instance socket ("_LS_"
        // in the runtime folder): the program started now brings it to the front and ends.
        const bool another_runs = sandbox::local_socket_listens(
            QDir(runtime).filePath(QStringLiteral("_LS_")).toStdString());
        const bool keep_serving = update != nullptr;  // until the updated program ends
        QObject::connect(&program, qOverload<int, QProcess::ExitStatus>(&QProcess::finished),
                         [keep_serving, another_runs, &console](int code, QProcess::ExitStatus) {
                             console.drain();
                             const bool handed_over = another_runs && code == 0;
                             if (handed_over) {
                                 std::cout << "sandbox: another program of this folder is "
                                              "running: it was brought to the front"
                                           << std::endl;
                             }
                             std::cout << "sandbox: the program ended with status " << code
                                       << std::endl;
                             if (!keep_serving || handed_over)
                                 QCoreApplication::quit();
                         });
        if (update)
            program.setWorkingDirectory(update->installation());
        program.start(path, QStringList());
        console.close_child_end();
        if (!program.waitForStarted(10000)) {
            std::cerr << "sandbox: the program did not start\n";
            return 1;
        }
        std::cout << "sandbox: program started, process " << program.processId() << std::endl;
        if (adopted)
            adopted->leave_alone(static_cast<pid_t>(program.processId()));
    }
    const int status = stop_asked ? 0 : QCoreApplication::exec();
    ticker.stop();
    if (program.state() != QProcess::NotRunning) {
        // The program's own clean stop: the bot is stopped and its history written.
        std::cout << "sandbox: asking the program to end" << std::endl;
        program.terminate();
        if (!program.waitForFinished(15000)) {
            std::cerr << "sandbox: the program did not end; killing it\n";
            program.kill();
            program.waitForFinished(5000);
        }
    }
    if (adopted)
        adopted->end_all(std::chrono::seconds(15));
    console.finish();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run_sandbox(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "sandbox: " << error.what() << "\n";
    } catch (...) {
        std::cerr << "sandbox: stopped by an unknown error\n";
    }
    return 1;
}
