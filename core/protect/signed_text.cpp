/*
 * Builds the five-member signed envelope. d, w, a millisecond timestamp and a random nonce are
 * joined with underscores, the salt is appended, and the MD5 of that text is stored as s.
 */
#include "core/protect/signed_text.h"

#include <cstdint>

#include "core/common/clock.h"
#include "core/common/random_source.h"
#include "core/protect/cipher.h"
#include "core/protect/value_text.h"

namespace roomcore {

std::string signed_text_part(const Json& value) {
    if (value.is_string())
        return value.get<std::string>();
    return value_text(value);
}

Json make_envelope(std::string d, Json w, const std::string& salt) {
    const std::int64_t t = clock::now_ms();
    const std::int64_t n = random::uniform_int(1000000000, 9000000000);
    std::string signed_text = d;
    signed_text += '_';
    signed_text += signed_text_part(w);
    signed_text += '_';
    signed_text += std::to_string(t);
    signed_text += '_';
    signed_text += std::to_string(n);
    signed_text += '_';
    signed_text += salt;
    Json envelope = Json::object();
    // d is moved only after signed_text copied it, so the hash and the field agree.
    envelope["d"] = std::move(d);
    envelope["s"] = md5_hex(signed_text);
    envelope["w"] = std::move(w);
    envelope["t"] = t;
    envelope["n"] = n;
    return envelope;
}

}  // namespace roomcore
