// Manifest comparison, the check of manifest paths, the shown file names and the updater's
// settings files.

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/test_env.h"
#include "updater/manifest.h"
#include "updater/update_run.h"
#include "updater/update_settings.h"

namespace roomcore::test {
namespace {

using qrxupdate::Json;

// Builds one manifest entry with the four keys the comparison reads; FilePath is reused as
// FileRelativePath and FileSize is fixed at 1, so the cases below differ only in path and digest.
Json entry(const std::string& path, const std::string& hash) {
    return Json{{"FilePath", path}, {"Hash", hash}, {"FileSize", 1}, {"FileRelativePath", path}};
}

// Keeps only each entry's FilePath, in list order, so the expectations below also check that the
// lists follow the server manifest's order.
std::vector<std::string> paths(const std::vector<Json>& entries) {
    std::vector<std::string> result;
    for (const Json& e : entries)
        result.push_back(e["FilePath"].get<std::string>());
    return result;
}

// Traced: "same" matches and is in neither list; "changed" differs and goes in both; "new" is only
// on the server and is added; "mine" is only local and is not deleted. Entries whose last path
// part is the updater's name are left out when a local entry exists, even with another digest, but
// "missing\QrxUpdate" has no local entry and is added.
TEST(CompareManifests, AddAndDeleteLists) {
    const Json server{
        {"files",
         {entry("same", "A"), entry("changed", "B2"), entry("new", "C"), entry("QrxUpdate", "U2"),
          entry("bin\\QrxUpdate", "V2"), entry("missing\\QrxUpdate", "W")}}};
    const Json local{{"files",
                      {entry("same", "A"), entry("changed", "B1"), entry("mine", "M"),
                       entry("QrxUpdate", "U1"), entry("bin\\QrxUpdate", "V1")}}};
    // The third argument is the updater's name, the one the rule on updater entries compares the
    // last path part with.
    const auto lists = qrxupdate::compare_json(server, local, "QrxUpdate");
    EXPECT_EQ(paths(lists.add_list),
              (std::vector<std::string>{"changed", "new", "missing\\QrxUpdate"}));
    EXPECT_EQ(paths(lists.delete_list), std::vector<std::string>{"changed"});
}

TEST(CompareManifests, LaterDuplicateWinsAndBadManifestsThrow) {
    const Json server{{"files", {entry("a", "1"), entry("a", "2")}}};
    const Json local{{"files", {entry("a", "2")}}};
    const auto lists = qrxupdate::compare_json(server, local, "QrxUpdate");
    EXPECT_TRUE(lists.add_list.empty());  // the later "2" is the server's digest of "a"
    EXPECT_TRUE(lists.delete_list.empty());

    // Each bad manifest must throw: no "files" key, a "files" that is not a list, an entry without
    // FilePath and an entry without Hash.
    for (const Json& bad :
         {Json::object(), Json{{"files", 3}}, Json{{"files", {Json{{"Hash", "1"}}}}},
          Json{{"files", {Json{{"FilePath", "a"}}}}}}) {
        EXPECT_ANY_THROW(qrxupdate::compare_json(bad, local, "QrxUpdate")) << bad.dump();
    }
}

// Accepted paths come back relative, with backslashes turned into separators and "." parts
// dropped; a ".." part is refused even when the result would stay inside, as "sub\..\inside"
// shows, and so are empty, rooted, absolute and drive-lettered paths.
TEST(ManifestPaths, RefusesEverythingThatLeavesTheFolder) {
    const struct {
        const char* file_path;
        const char* relative;  // nullptr: refused
    } cases[] = {
        {"QrxAssist", "QrxAssist"},
        {"lib\\core.so", "lib/core.so"},
        {"a/./b", "a/b"},
        {"", nullptr},
        {"..\\evil", nullptr},
        {"sub\\..\\..\\evil", nullptr},
        {"sub\\..\\inside", nullptr},
        {"\\abs", nullptr},
        {"/etc/passwd", nullptr},
        {"C:\\Windows\\x.dll", nullptr},
        {"c:rel", nullptr},
        {".", nullptr},
    };
    for (const auto& c : cases) {
        const auto relative = qrxupdate::relative_manifest_path(c.file_path);
        if (c.relative) {
            ASSERT_TRUE(relative.has_value()) << c.file_path;
            EXPECT_EQ(relative->generic_string(), c.relative);
        } else {
            EXPECT_FALSE(relative.has_value()) << c.file_path;
        }
    }
}

// contained_path follows links that already exist: "link" points into another temporary folder, so
// "link/x" is refused, while "sub/x" is accepted although "sub" does not exist.
TEST(ManifestPaths, ALinkLeadingOutsideIsRefused) {
    TempDir base;
    TempDir outside;
    std::filesystem::create_directory_symlink(outside.path(), base / "link");
    EXPECT_FALSE(qrxupdate::contained_path(base.path(), "link/x").has_value());
    EXPECT_TRUE(qrxupdate::contained_path(base.path(), "sub/x").has_value());
}

// Up to 26 characters a name is shown whole; a longer one shows "..." and its last 26 characters,
// so the 30-character name loses "0123" and the folder part of the third name is cut off.
TEST(ShownName, LongNamesKeepTheirLast26Characters) {
    const std::string n26(26, 'a');
    const std::string n30 = "0123" + std::string(26, 'b');
    EXPECT_EQ(qrxupdate::shown_name(n26), n26);
    EXPECT_EQ(qrxupdate::shown_name(n30), "..." + std::string(26, 'b'));
    EXPECT_EQ(qrxupdate::shown_name("目录\\" + std::string(26, 'c')), "..." + std::string(26, 'c'));
}

// Keys match regardless of case and "key: value" is read like "key = value". A missing client
// section falls back to every default, host and port included; a client_name holding a folder
// falls back to the default name only, keeping the file's host and port and the flag that the
// address came from update.ini.
TEST(UpdateIni, ValuesDefaultsAndPlainNames) {
    TempDir dir;
    // The fifth member is left out, so the defaults do not count as an address read from
    // update.ini.
    const qrxupdate::UpdaterSettings defaults{"update.example", "80", "QrxAssist", "QrxUpdate"};
    const struct Case {
        const char* name;
        const char* text;  // nullptr: no file
        qrxupdate::UpdaterSettings expected;
        std::vector<std::string> errors;  // beginnings
    } cases[] = {
        {"no file", nullptr, defaults, {"读取配置文件出错：No section: 'server_info'"}},
        {"complete",
         "[server_info]\nHOST = 10.0.0.2\nport: 8080\n[client_info]\nCLIENT_NAME = Other\n"
         "update_client_name = Upd\n",
         {"10.0.0.2", "8080", "Other", "Upd", true},
         {}},
        {"no client section: all defaults",
         "[server_info]\nHOST = 10.0.0.2\nPORT = 8080\n",
         defaults,
         {"读取配置文件出错：No section: 'client_info'"}},
        {"a client name with a folder",
         "[server_info]\nHOST=h\nPORT=1\n[client_info]\nclient_name=..\\..\\evil.exe\n"
         "update_client_name=QrxUpdate\n",
         {"h", "1", "QrxAssist", "QrxUpdate", true},
         {"读取配置文件出错：client_name"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir / "update.ini";
        // Removed each round, so the "no file" case never sees a file an earlier case wrote.
        std::filesystem::remove(file);
        if (c.text)
            std::ofstream(file) << c.text;
        std::vector<std::string> errors;
        const auto settings = qrxupdate::read_update_ini(
            file, defaults, [&](const std::string& line) { errors.push_back(line); });
        EXPECT_EQ(settings.server_ip, c.expected.server_ip);
        EXPECT_EQ(settings.server_port, c.expected.server_port);
        EXPECT_EQ(settings.client_name, c.expected.client_name);
        EXPECT_EQ(settings.update_client_name, c.expected.update_client_name);
        EXPECT_EQ(settings.address_from_update_ini, c.expected.address_from_update_ini);
        ASSERT_EQ(errors.size(), c.errors.size());
        for (std::size_t i = 0; i < errors.size(); ++i)
            EXPECT_EQ(errors[i].rfind(c.errors[i], 0), 0u) << errors[i];
    }
}

// A trailing slash is dropped from the base URL and https without a port gets 443; no scheme, an
// ftp scheme, an empty host, a port that is not a number and a path are all refused.
TEST(UpdateHost, BaseUrlsGiveTheDefaults) {
    const auto local = qrxupdate::parse_update_host("http://127.0.0.1:8123/");
    ASSERT_TRUE(local);
    EXPECT_EQ(local->base_url, "http://127.0.0.1:8123");
    EXPECT_EQ(local->host, "127.0.0.1");
    EXPECT_EQ(local->port, "8123");
    const auto secure = qrxupdate::parse_update_host("https://update.example.com");
    ASSERT_TRUE(secure);
    EXPECT_EQ(secure->scheme, "https");
    EXPECT_EQ(secure->port, "443");
    for (const char* bad : {"update.example.com", "ftp://x", "http://", "http://h:x", "http://h/p"})
        EXPECT_FALSE(qrxupdate::parse_update_host(bad)) << bad;
}

}  // namespace
}  // namespace roomcore::test
