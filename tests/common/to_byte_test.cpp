// The colour-to-byte conversions: each rounding rule at its edges, the
// clamping, NaN, and float arithmetic kept apart from double.

#include "common/to_byte.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace vorn_common;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The largest double below one half: adding 0.5 rounds it up to 1.
constexpr double kJustBelowHalf = 0.49999999999999994;

TEST(ToByte, EachRuleOnTheByteScale) {
  const struct {
    double v;
    int trunc, round, half_up;
  } cases[] = {
      {0.0, 0, 0, 0},
      {0.5, 0, 1, 1},
      {1.5, 1, 2, 2},
      {2.5, 2, 3, 3},             // halves away from zero, not to even
      {kJustBelowHalf, 0, 0, 1},  // where round and half-up part
      {127.4, 127, 127, 127},
      {254.5, 254, 255, 255},
      {254.99, 254, 255, 255},
      {255.0, 255, 255, 255},
      {300.0, 255, 255, 255},
      {kInf, 255, 255, 255},
      {-0.4, 0, 0, 0},
      {-0.5, 0, 0, 0},
      {-3.0, 0, 0, 0},
      {-kInf, 0, 0, 0},
      {kNan, 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(byte_trunc(c.v), c.trunc) << c.v;
    EXPECT_EQ(byte_round(c.v), c.round) << c.v;
    EXPECT_EQ(byte_round_half_up(c.v), c.half_up) << c.v;
  }
}

TEST(ToByte, EachRuleOnTheUnitScale) {
  const struct {
    double u;
    int trunc, round, half_up;
  } cases[] = {
      {0.0, 0, 0, 0},
      {0.5, 127, 128, 128},  // 127.5
      {1.0, 255, 255, 255},
      {1.0001, 255, 255, 255},
      {0.1, 25, 26, 26},  // 25.5
      {-0.1, 0, 0, 0},
      {kNan, 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unit_byte_trunc(c.u), c.trunc) << c.u;
    EXPECT_EQ(unit_byte_round(c.u), c.round) << c.u;
    EXPECT_EQ(unit_byte_round_half_up(c.u), c.half_up) << c.u;
  }
}

TEST(ToByte, FloatArithmeticOnlyWhenAskedFor) {
  // The largest float below one half: in float, adding 0.5 gives 1.
  const float v = 0.49999997f;
  EXPECT_EQ(byte_round_half_up<float>(v), 1);
  EXPECT_EQ(byte_round_half_up(v), 0) << "a float argument is taken as a double";
  EXPECT_EQ(byte_round<float>(v), 0);
  EXPECT_EQ(unit_byte_round_half_up<float>(1.0f), 255);
}

}  // namespace
