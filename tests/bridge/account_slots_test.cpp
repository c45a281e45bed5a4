// Host account slots against the fake backend.

#include <gtest/gtest.h>

#include <QObject>
#include <vector>

#include "core/app/config.h"
#include "core/app/custom_signal.h"
#include "core/bridge/custom_slot.h"
#include "tests/bridge/slot_fixture.h"

namespace roomcore::test {
namespace {

// Drives the bridge's account slots, login_acc, get_remember_user, register_acc and send_sms_code,
// against the fake backend. Tests script the reply of the sign-in path, parse each slot answer
// with reply_of, and check the settings, the saved login and the remember_user_callback_sig pushes
// the fixture collects. A complete success writes the session and pushes once. A refusal, an
// unusable or incomplete answer, or malformed input leaves the session alone and gives no push.
constexpr const char* kSignIn = "/api_2.0/rl";

// A reply with every part login_acc needs: userInfo holding id, currentTime and token, plus ls.
Json complete_answer() {
    return {{"userInfo", {{"id", 77}, {"currentTime", 1765700000}, {"token", "tok-1"}, {"vip", 1}}},
            {"ls", {{"a", "b"}}}};
}

QString request(bool remember, const std::string& password = "pw") {
    return QString::fromStdString(
        Json({{"username", "13800000000"}, {"password", password}, {"remember", remember}}).dump());
}

class AccountSlotsTest : public SlotTest {
protected:
    void SetUp() override {
        SlotTest::SetUp();
        // Every push of remember_user_callback_sig is collected, so tests can see whether a
        // sign-in went on to save the login.
        connection = QObject::connect(signal, &CustomSignal::remember_user_callback_sig,
                                      [this](const QString& text) { pushes.push_back(text); });
    }
    void TearDown() override {
        QObject::disconnect(connection);
        SlotTest::TearDown();
    }
    void sign_in_ok() {
        backend->on(kSignIn,
                    FakeBackend::json(FakeBackend::service_reply(0, "", complete_answer())));
        ASSERT_EQ(reply_of(slot->login_acc(request(true)))["error"], 0);
        // Pushes from this set-up sign-in are dropped so each test sees only its own.
        pushes.clear();
    }
    std::vector<QString> pushes;
    QMetaObject::Connection connection;
};

TEST_F(AccountSlotsTest, SuccessWritesTheSessionAndHidesTokenAndLs) {
    backend->on(kSignIn, FakeBackend::json(FakeBackend::service_reply(0, "", complete_answer())));
    const Json reply = reply_of(slot->login_acc(request(false)));

    EXPECT_EQ(reply["error"], 0);
    // The token is dropped from userInfo and ls is left out of data before the page sees them,
    // while both still go into the settings below.
    EXPECT_EQ(reply["data"]["userInfo"],
              Json({{"id", 77}, {"currentTime", 1765700000}, {"vip", 1}}));
    EXPECT_FALSE(reply["data"].contains("ls"));
    EXPECT_EQ(reply["j"], Json(""));
    EXPECT_EQ(config().get("/id"), Json(77));
    EXPECT_EQ(config().get("/server_time"), Json(1765700000));
    EXPECT_EQ(config().get("/token"), Json("tok-1"));
    EXPECT_EQ(config().get("/web_ls"), Json({{"a", "b"}}));
    ASSERT_EQ(pushes.size(), 1u);
    // remember was false, yet the single push still carries an ok answer.
    EXPECT_EQ(reply_of(pushes[0]), Json({{"error", 0}, {"msg", ""}, {"data", ""}}));
    // The request carried name and password as the backend expects them.
    const auto sent = backend->requests_to(kSignIn);
    ASSERT_EQ(sent.size(), 1u);
    // The page's username is sent to the backend as mobile.
    EXPECT_EQ(sent[0].data["mobile"], "13800000000");
    EXPECT_EQ(sent[0].data["password"], "pw");
}

TEST_F(AccountSlotsTest, RememberedLoginReadsBackAndARefusalRemovesIt) {
    sign_in_ok();
    EXPECT_EQ(reply_of(slot->get_remember_user(QString()))["data"],
              Json({{"username", "13800000000"}, {"password", "pw"}}));

    // Service code 3 and its message pass through unchanged, and the saved login is deleted even
    // though remember is true.
    backend->on(kSignIn, FakeBackend::json(FakeBackend::service_reply(3, "密码错误", "")));
    const Json refused = reply_of(slot->login_acc(request(true, "wrong")));
    EXPECT_EQ(refused["error"], 3);
    EXPECT_EQ(refused["msg"], "密码错误");
    EXPECT_TRUE(refused.contains("j"));
    EXPECT_TRUE(pushes.empty());
    EXPECT_EQ(reply_of(slot->get_remember_user(QString()))["data"], Json(""));
    EXPECT_EQ(config().get("/token"), Json("tok-1"));  // the earlier session stays
}

TEST_F(AccountSlotsTest, NoUsableAnswerGives5001AndKeepsTheSavedLogin) {
    sign_in_ok();
    // A 502 with a text body gives no usable answer at all.
    backend->on(kSignIn, ScriptedReply{502, "bad gateway", "text/plain", {}});
    const Json reply = reply_of(slot->login_acc(request(true)));
    EXPECT_EQ(reply, Json({{"error", 5001},
                           {"msg", "网络异常，请稍候重试！"},
                           {"data", Json::object()},
                           {"j", ""}}));
    EXPECT_TRUE(pushes.empty());
    // The earlier saved login survives a network failure.
    EXPECT_EQ(reply_of(slot->get_remember_user(QString()))["data"]["username"], "13800000000");
    EXPECT_EQ(logged("登录失败："), 1);
}

TEST_F(AccountSlotsTest, IncompleteAnswerWritesNothing) {
    const Json incomplete[] = {
        {{"userInfo", {{"id", 1}, {"currentTime", 2}}}, {"ls", {}}},      // no token
        {{"userInfo", {{"id", 1}, {"currentTime", 2}, {"token", "t"}}}},  // no ls
        {{"ls", {}}},                                                     // no userInfo
    };
    // Each answer lacks one of token, ls or userInfo; each gives 5001 and leaves token and id at
    // their initial "" and 0.
    for (const Json& data : incomplete) {
        backend->on(kSignIn, FakeBackend::json(FakeBackend::service_reply(0, "", data)));
        const Json reply = reply_of(slot->login_acc(request(true)));
        EXPECT_EQ(reply["error"], 5001) << data.dump();
        EXPECT_EQ(config().get("/token"), Json("")) << data.dump();
        EXPECT_EQ(config().get("/id"), Json(0)) << data.dump();
    }
    EXPECT_TRUE(pushes.empty());
    EXPECT_EQ(logged("登录失败：应答缺少"), 3);
}

TEST_F(AccountSlotsTest, MalformedPageInputGetsTheErrorReplyAndALogLine) {
    // Not JSON, JSON that is not an object, and objects missing the password or the username are
    // all refused with code 1 before any request is sent.
    const char* inputs[] = {"not json", "[1, 2]", R"({"username": "x"})", R"({"password": "x"})"};
    for (const char* input : inputs) {
        const Json reply = reply_of(slot->login_acc(QString::fromUtf8(input)));
        EXPECT_EQ(reply["error"], 1) << input;
        EXPECT_EQ(reply["msg"], "参数错误") << input;
        EXPECT_TRUE(reply.contains("j")) << input;
    }
    EXPECT_EQ(logged("登录参数错误"), 4);
    EXPECT_EQ(reply_of(slot->register_acc(QStringLiteral("{oops")))["msg"], "参数错误");
    EXPECT_EQ(backend->requests().size(), 0u);
}

TEST_F(AccountSlotsTest, RegistrationWithAMissingKeyNeverReachesTheBackend) {
    // Only part of the registration keys is given, so the slot fails with 5001 and logs without
    // sending anything.
    const Json reply = reply_of(slot->register_acc(
        QStringLiteral(R"({"mobile": "1", "pwd": "p", "v_code": "1234", "nickname": "n"})")));
    EXPECT_EQ(reply["error"], 5001);
    EXPECT_EQ(backend->count("/api_2.0/ra"), 0u);
    EXPECT_EQ(logged("账号注册失败"), 1);
}

TEST_F(AccountSlotsTest, SmsCodeSendsTheTextUnchanged) {
    backend->on("/api_2.0/ssc", FakeBackend::json(FakeBackend::service_reply(0, "已发送", "")));
    const Json reply = reply_of(slot->send_sms_code(QString()));
    EXPECT_EQ(reply["msg"], "已发送");
    ASSERT_EQ(backend->count("/api_2.0/ssc"), 1u);
    // An empty page text becomes an empty mobile in the request.
    EXPECT_EQ(backend->requests_to("/api_2.0/ssc")[0].data["mobile"], "");
}

}  // namespace
}  // namespace roomcore::test
