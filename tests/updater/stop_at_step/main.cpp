// The updater program as the tests interrupt it: the same run as QrxUpdate, but the process kills
// itself (SIGKILL, nothing cleaned up) right after the file operation whose number the environment
// variable QRX_STOP_AFTER_STEP names.

#include <QApplication>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/common/file_replacement.h"
#include "updater/updater_run.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const char* stop_after = std::getenv("QRX_STOP_AFTER_STEP");
    const int last_step = stop_after ? std::atoi(stop_after) : 0;
    roomcore::file_replacement::set_step_observer([last_step](int step) {
        if (step == last_step)
            std::raise(SIGKILL);
    });
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    return qrxupdate::run_updater(folder, QCoreApplication::arguments());
}
