// The shared arithmetic of sampled, exponential and stitching functions,
// with the rules by which the PostScript and PDF readers differ.

#include "graphics/function_rules.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

namespace function_rules = vorn_graphics::function_rules;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The expected values fit raising x to lo first and lowering to hi second: for 0.2 with the pair
// 1, 0 that gives 1, then 0. A NaN bound leaves x as it is, and the two rules part only where x
// itself is NaN.
TEST(FunctionRules, Clamp) {
  struct Case {
    double x, lo, hi;
    double stays, low;  // under each NaN rule
  };
  const Case cases[] = {
      {0.5, 0, 1, 0.5, 0.5}, {-1, 0, 1, 0, 0}, {2, 0, 1, 1, 1},
      {0.2, 1, 0, 0, 0},     // a reversed pair gives its upper bound
      {0.5, kNan, 1, 0.5, 0.5}, {kNan, 0.25, 1, kNan, 0.25},
  };
  for (const auto& c : cases) {
    const double a = function_rules::clamp(c.x, c.lo, c.hi, function_rules::NanClamp::stays_nan);
    const double b = function_rules::clamp(c.x, c.lo, c.hi, function_rules::NanClamp::becomes_low);
    // NaN compares unequal even to itself, so EXPECT_EQ could not accept the NaN row.
    if (std::isnan(c.stays)) EXPECT_TRUE(std::isnan(a)) << c.x;
    else EXPECT_EQ(a, c.stays) << c.x;
    EXPECT_EQ(b, c.low) << c.x;
  }
}

// The inlined fmax and fmin answer as the C library does, bit for bit,
// also for NaNs, infinities and zeros of either sign.
TEST(FunctionRules, GreaterAndLesserAreTheLibrarysFmaxAndFmin) {
  const double values[] = {0.0, -0.0, 1.0, -1.0, 0.5, 1e-300, -1e308, kInf, -kInf, kNan, 3.0, 2.9999999999999996};
  // Comparing bit patterns tells -0.0 from 0.0, which == does not. NaNs are folded into one value
  // because their sign and payload may differ.
  const auto bits = [](double v) { return std::isnan(v) ? std::uint64_t{1} : std::bit_cast<std::uint64_t>(v); };
  // Each pair is tried in both orders, since an operand's place can matter for NaNs and for zeros
  // of opposite sign.
  for (const double x : values)
    for (const double y : values) {
      EXPECT_EQ(bits(function_rules::detail::greater(x, y)), bits(std::fmax(x, y))) << x << " " << y;
      EXPECT_EQ(bits(function_rules::detail::lesser(x, y)), bits(std::fmin(x, y))) << x << " " << y;
    }
}

// Each output is c0 + x^n * (c1 - c0). For "square", 0.5^2 = 0.25 gives 0 + 0.25 * 1 = 0.25 and 1
// + 0.25 * (0 - 1) = 0.75.
TEST(FunctionRules, Exponential) {
  struct Case {
    const char* what;
    std::vector<double> c0, c1;
    std::size_t outputs;
    double n, x;
    // Decides the result for a zero base with a negative exponent, where pow gives infinity.
    // Exponent 0 still yields 1 under gives_zero, so that rule must not catch every zero base.
    function_rules::ZeroBase zero;
    std::vector<double> want;
  };
  const Case cases[] = {
      {"square", {0, 1}, {1, 0}, 2, 2, 0.5, function_rules::ZeroBase::follows_pow, {0.25, 0.75}},
      {"missing C1 counts 1", {0.5}, {}, 1, 1, 0.5, function_rules::ZeroBase::follows_pow, {0.75}},
      {"missing C0 counts 0", {}, {1, 1}, 2, 1, 0.5, function_rules::ZeroBase::follows_pow, {0.5, 0.5}},
      {"zero base, negative exponent, pow", {0}, {1}, 1, -1, 0, function_rules::ZeroBase::follows_pow, {kInf}},
      {"zero base, negative exponent, zero", {0}, {1}, 1, -1, 0, function_rules::ZeroBase::gives_zero, {0}},
      {"exponent 0 at a zero base", {0}, {1}, 1, 0, 0, function_rules::ZeroBase::gives_zero, {1}},
      {"exponent 1 at a zero base", {0.25}, {1}, 1, 1, 0, function_rules::ZeroBase::gives_zero, {0.25}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(function_rules::exponential(c.c0, c.c1, c.outputs, c.n, c.x, c.zero), c.want) << c.what;
}

// The index is the number of bounds at or below x, capped at the last function. With bounds 0.2,
// 0.4, 0.6 and two functions, x = 0.5 passes two bounds but takes index 1, whose stretch 0.2 to
// 0.4 does not contain x.
TEST(FunctionRules, StitchingSegments) {
  struct Case {
    const char* what;
    std::vector<double> bounds;
    std::size_t functions;
    double x;
    // Matters when there are fewer bounds than functions - 1 and x is at the domain's end: x = 1
    // with one bound and three functions takes index 0 if set, index 1 if not.
    bool short_bounds_end_takes_first;
    std::size_t index;
    double lo, hi;
  };
  const Case cases[] = {
      {"first", {0.5}, 2, 0.25, false, 0, 0, 0.5},
      {"on a bound: the next", {0.5}, 2, 0.5, false, 1, 0.5, 1},
      {"last", {0.3, 0.6}, 3, 0.9, false, 2, 0.6, 1},
      {"NaN: the last", {0.3, 0.6}, 3, kNan, false, 2, 0.6, 1},
      {"more bounds than needed", {0.2, 0.4, 0.6}, 2, 0.5, false, 1, 0.2, 0.4},
      {"short bounds, within", {0.5}, 3, 0.75, true, 1, 0.5, 1},
      {"short bounds, at the end, after the last bound", {0.5}, 3, 1, false, 1, 0.5, 1},
      {"short bounds, at the end, the first", {0.5}, 3, 1, true, 0, 0, 0.5},
      {"no bounds, at the end, the first", {}, 2, 1, true, 0, 0, 1},
  };
  for (const auto& c : cases) {
    const function_rules::StitchRules rule{c.short_bounds_end_takes_first, 1e-10};
    const auto s = function_rules::choose_segment(c.x, c.bounds, 0, 1, c.functions, rule);
    EXPECT_EQ(s.index, c.index) << c.what;
    EXPECT_EQ(s.lo, c.lo) << c.what;
    EXPECT_EQ(s.hi, c.hi) << c.what;
  }
  const function_rules::StitchRules wide{false, 1e-10}, narrow{false, 1e-30};
  // 0.75 lies halfway through 0.5 to 1, so the reversed Encode pair gives 1 + 0.5 * (0 - 1) = 0.5.
  EXPECT_EQ(function_rules::encode_in_segment(0.75, {1, 0.5, 1}, 1, 0, wide), 0.5);
  // A stretch of 1e-20 is degenerate under one rule and not the other.
  EXPECT_EQ(function_rules::encode_in_segment(1e-20, {0, 0, 1e-20}, 0.25, 1, wide), 0.25);
  // Here the stretch still counts, and x at its upper end maps to the second Encode value; the
  // degenerate case above gives the first.
  EXPECT_EQ(function_rules::encode_in_segment(1e-20, {0, 0, 1e-20}, 0.25, 1, narrow), 1);
}

TEST(FunctionRules, SampledPositions) {
  const function_rules::SampledRules low{function_rules::NanClamp::becomes_low, 1e-30};
  const function_rules::SampledRules stays{function_rules::NanClamp::stays_nan, 1e-10};
  EXPECT_EQ(function_rules::sample_position(0.5, 0, 1, 0, 3, 3, low), 1.5);
  EXPECT_EQ(function_rules::sample_position(2, 0, 1, 0, 3, 3, low), 3);        // input clamped to the domain
  EXPECT_EQ(function_rules::sample_position(0.5, 0, 1, 3, 0, 3, low), 1.5);    // inverted Encode
  // Interpolation comes before the limit to the table: -5 + 0.5 * 15 = 2.5, while limiting the
  // Encode ends to 0 and 3 first would give 1.5.
  EXPECT_EQ(function_rules::sample_position(0.5, 0, 1, -5, 10, 3, low), 2.5);  // clamped to the table
  EXPECT_EQ(function_rules::sample_position(0.5, 1, 1, 2, 3, 3, low), 2);      // an empty domain: e0
  EXPECT_EQ(function_rules::sample_position(kNan, 0, 1, 0, 3, 3, low), 0);
  EXPECT_TRUE(std::isnan(function_rules::sample_position(kNan, 0, 1, 0, 3, 3, stays)));

  // The second argument is the last valid index, not the number of samples.
  const auto a = function_rules::neighbours(1.25, 3);
  EXPECT_EQ(a.i0, 1u);
  EXPECT_EQ(a.i1, 2u);
  EXPECT_EQ(a.fraction, 0.25);
  const auto end = function_rules::neighbours(3, 3);
  EXPECT_EQ(end.i0, 3u);
  EXPECT_EQ(end.i1, 3u);  // the upper neighbour stays in the table
  EXPECT_EQ(end.fraction, 0);
  // The index must stay usable for a NaN position, as converting NaN to an integer is undefined in
  // C++; the fraction keeps the NaN.
  const auto nan = function_rules::neighbours(kNan, 3);
  EXPECT_EQ(nan.i0, 0u);
  EXPECT_TRUE(std::isnan(nan.fraction));

  EXPECT_EQ(function_rules::interpolate(0.2, 0.6, 0.5), 0.4);
  // A descending Decode pair inverts the output: 1 + 0.5 * (0 - 1) = 0.5.
  EXPECT_EQ(function_rules::decode_output(0.5, 1, 0), 0.5);
  EXPECT_EQ(function_rules::decode_output(0.25, 0, 4), 1);
}

}  // namespace
