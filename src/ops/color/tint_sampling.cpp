#include "ops/color/tint_sampling.h"

#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "ops/color/nesting_scope.h"
#include "ops/op_helpers.h"

namespace vorn_ops::tint_sampling {

namespace {

// g^n, or nothing past the cap.
std::optional<std::uint64_t> tint_grid_total(std::uint32_t g, std::uint32_t inputs) {
  std::uint64_t total = 1;
  for (std::uint32_t i = 0; i < inputs; ++i) {
    total *= g;
    if (total > kMaxTintGridPoints) return std::nullopt;
  }
  return total;
}

// Narrowed without leaving float's range (which a plain conversion may not
// do defined); NaN stays NaN.
float tint_to_float(double v) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (v > kMax) return std::numeric_limits<float>::max();
  if (v < -kMax) return -std::numeric_limits<float>::max();
  return static_cast<float>(v);
}

// Samplings running on this thread. A transform that sets a Separation or
// DeviceN space samples again inside each of its own runs; since failures
// are quiet, every level would finish its whole grid and the cost would
// grow as the grid to the power of the nesting. Such a nested sampling
// makes no table instead.
thread_local int g_tint_sampling_depth = 0;

}  // namespace

std::uint32_t tint_grid_points(std::uint32_t inputs) noexcept {
  std::uint32_t g = inputs == 0 ? 9 : inputs == 1 ? 256 : inputs == 2 ? 33 : inputs <= 4 ? 17 : 9;
  while (!tint_grid_total(g, inputs)) {
    if (g == 2) return 0;
    --g;
  }
  return g;
}

vorn_graphics::SharedTint sample_tint_transform(Context& ctx, const PsObject& transform, std::uint32_t inputs,
                                                std::uint32_t outputs) {
  const std::uint32_t g = tint_grid_points(inputs);
  if (g == 0 || g_tint_sampling_depth > 0) return nullptr;
  const NestingScope scope(g_tint_sampling_depth);
  const std::uint64_t total = *tint_grid_total(g, inputs);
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
      out[o] = v.is_number() ? tint_to_float(v.number()) : 0.0f;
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
