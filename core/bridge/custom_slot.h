#pragma once
// The bridge object: the page calls these slots through the web channel (registered as "_qt");
// signals of the hub reach some of them too. Each slot runs on the user-interface thread.
// The slots are implemented in the folder of the subsystem that owns them.

#include <QObject>
#include <QString>

namespace roomcore {

class CustomSlot : public QObject {
    Q_OBJECT
public slots:
    // Account, bot, room binding, settings and windows.
    QString register_acc(QString user);
    QString send_sms_code(QString mobile);
    QString get_remember_user(QString data);
    QString login_acc(QString data);
    QString get_robot_settings(QString data);
    QString get_robot_fx_info(QString data);
    QString check_update_robot_fx_info(QString data);
    QString bind_room(QString rid);
    QString login_robot();
    QString logout_robot(QString data);
    QString open_live_room();
    QString open_qrx_web_data(QString data);
    QString open_realtime_win(QString data);
    double get_realtime_win_opacity();
    QString set_realtime_win_opacity(double opacity);
    QString start_robot(QString data);
    QString remember_user_callback(QString data);
    QString start_robot_callback(QString data);
    QString stop_robot(QString data);
    QString stop_robot_callback(QString data);
    QString close_other_win(QString data);
    QString update_settings(QString data);
    QString update_bind_room_data(QString data);
    QString popup_warning(QString data);
    QString open_web_page(QString data);

    // Audio.
    QString get_audio_output_devices(QString data);
    QString set_audio_device(QString data);
    QString set_audio_volume(QString data);
    QString set_audio_hot_key(QString sound_info_data);
    QString unset_audio_hot_key(QString data);
    QString set_sound_api(QString data);
    QString add_custom_sound(QString data);
    QString play_sound(QString sound_info_data);
    QString stop_sound();
    QString clear_sound_cache(QString data);
    QString play_tts_sound(QString data);
    QString audition_tts(int tts_type);

    // Page ciphers and logs.
    QString encrypt_request_data(QString data);
    QString decrypt_response_data(QString data);
    QString get_param_sign(QString data);
    QString get_log_list();
    QString send_log_file(QString data);

    // Screen capture.
    QString get_screen_capture_path();
    QString set_screen_capture_path();
    QString get_screen_capture_folder_info();
    QString open_screen_capture_path();
    QString clear_screen_capture_cache();
    void screen_capture();
    void automatic_screen_capture(QString tag);
    void update_screen_capture_folder_info();
    QString update_screen_capture_status(QString data);
    QString update_auto_screen_capture_status(QString data);

    // Chat history.
    QString query_chat_num();
    QString query_chat_history(QString data);

    // Page pushes and the reconnect and single-instance receivers.
    QString update_robot_fx_info(QString data);
    QString update_viewer_num_info(QString data);
    QString update_robot_status(QString data);
    QString sound_play_status(QString data);
    QString tts_play_status(QString data);
    QString update_acc_status(QString data);
    QString push_ws2web(QString data);
    QString reconnect_robot(QString data);
    void center_display_main_window();
};

// The one bridge object of the process, created by the core's load function; null before it.
extern CustomSlot* slot;

}  // namespace roomcore
