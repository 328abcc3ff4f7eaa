#include "graphics/color.h"

#include <algorithm>
#include <cmath>

#include "common/numeric.h"

namespace vorn_graphics {

namespace {
// Minimum that ignores a NaN operand in favour of the other.
double min_ignoring_nan(double x, double y) {
  if (std::isnan(x)) return y;
  if (std::isnan(y)) return x;
  return std::min(x, y);
}
}  // namespace

Cmyk DeviceColor::to_cmyk() const {
  if (cmyk) return *cmyk;
  const double r = rgb[0], g = rgb[1], b = rgb[2];
  const double k = min_ignoring_nan(min_ignoring_nan(1.0 - r, 1.0 - g), 1.0 - b);
  using vorn_common::clamp01;
  return {clamp01(1.0 - r - k), clamp01(1.0 - g - k), clamp01(1.0 - b - k), clamp01(k)};
}

}  // namespace vorn_graphics
