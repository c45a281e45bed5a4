#include "core/protect/secret_field.h"

#include <fmt/format.h>

#include "core/app/app_log.h"
#include "core/common/utf8_text.h"
#include "core/protect/cipher.h"
#include "core/protect/log_transform.h"

namespace roomcore {

std::string log_epd(std::string_view raw_data) {
    return base64_encode(encipher(CipherPurpose::RobotSecret, raw_data));
}

std::string log_dpd(std::string_view raw_data) {
    try {
        return checked_utf8(decipher(CipherPurpose::RobotSecret, base64_decode(raw_data)));
    } catch (...) {
        // The field holds the bot's session cookie: its length is logged, never its text.
        RC_LOG_ERROR(enc_log(fmt::format("数据解密失败({})：******(长度{})",
                                         describe_current_failure(), raw_data.size())));
        return {};
    }
}

}  // namespace roomcore
