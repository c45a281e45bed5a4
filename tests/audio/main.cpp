// Test program of the audio subsystem: an application object and the signal hub, SDL's dummy
// audio driver (or its ALSA driver when QRX_AUDIO_TEST_DRIVER=alsa), and an ALSA configuration
// with named test devices that write to files (see alsa_devices.h).

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QString>
#include <cstdlib>

#include "core/app/custom_signal.h"
#include "core/audio/mixer.h"
#include "core/audio/voice.h"
#include "tests/audio/alsa_devices.h"

int main(int argc, char** argv) {
    const char* driver = std::getenv("QRX_AUDIO_TEST_DRIVER");
    setenv("SDL_AUDIODRIVER", driver && *driver ? driver : "dummy", 1);
    roomcore::test::install_alsa_test_devices();
    roomcore::audio::prepare_audio_environment();
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    roomcore::signal = new roomcore::CustomSignal();
    // As the core's load wires it: a sample request reaches the voice entry.
    QObject::connect(
        roomcore::signal, &roomcore::CustomSignal::play_tts_sound_sig,
        [](QString request) { roomcore::audio::play_tts_sound(request.toStdString()); });
    return RUN_ALL_TESTS();
}
