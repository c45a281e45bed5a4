#pragma once
// 16-byte block padding (PKCS#7 layout) and its lenient removal. Bytes travel in std::string.

#include <string>
#include <string_view>

#include "core/common/failure.h"

namespace roomcore {

// The bytes followed by p bytes of value p, p in 1..16, so the length is a multiple of 16.
// Never fails. (A text is padded as its UTF-8 bytes, which is what std::string holds.)
std::string pad(std::string_view data);

// Drops as many trailing bytes as the value of the last byte, without checking them. A last byte of
// 0 or one not smaller than the length gives the empty result. Throws Failure (kind
// "IndexError") for empty input. Never reads or cuts outside the buffer.
std::string un_pad(std::string_view data);

}  // namespace roomcore
