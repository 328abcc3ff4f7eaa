#pragma once
// Colour values to 8-bit samples, named by their rounding. Each clamps to
// 0..255 and gives 0 for NaN (a plain cast of either would be undefined).
// The places that round differently do so on purpose: the pixels and bytes
// written depend on it.
//
//   byte_*(v)       v on the 0..255 scale
//   unit_byte_*(u)  u on the 0..1 scale, multiplied by 255 first
//
//   *_trunc          toward zero
//   *_round          halves away from zero (std::round)
//   *_round_half_up  v + 0.5 truncated: differs from std::round where the
//                    addition itself rounds (just below a half)
//
// The arithmetic is done in double unless the caller names float
// (`unit_byte_round<float>(x)`); the type is never deduced, because a float
// product or sum rounds differently from a double one.

#include <cmath>
#include <concepts>
#include <cstdint>
#include <type_traits>

namespace vorn_common {

template <std::floating_point F = double>
inline std::uint8_t byte_trunc(std::type_identity_t<F> v) noexcept {
  if (!(v > F(0))) return 0;
  if (v >= F(255)) return 255;
  return static_cast<std::uint8_t>(v);
}

template <std::floating_point F = double>
inline std::uint8_t byte_round(std::type_identity_t<F> v) noexcept {
  return byte_trunc<F>(std::round(v));
}

template <std::floating_point F = double>
inline std::uint8_t byte_round_half_up(std::type_identity_t<F> v) noexcept {
  return byte_trunc<F>(v + F(0.5));
}

template <std::floating_point F = double>
inline std::uint8_t unit_byte_trunc(std::type_identity_t<F> u) noexcept {
  return byte_trunc<F>(u * F(255));
}

template <std::floating_point F = double>
inline std::uint8_t unit_byte_round(std::type_identity_t<F> u) noexcept {
  return byte_round<F>(u * F(255));
}

template <std::floating_point F = double>
inline std::uint8_t unit_byte_round_half_up(std::type_identity_t<F> u) noexcept {
  return byte_round_half_up<F>(u * F(255));
}

}  // namespace vorn_common
