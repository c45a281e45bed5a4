/*
 * Checks the Python-like value helpers over Json: truthiness, equality across number kinds,
 * ordering that fails with a TypeError between unlike kinds, exact comparison of whole numbers
 * past 64 bits, conversion to int, and the str form used in templates. Ordering goes through py_of
 * views, while py_equal, py_int and py_str take the Json itself; py_truthy is called both ways.
 * Numbers past 64 bits come from parse_json, which keeps them whole, so each comparison sees the
 * exact digits.
 */
#include "core/common/py_value.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/common/failure.h"
#include "core/common/json_text.h"

namespace roomcore {
namespace {

TEST(PyValue, Truthiness) {
    struct Case {
        Json value;
        bool truthy;
    };
    // Zero of every number kind (-0.0 included), the empty text and empty containers are false.
    // NaN, infinity and the text "0" are true, the last because only emptiness makes text false.
    const Case cases[] = {
        {nullptr, false},
        {false, false},
        {true, true},
        {0, false},
        {-1, true},
        {0.0, false},
        {0.5, true},
        {"", false},
        {"0", true},
        {Json::array(), false},
        {Json::array({0}), true},
        {Json::object(), false},
        {Json{{"a", 1}}, true},
        {std::uint64_t{0}, false},
        {std::uint64_t{18446744073709551615u}, true},
        {-0.0, false},
        {std::numeric_limits<double>::quiet_NaN(), true},
        {std::numeric_limits<double>::infinity(), true},
        // A whole number beyond 64 bits is a number that is not zero.
        {parse_json("123456789012345678901234567890"), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(py_truthy(c.value), c.truthy) << c.value.dump();
}

TEST(PyValue, EqualityAcrossNumbersNeverWithText) {
    struct Case {
        Json a;
        Json b;
        bool equal;
    };
    // Booleans count as 0 and 1, so 2 differs from true. A number never equals its text, and
    // 2^64-1 stays unsigned rather than matching -1. Containers compare member by member under
    // these rules, so [1, 2] equals [1.0, 2].
    const Case cases[] = {
        {1, 1.0, true},
        {1, true, true},
        {0, false, true},
        {2, true, false},
        {1, "1", false},
        {"1", "1", true},
        {nullptr, nullptr, true},
        {nullptr, 0, false},
        {std::uint64_t{18446744073709551615u}, -1, false},
        {1.5, 1, false},
        {Json::array({1, 2}), Json::array({1.0, 2}), true},
        {Json{{"a", 1}}, Json{{"a", true}}, true},
        {Json::array({1}), Json{{"a", 1}}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(py_equal(c.a, c.b), c.equal) << c.a.dump() << " vs " << c.b.dump();
    }
}

TEST(PyValue, OrderingFailsBetweenTextAndNumber) {
    EXPECT_TRUE(py_less(py_of(Json(1)), py_of(Json(1.5))));
    EXPECT_TRUE(py_less_equal(py_of(Json(2)), py_of(Json(2.0))));
    // True counts as 1, so 2 is not less than it.
    EXPECT_FALSE(py_less(py_of(Json(2)), py_of(Json(true))));
    EXPECT_TRUE(py_less(py_of(Json("a")), py_of(Json("b"))));
    const Json text = "100";
    const Json number = 100;
    // Ordering a number against text throws a Failure of kind TypeError, as ordering null against
    // a number does below.
    try {
        py_less_equal(py_of(number), py_of(text));
        FAIL() << "no failure";
    } catch (const Failure& f) {
        EXPECT_EQ(f.kind(), "TypeError");
    }
    EXPECT_THROW(py_less(py_of(Json(nullptr)), py_of(number)), Failure);
}

// Whole numbers past 64 bits and the 64-bit limits compare as numbers, exactly: against each other,
// against 64-bit integers and against fractions that a conversion to double would round to them.
TEST(PyValue, NumbersCompareExactlyAroundThe64BitLimits) {
    struct Case {
        const char* a;  // JSON texts, read as the settings are read
        const char* b;
        int order;  // -1: a < b, 0: a == b, 1: a > b
    };
    // Each pair sits where a double would blur the order. 100000000000000000001 read as a double
    // becomes 1e20, which is exact, yet the case expects it greater. Likewise 2^64-1 converts to
    // 2^64 but must stay below 18446744073709551616.0.
    const Case cases[] = {
        {"99999999999999999999", "0", 1},
        {"99999999999999999999", "99999999999999999999", 0},
        {"99999999999999999999", "100000000000000000000", -1},
        {"18446744073709551616", "18446744073709551615", 1},
        {"-9223372036854775809", "-9223372036854775808", -1},
        {"-9223372036854775809", "-9223372036854775810", 1},
        {"-99999999999999999999", "99999999999999999999", -1},
        {"-99999999999999999999", "true", -1},
        {"100000000000000000000", "1e20", 0},
        {"100000000000000000001", "1e20", 1},
        {"99999999999999999999", "1e20", -1},
        {"-99999999999999999999", "-1e20", 1},
        {"99999999999999999999", "1.5", 1},
        {"-99999999999999999999", "1.5", -1},
        {"99999999999999999999", "1e300", -1},
        {"18446744073709551615", "18446744073709551616.0", -1},
        {"9223372036854775807", "9223372036854775808.0", -1},
        {"-9223372036854775808", "-9223372036854775808.0", 0},
        {"123456789012345678901234567890", "123456789012345678901234567890", 0},
    };
    for (const auto& c : cases) {
        const Json a = parse_json(c.a);
        const Json b = parse_json(c.b);
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(py_less(py_of(a), py_of(b)), c.order == -1);
        EXPECT_EQ(py_less_equal(py_of(a), py_of(b)), c.order == -1 || c.order == 0);
        EXPECT_EQ(py_equal(a, b), c.order == 0);
        // Checking py_less both ways catches a comparison that holds in both directions or in
        // neither.
        EXPECT_EQ(py_less(py_of(b), py_of(a)), c.order == 1);
    }

    const Json big = parse_json("-99999999999999999999");
    EXPECT_TRUE(py_less(py_of(big), py_of(Json(std::numeric_limits<double>::infinity()))));
    EXPECT_TRUE(py_less(py_of(Json(-std::numeric_limits<double>::infinity())), py_of(big)));
    // NaN orders with nothing: neither side is less or equal, and it does not equal the big
    // number.
    const Json nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(py_less_equal(py_of(big), py_of(nan)));
    EXPECT_FALSE(py_less_equal(py_of(nan), py_of(big)));
    EXPECT_FALSE(py_equal(big, nan));
}

// The other uses of such a number as a number: its type, text, truth and conversions.
TEST(PyValue, WholeNumbersPast64BitsAsNumbers) {
    // The big number acts as a Python int in its type name, exact digits and truth. py_float gives
    // the nearest double, while py_int fails, as it does for text of the same size below.
    const Json big = parse_json("-99999999999999999999");
    EXPECT_STREQ(py_type_name(py_of(big)), "int");
    EXPECT_EQ(py_str(big), "-99999999999999999999");
    EXPECT_TRUE(py_truthy(py_of(big)));
    EXPECT_DOUBLE_EQ(py_float(py_of(big)), -1e20);
    EXPECT_THROW(py_int(big), Failure);
}

TEST(PyValue, IntegerConversion) {
    struct Case {
        Json value;
        std::int64_t expected;
    };
    // Floats are cut toward zero, so -3.9 gives -3. Text may carry surrounding spaces, a sign,
    // leading zeros and single underscores between digits.
    const Case cases[] = {
        {12, 12},   {true, 1}, {-3.9, -3},      {3.9, 3},     {" 42 ", 42},
        {"-7", -7}, {"+5", 5}, {"1_000", 1000}, {"0012", 12},
    };
    for (const auto& c : cases)
        EXPECT_EQ(py_int(c.value), c.expected) << c.value.dump();

    // Refused: empty or fractional text, underscores that are doubled, leading or trailing, null,
    // containers, and digits past 64 bits.
    const Json bad[] = {
        "", "1.5", "abc", "1__0", "_1", "1_", nullptr, Json::array(), "99999999999999999999"};
    for (const auto& v : bad)
        EXPECT_THROW(py_int(v), Failure) << v.dump();
}

TEST(PyValue, TemplateText) {
    struct Case {
        Json value;
        std::string text;
    };
    // Booleans and null read as True and None, floats in shortest repr form, and top-level text
    // unquoted. Containers appear in repr form with their texts quoted.
    const Case cases[] = {
        {12, "12"},
        {"文本", "文本"},
        {100.0, "100.0"},
        {1e-05, "1e-05"},
        {0.1, "0.1"},
        {true, "True"},
        {nullptr, "None"},
        {Json::array({1, "a"}), "[1, 'a']"},
        {Json{{"k", "v"}}, "{'k': 'v'}"},
        // Texts inside containers are quoted and escaped as Python's repr writes them.
        {Json::array({"it's"}), R"(["it's"])"},
        {Json::array({"a'b\""}), R"(['a\'b"'])"},
        {Json::array({"line\nnext\ttab\\"}), R"(['line\nnext\ttab\\'])"},
        {Json::array({std::string("\x01")}), R"(['\x01'])"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(py_str(c.value), c.text);
}

}  // namespace
}  // namespace roomcore
