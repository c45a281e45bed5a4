#pragma once
// What worker threads hand to the user-interface thread, and what waits for the page. Two steps,
// one owner:
//
// 1. The hand-over. Worker threads hand everything they give the user-interface thread (page
//    pushes, the reconnection, hot-key presses, requests for voice announcements and capture
//    bursts) to this backlog instead of emitting the hub's signals themselves. The user-interface
//    thread takes them in the order given and emits the signals there at once: nothing of this
//    step waits for the page, so the reconnection, a hot key, a voice or capture request acts while
//    the page hangs, holds an alert or has lost its renderer. Code on the user-interface thread
//    puts here too where its push must not overtake what was handed over before it; with nothing
//    waiting, the signal is emitted at once.
// 2. The delivery. The slot of a push hands its script to to_page(), which joins the page's line
//    in the order the pushes were made and hands the page at most kMostAtPage scripts it has not
//    run yet (the page's runner holds a script's token until the page ran it or gave it up). So
//    the page sees the pushes in the order they were made, and neither the user-interface thread's
//    event queue nor the web engine's script queue grows with the pace of a room: what waits lies
//    here. A push that the user-interface thread makes outside a hand-over (a signal it emits
//    itself: a sign-in's saved login, the bot account after its web login, a push method the page
//    calls) goes to the page at once, before the reply of the call that made it.
//
// Each step has a bound of its own, so a page that runs nothing never holds up what the
// user-interface thread is asked to do:
// - What waits to be emitted (step 1) is bounded by kMostHandedOver items and kMostHandedOverBytes
//   of payload; it fills only while the user-interface thread itself is behind.
// - What waits for the page (step 2, with the pushes of step 1 that will join it) is bounded by
//   kMostForPage scripts and kMostForPageBytes of script text, however long the page is held.
// An item is put as Kept (the program's own status pushes, the reconnection and hot-key presses:
// a few for each connection, sound, capture or key press, never refused), Counted (refused at a
// bound; its sender counts it) or Newest (at most `keep` of its signal wait, and a newer one
// takes the place of the last of them: only the newest viewer count matters, and of several
// waiting voice announcements only the newest is spoken). A request (the reconnection, a hot key,
// a voice announcement or a capture burst: an item whose signal asks the user-interface thread to
// act, not to push) is never refused because the page is behind. A script inherits the signal and
// the class of the item whose slot pushed it, so a newer viewer count also takes the place of one
// that waits as a script for the page. The page's line at its bound keeps, of the Kept scripts of
// each signal, only the newest: a held page is handed, once it runs again, what waited before the
// line filled and then the newest status of each kind, in the order they were made, not an hour
// of capture and connection statuses. The delivery itself never refuses a script.

#include <QString>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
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

    static constexpr std::size_t kMostHandedOver = 256;
    static constexpr std::size_t kMostHandedOverBytes = 4u << 20;
    static constexpr std::size_t kMostForPage = 256;
    static constexpr std::size_t kMostForPageBytes = 4u << 20;
    static constexpr std::size_t kMostAtPage = 8;

    // Any thread (step 1). False when the item was refused at a bound (it is then dropped);
    // true when it waits, took the place of an earlier one or, on the user-interface thread with
    // nothing waiting to be emitted, was emitted at once. Without a hub the item is dropped (true).
    bool put(Signal signal, const QString& payload, Waiting waiting, std::size_t keep = 1);
    bool put(BareSignal signal, Waiting waiting, std::size_t keep = 1);
    bool put(KeySignal signal, HotKeyEvent event, Waiting waiting, std::size_t keep = 1);
    bool put(TextKeySignal signal, const QString& payload, HotKeyEvent event, Waiting waiting,
             std::size_t keep = 1);

    // Runs a script in the page: holds `until_run` until the page has run it or given it up.
    using PageRun = void (*)(const QString& script, std::shared_ptr<void> until_run);
    // User-interface thread (step 2): `script` for the page, handed to `run` behind the scripts
    // that wait, once fewer than kMostAtPage scripts are at the page; at once when it is not made
    // by the slot of an item this backlog emits. Never refused.
    void to_page(const QString& script, PageRun run);

    // A place at the page, given back when the token goes. to_page() takes one for each script it
    // hands the page; a test takes them to stand for a page that runs nothing.
    std::shared_ptr<void> script_at_page();

    struct Sizes {
        std::size_t waiting = 0;              // in both steps
        std::size_t waiting_bytes = 0;        // likewise
        std::size_t for_page = 0;             // of `waiting`, the scripts that wait for the page
        std::size_t for_page_bytes = 0;       // their bytes
        std::size_t at_page = 0;              // handed to the page and not run yet
        std::size_t most_waiting = 0;         // the most that waited at once so far
        std::size_t most_waiting_bytes = 0;   // likewise in bytes
        std::size_t most_for_page = 0;        // the most scripts that waited for the page at once
        std::size_t most_for_page_bytes = 0;  // likewise in bytes
    };
    Sizes sizes() const;
    // Tests: forgets the most so far.
    void reset_most_for_tests();

private:
    using AnySignal = std::variant<Signal, BareSignal, KeySignal, TextKeySignal>;
    // What the item being emitted passes on to the scripts its slot pushes.
    struct Origin {
        AnySignal signal;
        Waiting waiting = Waiting::Kept;
    };
    struct Item {
        AnySignal signal;
        QString payload;
        HotKeyEvent event;
        Waiting waiting = Waiting::Kept;
        bool for_page = false;  // pushes_to_page(signal)
    };
    struct Script {
        QString text;
        PageRun run = nullptr;
        std::optional<Origin> origin;  // none for a push not made by an emitted item
    };
    bool put_item(Item item, std::size_t keep);
    // Whether the hub's signal pushes to the page (through its slot) rather than asking the
    // user-interface thread to act.
    static bool pushes_to_page(const AnySignal& signal);
    // Whether an item of `bytes` that may be refused fits in step 1 and, `for_page` when it will
    // wait for the page once handed over, in the page's line; mutex_ held.
    bool fits_locked(bool for_page, std::size_t bytes) const;
    // Whether the page's line is at its bound for a script of `bytes`; mutex_ held.
    bool page_line_full_locked(std::size_t bytes) const;
    // Takes the Kept scripts of `signal` out of the page's line; mutex_ held.
    void drop_kept_scripts_locked(const AnySignal& signal);
    void erase_script_locked(std::deque<Script>::iterator script);
    // A place at the page; mutex_ held.
    std::shared_ptr<void> place_at_page_locked();
    void emit_item(CustomSignal* hub, const Item& item);
    static std::size_t bytes_of(const QString& text);
    void note_most_locked();
    // Posts a drain (or a delivery) to the hub's thread when one is due and none is posted;
    // mutex_ held.
    void wake_locked(CustomSignal* hub);
    void wake_page_locked(CustomSignal* hub);
    void drain();
    void deliver();
    void left_page();

    mutable std::mutex mutex_;
    std::deque<Item> items_;           // step 1
    std::deque<Script> scripts_;       // step 2
    std::size_t item_bytes_ = 0;       // of items_
    std::size_t push_items_ = 0;       // items_ that will wait for the page
    std::size_t push_item_bytes_ = 0;  // their bytes
    std::size_t script_bytes_ = 0;     // of scripts_
    std::size_t at_page_ = 0;
    bool drain_posted_ = false;
    bool delivery_posted_ = false;
    std::size_t most_waiting_ = 0;
    std::size_t most_waiting_bytes_ = 0;
    std::size_t most_for_page_ = 0;
    std::size_t most_for_page_bytes_ = 0;
    // The item whose signal is being emitted (user-interface thread only).
    std::optional<Origin> emitting_;
};

// The one backlog of the process (never destroyed: worker threads may still put while it ends).
HubBacklog& hub_backlog();

}  // namespace roomcore
