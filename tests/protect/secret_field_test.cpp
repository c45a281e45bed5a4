/*
 * Round-trips secret fields through log_epd and log_dpd against known ciphertexts. It also checks
 * that a failed decipher returns empty and logs one ERROR line that gives the field's length but
 * never the field's text.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/protect/secret_field.h"
#include "tests/protect/protect_env.h"

namespace roomcore {
namespace {

using SecretFieldTest = test::ProtectTest;

// Known answers from openssl under the pd key and IV.
TEST_F(SecretFieldTest, KnownFieldsAndRoundTrips) {
    const std::pair<std::string, std::string> cases[] = {
        {"ck=abc; sid=1@@@dev-42", "AVF27PMmYjCZi+169Z29Cv3zlSlz8hXrFYen8cSm7W8="},
        {"", "UMUkHaKUvIkGcx631QHo6A=="},
        {"0123456789abcdef", "/uKr1p+/iLENcZSIL0m+QyYySAk43mj8FCRc9jrktNw="},
        {"Cookie\xe4\xb8\xad\xe6\x96\x87@@@\xe8\xae\xbe\xe5\xa4\x87",
         "jbLgtrdtRyZA+6W3RqlJoJno7QTWF35IwKS5dPcWcgU="},
    };
    for (const auto& [plain, field] : cases) {
        EXPECT_EQ(log_epd(plain), field) << plain;
        EXPECT_EQ(log_dpd(field), plain) << plain;
    }
    // Padding adds at least one byte: empty text becomes one 16-byte block, 24 Base64 characters,
    // and 16 bytes become two blocks, 44 characters.
    EXPECT_EQ(log_epd("").size(), 24u);
    EXPECT_EQ(log_epd("0123456789abcdef").size(), 44u);
    EXPECT_TRUE(new_log_messages().empty());
}

TEST_F(SecretFieldTest, FailureLogsItsKindAndLengthButNeverTheField) {
    const std::string cases[] = {
        "",                          // nothing to unpad
        "\xe4\xb8\xad\xe6\x96\x87",  // not Base64
        "c2VjcmV0LWNvb2tpZS10ZXh0",  // 18 bytes: not whole blocks
    };
    for (const auto& field : cases) {
        // Marks the log for each case, so each failure's lines are counted alone.
        mark();
        EXPECT_EQ(log_dpd(field), "");
        const auto messages = new_log_messages();
        ASSERT_EQ(messages.size(), 1u) << field;
        EXPECT_EQ(new_log_levels(), std::vector<std::string>{"ERROR"});
        EXPECT_EQ(messages[0].rfind("数据解密失败(", 0), 0u) << messages[0];
        EXPECT_NE(messages[0].find("长度" + std::to_string(field.size())), std::string::npos)
            << messages[0];
        if (!field.empty()) {
            // Skipped for the empty field, which every message would contain.
            EXPECT_EQ(messages[0].find(field), std::string::npos) << messages[0];
        }
    }
}

// A field made under another key deciphers to meaningless or empty text without throwing.
TEST_F(SecretFieldTest, FieldOfAnotherKeyNeverFailsToTheCaller) {
    // Made under the api key: the result is meaningless or empty, never a failure.
    std::string out;
    EXPECT_NO_THROW(out = log_dpd("aCpL7lsBCVXe7Ug6C+Oe+vpdWKHYITvMSR/wCLpp+3E="));
    EXPECT_NE(out, "{\"uid\": 7, \"name\": \"\xe4\xb8\xad\xe6\x96\x87\"}");
}

}  // namespace
}  // namespace roomcore
