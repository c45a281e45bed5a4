/*
 * Scripts HTTP replies for tests and records every request it answers. The constructor registers
 * POST and GET routes for every path and starts listening. POST bodies are read as forms and
 * opened as envelopes, while GET requests are recorded as they come. Both are passed to
 * record_and_answer, which looks up the handler set with `on` for that exact path, or answers 404.
 * The static helpers build reply bodies in the backend's shape: error, msg and data, with data
 * enciphered and base64-encoded.
 */
#include "tests/fakes/fake_backend.h"

#include <httplib.h>

#include <memory>
#include <stdexcept>
#include <string_view>

#include "core/app/config.h"
#include "core/app/install_settings.h"
#include "core/common/http_client.h"
#include "core/common/json_text.h"
#include "core/common/py_value.h"
#include "core/protect/cipher.h"
#include "core/protect/envelope.h"
#include "tests/fakes/form_parsing.h"

namespace roomcore::test {

// The first field with this name wins, and an absent field gives "", so only has_field tells an
// absent field from an empty one.
std::string RecordedRequest::field(const std::string& name) const {
    for (const auto& [key, value] : fields) {
        if (key == name)
            return value;
    }
    return "";
}

bool RecordedRequest::has_field(const std::string& name) const {
    for (const auto& [key, value] : fields) {
        if (key == name)
            return true;
    }
    return false;
}

std::vector<std::string> RecordedRequest::field_names() const {
    std::vector<std::string> names;
    for (const auto& [key, value] : fields)
        names.push_back(key);
    return names;
}

// A string is returned without JSON quotes, and any other value as its JSON text. An empty string
// means either non-object data or a missing key.
std::string RecordedRequest::data_text(const std::string& name) const {
    if (!data.is_object() || !data.contains(name))
        return "";
    const Json& value = data[name];
    return value.is_string() ? value.get<std::string>() : value.dump();
}

namespace {

// What the real backend does with an envelope: check the signature, take the token from "w",
// decipher "d".
void open_envelope(RecordedRequest& request) {
    // The signed text joins d, w, t and n with underscores, then the salt. Absent fields join as
    // "", so d="x", w="tok", t="1" and n="2" sign "x_tok_1_2_" followed by the salt.
    const InstallSettings& settings = install_settings();
    request.token = request.field("w");
    const std::string d = request.field("d");
    const std::string signed_text = d + "_" + request.field("w") + "_" + request.field("t") + "_" +
                                    request.field("n") + "_" + settings.api_sign_salt;
    request.signature_ok = request.has_field("s") && md5_hex(signed_text) == request.field("s");
    if (!request.has_field("d")) {
        request.decipher_error = "no field d";
        return;
    }
    // An empty d stands for empty data and is never deciphered.
    if (d.empty()) {
        request.data = Json::object();
        return;
    }
    try {
        request.data = parse_json(decipher(CipherPurpose::BackendRequest, base64_decode(d)));
    } catch (const std::exception& error) {
        // Null data plus decipher_error lets tests tell a failed decipher apart from empty data.
        request.data = nullptr;
        request.decipher_error = error.what();
    }
}

}  // namespace

FakeBackend::FakeBackend(const std::optional<ServerIdentity>& tls) : server_(tls) {
    auto answer = [this](RecordedRequest recorded, httplib::Response& res) {
        // These defaults are always overwritten, since record_and_answer assigns status, body and
        // content type on every path.
        int status = 404;
        std::string body;
        std::string content_type;
        record_and_answer(std::move(recorded), status, body, content_type);
        res.status = status;
        // An empty body has no length for a provider to serve, so it is set directly.
        if (body.empty()) {
            res.set_content(body, content_type.c_str());
            return;
        }
        // Sent as it is. A body set whole would be compressed for a client that accepts it, at
        // the server library's slowest setting: for a page of a few megabytes that takes longer
        // than the client's read time-out on a loaded machine. A body of known length from a
        // provider is never compressed.
        auto shared = std::make_shared<const std::string>(std::move(body));
        res.set_content_provider(
            shared->size(), content_type,
            [shared](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                return sink.write(shared->data() + offset, length);
            });
    };
    server_.routes().Post(R"(/.*)", [answer](const httplib::Request& req, httplib::Response& res,
                                             const httplib::ContentReader& reader) {
        RecordedRequest recorded = start_record(req);
        read_form_body(req, reader, recorded);
        open_envelope(recorded);
        answer(std::move(recorded), res);
    });
    server_.routes().Get(R"(/.*)", [answer](const httplib::Request& req, httplib::Response& res) {
        answer(start_record(req), res);
    });
    // This is the default version-check reply. A later `on` for the same path replaces it, since
    // handlers_ assignment overwrites.
    on("/api_2.0/ccv",
       [](const RecordedRequest&) { return json(service_reply(0, "", current_version_answer())); });
    // Listening starts last, so no request can arrive before the routes exist.
    server_.listen("the fake backend cannot listen");
}

FakeBackend::~FakeBackend() {
    // Pauses end first, so threads delayed inside pause return before the server stops.
    stop_pauses();  // ends scripted delays at once
    server_.stop();
}

void FakeBackend::use_as_api_host() const {
    InstallSettings settings = install_settings();
    settings.api_host = base_url();
    set_install_settings(settings);
    config().set("/api_host", base_url());
}

void FakeBackend::settle() {
    try {
        // /settle normally has no handler and gets a 404, and errors are ignored. The request only
        // proves the server answers, and clear_requests then drops it from the record.
        http::get(base_url() + "/settle", {}, 5);
    } catch (const std::exception&) {
    }
    clear_requests();
}

void FakeBackend::on(const std::string& path, ScriptedReply reply) {
    on(path, [reply](const RecordedRequest&) { return reply; });
}

void FakeBackend::on(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[path] = std::move(handler);
}

void FakeBackend::on_sequence(const std::string& path, std::vector<ScriptedReply> replies) {
    if (replies.empty())
        throw std::invalid_argument("on_sequence needs at least one reply");
    // The counter is shared by every copy of the handler. With replies A, B, C, requests get A, B,
    // C, then C on every later call.
    auto next = std::make_shared<std::size_t>(0);
    on(path, [replies = std::move(replies), next](const RecordedRequest&) {
        const std::size_t index = std::min(*next, replies.size() - 1);
        ++*next;
        return replies[index];
    });
}

void FakeBackend::record_and_answer(RecordedRequest request, int& status, std::string& body,
                                    std::string& content_type) {
    // The handler is copied under the lock and called after it is released, so a slow handler
    // blocks no other lookup.
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        const auto found = handlers_.find(request.path);
        if (found != handlers_.end())
            handler = found->second;
    }
    ScriptedReply reply;
    if (handler) {
        reply = handler(request);
    } else {
        reply.status = 404;
        reply.body = "no reply scripted for " + request.path;
        reply.content_type = "text/plain";
    }
    // The request is recorded before the scripted delay, so tests see it while its reply is still
    // held back.
    record(std::move(request));
    pause(reply.delay);
    status = reply.status;
    body = reply.body;
    content_type = reply.content_type;
}

Json FakeBackend::current_version_answer() {
    const Json version = config().get("/v");
    // Both v and mv take the config's /v, so the current version is also the minimum.
    return Json{{"v", version}, {"mv", version}, {"code", 0}, {"r", ""}, {"h", ""}, {"dl", ""}};
}

std::string FakeBackend::encipher_data(const Json& plain_data) {
    return encipher_text(json_text(plain_data, JsonSeparators::Compact, true));
}

std::string FakeBackend::encipher_text(const std::string& plain_json) {
    return base64_encode(encipher(CipherPurpose::BackendReply, plain_json));
}

std::string FakeBackend::service_reply(int error, const std::string& msg, const Json& plain_data) {
    // Data that py_truthy judges false is placed as is, and anything else becomes an enciphered
    // base64 string.
    const Json data = !py_truthy(plain_data) ? plain_data : Json(encipher_data(plain_data));
    return raw_reply(error, msg, data);
}

std::string FakeBackend::raw_reply(int error, const std::string& msg, const Json& data) {
    Json reply = Json::object();
    reply["error"] = error;
    reply["msg"] = msg;
    reply["data"] = data;
    return json_text(reply, JsonSeparators::Compact, true);
}

std::string FakeBackend::raw_reply_text(int error, const std::string& msg,
                                        const std::string& data_json) {
    std::string reply = raw_reply(error, msg, nullptr);
    // This relies on a null data reply ending in "null}". Those characters are cut off and
    // data_json is spliced in unparsed, so malformed data can be sent.
    reply.resize(reply.size() - std::string_view("null}").size());
    return reply + data_json + "}";
}

std::string FakeBackend::undecipherable_data() {
    // Plain bytes, never enciphered, but valid base64, so decoding succeeds and only deciphering
    // can reject them.
    return base64_encode("seventeen bytes!!");
}

std::string FakeBackend::page_reply(int error, const std::string& msg, const std::string& html) {
    // The HTML is enciphered for pages and placed in data as a base64 string, not through
    // encipher_data.
    return raw_reply(error, msg, base64_encode(encipher(CipherPurpose::PageHtml, html)));
}

ScriptedReply FakeBackend::json(const std::string& body, int status) {
    ScriptedReply reply;
    // The content type stays at ScriptedReply's default.
    reply.status = status;
    reply.body = body;
    return reply;
}

}  // namespace roomcore::test
