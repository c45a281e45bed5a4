/*
 * On Windows, loads shell32 at run time to ask IsUserAnAdmin and relaunches the program through
 * the shell's "runas" verb. Other builds answer false and relaunch nothing.
 */
#include "core/platform/elevation.h"

#ifdef _WIN32
#include <shellapi.h>
#include <shlobj.h>
#include <windows.h>
#endif

namespace roomcore::platform {

#ifdef _WIN32

namespace {

std::wstring wide(const std::string& text) {
    if (text.empty())
        return {};
    // The first call measures the UTF-16 length and the second fills a buffer of exactly that
    // size. Empty text returns early, because a zero source length makes the conversion fail.
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                        size);
    return result;
}

}  // namespace

bool elevation_needed() {
    return true;
}

bool has_admin_rights() {
    HMODULE shell = LoadLibraryW(L"shell32.dll");
    if (!shell)
        return false;
    using IsUserAnAdminFn = BOOL(WINAPI*)();
    auto fn = reinterpret_cast<IsUserAnAdminFn>(GetProcAddress(shell, "IsUserAnAdmin"));
    // A missing export leaves fn null, which counts as not admin; the library is freed either way.
    const bool admin = fn && fn() != 0;
    FreeLibrary(shell);
    return admin;
}

void relaunch_elevated(const std::string& executable, const std::string& argument) {
    const std::wstring file = wide(executable);
    const std::wstring params = wide(argument);
    // The return value is discarded, so a refused elevation prompt goes unnoticed.
    ShellExecuteW(nullptr, L"runas", file.c_str(), params.c_str(), nullptr, SW_SHOWNORMAL);
}

#else

bool elevation_needed() {
    return false;
}

bool has_admin_rights() {
    return false;
}

void relaunch_elevated(const std::string&, const std::string&) {}

#endif

}  // namespace roomcore::platform
