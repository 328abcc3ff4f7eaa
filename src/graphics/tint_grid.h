#pragma once
// The grid of a sampled tint transform (TintLookupTable): how many points
// per input fit the table's cap, and how a sample is narrowed to the
// table's floats. Shared by every producer of such tables, whatever runs
// the transform.

#include <cstdint>
#include <limits>
#include <optional>

namespace vorn_graphics::tint_grid {

// Grid points of one table at most.
inline constexpr std::uint64_t kMaxTintGridPoints = std::uint64_t{1} << 20;

// g^inputs, or nothing past the cap.
constexpr std::optional<std::uint64_t> grid_total(std::uint32_t g, std::uint64_t inputs) noexcept {
  std::uint64_t total = 1;
  for (std::uint64_t i = 0; i < inputs; ++i) {
    total *= g;
    if (total > kMaxTintGridPoints) return std::nullopt;
  }
  return total;
}

// `start` points per input, lowered until the grid fits the cap, down to
// 2; 0 when not even two per input fit (more than 20 inputs).
constexpr std::uint32_t fit_points(std::uint32_t start, std::uint64_t inputs) noexcept {
  std::uint32_t g = start < 2 ? 2 : start;
  while (!grid_total(g, inputs)) {
    if (g == 2) return 0;
    --g;
  }
  return g;
}

// Narrowed without leaving float's range (which a plain conversion may not
// do defined); NaN stays NaN.
constexpr float to_float(double v) noexcept {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (v > kMax) return std::numeric_limits<float>::max();
  if (v < -kMax) return -std::numeric_limits<float>::max();
  return static_cast<float>(v);
}

}  // namespace vorn_graphics::tint_grid
