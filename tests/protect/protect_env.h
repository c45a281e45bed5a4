#pragma once
// Fixed installation settings whose known answers were computed once with the openssl and md5sum
// command-line tools and Python, plus a log file to check logged lines against.

#include "tests/support/known_settings_fixture.h"

namespace roomcore::test {

// Installs the known settings, resets the settings record to its defaults and makes sure a log
// file is open (once per process, in a temporary data root).
class ProtectTest : public KnownSettingsTest {};

}  // namespace roomcore::test
