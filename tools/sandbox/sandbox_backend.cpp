/*
 * Turns a FakeBackend into the program's API host, with every route registered in the constructor:
 * fixed replies for the version check and the pages, a sign-in that hands out random tokens, and
 * routes wrapped by signed_in() that check the token before their handler runs. The bound room,
 * the switches and the bot account live in a BotSettingsStore backed by the settings file. tokens_
 * and the store are only touched under mutex_, which the handlers and the public getters share.
 * Every refusal goes through refuse(), which counts it and prints it.
 */
#include "tools/sandbox/sandbox_backend.h"

#include <QRandomGenerator>

#include <algorithm>
#include <charconv>
#include <exception>
#include <iostream>
#include <utility>

#include "core/app/config.h"
#include "core/common/clock.h"
#include "core/protect/cipher.h"
#include "core/protect/secret_field.h"
#include "tests/fakes/fake_platform_http.h"
#include "tests/support/test_audio.h"
#include "tools/sandbox/console_line.h"

namespace sandbox {

namespace {

using roomcore::Json;
using roomcore::test::FakeBackend;
using roomcore::test::RecordedRequest;
using roomcore::test::ScriptedReply;

constexpr const char* kWebDataPath = "/web/data";

std::int64_t now_s() {
    return static_cast<std::int64_t>(roomcore::clock::now_s());
}

// The keys that /ri requires, in this order; the first one missing names the refusal.
constexpr const char* kAccountFields[] = {"cd", "et", "uid", "kid", "level", "nickname", "avatar"};

// The largest room number a page shows exactly: beyond it a script's numbers lose digits.
constexpr std::int64_t kLargestShownNumber = 9007199254740991;

// A room number as a real backend takes it, digits only and positive, and at most the largest
// number a page shows exactly; `problem` says why not.
struct RoomNumber {
    std::int64_t number = 0;
    std::string problem;
};

// The UTF-8 character that starts at `at` (one byte when it is no proper start).
std::string character_at(const std::string& text, std::size_t at) {
    // The lead byte gives the length: 0xF0 and up four bytes, 0xE0 three, 0xC0 two, else one
    // (ASCII or a stray continuation byte); the ideographic space, lead 0xE3, gives three.
    // substr() clips a sequence cut off by the end of the text.
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return text.substr(at, length);
}

RoomNumber room_number(const std::string& text) {
    if (text.empty())
        return {0, "没有填写房间号"};
    // Any non-digit, a sign included, ends the check here, so from_chars only ever sees plain
    // digits; blanks, among them the ideographic space, get a message of their own.
    if (const auto at = text.find_first_not_of("0123456789"); at != std::string::npos) {
        const std::string character = character_at(text, at);
        if (character == " " || character == "\t" || character == "\u3000")
            return {0, "含有空格，只能用数字 0 到 9"};
        return {0, "含有“" + character + "”，只能用数字 0 到 9"};
    }
    std::int64_t number = 0;
    const char* end = text.data() + text.size();
    // With digits only, from_chars fails only when the number does not fit in int64, and that
    // shares the too-large message with numbers above 2^53 - 1.
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    if (error != std::errc() || stop != end || number > kLargestShownNumber)
        return {0, "大于 " + std::to_string(kLargestShownNumber) + "，页面无法准确显示"};
    // "0" or "000" passes the digit check and parses to 0.
    if (number == 0)
        return {0, "不能为 0"};
    return {number, ""};
}

// The reply of every route that answers success without looking at the request.
ScriptedReply success(const RecordedRequest&) {
    return FakeBackend::json(FakeBackend::service_reply(0, "", ""));
}

}  // namespace

SandboxBackend::SandboxBackend(std::string page_html, const std::string& realtime_html,
                               const std::string& web_data_html, const std::string& settings_file) {
    // general_ is served unchanged by /grc; the switches become the store's starting values with
    // ai_chat turned on.
    const Json defaults = roomcore::default_config("sandbox", backend_.base_url());
    general_ = defaults["general"];
    Json switches = defaults["switch"];
    switches["ai_chat"] = 1;
    // The stored bot account is the one the fake platform tells about (its user information), so
    // the bot label and a web login of the same account agree.
    using roomcore::test::FakePlatformHttp;
    const std::string cookie = "KuGoo=KugooID=" + std::to_string(kBotKid) + "&t=sandbox&a=1";
    // cd is the platform cookie with a device suffix, passed through log_epd; et lies 30 days
    // ahead (2592000 seconds).
    default_account_ = {{"cd", roomcore::log_epd(cookie + "@@@sandbox-device")},
                        {"et", now_s() + std::int64_t{30} * 24 * 3600},
                        {"uid", FakePlatformHttp::kDefaultUserId},
                        {"kid", kBotKid},
                        {"level", FakePlatformHttp::kDefaultRichLevel},
                        {"nickname", FakePlatformHttp::kDefaultNickname},
                        {"avatar", FakePlatformHttp::kDefaultLogo}};
    settings_ =
        std::make_unique<BotSettingsStore>(std::move(switches), settings_file, default_account_);
    // With a load problem the store serves the start-up values and the run goes on.
    if (!settings_->load_problem().empty()) {
        std::cerr << "sandbox: " << settings_file << ": " << settings_->load_problem()
                  << "; serving the start-up bot settings" << std::endl;
    }
    backend_.use_as_api_host();
    // The version check: the running version is the current one, nothing to update. This process
    // never fills a settings record of its own, so the version is the program's default.
    Json version = FakeBackend::current_version_answer();
    // v and mv both equal the program's default version, so the check finds nothing newer.
    version["v"] = defaults["v"];
    version["mv"] = defaults["v"];
    backend_.on("/api_2.0/ccv", FakeBackend::json(FakeBackend::service_reply(0, "", version)));

    // The demo page's secondary-window panel opens this web-data page; its capture panel asks
    // the listing what a capture folder holds.
    const std::pair<std::string, std::string> addresses[] = {
        {"@SANDBOX_WEB_DATA_URL@", backend_.base_url() + kWebDataPath},
        {"@SANDBOX_FOLDER_LISTING_URL@", folder_listing_.url()}};
    // Only the first place of each placeholder is replaced; a page without it is served as it is.
    for (const auto& [placeholder, address] : addresses) {
        if (const auto at = page_html.find(placeholder); at != std::string::npos)
            page_html.replace(at, placeholder.size(), address);
    }
    backend_.on("/api_2.0/gih", FakeBackend::json(FakeBackend::page_reply(0, "", page_html)));
    backend_.on("/api_2.0/gihss", FakeBackend::json(FakeBackend::page_reply(0, "", realtime_html)));
    backend_.on(kWebDataPath, ScriptedReply{200, web_data_html, "text/html; charset=utf-8", {}});
    // Any non-empty mobile and password succeed; the token is "sandbox-" and a random 64-bit
    // number, and tokens_ holds it in memory only, so a token from an earlier run is refused.
    backend_.on("/api_2.0/rl", [this](const RecordedRequest& request) {
        const std::string mobile = request.data_text("mobile");
        if (mobile.empty() || request.data_text("password").empty())
            return refuse(request.path, "账号和密码不能为空");
        const std::string token =
            "sandbox-" + std::to_string(QRandomGenerator::global()->generate64());
        {
            std::lock_guard lock(mutex_);
            tokens_.insert(token);
        }
        std::cout << "sandbox: sign-in " << shown_name(mobile) << std::endl;
        return FakeBackend::json(FakeBackend::service_reply(
            0, "",
            {{"userInfo",
              {{"id", 1}, {"currentTime", now_s()}, {"token", token}, {"mobile", mobile}}},
             {"ls",
              {{"qrx_uid", std::to_string(kHostUid)},
               {"qrx_token", token},
               {"qrx_name", "演示主播"}}}}));
    });
    signed_in("/api_2.0/br", [this](const RecordedRequest& request) {
        const RoomNumber rid = room_number(request.data_text("rid"));
        if (!rid.problem.empty())
            return refuse(request.path, "房间号无效：" + rid.problem);
        // The lock is released before refuse(), which needs only the atomic counter and the
        // output.
        std::unique_lock lock(mutex_);
        if (!settings_->bind(rid.number)) {
            lock.unlock();
            return refuse(request.path, "绑定无法保存");
        }
        return FakeBackend::json(FakeBackend::service_reply(0, "绑定成功", ""));
    });
    signed_in("/api_2.0/grc", [this](const RecordedRequest&) {
        std::lock_guard lock(mutex_);
        // 0 means no bound room: data is then an empty object and isBindRoom 0.
        const std::int64_t room_id = settings_->room();
        Json room = Json::object();
        if (room_id != 0) {
            room = {{"rid", room_id},
                    {"uid", kHostUid},
                    {"kid", 30003},
                    {"nickname", "演示主播"},
                    {"picUrl", ""}};
        }
        return FakeBackend::json(FakeBackend::service_reply(
            0, "",
            {{"general", general_},
             {"switch", settings_->switches()},
             {"bindRoomInfo", {{"isBindRoom", room_id != 0 ? 1 : 0}, {"data", room}}}}));
    });
    serve_bot_account();
    signed_in("/api_2.0/rai", [](const RecordedRequest&) {
        return FakeBackend::json(FakeBackend::service_reply(0, "", {{"data", kAiAnswer}}));
    });
    // A changed bot setting: {"type": its key, "data": its new value}.
    signed_in("/api_2.0/rc", [this](const RecordedRequest& request) {
        // The body must be an object with a non-empty string "type" and a "data" of any kind, null
        // included.
        const Json& change = request.data;
        if (!change.is_object() || !change.contains("type") || !change["type"].is_string() ||
            change["type"].get<std::string>().empty() || !change.contains("data")) {
            return refuse(request.path, "设置项无效");
        }
        std::unique_lock lock(mutex_);
        if (!settings_->change(change["type"].get<std::string>(), change["data"])) {
            lock.unlock();
            return refuse(request.path, "设置无法保存");
        }
        return FakeBackend::json(FakeBackend::service_reply(0, "", ""));
    });
    serve_audio();
    signed_in("/api_2.0/upload_log", success);
    // These answer success without a token.
    for (const char* path : {"/api_2.0/ssc", "/api_2.0/ra", "/api_2.0/ce"})
        backend_.on(path, success);
}

std::int64_t SandboxBackend::room_id() const {
    std::lock_guard lock(mutex_);
    return settings_->room();
}

Json SandboxBackend::bot_account() const {
    std::lock_guard lock(mutex_);
    // Once no account is stored (after /dri), the default one stands in, so the simulated chat
    // still has a receiver.
    return settings_->account().is_object() ? settings_->account() : default_account_;
}

// The stored bot account, as the program hands it over after a web login (cd enciphered, et, uid,
// kid, level, nickname, avatar): served while stored, replaced by a new login, changed by a
// refresh of its details, gone after a sign-out.
void SandboxBackend::serve_bot_account() {
    signed_in("/api_2.0/gri", [this](const RecordedRequest&) {
        std::lock_guard lock(mutex_);
        // A non-object, as after /dri, means none is stored: service code 1.
        if (!settings_->account().is_object())
            return FakeBackend::json(FakeBackend::service_reply(1, "没有保存的场控账号", ""));
        return FakeBackend::json(FakeBackend::service_reply(0, "", settings_->account()));
    });
    signed_in("/api_2.0/ri", [this](const RecordedRequest& request) {
        Json account = Json::object();
        // Fields outside kAccountFields are dropped; a body that is no object is refused at the
        // first key, "cd".
        for (const char* name : kAccountFields) {
            if (!request.data.is_object() || !request.data.contains(name))
                return refuse(request.path, std::string("场控账号缺少 ") + name);
            account[name] = request.data[name];
        }
        return keep_account(request.path, std::move(account));
    });
    signed_in("/api_2.0/uri", [this](const RecordedRequest& request) {
        // Copied under the lock; only level, nickname and avatar are taken from the request, and
        // absent ones keep the stored values.
        Json account;
        {
            std::lock_guard lock(mutex_);
            account = settings_->account();
        }
        if (!account.is_object())
            return refuse(request.path, "没有保存的场控账号");
        for (const char* name : {"level", "nickname", "avatar"}) {
            if (request.data.is_object() && request.data.contains(name))
                account[name] = request.data[name];
        }
        return keep_account(request.path, std::move(account));
    });
    signed_in("/api_2.0/dri", [this](const RecordedRequest& request) {
        // A null account clears the stored one.
        return keep_account(request.path, nullptr);
    });
}

ScriptedReply SandboxBackend::keep_account(const std::string& path, Json account) {
    std::unique_lock lock(mutex_);
    // set_account() returns false when the account cannot be kept; the lock is released before
    // refusing.
    if (!settings_->set_account(std::move(account))) {
        lock.unlock();
        return refuse(path, "场控账号无法保存");
    }
    return FakeBackend::json(FakeBackend::service_reply(0, "", ""));
}

void SandboxBackend::signed_in(const char* path, Handler handler) {
    // The token is checked under mutex_, but the handler runs without it, so each handler takes
    // the lock itself.
    backend_.on(path, [this, handler = std::move(handler)](const RecordedRequest& request) {
        bool known = false;
        {
            std::lock_guard lock(mutex_);
            known = tokens_.count(request.token) != 0;
        }
        if (!known)
            return refuse(request.path, kNotSignedIn);
        return handler(request);
    });
}

ScriptedReply SandboxBackend::refuse(const std::string& path, const std::string& msg) {
    // Atomic, so refusals() reads it without mutex_.
    ++refusals_;
    std::cout << "sandbox: refused " << path << ": " << msg << std::endl;
    return FakeBackend::json(FakeBackend::service_reply(1, msg, ""));
}

// Sound effects (MP3, by id: 1 a short bell, 2 a longer tone) and speech (a WAV tone whose length
// follows the text), all generated here.
void SandboxBackend::serve_audio() {
    // make_mp3 may throw; the fallback is a 22050 Hz WAV tone at the given frequency. Both sounds
    // are made once here and captured by value.
    auto sound = [](double seconds, double frequency_hz) {
        try {
            return roomcore::test::make_mp3(seconds);
        } catch (const std::exception&) {
            return roomcore::test::make_wav(seconds, 22050, frequency_hz);  // no lame here
        }
    };
    const std::string bell = sound(0.4, 880);
    const std::string tone = sound(2.0, 440);
    backend_.on("/api_2.0/dse", [bell, tone](const RecordedRequest& request) {
        const std::string id = request.data_text("id");
        if (id == "1")
            return ScriptedReply{200, bell, "audio/mpeg", {}};
        if (id == "2")
            return ScriptedReply{200, tone, "audio/mpeg", {}};
        // Any other id, or none, gives 404.
        return ScriptedReply{404, "{}", "application/json", {}};
    });
    backend_.on("/api_2.0/rtts", [](const RecordedRequest& request) {
        const std::string text = request.data_text("text");
        // type is 1 when absent or when the body is no object.
        const int type = request.data.is_object() ? request.data.value("type", 1) : 1;
        // 0.4 s plus 0.05 s per byte of text, at most 3 s: 10 bytes give 0.9 s, 52 bytes or more
        // give 3 s.
        const double seconds = std::min(3.0, 0.4 + 0.05 * static_cast<double>(text.size()));
        Json reply = Json::object();
        reply["error"] = 0;
        // The pitch follows the type: 300 + 60 * (type % 10), so type 1 gives 360 Hz and type 12
        // gives 420 Hz.
        reply["data"] = roomcore::base64_encode(
            roomcore::test::make_wav(seconds, 22050, 300.0 + 60.0 * (type % 10)));
        // A bare {"error", "data"} object rather than a service_reply.
        return FakeBackend::json(reply.dump());
    });
}

}  // namespace sandbox
