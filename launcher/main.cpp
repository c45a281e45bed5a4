// QrxAssist: loads the core, makes sure of administrator rights where the system asks for them, and
// hands the process to the core's start-up sequence.

#include <QCoreApplication>
#include <QDir>

#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#include "core/platform/elevation.h"
#include "core/startup/entry.h"
#include "core/startup/load_core.h"

namespace {

// The launcher's own executable, for the elevated relaunch.
std::string own_executable(const char* argv0) {
#ifdef _WIN32
    wchar_t buffer[32768];
    const auto size = GetModuleFileNameW(nullptr, buffer, 32768);
    return QString::fromWCharArray(buffer, static_cast<int>(size)).toStdString();
#else
    return QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv0)).toStdString();
#endif
}

}  // namespace

int main(int argc, char** argv) {
    roomcore::load_core();
    if (roomcore::platform::elevation_needed() && !roomcore::is_a()) {
        // The elevated copy gets one argument that nothing reads: the launcher's start file.
        const std::string self = own_executable(argv[0]);
        roomcore::platform::relaunch_elevated(self, "\"" + self + "\"");
        return 0;
    }
    roomcore::main(argc, argv);
    return 0;
}
