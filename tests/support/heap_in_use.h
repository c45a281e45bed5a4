#pragma once
// The bytes that the process's allocator has handed out and not had back: exact under a
// sanitizer's allocator, the C library's own count otherwise. Unlike the resident memory, it
// falls as soon as memory is given back and counts memory not yet touched.

#include <cstddef>

namespace roomcore::test {

std::size_t heap_in_use();

}  // namespace roomcore::test
