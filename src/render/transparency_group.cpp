#include "render/transparency_group.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/numeric.h"
#include "common/to_byte.h"
#include "graphics/icc.h"
#include "pixmill/painter.h"
#include "pixmill/pixmap.h"
#include "render/banded_render.h"
#include "render/cmyk_blend.h"
#include "render/element_bounds.h"
#include "render/element_render.h"
#include "render/transparency.h"

namespace vorn_render {

using vorn_common::byte_round_half_up;
using vorn_graphics::ColorFamily;
using vorn_graphics::DisplayElement;
using vorn_graphics::DisplayList;
using vorn_pixmill::Pixmap;

namespace {

namespace group_compositing {

std::int32_t floor_i32(float v) { return vorn_common::sat_cast<std::int32_t>(static_cast<double>(std::floor(v))); }
std::int32_t ceil_i32(float v) { return vorn_common::sat_cast<std::int32_t>(static_cast<double>(std::ceil(v))); }

bool near_one(double a) { return std::fabs(a - 1.0) <= 1e-6; }

// The smallest rectangle of `pixmap` outside which every pixel is fully
// transparent (all four bytes zero); none when all are. Rows are compared
// whole with zeros, which is fast; in a row that is not all zero the
// first and last pixels that are not are found from its two ends.
std::optional<vorn_pixmill_path::IntRect> painted_box(const Pixmap& pixmap) {
  thread_local std::vector<std::uint8_t> zeros;
  const std::span<const std::uint8_t> bytes = pixmap.data();
  const std::size_t w = pixmap.width(), row_bytes = w * 4;
  if (zeros.size() < row_bytes) zeros.assign(row_bytes, 0);
  auto pixel_at = [&](const std::uint8_t* row, std::size_t x) {
    std::uint32_t v = 0;
    std::memcpy(&v, row + x * 4, 4);
    return v;
  };
  std::size_t left = w, right = 0, top = 0, bottom = 0;
  bool any = false;
  for (std::size_t y = 0; y < pixmap.height(); ++y) {
    const std::uint8_t* row = bytes.data() + y * row_bytes;
    if (std::memcmp(row, zeros.data(), row_bytes) == 0) continue;
    std::size_t first = 0, last = w - 1;
    while (pixel_at(row, first) == 0) ++first;
    while (pixel_at(row, last) == 0) --last;
    if (!any) top = y;
    any = true;
    bottom = y;
    left = std::min(left, first);
    right = std::max(right, last);
  }
  if (!any) return std::nullopt;
  return vorn_pixmill_path::IntRect::from_xywh(static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                                               static_cast<std::uint32_t>(right - left + 1),
                                               static_cast<std::uint32_t>(bottom - top + 1));
}

// Draws `source` at (x, y) over `target` in the normal blend mode, only
// the part of it that is not fully transparent: a transparent source
// pixel leaves its target pixel as it is, and the groups of some
// producers are as large as the page for one small shape each, which made
// compositing their empty parts most of such a page's time. Gives that
// part; none when nothing was painted, or for other blend modes, which
// draw it whole.
std::optional<vorn_pixmill_path::IntRect> draw_painted_part(Pixmap& target, std::int32_t x, std::int32_t y,
                                                            const Pixmap& source,
                                                            const vorn_pixmill::PixmapPaint& paint,
                                                            std::optional<vorn_pixmill::MaskRef> clip) {
  const auto identity = vorn_pixmill_path::Transform::identity();
  if (paint.blend_mode != vorn_pixmill::BlendMode::SourceOver) {
    target.draw_pixmap(x, y, source.as_ref(), paint, identity, clip);
    return std::nullopt;
  }
  const std::optional<vorn_pixmill_path::IntRect> box = painted_box(source);
  if (!box) return std::nullopt;
  if (const std::optional<vorn_pixmill::PixmapRef> part = source.as_ref().subpixmap(*box))
    target.draw_pixmap(x + box->x(), y + box->y(), *part, paint, identity, clip);
  return box;
}

// A transparent raster of the thread's for the next group of its size: a
// group drawn straight onto its target leaves its raster transparent but
// for the part its content painted, which is cleared for the next group
// instead of making and clearing a whole raster for each (cairo writes a
// group as large as the page for each shape with an opacity of its own).
// Rasters larger than a band or two are not kept.
struct ClearRaster {
  static constexpr std::size_t kKeptBytes = std::size_t{16} << 20;
  std::optional<Pixmap> pixmap;

  std::optional<Pixmap> take(std::uint32_t w, std::uint32_t h) {
    if (pixmap && pixmap->width() == w && pixmap->height() == h) {
      std::optional<Pixmap> out = std::move(pixmap);
      pixmap.reset();
      return out;
    }
    return Pixmap::make(w, h);
  }
  // `painted`: the part of `used` that may not be transparent; none when
  // all of it is.
  void give_back(Pixmap&& used, const std::optional<vorn_pixmill_path::IntRect>& painted) {
    if (used.data().size() > kKeptBytes) return;
    if (painted) {
      const std::size_t row_bytes = std::size_t{used.width()} * 4;
      for (std::int32_t row = painted->y(); row < painted->bottom(); ++row)
        std::memset(used.data_mut().data() + static_cast<std::size_t>(row) * row_bytes +
                        static_cast<std::size_t>(painted->x()) * 4,
                    0, std::size_t{painted->width()} * 4);
    }
    pixmap = std::move(used);
  }
};
thread_local ClearRaster clear_raster;

// Transparent pixels to read, at least `bytes` of them: the backdrop of an
// isolated knockout group. The thread's groups share them (each level of
// groups nested in one another held its own page of zeros beside its
// buffers); the largest kept is within ClearRaster's size.
std::shared_ptr<const std::vector<std::uint8_t>> transparent_pixels(std::size_t bytes) {
  thread_local std::shared_ptr<const std::vector<std::uint8_t>> kept;
  if (kept && kept->size() >= bytes) return kept;
  auto made = std::make_shared<const std::vector<std::uint8_t>>(bytes, std::uint8_t{0});
  if (bytes <= ClearRaster::kKeptBytes) kept = made;
  return made;
}

// The band's CMYK values of the region, row by row, columns inside the band.
void copy_cmyk_region(std::vector<float>& out, const std::vector<float>& band, std::uint32_t band_w,
                      std::uint32_t band_h, const GroupRegion& r) {
  for (std::uint32_t row = 0; row < r.h; ++row) {
    const std::uint32_t py = r.y0 + row;
    if (py >= band_h) break;
    const std::uint32_t cols = std::min<std::uint32_t>(r.w, band_w > r.x0 ? band_w - r.x0 : 0);
    if (cols == 0) break;
    const std::size_t src = (std::size_t{py} * band_w + r.x0) * 4;
    const std::size_t dst = std::size_t{row} * r.w * 4;
    if (src + std::size_t{cols} * 4 > band.size() || dst + std::size_t{cols} * 4 > out.size()) break;
    std::memcpy(out.data() + dst, band.data() + src, std::size_t{cols} * 4 * sizeof(float));
  }
}

std::vector<std::uint8_t> copy_of_backdrop(const Pixmap& target, const GroupRegion& r) {
  if (r.whole) return std::vector<std::uint8_t>(target.data().begin(), target.data().end());
  return copy_backdrop_crop(target, r.x0, r.y0, r.w, r.h);
}

// A scan of a group's content for the first fill, past clips that contain
// the box.
bool box_contains(const BBox2D& c, const BBox2D& b) {
  return c.x0 - 0.5 <= b.x0 && c.y0 - 0.5 <= b.y0 && b.x1 <= c.x1 + 0.5 && b.y1 <= c.y1 + 0.5;
}

bool clip_passes(const DisplayElement& e, const BBox2D& b) {
  const auto& c = std::get<DisplayElement::Clip>(e.v);
  const std::optional<BBox2D> cb = ps_path_bbox(c.path);
  return cb && box_contains(*cb, b);
}

bool repaints_fill(const DisplayElement::Group& g, const DisplayElement::Fill& f, const BBox2D& b) {
  const auto& p = g.params;
  if (!p.isolated || !near_one(p.alpha) || p.blend_mode != 0) return false;
  const BBox2D gb{p.bbox[0], p.bbox[1], p.bbox[2], p.bbox[3]};
  if (!box_contains(gb, b)) return false;
  for (const DisplayElement& e : g.content.elements) {
    if (e.kind() == DisplayElement::kInitClip) continue;
    if (e.kind() == DisplayElement::kClip) {
      if (clip_passes(e, b)) continue;
      return false;
    }
    const auto* f2 = e.get_if<DisplayElement::Fill>();
    return f2 && near_one(f2->params.alpha) && f2->params.blend_mode == 0 &&
           paths_approximately_equal(*vorn_graphics::FillPath(*f2), *vorn_graphics::FillPath(f));
  }
  return false;
}

bool native_cmyk_space(const vorn_graphics::ImageColorSpace& space) {
  const vorn_graphics::ImageColorSpace* s = &space;
  for (int guard = 0; guard < 64; ++guard) {
    if (const auto* ix = std::get_if<vorn_graphics::ImageColorSpace::Indexed>(&s->v)) {
      if (!ix->base.get()) return false;
      s = ix->base.get();
      continue;
    }
    if (s->kind() == 2) return true;
    if (const auto* icc = std::get_if<vorn_graphics::ImageColorSpace::IccBased>(&s->v)) return icc->n == 4;
    return false;
  }
  return false;
}

// 1: counts, 0: neutral, -1: disqualifies.
int native_cmyk_walk(const DisplayList& list, std::uint32_t depth) {
  if (depth > kMaxRenderDepth) return -1;
  bool counts = false;
  for (const DisplayElement& e : list.elements) {
    int r = 0;
    switch (e.kind()) {
      case DisplayElement::kFill: r = std::get<DisplayElement::Fill>(e.v).params.color.cmyk ? 1 : -1; break;
      case DisplayElement::kStroke: r = std::get<DisplayElement::Stroke>(e.v).params.color.cmyk ? 1 : -1; break;
      case DisplayElement::kImage:
        r = native_cmyk_space(std::get<DisplayElement::Image>(e.v).params.color_space) ? 1 : -1;
        break;
      case DisplayElement::kGroup:
        r = native_cmyk_walk(std::get<DisplayElement::Group>(e.v).content, depth + 1) == 1 ? 1 : -1;
        break;
      case DisplayElement::kOptionalContent:
        r = native_cmyk_walk(std::get<DisplayElement::OptionalContent>(e.v).content, depth + 1) == 1 ? 1 : -1;
        break;
      case DisplayElement::kClip:
      case DisplayElement::kInitClip:
      case DisplayElement::kErasePage:
      case DisplayElement::kText: r = 0; break;
      default: r = -1; break;
    }
    if (r < 0) return -1;
    if (r > 0) counts = true;
  }
  return counts ? 1 : 0;
}

struct Draw {
  Pixmap& target;
  BandState& band;
  const DisplayList& content;
  const vorn_graphics::GroupParams& params;
  const RenderContext& ctx;
  GroupRegion region;
  RenderContext gctx;  // the group context; element_index set per element
  // Set when the group was drawn straight onto the target: its raster is
  // transparent but for `painted` (none: all of it).
  bool raster_clear_but_painted = false;
  std::optional<vorn_pixmill_path::IntRect> painted;
};

void cmyk_composite_back(Draw& d, const Pixmap& group, const std::vector<std::uint8_t>& backdrop,
                         const std::vector<float>& gcmyk, const std::vector<float>& initial,
                         std::optional<vorn_pixmill::MaskRef> clip) {
  const GroupRegion& r = d.region;
  const std::uint32_t W = d.target.width(), H = d.target.height();
  std::span<std::uint8_t> t = d.target.data_mut();
  const std::span<const std::uint8_t> g = group.data();
  const double galpha = std::min(1.0, std::max(0.0, d.params.alpha));
  const std::uint8_t code = d.params.blend_mode;
  std::vector<float>* band_cmyk = d.band.cmyk ? &*d.band.cmyk : nullptr;
  for (std::uint32_t row = 0; row < r.h; ++row) {
    const std::uint32_t py = r.y0 + row;
    if (py >= H) break;
    for (std::uint32_t col = 0; col < r.w; ++col) {
      const std::uint32_t px = r.x0 + col;
      if (px >= W) break;
      const std::size_t gi = std::size_t{row} * r.w + col;
      CmykInks gv{}, bv{};
      bool differs = false;
      for (int k = 0; k < 4; ++k) {
        gv[k] = gcmyk[gi * 4 + k];
        bv[k] = initial[gi * 4 + k];
        if (std::fabs(gv[k] - bv[k]) >= 1.0 / 255.0) differs = true;
      }
      if (!differs) continue;
      CmykInks x = gv;
      const bool backdrop_painted = backdrop[gi * 4 + 3] != 0;
      if (backdrop_painted) {
        if (code >= 12 && code <= 15) {
          x = blend_cmyk_nonseparable(bv, gv, code);
        } else {
          for (int k = 0; k < 4; ++k) x[k] = blend_cmyk_separable_channel(code, bv[k], gv[k]);
        }
      }
      // Where the clip keeps the group out, the inks stay the backdrop's.
      double a = 1.0;
      if (clip) {
        a = clip->value(px, py) / 255.0;
        if (a <= 0) continue;
      }
      if (band_cmyk) {
        const std::size_t bi = (std::size_t{py} * W + px) * 4;
        if (bi + 4 <= band_cmyk->size()) {
          for (int k = 0; k < 4; ++k) (*band_cmyk)[bi + k] = static_cast<float>(x[k]);
        }
      }
      if (!backdrop_painted && g[gi * 4 + 3] == 0) continue;
      a *= galpha;
      const std::size_t ti = (std::size_t{py} * W + px) * 4;
      const double pa = t[ti + 3] / 255.0;
      const std::array<double, 3> rgb = side_inks_to_rgb(d.ctx.icc, x[0], x[1], x[2], x[3]);
      const double ar = a + (1 - a) * pa;
      if (ar <= 0) continue;
      for (int k = 0; k < 3; ++k) t[ti + k] = byte_round_half_up(255.0 * (a * rgb[k] + (1 - a) * t[ti + k] / 255.0));
      t[ti + 3] = byte_round_half_up(255.0 * ar);
    }
  }
}

void draw_list(Pixmap& buffer, BandState& state, const DisplayList& content, const RenderContext& base,
               const std::vector<bool>* skip) {
  for (std::size_t k = 0; k < content.elements.size(); ++k) {
    if (skip && (*skip)[k]) continue;
    RenderContext c = base;
    c.element_index = k;
    render_element(buffer, state, content.elements[k], c);
  }
}

void composite_normal(Draw& d, Pixmap& group) {
  const GroupRegion& r = d.region;
  const auto& p = d.params;
  const RenderContext& ctx = d.ctx;
  const bool S = d.band.cmyk.has_value();
  const bool N =
      S || p.color_family == ColorFamily::Cmyk || has_overprint_elements(d.content) || has_cmyk_group(d.content);
  const bool V = force_cmyk_composite_back();
  const bool O = ctx.icc && ctx.icc->output_intent_active;
  bool F = false;
  if (ctx.knockout_pass == 0 && !V) {
    F = (!p.isolated && !(p.blend_mode >= 10 && p.blend_mode <= 15) &&
         group_only_native_cmyk_fills(d.content.elements)) ||
        ((p.color_family == ColorFamily::Unspecified || p.color_family == ColorFamily::Cmyk) && !p.isolated &&
         (O || ctx.in_isolated_group) && p.blend_mode != 0 && N && S && group_content_is_native_cmyk(d.content));
  } else if (ctx.knockout_pass == 0) {
    F = !p.isolated && N && S && p.blend_mode >= 10 && p.blend_mode <= 15 && group_content_is_native_cmyk(d.content);
  } else if (ctx.knockout_pass == 1) {
    F = !p.isolated && N && S && p.blend_mode != 0 && group_content_is_native_cmyk(d.content);
  }

  bool has_backdrop = false, second_pass = false;
  if (!p.isolated) {
    if (p.blend_mode == 0 || F) {
      has_backdrop = true;
    } else if (!ctx.in_isolated_rerender) {
      has_backdrop = true;
      second_pass = true;
    }
  }
  RenderContext gctx = d.gctx;
  gctx.in_isolated_group = p.isolated;

  std::vector<std::uint8_t> backdrop;
  if (has_backdrop) {
    backdrop = copy_of_backdrop(d.target, r);
    std::copy(backdrop.begin(), backdrop.end(), group.data_mut().begin());
  }
  std::vector<float> initial;
  BandState inner;
  if (N) {
    std::vector<float> gcmyk(std::size_t{r.w} * r.h * 4, 0.0f);
    if (S) copy_cmyk_region(gcmyk, *d.band.cmyk, d.target.width(), d.target.height(), r);
    if (!p.isolated) initial = gcmyk;
    inner.cmyk = std::move(gcmyk);
  }
  std::optional<Pixmap> shape = region_shape(d.band, r);
  inner.shape = shape ? &*shape : nullptr;
  // The content's alpha over a transparent backdrop, drawn with the
  // content: the alpha by which the group takes its backdrop out, and the
  // one its target wants of it. An isolated group's buffer is that already.
  std::optional<Pixmap> alone;
  if (second_pass || (d.band.alpha && !p.isolated)) alone = Pixmap::make(r.w, r.h);
  inner.alpha = alone ? &*alone : nullptr;
  const std::vector<bool> redundant = find_redundant_group_fills(d.content.elements);
  draw_list(group, inner, d.content, gctx, &redundant);
  inner.shape = nullptr;
  inner.alpha = nullptr;

  std::optional<Pixmap> rerender;
  if (second_pass && !alone) {
    rerender = Pixmap::make(r.w, r.h);
    if (rerender) {
      BandState second;
      RenderContext c2 = gctx;
      c2.in_isolated_group = true;
      c2.in_isolated_rerender = true;
      draw_list(*rerender, second, d.content, c2, nullptr);
    }
  }

  const ClipResolution clip = resolve_clip_mask(d.band.clip, d.band.rect_scratch, d.target.width(), d.target.height());
  if (clip.kind == ClipResolution::kNothing) return;
  put_region_shape(d.band, shape, r, clip.mask);
  double alpha = p.alpha;
  std::uint8_t blend = p.blend_mode;
  if (ctx.knockout_pass == 2) {
    alpha = 1.0;
    blend = 0;
  }
  const vorn_pixmill::PixmapPaint paint{static_cast<float>(alpha), u8_to_blend_mode(blend),
                                        vorn_pixmill::FilterQuality::Nearest};
  const auto x0 = static_cast<std::int32_t>(r.x0), y0 = static_cast<std::int32_t>(r.y0);
  if (d.band.alpha && (p.isolated || alone)) put_region_alpha(d.band, p.isolated ? group : *alone, r, clip.mask, alpha);
  const Pixmap* removal = !second_pass ? nullptr : alone ? &*alone : rerender ? &*rerender : nullptr;
  if (!has_backdrop) {
    d.painted = draw_painted_part(d.target, x0, y0, group, paint, clip.mask);
    d.raster_clear_but_painted = paint.blend_mode == vorn_pixmill::BlendMode::SourceOver;
  } else if (inner.cmyk && F) {
    cmyk_composite_back(d, group, backdrop, *inner.cmyk, initial, clip.mask);
    return;
  } else if (removal) {
    std::optional<Pixmap> out = Pixmap::make(r.w, r.h);
    if (!out) return;
    remove_group_backdrop(out->data_mut(), group.data(), backdrop, removal->data());
    d.target.draw_pixmap(x0, y0, out->as_ref(), paint, vorn_pixmill_path::Transform::identity(), clip.mask);
  } else {
    composite_non_isolated_group_cropped(d.target, group, backdrop, blend, clip.mask, alpha, x0, y0);
  }
  if (inner.cmyk && d.band.cmyk) {
    copy_cmyk_buffer_to_parent(*d.band.cmyk, *inner.cmyk, group.data(), r.x0, r.y0, r.w, r.h, d.target.width(),
                               d.target.height(), clip.mask);
  }
}

// The knockout accumulation of the content over `backdrop` into `acc`: each
// element is drawn over the group's initial backdrop (into `working`, with
// its shape: its coverage without its opacity, blend mode or soft mask) and
// then replaces what the elements before it left in proportion to its
// shape, acc = acc x (1 - shape) + working x shape. The first element
// replaces the backdrop alone, which its drawing over the backdrop already
// holds: acc = working, without its shape. With knockout CMYK (`bcmyk` not
// empty) the CMYK accumulation follows the same rule. Without `acc`, the
// content holds one element besides its clips and `working` is the
// accumulation. `rerender`: the content is drawn for the group's alpha
// alone, and the groups it holds start no second drawing of their own (as
// in the re-render of a normal group), which doubled the work at every
// level of such groups nested in one another. With `shape_clip`, the
// group's shape is wanted by its target (BandState::shape): each element's
// shape goes there, through the target's clip, as it is made. With
// `alone`, the content's alpha over a transparent backdrop is accumulated
// there by the same rule (its pixels carry alpha alone), each element's
// drawn with it.
void accumulate_knockout(Draw& d, Pixmap& working, std::span<const std::uint8_t> backdrop, Pixmap* acc,
                         const std::vector<float>& bcmyk, std::vector<float>& acmyk, bool rerender,
                         const std::optional<ClipResolution>& shape_clip, Pixmap* alone) {
  const GroupRegion& r = d.region;
  const std::size_t n = std::size_t{r.w} * r.h;
  const bool kcmyk = !bcmyk.empty();
  BandState kband;
  RenderContext kctx = d.gctx;
  kctx.element_index = 0;
  kctx.no_aa = true;
  kctx.in_isolated_group = true;
  kctx.in_isolated_rerender = rerender;
  // A knockout group drawn as a shape draws shapes only.
  const bool shapes_only = d.ctx.knockout_pass == 2;
  const bool shape_wanted = shape_clip && d.band.shape;
  std::optional<Pixmap> shape, element_alpha;
  bool shape_failed = false, first = true;
  if (alone) {
    element_alpha = Pixmap::make(r.w, r.h);
    if (!element_alpha) alone = nullptr;
  }
  for (const DisplayElement& e : d.content.elements) {
    const auto kind = e.kind();
    if (kind == DisplayElement::kClip || kind == DisplayElement::kInitClip) {
      render_element(working, kband, e, kctx);
      continue;
    }
    // Each level of knockout groups nested in one another as a group's
    // only element draws no shape unless its target wants one.
    if (!first || shape_wanted) {
      if (!shape && !shape_failed) {
        shape = Pixmap::make(r.w, r.h);
        shape_failed = !shape;
      } else if (shape) {
        std::fill(shape->data_mut().begin(), shape->data_mut().end(), std::uint8_t{0});
      }
    }
    std::copy(backdrop.begin(), backdrop.end(), working.data_mut().begin());
    if (kcmyk) kband.cmyk = bcmyk; else kband.cmyk.reset();
    RenderContext c1 = kctx;
    if (kind == DisplayElement::kGroup && !shapes_only) c1.knockout_pass = 1;
    kband.shape = (!first || shape_wanted) && shape ? &*shape : nullptr;
    if (alone) {
      if (!first) element_alpha->fill(vorn_pixmill::Color::transparent());
      kband.alpha = &*element_alpha;
    }
    render_element(working, kband, e, c1);
    const bool shaped = kband.shape != nullptr;
    kband.shape = nullptr;
    kband.alpha = nullptr;
    std::optional<std::vector<float>> wcmyk = std::move(kband.cmyk);
    kband.cmyk.reset();
    if (shaped && shape_wanted) put_region_shape(d.band, shape, r, shape_clip->mask);
    if (alone) {
      const auto ea = element_alpha->data();
      auto la = alone->data_mut();
      const std::span<const std::uint8_t> s = shaped ? shape->data() : std::span<const std::uint8_t>();
      for (std::size_t i = 3; i < n * 4; i += 4) {
        const std::uint32_t sv = first ? 255 : shaped ? s[i] : (ea[i] != 0 ? 255 : 0);
        if (sv == 0) continue;
        la[i] = sv == 255 ? ea[i] : static_cast<std::uint8_t>((ea[i] * sv + la[i] * (255 - sv) + 127) / 255);
      }
    }
    if (first) {
      first = false;
      if (acc) std::copy(working.data().begin(), working.data().end(), acc->data_mut().begin());
      if (kcmyk && wcmyk) acmyk = *wcmyk;
      continue;
    }
    if (!acc) continue;
    if (!shaped) {
      if (kcmyk && wcmyk) replace_changed_cmyk(acmyk, *wcmyk, working.data(), backdrop);
      replace_changed_pixels(acc->data_mut(), working.data(), backdrop);
      continue;
    }
    const auto s = shape->data();
    const auto w = working.data();
    auto a = acc->data_mut();
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t sv = s[i * 4 + 3];
      if (sv == 0) continue;
      if (sv == 255) {
        std::memcpy(&a[i * 4], &w[i * 4], 4);
        if (kcmyk && wcmyk) std::memcpy(&acmyk[i * 4], &(*wcmyk)[i * 4], 4 * sizeof(float));
        continue;
      }
      for (int k = 0; k < 4; ++k) {
        a[i * 4 + k] = static_cast<std::uint8_t>((w[i * 4 + k] * sv + a[i * 4 + k] * (255 - sv) + 127) / 255);
      }
      if (kcmyk && wcmyk) {
        const float t = static_cast<float>(sv) / 255.0f;
        for (int k = 0; k < 4; ++k) acmyk[i * 4 + k] = acmyk[i * 4 + k] * (1 - t) + (*wcmyk)[i * 4 + k] * t;
      }
    }
  }
}

void composite_knockout(Draw& d, Pixmap& working) {
  const GroupRegion& r = d.region;
  const auto& p = d.params;
  const std::size_t n = std::size_t{r.w} * r.h;
  std::shared_ptr<const std::vector<std::uint8_t>> transparent;
  std::vector<std::uint8_t> copied;
  if (p.isolated) transparent = transparent_pixels(n * 4);
  else copied = copy_of_backdrop(d.target, r);
  const std::span<const std::uint8_t> backdrop =
      p.isolated ? std::span<const std::uint8_t>(*transparent).first(n * 4) : std::span<const std::uint8_t>(copied);
  double alpha = p.alpha;
  std::uint8_t blend = p.blend_mode;
  if (d.ctx.knockout_pass == 2) {
    alpha = 1.0;
    blend = 0;
  }
  // A non-isolated group composited in a blend mode other than Normal
  // loses its backdrop first, as on the normal road: the accumulation over
  // a transparent backdrop gives the group's own alpha, without which the
  // backdrop would be blended with itself.
  const bool lose_backdrop = !p.isolated && blend != 0 && !d.ctx.in_isolated_rerender;
  // One element knocks out nothing but the backdrop: it is accumulated in
  // the working buffer, without a buffer of its own for every level of
  // such groups nested in one another.
  const bool one_element = !lose_backdrop && std::count_if(d.content.elements.begin(), d.content.elements.end(),
                                                           [](const DisplayElement& e) {
                                                             return e.kind() != DisplayElement::kClip &&
                                                                    e.kind() != DisplayElement::kInitClip;
                                                           }) == 1;
  std::optional<Pixmap> own_acc;
  if (!one_element) {
    own_acc = Pixmap::make(r.w, r.h);
    if (!own_acc) return;
    std::copy(backdrop.begin(), backdrop.end(), own_acc->data_mut().begin());
  }
  const bool kcmyk = d.band.cmyk.has_value() || has_overprint_elements(d.content);
  std::vector<float> bcmyk, acmyk;
  if (kcmyk) {
    bcmyk.assign(n * 4, 0.0f);
    if (d.band.cmyk) copy_cmyk_region(bcmyk, *d.band.cmyk, d.target.width(), d.target.height(), r);
    acmyk = bcmyk;
  }
  // The clip the group is composited through, which its content cannot
  // change.
  std::optional<ClipResolution> shape_clip;
  if (d.band.shape) {
    shape_clip = resolve_clip_mask(d.band.clip, d.band.rect_scratch, d.target.width(), d.target.height());
    if (shape_clip->kind == ClipResolution::kNothing) shape_clip.reset();
  }
  // The content's alpha over a transparent backdrop, accumulated with the
  // content: the alpha by which the group loses its backdrop, and the one
  // its target wants of it (an isolated group's accumulation is that
  // already). Accumulating the content again for it, in every such group
  // nested in one another, made the work grow with the square of the
  // nesting.
  std::optional<Pixmap> alone;
  if (!p.isolated && (lose_backdrop || d.band.alpha)) alone = Pixmap::make(r.w, r.h);
  accumulate_knockout(d, working, backdrop, own_acc ? &*own_acc : nullptr, bcmyk, acmyk, d.ctx.in_isolated_rerender,
                      shape_clip, alone ? &*alone : nullptr);
  Pixmap& acc = own_acc ? *own_acc : working;
  if (lose_backdrop && !alone) {
    alone = Pixmap::make(r.w, r.h);
    if (alone) {
      const std::shared_ptr<const std::vector<std::uint8_t>> clear = transparent_pixels(n * 4);
      std::vector<float> no_cmyk;
      accumulate_knockout(d, working, std::span<const std::uint8_t>(*clear).first(n * 4), &*alone, no_cmyk, no_cmyk,
                          true, std::nullopt, nullptr);
    }
  }
  const ClipResolution clip = resolve_clip_mask(d.band.clip, d.band.rect_scratch, d.target.width(), d.target.height());
  if (clip.kind == ClipResolution::kNothing) return;
  if (d.band.alpha && (p.isolated || alone)) put_region_alpha(d.band, p.isolated ? acc : *alone, r, clip.mask, alpha);
  // In place: each pixel's alpha is read before the pixel is written.
  if (lose_backdrop && alone) remove_group_backdrop(alone->data_mut(), acc.data(), backdrop, alone->data());
  const auto x0 = static_cast<std::int32_t>(r.x0), y0 = static_cast<std::int32_t>(r.y0);
  if (lose_backdrop && alone) {
    const vorn_pixmill::PixmapPaint paint{static_cast<float>(alpha), u8_to_blend_mode(blend),
                                          vorn_pixmill::FilterQuality::Nearest};
    d.target.draw_pixmap(x0, y0, alone->as_ref(), paint, vorn_pixmill_path::Transform::identity(), clip.mask);
  } else {
    composite_non_isolated_group_cropped(d.target, acc, backdrop, blend, clip.mask, alpha, x0, y0);
  }
  if (kcmyk && d.band.cmyk) {
    copy_cmyk_buffer_to_parent(*d.band.cmyk, acmyk, acc.data(), r.x0, r.y0, r.w, r.h, d.target.width(),
                               d.target.height(), clip.mask);
  }
}

}  // namespace group_compositing

namespace painted_parts {

constexpr double kEverywhere = 4.0e18;  // pixels past any target, inside int64

struct PixelBox {
  double x0 = kEverywhere, y0 = kEverywhere, x1 = -kEverywhere, y1 = -kEverywhere;
  bool empty() const { return !(x0 < x1) || !(y0 < y1); }
};

PixelBox everywhere() { return PixelBox{-kEverywhere, -kEverywhere, kEverywhere, kEverywhere}; }

PixelBox intersection(const PixelBox& a, const PixelBox& b) {
  return PixelBox{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

// A device box in the target's pixels, a pixel wider on every side (an
// anti-aliased edge, a glyph placed to a quarter pixel); NaN sides reach
// everywhere.
PixelBox pixels_of(const BBox2D& b, const RenderContext& ctx) {
  const auto side = [](double v, double fallback) {
    return std::isnan(v) ? fallback : std::clamp(v, -kEverywhere, kEverywhere);
  };
  const double sx = ctx.scale_x, sy = ctx.scale_y;
  return PixelBox{side(std::floor((b.x0 - ctx.offset_x) * sx) - 1, -kEverywhere),
                  side(std::floor((b.y0 - ctx.offset_y) * sy) - 1, -kEverywhere),
                  side(std::ceil((b.x1 - ctx.offset_x) * sx) + 1, kEverywhere),
                  side(std::ceil((b.y1 - ctx.offset_y) * sy) + 1, kEverywhere)};
}

PixelBox pixels_of(const GroupRegion& r) {
  if (r.w == 0 || r.h == 0) return PixelBox{};
  return PixelBox{static_cast<double>(r.x0), static_cast<double>(r.y0), static_cast<double>(r.x0) + r.w,
                  static_cast<double>(r.y0) + r.h};
}

template <class Params>
PixelBox shading_pixels(const Params& p, const RenderContext& ctx) {
  if (!p.bbox) return everywhere();
  return pixels_of(shading_full_bbox(p.bbox, p.ctm), ctx);
}

// The clip a Clip element sets, in pixels: its path's box (a stroke
// outline's with the stroke's reach); everywhere when the path makes no
// clip (which leaves the clip as it was).
PixelBox clip_pixels(const DisplayElement::Clip& c, const RenderContext& ctx) {
  const std::optional<BBox2D> b = c.params.stroke ? stroke_device_full_bbox(c.path, *c.params.stroke, ctx.dpi)
                                                  : fill_device_full_bbox(c.path, c.params.ctm);
  if (!b) return everywhere();
  return pixels_of(*b, ctx);
}

struct Walk {
  const RenderContext& ctx;
  PixelBox painted;
  std::vector<PixelBox> clips;

  PixelBox clip() const { return clips.empty() ? everywhere() : clips.back(); }
  void paint(const PixelBox& b) {
    const PixelBox c = intersection(b, clip());
    if (c.empty()) return;
    painted = PixelBox{std::min(painted.x0, c.x0), std::min(painted.y0, c.y0), std::max(painted.x1, c.x1),
                       std::max(painted.y1, c.y1)};
  }

  // Optional content is drawn into the same target with the same clip, its
  // clips staying after it: its elements are walked as the list's own.
  void walk(const DisplayList& list, std::uint32_t depth) {
    if (depth > kMaxRenderDepth) return;
    for (const DisplayElement& e : list.elements) {
      switch (e.kind()) {
        case DisplayElement::kInitClip: clips.clear(); break;
        case DisplayElement::kErasePage:
          clips.clear();
          paint(everywhere());
          break;
        case DisplayElement::kClip:
          clips.push_back(intersection(clip(), clip_pixels(std::get<DisplayElement::Clip>(e.v), ctx)));
          break;
        case DisplayElement::kText: break;
        case DisplayElement::kAxialShading:
          paint(shading_pixels(e.get_if<DisplayElement::AxialShading>()->params, ctx));
          break;
        case DisplayElement::kRadialShading:
          paint(shading_pixels(e.get_if<DisplayElement::RadialShading>()->params, ctx));
          break;
        case DisplayElement::kMeshShading:
          paint(shading_pixels(e.get_if<DisplayElement::MeshShading>()->params, ctx));
          break;
        case DisplayElement::kPatchShading:
          paint(shading_pixels(e.get_if<DisplayElement::PatchShading>()->params, ctx));
          break;
        case DisplayElement::kGroup:
          paint(pixels_of(group_region(e.get_if<DisplayElement::Group>()->params.bbox, ctx, true)));
          break;
        case DisplayElement::kSoftMasked:
          paint(pixels_of(group_region(e.get_if<DisplayElement::SoftMasked>()->params.bbox, ctx, false)));
          break;
        case DisplayElement::kOptionalContent:
          walk(e.get_if<DisplayElement::OptionalContent>()->content, depth + 1);
          break;
        default: {
          const std::optional<BBox2D> b = element_full_bbox(e, ctx.dpi);
          if (b) paint(pixels_of(*b, ctx));
          break;
        }
      }
    }
  }
};

}  // namespace painted_parts
}  // namespace

GroupRegion group_region(const vorn_graphics::Rect4& bbox, const RenderContext& ctx, bool whole_fallback) {
  const auto bx0 = static_cast<float>(bbox[0]), by0 = static_cast<float>(bbox[1]);
  const auto bx1 = static_cast<float>(bbox[2]), by1 = static_cast<float>(bbox[3]);
  std::int64_t x0 = group_compositing::floor_i32((bx0 - ctx.offset_x) * ctx.scale_x);
  std::int64_t y0 = group_compositing::floor_i32((by0 - ctx.offset_y) * ctx.scale_y);
  std::int64_t x1 = group_compositing::ceil_i32((bx1 - ctx.offset_x) * ctx.scale_x);
  std::int64_t y1 = group_compositing::ceil_i32((by1 - ctx.offset_y) * ctx.scale_y);
  const std::int64_t W = ctx.width, H = ctx.height;
  const std::array<std::int64_t, 4> judged = ctx.judged ? *ctx.judged : std::array<std::int64_t, 4>{0, 0, W, H};
  x0 = std::max(x0, judged[0]);
  y0 = std::max(y0, judged[1]);
  x1 = std::min(x1, judged[2]);
  y1 = std::min(y1, judged[3]);
  const std::int64_t w = x1 - x0, h = y1 - y0;
  const double judged_pixels = static_cast<double>(judged[2] - judged[0]) * static_cast<double>(judged[3] - judged[1]);
  GroupRegion r;
  const double box_pixels = static_cast<double>(w) * static_cast<double>(h);
  if (w > 0 && h > 0 && (!whole_fallback || 4.0 * box_pixels < 3.0 * judged_pixels)) {
    r.area = {x0, y0, x1, y1};
  } else if (!whole_fallback) {
    return r;
  } else {
    r.area = judged;
  }
  r.x0 = 0;
  r.y0 = 0;
  r.w = ctx.width;
  r.h = ctx.height;
  return cut_region(r, r.area[0], r.area[1], r.area[2], r.area[3], ctx);
}

std::optional<Pixmap> region_shape(const BandState& band, const GroupRegion& r) {
  if (!band.shape) return std::nullopt;
  return Pixmap::make(r.w, r.h);
}

void put_region_shape(const BandState& band, const std::optional<Pixmap>& shape, const GroupRegion& r,
                      std::optional<vorn_pixmill::MaskRef> clip) {
  if (!band.shape || !shape) return;
  const vorn_pixmill::PixmapPaint opaque{1.0f, vorn_pixmill::BlendMode::SourceOver, vorn_pixmill::FilterQuality::Nearest};
  band.shape->draw_pixmap(static_cast<std::int32_t>(r.x0), static_cast<std::int32_t>(r.y0), shape->as_ref(), opaque,
                          vorn_pixmill_path::Transform::identity(), clip);
}

void put_region_alpha(const BandState& band, const Pixmap& alone, const GroupRegion& r,
                      std::optional<vorn_pixmill::MaskRef> clip, double opacity) {
  if (!band.alpha) return;
  const vorn_pixmill::PixmapPaint paint{static_cast<float>(opacity), vorn_pixmill::BlendMode::SourceOver,
                                        vorn_pixmill::FilterQuality::Nearest};
  band.alpha->draw_pixmap(static_cast<std::int32_t>(r.x0), static_cast<std::int32_t>(r.y0), alone.as_ref(), paint,
                          vorn_pixmill_path::Transform::identity(), clip);
}

std::optional<std::array<std::int64_t, 4>> painted_pixels(const DisplayList& list, const RenderContext& ctx) {
  painted_parts::Walk w{ctx, {}, {}};
  w.walk(list, ctx.depth);
  if (w.painted.empty()) return std::nullopt;
  return std::array<std::int64_t, 4>{static_cast<std::int64_t>(w.painted.x0), static_cast<std::int64_t>(w.painted.y0),
                                     static_cast<std::int64_t>(w.painted.x1), static_cast<std::int64_t>(w.painted.y1)};
}

GroupRegion cut_region(const GroupRegion& r, std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
                       const RenderContext& ctx) {
  GroupRegion out;
  out.area = r.area;
  if (r.w == 0 || r.h == 0) return out;
  x0 = std::max<std::int64_t>(x0, r.x0);
  y0 = std::max<std::int64_t>(y0, r.y0);
  x1 = std::min<std::int64_t>(x1, std::int64_t{r.x0} + r.w);
  y1 = std::min<std::int64_t>(y1, std::int64_t{r.y0} + r.h);
  if (x1 <= x0 || y1 <= y0) return out;
  out.x0 = static_cast<std::uint32_t>(x0);
  out.y0 = static_cast<std::uint32_t>(y0);
  out.w = static_cast<std::uint32_t>(x1 - x0);
  out.h = static_cast<std::uint32_t>(y1 - y0);
  out.whole = out.x0 == 0 && out.y0 == 0 && out.w == ctx.width && out.h == ctx.height;
  return out;
}

RenderContext region_context(const RenderContext& ctx, const GroupRegion& r) {
  RenderContext c = ctx;
  c.offset_x = ctx.offset_x + static_cast<float>(r.x0) / ctx.scale_x;
  c.offset_y = ctx.offset_y + static_cast<float>(r.y0) / ctx.scale_y;
  c.width = r.w;
  c.height = r.h;
  c.judged = std::array<std::int64_t, 4>{r.area[0] - r.x0, r.area[1] - r.y0, r.area[2] - r.x0, r.area[3] - r.y0};
  // The offset the whole region would have had in the whole target, made
  // as it would have been made.
  const std::array<std::int64_t, 4> outer =
      ctx.judged ? *ctx.judged : std::array<std::int64_t, 4>{0, 0, ctx.width, ctx.height};
  const std::array<float, 2> placed = ctx.placed_offset();
  c.judged_offset = {placed[0] + static_cast<float>(r.area[0] - outer[0]) / ctx.scale_x,
                     placed[1] + static_cast<float>(r.area[1] - outer[1]) / ctx.scale_y};
  return c;
}

std::vector<std::uint8_t> copy_backdrop_crop(const Pixmap& pixmap, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                                             std::uint32_t h) {
  std::vector<std::uint8_t> out(std::size_t{w} * h * 4, 0);
  const std::span<const std::uint8_t> src = pixmap.data();
  const std::size_t pw = pixmap.width();
  for (std::uint32_t row = 0; row < h; ++row) {
    const std::size_t s = ((std::size_t{y} + row) * pw + x) * 4;
    if (s + std::size_t{w} * 4 > src.size()) break;
    std::memcpy(out.data() + std::size_t{row} * w * 4, src.data() + s, std::size_t{w} * 4);
  }
  return out;
}

void replace_changed_pixels(std::span<std::uint8_t> dst, std::span<const std::uint8_t> after,
                            std::span<const std::uint8_t> before) {
  const std::size_t n = std::min({dst.size(), after.size(), before.size()}) / 4;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::memcmp(&after[i * 4], &before[i * 4], 4) != 0) std::memcpy(&dst[i * 4], &after[i * 4], 4);
  }
}

void replace_changed_cmyk(std::span<float> dst, std::span<const float> src, std::span<const std::uint8_t> after,
                          std::span<const std::uint8_t> before) {
  const std::size_t n = std::min({dst.size() / 4, src.size() / 4, after.size() / 4, before.size() / 4});
  for (std::size_t i = 0; i < n; ++i) {
    if (std::memcmp(&after[i * 4], &before[i * 4], 4) != 0) {
      std::memcpy(&dst[i * 4], &src[i * 4], 4 * sizeof(float));
    }
  }
}

void composite_non_isolated_group_cropped(Pixmap& target, const Pixmap& group, std::span<const std::uint8_t> backdrop,
                                          std::uint8_t blend_code, std::optional<vorn_pixmill::MaskRef> clip,
                                          double alpha, std::int32_t x, std::int32_t y) {
  std::optional<Pixmap> changed = Pixmap::make(group.width(), group.height());
  if (!changed) return;
  replace_changed_pixels(changed->data_mut(), group.data(), backdrop);
  const vorn_pixmill::PixmapPaint paint{static_cast<float>(alpha), u8_to_blend_mode(blend_code),
                                        vorn_pixmill::FilterQuality::Nearest};
  group_compositing::draw_painted_part(target, x, y, *changed, paint, clip);
}

void copy_cmyk_buffer_to_parent(std::span<float> parent, std::span<const float> group,
                                std::span<const std::uint8_t> group_rgba, std::uint32_t x0, std::uint32_t y0,
                                std::uint32_t w, std::uint32_t h, std::uint32_t parent_w, std::uint32_t parent_h,
                                std::optional<vorn_pixmill::MaskRef> clip) {
  for (std::uint32_t row = 0; row < h; ++row) {
    if (std::uint64_t{y0} + row >= parent_h) break;
    for (std::uint32_t col = 0; col < w; ++col) {
      if (std::uint64_t{x0} + col >= parent_w) break;
      const std::size_t gi = std::size_t{row} * w + col;
      if (gi * 4 + 3 >= group_rgba.size() || gi * 4 + 3 >= group.size()) return;
      if (group_rgba[gi * 4 + 3] == 0) continue;
      const float* g = &group[gi * 4];
      if (g[0] == 0.0f && g[1] == 0.0f && g[2] == 0.0f && g[3] == 0.0f) continue;
      if (clip && clip->value(x0 + col, y0 + row) == 0) continue;
      const std::size_t pi = ((std::size_t{y0} + row) * parent_w + x0 + col) * 4;
      if (pi + 4 > parent.size()) return;
      std::memcpy(&parent[pi], g, 4 * sizeof(float));
    }
  }
}

bool paths_approximately_equal(std::span<const vorn_graphics::PathSegment> a,
                               std::span<const vorn_graphics::PathSegment> b) {
  if (a.size() != b.size()) return false;
  auto near = [](double p, double q) { return std::fabs(p - q) <= 0.5; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].index() != b[i].index()) return false;
    bool ok = true;
    std::visit(
        [&](const auto& sa) {
          using T = std::decay_t<decltype(sa)>;
          const T& sb = std::get<T>(b[i]);
          if constexpr (std::is_same_v<T, vorn_geometry::CurveTo>) {
            ok = near(sa.x1, sb.x1) && near(sa.y1, sb.y1) && near(sa.x2, sb.x2) && near(sa.y2, sb.y2) &&
                 near(sa.x3, sb.x3) && near(sa.y3, sb.y3);
          } else if constexpr (!std::is_same_v<T, vorn_geometry::ClosePath>) {
            ok = near(sa.x, sb.x) && near(sa.y, sb.y);
          }
        },
        a[i]);
    if (!ok) return false;
  }
  return true;
}

bool group_content_is_native_cmyk(const DisplayList& list) { return group_compositing::native_cmyk_walk(list, 0) == 1; }

bool group_only_native_cmyk_fills(std::span<const DisplayElement> elements) {
  bool any = false;
  for (const DisplayElement& e : elements) {
    if (const auto* f = e.get_if<DisplayElement::Fill>()) {
      if (!f->params.color.cmyk) return false;
      any = true;
    } else if (const auto* s = e.get_if<DisplayElement::Stroke>()) {
      if (!s->params.color.cmyk) return false;
      any = true;
    } else if (e.kind() != DisplayElement::kClip && e.kind() != DisplayElement::kInitClip) {
      return false;
    }
  }
  return any;
}

std::vector<bool> find_redundant_group_fills(std::span<const DisplayElement> elements) {
  std::vector<bool> out(elements.size(), false);
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const auto* f = elements[i].get_if<DisplayElement::Fill>();
    if (!f || !group_compositing::near_one(f->params.alpha) || f->params.blend_mode != 0) continue;
    const std::optional<BBox2D> b = ps_path_bbox(*vorn_graphics::FillPath(*f));
    if (!b) continue;
    for (std::size_t j = i + 1; j < elements.size(); ++j) {
      const DisplayElement& e = elements[j];
      if (e.kind() == DisplayElement::kInitClip) continue;
      if (e.kind() == DisplayElement::kClip) {
        if (group_compositing::clip_passes(e, *b)) continue;
        break;
      }
      if (const auto* g = e.get_if<DisplayElement::Group>()) out[i] = group_compositing::repaints_fill(*g, *f, *b);
      break;
    }
  }
  return out;
}

void remove_group_backdrop(std::span<std::uint8_t> out, std::span<const std::uint8_t> group,
                           std::span<const std::uint8_t> backdrop, std::span<const std::uint8_t> rerender) {
  const std::size_t n = std::min({out.size(), group.size(), backdrop.size(), rerender.size()}) / 4;
  for (std::size_t i = 0; i < n; ++i) {
    const int a = rerender[i * 4 + 3];
    if (a == 0) {
      std::memset(&out[i * 4], 0, 4);
      continue;
    }
    for (int k = 0; k < 4; ++k) {
      const int v = group[i * 4 + k] - (backdrop[i * 4 + k] * (255 - a) + 127) / 255;
      out[i * 4 + k] = static_cast<std::uint8_t>(std::max(0, v));
    }
  }
}

bool force_cmyk_composite_back() {
  const char* v = std::getenv("VORN_FORCE_CMYK_COMPOSITE_BACK");
  return v && v[0] == '1' && v[1] == '\0';
}

std::array<double, 3> side_inks_to_rgb(const vorn_graphics::IccCache* icc, double c, double m, double y, double k) {
  if (icc) {
    if (std::optional<vorn_graphics::Rgb> rgb = icc->convert_cmyk_readonly(c, m, y, k)) return *rgb;
  }
  return {1 - std::min(1.0, c + k), 1 - std::min(1.0, m + k), 1 - std::min(1.0, y + k)};
}

void render_group(Pixmap& target, BandState& band, const DisplayList& content, const vorn_graphics::GroupParams& params,
                  const RenderContext& ctx) {
  if (ctx.depth + 1 > kMaxRenderDepth) return;
  if (target.width() != ctx.width || target.height() != ctx.height) return;
  const GroupRegion whole_region = group_region(params.bbox, ctx, true);
  if (whole_region.w == 0 || whole_region.h == 0) return;
  // Only what the content paints inside the clip reaches the target, which
  // the group is composited through: the raster covers that part alone (a
  // producer's group as large as the page for one small clipped shading
  // cost the page's pixels), and a group that paints nothing costs nothing.
  const ClipResolution clip = resolve_clip_mask(band.clip, band.rect_scratch, ctx.width, ctx.height);
  if (clip.kind == ClipResolution::kNothing) return;
  const RenderContext base = ctx.nested(0);
  const std::optional<std::array<std::int64_t, 4>> painted =
      painted_pixels(content, region_context(base, whole_region));
  if (!painted) return;
  GroupRegion region = cut_region(whole_region, clip.bounds.x0, clip.bounds.y0, clip.bounds.x1, clip.bounds.y1, ctx);
  region = cut_region(region, (*painted)[0] + whole_region.x0, (*painted)[1] + whole_region.y0,
                      (*painted)[2] + whole_region.x0, (*painted)[3] + whole_region.y0, ctx);
  if (region.w == 0 || region.h == 0) return;
  group_compositing::Draw d{target, band, content, params, ctx, region, region_context(base, region), false,
                            std::nullopt};
  std::optional<Pixmap> group = group_compositing::clear_raster.take(d.region.w, d.region.h);
  if (!group) return;
  if (params.knockout) {
    group_compositing::composite_knockout(d, *group);
  } else {
    group_compositing::composite_normal(d, *group);
  }
  if (d.raster_clear_but_painted) group_compositing::clear_raster.give_back(std::move(*group), d.painted);
}

}  // namespace vorn_render
