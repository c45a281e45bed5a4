#include "tests/support/colliding_names.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

namespace roomcore::test {
namespace {

// The multiplier of the standard library's 64-bit string hash.
constexpr std::uint64_t kMul = (std::uint64_t{0xc6a4a793} << 32) + 0x5bd1e995;

constexpr std::uint64_t inverse_of(std::uint64_t odd) {
    std::uint64_t x = odd;  // right in the lowest 3 bits; each step doubles the right bits
    for (int i = 0; i < 5; ++i)
        x *= 2 - odd * x;
    return x;
}
constexpr std::uint64_t kInverseMul = inverse_of(kMul);
static_assert(kMul * kInverseMul == 1);

// x ^ (x >> 47) undoes itself.
constexpr std::uint64_t shift_mix(std::uint64_t x) {
    return x ^ (x >> 47);
}

// The mixed value of one block, and the block of a mixed value.
constexpr std::uint64_t mixed(std::uint64_t block) {
    return shift_mix(block * kMul) * kMul;
}
constexpr std::uint64_t unmixed(std::uint64_t value) {
    return shift_mix(value * kInverseMul) * kInverseMul;
}

bool is_ascii(std::uint64_t block) {
    return (block & 0x8080808080808080ull) == 0;
}

class Blocks {
public:
    // An ASCII block and its twin: an ASCII block whose mixed value differs in the top bit.
    std::pair<std::uint64_t, std::uint64_t> twins() {
        for (;;) {
            const std::uint64_t block = random_() & 0x7F7F7F7F7F7F7F7Full;
            const std::uint64_t twin = unmixed(mixed(block) ^ (std::uint64_t{1} << 63));
            if (is_ascii(twin))
                return {block, twin};
        }
    }

private:
    std::mt19937_64 random_{20240611};
};

void append_block(std::string& name, std::uint64_t block) {
    char bytes[8];
    std::memcpy(bytes, &block, 8);
    name.append(bytes, 8);
}

// The names of 2^pairs choices: a block of eight hex digits (the choice's own when `apart`, else
// zeros), then for each pair p its two blocks, both in their twin form when the choice's bit p is
// set. The twins leave the hash as it was from any start, so only the first block can make the
// names' hashes differ.
std::vector<std::string> names_of(std::size_t pairs, bool apart) {
    Blocks blocks;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> first;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> second;
    for (std::size_t p = 0; p < pairs; ++p) {
        first.push_back(blocks.twins());
        second.push_back(blocks.twins());
    }
    std::vector<std::string> names;
    for (std::size_t choice = 0; choice < (std::size_t{1} << pairs); ++choice) {
        char head[32];
        std::snprintf(head, sizeof head, "%08zx", (apart ? choice : 0) % 0x100000000);
        std::string name(head, 8);
        for (std::size_t p = 0; p < pairs; ++p) {
            const bool twin = (choice >> p) & 1;
            append_block(name, twin ? first[p].second : first[p].first);
            append_block(name, twin ? second[p].second : second[p].first);
        }
        names.push_back(std::move(name));
    }
    return names;
}

}  // namespace

std::vector<std::string> colliding_names(std::size_t pairs) {
    return names_of(pairs, false);
}

std::vector<std::string> ordinary_names(std::size_t pairs) {
    return names_of(pairs, true);
}

}  // namespace roomcore::test
