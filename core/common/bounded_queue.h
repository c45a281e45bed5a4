#pragma once
// A first-in-first-out queue handing items from several producer threads to one consumer.
// Producers never wait: a put into a full queue fails at once. Full is a count of items and, where
// the items' size is measured, a sum of their bytes: items made of what a peer sent may each be
// large. The consumer's take waits until an item is there (or, for the timed form, until the
// time-out has passed). The item that tells the consumer to end is never refused, so a consumer
// learns of its end however full the queue was.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace roomcore {

inline constexpr std::size_t kRoomQueueCapacity = 50000;
// The bytes that the measured items of a room connection's queue may hold together: four of the
// largest frames a peer may send, some 300,000 ordinary chats.
inline constexpr std::size_t kRoomQueueBytes = 64 << 20;

// What the allocator hands out for `size` bytes, roughly: its own bookkeeping comes on top.
inline constexpr std::size_t allocated_bytes(std::size_t size) {
    return size + 16;
}

// The memory a text holds besides its own object (none while it fits inside).
inline std::size_t heap_bytes(const std::string& text) {
    return text.capacity() > std::string().capacity() ? allocated_bytes(text.capacity() + 1) : 0;
}

// The size policy of a queue whose items are only counted.
struct CountedOnly {
    template <class T>
    static std::size_t bytes(const T&) {
        return 0;
    }
};

// `Size::bytes(item)` is the memory an item holds, measured once as it is put.
template <class T, class Size = CountedOnly>
class BoundedQueue {
public:
    explicit BoundedQueue(std::size_t capacity = kRoomQueueCapacity,
                          std::size_t most_bytes = kRoomQueueBytes)
        : capacity_(capacity), most_bytes_(most_bytes) {}
    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    // Adds the item without waiting; false (and the item dropped) when the queue is full: it
    // holds `capacity` items, or the item's bytes would take the waiting ones past `most_bytes`.
    bool put(T item) {
        const std::size_t bytes = Size::bytes(item);
        {
            std::lock_guard lock(mutex_);
            if (items_.size() >= capacity_ || bytes > most_bytes_ - std::min(bytes_, most_bytes_)) {
                ++refused_;
                return false;
            }
            items_.push_back({std::move(item), bytes});
            bytes_ += bytes;
            ++accepted_;
        }
        ready_.notify_one();
        return true;
    }

    // Adds the item that tells the consumer to end, behind every waiting item and also when the
    // queue is full (it then holds one item over its capacity).
    void put_end(T end) {
        {
            std::lock_guard lock(mutex_);
            items_.push_back({std::move(end), 0});
        }
        ready_.notify_one();
    }

    // Takes the oldest item, waiting as long as it takes.
    T take() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !items_.empty(); });
        return pop_front_locked();
    }

    // Takes the oldest item, waiting at most `timeout`; empty when none arrived in time.
    std::optional<T> take_for(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, timeout, [this] { return !items_.empty(); })) {
            return std::nullopt;
        }
        return pop_front_locked();
    }

    // Moves up to `most` of the oldest items, in order, to the end of `out`, waiting as long as it
    // takes for the first; returns how many were moved.
    std::size_t take_many(std::vector<T>& out, std::size_t most) {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !items_.empty(); });
        return move_out_locked(out, most);
    }

    // The same, waiting at most `timeout` for the first item; 0 when none arrived in time.
    std::size_t take_many_for(std::vector<T>& out, std::size_t most,
                              std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, timeout, [this] { return !items_.empty(); }))
            return 0;
        return move_out_locked(out, most);
    }

    // Takes the oldest item if there is one, without waiting.
    std::optional<T> try_take() {
        std::lock_guard lock(mutex_);
        if (items_.empty())
            return std::nullopt;
        return pop_front_locked();
    }

    // The number of items waiting now.
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }
    bool empty() const { return size() == 0; }
    std::size_t capacity() const { return capacity_; }
    // The bytes of the items waiting now, as measured when they were put.
    std::size_t bytes() const {
        std::lock_guard lock(mutex_);
        return bytes_;
    }
    std::size_t most_bytes() const { return most_bytes_; }
    // The items that put() took, and those it refused because the queue was full, since the
    // queue was made.
    std::size_t accepted() const {
        std::lock_guard lock(mutex_);
        return accepted_;
    }
    std::size_t refused() const {
        std::lock_guard lock(mutex_);
        return refused_;
    }

private:
    struct Entry {
        T item;
        std::size_t bytes;
    };

    std::size_t move_out_locked(std::vector<T>& out, std::size_t most) {
        const std::size_t n = std::min(most, items_.size());
        for (std::size_t i = 0; i < n; ++i)
            out.push_back(pop_front_locked());
        return n;
    }

    T pop_front_locked() {
        Entry& front = items_.front();
        bytes_ -= front.bytes;
        T item = std::move(front.item);
        items_.pop_front();
        return item;
    }

    const std::size_t capacity_;
    const std::size_t most_bytes_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Entry> items_;
    std::size_t bytes_ = 0;
    std::size_t accepted_ = 0;
    std::size_t refused_ = 0;
};

}  // namespace roomcore
