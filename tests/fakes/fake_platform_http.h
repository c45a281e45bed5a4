#pragma once
// A fake of the live-stream platform's web services on 127.0.0.1 (port chosen by the system),
// served by cpp-httplib on its own threads. It answers the user-info request out of the box and
// takes further endpoints (scheduler, song like, ...) through on_get/on_post. Every request is
// recorded in arrival order.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "core/common/json.h"
#include "tests/fakes/fake_backend.h"
#include "tests/fakes/loopback_server.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace roomcore::test {

struct PlatformRequest {
    RecordedRequest request;                    // method, path, headers, form fields, parts
    std::map<std::string, std::string> params;  // query parameters
};

inline const std::string& request_path(const PlatformRequest& request) {
    return request.request.path;
}

class FakePlatformHttp : public RequestLog<PlatformRequest> {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    static constexpr const char* kUserInfoPath = "/userinfo/v1/getmyselfinfo";
    // The default answer's user, whatever the id asked for.
    static constexpr std::int64_t kDefaultUserId = 1000;
    static constexpr const char* kDefaultNickname = "演示场控";
    static constexpr int kDefaultRichLevel = 1;
    static constexpr const char* kDefaultLogo = "http://127.0.0.1/logo.png";

    // Over HTTPS under `tls` when given.
    explicit FakePlatformHttp(const std::optional<ServerIdentity>& tls = std::nullopt);
    ~FakePlatformHttp();
    FakePlatformHttp(const FakePlatformHttp&) = delete;
    FakePlatformHttp& operator=(const FakePlatformHttp&) = delete;

    int port() const { return server_.port(); }
    std::string base_url() const { return server_.base_url(); }
    // Makes this fake the platform service host (user info, scheduler) of the installed settings.
    void use_as_platform_service_host() const;

    // User info: the answers to the user-info path in turn, the last one again once used up.
    // The default answer is status 200 with an answer built by user_info_answer(kid from query).
    void script_user_info(std::vector<ScriptedReply> replies);
    // {"status": 0, "data": {"kugouId", "userId", "nickName", "richLevel", "userLogo"}}
    static Json user_info_answer(const Json& kid, const Json& uid, const Json& nickname,
                                 const Json& level, const Json& avatar);

    // Further endpoints; a handler runs on a server thread.
    void on_get(const std::string& path, Handler handler);
    void on_post(const std::string& path, Handler handler);
    // A GET endpoint for every path that matches `pattern` (ECMAScript, whole path), tried after
    // the exact paths.
    void on_get_matching(const std::string& pattern, Handler handler);

    // requests(), requests_to(path), count(path), wait_for_requests(n, timeout) and
    // clear_requests() come from RequestLog.

private:
    void dispatch(const httplib::Request& req, httplib::Response& res, PlatformRequest recorded);

    std::mutex mutex_;  // guards the handlers and the user-info script
    std::map<std::string, Handler> get_handlers_;
    std::map<std::string, Handler> post_handlers_;
    std::vector<std::pair<std::regex, Handler>> get_patterns_;
    std::vector<ScriptedReply> user_info_replies_;
    std::size_t user_info_next_ = 0;
    LoopbackServer server_;  // last: stopped before the rest goes
};

}  // namespace roomcore::test
