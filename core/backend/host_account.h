#pragma once
// The host's backend account: sign-in, SMS code and registration.

#include <string>

#include "core/common/json.h"

namespace roomcore::backend {

// Sign-in ("/api_2.0/rl"): mobile, password, v, jv, pf, mac (lower case), _. Answers the reply
// with its non-empty "data" deciphered (null when it does not decipher), whatever its "error";
// an empty map on any failure, after the line "登录失败：{}". Changes nothing in config().
Json login_qrx(const std::string& mobile, const std::string& password);

// SMS code ("/api_2.0/ssc"): mobile, _; no token. The reply ("data" deciphered) or the
// network-failure reply after "短信验证码发送失败({})：{}" (failure description, mobile
// masked but for its last four digits).
Json send_sms_code(const std::string& mobile);

// Registration ("/api_2.0/ra"): mobile, pwd, v_code, inv_code, nickname from `user`, then _.
// The reply ("data" deciphered) or the network-failure reply after "账号注册失败({})：{}"
// (failure description, the map's text with pwd and v_code masked, mobile but for its last
// four digits). A map lacking one of the five members
// is a failure of the same kind (KeyError), answered the same way.
Json register_acc(const Json& user);

}  // namespace roomcore::backend
