// Bot-account slots that talk to the backend only.

#include <gtest/gtest.h>

#include "core/app/config.h"
#include "core/bridge/custom_slot.h"
#include "core/protect/secret_field.h"
#include "tests/bridge/slot_fixture.h"
#include "tests/fakes/fake_platform_http.h"

namespace roomcore::test {
namespace {

using RobotAccountSlotsTest = SlotTest;

// The backend's bot record. Its "cd" holds a cookie and a device name joined by "@@@" and
// enciphered with log_epd; the slot splits them into "ck" and "dn" in the settings.
Json stored_record() {
    return {{"cd", log_epd("KuGoo=KugooID=55&t=x@@@dev-1")},
            {"et", 1900000000},
            {"uid", 9},
            {"kid", 55},
            {"level", 3},
            {"nickname", "场控"},
            {"avatar", "a.png"},
            {"more", true}};
}

// The first call fetches the record from the backend, stores the sign-in and both secrets in the
// settings, and leaves "ck" and "dn" out of the page's reply.
TEST_F(RobotAccountSlotsTest, FirstCallRestoresTheStoredAccountThenAnswersFromSettings) {
    backend->on("/api_2.0/gri",
                FakeBackend::json(FakeBackend::service_reply(0, "", stored_record())));
    const Json first = reply_of(slot->get_robot_fx_info(QString()));
    EXPECT_EQ(first["data"]["isLogin"], 1);
    EXPECT_FALSE(first["data"]["data"].contains("ck"));
    EXPECT_FALSE(first["data"]["data"].contains("dn"));
    EXPECT_EQ(first["data"]["data"]["et"], 1900000000);
    EXPECT_EQ(config().get("/robot/login"), Json(1));
    EXPECT_EQ(config().get("/robot/data/ck"), Json("KuGoo=KugooID=55&t=x"));
    EXPECT_EQ(config().get("/robot/data/dn"), Json("dev-1"));

    // The second call is answered from the settings without asking the backend again, and only the
    // five profile fields remain, so "et" and "more" are dropped.
    const Json second = reply_of(slot->get_robot_fx_info(QString()));
    EXPECT_EQ(
        second["data"]["data"],
        Json({{"uid", 9}, {"kid", 55}, {"level", 3}, {"nickname", "场控"}, {"avatar", "a.png"}}));
    EXPECT_EQ(backend->count("/api_2.0/gri"), 1u);
}

// A backend refusal passes on its code and message with a signed-out, empty account. An HTTP 500
// still answers error 0, and the account stays signed out.
TEST_F(RobotAccountSlotsTest, RefusalAndFailureLeaveTheAccountSignedOut) {
    backend->on("/api_2.0/gri", FakeBackend::json(FakeBackend::service_reply(2, "无场控账号", "")));
    EXPECT_EQ(reply_of(slot->get_robot_fx_info(QString())),
              Json({{"error", 2},
                    {"msg", "无场控账号"},
                    {"data", {{"isLogin", 0}, {"data", Json::object()}}}}));
    backend->on("/api_2.0/gri", ScriptedReply{500, "", "text/plain", {}});
    EXPECT_EQ(reply_of(slot->get_robot_fx_info(QString()))["error"], 0);
    EXPECT_EQ(config().get("/robot/login"), Json(0));
}

// When not signed in, the sign-out answers signed out without calling the backend. When signed in,
// a refusal gives error 4006 and keeps isLogin 1; only acceptance clears /robot/login.
TEST_F(RobotAccountSlotsTest, SignOutNeedsTheBackendsConsent) {
    EXPECT_EQ(reply_of(slot->logout_robot(QString()))["data"]["isLogin"], 0);
    EXPECT_EQ(backend->count("/api_2.0/dri"), 0u);

    config().set("/robot/login", 1);
    backend->on("/api_2.0/dri", FakeBackend::json(FakeBackend::service_reply(1, "no", "")));
    EXPECT_EQ(reply_of(slot->logout_robot(QString())),
              Json({{"error", 4006},
                    {"msg", "注销场控失败"},
                    {"data", {{"isLogin", 1}, {"data", Json::object()}}}}));
    backend->on("/api_2.0/dri", FakeBackend::json(FakeBackend::service_reply(0, "", "")));
    EXPECT_EQ(reply_of(slot->logout_robot(QString()))["data"]["isLogin"], 0);
    EXPECT_EQ(config().get("/robot/login"), Json(0));
}

// The refresh answers error 1 to tell the page that new details follow: the three the backend
// accepted, as now stored.
TEST_F(RobotAccountSlotsTest, RefreshHandsThePageTheChangedDetails) {
    // The fake platform service answers user-info requests. While no bot account is signed in, the
    // refresh answers "nothing new" without asking the platform.
    FakePlatformHttp platform;
    platform.use_as_platform_service_host();
    const std::string nothing_new = R"({"error": 0, "msg": "", "data": {}})";
    EXPECT_EQ(slot->check_update_robot_fx_info(QString()).toStdString(), nothing_new);
    EXPECT_EQ(platform.count(FakePlatformHttp::kUserInfoPath), 0u);  // no bot account signed in

    config().set("/robot/login", 1);
    for (const char* key : {"uid", "kid", "level", "nickname", "avatar"})
        config().set(std::string("/robot/data/") + key, stored_record()[key]);
    const auto answer = [](const Json& level, const Json& nickname) {
        return FakeBackend::json(
            FakePlatformHttp::user_info_answer(55, 9, nickname, level, "b.png").dump());
    };
    backend->on("/api_2.0/uri", FakeBackend::json(FakeBackend::raw_reply(0, "", "")));
    platform.script_user_info({answer(4, "新场控")});
    // Level, nickname and avatar all differ from the stored 3, "场控" and "a.png", so all three come
    // back; the reply uses spaced separators and escapes non-ASCII text.
    EXPECT_EQ(
        slot->check_update_robot_fx_info(QString()).toStdString(),
        R"({"error": 1, "msg": "", "data": {"level": 4, "nickname": "\u65b0\u573a\u63a7", "avatar": "b.png"}})");
    EXPECT_EQ(config().get("/robot/data/nickname"), "新场控");

    // The same details again: nothing new, and the backend is not asked.
    EXPECT_EQ(slot->check_update_robot_fx_info(QString()).toStdString(), nothing_new);
    EXPECT_EQ(backend->count("/api_2.0/uri"), 1u);
    // A change the backend refuses stays unknown to the page.
    backend->on("/api_2.0/uri", FakeBackend::json(FakeBackend::raw_reply(1, "", "")));
    platform.script_user_info({answer(5, "新场控")});
    EXPECT_EQ(slot->check_update_robot_fx_info(QString()).toStdString(), nothing_new);
    // The refused level 5 is not stored, so the level saved by the earlier accepted refresh, 4,
    // remains.
    EXPECT_EQ(config().get("/robot/data/level"), 4);
}

}  // namespace
}  // namespace roomcore::test
