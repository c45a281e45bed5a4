// Work posted to another thread's event loop: where it runs, what the caller sees afterwards, and
// what happens to it when its context goes away first.

#include "core/common/thread_handoff.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <memory>
#include <string>

namespace roomcore {
namespace {

// Event loops need an application object; one for the whole program.
void ensure_application() {
    static int argc = 1;
    static char name[] = "thread_handoff_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app =
        QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

// A thread with a running event loop and an object living on it.
struct LoopThread {
    LoopThread() {
        ensure_application();
        thread.start();
        object.moveToThread(&thread);
    }
    ~LoopThread() {
        thread.quit();
        thread.wait();
    }
    QThread thread;
    QObject object;
};

TEST(PostToThread, RunsOnTheContextsThreadWithWhatThePosterWrote) {
    struct Case {
        const char* name;
        Qt::ConnectionType type;
    };
    for (const Case& c :
         {Case{"queued", Qt::QueuedConnection}, Case{"blocking", Qt::BlockingQueuedConnection}}) {
        SCOPED_TRACE(c.name);
        LoopThread loop;
        std::string written_before = "set by the poster";
        std::string seen;
        std::atomic<QThread*> ran_on{nullptr};
        std::atomic<bool> done{false};
        ASSERT_TRUE(post_to_thread(
            &loop.object,
            [&] {
                seen = written_before;
                ran_on.store(QThread::currentThread());
                done.store(true);
            },
            c.type));
        if (c.type == Qt::BlockingQueuedConnection) {
            // The caller reads what the work wrote without any wait of its own.
            EXPECT_TRUE(done.load());
            EXPECT_EQ(seen, "set by the poster");
        }
        for (int i = 0; i < 500 && !done.load(); ++i)
            QThread::msleep(2);
        ASSERT_TRUE(done.load());
        EXPECT_EQ(ran_on.load(), &loop.thread);
        loop.thread.quit();
        loop.thread.wait();
        EXPECT_EQ(seen, "set by the poster");
    }
}

TEST(PostToThread, WorkIsDroppedAndReleasedWhenItsContextGoesFirst) {
    ensure_application();
    auto held = std::make_shared<int>(7);
    bool ran = false;
    {
        // Lives on this thread, whose events are not processed before it is gone.
        QObject context;
        ASSERT_TRUE(post_to_thread(&context, [held, &ran] { ran = *held == 7; }));
        EXPECT_EQ(held.use_count(), 2);
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
    EXPECT_EQ(held.use_count(), 1);
}

}  // namespace
}  // namespace roomcore
