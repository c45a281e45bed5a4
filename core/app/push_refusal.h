#pragma once
// The words of the log line for a push that the hub's backlog refused at its bounds: its kind,
// which also heads the count line of such pushes, and the whole line.

#include <string>
#include <string_view>

namespace roomcore {

inline constexpr char kPushRefused[] = "页面推送积压已满";

// The line for a refused push, quoting `head`, the head of the push's text.
inline std::string push_refused_line(std::string_view head) {
    return std::string(kPushRefused) + "，推送未送达页面：" + std::string(head);
}

}  // namespace roomcore
