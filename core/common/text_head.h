#pragma once
// The head of a long text, for a log line that quotes what came from outside (a room frame, a
// page's text, a reply's body): a line must not grow with what a peer sends.

#include <cstddef>
#include <string>
#include <string_view>

namespace roomcore {

// `text` itself when it holds at most `most_bytes` bytes; otherwise its first bytes, cut before
// a character that would not fit whole, followed by "...(后略N字节)" with N the bytes left out.
std::string text_head(std::string_view text, std::size_t most_bytes);

// How much of a page's request a line quotes when the failure's description follows it, so that
// the description is never cut off with the request.
inline constexpr std::size_t kQuotedRequestBytes = 4096;

}  // namespace roomcore
