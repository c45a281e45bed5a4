// A program started to outlive its starter: it gets its arguments as they are, its folder and only
// the standard streams; it is nobody's child to collect and inherits no signal handling of the
// starter; a program that cannot start is reported with the reason.

#include "core/common/detached_start.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/child_report.h"
#include "tests/support/inheritable_descriptors.h"
#include "tests/support/test_env.h"

namespace roomcore::test {
namespace {

namespace fs = std::filesystem;

QString q(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// True when this process has no child left, ended or running.
bool no_child_left() {
    errno = 0;
    return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

TEST(DetachedStart, TheProgramGetsItsArgumentsAsTheyAreItsFolderAndOnlyTheStandardStreams) {
    TempDir work;
    const StandInProgram program(work / "program");
    const InheritableDescriptors held(work.path());
    // Nothing of it goes through a shell.
    const std::vector<std::string> arguments = {"--after", "two words", "$(touch shell-ran)",
                                                "",        "a\"b\\",    "*"};
    QStringList given;
    for (const std::string& argument : arguments)
        given << QString::fromStdString(argument);

    const DetachedStart start = start_detached(q(program.file()), given, q(work.path()));
    ASSERT_TRUE(start.started()) << start.error;
    EXPECT_EQ(start.error, "");
    const auto got = program.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].pid, start.pid);
    EXPECT_EQ(got[0].arguments, arguments);
    EXPECT_EQ(got[0].folder, fs::canonical(work.path()).string());
    EXPECT_EQ(descriptors_beyond_standard_streams(got[0]), "");
    EXPECT_EQ(got[0].descriptors.size(), 3u);
    EXPECT_FALSE(fs::exists(work / "shell-ran"));
}

TEST(DetachedStart, TheProgramIsNobodysChildAndStartsWithTheSignalHandlingOfANewProgram) {
    TempDir work;
    const StandInProgram program(work / "program");
    // A starter that ignores one signal and blocks another, as a program's own stop handling may.
    struct sigaction ignore = {};
    struct sigaction before = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGUSR2, &ignore, &before), 0);
    sigset_t blocked;
    sigset_t mask_before;
    ::sigemptyset(&blocked);
    ::sigaddset(&blocked, SIGUSR1);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &mask_before), 0);

    const DetachedStart start = start_detached(q(program.file()), {});
    ::pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
    ::sigaction(SIGUSR2, &before, nullptr);
    ASSERT_TRUE(start.started()) << start.error;
    // Neither the program nor a process between it and us is left for us to collect.
    EXPECT_TRUE(no_child_left());

    const auto got = program.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].session, static_cast<long long>(::getsid(0)));
    EXPECT_EQ(got[0].blocked_signals, "0000000000000000");
    // SIGPIPE (13) alone is ignored: a standard error whose reader has gone does not end it.
    EXPECT_EQ(got[0].ignored_signals, "0000000000001000");
}

TEST(DetachedStart, AProgramThatCannotStartIsReportedWithTheReason) {
    TempDir work;
    const StandInProgram program(work / "program");
    std::ofstream(work / "not-a-program") << "text";
    fs::permissions(work / "not-a-program", fs::perms::owner_read | fs::perms::owner_write);
    std::ofstream(work / "no-interpreter") << "#!/no/such/interpreter\n";
    fs::permissions(work / "no-interpreter", fs::perms::owner_all);
    fs::create_directory(work / "a-folder");

    struct Case {
        fs::path program;
        fs::path folder;
        std::string error;
    };
    const Case cases[] = {
        {work / "missing",
         {},
         "cannot run " + (work / "missing").string() + ": No such file or directory"},
        {work / "not-a-program",
         {},
         "cannot run " + (work / "not-a-program").string() + ": Permission denied"},
        {work / "a-folder",
         {},
         "cannot run " + (work / "a-folder").string() + ": Permission denied"},
        {work / "no-interpreter",
         {},
         "cannot run " + (work / "no-interpreter").string() + ": No such file or directory"},
        {program.file(), work / "gone",
         "cannot enter the working folder " + (work / "gone").string() +
             ": No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program.string());
        const DetachedStart start = start_detached(q(c.program), {}, q(c.folder));
        EXPECT_FALSE(start.started());
        EXPECT_EQ(start.pid, 0);
        EXPECT_EQ(start.error, c.error);
        EXPECT_TRUE(no_child_left());
    }
    // Not even the stand-in ran somewhere else.
    EXPECT_TRUE(program.wait_for(0).empty());
}

}  // namespace
}  // namespace roomcore::test
