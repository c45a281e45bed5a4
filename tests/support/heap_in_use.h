#pragma once
// The bytes the program's heap holds for it right now: what it allocated and has not freed. A
// sanitizer's allocator keeps freed blocks for a while (its quarantine), so the process's resident
// size grows with a flood of short-lived frames whatever the program keeps; this counts only what
// is kept.

#include <cstddef>

namespace roomcore::test {

std::size_t heap_bytes_in_use();

}  // namespace roomcore::test
