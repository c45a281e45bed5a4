// An installation settings file of any content: read and checked, or refused with
// InstallSettingsError.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/app/install_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace roomcore;
    // Built once per process, with the process id in the name, so parallel fuzz processes sharing
    // the temp folder write separate files; every input overwrites this same file.
    static const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("rc-fuzz-install-" + std::to_string(::getpid()) + ".ini");
    {
        // The stream closes at the end of this block, so all bytes are flushed before the reader
        // opens the file.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    // Only InstallSettingsError is caught: any other exception escapes and libFuzzer reports the
    // input.
    try {
        (void)read_install_settings(file);
    } catch (const InstallSettingsError&) {
    }
    return 0;
}
