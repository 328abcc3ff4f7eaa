/*
 * Evaluates the three function types without keeping state: the stretch found by choose_segment
 * feeds encode_in_segment, and a position already clamped by sample_position feeds neighbours.
 */
#include "graphics/function_rules.h"

#include <algorithm>
#include <cmath>

#include "common/numeric.h"

namespace vorn_graphics::function_rules {

std::vector<double> exponential(std::span<const double> c0, std::span<const double> c1, std::size_t outputs,
                                double exponent, double x, ZeroBase zero) {
  // std::pow is exact for the exponents 0 and 1, whatever the base.
  const bool zeroed = zero == ZeroBase::gives_zero && x == 0 && exponent != 0 && exponent != 1;
  // With follows_pow, a zero x under a negative exponent makes this infinite, and equal C0 and C1
  // then give NaN.
  const double f = zeroed ? 0.0 : std::pow(x, exponent);
  std::vector<double> out(outputs);
  for (std::size_t k = 0; k < outputs; ++k) {
    const double a = k < c0.size() ? c0[k] : 0.0, b = k < c1.size() ? c1[k] : 1.0;
    out[k] = a + f * (b - a);
  }
  return out;
}

Segment choose_segment(double x, std::span<const double> bounds, double domain_lo, double domain_hi,
                       std::size_t functions, const StitchRules& rules) {
  // An x equal to a bound moves on, as does NaN: bounds 0.3 and 0.6 put 0.3 at index 1, stretch
  // 0.3 to 0.6.
  std::size_t k = 0;
  while (k < bounds.size() && !(x < bounds[k])) ++k;
  // The subtraction wraps for zero functions, so callers must pass at least one.
  k = std::min(k, functions - 1);
  if (rules.short_bounds_end_takes_first && bounds.size() + 1 < functions && k == bounds.size() &&
      !(x < domain_hi))
    k = 0;
  Segment s;
  s.index = k;
  s.lo = k > 0 ? bounds[k - 1] : domain_lo;
  s.hi = k < bounds.size() ? bounds[k] : domain_hi;
  return s;
}

double encode_in_segment(double x, const Segment& segment, double e0, double e1, const StitchRules& rules) {
  const double width = segment.hi - segment.lo;
  return std::fabs(width) < rules.degenerate_width ? e0 : e0 + (e1 - e0) * (x - segment.lo) / width;
}

// Only i1 is capped, so position must not exceed last: 1.25 with last 3 gives 1, 2 and 0.25.
Neighbours neighbours(double position, std::uint64_t last) {
  const double fl = std::floor(position);
  Neighbours n;
  n.i0 = vorn_common::sat_cast<std::uint64_t>(fl > 0 ? fl : 0.0);
  n.i1 = std::min(n.i0 + 1, last);
  n.fraction = position - fl;
  return n;
}

}  // namespace vorn_graphics::function_rules
