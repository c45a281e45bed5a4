#include "core/messages/frame_view.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/common/json_text.h"
#include "core/common/py_value.h"
#include "tests/support/deep_json.h"
#include "tests/support/failure_of.h"
#include "tests/support/processor_time.h"

namespace roomcore {
namespace {

// The compact text of a member read, "<absent>" when there is none.
std::string read(const FrameView& map, std::string_view key) {
    const FrameView value = map.get(key);
    return value.present() ? compact_text(value) : "<absent>";
}

using test::failure_of;

// The map `json` with a first member whose value is a whole number past 64 bits.
std::string with_wide_number(std::string_view json) {
    std::string out = R"({"wide":99999999999999999999)";
    json.remove_prefix(1);
    if (json != "}")
        out += ',';
    out += json;
    return out;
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
        // As simdjson reads the frame, and as the exact reader reads it with a number simdjson
        // refuses beside.
        for (const std::string& json : {std::string(c.json), with_wide_number(c.json)}) {
            FrameParser parser;
            const FrameView map = parse_frame(parser, json);
            EXPECT_EQ(map.fast(), json == c.json);
            EXPECT_EQ(read(map, c.key), c.value) << json << " [" << c.key << "]";
            EXPECT_EQ(map.contains(c.key), std::string_view(c.value) != "<absent>") << json;
        }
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
            FrameParser parser;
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
    FrameParser parser;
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
        {R"(99999999999999999999)", true, "TypeError: 'int' object has no member 'key'"},
        {R"([-99999999999999999999])", false, "TypeError: 'list' object has no member 'key'"},
        {R"({"a":99999999999999999999,"keys":2})", true, "KeyError: 'key'"},
        {R"({"a":99999999999999999999})", false, ""},
    };
    for (const Case& c : cases) {
        FrameParser parser;
        const FrameView value = c.json ? parse_frame(parser, c.json) : FrameView();
        EXPECT_EQ(failure_of([&] { c.strict ? value.at("key") : value.get("key"); }), c.failure)
            << (c.json ? c.json : "absent");
    }
}

// A member's view keeps its value while other members of the frame are read.
TEST(FrameView, MemberViewsStayValid) {
    FrameParser parser;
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

// A frame that simdjson refuses for a whole number past 64 bits is read by the exact reader: its
// views read, compare and write such a number, and every other value, as views of simdjson do.
TEST(FrameView, FramesWithWholeNumbersPast64Bits) {
    const std::string hundred(100, '7');
    const std::string json = R"({"cmd":501,"big":99999999999999999999,"neg":-99999999999999999999,)"
                             R"("long":)" +
                             hundred + R"(,"content":{"s":"x","l":[1,)" + hundred +
                             R"(],"m":{"k":true},"f":1.5,"n":null,"u":18446744073709551615}})";
    FrameParser parser;
    const FrameView frame = parse_frame(parser, json);
    ASSERT_FALSE(frame.fast());
    const FrameView big = frame.at("big");
    EXPECT_EQ(big.py().type, PyValue::Type::BigInt);
    EXPECT_EQ(big.str(), "99999999999999999999");
    EXPECT_TRUE(big.truthy());
    EXPECT_TRUE(big.equals(parse_json("99999999999999999999")));
    EXPECT_FALSE(big.equals(std::int64_t{-1}));
    EXPECT_FALSE(big.equals("99999999999999999999"));
    EXPECT_EQ(compact_text(frame.at("neg")), "-99999999999999999999");
    EXPECT_EQ(frame.at("long").str(), hundred);
    EXPECT_EQ(failure_of([&] { big.to_int(); }), "ValueError: integer out of range");
    EXPECT_EQ(failure_of([&] { big.text(); }), "TypeError: expected str, got 'int'");
    EXPECT_EQ(frame.at("cmd").to_int(), 501);
    EXPECT_TRUE(frame.at("cmd").equals(std::int64_t{501}));

    const FrameView body = frame.at("content");
    EXPECT_TRUE(body.is_object());
    EXPECT_TRUE(body.at("s").is_text());
    EXPECT_EQ(body.at("s").text(), "x");
    EXPECT_TRUE(body.at("s").equals("x"));
    EXPECT_EQ(body.at("l").str(), "[1, " + hundred + "]");
    EXPECT_EQ(body.at("m").str(), "{'k': True}");
    EXPECT_EQ(body.at("f").str(), "1.5");
    EXPECT_FALSE(body.at("n").truthy());
    EXPECT_EQ(body.at("u").py().type, PyValue::Type::UInt);
    EXPECT_FALSE(body.get("missing").present());
    EXPECT_EQ(compact_text(body),
              R"({"s":"x","l":[1,)" + hundred +
                  R"(],"m":{"k":true},"f":1.5,"n":null,"u":18446744073709551615})");
    EXPECT_EQ(body.at("l").to_json(), parse_json("[1," + hundred + "]"));
}

// The exact reader takes only what simdjson refused for a number: a number that is not JSON, a
// fraction past a double's range, and beside a whole number past 64 bits a value that is not JSON,
// still fail with simdjson's reason.
TEST(FrameView, FramesThatStillFail) {
    const std::string frames[] = {
        R"({"a":01})",
        R"({"a":1e999})",
        R"({"a":99999999999999999999,"b":1e999})",
        R"({"a":99999999999999999999,"b":-})",
        R"({"a":99999999999999999999,"b":tru})",
    };
    for (const std::string& json : frames) {
        FrameParser parser;
        EXPECT_EQ(failure_of([&] { parse_frame(parser, json); }),
                  "JSONDecodeError: Problem while parsing a number")
            << json.substr(0, 60);
    }
}

// Both readers of a frame, simdjson and the exact reader of a frame with a whole number past 64
// bits, take a frame as deep as the limit and refuse one a level deeper, saying that it is nested
// too deep; a peer's frame of a million levels too.
TEST(FrameView, FramesNestedTooDeepAreRefusedAsTooDeep) {
    const struct Case {
        const char* name;
        std::string json;
        bool read;
    } cases[] = {
        {"at the limit", test::nested_maps(kMaxJsonDepth), true},
        {"an empty list at the limit", test::nested_maps(kMaxJsonDepth, "[]"), true},
        {"one level more", test::nested_maps(kMaxJsonDepth + 1), false},
        {"an empty list one level more", test::nested_maps(kMaxJsonDepth + 1, "[]"), false},
        {"a peer's", test::nested_maps(test::kPeerDepth), false},
    };
    for (const Case& c : cases) {
        for (const bool wide : {false, true}) {
            const std::string json = wide ? with_wide_number(c.json) : c.json;
            FrameParser parser;
            const std::string name = std::string(c.name) + (wide ? ", exact reader" : "");
            if (!c.read) {
                EXPECT_EQ(failure_of([&] { parse_frame(parser, json); }),
                          "JSONDecodeError: JSON nested deeper than 512 levels")
                    << name;
                continue;
            }
            const FrameView frame = parse_frame(parser, json);
            EXPECT_EQ(frame.exact() != nullptr, wide) << name;
            EXPECT_EQ(compact_text(frame), json) << name;
        }
    }
}

// A list of `items` copies of `item` and a last item `number`.
std::string list_of(std::size_t items, std::string_view item, std::string_view number) {
    std::string json = "[";
    for (std::size_t i = 0; i < items; ++i) {
        json += item;
        json += ',';
    }
    json += number;
    json += ']';
    return json;
}

// The exact reader reads at most 2^18 values of a frame (the list itself, its items).
TEST(FrameView, FramesOfMoreValuesThanTheExactReaderReads) {
    constexpr std::size_t kMostValues = std::size_t{1} << 18;
    const std::string wide = "99999999999999999999";
    FrameParser parser;
    const FrameView read = parse_frame(parser, list_of(kMostValues - 2, "{}", wide));
    ASSERT_FALSE(read.fast());
    EXPECT_EQ(read.py().size, kMostValues - 1);
    EXPECT_EQ(failure_of([&] { parse_frame(parser, list_of(kMostValues - 1, "{}", wide)); }),
              "JSONDecodeError: a whole number past 64 bits in JSON of more than 262144 values");
    EXPECT_EQ(failure_of([&] { parse_frame(parser, list_of(kMostValues - 1, "{}", "9")); }), "");
}

// A frame refused for a malformed number is not read again: it fails in far less time than the
// exact reading of the same frame with a whole number past 64 bits in that place.
TEST(FrameView, MalformedNumbersAreNotReadAgain) {
    const std::string item = R"("a text of some length, read by each reader")";
    const std::string malformed = list_of(50000, item, "01");
    const std::string wide = list_of(50000, item, "99999999999999999999");
    FrameParser parser;
    const double malformed_s = test::least_processor_seconds(2, [&] {
        EXPECT_EQ(failure_of([&] { parse_frame(parser, malformed); }),
                  "JSONDecodeError: Problem while parsing a number");
    });
    const double wide_s = test::least_processor_seconds(
        2, [&] { EXPECT_EQ(failure_of([&] { parse_frame(parser, wide); }), ""); });
    EXPECT_LT(4 * malformed_s, wide_s)
        << "malformed number " << malformed_s << " s, exact reading " << wide_s << " s";
}

}  // namespace
}  // namespace roomcore
