/*
 * Serves every GET through one handler that records the request, then checks the scripted state
 * under mutex_ in a fixed order: hold, busy probe, forced status, manifest or file, then an
 * optional stall. The scripting methods only change that state under the same mutex, so they can
 * be called while requests are served. release() and the destructor wake held requests through
 * released_. The destructor also ends stalls with stop_pauses() before server_.stop(), so blocked
 * handlers can finish.
 */
#include "tests/fakes/fake_update_server.h"

#include <httplib.h>

#include <QCryptographicHash>

#include "core/common/json_text.h"

namespace roomcore::test {

FakeUpdateServer::FakeUpdateServer(const std::optional<ServerIdentity>& tls) : server_(tls) {
    server_.routes().Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
        // Recorded before any hold, so a held request already appears in the log.
        record(UpdateRequest{req.method, req.path});
        std::unique_lock lock(mutex_);
        // The hold is checked first, so even "/busy" or a failing path can be held.
        released_.wait(lock, [this, &req] { return held_.count(req.path) == 0; });
        if (req.path == "/busy") {
            res.status = busy_ ? 200 : 404;
            res.set_content(busy_ ? "busy" : "not busy", "text/plain");
            return;
        }
        if (const auto forced = statuses_.find(req.path); forced != statuses_.end()) {
            res.status = forced->second;
            res.set_content("scripted failure", "text/plain");
            return;
        }
        std::optional<std::string> content;
        // remove_manifest() wins over a manifest text, and the text wins over the built entries.
        // Once the manifest is removed, this path falls through to files_, so it answers 404
        // unless a file was put there.
        if (req.path == "/VersionInfo.json" && !manifest_removed_) {
            content = manifest_text_
                          ? *manifest_text_
                          : json_text(Json{{"files", entries_}}, JsonSeparators::Spaced, false);
        } else if (const auto file = files_.find(req.path); file != files_.end()) {
            content = file->second;
        }
        if (!content) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        const auto stall = stalls_.find(req.path);
        if (stall == stalls_.end()) {
            res.status = 200;
            res.set_content(*content, "application/octet-stream");
            return;
        }
        // Content of 100 bytes with a stall of 40 sends 40 bytes and then stalls. A stall of 500
        // on the same content sends all 100 bytes.
        const std::size_t sent_before_stall = std::min(stall->second, content->size());
        // The lock is released before streaming, so a stalled body never blocks other requests or
        // the scripting calls.
        lock.unlock();
        res.status = 200;
        // The provider runs after this handler returns, so the body is owned by a shared_ptr the
        // provider captures.
        auto body = std::make_shared<std::string>(std::move(*content));
        res.set_content_provider(body->size(), "application/octet-stream",
                                 [this, body, sent_before_stall](std::size_t offset, std::size_t,
                                                                 httplib::DataSink& sink) {
                                     if (offset < sent_before_stall) {
                                         sink.write(body->data() + offset,
                                                    sent_before_stall - offset);
                                         return true;
                                     }
                                     pause(std::chrono::hours(1));  // silent until the fake goes
                                     return false;
                                 });
    });
    server_.listen("the fake update server cannot listen");
}

FakeUpdateServer::~FakeUpdateServer() {
    release();
    stop_pauses();
    server_.stop();
}

void FakeUpdateServer::set_busy(bool busy) {
    std::lock_guard lock(mutex_);
    busy_ = busy;
}

// The leading "/" makes the key match req.path. Putting the same path again replaces its content.
void FakeUpdateServer::put_file(const std::string& server_path, std::string content) {
    std::lock_guard lock(mutex_);
    files_["/" + server_path] = std::move(content);
}

void FakeUpdateServer::publish(const std::string& file_path, const std::string& server_path,
                               const std::string& content) {
    put_file(server_path, content);
    // Entries are not deduplicated: publishing one path twice lists it twice.
    add_manifest_entry(entry_for(file_path, server_path, content));
}

void FakeUpdateServer::add_manifest_entry(Json entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
}

void FakeUpdateServer::set_manifest_text(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    manifest_text_ = std::move(text);
}

void FakeUpdateServer::remove_manifest() {
    std::lock_guard lock(mutex_);
    manifest_removed_ = true;
}

// Always the built manifest, even while a manifest text is set or the manifest is removed.
Json FakeUpdateServer::manifest() const {
    std::lock_guard lock(mutex_);
    return Json{{"files", entries_}};
}

void FakeUpdateServer::fail_with_status(const std::string& server_path, int status) {
    std::lock_guard lock(mutex_);
    statuses_["/" + server_path] = status;
}

void FakeUpdateServer::stall_after(const std::string& server_path, std::size_t bytes) {
    std::lock_guard lock(mutex_);
    stalls_["/" + server_path] = bytes;
}

void FakeUpdateServer::hold(const std::string& server_path) {
    std::lock_guard lock(mutex_);
    held_.insert("/" + server_path);
}

void FakeUpdateServer::release() {
    {
        std::lock_guard lock(mutex_);
        held_.clear();
    }
    released_.notify_all();
}

Json FakeUpdateServer::entry_for(const std::string& file_path, const std::string& server_path,
                                 const std::string& content) {
    Json entry = Json::object();
    entry["FilePath"] = file_path;
    entry["Hash"] = digest(content);
    entry["FileSize"] = content.size();
    entry["FileRelativePath"] = server_path;
    return entry;
}

std::string FakeUpdateServer::digest(const std::string& content) {
    return QCryptographicHash::hash(QByteArray::fromStdString(content), QCryptographicHash::Md5)
        .toHex()
        .toUpper()
        .toStdString();
}

}  // namespace roomcore::test
