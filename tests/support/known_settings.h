#pragma once
// Fixed installation settings whose known answers were computed once with the openssl and md5sum
// command-line tools and Python.

#include "core/app/install_settings.h"

namespace roomcore::test {

// Keys (hex): api 2b7e1516..4f3c, api IV 00010203..0e0f, web 603deb10..7781, web IV f0f1..feff,
// page feffe992..8308, pd 8e73b0f7..79e5, pd IV 10111213..1e1f, eup 00112233..eeff,
// sound 0f0e0d0c..0100; salts "ApiSalt#10", "WebSalt#0012", query "QuerySalt#12".
InstallSettings known_install_settings();

}  // namespace roomcore::test
