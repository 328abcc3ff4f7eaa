// Colours, premultiplication, byte and lane conversion, paints, shaders,
// blend-mode codes and lane rounding.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pixmill/blend_mode.h"
#include "pixmill/color.h"
#include "pixmill/painter.h"
#include "pixmill/wide.h"

using vorn_pixmill::BlendMode;
using vorn_pixmill::Color;
using vorn_pixmill::Paint;
using vorn_pixmill::PremultipliedColor;
using vorn_pixmill::Shader;
using vorn_pixmill::Stage;
namespace color = vorn_pixmill::color;
namespace blend_mode = vorn_pixmill::blend_mode;

namespace {
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
}  // namespace

TEST(Color, ByteConversion) {
  struct Case {
    float in;
    std::uint8_t out;
  };
  // 0.998·255 + 0.5 = 254.99 truncates to 254; 0.999 reaches 255.
  const Case cases[] = {{0.5f, 128},  {0.998f, 254}, {0.999f, 255}, {-0.1f, 0}, {1.2f, 255}, {0.0f, 0},
                        {1.0f, 255},  {kNaN, 0},     {kInf, 255}, {-kInf, 0},
                        {127.0f / 255.0f, 127}};
  // The finite results follow from x·255 + 0.5, limited to the byte range and cut down to an
  // integer: 0.5 gives 128.0 and so 128, while 127/255 gives 127.5 and comes back as 127.
  for (const Case& c : cases) EXPECT_EQ(color::to_byte(c.in), c.out) << c.in;
  EXPECT_EQ(color::to_lane_u16(1.0f), 255);
  EXPECT_EQ(color::to_lane_u16(0.5f), 128);
  // 300·255 is 76500, past the 16-bit range, so the lane stops at 65535 and does not wrap.
  EXPECT_EQ(color::to_lane_u16(300.0f), 65535);
  EXPECT_EQ(color::to_lane_u16(2.0f), 510);  // not limited to a byte
  EXPECT_EQ(color::to_lane_u16(kNaN), 0);
}

TEST(Color, Premultiply) {
  // Zero alpha clears the channels whatever the colour was. The parentheses keep the commas inside
  // the braces from splitting the macro's arguments.
  EXPECT_EQ((Color{1, 0.5f, 0, 0}).premultiply(), (PremultipliedColor{0, 0, 0, 0}));
  EXPECT_EQ((Color{0.25f, 0.5f, 0.75f, 1}).premultiply(), (PremultipliedColor{0.25f, 0.5f, 0.75f, 1}));
  // Channels are multiplied by alpha: 1·0.5 = 0.5 and 0.5·0.5 = 0.25. These values are exact in
  // binary, so no tolerance is needed.
  EXPECT_EQ((Color{1, 1, 0.5f, 0.5f}).premultiply(), (PremultipliedColor{0.5f, 0.5f, 0.25f, 0.5f}));
  // Non-finite products become 0, others are clamped; alpha is kept as is.
  EXPECT_EQ((Color{kNaN, kInf, 4, 0.5f}).premultiply(), (PremultipliedColor{0, 0, 1, 0.5f}));
  // With alpha exactly 1 the channels are taken unchanged.
  EXPECT_EQ((Color{1.5f, 0, 0, 1}).premultiply().r, 1.5f);
  // The stored 1.5 is limited only on the way to bytes, where 1.5·255 = 382.5 becomes 255.
  EXPECT_EQ((Color{1.5f, 0, 0, 1}).premultiply().to_color_u8().r, 255);
}

TEST(Color, Construction) {
  EXPECT_TRUE(Color::from_rgba(0, 0.5f, 1, 1));
  // One channel outside 0 to 1 refuses the whole colour; it is not clamped into range.
  EXPECT_FALSE(Color::from_rgba(0, 0.5f, 1.01f, 1));
  EXPECT_FALSE(Color::from_rgba(-0.01f, 0, 0, 1));
  EXPECT_FALSE(Color::from_rgba(kNaN, 0, 0, 1));
  EXPECT_EQ(Color::from_rgba8(255, 0, 51, 255), (Color{1, 0, 0.2f, 1}));
}

TEST(Paint, DefaultsAndSolidColor) {
  Paint p;
  EXPECT_EQ(p.blend_mode, BlendMode::SourceOver);
  EXPECT_TRUE(p.anti_alias);
  EXPECT_FALSE(p.force_high_precision);
  // A failure has to stop the test here, since the next line dereferences what get_if returns for
  // a solid colour.
  ASSERT_TRUE(p.is_solid_color());
  EXPECT_EQ(p.shader.get_if<Shader::SolidColor>()->color, Color::black());

  p.set_color_rgba8(255, 255, 255, 255);
  EXPECT_EQ(p.shader.get_if<Shader::SolidColor>()->color, (Color{1, 1, 1, 1}));
  p.set_color_rgba8(128, 0, 0, 255);
  EXPECT_EQ(p.shader.get_if<Shader::SolidColor>()->color.r, 0.50196081f);
  EXPECT_EQ(p.shader.get_if<Shader::SolidColor>()->color.r, 128.0f / 255.0f);

  // Replacing a gradient releases it.
  Shader::LinearGradient g;
  g.gradient.stops.resize(3);
  p.shader = g;
  EXPECT_FALSE(p.is_solid_color());
  p.set_color(Color::white());
  EXPECT_TRUE(p.is_solid_color());
}

TEST(Shader, Opacity) {
  EXPECT_TRUE(Shader().is_opaque());
  // 0.999 would convert to the byte 255, yet it counts as translucent: a solid colour's opacity is
  // judged on the float alpha.
  EXPECT_FALSE(Shader(Shader::SolidColor{Color{1, 1, 1, 0.999f}}).is_opaque());
  Shader::LinearGradient lg;
  lg.gradient.all_opaque = true;
  EXPECT_TRUE(Shader(lg).is_opaque());
  Shader::RadialGradient rg;
  rg.gradient.all_opaque = true;
  // The flag that makes a linear gradient opaque is not enough for a radial one, so opacity cannot
  // be inferred from the stops alone.
  EXPECT_FALSE(Shader(rg).is_opaque());
}

TEST(BlendMode, StageTable) {
  // Stage codes by blend-mode code; 255 for none.
  const std::uint8_t expect[29] = {26, 255, 1,  25, 21, 23, 19, 24, 20, 22, 18, 31, 29, 27, 30,
                                   39, 34,  38, 33, 32, 37, 40, 35, 36, 28, 41, 42, 43, 44};
  // The table is indexed by blend-mode code, so it needs an entry for each code below
  // kBlendModeCount; a new mode must add one.
  for (std::uint8_t code = 0; code < vorn_pixmill::kBlendModeCount; ++code) {
    const auto mode = blend_mode::from_code(code);
    ASSERT_TRUE(mode);
    const auto stage = blend_mode::to_stage(*mode);
    EXPECT_EQ(stage ? static_cast<int>(*stage) : 255, expect[code]) << int(code);
  }
  EXPECT_FALSE(blend_mode::to_stage(BlendMode::Source));
  EXPECT_EQ(blend_mode::to_stage(BlendMode::Destination), Stage::move_destination_to_source);
  EXPECT_EQ(blend_mode::to_stage(BlendMode::Multiply), Stage::multiply);
  // Stage codes and blend-mode codes are separate numberings: Multiply is mode 24 and stage 28,
  // while mode 28 is Luminosity with stage 44.
  EXPECT_EQ(static_cast<int>(*blend_mode::to_stage(BlendMode::Multiply)), 28);
  EXPECT_EQ(static_cast<int>(*blend_mode::to_stage(BlendMode::Screen)), 30);
  EXPECT_EQ(blend_mode::to_stage(BlendMode::Color), Stage::color);
  EXPECT_EQ(static_cast<int>(BlendMode::Multiply), 24);
  EXPECT_EQ(static_cast<int>(BlendMode::Luminosity), 28);
  EXPECT_FALSE(blend_mode::from_code(29));
  EXPECT_FALSE(blend_mode::from_code(255));
}

TEST(BlendMode, CoverageScalesSource) {
  int count = 0;
  for (std::uint8_t code = 0; code < vorn_pixmill::kBlendModeCount; ++code) {
    count += blend_mode::coverage_scales_source(*blend_mode::from_code(code)) ? 1 : 0;
  }
  // The total closes the set: seven modes answer true, and the seven listed below are all of them.
  EXPECT_EQ(count, 7);
  for (BlendMode m : {BlendMode::Destination, BlendMode::SourceOver, BlendMode::DestinationOver,
                      BlendMode::DestinationOut, BlendMode::SourceAtop, BlendMode::Xor, BlendMode::Plus}) {
    EXPECT_TRUE(blend_mode::coverage_scales_source(m)) << static_cast<int>(m);
  }
  EXPECT_FALSE(blend_mode::coverage_scales_source(BlendMode::Clear));
  EXPECT_FALSE(blend_mode::coverage_scales_source(BlendMode::Source));
  EXPECT_FALSE(blend_mode::coverage_scales_source(BlendMode::Multiply));
  EXPECT_FALSE(blend_mode::coverage_scales_source(BlendMode::Screen));
}

TEST(Wide, RoundHalfToEven) {
  const float in[] = {0.49f, -0.3f, 8388609.0f, 1.5f, 2.5f, -2.5f, 0.5f, -1.5f, 3.7f, -3.7f, kInf, 0.0f};
  const float out[] = {0.0f, -0.0f, 8388609.0f, 2.0f, 2.0f, -2.0f, 0.0f, -2.0f, 4.0f, -4.0f, kInf, 0.0f};
  // Twelve inputs fill three vectors of four. The arrays must keep a length divisible by four, or
  // in[i + 3] would read past the end.
  for (std::size_t i = 0; i < std::size(in); i += 4) {
    const float a[4] = {in[i], in[i + 1], in[i + 2], in[i + 3]};
    const auto r = vorn_pixmill::wide::f32x4::from_array(a).round();
    for (int k = 0; k < 4; ++k) {
      // 8388609 is 2^23 + 1, where floats are already whole. Rounding by adding and subtracting
      // 2^23 would turn it into 8388608, as the sum 16777217 has no float of its own.
      EXPECT_EQ(r[k], out[i + k]) << in[i + k];
      // Equality treats -0.0 and 0.0 as the same, so the sign is compared apart: -0.3 has to round
      // to -0.0.
      EXPECT_EQ(std::signbit(r[k]), std::signbit(out[i + k])) << in[i + k];
    }
  }
  const auto n = vorn_pixmill::wide::f32x4::splat(kNaN).round();
  EXPECT_TRUE(std::isnan(n[0]));
}
