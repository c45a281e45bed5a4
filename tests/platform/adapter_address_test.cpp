/*
 * Tests how one hardware address is picked from a list of adapters and written as twelve
 * lower-case hex digits. It also checks that reading this machine's address gives the same
 * well-formed result on two calls.
 */
#include "core/platform/adapter_address.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace roomcore {
namespace {

// The adapters to offer, with the third field set only on the loopback cases, and the twelve
// digits expected back.
struct ChoiceCase {
    const char* name;
    std::vector<AdapterInfo> adapters;
    std::string expected;
};

TEST(AdapterAddress, ChoiceAmongAdapters) {
    // Twelve zeros come back when nothing is usable. The adapter whose name sorts first wins, so
    // eth0 beats eth1 and wlan0 whatever order they are listed in. All-zero, empty, over-long or
    // non-hex addresses are passed over, which is why "b-eth" wins over "a-tun".
    const std::vector<ChoiceCase> cases = {
        {"none", {}, "000000000000"},
        {"loopback only", {{"lo", "00:00:00:00:00:00", true}}, "000000000000"},
        {"loopback with an address is still skipped",
         {{"lo", "02:00:00:00:00:01", true}},
         "000000000000"},
        {"upper case and colons", {{"eth0", "52:54:00:AB:CD:EF", false}}, "525400abcdef"},
        {"hyphens", {{"Ethernet", "0A-1B-2C-3D-4E-5F", false}}, "0a1b2c3d4e5f"},
        {"first name wins whatever the listing order",
         {{"wlan0", "11:11:11:11:11:11", false},
          {"eth1", "22:22:22:22:22:22", false},
          {"eth0", "33:33:33:33:33:33", false}},
         "333333333333"},
        {"zero address skipped",
         {{"a-tun", "00:00:00:00:00:00", false}, {"b-eth", "00:00:00:00:00:07", false}},
         "000000000007"},
        {"empty and odd addresses skipped",
         {{"a", "", false},
          {"b", "00:11:22:33:44:55:66:77", false},
          {"c", "zz:11:22:33:44:55", false},
          {"d", "01:02:03:04:05:06", false}},
         "010203040506"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(choose_adapter_address(c.adapters), c.expected);
    }
}

// Holds on any machine: zeros when nothing is usable still match the pattern.
TEST(AdapterAddress, ThisMachineGivesTwelveLowerCaseHexDigitsTwiceTheSame) {
    const std::string first = read_adapter_address();
    EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{12}"))) << first;
    EXPECT_EQ(read_adapter_address(), first);
}

}  // namespace
}  // namespace roomcore
