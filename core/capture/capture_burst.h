#pragma once
// Automatic capture bursts after large gifts: a number of desktop captures at a fixed spacing,
// each file named after the gift's tag. A newer burst supersedes an older one through config
// "/jp/cur_id"; the older one stops after its current shot without telling the page.

#include <QString>
#include <QThread>
#include <cstdint>
#include <string>

namespace roomcore::capture {

// Wait between a burst's start (its 2103 push) and its first capture.
inline constexpr unsigned long kBurstFirstWait_ms = 500;

// The dispatcher's request; user-interface thread. Starts a burst thread where captures run on
// threads; elsewhere writes the warning "当前系统暂不支持自动截屏" and does nothing else. Answers
// whether a burst was started.
bool request_capture_burst(const QString& tag);

// The status payload {"error": code, "msg", "data": {"id", "tag"}} as JSON text; code 2103 (the
// burst starts) or 2104 (the burst has ended).
std::string burst_status(int code, std::int64_t id, const std::string& tag);

class AutomaticScreenCaptureThread : public QThread {
    Q_OBJECT
public:
    AutomaticScreenCaptureThread(QString tag, QObject* parent = nullptr);

    const QString tag;

protected:
    void run() override;
};

}  // namespace roomcore::capture
