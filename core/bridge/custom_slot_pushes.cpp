// The push family of the bridge object: each hands its payload to one page callback in the main
// page and answers "ok". Also the no-op warning slot.

#include "core/bridge/custom_slot.h"
#include "core/bridge/page_push.h"

namespace roomcore {
namespace {

QString push(const char* callback, const QString& data) {
    run_push(push_script(callback, data));
    return QStringLiteral("ok");
}

}  // namespace

QString CustomSlot::push_ws2web(QString data) {
    return push("updateMsg", data);
}

QString CustomSlot::update_acc_status(QString data) {
    return push("checkAccStatusCallback", data);
}

QString CustomSlot::tts_play_status(QString data) {
    return push("ttsPlayErrorStatusCallback", data);
}

QString CustomSlot::sound_play_status(QString data) {
    return push("soundPlayStatusCallback", data);
}

QString CustomSlot::update_robot_status(QString data) {
    return push("updateRobotStatusCallback", data);
}

QString CustomSlot::update_viewer_num_info(QString data) {
    return push("updateViewerNumInfoCallback", data);
}

QString CustomSlot::update_robot_fx_info(QString data) {
    return push("loginRobotCallback", data);
}

QString CustomSlot::stop_robot_callback(QString data) {
    return push("stopRobotCallback", data);
}

QString CustomSlot::start_robot_callback(QString data) {
    return push("startRobotCallback", data);
}

QString CustomSlot::remember_user_callback(QString data) {
    return push("getRememberedUserCallback", data);
}

QString CustomSlot::popup_warning(QString) {
    return QString();
}

}  // namespace roomcore
