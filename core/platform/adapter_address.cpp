/*
 * Lists the machine's network interfaces through Qt and picks one hardware address as the
 * machine's identifier. list_adapters turns each interface into a name, the reported address and a
 * loopback flag. choose_adapter_address drops loopbacks and addresses that do not normalise, and
 * keeps the smallest name, with ties broken on the address. read_adapter_address joins the two and
 * answers the fallback constant on any exception.
 */
#include "core/platform/adapter_address.h"

#include <QNetworkInterface>

#include <algorithm>
#include <cctype>
#include <optional>
#include <tuple>

namespace roomcore {

namespace {

// "52:54:00:AB:CD:EF" (or with "-", or bare) -> "525400abcdef"; nullopt unless exactly 12 hex
// digits remain and they are not all zero.
std::optional<std::string> normalise(const std::string& reported) {
    std::string digits;
    for (const char c : reported) {
        if (c == ':' || c == '-')
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        // Digits are lower-cased as they are collected, so "AB" and "ab" give the same address.
        digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (digits.size() != 12)
        return std::nullopt;
    if (digits.find_first_not_of('0') == std::string::npos)
        return std::nullopt;
    return digits;
}

}  // namespace

std::string choose_adapter_address(const std::vector<AdapterInfo>& adapters) {
    std::optional<std::pair<std::string, std::string>> best;  // (name, address)
    for (const auto& adapter : adapters) {
        if (adapter.loopback)
            continue;
        const auto address = normalise(adapter.hardware_address);
        if (!address)
            continue;
        // Comparing (name, address) tuples makes the choice independent of list order. Example:
        // valid "wlan0" and "eth0" give eth0's address.
        if (!best || std::tie(adapter.name, *address) < std::tie(best->first, best->second)) {
            best.emplace(adapter.name, *address);
        }
    }
    return best ? best->second : std::string(kFallbackAdapterAddress);
}

std::vector<AdapterInfo> list_adapters() {
    std::vector<AdapterInfo> adapters;
    try {
        for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
            AdapterInfo info;
            info.name = iface.name().toStdString();
            info.hardware_address = iface.hardwareAddress().toStdString();
            // Either the interface type or the flag is enough to mark loopback.
            info.loopback = iface.type() == QNetworkInterface::Loopback ||
                            iface.flags().testFlag(QNetworkInterface::IsLoopBack);
            adapters.push_back(std::move(info));
        }
    } catch (...) {
        // A throw part-way through leaves no half list, and the chooser then answers the fallback.
        adapters.clear();
    }
    return adapters;
}

std::string read_adapter_address() {
    try {
        return choose_adapter_address(list_adapters());
    } catch (...) {
        return kFallbackAdapterAddress;
    }
}

}  // namespace roomcore
