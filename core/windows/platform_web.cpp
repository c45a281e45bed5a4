/*
 * Builds platform web addresses from the installation's host setting, judges cookie domains
 * against its cookie-domain setting (both read on every call), and picks the user id out of a
 * login cookie text.
 */
#include "core/windows/platform_web.h"

#include <QHostAddress>
#include <charconv>

#include "core/app/install_settings.h"
#include "core/common/py_value.h"

namespace roomcore {
namespace {

QString web_host() {
    QString host = QString::fromStdString(install_settings().platform_web_host);
    while (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    return host;
}

QString bare_domain(QString domain) {
    while (domain.startsWith(QLatin1Char('.')))
        domain.remove(0, 1);
    return domain.toLower();
}

}  // namespace

QString platform_root_url() {
    return web_host() + QLatin1Char('/');
}

QString platform_room_url(const Json& rid) {
    return web_host() + QLatin1Char('/') + QString::fromStdString(py_str(rid));
}

QString platform_cookie_domain_for_injection() {
    const QString domain =
        bare_domain(QString::fromStdString(install_settings().platform_cookie_domain));
    if (!QHostAddress(domain).isNull())
        return domain;
    return QLatin1Char('.') + domain;
}

bool in_platform_cookie_domain(const QString& cookie_domain) {
    const QString ours =
        bare_domain(QString::fromStdString(install_settings().platform_cookie_domain));
    const QString theirs = bare_domain(cookie_domain);
    if (ours.isEmpty() || theirs.isEmpty())
        return false;
    // The dot before `ours` keeps look-alike names out: with ours "example.com",
    // "live.example.com" matches but "badexample.com" does not.
    return theirs == ours || theirs.endsWith(QLatin1Char('.') + ours);
}

std::optional<std::int64_t> kid_in_login_cookie(std::string_view ck) {
    constexpr std::string_view kMarker = "KugooID=";
    std::size_t from = 0;
    while (true) {
        const std::size_t found = ck.find(kMarker, from);
        if (found == std::string_view::npos)
            return std::nullopt;
        const std::size_t begin = found + kMarker.size();
        std::size_t end = begin;
        while (end < ck.size() && ck[end] >= '0' && ck[end] <= '9')
            ++end;
        // Digits not closed by '&', or no digits at all, resume the search one past this marker,
        // so "KugooID=x&KugooID=42&" yields 42; a digit run too big for 64 bits stops the search
        // with no value.
        if (end > begin && end < ck.size() && ck[end] == '&') {
            std::int64_t kid = 0;
            const auto [stop, error] = std::from_chars(ck.data() + begin, ck.data() + end, kid);
            if (error != std::errc() || stop != ck.data() + end)
                return std::nullopt;
            return kid;
        }
        from = found + 1;
    }
}

}  // namespace roomcore
