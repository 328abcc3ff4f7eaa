/*
 * Maps rectangles and lengths from the current user space to the default one, by the current
 * matrix followed by the inverse of the default matrix. Both functions return their input as it is
 * when the matrices agree or the default one has no inverse.
 */
#include "ops/pdf/pdfmark_values.h"

#include <algorithm>
#include <cmath>

#include "common/numeric.h"
#include "core/graphics_state.h"
#include "ops/op_helpers.h"

// The one pdfmark rule that reads the graphics state: in a source of its
// own, so that the other parsers need not parse the state.
namespace vorn_ops::pdfmark_values {

vorn_graphics::Quad to_default_user_space(const Context& ctx, const vorn_graphics::Quad& rect) {
  const auto& gs = ctx.gstate;
  if (gs.ctm == gs.default_matrix) return rect;
  const auto back = gs.default_matrix.invert();
  if (!back) return rect;
  const vorn_geometry::Matrix m = back->multiply(gs.ctm);
  double lo_x = 0, lo_y = 0, hi_x = 0, hi_y = 0;
  // Bit 0 of `corner` picks x and bit 1 picks y. All four are needed under rotation: 0 0 10 20
  // turned by 90 degrees becomes -20 0 0 10.
  for (int corner = 0; corner < 4; ++corner) {
    double x = 0, y = 0;
    m.apply(rect[corner & 1 ? 2 : 0], rect[corner & 2 ? 3 : 1], x, y);
    if (corner == 0) {
      lo_x = hi_x = x;
      lo_y = hi_y = y;
    }
    lo_x = std::min(lo_x, x), hi_x = std::max(hi_x, x);
    lo_y = std::min(lo_y, y), hi_y = std::max(hi_y, y);
  }
  const auto round = [](double v) { return vorn_common::round10(v); };
  return {round(lo_x), round(lo_y), round(hi_x), round(hi_y)};
}

double to_default_user_length(const Context& ctx, double length) {
  const auto& gs = ctx.gstate;
  if (gs.ctm == gs.default_matrix) return length;
  const auto back = gs.default_matrix.invert();
  if (!back) return length;
  const vorn_geometry::Matrix m = back->multiply(gs.ctm);
  // Scaling by 2 and 8 gives sqrt(16) = 4, so a width of 3 becomes 12.
  const double scale = std::sqrt(std::fabs(m.a * m.d - m.b * m.c));
  return std::isfinite(scale) ? vorn_common::round10(length * scale) : length;
}

}  // namespace vorn_ops::pdfmark_values
