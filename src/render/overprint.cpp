/*
 * Paints fills and strokes that overprint, keeping a band's float CMYK side buffer (four inks a
 * pixel) in step with its RGBA pixels. A path is first rasterized into a mask borrowed from the
 * band and cut to the band's clip. The render functions then either replace all four inks and draw
 * through the rasterizer, or recompute each covered pixel from the inks it keeps and those
 * painted. The update functions record inks and leave the pixels alone. Borrowed buffers go back
 * to the BandState in destructors, so the band must outlive them, and a missing or too small side
 * buffer makes all four do nothing.
 */
#include "render/overprint.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/to_byte.h"
#include "graphics/display_list.h"
#include "graphics/icc.h"
#include "pixmill/mask.h"
#include "pixmill/painter.h"
#include "pixmill/pixmap.h"
#include "pixmill_path/path.h"
#include "pixmill_path/stroker.h"
#include "render/banded_render.h"
#include "render/element_bounds.h"
#include "render/element_render.h"
#include "render/transparency_group.h"

namespace vorn_render {

namespace {

namespace overprint_spans {

using Inks = std::array<double, 4>;

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// A template because fill and stroke params are separate types that name these fields alike.
template <class Params>
OverprintPaint paint_from(const Params& p) {
  OverprintPaint o;
  o.color = p.color;
  o.overprint_mode = p.overprint_mode;
  o.alpha = p.alpha;
  o.overprint = p.overprint;
  o.native_cmyk = p.cmyk_source;
  // Decides what an all-zero CMYK paint does in overprint mode 1: paint no channel when set, all
  // four when not (see overprint_channel_set).
  o.zero_cmyk_noop = p.overprint_mode_explicit;
  o.painted_channels = p.painted_channels;
  o.blend_mode = p.blend_mode;
  return o;
}

// The coverage of a path already in target pixels with the band's clip
// applied, in a mask the band lends (cleared only where the last coverage
// lay) and takes back when it is done with.
class LentCoverage {
 public:
  // filled must enclose every pixel the path may have touched, because the band gets it back with
  // the mask as the area that may hold leftovers.
  LentCoverage(BandState& band, vorn_pixmill::Mask&& mask, const ClipRect& filled)
      : band_(band), mask_(std::move(mask)), filled_(filled) {}
  ~LentCoverage() { band_.recycle_mask(ClipMask{std::move(mask_), filled_}); }
  // A copy would hand a second mask back to the band for a single loan.
  LentCoverage(const LentCoverage&) = delete;
  LentCoverage& operator=(const LentCoverage&) = delete;

  const vorn_pixmill::Mask& mask() const { return mask_; }
  // Points into mask_ and, under a clip mask, into the band's own clip, so it must not be used
  // after this object is gone or the band's clip has changed.
  OverprintCoverage cov;

 private:
  BandState& band_;
  vorn_pixmill::Mask mask_;
  ClipRect filled_;  // where the mask may not be 0
};

// Empty when nothing may be drawn. A clip mask of another size than the
// target lets nothing through, as on the roads that draw through the
// rasterizer, which refuses such a mask. `on_page` maps the path into the
// page's pixels, where the target is a band drawn from the page's geometry
// (RenderContext::rows_for), and `transform` into the target's.
void coverage(std::optional<LentCoverage>& out, const vorn_pixmill_path::Path& path, vorn_pixmill::FillRule rule,
              const vorn_pixmill_path::Transform& transform, const vorn_pixmill_path::Transform& on_page,
              BandState& band, const RenderContext& ctx) {
  const std::uint32_t W = ctx.width, H = ctx.height;
  if (const auto* mk = std::get_if<ClipMask>(&band.clip); mk && (mk->mask.width() != W || mk->mask.height() != H))
    return;
  // The box is in the target's pixels even when the path is rasterized through on_page below,
  // since the row placement brings that result into the target's rows.
  const IntBox b = path_device_bbox(path, transform, W, H);
  if (b.x1 <= b.x0 || b.y1 <= b.y0) return;
  std::optional<vorn_pixmill::Mask> m = band.take_mask_buffer(W, H);
  if (!m) return;
  if (const vorn_pixmill::RowPlacement* rows = ctx.rows_for(W, H)) {
    m->fill_path(path, rule, !ctx.no_aa, on_page, rows);
  } else {
    m->fill_path(path, rule, !ctx.no_aa, transform);
  }
  const ClipRect filled{static_cast<std::uint32_t>(b.x0), static_cast<std::uint32_t>(b.y0),
                        static_cast<std::uint32_t>(b.x1), static_cast<std::uint32_t>(b.y1)};
  // The mask moves into its final owner before its data is taken for cov, so the pointer stays
  // valid as long as out holds the object.
  out.emplace(band, std::move(*m), filled);
  OverprintCoverage& c = out->cov;
  c.x0 = filled.x0;
  c.y0 = filled.y0;
  c.x1 = filled.x1;
  c.y1 = filled.y1;
  // Stays null when the band has no clip. A rectangle narrows the box and nothing more; a mask
  // also has to be applied pixel by pixel through c.clip.
  const ClipRect* bounds = nullptr;
  if (const auto* r = std::get_if<ClipRect>(&band.clip)) {
    bounds = r;
  } else if (const auto* mk = std::get_if<ClipMask>(&band.clip)) {
    c.clip = mk->mask.data();
    bounds = &mk->bounds;
  }
  if (bounds) {
    // Narrows cov but not filled: the mask was filled before the clip was looked at. With a path
    // over columns 10 to 50 and a clip over 20 to 30, cov covers 20 to 30 while 10 to 50 goes back
    // to the band as used.
    c.x0 = std::max(c.x0, bounds->x0);
    c.y0 = std::max(c.y0, bounds->y0);
    c.x1 = std::min(c.x1, bounds->x1);
    c.y1 = std::min(c.y1, bounds->y1);
    if (c.x1 <= c.x0 || c.y1 <= c.y0) {
      // The destructor gives the mask back to the band, so an empty result costs no buffer.
      out.reset();
      return;
    }
  }
  c.coverage = out->mask().data();
}

// The outline in the path's own space, made at the resolution t gives it.
std::optional<vorn_pixmill_path::Path> stroke_outline(const vorn_pixmill_path::Path& path,
                                                      const vorn_pixmill_path::Stroke& stroke,
                                                      const vorn_pixmill_path::Transform& t) {
  // Scales of 3 and 4 give a resolution of 5; scales of 0.5 and 0.5 give 0.71, which is raised to
  // 1 so that shrunken paths are not outlined more coarsely than in their own space.
  const float rs = std::max(std::sqrt(t.scale_x * t.scale_x + t.scale_y * t.scale_y), 1.0f);
  std::optional<vorn_pixmill_path::Path> dashed;
  // Dashes are cut before stroking so that each dash gets its own outline and caps. If dashing
  // gives no path, the undashed one is stroked.
  if (stroke.dash) dashed = path.dash(*stroke.dash, rs);
  const vorn_pixmill_path::Path& src = dashed ? *dashed : path;
  return src.stroke(stroke, rs);
}

// The band's side buffer and the spot mask, lent for one routine.
struct Loan {
  BandState& band;
  std::vector<std::uint8_t> spot;
  std::vector<std::uint8_t> rgba, mask;
  bool op_buffers = false;
  // with_op also borrows the RGBA scratch copy and its mask, which overprint_selective needs and
  // overprint_record does not.
  Loan(BandState& b, const RenderContext& ctx, bool with_op) : band(b) {
    spot = band.take_spot_mask(ctx.width, ctx.height);
    if (with_op) {
      auto [r, m] = band.take_op_buffers(ctx.width, ctx.height);
      rgba = std::move(r);
      mask = std::move(m);
      op_buffers = true;
    }
  }
  ~Loan() {
    // Goes back with the marks made meanwhile: overprint_record sets them and overprint_selective
    // reads them.
    band.spot_mask = std::move(spot);
    if (op_buffers) band.restore_op_buffers(std::move(rgba), std::move(mask));
  }
  Loan(const Loan&) = delete;
  Loan& operator=(const Loan&) = delete;
};

// The size is counted in floats: a target of 100 × 50 needs 20000. Widening the first factor keeps
// the product from wrapping at 32 bits.
bool side_buffer_fits(const BandState& band, const RenderContext& ctx) {
  return band.cmyk && band.cmyk->size() >= std::size_t{ctx.width} * ctx.height * 4;
}

// Full replacement or the selective recomputation of one covered element.
// draw_normally paints the element through the rasterizer.
template <class Draw>
void apply(vorn_pixmill::Pixmap& target, BandState& band, const OverprintCoverage& cov, const OverprintPaint& p,
           const RenderContext& ctx, Draw&& draw_normally) {
  const std::uint8_t set = overprint_channel_set(p);
  if (overprint_full_replacement(p, set)) {
    // The side buffer takes the inks whole wherever coverage is above 0, so an edge pixel covered
    // by a tenth records the same inks as a full one. Coverage and alpha act on the RGBA pixels
    // alone, in draw_normally.
    const Inks inks = overprint_draw_inks(p);
    std::vector<float>& cm = *band.cmyk;
    for (std::uint32_t y = cov.y0; y < cov.y1; ++y) {
      for (std::uint32_t x = cov.x0; x < cov.x1; ++x) {
        const std::size_t i = std::size_t{y} * ctx.width + x;
        if (!(cov.value(i) > 0)) continue;
        for (int k = 0; k < 4; ++k) cm[i * 4 + k] = static_cast<float>(inks[k]);
      }
    }
    draw_normally();
    return;
  }
  Loan loan(band, ctx, true);
  overprint_selective(target.data_mut(), *band.cmyk, loan.rgba, loan.mask, loan.spot, cov, ctx.width, p, ctx.icc);
}

}  // namespace overprint_spans
}  // namespace

bool page_needs_cmyk_side_buffer(const vorn_graphics::DisplayList& list) {
  return list.color_mode == vorn_graphics::ColorMode::Cmyk || has_overprint_elements(list) || has_cmyk_group(list);
}

OverprintPaint overprint_paint_of(const vorn_graphics::FillParams& p) { return overprint_spans::paint_from(p); }
OverprintPaint overprint_paint_of(const vorn_graphics::StrokeParams& p) { return overprint_spans::paint_from(p); }

bool promote_gray_to_black(OverprintPaint& p) {
  if (!p.overprint || p.native_cmyk || p.painted_channels != 0 || p.color.cmyk || p.color.reserved_cmyk) return false;
  const auto& rgb = p.color.rgb;
  constexpr double eps = 2.220446049250313e-16;
  // Written as a negated comparison so that a NaN component is refused too.
  if (!(std::fabs(rgb[0] - rgb[1]) <= eps && std::fabs(rgb[0] - rgb[2]) <= eps)) return false;
  const overprint_spans::Inks k{0, 0, 0, 1 - overprint_spans::clamp01(rgb[0])};
  p.color.cmyk = k;
  // Both values get the same inks, so overprint_draw_inks gives k whichever of them it picks.
  p.color.reserved_cmyk = k;
  p.native_cmyk = true;
  p.painted_channels = 8;
  return true;
}

// Chooses the paints that need the side buffer to come out right. Any blend mode other than 0 is
// turned away, because the routines here blend plainly over the pixel.
bool goes_to_overprint(const OverprintPaint& p, bool band_has_cmyk) {
  if (!band_has_cmyk || !p.overprint || p.blend_mode != 0) return false;
  // Bits 0 to 3 stand for cyan, magenta, yellow and black. Both 0 (no list) and 15 mean all four,
  // so neither asks for a partial update by itself.
  if (p.painted_channels != 0 && p.painted_channels != 15) return true;
  if (p.native_cmyk && p.overprint_mode == 1) return true;
  // In mode 0 a paint without cyan, magenta and yellow comes here as well;
  // overprint_full_replacement makes the matching exception and sends it to the selective road.
  if (p.native_cmyk && p.overprint_mode == 0 && p.color.cmyk && (*p.color.cmyk)[0] == 0 &&
      (*p.color.cmyk)[1] == 0 && (*p.color.cmyk)[2] == 0) {
    return true;
  }
  return !p.native_cmyk && p.painted_channels == 0 && p.color.cmyk && p.color.reserved_cmyk;
}

// The inks a paint lays down: the reserved ones unless it is a spot paint, then its CMYK value,
// then the plain complement of its RGB without black. RGB (1, 0.5, 0) gives (0, 0.5, 1, 0). Unlike
// overprint_record_inks, this does not use the ICC cache.
overprint_spans::Inks overprint_draw_inks(const OverprintPaint& p) {
  if (p.color.reserved_cmyk && !overprint_is_spot(p)) return *p.color.reserved_cmyk;
  if (p.color.cmyk) return *p.color.cmyk;
  return {1 - p.color.rgb[0], 1 - p.color.rgb[1], 1 - p.color.rgb[2], 0};
}

// Gives the inks to store in the side buffer and whether the covered pixels are to be marked in
// the spot mask.
std::pair<overprint_spans::Inks, bool> overprint_record_inks(const OverprintPaint& p,
                                                             const vorn_graphics::IccCache* icc) {
  auto from_rgb = [&]() -> overprint_spans::Inks {
    const auto& c = p.color.rgb;
    if (icc) {
      // The conversion may give no value; the clamped complement below then stands in, as it does
      // without a cache.
      if (auto v = icc->convert_rgb_to_cmyk_readonly(c[0], c[1], c[2])) return *v;
    }
    return {overprint_spans::clamp01(1 - c[0]), overprint_spans::clamp01(1 - c[1]), overprint_spans::clamp01(1 - c[2]),
            0};
  };
  const auto& pc = p.color.reserved_cmyk;
  const auto& cm = p.color.cmyk;
  if (overprint_is_spot(p)) {
    // Such a spot paint stores four zeros, so the side buffer says nothing of the colour shown.
    // The mark, made when the paint also has a CMYK value, lets overprint_selective notice this.
    if (pc) return {overprint_spans::Inks{0, 0, 0, 0}, cm.has_value()};
    if (cm) return {*cm, false};
    return {from_rgb(), false};
  }
  if (pc) {
    bool spot = false;
    if (cm) {
      // Marked when any ink differs by more than 1e-6 between the two values: black 1 against a
      // reserved 0.9 marks the pixel, equal values do not.
      for (int k = 0; k < 4; ++k) spot = spot || std::fabs((*cm)[k] - (*pc)[k]) > 1e-6;
    }
    return {*pc, spot};
  }
  if (cm) return {*cm, false};
  return {from_rgb(), false};
}

// Stores the inks at full strength wherever coverage is above 0, whatever the paint's alpha, and
// reads no RGBA pixel.
void overprint_record(std::span<float> cmyk, std::span<std::uint8_t> spot_mask, const OverprintCoverage& cov,
                      std::uint32_t width, const OverprintPaint& p, const vorn_graphics::IccCache* icc) {
  const auto [inks, spot] = overprint_record_inks(p, icc);
  for (std::uint32_t y = cov.y0; y < cov.y1; ++y) {
    for (std::uint32_t x = cov.x0; x < cov.x1; ++x) {
      const std::size_t i = std::size_t{y} * width + x;
      if (!(cov.value(i) > 0) || i * 4 + 4 > cmyk.size()) continue;
      for (int k = 0; k < 4; ++k) cmyk[i * 4 + k] = static_cast<float>(inks[k]);
      // Marks are added here and not removed: a paint without the flag leaves an earlier mark
      // standing.
      if (spot && i < spot_mask.size()) spot_mask[i] = 1;
    }
  }
}

// Gives the channels to replace as bits 0 to 3. In mode 1 a native CMYK paint on all channels
// keeps those with ink: (0.2, 0, 0, 0.5) gives 1 + 8 = 9. A partial painted_channels list is
// returned as it is, zero inks included.
std::uint8_t overprint_channel_set(const OverprintPaint& p) {
  std::uint8_t s = p.painted_channels == 0 ? 15 : p.painted_channels;
  if (p.native_cmyk && p.overprint_mode == 1 && s == 15) {
    const overprint_spans::Inks c = overprint_draw_inks(p);
    s = 0;
    for (int k = 0; k < 4; ++k) {
      if (c[k] != 0) s |= static_cast<std::uint8_t>(1u << k);
    }
    if (s == 0) s = p.zero_cmyk_noop ? 0 : 15;
  }
  return s;
}

// True when nothing of the old inks survives, so the rasterizer may draw the element. Inks (0, 0,
// 0, 0.6) in mode 0 are held back even though their set is 15, because their colour has to be
// worked out pixel by pixel.
bool overprint_full_replacement(const OverprintPaint& p, std::uint8_t set) {
  if (set != 15 || overprint_is_spot(p)) return false;
  const overprint_spans::Inks c = overprint_draw_inks(p);
  return !(p.native_cmyk && p.overprint_mode == 0 && c[0] == 0 && c[1] == 0 && c[2] == 0);
}

// Handles each covered pixel on its own: replaces the inks in the set, finds the resulting colour
// and blends it by coverage × alpha. A pixel is visited once a call, so its saved colour can
// differ from its present one only where scratch_mask was already set on entry.
void overprint_selective(std::span<std::uint8_t> raster, std::span<float> cmyk, std::span<std::uint8_t> scratch_rgba,
                         std::span<std::uint8_t> scratch_mask, std::span<std::uint8_t> spot_mask,
                         const OverprintCoverage& cov, std::uint32_t width, const OverprintPaint& p,
                         const vorn_graphics::IccCache* icc) {
  const overprint_spans::Inks paint = overprint_draw_inks(p);
  const std::uint8_t set = overprint_channel_set(p);
  const bool spot = overprint_is_spot(p);
  // The share of light a channel lets through: 1 minus the ink if painted, 1 if left alone, so
  // unpainted channels drop out of the products below.
  auto factor = [&](int k) { return (set >> k) & 1 ? 1 - paint[k] : 1.0; };
  const double tC = factor(0), tM = factor(1), tY = factor(2), tK = factor(3);
  const bool k_only = p.native_cmyk && p.painted_channels == 8 && set == 8 && paint[0] == 0 && paint[1] == 0 &&
                      paint[2] == 0;
  for (std::uint32_t y = cov.y0; y < cov.y1; ++y) {
    for (std::uint32_t x = cov.x0; x < cov.x1; ++x) {
      const std::size_t i = std::size_t{y} * width + x;
      const double v = cov.value(i);
      if (!(v > 0)) continue;
      // All five buffers are checked before the first write, so a pixel outside one of them is
      // skipped whole and not left half updated.
      if (i * 4 + 4 > raster.size() || i * 4 + 4 > cmyk.size() || i >= scratch_mask.size() ||
          i >= spot_mask.size() || i * 4 + 4 > scratch_rgba.size()) {
        continue;
      }
      std::uint8_t* px = &raster[i * 4];
      bool fresh = false;
      // Keeps the pixel's colour from before it was first overprinted. A fully transparent pixel
      // has none to keep and is blended as it stands.
      if (scratch_mask[i] == 0) {
        if (px[3] != 0) {
          std::memcpy(&scratch_rgba[i * 4], px, 4);
          scratch_mask[i] = 1;
        } else {
          fresh = true;
        }
      }
      const overprint_spans::Inks old{cmyk[i * 4], cmyk[i * 4 + 1], cmyk[i * 4 + 2], cmyk[i * 4 + 3]};
      // Near-white counts as bare paper: (252, 251, 250) is not visible, (255, 255, 240) is.
      const bool visible = px[3] != 0 && (px[0] < 250 || px[1] < 250 || px[2] < 250);
      std::uint8_t s2 = set;
      // Black alone keeps the other inks on marked pixels and clears them elsewhere. Painting
      // black 0.8 over (0.3, 0, 0, 0) gives (0.3, 0, 0, 0.8) on a marked pixel and (0, 0, 0, 0.8)
      // on an unmarked one.
      if (k_only) s2 = spot_mask[i] == 1 ? 8 : 15;
      overprint_spans::Inks nw = old;
      for (int k = 0; k < 4; ++k) {
        if ((s2 >> k) & 1) nw[k] = paint[k];
      }
      // A spot paint changes the pixel's colour but leaves the recorded process inks as they were.
      if (!spot) {
        for (int k = 0; k < 4; ++k) cmyk[i * 4 + k] = static_cast<float>(nw[k]);
      }
      bool same = true;
      for (int k = 0; k < 4; ++k) same = same && std::fabs(nw[k] - old[k]) < 1e-4;
      // With the inks unchanged a marked pixel keeps what it shows, since recomputing it could put
      // a colour made from the inks alone in its place.
      if (same && visible && spot_mask[i] == 1 && !spot) continue;
      std::array<double, 3> rgb;
      const bool old_empty = old[0] == 0 && old[1] == 0 && old[2] == 0 && old[3] == 0;
      // None of the old inks remain in this case, so the paint's own RGB is exact and needs no
      // conversion.
      if (k_only && s2 == 15) {
        rgb = p.color.rgb;
      } else if (visible && (old_empty || spot)) {
        // The inks do not explain what the pixel shows here, so the pixel itself is darkened: a
        // red byte of 200 under cyan 0.5 and black 0.2 becomes 200 / 255 × 0.5 × 0.8 = 0.314,
        // about 80.
        rgb = {overprint_spans::clamp01(px[0] / 255.0 * tC * tK), overprint_spans::clamp01(px[1] / 255.0 * tM * tK),
               overprint_spans::clamp01(px[2] / 255.0 * tY * tK)};
      } else {
        rgb = side_inks_to_rgb(icc, nw[0], nw[1], nw[2], nw[3]);
      }
      const double a = std::min(static_cast<double>(static_cast<float>(v * p.alpha)), 1.0);
      const std::uint8_t* base = px;
      std::uint8_t saved[4];
      if (!fresh && scratch_mask[i] == 1) {
        std::memcpy(saved, &scratch_rgba[i * 4], 4);
        bool near = true;
        for (int k = 0; k < 3; ++k) {
          const double c = std::clamp(rgb[k] * 255.0, 0.0, 255.0);
          near = near && std::fabs(c - saved[k]) <= 4;
        }
        // When the new colour is within 4 levels of the saved one in each channel, it is blended
        // over the saved pixel. Even a thinly covered edge then returns to that colour instead of
        // keeping a trace of what was painted in between.
        if (near) base = saved;
      }
      const double A = base[3] / 255.0 * (1 - a) + a;
      if (!(A > 0)) continue;
      std::uint8_t out[4];
      // Source-over without dividing by A, so the colour stays premultiplied: red 1 at a = 0.5
      // over an empty pixel gives about 128 in both red and alpha.
      for (int k = 0; k < 3; ++k) out[k] = vorn_common::unit_byte_round(base[k] / 255.0 * (1 - a) + rgb[k] * a);
      out[3] = vorn_common::unit_byte_round(A);
      std::memcpy(px, out, 4);
    }
  }
}

// Draws nothing at all when the side buffer does not fit, so it cannot stand in for the ordinary
// fill on a band without one.
void render_overprint_fill(vorn_pixmill::Pixmap& target, BandState& band, const vorn_graphics::PsPath& path,
                           const vorn_graphics::FillParams& params, const RenderContext& ctx) {
  if (!overprint_spans::side_buffer_fits(band, ctx)) return;
  std::optional<vorn_pixmill_path::Path> p = build_pixmill_path(path);
  if (!p) return;
  const vorn_pixmill_path::Transform t = ctx.transform(params.ctm);
  const vorn_pixmill_path::Transform on_page = ctx.page_transform(params.ctm);
  const auto rule = params.fill_rule == vorn_graphics::kEvenOdd ? vorn_pixmill::FillRule::EvenOdd
                                                                 : vorn_pixmill::FillRule::Winding;
  std::optional<overprint_spans::LentCoverage> lent;
  overprint_spans::coverage(lent, *p, rule, t, on_page, band, ctx);
  if (!lent) return;
  // The lambda runs on full replacement only. It resolves the clip again because the rasterizer
  // takes a clip mask of its own and does not see the lent coverage.
  overprint_spans::apply(target, band, lent->cov, overprint_paint_of(params), ctx, [&] {
    const ClipResolution clip = resolve_clip_mask(band.clip, band.rect_scratch, ctx.width, ctx.height);
    if (clip.kind == ClipResolution::kNothing) return;
    const vorn_pixmill::RowPlacement* rows = ctx.rows_for(target.width(), target.height());
    // on_page belongs with rows and t with their absence; mixing them would put the path on the
    // wrong rows of a band.
    target.fill_path(*p, to_paint_alpha(params.color, params.blend_mode, ctx.no_aa, params.alpha), rule,
                     rows ? on_page : t, clip.mask, rows);
  });
}

void render_overprint_stroke(vorn_pixmill::Pixmap& target, BandState& band, const vorn_pixmill_path::Path& path,
                             const vorn_pixmill_path::Stroke& stroke, const vorn_pixmill_path::Transform& transform,
                             const vorn_pixmill_path::Transform& on_page, const vorn_graphics::StrokeParams& params,
                             const RenderContext& ctx) {
  if (!overprint_spans::side_buffer_fits(band, ctx)) return;
  // The outline serves for coverage alone; on full replacement the rasterizer strokes the original
  // path itself.
  std::optional<vorn_pixmill_path::Path> outline = overprint_spans::stroke_outline(path, stroke, transform);
  if (!outline) return;
  std::optional<overprint_spans::LentCoverage> lent;
  // Winding, because a stroke's outline may overlap itself and even-odd would turn the overlaps
  // into holes.
  overprint_spans::coverage(lent, *outline, vorn_pixmill::FillRule::Winding, transform, on_page, band, ctx);
  if (!lent) return;
  overprint_spans::apply(target, band, lent->cov, overprint_paint_of(params), ctx, [&] {
    const ClipResolution clip = resolve_clip_mask(band.clip, band.rect_scratch, ctx.width, ctx.height);
    if (clip.kind == ClipResolution::kNothing) return;
    const vorn_pixmill::RowPlacement* rows = ctx.rows_for(target.width(), target.height());
    target.stroke_path(path, to_paint_alpha(params.color, params.blend_mode, ctx.no_aa, params.alpha), stroke,
                       rows ? on_page : transform, clip.mask, rows);
  });
}

// Records the inks of a fill without touching RGBA pixels, so that later overprinting finds what
// lies beneath it. It uses the same coverage as render_overprint_fill, clip included.
void update_cmyk_buffer_for_fill(BandState& band, const vorn_graphics::PsPath& path,
                                 const vorn_graphics::FillParams& params, const RenderContext& ctx) {
  if (!overprint_spans::side_buffer_fits(band, ctx)) return;
  std::optional<vorn_pixmill_path::Path> p = build_pixmill_path(path);
  if (!p) return;
  const auto rule = params.fill_rule == vorn_graphics::kEvenOdd ? vorn_pixmill::FillRule::EvenOdd
                                                                 : vorn_pixmill::FillRule::Winding;
  std::optional<overprint_spans::LentCoverage> lent;
  overprint_spans::coverage(lent, *p, rule, ctx.transform(params.ctm), ctx.page_transform(params.ctm), band, ctx);
  if (!lent) return;
  overprint_spans::Loan loan(band, ctx, false);
  overprint_record(*band.cmyk, loan.spot, lent->cov, ctx.width, overprint_paint_of(params), ctx.icc);
}

// The stroke counterpart: the path is outlined at the resolution of transform and filled by
// winding, as in render_overprint_stroke, so both reach the same pixels.
void update_cmyk_buffer_for_stroke(BandState& band, const vorn_pixmill_path::Path& path,
                                   const vorn_pixmill_path::Stroke& stroke,
                                   const vorn_pixmill_path::Transform& transform,
                                   const vorn_pixmill_path::Transform& on_page,
                                   const vorn_graphics::StrokeParams& params, const RenderContext& ctx) {
  if (!overprint_spans::side_buffer_fits(band, ctx)) return;
  std::optional<vorn_pixmill_path::Path> outline = overprint_spans::stroke_outline(path, stroke, transform);
  if (!outline) return;
  std::optional<overprint_spans::LentCoverage> lent;
  overprint_spans::coverage(lent, *outline, vorn_pixmill::FillRule::Winding, transform, on_page, band, ctx);
  if (!lent) return;
  overprint_spans::Loan loan(band, ctx, false);
  overprint_record(*band.cmyk, loan.spot, lent->cov, ctx.width, overprint_paint_of(params), ctx.icc);
}

}  // namespace vorn_render
