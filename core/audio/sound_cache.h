#pragma once
// The per-user sound-effect cache (config() "sound" "path", the user's "se" folder): one file per
// sound, named by its "hs", holding the sound file padded and enciphered with the sound-cache key.
// Sounds missing from it are downloaded from config() "sound" "download_api".

#include <optional>
#include <string>

#include "core/common/json.h"

namespace roomcore::audio {

// True when `hs` can name a file in the cache folder: a non-empty text with no folder separator,
// no drive colon, no parent reference and no NUL.
bool is_plain_file_name(const Json& hs);

// Fetches the sound of `sound_info` ("id", "hs") into the cache unless its file is there. 0 when
// the file is present afterwards; nothing after a failure, which has been pushed (4110/4111) and
// logged. Throws (not caught here) when the SoundInfo or the settings lack what the request needs.
// User-interface thread.
std::optional<int> download_sound(const Json& sound_info);

// Empties the cache folder (stopping a sound effect that plays from it). "ok"; "error" when the
// folder cannot be listed, removed or made again (logged).
std::string clear_sound_cache();

// Replaces the download address for the rest of the run. "ok".
std::string set_sound_api(const std::string& url);

// The custom-sound entry, not offered yet.
std::string add_custom_sound();

}  // namespace roomcore::audio
