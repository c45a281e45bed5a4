#include "core/common/text_head.h"

#include <fmt/format.h>

namespace roomcore {

std::string text_head(std::string_view text, std::size_t most_bytes) {
    if (text.size() <= most_bytes)
        return std::string(text);
    // Back to the first byte of the character that the cut would split (UTF-8 continuation
    // bytes are 10xxxxxx); bytes that are not UTF-8 are cut where the bound falls.
    std::size_t cut = most_bytes;
    for (std::size_t back = 0; back < 3 && cut > 0; ++back) {
        if ((static_cast<unsigned char>(text[cut]) & 0xC0) != 0x80)
            break;
        --cut;
    }
    if ((static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        cut = most_bytes;
    return fmt::format("{}...(后略{}字节)", text.substr(0, cut), text.size() - cut);
}

}  // namespace roomcore
