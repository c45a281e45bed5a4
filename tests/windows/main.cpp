// Test program of the windows: a QApplication with the web engine on the X display, and the
// process-wide channel, bridge object and signal hub wired like the core's load does.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <QApplication>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/app/custom_signal.h"
#include "core/bridge/custom_slot.h"
#include "core/bridge/web_channel.h"
#include "core/startup/signal_wiring.h"

namespace {

// The GL driver that the X display's GL integration loads (Mesa's `*_dri.so`) is unloaded while
// the process ends, before LeakSanitizer looks; what it allocated then carries an address no
// module owns, and no suppression can name the library. Under a sanitizer every loaded driver
// stays until the very end, so .sanitizers/lsan.supp can name it.
void keep_gl_drivers_loaded() {
#if defined(__SANITIZE_ADDRESS__)
    std::vector<std::string> drivers;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* found) {
            if (info->dlpi_name && std::strstr(info->dlpi_name, "_dri.so"))
                static_cast<std::vector<std::string>*>(found)->emplace_back(info->dlpi_name);
            return 0;
        },
        &drivers);
    for (const std::string& driver : drivers)
        dlopen(driver.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    // Sounds and voice announcements play on SDL's dummy device ("System audio output device").
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    // The web engine refuses to run as root without this switch; tests only.
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);

    roomcore::page_channel = roomcore::make_page_channel();
    roomcore::slot = new roomcore::CustomSlot();
    roomcore::signal = new roomcore::CustomSignal();
    roomcore::connect_hub_at_load(roomcore::signal, roomcore::slot);

    const int status = RUN_ALL_TESTS();
    keep_gl_drivers_loaded();
    return status;
}
