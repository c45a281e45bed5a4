/*
 * Queues hub signals raised off the hub's thread, or behind earlier ones, and emits them on the
 * hub's thread in order, one posted drain at a time. Scripts pushed while an item is emitted wait
 * in a second line, delivered in order while fewer than kMostAtPage places at the page are held;
 * releasing a place token frees room and resumes delivery. Both lines keep count and byte totals
 * against bounds: a refused put returns false, Newest items may overwrite the last of their
 * signal, and Kept items are never refused. Peak sizes are kept for tests.
 */
#include "core/app/hub_backlog.h"

#include <QThread>
#include <algorithm>
#include <iterator>
#include <utility>

#include "core/common/thread_handoff.h"

namespace roomcore {

// Each overload packs its arguments into one Item, leaving unused parts empty, so put_item treats
// all four signal shapes alike.
bool HubBacklog::put(Signal signal, const QString& payload, Waiting waiting, std::size_t keep) {
    return put_item(Item{signal, payload, HotKeyEvent{}, waiting}, keep);
}

bool HubBacklog::put(BareSignal signal, Waiting waiting, std::size_t keep) {
    return put_item(Item{signal, QString(), HotKeyEvent{}, waiting}, keep);
}

bool HubBacklog::put(KeySignal signal, HotKeyEvent event, Waiting waiting, std::size_t keep) {
    return put_item(Item{signal, QString(), event, waiting}, keep);
}

bool HubBacklog::put(TextKeySignal signal, const QString& payload, HotKeyEvent event,
                     Waiting waiting, std::size_t keep) {
    return put_item(Item{signal, payload, event, waiting}, keep);
}

bool HubBacklog::put_item(Item item, std::size_t keep) {
    CustomSignal* hub = roomcore::signal;
    // Without a hub the item is dropped, yet the put reports success.
    if (hub == nullptr)
        return true;
    item.for_page = pushes_to_page(item.signal);
    // Two bytes per UTF-16 unit: a payload of 10 characters counts 20.
    const std::size_t bytes = bytes_of(item.payload);
    const bool on_hub_thread = QThread::currentThread() == hub->thread();
    std::unique_lock lock(mutex_);
    // A script of the same signal that gives its place to this item: only the bytes are asked.
    bool took_a_place = false;
    if (item.waiting == Waiting::Newest) {
        // Items waiting to be emitted are newer than every script their signal pushed already,
        // so the last of the signal's is the last item of it or, without one, its last script.
        std::size_t same = 0;
        auto last_item = items_.end();
        auto last_script = scripts_.end();
        for (auto waiting = items_.begin(); waiting != items_.end(); ++waiting) {
            if (waiting->signal == item.signal) {
                ++same;
                last_item = waiting;
            }
        }
        for (auto script = scripts_.begin(); script != scripts_.end(); ++script) {
            if (script->origin && script->origin->signal == item.signal) {
                ++same;
                last_script = script;
            }
        }
        // With keep 1 and one item of the signal waiting, same is 1 >= 1, so the new one takes its
        // place; with keep 2 it is appended instead.
        if (same > 0 && same >= keep) {
            const std::size_t page_bytes = push_item_bytes_ + script_bytes_;
            // The waiting item is overwritten in place and keeps its queue position; nothing is
            // added, so only the byte totals are rechecked with the old payload taken out.
            if (last_item != items_.end()) {
                const std::size_t old = bytes_of(last_item->payload);
                if (item_bytes_ - old + bytes > kMostHandedOverBytes ||
                    (item.for_page && page_bytes - old + bytes > kMostForPageBytes)) {
                    return false;
                }
                item_bytes_ = item_bytes_ - old + bytes;
                if (item.for_page)
                    push_item_bytes_ = push_item_bytes_ - old + bytes;
                *last_item = std::move(item);
                note_most_locked();
                return true;
            }
            // No item of the signal waits, so its last queued script gives way and its bytes leave
            // the page line before the item is queued.
            const std::size_t old = bytes_of(last_script->text);
            if (item_bytes_ + bytes > kMostHandedOverBytes ||
                page_bytes - old + bytes > kMostForPageBytes) {
                return false;
            }
            erase_script_locked(last_script);
            took_a_place = true;
        }
    }
    // Kept items skip the bounds, so a put of one never fails.
    if (!took_a_place && item.waiting != Waiting::Kept && !fits_locked(item.for_page, bytes))
        return false;
    // On the hub's thread with nothing queued, emitting at once keeps order; if any item waits,
    // this one must queue behind it.
    if (items_.empty() && on_hub_thread) {
        lock.unlock();
        emit_item(hub, item);
        return true;
    }
    item_bytes_ += bytes;
    if (item.for_page) {
        ++push_items_;
        push_item_bytes_ += bytes;
    }
    items_.push_back(std::move(item));
    note_most_locked();
    wake_locked(hub);
    return true;
}

bool HubBacklog::pushes_to_page(const AnySignal& signal) {
    // The requests: what the user-interface thread is asked to do rather than to show.
    static const AnySignal kRequests[] = {
        &CustomSignal::reconnect_robot_sig,  &CustomSignal::set_hot_key_sig,
        &CustomSignal::set_stop_hot_key_sig, &CustomSignal::set_screen_capture_hot_key_sig,
        &CustomSignal::play_tts_sound_sig,   &CustomSignal::automatic_screen_capture_sig,
        &CustomSignal::start_robot_sig,      &CustomSignal::upload_robot_info_sig,
    };
    // Every signal outside the request list counts toward the page line, including any signal
    // added to the hub later unless listed here.
    return std::find(std::begin(kRequests), std::end(kRequests), signal) == std::end(kRequests);
}

bool HubBacklog::fits_locked(bool for_page, std::size_t bytes) const {
    if (items_.size() >= kMostHandedOver || item_bytes_ + bytes > kMostHandedOverBytes)
        return false;
    return !for_page || !page_line_full_locked(bytes);
}

bool HubBacklog::page_line_full_locked(std::size_t bytes) const {
    // The page line joins page-bound items not yet emitted and queued scripts, under one count
    // bound and one byte bound.
    return push_items_ + scripts_.size() >= kMostForPage ||
           push_item_bytes_ + script_bytes_ + bytes > kMostForPageBytes;
}

void HubBacklog::to_page(const QString& script, PageRun run) {
    CustomSignal* hub = roomcore::signal;
    std::unique_lock lock(mutex_);
    // A push the user-interface thread makes outside a hand-over (a sign-in's saved login, a push
    // method the page calls) goes to the page at once, ahead of its caller's reply.
    if (hub == nullptr || !emitting_ || (scripts_.empty() && at_page_ < kMostAtPage)) {
        std::shared_ptr<void> place = place_at_page_locked();
        lock.unlock();
        run(script, std::move(place));
        return;
    }
    const std::size_t bytes = bytes_of(script);
    // A status of the program's own is never refused; at the line's bound it replaces the
    // statuses of its kind that wait, so the line holds at most one of each kind beyond it.
    if (emitting_->waiting == Waiting::Kept && page_line_full_locked(bytes))
        drop_kept_scripts_locked(emitting_->signal);
    script_bytes_ += bytes;
    // The origin lets later Newest and Kept steps find this script by its signal.
    scripts_.push_back(Script{script, run, emitting_});
    note_most_locked();
    wake_page_locked(hub);
}

void HubBacklog::drop_kept_scripts_locked(const AnySignal& signal) {
    for (auto script = scripts_.begin(); script != scripts_.end();) {
        if (script->origin && script->origin->waiting == Waiting::Kept &&
            script->origin->signal == signal) {
            script_bytes_ -= bytes_of(script->text);
            script = scripts_.erase(script);
        } else {
            ++script;
        }
    }
}

void HubBacklog::erase_script_locked(std::deque<Script>::iterator script) {
    script_bytes_ -= bytes_of(script->text);
    scripts_.erase(script);
}

std::shared_ptr<void> HubBacklog::script_at_page() {
    std::lock_guard lock(mutex_);
    return place_at_page_locked();
}

std::shared_ptr<void> HubBacklog::place_at_page_locked() {
    ++at_page_;
    // The token does not own the backlog: its deleter only calls left_page, so the place frees
    // when the last copy is released.
    return std::shared_ptr<void>(static_cast<void*>(this),
                                 [](void* self) { static_cast<HubBacklog*>(self)->left_page(); });
}

HubBacklog::Sizes HubBacklog::sizes() const {
    std::lock_guard lock(mutex_);
    return Sizes{items_.size() + scripts_.size(),
                 item_bytes_ + script_bytes_,
                 scripts_.size(),
                 script_bytes_,
                 at_page_,
                 most_waiting_,
                 most_waiting_bytes_,
                 most_for_page_,
                 most_for_page_bytes_};
}

void HubBacklog::reset_most_for_tests() {
    std::lock_guard lock(mutex_);
    most_waiting_ = items_.size() + scripts_.size();
    most_waiting_bytes_ = item_bytes_ + script_bytes_;
    most_for_page_ = scripts_.size();
    most_for_page_bytes_ = script_bytes_;
}

void HubBacklog::emit_item(CustomSignal* hub, const Item& item) {
    // The pushes the item's slot makes inherit its signal and class; a slot may emit again.
    std::optional<Origin> outer = std::exchange(emitting_, Origin{item.signal, item.waiting});
    if (const auto* text = std::get_if<Signal>(&item.signal)) {
        emit(hub->**text)(item.payload);
    } else if (const auto* bare = std::get_if<BareSignal>(&item.signal)) {
        emit(hub->**bare)();
    } else if (const auto* key = std::get_if<KeySignal>(&item.signal)) {
        emit(hub->**key)(item.event);
    } else if (const auto* text_key = std::get_if<TextKeySignal>(&item.signal)) {
        emit(hub->**text_key)(item.payload, item.event);
    }
    emitting_ = std::move(outer);
}

std::size_t HubBacklog::bytes_of(const QString& text) {
    return static_cast<std::size_t>(text.size()) * sizeof(QChar);
}

void HubBacklog::note_most_locked() {
    most_waiting_ = std::max(most_waiting_, items_.size() + scripts_.size());
    most_waiting_bytes_ = std::max(most_waiting_bytes_, item_bytes_ + script_bytes_);
    most_for_page_ = std::max(most_for_page_, scripts_.size());
    most_for_page_bytes_ = std::max(most_for_page_bytes_, script_bytes_);
}

void HubBacklog::wake_locked(CustomSignal* hub) {
    // drain_posted_ keeps at most one drain posted at a time.
    if (hub == nullptr || drain_posted_ || items_.empty())
        return;
    drain_posted_ = true;
    post_to_thread(hub, [this] { drain(); });
}

void HubBacklog::wake_page_locked(CustomSignal* hub) {
    // Not posted while every place is taken; left_page posts it once one frees.
    if (hub == nullptr || delivery_posted_ || scripts_.empty() || at_page_ >= kMostAtPage)
        return;
    delivery_posted_ = true;
    post_to_thread(hub, [this] { deliver(); });
}

void HubBacklog::drain() {
    CustomSignal* hub = roomcore::signal;
    std::unique_lock lock(mutex_);
    // Cleared first, so a put made during this drain posts the next one.
    drain_posted_ = false;
    // Only what waited when the drain began: items that keep coming wait for the next drain, so
    // the user-interface thread goes back to its other events in between.
    for (std::size_t left = items_.size(); left > 0 && !items_.empty(); --left) {
        Item item = std::move(items_.front());
        items_.pop_front();
        item_bytes_ -= bytes_of(item.payload);
        if (item.for_page) {
            --push_items_;
            push_item_bytes_ -= bytes_of(item.payload);
        }
        // Unlocked during the emit so slots can call put and to_page without deadlock.
        lock.unlock();
        if (hub != nullptr)
            emit_item(hub, item);
        lock.lock();
    }
    wake_locked(hub);
}

void HubBacklog::deliver() {
    std::unique_lock lock(mutex_);
    delivery_posted_ = false;
    while (!scripts_.empty() && at_page_ < kMostAtPage) {
        Script script = std::move(scripts_.front());
        scripts_.pop_front();
        script_bytes_ -= bytes_of(script.text);
        std::shared_ptr<void> place = place_at_page_locked();
        lock.unlock();
        script.run(script.text, std::move(place));
        lock.lock();
    }
}

void HubBacklog::left_page() {
    std::lock_guard lock(mutex_);
    --at_page_;
    // A freed place may let queued scripts go, so delivery is posted again.
    wake_page_locked(roomcore::signal);
}

HubBacklog& hub_backlog() {
    // Allocated and never deleted, so place tokens released late in shutdown still reach a live
    // backlog.
    static auto* backlog = new HubBacklog();
    return *backlog;
}

}  // namespace roomcore
