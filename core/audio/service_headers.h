#pragma once
// The header set of the sound download and the speech request.

#include <map>
#include <string>

namespace roomcore::audio {

// Accept, Accept-Encoding, Accept-Language and the User-Agent of process().base_headers as it is
// at the time of the call.
std::map<std::string, std::string> audio_request_headers();

}  // namespace roomcore::audio
