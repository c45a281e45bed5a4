/*
 * Renders JSON values in the Python-like text form used for signing; value_repr differs only by
 * quoting strings inside containers.
 */
#include "core/protect/value_text.h"

#include "core/common/json_text.h"
#include "core/common/py_value.h"

namespace roomcore {

std::string value_text(const Json& value) {
    switch (value.type()) {
        case Json::value_t::array:
        case Json::value_t::object:
            // Elements are rendered with value_repr, so nested texts appear quoted.
            return py_container_text(value, value_repr);
        case Json::value_t::binary:
            // Binary values other than big integers fall through to JSON text, which may throw.
            if (is_big_integer(value))
                return big_integer_digits(value);
            break;
        case Json::value_t::discarded:
            break;
        default:
            // Texts as they are, whole numbers, fractions, True, False, None.
            return py_str(value);
    }
    return json_text(value, JsonSeparators::Spaced, false);  // throws JsonTextError
}

std::string value_repr(const Json& value) {
    if (value.is_string())
        return py_repr(value);
    return value_text(value);
}

}  // namespace roomcore
