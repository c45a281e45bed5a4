/*
 * Registers the fake platform web pages on a FakePlatformHttp as handlers that fill @NAME@
 * placeholders in fixed HTML templates on each request. Login state lives only in the login
 * cookie. The login post and the QR confirmation set it through Set-Cookie, and the root page, the
 * state query and the room pages read it back from the Cookie header. The root page embeds the
 * cookie it was shown with and polls the state query every 500 ms, reloading when a signed-in
 * answer carries a different cookie. The fixed cookie override, the library switch and the scan
 * counter are shared with server threads under mutex_.
 */
#include "tests/fakes/fake_platform_web.h"

#include <httplib.h>

#include "core/app/install_settings.h"
#include "core/common/json.h"
#include "tests/fakes/fake_platform_http.h"

namespace roomcore::test {
namespace {

constexpr const char* kHtml = "text/html; charset=utf-8";

// Just enough of jQuery for the login window's scripts: selection, css(), hide() and [i].
constexpr const char* kScriptLibrary = R"JS(
<script>
window.$ = function (selector) {
  var list = Array.prototype.slice.call(document.querySelectorAll(selector));
  list.css = function (name, value) {
    list.forEach(function (e) { e.style[name] = value; });
    return list;
  };
  list.hide = function () {
    list.forEach(function (e) { e.style.display = "none"; });
    return list;
  };
  return list;
};
</script>
)JS";

// The placeholders are @LIBRARY@ (the script library or nothing), @STATE@ (the sign-in text),
// @LOGIN_COOKIE@ (a JavaScript value) and @KID@ (the login form's default account).
constexpr const char* kRootPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>平台首页</title>
<style>
body { font-family: sans-serif; margin: 0; background: #fafafa; height: 2000px; }
#top { background: #2a7de1; color: #fff; padding: 8px; }
#fxLogin { color: #fff; float: right; cursor: pointer; }
#loginSdkBox { display: none; position: absolute; left: 0; top: 0; width: 620px; height: 270px;
  background: #fff; border: 1px solid #ccc; }
#loginSdkBox .shut { position: absolute; right: 6px; top: 2px; cursor: pointer; }
#loginSdk_loginBox { padding: 8px 16px; }
#loginSdk_loginBox h3 { margin: 4px 0; }
#loginSdk_loginBox h3 p { font-size: 12px; color: #999; margin: 0; }
.row { margin: 6px 0; }
</style>
@LIBRARY@
</head><body>
<div id="top">平台 · <span id="state">@STATE@</span><a id="fxLogin" onclick="openBox()">登录</a></div>
<div id="loginSdkBox"><span class="shut">×</span>
 <div id="loginSdk_loginBox">
  <h3>账号登录<p>登录后可以发言、送礼</p></h3>
  <form id="lg-form" method="post" action="/login">
   <div class="row">账号 <input id="lg-user" name="user" value="@KID@"></div>
   <div class="row">密码 <input id="lg-pass" name="pass" type="password" value="secret"></div>
   <div class="row"><label class="autoLogin"><input type="checkbox" checked>下次自动登录</label></div>
   <div class="row"><button id="lg-submit" type="submit">登录</button>
    <button id="qrLogin" type="button" onclick="openQr()">扫码登录</button></div>
  </form>
 </div>
</div>
<script>
// The login cookie that the page was shown with (null: none).
var shownWith = @LOGIN_COOKIE@;
function openBox() {
  document.getElementById("loginSdkBox").style.display = "block";
}
function openQr() {
  window.open("/qrcode", "qrcode", "width=586,height=370");
}
// A QR-code confirmed in the pop-up signs this page in with a fresh login cookie, also over an
// older login: the page loads again.
setInterval(function () {
  fetch("/login/state").then(function (r) { return r.json(); }).then(function (s) {
    if (s.login && s.cookie !== shownWith) location.reload();
  }).catch(function () {});
}, 500);
</script>
</body></html>
)HTML";

// Served at /qrcode. Its button posts /qrcode/confirm, which sets a new login cookie that the root
// page's polling then notices.
constexpr const char* kQrPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>扫码登录</title>
<style>
body { font-family: sans-serif; text-align: center; }
#code { width: 160px; height: 160px; margin: 10px auto; background:
  repeating-linear-gradient(45deg, #000 0 8px, #fff 8px 16px); }
</style></head><body>
<div>请使用手机扫码登录</div><div id="code"></div>
<button id="qr-confirm" onclick="confirmScan()">模拟扫码确认</button>
<div id="qr-state"></div>
<script>
function confirmScan() {
  fetch("/qrcode/confirm", {method: "POST"}).then(function () {
    document.getElementById("qr-state").textContent = "已确认";
  });
}
</script>
</body></html>
)HTML";

// @RID@ is filled with the path without its slash, and @COOKIE@ with the escaped cookie or a fixed
// placeholder text. The page's own script reads the device line from localStorage.
constexpr const char* kRoomPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>直播间 @RID@</title>
<style>body { font-family: sans-serif; margin: 12px; } #stage { width: 640px; height: 360px;
background: #223; color: #fff; display: flex; align-items: center; justify-content: center; }</style>
</head><body>
<h2>直播间 <span id="rid">@RID@</span></h2>
<div id="stage">直播画面</div>
<p>登录凭证：<span id="cookie">@COOKIE@</span></p>
<p>设备：<span id="device"></span></p>
<script>document.getElementById("device").textContent = localStorage.device || "(无)";</script>
</body></html>
)HTML";

// The search restarts after the inserted text, so a replacement that contains `from` is not
// replaced again. Replacing "@A@" by "x@A@" in "@A@@A@" gives "x@A@x@A@".
void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// Escapes the characters that could end page text or a double-quoted attribute, so a cookie value
// is shown as text. An apostrophe passes through unchanged.
std::string html_escape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// The value of the login cookie the request carries, if any.
std::optional<std::string> login_cookie_of(const httplib::Request& req) {
    // A request without the header gives an empty text, and so no cookie.
    const std::string header = req.get_header_value("Cookie");
    const std::string marker = "KuGoo=";
    std::size_t at = 0;
    while ((at = header.find(marker, at)) != std::string::npos) {
        // The marker counts only at the header's start or right after a space or semicolon, so a
        // cookie whose name merely ends in it is skipped. In "a=1; <marker>abc; b=2" the value is
        // "abc", and a last cookie's value runs to the end of the header.
        if (at == 0 || header[at - 1] == ' ' || header[at - 1] == ';') {
            const std::size_t begin = at + marker.size();
            const std::size_t end = header.find(';', begin);
            return header.substr(begin, end == std::string::npos ? end : end - begin);
        }
        at += marker.size();
    }
    return std::nullopt;
}

// The field `name` of an url-encoded form body.
std::string form_field(const std::string& body, const std::string& name) {
    httplib::Params params;
    // The body is url-decoded like a query string. A missing field, or an empty body, yields an
    // empty text.
    httplib::detail::parse_query_text(body, params);
    const auto found = params.find(name);
    return found == params.end() ? std::string() : found->second;
}

}  // namespace

FakePlatformWeb::FakePlatformWeb(FakePlatformHttp& http) : http_(http) {
    http_.on_get("/", [this](const httplib::Request& req, httplib::Response& res) {
        // Each request gets a page rendered from the cookie it carries. That is how both the state
        // text and the polling baseline follow sign-ins.
        res.set_content(root_page(login_cookie_of(req)), kHtml);
    });
    const auto sign_in = [](const std::string& value, httplib::Response& res) {
        // Path=/ has the browser send the cookie to every path of this host, including
        // /login/state and the room pages.
        res.set_header("Set-Cookie", "KuGoo=" + value + "; Path=/");
    };
    http_.on_post("/login", [this, sign_in](const httplib::Request& req, httplib::Response& res) {
        // The form's user field picks the account, unless set_login_cookie_value fixed the value.
        // The redirect makes the browser load the root page again, now carrying the new cookie.
        sign_in(login_cookie_value(form_field(req.body, "user")), res);
        res.set_redirect("/");
    });
    // Each confirmed scan is a login of its own, with a login cookie never given before.
    http_.on_post("/qrcode/confirm",
                  [this, sign_in](const httplib::Request&, httplib::Response& res) {
                      sign_in(fresh_login_cookie_value(), res);
                      res.set_content("{\"login\": 1}", "application/json");
                  });
    http_.on_get("/qrcode", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kQrPage, kHtml);
    });
    http_.on_get("/login/state", [](const httplib::Request& req, httplib::Response& res) {
        const auto cookie = login_cookie_of(req);
        // Answers {"login": 1, "cookie": value} with a cookie, or {"login": 0, "cookie": null}
        // without one. The root page reloads only on a signed-in answer whose cookie differs from
        // the one it embedded.
        res.set_content(
            Json{{"login", cookie ? 1 : 0}, {"cookie", cookie ? Json(*cookie) : Json()}}.dump(),
            "application/json");
    });
    // Matched against the whole path and tried after the exact paths, so "/42" is a room page
    // while "/42/x" is not.
    http_.on_get_matching(R"(/\d+)", [](const httplib::Request& req, httplib::Response& res) {
        std::string page = kRoomPage;
        replace_all(page, "@RID@", req.path.substr(1));
        const auto cookie = login_cookie_of(req);
        replace_all(page, "@COOKIE@", cookie ? html_escape(*cookie) : "(无)");
        res.set_content(page, kHtml);
    });
}

void FakePlatformWeb::use_as_platform_web_host() const {
    InstallSettings settings = install_settings();
    settings.platform_web_host = http_.base_url();
    // The cookie domain is the same address as the host in base_url().
    settings.platform_cookie_domain = "127.0.0.1";
    set_install_settings(settings);
}

std::string FakePlatformWeb::cookie_value_for(std::int64_t kid) {
    // For kid 123 the id part of the value is "123" and its t part is "fake". login_cookie_value
    // uses this for every form login unless a fixed value was set.
    return "KugooID=" + std::to_string(kid) + "&KugooPwd=F00D&NickName=bot&t=fake";
}

void FakePlatformWeb::set_login_cookie_value(std::optional<std::string> value) {
    std::lock_guard lock(mutex_);
    cookie_value_ = std::move(value);
}

void FakePlatformWeb::set_script_library(bool present) {
    std::lock_guard lock(mutex_);
    script_library_ = present;
}

std::string FakePlatformWeb::login_cookie_value(const std::string& account) const {
    std::lock_guard lock(mutex_);
    if (cookie_value_)
        return *cookie_value_;
    std::int64_t kid = kDefaultKid;
    // Only 1 to 17 digits are parsed, which always fits std::stoll. An empty, non-numeric or
    // longer account falls back to kDefaultKid, so "abc" signs in as 123.
    if (!account.empty() && account.size() < 18 &&
        account.find_first_not_of("0123456789") == std::string::npos) {
        kid = std::stoll(account);
    }
    return cookie_value_for(kid);
}

std::string FakePlatformWeb::fresh_login_cookie_value() {
    std::lock_guard lock(mutex_);
    if (cookie_value_)
        return *cookie_value_;
    // scans_ is raised under the lock, so the first confirmation ends in "t=qr1", the second in
    // "t=qr2", and no two scans share a value.
    return "KugooID=" + std::to_string(kDefaultKid) + "&KugooPwd=F00D&NickName=bot&t=qr" +
           std::to_string(++scans_);
}

std::string FakePlatformWeb::root_page(const std::optional<std::string>& login_cookie) const {
    std::string page = kRootPage;
    {
        std::lock_guard lock(mutex_);
        // Only the library switch is shared state here. The other placeholders depend only on the
        // argument and on constants.
        replace_all(page, "@LIBRARY@", script_library_ ? kScriptLibrary : "");
    }
    replace_all(page, "@STATE@", login_cookie ? "已登录" : "未登录");
    // As a script's text, which no "</script>" inside can end.
    std::string shown_with = login_cookie ? Json(*login_cookie).dump() : "null";
    replace_all(shown_with, "<", "\\u003c");
    replace_all(page, "@LOGIN_COOKIE@", shown_with);
    // The login form's account field defaults to kDefaultKid, so submitting the form unchanged
    // signs in as that account.
    replace_all(page, "@KID@", std::to_string(kDefaultKid));
    return page;
}

}  // namespace roomcore::test
