/*
 * Turns each escaped error, given as an exception_ptr through handle_escaped_error or
 * terminate_with_handler, into a type, a message and the symbolized throw stack, then into masked
 * text. That text is always written as a CRITICAL line. Only the first error of the process is
 * reported to the backend and ends the run, because g_handling is shared state that is set once
 * and never cleared. The report is sent by calling RecordUnknownErrLogThread::run directly, which
 * retries record_error_log. The warning box and the event loop's exit always run on the
 * application's thread, queued there when the failure came from a worker.
 */
#include "core/startup/error_handler.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>

#include <cxxabi.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <typeinfo>

#include <fmt/format.h>

#include "core/app/app_log.h"
#include "core/app/config.h"
#include "core/app/process.h"
#include "core/backend/backend_call.h"
#include "core/common/failure.h"
#include "core/common/thread_handoff.h"
#include "core/platform/adapter_address.h"
#include "core/protect/log_transform.h"
#include "core/windows/main_window.h"

namespace roomcore {
namespace {

// Set once by the handler's compare-exchange and never reset; fatal_error_taken reads it.
std::atomic<bool> g_handling{false};

// __cxa_demangle allocates with malloc, so the result is freed with std::free; on a non-zero
// status or a null result the mangled name is returned unchanged.
std::string demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> readable(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && readable ? std::string(readable.get()) : std::string(name);
}

// False when no application object exists, so callers treat such a process like a worker thread.
bool on_ui_thread() {
    const QCoreApplication* instance = QCoreApplication::instance();
    return instance && QThread::currentThread() == instance->thread();
}

// The CRITICAL line of the handler: into the log file, transformed even when is_enc_log is 0.
// Before the log file exists, the plain (masked) text goes to standard error so the failure is not
// lost.
void write_critical(const std::string& text) {
    if (!log_file_path().empty()) {
        RC_LOG_CRITICAL(enc_log(text, "enc"));
    } else {
        std::fprintf(stderr, "CRITICAL:root:%s\n", text.c_str());
        std::fflush(stderr);
    }
}

// The report needs the settings record with its backend address.
void report(const std::string& text) {
    // With no backend address in the settings record, nothing is sent.
    if (config().value<std::string>("/api_host", "").empty())
        return;
    const QString data = QString::fromStdString(text);
    // Both branches call run() synchronously, so the failing thread blocks for up to three backend
    // calls before the warning.
    if (on_ui_thread() && win) {
        // Owned by the main window, as every object of the window's thread may be.
        (new RecordUnknownErrLogThread(data, win))->run();
    } else {
        RecordUnknownErrLogThread(data).run();
    }
}

void show_warning() {
    // Only a widget application can show the box; a core-only application skips it.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("警告"),
                    QStringLiteral("发生未知错误！请联系客服！"), QMessageBox::Ok);
    box.setWindowIcon(QIcon(window_icon_path()));
    box.setWindowFlags(box.windowFlags() | Qt::WindowStaysOnTopHint);
    box.exec();
}

// _Exit skips atexit handlers and static destructors, so the standard streams are flushed by hand
// first.
void end_process_now(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

// The warning and the end of the event loop, on the user-interface thread.
void finish() {
    QCoreApplication* instance = QCoreApplication::instance();
    // Without an application there is no event loop to end, so the process ends at once.
    if (!instance)
        end_process_now(1);
    if (on_ui_thread()) {
        show_warning();
        QCoreApplication::exit(1);
        return;
    }
    // From a worker, the box and the exit are queued to the application's thread, and this call
    // returns at once.
    post_to_thread(
        instance,
        [] {
            show_warning();
            QCoreApplication::exit(1);
        },
        Qt::QueuedConnection);
}

}  // namespace

std::string error_text(std::string_view type_name, std::string_view message,
                       const std::vector<StackLevel>& levels) {
    std::string text = fmt::format("未知错误：Type:{}|Value:{}|", type_name, message);
    for (const StackLevel& level : levels) {
        text += fmt::format("Line No:{}|Frame Locals:{}", level.line, "{}");
    }
    return mask_secrets(text);
}

ErrorDescription describe_error(std::exception_ptr error) {
    ErrorDescription description;
    // A null pointer means terminate ran with no exception in flight, so the stack of this call
    // point stands in for a throw record.
    if (!error) {
        description.type = "terminate";
        description.message = "std::terminate called without an active exception";
        description.levels = current_stack();
        return description;
    }
    // Rethrowing recovers the dynamic type; Failure is matched first, so when it is caught its
    // kind names the error.
    try {
        std::rethrow_exception(error);
    } catch (const Failure& failure) {
        description.type = failure.kind();
        description.message = failure.message();
        // The object's address selects the record made by the throw hook for this exact exception.
        description.levels = thrown_stack(&failure);
    } catch (const std::exception& e) {
        description.type = demangle(typeid(e).name());
        description.message = e.what();
        description.levels = thrown_stack(&e);
    } catch (...) {
        // A non-standard object has no usable address here, so the newest throw of this thread is
        // used.
        const std::type_info* type = abi::__cxa_current_exception_type();
        description.type = type ? demangle(type->name()) : "unknown";
        description.message = "";
        description.levels = thrown_stack(nullptr);
    }
    return description;
}

Json record_error_log(const std::string& error_msg_data) {
    const Json fallback = {{"error", -9999}, {"msg", "网络异常，操作失败！"}, {"data", ""}};
    return backend::guarded<Json>(
        [&] {
            // The adapter is read only when the process record holds no address.
            const std::string mac = process().mac.empty() ? read_adapter_address() : process().mac;
            Json fields = Json::object();
            fields["v"] = config().get("/v");
            fields["jv"] = config().get("/jv");
            fields["token"] = config().get("/token");
            fields["id"] = config().get("/id");
            fields["rs"] = config().get("/status");
            fields["mac"] = mac;
            fields["pf"] = config().get("/pf");
            fields["error"] = error_msg_data;
            // A failure inside the call yields the formatted ERROR line and the fallback, whose
            // -9999 makes run() try again.
            return backend::call(backend::endpoints::kErrorReport, std::move(fields));
        },
        [](const std::string& description) { return fmt::format("操作异常：{}", description); },
        fallback);
}

RecordUnknownErrLogThread::RecordUnknownErrLogThread(QString error_msg_data, QObject* parent)
    : QThread(parent), error_msg_data_(std::move(error_msg_data)) {}

void RecordUnknownErrLogThread::run() {
    const std::string data = error_msg_data_.toStdString();
    // Only an integer "error" of 0 ends the loop; after three other replies it returns without
    // output.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const Json result = record_error_log(data);
        const auto error = result.find("error");
        if (error != result.end() && error->is_number_integer() && error->get<long long>() == 0) {
            std::fputs("ok\n", stdout);
            std::fflush(stdout);
            return;
        }
    }
}

void unknown_exception_handler(const std::string& exc_type, const std::string& exc_value,
                               const std::vector<StackLevel>& exc_tb) {
    const std::string text = error_text(exc_type, exc_value, exc_tb);
    // The line is logged before the guard, so later errors still reach the log.
    write_critical(text);
    bool expected = false;
    // Exactly one caller wins the exchange, even when several threads fail at once.
    if (!g_handling.compare_exchange_strong(expected, true))
        return;  // already handling one
    report(text);
    finish();
}

void handle_escaped_error(std::exception_ptr error, const std::string&) {
    try {
        const ErrorDescription description = describe_error(error);
        unknown_exception_handler(description.type, description.message, description.levels);
    } catch (...) {
        // The handler itself failed (out of memory, a broken log): the run ends all the same.
        std::fputs("CRITICAL:root:the handler of uncaught errors failed\n", stderr);
        end_process_now(1);
    }
}

void terminate_with_handler() {
    // A second entry, for example a terminate raised while the handler runs, skips the handler and
    // only ends the process.
    static std::atomic<bool> entered{false};
    if (!entered.exchange(true))
        handle_escaped_error(std::current_exception(), "terminate");
    // The user-interface thread (or a process without an application) ends here. A worker cannot go
    // on after terminate: it waits while the user-interface thread shows the warning and ends the
    // process.
    if (on_ui_thread() || !QCoreApplication::instance())
        end_process_now(1);
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

bool fatal_error_taken() {
    return g_handling.load();
}

}  // namespace roomcore
