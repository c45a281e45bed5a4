#include "tests/support/heap_in_use.h"

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ROOMCORE_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ROOMCORE_SANITIZER_ALLOCATOR 1
#endif
#endif

#ifdef ROOMCORE_SANITIZER_ALLOCATOR
// The sanitizers' runtime answers it (GCC ships no header that declares it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace roomcore::test {

std::size_t heap_bytes_in_use() {
#ifdef ROOMCORE_SANITIZER_ALLOCATOR
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

}  // namespace roomcore::test
