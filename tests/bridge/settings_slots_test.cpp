// Room binding and bot settings slots against the fake backend.

#include <gtest/gtest.h>

#include "core/app/config.h"
#include "core/bridge/custom_slot.h"
#include "core/common/json_text.h"
#include "tests/bridge/slot_fixture.h"

namespace roomcore::test {
namespace {

using SettingsSlotsTest = SlotTest;

// Builds the backend's settings record. The room record goes under "bindRoomInfo" with
// "isBindRoom", and "extra" stands for any member the slot should pass through.
Json stored_settings(const Json& room_data) {
    return {{"general", {{"g", 1}}},
            {"switch", {{"welcome", 1}, {"thanks", 0}}},
            {"bindRoomInfo", {{"isBindRoom", 1}, {"data", room_data}}},
            {"extra", "kept"}};
}

// "general" is stored but removed from the reply, "extra" passes through, and "switch" replaces
// the stored map whole. "bindRoomInfo" is stored under /bind, with "isBindRoom" renamed to "bind".
TEST_F(SettingsSlotsTest, StoredSettingsReplaceTheSubMapsAndHideGeneral) {
    const Json room = {{"rid", 1001}, {"uid", 5}, {"kid", 6}, {"nickname", "房间"}, {"picUrl", ""}};
    backend->on("/api_2.0/grc",
                FakeBackend::json(FakeBackend::service_reply(0, "", stored_settings(room))));
    const Json reply = reply_of(slot->get_robot_settings(QString()));
    EXPECT_EQ(reply["error"], 0);
    EXPECT_FALSE(reply["data"].contains("general"));
    EXPECT_EQ(reply["data"]["extra"], "kept");
    EXPECT_EQ(config().get("/general"), Json({{"g", 1}}));
    EXPECT_EQ(config().get("/switch"), Json({{"welcome", 1}, {"thanks", 0}}));
    EXPECT_EQ(config().get("/bind"), Json({{"bind", 1}, {"data", room}}));

    // An empty or false room record leaves an empty "data" map.
    for (const Json& empty : {Json(""), Json(false), Json::object()}) {
        backend->on("/api_2.0/grc",
                    FakeBackend::json(FakeBackend::service_reply(0, "", stored_settings(empty))));
        const QString reply = slot->get_robot_settings(QString());
        EXPECT_EQ(config().get("/bind/data"), Json::object())
            << empty.dump() << reply.toStdString();
    }
}

// An HTTP 500 answers the bare text "{}", and a backend refusal passes on its message. An accepted
// answer that lacks the needed members gives error 5001. None of the three changes any setting.
TEST_F(SettingsSlotsTest, StoredSettingsFailuresChangeNothing) {
    const Json before = config().snapshot();
    backend->on("/api_2.0/grc", ScriptedReply{500, "", "text/plain", {}});
    EXPECT_EQ(slot->get_robot_settings(QString()), QStringLiteral("{}"));

    backend->on("/api_2.0/grc", FakeBackend::json(FakeBackend::service_reply(8, "未登录", "")));
    EXPECT_EQ(reply_of(slot->get_robot_settings(QString()))["msg"], "未登录");

    // An accepted answer without what the settings need is refused as a whole.
    backend->on("/api_2.0/grc",
                FakeBackend::json(FakeBackend::service_reply(0, "", {{"switch", {}}})));
    EXPECT_EQ(reply_of(slot->get_robot_settings(QString()))["error"], 5001);
    EXPECT_EQ(config().snapshot(), before);
}

// Each refused argument is echoed in "data". Non-JSON gives error 1; anything that parses, an
// empty object included, is still refused with error 2. Only one of the six refusals writes the
// failure line, and /bind is left as it was.
TEST_F(SettingsSlotsTest, PageRoomRecordIsCheckedBeforeItIsStored) {
    const Json old_bind = config().get("/bind");
    const struct {
        const char* argument;
        int error;
        const char* msg;
    } refused[] = {
        {"not json", 1, "绑定失败，房间信息错误！"}, {"{}", 2, "绑定失败，房间信息错误！"},
        {"[]", 2, "绑定失败，房间信息错误！"},       {"0", 2, "绑定失败，房间信息错误！"},
        {"null", 2, "绑定失败，房间信息错误！"},     {R"("text")", 2, "绑定失败，房间信息错误！"},
    };
    for (const auto& c : refused) {
        const Json reply = reply_of(slot->update_bind_room_data(QString::fromUtf8(c.argument)));
        EXPECT_EQ(reply, Json({{"error", c.error}, {"msg", c.msg}, {"data", c.argument}}))
            << c.argument;
    }
    EXPECT_EQ(logged("更新绑定房间信息失败("), 1);
    EXPECT_EQ(config().get("/bind"), old_bind);

    // An accepted record replaces /bind whole, even one holding nothing but "bind"; the change is
    // logged, reading 0 -> 0 here.
    const Json accepted = reply_of(slot->update_bind_room_data(QStringLiteral(R"({"bind": 1})")));
    EXPECT_EQ(accepted, Json({{"error", 0}, {"msg", "绑定成功"}, {"data", ""}}));
    EXPECT_EQ(config().get("/bind"), Json({{"bind", 1}}));
    EXPECT_EQ(logged("更换绑定房间：0 -> 0"), 1);
}

// With /status at 0 or 1 the record is refused before it is read, so even non-JSON gets the
// stop-first message with empty data and no failure line.
TEST_F(SettingsSlotsTest, RoomRecordIsRefusedWhileTheBotRuns) {
    for (const int status : {0, 1}) {
        config().set("/status", status);
        const Json reply = reply_of(slot->update_bind_room_data(QStringLiteral("not json")));
        EXPECT_EQ(reply,
                  Json({{"error", 1}, {"msg", "绑定失败，请先停止场控后重试！"}, {"data", ""}}));
    }
    EXPECT_EQ(logged("更新绑定房间信息失败"), 0);
}

// The slot answers an empty string and stores the value under /switch/<option> whether or not the
// backend accepts; the option name is sent as "type".
TEST_F(SettingsSlotsTest, SettingChangeIsKeptEvenWhenTheBackendRefuses) {
    backend->on("/api_2.0/rc", FakeBackend::json(FakeBackend::service_reply(1, "失败", "")));
    EXPECT_EQ(slot->update_settings(QStringLiteral(R"({"option": "new_key", "value": [1, "二"]})")),
              QString());
    EXPECT_EQ(config().get("/switch/new_key"), Json::parse(R"([1, "二"])"));
    ASSERT_EQ(backend->count("/api_2.0/rc"), 1u);
    EXPECT_EQ(backend->requests_to("/api_2.0/rc")[0].data["type"], "new_key");
}

// A whole number of 309 digits or more, past a double's range, is kept as the number it is, as
// shorter ones are, and goes to the backend with its digits.
TEST_F(SettingsSlotsTest, SettingOfAWholeNumberPastADoublesRangeIsKept) {
    backend->on("/api_2.0/rc", FakeBackend::json(FakeBackend::service_reply(0, "", "")));
    const std::string numbers[] = {"1" + std::string(308, '0'), "2" + std::string(308, '0'),
                                   "-" + std::string(400, '9')};
    for (const std::string& number : numbers) {
        SCOPED_TRACE(number.substr(0, 10) + "… " + std::to_string(number.size()));
        const std::string change = R"({"option": "thanks_coin", "value": )" + number + "}";
        EXPECT_EQ(slot->update_settings(QString::fromStdString(change)), QString());
        EXPECT_EQ(json_text(config().get("/switch/thanks_coin"), JsonSeparators::Compact, true),
                  number);
        const auto requests = backend->requests_to("/api_2.0/rc");
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(json_text(requests.back().data["data"], JsonSeparators::Compact, true), number);
    }
    EXPECT_EQ(backend->count("/api_2.0/rc"), std::size(numbers));
    EXPECT_EQ(logged("更新场控设置失败("), 0);
}

// A change missing either member, a non-JSON argument and a non-object argument each write one
// failure line. None of them changes /switch or calls the backend.
TEST_F(SettingsSlotsTest, MalformedSettingChangeIsLoggedAndChangesNothing) {
    const Json before = config().get("/switch");
    for (const char* argument : {R"({"option": "x"})", R"({"value": 1})", "oops", "[1]"}) {
        EXPECT_EQ(slot->update_settings(QString::fromUtf8(argument)), QString()) << argument;
    }
    EXPECT_EQ(config().get("/switch"), before);
    EXPECT_EQ(logged("更新场控设置失败("), 4);
    EXPECT_EQ(backend->count("/api_2.0/rc"), 0u);
}

// The argument goes out as "rid" unchanged, the empty text included, and binding does not set
// /bind/bind. A non-JSON HTML answer gives error 5001 and one log line.
TEST_F(SettingsSlotsTest, BindRoomSendsTheTextUnchanged) {
    backend->on("/api_2.0/br", FakeBackend::json(FakeBackend::service_reply(0, "绑定成功", "")));
    EXPECT_EQ(reply_of(slot->bind_room(QString()))["msg"], "绑定成功");
    EXPECT_EQ(backend->requests_to("/api_2.0/br")[0].data["rid"], "");
    EXPECT_EQ(config().get("/bind/bind"), Json(0));

    backend->on("/api_2.0/br", ScriptedReply{200, "<html>", "text/html", {}});
    EXPECT_EQ(reply_of(slot->bind_room(QStringLiteral("42")))["error"], 5001);
    EXPECT_EQ(logged("房间绑定失败("), 1);
}

}  // namespace
}  // namespace roomcore::test
