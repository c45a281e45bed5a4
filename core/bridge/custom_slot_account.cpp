// Host account slots: sign-in, the saved sign-in, SMS code and registration.

#include <fmt/format.h>

#include <optional>

#include "core/app/app_log.h"
#include "core/app/config.h"
#include "core/app/custom_signal.h"
#include "core/audio/output_devices.h"
#include "core/backend/backend_call.h"
#include "core/backend/host_account.h"
#include "core/backend/saved_login.h"
#include "core/bridge/bridge_reply.h"
#include "core/bridge/custom_slot.h"
#include "core/capture/capture_folder.h"
#include "core/common/json_text.h"
#include "core/protect/log_transform.h"
#include "core/room/backend_clock.h"

namespace roomcore {
namespace {

// A member of the page's request as text: strings as they are, numbers in their JSON form.
std::optional<std::string> text_member(const Json& request, const char* key) {
    if (!request.contains(key))
        return std::nullopt;
    const Json& value = request[key];
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number())
        return json_text(value, JsonSeparators::Compact, false);
    return std::nullopt;
}

std::optional<Json> parse_object(const QString& text) {
    try {
        Json value = parse_json(utf8(text));
        if (value.is_object())
            return value;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// True when a sign-in answer with "error" 0 holds everything the settings need.
bool sign_in_answer_complete(const Json& answer) {
    if (!answer.contains("data") || !answer["data"].is_object())
        return false;
    const Json& data = answer["data"];
    if (!data.contains("ls") || !data.contains("userInfo") || !data["userInfo"].is_object()) {
        return false;
    }
    const Json& user = data["userInfo"];
    return user.contains("id") && user.contains("currentTime") && user.contains("token");
}

Json with_jv(Json reply) {
    reply["j"] = config().get("/jv");
    return reply;
}

Json network_failure_with_empty_data() {
    return bridge_reply(5001, "网络异常，请稍候重试！", Json::object());
}

}  // namespace

QString CustomSlot::login_acc(QString data) {
    const std::optional<Json> request = parse_object(data);
    const std::optional<std::string> username =
        request ? text_member(*request, "username") : std::nullopt;
    const std::optional<std::string> password =
        request ? text_member(*request, "password") : std::nullopt;
    if (!username || !password) {
        RC_LOG_ERROR(enc_log("登录参数错误：缺少username或password"));
        return reply_text(with_jv(bridge_reply(1, "参数错误", Json::object())));
    }

    Json answer = backend::login_qrx(*username, *password);
    if (!answer.is_object() || answer.empty()) {
        return reply_text(with_jv(network_failure_with_empty_data()));
    }
    if (answer.value("error", Json(-1)) != Json(0)) {
        backend::remember_pwd(std::nullopt, true);
        return reply_text(with_jv(std::move(answer)));
    }
    if (!sign_in_answer_complete(answer)) {
        RC_LOG_ERROR(enc_log("登录失败：应答缺少userInfo(id, currentTime, token)或ls"));
        return reply_text(with_jv(network_failure_with_empty_data()));
    }

    Json& user = answer["data"]["userInfo"];
    const Json token = user["token"];
    const Json ls = answer["data"]["ls"];
    user.erase("token");
    answer["data"].erase("ls");
    config().with_lock([&](Json& record) {
        record["id"] = user["id"];
        record["server_time"] = user["currentTime"];
        record["token"] = token;
        record["web_ls"] = ls;
        return 0;
    });
    note_server_time_stored();

    const Json saved = backend::remember_pwd(*request, false);
    // The signed-in user's output device and volume, restored from the record in their folder
    // (or the default device, recorded there).
    audio::gs_audio_devices();
    // The user's folders are set up now: restore the capture folder, unless one is in force in
    // this run already.
    capture::get_jp_path();
    if (signal)
        emit signal->remember_user_callback_sig(reply_text(saved));
    return reply_text(with_jv(std::move(answer)));
}

QString CustomSlot::get_remember_user(QString) {
    return reply_text(backend::remember_pwd());
}

QString CustomSlot::send_sms_code(QString mobile) {
    return reply_text(backend::send_sms_code(utf8(mobile)));
}

QString CustomSlot::register_acc(QString user) {
    const std::optional<Json> request = parse_object(user);
    if (!request) {
        RC_LOG_ERROR(enc_log(fmt::format("账号注册参数错误：{}", "不是JSON对象")));
        return reply_text(bridge_reply(1, "参数错误"));
    }
    return reply_text(backend::register_acc(*request));
}

}  // namespace roomcore
