#pragma once
// The output-device list (PortAudio), the chosen device and volume in config() "sound" ("output",
// "volume"), and the per-user device record "dv" that keeps them between runs.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/common/json.h"

namespace roomcore::audio {

// What PortAudio reports, in its own order.
struct HostApiInfo {
    std::string name;
    std::vector<int> device_indices;
};
struct DeviceInfo {
    std::string name;
    int max_output_channels = 0;
};
struct DeviceListing {
    std::vector<HostApiInfo> host_apis;
    std::vector<DeviceInfo> devices;
    std::optional<int> default_output;  // index into devices; none when PortAudio has no default
};

class DeviceListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DeviceLister {
public:
    virtual ~DeviceLister() = default;
    // A fresh listing (nothing cached). Throws DeviceListError.
    virtual DeviceListing list() = 0;
};

// PortAudio unless a test installed another.
DeviceLister& device_lister();
void set_device_lister_for_tests(std::shared_ptr<DeviceLister> replacement);

// The usable output devices, the chosen one and the volume, restored from or written to the record
// (see the .cpp for the rules). Answers the OutputDeviceList text ({"error": 0, "msg", "data":
// {"default", "devices", "volume"}}, ", " and ": ", non-ASCII as it is), or "error" when the record
// cannot be written (logged). User-interface thread.
std::string gs_audio_devices();

// The page's choice of device: stored in the settings and the record, the mixer closed so that
// the next play opens it on this device. "ok", or "error" when the record cannot be written
// (logged; the choice still holds for this run).
std::string set_audio_device(const std::string& device_name);

// The page's volume as decimal text: "ok" (also when no device is chosen: then nothing changes),
// "error" for text that is not a finite number (logged) or a record that cannot be written.
std::string set_audio_volume(const std::string& value);

// The record's text for a device name and a volume: upper-case hex of the Base64 of the JSON
// {"dn": ..., "vol": ...}. Throws JsonTextError for a volume without JSON form.
std::string device_record_text(const std::string& device_name, const Json& volume);
// The record's JSON object from its text; throws Failure (ValueError, UnicodeDecodeError,
// JSONDecodeError, TypeError) when the text is no record.
Json read_device_record(const std::string& text);

}  // namespace roomcore::audio
