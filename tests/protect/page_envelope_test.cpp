/*
 * Checks two functions that carry page data. log_ejd writes the data again as compact JSON,
 * enciphers it for page requests and Base64-encodes it as d, then adds the token w, the
 * millisecond time t, n and an MD5 signature s. log_djd turns such Base64 text back into JSON
 * text. The fixture pins the wall clock so t is known, and rebuilds the signed text to check s.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/app/config.h"
#include "core/common/clock.h"
#include "core/common/json_text.h"
#include "core/protect/cipher.h"
#include "core/protect/page_envelope.h"
#include "tests/protect/protect_env.h"

namespace roomcore {
namespace {

constexpr const char* kWebSalt = "WebSalt#0012";

class PageEnvelopeTest : public test::ProtectTest {
protected:
    void SetUp() override {
        ProtectTest::SetUp();
        // 1700000000.5 s makes t equal 1700000000500 ms.
        clock::set_wall_clock_for_tests([] { return 1700000000.5; });
    }
    void TearDown() override {
        // Clears the pinned clock before the shared teardown runs.
        clock::set_wall_clock_for_tests(nullptr);
        ProtectTest::TearDown();
    }
    // The signature's input: d, w, t and n joined by underscores, then the salt; s must equal
    // md5_hex of this text.
    static std::string signed_text(const Json& env) {
        return env["d"].get<std::string>() + "_" + env["w"].get<std::string>() + "_" +
               std::to_string(env["t"].get<std::int64_t>()) + "_" +
               std::to_string(env["n"].get<std::int64_t>()) + "_" + kWebSalt;
    }
    // Undoes d by Base64-decoding it and then deciphering under the page-request purpose, which
    // gives the request JSON.
    static std::string plain_of(const Json& env) {
        return decipher(CipherPurpose::PageRequest, base64_decode(env["d"].get<std::string>()));
    }
};

TEST_F(PageEnvelopeTest, PageTextIsWrittenAgainCompactAndEnciphered) {
    config().set("/token", "host-token");
    // The page wrote blanks, a 2.50 and Chinese text; the request JSON has none of that.
    const Json page = parse_json(R"({"b": [1, 2.50, null, true], "a": "中"})");
    const Json env = log_ejd(page);
    // Known answer from openssl over {"b":[1,2.5,null,true],"a":"\u4e2d"}.
    EXPECT_EQ(env["d"], "tBXzKw8QrktTdEVaBoN3x0lOdPEZvphYEBigt0YwWNvAjjYRzraNJah6IrszwDqm");
    EXPECT_EQ(env["w"], "host-token");
    EXPECT_EQ(env["t"], 1700000000500);
    EXPECT_EQ(env["s"], md5_hex(signed_text(env)));
    // The caller's value is left unchanged by log_ejd.
    EXPECT_EQ(page, parse_json(R"({"b": [1, 2.50, null, true], "a": "中"})"));
}

TEST_F(PageEnvelopeTest, BeforeSignInTheTokenPlaceIsEmpty) {
    const Json env = log_ejd(Json{{"a", 1}});
    EXPECT_EQ(env["w"], "");
    const std::string text = signed_text(env);
    // With no token, d is followed directly by two underscores.
    EXPECT_NE(text.find(env["d"].get<std::string>() + "__"), std::string::npos);
    EXPECT_EQ(env["s"], md5_hex(text));
}

TEST_F(PageEnvelopeTest, EmptyOrFalsePageDataGivesNoCipherText) {
    // Each of these empty or false values gives an empty d, yet the signature still covers it.
    for (const Json& v :
         {Json(""), Json::object(), Json::array(), Json(0), Json(false), Json(nullptr)}) {
        const Json env = log_ejd(v);
        EXPECT_EQ(env["d"], "") << v.dump();
        EXPECT_EQ(env["s"], md5_hex(signed_text(env)));
    }
}

TEST_F(PageEnvelopeTest, ValuesAreEncipheredAsTheyAreIncludingAToken) {
    config().set("/token", "host-token");
    const std::pair<std::string, std::string> cases[] = {
        {R"({"token":"page","x":1})", R"({"token":"page","x":1})"},
        {R"("中文")", R"("\u4e2d\u6587")"},
        {"[1e2, 123456789012345678901234567890]", "[100.0,123456789012345678901234567890]"},
        {"7", "7"},
    };
    for (const auto& [page_text, request_json] : cases) {
        const Json env = log_ejd(parse_json(page_text));
        EXPECT_EQ(plain_of(env), request_json) << page_text;
        EXPECT_EQ(env["w"], "host-token");
    }
}

TEST_F(PageEnvelopeTest, DecipherGivesTheTextUnparsed) {
    EXPECT_EQ(log_djd(""), "");
    EXPECT_EQ(log_djd("S+otIDtICNdHq/TvMlP8W8Oy7Yt3ESpRqBrxptFJw6w="),
              "{\"a\":1,\"\xe5\x90\x8d\":\"\xe5\x80\xbc\"}");
}

TEST_F(PageEnvelopeTest, DecipherFailuresGoToTheCallerAndLogNothing) {
    // Each bad input throws a Failure to the caller. The fixture marked the log in SetUp, so an
    // empty new_log_messages shows that none of the failures were logged.
    for (const std::string bad : {"\xe4\xb8\xad", "YWJj", "not base64 at all!"}) {
        EXPECT_THROW(log_djd(bad), Failure) << bad;
    }
    EXPECT_TRUE(new_log_messages().empty());
}

}  // namespace
}  // namespace roomcore
