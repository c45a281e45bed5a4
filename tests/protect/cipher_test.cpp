/*
 * Checks the protect primitives against fixed answers. It covers AES-128-CBC enciphering and
 * deciphering for each CipherPurpose, MD5 hex digests, Base64 decoding that is lenient about stray
 * characters but strict about fill, Base64 encoding, and hex coding. The cipher tests run under
 * the ProtectTest fixture. The key-length test installs its own settings first.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/app/install_settings.h"
#include "core/protect/cipher.h"
#include "tests/protect/protect_env.h"
#include "tests/support/test_env.h"

namespace roomcore {
namespace {

using test::ProtectTest;

// Known answers: `openssl enc -aes-128-cbc -K <key> -iv <iv> -nopad` over the padded plain text,
// then Base64.
struct PurposeCase {
    // Becomes the instantiated test's name suffix through the lambda at the end of
    // INSTANTIATE_TEST_SUITE_P.
    const char* name;
    CipherPurpose purpose;
    std::string plain;
    std::string cipher_base64;
};

// Joins the ProtectTest fixture to the parameter table, so each known answer runs with that
// fixture's setup.
class PurposeTable : public ProtectTest, public ::testing::WithParamInterface<PurposeCase> {};

TEST_P(PurposeTable, EnciphersWithThePurposeKeyAndIv) {
    const PurposeCase& c = GetParam();
    // Checks both directions. The cipher text must match as Base64, and the decoded answer must
    // decipher back to exactly the plain text, with the padding removed.
    EXPECT_EQ(base64_encode(encipher(c.purpose, c.plain)), c.cipher_base64);
    EXPECT_EQ(decipher(c.purpose, base64_decode(c.cipher_base64)), c.plain);
}

// The sound_cache plain text is built with an explicit length of 6 because it starts with a NUL
// byte. A char-pointer constructor would stop at that byte and give an empty string.
INSTANTIATE_TEST_SUITE_P(
    KnownAnswers, PurposeTable,
    ::testing::Values(
        PurposeCase{"backend_request", CipherPurpose::BackendRequest,
                    R"({"mobile":"13800000000","_":0.5})",
                    "p7N7wnMyEaknIq98yTZ0goS0bScANiCl+ZFgHHX3eVp6h8DcDSk+U6mvr9ZJ6ShA"},
        PurposeCase{"backend_reply", CipherPurpose::BackendReply, "5", "0+cTNN2EwTgm4gTHfdOdXQ=="},
        PurposeCase{"page_request", CipherPurpose::PageRequest,
                    "{\"a\":1,\"\xe5\x90\x8d\":\"\xe5\x80\xbc\"}",
                    "S+otIDtICNdHq/TvMlP8W8Oy7Yt3ESpRqBrxptFJw6w="},
        PurposeCase{"page_html", CipherPurpose::PageHtml, "<html>\xe9\xa1\xb5</html>",
                    "R+G8Vf4N+NCF8jX5kaF6IbiELst0JDHkj3ZaWC/sbjk="},
        PurposeCase{"saved_login", CipherPurpose::SavedLogin, "user", "SbtTvoZERRSnzTxCg9iUgg=="},
        PurposeCase{"robot_secret", CipherPurpose::RobotSecret, "ck=abc; sid=1@@@dev-42",
                    "AVF27PMmYjCZi+169Z29Cv3zlSlz8hXrFYen8cSm7W8="},
        PurposeCase{"sound_cache", CipherPurpose::SoundCache, std::string("\x00\x01RIFF", 6),
                    "Y4FxXThhNPYRbvihefx2Zw=="}),
    [](const auto& info) { return std::string(info.param.name); });

// Equal cipher texts for equal input show there is no per-call random IV. Different outputs for
// the two purposes show each purpose enciphers differently.
TEST_F(ProtectTest, SamePlainTextGivesSameCipherTextAndKeysDiffer) {
    const std::string plain = "{\"uid\":7}";
    EXPECT_EQ(encipher(CipherPurpose::BackendRequest, plain),
              encipher(CipherPurpose::BackendRequest, plain));
    EXPECT_NE(encipher(CipherPurpose::BackendRequest, plain),
              encipher(CipherPurpose::PageRequest, plain));
}

// 20 bytes is not a multiple of the 16-byte AES block, so the input is refused before any padding
// is read.
TEST_F(ProtectTest, DecipherRejectsPartialBlocks) {
    try {
        decipher(CipherPurpose::BackendReply, std::string(20, 'x'));
        FAIL() << "no failure";
    } catch (const Failure& f) {
        // kind() is compared as text, so the failure class is named by string rather than by a C++
        // type.
        EXPECT_EQ(f.kind(), "ValueError");
    }
    // Nothing at all deciphers to nothing, which has no padding byte to read.
    EXPECT_THROW(decipher(CipherPurpose::BackendReply, ""), Failure);
}

// The key setting is stored as Base64 and must decode to the 16 bytes AES-128 needs.
TEST_F(ProtectTest, KeySettingThatIsNotSixteenBytesFailsWithoutShowingIt) {
    auto settings = test::known_install_settings();
    settings.pd_aes_key = "c2hvcnQ=";  // "short"
    test::install_test_settings(settings);
    try {
        encipher(CipherPurpose::RobotSecret, "x");
        FAIL() << "no failure";
    } catch (const Failure& f) {
        EXPECT_EQ(f.kind(), "ValueError");
        // The message must name the setting but must not contain its value. The check looks for
        // the Base64 text without its fill.
        EXPECT_NE(std::string(f.what()).find("pd_aes_key"), std::string::npos);
        EXPECT_EQ(std::string(f.what()).find("c2hvcnQ"), std::string::npos);
    }
}

// Known answers from md5sum.
TEST(Md5, MatchesReferenceDigests) {
    // The last input has the envelope's signed-text shape with empty data and token: "__", a
    // 13-digit time, a 10-digit number and the salt.
    const std::pair<std::string, std::string> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"\xe4\xb8\xad\xe6\x96\x87", "a7bac2239fcdcb3a067903d8077c4a07"},
        {"__1700000000000_1000000000_ApiSalt#10", "22cb7636d3d7189b0cb883d0bdc34b58"},
    };
    for (const auto& [input, digest] : cases)
        EXPECT_EQ(md5_hex(input), digest) << input;
}

// Expected results from Python's base64.b64decode on the same texts.
struct Base64Case {
    std::string text;
    // Chooses how bytes_or_message is read: as the decoded bytes when true, or as the exact
    // failure text when false.
    bool ok;
    std::string bytes_or_message;
};

// Spaces, newlines, "!" and fill met before a group can close are skipped. A fill that completes a
// group ends decoding, so "YQ==YWJj" gives "a". Three data characters with no fill fail on
// padding, and a single data character fails on the count. Non-ASCII text is refused before
// decoding starts.
TEST(Base64, DecodesLenientlyButChecksTheFill) {
    const Base64Case cases[] = {
        {"", true, ""},
        {"YWJj", true, "abc"},
        {"YW Jj\n", true, "abc"},
        {"YWI=", true, "ab"},
        {"YQ==", true, "a"},
        {"YQ==YWJj", true, "a"},  // data after a completing fill is ignored
        {"YWJj!", true, "abc"},
        {"=YWJj", true, "abc"},
        {"YW=I=", true, "ab"},
        {"Y=WI=", true, "ab"},
        {"YWI", false, "Incorrect padding"},
        {"YQ=", false, "Incorrect padding"},
        {"Y", false,
         "Invalid base64-encoded string: number of data characters (1) cannot be 1 more than a "
         "multiple of 4"},
        {"Y===", false,
         "Invalid base64-encoded string: number of data characters (1) cannot be 1 more than a "
         "multiple of 4"},
        {"\xe4\xb8\xad\xe6\x96\x87", false, "string argument should contain only ASCII characters"},
    };
    for (const auto& c : cases) {
        if (c.ok) {
            EXPECT_EQ(base64_decode(c.text), c.bytes_or_message) << c.text;
            continue;
        }
        // Each bad text must throw a Failure of kind ValueError whose message matches word for
        // word.
        try {
            base64_decode(c.text);
            ADD_FAILURE() << "no failure for " << c.text;
        } catch (const Failure& f) {
            EXPECT_EQ(f.kind(), "ValueError");
            EXPECT_EQ(std::string(f.what()), c.bytes_or_message) << c.text;
        }
    }
}

// Three bytes make four characters. One byte makes two characters plus "==", and two bytes make
// three plus "=". "+//+" shows the standard alphabet, with "+" and "/".
TEST(Base64, EncodesWithFill) {
    EXPECT_EQ(base64_encode(""), "");
    EXPECT_EQ(base64_encode("a"), "YQ==");
    EXPECT_EQ(base64_encode("ab"), "YWI=");
    EXPECT_EQ(base64_encode("abc"), "YWJj");
    EXPECT_EQ(base64_encode(std::string("\xfb\xff\xfe", 3)), "+//+");
}

// The second argument true gives upper case. Decoding accepts mixed case, and throws on odd length
// or non-hex digits.
TEST(Hex, EncodesAndDecodesBothCases) {
    EXPECT_EQ(hex_encode(std::string("\x00\xab\x10", 3)), "00ab10");
    EXPECT_EQ(hex_encode(std::string("\x00\xab\x10", 3), true), "00AB10");
    EXPECT_EQ(hex_decode("00aB10"), std::string("\x00\xab\x10", 3));
    EXPECT_THROW(hex_decode("abc"), Failure);
    EXPECT_THROW(hex_decode("zz"), Failure);
}

}  // namespace
}  // namespace roomcore
