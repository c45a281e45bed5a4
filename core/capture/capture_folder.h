#pragma once
// The capture folder: its working value config "/jp/path", the per-user record "fp" that keeps
// the host's choice between runs, the default folder, and the page's operations on the folder
// (choose with a write test, open in the file browser, empty it). All on the user-interface
// thread.

#include <QString>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/common/json.h"

namespace roomcore::capture {

// The record's content for a folder text: upper-case hex digits of the Base64 text of its UTF-8
// bytes ("abc" -> "59574A6A").
std::string encode_folder_record(const std::string& folder);
// The folder text of a record; hex digits of either case. Throws Failure (ValueError or
// UnicodeDecodeError) when the hex, the Base64 or the UTF-8 step fails.
std::string decode_folder_record(const std::string& content);

// The home folder joined with "Pictures" and "Qrx截图" by the system's separator.
std::string default_capture_folder();

// The working capture folder. When config "/jp/path" is empty it is restored from the record in
// config "/jp/config_path" (a record that cannot be decoded or names a missing folder is deleted
// and logged), or set to the default folder. The folder is not created.
std::string get_jp_path();

// The modal folder chooser: answers the chosen folder, empty when cancelled.
using FolderChooser = std::function<QString(const QString& caption, const QString& start_folder)>;
// Tests hand in their answer; an empty function restores the toolkit's chooser.
void set_folder_chooser(FolderChooser chooser);

// The page's "choose a folder": {"error": 0|1|2|-1, "msg", "data": ""}. A new folder must take a
// test capture ("jp_test.jpg", removed again) before it is recorded and becomes the working value;
// then, when config "/general/is_update_jp" is true, update_screen_capture_folder_info_sig.
Json choose_capture_folder();

// Creates the working folder when missing and opens it with the desktop's URL opener (never a
// shell). "ok", or "error" when there is no working folder or it cannot be made.
std::string open_capture_folder();

// Deletes everything inside the working folder (the folder itself stays); an entry that cannot be
// deleted is logged and skipped. Then the statistics push when enabled. Answers "ok".
std::string clear_capture_folder();

// Name of the record file and of the write-test image.
inline constexpr const char* kFolderRecordName = "fp";
inline constexpr const char* kWriteTestImageName = "jp_test.jpg";

}  // namespace roomcore::capture
