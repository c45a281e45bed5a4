// Bot-account slots that need no login window: who is signed in (restored from the backend when
// this run has none yet), the sign-out and the refresh of the account's details.

#include <fmt/format.h>

#include <iostream>

#include "core/app/app_log.h"
#include "core/app/config.h"
#include "core/app/run_state.h"
#include "core/backend/robot_account.h"
#include "core/bridge/bridge_reply.h"
#include "core/bridge/custom_slot.h"
#include "core/common/json_text.h"
#include "core/protect/log_transform.h"
#include "core/room/bot_control.h"

namespace roomcore {
namespace {

// These are the only fields the page gets from a stored login. ck, dn and et stay in the config.
const char* const kPageFields[] = {"uid", "kid", "level", "nickname", "avatar"};

bool robot_signed_in() {
    // Any non-zero integer at /robot/login counts as signed in, and a missing value counts as 0.
    return config().value<int>("/robot/login", 0) != 0;
}

}  // namespace

// With a stored login, the answer is built from config alone. Otherwise the backend is asked, and
// a complete record is saved before it is shown.
QString CustomSlot::get_robot_fx_info(QString) {
    Json reply = bridge_reply(0, "", {{"isLogin", 0}, {"data", Json::object()}});
    if (robot_signed_in()) {
        const Json data = config().get("/robot/data");
        Json fields = Json::object();
        for (const char* key : kPageFields) {
            // A key missing from the stored data, or stored data that is not a map, shows as null
            // instead of failing.
            fields[key] = data.is_object() && data.contains(key) ? data[key] : Json();
        }
        reply["data"]["isLogin"] = 1;
        reply["data"]["data"] = fields;
        return reply_text(reply);
    }
    const std::optional<Json> answer = backend::get_acc_info();
    // No answer, or an empty or non-map answer, leaves the default reply: error 0 and isLogin 0.
    if (!answer || !answer->is_object() || answer->empty())
        return reply_text(reply);
    // A backend error is passed through with its own code and message. They default to -1 and
    // empty text when absent.
    if (answer->value("error", Json(-1)) != Json(0)) {
        reply["error"] = answer->value("error", Json(-1));
        reply["msg"] = answer->value("msg", Json(""));
        return reply_text(reply);
    }
    // Everything the record needs must be present before any of it is written.
    const Json* record = answer->contains("data") ? &(*answer)["data"] : nullptr;
    // For example, a record lacking avatar leaves complete false, so nothing is stored and the
    // default reply goes back.
    bool complete = record && record->is_object();
    for (const char* key : {"ck", "dn", "et", "uid", "kid", "level", "nickname", "avatar"}) {
        complete = complete && record->contains(key);
    }
    if (!complete) {
        RC_LOG_ERROR(enc_log("fx账号信息获取失败：记录不完整"));
        return reply_text(reply);
    }

    Json page_record = *record;
    // ck and dn are stored and then erased from the page copy, so the reply never carries them. et
    // and any other keys of the record stay in what the page receives.
    config().with_lock([&page_record](Json& settings) {
        settings["robot"]["login"] = 1;
        Json& data = settings["robot"]["data"];
        for (const char* key : {"ck", "dn"}) {
            data[key] = page_record[key];
            page_record.erase(key);
        }
        for (const char* key : {"et", "uid", "kid", "level", "nickname", "avatar"}) {
            data[key] = page_record[key];
        }
        return 0;
    });
    reply["data"]["isLogin"] = 1;
    reply["data"]["data"] = page_record;
    return reply_text(reply);
}

QString CustomSlot::logout_robot(QString) {
    Json reply =
        bridge_reply(0, "", {{"isLogin", config().get("/robot/login")}, {"data", Json::object()}});
    if (!robot_signed_in()) {
        std::cout << "当前未登录场控账号" << std::endl;
        return reply_text(reply);
    }
    const std::optional<Json> result = backend::del_acc_info();
    std::cout << fmt::format("场控注销结果：{}",
                             result ? json_text(*result, JsonSeparators::Spaced, false) : "None")
              << std::endl;
    // Only a map answer with error 0 clears the login. Anything else, including no answer, reports
    // 4006 and leaves the stored login as it is.
    if (result && result->is_object() && !result->empty() &&
        result->value("error", Json(-1)) == Json(0)) {
        config().set("/robot/login", 0);
        reply["data"]["isLogin"] = 0;
        const RunState status = run_state();
        // Only the Running and Connecting states close the room connection; other states leave it
        // alone.
        if (status == RunState::Running || status == RunState::Connecting)
            active_close_ws();
    } else {
        reply["error"] = 4006;
        reply["msg"] = "注销场控失败";
    }
    return reply_text(reply);
}

QString CustomSlot::check_update_robot_fx_info(QString) {
    Json reply = bridge_reply(0, "", Json::object());
    // update_acc_info is called only when /robot/login is exactly 1, not for any non-zero value as
    // robot_signed_in accepts.
    if (config().value<int>("/robot/login", 0) == 1 &&
        backend::update_acc_info(config().get("/robot/data/kid"))) {
        // After a refresh, the reply carries error 1 and the re-read level, nickname and avatar.
        // Without a refresh it carries error 0 and empty data.
        reply["error"] = 1;
        const Json data = config().get("/robot/data");
        for (const char* key : {"level", "nickname", "avatar"}) {
            reply["data"][key] = data.contains(key) ? data[key] : Json();
        }
    }
    return reply_text(reply);
}

}  // namespace roomcore
