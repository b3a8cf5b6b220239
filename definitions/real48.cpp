#include "definitions/real48.h"

#include <bit>
#include <cmath>

#include "platform/rtl/errors.h"

namespace sv {

namespace {
constexpr int kRealBias = 129;
constexpr int kDoubleBias = 1023;
constexpr int kFractionBits = 39;
constexpr int kDroppedBits = 52 - kFractionBits;   // low double fraction bits not kept
constexpr uint64_t kFractionMask = (uint64_t{1} << kFractionBits) - 1;
}  // namespace

void DoubleToReal48(double value, uint8_t out[6]) {
    if (!std::isfinite(value)) throw rtl::EOverflow();
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    const bool negative = (bits >> 63) != 0;
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    // Zero and subnormal doubles lie far below 2^-128: they give zero.
    int exponent = biased == 0 ? -kRealBias : biased - kDoubleBias + kRealBias;

    const uint64_t doubleFraction = bits & ((uint64_t{1} << 52) - 1);
    uint64_t fraction = doubleFraction >> kDroppedBits;
    if ((doubleFraction >> (kDroppedBits - 1)) & 1) {
        // Round half away from zero on the magnitude; a carry out of the
        // fraction moves the value to the next power of two.
        if (++fraction > kFractionMask) {
            fraction = 0;
            ++exponent;
        }
    }
    if (exponent <= 0) {
        for (int i = 0; i < 6; ++i) out[i] = 0;
        return;
    }
    if (exponent > 255) throw rtl::EOverflow();

    const uint32_t word = static_cast<uint32_t>(fraction >> 8) | (negative ? 0x80000000u : 0u);
    out[0] = static_cast<uint8_t>(exponent);
    out[1] = static_cast<uint8_t>(fraction & 0xFF);
    for (int i = 0; i < 4; ++i) out[2 + i] = static_cast<uint8_t>(word >> (8 * i));
}

double Real48ToDouble(const uint8_t in[6]) {
    const int exponent = in[0];
    if (exponent == 0) return 0.0;
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i) word |= static_cast<uint32_t>(in[2 + i]) << (8 * i);
    const bool negative = (word & 0x80000000u) != 0;
    const uint64_t fraction = (static_cast<uint64_t>(word & 0x7FFFFFFFu) << 8) | in[1];
    const uint64_t bits = (negative ? uint64_t{1} << 63 : 0) |
                          (static_cast<uint64_t>(exponent - kRealBias + kDoubleBias) << 52) |
                          (fraction << kDroppedBits);
    return std::bit_cast<double>(bits);
}

}  // namespace sv
