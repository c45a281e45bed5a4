#pragma once
// The rules that manual captures and capture bursts share: one local-time instant per capture,
// the day folder inside the capture folder, the capture file names, the desktop grab and the JPEG
// file.

#include <QImage>
#include <filesystem>
#include <string>

namespace roomcore::capture {

// One capture's instant in local time: the day folder's name and the file name's time part.
struct CaptureInstant {
    std::string day;   // "%Y%m%d"
    std::string time;  // "%Y%m%d-%H%M%S"
};

// The wall clock (replaceable by tests, core/common/clock.h) read once, in local time.
CaptureInstant capture_instant_now();

// The capture folder config "/jp/path" joined with the instant's day; made with its missing
// parents when it does not exist. Throws std::filesystem::filesystem_error when it cannot be made.
std::filesystem::path make_day_folder(const CaptureInstant& instant);

// "sd-{room}-{time}.jpg": the room part is config "/bind/data/rid"; on Windows, while config
// "/bind/bind" is false, the value of "/bind/bind" itself.
std::string manual_file_name(const CaptureInstant& instant);
// "{rid}-{time}-{tag}.jpg" with config "/bind/data/rid".
std::string burst_file_name(const CaptureInstant& instant, const std::string& tag);

// True when `name` can only name a file directly inside its folder: not empty, no folder
// separator ("/" or "\"), no parent-folder reference (".."), no control character.
bool file_name_stays_in_folder(const std::string& name);

// The whole virtual desktop as the primary screen grabs it; a null image when there is no screen
// or the grab fails. Callable from any thread.
QImage grab_desktop();

// Saves `image` as the file `name` directly inside `folder`, in the format that the name's
// extension gives, at the default quality. The file appears whole or not at all: a failed write
// leaves neither a partial file nor a temporary one, and an existing file of that name is kept.
// False for a null image, an unknown format, a name that would leave the folder
// (file_name_stays_in_folder), or any write failure.
bool save_image(const QImage& image, const std::filesystem::path& folder, const std::string& name);

// grab_desktop() saved as above.
bool capture_desktop_to(const std::filesystem::path& folder, const std::string& name);

}  // namespace roomcore::capture
