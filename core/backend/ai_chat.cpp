/*
 * Asks the backend's AI-chat endpoint for an answer. ask() builds the field map and throws Failure
 * on any unusable reply. get_ai_chat turns every exception into one call of `failed` and an empty
 * result, so no exception leaves this module.
 */
#include "core/backend/ai_chat.h"

#include <fmt/format.h>

#include "core/backend/backend_call.h"

namespace roomcore::backend {
namespace {

std::string ask(const std::string& ask_words) {
    Json fields = Json::object();
    fields["ask_words"] = ask_words;
    fields["token"] = session_token();
    fields["_"] = fresh_fraction();
    const Json reply = call(endpoints::kAiChat, std::move(fields));
    // call() has already deciphered the reply's "data". The answer text sits one level deeper,
    // under data["data"].
    const Json& data = member(reply, "data");
    if (is_empty_value(data))
        raise_failure(failure_kind::kValueError, "reply data is empty");
    const Json& answer = member(data, "data");
    if (!answer.is_string()) {
        raise_failure(failure_kind::kTypeError,
                      fmt::format("answer is a JSON {}, not a text", answer.type_name()));
    }
    return answer.get<std::string>();
}

}  // namespace

std::optional<std::string> get_ai_chat(const std::string& ask_words,
                                       const std::function<void(const std::string&)>& failed) {
    try {
        return ask(ask_words);
    } catch (const std::exception& error) {
        failed(describe_failure(error));
    } catch (...) {
        failed(describe_current_failure());
    }
    return std::nullopt;
}

}  // namespace roomcore::backend
