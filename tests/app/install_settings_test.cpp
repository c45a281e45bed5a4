/*
 * Tests reading the install settings file through `read_install_settings`, starting from text
 * produced by the test helper's writer. A correct file must read back field for field, including
 * after comment lines, blank lines, CRLF endings, a BOM, extra spaces and trailing slashes on
 * hosts. Each bad variant is made by swapping one line of a good file; it must raise
 * `InstallSettingsError` naming the file and the key, or the line number, without quoting any
 * value. Missing and comment-only files, and the process-wide settings set by the test helper, are
 * checked last.
 */
#include "core/app/install_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace roomcore {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A file's lines with one line replaced, removed or added, for the error cases.
std::string settings_text(const InstallSettings& s) {
    // The file goes through a temporary directory so the exact bytes the helper's writer produces
    // can be edited as text; binary mode keeps line endings as written.
    test::TempDir dir;
    test::write_install_settings_file(dir / "x.ini", s);
    std::ifstream in(dir / "x.ini", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string replace_line(std::string text, const std::string& key, const std::string& new_line) {
    // The leading newline and trailing " = " make only a whole key at the start of a line match,
    // so a key on the file's first line is never found. With no match, the text comes back
    // unchanged.
    const auto start = text.find("\n" + key + " = ");
    if (start == std::string::npos)
        return text;
    const auto end = text.find('\n', start + 1);
    // The key's line is overwritten from just after its newline up to the next newline, so an
    // empty `new_line` leaves a blank line. If the key is on the last line, `end` is npos and the
    // oversized count is clamped, replacing through the end of the text.
    return text.replace(start + 1, end - start - 1, new_line);
}

void write_text(const std::filesystem::path& file, const std::string& text) {
    // Binary mode writes the text byte for byte, so "\r\n" stays as given.
    std::ofstream(file, std::ios::binary) << text;
}

TEST(InstallSettingsFile, WrittenSettingsReadBackEqual) {
    test::TempDir dir;
    const InstallSettings written = test::make_test_install_settings();
    test::write_install_settings_file(dir / kInstallSettingsFileName, written);
    // Every field is compared, so a field the writer or reader skips fails here.
    const InstallSettings read = read_install_settings(dir / kInstallSettingsFileName);
    EXPECT_EQ(read.api_aes_key, written.api_aes_key);
    EXPECT_EQ(read.api_aes_iv, written.api_aes_iv);
    EXPECT_EQ(read.web_aes_key, written.web_aes_key);
    EXPECT_EQ(read.web_aes_iv, written.web_aes_iv);
    EXPECT_EQ(read.page_aes_key, written.page_aes_key);
    EXPECT_EQ(read.pd_aes_key, written.pd_aes_key);
    EXPECT_EQ(read.pd_aes_iv, written.pd_aes_iv);
    EXPECT_EQ(read.eup_aes_key, written.eup_aes_key);
    EXPECT_EQ(read.sound_aes_key, written.sound_aes_key);
    EXPECT_EQ(read.api_sign_salt, written.api_sign_salt);
    EXPECT_EQ(read.web_sign_salt, written.web_sign_salt);
    EXPECT_EQ(read.query_sign_salt, written.query_sign_salt);
    EXPECT_EQ(read.api_host, written.api_host);
    EXPECT_EQ(read.platform_service_host, written.platform_service_host);
    EXPECT_EQ(read.platform_web_host, written.platform_web_host);
    EXPECT_EQ(read.platform_cookie_domain, written.platform_cookie_domain);
    EXPECT_EQ(read.update_host, written.update_host);
}

TEST(InstallSettingsFile, LayoutToleratesCommentsBlanksCrLfAndBom) {
    InstallSettings s = test::make_test_install_settings();
    s.api_host = "https://api.example.test/";
    s.update_host = "http://127.0.0.1:8080//";
    s.api_sign_salt = "盐盐盐盐盐abcde";  // ten characters, not ten bytes
    std::string text = settings_text(s);
    // Leading spaces, a tab before "=" and trailing spaces must all be trimmed from key and value.
    text = replace_line(text, "web_aes_iv", "   web_aes_iv\t=   " + s.web_aes_iv + "   ");
    std::string crlf;
    for (char c : text) {
        // Each newline becomes a CRLF followed by a blank line and a comment line containing "=",
        // so comment lines must be skipped before a line is split at "=".
        if (c == '\n')
            crlf += "\r\n\r\n  # a comment = with an equals sign\r\n";
        else
            crlf += c;
    }
    test::TempDir dir;
    // These bytes form the BOM the test name mentions, put in front of the first key.
    write_text(dir / "f.ini", "\xEF\xBB\xBF" + crlf);
    const InstallSettings read = read_install_settings(dir / "f.ini");
    EXPECT_EQ(read.web_aes_iv, s.web_aes_iv);
    EXPECT_EQ(read.api_host, "https://api.example.test");
    EXPECT_EQ(read.update_host, "http://127.0.0.1:8080");
    EXPECT_EQ(read.api_sign_salt, s.api_sign_salt);
}

struct BadCase {
    const char* name;
    const char* key;       // the line to change
    // The replacement may contain "\n" to add a line after the key's own line.
    std::string new_line;  // its replacement ("" removes it)
    // The file name is checked separately, so this holds only the key or line number.
    const char* expected;  // text the message must hold besides the file name
};

TEST(InstallSettingsFile, EveryFaultNamesTheFileAndTheKeyButNeverTheValue) {
    const InstallSettings good = test::make_test_install_settings();
    // Each case's name states the rule its line breaks.
    const std::vector<BadCase> cases = {
        {"missing key", "pd_aes_iv", "", "pd_aes_iv"},
        {"unknown key", "api_host", "api_host = http://127.0.0.1:1\napi_hots = http://x",
         "api_hots"},
        {"line without equals", "api_host", "api_host = http://127.0.0.1:1\njust text", "line 15"},
        {"line without key", "api_host", "api_host = http://127.0.0.1:1\n = value", "line 15"},
        {"key given twice", "web_aes_key",
         "web_aes_key = " + good.web_aes_key + "\nweb_aes_key = " + good.web_aes_key,
         "web_aes_key"},
        {"empty value", "eup_aes_key", "eup_aes_key =", "eup_aes_key"},
        {"key of 15 bytes", "api_aes_key", "api_aes_key = QUJDREVGR0hJSktMTU5P", "api_aes_key"},
        {"key of 17 bytes", "api_aes_iv", "api_aes_iv = QUJDREVGR0hJSktMTU5PUFE=", "api_aes_iv"},
        {"key not Base64", "sound_aes_key",
         "sound_aes_key = QUJDREVGR0hJSktMTU5P*A==", "sound_aes_key"},
        {"key without fill", "page_aes_key", "page_aes_key = QUJDREVGR0hJSktMTU5PUA",
         "page_aes_key"},
        {"api salt of 9", "api_sign_salt", "api_sign_salt = 123456789", "api_sign_salt"},
        {"web salt of 13", "web_sign_salt", "web_sign_salt = 1234567890abc", "web_sign_salt"},
        {"query salt not Base64 of 12", "query_sign_salt",
         "query_sign_salt = MTIzNDU2Nzg5MDEyMw==", "query_sign_salt"},
        {"query salt given plain", "query_sign_salt", "query_sign_salt = 123456789012",
         "query_sign_salt"},
        {"host without scheme", "api_host", "api_host = 127.0.0.1:8080", "api_host"},
        {"host of another scheme", "update_host", "update_host = ftp://127.0.0.1", "update_host"},
        {"host of scheme only", "platform_web_host", "platform_web_host = https://",
         "platform_web_host"},
        {"cookie domain as URL", "platform_cookie_domain",
         "platform_cookie_domain = http://x.test/", "platform_cookie_domain"},
    };
    test::TempDir dir;
    const auto file = dir / "bad-settings.ini";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a fresh copy of the good file, so only one fault is present at a
        // time.
        std::string text = settings_text(good);
        text = replace_line(text, c.key, c.new_line);
        write_text(file, text);
        try {
            read_install_settings(file);
            // Reached only when nothing is thrown; any other exception type escapes and fails the
            // test.
            ADD_FAILURE() << "no error";
        } catch (const InstallSettingsError& e) {
            const std::string message = e.what();
            EXPECT_THAT(message, HasSubstr("bad-settings.ini"));
            EXPECT_THAT(message, HasSubstr(c.expected));
            // Two values from the good file must never appear in any message.
            for (const std::string* secret : {&good.web_aes_key, &good.api_sign_salt}) {
                EXPECT_THAT(message, Not(HasSubstr(*secret)));
            }
            // The value of the faulty line is never quoted: it may be a secret.
            const auto eq = c.new_line.rfind(" = ");
            // Only single-line replacements that contain " = " are checked here; "eup_aes_key ="
            // has none and is skipped.
            if (eq != std::string::npos && c.new_line.find('\n') == std::string::npos) {
                EXPECT_THAT(message, Not(HasSubstr(c.new_line.substr(eq + 3))));
            }
        }
    }
}

TEST(InstallSettingsFile, MissingFileIsNamed) {
    test::TempDir dir;
    try {
        // The path runs through a directory that does not exist.
        read_install_settings(dir / "absent" / kInstallSettingsFileName);
        ADD_FAILURE() << "no error";
    } catch (const InstallSettingsError& e) {
        EXPECT_THAT(e.what(), HasSubstr(kInstallSettingsFileName));
    }
}

TEST(InstallSettingsFile, EmptyFileNamesTheFirstMissingKey) {
    test::TempDir dir;
    // Only a comment and blank lines, so no key is present at all.
    write_text(dir / "empty.ini", "# nothing here\n\n");
    try {
        read_install_settings(dir / "empty.ini");
        ADD_FAILURE() << "no error";
    } catch (const InstallSettingsError& e) {
        EXPECT_THAT(e.what(), HasSubstr("empty.ini"));
        // The first missing key reported is api_aes_key, the first key in the reader's order.
        EXPECT_THAT(e.what(), HasSubstr("api_aes_key"));
    }
}

TEST(InstallSettingsProcessWide, InstalledSettingsAreTheOnesRead) {
    const InstallSettings made = test::make_test_install_settings();
    // After this call, `install_settings()` returns these values.
    test::install_test_settings(made);
    EXPECT_EQ(install_settings().api_aes_key, made.api_aes_key);
    EXPECT_EQ(install_settings().query_sign_salt, made.query_sign_salt);
}

}  // namespace
}  // namespace roomcore
