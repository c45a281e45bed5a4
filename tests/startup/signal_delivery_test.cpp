// The hub's load-time wiring, with a recording receiver in place of the bridge object: which slot
// each signal reaches, with which arguments, on which thread and in which order.

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/app/custom_signal.h"
#include "core/startup/signal_wiring.h"
#include "tests/support/event_pump.h"

namespace roomcore {
namespace {

// One slot call as the receiver saw it: the slot's name, its argument (an empty QString for slots
// that take none) and the thread it ran on, which the tests compare with their own thread.
struct Delivery {
    std::string slot;
    QString data;
    QThread* thread = nullptr;
};

// Takes the bridge object's place in connect_hub_at_load; each slot appends a Delivery, so the
// order of deliveries is the order in which the slots ran.
class RecordingReceiver : public QObject {
public:
    // Only slots and the test body touch this; in the worker test the slots run on the test thread
    // while it pumps events, so the test's reads never overlap a write.
    std::vector<Delivery> deliveries;

// Defines a slot that takes a QString and records it under its own name (#name), so the recorded
// name always matches the function name the rows expect.
#define RECORD_TEXT(name)           \
    QString name(QString data) {    \
        return record(#name, data); \
    }
// Defines a slot without an argument, recorded with an empty QString, which is what the rows give
// as the expected data for it.
#define RECORD_NONE(name)         \
    void name() {                 \
        record(#name, QString()); \
    }
    RECORD_TEXT(remember_user_callback)
    RECORD_TEXT(update_robot_fx_info)
    RECORD_TEXT(start_robot_callback)
    RECORD_TEXT(stop_robot_callback)
    RECORD_TEXT(update_viewer_num_info)
    RECORD_TEXT(update_robot_status)
    RECORD_TEXT(update_acc_status)
    RECORD_TEXT(push_ws2web)
    RECORD_TEXT(reconnect_robot)
    RECORD_TEXT(play_sound)
    RECORD_TEXT(sound_play_status)
    RECORD_TEXT(tts_play_status)
    RECORD_TEXT(play_tts_sound)
    RECORD_TEXT(update_screen_capture_status)
    RECORD_TEXT(update_auto_screen_capture_status)
    RECORD_NONE(screen_capture)
    RECORD_NONE(update_screen_capture_folder_info)
#undef RECORD_TEXT
#undef RECORD_NONE
    QString stop_sound() {
        // Takes no argument yet returns a QString, a shape neither macro makes; recorded with
        // empty data.
        return record("stop_sound", QString());
    }
    // Takes a tag but returns nothing, the other shape the macros do not make.
    void automatic_screen_capture(QString tag) {
        record("automatic_screen_capture", tag);
    }

private:
    // Captures the thread at call time, which is how the tests tell whether a delivery ran
    // directly or was queued; the "ok" result is not checked by these tests.
    QString record(const char* name, const QString& data) {
        deliveries.push_back({name, data, QThread::currentThread()});
        return QStringLiteral("ok");
    }
};

// One emission and the slot and argument it must produce.
struct Row {
    std::function<void(CustomSignal&)> emit_it;
    std::string slot;
    QString data;
};

// Every signal wired at load, in a fixed order; the worker test relies on that order, expecting
// the deliveries to repeat it round after round.
std::vector<Row> rows() {
    // Shared payload, captured by value with [=] so the lambdas still hold it after rows()
    // returns.
    const QString x = QStringLiteral(R"({"error": 0, "msg": "", "data": ""})");
    // The hot-key value never reaches a slot: play_sound receives only the text, while stop_sound
    // and screen_capture receive nothing, so their expected data is empty.
    const HotKeyEvent key{7};
    // Most signals reach the slot named like them without "_sig"; the three hot-key signals are
    // the exceptions, and reconnect_robot checks that an empty argument passes through unchanged.
    return {
        {[=](CustomSignal& s) { emit s.remember_user_callback_sig(x); }, "remember_user_callback",
         x},
        {[=](CustomSignal& s) { emit s.update_robot_fx_info_sig(x); }, "update_robot_fx_info", x},
        {[=](CustomSignal& s) { emit s.start_robot_callback_sig(x); }, "start_robot_callback", x},
        {[=](CustomSignal& s) { emit s.stop_robot_callback_sig(x); }, "stop_robot_callback", x},
        {[=](CustomSignal& s) { emit s.update_viewer_num_info_sig(x); }, "update_viewer_num_info",
         x},
        {[=](CustomSignal& s) { emit s.update_robot_status_sig(x); }, "update_robot_status", x},
        {[=](CustomSignal& s) { emit s.update_acc_status_sig(x); }, "update_acc_status", x},
        {[=](CustomSignal& s) { emit s.push_ws2web_sig(x); }, "push_ws2web", x},
        {[=](CustomSignal& s) { emit s.reconnect_robot_sig(QString()); }, "reconnect_robot",
         QString()},
        {[=](CustomSignal& s) { emit s.set_hot_key_sig(QStringLiteral("音效"), key); },
         "play_sound", QStringLiteral("音效")},
        {[=](CustomSignal& s) { emit s.set_stop_hot_key_sig(key); }, "stop_sound", QString()},
        {[=](CustomSignal& s) { emit s.sound_play_status_sig(x); }, "sound_play_status", x},
        {[=](CustomSignal& s) { emit s.tts_play_status_sig(x); }, "tts_play_status", x},
        {[=](CustomSignal& s) { emit s.play_tts_sound_sig(x); }, "play_tts_sound", x},
        {[=](CustomSignal& s) { emit s.set_screen_capture_hot_key_sig(key); }, "screen_capture",
         QString()},
        {[](CustomSignal& s) { emit s.automatic_screen_capture_sig(QStringLiteral("1000-火箭")); },
         "automatic_screen_capture", QStringLiteral("1000-火箭")},
        {[](CustomSignal& s) { emit s.update_screen_capture_folder_info_sig(); },
         "update_screen_capture_folder_info", QString()},
        {[=](CustomSignal& s) { emit s.update_screen_capture_status_sig(x); },
         "update_screen_capture_status", x},
        {[=](CustomSignal& s) { emit s.update_auto_screen_capture_status_sig(x); },
         "update_auto_screen_capture_status", x},
    };
}

// Emitting on the receiver's own thread must run the slot directly, so each row must leave exactly
// one delivery behind by the time emit returns, with no event loop running.
TEST(HubWiring, EachSignalReachesItsSlotBeforeEmitReturnsOnTheUserInterfaceThread) {
    CustomSignal hub;
    RecordingReceiver receiver;
    connect_hub_at_load(&hub, &receiver);
    for (const Row& row : rows()) {
        // Cleared for each row, so a signal that reaches two slots, or none, shows up as a size
        // other than 1.
        receiver.deliveries.clear();
        row.emit_it(hub);
        // ASSERT rather than EXPECT, so that index 0 is never read from an empty vector.
        ASSERT_EQ(receiver.deliveries.size(), 1u) << row.slot;
        EXPECT_EQ(receiver.deliveries[0].slot, row.slot);
        EXPECT_EQ(receiver.deliveries[0].data, row.data) << row.slot;
        EXPECT_EQ(receiver.deliveries[0].thread, QThread::currentThread());
    }
    // The two main-window signals are not wired at load.
    receiver.deliveries.clear();
    emit hub.start_robot_sig();
    emit hub.upload_robot_info_sig();
    EXPECT_TRUE(receiver.deliveries.empty());
}

// Emissions from another thread are queued to the receiver's thread, so nothing runs until the
// test thread pumps events, and the queue keeps the order of emission.
TEST(HubWiring, WorkerEmissionsArriveLaterOnTheUserInterfaceThreadInOrder) {
    CustomSignal hub;
    RecordingReceiver receiver;
    connect_hub_at_load(&hub, &receiver);
    // Built once and captured by reference, so the worker's emissions and the later checks use the
    // same rows.
    const std::vector<Row> table = rows();
    // With the 19 rows, 20 rounds give 380 queued deliveries.
    constexpr int kRounds = 20;

    // The worker reaches hub and table by reference; it only emits and never touches receiver.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        for (int round = 0; round < kRounds; ++round) {
            for (const Row& row : table)
                row.emit_it(hub);
        }
    }));
    worker->start();
    // Waiting for the worker to finish ensures every emission is already queued before the pump
    // starts.
    ASSERT_TRUE(worker->wait(10000));
    // Nothing runs on the worker: every delivery waits for the user-interface thread's loop.
    EXPECT_TRUE(receiver.deliveries.empty());

    const std::size_t expected = table.size() * kRounds;
    // The condition is >= rather than ==, so pumping stops once enough deliveries have arrived;
    // the ASSERT_EQ that follows then catches any extras.
    ASSERT_TRUE(test::pump_until([&] { return receiver.deliveries.size() >= expected; },
                                 std::chrono::seconds(10), std::chrono::milliseconds(0)));
    ASSERT_EQ(receiver.deliveries.size(), expected);
    for (std::size_t i = 0; i < expected; ++i) {
        // Delivery i belongs to row i mod 19; for example, delivery 20 is row 1 of the second
        // round, update_robot_fx_info.
        const Row& row = table[i % table.size()];
        EXPECT_EQ(receiver.deliveries[i].slot, row.slot) << i;
        EXPECT_EQ(receiver.deliveries[i].data, row.data) << i;
        // Each delivery must have run on the test thread, never on the worker.
        EXPECT_EQ(receiver.deliveries[i].thread, QThread::currentThread()) << i;
    }
}

}  // namespace
}  // namespace roomcore
