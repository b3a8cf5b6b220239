/*
 * Packs filter verdicts into two-bit slots that start at zero, so a record number past the array's
 * end needs no storage until Set reaches it.
 */
#include "engine/filterlist.h"

#include <cmath>

namespace sv::engine {

TFilterState TFilterList::Get(int32_t r) const {
    if (r < 0) return fsNotAsked;
    const auto byte = static_cast<std::size_t>(r) / 4;
    if (byte >= states_.size()) return fsNotAsked;
    return static_cast<TFilterState>((states_[byte] >> (2 * (r % 4))) & 3);
}

void TFilterList::Set(int32_t r, TFilterState s) {
    if (r < 0) return;
    const auto byte = static_cast<std::size_t>(r) / 4;
    if (byte >= states_.size())
        states_.resize(std::max<std::size_t>(byte + 1, static_cast<std::size_t>(std::lround(byte * 1.2)) + 1), 0);
    // Record 6 sits in byte 1 at shift 4; clearing the slot first keeps 2 written over 1 from
    // becoming 3.
    const int shift = 2 * (r % 4);
    states_[byte] = static_cast<uint8_t>((states_[byte] & ~(3 << shift)) | (s << shift));
}

// The extra byte gives record n itself a slot: n = 8 needs byte 2, so 3 bytes.
void TFilterList::Reserve(int32_t n) {
    states_.assign(static_cast<std::size_t>(std::max(n, 0)) / 4 + 1, 0);
}

}  // namespace sv::engine
