// Audio slots: output devices and volume, the sound-effect cache, sound effects, voice
// announcements and global hot keys. The work is done in core/audio.

#include "core/audio/hot_keys.h"
#include "core/audio/output_devices.h"
#include "core/audio/sound_cache.h"
#include "core/audio/sound_player.h"
#include "core/audio/voice.h"
#include "core/bridge/bridge_reply.h"
#include "core/bridge/custom_slot.h"

namespace roomcore {
namespace {

// Each audio function answers ready-made JSON text, so the slots pass it on unchanged rather than
// through reply_text.
QString text(const std::string& answer) {
    return QString::fromStdString(answer);
}

}  // namespace

// The page's argument is ignored. login_acc calls the same function after the user's folder is set
// up, so the signed-in user's device is restored there.
QString CustomSlot::get_audio_output_devices(QString) {
    return text(audio::gs_audio_devices());
}

// The slot only converts the page's text to UTF-8; any checking of the value happens in
// core/audio.
QString CustomSlot::set_audio_device(QString device_name) {
    return text(audio::set_audio_device(utf8(device_name)));
}

QString CustomSlot::set_audio_volume(QString value) {
    return text(audio::set_audio_volume(utf8(value)));
}

QString CustomSlot::set_audio_hot_key(QString sound_info_data) {
    return text(audio::set_audio_hot_key(utf8(sound_info_data)));
}

QString CustomSlot::unset_audio_hot_key(QString hk_key) {
    return text(audio::unset_audio_hot_key(utf8(hk_key)));
}

QString CustomSlot::set_sound_api(QString url) {
    return text(audio::set_sound_api(utf8(url)));
}

// The page's argument is not used, since add_custom_sound takes none; the same holds for
// clear_sound_cache.
QString CustomSlot::add_custom_sound(QString) {
    return text(audio::add_custom_sound());
}

QString CustomSlot::play_sound(QString sound_info_data) {
    return text(audio::play_sound(utf8(sound_info_data)));
}

QString CustomSlot::stop_sound() {
    return text(audio::stop_sound());
}

QString CustomSlot::clear_sound_cache(QString) {
    return text(audio::clear_sound_cache());
}

QString CustomSlot::play_tts_sound(QString args) {
    return text(audio::play_tts_sound(utf8(args)));
}

// The only audio slot taking a number: the page's integer voice type is passed on unconverted.
QString CustomSlot::audition_tts(int tts_type) {
    return text(audio::audition_tts(tts_type));
}

}  // namespace roomcore
