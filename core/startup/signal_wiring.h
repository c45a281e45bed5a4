#pragma once
// The load-time connections of the signal hub: one row per signal, in the hub's order, each to the
// receiver's slot of the same role. Every connection is automatic: an emission on the receiver's
// thread runs the slot before emit returns; one from another thread is queued to the receiver's
// thread in emission order. The two connections to the main window (bot start, bot-account upload)
// are made by the main window itself.
//
// Written as a template so a test can wire a recording receiver with the same slot names.

#include <QObject>

#include "core/app/custom_signal.h"

namespace roomcore {

template <class Receiver>
void connect_hub_at_load(CustomSignal* hub, Receiver* receiver) {
    using S = CustomSignal;
    using R = Receiver;
    QObject::connect(hub, &S::remember_user_callback_sig, receiver, &R::remember_user_callback);
    QObject::connect(hub, &S::update_robot_fx_info_sig, receiver, &R::update_robot_fx_info);
    QObject::connect(hub, &S::start_robot_callback_sig, receiver, &R::start_robot_callback);
    QObject::connect(hub, &S::stop_robot_callback_sig, receiver, &R::stop_robot_callback);
    QObject::connect(hub, &S::update_viewer_num_info_sig, receiver, &R::update_viewer_num_info);
    QObject::connect(hub, &S::update_robot_status_sig, receiver, &R::update_robot_status);
    QObject::connect(hub, &S::update_acc_status_sig, receiver, &R::update_acc_status);
    QObject::connect(hub, &S::push_ws2web_sig, receiver, &R::push_ws2web);
    QObject::connect(hub, &S::reconnect_robot_sig, receiver, &R::reconnect_robot);
    // The hot-key rows carry the registrar's event last; the receivers take the leading arguments.
    QObject::connect(hub, &S::set_hot_key_sig, receiver, &R::play_sound);
    QObject::connect(hub, &S::set_stop_hot_key_sig, receiver, &R::stop_sound);
    QObject::connect(hub, &S::sound_play_status_sig, receiver, &R::sound_play_status);
    QObject::connect(hub, &S::tts_play_status_sig, receiver, &R::tts_play_status);
    QObject::connect(hub, &S::play_tts_sound_sig, receiver, &R::play_tts_sound);
    QObject::connect(hub, &S::set_screen_capture_hot_key_sig, receiver, &R::screen_capture);
    QObject::connect(hub, &S::automatic_screen_capture_sig, receiver, &R::automatic_screen_capture);
    QObject::connect(hub, &S::update_screen_capture_folder_info_sig, receiver,
                     &R::update_screen_capture_folder_info);
    QObject::connect(hub, &S::update_screen_capture_status_sig, receiver,
                     &R::update_screen_capture_status);
    QObject::connect(hub, &S::update_auto_screen_capture_status_sig, receiver,
                     &R::update_auto_screen_capture_status);
}

}  // namespace roomcore
