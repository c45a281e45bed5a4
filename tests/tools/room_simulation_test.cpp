// The sandbox's simulated room over ten minutes at one event a second: large gifts, which start
// capture bursts, come a handful of times by default, and as often as asked for with the option.

#include <gtest/gtest.h>

#include <algorithm>

#include "core/app/config.h"
#include "tools/sandbox/room_simulation.h"

namespace roomcore::test {
namespace {

using sandbox::RoomSimulation;

// How many of `events` frames are gifts to the host that start a capture burst with the default
// settings.
int capture_gifts(RoomSimulation& room, int events) {
    const Json defaults = default_config("test", "http://127.0.0.1");
    const auto threshold = std::max(defaults["general"]["auto_jp_min"].get<std::int64_t>(),
                                    defaults["switch"]["auto_jp_coin"].get<std::int64_t>());
    int gifts = 0;
    for (int i = 0; i < events; ++i) {
        const Json frame = room.next_frame();
        if (frame["cmd"] == 601 && frame["content"]["pvalue"].get<std::int64_t>() >= threshold &&
            frame["content"]["content"]["receiverid"] == 20002) {
            ++gifts;
        }
    }
    return gifts;
}

TEST(RoomSimulation, LargeGiftsComeAHandfulOfTimesInTenMinutesUnlessAskedForMore) {
    const struct {
        int large_gift_every;
        int fewest;
        int most;
    } cases[] = {
        {RoomSimulation::kDefaultLargeGiftEvery, 3, 8},
        // Every fifth gift: 30 bursts of captures in ten minutes.
        {5, 30, 30},
    };
    for (const auto& c : cases) {
        RoomSimulation room([] { return 1001; }, 20002,
                            [] {
                                return Json{{"uid", 1000}};
                            },
                            c.large_gift_every);
        const int gifts = capture_gifts(room, 600);
        EXPECT_GE(gifts, c.fewest) << c.large_gift_every;
        EXPECT_LE(gifts, c.most) << c.large_gift_every;
    }
}

}  // namespace
}  // namespace roomcore::test
