#include "core/app/hub_backlog.h"

#include <QThread>
#include <algorithm>

#include "core/common/thread_handoff.h"

namespace roomcore {

bool HubBacklog::put(Signal signal, const QString& payload, Waiting waiting, std::size_t keep) {
    return put_item(Item{signal, payload, HotKeyEvent{}}, waiting, keep);
}

bool HubBacklog::put(BareSignal signal, Waiting waiting, std::size_t keep) {
    return put_item(Item{signal, QString(), HotKeyEvent{}}, waiting, keep);
}

bool HubBacklog::put(KeySignal signal, HotKeyEvent event, Waiting waiting, std::size_t keep) {
    return put_item(Item{signal, QString(), event}, waiting, keep);
}

bool HubBacklog::put(TextKeySignal signal, const QString& payload, HotKeyEvent event,
                     Waiting waiting, std::size_t keep) {
    return put_item(Item{signal, payload, event}, waiting, keep);
}

bool HubBacklog::put_item(Item item, Waiting waiting, std::size_t keep) {
    CustomSignal* hub = roomcore::signal;
    if (hub == nullptr)
        return true;
    const std::size_t bytes = bytes_of(item.payload);
    std::unique_lock lock(mutex_);
    if (items_.empty() && at_page_ < kMostAtPage && QThread::currentThread() == hub->thread()) {
        lock.unlock();
        emit_item(hub, item);
        return true;
    }
    if (waiting == Waiting::Newest) {
        std::size_t same = 0;
        auto last = items_.rend();
        for (auto waiting_item = items_.rbegin(); waiting_item != items_.rend(); ++waiting_item) {
            if (waiting_item->signal != item.signal)
                continue;
            if (same++ == 0)
                last = waiting_item;
        }
        if (same > 0 && same >= keep) {
            const std::size_t replaced_bytes = bytes_ - bytes_of(last->payload) + bytes;
            if (replaced_bytes > kMostWaitingBytes)
                return false;
            bytes_ = replaced_bytes;
            *last = std::move(item);
            most_waiting_bytes_ = std::max(most_waiting_bytes_, bytes_);
            return true;
        }
    }
    if (waiting != Waiting::Kept &&
        (items_.size() >= kMostWaiting || bytes_ + bytes > kMostWaitingBytes)) {
        return false;
    }
    items_.push_back(std::move(item));
    bytes_ += bytes;
    most_waiting_ = std::max(most_waiting_, items_.size());
    most_waiting_bytes_ = std::max(most_waiting_bytes_, bytes_);
    wake_locked(hub);
    return true;
}

std::shared_ptr<void> HubBacklog::script_at_page() {
    {
        std::lock_guard lock(mutex_);
        ++at_page_;
    }
    return std::shared_ptr<void>(static_cast<void*>(this),
                                 [](void* self) { static_cast<HubBacklog*>(self)->left_page(); });
}

HubBacklog::Sizes HubBacklog::sizes() const {
    std::lock_guard lock(mutex_);
    return Sizes{items_.size(), bytes_, at_page_, most_waiting_, most_waiting_bytes_};
}

void HubBacklog::reset_most_for_tests() {
    std::lock_guard lock(mutex_);
    most_waiting_ = items_.size();
    most_waiting_bytes_ = bytes_;
}

void HubBacklog::emit_item(CustomSignal* hub, const Item& item) {
    if (const auto* text = std::get_if<Signal>(&item.signal)) {
        emit(hub->**text)(item.payload);
    } else if (const auto* bare = std::get_if<BareSignal>(&item.signal)) {
        emit(hub->**bare)();
    } else if (const auto* key = std::get_if<KeySignal>(&item.signal)) {
        emit(hub->**key)(item.event);
    } else if (const auto* text_key = std::get_if<TextKeySignal>(&item.signal)) {
        emit(hub->**text_key)(item.payload, item.event);
    }
}

std::size_t HubBacklog::bytes_of(const QString& payload) {
    return static_cast<std::size_t>(payload.size()) * sizeof(QChar);
}

void HubBacklog::wake_locked(CustomSignal* hub) {
    if (hub == nullptr || drain_posted_ || items_.empty() || at_page_ >= kMostAtPage)
        return;
    drain_posted_ = true;
    post_to_thread(hub, [this] { drain(); });
}

void HubBacklog::drain() {
    CustomSignal* hub = roomcore::signal;
    std::unique_lock lock(mutex_);
    drain_posted_ = false;
    // Only what waited when the drain began: items that keep coming wait for the next drain, so
    // the user-interface thread goes back to its other events in between.
    for (std::size_t left = items_.size(); left > 0 && !items_.empty() && at_page_ < kMostAtPage;
         --left) {
        Item item = std::move(items_.front());
        items_.pop_front();
        bytes_ -= bytes_of(item.payload);
        lock.unlock();
        if (hub != nullptr)
            emit_item(hub, item);
        lock.lock();
    }
    wake_locked(hub);
}

void HubBacklog::left_page() {
    std::lock_guard lock(mutex_);
    --at_page_;
    wake_locked(roomcore::signal);
}

HubBacklog& hub_backlog() {
    static auto* backlog = new HubBacklog();
    return *backlog;
}

}  // namespace roomcore
