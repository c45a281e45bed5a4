/*
 * Ends the bot account's login. It fetches the profile for the kid stored in the settings, copies
 * four profile fields into the settings under the config lock, pushes the answer through the
 * signal hub and saves the record on the backend. `pushed` keeps the page from hearing a second
 * answer when something throws after the first push.
 */
#include "core/windows/robot_login.h"

#include <fmt/format.h>

#include <exception>

#include "core/app/app_log.h"
#include "core/app/config.h"
#include "core/app/custom_signal.h"
#include "core/backend/platform_user_info.h"
#include "core/backend/robot_account.h"
#include "core/common/json_text.h"
#include "core/protect/log_transform.h"

namespace roomcore {
namespace {

Json not_signed_in_answer() {
    return {{"error", 0}, {"msg", ""}, {"data", {{"isLogin", 0}, {"data", Json::object()}}}};
}

void push_answer(const Json& answer) {
    if (signal) {
        emit signal->update_robot_fx_info_sig(
            QString::fromStdString(json_text(answer, JsonSeparators::Spaced, true)));
    }
}

}  // namespace

void report_robot_login_failed() {
    push_answer(not_signed_in_answer());
}

void complete_robot_login() {
    bool pushed = false;
    try {
        Json answer = not_signed_in_answer();
        // When the settings already mark the bot as logged in, the page gets the isLogin 0 answer
        // and no profile is fetched.
        if (config().value<int>("/robot/login", 0) != 0) {
            pushed = true;
            push_answer(answer);
            return;
        }
        const Json info = backend::get_fx_info_by_kid(config().get("/robot/data/kid"));
        if (!info.is_object() || info.empty()) {
            pushed = true;
            push_answer(answer);
            return;
        }
        answer["data"]["isLogin"] = 1;
        answer["data"]["data"] = info;
        const Json record = config().with_lock([&info](Json& settings) {
            settings["robot"]["login"] = 1;
            Json& data = settings["robot"]["data"];
            for (const char* key : {"uid", "level", "nickname", "avatar"}) {
                // A field missing from the profile is stored as null, replacing any earlier value.
                data[key] = info.contains(key) ? info[key] : Json();
            }
            return data;
        });
        pushed = true;
        push_answer(answer);
        // Saved last: a failure here is only logged, after the page has heard isLogin 1 and the
        // settings keep login 1.
        backend::save_acc_info(record);
    } catch (const std::exception& error) {
        RC_LOG_ERROR(enc_log(fmt::format("场控账号登录失败：{}", error.what())));
        if (!pushed)
            report_robot_login_failed();
    }
}

}  // namespace roomcore
