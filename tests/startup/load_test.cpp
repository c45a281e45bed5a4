// What loading the core leaves behind before the start-up sequence runs.

#include <QMetaMethod>
#include <QThread>
#include <QWebChannel>

#include <gtest/gtest.h>

#include "core/app/config.h"
#include "core/app/custom_signal.h"
#include "core/app/process.h"
#include "core/bridge/custom_slot.h"
#include "core/bridge/web_channel.h"
#include "core/startup/entry.h"
#include "core/startup/load_core.h"
#include "core/windows/main_window.h"
#include "tests/startup/load_state.h"

namespace roomcore {
namespace {

// How many receivers a hub signal has (QObject::receivers is protected; reached through its
// member pointer, which a derived class may name).
struct ReceiverCount : CustomSignal {
    // Builds the name the way Qt's SIGNAL macro does, with the "2" prefix before the normalized
    // signature, because receivers takes that form. The protected member is reached through a
    // member pointer named in this derived class, then applied to the global signal object.
    static int of(const char* signature) {
        const auto receivers = &ReceiverCount::receivers;
        const QByteArray code = QByteArray("2") + QMetaObject::normalizedSignature(signature);
        return (signal->*receivers)(code.constData());
    }
};

// The recorded state was taken before QApplication existed. It therefore shows what load_core
// alone leaves: an empty config, no headers or data path, no log, and neither win nor app set.
TEST(LoadCore, ObjectsHoldTheirLoadTimeValues) {
    ASSERT_TRUE(core_loaded());
    ASSERT_NE(page_channel, nullptr);
    ASSERT_NE(slot, nullptr);
    ASSERT_NE(signal, nullptr);
    // None of the three has a QObject parent, so no Qt parent deletes them.
    EXPECT_EQ(slot->parent(), nullptr);
    EXPECT_EQ(signal->parent(), nullptr);
    EXPECT_EQ(page_channel->parent(), nullptr);
    // Created on the thread that runs the event loop, so every hub delivery lands there.
    EXPECT_EQ(slot->thread(), QThread::currentThread());
    EXPECT_EQ(signal->thread(), QThread::currentThread());
    EXPECT_EQ(page_channel->thread(), QThread::currentThread());
    // The channel exists, but no object is registered on it yet.
    EXPECT_TRUE(page_channel->registeredObjects().isEmpty());

    const test::LoadState& loaded = test::load_state();
    EXPECT_EQ(loaded.config, Json::object());
    EXPECT_TRUE(loaded.base_headers_empty);
    EXPECT_TRUE(loaded.app_data_path_empty);
    EXPECT_FALSE(loaded.log_file_open);
    EXPECT_FALSE(loaded.win_set);
    EXPECT_FALSE(loaded.app_set);
}

// Every listed signal must have exactly one receiver; two would mean a connection was made twice.
// start_robot_sig and upload_robot_info_sig must have no receiver at load time.
TEST(LoadCore, ConnectsEveryLoadTimeSignalAndLeavesTheMainWindowsTwo) {
    const char* at_load[] = {
        "remember_user_callback_sig(QString)",
        "update_robot_fx_info_sig(QString)",
        "start_robot_callback_sig(QString)",
        "stop_robot_callback_sig(QString)",
        "update_viewer_num_info_sig(QString)",
        "update_robot_status_sig(QString)",
        "update_acc_status_sig(QString)",
        "push_ws2web_sig(QString)",
        "reconnect_robot_sig(QString)",
        "set_hot_key_sig(QString,roomcore::HotKeyEvent)",
        "set_stop_hot_key_sig(roomcore::HotKeyEvent)",
        "sound_play_status_sig(QString)",
        "tts_play_status_sig(QString)",
        "play_tts_sound_sig(QString)",
        "set_screen_capture_hot_key_sig(roomcore::HotKeyEvent)",
        "automatic_screen_capture_sig(QString)",
        "update_screen_capture_folder_info_sig()",
        "update_screen_capture_status_sig(QString)",
        "update_auto_screen_capture_status_sig(QString)",
    };
    for (const char* signature : at_load)
        EXPECT_EQ(ReceiverCount::of(signature), 1) << signature;
    EXPECT_EQ(ReceiverCount::of("start_robot_sig()"), 0);
    EXPECT_EQ(ReceiverCount::of("upload_robot_info_sig()"), 0);
}

// Calling load_core again must keep the same slot, signal and channel pointers, so a repeat
// neither replaces nor recreates them.
TEST(LoadCore, SecondCallChangesNothing) {
    CustomSlot* before_slot = slot;
    CustomSignal* before_signal = signal;
    QWebChannel* before_channel = page_channel;
    load_core();
    EXPECT_EQ(slot, before_slot);
    EXPECT_EQ(signal, before_signal);
    EXPECT_EQ(page_channel, before_channel);
}

TEST(LoadCore, AdministratorTestAnswersFalseWithoutTheWindowsShell) {
    EXPECT_FALSE(is_a());
}

// With win still null, the slot must return without creating a main window.
TEST(CenterDisplayMainWindow, DoesNothingBeforeTheMainWindowExists) {
    ASSERT_EQ(win, nullptr);
    slot->center_display_main_window();
    EXPECT_EQ(win, nullptr);
}

}  // namespace
}  // namespace roomcore
