#pragma once
// Addresses and cookie rules of the platform's web site, from the installation settings.

#include <QString>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/common/json.h"

namespace roomcore {

// The platform's login cookie.
inline constexpr const char* kPlatformLoginCookie = "KuGoo";

// The root page of the platform web host: "<host>/".
QString platform_root_url();
// The room page: "<host>/<rid>".
QString platform_room_url(const Json& rid);

// The domain that an injected platform cookie carries: the installation's cookie domain with a
// leading dot, so that it covers the platform's host names; an IP address stays as it is (a
// cookie of an address cannot cover other hosts).
QString platform_cookie_domain_for_injection();
// Whether a cookie of `cookie_domain` belongs to the installation's cookie domain: the same
// domain or a host below it, leading dots and letter case aside.
bool in_platform_cookie_domain(const QString& cookie_domain);

// The platform user id in a login cookie text: the digits that follow the first "KugooID=" that
// is followed by digits and then "&". Empty when there is none or it does not fit 64 bits.
std::optional<std::int64_t> kid_in_login_cookie(std::string_view ck);

}  // namespace roomcore
