#pragma once
// The bot likes the host's song on the platform after a high singing score.

#include "core/common/json.h"

namespace roomcore {

// Posts the like form for the bot (`kid`, platform `token`) to the star `star_kid` and writes the
// outcome to the console only. A failure of the request itself (no connection, time-out) is thrown
// to the caller; everything after the reply has arrived is caught.
void give_praise_to_song(const Json& kid, const std::string& token, const Json& star_kid,
                         const Json& song_name);

}  // namespace roomcore
