#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "definitions/real48.h"
#include "platform/rtl/errors.h"

namespace sv {
namespace {

using Bytes = std::array<uint8_t, 6>;

Bytes ToReal48(double v) {
    Bytes b;
    b.fill(0xEE);
    DoubleToReal48(v, b.data());
    return b;
}

TEST(Real48, EncodesKnownValues) {
    struct Case { double value; Bytes bytes; };
    const Case cases[] = {
        {1.0, {0x81, 0, 0, 0, 0, 0}},
        {-1.0, {0x81, 0, 0, 0, 0, 0x80}},
        {0.0, {0, 0, 0, 0, 0, 0}},
        {-0.0, {0, 0, 0, 0, 0, 0}},          // the sign of zero is not kept
        {1.5, {0x81, 0, 0, 0, 0, 0x40}},     // top fraction bit is bit 30 of the word
        {4.0, {0x83, 0, 0, 0, 0, 0}},        // the table version of new tables
        {0.5, {0x80, 0, 0, 0, 0, 0}},
        {-10.0, {0x84, 0, 0, 0, 0, 0xA0}},
        {std::ldexp(1.0, -128), {0x01, 0, 0, 0, 0, 0}},                 // smallest
        {std::ldexp(2.0 - std::ldexp(1.0, -39), 126), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},  // largest
        {1.0 + std::ldexp(1.0, -39), {0x81, 0x01, 0, 0, 0, 0}},         // lowest kept bit
        {1e-40, {0, 0, 0, 0, 0, 0}},
        {std::ldexp(1.0, -129), {0, 0, 0, 0, 0, 0}},
        {std::numeric_limits<double>::denorm_min(), {0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToReal48(c.value), c.bytes) << c.value;
    }
}

TEST(Real48, RoundsOnTheFirstDroppedBitAwayFromZero) {
    const double half = std::ldexp(1.0, -40);     // the first dropped bit of a value in [1, 2)
    const double quarter = std::ldexp(1.0, -41);
    struct Case { double value; Bytes bytes; };
    const Case cases[] = {
        {1.0 + half, {0x81, 0x01, 0, 0, 0, 0}},
        {-(1.0 + half), {0x81, 0x01, 0, 0, 0, 0x80}},
        {1.0 + quarter, {0x81, 0, 0, 0, 0, 0}},
        {1.0 + half - std::ldexp(1.0, -52), {0x81, 0, 0, 0, 0, 0}},
        {1.0 + 3 * half, {0x81, 0x02, 0, 0, 0, 0}},
        // 255 in the low byte plus one carries into the word
        {1.0 + 255 * std::ldexp(1.0, -39) + half, {0x81, 0x00, 0x01, 0, 0, 0}},
        // all 39 fraction bits set plus one carries into the exponent
        {2.0 - half, {0x82, 0, 0, 0, 0, 0}},
        {-(2.0 - half), {0x82, 0, 0, 0, 0, 0x80}},
        // just below the smallest magnitude rounds up onto it
        {std::ldexp(2.0 - half, -129), {0x01, 0, 0, 0, 0, 0}},
        {std::ldexp(2.0 - quarter, -130), {0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(ToReal48(c.value), c.bytes) << std::hexfloat << c.value;
}

TEST(Real48, BeyondTheRangeOverflows) {
    const double cases[] = {1e39, -1e39, std::ldexp(1.0, 127), std::ldexp(2.0 - std::ldexp(1.0, -40), 126),
                            std::numeric_limits<double>::max(), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(), std::nan("")};
    for (double v : cases) {
        Bytes b{1, 2, 3, 4, 5, 6};
        EXPECT_THROW(DoubleToReal48(v, b.data()), rtl::EOverflow) << v;
        EXPECT_EQ(b, (Bytes{1, 2, 3, 4, 5, 6})) << "nothing written on overflow";
    }
}

TEST(Real48, DecodesExactly) {
    EXPECT_EQ(Real48ToDouble(Bytes{0x81, 0, 0, 0, 0, 0}.data()), 1.0);
    EXPECT_EQ(Real48ToDouble(Bytes{0x81, 0, 0, 0, 0, 0x80}.data()), -1.0);
    EXPECT_EQ(Real48ToDouble(Bytes{0, 0, 0, 0, 0, 0}.data()), 0.0);
    // exponent 0 means zero whatever the other bytes hold
    EXPECT_EQ(Real48ToDouble(Bytes{0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}.data()), 0.0);
    EXPECT_EQ(Real48ToDouble(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}.data()),
              std::ldexp(2.0 - std::ldexp(1.0, -39), 126));
    EXPECT_EQ(Real48ToDouble(Bytes{0x01, 0, 0, 0, 0, 0}.data()), std::ldexp(1.0, -128));
}

TEST(Real48, RepresentableValuesRoundTripExactly) {
    std::mt19937_64 rng(48);
    for (int i = 0; i < 20000; ++i) {
        const uint64_t r = rng();
        Bytes b;
        b[0] = static_cast<uint8_t>(1 + r % 255);
        for (int k = 1; k < 6; ++k) b[k] = static_cast<uint8_t>(r >> (8 * k));
        const double v = Real48ToDouble(b.data());
        ASSERT_EQ(ToReal48(v), b) << std::hexfloat << v;
        // A double whose low 13 fraction bits are zero is representable too.
        ASSERT_EQ(Real48ToDouble(ToReal48(v).data()), v);
    }
}

}  // namespace
}  // namespace sv
