/*
 * Runs scripts in a web page from the test thread by pumping the Qt event loop until an answer
 * comes or a timeout passes. eval is the base that the other helpers build on: it hands a script
 * to runJavaScript and waits for the callback. page_call asks the page's demo.call to start a
 * bridge call and gets back an id. It then polls window.__results for that id until the entry
 * reports done, and reads the entry's done flag, type and value. page_events and pushes_to read
 * window.__events, the page's ordered record of pushes and replies.
 */
#include "tests/windows/page_harness.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QWebEnginePage>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "core/common/json_text.h"
#include "tests/support/event_pump.h"

namespace roomcore::test {

// The whole file is read in binary, so the text is exactly the bytes on disk, which is what a
// CRC-32 over it must see.
std::string demo_page_html() {
    // The build names the source folder: __FILE__ can be a relative path (compiler caches rewrite
    // it), and the tests change their working folder.
    const auto path =
        std::filesystem::path(ROOMCORE_SOURCE_DIR) / "tools" / "sandbox" / "demo_page.html";
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("demo page missing: " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return pump_until(done, timeout, std::chrono::milliseconds(0));
}

QVariant eval(QWebEnginePage* page, const QString& script, std::chrono::milliseconds timeout) {
    // The answer may come after the timeout (a loaded machine), when this frame is gone: the
    // callback writes into state it shares.
    struct Answer {
        bool finished = false;
        QVariant result;
    };
    const auto answer = std::make_shared<Answer>();
    page->runJavaScript(script, [answer](const QVariant& value) {
        answer->result = value;
        answer->finished = true;
    });
    // The wait's outcome is ignored: after a timeout the result is still an invalid QVariant,
    // which toBool and toString turn into false and an empty string.
    wait_until([&] { return answer->finished; }, timeout);
    return answer->result;
}

bool wait_page_ready(QWebEnginePage* page) {
    return wait_until(
        [page] { return eval(page, QStringLiteral("window.__ready === true")).toBool(); });
}

PageReply page_call(QWebEnginePage* page, const QString& method, const Json& args,
                    std::chrono::milliseconds timeout) {
    // Both the arguments and the method name are written as compact JSON, so they go into the
    // script as literals; a quote in the method name cannot end its string early.
    const QString args_text =
        QString::fromStdString(json_text(args, JsonSeparators::Compact, false));
    const QString id =
        eval(page, QStringLiteral("demo.call(%1, %2)")
                       .arg(QString::fromStdString(json_text(Json(method.toStdString()),
                                                             JsonSeparators::Compact, false)),
                            args_text))
            .toString();
    PageReply reply;
    // An empty id means demo.call gave none or the eval timed out; the reply then stays done=false
    // with an empty type.
    if (id.isEmpty())
        return reply;
    const QString probe = QStringLiteral("JSON.stringify(window.__results[%1])")
                              .arg(QString::fromStdString(json_text(
                                  Json(id.toStdString()), JsonSeparators::Compact, false)));
    // JSON.stringify of a missing entry yields undefined, which reads as an empty string here, so
    // a call not yet recorded simply keeps the loop waiting until the timeout.
    wait_until(
        [&] {
            const QString state = eval(page, probe).toString();
            return state.contains(QStringLiteral("\"done\":true"));
        },
        timeout);
    const QString type_probe = QStringLiteral("window.__results[%1].type")
                                   .arg(QStringLiteral("'") + id + QStringLiteral("'"));
    const QString value_probe = QStringLiteral("window.__results[%1].value")
                                    .arg(QStringLiteral("'") + id + QStringLiteral("'"));
    const QString done_probe =
        QStringLiteral("window.__results[%1].done === true && !window.__results[%1].error")
            .arg(QStringLiteral("'") + id + QStringLiteral("'"));
    // done is true only when the entry finished without an error; after a timed-out wait the probe
    // reads undefined, so done stays false.
    reply.done = eval(page, done_probe).toBool();
    reply.type = eval(page, type_probe).toString();
    reply.value = eval(page, value_probe);
    return reply;
}

Json page_events(QWebEnginePage* page) {
    const QString text = eval(page, QStringLiteral("JSON.stringify(window.__events)")).toString();
    // Text that does not parse, such as the empty string an eval gives after a timeout, becomes an
    // empty array, so callers see no events instead of an exception.
    try {
        return Json::parse(text.toStdString());
    } catch (const std::exception&) {
        return Json::array();
    }
}

Json pushes_to(QWebEnginePage* page, const std::string& callback) {
    Json result = Json::array();
    for (const Json& event : page_events(page)) {
        // value() with a default of "" means an event lacking kind or name is skipped rather than
        // throwing.
        if (event.value("kind", "") == "push" && event.value("name", "") == callback) {
            // A push without a payload adds null, so the result keeps one entry for each push, in
            // arrival order.
            result.push_back(event.contains("payload") ? event["payload"] : Json());
        }
    }
    return result;
}

}  // namespace roomcore::test
