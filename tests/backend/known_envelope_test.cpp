// The envelope of one request against values computed once with the openssl and md5sum tools:
//   printf '%s' '{"rid":"98765","_":0.158099785058803}' |
//       openssl enc -aes-128-cbc -K 2b7e151628aed2a6abf7158809cf4f3c
//       -iv 000102030405060708090a0b0c0d0e0f | base64 -w0
//   printf '%s' '<d>_tok-123_1700000000123_5492051430_ApiSalt#10' | md5sum
// The fraction and the random number follow from the seeded random source; should its sequence
// change, take the new ones from a run and compute the answers again the same way.

#include <gtest/gtest.h>

#include "core/backend/room_binding.h"
#include "core/common/clock.h"
#include "core/common/random_source.h"
#include "tests/backend/backend_env.h"

namespace roomcore::test {
namespace {

class KnownEnvelopeTest : public BackendTest {};

TEST_F(KnownEnvelopeTest, BindRoomEnvelopeMatchesTheKnownAnswer) {
    clock::set_wall_clock_for_tests([] { return 1700000000.123; });
    random::seed_for_tests(20231114);
    backend_->on("/api_2.0/br", FakeBackend::json(FakeBackend::raw_reply(0, "", "")));
    backend::bind_room("98765");

    const RecordedRequest request = only_request("/api_2.0/br");
    ASSERT_EQ(request.data.at("_"), 0.158099785058803) << "the seeded sequence changed";
    ASSERT_EQ(request.field("n"), "5492051430") << "the seeded sequence changed";
    EXPECT_EQ(request.field("d"),
              "1xtyyAEaF/7rPGtdXUjxg6ZIL/wCoa7Jj1bEShu54vs3Hj/HwSCU9XjS+zZx1xFo");
    EXPECT_EQ(request.field("s"), "971d6ddfc0d7fabe52afe4226ca9f10e");
    EXPECT_EQ(request.field("w"), "tok-123");
    EXPECT_EQ(request.field("t"), "1700000000123");
}

}  // namespace
}  // namespace roomcore::test
