/*
 * For the object's life, installs a desktop opener that starts the program "xdg-open" in the
 * object's own temporary folder; the destructor clears it again.
 */
#include "tests/support/fake_desktop_opener.h"

#include <QString>
#include <QUrl>

#include "core/platform/desktop_opener.h"

namespace roomcore::test {

FakeDesktopOpener::FakeDesktopOpener() : program_(bin_ / "xdg-open") {
    const QString opener = QString::fromStdString(program_.file().string());
    platform::set_desktop_opener(
        [opener](const QUrl& url) { return platform::open_with(opener, url); });
}

FakeDesktopOpener::~FakeDesktopOpener() {
    platform::set_desktop_opener(nullptr);
}

}  // namespace roomcore::test
