// Slots whose subsystem has not been built yet. Each owner removes its slots from here when it
// implements them in its own file.

#include "core/bridge/custom_slot.h"

namespace roomcore {

CustomSlot* slot = nullptr;

namespace {
const QString kNotBuilt = QStringLiteral(R"({"error": 1, "msg": "暂不支持", "data": ""})");
}  // namespace

QString CustomSlot::get_audio_output_devices(QString) {
    return kNotBuilt;
}

QString CustomSlot::set_audio_device(QString) {
    return kNotBuilt;
}

QString CustomSlot::set_audio_volume(QString) {
    return kNotBuilt;
}

QString CustomSlot::set_audio_hot_key(QString) {
    return kNotBuilt;
}

QString CustomSlot::unset_audio_hot_key(QString) {
    return kNotBuilt;
}

QString CustomSlot::set_sound_api(QString) {
    return kNotBuilt;
}

QString CustomSlot::add_custom_sound(QString) {
    return kNotBuilt;
}

QString CustomSlot::play_sound(QString) {
    return kNotBuilt;
}

QString CustomSlot::stop_sound() {
    return kNotBuilt;
}

QString CustomSlot::clear_sound_cache(QString) {
    return kNotBuilt;
}

QString CustomSlot::play_tts_sound(QString) {
    return kNotBuilt;
}

QString CustomSlot::audition_tts(int) {
    return kNotBuilt;
}

}  // namespace roomcore
