/*
 * Block padding to multiples of 16 and its removal, which reads only the final byte.
 */
#include "core/protect/padding.h"

namespace roomcore {

std::string pad(std::string_view data) {
    // 20 bytes give p = 12; an exact multiple such as 32 gives a full extra block of 16.
    const std::size_t p = 16 - data.size() % 16;
    std::string out;
    out.reserve(data.size() + p);
    out.append(data);
    out.append(p, static_cast<char>(p));
    return out;
}

std::string un_pad(std::string_view data) {
    if (data.empty()) {
        throw Failure("IndexError", "index out of range");
    }
    const std::size_t n = static_cast<unsigned char>(data.back());
    if (n == 0 || n >= data.size())
        return {};
    return std::string(data.substr(0, data.size() - n));
}

}  // namespace roomcore
