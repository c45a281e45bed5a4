#pragma once
// The machine's network adapter address, the one value per run that identifies this machine to the
// backend, the saved login and the log file name.

#include <string>
#include <vector>

namespace roomcore {

// One adapter as the platform reports it.
struct AdapterInfo {
    std::string name;              // interface name, e.g. "eth0"
    std::string hardware_address;  // as reported, e.g. "52:54:00:AB:CD:EF"; may be empty
    bool loopback = false;
};

// The address used when no adapter has a usable hardware address.
inline constexpr const char* kFallbackAdapterAddress = "000000000000";

// Chooses among `adapters`: the non-loopback adapter with a 48-bit, non-zero hardware address whose
// interface name sorts first; its address as 12 lower-case hex digits without separators.
// kFallbackAdapterAddress when there is none.
std::string choose_adapter_address(const std::vector<AdapterInfo>& adapters);

// The adapters of this machine (empty when they cannot be listed).
std::vector<AdapterInfo> list_adapters();

// choose_adapter_address(list_adapters()). Never throws.
std::string read_adapter_address();

}  // namespace roomcore
