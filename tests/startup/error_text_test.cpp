// The error text of the handler of uncaught errors: its layout, the masking of secrets, and the
// stack levels recorded where the error was thrown.

#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/common/failure.h"
#include "core/startup/error_handler.h"

namespace roomcore {
namespace {

// Each case passes a type, message and stack levels to error_text and compares the whole string:
// the prefix, then "Type:" and "Value:" each closed by "|", then for each level "Line No:" and an
// empty "Frame Locals:{}". The second case shows that a level's function and file ("f", "a.cpp")
// never reach the text.
TEST(ErrorText, Layout) {
    struct Case {
        std::string type, message;
        std::vector<StackLevel> levels;
        std::string expected;
    };
    // An empty message still yields "Value:|", and a level whose names are empty still prints its
    // line. Braces and percent signs in a message come out as written.
    const Case cases[] = {
        {"ValueError", "bad value", {}, "未知错误：Type:ValueError|Value:bad value|"},
        {"std::runtime_error",
         "x",
         {{12, "f", "a.cpp"}, {34, "g", "b.cpp"}},
         "未知错误：Type:std::runtime_error|Value:x|Line No:12|Frame Locals:{}"
         "Line No:34|Frame Locals:{}"},
        {"KeyError", "", {{7, "", ""}}, "未知错误：Type:KeyError|Value:|Line No:7|Frame Locals:{}"},
        // Room text is data, never a format.
        {"E", "{} {0} %s", {}, "未知错误：Type:E|Value:{} {0} %s|"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(error_text(c.type, c.message, c.levels), c.expected);
}

// The message mixes a JSON object with a query-style pair. Only the values of "password" and
// "token" become six asterisks; their names and the harmless "user" field stay. This shows
// error_text masks the message before laying it out.
TEST(ErrorText, MasksSecretsButKeepsTheirNames) {
    const std::string text =
        error_text("E", R"(login {"user": "bob", "password": "hunter2"} token=abc)", {});
    EXPECT_EQ(
        text,
        R"(未知错误：Type:E|Value:login {"user": "bob", "password": "******"} token=******|)");
}

// A non-string value is replaced by a quoted mask: 12345 under "w" becomes "******". A missing
// space after the colon gains one. Names are matched whole, so "new", "tokens_left", "cdn" and
// "my_token" stay. A mobile value such as "13812345678" keeps its last four characters, "5678",
// while the shorter "123" and "号码一二" go whole.
TEST(MaskSecrets, Table) {
    struct Case {
        std::string input, expected;
    };
    const Case cases[] = {
        {R"({"password": "hunter2", "user": "a"})", R"({"password": "******", "user": "a"})"},
        {R"({'pwd': 'abc', 'n': 1})", R"({'pwd': '******', 'n': 1})"},
        {R"({"token":"abc","id":5})", R"({"token": "******","id":5})"},
        {R"({"w": 12345, "t": 1})", R"({"w": "******", "t": 1})"},
        // A request carried as a JSON string inside JSON, with an escaped quote in the secret.
        {R"("{\"password\": \"a\\\"b\", \"x\": 1}")", R"("{\"password\": \"******\", \"x\": 1}")"},
        // Map and list values go whole.
        {R"({"cookies": {"KuGoo": "v", "a": {"b": 1}}, "x": 1})",
         R"({"cookies": "******", "x": 1})"},
        {R"({"ck": ["a", "b"], "x": 1})", R"({"ck": "******", "x": 1})"},
        {R"({"data": {"socket_token": "s1", "soctoken": "s2"}})",
         R"({"data": {"socket_token": "******", "soctoken": "******"}})"},
        {R"({"cd": "enc", "cookie": "c"})", R"({"cd": "******", "cookie": "******"})"},
        // Form and query pairs.
        {"user=bob&pwd=abc&token=xyz", "user=bob&pwd=******&token=******"},
        {"socket_token=abc w=def", "socket_token=****** w=******"},
        // The platform login cookie keeps "&" and "=" inside its value.
        {"Cookie: KuGoo=KugooID=1&t=abc; other=1", "Cookie: KuGoo=******; other=1"},
        {"ck=KuGoo=KugooID=1&t=abc", "ck=******"},
        // Names that only look alike stay.
        {R"({"new": 1, "tokens_left": 5, "cdn": "x", "wx": 2})",
         R"({"new": 1, "tokens_left": 5, "cdn": "x", "wx": 2})"},
        {"renew=3&cds=4&my_token=5", "renew=3&cds=4&my_token=5"},
        // The SMS code goes whole; a mobile number keeps its last four digits.
        {R"({"mobile": "13812345678", "v_code": "6789"})",
         R"({"mobile": "******5678", "v_code": "******"})"},
        {R"({'mobile': 13812345678, 'x': 1})", R"({'mobile': '******5678', 'x': 1})"},
        {"mobile=13812345678&v_code=1234", "mobile=******5678&v_code=******"},
        {R"({"mobile": "123"})", R"({"mobile": "******"})"},
        // Characters are kept whole, not cut into bytes.
        {R"({"mobile": "电话一二三四五"})", R"({"mobile": "******二三四五"})"},
        {"mobile=号码一二", "mobile=******"},
        {"没有秘密", "没有秘密"},
    };
    // The input is streamed with each failure so the failing case is named in the report.
    for (const Case& c : cases)
        EXPECT_EQ(mask_secrets(c.input), c.expected) << c.input;
}

// noinline keeps this function as a stack level of its own inside this file. line is set to the
// number of the next line, the throw itself, so the test knows where the error started.
[[gnu::noinline]] void throw_runtime_error(int& line) {
    line = __LINE__ + 1;
    throw std::runtime_error("boom");
}

// Like throw_runtime_error, but the throw goes through raise_failure, so the described type comes
// from the failure kind ("ValueError") rather than the C++ type name.
[[gnu::noinline]] void throw_failure(int& line) {
    line = __LINE__ + 1;
    raise_failure(failure_kind::kValueError, "bad text");
}

// The match uses the file name alone, so it does not depend on the directory part of a level's
// file.
bool from_this_file(const StackLevel& level) {
    return level.file.find("error_text_test.cpp") != std::string::npos;
}

// The error is kept as an exception_ptr and described only after the catch block has ended. The
// throw-site lines must therefore still be recoverable from it later.
TEST(DescribeError, NamesTheTypeAndTheLinesOfTheThrow) {
    int throw_line = 0;
    int call_line = 0;
    std::exception_ptr error;
    try {
        call_line = __LINE__ + 1;
        throw_runtime_error(throw_line);
    } catch (...) {
        error = std::current_exception();
    }
    const ErrorDescription description = describe_error(error);
    EXPECT_EQ(description.type, "std::runtime_error");
    EXPECT_EQ(description.message, "boom");
    std::vector<int> lines_here;
    for (const StackLevel& level : description.levels) {
        if (from_this_file(level))
            lines_here.push_back(level.line);
    }
    // Outermost first: the test body's call, then the line that threw.
    ASSERT_GE(lines_here.size(), 2u);
    // Levels from other files are filtered out first. Of this file's levels, the last two must be
    // the call in the test body and then the throw, so the list runs from outermost to innermost.
    EXPECT_EQ(lines_here[lines_here.size() - 2], call_line);
    EXPECT_EQ(lines_here.back(), throw_line);
}

TEST(DescribeError, FailureGoesByItsKind) {
    int throw_line = 0;
    std::exception_ptr error;
    try {
        throw_failure(throw_line);
    } catch (...) {
        error = std::current_exception();
    }
    const ErrorDescription description = describe_error(error);
    EXPECT_EQ(description.type, "ValueError");
    EXPECT_EQ(description.message, "bad text");
    bool found = false;
    for (const StackLevel& level : description.levels) {
        // Only the presence of the throw line is checked here, not its position among the levels.
        found = found || (from_this_file(level) && level.line == throw_line);
    }
    EXPECT_TRUE(found);
}

// Two more errors are thrown and caught after the first is captured. The first error's innermost
// level must still be its own throw line, so a later throw does not replace the stack kept for an
// earlier one.
TEST(DescribeError, KeepsTheStackOfItsOwnThrowWhenOthersWereThrownSince) {
    int first_line = 0;
    std::exception_ptr first;
    try {
        throw_runtime_error(first_line);
    } catch (...) {
        first = std::current_exception();
    }
    int other_line = 0;
    for (int i = 0; i < 2; ++i) {
        try {
            throw_failure(other_line);
        } catch (const Failure&) {
        }
    }
    const ErrorDescription description = describe_error(first);
    ASSERT_FALSE(description.levels.empty());
    EXPECT_EQ(description.levels.back().line, first_line);
}

// A thrown int is named by its type and has an empty message. A null exception_ptr is described
// with the type "terminate".
TEST(DescribeError, OtherThrownValues) {
    std::exception_ptr error;
    try {
        throw 42;
    } catch (...) {
        error = std::current_exception();
    }
    const ErrorDescription description = describe_error(error);
    EXPECT_EQ(description.type, "int");
    EXPECT_EQ(description.message, "");
    EXPECT_EQ(describe_error(nullptr).type, "terminate");
}

}  // namespace
}  // namespace roomcore
