// Pieces of the start-up sequence that do not need a process of their own.

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/startup/entry.h"
#include "tests/support/test_env.h"

namespace roomcore {
namespace {

// The non-empty parts are joined with '-', and the bit width and format are appended in a
// tuple-like suffix. When every optional part is empty, only the system name is left, as in
// "Linux('32bit', 'ELF')". The live check assumes a 64-bit ELF host.
TEST(PlatformDescription, JoinsThePresentPartsAndAddsTheArchitecture) {
    struct Case {
        std::string system, release, version, service_pack;
        int bits;
        std::string format, expected;
    };
    const Case cases[] = {
        {"Windows", "10", "10.0.19041", "SP0", 64, "WindowsPE",
         "Windows-10-10.0.19041-SP0('64bit', 'WindowsPE')"},
        {"Linux", "6.1.0-18-amd64", "#1 SMP Debian", "", 64, "ELF",
         "Linux-6.1.0-18-amd64-#1 SMP Debian('64bit', 'ELF')"},
        {"Linux", "", "", "", 32, "ELF", "Linux('32bit', 'ELF')"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_platform_description(c.system, c.release, c.version, c.service_pack,
                                              c.bits, c.format),
                  c.expected);
    }
    const std::string here = platform_description();
    EXPECT_EQ(here.rfind(system_name(), 0), 0u) << here;
    EXPECT_TRUE(here.ends_with("('64bit', 'ELF')")) << here;
}

// Installing the translation must succeed. After that, the standard Yes and No buttons must carry
// the interface language's words.
TEST(QtTranslation, StandardButtonsSpeakTheLanguageOfTheInterface) {
    ASSERT_TRUE(install_qt_translation());
    QMessageBox box(QMessageBox::Question, QStringLiteral("提醒"), QStringLiteral("确定？"),
                    QMessageBox::Yes | QMessageBox::No);
    EXPECT_TRUE(box.button(QMessageBox::Yes)->text().contains(QStringLiteral("是")))
        << box.button(QMessageBox::Yes)->text().toStdString();
    EXPECT_TRUE(box.button(QMessageBox::No)->text().contains(QStringLiteral("否")))
        << box.button(QMessageBox::No)->text().toStdString();
}

// The data root is the given folder with the application folder name appended.
TEST(DataRoot, LiesInTheLocalApplicationDataFolder) {
    EXPECT_EQ(data_root_in("/home/u/.local/share"), "/home/u/.local/share/QrxLiveAssist");
}

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        // `had_` tells "unset" apart from "set to empty", which `old_` alone cannot do.
        had_ = std::getenv(name) != nullptr;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (had_) {
            ::setenv(name_, old_.c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

// With the runtime folder set, the server name is "_LS_" directly inside it.
TEST(SingleInstanceServerName, LivesInTheUsersRuntimeFolder) {
    test::TempDir runtime;
    ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().c_str());
    EXPECT_EQ(single_instance_server_name(),
              QDir(QString::fromStdString(runtime.path().string())).filePath("_LS_"));
}

// Without a runtime folder, the name goes in a per-user subfolder of TMPDIR. That subfolder must
// belong to the current user and have mode 0700.
TEST(SingleInstanceServerName, FallsBackToAPrivateFolderOfTheUser) {
    test::TempDir tmp;
    ScopedEnv no_runtime("XDG_RUNTIME_DIR", nullptr);
    ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
    const QString name = single_instance_server_name();
    // `folder` is the directory holding "_LS_"; its path() is the directory one level up.
    const QFileInfo folder(QFileInfo(name).path());
    EXPECT_EQ(QFileInfo(name).fileName(), "_LS_");
    EXPECT_EQ(folder.path(), QString::fromStdString(tmp.path().string()));
    struct stat info {};
    ASSERT_EQ(::stat(folder.filePath().toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_uid, ::getuid());
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// A folder with the per-user name but open to everyone (0777) is created in advance. The server
// name must avoid it and still contain the user id.
TEST(SingleInstanceServerName, AFolderOfTheSameNameThatIsNotPrivateIsNotUsed) {
    test::TempDir tmp;
    ScopedEnv no_runtime("XDG_RUNTIME_DIR", nullptr);
    ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
    const std::string taken = (tmp / ("qrx-" + std::to_string(::getuid()))).string();
    ASSERT_EQ(::mkdir(taken.c_str(), 0777), 0);
    ::chmod(taken.c_str(), 0777);
    const QString name = single_instance_server_name();
    EXPECT_FALSE(name.startsWith(QString::fromStdString(taken))) << name.toStdString();
    EXPECT_TRUE(name.contains(QString::number(::getuid()))) << name.toStdString();
}

}  // namespace
}  // namespace roomcore
