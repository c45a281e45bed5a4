#pragma once
// The bot-account secret field: "<ck>@@@<dn>" enciphered under pd_aes_key/pd_aes_iv, as Base64.

#include <string>
#include <string_view>

namespace roomcore {

// Plain form to field form. Throws Failure/InstallSettingsError only for a bad setting.
std::string log_epd(std::string_view raw_data);

// Field form to plain form. Any failure writes one ERROR line "数据解密失败({})：{}" with the
// failure's description and the field's length (never the field itself), and returns "".
std::string log_dpd(std::string_view raw_data);

}  // namespace roomcore
