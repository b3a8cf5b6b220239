#pragma once
// TKeyPrefix: the 12 bytes of key stored beside every record number in the
// index files. The index layers store and return them; only the key code
// (keys.h) knows what they mean.
#include <array>
#include <cstdint>

namespace sv::engine {

using TKeyPrefix = std::array<uint8_t, 12>;

}  // namespace sv::engine
