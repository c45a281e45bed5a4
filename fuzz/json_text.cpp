// The JSON text forms: any text that parses writes out as valid UTF-8 in every form, and parsing
// a written form and writing it again gives the same text (a fixed point).

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "core/common/json_text.h"
#include "core/common/utf8_text.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace roomcore;
    Json value;
    try {
        value = parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const std::exception&) {
        return 0;
    }
    for (const JsonSeparators sep : {JsonSeparators::Compact, JsonSeparators::Spaced}) {
        for (const bool ascii : {true, false}) {
            std::string once;
            try {
                once = json_text(value, sep, ascii);
            } catch (const std::exception&) {
                continue;  // a value with no text form (a lone surrogate written unescaped)
            }
            fuzz::check(is_valid_utf8(once), "written text is valid UTF-8");
            const std::string twice = json_text(parse_json(once), sep, ascii);
            fuzz::check(once == twice, "parse -> write is a fixed point");
        }
    }
    return 0;
}
