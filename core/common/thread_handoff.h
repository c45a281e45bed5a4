#pragma once
// Work handed to another thread through that thread's Qt event loop, with the ordering made
// visible to ThreadSanitizer.
//
// Qt orders a post before the posted work (its event queue sits behind a mutex), but a Qt that is
// not built with ThreadSanitizer does that inside uninstrumented code, so the sanitizer sees the
// poster's writes and the posted function's reads as unordered. post_to_thread() states that
// ordering explicitly: the poster releases on the target thread just after the work is stored in
// the slot object Qt carries it in, and the posted function acquires on its own thread before it
// touches anything. For a blocking call the function releases on its carrier when it has run, and
// the carrier acquires before it is destroyed (on whichever thread drops the last reference).
// Without ThreadSanitizer every annotation is empty and post_to_thread() is
// QMetaObject::invokeMethod().

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define ROOMCORE_TSAN_ANNOTATIONS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ROOMCORE_TSAN_ANNOTATIONS 1
#endif
#endif

#ifdef ROOMCORE_TSAN_ANNOTATIONS
#include <sanitizer/tsan_interface.h>
#endif

namespace roomcore {

// Everything this thread did before handoff_release(token) happens before what another thread
// does after a later handoff_acquire(token), for ThreadSanitizer. For orderings that exist through
// code the sanitizer cannot see (uninstrumented libraries); empty without the sanitizer.
inline void handoff_release(const void* token) {
#ifdef ROOMCORE_TSAN_ANNOTATIONS
    __tsan_release(const_cast<void*>(token));
#else
    (void)token;
#endif
}

inline void handoff_acquire(const void* token) {
#ifdef ROOMCORE_TSAN_ANNOTATIONS
    __tsan_acquire(const_cast<void*>(token));
#else
    (void)token;
#endif
}

namespace detail {

// The function Qt's slot object carries. Every construction and move releases on the target
// thread; Qt moves it into the slot object last, after the slot object's own fields are written,
// so the last release covers the whole carrier.
template <class F>
class PostedCall {
public:
    PostedCall(QThread* target, F function) : target_(target), function_(std::move(function)) {
        handoff_release(target_);
    }
    PostedCall(PostedCall&& other) noexcept(std::is_nothrow_move_constructible_v<F>)
        : target_(other.target_), function_(std::move(other.function_)) {
        handoff_release(target_);
    }
    PostedCall(const PostedCall&) = delete;
    PostedCall& operator=(const PostedCall&) = delete;
    PostedCall& operator=(PostedCall&&) = delete;
    ~PostedCall() { handoff_acquire(this); }

    void operator()() {
        // Nothing of this object is read before the acquire.
        handoff_acquire(QThread::currentThread());
        function_();
        handoff_release(this);
    }

private:
    QThread* target_;
    F function_;
};

}  // namespace detail

// Runs `function` on the thread of `context`, like QMetaObject::invokeMethod(context, function,
// type) with a queued or blocking-queued `type`; see the top of this file for the ordering.
// Dropped, like there, when `context` is destroyed before its thread runs it.
template <class F>
bool post_to_thread(QObject* context, F&& function,
                    Qt::ConnectionType type = Qt::QueuedConnection) {
    return QMetaObject::invokeMethod(
        context, detail::PostedCall<std::decay_t<F>>(context->thread(), std::forward<F>(function)),
        type);
}

}  // namespace roomcore
