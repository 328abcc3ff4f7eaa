/*
 * Checks colour records: interpolation in sampled tint tables, colorant names mapped to CMYK
 * masks, transfer functions, conversion to CMYK and copies of image colour spaces. Each test
 * builds its own records and compares the results with values worked out by hand. ramp_1d supplies
 * the table for the larger one-dimensional lookups and for the colour space copy.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "graphics/color.h"
#include "graphics/paint_records.h"

using namespace vorn_graphics;

namespace {
// Grid point i holds the pair (i, 2i), stored side by side, so a lookup at x gives p = x * (n - 1)
// in the first slot and 2p in the second. A wrong cell or fraction thus shows directly in the
// output.
TintLookupTable ramp_1d(uint32_t n) {
  TintLookupTable t;
  t.inputs = 1;
  t.outputs = 2;
  t.grid_points = n;
  for (uint32_t i = 0; i < n; ++i) {
    t.samples.push_back(static_cast<float>(i));
    t.samples.push_back(static_cast<float>(i) * 2.0f);
  }
  return t;
}
}  // namespace

TEST(TintLookup, OneDimensionalCellsAndEnds) {
  const TintLookupTable t = ramp_1d(256);
  float out[4] = {-1, -1, -1, -1};
  t.lookup_1d(1.0f, out);  // cell 254 with f = 1
  EXPECT_EQ(out[0], 255.0f);
  EXPECT_EQ(out[1], 510.0f);
  EXPECT_EQ(out[2], -1.0f);  // only `outputs` slots are written
  t.lookup_1d(0.0f, out);
  EXPECT_EQ(out[0], 0.0f);
  // p = 0.5 * 255 = 127.5, so cell 127 with fraction 0.5.
  t.lookup_1d(0.5f, out);
  EXPECT_FLOAT_EQ(out[0], 127.5f);
}

TEST(TintLookup, OneDimensionalExtrapolates) {
  const TintLookupTable t = ramp_1d(3);  // samples 0, 1, 2
  float out[4];
  t.lookup_1d(1.5f, out);  // p = 3, cell 1, f = 2
  EXPECT_FLOAT_EQ(out[0], 3.0f);
  t.lookup_1d(-0.5f, out);  // p = -1, cell 0, f = -1
  EXPECT_FLOAT_EQ(out[0], -1.0f);
  t.lookup_1d(NAN, out);  // NaN index gives cell 0; the fraction stays NaN
  EXPECT_TRUE(std::isnan(out[0]));
}

TEST(TintLookup, ZeroOutputsWritesNothing) {
  TintLookupTable t;
  t.outputs = 0;
  float out[4] = {7, 7, 7, 7};
  t.lookup_1d(0.3f, out);
  EXPECT_EQ(out[0], 7.0f);
}

TEST(TintLookup, MultiDimensional) {
  // Two inputs on a 33-point grid; sample value = 100*i + j.
  TintLookupTable t;
  t.inputs = 2;
  t.outputs = 1;
  t.grid_points = 33;
  // The second input varies fastest: point (i, j) sits at index 33*i + j, the order the lookup has
  // to use too.
  for (int i = 0; i < 33; ++i)
    for (int j = 0; j < 33; ++j) t.samples.push_back(static_cast<float>(100 * i + j));
  float in[2] = {0.5f, 0.5f};
  float out[1];
  t.lookup_nd(in, out);
  // 0.5 * 32 = 16 on both axes, which is a grid point, so the result is exactly 1600 + 16.
  EXPECT_EQ(out[0], 1616.0f);
  float in2[2] = {1.0f, 0.25f};
  t.lookup_nd(in2, out);
  EXPECT_FLOAT_EQ(out[0], 3208.0f);
}

TEST(TintLookup, MultiDimensionalShortSamplesCountZero) {
  TintLookupTable t;
  t.inputs = 2;
  t.outputs = 1;
  t.grid_points = 2;
  t.samples = {1.0f, 1.0f};  // the upper row (index 2, 3) is missing
  // The first input lies midway between the rows, the second on column 0: 0.5 * 1 from sample 0
  // plus 0.5 * 0 for the missing sample 2.
  float in[2] = {0.5f, 0.0f};
  float out[1];
  t.lookup_nd(in, out);
  EXPECT_FLOAT_EQ(out[0], 0.5f);
}

TEST(TintLookup, ZeroInputsCopiesFirstSample) {
  TintLookupTable t;
  t.inputs = 0;
  t.outputs = 3;
  t.samples = {0.25f, 0.5f, 0.75f};
  float out[3];
  t.lookup_nd({}, out);
  EXPECT_EQ(out[0], 0.25f);
  EXPECT_EQ(out[2], 0.75f);
}

TEST(ChannelNames, ExactCaseSensitiveNames) {
  struct Case { const char* name; uint8_t mask; };
  // The masks are single bits, and All is their sum, 1 + 2 + 4 + 8. An unknown name gives 0 rather
  // than an error.
  for (const Case& c : {Case{"Cyan", 1}, Case{"Magenta", 2}, Case{"Yellow", 4}, Case{"Black", 8},
                        Case{"All", 15}, Case{"cyan", 0}, Case{"None", 0}, Case{"PANTONE 185", 0},
                        Case{"", 0}}) {
    EXPECT_EQ(cmyk_channel_for_name(c.name), c.mask) << c.name;
  }
}

TEST(TransferState, HasFunctions) {
  TransferState s;
  EXPECT_FALSE(s.has_functions());
  // The array is present but its four pointers are null, which still counts as no functions.
  s.per_component = std::array<SharedDoubles, 4>{};
  EXPECT_FALSE(s.has_functions());
  (*s.per_component)[2] = std::make_shared<std::vector<double>>(std::vector<double>{0, 1});
  EXPECT_TRUE(s.has_functions());
  TransferState t;
  // Presence of the pointer decides, not its contents: an empty vector counts as a function.
  t.single = std::make_shared<std::vector<double>>();
  EXPECT_TRUE(t.has_functions());
}

TEST(DeviceColor, ToCmyk) {
  struct Case { Rgb rgb; Cmyk cmyk; };
  // k is the smallest of 1-r, 1-g and 1-b, and is taken off the other three. Gray 0.5 has three
  // complements of 0.5, so k takes 0.5 and leaves 0 for the rest.
  for (const Case& c : {Case{{1, 0, 0}, {0, 1, 1, 0}}, Case{{0.5, 0.5, 0.5}, {0, 0, 0, 0.5}},
                        Case{{0, 0, 0}, {0, 0, 0, 1}}, Case{{1, 1, 1}, {0, 0, 0, 0}}}) {
    DeviceColor d;
    d.rgb = c.rgb;
    EXPECT_EQ(d.to_cmyk(), c.cmyk);
  }
  DeviceColor g = DeviceColor::from_gray(0.25);
  EXPECT_FALSE(g.cmyk.has_value());
  EXPECT_FALSE(g.reserved_cmyk.has_value());
  EXPECT_EQ(g.to_cmyk(), (Cmyk{0, 0, 0, 0.75}));
  DeviceColor native;
  // A stored cmyk is returned in place of one worked out from rgb, and is not clamped to 0..1.
  native.cmyk = Cmyk{1.5, -0.2, 0.3, 2.0};
  EXPECT_EQ(native.to_cmyk(), (Cmyk{1.5, -0.2, 0.3, 2.0}));
  DeviceColor withnan;
  withnan.rgb = {NAN, 0.25, 0.5};  // the NaN operand is ignored for k
  const Cmyk k = withnan.to_cmyk();
  EXPECT_DOUBLE_EQ(k[3], 0.5);
}

TEST(ImageColorSpace, CopyOwnsBaseAndSharesTables) {
  auto tint = std::make_shared<const TintLookupTable>(ramp_1d(2));
  ImageColorSpace::Separation sep;
  sep.name = "Spot";
  sep.alternate = ImageColorSpace(ImageColorSpace::DeviceCMYK{});
  sep.tint = tint;
  ImageColorSpace::Indexed idx;
  idx.lookup = {1, 2, 3};
  idx.hival = 2;
  idx.base = ImageColorSpace(std::move(sep));
  const ImageColorSpace a(std::move(idx));
  ImageColorSpace b = a;
  EXPECT_EQ(b.kind(), 4u);
  auto& bi = std::get<ImageColorSpace::Indexed>(b.v);
  const auto& ai = std::get<ImageColorSpace::Indexed>(a.v);
  // The copy has its own base and lookup bytes, so the write to bi.lookup below cannot reach a.
  // The const tint table is shared by pointer instead.
  EXPECT_NE(bi.base.get(), ai.base.get());
  EXPECT_NE(bi.lookup.data(), ai.lookup.data());
  const auto& bs = std::get<ImageColorSpace::Separation>(bi.base->v);
  EXPECT_EQ(bs.tint.get(), tint.get());
  EXPECT_EQ(bs.alternate->kind(), 2u);
  bi.lookup[0] = 9;
  EXPECT_EQ(ai.lookup[0], 1);
}
