// Block padding: any input un-pads or fails, and padding then un-padding gives the input back.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "core/protect/padding.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace roomcore;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    try {
        (void)un_pad(input);
    } catch (const std::exception&) {
    }
    const std::string padded = pad(input);
    fuzz::check(padded.size() > input.size() && padded.size() % 16 == 0, "padded length");
    fuzz::check(un_pad(padded) == input, "pad then un_pad gives the input back");
    return 0;
}
