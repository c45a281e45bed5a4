/*
 * Shared capture primitives: one clock reading becomes a local day and time text, the day folder
 * is made inside "/jp/path", and file names come from the bound room. The primary screen's desktop
 * grab is written whole through QSaveFile and QImageWriter. Manual captures and bursts call these
 * in that order: instant, day folder, name, capture_desktop_to.
 */
#include "core/capture/desktop_capture.h"

#include <fmt/format.h>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageWriter>
#include <QPixmap>
#include <QSaveFile>
#include <QScreen>
#include <cmath>
#include <ctime>

#include "core/app/config.h"
#include "core/app/process.h"
#include "core/common/clock.h"
#include "core/common/py_value.h"

namespace roomcore::capture {
namespace fs = std::filesystem;

namespace {

std::string local_time_text(const std::tm& local, const char* format) {
    // Both formats need at most 15 characters; strftime returns 0 when a result does not fit,
    // which yields an empty string.
    char text[32] = {};
    const std::size_t length = std::strftime(text, sizeof text, format, &local);
    return std::string(text, length);
}

QString qt_path(const fs::path& path) {
    return QString::fromStdString(path.string());
}

}  // namespace

CaptureInstant capture_instant_now() {
    // One reading serves both texts, so a capture at midnight gets a file time that matches its
    // day folder.
    const std::time_t seconds = static_cast<std::time_t>(std::floor(clock::now_s()));
    std::tm local{};
    // localtime_r is the POSIX thread-safe form, needed because bursts call this from worker
    // threads.
    localtime_r(&seconds, &local);
    return {local_time_text(local, "%Y%m%d"), local_time_text(local, "%Y%m%d-%H%M%S")};
}

fs::path make_day_folder(const CaptureInstant& instant) {
    const fs::path folder = fs::path(config().value<std::string>("/jp/path", "")) / instant.day;
    // These overloads throw on a filesystem error, which callers catch; an existing folder is left
    // untouched.
    if (!fs::is_directory(folder))
        fs::create_directories(folder);
    return folder;
}

std::string manual_file_name(const CaptureInstant& instant) {
    Json room = config().get("/bind/data/rid");
    if (process().is_win) {
        const Json bound = config().get("/bind/bind");
        // When "/bind/bind" is falsy, e.g. false, the name becomes "sd-False-…" after py_str, not
        // the room id.
        if (!py_truthy(bound))
            room = bound;
    }
    return fmt::format("sd-{}-{}.jpg", py_str(room), instant.time);
}

std::string burst_file_name(const CaptureInstant& instant, const std::string& tag) {
    return fmt::format("{}-{}-{}.jpg", py_str(config().get("/bind/data/rid")), instant.time, tag);
}

bool file_name_stays_in_folder(const std::string& name) {
    // Any "..", even inside "a..b.jpg", is refused; this over-rejects rather than parse path
    // parts.
    if (name.empty() || name == "." || name.find("..") != std::string::npos)
        return false;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // Both separator kinds are refused on every platform, and so are bytes below 0x20 and DEL;
        // bytes of 0x80 and above pass, so UTF-8 names are accepted.
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F)
            return false;
    }
    return true;
}

QImage grab_desktop() {
    QScreen* screen = QGuiApplication::primaryScreen();
    // No screen means a null image, which save_image turns into false.
    if (!screen)
        return {};
    // Window 0 is the desktop itself: the whole virtual desktop from its origin.
    return screen->grabWindow(0).toImage();
}

bool save_image(const QImage& image, const fs::path& folder, const std::string& name) {
    if (image.isNull() || !file_name_stays_in_folder(name))
        return false;
    const QString path = qt_path(folder / name);
    // The toolkit's own choice of format by extension, as a plain file save would make it.
    const QByteArray format = QFileInfo(path).suffix().toLower().toLatin1();
    QSaveFile target(path);
    if (!target.open(QIODevice::WriteOnly))
        return false;
    QImageWriter writer(&target, format);
    if (!writer.canWrite() || !writer.write(image)) {
        // Discards the temporary file so no partial image remains.
        target.cancelWriting();
        return false;
    }
    // Commit renames the finished temporary over the target, so the file appears only when
    // complete.
    return target.commit();
}

bool capture_desktop_to(const fs::path& folder, const std::string& name) {
    return save_image(grab_desktop(), folder, name);
}

}  // namespace roomcore::capture
