#include "core/messages/ext_text_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/common/failure.h"
#include "core/common/json_text.h"
#include "core/messages/entrant_info.h"
#include "core/messages/frame_view.h"

namespace roomcore {
namespace {

// Percent-encoded as the platform writes the ext: every byte but letters, digits and "_.-~".
std::string escaped(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '_' || c == '.' || c == '-' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

constexpr std::string_view kPhone = "从手机进入直播间";
constexpr std::string_view kPc = "从电脑进入直播间";
constexpr std::string_view kUndecoded = "手机";  // the defaults of an ext that fails to decode
constexpr std::string_view kGuard = "高级粉丝团守护";
constexpr std::string_view kAdmin = "管理大大";
constexpr std::string_view kBean = "豆粉";

struct Case {
    std::string text;  // the ext text as the frame carries it
    bool direct;       // read without the decoder and the parser
    std::string_view mode;
    std::string_view role;
    std::string charm;
    Json st;
};

std::string nested(int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') + "1" +
           std::string(static_cast<std::size_t>(levels), ']');
}

// Every case is checked against its expected description and against the decoding path, so a
// text the reader takes wrongly shows in one or the other.
TEST(ExtTextReader, AgreesWithDecodingAndParsing) {
    const Case cases[] = {
        // The usual texts.
        {escaped(R"({"isAndroid": 1, "stli": {"isAdmin": 0, "st": 5, "sl": 0}, "userGuard": {}, )"
                 R"("littleGuard": {}, "usingMount": {}})"),
         true, kPhone, "", "", 5},
        {escaped(R"({"isAndroid": 0, "stli": {"isAdmin": 1, "st": 44, "sl": 2}, "userGuard": )"
                 R"({"i": 1, "g": 3}, "littleGuard": {"g": 1}, "usingMount": {"n": "筋斗云"}})"),
         true, kPc, kGuard, "(2)", 44},
        {escaped(R"({"isAndroid": 2, "stli": {"isAdmin": 1, "st": 0, "sl": 0}, "userGuard": {}, )"
                 R"("littleGuard": {"g": 1}, "usingMount": {}, "more": [1]})"),
         true, kPc, kAdmin, "", 0},
        // Other spacing, order and kinds of values.
        {escaped(R"({"stli":{"sl":"x y","st":"7"},"isAndroid":true})"), true, kPhone, "", "(x y)",
         "7"},
        {"{\r\n\t\"isAndroid\" :\t1 ,\"stli\" : { } } \n", true, kPhone, "", "", 0},
        {R"({"isAndroid": 1, "littleGuard": [0]})", true, kPhone, kBean, "", 0},
        {R"({"stli": {"sl": "筋斗云"}, "littleGuard": ""})", true, kPc, "", "(筋斗云)", 0},
        {"{\"stli\": {\"sl\": \"a\x7f\"}}", true, kPc, "", "(a\x7f)", 0},
        {escaped(R"({"isAndroid": "1", "userGuard": "0", "stli": {"sl": true, "st": null}})"), true,
         kPc, kGuard, "(True)", nullptr},
        {escaped(R"({"stli": {"sl": false, "st": false, "isAdmin": [0]}, "userGuard": null})"),
         true, kPc, kAdmin, "", false},
        {escaped(R"({"stli": {"sl": -5, "st": 123456789012345678}})"), true, kPc, "", "(-5)",
         123456789012345678},
        {escaped(R"({"": 1, "isAndroidAndMore": 1, "isAndroid": 1})"), true, kPhone, "", "", 0},
        // Repeated names: the first member of a name counts, also a first "stli" of its own.
        {escaped(R"({"isAndroid": 1, "isAndroid": 0, "stli": {"sl": 3, "sl": 0, "st": 1, )"
                 R"("st": 2}, "stli": 5})"),
         true, kPhone, "", "(3)", 1},
        {escaped(R"({"isAndroid": 0, "is\u0041ndroid": 1})"), false, kPc, "", "", 0},
        {escaped(R"({"is\u0041ndroid": 1, "stli": {"sl": "a\"b"}})"), false, kPhone, "", "(a\"b)",
         0},
        // Nesting: containers are true by their members; an empty "st" is an empty map.
        {escaped(R"({"userGuard": {"a": [1, {"b": [[], {}]}]}, "stli": {"st": {}, "sl": []}})"),
         true, kPc, kGuard, "", Json::object()},
        {escaped(R"({"stli": {"st": {"x": [1]}, "sl": {"k": "v"}}})"), false, kPc, "",
         "({'k': 'v'})", Json{{"x", Json::array({1})}}},
        {escaped(R"({"userGuard": )" + nested(40) + R"(, "isAndroid": 1})"), false, kPhone, kGuard,
         "", 0},
        // Numbers the reader leaves to the parser.
        {escaped(R"({"isAndroid": 1.0})"), false, kPhone, "", "", 0},
        {escaped(R"({"isAndroid": 1e0, "userGuard": 0.0})"), false, kPhone, "", "", 0},
        {escaped(R"({"isAndroid": -0})"), false, kPc, "", "", 0},
        {escaped(R"({"stli": {"st": 1234567890123456789}})"), false, kPc, "", "",
         1234567890123456789},
        // Escapes: "+" stays, a "%" without two hex digits stays, lower-case hex digits count.
        {"%7B%22stli%22%3A%7B%22sl%22%3A%22a+b%22%7D%7D", true, kPc, "", "(a+b)", 0},
        {"%7B%22stli%22%3A%7B%22sl%22%3A%22100%%22%7D%7D", true, kPc, "", "(100%)", 0},
        {"%7B%22stli%22%3A%7B%22sl%22%3A%22%zz%2%22%7D%7D", true, kPc, "", "(%zz%2)", 0},
        {"%7b%22isAndroid%22%3a%201%7d", true, kPhone, "", "", 0},
        {"%7B%22%69sAndroid%22%3A1%7D", true, kPhone, "", "", 0},
        // Bytes that are not UTF-8 are repaired before the parse.
        {"%7B%22stli%22%3A%7B%22sl%22%3A%22%FF%22%7D%7D", false, kPc, "", "(\xEF\xBF\xBD)", 0},
        {"%7B%22stli%22%3A%7B%22sl%22%3A%22%ED%A0%80%C0%80%22%7D%7D", false, kPc, "",
         "(\xEF\xBF\xBD\xEF\xBF\xBD)", 0},
        {"%7B%22isAndroid%E7%AD%22%3A1%7D", false, kPc, "", "", 0},
        // Texts that are not JSON: logged, the defaults.
        {"", false, kUndecoded, "", "", 0},
        {escaped(R"({"isAndroid": 1, "stli": {"sl": 2)"), false, kUndecoded, "", "", 0},
        {escaped(R"({"isAndroid": 1} x)"), false, kUndecoded, "", "", 0},
        {escaped(R"({"isAndroid": 1,})"), false, kUndecoded, "", "", 0},
        {escaped(R"({"isAndroid": 01})"), false, kUndecoded, "", "", 0},
        {"%7B%22isAndroid%22%3A1%7D%", false, kUndecoded, "", "", 0},
        {"%7B%22isAndroid%22%3A1%7D%00", false, kUndecoded, "", "", 0},
        {"%7B%22stli%22%3A%7B%22sl%22%3A%22a%0Ab%22%7D%7D", false, kUndecoded, "", "", 0},
        {escaped(R"({"isAndroid": 1, "stli": {"isAdmin": 0, "st": 5, "sl": 0}, "userGuard": {}, )"
                 R"("littleGuard": {}, "usingMount": {})"),
         false, kUndecoded, "", "", 0},
    };
    FrameParser parser;
    FailureKinds failures([](std::string_view kind) { return std::string(kind) + "：{}"; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ExtMembers members;
        EXPECT_EQ(read_ext_text(c.text, members), c.direct);
        const std::string frame = json_text(Json(c.text), JsonSeparators::Compact, false);
        const FrameView ext = parse_frame(parser, frame);
        const ExtInfo info = get_ext_info(ext, failures);
        const ExtInfo parsed = get_ext_info_by_parsing(ext, failures);
        for (const ExtInfo* i : {&info, &parsed}) {
            EXPECT_EQ(i->mode, c.mode);
            EXPECT_EQ(i->role, c.role);
            EXPECT_EQ(i->charm, c.charm);
            EXPECT_EQ(i->st, c.st);
            EXPECT_EQ(i->st.type(), c.st.type());
        }
    }
}

// A decoded value that is not a map, or a first "stli" that is not one, fails the same way on
// both paths.
TEST(ExtTextReader, WrongShapesFailAlike) {
    const std::string texts[] = {
        escaped("5"),
        escaped("[1]"),
        escaped(R"("x")"),
        escaped("null"),
        escaped(R"({"stli": null})"),
        escaped(R"({"isAndroid": 1, "stli": [], "stli": {}})"),
    };
    FrameParser parser;
    FailureKinds failures([](std::string_view kind) { return std::string(kind) + "：{}"; });
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        ExtMembers members;
        EXPECT_FALSE(read_ext_text(text, members));
        const std::string frame = json_text(Json(text), JsonSeparators::Compact, false);
        const FrameView ext = parse_frame(parser, frame);
        std::optional<std::string> direct;
        std::optional<std::string> parsed;
        try {
            get_ext_info(ext, failures);
        } catch (const Failure& error) {
            direct = error.what();
        }
        try {
            get_ext_info_by_parsing(ext, failures);
        } catch (const Failure& error) {
            parsed = error.what();
        }
        ASSERT_TRUE(direct.has_value());
        EXPECT_EQ(direct, parsed);
        EXPECT_NE(direct->find("object has no member"), std::string::npos) << *direct;
    }
}

}  // namespace
}  // namespace roomcore
