#include "core/backend/ai_chat.h"

#include <fmt/format.h>

#include "core/backend/backend_call.h"

namespace roomcore::backend {

std::optional<std::string> get_ai_chat(const std::string& ask_words) {
    return guarded<std::optional<std::string>>(
        [&]() -> std::optional<std::string> {
            Json fields = Json::object();
            fields["ask_words"] = ask_words;
            fields["token"] = session_token();
            fields["_"] = fresh_fraction();
            const Json reply = call(endpoints::kAiChat, std::move(fields));
            const Json& data = member(reply, "data");
            if (is_empty_value(data))
                raise_failure(failure_kind::kValueError, "reply data is empty");
            const Json& answer = member(data, "data");
            if (!answer.is_string()) {
                raise_failure(failure_kind::kTypeError,
                              fmt::format("answer is a JSON {}, not a text", answer.type_name()));
            }
            return answer.get<std::string>();
        },
        [&](const std::string& description) {
            return fmt::format("智能聊天回复内容获取失败({})：{}", description, ask_words);
        },
        std::nullopt);
}

}  // namespace roomcore::backend
