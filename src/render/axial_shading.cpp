/*
 * Paints a linear colour ramp into an RGBA raster and, where the target has a CMYK side buffer,
 * records the ramp's inks there. The entry point at the end narrows the target's reach to a box
 * and picks one of two painters: a direct pixel loop over a colour table, or a polygon fill with a
 * gradient shader when an unextended end cuts the raster at a slant. Both painters finish with the
 * same CMYK pass over the box. That pass has to come last, since it may replace the RGB just
 * painted with colours worked out from the recorded inks.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "common/numeric.h"
#include "common/to_byte.h"
#include "pixmill/painter.h"
#include "pixmill/pixmap.h"
#include "pixmill_path/path_builder.h"
#include "render/shading_common.h"
#include "render/shading_render.h"

namespace vorn_render {

using vorn_common::unit_byte_round;
using vorn_graphics::AxialShadingParams;
using vorn_graphics::Cmyk;
using vorn_graphics::ColorStop;
using vorn_graphics::DeviceColor;
using vorn_pixmill::Pixmap;
namespace sd = shading_detail;

// Walks the polygon's edges, the closing one included, and keeps the side that (nx, ny) points to
// from (px, py); points on the line stay. The normal need not have unit length, as only signs and
// ratios of distances are used. An empty result means that nothing was on the kept side.
std::vector<std::array<float, 2>> clip_polygon_halfplane(std::span<const std::array<float, 2>> points, float nx,
                                                         float ny, float px, float py) {
  std::vector<std::array<float, 2>> out;
  if (points.empty()) return out;
  out.reserve(points.size() + 1);
  const std::size_t n = points.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto& p = points[i];
    const auto& q = points[(i + 1) % n];
    const float di = nx * (p[0] - px) + ny * (p[1] - py);
    const float dj = nx * (q[0] - px) + ny * (q[1] - py);
    if (di >= 0.0f) out.push_back(p);
    if ((di >= 0.0f) != (dj >= 0.0f)) {
      // The signs differ here, so the divisor is not zero. With distances 3 and -1, s is 3 / 4 and
      // the new vertex lies three quarters of the way from p to q.
      const float s = di / (di - dj);
      out.push_back({p[0] + s * (q[0] - p[0]), p[1] + s * (q[1] - p[1])});
    }
  }
  return out;
}

// Blends the stops' own four components when the space is device CMYK, so that the inks do not
// make a detour through RGB. Other spaces, no stops, or stops with fewer than four components fall
// through to a conversion of the fallback's RGB.
Cmyk interpolate_cmyk_from_stops(const vorn_graphics::ColorStops& stops, const vorn_graphics::ShadingColorSpace& space,
                                 const DeviceColor& fallback, const vorn_graphics::IccCache* icc, double t) {
  if (sd::is_device_cmyk(space) && !stops.empty()) {
    if (stops.size() == 1) {
      if (stops[0].components.size() >= 4) {
        const auto& c = stops[0].components;
        return {c[0], c[1], c[2], c[3]};
      }
    } else {
      // The search has to give at least 1, since the stop before the one found is read as well.
      const std::size_t j = sd::first_stop_at_or_past(stops, t);
      const ColorStop* s0;
      const ColorStop* s1;
      if (j < stops.size()) {
        s0 = &stops[j - 1];
        s1 = &stops[j];
      } else {
        // For t past all the stops, the pair is the first and the last. With ordered stops that
        // span a range, f then clamps to 1 and gives the last stop's colour.
        s0 = &stops.front();
        s1 = &stops.back();
      }
      const double span = s1->position - s0->position;
      // Stops at 0.2 and 0.6 with t = 0.3 give f = 0.25. Stops that practically coincide give 0,
      // the first of the pair, instead of a division by nearly nothing.
      const double f = span > 1e-10 ? std::clamp((t - s0->position) / span, 0.0, 1.0) : 0.0;
      if (s0->components.size() > 3 && s1->components.size() > 3) {
        Cmyk out;
        for (int k = 0; k < 4; ++k) out[k] = s0->components[k] + f * (s1->components[k] - s0->components[k]);
        return out;
      }
    }
  }
  return sd::rgb_to_side_cmyk(icc, fallback.rgb);
}

namespace {

namespace axial_ramp {

std::uint32_t u32(float v) { return vorn_common::sat_cast<std::uint32_t>(v); }

struct Box {
  float min_x, min_y, max_x, max_y;
  // Negated comparisons, so that a NaN edge counts as empty.
  bool empty() const { return !(min_x < max_x) || !(min_y < max_y); }
};

// The CMYK side-buffer pass over the drawn box (both strategies).
void update_cmyk(Pixmap& raster, const AxialShadingParams& p, const ShadingTarget& tg, const Box& box, bool turned) {
  // Without an inverse no pixel can be traced back to the axis, so the side buffer stays as it is.
  const auto inv = sd::invert_rounded(p.ctm);
  if (!inv) return;
  const std::uint32_t W = raster.width(), H = raster.height();
  const double x0 = p.coords[0], y0 = p.coords[1];
  const double Dx = p.coords[2] - x0, Dy = p.coords[3] - y0;
  const double L2 = Dx * Dx + Dy * Dy;
  // Rounded outwards to whole pixels: a box from 2.3 to 5.1 covers rows 2 to 5.
  const std::uint32_t r0 = u32(std::floor(box.min_y)), r1 = std::min(u32(std::ceil(box.max_y)), H);
  const std::uint32_t c0 = u32(std::floor(box.min_x)), c1 = std::min(u32(std::ceil(box.max_x)), W);
  const std::uint8_t painted = sd::channels_painted(p.painted_channels, p.cmyk_source);
  auto bytes = raster.data_mut();
  const std::size_t stride = bytes.size() / H;
  for (std::uint32_t py = r0; py < r1; ++py) {
    const double Y = static_cast<double>(tg.offset_y) + py / static_cast<double>(tg.scale_y);
    for (std::uint32_t px = c0; px < c1; ++px) {
      // With an offset of 100 and a scale of 2, pixel 10 stands for device x 105.
      const double X = static_cast<double>(tg.offset_x) + px / static_cast<double>(tg.scale_x);
      const double u = vorn_common::round10(inv->u(X, Y));
      const double v = vorn_common::round10(inv->v(X, Y));
      double t = 0.0;
      // The point is projected on the axis: for an axis from (0, 0) to (10, 0), u = 2.5 gives t =
      // 0.25. An axis of almost no length keeps t at 0 and skips the test of the ends.
      if (L2 > 1e-10) {
        t = ((u - x0) * Dx + (v - y0) * Dy) / L2;
        // Tested before the clamp below, which would hide that the pixel lies beyond an end that
        // does not extend.
        if ((t < 0.0 && !p.extend_start) || (t > 1.0 && !p.extend_end)) continue;
      }
      if (tg.clip && tg.clip->value(px, py) == 0) continue;
      // Under a turned matrix the box is only the upright bounds of the shading's bbox, so its
      // corners hold pixels outside the bbox. `turned` is set only when there is a bbox, which
      // makes the dereference valid.
      if (turned && !sd::inside_box(*p.bbox, u, v)) continue;
      t = std::clamp(t, 0.0, 1.0);
      const DeviceColor fallback = sd::ramp_color_at(p.stops, t);
      const Cmyk cmyk = interpolate_cmyk_from_stops(p.stops, p.color_space, fallback, tg.icc, t);
      const std::size_t idx = (static_cast<std::size_t>(py) * W + px) * 4;
      if (idx + 3 >= tg.cmyk.size()) continue;
      float* s = &tg.cmyk[idx];
      // On true, the RGB is worked out again from the inks now in the buffer; the alpha byte keeps
      // what the painter wrote.
      if (sd::record_shading_inks(s, cmyk, painted, p.overprint, p.cmyk_source)) {
        const auto rgb = sd::side_cmyk_to_rgb(tg.icc, s[0], s[1], s[2], s[3]);
        std::uint8_t* px8 = &bytes[static_cast<std::size_t>(py) * stride + px * 4];
        for (int k = 0; k < 3; ++k) px8[k] = unit_byte_round(rgb[k]);
      }
    }
  }
}

// Builds the painted area as a polygon, cuts it at each end that does not extend, and fills it
// with a padded linear gradient. r0 and r1 are the axis ends in raster coordinates; dx and dy are
// the axis in device space.
void gradient(Pixmap& raster, const AxialShadingParams& p, const ShadingTarget& tg, const Box& box, bool turned,
              bool no_aa, double dx, double dy, std::array<float, 2> r0, std::array<float, 2> r1) {
  std::vector<vorn_pixmill::GradientStop> stops;
  stops.reserve(p.stops.size());
  for (const ColorStop& s : p.stops) {
    vorn_pixmill::GradientStop g;
    g.color = vorn_pixmill::Color::from_rgba8(unit_byte_round(s.color.rgb[0]), unit_byte_round(s.color.rgb[1]),
                                              unit_byte_round(s.color.rgb[2]), 255);
    const float pos = static_cast<float>(s.position);
    // A position that is not finite becomes 0, as clamping alone would let a NaN through.
    g.position = std::isfinite(pos) ? std::clamp(pos, 0.0f, 1.0f) : 0.0f;
    stops.push_back(g);
  }
  const auto& m = p.ctm;
  // The transform takes the factor of y second, hence m[2] before m[1]. The offset goes before the
  // scale: m[4] = 110 with an offset of 100 and a scale of 2 gives 20.
  const vorn_pixmill_path::Transform ts{static_cast<float>(m[0]) * tg.scale_x,
                                        static_cast<float>(m[2]) * tg.scale_x,
                                        static_cast<float>(m[1]) * tg.scale_y,
                                        static_cast<float>(m[3]) * tg.scale_y,
                                        (static_cast<float>(m[4]) - tg.offset_x) * tg.scale_x,
                                        (static_cast<float>(m[5]) - tg.offset_y) * tg.scale_y};
  auto shader = vorn_pixmill::Shader::LinearGradient::make(
      vorn_pixmill_path::Point::from_xy(static_cast<float>(p.coords[0]), static_cast<float>(p.coords[1])),
      vorn_pixmill_path::Point::from_xy(static_cast<float>(p.coords[2]), static_cast<float>(p.coords[3])),
      std::move(stops), vorn_pixmill::SpreadMode::Pad, ts);
  if (!shader) return;
  vorn_pixmill::Paint paint;
  paint.shader = std::move(*shader);
  paint.anti_alias = !no_aa;

  std::vector<std::array<float, 2>> poly;
  if (turned) {
    const auto& b = *p.bbox;
    // The corners go round the bbox, so the mapped outline does not cross itself.
    const double cx[4] = {b[0], b[2], b[2], b[0]};
    const double cy[4] = {b[1], b[1], b[3], b[3]};
    for (int i = 0; i < 4; ++i) {
      const auto [X, Y] = sd::map_rounded(m, cx[i], cy[i]);
      poly.push_back({sd::to_raster(X, tg.offset_x, tg.scale_x), sd::to_raster(Y, tg.offset_y, tg.scale_y)});
    }
  } else {
    poly = {{box.min_x, box.min_y}, {box.max_x, box.min_y}, {box.max_x, box.max_y}, {box.min_x, box.max_y}};
  }
  // The start keeps the side towards r1; the end uses the opposite normal to keep the side towards
  // r0.
  const float nx = static_cast<float>(dx) * tg.scale_x, ny = static_cast<float>(dy) * tg.scale_y;
  if (!p.extend_start) poly = clip_polygon_halfplane(poly, nx, ny, r0[0], r0[1]);
  if (!p.extend_end) poly = clip_polygon_halfplane(poly, -nx, -ny, r1[0], r1[1]);
  // Fewer than three points enclose no area.
  if (poly.size() > 2) {
    vorn_pixmill_path::PathBuilder pb;
    pb.move_to(poly[0][0], poly[0][1]);
    for (std::size_t i = 1; i < poly.size(); ++i) pb.line_to(poly[i][0], poly[i][1]);
    pb.close();
    if (auto path = std::move(pb).finish()) {
      // The polygon is already in raster coordinates, hence the identity; only the shader carries
      // the matrix from shading space.
      raster.fill_path(*path, paint, vorn_pixmill::FillRule::Winding, vorn_pixmill_path::Transform::identity(),
                       tg.clip);
    }
  }
  if (!tg.cmyk.empty()) update_cmyk(raster, p, tg, box, turned);
}

// Looks each pixel's t up in a colour table and blends the entry in with the shading's alpha. It
// does not test the ends: they either extend, or the caller has already cut the box to them.
void per_pixel(Pixmap& raster, const AxialShadingParams& p, const ShadingTarget& tg, const Box& box, bool turned,
               double dx, double dy) {
  const double x0 = p.coords[0], y0 = p.coords[1];
  const double Dx = p.coords[2] - x0, Dy = p.coords[3] - y0;
  const double L2 = Dx * Dx + Dy * Dy;
  // Keeps the later division by L2 sound; the negated form refuses NaN as well.
  if (!(L2 >= 1e-20)) return;
  const std::size_t ns = p.stops.size();
  // The axis length in raster pixels sets the table size, about one entry a pixel: 1000 pixels
  // give 1000 entries, 40 give 256. The lower bound also keeps n - 1 from being zero.
  const double len = std::sqrt((dx * tg.scale_x) * (dx * tg.scale_x) + (dy * tg.scale_y) * (dy * tg.scale_y));
  std::size_t n = std::max<std::size_t>(vorn_common::sat_cast<std::size_t>(len), ns);
  n = std::clamp<std::size_t>(n, 256, 16384);
  // The colours at n even steps of t; the fourth byte says an entry is
  // made. Ordered stops make each entry when a pixel first needs it (a
  // shading clipped to a few pixels makes a few); others make all of them
  // in one walk up the stops.
  std::vector<std::array<std::uint8_t, 4>> table(n, {0, 0, 0, 0});
  // Entry i from stop k and the one after it. Past the last stop the last colour holds, and at or
  // before stop k that stop's colour holds; otherwise the two are blended.
  const auto make_entry = [&](std::size_t i, std::size_t k) {
    const double t = static_cast<double>(i) / static_cast<double>(n - 1);
    vorn_graphics::Rgb c;
    if (k + 1 >= ns) {
      c = p.stops.back().color.rgb;
    } else if (p.stops[k].position >= t) {
      c = p.stops[k].color.rgb;
    } else {
      const double span = p.stops[k + 1].position - p.stops[k].position;
      const double f = std::fabs(span) < 1e-10 ? 0.0 : (t - p.stops[k].position) / span;
      for (int j = 0; j < 3; ++j) c[j] = p.stops[k].color.rgb[j] + f * (p.stops[k + 1].color.rgb[j] - p.stops[k].color.rgb[j]);
    }
    table[i] = {unit_byte_round(c[0]), unit_byte_round(c[1]), unit_byte_round(c[2]), 1};
  };
  const bool on_demand = p.stops.ordered();
  // Here k only moves forward and carries over from entry to entry, so the entries have to be made
  // in rising order and cannot wait for a pixel to ask.
  if (!on_demand) {
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) / static_cast<double>(n - 1);
      while (k + 1 < ns && t > p.stops[k + 1].position) ++k;
      make_entry(i, k);
    }
  }
  // For ordered stops the walk stops below the first stop from the second
  // on that is not below t.
  const auto entry = [&](std::size_t i) -> const std::array<std::uint8_t, 4>& {
    if (table[i][3] == 0) {
      const double t = static_cast<double>(i) / static_cast<double>(n - 1);
      make_entry(i, sd::first_stop_at_or_past(p.stops, t) - 1);
    }
    return table[i];
  };
  const auto inv = sd::invert_rounded(p.ctm);
  if (!inv) return;
  const std::uint32_t W = raster.width(), H = raster.height();
  const std::uint32_t r0 = u32(std::floor(box.min_y)), r1 = std::min(u32(std::ceil(box.max_y)), H);
  const std::uint32_t c0 = u32(std::floor(box.min_x)), c1 = std::min(u32(std::ceil(box.max_x)), W);
  const double a = std::clamp(p.alpha, 0.0, 1.0);
  // An alpha of 0.5 gives 128. A NaN gives 0, which leaves the pixels as they were, and never
  // reaches the integer cast.
  const std::uint32_t a8 = static_cast<std::uint32_t>(std::isnan(p.alpha) ? 0.5 : a * 255.0 + 0.5);
  const std::uint32_t ia = 255 - a8;
  // Exact floor(x / 255) for x up to 65535. The largest value passed is 255 * 255 + 127 = 65152,
  // whose product still fits in 32 bits.
  auto div255 = [](std::uint32_t x) { return (x * 32897u) >> 23; };
  auto bytes = raster.data_mut();
  const double last = static_cast<double>(n - 1);
  for (std::uint32_t py = r0; py < r1; ++py) {
    const double Y = static_cast<double>(tg.offset_y) + py / static_cast<double>(tg.scale_y);
    std::uint8_t* row = &bytes[static_cast<std::size_t>(py) * W * 4];
    const auto [first, end] = sd::clip_row_span(tg, py, c0, c1);
    for (std::uint32_t px = first; px < end; ++px) {
      // The span only narrows the row; the mask is still asked for each pixel inside it.
      if (tg.clip && tg.clip->value(px, py) == 0) continue;
      const double X = static_cast<double>(tg.offset_x) + px / static_cast<double>(tg.scale_x);
      const double u = inv->u(X, Y), v = inv->v(X, Y);
      if (turned && !sd::inside_box(*p.bbox, u, v)) continue;
      const double t = ((u - x0) * Dx + (v - y0) * Dy) / L2;
      const double tc = std::isnan(t) ? 0.0 : std::clamp(t, 0.0, 1.0);
      // The nearest entry: with 256 entries, t = 0.5 gives 127.5 + 0.5, entry 128.
      const std::size_t index = std::min(static_cast<std::size_t>(tc * last + 0.5), n - 1);
      const auto& c = entry(index);
      std::uint8_t* d = row + static_cast<std::size_t>(px) * 4;
      if (a8 == 255) {
        d[0] = c[0];
        d[1] = c[1];
        d[2] = c[2];
        d[3] = 255;
      } else {
        // The 127 rounds to nearest: 200 over 100 at alpha 128 gives 38427 / 255, so 150.
        for (int j = 0; j < 3; ++j) d[j] = static_cast<std::uint8_t>(div255(c[j] * a8 + d[j] * ia + 127));
        d[3] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, div255(d[3] * ia) + a8));
      }
    }
  }
  if (!tg.cmyk.empty()) update_cmyk(raster, p, tg, box, turned);
}

}  // namespace axial_ramp
}  // namespace

// Chooses the painter by whether the ends extend and how the axis runs in device space. No stops
// or an empty box paint nothing.
void render_axial_shading(Pixmap& raster, const AxialShadingParams& p, const ShadingTarget& tg, bool no_aa) {
  if (p.stops.empty()) return;
  const float W = static_cast<float>(std::min(raster.width(), tg.reach_x1));
  const float H = static_cast<float>(std::min(raster.height(), tg.reach_y1));
  axial_ramp::Box box{static_cast<float>(tg.reach_x0), static_cast<float>(tg.reach_y0), W, H};
  if (p.bbox) {
    const sd::RasterBounds b = sd::raster_bounds_of_box(*p.bbox, p.ctm, tg);
    box.min_x = std::max(box.min_x, b.min_x);
    box.min_y = std::max(box.min_y, b.min_y);
    box.max_x = std::min(W, b.max_x);
    box.max_y = std::min(H, b.max_y);
  }
  if (box.empty()) return;
  const auto [p0x, p0y] = sd::map_rounded(p.ctm, p.coords[0], p.coords[1]);
  const auto [p1x, p1y] = sd::map_rounded(p.ctm, p.coords[2], p.coords[3]);
  const double dx = p1x - p0x, dy = p1y - p0y;
  // Set only with a bbox whose mapped shape the upright box does not describe; the painters then
  // test or outline the bbox itself.
  const bool turned = p.bbox && sd::turns_box(p.ctm);
  const std::array<float, 2> r0{sd::to_raster(p0x, tg.offset_x, tg.scale_x), sd::to_raster(p0y, tg.offset_y, tg.scale_y)};
  const std::array<float, 2> r1{sd::to_raster(p1x, tg.offset_x, tg.scale_x), sd::to_raster(p1y, tg.offset_y, tg.scale_y)};

  // With both ends extended nothing has to be cut, whatever the axis direction.
  if (p.extend_start && p.extend_end) {
    axial_ramp::per_pixel(raster, p, tg, box, turned, dx, dy);
    return;
  }
  // A slanted axis gives slanted cuts, which an upright box cannot express.
  if (std::fabs(dx) > 1e-6 && std::fabs(dy) > 1e-6) {
    axial_ramp::gradient(raster, p, tg, box, turned, no_aa, dx, dy, r0, r1);
    return;
  }
  // The axis runs along a device axis: the ramp's unextended ends cut the box.
  const bool vertical = std::fabs(dx) < std::fabs(dy);
  // References into the box, so the cuts below change what the painter receives.
  float& lo = vertical ? box.min_y : box.min_x;
  float& hi = vertical ? box.max_y : box.max_x;
  const double dc = vertical ? dy : dx;
  const float s0 = vertical ? r0[1] : r0[0];
  const float s1 = vertical ? r1[1] : r1[0];
  // The direction decides which edge an end cuts. For an axis running from raster y 80 to 20, the
  // start lowers hi to 80 and the end raises lo to 20.
  if (!p.extend_start) {
    if (dc >= 0) lo = std::max(lo, s0);
    else hi = std::min(hi, s0);
  }
  if (!p.extend_end) {
    if (dc >= 0) hi = std::min(hi, s1);
    else lo = std::max(lo, s1);
  }
  // The cuts can leave nothing: an axis that is a single point, with neither end extended, always
  // ends here.
  if (box.empty()) return;
  axial_ramp::per_pixel(raster, p, tg, box, turned, dx, dy);
}

}  // namespace vorn_render
