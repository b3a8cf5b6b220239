#pragma once
// The 6-byte real format of type R:
//   byte 0      exponent E, bias 129; E = 0 means 0 whatever the other bytes hold
//   byte 1      fraction bits 0-7
//   bytes 2-5   little-endian word W: bits 0-30 = fraction bits 8-38,
//               bit 31 = sign (1 negative)
//   value = (-1)^S * (1 + F / 2^39) * 2^(E - 129)
#include <cstdint>

namespace sv {

// Rounds to 39 fraction bits (halfway away from zero). Magnitudes below 2^-128
// after rounding give six zero bytes; 2^127 and beyond, infinities and NaN
// raise rtl::EOverflow.
void DoubleToReal48(double value, uint8_t out[6]);
// Exact.
double Real48ToDouble(const uint8_t in[6]);

}  // namespace sv
