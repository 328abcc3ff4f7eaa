/*
 * Dispatches on the kind of paint the variant holds. Opacity and transforms change the shader in
 * place and build up over calls, while push_stages only reads it, so they must be applied before
 * the stages are pushed.
 */
#include "pixmill/shaders.h"

#include <algorithm>
#include <cmath>

#include "pixmill/pipeline/pipeline.h"

namespace vorn_pixmill {

bool Shader::push_stages(RasterPipelineBuilder& builder) const {
  switch (v.index()) {
    case kSolidColor: {
      builder.context.solid = SolidColorCtx::of(std::get<SolidColor>(v).color);
      builder.push(Stage::uniform_color);
      return true;
    }
    case kLinearGradient:
      return std::get<LinearGradient>(v).gradient.push_stages(builder, {}, {});
    case kRadialGradient:
      return shaders::radial_gradient::push_stages(std::get<RadialGradient>(v), builder);
    case kPattern:
      return shaders::pattern::push_stages(std::get<Pattern>(v), builder);
  }
  return false;
}

void Shader::apply_opacity(float opacity) noexcept {
  if (std::isnan(opacity)) {
    opacity = 1.0f;
  } else {
    opacity = std::max(std::min(opacity, 1.0f), 0.0f);
  }
  auto apply_to = [opacity](Gradient& g) {
    // Worked out again from the scaled alphas, because is_opaque trusts the stored flag: one stop
    // below 1 clears it.
    bool opaque = true;
    for (GradientStop& s : g.stops) {
      s.color.a = color::normalize(s.color.a * opacity);
      opaque = opaque && s.color.a == 1.0f;
    }
    g.all_opaque = opaque;
  };
  switch (v.index()) {
    case kSolidColor: {
      Color& c = std::get<SolidColor>(v).color;
      c.a = color::normalize(c.a * opacity);
      break;
    }
    case kLinearGradient:
      apply_to(std::get<LinearGradient>(v).gradient);
      break;
    case kRadialGradient:
      apply_to(std::get<RadialGradient>(v).gradient);
      break;
    case kPattern:
      // The pixels are borrowed, so the factor is kept beside them: 0.5 applied twice to a full
      // pattern leaves 0.25.
      std::get<Pattern>(v).opacity *= opacity;
      break;
  }
}

void Shader::transform(const vorn_pixmill_path::Transform& ts) noexcept {
  switch (v.index()) {
    case kSolidColor:
      break;
    case kLinearGradient: {
      Gradient& g = std::get<LinearGradient>(v).gradient;
      g.transform = g.transform.post_concat(ts);
      break;
    }
    case kRadialGradient: {
      Gradient& g = std::get<RadialGradient>(v).gradient;
      g.transform = g.transform.post_concat(ts);
      break;
    }
    case kPattern: {
      Pattern& p = std::get<Pattern>(v);
      p.transform = p.transform.post_concat(ts);
      break;
    }
  }
}

void Shader::place_rows(std::uint32_t origin) noexcept {
  if (Pattern* p = std::get_if<Pattern>(&v)) {
    // Kept as an integer apart from the float transform, so the row offset itself is not rounded.
    p->row_origin += origin;
    return;
  }
  // Moves device row origin to the target's row 0: with origin 100, row 130 lands on row 30.
  transform(vorn_pixmill_path::Transform::from_translate(0.0f, -static_cast<float>(origin)));
}

}  // namespace vorn_pixmill
