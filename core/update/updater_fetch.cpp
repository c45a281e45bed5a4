/*
 * Decides whether the installation's updater must be fetched again by comparing its MD5 digest
 * with the expected one. It downloads a replacement under a separate name, hashing the stream as
 * it arrives; fetch_and_start compares that digest before renaming the file over the updater.
 */
#include "core/update/updater_fetch.h"

#include <fmt/format.h>

#include <fstream>

#include "core/app/process.h"
#include "core/backend/backend_call.h"
#include "core/common/failure.h"
#include "core/common/file_digest.h"
#include "core/common/http_client.h"
#include "core/common/program_names.h"

namespace roomcore::update {

bool check_update_exe(const std::filesystem::path& folder, const std::string& expected) {
    const std::filesystem::path updater = folder / program_names::updater();
    std::error_code error;
    // An updater that is missing, or whose existence cannot be checked, must be fetched.
    if (!std::filesystem::exists(updater, error))
        return true;
    try {
        // A digest read that throws is logged and then counts as a mismatch, so a fresh copy is
        // fetched.
        return file_md5_upper(updater, kUpdaterBlockBytes) != expected;
    } catch (const std::exception& failure) {
        backend::log_error(fmt::format("更新程序md5校验失败：{}", describe_failure(failure)));
        return true;
    }
}

std::pair<bool, std::string> dlu(const std::filesystem::path& folder, const std::string& url) {
    const std::filesystem::path target = folder / program_names::updater_download();
    try {
        std::ofstream out;
        Md5Digest digest;
        http::Request request;
        request.method = "GET";
        request.url = url;
        request.headers = process().base_headers;
        request.timeout_s = kUpdaterDownloadTimeoutS;
        request.follow_redirects = true;
        long status = 0;
        request.on_chunk = [&](std::string_view chunk, std::int64_t) {
            // The file is opened on the first chunk, and trunc discards a leftover from an earlier
            // download.
            if (!out.is_open()) {
                out.open(target, std::ios::binary | std::ios::trunc);
                if (!out)
                    raise_failure(failure_kind::kOSError, "cannot create " + target.string());
            }
            // Each chunk is written and digested in pieces of at most kUpdaterBlockBytes; for
            // example, a 250000-byte chunk goes out as 102400, 102400 and 45200 bytes.
            while (!chunk.empty()) {
                const std::string_view piece = chunk.substr(0, kUpdaterBlockBytes);
                out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
                if (!out)
                    raise_failure(failure_kind::kOSError, "cannot write " + target.string());
                digest.add(piece);
                chunk.remove_prefix(piece.size());
            }
            return true;
        };
        const http::Response response = http::perform(request);
        status = response.status;
        // Body bytes may already be on disk at this point; the throw leads to the removal below.
        if (status != 200)
            raise_failure(failure_kind::kHTTPError, fmt::format("状态码{}", status));
        // A 200 reply with no body still creates an empty file, and the digest then covers no
        // bytes.
        if (!out.is_open()) {
            out.open(target, std::ios::binary | std::ios::trunc);  // an empty body
            if (!out)
                raise_failure(failure_kind::kOSError, "cannot create " + target.string());
        }
        out.close();
        // close() flushes the stream, so a failed final write shows up as a bad stream here.
        if (!out)
            raise_failure(failure_kind::kOSError, "cannot write " + target.string());
        return {true, digest.text()};
    } catch (const std::exception& failure) {
        backend::log_error(
            fmt::format("update程序下载异常({})：{}", url, describe_failure(failure)));
    }
    // Reached only after a failure; removal errors are ignored so that the failure pair is always
    // returned.
    std::error_code ignored;
    std::filesystem::remove(target, ignored);
    return {false, ""};
}

}  // namespace roomcore::update
