// Stage arithmetic in both precisions: blends, coverage, memory, tiling,
// gradient lookup, conical masks and image sampling, each stage called on a
// run state set up by hand.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "pixmill/pipeline/highp.h"
#include "pixmill/pipeline/lowp.h"

namespace lowp = vorn_pixmill::pipeline::lowp;
namespace highp = vorn_pixmill::pipeline::highp;
namespace lanes = vorn_pixmill::pipeline::lanes;
using vorn_pixmill::DestinationView;
using vorn_pixmill::GradientColor;
using vorn_pixmill::StageContext;

namespace {

// Fed to stages to pin down what they do with unordered input: a stored channel becomes 0, a
// gather coordinate selects the first column or row, and a conical t is masked out.
constexpr float kStageNaN = std::numeric_limits<float>::quiet_NaN();

// Integer lanes can be compared exactly, so equality is defaulted here. The float counterpart has
// none, and tests check its channels one by one with a suitable tolerance.
struct Rgba16 {
  std::uint16_t r, g, b, a;
  bool operator==(const Rgba16&) const = default;
};
struct RgbaF {
  float r, g, b, a;
};

// Lets the test framework print lane values when a comparison fails. It has to be in the same
// namespace as Rgba16 to be found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& os, const Rgba16& c) {
  return os << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}

// A 16-bit run state whose every lane holds source s and destination d.
struct Low {
  StageContext ctx;
  lowp::Pipeline p;
  Low(Rgba16 s, Rgba16 d) {
    // Points into this same object, so a Low must not be copied or moved: the copy's pipeline
    // would still refer to the context of the original.
    p.ctx = &ctx;
    p.r = lanes::splat<lanes::u16x16>(s.r);
    p.g = lanes::splat<lanes::u16x16>(s.g);
    p.b = lanes::splat<lanes::u16x16>(s.b);
    p.a = lanes::splat<lanes::u16x16>(s.a);
    p.dr = lanes::splat<lanes::u16x16>(d.r);
    p.dg = lanes::splat<lanes::u16x16>(d.g);
    p.db = lanes::splat<lanes::u16x16>(d.b);
    p.da = lanes::splat<lanes::u16x16>(d.a);
    // All 16 lanes are in use, a full chunk. Tests of the partial forms lower this value
    // afterwards.
    p.tail = 16;
  }
  Rgba16 src(int lane = 0) const { return {p.r[lane], p.g[lane], p.b[lane], p.a[lane]}; }
  // Shader stages need 16 floats, which do not fit in one 16-bit register. They are split over p.r
  // and p.g, so after this call those two no longer hold colour channels.
  void set_x(const float (&x)[16]) {
    lanes::f32x16 v;
    for (int i = 0; i < 16; ++i) v[i] = x[i];
    lanes::split(v, p.r, p.g);
  }
  // Reassembles the floats that split or a shader stage left in the two registers; reading p.r
  // alone would give meaningless halves.
  float x(int lane) const { return lanes::join(p.r, p.g)[lane]; }
};

// The float form has 8 lanes, and each register holds whole values, so coordinates can be put into
// p.r and p.g directly without splitting. It holds a pointer to its own context too and must stay
// in place.
struct High {
  StageContext ctx;
  highp::Pipeline p;
  High(RgbaF s, RgbaF d) {
    p.ctx = &ctx;
    p.r = lanes::splat<lanes::f32x8>(s.r);
    p.g = lanes::splat<lanes::f32x8>(s.g);
    p.b = lanes::splat<lanes::f32x8>(s.b);
    p.a = lanes::splat<lanes::f32x8>(s.a);
    p.dr = lanes::splat<lanes::f32x8>(d.r);
    p.dg = lanes::splat<lanes::f32x8>(d.g);
    p.db = lanes::splat<lanes::f32x8>(d.b);
    p.da = lanes::splat<lanes::f32x8>(d.a);
    p.tail = 8;
  }
  RgbaF src(int lane = 0) const { return {p.r[lane], p.g[lane], p.b[lane], p.a[lane]}; }
};

// The pipeline's quick form of division by 255. It is exact for products with 255: 255·127 gives
// (32385 + 255) >> 8 = 127. Other products can differ from rounding: 200·127 / 255 is 99.6 and
// gives 100, while 1 already gives 1.
int div255(int v) { return (v + 255) >> 8; }

}  // namespace

TEST(LowpStages, PorterDuffAndArithmetic) {
  struct Case {
    lowp::StageFn stage;
    const char* name;
    Rgba16 s, d, out;
  };
  // Each row gives source, destination and result. Some results by hand: plus clamps 200 + 100 to
  // 255, destination_in gives (25600 + 255) >> 8 = 100, screen gives 256 − 64 = 192, and xor of
  // two opaque colours leaves nothing.
  const Case cases[] = {
      // div255(255·127) = 127.
      {lowp::source_over, "source_over", {128, 0, 0, 128}, {0, 0, 255, 255}, {128, 0, 127, 255}},
      {lowp::plus, "plus", {200, 100, 0, 200}, {100, 100, 50, 255}, {255, 200, 50, 255}},
      {lowp::clear, "clear", {10, 20, 30, 40}, {50, 60, 70, 80}, {0, 0, 0, 0}},
      {lowp::difference, "difference", {90, 40, 200, 255}, {90, 40, 200, 255}, {0, 0, 0, 255}},
      {lowp::destination_in, "destination_in", {0, 0, 0, 128}, {200, 100, 0, 255},
       {Rgba16{std::uint16_t(div255(200 * 128)), std::uint16_t(div255(100 * 128)), 0,
               std::uint16_t(div255(255 * 128))}}},
      {lowp::screen, "screen", {255, 0, 128, 255}, {0, 255, 128, 255},
       {255, 255, std::uint16_t(256 - div255(128 * 128)), 255}},
      {lowp::multiply, "multiply", {255, 128, 0, 255}, {128, 128, 128, 255},
       {128, std::uint16_t(div255(128 * 128)), 0, 255}},
      {lowp::darken, "darken", {50, 200, 0, 255}, {100, 100, 100, 255}, {50, 100, 0, 255}},
      {lowp::lighten, "lighten", {50, 200, 0, 255}, {100, 100, 100, 255}, {100, 200, 100, 255}},
      {lowp::xor_, "xor", {0, 0, 0, 255}, {100, 100, 100, 255}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Low l(c.s, c.d);
    // A stage returns true to let the chunk go on; mask_u8, tested further down, returns false to
    // end it.
    EXPECT_TRUE(c.stage(l.p));
    EXPECT_EQ(l.src(), c.out) << c.name;
    // The last lane is checked as well as the first, so a stage that handled just part of the
    // vector would fail.
    EXPECT_EQ(l.src(15), c.out) << c.name;
  }
}

TEST(LowpStages, TransparentSourceOverKeepsEveryDestination) {
  for (int d = 0; d < 256; ++d) {
    const auto v = static_cast<std::uint16_t>(d);
    Low l({0, 0, 0, 0}, {v, v, v, v});
    lowp::source_over(l.p);
    // With no source alpha the destination is weighted by 255, and div255(255·d) must return d
    // itself. For 200 that is (51000 + 255) >> 8 = 200; a loss of one here would darken pixels on
    // every transparent draw.
    ASSERT_EQ(l.src(), (Rgba16{v, v, v, v})) << d;
  }
}

TEST(LowpStages, SeparableModesMatchTheirFormulas) {
  // Overlay and hard light are one div255 of the whole sum; compare with
  // the formula in plain integers over a grid of premultiplied pairs.
  auto overlay_ref = [](int s, int d, int sa, int da, bool hard) {
    // The two modes share one formula and differ in which colour picks the branch: the source for
    // hard light, the destination for overlay. Equality belongs to the low branch in both.
    const bool low = hard ? 2 * s <= sa : 2 * d <= da;
    const int tail = low ? 2 * s * d : sa * da - 2 * (da - d) * (sa - s);
    // Rounding happens once, on the full sum. Dividing the three terms separately could be off by
    // one against the stage.
    return div255(s * (255 - da) + d * (255 - sa) + tail);
  };
  for (int sa : {0, 77, 200, 255}) {
    for (int da : {0, 128, 255}) {
      // Stops at sa, and the loop below at da, so the pairs stay valid premultiplied colour. For
      // sa = 77 the values are 0, 17, 34, 51 and 68.
      for (int s = 0; s <= sa; s += 17) {
        for (int d = 0; d <= da; d += 15) {
          const auto S = static_cast<std::uint16_t>(s), D = static_cast<std::uint16_t>(d);
          const auto SA = static_cast<std::uint16_t>(sa), DA = static_cast<std::uint16_t>(da);
          Low o({S, S, S, SA}, {D, D, D, DA});
          lowp::overlay(o.p);
          ASSERT_EQ(o.src().r, overlay_ref(s, d, sa, da, false)) << s << " " << d << " " << sa << " " << da;
          ASSERT_EQ(o.src().a, sa + div255(da * (255 - sa)));
          // Needs a fresh state, because the stage before has overwritten the source registers
          // with its result.
          Low h({S, S, S, SA}, {D, D, D, DA});
          lowp::hard_light(h.p);
          ASSERT_EQ(h.src().r, overlay_ref(s, d, sa, da, true));
          Low e({S, S, S, SA}, {D, D, D, DA});
          lowp::exclusion(e.p);
          // Exclusion rounds the product first and doubles it afterwards. For s = 17 and d = 15,
          // div255(255) = 1 and the result is 17 + 15 − 2 = 30.
          ASSERT_EQ(e.src().r, s + d - 2 * div255(s * d));
        }
      }
    }
  }
}

TEST(LowpStages, Coverage) {
  // Clear followed by lerp at coverage 128/255 keeps div255(d·127).
  Low l({90, 90, 90, 90}, {200, 100, 50, 255});
  // The context holds coverage as a float from 0 to 1, which the stage turns into a lane value,
  // here 128. The clear zeroes the source first, so the lerp leaves (100, 50, 25, 127).
  l.ctx.coverage = 128.0f * (1.0f / 255.0f);
  lowp::clear(l.p);
  lowp::lerp_1_float(l.p);
  EXPECT_EQ(l.src(), (Rgba16{std::uint16_t(div255(200 * 127)), std::uint16_t(div255(100 * 127)),
                             std::uint16_t(div255(50 * 127)), std::uint16_t(div255(255 * 127))}));

  Low s({200, 100, 50, 255}, {0, 0, 0, 0});
  s.ctx.coverage = 0.5f;  // lane value 128
  lowp::scale_1_float(s.p);
  EXPECT_EQ(s.src(), (Rgba16{std::uint16_t(div255(200 * 128)), std::uint16_t(div255(100 * 128)),
                             std::uint16_t(div255(50 * 128)), std::uint16_t(div255(255 * 128))}));

  // The pair coverage of a one-lane chunk one past the shift is pixels[1].
  Low pair({255, 255, 255, 255}, {0, 0, 0, 0});
  pair.p.pair = {{10, 200}, 1, 5};
  pair.p.dx = 3;
  pair.p.dy = 3;  // offset = 1·3 + 3 − 5 = 1
  // One lane in use, because the pair has no value after pixels[1]. The other lanes must come back
  // with zero coverage, which the check on lane 1 confirms.
  pair.p.tail = 1;
  lowp::scale_u8(pair.p);
  EXPECT_EQ(pair.src(0).a, 200);
  EXPECT_EQ(pair.src(1).a, 0);

  // The clip mask ends a chunk whose coverage is all zero.
  std::vector<std::uint8_t> clip(32, 0);
  clip[20] = 9;
  Low m({255, 255, 255, 255}, {0, 0, 0, 0});
  m.p.clip = {clip, 32};
  // The first chunk covers mask columns 0 to 15, all zero, so the stage reports that nothing is
  // left to draw.
  EXPECT_FALSE(lowp::mask_u8(m.p));
  m.p.dx = 16;
  // Lanes 0 to 4 now cover columns 16 to 20, and the one non-zero value, at column 20, falls in
  // lane 4. One such lane is enough for the chunk to go on.
  m.p.tail = 5;
  EXPECT_TRUE(lowp::mask_u8(m.p));
  EXPECT_EQ(m.src(4).a, div255(255 * 9));
  EXPECT_EQ(m.src(3).a, 0);
}

TEST(LowpStages, MemoryStages) {
  std::vector<std::uint8_t> px(4 * 20);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 3);
  const std::vector<std::uint8_t> before = px;
  Low l({0, 0, 0, 0}, {0, 0, 0, 0});
  l.p.dst = DestinationView{px, 20};
  // Offsets are in pixels of 4 bytes: lane 0 reads from byte 8, and lane 15 reads pixel 17, whose
  // alpha is byte 71.
  l.p.dx = 2;
  lowp::load_dst(l.p);
  EXPECT_EQ(l.p.dr[0], px[8]);
  EXPECT_EQ(l.p.da[15], px[4 * 17 + 3]);
  // The 16-bit store writes the low byte of each lane, unclamped.
  l.p.r = lanes::splat<lanes::u16x16>(0x1ff);
  // Three lanes from dx = 2 write the pixels 2, 3 and 4, bytes 8 to 19. The last two checks look
  // at the pixels on either side of that range.
  l.p.tail = 3;
  lowp::store_tail(l.p);
  EXPECT_EQ(px[8], 0xff);
  EXPECT_EQ(px[16], 0xff);
  EXPECT_EQ(px[20], before[20]);  // the fourth pixel is untouched
  EXPECT_EQ(px[4], before[4]);
}

TEST(HighpStages, Blends) {
  {
    // Red and alpha add up to 1.2 and are clamped to 1, while green reaches 0.8 and stays as it
    // is.
    High h({0.8f, 0.4f, 0.0f, 0.8f}, {0.4f, 0.4f, 0.2f, 0.4f});
    highp::plus(h.p);
    EXPECT_EQ(h.src().r, 1.0f);
    EXPECT_EQ(h.src().a, 1.0f);
    EXPECT_FLOAT_EQ(h.src().g, 0.8f);
  }
  {
    High h({0.3f, 0.6f, 0.9f, 1.0f}, {0.3f, 0.6f, 0.9f, 1.0f});
    highp::difference(h.p);
    EXPECT_EQ(h.src().r, 0.0f);
    EXPECT_EQ(h.src().g, 0.0f);
    EXPECT_EQ(h.src().a, 1.0f);
  }
  {
    // Clear, then lerp at 0.5: every destination channel halves.
    High h({0.5f, 0.5f, 0.5f, 0.5f}, {0.8f, 0.4f, 0.2f, 1.0f});
    // Halving a float loses nothing, so the results can be compared for exact equality.
    h.ctx.coverage = 0.5f;
    highp::clear(h.p);
    highp::lerp_1_float(h.p);
    EXPECT_EQ(h.src().r, 0.4f);
    EXPECT_EQ(h.src().g, 0.2f);
    EXPECT_EQ(h.src().a, 0.5f);
  }
  {
    // d = 0 is tested before s = sa: the result is s·inv(da).
    High h({0.6f, 0.6f, 0.6f, 0.6f}, {0.0f, 0.0f, 0.0f, 0.5f});
    highp::color_dodge(h.p);
    // Here s = sa holds too. Had that been tested first, the result would have been s + d·(1 − sa)
    // = 0.6 instead of 0.3.
    EXPECT_FLOAT_EQ(h.src().r, 0.6f * 0.5f);
  }
}

TEST(HighpStages, DodgeAndBurnWithinOneByte) {
  // Compare with the formulas in double, exact division for the reciprocal.
  auto burn = [](double s, double d, double sa, double da) {
    // The order of these two tests matters when both hold: a full destination wins over a zero
    // source. The s == 0 test then guards the division by s below.
    if (d == da) return d + s * (1 - da);
    if (s == 0) return d * (1 - sa);
    return sa * (da - std::min(da, (da - d) * sa / s)) + s * (1 - da) + d * (1 - sa);
  };
  auto dodge = [](double s, double d, double sa, double da) {
    if (d == 0) return s * (1 - da);
    // Guards the division by sa − s on the next line, just as the d == 0 test above must come
    // first to match the stage.
    if (s == sa) return s + d * (1 - sa);
    return sa * std::min(da, d * sa / (sa - s)) + s * (1 - da) + d * (1 - sa);
  };
  for (float sa : {0.25f, 0.6f, 1.0f}) {
    for (float da : {0.3f, 1.0f}) {
      for (int i = 0; i <= 8; ++i) {
        for (int j = 0; j <= 8; ++j) {
          // At i = 8 this gives exactly sa and at i = 0 exactly 0, and d reaches da and 0 in the
          // same way. The equality branches of both formulas are therefore really taken.
          const float s = sa * i / 8.0f;
          const float d = da * j / 8.0f;
          High b({s, s, s, sa}, {d, d, d, da});
          highp::color_burn(b.p);
          EXPECT_NEAR(b.src().r, burn(s, d, sa, da), 1.0 / 255) << s << " " << d << " " << sa << " " << da;
          EXPECT_FLOAT_EQ(b.src().a, sa + da * (1 - sa));
          High g({s, s, s, sa}, {d, d, d, da});
          highp::color_dodge(g.p);
          EXPECT_NEAR(g.src().r, dodge(s, d, sa, da), 1.0 / 255) << s << " " << d << " " << sa << " " << da;
        }
      }
    }
  }
}

TEST(HighpStages, SoftLightBranches) {
  auto ref = [](double s, double d, double sa, double da) {
    // The fourth pair below has a transparent destination, so the ratio needs this guard. All the
    // terms with d or da then vanish and the source value 0.3 remains.
    const double m = da > 0 ? d / da : 0;
    const double s2 = 2 * s, m4 = 4 * m;
    const double dark_src = d * (sa + (s2 - sa) * (1 - m));
    const double dark_dst = (m4 * m4 + m4) * (m - 1) + 7 * m;
    const double lite_dst = std::sqrt(m) - m;
    const double lite_src = d * sa + da * (s2 - sa) * (4 * d <= da ? dark_dst : lite_dst);
    return s * (1 - da) + d * (1 - sa) + (s2 <= sa ? dark_src : lite_src);
  };
  // Each of the three branches: dark source, light source over a dark or a
  // light destination.
  const RgbaF pairs[][2] = {{{0.1f, 0.1f, 0.1f, 1.0f}, {0.5f, 0.5f, 0.5f, 1.0f}},
                            {{0.9f, 0.9f, 0.9f, 1.0f}, {0.1f, 0.1f, 0.1f, 1.0f}},
                            {{0.9f, 0.9f, 0.9f, 1.0f}, {0.7f, 0.7f, 0.7f, 1.0f}},
                            {{0.3f, 0.3f, 0.3f, 0.5f}, {0.0f, 0.0f, 0.0f, 0.0f}}};
  for (const auto& pr : pairs) {
    High h(pr[0], pr[1]);
    highp::soft_light(h.p);
    EXPECT_NEAR(h.src().r, ref(pr[0].r, pr[1].r, pr[0].a, pr[1].a), 1e-6) << pr[0].r << " " << pr[1].r;
  }
}

TEST(HighpStages, NonSeparableModesOnGreys) {
  // These modes mix the channels with each other. Grey over grey has no hue or saturation to
  // transfer, so each of the four must return equal channels within 0..1.
  for (auto stage : {highp::hue, highp::saturation, highp::color, highp::luminosity}) {
    High h({0.25f, 0.25f, 0.25f, 1.0f}, {0.75f, 0.75f, 0.75f, 1.0f});
    stage(h.p);
    const RgbaF c = h.src();
    EXPECT_EQ(c.a, 1.0f);
    EXPECT_NEAR(c.r, c.g, 1e-6);
    EXPECT_NEAR(c.g, c.b, 1e-6);
    EXPECT_GE(c.r, 0.0f);
    EXPECT_LE(c.r, 1.0f);
  }
  // A grey source's luminance under cyan gives (−0.6, 0.4, 0.4) before
  // clipping; clip_color pulls it toward its luminance, nothing negative.
  High h({0.1f, 0.1f, 0.1f, 1.0f}, {0.0f, 1.0f, 1.0f, 1.0f});
  highp::luminosity(h.p);
  const RgbaF c = h.src();
  EXPECT_GE(c.r, 0.0f);
  EXPECT_LT(c.r, 1e-6f);
  // Clipping scales the distance from the luminance 0.1 by 0.1 / (0.1 + 0.6). Green moves from 0.4
  // to 0.1 + 0.3·0.1/0.7, about 0.143, and red from −0.6 to 0.
  EXPECT_NEAR(c.g, 0.1f + 0.3f * 0.1f / 0.7f, 1e-6);
  EXPECT_NEAR(0.3f * c.r + 0.59f * c.g + 0.11f * c.b, 0.1f, 1e-6);  // luminance kept
}

TEST(HighpStages, StoreRoundsHalfToEven) {
  // Find channel values whose product with 255 is exactly 2.5 and 3.5.
  auto exact = [](float product) {
    // The rounded quotient need not multiply back to exactly the wanted product, so the loop steps
    // through neighbouring floats toward it. The limit of 64 steps ends the search if no float
    // fits, and the assertions below would then fail.
    float v = product / 255.0f;
    for (int k = 0; k < 64 && v * 255.0f != product; ++k) {
      v = std::nextafter(v, v * 255.0f < product ? 1.0f : 0.0f);
    }
    return v;
  };
  const float v25 = exact(2.5f);
  const float v35 = exact(3.5f);
  ASSERT_EQ(v25 * 255.0f, 2.5f);
  ASSERT_EQ(v35 * 255.0f, 3.5f);
  // Filled with 7, so a stored 0 can be told apart from a byte that was not written.
  std::vector<std::uint8_t> px(32, 7);
  // The products 2.5 and 3.5 lie halfway between integers and go to the even neighbours 2 and 4.
  // Rounding halves up would give 3 for the first.
  High h({v25, v35, kStageNaN, 1.5f}, {0, 0, 0, 0});
  h.p.dst = DestinationView{px, 8};
  highp::store(h.p);
  EXPECT_EQ(px[0], 2);
  EXPECT_EQ(px[1], 4);
  EXPECT_EQ(px[2], 0);    // NaN
  EXPECT_EQ(px[3], 255);  // clamped
  // Loading then storing gives back every byte.
  for (int i = 0; i < 32; ++i) px[i] = static_cast<std::uint8_t>(i * 8 + 1);
  const std::vector<std::uint8_t> before = px;
  highp::load_dst(h.p);
  // load_dst fills the destination registers, but store writes the source registers, so the values
  // have to be moved across in between.
  highp::move_destination_to_source(h.p);
  highp::store(h.p);
  EXPECT_EQ(px, before);
}

TEST(Stages, TilingInBothPrecisions) {
  struct Case {
    float in, reflect, repeat;
  };
  // Reflect has a period of 2 and repeat a period of 1: −3.5 becomes 0.5 in both. At exactly 1
  // they differ, since reflect keeps 1 and repeat wraps to 0.
  const Case cases[] = {{1.25f, 0.75f, 0.25f}, {-0.25f, 0.25f, 0.75f}, {0.5f, 0.5f, 0.5f},
                        {2.0f, 0.0f, 0.0f},    {-3.5f, 0.5f, 0.5f},   {1.0f, 1.0f, 0.0f}};
  for (const Case& c : cases) {
    Low l({0, 0, 0, 0}, {0, 0, 0, 0});
    float x[16];
    for (float& v : x) v = c.in;
    l.set_x(x);
    lowp::reflect_x1(l.p);
    EXPECT_EQ(l.x(0), c.reflect) << c.in;
    // The coordinates are set again before each stage, because tiling overwrites them in place.
    l.set_x(x);
    lowp::repeat_x1(l.p);
    EXPECT_EQ(l.x(7), c.repeat) << c.in;
    l.set_x(x);
    lowp::pad_x1(l.p);
    EXPECT_EQ(l.x(9), std::min(std::max(c.in, 0.0f), 1.0f));

    High h({c.in, 0, 0, 0}, {0, 0, 0, 0});
    highp::reflect_x1(h.p);
    EXPECT_EQ(h.p.r[0], c.reflect) << c.in;
    High r({c.in, 0, 0, 0}, {0, 0, 0, 0});
    highp::repeat_x1(r.p);
    EXPECT_EQ(r.p.r[3], c.repeat) << c.in;
  }

  // Pixel tiling over a width of 4.
  High h({5.5f, -0.5f, 0, 0}, {0, 0, 0, 0});
  // The tile size and its reciprocal, 1/4. With repeat, 5.5 becomes 5.5 − 4 = 1.5 and −0.5 becomes
  // 3.5.
  h.ctx.limit_x = {4.0f, 0.25f};
  h.ctx.limit_y = {4.0f, 0.25f};
  highp::repeat(h.p);
  EXPECT_EQ(h.p.r[0], 1.5f);
  EXPECT_EQ(h.p.g[0], 3.5f);
  High f({5.5f, -0.5f, 0, 0}, {0, 0, 0, 0});
  f.ctx.limit_x = {4.0f, 0.25f};
  f.ctx.limit_y = {4.0f, 0.25f};
  highp::reflect(f.p);
  // Mirrored tiling repeats after 8 pixels: 5.5 lies in the mirrored half and becomes 8 − 5.5 =
  // 2.5, while −0.5 folds over zero to 0.5.
  EXPECT_EQ(f.p.r[0], 2.5f);
  EXPECT_EQ(f.p.g[0], 0.5f);
}

TEST(Stages, SeedAndTransform) {
  Low l({0, 0, 0, 0}, {0, 0, 0, 0});
  l.p.dx = 32;
  l.p.dy = 7;
  // Maps x to 2x − 1 and leaves y alone. Seeding uses pixel centres, so lane 0 starts at 32.5 and
  // ends at 64, and lane 15 goes from 47.5 to 94.
  l.ctx.transform = {2.0f, 0.0f, 0.0f, 1.0f, -1.0f, 0.0f};
  lowp::seed_shader(l.p);
  lowp::transform(l.p);
  EXPECT_EQ(l.x(0), 2.0f * 32.5f - 1.0f);
  EXPECT_EQ(l.x(15), 2.0f * 47.5f - 1.0f);
  EXPECT_EQ(lanes::join(l.p.b, l.p.a)[3], 7.5f);

  // The registers start at 9 so that the checks show seeding really sets them: x and y in r and g,
  // 1 in b, and 0 in a and the destination.
  High h({9, 9, 9, 9}, {9, 9, 9, 9});
  h.p.dx = 8;
  h.p.dy = 1;
  highp::seed_shader(h.p);
  EXPECT_EQ(h.p.r[7], 15.5f);
  EXPECT_EQ(h.p.g[7], 1.5f);
  EXPECT_EQ(h.p.b[0], 1.0f);
  EXPECT_EQ(h.p.a[0], 0.0f);
  EXPECT_EQ(h.p.da[0], 0.0f);
}

TEST(Stages, GradientLookup) {
  // Entries: constant 0.1 from 0, a ramp 2t − 0.25 from 0.25, constant 0.9
  // from 0.75.
  auto fill = [](StageContext& ctx) {
    ctx.gradient.len = 3;
    ctx.gradient.factors = {{}, {2.0f, 2.0f, 2.0f, 0.0f}, {}};
    ctx.gradient.biases = {{0.1f, 0.1f, 0.1f, 1.0f}, {-0.25f, -0.25f, -0.25f, 1.0f}, {0.9f, 0.9f, 0.9f, 1.0f}};
    // Pads both tables to 16 entries; len still counts just the three real ones. This has to
    // follow the assignments above, which set the size back to three.
    ctx.gradient.factors.resize(16);
    ctx.gradient.biases.resize(16);
    ctx.gradient.t_values = {0.0f, 0.25f, 0.75f};
  };
  // A value equal to a threshold belongs to the entry that starts there: 0.25 already uses the
  // ramp, 2·0.25 − 0.25 = 0.25, while 0.2499 still gets the constant 0.1.
  const float ts[8] = {-1.0f, 0.0f, 0.2499f, 0.25f, 0.5f, 0.75f, 2.0f, kStageNaN};
  const float expect[8] = {0.1f, 0.1f, 0.1f, 0.25f, 0.75f, 0.9f, 0.9f, 0.1f};
  High h({0, 0, 0, 0}, {0, 0, 0, 0});
  fill(h.ctx);
  for (int i = 0; i < 8; ++i) h.p.r[i] = ts[i];
  highp::gradient(h.p);
  for (int i = 0; i < 8; ++i) {
    if (std::isnan(ts[i])) {
      // Even a constant entry returns NaN here, because its zero factor is multiplied by t before
      // the bias is added.
      EXPECT_TRUE(std::isnan(h.p.r[i]));  // f32 results stay unclamped
    } else {
      EXPECT_FLOAT_EQ(h.p.r[i], expect[i]) << ts[i];
      EXPECT_EQ(h.p.a[i], 1.0f);
    }
  }

  // The 16-bit form converts to lanes: colour clamped to 0..1, alpha not.
  Low l({0, 0, 0, 0}, {0, 0, 0, 0});
  fill(l.ctx);
  // Out-of-range biases for the first entry, which t = −1 selects. Red −0.5 clamps to 0, green 2
  // to 255, blue gives 127.5 + 0.5 = 128, and alpha stays unclamped at 1.5·255 + 0.5 = 383.
  l.ctx.gradient.biases[0] = {-0.5f, 2.0f, 0.5f, 1.5f};
  float x[16] = {};
  for (int i = 0; i < 8; ++i) x[i] = ts[i];
  l.set_x(x);
  lowp::gradient(l.p);
  EXPECT_EQ(l.src(0), (Rgba16{0, 255, 128, 383}));
  EXPECT_EQ(l.src(3).r, 64);  // 0.25·255 + 0.5 = 64.25
  EXPECT_EQ(l.src(4).r, 191);
  EXPECT_EQ(l.src(5).r, 230);
}

TEST(HighpStages, ConicalMask) {
  High h({0, 0, 0, 0}, {0, 0, 0, 0});
  const float ts[8] = {-1.0f, 0.0f, kStageNaN, 0.5f, 1.0f, -0.0f, 3.0f, 1e-30f};
  for (int i = 0; i < 8; ++i) h.p.r[i] = ts[i];
  highp::mask_2pt_conical_degenerates(h.p);
  // A lane is usable only if t > 0. Zero, negative zero and NaN all fail that comparison, while a
  // value as tiny as 1e-30 passes.
  const bool usable[8] = {false, false, false, true, true, false, true, true};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(h.ctx.conical.mask[i], usable[i] ? 0xffffffffu : 0u) << i;
    EXPECT_EQ(h.p.r[i], usable[i] ? ts[i] : 0.0f) << i;
  }
  // The mask stays in the context between the two stages, so the colours can be replaced here by
  // known values and the masking read off directly: unusable lanes drop to 0 in colour and alpha.
  h.p.r = lanes::splat<lanes::f32x8>(0.5f);
  h.p.a = lanes::splat<lanes::f32x8>(1.0f);
  highp::apply_vector_mask(h.p);
  EXPECT_EQ(h.p.a[0], 0.0f);
  EXPECT_EQ(h.p.a[3], 1.0f);
  EXPECT_EQ(h.p.r[2], 0.0f);
  EXPECT_EQ(h.p.r[6], 0.5f);

  High c({3.0f, 4.0f, 0, 0}, {0, 0, 0, 0});
  highp::xy_to_radius(c.p);
  EXPECT_EQ(c.p.r[0], 5.0f);
  High w({3.0f, 4.0f, 0, 0}, {0, 0, 0, 0});
  w.ctx.conical.p0 = 0.5f;
  highp::xy_to_2pt_conical_well_behaved(w.p);
  // The radius 5 less x·p0 = 3·0.5 gives 3.5.
  EXPECT_EQ(w.p.r[0], 3.5f);
  High o({2.0f, 2.0f, 0, 0}, {0, 0, 0, 0});
  highp::xy_to_2pt_conical_focal_on_circle(o.p);
  // For a focal point on the circle the result is x + y²/x, here 2 + 4/2 = 4.
  EXPECT_EQ(o.p.r[0], 4.0f);
}

TEST(HighpStages, ImageSampling) {
  // A 3×2 image: row 0 is grey levels 10, 20, 30; row 1 levels 40, 50, 60.
  std::vector<std::uint8_t> img;
  for (int v : {10, 20, 30, 40, 50, 60}) img.insert(img.end(), {std::uint8_t(v), std::uint8_t(v), std::uint8_t(v), 255});
  auto with_image = [&img](High& h) {
    h.p.source = img;
    h.p.source_width = 3;
    h.p.source_height = 2;
    // The stride counts pixels, not bytes: 3 for rows of 12 bytes.
    h.p.source_stride = 3;
  };

  High g({0, 0, 0, 0}, {0, 0, 0, 0});
  with_image(g);
  // Each coordinate is clamped into the image and then truncated. So 3.0 and 1e30 read the last
  // column, −5 the first, y = 2.0 the last row, and NaN column or row 0.
  const float xs[8] = {0.5f, 3.0f, -5.0f, kStageNaN, 2.999f, 1.5f, 1e30f, 0.0f};
  const float ys[8] = {0.5f, 0.5f, 1.5f, 1.5f, 2.0f, kStageNaN, 0.0f, -1e30f};
  const int expect[8] = {10, 30, 40, 40, 60, 20, 30, 10};
  for (int i = 0; i < 8; ++i) {
    g.p.r[i] = xs[i];
    g.p.g[i] = ys[i];
  }
  highp::gather(g.p);
  for (int i = 0; i < 8; ++i) {
    // Uses the product with 1/255 instead of a division by 255, since the two can differ in the
    // last bit and the comparison is exact.
    EXPECT_EQ(g.p.r[i], static_cast<float>(expect[i]) * (1.0f / 255.0f)) << i;
    EXPECT_EQ(g.p.a[i], 1.0f);
  }

  // Bilinear halfway between the first two pixels of row 0.
  High b({1.0f, 0.5f, 0, 0}, {0, 0, 0, 0});
  with_image(b);
  b.ctx.sampler = {1.0f / 3, 0.5f, vorn_pixmill::SpreadMode::Pad};
  highp::bilinear(b.p);
  EXPECT_NEAR(b.p.r[0], 15.0f / 255, 1e-6);
  EXPECT_NEAR(b.p.a[0], 1.0f, 1e-6);

  // Bicubic weights sum to one: a flat image comes back flat.
  std::vector<std::uint8_t> flat(4 * 16, 100);
  // An off-centre position close to the image edges: the 4×4 neighbourhood extends past them, and
  // Repeat brings those samples back inside. If the weights did not sum to one, the flat level
  // would shift.
  High c({1.3f, 2.8f, 0, 0}, {0, 0, 0, 0});
  c.p.source = flat;
  c.p.source_width = 4;
  c.p.source_height = 4;
  c.p.source_stride = 4;
  c.ctx.sampler = {0.25f, 0.25f, vorn_pixmill::SpreadMode::Repeat};
  highp::bicubic(c.p);
  EXPECT_NEAR(c.p.r[0], 100.0f / 255, 1e-5);
}

TEST(StageTables, PlaceholdersAndForms) {
  int low_missing = 0;
  for (auto f : lowp::kStages) low_missing += f == &lowp::null_fn ? 1 : 0;
  // Entries of the 16-bit table that hold the placeholder have no 16-bit form. Adding or removing
  // such a form changes this count, so it has to be updated together with the table.
  EXPECT_EQ(low_missing, 19);
  int high_missing = 0;
  for (auto f : highp::kStages) high_missing += f == &highp::load_dst_u8 ? 1 : 0;
  // The float table uses load_dst_u8 as its placeholder instead of null_fn, and the count takes in
  // every entry that points to it, store_u8 among them.
  EXPECT_EQ(high_missing, 3);
  for (auto f : highp::kStages) EXPECT_NE(f, nullptr);
  EXPECT_EQ(lowp::kStages[static_cast<int>(vorn_pixmill::Stage::hue)], &lowp::null_fn);
  // The tables are indexed by the value of the stage, so their order must follow the enumeration.
  // Checking single entries by name catches a table that has the right counts but has shifted.
  EXPECT_EQ(lowp::kStages[static_cast<int>(vorn_pixmill::Stage::xor_)], &lowp::xor_);
  EXPECT_EQ(highp::kStages[static_cast<int>(vorn_pixmill::Stage::store_u8)], &highp::load_dst_u8);
}
