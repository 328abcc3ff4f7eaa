#pragma once
// Small pieces shared by the shading renderers (not part of the device's
// interface).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "common/numeric.h"
#include "graphics/paint_records.h"
#include "graphics/icc.h"
#include "graphics/paint_state.h"
#include "render/shading_render.h"

namespace vorn_render::shading_detail {

// Shading space to device space, each coordinate rounded to ten decimals.
inline std::pair<double, double> map_rounded(const vorn_graphics::Matrix6& m, double x, double y) {
  return {vorn_common::round10(m[0] * x + m[2] * y + m[4]), vorn_common::round10(m[1] * x + m[3] * y + m[5])};
}

// Device space back to shading space; entries rounded to ten decimals.
struct InverseCtm {
  double a, b, c, d, e, f;
  double u(double x, double y) const { return a * x + c * y + e; }
  double v(double x, double y) const { return b * x + d * y + f; }
};
inline std::optional<InverseCtm> invert_rounded(const vorn_graphics::Matrix6& m) {
  using vorn_common::round10;
  const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5];
  const double det = a * d - c * b;
  if (!(std::fabs(det) >= 1e-20)) return std::nullopt;
  return InverseCtm{round10(d / det),           round10(-b / det),           round10(-c / det),
                    round10(a / det),           round10((c * f - d * e) / det), round10((b * e - a * f) / det)};
}

// A device coordinate in the target's pixels: (device - offset) * scale, in
// single precision.
inline float to_raster(double device, float offset, float scale) {
  return (static_cast<float>(device) - offset) * scale;
}

// The shading-space box's four corners mapped to the device (map_rounded)
// and bounded there, in the target's pixels (to_raster). Not clamped to
// the target.
struct RasterBounds {
  float min_x, min_y, max_x, max_y;
};
inline RasterBounds raster_bounds_of_box(const vorn_graphics::Rect4& b, const vorn_graphics::Matrix6& ctm,
                                         const ShadingTarget& tg) {
  const double cx[4] = {b[0], b[2], b[0], b[2]};
  const double cy[4] = {b[1], b[1], b[3], b[3]};
  double lx = INFINITY, ly = INFINITY, hx = -INFINITY, hy = -INFINITY;
  for (int i = 0; i < 4; ++i) {
    const auto [X, Y] = map_rounded(ctm, cx[i], cy[i]);
    lx = std::fmin(lx, X);
    hx = std::fmax(hx, X);
    ly = std::fmin(ly, Y);
    hy = std::fmax(hy, Y);
  }
  return {to_raster(lx, tg.offset_x, tg.scale_x), to_raster(ly, tg.offset_y, tg.scale_y),
          to_raster(hx, tg.offset_x, tg.scale_x), to_raster(hy, tg.offset_y, tg.scale_y)};
}

// A CTM that rotates or skews maps the box to no device-aligned rectangle:
// its bounds then only limit the pixels, each of which is tested against
// the box in shading space (inside_box).
inline bool turns_box(const vorn_graphics::Matrix6& ctm) {
  return std::fabs(ctm[1]) > 1e-10 || std::fabs(ctm[2]) > 1e-10;
}

// The columns of row `py` within [c0, c1) from the first to the last that
// the target's clip lets through; [c0, c1) without a clip, and an empty
// range for a row it shuts. Shapes clipped to a small part of a large
// shading (a gradient filling a shape) then cost their own pixels only.
inline std::pair<std::uint32_t, std::uint32_t> clip_row_span(const ShadingTarget& tg, std::uint32_t py,
                                                             std::uint32_t c0, std::uint32_t c1) {
  if (!tg.clip || c0 >= c1) return {c0, c1};
  if (py >= tg.clip->height()) return {c0, c0};
  c1 = std::min(c1, tg.clip->width());
  const std::uint8_t* row = tg.clip->data().data() + static_cast<std::size_t>(py) * tg.clip->stride();
  while (c0 < c1 && row[c0] == 0) ++c0;
  while (c1 > c0 && row[c1 - 1] == 0) --c1;
  return {c0, c1};
}

// Inside the shading-space box, edges included.
inline bool inside_box(const vorn_graphics::Rect4& box, double u, double v) {
  return !(u < std::fmin(box[0], box[2]) || u > std::fmax(box[0], box[2]) || v < std::fmin(box[1], box[3]) ||
           v > std::fmax(box[1], box[3]));
}

// The first stop from the second on whose position is t or past it (the
// count of stops when there is none), as a walk up from the second stop
// finds it; by bisection when the stops are ordered, so that a pixel of a
// ramp of a thousand stops does not walk them.
inline std::size_t first_stop_at_or_past(const vorn_graphics::ColorStops& stops, double t) {
  const std::size_t n = stops.size();
  if (n < 2 || std::isnan(t)) return n;
  if (stops.ordered()) {
    const auto* past = std::lower_bound(stops.begin() + 1, stops.end(), t,
                                        [](const vorn_graphics::ColorStop& s, double v) { return s.position < v; });
    return static_cast<std::size_t>(past - stops.begin());
  }
  std::size_t j = 1;
  while (j < n && !(stops[j].position >= t)) ++j;
  return j;
}

// The RGB of the ramp at t (see ramp_color_at), without a colour record.
inline vorn_graphics::Rgb ramp_rgb_at(const vorn_graphics::ColorStops& stops, double t) {
  if (stops.size() == 1 || t <= stops.front().position) return stops.front().color.rgb;
  if (t >= stops.back().position) return stops.back().color.rgb;
  const std::size_t j = first_stop_at_or_past(stops, t);
  if (j >= stops.size()) return stops.back().color.rgb;
  const auto& s0 = stops[j - 1];
  const auto& s1 = stops[j];
  const double span = s1.position - s0.position;
  const double f = std::fabs(span) < 1e-10 ? 0.0 : (t - s0.position) / span;
  vorn_graphics::Rgb out;
  for (int k = 0; k < 3; ++k)
    out[k] = vorn_common::clamp01(s0.color.rgb[k] + f * (s1.color.rgb[k] - s0.color.rgb[k]));
  return out;
}

// The ramp's colour at t in 0..1: the end stops' whole colours at and
// beyond the ends, else the RGB interpolation of the two stops around t.
inline vorn_graphics::DeviceColor ramp_color_at(const vorn_graphics::ColorStops& stops, double t) {
  if (stops.size() == 1 || t <= stops.front().position) return stops.front().color;
  if (t >= stops.back().position) return stops.back().color;
  vorn_graphics::DeviceColor out;
  out.rgb = ramp_rgb_at(stops, t);
  return out;
}

// CMYK shown as RGB: through the run's CMYK profile when there is one,
// else 1 − min(c + k, 1) per channel.
inline vorn_graphics::Rgb side_cmyk_to_rgb(const vorn_graphics::IccCache* icc, double c, double m, double y,
                                           double k) {
  if (icc) {
    if (auto rgb = icc->convert_cmyk_readonly(c, m, y, k)) return *rgb;
  }
  return {1.0 - std::fmin(c + k, 1.0), 1.0 - std::fmin(m + k, 1.0), 1.0 - std::fmin(y + k, 1.0)};
}

inline bool is_device_cmyk(const vorn_graphics::ShadingColorSpace& cs) {
  return cs.kind() == 2;
}

// RGB to CMYK for the side buffer: the prepared reverse transform when
// there is one, else the plain complement with no black.
inline vorn_graphics::Cmyk rgb_to_side_cmyk(const vorn_graphics::IccCache* icc, const vorn_graphics::Rgb& rgb) {
  if (icc) {
    if (auto c = icc->convert_rgb_to_cmyk_readonly(rgb[0], rgb[1], rgb[2])) return *c;
  }
  return {vorn_common::clamp01(1.0 - rgb[0]), vorn_common::clamp01(1.0 - rgb[1]),
          vorn_common::clamp01(1.0 - rgb[2]), 0.0};
}

// The process channels a shading puts ink in. A record that names none is
// a colour converted whole (gray, RGB, CIE-based), which paints all four and
// so knocks out what lies beneath under overprint as without it; only a
// spot colorant drawn through its CMYK alternate truly paints none.
inline std::uint8_t channels_painted(std::uint8_t painted_channels, bool spot_colorant) {
  return painted_channels == 0 && !spot_colorant ? vorn_graphics::kChanAll : painted_channels;
}

// A shading's inks recorded at one pixel of the side buffer (`painted` as
// channels_painted gives it). Under overprint a spot colorant drawn through
// its CMYK alternate, and a space that names some channels only, put their
// channels beside the inks already there and leave the others; then the
// pixel must show the inks it now holds, not the shading's own colour
// (true), except for a spot colorant on a pixel that held no ink, which
// keeps that colour. Otherwise the shading's inks replace all four.
inline bool record_shading_inks(float* stored, const vorn_graphics::Cmyk& cmyk, std::uint8_t painted,
                                bool overprint, bool spot_colorant) {
  if (!overprint || (!spot_colorant && painted == vorn_graphics::kChanAll)) {
    for (int k = 0; k < 4; ++k) stored[k] = static_cast<float>(cmyk[k]);
    return false;
  }
  const bool held_ink = stored[0] != 0.0f || stored[1] != 0.0f || stored[2] != 0.0f || stored[3] != 0.0f;
  for (int k = 0; k < 4; ++k)
    if (painted & (1u << k)) stored[k] = static_cast<float>(cmyk[k]);
  return !spot_colorant || held_ink;
}

}  // namespace vorn_render::shading_detail
