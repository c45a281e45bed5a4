#pragma once
// Global hot keys bound to sound effects, to stopping the sound effect and to a screen capture.
// The bindings live in the HotKeyTable config() "sound" "hk" (key text -> "hs", "hs" -> key text);
// the registrar object of each bound key is kept beside it under "<key>__hk$". A press only emits
// a hub signal (set_hot_key_sig, set_stop_hot_key_sig, set_screen_capture_hot_key_sig).

#include <string>

namespace roomcore::audio {

// The reserved "hs" values of the stop key and the capture key.
inline constexpr const char* kStopSoundHotKeyName = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
inline constexpr const char* kScreenCaptureHotKeyName = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB";

// Binds the list of SoundInfo items (each with its key text "hk"). "ok" when the list was
// handled, "error" after the pushes 4112 or 4113, "暂不支持非Win" where the platform has no global
// hot keys. User-interface thread.
std::string set_audio_hot_key(const std::string& sound_info_data);

// Removes the binding of a key text, or of another text of the same key combination (texts of one
// combination are one key: a later binding replaces the earlier one). "ok" (also for a key that is
// not bound); "error" when the table or the registrar fails (logged). User-interface thread.
std::string unset_audio_hot_key(const std::string& key_text);

// Tests: drops every binding and registrar object; the registrar object kept for a key (null when
// there is none).
void reset_hot_keys_for_tests();
const void* hot_key_registrar_for_tests(const std::string& key);

}  // namespace roomcore::audio
