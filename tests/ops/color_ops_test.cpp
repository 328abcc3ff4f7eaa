// The colour operators as programs and what they leave: device colours and
// their read-back, HSB, colour-space operands and their errors, setcolor in
// every family, the UseCIEColor stand-ins, and the state kept beside the
// colour (spot components, tint table, pattern).

#include "core/context.h"
#include "core/graphics_state.h"
#include "ops/color/color_ops.h"
#include "ops/color/color_spaces.h"

#include <gtest/gtest.h>

#include <string>

#include "ops/ps_test_util.h"

namespace {

using namespace vorn_core;
using vorn_test::Ps;
using vorn_test::PsCase;

void run_cases(Ps& ps, std::span<const PsCase> cases) {
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
}

TEST(ColorOps, DeviceColoursAndTheirReadBack) {
  Ps ps;
  const PsCase cases[] = {
      // The weighted sum in 64-bit floats, not 0.5.
      {"0.5 setgray currentgray", "0.49999999999999994"},
      {"2 setgray currentrgbcolor", "1.0 1.0 1.0"},
      {"-1 setgray currentrgbcolor", "0.0 0.0 0.0"},
      {"0.25 setgray currentcolorspace", "[/DeviceGray]"},
      {"1 0 0 setrgbcolor currentcmykcolor", "0.0 1.0 1.0 0.0"},
      {"1 0.5 -3 setrgbcolor currentrgbcolor currentcolorspace", "1.0 0.5 0.0 [/DeviceRGB]"},
      // The native CMYK comes back as given, not through RGB.
      {"0 0 0 1 setcmykcolor currentcmykcolor", "0.0 0.0 0.0 1.0"},
      {"0.2 0.3 0.4 0.5 setcmykcolor currentcmykcolor currentcolorspace", "0.2 0.3 0.4 0.5 [/DeviceCMYK]"},
      {"0 0 0 1 setcmykcolor currentrgbcolor", "0.0 0.0 0.0"},
      {"1 0 0 0 setcmykcolor currentgray", "0.7"},
      {"2 0 0 0 setcmykcolor currentcmykcolor", "1.0 0.0 0.0 0.0"},
      // HSB.
      {"0 1 1 sethsbcolor currentrgbcolor", "1.0 0.0 0.0"},
      {"1 1 1 sethsbcolor currentrgbcolor", "1.0 0.0 0.0"},
      {"0.5 0 0.7 sethsbcolor currentrgbcolor", "0.7 0.7 0.7"},
      {"0.5 1 0 sethsbcolor currentrgbcolor", "0.0 0.0 0.0"},
      {"0.5 1 1 sethsbcolor currentrgbcolor currentcolorspace", "0.0 1.0 1.0 [/DeviceRGB]"},
      {"1 0 0 setrgbcolor currenthsbcolor", "0.0 1.0 1.0"},
      {"0 0 1 setrgbcolor currenthsbcolor", "0.6666666666666666 1.0 1.0"},
      {"0 1 0 setrgbcolor currenthsbcolor", "0.3333333333333333 1.0 1.0"},
      {"0.4 setgray currenthsbcolor", "0.0 0.0 0.4"},
      // Operands: counted and typed before anything is taken.
      {"setgray", "!stackunderflow"},
      {"(a) setgray", "(a) !typecheck"},
      {"0 0 setrgbcolor", "0 0 !stackunderflow"},
      {"1 (a) 0 setrgbcolor", "1 (a) 0 !typecheck"},
      {"/x 0 0 0 setcmykcolor", "/x 0 0 0 !typecheck"},
      {"1 1 sethsbcolor", "1 1 !stackunderflow"},
  };
  run_cases(ps, cases);
}

TEST(ColorOps, ReadOperatorsStopAtTheStackLimit) {
  Ps ps;
  ps.ctx().op_stack.set_limit(2);
  // The values pushed before the limit stay.
  EXPECT_EQ(ps.result("currentrgbcolor"), "0.0 0.0 !stackoverflow");
  EXPECT_EQ(ps.result("1 currentcolorspace"), "1 [/DeviceGray]");
  EXPECT_EQ(ps.result("1 2 currentcolorspace"), "1 2 !stackoverflow");
}

TEST(ColorOps, ColourSpaceOperands) {
  Ps ps;
  const PsCase cases[] = {
      {"[/DeviceRGB 1 2 3] setcolorspace currentcolorspace", "[/DeviceRGB]"},
      {"/DeviceCMYK setcolorspace currentcolorspace currentcmykcolor", "[/DeviceCMYK] 0.0 0.0 0.0 1.0"},
      {"1 setgray /DeviceRGB setcolorspace currentrgbcolor", "0.0 0.0 0.0"},
      {"[/Indexed /DeviceRGB 255] setcolorspace", "[/Indexed /DeviceRGB 255] !undefined"},
      {"[/Indexed [/DeviceRGB] 1 (abcdef)] setcolorspace", "[/Indexed [/DeviceRGB] 1 (abcdef)] !typecheck"},
      {"[/Indexed /CIEBasedA 1 (ab)] setcolorspace", "[/Indexed /CIEBasedA 1 (ab)] !rangecheck"},
      {"[/Indexed /DeviceGray 256 (a)] setcolorspace", "[/Indexed /DeviceGray 256 (a)] !rangecheck"},
      {"[/Indexed /DeviceGray -1 (a)] setcolorspace", "[/Indexed /DeviceGray -1 (a)] !rangecheck"},
      {"[/Indexed /DeviceGray 1.0 (ab)] setcolorspace", "[/Indexed /DeviceGray 1.0 (ab)] !typecheck"},
      {"[/Indexed /DeviceGray 1 5] setcolorspace", "[/Indexed /DeviceGray 1 5] !typecheck"},
      // Exactly c x (hival + 1) bytes, and one fewer.
      {"[/Indexed /DeviceRGB 1 (abcdef)] setcolorspace currentcolorspace", "[/Indexed /DeviceRGB 1 (abcdef)]"},
      {"[/Indexed /DeviceRGB 1 (abcde)] setcolorspace", "[/Indexed /DeviceRGB 1 (abcde)] !rangecheck"},
      {"[/Indexed /DeviceGray 0 (abc)] setcolorspace currentcolorspace", "[/Indexed /DeviceGray 0 (abc)]"},
      // Pattern, a family without parameters, alone or with a base space.
      {"/Pattern setcolorspace currentcolorspace currentcolor", "[/Pattern] null"},
      {"[/Pattern] setcolorspace currentcolorspace", "[/Pattern]"},
      {"[/Pattern /DeviceRGB] setcolorspace currentcolorspace", "[/Pattern /DeviceRGB]"},
      {"[/Pattern [/Indexed /DeviceRGB 0 (ABC)]] setcolorspace currentcolorspace",
       "[/Pattern [/Indexed /DeviceRGB 0 (ABC)]]"},
      {"[/Pattern /Pattern] setcolorspace", "[/Pattern /Pattern] !undefined"},
      {"[/Pattern [/Pattern]] setcolorspace", "[/Pattern [/Pattern]] !undefined"},
      {"[/Pattern 5] setcolorspace", "[/Pattern 5] !typecheck"},
      {"[/Pattern /Nonsense] setcolorspace", "[/Pattern /Nonsense] !undefined"},
      {"/Indexed setcolorspace", "/Indexed !undefined"},
      {"[/Nonsense] setcolorspace", "[/Nonsense] !undefined"},
      {"[] setcolorspace", "[] !rangecheck"},
      {"[1] setcolorspace", "[1] !typecheck"},
      {"5 setcolorspace", "5 !typecheck"},
      {"(DeviceRGB) setcolorspace", "(DeviceRGB) !typecheck"},
      {"setcolorspace", "!stackunderflow"},
      {"[/DeviceRGB] noaccess setcolorspace", "[/DeviceRGB] !invalidaccess"},
      {"[/Separation /Spot /DeviceRGB] setcolorspace", "[/Separation /Spot /DeviceRGB] !undefined"},
      {"[/Separation /Spot /Lab {}] setcolorspace", "[/Separation /Spot /Lab {}] !rangecheck"},
      {"[/Separation /Spot [/DeviceRGB] {}] setcolorspace", "[/Separation /Spot [/DeviceRGB] {}] !typecheck"},
      {"[/DeviceN /Spot /DeviceGray {}] setcolorspace", "[/DeviceN /Spot /DeviceGray {}] !typecheck"},
      {"[/Separation /Spot /DeviceRGB {dup dup}] setcolorspace currentcolorspace currentrgbcolor",
       "[/Separation /Spot /DeviceRGB {dup dup}] 0.0 0.0 0.0"},
      {"[/DeviceN [/A /B] /DeviceGray {pop}] setcolorspace currentcolorspace",
       "[/DeviceN [/A /B] /DeviceGray {pop}]"},
      {"[/ICCBased << /N 2 >>] setcolorspace", "[/ICCBased <<>>] !rangecheck"},
      {"[/ICCBased << >>] setcolorspace", "[/ICCBased <<>>] !rangecheck"},
      {"[/ICCBased << /N 3.0 >>] setcolorspace", "[/ICCBased <<>>] !typecheck"},
      {"[/ICCBased 5] setcolorspace", "[/ICCBased 5] !typecheck"},
      {"[/ICCBased << /N 3 >> 1] setcolorspace", "[/ICCBased <<>> 1] !rangecheck"},
      {"[/ICCBased << /N 3 /DataSource (xyz) >>] setcolorspace currentcolorspace", "[/ICCBased <<>>]"},
      {"[/ICCBased << /N 4 >>] setcolorspace currentcmykcolor", "0.0 0.0 0.0 1.0"},
      {"[/CIEBasedABC << >>] setcolorspace", "[/CIEBasedABC <<>>] !rangecheck"},
      {"[/CIEBasedA 1] setcolorspace", "[/CIEBasedA 1] !typecheck"},
      {"[/CIEBasedDEF << /WhitePoint [1 1 1] >> 2] setcolorspace",
       "[/CIEBasedDEF <<>> 2] !rangecheck"},
      {"[/CIEBasedA << /WhitePoint [0.9505 1 1.089] >>] setcolorspace currentcolorspace", "[/CIEBasedA <<>>]"},
  };
  run_cases(ps, cases);
}

TEST(ColorOps, IndexedLookupProcedures) {
  Ps ps;
  const PsCase cases[] = {
      // Clamped, then rounded half away from zero: 1.5, -2, 0.5 give 255, 0, 128.
      {"[/Indexed /DeviceRGB 0 {pop 1.5 -2 0.5}] setcolorspace currentrgbcolor", "1.0 0.0 0.5019607843137255"},
      {"[/Indexed /DeviceGray 2 {2 div}] setcolorspace 1 setcolor currentgray 2 setcolor currentrgbcolor",
       "0.5019607843137255 1.0 1.0 1.0"},
      // A procedure that leaves too few values takes the operands below:
      // first the colour-space array (no number: 0), then what lies under it.
      {"(keep) /x [/Indexed /DeviceGray 0 {pop}] setcolorspace currentgray", "(keep) 0.0"},
      {"0 setgray [/Indexed /DeviceGray 0 {pop}] setcolorspace currentcolorspace", "[/DeviceGray] !stackunderflow"},
      {"[/Indexed /DeviceRGB 0 {pop}] setcolorspace", "!stackunderflow"},
      {"{[/Indexed /DeviceGray 3 {pop stop}] setcolorspace} stopped", "[/Indexed /DeviceGray 3 {pop stop}] true"},
      {"[/Indexed /DeviceGray 0 {}] setcolorspace", ""},
  };
  run_cases(ps, cases);
}

TEST(ColorOps, SetColorByFamily) {
  Ps ps;
  const PsCase cases[] = {
      {"[/Indexed /DeviceRGB 1 <FF0000 0000FF>] setcolorspace currentrgbcolor", "1.0 0.0 0.0"},
      // Limited to hival; reals rounded.
      {"5 setcolor currentrgbcolor", "0.0 0.0 1.0"},
      {"0.5 setcolor currentrgbcolor", "0.0 0.0 1.0"},
      {"0.49 setcolor currentrgbcolor", "1.0 0.0 0.0"},
      {"-3 setcolor currentrgbcolor", "1.0 0.0 0.0"},
      // currentcolor answers the index in effect, which setcolor takes back.
      {"1 setcolor currentcolor", "1"},
      {"0.7 setcolor currentcolor dup setcolor currentrgbcolor", "1 0.0 0.0 1.0"},
      {"(a) setcolor", "(a) !typecheck"},
      {"setcolor", "!stackunderflow"},
      {"[/Indexed /DeviceCMYK 0 <00000080>] setcolorspace currentcolor", "0"},
      {"[/Indexed /DeviceGray 0 <80>] setcolorspace currentcolor currentrgbcolor",
       "0 0.5019607843137255 0.5019607843137255 0.5019607843137255"},
      {"/DeviceGray setcolorspace 0.5 setcolor currentgray", "0.49999999999999994"},
      {"/DeviceRGB setcolorspace 0 1 0 setcolor currentcolor", "0.0 1.0 0.0"},
      {"/DeviceRGB setcolorspace 0 1 setcolor", "0 1 !stackunderflow"},
      {"/DeviceCMYK setcolorspace 0 0 1 0 setcolor currentcolor", "0.0 0.0 1.0 0.0"},
      // A Separation transform runs at every setcolor.
      {"[/Separation /Spot /DeviceRGB {dup dup}] setcolorspace 0.25 setcolor currentrgbcolor",
       "0.25 0.25 0.25"},
      // The tint as set (clamped), not the alternate's colour.
      {"2 setcolor currentcolor", "1.0"},
      {"[/Separation /Spot /DeviceGray {1 exch sub}] setcolorspace currentcolor", "1.0"},
      {"0.25 setcolor currentcolor currentgray", "0.25 0.75"},
      {"[/Separation /Spot /DeviceGray {pop /x}] setcolorspace clear 0.5 setcolor currentgray", "0.0"},
      // Too few results: on an empty stack the missing components are 0; on
      // a fuller one they come from the operands below.
      {"[/Separation /S /DeviceCMYK {pop 0.3 0.4}] setcolorspace", "0.3 0.4"},
      {"clear 1 setcolor currentcmykcolor", "0.0 0.0 0.3 0.4"},
      {"clear (x) 7 1 setcolor currentcmykcolor", "0.0 1.0 0.3 0.4"},
      {"[/DeviceN [/A /B] /DeviceRGB {0}] setcolorspace clear 0.2 0.7 setcolor currentrgbcolor", "0.2 0.7 0.0"},
      {"0.2 setcolor", "0.2 !stackunderflow"},
      {"0.2 /x setcolor", "0.2 /x !typecheck"},
      {"[/DeviceN [] /DeviceGray {0.5} null] setcolorspace setcolor currentcolor currentgray",
       "0.49999999999999994"},
      {"[/DeviceN [/A /B] /DeviceRGB {0}] setcolorspace clear currentcolor 0.2 0.7 setcolor currentcolor",
       "1.0 1.0 0.2 0.7"},
      // ICCBased without a profile: N 1 and 3 act as the device operators.
      {"[/ICCBased << /N 3 >>] setcolorspace 1 0 0 setcolor currentcolorspace currentrgbcolor",
       "[/DeviceRGB] 1.0 0.0 0.0"},
      {"[/ICCBased << /N 1 >>] setcolorspace 0.25 setcolor currentcolorspace", "[/DeviceGray]"},
      {"[/ICCBased << /N 4 >>] setcolorspace 1 0 0 0 setcolor currentcolorspace currentrgbcolor currentcolor",
       "[/ICCBased <<>>] 0.0 1.0 1.0 1.0 0.0 0.0 0.0"},
      {"[/ICCBased << /N 4 >>] setcolorspace 2 0.5 0 0.7 setcolor currentcmykcolor", "1.0 0.5 0.0 0.7"},
      {"[/ICCBased << /N 4 >>] setcolorspace 0 0 0 setcolor", "0 0 0 !stackunderflow"},
  };
  run_cases(ps, cases);
}

// What currentcolor and currentcolorspace answer, setcolor and
// setcolorspace take back unchanged.
TEST(ColorOps, CurrentColorAndSpaceRoundTrip) {
  Ps ps;
  const PsCase cases[] = {
      {"[/Separation /Spot /DeviceGray {1 exch sub}] setcolorspace currentcolorspace",
       "[/Separation /Spot /DeviceGray {1 exch sub}]"},
      {"currentcolorspace setcolorspace 0.25 setcolor currentcolorspace 0 get currentcolor", "/Separation 0.25"},
      {"[/DeviceN [/A /B] /DeviceCMYK {0 0}] setcolorspace currentcolorspace", "[/DeviceN [/A /B] /DeviceCMYK {0 0}]"},
      {"0.5 0.25 setcolor currentcolorspace setcolorspace currentcolor", "1.0 1.0"},
      {"[/Indexed /DeviceRGB 2 (ABCDEFGHI)] setcolorspace 2 setcolor currentcolor 0 setcolor setcolor currentcolor",
       "2"},
      {"[/CIEBasedABC << /WhitePoint [0.9505 1 1.089] >>] setcolorspace 0.1 0.2 0.3 setcolor currentcolor",
       "0.1 0.2 0.3"},
  };
  run_cases(ps, cases);
}

TEST(ColorOps, SetColorInAPatternSpace) {
  Ps ps;
  ASSERT_EQ(ps.result("/U << /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1 "
                      "/PaintProc {pop 0 0 1 1 rectfill} >> matrix makepattern def "
                      "/C << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1 "
                      "/PaintProc {pop 0 0 1 1 rectfill} >> matrix makepattern def"),
            "");
  const PsCase cases[] = {
      // An uncoloured pattern takes the base space's components before it.
      {"[/Pattern /DeviceRGB] setcolorspace 0 0.5 0 U setcolor count currentcolor pop currentrgbcolor",
       "0 0.0 0.5 0.0 0.0 0.5 0.0"},
      {"currentcolor setcolor count currentcolorspace", "0 [/Pattern /DeviceRGB]"},
      {"[/Pattern [/Indexed /DeviceRGB 1 <FF0000 0000FF>]] setcolorspace 1 U setcolor currentcolor pop "
       "currentrgbcolor",
       "1 0.0 0.0 1.0"},
      {"[/Pattern /DeviceRGB] setcolorspace 0 0.5 U setcolor", "0 0.5 <<>> !stackunderflow"},
      {"[/Pattern /DeviceRGB] setcolorspace 0 0.5 /x U setcolor", "0 0.5 /x <<>> !typecheck"},
      {"[/Pattern] setcolorspace 1 U setcolor", "1 <<>> !rangecheck"},
      // A coloured one is the only operand, in any Pattern space.
      {"[/Pattern /DeviceRGB] setcolorspace C setcolor count currentcolor", "0 <<>>"},
      {"/Pattern setcolorspace C setcolor currentcolor null setcolor currentcolor", "<<>> null"},
      {"/Pattern setcolorspace 5 setcolor", "5 !typecheck"},
      {"/Pattern setcolorspace << >> setcolor", "<<>> !typecheck"},
      {"/Pattern setcolorspace setcolor", "!stackunderflow"},
  };
  run_cases(ps, cases);
  ASSERT_EQ(ps.result("/Pattern setcolorspace C setcolor C /Implementation get"), "1");
  EXPECT_EQ(ps.ctx().gstate.pattern, std::optional<std::uint32_t>(1));
  EXPECT_FALSE(ps.ctx().gstate.pattern_color);
  ASSERT_EQ(ps.result("[/Pattern /DeviceGray] setcolorspace 0.5 U setcolor U /Implementation get"), "0");
  EXPECT_EQ(ps.ctx().gstate.pattern, std::optional<std::uint32_t>(0));
  ASSERT_TRUE(ps.ctx().gstate.pattern_color);
  EXPECT_EQ(ps.ctx().gstate.pattern_color->rgb[0], 0.5);
  // A colour operator leaves the Pattern space and its pattern.
  ASSERT_EQ(ps.result("1 setgray currentcolorspace"), "[/DeviceGray]");
  EXPECT_FALSE(ps.ctx().gstate.pattern);
}

TEST(ColorOps, SpotComponentsAndTintTable) {
  Ps ps;
  GraphicsState& gs = ps.ctx().gstate;
  ASSERT_EQ(ps.result("[/Separation /Spot /DeviceRGB {dup dup}] setcolorspace"), "");
  ASSERT_TRUE(gs.tint_table);
  EXPECT_EQ(gs.tint_table->inputs, 1u);
  EXPECT_EQ(gs.tint_table->outputs, 3u);
  EXPECT_FALSE(gs.color_components);
  ASSERT_EQ(ps.result("2 setcolor"), "");
  EXPECT_EQ(gs.color_components, (std::vector<double>{1.0}));
  // Discarded first, also when setcolor then fails.
  ASSERT_EQ(ps.result("(a) setcolor"), "(a) !typecheck");
  EXPECT_FALSE(gs.color_components);
  // A failing transform: the components are the new ones, the colour the old.
  ASSERT_EQ(ps.result("[/Separation /S /DeviceGray {pop stop}] setcolorspace"), "");
  EXPECT_FALSE(gs.tint_table);
  EXPECT_EQ(ps.result("{0.75 setcolor} stopped currentgray"), "true 0.0");
  EXPECT_EQ(gs.color_components, (std::vector<double>{0.75}));

  // The colorant names: a name's text, anything else empty.
  ASSERT_EQ(ps.result("[/Separation (Spot) /DeviceCMYK {pop 0 0 0 1}] setcolorspace"), "");
  const auto& sep = std::get<ColorSpace::Separation>(gs.color_space.v);
  EXPECT_TRUE(sep.name.empty());
  EXPECT_EQ(sep.alt_components, 4u);
  ASSERT_EQ(ps.result("[/DeviceN [/Cyan (Orange) /Green] /DeviceCMYK {pop pop pop 0 0 0 0}] setcolorspace"), "");
  const auto& dn = std::get<ColorSpace::DeviceN>(gs.color_space.v);
  ASSERT_EQ(dn.names.size(), 3u);
  EXPECT_EQ(std::string(dn.names[0].begin(), dn.names[0].end()), "Cyan");
  EXPECT_TRUE(dn.names[1].empty());
  EXPECT_EQ(dn.components, 3u);
  ASSERT_TRUE(gs.tint_table);
  EXPECT_EQ(gs.tint_table->grid_points, 17u);
  EXPECT_EQ(gs.tint_table->samples.size(), 17u * 17 * 17 * 4);

  // Another family drops neither; the array form of setcolorspace drops both
  // the components and (for a space without tints) the table.
  ASSERT_EQ(ps.result("1 0 0.5 setcolor"), "");
  EXPECT_EQ(gs.color_components, (std::vector<double>{1.0, 0.0, 0.5}));
  ASSERT_EQ(ps.result("[/DeviceGray] setcolorspace"), "");
  EXPECT_FALSE(gs.color_components);
  EXPECT_FALSE(gs.tint_table);
}

// The process channels a space paints under overprint (cyan 1, magenta 2,
// yellow 4, black 8): the colorants a spot space names, by their exact
// names, an Indexed space's base's, all four for CMYK, none for spaces
// whose colours are not inks.
TEST(ColorOps, PaintedChannelsOfASpace) {
  Ps ps;
  const struct {
    const char* space;
    std::uint8_t channels;
  } cases[] = {
      {"/DeviceGray", 0},
      {"/DeviceRGB", 0},
      {"/DeviceCMYK", 15},
      {"[/Indexed /DeviceCMYK 0 <00000000>]", 15},
      {"[/Indexed /DeviceRGB 0 <000000>]", 0},
      {"[/Separation /Magenta /DeviceCMYK {0 exch 0 0}]", 2},
      {"[/Separation /Black /DeviceGray {1 exch sub}]", 8},
      {"[/Separation /All /DeviceCMYK {dup dup dup}]", 15},
      {"[/Separation /magenta /DeviceCMYK {0 exch 0 0}]", 0},
      {"[/Separation /Gold /DeviceCMYK {0 exch 0.5 0}]", 0},
      {"[/DeviceN [/Cyan /Magenta] /DeviceCMYK {0 0}]", 3},
      {"[/DeviceN [/Yellow /Gold /Black] /DeviceRGB {pop pop pop 0 0 0}]", 12},
      {"[/DeviceN [/Gold /Silver] /DeviceCMYK {pop pop 0 0 0 0}]", 0},
      {"[/CIEBasedABC << /WhitePoint [0.9505 1 1.089] >>]", 0},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(ps.result(std::string(c.space) + " setcolorspace"), "") << c.space;
    EXPECT_EQ(vorn_ops::color_spaces::painted_channels(ps.ctx().gstate.color_space), c.channels) << c.space;
  }
}

TEST(ColorOps, EveryColourOperatorClearsThePattern) {
  Ps ps;
  GraphicsState& gs = ps.ctx().gstate;
  const char* programs[] = {
      "1 setgray", "0 0 0 setrgbcolor", "0 0 0 0 setcmykcolor", "0 0 0 sethsbcolor", "/DeviceRGB setcolorspace",
      "[/DeviceGray] setcolorspace", "/DeviceGray setcolorspace 0 setcolor",
      "[/Separation /S /DeviceGray {}] setcolorspace 0 setcolor"};
  for (const char* p : programs) {
    gs.pattern = 0;
    EXPECT_EQ(ps.result(p), "") << p;
    EXPECT_FALSE(gs.pattern) << p;
  }
  gs.pattern = 0;
  EXPECT_EQ(ps.result("(x) setgray"), "(x) !typecheck");
  EXPECT_TRUE(gs.pattern);
}

TEST(ColorOps, GsaveKeepsTheColourState) {
  Ps ps;
  EXPECT_EQ(ps.result("[/Indexed /DeviceRGB 1 <FF0000 0000FF>] setcolorspace gsave 0 setgray grestore "
                      "1 setcolor currentrgbcolor currentcolorspace 0 get"),
            "0.0 0.0 1.0 /Indexed");
}

// An instance of the ColorSpace category in the local resources: the
// array the program makes.
void define_default(Ps& ps, const char* key, const char* program) {
  Context& ctx = ps.ctx();
  const NameId cat = ctx.names.intern("ColorSpace");
  auto d = ctx.dicts.get(ctx.well_known_dicts.local_resources, cat);
  if (!d) {
    d = ctx.new_dict(4);
    ctx.dicts.put(ctx.well_known_dicts.local_resources, cat, *d);
  }
  ASSERT_EQ(ps.run(program), kStatusOk);
  ctx.dicts.put(d->entity(), ctx.names.intern(key), ctx.op_stack.peek());
  ctx.op_stack.clear();
}

TEST(ColorOps, UseCieColorStandIns) {
  Ps ps;
  Context& ctx = ps.ctx();
  const PsObject pd = ctx.new_dict(4);
  ctx.gstate.page_device = pd.entity();
  define_default(ps, "DefaultRGB", "[/CIEBasedABC << /WhitePoint [0.9505 1 1.089] /DecodeABC [{} {} {}] >>]");
  // Off until the page device says true.
  EXPECT_EQ(ps.result("/DeviceRGB setcolorspace currentcolorspace 0 get"), "/DeviceRGB");
  ctx.dicts.put(pd.entity(), ctx.names.intern("UseCIEColor"), PsObject::integer(1));
  EXPECT_EQ(ps.result("/DeviceRGB setcolorspace currentcolorspace 0 get"), "/DeviceRGB");
  ctx.dicts.put(pd.entity(), ctx.names.intern("UseCIEColor"), PsObject::boolean(true));
  const PsCase cases[] = {
      {"/DeviceRGB setcolorspace currentcolorspace 0 get", "/CIEBasedABC"},
      {"[/DeviceRGB] setcolorspace currentcolorspace 0 get", "/CIEBasedABC"},
      // The colour set stays; the space is the stand-in.
      {"1 0 0 setrgbcolor currentrgbcolor currentcolorspace 0 get", "1.0 0.0 0.0 /CIEBasedABC"},
      {"0.5 setgray currentcolorspace 0 get", "/DeviceGray"},
      {"0 0 0 1 setcmykcolor currentcolorspace 0 get", "/DeviceCMYK"},
      // Not for sethsbcolor, nor for the bases and alternates of other spaces.
      {"0 1 1 sethsbcolor currentcolorspace 0 get", "/DeviceRGB"},
      {"[/Indexed /DeviceRGB 0 (abc)] setcolorspace currentcolorspace 1 get", "/DeviceRGB"},
  };
  run_cases(ps, cases);
  define_default(ps, "DefaultGray", "[/DeviceRGB]");
  define_default(ps, "DefaultCMYK", "[/CIEBasedABC << >>]");  // no WhitePoint: unusable
  EXPECT_EQ(ps.result("0.5 setgray currentcolorspace 0 get currentgray"), "/DeviceRGB 0.49999999999999994");
  EXPECT_EQ(ps.result("0 0 0 1 setcmykcolor currentcolorspace 0 get"), "/DeviceCMYK");
  // A decode procedure that sets a device colour finds no stand-in while
  // its own space is being made: it runs 256 times, not 256 per level.
  define_default(ps, "DefaultGray",
                 "[/CIEBasedA << /WhitePoint [0.9505 1 1.089] /DecodeA {/n n 1 add def dup setgray} >>]");
  EXPECT_EQ(ps.result("/n 0 def 0.5 setgray n currentcolorspace 0 get"), "256 /CIEBasedA");
  // In global VM only the global resources count.
  EXPECT_EQ(ps.result("true setglobal /DeviceRGB setcolorspace currentcolorspace 0 get false setglobal"),
            "/DeviceRGB");
}

}  // namespace

namespace {

TEST(TransferOps, SampledWhenSet) {
  Ps ps;
  const GraphicsState& gs = ps.ctx().gstate;
  const PsCase cases[] = {
      {"currenttransfer", "{}"},
      {"{} settransfer currenttransfer", "{}"},
      {"{ } settransfer", ""},
      {"{1 exch sub} cvlit settransfer", "[1 exch sub] !typecheck"},
      {"settransfer", "!stackunderflow"},
      {"5 settransfer", "5 !typecheck"},
  };
  run_cases(ps, cases);
  EXPECT_FALSE(gs.transfer.single);
  // The identity, also written out, leaves no table.
  EXPECT_EQ(ps.result("{dup pop} settransfer"), "");
  EXPECT_FALSE(gs.transfer.single);
  EXPECT_EQ(ps.result("{1 exch sub} settransfer currenttransfer"), "{1 exch sub}");
  ASSERT_TRUE(gs.transfer.single);
  EXPECT_EQ(gs.transfer.single->front(), 1.0);
  EXPECT_EQ(gs.transfer.single->back(), 0.0);
  // Procedures share the stack: {0.5} leaves its 256 inputs.
  ps.result("{0.5} settransfer");
  EXPECT_EQ(ps.ctx().op_stack.size(), 256u);
  ASSERT_TRUE(gs.transfer.single);
  EXPECT_EQ((*gs.transfer.single)[17], 0.5);
  // Results are clamped; a non-number gives the input.
  EXPECT_EQ(ps.result("{pop 3} settransfer"), "");
  EXPECT_EQ((*gs.transfer.single)[0], 1.0);
  EXPECT_EQ(ps.result("{pop /x} settransfer"), "");
  EXPECT_FALSE(gs.transfer.single);
  // A failing procedure: stored, no new table.
  EXPECT_EQ(ps.result("{1 exch sub} settransfer {{pop stop} settransfer} stopped currenttransfer"),
            "true {pop stop}");
  ASSERT_TRUE(gs.transfer.single);
  EXPECT_EQ(gs.transfer.single->front(), 1.0);
}

}  // namespace
