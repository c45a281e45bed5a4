/*
 * Starts and ends the program. start builds the Qt application, its translation and stop signals,
 * then checks for another running instance through a local socket before anything else is read. It
 * then loads the installation settings, fills the process record (system, headers, data root),
 * sets the log transforms before loading the logger, resets the settings record and shows the main
 * window. main runs the event loop, turns any exception into status 1, and leaves through
 * std::_Exit, so static destructors never run. The remaining functions derive the platform text,
 * the data root, the single-instance socket name and the settings file path.
 */
#include "core/startup/entry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLocale>
#include <QMessageBox>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#endif

#include <fmt/format.h>

#include "core/app/app_log.h"
#include "core/app/config.h"
#include "core/app/install_settings.h"
#include "core/app/process.h"
#include "core/app/uncaught.h"
#include "core/bridge/custom_slot.h"
#include "core/platform/elevation.h"
#include "core/protect/log_transform.h"
#include "core/startup/error_handler.h"
#include "core/startup/room_application.h"
#include "core/startup/stop_signals.h"
#include "core/windows/main_window.h"
#include "core/windows/process_end.h"
#include "core/windows/shared_profile.h"

namespace roomcore {

// Set once by start and never deleted; the process ends through std::_Exit.
QApplication* app = nullptr;

namespace {

// The single-instance guard's objects live as long as the process.
QLocalSocket* g_instance_probe = nullptr;
QLocalServer* g_instance_server = nullptr;

// std::_Exit skips atexit handlers and destructors, so the standard streams are flushed by hand or
// their buffered output would be lost.
[[noreturn]] void finish_process(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

// Runs before the logger exists, so the message goes to stderr and to a modal box that blocks
// until dismissed, then the process ends with status 1.
[[noreturn]] void fail_on_install_settings(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    QMessageBox box(QMessageBox::Critical, QStringLiteral("QrxAssist"),
                    QString::fromStdString(message), QMessageBox::Ok);
    box.exec();
    finish_process(1);
}

// Step 3: true when another instance answered; otherwise this process becomes the one that listens.
bool another_instance_runs() {
    const QString name = single_instance_server_name();
    g_instance_probe = new QLocalSocket();
    g_instance_probe->connectToServer(name);
    // An instance that does not accept within 500 ms is treated as absent, and this process takes
    // over the name.
    if (g_instance_probe->waitForConnected(500))
        return true;

    // Nobody answered: a socket file left by a run that crashed would make listen fail and leave
    // later starts unguarded, so it goes first.
    QLocalServer::removeServer(name);
    g_instance_server = new QLocalServer();
    g_instance_server->listen(name);
    // Each probe from a later start brings this instance's main window forward through the shared
    // slot object.
    QObject::connect(g_instance_server, &QLocalServer::newConnection, slot,
                     &CustomSlot::center_display_main_window);
    // Each probing start only needs its connection to be accepted; closing it keeps the server's
    // queue of pending connections from filling up, after which later starts would not get through.
    QObject::connect(g_instance_server, &QLocalServer::newConnection, g_instance_server, [] {
        // nextPendingConnection returns null once the queue is empty, which ends the loop;
        // deleteLater defers deletion until control is back in the event loop.
        while (QLocalSocket* connection = g_instance_server->nextPendingConnection()) {
            connection->close();
            connection->deleteLater();
        }
    });
    return false;
}

void load_installation_settings() {
    const std::filesystem::path file = install_settings_file();
    try {
        set_install_settings(read_install_settings(file));
    } catch (const InstallSettingsError& error) {
        fail_on_install_settings(error.what());
    }
}

// Steps 1 to 12; false when another instance runs.
bool start(int& argc, char** argv) {
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    app = new RoomApplication(argc, argv);
    install_qt_translation();
    install_stop_signals();

    // main returns at once on false, without running the event loop or setting up anything below.
    if (another_instance_runs()) {
        app->quit();
        return false;
    }
    load_installation_settings();

    const std::string os_name = system_name();
    process().is_win = os_name.find("Windows") != std::string::npos;
    const std::string pf = platform_description();
    process().base_headers["User-Agent"] = kStartupUserAgent;
    // Throws when no writable data folder exists; main catches that as an uncaught error with
    // status 1.
    process().app_data_path = make_data_root();

    // Both transforms are set before load_logger, so every line the logger writes passes through
    // them.
    set_log_name_transform(&text_transform);
    set_log_message_transform([](std::string_view text) { return enc_log(text); });
    load_logger();
    keep_shared_profile_in(process().app_data_path);

    // Needs the platform text and the install settings' api_host, so it has to follow
    // load_installation_settings.
    config().reset(default_config(pf, install_settings().api_host));
    // The one line written without the log-line transform: the version stays readable.
    RC_LOG_INFO(fmt::format("Version {}", config().value<std::string>("/v", "")));

    auto* window = new MainWindow();
    set_main_window(window);
    window->show();
    return true;
}

}  // namespace

bool is_a() {
    try {
        return platform::has_admin_rights();
    } catch (...) {
        // A check that throws counts as having no administrator rights.
        return false;
    }
}

void main(int& argc, char** argv) {
    int status = 0;
    try {
        if (!start(argc, argv))
            return;
        status = QApplication::exec();
    } catch (...) {
        handle_uncaught(std::current_exception(), "main");
        status = 1;
    }
    // A fatal error taken during the run makes the status 1 even when the event loop returned 0.
    if (fatal_error_taken())
        status = 1;
    // Once the main window exists, the program's own end stops the bot and writes what is queued.
    if (win)
        end_process(status);
    finish_process(status);
}

std::string format_platform_description(const std::string& system, const std::string& release,
                                        const std::string& version, const std::string& service_pack,
                                        int pointer_bits, const std::string& executable_format) {
    std::string platform_text;
    // Empty parts are skipped without a doubled dash: "Linux", "5.15", "#1 SMP", "", 64, "ELF"
    // give "Linux-5.15-#1 SMP('64bit', 'ELF')".
    for (const std::string* part : {&system, &release, &version, &service_pack}) {
        if (part->empty())
            continue;
        if (!platform_text.empty())
            platform_text += "-";
        platform_text += *part;
    }
    return fmt::format("{}('{}bit', '{}')", platform_text, pointer_bits, executable_format);
}

std::string system_name() {
#ifdef _WIN32
    return "Windows";
#else
    struct utsname names {};
    // When uname fails, Qt's kernel type names the system instead.
    if (::uname(&names) != 0)
        return QSysInfo::kernelType().toStdString();
    return names.sysname;
#endif
}

std::string platform_description() {
    // Pointer size in bits: 8-byte pointers give 64.
    const int bits = static_cast<int>(sizeof(void*) * 8);
#ifdef _WIN32
    const std::string kernel = QSysInfo::kernelVersion().toStdString();
    return format_platform_description("Windows", QSysInfo::productVersion().toStdString(), kernel,
                                       "SP0", bits, "WindowsPE");
#else
    struct utsname names {};
    if (::uname(&names) != 0) {
        return format_platform_description(system_name(), "", "", "", bits, "ELF");
    }
    return format_platform_description(names.sysname, names.release, names.version, "", bits,
                                       "ELF");
#endif
}

bool install_qt_translation() {
    auto* translator = new QTranslator(QCoreApplication::instance());
    // Looks for Qt's own qtbase strings for Chinese (China) in Qt's translations folder; when none
    // load, the translator is deleted and Qt keeps its built-in texts.
    if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                          QStringLiteral("_"),
                          QLibraryInfo::location(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

std::filesystem::path data_root_in(const std::filesystem::path& local_app_data) {
    return local_app_data / kDataRootName;
}

std::filesystem::path make_data_root() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        throw std::runtime_error("no local application-data folder");
    std::filesystem::path root = data_root_in(std::filesystem::path(base.toStdString()));
    std::filesystem::create_directories(root);
    // create_directories leaves an existing folder alone; this catches a path that exists but is
    // not a folder.
    if (!std::filesystem::is_directory(root)) {
        throw std::filesystem::filesystem_error("data root is not a folder", root,
                                                std::make_error_code(std::errc::not_a_directory));
    }
    // A data root made by an earlier version may be open to others.
    std::error_code ignored;
    // replace sets the mode to exactly owner read, write and execute; a failure is ignored and
    // start-up goes on with the old mode.
    std::filesystem::permissions(root, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ignored);
    return root;
}

QString single_instance_server_name() {
    const QString name = QStringLiteral("_LS_");
#ifdef _WIN32
    return name;
#else
    const QString runtime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    // The per-user runtime folder is used whenever the variable names an existing folder.
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return QDir(runtime).filePath(name);
    const uid_t uid = ::getuid();
    const QString folder = QDir(QDir::tempPath()).filePath(QStringLiteral("qrx-%1").arg(uid));
    const QByteArray folder_bytes = folder.toLocal8Bit();
    ::mkdir(folder_bytes.constData(), 0700);
    struct stat info {};
    // lstat does not follow links, so the folder must be a real directory owned by this user with
    // no group or other bits; a 0755 folder fails and the fallback name is used.
    if (::lstat(folder_bytes.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == uid && (info.st_mode & 0077) == 0) {
        return QDir(folder).filePath(name);
    }
    // The private folder is taken by someone else: a per-user name in the temporary folder.
    return QDir(QDir::tempPath()).filePath(QStringLiteral("_LS_%1").arg(uid));
#endif
}

std::filesystem::path install_settings_file() {
    // A non-empty environment value overrides the settings file next to the executable.
    const QByteArray from_env = qgetenv(kInstallSettingsEnv);
    if (!from_env.isEmpty())
        return std::filesystem::path(from_env.toStdString());
    const std::filesystem::path dir(QCoreApplication::applicationDirPath().toStdString());
    return dir / kInstallSettingsFileName;
}

}  // namespace roomcore
