#include "core/messages/frame_view.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/common/failure.h"

namespace roomcore {
namespace {

// The compact text of a member read, "<absent>" when there is none.
std::string read(const FrameView& map, std::string_view key) {
    const FrameView value = map.get(key);
    return value.present() ? compact_text(value) : "<absent>";
}

// The failure a call raises, as "Kind: message"; "" when it raises none.
template <class Call>
std::string failure_of(Call&& call) {
    try {
        call();
    } catch (const Failure& failure) {
        return failure.kind() + ": " + failure.message();
    }
    return "";
}

TEST(FrameView, MemberReads) {
    struct Case {
        const char* json;
        std::string_view key;
        const char* value;
    };
    using namespace std::string_view_literals;
    const Case cases[] = {
        // The first member of a repeated name wins.
        {R"({"a":1,"a":2})", "a", "1"},
        {R"({"b":0,"a":1,"b":2,"a":3})", "a", "1"},
        {R"({"b":0,"a":1,"b":2,"a":3})", "b", "0"},
        {R"({})", "a", "<absent>"},
        {R"({})", "", "<absent>"},
        {R"({"":5,"a":6})", "", "5"},
        {R"({"a":1})", "", "<absent>"},
        // Names of one length or sharing a prefix or an end.
        {R"({"ab":1,"ba":2})", "ba", "2"},
        {R"({"abc":1,"acc":2,"abd":3})", "abd", "3"},
        {R"({"abc":1,"acc":2,"abd":3})", "acd", "<absent>"},
        {R"({"receiverid":1,"receivername":"x"})", "receivername", R"("x")"},
        {R"({"receivername":"x","receiverid":1})", "receiver", "<absent>"},
        {R"({"userlogo_":1,"userlogo":2,"_userlogo":3})", "userlogo", "2"},
        {R"({"abcdefghijklmnopq":1,"abcdefghiXklmnopq":2})", "abcdefghiXklmnopq", "2"},
        {R"({"abcdefghijklmnopqrstuvwxyz":1,"abcdefghijklmXopqrstuvwxyz":2})",
         "abcdefghijklmXopqrstuvwxyz", "2"},
        {R"({"昵称":1,"昵秤":2})", "昵秤", "2"},
        {R"({"a\u0000b":1,"a":2})", "a\0b"sv, "1"},
        {R"({"a\u0000b":1,"a":2})", "a\0c"sv, "<absent>"},
        // The walk steps over values of every kind, nested maps and lists whole.
        {R"({"a":{"b":1},"b":2})", "b", "2"},
        {R"({"a":[1,2,{"b":3}],"b":4})", "b", "4"},
        {R"({"x":1.5,"y":-1,"z":18446744073709551615,"w":true,"n":null,"v":"s"})", "v", R"("s")"},
        {R"({"x":1.5,"y":-1,"z":18446744073709551615,"w":true,"n":null,"v":"s"})", "z",
         "18446744073709551615"},
    };
    for (const Case& c : cases) {
        simdjson::dom::parser parser;
        const FrameView map = parse_frame(parser, c.json);
        EXPECT_EQ(read(map, c.key), c.value) << c.json << " [" << c.key << "]";
        EXPECT_EQ(map.contains(c.key), std::string_view(c.value) != "<absent>") << c.json;
    }
}

// Two names of one length that differ in a single byte, at every position and for every length
// up to well past two machine words, are two names; so are a name and its prefix.
TEST(FrameView, NamesDifferingInOneByte) {
    const std::string letters = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ";
    for (std::size_t size = 1; size <= 40; ++size) {
        const std::string base = letters.substr(0, size);
        for (std::size_t at = 0; at < size; ++at) {
            std::string other = base;
            other[at] = '_';
            const std::string json = R"({")" + base.substr(0, size - 1) + R"(":0,")" + other +
                                     R"(":1,")" + base + R"(":2,")" + base + R"(x":3})";
            simdjson::dom::parser parser;
            const FrameView map = parse_frame(parser, json);
            EXPECT_EQ(read(map, other), "1") << json;
            EXPECT_EQ(read(map, base), "2") << json;
            EXPECT_EQ(read(map, base + "x"), "3") << json;
            EXPECT_EQ(read(map, base.substr(0, size - 1)), "0") << json;
            std::string missing = base;
            missing[at] = '-';
            EXPECT_EQ(read(map, missing), "<absent>") << json << " [" << missing << "]";
        }
    }
}

TEST(FrameView, ManyMembersWithARepeatedName) {
    std::string json = "{";
    for (int i = 0; i < 100; ++i)
        json += R"("m)" + std::to_string(i) + R"(":)" + std::to_string(i) + ",";
    json += R"("m50":-1})";
    simdjson::dom::parser parser;
    const FrameView map = parse_frame(parser, json);
    for (int i = 0; i < 100; ++i) {
        std::string name = "m";
        name += std::to_string(i);
        EXPECT_EQ(map.at(name).to_int(), i);
    }
    EXPECT_EQ(failure_of([&] { map.at("m100"); }), "KeyError: 'm100'");
}

TEST(FrameView, ReadsThatFail) {
    struct Case {
        const char* json;  // nullptr: an absent value
        bool strict;
        const char* failure;
    };
    const Case cases[] = {
        {R"([1])", false, "TypeError: 'list' object has no member 'key'"},
        {R"("s")", true, "TypeError: 'str' object has no member 'key'"},
        {R"(1)", false, "TypeError: 'int' object has no member 'key'"},
        {R"(18446744073709551615)", true, "TypeError: 'int' object has no member 'key'"},
        {R"(1.5)", false, "TypeError: 'float' object has no member 'key'"},
        {R"(true)", true, "TypeError: 'bool' object has no member 'key'"},
        {R"(null)", false, "TypeError: 'NoneType' object has no member 'key'"},
        {nullptr, true, "TypeError: 'NoneType' object has no member 'key'"},
        {R"({"a":1,"keys":2,"ke":3})", true, "KeyError: 'key'"},
        {R"({})", true, "KeyError: 'key'"},
        {R"({"a":1})", false, ""},
    };
    for (const Case& c : cases) {
        simdjson::dom::parser parser;
        const FrameView value = c.json ? parse_frame(parser, c.json) : FrameView();
        EXPECT_EQ(failure_of([&] { c.strict ? value.at("key") : value.get("key"); }), c.failure)
            << (c.json ? c.json : "absent");
    }
}

// A member's view keeps its value while other members of the frame are read.
TEST(FrameView, MemberViewsStayValid) {
    simdjson::dom::parser parser;
    const FrameView frame =
        parse_frame(parser, R"({"cmd":501,"content":{"time":7,"content":{"a":"x","b":[1]}}})");
    const FrameView envelope = frame.at("content");
    const FrameView body = envelope.at("content");
    const FrameView a = body.at("a");
    EXPECT_EQ(frame.at("cmd").to_int(), 501);
    EXPECT_EQ(envelope.at("time").to_int(), 7);
    EXPECT_EQ(compact_text(body.at("b")), "[1]");
    EXPECT_EQ(a.text(), "x");
    EXPECT_EQ(compact_text(body), R"({"a":"x","b":[1]})");
}

}  // namespace
}  // namespace roomcore
