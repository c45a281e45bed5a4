#pragma once
// The AI-chat answer for a public chat message addressed to the bot.

#include <functional>
#include <optional>
#include <string>

namespace roomcore::backend {

// Posts ask_words, token, _ to "/api_2.0/rai" (2 s, status not looked at) and answers the text
// member "data" of the deciphered reply data. Nothing on any failure, whose description goes to
// `failed` (the caller writes the line "智能聊天回复内容获取失败({})：{}" its own way). Any thread.
std::optional<std::string> get_ai_chat(const std::string& ask_words,
                                       const std::function<void(const std::string&)>& failed);

}  // namespace roomcore::backend
