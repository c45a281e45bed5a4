#include "core/common/bounded_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace roomcore {
namespace {

using namespace std::chrono_literals;

TEST(BoundedQueue, TakeManyTakesTheOldestInOrderUpToTheBound) {
    BoundedQueue<int> q(10);
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(q.put(i));
    EXPECT_FALSE(q.put(10));  // full: the put fails at once
    EXPECT_FALSE(q.put(11));
    EXPECT_EQ(q.accepted(), 10u);
    EXPECT_EQ(q.refused(), 2u);
    std::vector<int> out = {-1};
    EXPECT_EQ(q.take_many(out, 4), 4u);
    EXPECT_EQ(out, (std::vector<int>{-1, 0, 1, 2, 3}));
    out.clear();
    EXPECT_EQ(q.take_many_for(out, 100, 0ms), 6u);
    EXPECT_EQ(out, (std::vector<int>{4, 5, 6, 7, 8, 9}));
    EXPECT_TRUE(q.empty());
    EXPECT_EQ(q.take_many_for(out, 100, 20ms), 0u);
    EXPECT_EQ(out.size(), 6u);
}

TEST(BoundedQueue, TakeManyWaitsForTheFirstItem) {
    BoundedQueue<int> q;
    std::thread producer([&] {
        std::this_thread::sleep_for(20ms);
        q.put(7);
    });
    std::vector<int> out;
    EXPECT_EQ(q.take_many(out, 100), 1u);
    EXPECT_EQ(out, std::vector<int>{7});
    producer.join();
}

// The item that ends the consumer is never refused: a full queue takes it past its bound, behind
// every waiting item.
TEST(BoundedQueue, TheEndItemGoesInAlsoWhenTheQueueIsFull) {
    BoundedQueue<int> q(3);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(q.put(i));
    q.put_end(-1);
    EXPECT_EQ(q.size(), 4u);
    std::vector<int> out;
    EXPECT_EQ(q.take_many(out, 100), 4u);
    EXPECT_EQ(out, (std::vector<int>{0, 1, 2, -1}));
}

}  // namespace
}  // namespace roomcore
