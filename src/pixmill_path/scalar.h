#pragma once
// Scalar comparisons shared by the rasterizer's geometry.
//
// Finiteness is decided on the bit pattern so that the answer never depends
// on how the compiler treats NaN in comparisons.

#include <bit>
#include <cmath>
#include <cstdint>

namespace vorn_pixmill_path::scalar {

// 2^-12: below this a length, sine or parameter difference counts as zero.
inline constexpr float kNearlyZero = 1.0f / 4096.0f;
// The largest finite f32, as a double.
inline constexpr double kFloatMax = 3.4028234663852886e38;

inline bool is_finite(float v) noexcept {
  return (std::bit_cast<std::uint32_t>(v) & 0x7fffffffu) < 0x7f800000u;
}

inline bool is_nearly_zero(float v) noexcept { return std::fabs(v) <= kNearlyZero; }

inline bool is_nearly_zero_within(float v, float tolerance) noexcept {
  return std::fabs(v) <= tolerance;
}

// Equality within 16 units in the last place. Negative values are mapped so
// that the integer order follows the float order and both zeros meet at 0.
inline bool almost_dequal_ulps(float a, float b) noexcept {
  auto to_ordered = [](float f) -> std::int32_t {
    const auto bits = std::bit_cast<std::int32_t>(f);
    if (bits < 0) return static_cast<std::int32_t>(0u - (static_cast<std::uint32_t>(bits) & 0x7fffffffu));
    return bits;
  };
  const std::int32_t i = to_ordered(a);
  const std::int32_t j = to_ordered(b);
  // Wrapping additions, as the comparison is defined on 32-bit patterns.
  const auto j16 = static_cast<std::int32_t>(static_cast<std::uint32_t>(j) + 16u);
  const auto i16 = static_cast<std::int32_t>(static_cast<std::uint32_t>(i) + 16u);
  return i < j16 && j < i16;
}

}  // namespace vorn_pixmill_path::scalar
