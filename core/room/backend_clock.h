#pragma once
// The backend's clock as it is now: `server_time` (the backend's time at the host's sign-in)
// advanced by the time elapsed since it was stored. The bot's expiry tests compare with it.

#include <cstdint>

namespace roomcore {

// Stores `server_time` in the settings record and notes the moment (steady clock). Called where the
// host's sign-in answer is taken in.
void set_server_time(std::int64_t server_time_s);
// Notes the moment only, for code that wrote `server_time` itself.
void note_server_time_stored();
// `server_time` plus the whole seconds elapsed since it was stored; `server_time` alone when the
// moment was never noted.
std::int64_t backend_now_s();

}  // namespace roomcore
