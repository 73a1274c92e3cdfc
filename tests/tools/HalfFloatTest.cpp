// The float-to-half conversion behind the f16 weights of the generated whisper models.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <ggml.h>
#include <gmock/gmock.h>

#include "HalfFloat.h"

namespace {

using pelm::tools::toHalf;

struct Encoding {
    float value;
    std::uint16_t half;
};

TEST(HalfFloat, EncodesKnownValues) {
    const float smallestSubnormal = std::ldexp(1.0f, -24);
    const Encoding cases[] = {
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {1.0f, 0x3c00},
        {-2.0f, 0xc000},
        {0.5f, 0x3800},
        {0.1f, 0x2e66},  // rounded down
        {-1.0f / 3.0f, 0xb555},
        {65504.0f, 0x7bff},               // largest finite half
        {std::ldexp(1.0f, -14), 0x0400},  // smallest normal
        {smallestSubnormal, 0x0001},
        {1023 * smallestSubnormal, 0x03ff},  // largest subnormal
        {std::numeric_limits<float>::infinity(), 0x7c00},
        {-std::numeric_limits<float>::infinity(), 0xfc00},
        {1e10f, 0x7c00},
        {-1e10f, 0xfc00},
        {1e-10f, 0x0000},
        {-1e-10f, 0x8000},
        // Ties go to the even neighbour.
        {1.0f + std::ldexp(1.0f, -11), 0x3c00},
        {1.0f + 3 * std::ldexp(1.0f, -11), 0x3c02},
        {65520.0f, 0x7c00},  // halfway between 65504 and the first power past the range
        {std::nextafter(65520.0f, 0.0f), 0x7bff},
        {smallestSubnormal / 2, 0x0000},
        {std::nextafter(smallestSubnormal / 2, 1.0f), 0x0001},
        {1.5f * smallestSubnormal, 0x0002},
        {2.5f * smallestSubnormal, 0x0002},
        {1023.5f * smallestSubnormal, 0x0400},  // rounds up into the normal range
    };
    for (const auto& [value, half] : cases) {
        EXPECT_EQ(toHalf(value), half) << "value " << value << " (" << std::hexfloat << value << ")";
    }
}

TEST(HalfFloat, KeepsNotANumber) {
    for (const float nan : {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::signaling_NaN()}) {
        const std::uint16_t half = toHalf(nan);
        EXPECT_EQ(half & 0x7c00, 0x7c00);
        EXPECT_NE(half & 0x03ff, 0) << "became infinity";
        EXPECT_EQ(half & 0x8000, std::signbit(nan) ? 0x8000 : 0);
    }
}

// ggml, which reads the weights, rounds to nearest even too: compare at every rounding boundary of the
// half range (each half, its neighbours in float, and the midpoints to the next half) and at a spread of
// arbitrary floats.
TEST(HalfFloat, MatchesGgmlEverywhere) {
    std::vector<float> values;
    for (std::uint32_t bits = 0; bits < 0x7c00; ++bits) {
        for (const std::uint16_t sign : {0x0000, 0x8000}) {
            const float half = ggml_fp16_to_fp32(static_cast<ggml_fp16_t>(bits | sign));
            const float next = ggml_fp16_to_fp32(static_cast<ggml_fp16_t>((bits + 1) | sign));
            const float midpoint = (half + next) / 2;  // exact: 12 significant bits
            for (const float value : {half, midpoint}) {
                values.push_back(value);
                values.push_back(std::nextafter(value, 0.0f));
                values.push_back(std::nextafter(value, 2 * value));
            }
        }
    }
    for (std::uint64_t bits = 0; bits <= 0xffff'ffff; bits += 65521) {
        const float value = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
        if (!std::isnan(value)) {
            values.push_back(value);
        }
    }

    int mismatches = 0;
    for (const float value : values) {
        const std::uint16_t expected = ggml_fp32_to_fp16(value);
        if (toHalf(value) != expected && ++mismatches <= 10) {
            ADD_FAILURE() << std::hexfloat << value << ": got " << std::hex << toHalf(value) << ", ggml has "
                          << expected;
        }
    }
    EXPECT_EQ(mismatches, 0) << "of " << values.size() << " values";
}

}  // namespace
