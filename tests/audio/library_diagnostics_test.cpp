// The sound libraries' diagnostics stay off the error output: ALSA's (an unknown device, and what
// PortAudio's probing of this machine's configuration says) and the JACK client library's (no
// JACK server runs here) are counted, and neither the console nor the log gets them.

#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <string>

#include "core/audio/library_diagnostics.h"
#include "core/audio/output_devices.h"
#include "tests/fakes/backend_fixture.h"
#include "tests/support/log_watch.h"
#include "tests/support/test_env.h"

namespace roomcore::test {
namespace {

class LibraryDiagnosticsTest : public FakeBackendTest {};

TEST_F(LibraryDiagnosticsTest, ProbingSaysNothingOnTheErrorOutputAndIsCounted) {
    // The test program routes them at start, as the core's load does.
    const audio::LibraryDiagnosticCounts before = audio::library_diagnostic_counts();
    audio::set_device_lister_for_tests(nullptr);

    ::testing::internal::CaptureStderr();
    snd_pcm_t* pcm = nullptr;
    const int opened = snd_pcm_open(&pcm, "qrx-no-such-device", SND_PCM_STREAM_PLAYBACK, 0);
    if (opened == 0)
        snd_pcm_close(pcm);
    audio::device_lister().list();  // PortAudio probes ALSA and, where built in, JACK
    const std::string said = ::testing::internal::GetCapturedStderr();

    EXPECT_NE(opened, 0);
    EXPECT_EQ(said.find("ALSA lib"), std::string::npos) << said;
    EXPECT_EQ(said.find("Cannot connect to server"), std::string::npos) << said;
    EXPECT_EQ(said.find("jack server"), std::string::npos) << said;
    const audio::LibraryDiagnosticCounts after = audio::library_diagnostic_counts();
    EXPECT_GT(after.alsa, before.alsa);
    // JACK speaks only where PortAudio brought its client library into the process.
    if (::dlsym(RTLD_DEFAULT, "jack_client_open") != nullptr) {
        EXPECT_GT(after.jack, before.jack);
    }
    // No line of the test program's log (one file since its first test) speaks of them.
    for (const std::string& line : read_log_lines()) {
        const LoggedLine logged = logged_line(line);
        EXPECT_EQ(logged.text.find("音频库"), std::string::npos) << logged;
    }
}

}  // namespace
}  // namespace roomcore::test
