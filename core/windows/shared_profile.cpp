#include "core/windows/shared_profile.h"

#include <QWebEngineProfile>

namespace roomcore {

void keep_shared_cookies_in_memory() {
    QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
    if (profile->persistentCookiesPolicy() != QWebEngineProfile::NoPersistentCookies)
        profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
}

}  // namespace roomcore
