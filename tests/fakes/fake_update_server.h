#pragma once
// A fake of the update server on 127.0.0.1 (port chosen by the system): the busy probe "/busy",
// the manifest "/VersionInfo.json" and the files below the server root, each scriptable.
//
// Files are put with their server path; the manifest is built from the files put with a manifest
// entry (in that order) unless a test gives the manifest text itself. Failures per server path:
// a status, a stall (the headers and some bytes of the body, then silence until the fake goes), or
// a hold (no answer at all until the test releases it).
// Every request is recorded in arrival order.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/common/json.h"
#include "tests/fakes/loopback_server.h"

namespace roomcore::test {

struct UpdateRequest {
    std::string method;
    std::string path;  // as requested, with its leading slash
};

inline const std::string& request_path(const UpdateRequest& request) {
    return request.path;
}

class FakeUpdateServer : public RequestLog<UpdateRequest> {
public:
    // Listening when constructed; with an identity it serves HTTPS under that certificate.
    explicit FakeUpdateServer(const std::optional<ServerIdentity>& tls = std::nullopt);
    ~FakeUpdateServer();
    FakeUpdateServer(const FakeUpdateServer&) = delete;
    FakeUpdateServer& operator=(const FakeUpdateServer&) = delete;

    int port() const { return server_.port(); }
    // "http://127.0.0.1:<port>" ("https://..." with TLS)
    std::string base_url() const { return server_.base_url(); }

    // "/busy" answers 200 while busy, 404 otherwise (the default).
    void set_busy(bool busy);
    // Serves `content` at "/<server_path>".
    void put_file(const std::string& server_path, std::string content);
    // Serves `content` at "/<server_path>" and lists it in the manifest under `file_path` (folders
    // separated by backslashes) with its digest and size.
    void publish(const std::string& file_path, const std::string& server_path,
                 const std::string& content);
    // Adds a manifest entry as given (for entries whose digest or path is wrong on purpose).
    void add_manifest_entry(Json entry);
    // Serves this text as the manifest instead of the built one; nullopt: back to the built one.
    void set_manifest_text(std::optional<std::string> text);
    // No manifest at all: "/VersionInfo.json" answers 404.
    void remove_manifest();
    // The built manifest {"files": [...]}.
    Json manifest() const;

    // "/<server_path>" answers `status` with a short text body.
    void fail_with_status(const std::string& server_path, int status);
    // "/<server_path>" sends its headers (announcing the whole length) and the first `bytes` of
    // the content, then nothing more until the fake goes.
    void stall_after(const std::string& server_path, std::size_t bytes);
    // Requests of "/<server_path>" get no answer until release() (or until the fake goes): the
    // updater that asked waits there in the middle of its run.
    void hold(const std::string& server_path);
    void release();

    // The manifest entry of a content: {"FilePath", "Hash", "FileSize", "FileRelativePath"}.
    static Json entry_for(const std::string& file_path, const std::string& server_path,
                          const std::string& content);
    // MD5 of the bytes as 32 upper-case hexadecimal digits.
    static std::string digest(const std::string& content);

private:
    mutable std::mutex mutex_;
    bool busy_ = false;
    bool manifest_removed_ = false;
    std::optional<std::string> manifest_text_;
    std::vector<Json> entries_;
    std::map<std::string, std::string> files_;   // "/path" -> content
    std::map<std::string, int> statuses_;        // "/path" -> forced status
    std::map<std::string, std::size_t> stalls_;  // "/path" -> bytes sent before the stall
    std::set<std::string> held_;                 // "/path" answered only after release()
    std::condition_variable released_;
    LoopbackServer server_;  // last: stopped before the rest goes
};

}  // namespace roomcore::test
