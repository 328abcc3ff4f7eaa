#pragma once
// Numeric helpers used across the whole program.
//
// A plain float-to-integer cast is undefined behaviour when the value is NaN
// or out of range; the system relies on saturating conversions instead.
// Coordinates and matrices are rounded to ten decimal places in many places,
// always by the same rule, so it lives here once.

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

namespace vorn_common {

// Saturating conversion of a floating-point value to an integer type:
// truncation toward zero, NaN gives 0, values beyond the range clamp.
template <std::integral Int, std::floating_point F>
constexpr Int sat_cast(F v) noexcept {
  if (v != v) return 0;
  constexpr F lo = static_cast<F>(std::numeric_limits<Int>::min());
  // max() may not be representable; compare against 2^digits instead.
  constexpr F hi_exclusive =
      static_cast<F>(std::numeric_limits<Int>::max() / 2 + 1) * static_cast<F>(2);
  if (v <= lo) return std::numeric_limits<Int>::min();
  if (v >= hi_exclusive) return std::numeric_limits<Int>::max();
  return static_cast<Int>(v);
}

// Ten-decimal rounding: round(v * 1e10) / 1e10, halves away from zero, the
// division done last (multiplying by 1e-10 gives other last bits). A value
// whose scaled form is not finite or already beyond the exact-integer range
// of a double passes unchanged.
inline double round10(double v) noexcept {
  const double s = v * 1e10;
  if (!std::isfinite(s) || std::fabs(s) >= 9007199254740992.0) return v;
  return std::round(s) / 1e10;
}

// Clamp that lets NaN through as the lower bound (keeps results defined).
inline double clamp01(double v) noexcept {
  if (!(v > 0.0)) return 0.0;
  if (v > 1.0) return 1.0;
  return v;
}

}  // namespace vorn_common
