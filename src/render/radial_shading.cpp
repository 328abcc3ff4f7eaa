/*
 * Paints the blend between two circles into a raster's RGBA bytes, and into the CMYK side buffer
 * when the target has one. The target's reach, the raster's size and the shading's box narrow the
 * area; each pixel left by the clip is then mapped back through the inverse matrix, and a
 * quadratic finds the circle that passes through it. That circle's parameter picks the colour from
 * the stops. The side buffer is updated before the pixel, because under overprint the RGB may be
 * worked out from the inks the buffer then holds.
 */
#include <algorithm>
#include <cmath>

#include "common/numeric.h"
#include "common/to_byte.h"
#include "pixmill/pixmap.h"
#include "render/shading_common.h"
#include "render/shading_render.h"

namespace vorn_render {

namespace sd = shading_detail;

void render_radial_shading(vorn_pixmill::Pixmap& raster, const vorn_graphics::RadialShadingParams& p,
                           const ShadingTarget& tg) {
  using vorn_common::sat_cast;
  if (p.stops.empty()) return;
  const auto inv = sd::invert_rounded(p.ctm);
  if (!inv) return;
  const std::uint32_t W = raster.width();
  std::uint32_t c0 = tg.reach_x0, c1 = std::min(W, tg.reach_x1);
  std::uint32_t r0 = tg.reach_y0, r1 = std::min(raster.height(), tg.reach_y1);
  if (p.bbox) {
    const sd::RasterBounds b = sd::raster_bounds_of_box(*p.bbox, p.ctm, tg);
    c0 = std::max(c0, sat_cast<std::uint32_t>(std::max(0.0f, b.min_x)));
    c1 = std::min(c1, sat_cast<std::uint32_t>(std::ceil(b.max_x)));
    r0 = std::max(r0, sat_cast<std::uint32_t>(std::max(0.0f, b.min_y)));
    r1 = std::min(r1, sat_cast<std::uint32_t>(std::ceil(b.max_y)));
  }
  if (c0 >= c1 || r0 >= r1) return;
  // The raster bounds of a turned box take in more than the box, so each pixel is also tested
  // against the box in shading space.
  const bool turned = p.bbox && sd::turns_box(p.ctm);

  const double x0 = p.coords[0], y0 = p.coords[1], rad0 = p.coords[2];
  const double cdx = p.coords[3] - x0, cdy = p.coords[4] - y0, dr = p.coords[5] - rad0;
  const double A = cdx * cdx + cdy * cdy - dr * dr;
  const std::uint8_t painted = sd::channels_painted(p.painted_channels, p.cmyk_source);
  // Under overprint a spot colorant puts no process ink beside the named
  // ones, and a space naming only some channels leaves the others: either
  // shows the inks the pixel keeps.
  const bool spot = p.overprint && p.cmyk_source;
  const bool some = p.overprint && painted != 0 && painted != 15;
  // A circle counts only if its radius is not negative and its parameter lies in 0 to 1 or past an
  // extended end. The negated comparison also turns away NaN.
  auto admissible = [&](double s) {
    if (!(rad0 + s * dr >= 0.0)) return false;
    if (s >= 0.0 && s <= 1.0) return true;
    return (s < 0.0 && p.extend_start) || (s > 1.0 && p.extend_end);
  };
  auto bytes = raster.data_mut();
  for (std::uint32_t py = r0; py < r1; ++py) {
    const double Y = static_cast<double>(tg.offset_y) + py / static_cast<double>(tg.scale_y);
    const auto [first, end] = sd::clip_row_span(tg, py, c0, c1);
    for (std::uint32_t px = first; px < end; ++px) {
      if (tg.clip && tg.clip->value(px, py) == 0) continue;
      const double X = static_cast<double>(tg.offset_x) + px / static_cast<double>(tg.scale_x);
      const double u = vorn_common::round10(inv->u(X, Y));
      const double v = vorn_common::round10(inv->v(X, Y));
      if (turned && !sd::inside_box(*p.bbox, u, v)) continue;
      const double qx = u - x0, qy = v - y0;
      const double b = -2.0 * (qx * cdx + qy * cdy + rad0 * dr);
      const double c = qx * qx + qy * qy - rad0 * rad0;
      double s;
      // With A near zero the square term vanishes and 2A cannot be divided by, so b * s + c = 0 is
      // solved instead.
      if (std::fabs(A) < 1e-10) {
        if (!(std::fabs(b) >= 1e-10)) continue;
        s = -c / b;
        if (!admissible(s)) continue;
      } else {
        const double disc = b * b - 4.0 * A * c;
        if (!(disc >= 0.0)) continue;
        const double sq = std::sqrt(disc);
        const double s1 = (sq - b) / (2.0 * A), s2 = (-sq - b) / (2.0 * A);
        const bool ok1 = admissible(s1), ok2 = admissible(s2);
        // Later circles lie over earlier ones, so the larger parameter wins. For radii 0 to 10
        // about one centre, a pixel 5 away gives A = -100, b = 0, c = 25 and the roots -0.5 and
        // 0.5; the first has radius -5 and is refused, so s is 0.5.
        if (ok1 && ok2) s = std::max(s1, s2);
        else if (ok1) s = s1;
        else if (ok2) s = s2;
        else continue;
      }
      const double t = std::clamp(s, 0.0, 1.0);
      const std::size_t idx = (static_cast<std::size_t>(py) * W + px) * 4;
      std::uint8_t* d = &bytes[idx];
      bool blank = false;
      vorn_graphics::Cmyk cmyk{};
      const bool in_buffer = !tg.cmyk.empty() && idx + 3 < tg.cmyk.size();
      if (in_buffer) {
        cmyk = interpolate_cmyk_from_stops(p.stops, p.color_space, sd::ramp_color_at(p.stops, t), tg.icc, t);
        float* sb = &tg.cmyk[idx];
        // This has to be read before the loop below stores the new inks in the same four floats.
        blank = sb[0] == 0.0f && sb[1] == 0.0f && sb[2] == 0.0f && sb[3] == 0.0f && painted != 15;
        for (int k = 0; k < 4; ++k)
          if (!(p.overprint && painted != 15) || (painted & (1u << k))) sb[k] = static_cast<float>(cmyk[k]);
      }
      const bool inked = d[3] != 0 && !(d[0] >= 250 && d[1] >= 250 && d[2] >= 250);
      if (blank && p.overprint && inked && !spot) {
        // Inks laid over what is already on the page.
        double f[4];
        // A channel that is not painted keeps the factor 1. Half cyan alone turns a red byte of
        // 200 into about 100 and leaves green and blue as they were.
        for (int k = 0; k < 4; ++k) f[k] = (painted & (1u << k)) ? 1.0 - cmyk[k] : 1.0;
        d[0] = vorn_common::unit_byte_round(d[0] / 255.0 * f[0] * f[3]);
        d[1] = vorn_common::unit_byte_round(d[1] / 255.0 * f[1] * f[3]);
        d[2] = vorn_common::unit_byte_round(d[2] / 255.0 * f[2] * f[3]);
        d[3] = 255;
        continue;
      }
      vorn_graphics::Rgb rgb = sd::ramp_rgb_at(p.stops, t);
      if (in_buffer && (spot ? !blank : some)) {
        const float* sb = &tg.cmyk[idx];
        rgb = sd::side_cmyk_to_rgb(tg.icc, sb[0], sb[1], sb[2], sb[3]);
      }
      d[0] = vorn_common::unit_byte_round(rgb[0]);
      d[1] = vorn_common::unit_byte_round(rgb[1]);
      d[2] = vorn_common::unit_byte_round(rgb[2]);
      d[3] = 255;
    }
  }
}

}  // namespace vorn_render
