#pragma once
// Names that share one std::hash<std::string> value, as a peer can make them for this standard
// library: its string hash takes 8-byte blocks through a mixing step that can be undone, so for
// any block a twin block can be found whose mixed value differs only in the top bit, and two such
// twins in a row leave the hash as it was, from any start. Each name is a first block, then
// `pairs` pairs of blocks, each pair in its first or its twin form: 2^pairs names of
// 8 + 16 * pairs bytes of ASCII (control characters among them).

#include <cstddef>
#include <string>
#include <vector>

namespace roomcore::test {

std::vector<std::string> colliding_names(std::size_t pairs);

// As many names of the same blocks, but each with a first block of its own: names of the same
// length and the same characters, whose hashes differ.
std::vector<std::string> ordinary_names(std::size_t pairs);

}  // namespace roomcore::test
