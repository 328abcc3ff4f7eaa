#pragma once
// The arithmetic of sampled (type 0), exponential (type 2) and stitching
// (type 3) functions, over plain numbers. The PostScript shading functions
// and the PDF reader parse their own dictionaries and evaluate through
// here; where the two must answer differently (documents and tests rely on
// each), the difference is a parameter whose name says what it does.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vorn_graphics::function_rules {

// What a NaN value does when clamped to a pair.
enum class NanClamp : std::uint8_t {
  stays_nan,    // raised to lo then lowered to hi by comparisons: NaN passes
  becomes_low   // fmax then fmin: NaN takes the lower bound
};

namespace detail {
// fmax and fmin as the C library answers them (the greater or lesser, the
// first of two equal values, a NaN giving way to a number), written out
// so that the functions below inline: a shading evaluates them for every
// pixel.
inline double greater(double x, double y) {
  if (x != x) return y;
  if (y != y) return x;
  return x >= y ? x : y;
}
inline double lesser(double x, double y) {
  if (x != x) return y;
  if (y != y) return x;
  return x <= y ? x : y;
}
}  // namespace detail

// x raised to lo, then lowered to hi: a reversed pair gives hi, a NaN bound
// takes no part.
inline double clamp(double x, double lo, double hi, NanClamp nan) {
  if (nan == NanClamp::becomes_low) return detail::lesser(detail::greater(x, lo), hi);
  if (x < lo) x = lo;
  if (x > hi) x = hi;
  return x;
}

// ---------------------------------------------------------------------------
// Type 2

// What 0 raised to an exponent other than 0 and 1 gives.
enum class ZeroBase : std::uint8_t {
  follows_pow,  // std::pow: ±0, or infinity for a negative exponent
  gives_zero    // always +0
};

// C0 + x^N × (C1 − C0) for `outputs` values; C0 entries past its end count
// as 0, C1 entries as 1. x is the clamped input.
std::vector<double> exponential(std::span<const double> c0, std::span<const double> c1, std::size_t outputs,
                                double exponent, double x, ZeroBase zero);

// ---------------------------------------------------------------------------
// Type 3

struct Segment {
  std::size_t index = 0;  // the sub-function
  double lo = 0, hi = 0;  // its stretch of the domain
};

struct StitchRules {
  // With fewer bounds than functions less one, an input at or past the end
  // of the domain (or NaN) takes the first function instead of the one
  // after the last bound.
  bool short_bounds_end_takes_first = false;
  // Stretches narrower than this map every input to the first Encode value.
  double degenerate_width = 1e-30;
};

// The sub-function of `functions` (at least one) for x and its stretch:
// the first whose upper bound lies above x, else the last. The domain ends
// bound the first and last stretches.
Segment choose_segment(double x, std::span<const double> bounds, double domain_lo, double domain_hi,
                       std::size_t functions, const StitchRules& rules);
// x on the segment's stretch mapped linearly onto (e0, e1).
double encode_in_segment(double x, const Segment& segment, double e0, double e1, const StitchRules& rules);

// ---------------------------------------------------------------------------
// Type 0

struct SampledRules {
  NanClamp nan = NanClamp::becomes_low;
  // Domains narrower than this map every input to the first Encode value.
  double degenerate_width = 1e-30;
};

// The input clamped to (d0, d1), mapped linearly onto (e0, e1) and clamped
// to the table's index range [0, last].
inline double sample_position(double x, double d0, double d1, double e0, double e1, double last,
                              const SampledRules& rules) {
  double v = e0;
  const double width = d1 - d0;
  if (!((width < 0 ? -width : width) < rules.degenerate_width)) {
    const double in = clamp(x, d0, d1, rules.nan);
    v = e0 + (e1 - e0) * (in - d0) / (d1 - d0);
  }
  return clamp(v, 0.0, last, rules.nan);
}

// The two neighbouring table indices of a position along one input and the
// weight of the second; the upper index stays at or below `last`.
struct Neighbours {
  std::uint64_t i0 = 0, i1 = 0;
  double fraction = 0;
};
Neighbours neighbours(double position, std::uint64_t last);

// s0 + (s1 − s0) × fraction.
inline double interpolate(double s0, double s1, double fraction) { return s0 + (s1 - s0) * fraction; }
// A normalised sample value through a Decode pair.
inline double decode_output(double value, double d0, double d1) { return d0 + value * (d1 - d0); }

}  // namespace vorn_graphics::function_rules
