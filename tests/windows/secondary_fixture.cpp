/*
 * Sets up and tears down the secondary-window fixture. SetUp layers fake platform HTTP and web
 * hosts over WindowTest, makes backend attempt pauses return at once, clears the shared cookie
 * store and installs the registry window host. TearDown undoes these steps in reverse, closing
 * secondary windows and draining deferred deletions before the hosts go away.
 */
#include "tests/windows/secondary_fixture.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMainWindow>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "core/app/config.h"
#include "core/backend/platform_user_info.h"
#include "core/bridge/custom_slot.h"
#include "core/bridge/window_host.h"
#include "core/windows/secondary_windows.h"
#include "core/windows/window_registry.h"
#include "tests/support/event_pump.h"
#include "tests/windows/page_harness.h"

namespace roomcore::test {

void SecondaryWindowTest::SetUp() {
    WindowTest::SetUp();
    platform = std::make_unique<FakePlatformHttp>();
    platform->use_as_platform_service_host();
    site = std::make_unique<FakePlatformWeb>(*platform);
    site->use_as_platform_web_host();
    backend::set_attempt_pause_for_tests([](std::chrono::milliseconds) {});
    // The shared store keeps cookies of 127.0.0.1 whatever the port: each test starts without.
    QWebEngineProfile::defaultProfile()->cookieStore()->deleteAllCookies();
    settle_events();
    set_window_host(&registry_window_host());
}

void SecondaryWindowTest::TearDown() {
    if (slot)
        slot->close_other_win(QString());
    // The copy keeps the loop valid if closing a window changes sub_window_list.
    for (QMainWindow* sub : QList<QMainWindow*>(sub_window_list))
        sub->close();
    settle_events();
    set_window_host(nullptr);
    backend::set_attempt_pause_for_tests(nullptr);
    WindowTest::TearDown();
    // Reset after WindowTest::TearDown, and site before platform, since site was built from a
    // reference to platform.
    site.reset();
    platform.reset();
}

void SecondaryWindowTest::sign_in_bot_and_bind(std::int64_t kid, std::int64_t rid) {
    config().set("/robot/login", 1);
    config().set("/robot/data/ck", "KuGoo=" + FakePlatformWeb::cookie_value_for(kid));
    config().set("/robot/data/dn", "dev-1");
    config().set("/robot/data/kid", kid);
    config().set("/bind/bind", 1);
    config().set("/bind/data/rid", rid);
}

bool SecondaryWindowTest::wait_for_path(QWebEngineView* view, const QString& path) {
    return wait_until([&] { return view->url().path() == path; });
}

void SecondaryWindowTest::settle_events() {
    pump_for(std::chrono::milliseconds(50));
    // Explicitly delivers pending deleteLater requests; the second pump then handles whatever
    // those deletions posted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    pump_for(std::chrono::milliseconds(50));
}

}  // namespace roomcore::test
