#pragma once
// Manual desktop captures, asked for by the page or the capture hot key. Requests closer than
// 600 ms to the last accepted one are ignored. Where captures run on threads each accepted request
// gets a ManualScreenCaptureThread; elsewhere the capture runs inside the request. The outcome
// goes to update_screen_capture_status_sig (and, after a saved image with the push enabled,
// update_screen_capture_folder_info_sig first).

#include <QThread>
#include <cstdint>

#include "core/common/json.h"

namespace roomcore::capture {

// Spacing of accepted manual requests.
inline constexpr std::int64_t kManualCaptureSpacing_ms = 600;

// The page's or the hot key's request; user-interface thread. Answers whether it was accepted.
bool request_manual_capture();

// One manual capture: day folder, "sd-..." file, grab, save, console trace and the signals.
// Failures to make the day folder or to write the file give the failed result with a log line.
// Answers the result that was emitted.
Json run_manual_capture();

class ManualScreenCaptureThread : public QThread {
    Q_OBJECT
public:
    explicit ManualScreenCaptureThread(QObject* parent = nullptr);

protected:
    void run() override;
};

}  // namespace roomcore::capture
