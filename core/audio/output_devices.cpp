/*
 * Lists the output devices through a replaceable DeviceLister (PortAudio by default), filters them
 * into the OutputDeviceList answer, and reconciles the chosen device and volume in config()
 * "sound" with the record file "dv" under "/sound/config_path". The record is the JSON {"dn",
 * "vol"}, Base64-encoded and then hex-encoded; read_device_record undoes the steps in reverse
 * order. gs_audio_devices reads the record first and then sets the config, writing the record only
 * when it is missing, unreadable or names a device that is no longer listed. set_audio_device and
 * set_audio_volume always change the config first and then rewrite the whole record.
 */
#include "core/audio/output_devices.h"

#include <fmt/format.h>
#include <portaudio.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <utility>

#include "core/app/app_log.h"
#include "core/app/config.h"
#include "core/audio/mixer.h"
#include "core/common/failure.h"
#include "core/common/json_text.h"
#include "core/common/utf8_text.h"
#include "core/protect/cipher.h"
#include "core/protect/log_transform.h"

namespace roomcore::audio {
namespace fs = std::filesystem;

namespace {

// PortAudio is initialised for each listing and terminated after it, so every listing sees the
// devices as they are now.
class PortAudioLister : public DeviceLister {
public:
    // The lock spans Pa_Initialize through Pa_Terminate, so two listings never interleave
    // initialising and terminating; the only throw comes before initialisation succeeds, so
    // nothing is left to terminate.
    DeviceListing list() override {
        std::lock_guard lock(mutex_);
        const PaError opened = Pa_Initialize();
        if (opened != paNoError)
            throw DeviceListError(Pa_GetErrorText(opened));
        DeviceListing listing;
        const PaHostApiIndex api_count = Pa_GetHostApiCount();
        for (PaHostApiIndex api = 0; api < api_count; ++api) {
            const PaHostApiInfo* info = Pa_GetHostApiInfo(api);
            if (!info)
                continue;
            // A host API without a name is kept with an empty name, so its devices still count.
            HostApiInfo host{info->name ? info->name : "", {}};
            for (int i = 0; i < info->deviceCount; ++i)
                host.device_indices.push_back(Pa_HostApiDeviceIndexToDeviceIndex(api, i));
            listing.host_apis.push_back(std::move(host));
        }
        const PaDeviceIndex device_count = Pa_GetDeviceCount();
        for (PaDeviceIndex i = 0; i < device_count; ++i) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
            // A device without info still gets an entry, so the indices in host_apis stay equal to
            // positions in devices.
            listing.devices.push_back(DeviceInfo{info && info->name ? info->name : "",
                                                 info ? info->maxOutputChannels : 0});
        }
        const PaDeviceIndex default_output = Pa_GetDefaultOutputDevice();
        // An out-of-range default is dropped; gs_audio_devices then falls back to the last device.
        if (default_output != paNoDevice && default_output >= 0 && default_output < device_count)
            listing.default_output = default_output;
        Pa_Terminate();
        return listing;
    }

private:
    std::mutex mutex_;
};

std::mutex g_lister_mutex;
std::shared_ptr<DeviceLister> g_installed_lister;  // guarded by g_lister_mutex

Json listing_answer(const std::string& msg, const Json& output, const Json& devices,
                    const Json& volume) {
    Json data = Json::object();
    data["default"] = output;
    data["devices"] = devices;
    data["volume"] = volume;
    Json answer = Json::object();
    answer["error"] = 0;
    answer["msg"] = msg;
    answer["data"] = std::move(data);
    return answer;
}

std::string answer_text(const Json& answer) {
    return json_text(answer, JsonSeparators::Spaced, false);
}

// With an empty config_path this is the relative path "dv", resolved against the working
// directory.
fs::path record_path() {
    return fs::path(config().value<std::string>("/sound/config_path", "")) / "dv";
}

// Replaces the whole record file; throws Failure (OSError) when it cannot be written.
void write_record(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out)
        raise_failure(failure_kind::kOSError,
                      fmt::format("[Errno {}] 无法写入: '{}'", errno, file.string()));
    out << text;
    out.close();
    // Checked after close because write errors may appear only when the stream is flushed.
    if (!out)
        raise_failure(failure_kind::kOSError, fmt::format("无法写入: '{}'", file.string()));
}

void log_record_write_failure(const std::exception& error) {
    RC_LOG_ERROR(enc_log(fmt::format("dv设置保存错误({})", describe_failure(error))));
}

// The names to list, by the filter and merge rules; `default_name` may change on the way.
Json usable_devices(const DeviceListing& listing, std::string& default_name) {
    // A device is kept when any host API other than MME or WDM-KS lists it, even if one of those
    // two also lists it.
    std::set<int> kept_indices;
    for (const HostApiInfo& api : listing.host_apis) {
        if (api.name == "MME" || api.name == "Windows WDM-KS")
            continue;
        kept_indices.insert(api.device_indices.begin(), api.device_indices.end());
    }
    std::vector<std::string> candidates;
    for (std::size_t i = 0; i < listing.devices.size(); ++i) {
        const DeviceInfo& device = listing.devices[i];
        if (device.max_output_channels > 0 && kept_indices.count(static_cast<int>(i)))
            candidates.push_back(device.name);
    }
    Json device_list = Json::array();
    for (const std::string& name : candidates) {
        if (name == "Microsoft 声音映射器 - Output" || name == "主声音驱动程序")
            continue;
        // The same device name reported by several host APIs is listed once, at its first
        // position.
        if (std::find(device_list.begin(), device_list.end(), Json(name)) != device_list.end())
            continue;
        // The default becomes a listed name that contains it: the default "Speakers" and the
        // candidate "Speakers (USB)" give "Speakers (USB)". An empty default takes the first
        // listed name, because find("") is 0.
        if (name != default_name && name.find(default_name) != std::string::npos)
            default_name = name;
        device_list.push_back(name);
    }
    return device_list;
}

// A finite number written in decimal ("0.5", " -1e-1\n"), read without the C library's locale,
// which Qt sets from the environment and which may want "0,5". Blanks around it are allowed;
// hexadecimal text, "inf" and "nan" are no volume.
std::optional<double> decimal_number(const std::string& value) {
    constexpr const char* kBlanks = " \t\n\r\f\v";
    const auto first = value.find_first_not_of(kBlanks);
    if (first == std::string::npos)
        return std::nullopt;
    const auto last = value.find_last_not_of(kBlanks);
    const char* begin = value.data() + first;
    const char* end = value.data() + last + 1;
    // A leading '+' is skipped so "+0.5" parses, but "+" alone and "+-1" still fail in from_chars.
    if (*begin == '+' && end - begin > 1 && begin[1] != '-')
        ++begin;  // from_chars takes a minus sign only
    double number = 0;
    const auto [stop, error] = std::from_chars(begin, end, number, std::chars_format::general);
    // stop != end rejects trailing text such as "0.5x"; out-of-range text such as "1e999" fails
    // through the error code.
    if (error != std::errc() || stop != end || !std::isfinite(number))
        return std::nullopt;
    return number;
}

bool is_record_object(const Json& record) {
    return record.is_object() && record.contains("dn") && record["dn"].is_string() &&
           record.contains("vol") && record["vol"].is_number();
}

}  // namespace

DeviceLister& device_lister() {
    // The installed test lister wins when there is one; otherwise the static PortAudio lister is
    // used.
    static PortAudioLister real;
    std::lock_guard lock(g_lister_mutex);
    return g_installed_lister ? *g_installed_lister : real;
}

void set_device_lister_for_tests(std::shared_ptr<DeviceLister> replacement) {
    std::lock_guard lock(g_lister_mutex);
    g_installed_lister = std::move(replacement);
}

std::string device_record_text(const std::string& device_name, const Json& volume) {
    Json record = Json::object();
    record["dn"] = device_name;
    record["vol"] = volume;
    return hex_encode(base64_encode(json_text(record, JsonSeparators::Spaced, false)), true);
}

Json read_device_record(const std::string& text) {
    // checked_utf8 makes non-UTF-8 bytes fail before JSON parsing; every step throws Failure
    // rather than returning an empty record.
    const std::string json = checked_utf8(base64_decode(hex_decode(text)));
    Json record = parse_json(json);
    if (!is_record_object(record))
        raise_failure(failure_kind::kTypeError, "dv记录不是包含dn和vol的对象");
    return record;
}

std::string gs_audio_devices() {
    DeviceListing listing;
    try {
        listing = device_lister().list();
    } catch (const std::exception& error) {
        // A sound library that cannot list is a machine without usable devices here.
        RC_LOG_ERROR(enc_log(fmt::format("声卡列表获取失败({})", describe_failure(error))));
    }
    // Reached both when listing threw and when PortAudio reports no devices; config and record
    // stay untouched and the volume is 0.
    if (listing.devices.empty())
        return answer_text(listing_answer("没有发现声卡设备", "", Json::array(), 0));

    // Without a default, the last device is used: with 3 devices, index 2.
    const std::size_t default_index =
        listing.default_output.value_or(static_cast<int>(listing.devices.size()) - 1);
    std::string default_name = listing.devices.at(default_index).name;
    const Json device_list = usable_devices(listing, default_name);
    // Every device was filtered out: the answer echoes the current config ("output" or "",
    // "volume" or 0.8) and the record is neither read nor written.
    if (device_list.empty()) {
        const Json sound = config().get("/sound");
        return answer_text(listing_answer("", sound.value("output", Json("")), device_list,
                                          sound.value("volume", Json(0.8))));
    }

    const fs::path sc_file = record_path();
    std::optional<Json> record;
    if (fs::exists(sc_file)) {
        std::optional<std::string> file_data;
        try {
            std::ifstream in(sc_file, std::ios::binary);
            if (!in)
                raise_failure(failure_kind::kOSError,
                              fmt::format("[Errno {}] 无法读取: '{}'", errno, sc_file.string()));
            file_data.emplace(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            record = read_device_record(*file_data);
        } catch (const std::exception& error) {
            // file_data is empty when opening failed, so "None" is logged then; a bad record
            // counts as no record.
            RC_LOG_ERROR(enc_log(fmt::format("dv设置读取错误({})：{}", describe_failure(error),
                                             file_data ? *file_data : "None")));
            record.reset();
        }
    }

    try {
        if (record) {
            // The volume is always restored from a valid record, whichever device is chosen.
            config().set("/sound/volume", (*record)["vol"]);
            const Json stored_name = (*record)["dn"];
            if (std::find(device_list.begin(), device_list.end(), stored_name) !=
                device_list.end()) {
                config().set("/sound/output", stored_name);
            } else {
                // A stored device that is no longer listed is replaced by the default, and the
                // record is rewritten with its stored volume.
                config().set("/sound/output", default_name);
                (*record)["dn"] = default_name;
                write_record(sc_file, device_record_text(default_name, (*record)["vol"]));
            }
        } else {
            config().set("/sound/output", default_name);
            // With no usable record, a fresh one is written from the default name and the current
            // config volume.
            write_record(sc_file, device_record_text(default_name, config().get("/sound/volume")));
        }
    } catch (const std::exception& error) {
        log_record_write_failure(error);
        // The config changes above stay in effect even though "error" is returned.
        return "error";
    }
    const Json sound = config().get("/sound");
    return answer_text(listing_answer("", sound["output"], device_list, sound["volume"]));
}

std::string set_audio_device(const std::string& device_name) {
    // Set before writing the record, so the choice holds for this run even when the write fails.
    config().set("/sound/output", device_name);
    bool stored = true;
    try {
        write_record(record_path(), device_record_text(device_name, config().get("/sound/volume")));
    } catch (const std::exception& error) {
        log_record_write_failure(error);
        stored = false;
    }
    Mixer& sound_mixer = mixer();
    // Music is stopped only on an open mixer; the close that follows makes the next play reopen on
    // the new device.
    if (sound_mixer.is_open() && sound_mixer.music_playing())
        sound_mixer.stop_music();
    sound_mixer.close();
    return stored ? "ok" : "error";
}

std::string set_audio_volume(const std::string& value) {
    // With no chosen device, the volume is neither parsed nor stored.
    if (config().value<std::string>("/sound/output", "").empty())
        return "ok";
    double volume = 0;
    try {
        const std::optional<double> parsed = decimal_number(value);
        if (!parsed)
            raise_failure(failure_kind::kValueError,
                          fmt::format("could not convert string to float: '{}'", value));
        volume = *parsed;
    } catch (const std::exception& error) {
        RC_LOG_ERROR(
            enc_log(fmt::format("设置音量值错误({})：{}", describe_failure(error), value)));
        return "error";
    }
    // The value is stored unclamped, for instance 1.5; mixer_volume clamps it only when a sound
    // plays.
    config().set("/sound/volume", volume);
    try {
        write_record(record_path(),
                     device_record_text(config().value<std::string>("/sound/output", ""), volume));
    } catch (const std::exception& error) {
        log_record_write_failure(error);
        return "error";
    }
    return "ok";
}

}  // namespace roomcore::audio
