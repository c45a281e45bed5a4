#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "core/common/json_text.h"
#include "core/common/py_value.h"
#include "tests/support/colliding_names.h"
#include "tests/support/comma_locale.h"
#include "tests/support/deep_json.h"
#include "tests/support/processor_time.h"

namespace roomcore {
namespace {

// Expected texts from Python's json.dumps with separators (",", ":") or the default (", ", ": "),
// ensure_ascii True or False, over json.loads of the same input.
struct FormCase {
    const char* input;
    const char* compact_ascii;
    const char* spaced_ascii;
    const char* compact_utf8;
    const char* spaced_utf8;
};

TEST(JsonText, WritesTheFourForms) {
    const FormCase cases[] = {
        {R"({"b":1,"a":[true,false,null]})", R"({"b":1,"a":[true,false,null]})",
         R"({"b": 1, "a": [true, false, null]})", R"({"b":1,"a":[true,false,null]})",
         R"({"b": 1, "a": [true, false, null]})"},
        {R"({"s":"中\n\t\"\\/\u0001\u007f😀"})",
         R"({"s":"\u4e2d\n\t\"\\/\u0001\u007f\ud83d\ude00"})",
         R"({"s": "\u4e2d\n\t\"\\/\u0001\u007f\ud83d\ude00"})",
         "{\"s\":\"中\\n\\t\\\"\\\\/\\u0001\x7f😀\"}", "{\"s\": \"中\\n\\t\\\"\\\\/\\u0001\x7f😀\"}"},
        {R"({"n":-9223372036854775808,"u":18446744073709551615})",
         R"({"n":-9223372036854775808,"u":18446744073709551615})",
         R"({"n": -9223372036854775808, "u": 18446744073709551615})",
         R"({"n":-9223372036854775808,"u":18446744073709551615})",
         R"({"n": -9223372036854775808, "u": 18446744073709551615})"},
        {"[1.0,0.1,100.0,1e-05,0.0001,1.5e16,1e16,9999999999999998.0,-0.0,2.5e-7,1e300,5e-324]",
         "[1.0,0.1,100.0,1e-05,0.0001,1.5e+16,1e+16,9999999999999998.0,-0.0,2.5e-07,1e+300,5e-324]",
         "[1.0, 0.1, 100.0, 1e-05, 0.0001, 1.5e+16, 1e+16, 9999999999999998.0, -0.0, 2.5e-07, "
         "1e+300, 5e-324]",
         "[1.0,0.1,100.0,1e-05,0.0001,1.5e+16,1e+16,9999999999999998.0,-0.0,2.5e-07,1e+300,5e-324]",
         "[1.0, 0.1, 100.0, 1e-05, 0.0001, 1.5e+16, 1e+16, 9999999999999998.0, -0.0, 2.5e-07, "
         "1e+300, 5e-324]"},
        {R"({"e":{},"l":[]})", R"({"e":{},"l":[]})", R"({"e": {}, "l": []})", R"({"e":{},"l":[]})",
         R"({"e": {}, "l": []})"},
        {"123456789012345678901234567890", "123456789012345678901234567890",
         "123456789012345678901234567890", "123456789012345678901234567890",
         "123456789012345678901234567890"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const Json v = parse_json(c.input);
        EXPECT_EQ(json_text(v, JsonSeparators::Compact, true), c.compact_ascii);
        EXPECT_EQ(json_text(v, JsonSeparators::Spaced, true), c.spaced_ascii);
        EXPECT_EQ(json_text(v, JsonSeparators::Compact, false), c.compact_utf8);
        EXPECT_EQ(json_text(v, JsonSeparators::Spaced, false), c.spaced_utf8);
    }
}

// Python's repr of the same doubles.
TEST(JsonText, FloatsInShortestRoundTripForm) {
    const std::pair<double, const char*> cases[] = {
        {1.0, "1.0"},
        {0.1, "0.1"},
        {100.0, "100.0"},
        {1e-05, "1e-05"},
        {0.0001, "0.0001"},
        {1.5e16, "1.5e+16"},
        {1e16, "1e+16"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {123456789012345.6, "123456789012345.6"},
        {-0.0, "-0.0"},
        {2.5e-7, "2.5e-07"},
        {1e300, "1e+300"},
        {5e-324, "5e-324"},
        {0.3, "0.3"},
        {1.0 / 3.0, "0.3333333333333333"},
        {-1.5e-10, "-1.5e-10"},
        {1e22, "1e+22"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {12345.678, "12345.678"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(float_text(value), text);
        EXPECT_EQ(json_text(Json(value), JsonSeparators::Compact, true), text);
    }
    EXPECT_EQ(
        json_text(Json(std::numeric_limits<double>::quiet_NaN()), JsonSeparators::Compact, true),
        "NaN");
    EXPECT_EQ(
        json_text(Json(-std::numeric_limits<double>::infinity()), JsonSeparators::Compact, true),
        "-Infinity");
}

TEST(JsonText, MemberOrderIsInsertionOrder) {
    Json v = Json::object();
    v["zeta"] = 1;
    v["alpha"] = 2;
    v["mid"] = Json::object({{"y", 1}, {"x", 2}});
    EXPECT_EQ(json_text(v, JsonSeparators::Compact, true),
              R"({"zeta":1,"alpha":2,"mid":{"y":1,"x":2}})");
}

TEST(JsonText, InvalidUtf8IsWrittenAsReplacementCharacter) {
    const Json v = std::string(
        "a\xff"
        "b\xe4\xb8",
        5);
    EXPECT_EQ(json_text(v, JsonSeparators::Compact, true), R"("a\ufffdb\ufffd\ufffd")");
    EXPECT_EQ(json_text(v, JsonSeparators::Compact, false),
              "\"a\xef\xbf\xbd"
              "b\xef\xbf\xbd\xef\xbf\xbd\"");
}

TEST(JsonText, BinaryHasNoTextForm) {
    EXPECT_THROW(json_text(Json::binary({1, 2, 3}), JsonSeparators::Compact, true), JsonTextError);
}

TEST(ParseJson, KeepsWholeNumbersOfAnySize) {
    const Json v = parse_json("[123456789012345678901234567890, -98765432109876543210, 1.5, 7]");
    ASSERT_TRUE(is_big_integer(v[0]));
    EXPECT_EQ(big_integer_digits(v[0]), "123456789012345678901234567890");
    EXPECT_EQ(big_integer_digits(v[1]), "-98765432109876543210");
    EXPECT_TRUE(v[2].is_number_float());
    EXPECT_TRUE(v[3].is_number_integer());
    EXPECT_FALSE(is_big_integer(v[3]));
}

// Qt sets the C library's locale from the environment; numbers still read and write the point.
TEST(ParseJson, NumbersUnderACommaLocale) {
    test::CommaLocale comma;
    ASSERT_TRUE(comma.active());
    const Json v = parse_json("[0.5, -1.25e-3, 1E5, 7, 123456789012345678901234567890]");
    EXPECT_TRUE(v[0].is_number_float());
    EXPECT_EQ(v[0], 0.5);
    EXPECT_EQ(v[1], -0.00125);
    EXPECT_EQ(v[2], 100000.0);
    EXPECT_TRUE(v[3].is_number_integer());
    EXPECT_TRUE(is_big_integer(v[4]));
    EXPECT_EQ(json_text(v, JsonSeparators::Spaced, true),
              "[0.5, -0.00125, 100000.0, 7, 123456789012345678901234567890]");
}

// Whole numbers of any length are kept, also past a double's range (309 digits and more), among
// other numbers and beside digits inside texts: each text reads back as it was written. A
// fraction past that range still fails.
TEST(ParseJson, KeepsWholeNumbersPastADoublesRange) {
    const std::string below_max = "1" + std::string(308, '0');  // 1e308: 309 digits, a double
    const std::string past_max = "2" + std::string(308, '0');   // 2e308: past the largest double
    const std::string long_one = "9" + std::string(399, '7');
    const std::string texts[] = {
        below_max,
        past_max,
        "-" + past_max,
        "[" + long_one + "]",
        R"({"a":1,"b":")" + past_max + R"(","c":)" + long_one + R"(,"d":[-)" + past_max +
            R"(,2.5,7,18446744073709551616],"e":)" + past_max + "}",
        R"({"\\)" + past_max + R"(\")" + past_max + R"(":)" + past_max + "}",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 60));
        Json v;
        ASSERT_NO_THROW(v = parse_json(text));
        EXPECT_EQ(json_text(v, JsonSeparators::Compact, true), text);
    }
    const Json map = parse_json(texts[4]);
    EXPECT_TRUE(is_big_integer(map["c"]));
    EXPECT_EQ(map["b"], past_max);
    EXPECT_EQ(big_integer_digits(map["d"][0]), "-" + past_max);

    // Fractions past the range fail; so does a text that is not JSON after such a number, at its
    // own place.
    for (const std::string& bad :
         {std::string("1e999"), past_max + ".5", "[" + past_max + "e1]", std::string("-1e400")}) {
        EXPECT_THROW(parse_json(bad), Json::out_of_range) << bad;
    }
    try {
        parse_json("[" + past_max + ",]");
        ADD_FAILURE() << "not JSON, yet read";
    } catch (const Json::parse_error& error) {
        EXPECT_EQ(error.byte, past_max.size() + 3);
    }
}

TEST(ParseJson, RepeatedNameKeepsFirstPlaceAndLastValue) {
    const Json v = parse_json(R"({"a":1,"b":2,"a":3})");
    EXPECT_EQ(json_text(v, JsonSeparators::Compact, true), R"({"a":3,"b":2})");
    const Json first =
        parse_json(R"({"a":1,"b":2,"a":{"a":[3],"a":4}})", {.first_value_wins = true});
    EXPECT_EQ(json_text(first, JsonSeparators::Compact, true), R"({"a":1,"b":2})");

    // Maps of many members, with names repeated far apart, nested ones among them.
    std::string text = "{";
    for (int i = 0; i < 100; ++i)
        text += R"("m)" + std::to_string(i) + R"(":)" + std::to_string(i) + ",";
    text += R"("m7":{"x":1,"x":2},"m99":-1,"m0":[0]})";
    const Json last = parse_json(text);
    const Json kept = parse_json(text, {.first_value_wins = true});
    ASSERT_EQ(last.size(), 100u);
    ASSERT_EQ(kept.size(), 100u);
    EXPECT_EQ(last["m0"], Json::array({0}));
    EXPECT_EQ(last["m7"], Json({{"x", 2}}));
    EXPECT_EQ(last["m99"], -1);
    EXPECT_EQ(kept["m0"], 0);
    EXPECT_EQ(kept["m7"], 7);
    EXPECT_EQ(kept["m99"], 99);
    EXPECT_EQ(last.begin().key(), "m0");
    EXPECT_EQ(last["m50"], 50);
}

// The map of `names` in their order, each with its ordinal, then the first `repeated` names again
// with the value -1.
std::string map_of(const std::vector<std::string>& names, std::size_t repeated) {
    std::string text = "{";
    for (std::size_t i = 0; i < names.size() + repeated; ++i) {
        if (i > 0)
            text += ',';
        append_json_string(text, names[i % names.size()], false);
        text += ':';
        text += i < names.size() ? std::to_string(i) : "-1";
    }
    return text + "}";
}

// Names that share one hash value cost about what as many other names of the same length cost
// (an index by that hash makes them cost the square of their number).
TEST(ParseJson, NamesOfOneHashValueCostLikeOthers) {
    constexpr std::size_t kPairs = 13;  // 8192 names of 216 bytes
    const std::vector<std::string> colliding = test::colliding_names(kPairs);
    const std::vector<std::string> ordinary = test::ordinary_names(kPairs);
    const std::size_t hash = std::hash<std::string>{}(colliding.front());
    std::set<std::size_t> ordinary_hashes;
    for (std::size_t i = 0; i < colliding.size(); ++i) {
        ASSERT_EQ(std::hash<std::string>{}(colliding[i]), hash) << "the names no longer collide";
        ordinary_hashes.insert(std::hash<std::string>{}(ordinary[i]));
    }
    ASSERT_EQ(ordinary_hashes.size(), ordinary.size());

    // Every name kept once, in its first place, with its last value.
    const std::string colliding_map = map_of(colliding, 100);
    const std::string ordinary_map = map_of(ordinary, 100);
    ASSERT_EQ(colliding_map.size(), ordinary_map.size());
    Json map;
    const double colliding_s =
        test::least_processor_seconds(2, [&] { map = parse_json(colliding_map); });
    const double ordinary_s = test::least_processor_seconds(2, [&] { parse_json(ordinary_map); });
    ASSERT_EQ(map.size(), colliding.size());
    auto member = map.items().begin();
    for (std::size_t i = 0; i < colliding.size(); ++i, ++member) {
        ASSERT_EQ(member.key(), colliding[i]);
        ASSERT_EQ(member.value(), i < 100 ? -1 : static_cast<int>(i));
    }
    EXPECT_LT(colliding_s, 3 * ordinary_s)
        << "colliding names " << colliding_s << " s, ordinary ones " << ordinary_s << " s";
}

// A map of four times the names costs about four times as much (n log n: 4.6 times from 2048 to
// 8192 names), whatever the names: a reader that looks for each new name among those before it
// costs the square, 16 times. Short names of one length make that search cost the most beside the
// reading of the text.
TEST(ParseJson, AMapOfFourTimesTheNamesCostsAboutFourTimesAsMuch) {
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < 8192; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%08x", i * 2654435761u);  // distinct, in no order
        names.emplace_back(name);
    }
    const std::vector<std::string> quarter(names.begin(), names.begin() + names.size() / 4);
    const std::string map = map_of(names, 100);
    const std::string quarter_map = map_of(quarter, 25);
    Json parsed;
    Json quarter_parsed;
    const double quarter_s =
        test::least_processor_seconds(5, [&] { quarter_parsed = parse_json(quarter_map); });
    const double whole_s = test::least_processor_seconds(3, [&] { parsed = parse_json(map); });
    ASSERT_EQ(parsed.size(), names.size());
    ASSERT_EQ(quarter_parsed.size(), quarter.size());
    EXPECT_EQ(parsed[names.front()], -1);
    EXPECT_EQ(quarter_parsed[quarter.back()], static_cast<int>(quarter.size()) - 1);
    // Halfway between the two (in proportion): a neighbour that slows one of the runs more than
    // the other moves the ratio far less than that.
    EXPECT_LT(whole_s, 8 * quarter_s) << names.size() << " names " << whole_s << " s, "
                                      << quarter.size() << " names " << quarter_s << " s";
}

// A text nested as deep as the limit is read, and every walk of the value (the writer, a copy, a
// comparison, the text forms of py_value) goes through it; one level more is refused as too deep,
// whatever the containers, the innermost value, and whether a whole number past 64 bits makes the
// reader read the text twice. A peer's text of a million levels is refused as soon as it passes the
// limit.
TEST(ParseJson, NestingBeyondTheLimitIsRefusedAsTooDeep) {
    const std::string wide(400, '7');
    const struct Case {
        const char* name;
        std::string text;
        bool read;
    } cases[] = {
        {"lists", test::nested_lists(kMaxJsonDepth), true},
        {"lists, one more", test::nested_lists(kMaxJsonDepth + 1), false},
        {"an empty list innermost", test::nested_lists(kMaxJsonDepth, "[]"), true},
        {"an empty list one level deeper", test::nested_lists(kMaxJsonDepth + 1, "[]"), false},
        {"maps", test::nested_maps(kMaxJsonDepth, R"("x")"), true},
        {"maps, one more", test::nested_maps(kMaxJsonDepth + 1, R"("x")"), false},
        {"an empty map one level deeper", test::nested_maps(kMaxJsonDepth + 1, "{}"), false},
        {"a wide number innermost", test::nested_lists(kMaxJsonDepth, wide), true},
        {"a wide number, one more", test::nested_lists(kMaxJsonDepth + 1, wide), false},
        {"a wide number before, one more",
         "[" + wide + "," + test::nested_maps(kMaxJsonDepth) + "]", false},
        {"a peer's text", test::peer_value(), false},
        {"a peer's text after a wide number", "[" + wide + "," + test::peer_value() + "]", false},
    };
    for (const Case& c : cases) {
        if (!c.read) {
            try {
                parse_json(c.text);
                ADD_FAILURE() << c.name << ": read";
            } catch (const JsonTooDeepError& refusal) {
                EXPECT_EQ(std::string(refusal.what()),
                          "[json.exception.parse_error.101] parse error: JSON nested deeper than "
                          "512 levels")
                    << c.name;
            }
            // Taken as any other text that is not JSON.
            EXPECT_THROW(parse_json(c.text, {.first_value_wins = true}), Json::parse_error)
                << c.name;
            continue;
        }
        const Json value = parse_json(c.text);
        EXPECT_EQ(json_text(value, JsonSeparators::Compact, false), c.text) << c.name;
        const Json copy = value;
        EXPECT_EQ(copy, value) << c.name;
        EXPECT_TRUE(py_equal(copy, value)) << c.name;
        EXPECT_EQ(parse_json(json_text(value, JsonSeparators::Spaced, true)), value) << c.name;
        EXPECT_FALSE(py_str(value).empty()) << c.name;
    }
}

TEST(ParseJson, NestedValuesAndErrors) {
    const Json v = parse_json(R"( {"o": {"l": [1, {"k": "v"}, []]}, "t": "x"} )");
    EXPECT_EQ(json_text(v, JsonSeparators::Compact, false),
              R"({"o":{"l":[1,{"k":"v"},[]]},"t":"x"})");
    for (const char* bad : {"", "{", "a=1&b=2", "[1,]", "{\"a\":1} x", "1e999"}) {
        EXPECT_THROW(parse_json(bad), Json::exception) << bad;
    }
}

}  // namespace
}  // namespace roomcore
