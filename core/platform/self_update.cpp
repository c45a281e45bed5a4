/*
 * Windows always reports true; elsewhere the DISPLAY environment variable must be set and
 * non-empty.
 */
#include "core/platform/self_update.h"

#include <cstdlib>

namespace roomcore::platform {

bool self_update_available() {
#ifdef _WIN32
    return true;
#else
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
#endif
}

}  // namespace roomcore::platform
