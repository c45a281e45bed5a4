// The mixer on SDL's dummy driver, called directly: bytes it can make nothing of are refused with
// the mixer's own reason, and the mixer plays on afterwards.

#include <gtest/gtest.h>

#include <string>

#include "core/audio/mixer.h"
#include "tests/audio/audio_fixture.h"
#include "tests/support/test_audio.h"

namespace roomcore::test {
namespace {

using MixerTest = AudioTest;

TEST_F(MixerTest, BytesThatAreNoAudioAreRefusedWithTheMixersReason) {
    audio::Mixer& mixer = audio::mixer();
    mixer.open(kDummyDevice);
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"no bytes", ""},
        {"ten bytes", "0123456789"},
        {"text", "kein Klang, 不是声音"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool music : {false, true}) {
            SCOPED_TRACE(music ? "music" : "clip");
            std::string reason;
            try {
                if (music)
                    mixer.play_music(c.bytes, 0.5);
                else
                    mixer.make_clip(c.bytes);
            } catch (const audio::MixerError& e) {
                reason = e.what();
            }
            EXPECT_FALSE(reason.empty());
            EXPECT_NE(reason, "unknown mixer failure");
        }
    }
    EXPECT_TRUE(mixer.is_open());
    const auto clip = mixer.make_clip(make_wav(0.05));
    ASSERT_NE(clip, nullptr);
    EXPECT_GT(clip->length_s(), 0.04);
    mixer.play_music(make_wav(0.05), 0.5);
}

}  // namespace
}  // namespace roomcore::test
