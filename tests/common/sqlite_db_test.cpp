#include "core/common/sqlite_db.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "core/common/json_text.h"
#include "tests/support/failure_of.h"
#include "tests/support/test_env.h"

namespace roomcore {
namespace {

using test::failure_of;

// A whole number that an SQLite integer cannot hold fails as too large, bound from a Json value
// or from its view, and stores nothing; bytes are stored as a BLOB.
TEST(SqliteDb, WholeNumbersPast64BitsAreTooLargeToBind) {
    test::TempDir dir;
    auto db = SqliteDb::open(dir.path() / "t.db");
    db->run("CREATE TABLE T(V INT)");
    const std::string too_large =
        "OverflowError: Python int too large to convert to SQLite INTEGER";
    for (const char* number :
         {"99999999999999999999", "-99999999999999999999", "18446744073709551615"}) {
        SCOPED_TRACE(number);
        const Json value = parse_json(number);
        EXPECT_EQ(failure_of([&] { db->run("INSERT INTO T VALUES(?)", {value}); }), too_large);
        const PyValue view[] = {py_of(value)};
        EXPECT_EQ(
            failure_of([&] { db->run("INSERT INTO T VALUES(?)", std::span<const PyValue>(view)); }),
            too_large);
    }
    EXPECT_EQ(db->query("SELECT count(*) FROM T")[0][0], 0);

    const std::string digits = "99999999999999999999";
    db->run("INSERT INTO T VALUES(?)",
            {Json::binary(Json::binary_t::container_type(digits.begin(), digits.end()))});
    const auto rows = db->query("SELECT typeof(V), V FROM T");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (std::vector<Json>{"blob", digits}));
}

}  // namespace
}  // namespace roomcore
