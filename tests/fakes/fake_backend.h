#pragma once
// A fake of the backend service on 127.0.0.1 (port chosen by the system), served by cpp-httplib on
// its own threads.
//
// Every request is recorded in arrival order. Form posts and multipart posts are parsed with their
// fields in order; "d" is deciphered and "s" checked with the installed (test) keys, like the real
// backend does. Each path answers what a test scripted for it: status, body, delay; an unscripted
// path answers 404. Reply builders make ServiceReply bodies whose "data" is enciphered like the
// real backend's, and the page-HTML replies of the two page fetches.
//
// One path answers from the start: the version check "/api_2.0/ccv" says that the running version
// (config() "v") is current, so every start of the main window goes on. Tests script it like any
// other path to ask for an update.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/common/json.h"
#include "tests/fakes/loopback_server.h"

namespace roomcore::test {

struct RecordedPart {
    std::string name;
    std::string file_name;  // empty for a text part
    std::string content_type;
    std::string content;
};

struct RecordedRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names as sent; httplib folds duplicates
    std::string content_type;
    std::string body;  // raw body of a form post (empty for multipart)
    // Form fields in order: the url-encoded fields, or the text parts of a multipart body.
    std::vector<std::pair<std::string, std::string>> fields;
    std::vector<RecordedPart> parts;  // every multipart part in order, text parts included
    // The deciphered "d": the field map without the token; an empty object for an empty "d";
    // null when "d" is missing or does not decipher (see decipher_error).
    Json data;
    // The caller's session token: the envelope carries it in "w", in the clear beside "d" and
    // never inside it ("" when the caller sent none).
    std::string token;
    std::string decipher_error;
    bool signature_ok = false;  // "s" equals the signature of d, w, t, n with the api salt

    // The value of a form field ("" when absent).
    std::string field(const std::string& name) const;
    bool has_field(const std::string& name) const;
    // The names of the fields in order.
    std::vector<std::string> field_names() const;
    // A member of the deciphered data as text: a text as it is, any other value as JSON ("" when
    // the data has no such member).
    std::string data_text(const std::string& name) const;
};

inline const std::string& request_path(const RecordedRequest& request) {
    return request.path;
}

// What one path answers.
struct ScriptedReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};  // before anything is sent
};

class FakeBackend : public RequestLog<RecordedRequest> {
public:
    using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

    // Listening when constructed; over HTTPS under `tls` when given.
    explicit FakeBackend(const std::optional<ServerIdentity>& tls = std::nullopt);
    ~FakeBackend();
    FakeBackend(const FakeBackend&) = delete;
    FakeBackend& operator=(const FakeBackend&) = delete;

    int port() const { return server_.port(); }
    std::string base_url() const { return server_.base_url(); }  // "http://127.0.0.1:<port>"

    // Makes this fake the backend of the process: the installed settings' api_host and config()
    // "api_host". Install the test settings first.
    void use_as_api_host() const;
    // Answers one request and forgets it: the accept loop then surely runs, so a stop that comes
    // while the listening thread is still starting cannot leave that thread waiting for good.
    void settle();

    // Scripts a path: every request answers `reply`, or what `handler` makes of the request.
    void on(const std::string& path, ScriptedReply reply);
    void on(const std::string& path, Handler handler);
    // Answers the replies in turn, the last one again once the list is used up.
    void on_sequence(const std::string& path, std::vector<ScriptedReply> replies);

    // requests(), requests_to(path), count(path), wait_for_requests(n, timeout) and
    // clear_requests() come from RequestLog.

    // ---- Reply builders ----
    // A ServiceReply {"error", "msg", "data"} whose data is the plain value enciphered like the
    // real backend (compact JSON, padded, api key and IV, Base64). A `plain_data` that is an empty
    // text, null, 0, false, {} or [] is sent as it is.
    static std::string service_reply(int error, const std::string& msg, const Json& plain_data);
    // The same with "data" exactly as given (e.g. "" or text that does not decipher).
    static std::string raw_reply(int error, const std::string& msg, const Json& data);
    // The same with "data" given as its JSON text, for a text no Json value should hold (one
    // nested deeper than the program reads).
    static std::string raw_reply_text(int error, const std::string& msg,
                                      const std::string& data_json);
    // The enciphered form of a plain value (what service_reply puts in "data").
    static std::string encipher_data(const Json& plain_data);
    // The same of a plain value's JSON text.
    static std::string encipher_text(const std::string& plain_json);
    // A "data" text that is valid Base64 but no whole number of cipher blocks.
    static std::string undecipherable_data();
    // A page fetch reply: the HTML enciphered under the page key and the backend IV.
    static std::string page_reply(int error, const std::string& msg, const std::string& html);
    static ScriptedReply json(const std::string& body, int status = 200);
    // The version answer {"v", "mv", "code", "r", "h", "dl"} with v and mv the running version and
    // code 0; tests change members of it.
    static Json current_version_answer();

private:
    void record_and_answer(RecordedRequest request, int& status, std::string& body,
                           std::string& content_type);

    std::mutex mutex_;  // guards handlers_
    std::map<std::string, Handler> handlers_;
    LoopbackServer server_;  // last: stopped before the rest goes
};

}  // namespace roomcore::test
