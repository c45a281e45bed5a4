#include "core/common/bounded_queue.h"

#include <gtest/gtest.h>

#include <string>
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

// Texts measured by their length.
struct TextLength {
    static std::size_t bytes(const std::string& text) { return text.size(); }
};

// Full is also a sum of bytes: an item that would take the waiting ones past the bound is
// refused, and what is taken, however it is taken, makes room again.
TEST(BoundedQueue, TheBytesWaitingAreBoundedAsWellAsTheCount) {
    BoundedQueue<std::string, TextLength> q(10, 100);
    EXPECT_TRUE(q.put(std::string(60, 'a')));
    EXPECT_FALSE(q.put(std::string(41, 'b')));
    EXPECT_TRUE(q.put(std::string(40, 'c')));
    EXPECT_EQ(q.bytes(), 100u);
    EXPECT_FALSE(q.put("d"));
    EXPECT_EQ(q.refused(), 2u);
    q.put_end("");  // the end item is never refused
    EXPECT_EQ(q.take().size(), 60u);
    EXPECT_EQ(q.bytes(), 40u);
    EXPECT_TRUE(q.put(std::string(60, 'e')));
    std::vector<std::string> out;
    EXPECT_EQ(q.take_many(out, 10), 3u);
    EXPECT_EQ(q.bytes(), 0u);
    EXPECT_TRUE(q.put(std::string(100, 'f')));
    EXPECT_FALSE(q.put(std::string(101, 'g')));
    ASSERT_TRUE(q.try_take());
    EXPECT_FALSE(q.put(std::string(101, 'g')));  // never more than the bound, even alone
    EXPECT_EQ(q.bytes(), 0u);
}

}  // namespace
}  // namespace roomcore
