#pragma once
// The signal hub: worker threads reach the windows and the page only through these signals.

#include <QMetaType>
#include <QObject>
#include <QString>

namespace roomcore {

// What a global hot key hands to its callback; no receiver reads it.
struct HotKeyEvent {
    int id = 0;
};

class CustomSignal : public QObject {
    Q_OBJECT
public:
    explicit CustomSignal(QObject* parent = nullptr);

signals:
    void start_robot_sig();
    void upload_robot_info_sig();
    void remember_user_callback_sig(QString data);
    void update_robot_fx_info_sig(QString data);
    void start_robot_callback_sig(QString data);
    void stop_robot_callback_sig(QString data);
    void update_viewer_num_info_sig(QString data);
    void update_robot_status_sig(QString data);
    void update_acc_status_sig(QString data);
    void push_ws2web_sig(QString data);
    void reconnect_robot_sig(QString data);
    void set_hot_key_sig(QString data, roomcore::HotKeyEvent event);
    void set_stop_hot_key_sig(roomcore::HotKeyEvent event);
    void sound_play_status_sig(QString data);
    void tts_play_status_sig(QString data);
    void play_tts_sound_sig(QString data);
    void set_screen_capture_hot_key_sig(roomcore::HotKeyEvent event);
    void automatic_screen_capture_sig(QString tag);
    void update_screen_capture_folder_info_sig();
    void update_screen_capture_status_sig(QString data);
    void update_auto_screen_capture_status_sig(QString data);
};

// The one hub of the process, created by the core's load function; null before it.
extern CustomSignal* signal;

}  // namespace roomcore

Q_DECLARE_METATYPE(roomcore::HotKeyEvent)
