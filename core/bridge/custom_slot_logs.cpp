// Log slots: the list of log files and the upload of one of them.

#include <fmt/format.h>

#include <QChar>
#include <QString>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/app/app_log.h"
#include "core/app/process.h"
#include "core/backend/log_upload.h"
#include "core/bridge/bridge_reply.h"
#include "core/bridge/custom_slot.h"
#include "core/bridge/log_files.h"
#include "core/common/json_text.h"
#include "core/protect/log_transform.h"

namespace roomcore {

namespace fs = std::filesystem;

fs::path log_folder() {
    return process().app_data_path / "l0";
}

Json list_log_files(const fs::path& folder) {
    Json entries = Json::array();
    std::vector<std::string> names;
    std::error_code error;
    // A listing error ends the loop without a failure. An unreadable folder, or one that fails
    // partway, gives the names read so far, possibly none.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    // Names are sorted in descending byte order and cut before the prefix and file-type filters
    // run. The result therefore holds at most kLogListLimit entries, and can hold fewer.
    std::sort(names.begin(), names.end(), std::greater<>());
    if (names.size() > kLogListLimit)
        names.resize(kLogListLimit);
    for (const std::string& name : names) {
        if (name.rfind("FRL", 0) != 0)
            continue;
        const fs::path path = folder / name;
        std::error_code kind_error;
        if (!fs::is_regular_file(path, kind_error))
            continue;
        std::error_code size_error;
        const std::uintmax_t size = fs::file_size(path, size_error);
        if (size_error)
            continue;  // gone since it was listed
        // The label is the last 8 bytes of the name, or the whole name when it has 8 bytes or
        // fewer.
        const std::string tail = name.size() > 8 ? name.substr(name.size() - 8) : name;
        // The size is rounded up to whole KiB: 1 byte gives 1, 1024 gives 1, 1025 gives 2 and an
        // empty file gives 0.
        entries.push_back(Json::array({tail, (size + 1023) / 1024, name}));
    }
    return entries;
}

bool valid_upload_key(const Json& key) {
    if (!key.is_string())
        return false;
    const QString text = QString::fromStdString(key.get<std::string>());
    // Code points are counted, not bytes or UTF-16 units. Six decimal digits from any script
    // therefore pass, for example full-width digits, because QChar::isDigit accepts them.
    const std::u32string code_points = text.toStdU32String();
    if (code_points.size() != 6)
        return false;
    return std::all_of(code_points.begin(), code_points.end(),
                       [](char32_t c) { return QChar::isDigit(c); });
}

bool bare_file_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    // With no slash, backslash or colon and no dot names, joining the name to log_folder cannot
    // reach outside that folder through a separator, a parent step or a drive prefix.
    return name.find_first_of("/\\:") == std::string::npos;
}

QString CustomSlot::get_log_list() {
    const fs::path folder = log_folder();
    std::error_code error;
    // A missing folder answers error 1 with an empty list. A folder that exists but cannot be read
    // still answers 0 with an empty list.
    if (!fs::is_directory(folder, error)) {
        return reply_text(bridge_reply(1, "日志文件夹不存在", Json::array()));
    }
    return reply_text(bridge_reply(0, "", list_log_files(folder)));
}

QString CustomSlot::send_log_file(QString data) {
    const std::string text = utf8(data);
    Json request;
    try {
        request = parse_json(text);
    } catch (const std::exception&) {
        request = nullptr;
    }
    // Unparsable text becomes null, so it takes the same logged error-1 path as JSON that is not a
    // map.
    if (!request.is_object()) {
        RC_LOG_ERROR(enc_log(fmt::format("发送日志参数错误：{}", text)));
        return reply_text(bridge_reply(1, "参数异常"));
    }
    // A missing filename stays null and a missing key becomes an empty string. Both then fail the
    // checks below with error 2.
    const Json filename = request.contains("filename") ? request["filename"] : Json();
    const Json key = request.contains("key") ? request["key"] : Json("");
    if (!filename.is_string() || !valid_upload_key(key) ||
        !bare_file_name(filename.get<std::string>())) {
        return reply_text(bridge_reply(2, "参数错误"));
    }
    // u8path reads the name as UTF-8, so non-ASCII names keep their characters in the path.
    const fs::path path = log_folder() / fs::u8path(filename.get<std::string>());
    std::error_code error;
    if (!fs::exists(path, error)) {
        return reply_text(bridge_reply(4, "日志文件夹不存在", Json::array()));
    }
    // Answer codes are 2 for bad arguments, 4 when no such file exists, 3 when the upload fails
    // and 0 when it succeeds.
    if (backend::upload_log(path, key.get<std::string>())) {
        return reply_text(bridge_reply(0, "日志上传成功"));
    }
    return reply_text(bridge_reply(3, "日志上传失败"));
}

}  // namespace roomcore
