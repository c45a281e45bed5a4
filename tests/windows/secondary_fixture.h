#pragma once
// Fixture of the secondary-window tests: everything of WindowTest, the fake platform's web site and
// user information on loopback, a clean shared cookie store, the window host installed, and every
// secondary window closed and destroyed after each test.

#include <QString>
#include <memory>
#include <string>

#include "core/common/json.h"
#include "core/windows/main_window.h"
#include "tests/fakes/fake_platform_http.h"
#include "tests/fakes/fake_platform_web.h"
#include "tests/windows/window_fixture.h"

class QWebEngineView;

namespace roomcore::test {

class SecondaryWindowTest : public WindowTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A signed-in bot account (cookie of `kid`, device id "dev-1") and a bound room `rid`.
    void sign_in_bot_and_bind(std::int64_t kid, std::int64_t rid);
    // The page's URL once `view` has shown it (waits until the URL's path is `path`).
    static bool wait_for_path(QWebEngineView* view, const QString& path);
    // Runs posted deletions and other pending events for a moment.
    static void settle_events();

    std::unique_ptr<FakePlatformHttp> platform;
    std::unique_ptr<FakePlatformWeb> site;
};

}  // namespace roomcore::test
