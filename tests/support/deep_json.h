#pragma once
// JSON texts nested deeper than any reader of the program takes, as a peer sends them to make a
// recursive walk of the value overflow the stack.

#include <cstddef>
#include <string>
#include <string_view>

namespace roomcore::test {

// The depth of the texts a peer sends.
inline constexpr std::size_t kPeerDepth = 1'000'000;

// `innermost` inside lists, so that it lies at depth `depth` (the whole text at depth 1).
inline std::string nested_lists(std::size_t depth, std::string_view innermost = "0") {
    std::string text(depth - 1, '[');
    text += innermost;
    text.append(depth - 1, ']');
    return text;
}

// `innermost` inside maps of one member "a", so that it lies at depth `depth`.
inline std::string nested_maps(std::size_t depth, std::string_view innermost = "0") {
    std::string text;
    text.reserve((depth - 1) * 6 + innermost.size());
    for (std::size_t i = 1; i < depth; ++i)
        text += R"({"a":)";
    text += innermost;
    text.append(depth - 1, '}');
    return text;
}

// A list of `depth` levels, the innermost empty: what the version check's answer carried.
inline std::string peer_value() {
    return nested_lists(kPeerDepth, "[]");
}

}  // namespace roomcore::test
