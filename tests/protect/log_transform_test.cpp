#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <thread>
#include <vector>

#include "core/app/config.h"
#include "core/common/failure.h"
#include "core/common/text_head.h"
#include "core/protect/cipher.h"
#include "core/protect/log_transform.h"
#include "tests/protect/protect_env.h"
#include "tests/support/log_decode.h"

namespace roomcore {
namespace {

using LogTransformTest = test::ProtectTest;

// Reference results from an independent Python rendering of the same layers (zlib.compress at
// level 6, base64) with the same letter-and-digit table.
const std::pair<std::string, std::string> kKnown[] = {
    {"", "eJwDAAAAAAE="},
    {"hello", "eJxLznAHwpQM1wwAFAwDow=="},
    {"登录失败：ConnectionError('x')",
     "eJwVx6ENwDAMBMCVCn+BqDIw8wa25CcpsX7/pODAhcEWLjMkb1AuJoOOzaL4b/"
     "vE26ka76WnfUoVX5e6I6ADP7EYvg=="},
    {"line1\nline2", "eJzzzE3JKM0IyXDPKC4wgLMBYJ4IXw=="},
};

TEST_F(LogTransformTest, MatchesTheReferenceAndDecodesBack) {
    for (const auto& [text, expected] : kKnown) {
        EXPECT_EQ(enc_log(text), expected) << text;
        EXPECT_EQ(test::decode_log_text(expected), text);
    }
}

TEST_F(LogTransformTest, OnByDefaultWithOrWithoutMarker) {
    EXPECT_EQ(enc_log("hello"), "eJxLznAHwpQM1wwAFAwDow==");
    EXPECT_EQ(enc_log("hello", "enc"), "eJxLznAHwpQM1wwAFAwDow==");
    EXPECT_EQ(enc_log("hello", "x"), "eJxLznAHwpQM1wwAFAwDow==");
}

// A text longer than a log text may be keeps its head and says how much was cut, transformed or
// not; the head with its note is itself over the bound and must not be cut again.
TEST_F(LogTransformTest, ALongTextKeepsItsHeadWithTheNote) {
    std::string text;
    while (text.size() < 300 * 1024)
        text += "房间消息x";
    const std::string head = text_head(text, kMostLogTextBytes);
    ASSERT_GT(head.size(), kMostLogTextBytes);
    EXPECT_NE(head.find("...(后略"), std::string::npos);
    EXPECT_EQ(test::decode_log_text(enc_log(text)), head);
    EXPECT_EQ(test::decode_log_text(enc_log(text, "enc")), head);
    config().set("/is_enc_log", 0);
    EXPECT_EQ(enc_log(text), head);
    EXPECT_EQ(enc_log(text, "x"), head);
}

TEST_F(LogTransformTest, WhenOffOnlyTheExactMarkerForcesIt) {
    config().set("/is_enc_log", 0);
    const std::string text = "  密码错误 \n";
    EXPECT_EQ(enc_log(text), text);
    EXPECT_EQ(test::decode_log_text(enc_log(text, "enc")), text);
    for (const char* other : {"ENC", "Enc", " enc", "enc ", "", "encx"}) {
        EXPECT_EQ(enc_log(text, other), text) << "marker '" << other << "'";
    }
}

TEST_F(LogTransformTest, ResultIsOneLineOfBase64AtLeastTwelveLong) {
    const std::vector<std::string> texts = {"", "a\r\nb\nc", std::string(5000, 'x'),
                                            std::string("\0\x01", 2)};
    for (const std::string& text : texts) {
        const std::string out = enc_log(text);
        EXPECT_GE(out.size(), 12u);
        EXPECT_EQ(out.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  std::string::npos);
        EXPECT_EQ(test::decode_log_text(out), text);
    }
}

// The transform rebuilt from zlib's one-call compressor: hex of the bytes read backwards, mapped,
// compressed at level 6, Base64.
std::string reference_transform(const std::string& text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (auto it = text.rbegin(); it != text.rend(); ++it) {
        const auto b = static_cast<unsigned char>(*it);
        hex += kHex[b & 0xF];
        hex += kHex[b >> 4];
    }
    const std::string mapped = text_transform(hex);
    uLongf size = compressBound(static_cast<uLong>(mapped.size()));
    std::string stream(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(stream.data()), &size,
                        reinterpret_cast<const Bytef*>(mapped.data()),
                        static_cast<uLong>(mapped.size()), 6),
              Z_OK);
    stream.resize(size);
    return base64_encode(stream);
}

// Lengths on both sides of the checksum's steps (16 bytes of text give 32 of hex) and blocks
// (2,768 bytes give 5,536), with every byte value, so that the checksum sums stay large.
TEST_F(LogTransformTest, SameStreamAsZlibsOwnCompressorAtEveryLength) {
    for (const std::size_t size :
         {0, 1, 15, 16, 17, 31, 32, 33, 100, 767, 2767, 2768, 2769, 2784, 5536, 6000, 40000}) {
        std::string text(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            text[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
        EXPECT_EQ(enc_log(text), reference_transform(text)) << size << " bytes";
        const std::string all_high(size, '\xFF');
        EXPECT_EQ(enc_log(all_high), reference_transform(all_high)) << size << " bytes of FF";
    }
}

TEST_F(LogTransformTest, SameResultOnEveryThread) {
    const std::string text = "线程 thread 42";
    const std::string expected = enc_log(text);
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&, i] {
            for (int k = 0; k < 200; ++k) {
                if (enc_log(text) != expected)
                    return;
            }
            results[i] = enc_log(text);
        });
    }
    for (auto& t : threads)
        t.join();
    for (const auto& r : results)
        EXPECT_EQ(r, expected);
}

TEST_F(LogTransformTest, ConsoleLinesShowTheirMessagesPlain) {
    const std::string secret = enc_log("登录失败：ConnectionError('x')");
    const struct {
        std::string line;
        std::string shown;
    } cases[] = {
        {"ERROR:root:" + secret, "ERROR:root:登录失败：ConnectionError('x')"},
        {"WARNING:root:" + secret + "\r", "WARNING:root:登录失败：ConnectionError('x')\r"},
        // Plain messages, other programs' lines and lookalikes stay as they are.
        {"INFO:root:Version 2.1.01", "INFO:root:Version 2.1.01"},
        {"INFO:root:eJxLznAHwpQM1wwAFAwDow", "INFO:root:eJxLznAHwpQM1wwAFAwDow"},
        {"js: path " + secret, "js: path " + secret},
        {"Info:root:" + secret, "Info:root:" + secret},
        {":root:" + secret, ":root:" + secret},
        {"ALSA lib conf.c:5180:(x) error", "ALSA lib conf.c:5180:(x) error"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(console_line_plain(c.line), c.shown) << c.line;
}

TEST(TextTransform, IsFileNameSafeAndReversible) {
    const std::string inputs[] = {
        "554433221100",  // a reversed, upper-cased adapter address
        "AB:CD.e_\xe4\xb8\xad",
        "",
        std::string("\x00\xff/\\.", 5),
    };
    for (const auto& in : inputs) {
        const std::string out = text_transform(in);
        EXPECT_EQ(out.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_"),
                  std::string::npos)
            << out;
        EXPECT_EQ(text_transform_inverse(out), in);
    }
    // Reference from the Python rendering of the same table.
    EXPECT_EQ(text_transform("AB:CD.e_\xe4\xb8\xad"), "Wb_3Aqx_2Eu_5F_E4_B8_AD");
    EXPECT_EQ(text_transform("001122334455"), "pp00IImmMMdd");
}

TEST(TextTransform, InverseRejectsWhatTheTransformCannotGive) {
    for (const char* bad : {".", "_4", "_4x", "_41", "a-b", "_e4"}) {
        EXPECT_THROW(text_transform_inverse(bad), Failure) << bad;
    }
}

}  // namespace
}  // namespace roomcore
