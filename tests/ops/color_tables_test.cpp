// What colour spaces keep: the CIE parameters and decode tables, the DEF
// and DEFG planes with their limits, and the sampled tint transforms with
// their grid and its cap.

#include <gtest/gtest.h>

#include <string>

#include "core/context.h"
#include "ops/color/cie_tables.h"
#include "ops/color/color_spaces.h"
#include "ops/color/tint_sampling.h"
#include "ops/ps_test_util.h"

namespace {

using namespace vorn_core;
using vorn_test::Ps;
using vorn_test::PsCase;

constexpr const char* kWhite = "/WhitePoint [0.9505 1 1.089] ";

template <class Space>
const Space& current(Ps& ps) {
  return std::get<Space>(ps.ctx().gstate.color_space.v);
}

TEST(CieSpaces, ParametersTakeTheirDefaultsWhenTooShort) {
  Ps ps;
  ASSERT_EQ(ps.result("[/CIEBasedABC << /WhitePoint [1 1] /MatrixABC [1 2 3 4 5 6 7 8] "
                      "/RangeABC [0 2 0 3 0 4 9] /RangeLMN 5 >>] setcolorspace"),
            "");
  const auto& p = *current<ColorSpace::CIEBasedABC>(ps).params;
  EXPECT_EQ(p.white_point, (std::array<double, 3>{0.9505, 1.0, 1.089}));
  EXPECT_EQ(p.matrix_abc, (std::array<double, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  EXPECT_EQ(p.range_abc, (std::array<double, 6>{0, 2, 0, 3, 0, 4}));
  EXPECT_EQ(p.range_lmn, (std::array<double, 6>{0, 1, 0, 1, 0, 1}));
  EXPECT_FALSE(p.decode_abc);
  EXPECT_FALSE(p.decode_lmn);

  ASSERT_EQ(ps.result("[/CIEBasedA << /WhitePoint [0.9 1 (x)] /MatrixA [2 3 4] /RangeA [0] >>] setcolorspace"), "");
  const auto& a = *current<ColorSpace::CIEBasedA>(ps).params;
  EXPECT_EQ(a.white_point, (std::array<double, 3>{0.9, 1, 0}));  // a non-number counts as 0
  EXPECT_EQ(a.matrix_a, (std::array<double, 3>{2, 3, 4}));
  EXPECT_EQ(a.range_a, (std::array<double, 2>{0, 1}));
}

TEST(CieSpaces, DecodeTablesAreSampledOnTheirRanges) {
  Ps ps;
  ASSERT_EQ(ps.result(std::string("[/CIEBasedA << ") + kWhite + "/DecodeA {2 mul} >>] setcolorspace"), "");
  {
    const auto& t = *current<ColorSpace::CIEBasedA>(ps).params->decode_a;
    ASSERT_EQ(t.size(), 256u);
    EXPECT_EQ(t[0], 0.0);
    EXPECT_EQ(t[255], 2.0);
    EXPECT_DOUBLE_EQ(t[128], 2 * 128 / 255.0);
  }
  ASSERT_EQ(ps.result(std::string("[/CIEBasedA << ") + kWhite + "/RangeA [0 10] /DecodeA {} >>] setcolorspace"), "");
  {
    const auto& t = *current<ColorSpace::CIEBasedA>(ps).params->decode_a;
    EXPECT_DOUBLE_EQ(t[51], 10 * 51 / 255.0);
    EXPECT_EQ(t[255], 10.0);
  }
  // A result that is no number leaves the input.
  ASSERT_EQ(ps.result(std::string("[/CIEBasedA << ") + kWhite + "/DecodeA {pop /n} >>] setcolorspace"), "");
  EXPECT_DOUBLE_EQ((*current<ColorSpace::CIEBasedA>(ps).params->decode_a)[100], 100 / 255.0);

  ASSERT_EQ(ps.result(std::string("[/CIEBasedABC << ") + kWhite +
                      "/RangeLMN [0 1 0 2 0 4] /DecodeABC [{} {1 exch sub} {pop 0} 5] /DecodeLMN [{} {} {dup mul}] >>] "
                      "setcolorspace"),
            "");
  {
    const auto& p = *current<ColorSpace::CIEBasedABC>(ps).params;
    ASSERT_TRUE(p.decode_abc);
    EXPECT_EQ((*p.decode_abc)[1][0], 1.0);
    EXPECT_EQ((*p.decode_abc)[2][77], 0.0);
    ASSERT_TRUE(p.decode_lmn);
    EXPECT_EQ((*p.decode_lmn)[1][255], 2.0);
    EXPECT_EQ((*p.decode_lmn)[2][255], 16.0);
  }
  // Two procedures, or a literal array among the three: ignored as a whole.
  for (const char* decode : {"[{} {}]", "[{} [1] {}]", "[{} {} (x)]"}) {
    ASSERT_EQ(ps.result(std::string("[/CIEBasedABC << ") + kWhite + "/DecodeABC " + decode + " >>] setcolorspace"), "")
        << decode;
    EXPECT_FALSE(current<ColorSpace::CIEBasedABC>(ps).params->decode_abc) << decode;
  }
}

TEST(CieSpaces, DecodeProceduresShareTheCallersStack) {
  Ps ps;
  // A procedure that takes its input and gives nothing back eats the
  // operands below, the colour-space array first.
  const std::string eat = std::string("[/CIEBasedA << ") + kWhite + "/DecodeA {pop} >>] setcolorspace";
  EXPECT_EQ(ps.result(eat), "!stackunderflow");
  EXPECT_EQ(ps.ctx().gstate.color_space.kind(), 0u);
  // 256 runs: the 256 operands below go, and the array on top.
  EXPECT_EQ(ps.result("0 1 255 { } for " + eat + " count"), "0");
  EXPECT_EQ(ps.ctx().gstate.color_space.kind(), 5u);
  EXPECT_EQ(ps.result(std::string("{[/CIEBasedA << ") + kWhite + "/DecodeA {stop} >>] setcolorspace} stopped"),
            "[/CIEBasedA <<>>] 0.0 true");
}

TEST(CieSpaces, DefAndDefgPlanes) {
  Ps ps;
  const std::string def = std::string("[/CIEBasedDEF << ") + kWhite;
  ASSERT_EQ(ps.result(def + "/Table [2 2 2 [(abcdefghijkl) (ABCDEFGHIJKL)]] >>] setcolorspace"), "");
  {
    const auto& p = *current<ColorSpace::CIEBasedDEF>(ps).params;
    EXPECT_EQ(p.grid_size, (std::array<std::uint32_t, 3>{2, 2, 2}));
    ASSERT_EQ(p.table_a.size(), 8u);
    EXPECT_EQ(p.table_a[0], 'a' / 255.0);
    EXPECT_EQ(p.table_b[0], 'b' / 255.0);
    EXPECT_EQ(p.table_c[3], 'l' / 255.0);
    EXPECT_EQ(p.table_a[4], 'A' / 255.0);
  }
  // Scaled into RangeABC; byte 255 gives the top.
  ASSERT_EQ(ps.result(def + "/RangeABC [0 1 -1 1 0 100] /Table [1 1 1 [<FF00FF>]] >>] setcolorspace"), "");
  {
    const auto& p = *current<ColorSpace::CIEBasedDEF>(ps).params;
    EXPECT_EQ(p.table_a[0], 1.0);
    EXPECT_EQ(p.table_b[0], -1.0);
    EXPECT_EQ(p.table_c[0], 100.0);
  }
  // A short string covers what it can; a non-string is stepped over and the
  // strings after it move up.
  ASSERT_EQ(ps.result(def + "/Table [2 2 2 [(abcdef)]] >>] setcolorspace"), "");
  {
    const auto& p = *current<ColorSpace::CIEBasedDEF>(ps).params;
    EXPECT_EQ(p.table_a[1], 'd' / 255.0);
    EXPECT_EQ(p.table_a[2], 0.0);
    EXPECT_EQ(p.table_a[4], 0.0);
  }
  ASSERT_EQ(ps.result(def + "/Table [2 1 1 [5 (abc) (ABC)]] >>] setcolorspace"), "");
  EXPECT_EQ(current<ColorSpace::CIEBasedDEF>(ps).params->table_a,
            (std::vector<double>{'a' / 255.0, 0.0}));  // only the first nh elements count

  const std::string defg = std::string("[/CIEBasedDEFG << ") + kWhite;
  ASSERT_EQ(ps.result(defg + "/Table [2 2 1 2 [[(abcdef) (ghijkl)] [5 (ABCDEF)]]] >>] setcolorspace"), "");
  {
    const auto& p = *current<ColorSpace::CIEBasedDEFG>(ps).params;
    EXPECT_EQ(p.grid_size, (std::array<std::uint32_t, 4>{2, 2, 1, 2}));
    EXPECT_EQ(p.table_a, (std::vector<double>{'a' / 255.0, 'd' / 255.0, 'g' / 255.0, 'j' / 255.0, 'A' / 255.0,
                                              'D' / 255.0, 0, 0}));
  }

  const PsCase errors[] = {
      {"[/CIEBasedDEF << /WhitePoint [1 1 1] /Table [0 2 2 [()]] >>] setcolorspace", "!rangecheck"},
      {"[/CIEBasedDEF << /WhitePoint [1 1 1] /Table [2 2 2.0 [()]] >>] setcolorspace", "!rangecheck"},
      {"[/CIEBasedDEF << /WhitePoint [1 1 1] /Table [2 2 2 (x)] >>] setcolorspace", "!typecheck"},
      {"[/CIEBasedDEF << /WhitePoint [1 1 1] /Table [2 2 2] >>] setcolorspace", "!typecheck"},
      {"[/CIEBasedDEF << /WhitePoint [1 1 1] /Table 5 >>] setcolorspace", "!typecheck"},
      {"[/CIEBasedDEF << /WhitePoint [1 1 1] >>] setcolorspace", "!undefined"},
      {"[/CIEBasedDEFG << /WhitePoint [1 1 1] /Table [2 2 2 [()]] >>] setcolorspace", "!typecheck"},
      {"[/CIEBasedDEFG << /WhitePoint [1 1 1] /Table [1 1 1 -1 []] >>] setcolorspace", "!rangecheck"},
      // Grids past 2^24 points are refused before anything is allocated,
      // also where the product would not fit 64 bits.
      {"[/CIEBasedDEF << /WhitePoint [1 1 1] /Table [4097 4096 1 []] >>] setcolorspace", "!limitcheck"},
      {"[/CIEBasedDEFG << /WhitePoint [1 1 1] /Table [2147483647 2147483647 2147483647 2147483647 []] >>] "
       "setcolorspace",
       "!limitcheck"},
  };
  for (const auto& c : errors) {
    const std::string r = ps.result(c.program);
    ASSERT_GE(r.size(), std::string(c.expected).size()) << c.program;
    EXPECT_EQ(r.substr(r.size() - std::string(c.expected).size()), c.expected) << c.program;
    EXPECT_EQ(ps.ctx().op_stack.size(), 1u) << c.program;  // the operand stays
  }
}

// Reversed ranges are kept as given and must not upset the conversions.
TEST(CieSpaces, ReversedRangesConvertQuietly) {
  Ps ps;
  const std::string w = kWhite;
  ASSERT_EQ(ps.result("[/CIEBasedABC << " + w +
                      "/RangeABC [1 0 1 0 1 0] /RangeLMN [1 0 1 0 1 0] /DecodeABC [{} {} {}] >>] setcolorspace "
                      "0.5 0.5 0.5 setcolor currentcolorspace 0 get"),
            "/CIEBasedABC");
  ASSERT_EQ(ps.result("[/CIEBasedA << " + w + "/RangeA [1 0] /DecodeA {} >>] setcolorspace 3 setcolor"), "");
  ASSERT_EQ(ps.result("[/CIEBasedDEF << " + w +
                      "/RangeDEF [1 0 1 0 1 0] /Table [2 2 2 [(abcdefghijkl) (ABCDEFGHIJKL)]] >>] setcolorspace "
                      "0.5 0.5 0.5 setcolor"),
            "");
  ASSERT_EQ(ps.result("[/CIEBasedDEFG << " + w +
                      "/RangeDEFG [1 0 1 0 1 0 1 0] /Table [1 1 1 1 [[(abc)]]] >>] setcolorspace "
                      "0.5 0.5 0.5 0.5 setcolor"),
            "");
}

TEST(TintSampling, GridPointsPerInputAndTheCap) {
  using vorn_ops::tint_sampling::tint_grid_points;
  const std::uint32_t expected[] = {9, 256, 33, 17, 17, 9, 9, 7, 5, 4, 4, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 0, 0};
  for (std::uint32_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(tint_grid_points(i), expected[i]) << i;
}

TEST(TintSampling, TablesFromTransforms) {
  Ps ps;
  Context& ctx = ps.ctx();
  using vorn_ops::tint_sampling::sample_tint_transform;
  auto proc = [&](const char* text) {
    EXPECT_EQ(ps.run(text), kStatusOk);
    const PsObject p = ctx.op_stack.peek();
    ctx.op_stack.clear();
    return p;
  };
  {
    const auto t = sample_tint_transform(ctx, proc("{dup dup}"), 1, 3);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->grid_points, 256u);
    ASSERT_EQ(t->samples.size(), 768u);
    EXPECT_EQ(t->samples[3 * 51 + 2], static_cast<float>(51 / 255.0));
    EXPECT_EQ(t->samples[767], 1.0f);
    EXPECT_EQ(ctx.op_stack.size(), 0u);
  }
  {
    // The second input varies fastest.
    const auto t = sample_tint_transform(ctx, proc("{}"), 2, 2);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->grid_points, 33u);
    ASSERT_EQ(t->samples.size(), 33u * 33 * 2);
    EXPECT_EQ(t->samples[2 * 1 + 0], 0.0f);
    EXPECT_EQ(t->samples[2 * 1 + 1], static_cast<float>(1 / 32.0));
    EXPECT_EQ(t->samples[2 * 33 + 0], static_cast<float>(1 / 32.0));
  }
  {
    // Non-numbers are 0, huge numbers stay within float's range.
    const auto t = sample_tint_transform(ctx, proc("{pop /n 1e300}"), 1, 2);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->samples[0], 0.0f);
    EXPECT_EQ(t->samples[1], std::numeric_limits<float>::max());
  }
  // One value too few: no table; one too many: a table, and the extra
  // values stay.
  EXPECT_FALSE(sample_tint_transform(ctx, proc("{dup}"), 1, 3));
  EXPECT_EQ(ps.stack(), "0.0 0.0");
  ctx.op_stack.clear();
  EXPECT_TRUE(sample_tint_transform(ctx, proc("{dup dup dup}"), 1, 3));
  EXPECT_EQ(ctx.op_stack.size(), 256u);
  ctx.op_stack.clear();
  EXPECT_FALSE(sample_tint_transform(ctx, proc("{stop}"), 1, 1));
  ctx.op_stack.clear();
  // No room for the inputs.
  ctx.op_stack.set_limit(2);
  EXPECT_FALSE(sample_tint_transform(ctx, proc("{pop pop pop 0}"), 3, 1));
  ctx.op_stack.set_limit(500);
  // More inks than the cap allows even at two points each: no table, and
  // no transform is run.
  EXPECT_FALSE(sample_tint_transform(ctx, proc("{(ran) print}"), 21, 1));
  EXPECT_EQ(ps.take_output(), "");
}

TEST(TintSampling, ATransformThatSetsItsOwnSpaceSamplesOnce) {
  Ps ps;
  // Inside the transform the space is set again: that sampling makes no
  // table (rather than sampling 256 times per run, level after level).
  ASSERT_EQ(ps.result("/n 0 def /cs [/Separation /S /DeviceGray {pop /n n 1 add def cs setcolorspace 0.5}] def "
                      "cs setcolorspace count n"),
            "0 256");
  const auto& t = ps.ctx().gstate.tint_table;
  ASSERT_TRUE(t);
  EXPECT_EQ(t->samples, std::vector<float>(256, 0.5f));
  EXPECT_EQ(ps.ctx().gstate.color_space.kind(), 9u);
}

TEST(TintSampling, ManyInksSampleOnALowerGrid) {
  Ps ps;
  // Eight inks: 5^8 grid points instead of 9^8 (43 million transform runs).
  ASSERT_EQ(ps.result("[/DeviceN [/A /B /C /D /E /F /G /H] /DeviceGray {pop pop pop pop pop pop pop}] "
                      "setcolorspace"),
            "");
  const auto& t = ps.ctx().gstate.tint_table;
  ASSERT_TRUE(t);
  EXPECT_EQ(t->grid_points, 5u);
  EXPECT_EQ(t->inputs, 8u);
  ASSERT_EQ(t->samples.size(), 390625u);
  EXPECT_EQ(t->samples[1], 0.0f);  // the first input survives the transform
  EXPECT_EQ(t->samples[390624], 1.0f);
  EXPECT_EQ(t->samples[390625 / 5], 0.25f);
}

}  // namespace
