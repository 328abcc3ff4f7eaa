/*
 * Adds the raster pipeline stages that paint an image pattern: seed the position, map it back into
 * image space, sample the pixmap, then scale by opacity. The order matters, since each step works
 * on the coordinates or colour left by the one before, and stage parameters go into
 * builder.context alongside the pushes. A transform without an inverse returns false before the
 * builder is touched.
 */
#include "pixmill/log.h"
#include "pixmill/pipeline/pipeline.h"
#include "pixmill/shaders.h"

namespace vorn_pixmill::shaders::pattern {

bool push_stages(const Shader::Pattern& shader, RasterPipelineBuilder& builder) {
  const auto inverse = shader.transform.invert();
  if (!inverse) {
    log::warn("vorn_pixmill::shaders::pattern", "failed to invert a pattern transform. Nothing will be rendered");
    return false;
  }

  builder.context.seed_row = shader.row_origin;
  builder.push(Stage::seed_shader);
  if (inverse->is_finite() && !inverse->is_identity()) builder.push_transform(*inverse);

  // Whole-pixel offsets need no filtering: every pixel centre lands on one
  // image pixel.
  const bool translation_only = inverse->scale_x == 1.0f && inverse->scale_y == 1.0f &&
                                inverse->skew_x == 0.0f && inverse->skew_y == 0.0f;
  const FilterQuality quality = translation_only ? FilterQuality::Nearest : shader.quality;

  const auto width = static_cast<float>(shader.pixmap.width());
  const auto height = static_cast<float>(shader.pixmap.height());
  switch (quality) {
    case FilterQuality::Nearest:
      builder.context.limit_x = TileLimitCtx{width, 1.0f / width};
      builder.context.limit_y = TileLimitCtx{height, 1.0f / height};
      // Nearest sampling tiles the coordinates in a stage of its own ahead of gather, and Pad
      // pushes none. The two filters below receive the spread mode in their sampler context
      // instead.
      if (shader.spread_mode == SpreadMode::Reflect) builder.push(Stage::reflect);
      if (shader.spread_mode == SpreadMode::Repeat) builder.push(Stage::repeat);
      builder.push(Stage::gather);
      break;
    case FilterQuality::Bilinear:
      builder.context.sampler = ImageSampleCtx{1.0f / width, 1.0f / height, shader.spread_mode};
      builder.push(Stage::bilinear);
      break;
    case FilterQuality::Bicubic:
      builder.context.sampler = ImageSampleCtx{1.0f / width, 1.0f / height, shader.spread_mode};
      builder.push(Stage::bicubic);
      // The cubic filter overshoots.
      builder.push(Stage::clamp_0);
      builder.push(Stage::clamp_a);
      break;
  }

  // Full opacity would multiply by one, so the stage is left out.
  if (shader.opacity != 1.0f) {
    builder.context.coverage = shader.opacity;
    builder.push(Stage::scale_1_float);
  }
  return true;
}

}  // namespace vorn_pixmill::shaders::pattern
