// The direct reading of ext texts against the percent decoder and the JSON parser: for every text,
// get_ext_info (which reads the usual texts directly) and get_ext_info_by_parsing must give the
// same description or the same failure. The first byte picks how the rest becomes the ext text:
// as it is, or percent-encoded the way the platform writes it (so that mutations reach the JSON
// inside), with lower-case escapes, or with every byte escaped.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "core/common/failure.h"
#include "core/common/json_text.h"
#include "core/common/utf8_text.h"
#include "core/messages/entrant_info.h"
#include "core/messages/ext_text_reader.h"
#include "core/messages/frame_view.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace roomcore;

std::string encoded(std::string_view bytes, int style) {
    static constexpr char kUpper[] = "0123456789ABCDEF";
    static constexpr char kLower[] = "0123456789abcdef";
    const char* digits = style == 2 ? kLower : kUpper;
    std::string out;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                           (c >= 'A' && c <= 'Z') || c == '_' || c == '.' || c == '-' || c == '~';
        if (plain && style != 3) {
            out += ch;
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

struct Outcome {
    std::optional<ExtInfo> info;
    std::string failure;
};

template <class Describe>
Outcome outcome_of(Describe describe) {
    Outcome out;
    try {
        out.info = describe();
    } catch (const std::exception& error) {
        out.failure = describe_failure(error);
    }
    return out;
}

bool same(const Outcome& a, const Outcome& b) {
    if (a.info.has_value() != b.info.has_value() || a.failure != b.failure)
        return false;
    if (!a.info)
        return true;
    const ExtInfo& x = *a.info;
    const ExtInfo& y = *b.info;
    return x.mode == y.mode && x.admin == y.admin && x.ug == y.ug && x.lg == y.lg &&
           x.role == y.role && x.charm == y.charm && x.st.type() == y.st.type() &&
           x.st.dump() == y.st.dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::set_up_once();
    if (size == 0)
        return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const int style = data[0] & 3;
    // The ext arrives as a text of a parsed frame: always UTF-8.
    const std::string text = style == 0 ? repair_utf8(rest) : encoded(rest, style);
    const std::string frame = json_text(Json(text), JsonSeparators::Compact, false);
    FrameParser parser;
    const FrameView ext = parse_frame(parser, frame);

    // One per input: a run still counting when the process ends would log after the log.
    FailureKinds failures([](std::string_view kind) { return std::string(kind) + "{}"; });
    const Outcome direct = outcome_of([&] { return get_ext_info(ext, failures); });
    const Outcome parsed = outcome_of([&] { return get_ext_info_by_parsing(ext, failures); });
    fuzz::check(same(direct, parsed), "direct reading and parsing differ");
    // The reader alone never takes a text the parser refuses.
    ExtMembers members;
    if (read_ext_text(text, members))
        fuzz::check(parsed.info && parsed.info->mode != "手机", "reader took a failing text");
    return 0;
}
