// The saved login "eup" and the per-user folder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/app/config.h"
#include "core/app/process.h"
#include "core/backend/saved_login.h"
#include "core/common/clock.h"
#include "core/protect/cipher.h"
#include "tests/backend/backend_env.h"
#include "tests/support/test_env.h"

namespace roomcore::test {
namespace {

namespace fs = std::filesystem;
using backend::remember_pwd;

// Tests remember_pwd, which saves, reads back or deletes an enciphered login file "eup" in the
// application data folder, and user_folder_name, which names the per-user folder. The fixture
// points app_data_path into a fresh temporary folder and freezes the wall clock, so save times in
// the plain text are predictable. write_saved and saved_plain call encipher and decipher directly,
// so file contents are checked independently of remember_pwd. Reading tests the age before the
// adapter address. A refused or failed save removes any old file, and calls that carry a login set
// up the per-user folders and settings paths even when nothing is saved.
constexpr double kNow = 1700000000.25;

// The answer a successful call gives when it has no saved login to hand back.
Json ok() {
    return Json{{"error", 0}, {"msg", ""}, {"data", ""}};
}
Json failed() {
    return Json{{"error", -1}, {"msg", "操作失败"}, {"data", ""}};
}
// remember defaults to 1, a truthy value, so the helper saves unless told otherwise; it is Json so
// that tests can pass any truth value.
Json sign_in(const std::string& user, const std::string& password, const Json& remember = 1) {
    return Json{{"username", user}, {"password", password}, {"remember", remember}};
}

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void write_file(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

class SavedLoginTest : public BackendTest {
protected:
    void SetUp() override {
        BackendTest::SetUp();
        data_root_ = std::make_unique<TempDir>();
        // Each test gets its own empty data folder, so a file left by one test cannot be read by
        // the next.
        process().app_data_path = data_root_->path() / "QrxLiveAssist";
        // With kNow the saved time reads 1700000000: the .25 is dropped, as the expected plain
        // text in SavesAndReadsBackTheLoginExactly shows.
        set_now(kNow);
    }
    void TearDown() override {
        data_root_.reset();
        BackendTest::TearDown();
    }
    void set_now(double now_s) {
        now_s_ = now_s;
        // The lambda captures this, so the clock returns the current now_s_ each time it is read.
        clock::set_wall_clock_for_tests([this] { return now_s_; });
    }

public:
    fs::path eup() const { return process().app_data_path / "eup"; }
    // The file as the program writes it, from an independent plain text.
    void write_saved(const std::string& plain) {
        fs::create_directories(process().app_data_path);
        // Uppercase hex of the ciphertext, the same [0-9A-F]+ form the program's own file is
        // checked against.
        write_file(eup(), hex_encode(encipher(CipherPurpose::SavedLogin, plain), true));
    }
    std::string saved_plain() const {
        return decipher(CipherPurpose::SavedLogin, hex_decode(read_file(eup())));
    }

protected:
    std::unique_ptr<TempDir> data_root_;
    double now_s_ = kNow;
};

// A plain read with nothing saved answers ok with empty data and does not create the data folder.
TEST_F(SavedLoginTest, ReadWithoutASavedLoginCreatesNothing) {
    EXPECT_EQ(remember_pwd(), ok());
    EXPECT_FALSE(fs::exists(process().app_data_path));
}

TEST_F(SavedLoginTest, SavesAndReadsBackTheLoginExactly) {
    EXPECT_EQ(remember_pwd(sign_in("13800000000", "pässwörd!")), ok());
    // The plain text is "$ user password ADDRESS seconds $" with single spaces; the address is
    // uppercased and the time is kNow without its fraction.
    EXPECT_EQ(saved_plain(), "$ 13800000000 pässwörd! 00000A0B0C0D 1700000000 $");
    const std::string hex = read_file(eup());
    EXPECT_THAT(hex, ::testing::MatchesRegex("[0-9A-F]+"));
    // Only the owner may read or write the file; every group and other bit must be clear.
    EXPECT_EQ(fs::status(eup()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    Json expected = ok();
    expected["data"] = Json{{"username", "13800000000"}, {"password", "pässwörd!"}};
    EXPECT_EQ(remember_pwd(), expected);
    EXPECT_TRUE(fs::exists(eup()));
    EXPECT_TRUE(new_log_messages().empty());
}

TEST_F(SavedLoginTest, AnEmptyPasswordReadsBackAsAnEmptyText) {
    remember_pwd(sign_in("u1", ""));
    // An empty password still reads back as an empty string rather than failing the read.
    EXPECT_EQ(remember_pwd().at("data"), (Json{{"username", "u1"}, {"password", ""}}));
}

TEST_F(SavedLoginTest, ExpiresAtNinetyDaysToTheSecond) {
    struct Case {
        double age_s;
        Json answer;
        bool kept;
    };
    Json valid = ok();
    valid["data"] = Json{{"username", "u"}, {"password", "p"}};
    // 7776000 seconds is 90 days of 86400 s. One second short is kept and returned, exactly 90
    // days is deleted and answered with a plain ok, and a save time 500 s in the future still
    // counts as valid.
    for (const Case& c :
         {Case{7776000 - 1, valid, true}, Case{7776000, ok(), false}, Case{-500, valid, true}}) {
        write_saved("$ u p 00000A0B0C0D 1700000000 $");
        // For age 7775999 the clock reads 1707775999.9; cutting the fraction keeps the age at
        // 7775999, under the limit, whereas rounding would give 7776000 and expire it.
        set_now(1700000000 + c.age_s + 0.9);  // the fraction is cut off
        EXPECT_EQ(remember_pwd(), c.answer) << c.age_s;
        EXPECT_EQ(fs::exists(eup()), c.kept) << c.age_s;
    }
    EXPECT_TRUE(new_log_messages().empty());
}

TEST_F(SavedLoginTest, ALoginOfAnotherAdapterIsRemovedButAgeIsTestedFirst) {
    // A fresh save made with another adapter address is refused with its own message and deleted.
    write_saved("$ u p 112233445566 1700000000 $");
    EXPECT_EQ(remember_pwd(), (Json{{"error", -1}, {"msg", "保存的账号信息不合法"}, {"data", ""}}));
    EXPECT_FALSE(fs::exists(eup()));

    // Saved 100000000 s before the clock, far past 90 days, so it is dropped as expired with a
    // plain ok and the address mismatch is never reported.
    write_saved("$ u p 112233445566 1600000000 $");
    EXPECT_EQ(remember_pwd(), ok());
    EXPECT_FALSE(fs::exists(eup()));
    EXPECT_TRUE(new_log_messages().empty());
}

TEST_F(SavedLoginTest, EveryUnreadableFileIsRemovedLoggedAndAnsweredAsAFailure) {
    struct Case {
        const char* name;
        std::function<void(SavedLoginTest&)> make;
        const char* kind;  // "" where several kinds fit
    };
    // Each case breaks the file at a different stage: the hex text, the deciphered block length,
    // the six-field layout, the number, the UTF-8 text, or opening the path itself.
    const Case cases[] = {
        {"empty file", [](SavedLoginTest& t) { write_file(t.eup(), ""); }, ""},
        {"line break after the digits",
         [](SavedLoginTest& t) {
             t.write_saved("$ u p 00000A0B0C0D 1700000000 $");
             write_file(t.eup(), read_file(t.eup()) + "\n");
         },
         "ValueError"},
        {"odd number of digits", [](SavedLoginTest& t) { write_file(t.eup(), "ABC"); },
         "ValueError"},
        {"not a whole block",
         [](SavedLoginTest& t) { write_file(t.eup(), "00112233445566778899"); }, "ValueError"},
        {"seven fields", [](SavedLoginTest& t) { t.write_saved("$ u p x 00000A0B0C0D 1 $"); },
         "ValueError"},
        {"five fields", [](SavedLoginTest& t) { t.write_saved("$ u 00000A0B0C0D 1 $"); },
         "ValueError"},
        {"save time not a number",
         [](SavedLoginTest& t) { t.write_saved("$ u p 00000A0B0C0D soon $"); }, "ValueError"},
        {"not UTF-8", [](SavedLoginTest& t) { t.write_saved("$ u \xff\xfe 00000A0B0C0D 1 $"); },
         "UnicodeDecodeError"},
        {"a folder in its place",
         [](SavedLoginTest& t) { fs::create_directories(t.eup() / "inside"); }, "OSError"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Recreated each round because the empty-file case writes without write_saved, which would
        // otherwise create the folder.
        fs::create_directories(process().app_data_path);
        c.make(*this);
        mark();
        EXPECT_EQ(remember_pwd(), failed());
        const auto lines = new_log_messages();
        ASSERT_EQ(lines.size(), 1u);
        // Each log line names the error kind and ends with "')", the close of its quoted error
        // text.
        EXPECT_THAT(lines[0], ::testing::StartsWith(std::string("账号信息提取失败：") + c.kind));
        EXPECT_THAT(lines[0], ::testing::EndsWith("')"));
        // A directory is not removed as a file, so it survives the read; remove_all below clears
        // it for the next case.
        if (std::string(c.name) != "a folder in its place") {
            EXPECT_FALSE(fs::exists(eup()));
        }
        fs::remove_all(eup());
    }
}

TEST_F(SavedLoginTest, TheSameLoginKeepsItsFileAndFirstSaveTime) {
    remember_pwd(sign_in("user@example", "pw"));
    // The first save's bytes; a second identical save a day later must leave them untouched, so
    // the save time stays the first one.
    const std::string first = read_file(eup());
    set_now(kNow + 86400);
    EXPECT_EQ(remember_pwd(sign_in("user@example", "pw")), ok());
    EXPECT_EQ(read_file(eup()), first);
}

TEST_F(SavedLoginTest, AnyChangeOfUserPasswordOrAdapterRewritesTheFile) {
    // Each change lies past the first whole 16-character blocks of "$ user pw mac ".
    struct Case {
        const char* name;
        std::string user;
        std::string password;
        std::string mac;
    };
    const Case cases[] = {
        {"other user", "someone-else", "pw12", "00000a0b0c0d"},
        {"last character of the password", "user@example", "pw13", "00000a0b0c0d"},
        {"adapter address tail", "user@example", "pw12", "00000a0b0c0e"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every round starts from the same saved login, with this address, saved at kNow.
        process().mac = "00000a0b0c0d";
        set_now(kNow);
        remember_pwd(sign_in("user@example", "pw12"));
        process().mac = c.mac;
        set_now(kNow + 100);
        EXPECT_EQ(remember_pwd(sign_in(c.user, c.password)), ok());
        std::string mac_upper = c.mac;
        for (char& ch : mac_upper)
            ch = static_cast<char>(std::toupper(ch));
        // The new time 1700000100 in the file shows it was rewritten rather than kept.
        EXPECT_EQ(saved_plain(),
                  "$ " + c.user + " " + c.password + " " + mac_upper + " 1700000100 $");
    }
}

TEST_F(SavedLoginTest, ALoginWithABlankIsNotWrittenAndAnOldOneIsRemoved) {
    remember_pwd(sign_in("u", "p"));
    ASSERT_TRUE(fs::exists(eup()));
    mark();
    // A password containing a space is refused with a ValueError, and the login saved just before
    // is deleted as well.
    EXPECT_EQ(remember_pwd(sign_in("u", "two words")), failed());
    EXPECT_FALSE(fs::exists(eup()));
    const auto lines = new_log_messages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::StartsWith("记住密码操作失败：ValueError('"));
    // The folder set-up still took place.
    EXPECT_TRUE(fs::exists(config().get("/ch_path").get<std::string>()));
}

TEST_F(SavedLoginTest, AFailedWriteIsLoggedAndTheFoldersAreStillSetUp) {
    fs::create_directories(eup());  // a folder where the file should be
    // The write fails with an OSError, yet the per-user folder set-up that comes before it has
    // already happened.
    EXPECT_EQ(remember_pwd(sign_in("u", "p")), failed());
    const auto lines = new_log_messages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::StartsWith("记住密码操作失败：OSError('"));
    EXPECT_TRUE(fs::exists(config().get("/user_path").get<std::string>()));
}

TEST_F(SavedLoginTest, RememberOffAndDeleteModeRemoveTheSavedLogin) {
    remember_pwd(sign_in("u", "p"));
    EXPECT_EQ(remember_pwd(sign_in("u", "p", false)), ok());
    EXPECT_FALSE(fs::exists(eup()));
    EXPECT_TRUE(fs::exists(config().get("/ch_path").get<std::string>()));

    remember_pwd(sign_in("u", "p"));
    // Delete mode without a login removes the file; with a login it still only deletes, and it
    // answers ok even when no file exists.
    EXPECT_EQ(remember_pwd(std::nullopt, true), ok());
    EXPECT_FALSE(fs::exists(eup()));
    EXPECT_EQ(remember_pwd(sign_in("x", "y"), true), ok());  // delete mode wins, no file needed
}

TEST_F(SavedLoginTest, RememberIsTakenAsATruthValue) {
    // Falsy values in Python's sense: false, 0, an empty string, an empty array, an empty object
    // and null all mean do not save.
    for (const Json& off :
         {Json(false), Json(0), Json(""), Json::array(), Json::object(), Json()}) {
        remember_pwd(sign_in("u", "p", off));
        EXPECT_FALSE(fs::exists(eup())) << off.dump();
    }
    // Truthiness goes by emptiness, not content, so the string "0" and the array [0] both save.
    for (const Json& on : {Json(true), Json(1), Json("0"), Json::array({0})}) {
        remember_pwd(sign_in("u", "p", on));
        EXPECT_TRUE(fs::exists(eup())) << on.dump();
        fs::remove(eup());
    }
}

TEST_F(SavedLoginTest, SetsUpTheUserFolderAndPointsTheSettingsAtIt) {
    // remember is 0, so only the folder and settings work runs.
    remember_pwd(sign_in("13800000000", "p", 0));
    const fs::path user_path = process().app_data_path / backend::user_folder_name("13800000000");
    EXPECT_EQ(config().get("/user_path"), user_path.string());
    EXPECT_EQ(config().get("/ch_path"), (user_path / "ch").string());
    EXPECT_EQ(config().get("/sound/path"), (user_path / "se").string());
    EXPECT_EQ(config().get("/sound/config_path"), (user_path / "sc").string());
    EXPECT_EQ(config().get("/jp/config_path"), (user_path / "scc").string());
    // All four subfolders exist after the call, not only their paths in the settings.
    for (const char* sub : {"se", "sc", "scc", "ch"}) {
        EXPECT_TRUE(fs::is_directory(user_path / sub)) << sub;
    }

    // A second account in the same run moves every path.
    remember_pwd(sign_in("other", "p", 0));
    EXPECT_EQ(config().get("/user_path"),
              (process().app_data_path / backend::user_folder_name("other")).string());
}

// The name is the MD5 hex of "xrq_" + user + "_$" with characters 24 to 27 replaced by the user
// name's last four characters, where "/", "\" and ":" become "_": "13800000000" gives 24 hex
// characters, "0000", then the last 4. Shorter names insert all they have, so "" keeps 28 hex
// characters and "abc" gives 31. Tails count characters, not bytes, as the six-character name
// shows.
TEST(UserFolderName, IsBuiltFromTheDigestAndTheNamesTail) {
    struct Case {
        const char* user;
        const char* tail;
    };
    const Case cases[] = {
        {"13800000000", "0000"},      {"abc", "abc"},     {"", ""},
        {"用户名字很长", "名字很长"}, {"a/../x", ".._x"}, {"..\\b:c", "_b_c"},
    };
    for (const Case& c : cases) {
        const std::string name = backend::user_folder_name(c.user);
        const std::string digest = md5_hex(std::string("xrq_") + c.user + "_$");
        EXPECT_EQ(name, digest.substr(0, 24) + c.tail + digest.substr(28)) << c.user;
        // With "/" replaced, the name always stays a single folder level.
        EXPECT_EQ(name.find('/'), std::string::npos);
    }
    EXPECT_EQ(backend::user_folder_name("same"), backend::user_folder_name("same"));
}

}  // namespace
}  // namespace roomcore::test
