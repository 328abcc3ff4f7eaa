#include <algorithm>
#include <cmath>

#include "pixmill/log.h"
#include "pixmill/pipeline/pipeline.h"
#include "pixmill/shaders.h"
#include "pixmill_path/scalar.h"

namespace vorn_pixmill {
namespace {

GradientColor to_gradient_color(const Color& c) noexcept { return GradientColor{c.r, c.g, c.b, c.a}; }

// clamp01 with non-finite values giving 0.
float clamp_t(float t) noexcept { return color::normalize(t); }

}  // namespace

Gradient Gradient::make(std::vector<GradientStop> stops, SpreadMode spread_mode,
                        vorn_pixmill_path::Transform transform, vorn_pixmill_path::Transform unit_transform) {
  if (stops.empty()) stops.push_back(GradientStop{0.0f, Color::transparent()});

  const bool dummy_first = stops.front().position != 0.0f;
  const bool dummy_last = stops.back().position != 1.0f;
  if (dummy_first) stops.insert(stops.begin(), GradientStop{0.0f, stops.front().color});
  if (dummy_last) stops.push_back(GradientStop{1.0f, stops.back().color});

  Gradient g;
  g.all_opaque = true;
  for (const GradientStop& s : stops) g.all_opaque = g.all_opaque && s.color.a == 1.0f;

  // Positions become non-decreasing within 0..1 and the last one exactly 1.
  const std::size_t start = dummy_first ? 0 : 1;
  float prev = 0.0f;
  const float step = stops[start].position - prev;
  bool even = true;
  for (std::size_t i = start; i < stops.size(); ++i) {
    float curr;
    if (i + 1 == stops.size()) {
      curr = 1.0f;
    } else {
      float p = stops[i].position;
      if (std::isnan(p)) p = 1.0f;
      curr = std::max(prev, std::min(p, 1.0f));
    }
    even = even && std::fabs(step - (curr - prev)) <= vorn_pixmill_path::scalar::kNearlyZero;
    stops[i].position = clamp_t(curr);
    prev = curr;
  }

  g.stops = std::move(stops);
  g.spread_mode = spread_mode;
  g.transform = transform;
  g.unit_transform = unit_transform;
  g.evenly_spaced = even;
  return g;
}

bool Gradient::push_stages(RasterPipelineBuilder& builder, const StagePusher& before_tiling,
                           const StagePusher& after_color) const {
  builder.push(Stage::seed_shader);

  const auto inverse = transform.invert();
  if (!inverse) {
    log::warn("vorn_pixmill::shaders::gradient", "failed to invert a gradient transform. Nothing will be rendered");
    return false;
  }
  // Device space to the unit space in which t is read off x.
  const vorn_pixmill_path::Transform ts = inverse->post_concat(unit_transform);
  if (ts.is_finite() && !ts.is_identity()) builder.push_transform(ts);

  if (before_tiling) before_tiling(builder);

  switch (spread_mode) {
    case SpreadMode::Reflect:
      builder.push(Stage::reflect_x1);
      break;
    case SpreadMode::Repeat:
      builder.push(Stage::repeat_x1);
      break;
    case SpreadMode::Pad:
      // With uneven stops the constant end entries of the general table
      // handle t outside 0..1, which keeps hard stops at 0 and 1.
      if (evenly_spaced) builder.push(Stage::pad_x1);
      break;
  }

  const std::size_t n = stops.size();
  if (n == 2) {
    const Color& c0 = stops[0].color;
    const Color& c1 = stops[1].color;
    builder.context.two_stop = TwoStopCtx{
        GradientColor{c1.r - c0.r, c1.g - c0.g, c1.b - c0.b, c1.a - c0.a}, to_gradient_color(c0)};
    builder.push(Stage::evenly_spaced_2_stop_gradient);
  } else if (n > 2) {
    GradientCtx ctx;
    // Leading and trailing stops that repeat their neighbour's colour add
    // nothing.
    const std::size_t first = stops[0].color == stops[1].color ? 1 : 0;
    const std::size_t last = stops[n - 2].color == stops[n - 1].color ? n - 2 : n - 1;

    auto push_entry = [&ctx](GradientColor factor, GradientColor bias, float t) {
      ctx.factors.push_back(factor);
      ctx.biases.push_back(bias);
      ctx.t_values.push_back(t);
    };
    push_entry(GradientColor{}, to_gradient_color(stops[first].color), 0.0f);

    float t_l = stops[first].position;
    Color c_l = stops[first].color;
    for (std::size_t i = first; i < last; ++i) {
      const float t_r = stops[i + 1].position;
      const Color& c_r = stops[i + 1].color;
      if (t_l < t_r) {
        const float dt = t_r - t_l;
        const GradientColor f{(c_r.r - c_l.r) / dt, (c_r.g - c_l.g) / dt, (c_r.b - c_l.b) / dt,
                              (c_r.a - c_l.a) / dt};
        const GradientColor b{c_l.r - t_l * f.r, c_l.g - t_l * f.g, c_l.b - t_l * f.b, c_l.a - t_l * f.a};
        push_entry(f, b, clamp_t(t_l));
      }
      // Equal positions make a hard stop without an entry of their own.
      t_l = t_r;
      c_l = c_r;
    }
    push_entry(GradientColor{}, to_gradient_color(c_l), clamp_t(t_l));

    ctx.len = ctx.factors.size();
    if (ctx.factors.size() < 16) {
      ctx.factors.resize(16);
      ctx.biases.resize(16);
    }
    builder.context.gradient = std::move(ctx);
    builder.push(Stage::gradient);
  } else {
    // Construction always leaves two stops or more; a record built by hand
    // with fewer paints its only colour.
    const Color c = n == 1 ? stops[0].color : Color::transparent();
    builder.context.two_stop = TwoStopCtx{GradientColor{}, to_gradient_color(c)};
    builder.push(Stage::evenly_spaced_2_stop_gradient);
  }

  // Gradient colours are interpolated unpremultiplied.
  if (!all_opaque) builder.push(Stage::premultiply);

  if (after_color) after_color(builder);
  return true;
}

}  // namespace vorn_pixmill
