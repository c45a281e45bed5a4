// Screen capture slots: the capture folder, its statistics, manual captures, capture bursts and
// the three capture pushes.

#include "core/bridge/bridge_reply.h"
#include "core/bridge/custom_slot.h"
#include "core/bridge/page_push.h"
#include "core/capture/capture_burst.h"
#include "core/capture/capture_folder.h"
#include "core/capture/folder_info.h"
#include "core/capture/manual_capture.h"

namespace roomcore {

QString CustomSlot::get_screen_capture_path() {
    return QString::fromStdString(capture::get_jp_path());
}

QString CustomSlot::set_screen_capture_path() {
    return reply_text(capture::choose_capture_folder());
}

QString CustomSlot::get_screen_capture_folder_info() {
    return reply_text(capture::folder_info_reply(0));
}

QString CustomSlot::open_screen_capture_path() {
    return QString::fromStdString(capture::open_capture_folder());
}

QString CustomSlot::clear_screen_capture_cache() {
    return QString::fromStdString(capture::clear_capture_folder());
}

void CustomSlot::screen_capture() {
    capture::request_manual_capture();
}

void CustomSlot::automatic_screen_capture(QString tag) {
    capture::request_capture_burst(tag);
}

// The two pushes that hand JSON inside single quotes write it as a script string holding the same
// text, so a quote or backslash in a value cannot end the string early.
void CustomSlot::update_screen_capture_folder_info() {
    run_push(quoted_push_script("getScreenCaptureFolderInfoCallback",
                                reply_text(capture::folder_info_reply(1))));
}

QString CustomSlot::update_screen_capture_status(QString data) {
    run_push(quoted_push_script("screenCaptureCallback", data));
    return QStringLiteral("ok");
}

QString CustomSlot::update_auto_screen_capture_status(QString data) {
    run_push(push_script("autoScreenCaptureStatusCallback", data));
    return QStringLiteral("ok");
}

}  // namespace roomcore
