// The output-device list, the device record "dv" and the device and volume slots. The filter and
// merge rules run on listings a fake lister hands in (PortAudio here lists only what the ALSA test
// configuration holds); the real PortAudio listing and playing on a named ALSA device are tested
// at the end.

#include "core/audio/output_devices.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/app/config.h"
#include "core/audio/mixer.h"
#include "core/audio/sound_player.h"
#include "core/common/json_text.h"
#include "tests/audio/alsa_devices.h"
#include "tests/audio/audio_fixture.h"
#include "tests/support/comma_locale.h"
#include "tests/support/deep_json.h"

namespace roomcore::test {
namespace {
namespace fs = std::filesystem;

// Stands in for the PortAudio listing: list() counts each call in `calls` and hands back the same
// listing every time, or throws DeviceListError while `fail` is set, which the code under test
// must answer like a listing with no devices.
class FakeLister : public audio::DeviceLister {
public:
    explicit FakeLister(audio::DeviceListing listing) : listing_(std::move(listing)) {}
    audio::DeviceListing list() override {
        ++calls;
        if (fail)
            throw audio::DeviceListError("Unanticipated host error");
        return listing_;
    }
    int calls = 0;
    bool fail = false;

private:
    audio::DeviceListing listing_;
};

// A listing with every device under one host API unless `apis` says otherwise.
audio::DeviceListing listing(std::vector<audio::DeviceInfo> devices, std::optional<int> default_out,
                             std::vector<audio::HostApiInfo> apis = {}) {
    // Without host APIs given, one "Windows WASAPI" entry holds the indices 0..n-1, so no device
    // is dropped for its host API; three devices give {0, 1, 2}.
    if (apis.empty()) {
        audio::HostApiInfo all{"Windows WASAPI", {}};
        for (int i = 0; i < static_cast<int>(devices.size()); ++i)
            all.device_indices.push_back(i);
        apis.push_back(all);
    }
    return audio::DeviceListing{std::move(apis), std::move(devices), default_out};
}

// Fixture for the listing tests: use() installs a fake lister, record_file() is the "dv" file
// under the fixture's record_dir, and answer() parses the text that gs_audio_devices returns.
class OutputDevicesTest : public AudioTest {
protected:
    void TearDown() override {
        // The lister is reset before the base teardown so no fake outlives its test; nullptr
        // selects the real PortAudio listing, which the PortAudio test also sets explicitly.
        audio::set_device_lister_for_tests(nullptr);
        AudioTest::TearDown();
    }
    // Returns the fake so a test can set `fail` on it after installing it.
    std::shared_ptr<FakeLister> use(audio::DeviceListing devices) {
        auto lister = std::make_shared<FakeLister>(std::move(devices));
        audio::set_device_lister_for_tests(lister);
        return lister;
    }
    fs::path record_file() const { return record_dir / "dv"; }
    std::string record_text() const {
        // Reads the record as raw bytes; a missing file gives an empty string.
        std::ifstream in(record_file(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void write_record(const std::string& text) const {
        // Writes the text byte for byte, so a test can plant records that the reader must reject.
        std::ofstream out(record_file(), std::ios::binary);
        out << text;
    }
    static Json answer(const std::string& text) { return parse_json(text); }
};

// The record text is upper-case hexadecimal of Base64 of a JSON object with "dn" and "vol", as the
// comma-locale test decodes by hand; reading also accepts lower-case digits.
TEST(DeviceRecordText, KnownForms) {
    // Values from base64 and xxd on the command line.
    EXPECT_EQ(audio::device_record_text("扬声器 (Realtek)", 0.8),
              "65794A6B6269493649434C6D69617A6C6F37446C6D6167674B464A6C595778305A57737049697767496"
              "E5A7662434936494441754F48303D");
    // An empty device name still yields a record, which reads back with "dn" as an empty string.
    EXPECT_EQ(audio::device_record_text("", 1.5),
              "65794A6B62694936494349694C434169646D3973496A6F674D53343166513D3D");
    const Json back = audio::read_device_record(
        "65794a6b62694936494349694c434169646d3973496a6f674d53343166513d3d");  // lower case too
    EXPECT_EQ(json_text(back, JsonSeparators::Spaced, false), R"({"dn": "", "vol": 1.5})");
}

TEST_F(OutputDevicesTest, FiltersMergesAndPicksTheDefault) {
    struct Case {
        const char* name;
        audio::DeviceListing devices;
        std::vector<std::string> listed;
        std::string output;  // with no record: the default name becomes the output
    };
    // Each device pairs a name with a second value; the "Mic" with 0 is dropped in the first case.
    // In the host-API case the default index 4 points at "Speakers", the only name left. In the
    // longer-name case, default index 0 is "Spk", then "Spk (Realtek)" holds "Spk" and takes over,
    // then "Out Spk (Realtek) 2" holds that and takes over again.
    const std::vector<Case> cases = {
        {"outputs only, in PortAudio's order",
         listing({{"Mic", 0}, {"Speakers", 2}, {"Headphones", 2}}, 1),
         {"Speakers", "Headphones"},
         "Speakers"},
        {"a name reported by two host APIs is listed once, at its first place",
         listing({{"Speakers", 2}, {"Line", 2}, {"Speakers", 8}}, 0),
         {"Speakers", "Line"},
         "Speakers"},
        {"the excluded host APIs and the two mapper names are dropped",
         listing({{"Old", 2},
                  {"Kernel", 2},
                  {"Microsoft 声音映射器 - Output", 2},
                  {"主声音驱动程序", 2},
                  {"Speakers", 2}},
                 4, {{"MME", {0}}, {"Windows WDM-KS", {1}}, {"Windows DirectSound", {2, 3, 4}}}),
         {"Speakers"},
         "Speakers"},
        {"a longer listed name holding the default becomes the default, and again for a later one",
         listing({{"Spk", 2}, {"Spk (Realtek)", 2}, {"Out Spk (Realtek) 2", 2}}, 0),
         {"Spk", "Spk (Realtek)", "Out Spk (Realtek) 2"},
         "Out Spk (Realtek) 2"},
        {"no default output: the last entry of the full list names it, input-only or not",
         listing({{"Speakers", 2}, {"Mic", 0}}, std::nullopt),
         {"Speakers"},
         "Mic"},
        {"a default that is dropped still becomes the output",
         listing({{"主声音驱动程序", 2}, {"Speakers", 2}}, 0),
         {"Speakers"},
         "主声音驱动程序"},
    };
    // Each case starts with no record, an empty output setting and volume 0.8, so the chosen
    // default is written to both the setting and the record with 0.8.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(record_file());
        config().set("/sound/output", "");
        config().set("/sound/volume", 0.8);
        use(c.devices);
        const Json list = answer(audio::gs_audio_devices());
        // Error 0 and an empty msg come with any listing that returned devices, even when none are
        // usable.
        EXPECT_EQ(list["error"], 0);
        EXPECT_EQ(list["msg"], "");
        EXPECT_EQ(list["data"]["devices"], Json(c.listed));
        EXPECT_EQ(list["data"]["default"], c.output);
        EXPECT_EQ(config().get("/sound/output"), c.output);
        EXPECT_EQ(record_text(), audio::device_record_text(c.output, 0.8));
    }
}

// The listing answer keeps non-ASCII names as UTF-8 and orders the members default, devices,
// volume; the status pushes in the sound tests escape non-ASCII instead.
TEST_F(OutputDevicesTest, AnswerTextKeepsNonAsciiAndTheMemberOrder) {
    use(listing({{"扬声器", 2}}, 0));
    EXPECT_EQ(
        audio::gs_audio_devices(),
        R"({"error": 0, "msg": "", "data": {"default": "扬声器", "devices": ["扬声器"], "volume": 0.8}})");
}

// Three listings with no usable device: an empty one, a failing lister, and one whose only output
// sits under the excluded MME host API.
TEST_F(OutputDevicesTest, NothingListedOrNothingUsableLeavesSettingsAndRecordAlone) {
    write_record("not even hex");
    config().set("/sound/output", "Chosen");
    config().set("/sound/volume", 0.3);

    // With nothing listed the answer carries its message, an empty default and volume 0, whatever
    // the settings hold.
    use(listing({}, std::nullopt));
    EXPECT_EQ(
        audio::gs_audio_devices(),
        R"({"error": 0, "msg": "没有发现声卡设备", "data": {"default": "", "devices": [], "volume": 0}})");

    auto failing = use(listing({{"Speakers", 2}}, 0));
    failing->fail = true;  // a library that cannot list counts as listing nothing
    EXPECT_EQ(answer(audio::gs_audio_devices())["msg"], "没有发现声卡设备");
    // The failure is logged once and answered exactly like an empty listing.
    EXPECT_EQ(log_count("声卡列表获取失败"), 1);

    // Devices came back but all were filtered out: msg stays empty, and default and volume come
    // from the settings.
    use(listing({{"Mic", 0}, {"Old", 2}}, 0, {{"MME", {0, 1}}}));
    const Json list = answer(audio::gs_audio_devices());
    EXPECT_EQ(list["msg"], "");
    EXPECT_EQ(list["data"]["devices"], Json::array());
    EXPECT_EQ(list["data"]["default"], "Chosen");
    EXPECT_EQ(list["data"]["volume"], 0.3);

    EXPECT_EQ(config().get("/sound/output"), "Chosen");
    // The record is neither rewritten nor read: its bad contents log no read error.
    EXPECT_EQ(record_text(), "not even hex");
    EXPECT_EQ(log_count("dv设置读取错误"), 0);
}

// A record whose device is still listed wins over the default and sets /sound/volume to its
// volume; the file stays byte for byte as it was.
TEST_F(OutputDevicesTest, StoredDeviceStillListedIsRestoredAndTheRecordKept) {
    use(listing({{"Speakers", 2}, {"Headphones", 2}}, 0));
    const std::string stored = audio::device_record_text("Headphones", 0.25);
    write_record(stored);
    const Json list = answer(audio::gs_audio_devices());
    EXPECT_EQ(list["data"]["default"], "Headphones");
    EXPECT_EQ(list["data"]["volume"], 0.25);
    EXPECT_EQ(config().get("/sound/volume"), 0.25);
    EXPECT_EQ(record_text(), stored);
}

// The stored name is not listed, so the default takes its place while the stored 0.4 stays; the
// record is rewritten with both.
TEST_F(OutputDevicesTest, StoredDeviceGoneTakesTheDefaultAndKeepsTheStoredVolume) {
    use(listing({{"Speakers", 2}, {"Headphones", 2}}, 0));
    write_record(audio::device_record_text("USB Headset", 0.4));
    const Json list = answer(audio::gs_audio_devices());
    EXPECT_EQ(list["data"]["default"], "Speakers");
    EXPECT_EQ(list["data"]["volume"], 0.4);
    EXPECT_EQ(record_text(), audio::device_record_text("Speakers", 0.4));
}

// Each unreadable record logs one read error, falls back to the default and is rewritten with the
// configured volume, reset to 0.6 every round.
TEST_F(OutputDevicesTest, UnreadableRecordsAreLoggedAndReplaced) {
    const std::vector<std::pair<const char*, std::string>> records = {
        {"empty", ""},
        {"not hexadecimal", "ZZZZ"},
        {"odd digit count", "656"},
        {"not Base64", "2A2A2A"},
        {"not UTF-8", "2F2F3D3D"},           // "//==" decodes to 0xFF
        {"not JSON", "6533673D"},            // "e3g=" -> "{x"
        {"JSON but no record", "5731303D"},  // "W10=" -> "[]"
        {"nested too deep",
         QByteArray::fromStdString(R"({"dn": "Speakers", "vol": )" + test::peer_value() + "}")
             .toBase64()
             .toHex()
             .toUpper()
             .toStdString()},
    };
    use(listing({{"Speakers", 2}}, 0));
    for (const auto& [name, text] : records) {
        SCOPED_TRACE(name);
        config().set("/sound/volume", 0.6);
        write_record(text);
        const int before = log_count("dv设置读取错误");
        const Json list = answer(audio::gs_audio_devices());
        EXPECT_EQ(log_count("dv设置读取错误"), before + 1);
        EXPECT_EQ(list["data"]["default"], "Speakers");
        EXPECT_EQ(record_text(), audio::device_record_text("Speakers", 0.6));
    }
    // The deep-nesting case logs the parser's own message, naming the limit of 512 levels.
    EXPECT_EQ(log_count("dv设置读取错误(JSONDecodeError('[json.exception.parse_error.101] parse "
                        "error: JSON nested deeper than 512 levels'))："),
              1);
}

TEST_F(OutputDevicesTest, BeforeSignInTheRecordIsInTheWorkingFolder) {
    TempDir work;
    // The working folder is restored before asserting, so a failed check cannot leave the process
    // inside the temporary folder.
    const fs::path previous = fs::current_path();
    fs::current_path(work.path());
    config().set("/sound/config_path", "");
    use(listing({{"Speakers", 2}}, 0));
    audio::gs_audio_devices();
    const bool written = fs::exists(work / "dv");
    fs::current_path(previous);
    EXPECT_TRUE(written);
}

TEST_F(OutputDevicesTest, ARecordThatCannotBeWrittenAnswersError) {
    use(listing({{"Speakers", 2}}, 0));
    // The config path points into a folder that does not exist, so each record save fails:
    // listing, choosing and setting the volume each answer "error" and log one save error, three
    // in all.
    config().set("/sound/config_path", (data_root->path() / "missing" / "sc").string());
    EXPECT_EQ(audio::gs_audio_devices(), "error");
    EXPECT_EQ(audio::set_audio_device("Speakers"), "error");
    EXPECT_EQ(config().get("/sound/output"), "Speakers");  // the choice holds for this run
    EXPECT_EQ(audio::set_audio_volume("0.5"), "error");
    EXPECT_EQ(log_count("dv设置保存错误"), 3);
}

TEST_F(OutputDevicesTest, ChoosingADeviceStoresItAndClosesTheMixer) {
    // Choosing a device closes an open mixer, so the next play opens the new device; the record
    // takes the fixture's volume 0.8.
    audio::mixer().open(kDummyDevice);
    ASSERT_TRUE(audio::mixer().is_open());
    EXPECT_EQ(audio::set_audio_device("Headphones"), "ok");
    EXPECT_FALSE(audio::mixer().is_open());
    EXPECT_EQ(record_text(), audio::device_record_text("Headphones", 0.8));

    EXPECT_EQ(audio::set_audio_device(""), "ok");  // an empty name clears the choice
    EXPECT_EQ(config().get("/sound/output"), "");
    EXPECT_EQ(record_text(), audio::device_record_text("", 0.8));
    EXPECT_EQ(audio::set_audio_volume("0.2"), "ok");  // no device: nothing changes
    EXPECT_EQ(config().get("/sound/volume"), 0.8);

    // The empty choice is not kept once devices are listed again.
    use(listing({{"Speakers", 2}}, 0));  // the next listing puts the default in its place
    EXPECT_EQ(answer(audio::gs_audio_devices())["data"]["default"], "Speakers");
}

// Cases run in order and an error leaves the previous volume: "+-1" keeps 1.5, and "abc" through
// "1,5" keep -0.1. A leading "+", surrounding whitespace, an exponent and a negative value are
// accepted.
TEST_F(OutputDevicesTest, VolumeTexts) {
    struct Case {
        const char* text;
        const char* answer;
        double stored;  // volume afterwards
    };
    const std::vector<Case> cases = {
        {"0.5", "ok", 0.5},     {" 0.25\n", "ok", 0.25}, {"+1.5", "ok", 1.5},
        {"+-1", "error", 1.5},  {"-1e-1", "ok", -0.1},   {"abc", "error", -0.1},
        {"", "error", -0.1},    {"0x1", "error", -0.1},  {"nan", "error", -0.1},
        {"inf", "error", -0.1}, {"1,5", "error", -0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(audio::set_audio_volume(c.text), c.answer);
        EXPECT_EQ(config().value<double>("/sound/volume", 0), c.stored);
        // Only accepted texts rewrite the record, under the fixture's output kDummyDevice.
        if (std::string(c.answer) == "ok") {
            EXPECT_EQ(record_text(), audio::device_record_text(kDummyDevice, c.stored));
        }
    }
    // Seven texts are refused: "+-1", "abc", "", "0x1", "nan", "inf" and "1,5", with one log line
    // each.
    EXPECT_EQ(log_count("设置音量值错误"), 7);
}

// Qt sets the C library's locale from the environment; the page's volume text, the record and the
// listing's answer still write the decimal point.
TEST_F(OutputDevicesTest, VolumesUnderACommaLocale) {
    CommaLocale comma;
    // Stops here if the comma locale cannot be set, rather than passing without testing it.
    ASSERT_TRUE(comma.active());
    use(listing({{kDummyDevice, 2}}, 0));
    EXPECT_EQ(audio::set_audio_volume("0.5"), "ok");
    EXPECT_EQ(audio::set_audio_volume("1,5"), "error");
    EXPECT_EQ(config().get("/sound/volume"), 0.5);
    // Decodes the record by hand, hex then Base64, to show the volume is written with a point.
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromHex(QByteArray::fromStdString(record_text())))
                  .toStdString(),
              R"({"dn": "System audio output device", "vol": 0.5})");
    EXPECT_EQ(
        log_count(
            R"(设置音量值错误(ValueError('could not convert string to float: \'1,5\''))：1,5)"),
        1);
    // The setting moves to 0.8, yet the answer says 0.5: the record names a listed device, so its
    // stored volume wins.
    config().set("/sound/volume", 0.8);
    EXPECT_EQ(
        audio::gs_audio_devices(),
        R"({"error": 0, "msg": "", "data": {"default": "System audio output device", "devices": ["System audio output device"], "volume": 0.5}})");
}

// ---- The real PortAudio and SDL's ALSA driver on the test devices ----

TEST_F(OutputDevicesTest, PortAudioListsTheNamedTestDevices) {
    // Puts back the real PortAudio lister, which sees the devices of the ALSA test configuration
    // plus "default".
    audio::set_device_lister_for_tests(nullptr);
    const Json list = answer(audio::gs_audio_devices());
    const Json devices = list["data"]["devices"];
    for (const char* name : {kAlsaDeviceA, kAlsaDeviceB, "default"}) {
        EXPECT_NE(std::find(devices.begin(), devices.end(), Json(name)), devices.end())
            << name << " in " << devices.dump();
    }
    EXPECT_EQ(list["data"]["default"], "default");

    // A record naming test device B makes it the answer's default, with the stored volume.
    write_record(audio::device_record_text(kAlsaDeviceB, 0.7));
    const Json restored = answer(audio::gs_audio_devices());
    EXPECT_EQ(restored["data"]["default"], kAlsaDeviceB);
    EXPECT_EQ(restored["data"]["volume"], 0.7);
}

TEST_F(OutputDevicesTest, PlayingOnANamedAlsaDeviceWritesSoundToIt) {
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    // The dummy driver writes nothing to a device, so this check needs the ALSA run.
    if (!driver || std::string(driver) != "alsa")
        GTEST_SKIP() << "runs as test_audio_alsa (SDL's ALSA driver)";
    // Collects what the ALSA test device writes; device A is chosen before playing so the mixer
    // opens it.
    FifoReader reader;
    audio::set_audio_device(kAlsaDeviceA);
    cache_sound("tone", make_mp3(0.3));
    ASSERT_EQ(audio::play_sound(sound_info(7, "tone", "Tone").dump()), "ok");
    ASSERT_TRUE(hub->wait_for_code(2102));
    EXPECT_EQ(hub->codes(), (std::vector<int>{2101, 2102}));
    // The reader sees the close only once the mixer has released the device, waited for up to 5 s.
    audio::set_audio_device(kAlsaDeviceA);  // closes the mixer, which closes the device file
    ASSERT_TRUE(reader.wait_closed(5000));
    // More than 10000 non-zero bytes from a 0.3 s tone shows that sound reached the file, not
    // silence.
    EXPECT_GT(reader.non_zero_bytes(), 10000u) << "of " << reader.bytes();
}

}  // namespace
}  // namespace roomcore::test
