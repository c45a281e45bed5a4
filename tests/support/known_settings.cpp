/*
 * Starts from the test installation settings and overwrites the keys, IVs and salts set here with
 * fixed values. Results that depend on them can then be compared with answers computed beforehand.
 */
#include "tests/support/known_settings.h"

#include "tests/support/test_env.h"

namespace roomcore::test {

InstallSettings known_install_settings() {
    // Fields not set below keep the values make_test_install_settings gives them.
    InstallSettings s = make_test_install_settings();
    s.api_aes_key = "K35EKvaw1ljo7xZHFp7QXU==";
    s.api_aes_iv = "AAECAwQFBgcICQoLDA0ODw==";
    s.web_aes_key = "YD0sQWIAko5oo99ncW60sU==";
    s.web_aes_iv = "8PHy8/T19vf4+fr7/P3+/w==";
    s.page_aes_key = "/v/pkoZlcxxtao+UZzCDCA==";
    s.pd_aes_key = "jnSr58tBUUEZLARahXP87T==";
    s.pd_aes_iv = "EBESExQVFhcYGRobHB0eHw==";
    s.eup_aes_key = "ABAjN3XRFpdOazx7tA3y/h==";
    s.sound_aes_key = "Dw0NSJzEPWtCTeENHvUQLQ==";
    s.api_sign_salt = "ApiSalt#10";
    s.web_sign_salt = "WebSalt#0012";
    s.query_sign_salt = "UXVlcnlTYWx0IzEy";
    return s;
}

}  // namespace roomcore::test
