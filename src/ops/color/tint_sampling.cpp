#include "ops/color/tint_sampling.h"

#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "graphics/tint_grid.h"
#include "ops/color/nesting_scope.h"
#include "ops/op_helpers.h"

namespace vorn_ops::tint_sampling {

namespace {

// Samplings running on this thread. A transform that sets a Separation or
// DeviceN space samples again inside each of its own runs; since failures
// are quiet, every level would finish its whole grid and the cost would
// grow as the grid to the power of the nesting. Such a nested sampling
// makes no table instead.
thread_local int g_tint_sampling_depth = 0;

}  // namespace

std::uint32_t tint_grid_points(std::uint32_t inputs) noexcept {
  const std::uint32_t start = inputs == 0 ? 9 : inputs == 1 ? 256 : inputs == 2 ? 33 : inputs <= 4 ? 17 : 9;
  return vorn_graphics::tint_grid::fit_points(start, inputs);
}

vorn_graphics::SharedTint sample_tint_transform(Context& ctx, const PsObject& transform, std::uint32_t inputs,
                                                std::uint32_t outputs) {
  const std::uint32_t g = tint_grid_points(inputs);
  if (g == 0 || g_tint_sampling_depth > 0) return nullptr;
  const NestingScope scope(g_tint_sampling_depth);
  const std::uint64_t total = *vorn_graphics::tint_grid::grid_total(g, inputs);
  const PsObject proc = transform;  // the caller's object may live where the procedure writes
  auto table = std::make_shared<vorn_graphics::TintLookupTable>();
  table->samples.resize(static_cast<std::size_t>(total) * outputs);
  std::vector<std::uint32_t> digits(inputs, 0);
  for (std::uint64_t e = 0; e < total; ++e) {
    if (!ctx.op_stack.has_room(inputs)) return nullptr;
    for (std::uint32_t d : digits) (void)ctx.op_stack.push(PsObject::real(d / static_cast<double>(g - 1)));
    if (ctx.exec_sync(proc) != kStatusOk) return nullptr;
    if (ctx.op_stack.size() < outputs) return nullptr;
    float* out = &table->samples[static_cast<std::size_t>(e) * outputs];
    for (std::uint32_t o = outputs; o-- > 0;) {
      const PsObject v = ctx.op_stack.pop();
      out[o] = v.is_number() ? vorn_graphics::tint_grid::to_float(v.number()) : 0.0f;
    }
    // The next grid point: the last input varies fastest.
    for (std::uint32_t d = inputs; d-- > 0;) {
      if (++digits[d] < g) break;
      digits[d] = 0;
    }
  }
  table->inputs = inputs;
  table->outputs = outputs;
  table->grid_points = g;
  return table;
}

}  // namespace vorn_ops::tint_sampling
