#pragma once
// IEEE 754 binary16 ("half") encoding of a float, for writing f16 tensors.

#include <bit>
#include <cstdint>

namespace pelm::tools {

// Rounds to the nearest half, ties to even; overflow becomes infinity, NaN stays a (quiet) NaN.
constexpr std::uint16_t toHalf(float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
    const std::uint32_t magnitude = bits & 0x7fff'ffffu;

    // Rounds `mantissa >> shift` to nearest even. A carry out of the mantissa lands in the exponent,
    // which is the correctly rounded result (up to infinity).
    const auto roundShift = [](std::uint32_t mantissa, std::uint32_t shift) {
        const std::uint32_t kept = mantissa >> shift;
        const std::uint32_t rest = mantissa & ((1u << shift) - 1u);
        const std::uint32_t halfway = 1u << (shift - 1u);
        return kept + ((rest > halfway || (rest == halfway && (kept & 1u) != 0u)) ? 1u : 0u);
    };

    if (magnitude > 0x7f80'0000u) {
        return sign | 0x7e00u;
    }
    if (magnitude >= 0x477f'f000u) {  // 65520 and above round past the largest half, 65504
        return sign | 0x7c00u;
    }
    if (magnitude >= 0x3880'0000u) {  // 2^-14 and above: normal halves
        // Rebias the exponent (127 -> 15) in place, then drop 13 mantissa bits.
        return sign | static_cast<std::uint16_t>(roundShift(magnitude - 0x3800'0000u, 13));
    }
    if (magnitude <= 0x3300'0000u) {  // up to 2^-25, half the smallest subnormal: zero
        return sign;
    }
    // Subnormal halves count units of 2^-24; the float is (mantissa with its implicit bit) * 2^(e - 150).
    const std::uint32_t exponent = magnitude >> 23;
    const std::uint32_t mantissa = (magnitude & 0x7f'ffffu) | 0x80'0000u;
    return sign | static_cast<std::uint16_t>(roundShift(mantissa, 126u - exponent));
}

}  // namespace pelm::tools
