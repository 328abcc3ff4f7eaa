// Shaders: stage selection, gradient stop handling and tables, linear
// gradient construction, patterns and opacity.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "pixmill/log.h"
#include "pixmill/pipeline/pipeline.h"
#include "pixmill/shaders.h"

using vorn_pixmill::Color;
using vorn_pixmill::FilterQuality;
using vorn_pixmill::Gradient;
using vorn_pixmill::GradientColor;
using vorn_pixmill::GradientStop;
using vorn_pixmill::Pixmap;
using vorn_pixmill::RasterPipelineBuilder;
using vorn_pixmill::Shader;
using vorn_pixmill::SpreadMode;
using vorn_pixmill::Stage;
using vorn_pixmill_path::Point;
using vorn_pixmill_path::Transform;

namespace {

constexpr float kShaderNaN = std::numeric_limits<float>::quiet_NaN();
const Color kRed{1, 0, 0, 1};
const Color kBlue{0, 0, 1, 1};

// Runs the shader into a fresh builder and returns the stages it pushed. With out given, the whole
// builder is replaced, so a test can reuse one variable for several shaders and nothing of the
// earlier one remains in its context.
std::vector<Stage> stages_of(const Shader& s, RasterPipelineBuilder* out = nullptr) {
  RasterPipelineBuilder b;
  EXPECT_TRUE(s.push_stages(b));
  // The stages are copied out first, because the move below may take the builder's list with it.
  std::vector<Stage> v(b.stages().begin(), b.stages().end());
  if (out) *out = std::move(b);
  return v;
}

std::vector<float> positions(const Gradient& g) {
  std::vector<float> v;
  for (const auto& s : g.stops) v.push_back(s.position);
  return v;
}

// Both transforms are the identity, which is why the stage lists expected from these gradients
// have no transform stage.
Gradient gradient(std::vector<GradientStop> stops, SpreadMode mode = SpreadMode::Pad) {
  return Gradient::make(std::move(stops), mode, Transform::identity(), Transform::identity());
}

struct Warnings {
  std::vector<std::string> seen;
  Warnings() {
    // The sink refers to this object, so it must outlive every logging call it is meant to catch;
    // the destructor then installs an empty sink.
    vorn_pixmill::log::set_sink([this](std::string_view t, std::string_view m) {
      seen.push_back(std::string(t) + ": " + std::string(m));
    });
  }
  ~Warnings() { vorn_pixmill::log::set_sink({}); }
};

}  // namespace

TEST(SolidShader, PushesItsPremultipliedColour) {
  RasterPipelineBuilder b;
  // The colour channels are multiplied by alpha, so 0.5 green at alpha 0.5 becomes 0.25. The
  // expected integers are the floats times 255, rounded: 127.5 gives 128, 63.75 gives 64, and
  // 382.5 in the out of range case gives 383.
  EXPECT_EQ(stages_of(Shader::SolidColor{Color{1, 0.5f, 0, 0.5f}}, &b), std::vector<Stage>{Stage::uniform_color});
  EXPECT_EQ(b.context.solid.r, 0.5f);
  EXPECT_EQ(b.context.solid.g, 0.25f);
  EXPECT_EQ(b.context.solid.a, 0.5f);
  EXPECT_EQ(b.context.solid.rgba, (std::array<std::uint16_t, 4>{128, 64, 0, 128}));
  // Alpha 1 takes the channels as they are, even out of range.
  stages_of(Shader::SolidColor{Color{1.5f, 0, 0, 1}}, &b);
  EXPECT_EQ(b.context.solid.r, 1.5f);
  EXPECT_EQ(b.context.solid.rgba[0], 383);
}

TEST(Gradient, EndStopsAndPositions) {
  // Neither end is covered by the input, so a copy of the first colour is added at 0 and one of
  // the last at 1, making four stops out of two. Their gaps of 0.25, 0.5 and 0.25 are not even.
  const Gradient g = gradient({{0.25f, kRed}, {0.75f, kBlue}});
  EXPECT_EQ(positions(g), (std::vector<float>{0, 0.25f, 0.75f, 1}));
  EXPECT_EQ(g.stops[0].color, kRed);
  EXPECT_EQ(g.stops[3].color, kBlue);
  EXPECT_TRUE(g.all_opaque);
  EXPECT_FALSE(g.evenly_spaced);

  // Out of order positions are raised; NaN counts as 1; the last is 1.
  EXPECT_EQ(positions(gradient({{0, kRed}, {0.6f, kBlue}, {0.4f, kRed}, {1, kBlue}})),
            (std::vector<float>{0, 0.6f, 0.6f, 1}));
  // Once NaN has become 1, the 0.5 after it is out of order and is raised to 1 as well.
  EXPECT_EQ(positions(gradient({{0, kRed}, {kShaderNaN, kBlue}, {0.5f, kRed}, {1, kBlue}})),
            (std::vector<float>{0, 1, 1, 1}));
  // 1.5 is limited to 1, and since the first stop is at 0 and the last ends at 1, no end stops are
  // added.
  EXPECT_EQ(positions(gradient({{0, kRed}, {1.5f, kBlue}, {2.0f, kRed}})), (std::vector<float>{0, 1, 1, 1}));
  EXPECT_FALSE(gradient({{0, kRed}, {1, Color{0, 0, 1, 0.5f}}}).all_opaque);
}

TEST(Gradient, EvenSpacing) {
  struct Case {
    float middle;
    bool even;
  };
  // Spacing is compared with a tolerance: being off by 0.0001 still counts as even, being off by
  // 0.01 does not.
  for (const Case c : {Case{0.5f, true}, Case{0.5001f, true}, Case{0.51f, false}}) {
    const Gradient g = gradient({{0, kRed}, {c.middle, kBlue}, {1, kRed}});
    EXPECT_EQ(g.evenly_spaced, c.even) << c.middle;
    // With uneven stops and Pad, no pad stage: the table's end entries
    // handle t outside 0..1.
    const auto st = stages_of(Shader::LinearGradient{g});
    const bool has_pad = std::find(st.begin(), st.end(), Stage::pad_x1) != st.end();
    EXPECT_EQ(has_pad, c.even) << c.middle;
  }
}

TEST(Gradient, StageLists) {
  // Two stops: the two-stop stage, padded; opaque, so no premultiply.
  EXPECT_EQ(stages_of(Shader::LinearGradient{gradient({{0, kRed}, {1, kBlue}})}),
            (std::vector<Stage>{Stage::seed_shader, Stage::pad_x1, Stage::evenly_spaced_2_stop_gradient}));
  // Each departure from the plain case shows in the list: the transforms add a transform stage,
  // Reflect replaces the pad stage and the translucent stop adds premultiply. Device x = 4 goes to
  // 2 by the inverse scale and then to 3 by the translation; in the opposite order it would be
  // 2.5.
  const Gradient translucent =
      Gradient::make({{0, kRed}, {1, Color{0, 0, 1, 0.5f}}}, SpreadMode::Reflect, Transform::from_scale(2, 2),
                     Transform::from_translate(1, 0));
  RasterPipelineBuilder b;
  EXPECT_EQ(stages_of(Shader::LinearGradient{translucent}, &b),
            (std::vector<Stage>{Stage::seed_shader, Stage::transform, Stage::reflect_x1,
                                Stage::evenly_spaced_2_stop_gradient, Stage::premultiply}));
  // Device to unit space: the inverse of the gradient transform, then the
  // unit transform.
  EXPECT_EQ(b.context.transform, (Transform{0.5f, 0, 0, 0.5f, 1, 0}));
  // The colour is t · factor + bias, where factor is the end colour minus the start colour and
  // bias is the start colour. At t = 1 this gives (0, 0, 1, 0.5), which is not premultiplied,
  // hence the last stage above.
  EXPECT_EQ(b.context.two_stop.factor, (GradientColor{-1, 0, 1, -0.5f}));
  EXPECT_EQ(b.context.two_stop.bias, (GradientColor{1, 0, 0, 1}));

  // The uneven middle stop calls for the general gradient stage. Repeat keeps its tiling stage
  // here, unlike Pad, because the table's end entries cannot wrap t.
  const auto repeat = stages_of(Shader::LinearGradient{gradient({{0, kRed}, {0.3f, kBlue}, {1, kRed}}, SpreadMode::Repeat)});
  EXPECT_EQ(repeat, (std::vector<Stage>{Stage::seed_shader, Stage::repeat_x1, Stage::gradient}));
}

TEST(Gradient, Tables) {
  {
    // (0.25 red, 0.75 blue): [const red from 0, red→blue from 0.25, const
    // blue from 0.75].
    RasterPipelineBuilder b;
    stages_of(Shader::LinearGradient{gradient({{0.25f, kRed}, {0.75f, kBlue}})}, &b);
    const auto& t = b.context.gradient;
    ASSERT_EQ(t.len, 3u);
    EXPECT_EQ(t.t_values, (std::vector<float>{0, 0.25f, 0.75f}));
    // The colour tables are padded to 16 entries although only len of them are in use; entry 3,
    // the first unused one, is zero.
    EXPECT_EQ(t.factors.size(), 16u);
    EXPECT_EQ(t.biases.size(), 16u);
    EXPECT_EQ(t.factors[0], GradientColor{});
    EXPECT_EQ(t.biases[0], (GradientColor{1, 0, 0, 1}));
    // Red falls from 1 to 0 over a width of 0.5, so its slope is -2, and the bias is the colour at
    // 0.25 less slope times 0.25: 1 + 0.5 = 1.5 for red and 0 - 0.5 = -0.5 for blue. At t = 0.75
    // this gives 0 red and 1 blue, meeting the next entry.
    EXPECT_EQ(t.factors[1], (GradientColor{-2, 0, 2, 0}));
    EXPECT_EQ(t.biases[1], (GradientColor{1.5f, 0, -0.5f, 1}));
    EXPECT_EQ(t.biases[2], (GradientColor{0, 0, 1, 1}));
    EXPECT_EQ(t.factors[3], GradientColor{});
  }
  {
    // A hard stop at 0.5 has no entry of its own: t = 0.5 takes the colour
    // after it.
    const Color green{0, 1, 0, 1};
    RasterPipelineBuilder b;
    stages_of(Shader::LinearGradient{gradient({{0, kRed}, {0.5f, kBlue}, {0.5f, green}, {1, kRed}})}, &b);
    const auto& t = b.context.gradient;
    ASSERT_EQ(t.len, 4u);
    // After the first value come 0, 0.5 and 1. Two of them are at most 0.5, so t = 0.5 picks entry
    // 2, while t = 0.49 picks entry 1.
    EXPECT_EQ(t.t_values, (std::vector<float>{0, 0, 0.5f, 1}));
    // The entry chosen for t = 0.5: the number of t values after the first
    // that are at most 0.5.
    EXPECT_EQ(t.biases[2], (GradientColor{-1, 2, 0, 1}));  // green at 0.5: (0.5·2 − 1, 0.5·−2 + 2)
    EXPECT_EQ(t.factors[2], (GradientColor{2, -2, 0, 0}));
  }
}

TEST(LinearGradient, Construction) {
  const Transform id = Transform::identity();
  // No stops means no shader, while a single stop gives a solid colour, whatever its position.
  EXPECT_FALSE(Shader::LinearGradient::make({0, 0}, {1, 0}, {}, SpreadMode::Pad, id));
  const auto one = Shader::LinearGradient::make({0, 0}, {1, 0}, {{0.3f, kBlue}}, SpreadMode::Pad, id);
  ASSERT_TRUE(one && one->get_if<Shader::SolidColor>());
  EXPECT_EQ(one->get_if<Shader::SolidColor>()->color, kBlue);
  const float inf = std::numeric_limits<float>::infinity();
  // Infinite points are refused, as is a transform without an inverse. The long line below is 6e19
  // long, which f32 can hold, but its square of 3.6e39 exceeds the f32 maximum of about 3.4e38.
  EXPECT_FALSE(Shader::LinearGradient::make({0, 0}, {inf, 0}, {{0, kRed}, {1, kBlue}}, SpreadMode::Pad, id));
  EXPECT_FALSE(Shader::LinearGradient::make({0, 0}, {1, 0}, {{0, kRed}, {1, kBlue}}, SpreadMode::Pad,
                                            Transform::from_scale(0, 1)));
  // A long line whose squared length overflows f32 still has a length.
  EXPECT_TRUE(Shader::LinearGradient::make({-3e19f, 0}, {3e19f, 0}, {{0, kRed}, {1, kBlue}}, SpreadMode::Pad, id));

  // start maps to t = 0 and end to t = 1.
  const auto g = Shader::LinearGradient::make({10, 20}, {13, 24}, {{0, kRed}, {1, kBlue}}, SpreadMode::Pad, id);
  ASSERT_TRUE(g);
  const Transform& unit = g->get_if<Shader::LinearGradient>()->gradient.unit_transform;
  const Point a = unit.map_point({10, 20});
  const Point b = unit.map_point({13, 24});
  // The offset from start is (-4, 3), and -4 · 3 + 3 · 4 = 0, so the point has the same t as
  // start.
  const Point side = unit.map_point({6, 23});  // perpendicular to the line through start
  EXPECT_NEAR(a.x, 0, 1e-6);
  EXPECT_NEAR(a.y, 0, 1e-6);
  EXPECT_NEAR(b.x, 1, 1e-6);
  EXPECT_NEAR(b.y, 0, 1e-6);
  EXPECT_NEAR(side.x, 0, 1e-6);
}

TEST(LinearGradient, DegenerateLines) {
  const Transform id = Transform::identity();
  const std::vector<GradientStop> bw = {{0, Color{0, 0, 0, 1}}, {1, Color{1, 1, 1, 1}}};
  // The points are about 0.000001 apart, which counts as no line at all. Repeat would cycle
  // through all the colours within that length, so the result is their average, here mid grey.
  const auto avg = Shader::LinearGradient::make({5, 5}, {5.000001f, 5}, bw, SpreadMode::Repeat, id);
  ASSERT_TRUE(avg && avg->get_if<Shader::SolidColor>());
  EXPECT_EQ(avg->get_if<Shader::SolidColor>()->color, (Color{0.5f, 0.5f, 0.5f, 1}));
  // With Pad the last stop's colour fills the plane instead of an average.
  const auto pad = Shader::LinearGradient::make({5, 5}, {5, 5}, bw, SpreadMode::Pad, id);
  EXPECT_EQ(pad->get_if<Shader::SolidColor>()->color, (Color{1, 1, 1, 1}));
  // Stops short of the ends weigh their end colours: red on 0..0.5 with a
  // ramp to blue over 0.5..1 averages to 3/4 red, 1/4 blue.
  const auto part = Shader::LinearGradient::make({0, 0}, {0, 0}, {{0.5f, kRed}, {1, kBlue}}, SpreadMode::Reflect,
                                                 Transform::from_scale(0, 0));
  ASSERT_TRUE(part);  // a degenerate line needs no invertible transform
  EXPECT_EQ(part->get_if<Shader::SolidColor>()->color, (Color{0.75f, 0, 0.25f, 1}));
  // Stops out of order can push the average out of range; it is clamped.
  // Here red weighs 0.5·(0.1 − 0.9) = −0.4 and blue 1.4.
  const auto odd = Shader::LinearGradient::make({0, 0}, {0, 0}, {{0.9f, kBlue}, {0.5f, kRed}, {0.1f, kBlue}},
                                                SpreadMode::Repeat, id);
  // The weights of -0.4 and 1.4 still add up to 1, so alpha stays 1 while red is clamped to 0 and
  // blue to 1.
  const Color c = odd->get_if<Shader::SolidColor>()->color;
  EXPECT_TRUE(c.is_valid());
  EXPECT_EQ(c.r, 0.0f);
  EXPECT_EQ(c.b, 1.0f);
}

TEST(Gradient, NonInvertibleTransformDrawsNothing) {
  // Installed before the gradient is made, so a message from either make or push_stages is seen.
  // Comparing the whole list also checks that the warning comes just once.
  Warnings w;
  // Gradient::make accepts a transform without an inverse and the failure shows when the stages
  // are pushed, whereas Shader::LinearGradient::make refuses one for a line of usable length.
  const Gradient g = Gradient::make({{0, kRed}, {1, kBlue}}, SpreadMode::Pad, Transform::from_scale(0, 1), {});
  RasterPipelineBuilder b;
  EXPECT_FALSE(Shader(Shader::LinearGradient{g}).push_stages(b));
  EXPECT_EQ(w.seen, (std::vector<std::string>{"vorn_pixmill::shaders::gradient: failed to invert a gradient "
                                              "transform. Nothing will be rendered"}));
}

TEST(RadialGradient, StageSelection) {
  struct Case {
    std::optional<float> focal;
    std::vector<Stage> before;  // after seed_shader, before tiling
    bool masked;
  };
  // The focal value selects the conical stage: none gives a simple radial gradient, 1 within a
  // small tolerance the on-circle form, larger values the well-behaved form and smaller ones the
  // greater form. All but the simple and well-behaved forms need a mask for degenerate pixels.
  const Case cases[] = {
      {std::nullopt, {Stage::xy_to_radius}, false},
      {1.0f, {Stage::xy_to_2pt_conical_focal_on_circle, Stage::mask_2pt_conical_degenerates}, true},
      {1.0001f, {Stage::xy_to_2pt_conical_focal_on_circle, Stage::mask_2pt_conical_degenerates}, true},
      {2.0f, {Stage::xy_to_2pt_conical_well_behaved}, false},
      {0.5f, {Stage::xy_to_2pt_conical_greater, Stage::mask_2pt_conical_degenerates}, true},
  };
  for (const Case& c : cases) {
    Shader::RadialGradient r{gradient({{0, kRed}, {1, Color{0, 0, 1, 0.5f}}}), c.focal};
    RasterPipelineBuilder b;
    const auto st = stages_of(r, &b);
    std::vector<Stage> want = {Stage::seed_shader};
    want.insert(want.end(), c.before.begin(), c.before.end());
    want.insert(want.end(), {Stage::pad_x1, Stage::evenly_spaced_2_stop_gradient, Stage::premultiply});
    // The mask is applied after the colour stages, so it acts on finished, premultiplied colour.
    if (c.masked) want.push_back(Stage::apply_vector_mask);
    EXPECT_EQ(st, want) << (c.focal ? *c.focal : -1.0f);
    // The context holds the reciprocal, so a focal value of 0.5 gives 2; without one it stays at
    // 1.
    EXPECT_EQ(b.context.conical.p0, c.focal ? 1.0f / *c.focal : 1.0f);
  }
}

TEST(PatternShader, Sampling) {
  auto image = Pixmap::make(4, 2);
  auto pattern = [&](Transform ts, FilterQuality q, SpreadMode m = SpreadMode::Pad, float opacity = 1.0f) {
    return Shader::Pattern{image->as_ref(), ts, opacity, q, m};
  };
  // An inverse that is a pure translation samples with Nearest whatever the
  // quality.
  RasterPipelineBuilder b;
  // The pattern transform is inverted to go from device to image space, which flips the signs of
  // the translation. Pad adds no tiling stage before gather.
  EXPECT_EQ(stages_of(pattern(Transform::from_translate(-10.5f, -3.25f), FilterQuality::Bicubic), &b),
            (std::vector<Stage>{Stage::seed_shader, Stage::transform, Stage::gather}));
  EXPECT_EQ(b.context.transform, Transform::from_translate(10.5f, 3.25f));
  // The limits come from the 4 by 2 image: the scale is the width, and the inverse scale is 1 / 2
  // for the height.
  EXPECT_EQ(b.context.limit_x.scale, 4.0f);
  EXPECT_EQ(b.context.limit_y.inv_scale, 0.5f);

  EXPECT_EQ(stages_of(pattern(Transform::identity(), FilterQuality::Bilinear, SpreadMode::Repeat)),
            (std::vector<Stage>{Stage::seed_shader, Stage::repeat, Stage::gather}));
  EXPECT_EQ(stages_of(pattern(Transform::from_translate(1, 1), FilterQuality::Nearest, SpreadMode::Reflect)),
            (std::vector<Stage>{Stage::seed_shader, Stage::transform, Stage::reflect, Stage::gather}));
  EXPECT_EQ(stages_of(pattern(Transform::from_scale(2, 2), FilterQuality::Bilinear, SpreadMode::Repeat), &b),
            (std::vector<Stage>{Stage::seed_shader, Stage::transform, Stage::bilinear}));
  // Bilinear has no separate tiling stage, so the spread mode and the inverse size, 1 / 4 for the
  // width, reach it through the sampler context.
  EXPECT_EQ(b.context.sampler.inv_width, 0.25f);
  EXPECT_EQ(b.context.sampler.spread_mode, SpreadMode::Repeat);
  // Bicubic weights can be negative, so a result may overshoot the pixels it came from; the two
  // clamp stages bring it back into range.
  EXPECT_EQ(stages_of(pattern(Transform::from_scale(2, 2), FilterQuality::Bicubic)),
            (std::vector<Stage>{Stage::seed_shader, Stage::transform, Stage::bicubic, Stage::clamp_0, Stage::clamp_a}));

  // Opacity ends the colour stages with scale_1_float.
  EXPECT_EQ(stages_of(pattern(Transform::identity(), FilterQuality::Nearest, SpreadMode::Pad, 0.5f), &b).back(),
            Stage::scale_1_float);
  EXPECT_EQ(b.context.coverage, 0.5f);

  // Created only now, so the list holds nothing from the patterns above.
  Warnings w;
  RasterPipelineBuilder bad;
  EXPECT_FALSE(Shader(pattern(Transform::from_scale(0, 0), FilterQuality::Nearest)).push_stages(bad));
  // A failed push leaves no stages behind in the builder.
  EXPECT_TRUE(bad.stages().empty());
  EXPECT_EQ(w.seen, (std::vector<std::string>{"vorn_pixmill::shaders::pattern: failed to invert a pattern "
                                              "transform. Nothing will be rendered"}));
}

TEST(Shader, ApplyOpacity) {
  // The calls act on one shader, so their effects add up. Factors above 1 and NaN leave alpha
  // alone, and a negative factor counts as 0; that case comes last because alpha cannot recover
  // from 0. Halving a float is exact here, so 0.4f can be compared directly.
  Shader solid(Shader::SolidColor{Color{1, 1, 1, 0.8f}});
  solid.apply_opacity(2.0f);
  EXPECT_EQ(solid.get_if<Shader::SolidColor>()->color.a, 0.8f);
  solid.apply_opacity(kShaderNaN);
  EXPECT_EQ(solid.get_if<Shader::SolidColor>()->color.a, 0.8f);
  solid.apply_opacity(0.5f);
  EXPECT_EQ(solid.get_if<Shader::SolidColor>()->color.a, 0.4f);
  solid.apply_opacity(-1.0f);
  EXPECT_EQ(solid.get_if<Shader::SolidColor>()->color.a, 0.0f);

  Shader lin(Shader::LinearGradient{gradient({{0, kRed}, {1, kBlue}})});
  ASSERT_TRUE(lin.is_opaque());
  // The factor goes into the alpha of each stop, and the gradient stops being opaque.
  lin.apply_opacity(0.5f);
  EXPECT_FALSE(lin.is_opaque());
  EXPECT_EQ(lin.get_if<Shader::LinearGradient>()->gradient.stops[1].color.a, 0.5f);
  // A factor of 1 changes nothing and must not mark the translucent gradient as opaque again.
  lin.apply_opacity(1.0f);
  EXPECT_FALSE(lin.is_opaque());

  auto image = Pixmap::make(1, 1);
  Shader pat(Shader::Pattern{image->as_ref(), Transform::identity(), 0.5f, FilterQuality::Nearest, SpreadMode::Pad});
  // A pattern keeps opacity in a field of its own, so the factors multiply: 0.5 · 0.5 = 0.25.
  pat.apply_opacity(0.5f);
  EXPECT_EQ(pat.get_if<Shader::Pattern>()->opacity, 0.25f);
}
