// The call convention as every reply-returning operation sees it: request fields and their order,
// success, each status rule, each fallback with its exact log line.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "core/app/config.h"
#include "core/backend/backend_call.h"
#include "core/backend/host_account.h"
#include "core/backend/robot_account.h"
#include "core/backend/robot_settings.h"
#include "core/backend/room_binding.h"
#include "core/common/json_text.h"
#include "tests/backend/backend_env.h"
#include "tests/support/deep_json.h"

namespace roomcore::test {
namespace {

using backend::StatusRule;

// The extra member appears in the expected log line but not in register_acc's data_fields, so it
// goes unsent. The log masks mobile to its last four digits and hides pwd and v_code completely.
Json registration_map() {
    return Json{{"mobile", "13800000000"}, {"pwd", "secret pw"}, {"v_code", "6789"},
                {"inv_code", "INV"},       {"nickname", "主播"}, {"extra", "not sent"}};
}

// One operation whose result is the reply (or its fallback).
struct Operation {
    const char* name;
    const char* path;
    std::function<Json()> run;  // nothing becomes null
    // The value run returns on any failure: network_failure_reply for bind_room, send_sms_code and
    // register_acc, and an empty object or null for the rest.
    Json fallback;
    // Decides what a readable reply with status 500 gives; AppliesItsStatusRule checks each case.
    StatusRule rule;
    std::function<std::string(const std::string&)> log_line;  // from the failure description
    std::vector<std::string> data_fields;                     // deciphered d, "_" not included
    Json data_values;                                         // expected values of those fields
    bool sends_token;
};

// Turns an optional result into Json, so an operation that gives nothing compares equal to a null
// fallback.
Json or_null(const std::optional<Json>& value) {
    return value ? *value : Json();
}

std::vector<Operation> operations() {
    const Json network = backend::network_failure_reply();
    return {
        {"bind_room",
         "/api_2.0/br",
         [] { return backend::bind_room("1234"); },
         network,
         StatusRule::None,
         [](const std::string& d) { return "房间绑定失败(" + d + ")：1234"; },
         {"rid", "_"},
         Json{{"rid", "1234"}},
         true},
        {"send_sms_code",
         "/api_2.0/ssc",
         [] { return backend::send_sms_code("13800000000"); },
         network,
         StatusRule::None,
         [](const std::string& d) { return "短信验证码发送失败(" + d + ")：******0000"; },
         {"mobile", "_"},
         Json{{"mobile", "13800000000"}},
         false},
        {"register_acc",
         "/api_2.0/ra",
         [] { return backend::register_acc(registration_map()); },
         network,
         StatusRule::RequestAbnormal,
         [](const std::string& d) {
             return "账号注册失败(" + d +
                    R"()：{"mobile": "******0000", "pwd": "******", "v_code": "******", )"
                    R"("inv_code": "INV", "nickname": "主播", "extra": "not sent"})";
         },
         {"mobile", "pwd", "v_code", "inv_code", "nickname", "_"},
         Json{{"mobile", "13800000000"},
              {"pwd", "secret pw"},
              {"v_code", "6789"},
              {"inv_code", "INV"},
              {"nickname", "主播"}},
         false},
        {"get_robot_conf",
         "/api_2.0/grc",
         [] { return backend::get_robot_conf(); },
         Json::object(),
         StatusRule::RequestFailed,
         [](const std::string& d) { return "获取场控配置失败：" + d; },
         {},
         Json::object(),
         true},
        {"update_robot_settings",
         "/api_2.0/rc",
         [] {
             // The option and value the caller passes go out as type and data, as data_values
             // expects.
             return or_null(backend::update_robot_settings(
                 Json{{"option", "welcome_words"}, {"value", Json::array({"a", "b"})}}));
         },
         Json(),
         StatusRule::RequestFailed,
         [](const std::string& d) { return "修改场控设置失败：" + d; },
         {"type", "data", "_"},
         Json{{"type", "welcome_words"}, {"data", Json::array({"a", "b"})}},
         true},
        {"del_acc_info",
         "/api_2.0/dri",
         [] { return or_null(backend::del_acc_info()); },
         Json(),
         StatusRule::RequestFailed,
         [](const std::string& d) { return "fx账号信息删除失败：" + d; },
         {},
         Json::object(),
         true},
        {"login_qrx",
         "/api_2.0/rl",
         [] { return backend::login_qrx("13800000000", "p@ss"); },
         Json::object(),
         StatusRule::RequestFailed,
         [](const std::string& d) { return "登录失败：" + d; },
         {"mobile", "password", "v", "jv", "pf", "mac", "_"},
         Json{{"mobile", "13800000000"},
              {"password", "p@ss"},
              {"v", "2.1.01"},
              {"jv", ""},
              {"pf", "Linux-6.1.0-x86_64-with-glibc2.36('64bit', 'ELF')"},
              {"mac", "00000a0b0c0d"}},
         false},
    };
}

// Every TEST_P below runs once for each Operation in operations().
class BackendCallTest : public BackendTest, public ::testing::WithParamInterface<Operation> {};

// The failure description of a line: what stands between the operation's text and its end.
::testing::Matcher<std::string> line_with(const Operation& op, const std::string& kind,
                                          const std::string& message_pattern) {
    const std::string description = kind + "('" + message_pattern + "')";
    // Build the expected line around a marker, then turn it into a pattern.
    const std::string marked = op.log_line("\x01");
    const auto at = marked.find('\x01');
    auto escape = [](const std::string& text) {
        // Escapes regex metacharacters so that the fixed text matches only itself. message_pattern
        // is inserted unescaped, so callers must pass a regex.
        return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
    };
    // For example, get_robot_conf with kind TypeError and pattern ".+" gives the regex
    // 获取场控配置失败：TypeError\('.+'\), with nothing after it.
    return ::testing::MatchesRegex(escape(marked.substr(0, at)) + escape(kind) + "\\('" +
                                   message_pattern + "'\\)" + escape(marked.substr(at + 1)));
}

TEST_P(BackendCallTest, SendsTheFieldsInOrderInsideASignedEnvelope) {
    const Operation& op = GetParam();
    backend_->on(op.path, FakeBackend::json(FakeBackend::service_reply(0, "", "")));
    op.run();

    const RecordedRequest request = only_request(op.path);
    EXPECT_EQ(request.method, "POST");
    // The envelope always carries these five form fields in this order, whatever the operation.
    EXPECT_THAT(request.field_names(), ::testing::ElementsAre("d", "s", "w", "t", "n"));
    EXPECT_EQ(request.content_type, "application/x-www-form-urlencoded");
    EXPECT_EQ(request.headers.at("User-Agent"), "Mozilla/5.0 (test agent)");
    EXPECT_TRUE(request.signature_ok);
    // Only operations marked sends_token put the configured token in w; the others send it empty.
    EXPECT_EQ(request.field("w"), op.sends_token ? "tok-123" : "");
    // The fakes read the caller's token where the program puts it.
    EXPECT_EQ(request.token, op.sends_token ? "tok-123" : "");

    ASSERT_TRUE(request.data.is_object()) << request.decipher_error;
    std::vector<std::string> names;
    for (const auto& [name, value] : request.data.items())
        names.push_back(name);
    EXPECT_EQ(names, op.data_fields);
    for (const auto& [name, value] : op.data_values.items()) {
        EXPECT_EQ(request.data.at(name), value) << name;
    }
    // An operation without data fields sends an empty d rather than an enciphered empty map.
    if (op.data_fields.empty()) {
        EXPECT_EQ(request.field("d"), "");  // token alone: empty d
    }
    // When present, "_" comes last and holds a random fraction in [0, 1).
    if (!op.data_fields.empty() && op.data_fields.back() == "_") {
        const Json& fraction = request.data.at("_");
        ASSERT_TRUE(fraction.is_number_float());
        EXPECT_GE(fraction.get<double>(), 0.0);
        EXPECT_LT(fraction.get<double>(), 1.0);
    }
    EXPECT_TRUE(new_log_messages().empty());
}

TEST_P(BackendCallTest, ReturnsTheReplyWithItsDataDeciphered) {
    const Operation& op = GetParam();
    const Json plain = Json{{"answer", "好"}, {"n", 7}};
    Json wire = Json::parse(FakeBackend::service_reply(3, "拒绝", plain));
    // An extra top-level member must survive. Error 3 with msg 拒绝 is not treated as a failure: the
    // reply comes back with only its data deciphered.
    wire["extra"] = "kept";
    backend_->on(op.path, FakeBackend::json(wire.dump()));

    Json expected = wire;
    expected["data"] = plain;
    EXPECT_EQ(op.run(), expected);
    EXPECT_TRUE(new_log_messages().empty());
}

TEST_P(BackendCallTest, KeepsAnEmptyDataAsItCame) {
    const Operation& op = GetParam();
    // Each empty form of data, whether string, zero, null, object or array, comes back untouched
    // rather than deciphered.
    for (const Json& empty : {Json(""), Json(0), Json(), Json::object(), Json::array()}) {
        backend_->on(op.path, FakeBackend::json(FakeBackend::raw_reply(0, "", empty)));
        EXPECT_EQ(op.run(), Json::parse(FakeBackend::raw_reply(0, "", empty))) << empty.dump();
    }
    EXPECT_TRUE(new_log_messages().empty());
}

TEST_P(BackendCallTest, UndecipherableDataLeavesNothingAndOnlyTheDeciphersLine) {
    const Operation& op = GetParam();
    backend_->on(op.path, FakeBackend::json(
                              FakeBackend::raw_reply(0, "", FakeBackend::undecipherable_data())));
    // Undecipherable data gives the reply with null data, not the fallback, and only the
    // decipher's line is logged.
    EXPECT_EQ(op.run(), (Json{{"error", 0}, {"msg", ""}, {"data", nullptr}}));
    const auto lines = new_log_messages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::StartsWith("数据解析失败("));
}

TEST_P(BackendCallTest, UnreachableBackendGivesTheFallbackAndOneLine) {
    const Operation& op = GetParam();
    // With no backend reachable, each operation gives its fallback and writes one ERROR line
    // naming ConnectionError.
    config().set("/api_host", unreachable_base_url());
    EXPECT_EQ(op.run(), op.fallback);
    const auto lines = new_log_messages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], line_with(op, "ConnectionError", ".+"));
    EXPECT_EQ(new_log_levels(), std::vector<std::string>{"ERROR"});
}

TEST_P(BackendCallTest, ABodyThatIsNotJsonGivesTheFallbackWhateverTheStatus) {
    const Operation& op = GetParam();
    for (const int status : {200, 500}) {
        mark();
        backend_->on(op.path, ScriptedReply{status, "<html>busy</html>", "text/html", {}});
        EXPECT_EQ(op.run(), op.fallback) << status;
        const auto lines = new_log_messages();
        ASSERT_EQ(lines.size(), 1u);
        // At status 500 an operation with a status rule may log its HTTP error instead, so the
        // line's kind is checked only at 200 or under StatusRule::None.
        if (status == 200 || op.rule == StatusRule::None) {
            EXPECT_THAT(lines[0], line_with(op, "JSONDecodeError", ".+"));
        }
    }
}

TEST_P(BackendCallTest, AppliesItsStatusRule) {
    const Operation& op = GetParam();
    // The body is readable and has data, so only the 500 status can make this call fail.
    backend_->on(op.path,
                 FakeBackend::json(FakeBackend::service_reply(0, "服务器忙", Json{{"x", 1}}), 500));
    const Json result = op.run();
    const auto lines = new_log_messages();
    switch (op.rule) {
        case StatusRule::None:
            // StatusRule::None hands back the reply as it came, status ignored.
            EXPECT_EQ(result, (Json{{"error", 0}, {"msg", "服务器忙"}, {"data", {{"x", 1}}}}));
            EXPECT_TRUE(lines.empty());
            break;
        case StatusRule::RequestFailed:
            EXPECT_EQ(result, op.fallback);
            ASSERT_EQ(lines.size(), 1u);
            // RequestFailed names the full request URL in its description. RequestAbnormal, below,
            // names only the status.
            EXPECT_EQ(lines[0], op.log_line("HTTPError('请求失败(500)：" + backend_->base_url() +
                                            op.path + "')"));
            break;
        case StatusRule::RequestAbnormal:
            EXPECT_EQ(result, op.fallback);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], op.log_line("HTTPError('请求异常(500)')"));
            break;
    }
}

TEST_P(BackendCallTest, AReplyWithoutDataIsAFailure) {
    const Operation& op = GetParam();
    // Both bodies lack data, so each call logs KeyError('data') and gives the fallback.
    for (const char* body : {R"({"error":0,"msg":""})", "{}"}) {
        mark();
        backend_->on(op.path, FakeBackend::json(body));
        EXPECT_EQ(op.run(), op.fallback) << body;
        EXPECT_EQ(new_log_messages(), std::vector<std::string>{op.log_line("KeyError('data')")});
    }
}

TEST_P(BackendCallTest, AReplyThatIsNotAMapIsAFailure) {
    const Operation& op = GetParam();
    // A top-level array is readable JSON but not a map, so the operation fails with TypeError.
    backend_->on(op.path, FakeBackend::json("[1, 2]"));
    EXPECT_EQ(op.run(), op.fallback);
    const auto lines = new_log_messages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], line_with(op, "TypeError", ".+"));
}

// A reply nested a million levels deep, in the reply or in its deciphered data, is refused as
// nested too deep like any reply that cannot be read, and never walked.
TEST_P(BackendCallTest, AReplyNestedTooDeepIsRefusedAsNestedTooDeep) {
    const Operation& op = GetParam();
    const std::string too_deep =
        "[json.exception.parse_error.101] parse error: JSON nested deeper "
        "than 512 levels";
    // First case: the reply text itself is too deep, so the call gives the fallback and writes the
    // operation's own line with the parser's depth message.
    backend_->on(op.path, FakeBackend::json(FakeBackend::raw_reply_text(0, "", peer_value())));
    EXPECT_EQ(op.run(), op.fallback);
    const auto reply_lines = new_log_messages();
    ASSERT_EQ(reply_lines.size(), 1u);
    EXPECT_THAT(reply_lines[0],
                line_with(op, "JSONDecodeError",
                          std::regex_replace(too_deep, std::regex(R"([.\[\]])"), R"(\$&)")));

    mark();
    // Second case: the deep value arrives enciphered as data. The reply is readable, so the result
    // has null data and only the decipher's line is logged.
    backend_->on(op.path, FakeBackend::json(FakeBackend::raw_reply(
                              0, "", FakeBackend::encipher_text(peer_value()))));
    EXPECT_EQ(op.run(), (Json{{"error", 0}, {"msg", ""}, {"data", nullptr}}));
    const auto data_lines = new_log_messages();
    ASSERT_EQ(data_lines.size(), 1u);
    EXPECT_TRUE(data_lines[0].starts_with("数据解析失败(JSONDecodeError('" + too_deep + "'))："))
        << data_lines[0].substr(0, 200);
}

TEST_P(BackendCallTest, SendsOneRequestPerCallEvenAfterAFailure) {
    const Operation& op = GetParam();
    // A 502 plain-text reply fails both calls. Two recorded requests show that each call sends
    // exactly one request and keeps nothing from an earlier failure.
    backend_->on(op.path, ScriptedReply{502, "bad gateway", "text/plain", {}});
    op.run();
    op.run();
    const auto requests = backend_->requests_to(op.path);
    ASSERT_EQ(requests.size(), 2u);
    // Each call has its own time stamp, random number and so signature.
    EXPECT_NE(requests[0].field("n"), requests[1].field("n"));
    EXPECT_NE(requests[0].field("s"), requests[1].field("s"));
}

// Signed out, w goes out empty, the signature still checks, and the error 9 reply comes back
// unchanged.
TEST_F(BackendTest, BeforeSignInTheRequestGoesOutWithAnEmptyW) {
    config().set("/token", "");
    backend_->on("/api_2.0/br", FakeBackend::json(FakeBackend::raw_reply(9, "未登录", "")));
    EXPECT_EQ(backend::bind_room("1"), Json::parse(FakeBackend::raw_reply(9, "未登录", "")));
    const RecordedRequest request = only_request("/api_2.0/br");
    EXPECT_EQ(request.field("w"), "");
    EXPECT_TRUE(request.signature_ok);
}

TEST_F(BackendTest, ASettingChangeWithoutAnswerWithinThreeSecondsGivesNothing) {
    ScriptedReply slow = FakeBackend::json(FakeBackend::raw_reply(0, "", ""));
    // 4500 ms is past the three-second time-out for setting changes. The call gives nothing,
    // writes one ReadTimeout line and sends a single request.
    slow.delay = std::chrono::milliseconds(4500);
    backend_->on("/api_2.0/rc", slow);
    // Without the time-out the late reply would come back.
    EXPECT_EQ(backend::update_robot_settings(Json{{"option", "ai_chat"}, {"value", 1}}),
              std::nullopt);
    const auto lines = new_log_messages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::StartsWith("修改场控设置失败：ReadTimeout('"));
    EXPECT_EQ(backend_->count("/api_2.0/rc"), 1u);
}

// Each instantiation is named after its operation's name field.
INSTANTIATE_TEST_SUITE_P(Operations, BackendCallTest, ::testing::ValuesIn(operations()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace roomcore::test
