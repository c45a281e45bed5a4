#pragma once
// The handler of uncaught errors: every error that escapes a slot or event handler on the
// user-interface thread, the start-up sequence, a QThread worker's run, or reaches the terminate
// handler ends here. It logs the error with its stack levels, reports it to the backend, shows the
// warning and ends the run with exit status 1.

#include <QString>
#include <QThread>

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json.h"
#include "core/common/secret_mask.h"
#include "core/startup/stack_capture.h"

namespace roomcore {

// "未知错误：Type:{}|Value:{}|" followed by "Line No:{}|Frame Locals:{}" for each level, outermost
// first, with secrets masked. Named values of a level cannot be captured in C++: they print "{}".
std::string error_text(std::string_view type_name, std::string_view message,
                       const std::vector<StackLevel>& levels);

// The type name, message and throw stack of an exception. The type of a Failure is its kind.
struct ErrorDescription {
    std::string type;
    std::string message;
    std::vector<StackLevel> levels;
};
ErrorDescription describe_error(std::exception_ptr error);

// One error report to the backend ("/api_2.0/ce"): the reply as read, or after a failure one ERROR
// line "操作异常：{}" and {"error": -9999, "msg": "网络异常，操作失败！", "data": ""}.
Json record_error_log(const std::string& error_msg_data);

// The report attempts. Never started as a thread: run() is called directly on the failing thread.
class RecordUnknownErrLogThread : public QThread {
    Q_OBJECT
public:
    explicit RecordUnknownErrLogThread(QString error_msg_data, QObject* parent = nullptr);

    // Up to three reports, one right after the other, until one answers "error" 0; then "ok" on
    // standard output.
    void run() override;

private:
    QString error_msg_data_;
};

// The handler. An error that arrives while another is being handled is only logged.
void unknown_exception_handler(const std::string& exc_type, const std::string& exc_value,
                               const std::vector<StackLevel>& exc_tb);

// The form installed with set_uncaught_handler: describes `error` and calls the handler.
void handle_escaped_error(std::exception_ptr error, const std::string& where);

// std::set_terminate target: the handler for the exception in flight (or a plain terminate), then
// the end of the process with status 1.
[[noreturn]] void terminate_with_handler();

// True once the handler has taken an error in this process; the start-up sequence then ends the
// process with status 1 whatever its event loop returned.
bool fatal_error_taken();

}  // namespace roomcore
