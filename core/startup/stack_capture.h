#pragma once
// Where an exception came from. Every throw on a thread records the call stack of the throw point,
// so the handler of uncaught errors can name the source lines the error passed through even though
// the stack has been unwound by the time the error is caught.

#include <string>
#include <vector>

namespace roomcore {

// One source level of a stack: its line, and for diagnostics its function and file.
struct StackLevel {
    int line = 0;
    std::string function;
    std::string file;
};

// Readies the stack walker (it loads its unwinder on first use), so that a throw never does that.
void prepare_stack_capture();

// The levels recorded when `thrown_object` (the address of the caught exception object) was thrown
// on the calling thread, outermost first. Only levels with a known source line are kept. When the
// object is unknown (or nullptr) the newest throw of this thread is used; empty when this thread
// has thrown nothing.
std::vector<StackLevel> thrown_stack(const void* thrown_object);

// The levels of the calling point itself, outermost first (for errors without a recorded throw).
std::vector<StackLevel> current_stack();

}  // namespace roomcore
