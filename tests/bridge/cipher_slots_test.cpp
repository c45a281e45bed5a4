// Page cipher slots.

#include <gtest/gtest.h>

#include "core/app/config.h"
#include "core/bridge/custom_slot.h"
#include "tests/bridge/slot_fixture.h"

namespace roomcore::test {
namespace {

using CipherSlotsTest = SlotTest;

// Parses the slot's outer reply, expects its "error" to be 0, and parses its "data" member a
// second time, because that member holds the envelope as JSON text rather than as an object.
Json envelope_of(const QString& reply) {
    const Json outer = Json::parse(reply.toStdString());
    EXPECT_EQ(outer["error"], 0);
    return Json::parse(outer["data"].get<std::string>());
}

// Encrypts a request with token "tok" in the settings, then checks the envelope and deciphers its
// "d" member back to the original payload.
TEST_F(CipherSlotsTest, EnvelopeRoundTripsThroughTheDecipher) {
    config().set("/token", "tok");
    const QString reply = slot->encrypt_request_data(QStringLiteral(R"({"b": "中文", "a": 1})"));
    EXPECT_NE(reply.indexOf(QStringLiteral("\", \"")), -1);  // spaced separators
    const Json envelope = envelope_of(reply);
    EXPECT_EQ(envelope["w"], "tok");
    std::vector<std::string> keys;
    for (const auto& item : envelope.items())
        keys.push_back(item.key());
    // The envelope's members must come out in exactly this order when iterated, so a change in how
    // the slot builds the envelope fails here even if the values are right.
    EXPECT_EQ(keys, (std::vector<std::string>{"d", "s", "w", "t", "n"}));

    const Json plain = Json::parse(
        slot->decrypt_response_data(QString::fromStdString(envelope["d"].get<std::string>()))
            .toStdString());
    EXPECT_EQ(plain["error"], 0);
    EXPECT_EQ(plain["data"], R"({"b":"\u4e2d\u6587","a":1})");
}

// Each of the six empty, zero, false or null payloads must give an envelope whose "d" is the empty
// string rather than an encrypted value.
TEST_F(CipherSlotsTest, EmptyOrFalsePayloadsGiveAnEmptyD) {
    for (const char* payload : {"", "{}", "[]", "0", "false", "null"}) {
        EXPECT_EQ(envelope_of(slot->encrypt_request_data(QString::fromUtf8(payload)))["d"], "")
            << payload;
    }
}

TEST_F(CipherSlotsTest, FailuresGiveTheirErrorReplies) {
    // Not JSON: the text comes back unescaped.
    EXPECT_EQ(slot->encrypt_request_data(QStringLiteral("不是JSON")).toStdString(),
              R"({"error": 1, "msg": "参数错误", "data": "不是JSON"})");
    // Not decipherable: the reply is ASCII-escaped.
    for (const char* data : {"", "%%%", "QUJD"}) {
        // Three undecipherable inputs, the empty text included, each give error 1 and are echoed
        // back in "data"; comparing parsed JSON here leaves escaping aside, which the exact-text
        // check below covers.
        const Json reply =
            Json::parse(slot->decrypt_response_data(QString::fromUtf8(data)).toStdString());
        EXPECT_EQ(reply, Json({{"error", 1}, {"msg", "解析失败"}, {"data", data}})) << data;
    }
    EXPECT_EQ(slot->decrypt_response_data(QStringLiteral("密")).toStdString(),
              R"({"error": 1, "msg": "\u89e3\u6790\u5931\u8d25", "data": "\u5bc6"})");
}

// The query text lists b before a and the JSON object lists a before b, yet both must give the
// same sixteen-character sign.
TEST_F(CipherSlotsTest, ParamSignAnswersSixteenHexDigitsOrError1) {
    const Json signed_reply =
        Json::parse(slot->get_param_sign(QStringLiteral("b=2&a=1")).toStdString());
    EXPECT_EQ(signed_reply["error"], 0);
    EXPECT_EQ(signed_reply["data"].get<std::string>().size(), 16u);
    // The same parameters as a JSON object sign the same.
    EXPECT_EQ(
        Json::parse(
            slot->get_param_sign(QStringLiteral(R"({"a": 1, "b": 2})")).toStdString())["data"],
        signed_reply["data"]);

    // Every refused signing gives this reply, with an empty message and empty data.
    const Json error1 = {{"error", 1}, {"msg", ""}, {"data", ""}};
    EXPECT_EQ(Json::parse(slot->get_param_sign(QString()).toStdString()), error1);
    // A null argument is refused without writing any line that holds the failure text.
    EXPECT_EQ(logged("sign获取失败"), 0);
    for (const char* data : {"5", "[1, 2]"}) {
        EXPECT_EQ(Json::parse(slot->get_param_sign(QString::fromUtf8(data)).toStdString()), error1);
    }
    // Each of the two non-object JSON arguments writes one failure line, so the null argument
    // above stays silent while these two are logged.
    EXPECT_EQ(logged("sign获取失败("), 2);
}

}  // namespace
}  // namespace roomcore::test
