#include "core/startup/stack_capture.h"

#include <backtrace.h>
#include <dlfcn.h>
#include <unwind.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <typeinfo>

namespace roomcore {
namespace {

constexpr int kMaxFrames = 64;
constexpr int kKeptThrows = 4;

struct ThrowRecord {
    const void* object = nullptr;
    int count = 0;
    std::array<void*, kMaxFrames> frames{};
};

// The last few throws of this thread; a few, because code may throw and catch other exceptions
// (in destructors, in the error report itself) before the uncaught one is described.
thread_local std::array<ThrowRecord, kKeptThrows> t_throws;
thread_local int t_next_throw = 0;
thread_local int t_newest_throw = -1;

struct FrameSink {
    void** frames;
    int capacity;
    int count;
};

_Unwind_Reason_Code collect_frame(_Unwind_Context* context, void* data) {
    auto* sink = static_cast<FrameSink*>(data);
    if (sink->count >= sink->capacity)
        return _URC_END_OF_STACK;
    sink->frames[sink->count++] = reinterpret_cast<void*>(_Unwind_GetIP(context));
    return _URC_NO_REASON;
}

// The return addresses of the calling function and its callers, innermost first. The unwinder
// is called directly rather than through glibc's backtrace(), which AddressSanitizer intercepts
// (its wrapper would add a frame of its own). Always inlined, so that frame 0 is the caller at
// every optimisation level.
[[gnu::always_inline]] inline int unwind_frames(void** frames, int capacity) {
    FrameSink sink{frames, capacity, 0};
    _Unwind_Backtrace(&collect_frame, &sink);
    return sink.count;
}

// Always inlined too, so that the innermost recorded frame is the throw hook itself (thrown_stack
// skips exactly that one).
[[gnu::always_inline]] inline void record_throw(const void* object) {
    ThrowRecord& record = t_throws[static_cast<std::size_t>(t_next_throw)];
    record.object = object;
    record.count = unwind_frames(record.frames.data(), kMaxFrames);
    t_newest_throw = t_next_throw;
    t_next_throw = (t_next_throw + 1) % kKeptThrows;
}

backtrace_state* symbol_state() {
    static backtrace_state* state = backtrace_create_state(nullptr, 1, nullptr, nullptr);
    return state;
}

struct PcLevels {
    std::vector<StackLevel> levels;  // innermost (inlined) first, as libbacktrace reports them
};

int on_pc_info(void* data, std::uintptr_t, const char* file, int line, const char* function) {
    if (file && line > 0) {
        static_cast<PcLevels*>(data)->levels.push_back(
            StackLevel{line, function ? function : "", file});
    }
    return 0;
}

void on_error(void*, const char*, int) {}

// `frames` innermost first, the first `skip` of them belong to the capture itself.
std::vector<StackLevel> symbolize(void* const* frames, int count, int skip) {
    std::vector<StackLevel> outermost_first;
    backtrace_state* state = symbol_state();
    if (!state)
        return outermost_first;
    static std::mutex symbol_mutex;
    std::lock_guard lock(symbol_mutex);
    for (int i = count - 1; i >= skip; --i) {
        // A return address points after the call; step back into the calling instruction.
        const auto pc = reinterpret_cast<std::uintptr_t>(frames[i]) - (i > 0 ? 1 : 0);
        PcLevels pc_levels;
        backtrace_pcinfo(state, pc, &on_pc_info, &on_error, &pc_levels);
        std::reverse(pc_levels.levels.begin(), pc_levels.levels.end());
        for (auto& level : pc_levels.levels)
            outermost_first.push_back(std::move(level));
    }
    return outermost_first;
}

using CxaThrowFn = void (*)(void*, std::type_info*, void (*)(void*));

}  // namespace

void prepare_stack_capture() {
    std::array<void*, 4> frames{};
    unwind_frames(frames.data(), static_cast<int>(frames.size()));
}

std::vector<StackLevel> thrown_stack(const void* thrown_object) {
    int chosen = -1;
    if (thrown_object) {
        for (int i = 0; i < kKeptThrows; ++i) {
            if (t_throws[static_cast<std::size_t>(i)].object == thrown_object)
                chosen = i;
        }
    }
    if (chosen < 0)
        chosen = t_newest_throw;
    if (chosen < 0)
        return {};
    const ThrowRecord& record = t_throws[static_cast<std::size_t>(chosen)];
    // Frame 0 is the recording inside the throw hook.
    return symbolize(record.frames.data(), record.count, 1);
}

std::vector<StackLevel> current_stack() {
    std::array<void*, kMaxFrames> frames{};
    const int count = unwind_frames(frames.data(), kMaxFrames);
    return symbolize(frames.data(), count, 1);
}

}  // namespace roomcore

// Every C++ throw of the process passes through here: the stack is recorded, then the runtime's own
// routine throws. Rethrows (`throw;`, std::rethrow_exception) do not pass here, so the record of
// the original throw stays.
extern "C" [[noreturn]] void __cxa_throw(void* object, std::type_info* type,
                                         void (*destructor)(void*)) {
    static const auto real =
        reinterpret_cast<roomcore::CxaThrowFn>(dlsym(RTLD_NEXT, "__cxa_throw"));
    roomcore::record_throw(object);
    real(object, type, destructor);
    __builtin_unreachable();
}
