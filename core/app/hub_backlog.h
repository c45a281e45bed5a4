#pragma once
// What waits to reach the user-interface thread and the page. Worker threads hand everything they
// give the user-interface thread (page pushes, the reconnection, hot-key presses, requests for
// voice announcements and capture bursts) to this one backlog instead of emitting the hub's
// signals themselves. The user-interface thread takes them in the order given and emits the
// signals there, while fewer than kMostAtPage of the scripts it handed the page have not run yet.
// So the page sees what was handed over in the order it was handed over, and neither the
// user-interface thread's event queue nor the page's script queue grows with the pace of a room:
// what waits lies here, under a ceiling. Code on the user-interface thread puts here too where
// its push must not overtake what waits; with nothing waiting, the signal is emitted at once.
//
// The ceiling (kMostWaiting items, kMostWaitingBytes of payload) refuses only what may be left
// out: an item is put as Kept (the program's own status pushes, the reconnection and hot-key
// presses: a few for each connection, sound, capture or key press, never refused), Counted (refused
// at the ceiling; its sender counts it) or Newest (at most `keep` of its signal wait, and a newer
// one takes the place of the last of them: only the newest viewer count matters, and of several
// waiting voice announcements only the newest is spoken).

#include <QString>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <variant>

#include "core/app/custom_signal.h"

namespace roomcore {

class HubBacklog {
public:
    // The hub's signals by what they carry: a text, nothing, a hot-key event, or both.
    using Signal = void (CustomSignal::*)(QString);
    using BareSignal = void (CustomSignal::*)();
    using KeySignal = void (CustomSignal::*)(HotKeyEvent);
    using TextKeySignal = void (CustomSignal::*)(QString, HotKeyEvent);
    enum class Waiting { Kept, Counted, Newest };

    static constexpr std::size_t kMostWaiting = 256;
    static constexpr std::size_t kMostWaitingBytes = 4u << 20;
    static constexpr std::size_t kMostAtPage = 8;

    // Any thread. False when the item was refused at the ceiling (it is then dropped); true when
    // it waits, took the place of an earlier one or, on the user-interface thread with nothing
    // waiting, was handed on at once. Without a hub the item is dropped (true).
    bool put(Signal signal, const QString& payload, Waiting waiting, std::size_t keep = 1);
    bool put(BareSignal signal, Waiting waiting, std::size_t keep = 1);
    bool put(KeySignal signal, HotKeyEvent event, Waiting waiting, std::size_t keep = 1);
    bool put(TextKeySignal signal, const QString& payload, HotKeyEvent event, Waiting waiting,
             std::size_t keep = 1);

    // User-interface thread, by what hands a script to the page: the script counts as at the page
    // until the returned token is released (the page's runner holds it until the script ran).
    std::shared_ptr<void> script_at_page();

    struct Sizes {
        std::size_t waiting = 0;
        std::size_t waiting_bytes = 0;
        std::size_t at_page = 0;
        std::size_t most_waiting = 0;        // the most that waited at once so far
        std::size_t most_waiting_bytes = 0;  // likewise in bytes
    };
    Sizes sizes() const;
    // Tests: forgets the most so far.
    void reset_most_for_tests();

private:
    using AnySignal = std::variant<Signal, BareSignal, KeySignal, TextKeySignal>;
    struct Item {
        AnySignal signal;
        QString payload;
        HotKeyEvent event;
    };
    bool put_item(Item item, Waiting waiting, std::size_t keep);
    static void emit_item(CustomSignal* hub, const Item& item);
    static std::size_t bytes_of(const QString& payload);
    // Posts a drain to the hub's thread when items wait and none is posted; mutex_ held.
    void wake_locked(CustomSignal* hub);
    void drain();
    void left_page();

    mutable std::mutex mutex_;
    std::deque<Item> items_;
    std::size_t bytes_ = 0;
    std::size_t at_page_ = 0;
    bool drain_posted_ = false;
    std::size_t most_waiting_ = 0;
    std::size_t most_waiting_bytes_ = 0;
};

// The one backlog of the process (never destroyed: worker threads may still put while it ends).
HubBacklog& hub_backlog();

}  // namespace roomcore
