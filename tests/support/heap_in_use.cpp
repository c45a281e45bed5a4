/*
 * Reads the allocator's count of bytes in use: the sanitizer runtime's own figure under ASan or
 * TSan, otherwise glibc's mallinfo2.
 */
#include "tests/support/heap_in_use.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtimes' allocator statistics (sanitizer/allocator_interface.h).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace roomcore::test {

std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    // Arena space in use plus the blocks mapped on their own, which uordblks does not count.
    return info.uordblks + info.hblkhd;
#endif
}

}  // namespace roomcore::test
