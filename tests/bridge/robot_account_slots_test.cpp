// Bot-account slots that talk to the backend only.

#include <gtest/gtest.h>

#include "core/app/config.h"
#include "core/bridge/custom_slot.h"
#include "core/protect/secret_field.h"
#include "tests/bridge/slot_fixture.h"

namespace roomcore::test {
namespace {

using RobotAccountSlotsTest = SlotTest;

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

    const Json second = reply_of(slot->get_robot_fx_info(QString()));
    EXPECT_EQ(
        second["data"]["data"],
        Json({{"uid", 9}, {"kid", 55}, {"level", 3}, {"nickname", "场控"}, {"avatar", "a.png"}}));
    EXPECT_EQ(backend->count("/api_2.0/gri"), 1u);
}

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

}  // namespace
}  // namespace roomcore::test
