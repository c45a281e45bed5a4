/*
 * Tests log_ed and log_dd. log_ed removes the token from request fields and returns five ordered
 * entries: d, the Base64 BackendRequest cipher of the remaining fields' compact JSON; s, the MD5
 * of "d_w_t_n_salt"; w, the token; t, the clock in milliseconds; and n, a ten-digit random number.
 * log_dd deciphers and parses reply data. Falsy data comes back unchanged, and a failure writes
 * one ERROR line and returns null. SetUp fixes the wall clock and seeds the random source, so t is
 * known and n repeats between runs.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/common/clock.h"
#include "core/common/json_text.h"
#include "core/common/random_source.h"
#include "core/protect/cipher.h"
#include "core/protect/envelope.h"
#include "tests/protect/protect_env.h"
#include "tests/support/test_env.h"

namespace roomcore {
namespace {

// 0.1239 s of fraction is 123.9 ms, and kNowMs ends in 123, so t drops the fraction rather than
// rounding it to 124.
constexpr double kNowS = 1700000000.1239;
constexpr std::int64_t kNowMs = 1700000000123;
// The salt the expected signatures are built with.
constexpr const char* kApiSalt = "ApiSalt#10";

class EnvelopeTest : public test::ProtectTest {
protected:
    void SetUp() override {
        ProtectTest::SetUp();
        clock::set_wall_clock_for_tests([] { return kNowS; });
        random::seed_for_tests(7);
    }
    void TearDown() override {
        clock::set_wall_clock_for_tests(nullptr);
        ProtectTest::TearDown();
    }

    // The signed text the envelope must have been made from.
    static std::string signed_text(const Json& env, const std::string& salt) {
        // Joins d, w, t, n and the salt with underscores in that order, even though s sits between
        // d and w in the envelope.
        return env["d"].get<std::string>() + "_" + env["w"].get<std::string>() + "_" +
               std::to_string(env["t"].get<std::int64_t>()) + "_" +
               std::to_string(env["n"].get<std::int64_t>()) + "_" + salt;
    }
};

TEST_F(EnvelopeTest, BuildsTheFiveEntriesInOrderAndTakesTheTokenOut) {
    Json fields = Json::object();
    fields["mobile"] = "13800000000";
    fields["token"] = "tok-123";
    fields["_"] = 0.5;

    // log_ed takes fields by reference and removes the token from the caller's object.
    const Json env = log_ed(fields);

    std::vector<std::string> keys;
    for (const auto& [key, value] : env.items())
        keys.push_back(key);
    // Entry order is part of the result, so the Json keeps insertion order.
    EXPECT_EQ(keys, (std::vector<std::string>{"d", "s", "w", "t", "n"}));
    // Known answer from openssl over {"mobile":"13800000000","_":0.5}: the token is not in it.
    EXPECT_EQ(env["d"], "p7N7wnMyEaknIq98yTZ0goS0bScANiCl+ZFgHHX3eVp6h8DcDSk+U6mvr9ZJ6ShA");
    EXPECT_EQ(env["w"], "tok-123");
    EXPECT_EQ(env["t"], kNowMs);
    EXPECT_TRUE(env["t"].is_number_integer());
    EXPECT_EQ(env["s"], md5_hex(signed_text(env, kApiSalt)));
    // The fields left after the call serialise to the plain text of cipher_test's backend_request
    // known answer, without the token.
    EXPECT_EQ(json_text(fields, JsonSeparators::Compact, true),
              R"({"mobile":"13800000000","_":0.5})");
}

// The worked layout: with nothing to encipher and no token the signed text is "__t_n_salt".
TEST_F(EnvelopeTest, TokenCases) {
    struct Case {
        const char* name;
        Json fields;
        std::string w;
        bool d_empty;
        Json fields_after;
        std::size_t signed_length;  // 0: not checked
    };
    // The only_token case sums to 0+1+3+1+13+1+10+1+10 = 40 characters. The empty_map case has no
    // d and no w, giving 1+1+13+1+10+1+10 = 37. When no fields remain, d is empty rather than a
    // cipher of "{}". An empty token is still removed and gives an empty w.
    const Case cases[] = {
        {"only_token", Json{{"token", "T0k"}}, "T0k", true, Json::object(),
         1 + 3 + 1 + 13 + 1 + 10 + 1 + 10},
        {"empty_map", Json::object(), "", true, Json::object(), 37},
        {"no_token", Json{{"rid", "1001"}}, "", false, Json{{"rid", "1001"}}, 0},
        {"empty_token", Json{{"a", 1}, {"token", ""}}, "", false, Json{{"a", 1}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json fields = c.fields;
        const Json env = log_ed(fields);
        EXPECT_EQ(env["w"], c.w);
        EXPECT_EQ(env["d"].get<std::string>().empty(), c.d_empty);
        EXPECT_EQ(fields, c.fields_after);
        const std::string text = signed_text(env, kApiSalt);
        if (c.signed_length != 0) {
            EXPECT_EQ(text.size(), c.signed_length);
        }
        // Searching back from d's length checks that "_w_" starts right after d, so the signed
        // text opens with d and then the token.
        EXPECT_EQ(text.rfind("_" + c.w + "_", env["d"].get<std::string>().size()),
                  env["d"].get<std::string>().size());
        EXPECT_EQ(env["s"], md5_hex(text));
    }
}

// The fields leave {"a":1}, 7 bytes, which pads to one 16-byte block and 24 Base64 characters. The
// signed text is then 24+1+32+1+13+1+10+1+10 = 93.
TEST_F(EnvelopeTest, OneBlockAndA32CharacterTokenSignNinetyThreeCharacters) {
    Json fields = {{"token", std::string(32, 'k')}, {"a", 1}};
    const Json env = log_ed(fields);
    EXPECT_EQ(env["d"].get<std::string>().size(), 24u);
    const std::string text = signed_text(env, kApiSalt);
    EXPECT_EQ(text.size(), 93u);
    EXPECT_EQ(env["s"], md5_hex(text));
}

// Input that already fills a block still gets a full 16-byte padding block. The result is 32
// bytes, or 44 Base64 characters.
TEST_F(EnvelopeTest, SixteenByteJsonGetsAWholePaddingBlock) {
    Json fields = {{"a", "12345678"}};  // {"a":"12345678"} is 16 bytes
    const Json env = log_ed(fields);
    EXPECT_EQ(env["d"], "Y4ZISp3BqZgUoxnSTDHp9JTyqQJ86vFqI12Epx+waUg=");
}

TEST_F(EnvelopeTest, RequestJsonIsAsciiAndKeepsMemberOrder) {
    Json fields = Json::object();
    fields["z"] = "\xe4\xb8\xad\n/";
    fields["token"] = "t";
    fields["a"] = Json{{"emoji", "\xf0\x9f\x98\x80"}};
    const Json env = log_ed(fields);
    const std::string plain =
        decipher(CipherPurpose::BackendRequest, base64_decode(env["d"].get<std::string>()));
    EXPECT_EQ(plain, R"({"z":"\u4e2d\n/","a":{"emoji":"\ud83d\ude00"}})");
}

// Over 2000 draws, n must stay within 1,000,000,000 to 9,000,000,000 and come within 100,000,000
// of each end. s must always be 32 lower-case hex digits.
TEST_F(EnvelopeTest, RandomNumberCoversTheRangeWithTenDigits) {
    std::int64_t low = 9000000000;
    std::int64_t high = 1000000000;
    for (int i = 0; i < 2000; ++i) {
        Json fields = Json::object();
        const Json env = log_ed(fields);
        const std::int64_t n = env["n"].get<std::int64_t>();
        ASSERT_GE(n, 1000000000);
        ASSERT_LE(n, 9000000000);
        low = std::min(low, n);
        high = std::max(high, n);
        const std::string s = env["s"].get<std::string>();
        ASSERT_EQ(s.size(), 32u);
        ASSERT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
    EXPECT_LT(low, 1100000000);
    EXPECT_GT(high, 8900000000);
}

// The token is removed before enciphering fails, so after the throw the caller's fields no longer
// hold it.
TEST_F(EnvelopeTest, BadKeyFailsToTheCallerAfterTheTokenIsTaken) {
    auto settings = test::known_install_settings();
    settings.api_aes_key = "";
    test::install_test_settings(settings);
    Json fields = {{"token", "t"}, {"a", 1}};
    EXPECT_THROW(log_ed(fields), Failure);
    EXPECT_EQ(fields, (Json{{"a", 1}}));
}

// Replies enciphered with openssl under the api key and IV.
TEST_F(EnvelopeTest, DecipheredReplyDataIsParsed) {
    // The third reply is cipher_test's backend_reply answer, so log_dd deciphers with the same key
    // and IV as CipherPurpose::BackendReply.
    const std::pair<const char*, Json> cases[] = {
        {"aCpL7lsBCVXe7Ug6C+Oe+vpdWKHYITvMSR/wCLpp+3E=",
         Json{{"uid", 7}, {"name", "\xe4\xb8\xad\xe6\x96\x87"}}},
        {"fnFm2SljelKE4FwtZXnT1g==", Json::array({1, "x"})},
        {"0+cTNN2EwTgm4gTHfdOdXQ==", Json(5)},
        {"7GLCkUDTyxgNGAZmUON81w==", Json("\xe4\xb8\xad")},
    };
    for (const auto& [data, expected] : cases) {
        const Json got = log_dd(Json(data));
        EXPECT_EQ(got, expected) << data;
        // Comparing the compact text as well catches differences in number type and key order that
        // equality could miss.
        EXPECT_EQ(json_text(got, JsonSeparators::Compact, false),
                  json_text(expected, JsonSeparators::Compact, false));
    }
    // With false, the deciphered text comes back as a JSON string without being parsed.
    EXPECT_EQ(log_dd(Json("0+cTNN2EwTgm4gTHfdOdXQ=="), false), Json("5"));
    EXPECT_TRUE(new_log_messages().empty());
}

// Each value comes back with its own type; for example 0.0 stays a float and does not become the
// integer 0.
TEST_F(EnvelopeTest, FalsyReplyDataIsReturnedUnchanged) {
    for (const Json& v : {Json(""), Json(nullptr), Json(0), Json(false), Json::object(),
                          Json::array(), Json(0.0)}) {
        const Json got = log_dd(v);
        EXPECT_EQ(got, v);
        EXPECT_EQ(got.type(), v.type());
    }
    EXPECT_TRUE(new_log_messages().empty());
}

// Each failing input must give null and exactly one ERROR line starting with the shown prefix.
// When a full message is listed, it also carries the failure kind, its text and the data itself.
TEST_F(EnvelopeTest, EveryDecipherFailureWritesOneErrorLineAndGivesNothing) {
    struct Case {
        Json data;
        std::string message;  // "" when only the prefix is checked
    };
    const Case cases[] = {
        {Json("\xe4\xb8\xad\xe6\x96\x87"),
         "数据解析失败(ValueError('string argument should contain only ASCII characters'))："
         "\xe4\xb8\xad\xe6\x96\x87"},
        {Json("YWJj"), ""},                      // 3 bytes: not whole blocks
        {Json("yErwthNDXV2RgoAam9kyCw=="), ""},  // deciphers to the empty text: not JSON
        {Json("LmjyxJtxVO29jqBOVN0SOw=="), ""},  // made under the web key
        {Json(5), "数据解析失败(TypeError("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data.dump());
        mark();
        EXPECT_TRUE(log_dd(c.data).is_null());
        const auto messages = new_log_messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(new_log_levels(), std::vector<std::string>{"ERROR"});
        EXPECT_EQ(messages[0].rfind("数据解析失败(", 0), 0u) << messages[0];
        if (!c.message.empty()) {
            EXPECT_EQ(messages[0].rfind(c.message, 0), 0u) << messages[0];
        }
    }
}

}  // namespace
}  // namespace roomcore
