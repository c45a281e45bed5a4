#include "core/windows/robot_login.h"

#include "core/app/config.h"
#include "core/app/custom_signal.h"
#include "core/backend/platform_user_info.h"
#include "core/backend/robot_account.h"
#include "core/common/json_text.h"

namespace roomcore {

void complete_robot_login() {
    Json answer = {{"error", 0}, {"msg", ""}, {"data", {{"isLogin", 0}, {"data", Json::object()}}}};
    const auto emit_answer = [&answer] {
        if (signal) {
            emit signal->update_robot_fx_info_sig(
                QString::fromStdString(json_text(answer, JsonSeparators::Spaced, true)));
        }
    };
    if (config().value<int>("/robot/login", 0) != 0) {
        emit_answer();
        return;
    }
    const Json info = backend::get_fx_info_by_kid(config().get("/robot/data/kid"));
    if (!info.is_object() || info.empty()) {
        emit_answer();
        return;
    }
    answer["data"]["isLogin"] = 1;
    answer["data"]["data"] = info;
    const Json record = config().with_lock([&info](Json& record) {
        record["robot"]["login"] = 1;
        Json& data = record["robot"]["data"];
        for (const char* key : {"uid", "level", "nickname", "avatar"}) {
            data[key] = info.contains(key) ? info[key] : Json();
        }
        return data;
    });
    emit_answer();
    backend::save_acc_info(record);
}

}  // namespace roomcore
