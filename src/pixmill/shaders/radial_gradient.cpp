/*
 * Paints a radial or two-point conical gradient by handing Gradient::push_stages two callbacks:
 * one turns the mapped position into t before tiling, the other masks the finished colour. The
 * mask is set up in the first and applied in the second, so both must select the same cases.
 */
#include <cmath>

#include "pixmill/pipeline/pipeline.h"
#include "pixmill/shaders.h"
#include "pixmill_path/scalar.h"

namespace vorn_pixmill::shaders::radial_gradient {

bool push_stages(const Shader::RadialGradient& shader, RasterPipelineBuilder& builder) {
  const std::optional<float> focal = shader.focal_r1;
  builder.context.conical = ConicalCtx{{}, focal ? 1.0f / *focal : 1.0f};

  const bool on_circle = focal && std::fabs(1.0f - *focal) <= vorn_pixmill_path::scalar::kNearlyZero;
  // A focal_r1 of 2 runs unmasked; 0.5 takes the greater stage with the mask.
  const bool well_behaved = focal && !on_circle && *focal > 1.0f;

  const Gradient::StagePusher before = [&](RasterPipelineBuilder& b) {
    if (!focal) {
      b.push(Stage::xy_to_radius);
      return;
    }
    if (on_circle) {
      b.push(Stage::xy_to_2pt_conical_focal_on_circle);
    } else if (well_behaved) {
      b.push(Stage::xy_to_2pt_conical_well_behaved);
    } else {
      b.push(Stage::xy_to_2pt_conical_greater);
    }
    if (!well_behaved) b.push(Stage::mask_2pt_conical_degenerates);
  };
  const Gradient::StagePusher after = [&](RasterPipelineBuilder& b) {
    // Degenerate lanes become transparent black.
    if (focal && !well_behaved) b.push(Stage::apply_vector_mask);
  };
  return shader.gradient.push_stages(builder, before, after);
}

}  // namespace vorn_pixmill::shaders::radial_gradient
