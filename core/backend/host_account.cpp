/*
 * Sends the sign-in, SMS code and registration requests. Each builds a field map, sends it through
 * call() and runs inside guarded(), so a failure becomes one log line plus a fixed fallback: an
 * empty map for sign-in, network_failure_reply() for the other two.
 */
#include "core/backend/host_account.h"

#include <fmt/format.h>

#include "core/app/config.h"
#include "core/app/process.h"
#include "core/backend/backend_call.h"
#include "core/common/json_text.h"
#include "core/common/secret_mask.h"

namespace roomcore::backend {

namespace {

// The registration map as it may appear in a log line: the password and the SMS code masked, the
// mobile number shown by its last four digits.
std::string masked_registration_text(const Json& user) {
    // Masking runs on the spaced JSON text of the whole map. If printing or masking throws a
    // std::exception, the log shows "?" in place of the map, so the failure line is still written.
    try {
        return mask_secrets(json_text(user, JsonSeparators::Spaced, false));
    } catch (const std::exception&) {
        return "?";
    }
}

}  // namespace

Json login_qrx(const std::string& mobile, const std::string& password) {
    return guarded<Json>(
        [&] {
            Json fields = Json::object();
            fields["mobile"] = mobile;
            fields["password"] = password;
            // v, jv and pf are copied from config() as whatever JSON values they hold there.
            fields["v"] = config().get("/v");
            fields["jv"] = config().get("/jv");
            fields["pf"] = config().get("/pf");
            fields["mac"] = process().mac;
            fields["_"] = fresh_fraction();
            return call(endpoints::kSignIn, std::move(fields));
        },
        [](const std::string& description) { return fmt::format("登录失败：{}", description); },
        Json::object());
}

Json send_sms_code(const std::string& mobile) {
    return guarded<Json>(
        [&] {
            Json fields = Json::object();
            fields["mobile"] = mobile;
            fields["_"] = fresh_fraction();
            return call(endpoints::kSendSmsCode, std::move(fields));
        },
        [&](const std::string& description) {
            return fmt::format("短信验证码发送失败({})：{}", description, mask_mobile(mobile));
        },
        network_failure_reply());
}

Json register_acc(const Json& user) {
    return guarded<Json>(
        [&] {
            Json fields = Json::object();
            // member() throws KeyError for a missing name; guarded logs it and answers the
            // network-failure reply. The five members go in this order, followed by "_".
            for (const char* name : {"mobile", "pwd", "v_code", "inv_code", "nickname"}) {
                fields[name] = member(user, name);
            }
            fields["_"] = fresh_fraction();
            return call(endpoints::kRegister, std::move(fields));
        },
        [&](const std::string& description) {
            return fmt::format("账号注册失败({})：{}", description, masked_registration_text(user));
        },
        network_failure_reply());
}

}  // namespace roomcore::backend
