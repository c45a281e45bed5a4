// The capture folder's statistics over prepared trees.

#include <gtest/gtest.h>

#include <fstream>

#include "core/app/config.h"
#include "core/capture/folder_info.h"
#include "tests/capture/capture_fixture.h"

namespace roomcore::test {
namespace {
namespace fs = std::filesystem;

using FolderInfoTest = CaptureTest;

// Writes one byte so that the file exists, which `resize_file` requires, then sets the exact size;
// a size of 0 truncates that byte away.
void file_of_size(const fs::path& file, std::uintmax_t size) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).put('x');
    fs::resize_file(file, size);
}

// Builds the expected statistics, with the remind and warn thresholds the known settings hold when
// a test leaves them alone.
Json figures(int folders, int files, int size) {
    return {{"folder", folders},
            {"file", files},
            {"size", size},
            {"remind_size", 2048},
            {"warn_size", 5120}};
}

// Covers three cases: the folder is absent, the folder exists but is empty, and the working value
// is empty.
TEST_F(FolderInfoTest, MissingOrEmptyFolderCountsNothing) {
    EXPECT_EQ(capture::get_jp_folder_info(), figures(0, 0, 0));
    fs::create_directories(capture_folder);
    EXPECT_EQ(capture::get_jp_folder_info(), figures(0, 0, 0));
    config().set("/jp/path", "");
    EXPECT_EQ(capture::get_jp_folder_info(), figures(0, 0, 0));
}

TEST_F(FolderInfoTest, SizeIsRoundedUpToWholeMebibytes) {
    const struct {
        std::vector<std::uintmax_t> sizes;
        int mib;
    } cases[] = {
        {{0}, 0},       {{1}, 1},          {{1048576}, 1},
        {{1048577}, 2}, {{1048576, 1}, 2}, {{524288, 524288}, 1},
    };
    // The pairs show that the total is rounded, not each file: 1048576 + 1 bytes gives 2, while
    // 524288 + 524288 = 1048576 bytes gives exactly 1.
    for (const auto& c : cases) {
        // Each case starts from an absent folder, so files from the previous case are not counted.
        fs::remove_all(capture_folder);
        for (std::size_t i = 0; i < c.sizes.size(); ++i)
            file_of_size(capture_folder / "20260304" / (std::to_string(i) + ".jpg"), c.sizes[i]);
        // The folder count is 1 because every file sits in the single day folder.
        EXPECT_EQ(capture::get_jp_folder_info(),
                  figures(1, static_cast<int>(c.sizes.size()), c.mib))
            << c.sizes.size() << " files, first " << c.sizes[0];
    }
}

TEST_F(FolderInfoTest, WhatCountsWhere) {
    // Counted images: directly in the folder, in day folders, deeper down; the left-over test
    // image counts like a capture.
    file_of_size(capture_folder / "jp_test.jpg", 100);
    file_of_size(capture_folder / "20260301" / "a.jpg", 100);
    file_of_size(capture_folder / "20260301" / "nested" / "b.jpg", 100);
    // Not counted: other cases and extensions.
    file_of_size(capture_folder / "20260301" / "C.JPG", 5000000);
    file_of_size(capture_folder / "20260301" / "d.jpeg", 5000000);
    file_of_size(capture_folder / "20260302" / "e.png", 5000000);
    // An empty sub-folder counts as a folder.
    fs::create_directories(capture_folder / "empty");
    // A link to a folder counts as a folder but is not entered.
    file_of_size(temp->path() / "outside" / "f.jpg", 100);
    fs::create_directory_symlink(temp->path() / "outside", capture_folder / "link");

    // The three counted images total 300 bytes, which rounds up to 1 MiB; if any of the
    // 5,000,000-byte files were counted, the size would be several MiB.
    EXPECT_EQ(capture::get_jp_folder_info(), figures(4, 3, 1));
}

// The thresholds come back exactly as stored: the string "1.5" stays a string and 9.25 stays a
// number. Each call adds the requested `type` to the data.
TEST_F(FolderInfoTest, ThresholdsPassUnchangedAndTypeComesLast) {
    config().set("/general/remind_size", "1.5");
    config().set("/general/warn_size", 9.25);
    // Ten bytes still round up to 1 MiB.
    file_of_size(capture_folder / "20260301" / "a.jpg", 10);
    for (const int type : {0, 1}) {
        const Json reply = capture::folder_info_reply(type);
        EXPECT_EQ(reply, Json({{"error", 0},
                               {"msg", ""},
                               {"data",
                                {{"folder", 1},
                                 {"file", 1},
                                 {"size", 1},
                                 {"remind_size", "1.5"},
                                 {"warn_size", 9.25},
                                 {"type", type}}}}));
    }
}

}  // namespace
}  // namespace roomcore::test
