/*
 * Computes the pages' request signature. The input is read as a JSON object or, when it does not
 * parse, split as an &-joined query text. Either way it becomes one sorted name=value text. The
 * decoded salt is appended, and a slice of the MD5 hex of the result is printed and returned.
 */
#include "core/protect/query_signer.h"

#include <algorithm>
#include <iostream>
#include <utility>
#include <vector>

#include "core/app/install_settings.h"
#include "core/common/json_text.h"
#include "core/common/py_value.h"
#include "core/common/utf8_text.h"
#include "core/protect/cipher.h"
#include "core/protect/value_text.h"

namespace roomcore {
namespace {

std::string join(const std::vector<std::string>& pieces) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i != 0)
            out += '&';
        out += pieces[i];
    }
    return out;
}

// Members sorted by name (byte order of UTF-8 is code-point order), each as name=value.
std::string sorted_object_text(const Json& object) {
    // Pointers into the object avoid copying the values; they stay valid because the object is not
    // changed while the members are sorted.
    std::vector<std::pair<std::string, const Json*>> members;
    members.reserve(object.size());
    for (const auto& [key, value] : object.items())
        members.emplace_back(key, &value);
    std::sort(members.begin(), members.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> pieces;
    pieces.reserve(members.size());
    for (const auto& [key, value] : members)
        pieces.push_back(key + "=" + value_text(*value));
    return join(pieces);
}

// Pieces between "&" (empty ones kept), sorted, without those that contain "sign".
std::string sorted_query_text(std::string_view data) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t amp = data.find('&', start);
        // A leading, trailing or doubled & yields an empty piece, which is kept and sorts first.
        pieces.emplace_back(data.substr(start, amp == std::string_view::npos ? amp : amp - start));
        if (amp == std::string_view::npos)
            break;
        start = amp + 1;
    }
    std::sort(pieces.begin(), pieces.end());
    // Filtering runs after sorting; any piece that contains sign anywhere, such as sign=x or
    // design=1, is dropped, not only the key named sign.
    std::erase_if(pieces, [](const std::string& p) { return p.find("sign") != std::string::npos; });
    return join(pieces);
}

}  // namespace

std::string log_gas(std::string_view data) {
    if (data.empty())
        return {};
    Json parsed;
    bool is_json = false;
    // Any text that cannot be read as JSON, one nested too deep among them, is signed as a query
    // text: that walks no value.
    try {
        parsed = parse_json(data);
        is_json = true;
    } catch (...) {
        is_json = false;
    }
    std::string sorted;
    if (is_json) {
        // Valid JSON that is an array, number or text is refused rather than signed as a query
        // text.
        if (!parsed.is_object()) {
            throw Failure(failure_kind::kTypeError,
                          std::string("sign parameters must be a JSON object, not ") +
                              py_type_name(py_of(parsed)));
        }
        sorted = sorted_object_text(parsed);
    } else {
        sorted = sorted_query_text(data);
    }
    // The salt setting is Base64 and must decode to valid UTF-8 text.
    const std::string salt = checked_utf8(base64_decode(install_settings().query_sign_salt));
    // Of the 32 hex digits, characters 8 through 23, the middle sixteen, are kept.
    std::string signature = md5_hex(sorted + salt).substr(8, 16);
    std::cout << sorted << "&sign=" << signature << std::endl;
    return signature;
}

}  // namespace roomcore
