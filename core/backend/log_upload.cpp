/*
 * Uploads one log file. The size is checked and the whole file read before any request is made. A
 * multipart POST then carries the envelope fields plus the file, with a time bound stretched by
 * the file size. Each path ends in a log line and a bool, and only a reply "error" equal to 0
 * answers true.
 */
#include "core/backend/log_upload.h"

#include <fmt/format.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/app/app_log.h"
#include "core/app/process.h"
#include "core/backend/backend_call.h"
#include "core/common/clock.h"
#include "core/common/json_text.h"
#include "core/common/py_value.h"
#include "core/protect/log_transform.h"

namespace roomcore::backend {

namespace {

// The slowest upload allowed for within the bound of the whole exchange.
constexpr std::int64_t kSlowestUploadBytesPerS = 16 * 1024;

// The file is read in binary so the bytes sent match the file. An open failure and a bad stream
// both become OSError naming only the file's name.
std::string read_whole_file(const std::filesystem::path& filepath) {
    std::ifstream in(filepath, std::ios::binary);
    if (!in)
        raise_failure(failure_kind::kOSError, "cannot open " + filepath.filename().string());
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        raise_failure(failure_kind::kOSError, "cannot read " + filepath.filename().string());
    return content;
}

}  // namespace

bool upload_log(const std::filesystem::path& filepath, const std::string& key) {
    const std::string file_name = filepath.filename().string();

    std::error_code size_error;
    const std::uintmax_t size = std::filesystem::file_size(filepath, size_error);
    if (size_error) {
        log_error(
            fmt::format("日志文件读取失败：{}",
                        describe_failure(Failure(failure_kind::kOSError, size_error.message()))));
        return false;
    }
    // Zero bytes and anything above kMaxLogUploadBytes (10485760) are refused without a request;
    // the size is logged in both cases.
    if (size == 0 || size > kMaxLogUploadBytes) {
        log_error(fmt::format("上传的日志文件大小超过限制({})", size));
        return false;
    }

    std::string content;
    long long read_time_s = 0;
    try {
        // The part name is the whole Unix second taken just before reading, e.g. a now_s() of
        // 1234.9 names the part "1234".
        read_time_s = static_cast<long long>(std::floor(clock::now_s()));
        content = read_whole_file(filepath);
    } catch (const std::exception& error) {
        log_error(fmt::format("日志文件读取失败：{}", describe_failure(error)));
        return false;
    }

    return guarded<bool>(
        [&] {
            Json fields = Json::object();
            fields["fn"] = file_name;
            fields["key"] = key;
            fields["token"] = session_token();
            fields["_"] = fresh_fraction();

            http::Request request;
            request.method = "POST";
            request.url = endpoint_url(endpoints::kUploadLog);
            request.headers = process().base_headers;
            request.form = envelope_form(std::move(fields));
            request.files.push_back({"file", std::to_string(read_time_s), std::move(content), ""});
            request.timeout_s = endpoints::kUploadLog.timeout_s;
            // The whole exchange has the usual bound and time for the file on a slow line besides.
            request.total_timeout_ms =
                http::whole_exchange_bound_ms(request) +
                1000 * static_cast<std::int64_t>(size) / kSlowestUploadBytesPerS;
            // Worked example of the bound set above: a 10485760-byte file adds 1000 * 10485760 /
            // 16384 = 640000 ms to the usual whole-exchange bound.
            const http::Response response = http::perform(request);
            apply_status_rule(endpoints::kUploadLog.status_rule, response.status, request.url);
            const Json reply = read_reply(response.body);
            // Only an "error" equal to 0 under py_equal is a success. Any other value logs the
            // whole reply and answers false; a reply missing "error" throws KeyError into guarded.
            if (py_equal(member(reply, "error"), Json(0))) {
                RC_LOG_INFO(enc_log(fmt::format("日志上传成功：{}", file_name)));
                return true;
            }
            log_error(fmt::format("日志上传失败({})：{}", file_name,
                                  json_text(reply, JsonSeparators::Spaced, false)));
            return false;
        },
        [](const std::string& description) { return fmt::format("日志上传异常：{}", description); },
        false);
}

}  // namespace roomcore::backend
