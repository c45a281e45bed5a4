/*
 * Serves every GET and POST path on the loopback server: each request is recorded with its query
 * parameters (and, for a post, its parsed form body) and then passed to dispatch. Dispatch picks
 * an answer under the mutex in a fixed order: the exact handler for the method, then the built-in
 * user-info answer, then the GET patterns in the order they were added. The chosen handler runs
 * outside the lock, and any other path gets a 404. Tests script from their own thread while server
 * threads answer, so every table is read and written under mutex_.
 */
#include "tests/fakes/fake_platform_http.h"

#include <httplib.h>

#include "core/app/install_settings.h"
#include "core/common/json_text.h"
#include "tests/fakes/form_parsing.h"

namespace roomcore::test {

FakePlatformHttp::FakePlatformHttp(const std::optional<ServerIdentity>& tls) : server_(tls) {
    server_.routes().Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
        PlatformRequest recorded;
        recorded.request = start_record(req);
        // A query name given twice keeps only the value assigned last.
        for (const auto& [name, value] : req.params)
            recorded.params[name] = value;
        dispatch(req, res, std::move(recorded));
    });
    server_.routes().Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res,
                                           const httplib::ContentReader& reader) {
        PlatformRequest recorded;
        recorded.request = start_record(req);
        for (const auto& [name, value] : req.params)
            recorded.params[name] = value;
        read_form_body(req, reader, recorded.request);
        // Handlers read the form through the request's body.
        httplib::Request copy = req;
        copy.body = recorded.request.body;
        dispatch(copy, res, std::move(recorded));
    });
    server_.listen("the fake platform cannot listen");
}

FakePlatformHttp::~FakePlatformHttp() {
    // Ends any scripted delays first, so a server thread still waiting in pause() does not hold up
    // the server's stop.
    stop_pauses();
    server_.stop();
}

void FakePlatformHttp::use_as_platform_service_host() const {
    InstallSettings settings = install_settings();
    settings.platform_service_host = base_url();
    set_install_settings(settings);
}

void FakePlatformHttp::script_user_info(std::vector<ScriptedReply> replies) {
    std::lock_guard lock(mutex_);
    user_info_replies_ = std::move(replies);
    user_info_next_ = 0;
}

Json FakePlatformHttp::user_info_answer(const Json& kid, const Json& uid, const Json& nickname,
                                        const Json& level, const Json& avatar) {
    Json data = Json::object();
    data["kugouId"] = kid;
    data["userId"] = uid;
    data["nickName"] = nickname;
    data["richLevel"] = level;
    data["userLogo"] = avatar;
    Json answer = Json::object();
    answer["status"] = 0;
    answer["data"] = std::move(data);
    return answer;
}

void FakePlatformHttp::on_get(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    get_handlers_[path] = std::move(handler);
}

void FakePlatformHttp::on_post(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    post_handlers_[path] = std::move(handler);
}

void FakePlatformHttp::on_get_matching(const std::string& pattern, Handler handler) {
    std::lock_guard lock(mutex_);
    get_patterns_.emplace_back(std::regex(pattern), std::move(handler));
}

void FakePlatformHttp::dispatch(const httplib::Request& req, httplib::Response& res,
                                PlatformRequest recorded) {
    Handler handler;
    bool user_info = false;
    ScriptedReply scripted;
    {
        std::lock_guard lock(mutex_);
        // A POST looks only in post_handlers_, and any other method looks in get_handlers_. The
        // handler is copied out so that it can run after the lock is released, untouched by a
        // concurrent on_get or on_post.
        const auto& handlers = req.method == "POST" ? post_handlers_ : get_handlers_;
        const auto found = handlers.find(req.path);
        if (found != handlers.end()) {
            handler = found->second;
        } else if (req.method == "GET" && req.path == kUserInfoPath) {
            user_info = true;
            if (!user_info_replies_.empty()) {
                scripted =
                    user_info_replies_[std::min(user_info_next_, user_info_replies_.size() - 1)];
                ++user_info_next_;
            } else {
                // The id comes back as the number the platform would give.
                const std::string text = req.get_param_value("kugouId");
                Json kid = text;
                // At most 18 digits always fit std::stoll, so it cannot throw. "123" becomes the
                // number 123, while "", "12a" or a 19-digit text stays a text.
                if (!text.empty() && text.size() < 19 &&
                    text.find_first_not_of("0123456789") == std::string::npos) {
                    kid = std::stoll(text);
                }
                scripted.body = json_text(user_info_answer(kid, kDefaultUserId, kDefaultNickname,
                                                           kDefaultRichLevel, kDefaultLogo),
                                          JsonSeparators::Compact, true);
            }
        } else if (req.method == "GET") {
            for (const auto& [pattern, pattern_handler] : get_patterns_) {
                if (std::regex_match(req.path, pattern)) {
                    handler = pattern_handler;
                    break;
                }
            }
        }
    }
    // The request is logged before any handler or delay runs, so a test waiting on the log can see
    // it before its reply is sent.
    record(std::move(recorded));
    if (handler) {
        handler(req, res);
        return;
    }
    if (!user_info) {
        res.status = 404;
        res.set_content("no handler for " + req.path, "text/plain");
        return;
    }
    // Only the user-info answer goes through a scripted delay and status here. The content type
    // comes from the reply, which is "application/json" unless scripted otherwise.
    pause(scripted.delay);
    res.status = scripted.status;
    res.set_content(scripted.body, scripted.content_type.c_str());
}

}  // namespace roomcore::test
