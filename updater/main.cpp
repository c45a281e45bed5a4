// QrxUpdate: brings the installation folder (its working folder) in line with the update server's
// manifest, showing its progress, and starts the launcher again.

#include <QApplication>

#include <filesystem>

#include "updater/updater_run.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    return qrxupdate::run_updater(folder, QCoreApplication::arguments());
}
