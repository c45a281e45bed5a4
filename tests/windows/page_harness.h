#pragma once
// Drives the demo page inside a real web view: loads it, waits for its bridge, calls bridge
// methods through it and reads what arrived, all with bounded waits.

#include <QString>
#include <QVariant>
#include <chrono>
#include <functional>
#include <string>

#include "core/common/json.h"

class QWebEnginePage;

namespace roomcore::test {

// The demo page's HTML.
std::string demo_page_html();

// Runs the event loop until `done` is true or `timeout` passed; answers `done()`.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(15000));

// Runs `script` in `page` and waits (bounded) for its result.
QVariant eval(QWebEnginePage* page, const QString& script,
              std::chrono::milliseconds timeout = std::chrono::milliseconds(15000));

// Waits until the page's bridge object is connected.
bool wait_page_ready(QWebEnginePage* page);

// The answer of a page call: the value and its script type ("string", "number", "undefined").
struct PageReply {
    bool done = false;
    QVariant value;
    QString type;
};

// Calls the bridge method `method` from the page with the arguments (a JSON array text) and waits
// for its reply.
PageReply page_call(QWebEnginePage* page, const QString& method, const Json& args,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));

// Everything that arrived in the page, in order: {"kind": "push"|"reply", ...}.
Json page_events(QWebEnginePage* page);
// The payloads pushed to one callback, in order.
Json pushes_to(QWebEnginePage* page, const std::string& callback);

}  // namespace roomcore::test
