#include <gtest/gtest.h>

#include <string>

#include "core/protect/query_signer.h"
#include "tests/protect/protect_env.h"

namespace roomcore {
namespace {

using QuerySignerTest = test::ProtectTest;

// Sorted texts and signatures computed with Python (json, hashlib.md5) and the salt "QuerySalt#12".
struct SignCase {
    const char* input;
    const char* sorted;
    const char* signature;
};

TEST_F(QuerySignerTest, SignsJsonObjectsAndQueryTexts) {
    const SignCase cases[] = {
        {"{}", "", "9589b034e1456a91"},
        {R"({"b":"2","a":1})", "a=1&b=2", "1c2e2233e95d267b"},
        // A JSON member named "sign" takes part; values in their plain forms.
        {R"({"sign":"x","a":1.5,"c":true,"d":null})", "a=1.5&c=True&d=None&sign=x",
         "32b0db758b9c9a9a"},
        // JSON names sort before their extensions; whole query pieces compare "-" below "=".
        {R"({"ab":1,"a-":2,"a":3})", "a=3&a-=2&ab=1", "51ab9f85eb87c4dd"},
        {"ab=1&a-=2&a=3", "a-=2&a=3&ab=1", "3a4a7a4d0283200b"},
        {"b=2&&a=1&", "&&a=1&b=2", "935d78c089a05199"},
        {"design=1&x=signal&Sign=1&a=1", "Sign=1&a=1", "fb3d3a2b5c3869d2"},
        {"a=1&a=1", "a=1&a=1", "c624c435643a93e9"},
        {R"({"a":1,"a":2})", "a=2", "fcbc05590e26a5fd"},
        {"q=%E4%B8%AD+x&p=1", "p=1&q=%E4%B8%AD+x", "aa4ebf1205cb395b"},
        {R"({"n":12345678901234567890123,"f":1e-05,"g":1E2,"m":-7})",
         "f=1e-05&g=100.0&m=-7&n=12345678901234567890123", "425cc6ada26b8761"},
        {R"({"l":[1,"a",{"k":"v"}],"中":"文"})", "l=[1, 'a', {'k': 'v'}]&中=文",
         "15e1ef93a35dedd6"},
        {"not json & also=2", " also=2&not json ", "765b322d2b60e067"},
        {R"({"big":1.5e16,"x":0.0001})", "big=1.5e+16&x=0.0001", "7df6a4cf3b2efa5e"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        ::testing::internal::CaptureStdout();
        const std::string signature = log_gas(c.input);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(signature, c.signature);
        EXPECT_EQ(out, std::string(c.sorted) + "&sign=" + c.signature + "\n");
    }
}

TEST_F(QuerySignerTest, EmptyTextGivesNoSignatureAndWritesNothing) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(log_gas(""), "");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// JSON nested past what any text is read to cannot be read, so it is signed as any other such
// text: split at "&" and sorted, never walked. The signature from md5sum.
TEST_F(QuerySignerTest, ATextNestedTooDeepIsSignedAsAQueryText) {
    const std::string nested = std::string(600, '[') + "1" + std::string(600, ']');
    const std::string input = R"({"a":)" + nested + R"(,"b&c":1})";
    const std::string sorted = R"(c":1}&{"a":)" + nested + R"(,"b)";
    std::string signature;
    ::testing::internal::CaptureStdout();
    EXPECT_NO_THROW(signature = log_gas(input));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(signature, "72049642365be058");
    EXPECT_EQ(out, sorted + "&sign=72049642365be058\n");
}

TEST_F(QuerySignerTest, JsonThatIsNotAnObjectFailsToTheCaller) {
    for (const char* input : {"5", "\"a=1\"", "[1,2]", "true", "false", "null", "-1.5e3"}) {
        ::testing::internal::CaptureStdout();
        try {
            log_gas(input);
            ADD_FAILURE() << "no failure for " << input;
        } catch (const Failure& f) {
            EXPECT_EQ(f.kind(), "TypeError") << input;
        }
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << input;
    }
}

}  // namespace
}  // namespace roomcore
