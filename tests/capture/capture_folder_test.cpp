// The capture folder: its record, restoring it, choosing a new one with the write test, opening
// and emptying it.

#include <gtest/gtest.h>

#include <QDir>
#include <QUrl>

#include "core/app/config.h"
#include "core/capture/capture_folder.h"
#include "core/common/failure.h"
#include "tests/capture/capture_fixture.h"
#include "tests/support/fake_desktop_opener.h"
#include "tests/support/inheritable_descriptors.h"

namespace roomcore::test {
namespace {
namespace fs = std::filesystem;
using capture::decode_folder_record;
using capture::encode_folder_record;
using capture::get_jp_path;

// Points HOME at a folder of the test while it lives, so the default capture folder is there.
class HomeFolder {
public:
    explicit HomeFolder(const fs::path& home) : old_(qgetenv("HOME")) {
        qputenv("HOME", QByteArray::fromStdString(home.string()));
    }
    ~HomeFolder() { qputenv("HOME", old_); }

private:
    QByteArray old_;
};

class CaptureFolderTest : public CaptureTest {
protected:
    fs::path record_file() const { return record_folder / "fp"; }
    // The chooser answers `answer`; the questions it was asked are kept.
    void chooser_answers(const std::string& answer) {
        capture::set_folder_chooser([this, answer](const QString& caption, const QString& start) {
            asked.push_back({caption.toStdString(), start.toStdString()});
            return QString::fromStdString(answer);
        });
    }
    std::vector<std::pair<std::string, std::string>> asked;
};

TEST_F(CaptureFolderTest, RecordCodec) {
    const struct {
        const char* folder;
        const char* record;
    } known[] = {
        {"abc", "59574A6A"},
        {"", ""},
        // "/tmp/截图": the UTF-8 bytes, Base64, then hex.
        {"/tmp/截图", "4C33527463432F6D694B726C6D37343D"},
    };
    for (const auto& k : known) {
        EXPECT_EQ(encode_folder_record(k.folder), k.record) << k.folder;
        EXPECT_EQ(decode_folder_record(k.record), k.folder) << k.record;
    }
    // Lower-case digits read like upper-case ones.
    EXPECT_EQ(decode_folder_record("59574a6a"), "abc");

    const char* broken[] = {
        "59574A6A\n",  // a line break fails the hex step
        "59574A6",     // odd number of digits
        "5957ZZ6A",    // not a hex digit
        "595741",      // "YWA": Base64 without its fill
        "2F2F3867",    // "//8g" decodes to bytes that are not UTF-8
    };
    for (const char* content : broken)
        EXPECT_THROW(decode_folder_record(content), Failure) << content;
}

TEST_F(CaptureFolderTest, RestoresTheRecordedFolderOrFallsBackToTheDefault) {
    const HomeFolder home(temp->path() / "home");
    const std::string fallback = (temp->path() / "home" / "Pictures" / "Qrx截图").string();
    EXPECT_EQ(capture::default_capture_folder(), fallback);

    const fs::path chosen = temp->path() / "选中的文件夹";
    fs::create_directories(chosen);
    const struct {
        const char* name;
        std::optional<std::string> record;  // none: no record file
        std::string expected;
        bool record_kept;
        const char* logged;  // a log line that must appear, or nullptr for none
    } cases[] = {
        {"no record", std::nullopt, fallback, false, nullptr},
        {"valid record", encode_folder_record(chosen.string()), chosen.string(), true, nullptr},
        {"folder gone", encode_folder_record((temp->path() / "gone").string()), fallback, false,
         "原截屏路径失效："},
        {"undecodable", encode_folder_record(chosen.string()) + "\n", fallback, false,
         "截屏配置获取失败(ValueError("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mark();
        config().set("/jp/path", "");
        fs::remove(record_file());
        if (c.record)
            write_file(record_file(), *c.record);

        EXPECT_EQ(get_jp_path(), c.expected);
        EXPECT_EQ(config().get("/jp/path"), c.expected);
        EXPECT_EQ(fs::exists(record_file()), c.record_kept);
        EXPECT_FALSE(fs::exists(fallback)) << "the default folder is not created";
        const auto lines = new_log_messages();
        if (c.logged) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].rfind(c.logged, 0), 0u) << lines[0];
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

TEST_F(CaptureFolderTest, WorkingValueWinsOverTheRecordAndTheDisk) {
    // The working value is returned even when its folder is gone; the record is not read.
    write_file(record_file(), "not a record");
    config().set("/jp/path", (temp->path() / "vanished").string());
    EXPECT_EQ(get_jp_path(), (temp->path() / "vanished").string());
    EXPECT_EQ(read_file(record_file()), "not a record");
}

TEST_F(CaptureFolderTest, ChoosingANewFolderTestsItRecordsItAndPushes) {
    const fs::path chosen = temp->path() / "新文件夹";
    fs::create_directories(chosen);
    chooser_answers(chosen.string());

    EXPECT_EQ(capture::choose_capture_folder(), Json({{"error", 0}, {"msg", ""}, {"data", ""}}));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, "选择文件夹");
    EXPECT_EQ(asked[0].second, (capture_folder / "..").string());
    EXPECT_EQ(config().get("/jp/path"), chosen.string());
    EXPECT_FALSE(fs::exists(chosen / "jp_test.jpg"));
    EXPECT_EQ(decode_folder_record(read_file(record_file())), chosen.string());
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0].signal, "folder_info");

    // A later run restores it from the record, non-ASCII name and all.
    config().set("/jp/path", "");
    EXPECT_EQ(get_jp_path(), chosen.string());

    // Choosing the current folder again does nothing at all.
    fs::remove(record_file());
    EXPECT_EQ(capture::choose_capture_folder()["error"], 0);
    EXPECT_FALSE(fs::exists(record_file()));
    EXPECT_EQ(events().size(), 1u);
}

TEST_F(CaptureFolderTest, ChoosingWithoutPushOrRecordFolder) {
    // The record's folder is made when missing; with the push off nothing is emitted.
    config().set("/general/is_update_jp", 0);
    fs::remove_all(record_folder);
    const fs::path chosen = temp->path() / "other";
    fs::create_directories(chosen);
    chooser_answers(chosen.string());
    EXPECT_EQ(capture::choose_capture_folder()["error"], 0);
    EXPECT_TRUE(fs::exists(record_file()));
    EXPECT_TRUE(events().empty());
}

TEST_F(CaptureFolderTest, RefusedChoicesChangeNothing) {
    write_file(record_file(), encode_folder_record(capture_folder.string()));
    write_file(temp->path() / "a-file", "x");
    const struct {
        std::string answer;
        Json reply;
    } cases[] = {
        {"", {{"error", 1}, {"msg", "未选择文件夹"}, {"data", ""}}},
        // The test image cannot be saved: the folder is missing, or is a file.
        {(temp->path() / "missing").string(),
         {{"error", 2}, {"msg", "当前位置没有权限，请重新选择文件夹"}, {"data", ""}}},
        {(temp->path() / "a-file").string(),
         {{"error", 2}, {"msg", "当前位置没有权限，请重新选择文件夹"}, {"data", ""}}},
    };
    for (const auto& c : cases) {
        chooser_answers(c.answer);
        EXPECT_EQ(capture::choose_capture_folder(), c.reply) << c.answer;
        EXPECT_EQ(config().get("/jp/path"), capture_folder.string());
        EXPECT_EQ(decode_folder_record(read_file(record_file())), capture_folder.string());
    }
    EXPECT_EQ(files_below(temp->path()), (std::vector<std::string>{"a-file", "user/scc/fp"}));
    EXPECT_TRUE(events().empty());
}

TEST_F(CaptureFolderTest, BeforeSignInThereIsNoRecord) {
    // No per-user folder yet: nothing is read from, or written to, the working folder.
    const HomeFolder home(temp->path() / "home");
    const QString old_dir = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(temp->path().string()));
    const fs::path chosen = temp->path() / "chosen";
    fs::create_directories(chosen);
    write_file(temp->path() / "fp", encode_folder_record(chosen.string()));
    config().set("/jp/config_path", "");
    config().set("/jp/path", "");
    EXPECT_EQ(get_jp_path(), capture::default_capture_folder());

    const fs::path other = temp->path() / "other";
    fs::create_directories(other);
    chooser_answers(other.string());
    EXPECT_EQ(capture::choose_capture_folder(),
              Json({{"error", -1}, {"msg", "操作失败"}, {"data", ""}}));
    QDir::setCurrent(old_dir);
    EXPECT_EQ(config().get("/jp/path"), capture::default_capture_folder());
    EXPECT_EQ(read_file(temp->path() / "fp"), encode_folder_record(chosen.string()));
    EXPECT_TRUE(fs::is_empty(other));
    const auto lines = new_log_messages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("截屏路径保存失败(OSError(", 0), 0u) << lines[0];
}

TEST_F(CaptureFolderTest, TheDefaultFolderTextIsNotTheChoosersText) {
    // The working value is the default folder; the chooser hands back the same folder written
    // with a trailing separator: another text, so it is tested and recorded like a new folder.
    const HomeFolder home(temp->path() / "home");
    config().set("/jp/path", "");
    const std::string fallback = get_jp_path();
    fs::create_directories(fallback);
    chooser_answers(fallback + "/");
    EXPECT_EQ(capture::choose_capture_folder()["error"], 0);
    EXPECT_EQ(config().get("/jp/path"), fallback + "/");
    EXPECT_TRUE(fs::exists(record_file()));
}

// The desktop's opener gets the folder's address and, of what this process holds open, only the
// standard streams.
TEST_F(CaptureFolderTest, OpeningCreatesTheFolderAndUsesTheDesktopsOpener) {
    FakeDesktopOpener opener;
    const InheritableDescriptors held(temp->path());
    EXPECT_EQ(capture::open_capture_folder(), "ok");
    EXPECT_TRUE(fs::is_directory(capture_folder));
    const auto opened = opener.wait_for(1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].arguments,
              std::vector<std::string>{
                  QUrl::fromLocalFile(QString::fromStdString(capture_folder.string()))
                      .toEncoded()
                      .toStdString()});
    EXPECT_EQ(descriptors_beyond_standard_streams(opened[0]), "");

    // No working value, or a folder that cannot be made.
    config().set("/jp/path", "");
    EXPECT_EQ(capture::open_capture_folder(), "error");
    write_file(temp->path() / "a-file", "x");
    config().set("/jp/path", (temp->path() / "a-file" / "below").string());
    EXPECT_EQ(capture::open_capture_folder(), "error");
    EXPECT_EQ(opener.wait_for(1).size(), 1u);
}

// Without an opener to start (no xdg-open on the search path), opening fails and says why.
TEST_F(CaptureFolderTest, OpeningWithoutAnOpenerIsAFailure) {
    const TempDir empty_bin;
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QByteArray::fromStdString(empty_bin.path().string()));
    const std::string answer = capture::open_capture_folder();
    qputenv("PATH", path);
    EXPECT_EQ(answer, "error");
    EXPECT_EQ(new_log_messages(),
              std::vector<std::string>{"打开截屏文件夹失败(系统未能打开地址)：" +
                                       capture_folder.string()});
}

TEST_F(CaptureFolderTest, ClearingEmptiesTheFolderButKeepsIt) {
    write_file(capture_folder / "20260301" / "sd-1-20260301-101010.jpg", "jpeg");
    write_file(capture_folder / "20260302" / "deeper" / "x.png", "png");
    fs::create_directories(capture_folder / "empty-day");
    write_file(capture_folder / "jp_test.jpg", "left over");
    write_file(capture_folder / ".hidden", "h");
    write_file(temp->path() / "outside" / "keep.jpg", "keep");
    fs::create_directory_symlink(temp->path() / "outside", capture_folder / "link-to-outside");

    EXPECT_EQ(capture::clear_capture_folder(), "ok");
    EXPECT_TRUE(fs::is_directory(capture_folder));
    EXPECT_TRUE(fs::is_empty(capture_folder));
    // A link is removed as a link: what it pointed at stays.
    EXPECT_TRUE(fs::exists(temp->path() / "outside" / "keep.jpg"));
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0].signal, "folder_info");

    // A missing folder: nothing to delete, still the push.
    fs::remove_all(capture_folder);
    EXPECT_EQ(capture::clear_capture_folder(), "ok");
    EXPECT_EQ(events().size(), 2u);
    config().set("/general/is_update_jp", 0);
    EXPECT_EQ(capture::clear_capture_folder(), "ok");
    EXPECT_EQ(events().size(), 2u);
    EXPECT_TRUE(new_log_messages().empty());
}

}  // namespace
}  // namespace roomcore::test
