#pragma once
// The tint transform of a Separation or DeviceN space, run once over a grid
// of tint values and kept as a TintLookupTable, so that devices and the PDF
// writer convert spot colours without running PostScript.

#include <cstdint>

#include "core/object.h"
#include "graphics/paint_state.h"
#include "graphics/tint_grid.h"
#include "ops/op_def.h"

namespace vorn_ops::tint_sampling {

// Grid points of one table at most. The points per input (256 for one, 33
// for two, 17 for three or four, 9 beyond) are lowered until the grid fits,
// down to 2: eight inks on 9 points would be 43 million PostScript calls.
inline constexpr std::uint64_t kMaxTintGridPoints = vorn_graphics::tint_grid::kMaxTintGridPoints;

// Points per input axis for that many inputs; 0 when not even two per
// input fit the cap (more than 20 inputs).
std::uint32_t tint_grid_points(std::uint32_t inputs) noexcept;

// Runs the transform at every grid point (first input slowest) on the
// caller's operand stack. Nothing when the grid does not fit, a push would
// overflow the stack, the transform fails or stops, or it leaves fewer than
// `outputs` values; what it left on the stack stays. Nothing either when
// called while a transform is being sampled (a transform that sets such a
// space). Never reports an error.
vorn_graphics::SharedTint sample_tint_transform(Context& ctx, const vorn_core::PsObject& transform,
                                                std::uint32_t inputs, std::uint32_t outputs);

}  // namespace vorn_ops::tint_sampling
