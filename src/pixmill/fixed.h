#pragma once
// Fixed-point arithmetic of the scan converters: 26.6 ("dot-6") for
// converted coordinates, 16.16 for edge positions and slopes. Sums,
// products and left shifts wrap modulo 2^32, as two's-complement hardware
// does; saturated coordinates of hostile paths therefore give wrong but
// bounded numbers, never undefined behaviour. Right shifts of negative
// values are arithmetic (floor).

#include <cstdint>

namespace vorn_pixmill::fixed {

constexpr std::int32_t wadd(std::int32_t a, std::int32_t b) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
constexpr std::int32_t wsub(std::int32_t a, std::int32_t b) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
constexpr std::int32_t wmul(std::int32_t a, std::int32_t b) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}
constexpr std::int32_t shl(std::int32_t a, unsigned s) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) << s);
}
// |a| as an unsigned value (|i32 min| is 2^31).
constexpr std::uint32_t uabs(std::int32_t a) noexcept {
  return a < 0 ? 0u - static_cast<std::uint32_t>(a) : static_cast<std::uint32_t>(a);
}

// The edge row of a dot-6 value: row r spans 64r - 32 .. 64r + 31.
constexpr std::int32_t fdot6_round(std::int32_t v) noexcept { return wadd(v, 32) >> 6; }

// (a << 16) / b in 64 bits, clamped to the i32 range; b must not be 0.
constexpr std::int32_t fdot6_div(std::int32_t a, std::int32_t b) noexcept {
  const std::int64_t q = (static_cast<std::int64_t>(a) * 65536) / b;
  if (q > INT32_MAX) return INT32_MAX;
  if (q < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(q);
}

// (a × b) >> 16 with the product in 64 bits, the result wrapped to i32.
constexpr std::int32_t fixed_mul(std::int32_t a, std::int32_t b) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint64_t>((static_cast<std::int64_t>(a) * b) >> 16));
}

}  // namespace vorn_pixmill::fixed
