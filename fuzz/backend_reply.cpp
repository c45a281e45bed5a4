// A backend reply body: read as JSON, its "data" deciphered, the result written back as text.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "core/backend/backend_call.h"
#include "core/common/json_text.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace roomcore;
    fuzz::set_up_once();
    try {
        Json reply = backend::read_reply(std::string(reinterpret_cast<const char*>(data), size));
        backend::decipher_reply_data(reply);
        (void)json_text(reply, JsonSeparators::Spaced, true);
    } catch (const std::exception&) {
    }
    return 0;
}
