#include "render/soft_mask.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/numeric.h"
#include "common/to_byte.h"
#include "pixmill/pixmap.h"
#include "render/banded_render.h"
#include "render/element_render.h"
#include "render/transparency.h"
#include "render/transparency_group.h"

namespace vorn_render {

using vorn_common::byte_round_half_up;
using vorn_common::unit_byte_round_half_up;
using vorn_graphics::DisplayElement;
using vorn_graphics::DisplayList;
using vorn_pixmill::Pixmap;

namespace {

namespace mask_values {

// Mask caches whose lock this thread holds. A mask list that holds a copy
// of its own element (copies share the cache) must not wait for itself, and
// a thread that already holds one lock only tries the next, so that two
// masks nested in each other on two threads cannot wait for each other.
thread_local std::vector<const vorn_graphics::MaskCache*> t_held;

struct Hold {
  explicit Hold(const vorn_graphics::MaskCache* c) { t_held.push_back(c); }
  ~Hold() { t_held.pop_back(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
};

double backdrop_lum(const vorn_graphics::SoftMaskParams& p) {
  if (!p.backdrop) return 0.0;
  const auto& b = *p.backdrop;
  return 255.0 * std::clamp(0.2126 * b[0] + 0.7152 * b[1] + 0.0722 * b[2], 0.0, 1.0);
}

std::optional<BBox2D> intersect(const BBox2D& a, const BBox2D& b) {
  BBox2D r{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
  return r;
}

bool positive(const BBox2D& b) { return b.x1 > b.x0 && b.y1 > b.y0; }

BBox2D map_box(const BBox2D& b, const vorn_graphics::Matrix6& m) {
  const double xs[4] = {b.x0, b.x1, b.x1, b.x0}, ys[4] = {b.y0, b.y0, b.y1, b.y1};
  BBox2D r{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (int i = 0; i < 4; ++i) {
    const double x = vorn_common::round10(m[0] * xs[i] + m[2] * ys[i] + m[4]);
    const double y = vorn_common::round10(m[1] * xs[i] + m[3] * ys[i] + m[5]);
    r.x0 = std::min(r.x0, x);
    r.y0 = std::min(r.y0, y);
    r.x1 = std::max(r.x1, x);
    r.y1 = std::max(r.y1, y);
  }
  return r;
}

std::optional<BBox2D> path_box(const vorn_graphics::PsPath& path) {
  std::optional<BBox2D> b = ps_path_bbox(path);
  if (!b || b->x1 < b->x0) return std::nullopt;
  return b;
}

BBox2D widen(BBox2D b, double by) {
  b.x0 -= by;
  b.y0 -= by;
  b.x1 += by;
  b.y1 += by;
  return b;
}

std::optional<BBox2D> rect4(const vorn_graphics::Rect4& r) { return BBox2D{r[0], r[1], r[2], r[3]}; }

// 1 counts, 0 neutral, -1 disqualifies.
int simple_walk(const DisplayList& list, std::uint32_t depth) {
  if (depth > kMaxRenderDepth) return -1;
  bool counts = false;
  for (const DisplayElement& e : list.elements) {
    switch (e.kind()) {
      case DisplayElement::kFill: {
        const auto& p = std::get<DisplayElement::Fill>(e.v).params;
        if (!p.color.cmyk || p.blend_mode != 0 || p.alpha != 1.0) return -1;
        counts = true;
        break;
      }
      case DisplayElement::kStroke: {
        const auto& p = std::get<DisplayElement::Stroke>(e.v).params;
        if (!p.color.cmyk || p.blend_mode != 0 || p.alpha != 1.0) return -1;
        counts = true;
        break;
      }
      case DisplayElement::kGroup: {
        const auto& g = std::get<DisplayElement::Group>(e.v);
        if (g.params.blend_mode != 0 || g.params.alpha != 1.0) return -1;
        const int r = simple_walk(g.content, depth + 1);
        if (r < 0) return -1;
        for (const DisplayElement& c : g.content.elements) {
          if (c.kind() == DisplayElement::kFill || c.kind() == DisplayElement::kStroke) counts = true;
        }
        break;
      }
      case DisplayElement::kClip:
      case DisplayElement::kInitClip:
      case DisplayElement::kErasePage:
      case DisplayElement::kText: break;
      default: return -1;
    }
  }
  return counts ? 1 : 0;
}

// Rasters of this thread's soft masks, kept for the next soft mask of the
// size (a nested one makes its own while they are lent): fresh pages for
// each mask's rasters were half of the time of a page of twenty
// soft-masked images. Rasters larger than a band or two are not kept.
struct KeptRaster {
  static constexpr std::size_t kKeptBytes = std::size_t{16} << 20;
  std::optional<Pixmap> raster;
};
thread_local KeptRaster kept_content, kept_mask;

// A raster of w x h lent from a kept one (its pixels as they were left)
// and given back when done; none when it cannot be had.
class LentRaster {
 public:
  LentRaster(KeptRaster& from, std::uint32_t w, std::uint32_t h) : from_(from) {
    if (from.raster && from.raster->width() == w && from.raster->height() == h) {
      raster_ = std::move(from.raster);
      from.raster.reset();
      reused_ = true;
    } else {
      raster_ = Pixmap::make(w, h);
    }
  }
  ~LentRaster() {
    if (raster_ && raster_->data().size() <= KeptRaster::kKeptBytes) from_.raster = std::move(raster_);
  }
  LentRaster(const LentRaster&) = delete;
  LentRaster& operator=(const LentRaster&) = delete;
  explicit operator bool() const { return raster_.has_value(); }
  Pixmap& operator*() { return *raster_; }
  Pixmap* operator->() { return &*raster_; }
  // Made afresh, and so transparent.
  bool fresh() const { return !reused_; }

 private:
  KeptRaster& from_;
  std::optional<Pixmap> raster_;
  bool reused_ = false;
};

// Rows of a mask raster drawn at a time: the page's mask (at 300 dpi a
// Letter page of 33 MB as RGBA, and up to kMaxCachedMaskPixels pixels) is
// drawn in strips of about this many bytes, each reduced to its values
// before the next, so that the masks rendered at once on the pool's
// threads, one for each level of soft masks nested in groups, do not each
// hold a page of RGBA.
constexpr std::size_t kMaskStripBytes = std::size_t{4} << 20;

// Renders the mask list into a transparent raster of w x h whose pixel
// (0, 0) lies at device point (ox, oy), and reduces it to mask values.
std::optional<std::vector<std::uint8_t>> render_values(const DisplayElement::SoftMasked& el, const RenderContext& base,
                                                       float ox, float oy, std::uint32_t w, std::uint32_t h,
                                                       bool page_flags) {
  const std::uint32_t strip =
      static_cast<std::uint32_t>(std::clamp<std::size_t>(kMaskStripBytes / (std::size_t{w} * 4), 16, h));
  LentRaster raster(kept_mask, w, strip);
  if (!raster) return std::nullopt;
  bool clear = raster.fresh();
  std::vector<std::uint8_t> values(std::size_t{w} * h);
  for (std::uint32_t top = 0; top < h; top += strip) {
    if (!clear) raster->fill(vorn_pixmill::Color::transparent());
    clear = false;
    const std::uint32_t rows = std::min(strip, h - top);
    BandState state;
    RenderContext c = base.nested(0);
    c.offset_x = ox;
    c.offset_y = oy + static_cast<float>(top) / base.scale_y;
    c.width = w;
    c.height = strip;
    c.in_isolated_rerender = false;
    if (page_flags) {
      // The page's mask raster stands for itself; a region's for what the
      // region stands for.
      c.own_raster();
      c.knockout_pass = 0;
      c.overprint_mode_1 = false;
      c.in_isolated_group = false;
    }
    // A strip stands for the whole raster, as a band stands for its page.
    if (strip < h) {
      if (!c.judged) {
        c.judged = std::array<std::int64_t, 4>{0, 0, std::int64_t{w}, std::int64_t{h}};
        c.judged_offset = {ox, oy};
      }
      (*c.judged)[1] -= top;
      (*c.judged)[3] -= top;
    }
    for (std::size_t k = 0; k < el.mask.elements.size(); ++k) {
      c.element_index = k;
      render_element(*raster, state, el.mask.elements[k], c);
    }
    const std::span<std::uint8_t> drawn = raster->data_mut().first(std::size_t{w} * rows * 4);
    if (el.params.luminosity && el.params.backdrop_fill) composite_mask_over_backdrop(drawn, el.params);
    extract_soft_mask_values(drawn, std::span<std::uint8_t>(values).subspan(std::size_t{w} * top, std::size_t{w} * rows),
                             el.params);
  }
  return values;
}

// The mask for the whole page at the context's scale; none when the mask
// list paints nothing (or nothing inside its clip box). too_big is set when
// the raster cannot be had for its size: the caller then renders the mask
// for its region only instead of taking it as empty.
std::optional<vorn_graphics::MaskRaster> render_page(const DisplayElement::SoftMasked& el, const RenderContext& ctx,
                                                     bool& too_big) {
  too_big = false;
  std::optional<BBox2D> box = soft_mask_content_box(el.mask);
  if (!box) return std::nullopt;
  if (el.params.clip_bounds) {
    box = intersect(*box, *rect4(*el.params.clip_bounds));
    if (!positive(*box)) return std::nullopt;
  }
  const float sx = ctx.scale_x, sy = ctx.scale_y;
  auto fl = [](float v) { return vorn_common::sat_cast<std::int32_t>(static_cast<double>(std::floor(v))); };
  auto ce = [](float v) { return vorn_common::sat_cast<std::int32_t>(static_cast<double>(std::ceil(v))); };
  const std::int64_t rx0 = std::int64_t{fl(static_cast<float>(box->x0) * sx)} - 1;
  const std::int64_t ry0 = std::int64_t{fl(static_cast<float>(box->y0) * sy)} - 1;
  const std::int64_t rx1 = std::int64_t{ce(static_cast<float>(box->x1) * sx)} + 1;
  const std::int64_t ry1 = std::int64_t{ce(static_cast<float>(box->y1) * sy)} + 1;
  const std::int64_t rw = rx1 - rx0, rh = ry1 - ry0;
  if (rw <= 0 || rh <= 0) return std::nullopt;
  if (static_cast<std::uint64_t>(rw) * static_cast<std::uint64_t>(rh) > kMaxCachedMaskPixels ||
      rx0 < INT32_MIN || ry0 < INT32_MIN) {
    too_big = true;
    return std::nullopt;
  }
  std::optional<std::vector<std::uint8_t>> values =
      render_values(el, ctx, static_cast<float>(rx0) / sx, static_cast<float>(ry0) / sy, static_cast<std::uint32_t>(rw),
                    static_cast<std::uint32_t>(rh), true);
  if (!values) {
    too_big = true;
    return std::nullopt;
  }
  vorn_graphics::MaskRaster r;
  r.data = std::move(*values);
  r.x0 = static_cast<std::int32_t>(rx0);
  r.y0 = static_cast<std::int32_t>(ry0);
  r.width = static_cast<std::uint32_t>(rw);
  r.height = static_cast<std::uint32_t>(rh);
  r.scale = {sx, sy};
  return r;
}

bool scale_matches(const vorn_graphics::MaskRaster& r, const RenderContext& ctx) {
  return std::fabs(r.scale[0] - ctx.scale_x) <= 1e-4f && std::fabs(r.scale[1] - ctx.scale_y) <= 1e-4f;
}

// Where the mask values of one call come from.
struct Values {
  enum Kind : std::uint8_t { kRegion, kPage, kNone } kind = kNone;
  std::vector<std::uint8_t> region;            // kRegion: w x h values of the region
  std::shared_ptr<const vorn_graphics::MaskRaster> page;  // kPage: the page raster (none: outside value)
};

Values values_for(const DisplayElement::SoftMasked& el, const RenderContext& ctx, const GroupRegion& r,
                  const RenderContext& rctx) {
  Values out;
  auto direct = [&]() {
    std::optional<std::vector<std::uint8_t>> v = render_values(el, rctx, rctx.offset_x, rctx.offset_y, r.w, r.h, false);
    if (v) {
      out.kind = Values::kRegion;
      out.region = std::move(*v);
    }
    return out;
  };
  if (ctx.placed_offset()[0] != 0.0f || !el.mask_cache) return direct();
  vorn_graphics::MaskCache* cache = el.mask_cache.get();
  if (std::find(t_held.begin(), t_held.end(), cache) != t_held.end()) {
    return direct();
  }
  std::unique_lock<std::mutex> lock(cache->mutex, std::defer_lock);
  if (t_held.empty()) {
    lock.lock();
  } else if (!lock.try_lock()) {
    return direct();
  }
  Hold hold(cache);
  if (cache->slot && *cache->slot && scale_matches(**cache->slot, ctx)) {
    out.kind = Values::kPage;
    out.page = *cache->slot;
    return out;
  }
  if (cache->slot && !*cache->slot) {
    out.kind = Values::kPage;
    return out;
  }
  bool too_big = false;
  std::optional<vorn_graphics::MaskRaster> page = render_page(el, ctx, too_big);
  if (too_big) {
    lock.unlock();
    return direct();
  }
  std::shared_ptr<vorn_graphics::MaskRaster> kept;
  if (page) kept = std::make_shared<vorn_graphics::MaskRaster>(std::move(*page));
  cache->slot = kept;
  out.kind = Values::kPage;
  out.page = std::move(kept);
  return out;
}

}  // namespace mask_values
}  // namespace

void extract_soft_mask_values(std::span<const std::uint8_t> rgba, std::span<std::uint8_t> out,
                              const vorn_graphics::SoftMaskParams& params) {
  const std::size_t n = std::min(rgba.size() / 4, out.size());
  const double a = mask_values::backdrop_lum(params);
  const std::uint8_t e = byte_round_half_up(a);
  // The weighted channels of an opaque pixel, each product as the sum
  // takes it.
  static const std::array<std::array<double, 256>, 3> kWeighted = [] {
    std::array<std::array<double, 256>, 3> w{};
    for (int i = 0; i < 256; ++i) {
      w[0][static_cast<std::size_t>(i)] = 0.2126 * i;
      w[1][static_cast<std::size_t>(i)] = 0.7152 * i;
      w[2][static_cast<std::size_t>(i)] = 0.0722 * i;
    }
    return w;
  }();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = &rgba[i * 4];
    std::uint8_t v;
    if (!params.luminosity) {
      v = p[3];
    } else if (p[3] == 0) {
      v = e;
    } else if (p[3] == 255 && p[0] == p[1] && p[1] == p[2]) {
      // An opaque gray (a gray mask image) is its own luminance: the three
      // weights sum to 1 within far less than the half the rounding adds.
      v = p[0];
    } else if (p[3] == 255) {
      const double y = kWeighted[0][p[0]] + kWeighted[1][p[1]] + kWeighted[2][p[2]];
      v = static_cast<std::uint8_t>(std::min(y + 0.5, 255.0));
    } else {
      const double k = (255.0 - p[3]) * a / 255.0;
      v = byte_round_half_up(0.2126 * (p[0] + k) + 0.7152 * (p[1] + k) + 0.0722 * (p[2] + k));
    }
    out[i] = params.invert_transfer ? static_cast<std::uint8_t>(255 - v) : v;
  }
}

void soft_mask_mix_row(std::uint8_t* target, const std::uint8_t* content, const std::uint8_t* values, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Two pixels at a time in 16-bit lanes: q = (|d| m + 128) / 255 exactly,
  // as (x + 1 + (x >> 8)) >> 8 is for x below 65535, and the target, being
  // the backdrop, moves by q toward the content without leaving the bytes'
  // range.
  const __m128i zero = _mm_setzero_si128();
  const __m128i half = _mm_set1_epi16(128), one = _mm_set1_epi16(1);
  for (; i + 2 <= n; i += 2) {
    const __m128i t = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(target + i * 4)), zero);
    const __m128i c = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(content + i * 4)), zero);
    const __m128i m = _mm_set_epi16(values[i + 1], values[i + 1], values[i + 1], values[i + 1], values[i], values[i],
                                    values[i], values[i]);
    const __m128i d = _mm_sub_epi16(c, t);
    const __m128i negative = _mm_cmpgt_epi16(zero, d);
    const __m128i ad = _mm_max_epi16(d, _mm_sub_epi16(zero, d));
    const __m128i x = _mm_add_epi16(_mm_mullo_epi16(ad, m), half);
    const __m128i q = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, one), _mm_srli_epi16(x, 8)), 8);
    const __m128i moved = _mm_add_epi16(t, _mm_sub_epi16(_mm_xor_si128(q, negative), negative));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(target + i * 4), _mm_packus_epi16(moved, zero));
  }
#endif
  for (; i < n; ++i)
    for (int k = 0; k < 4; ++k) target[i * 4 + k] = soft_mask_mix_byte(target[i * 4 + k], content[i * 4 + k], target[i * 4 + k], values[i]);
}

std::uint8_t soft_mask_outside_value(const vorn_graphics::SoftMaskParams& params) {
  std::uint8_t l = 0;
  if (params.luminosity && params.backdrop) l = byte_round_half_up(mask_values::backdrop_lum(params));
  return params.invert_transfer ? static_cast<std::uint8_t>(255 - l) : l;
}

void composite_mask_over_backdrop(std::span<std::uint8_t> rgba, const vorn_graphics::SoftMaskParams& params) {
  std::uint32_t bc[3] = {0, 0, 0};
  if (params.backdrop) {
    for (int k = 0; k < 3; ++k) bc[k] = unit_byte_round_half_up(std::clamp((*params.backdrop)[k], 0.0, 1.0));
  }
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const std::uint32_t al = rgba[i + 3];
    if (al == 255) continue;
    for (int k = 0; k < 3; ++k) rgba[i + k] = static_cast<std::uint8_t>((bc[k] * (255 - al) + rgba[i + k] * 255u + 127) / 255);
    rgba[i + 3] = 255;
  }
}

std::optional<BBox2D> soft_mask_content_box(const DisplayList& mask) {
  std::vector<BBox2D> clips;
  std::optional<BBox2D> uni;
  for (const DisplayElement& e : mask.elements) {
    std::optional<BBox2D> b;
    switch (e.kind()) {
      case DisplayElement::kInitClip:
      case DisplayElement::kErasePage: clips.clear(); continue;
      case DisplayElement::kClip: {
        const auto& c = std::get<DisplayElement::Clip>(e.v);
        std::optional<BBox2D> cb = mask_values::path_box(c.path);
        if (!cb) continue;
        const auto& m = c.params.ctm;
        if (m != vorn_graphics::kIdentity6) cb = mask_values::map_box(*cb, m);
        if (c.params.stroke) {
          const double s = std::max({1.0, std::hypot(m[0], m[1]), std::hypot(m[2], m[3])});
          cb = mask_values::widen(*cb, c.params.stroke->line_width * 0.5 * s);
        }
        if (!clips.empty()) cb = mask_values::intersect(*cb, clips.back());
        clips.push_back(*cb);
        continue;
      }
      case DisplayElement::kFill:
        b = mask_values::path_box(*vorn_graphics::FillPath(std::get<DisplayElement::Fill>(e.v)));
        break;
      case DisplayElement::kStroke: {
        const auto& s = std::get<DisplayElement::Stroke>(e.v);
        b = mask_values::path_box(s.path);
        if (b) b = mask_values::widen(*b, s.params.line_width * s.params.miter_limit * 0.5);
        break;
      }
      case DisplayElement::kImage: b = image_full_bbox(std::get<DisplayElement::Image>(e.v).params); break;
      case DisplayElement::kAxialShading:
      case DisplayElement::kRadialShading:
      case DisplayElement::kMeshShading:
      case DisplayElement::kPatchShading: {
        const std::optional<vorn_graphics::Rect4>* sb = nullptr;
        const vorn_graphics::Matrix6* m = nullptr;
        std::visit(
            [&](const auto& x) {
              using T = std::decay_t<decltype(x)>;
              if constexpr (std::is_same_v<T, DisplayElement::AxialShading> ||
                            std::is_same_v<T, DisplayElement::RadialShading> ||
                            std::is_same_v<T, DisplayElement::MeshShading> ||
                            std::is_same_v<T, DisplayElement::PatchShading>) {
                sb = &x.params.bbox;
                m = &x.params.ctm;
              }
            },
            e.v);
        if (sb && *sb) {
          b = shading_full_bbox(*sb, *m);
        } else if (!clips.empty()) {
          b = clips.back();
        }
        break;
      }
      case DisplayElement::kPatternFill:
        b = pattern_fill_full_bbox(std::get<DisplayElement::PatternFill>(e.v).params);
        break;
      case DisplayElement::kGroup:
        b = mask_values::rect4(std::get<DisplayElement::Group>(e.v).params.bbox);
        break;
      case DisplayElement::kSoftMasked:
        b = mask_values::rect4(std::get<DisplayElement::SoftMasked>(e.v).params.bbox);
        break;
      default: continue;
    }
    if (!b || b->x1 < b->x0) continue;
    if (!clips.empty()) b = mask_values::intersect(*b, clips.back());
    if (!mask_values::positive(*b)) continue;
    if (!uni) {
      uni = b;
    } else {
      uni = BBox2D{std::min(uni->x0, b->x0), std::min(uni->y0, b->y0), std::max(uni->x1, b->x1),
                   std::max(uni->y1, b->y1)};
    }
  }
  return uni;
}

bool content_list_is_simple_native_cmyk(const DisplayList& list) { return mask_values::simple_walk(list, 0) == 1; }

void render_soft_masked(Pixmap& target, BandState& band, const DisplayElement::SoftMasked& el,
                        const RenderContext& ctx) {
  if (ctx.depth + 1 > kMaxRenderDepth) return;
  if (target.width() != ctx.width || target.height() != ctx.height) return;
  if (render_soft_masked_image(target, band, el, ctx)) return;
  const GroupRegion whole_region = group_region(el.params.bbox, ctx, false);
  if (whole_region.w == 0 || whole_region.h == 0) return;
  // Only the pixels the clip lets through and the content paints change
  // (where the content leaves its backdrop, the mask changes nothing), so
  // the content and the mask are drawn over that part alone; but content
  // mixed through its CMYK inks may retint pixels it leaves, so it keeps
  // its whole region inside the clip.
  const ClipResolution clip = resolve_clip_mask(band.clip, band.rect_scratch, target.width(), target.height());
  if (clip.kind == ClipResolution::kNothing) return;
  const bool cmyk_content = band.cmyk || has_overprint_elements(el.content);
  const bool native_cmyk = ctx.icc && cmyk_content && content_list_is_simple_native_cmyk(el.content);
  RenderContext base = ctx.nested(ctx.element_index);
  base.in_isolated_rerender = false;
  GroupRegion r = cut_region(whole_region, clip.bounds.x0, clip.bounds.y0, clip.bounds.x1, clip.bounds.y1, ctx);
  if (!native_cmyk) {
    const std::optional<std::array<std::int64_t, 4>> painted =
        painted_pixels(el.content, region_context(base, whole_region));
    if (!painted) return;
    r = cut_region(r, (*painted)[0] + whole_region.x0, (*painted)[1] + whole_region.y0,
                   (*painted)[2] + whole_region.x0, (*painted)[3] + whole_region.y0, ctx);
  }
  if (r.w == 0 || r.h == 0) return;
  const RenderContext rctx = region_context(base, r);

  const mask_values::Values mv = mask_values::values_for(el, ctx, r, rctx);
  if (mv.kind == mask_values::Values::kNone) return;

  // The content is drawn over a copy of the target's region, which stays
  // as it is until the content is mixed into it: the target's pixel is
  // the backdrop's.
  mask_values::LentRaster content(mask_values::kept_content, r.w, r.h);
  if (!content) return;
  for (std::uint32_t row = 0; row < r.h; ++row) {
    std::memcpy(content->data_mut().data() + std::size_t{row} * r.w * 4,
                target.data().data() + (std::size_t{r.y0 + row} * target.width() + r.x0) * 4, std::size_t{r.w} * 4);
  }
  BandState inner;
  std::vector<float> initial;
  if (cmyk_content) {
    std::vector<float> c(std::size_t{r.w} * r.h * 4, 0.0f);
    if (band.cmyk) {
      for (std::uint32_t row = 0; row < r.h; ++row) {
        const std::size_t src = (std::size_t{r.y0 + row} * target.width() + r.x0) * 4;
        if (src + std::size_t{r.w} * 4 > band.cmyk->size()) break;
        std::memcpy(c.data() + std::size_t{row} * r.w * 4, band.cmyk->data() + src, std::size_t{r.w} * 4 * sizeof(float));
      }
    }
    initial = c;
    inner.cmyk = std::move(c);
  }
  // The shape of soft-masked content is its content's: a mask value of 0
  // still knocks out what lies under it in a knockout group.
  std::optional<Pixmap> shape = region_shape(band, r);
  inner.shape = shape ? &*shape : nullptr;
  // The content's alpha alone, for a target that wants its alpha alone: the
  // soft mask's values scale it.
  std::optional<Pixmap> alone;
  if (band.alpha) alone = Pixmap::make(r.w, r.h);
  inner.alpha = alone ? &*alone : nullptr;
  for (std::size_t k = 0; k < el.content.elements.size(); ++k) {
    RenderContext c = rctx;
    c.element_index = k;
    render_element(*content, inner, el.content.elements[k], c);
  }
  inner.shape = nullptr;
  inner.alpha = nullptr;
  std::span<std::uint8_t> wanted_alpha;
  if (alone && band.alpha->width() == target.width() && band.alpha->height() == target.height())
    wanted_alpha = band.alpha->data_mut();
  put_region_shape(band, shape, r, clip.mask);

  const std::uint8_t outside = soft_mask_outside_value(el.params);
  const std::span<std::uint8_t> t = target.data_mut();
  const std::span<const std::uint8_t> s = content->data();
  const std::uint32_t W = target.width();
  std::int64_t base_col = 0, base_row = 0;
  if (mv.kind == mask_values::Values::kPage && mv.page) {
    base_col = static_cast<std::int64_t>(std::round(ctx.offset_x * ctx.scale_x)) - mv.page->x0;
    base_row = static_cast<std::int64_t>(std::round(ctx.offset_y * ctx.scale_y)) - mv.page->y0;
  }
  auto to_bytes = [&](const std::array<double, 3>& rgb, int k) {
    const double v = std::round(rgb[k] * 255.0);
    return v;
  };
  // Mixed in RGB alone, a row at a time with the row's mask values beside
  // its pixels (a page of soft-masked images mixes each of their pixels).
  const bool rgb_rows = !native_cmyk && wanted_alpha.empty();
  thread_local std::vector<std::uint8_t> row_values;
  for (std::uint32_t row = 0; rgb_rows && row < r.h; ++row) {
    const std::uint32_t py = r.y0 + row;
    const std::uint8_t* clip_row =
        clip.mask ? clip.mask->data().data() + std::size_t{py} * clip.mask->stride() + r.x0 : nullptr;
    const std::uint8_t* values = nullptr;
    if (mv.kind == mask_values::Values::kRegion) {
      values = mv.region.data() + std::size_t{row} * r.w;
    } else {
      row_values.assign(r.w, outside);
      const std::int64_t mr = base_row + py;
      if (mv.page && mr >= 0 && mr < mv.page->height) {
        const std::uint8_t* page_row = mv.page->data.data() + static_cast<std::size_t>(mr) * mv.page->width;
        const std::int64_t first = std::max<std::int64_t>(0, -(base_col + r.x0));
        const std::int64_t end = std::min<std::int64_t>(r.w, std::int64_t{mv.page->width} - (base_col + r.x0));
        if (first < end)
          std::memcpy(row_values.data() + first, page_row + base_col + r.x0 + first, static_cast<std::size_t>(end - first));
      }
      values = row_values.data();
    }
    if (clip_row) {
      if (values != row_values.data()) row_values.assign(values, values + r.w);
      for (std::uint32_t col = 0; col < r.w; ++col)
        if (clip_row[col] == 0) row_values[col] = 0;
      values = row_values.data();
    }
    // The target is the backdrop: where the content left it, it moves
    // nothing.
    soft_mask_mix_row(t.data() + (std::size_t{py} * W + r.x0) * 4, s.data() + std::size_t{row} * r.w * 4, values, r.w);
  }
  for (std::uint32_t row = 0; !rgb_rows && row < r.h; ++row) {
    const std::uint32_t py = r.y0 + row;
    const std::uint8_t* clip_row =
        clip.mask ? clip.mask->data().data() + std::size_t{py} * clip.mask->stride() : nullptr;
    // The page mask's row, none when the row lies outside it.
    const std::uint8_t* page_row = nullptr;
    if (mv.kind == mask_values::Values::kPage && mv.page) {
      const std::int64_t mr = base_row + py;
      if (mr >= 0 && mr < mv.page->height)
        page_row = mv.page->data.data() + static_cast<std::size_t>(mr) * mv.page->width;
    }
    for (std::uint32_t col = 0; col < r.w; ++col) {
      const std::uint32_t px = r.x0 + col;
      if (clip_row && clip_row[px] == 0) continue;
      const std::size_t ci = std::size_t{row} * r.w + col;
      const std::size_t ti = (std::size_t{py} * W + px) * 4;
      const std::uint8_t* sp = &s[ci * 4];
      const std::uint8_t* bp = &t[ti];
      auto mask_value = [&]() {
        std::uint32_t m = outside;
        if (mv.kind == mask_values::Values::kRegion) {
          m = mv.region[ci];
        } else if (page_row) {
          const std::int64_t mc = base_col + px;
          if (mc >= 0 && mc < mv.page->width) m = page_row[mc];
        }
        return m;
      };
      if (!wanted_alpha.empty()) {
        // Source-over of the content's alpha, scaled by the mask and the
        // clip, onto the alpha the target wants.
        std::uint32_t a = alone->data()[ci * 4 + 3];
        if (a != 0) {
          a = (a * mask_value() + 127) / 255;
          if (clip_row) a = (a * clip_row[px] + 127) / 255;
          std::uint8_t& w = wanted_alpha[ti + 3];
          w = static_cast<std::uint8_t>(w + (a * (255u - w) + 127) / 255);
        }
      }
      // Where the content left its backdrop, the mask changes nothing.
      if (!native_cmyk && std::memcmp(sp, bp, 4) == 0) continue;
      const std::uint32_t m = mask_value();
      if (m == 0) continue;
      bool mixed = false;
      if (native_cmyk) {
        const float* bc = &initial[ci * 4];
        const float* sc = &(*inner.cmyk)[ci * 4];
        const auto brgb = side_inks_to_rgb(ctx.icc, bc[0], bc[1], bc[2], bc[3]);
        const auto srgb = side_inks_to_rgb(ctx.icc, sc[0], sc[1], sc[2], sc[3]);
        bool ok = true;
        for (int k = 0; k < 3 && ok; ++k) {
          ok = std::fabs(to_bytes(brgb, k) - bp[k]) <= 3 && std::fabs(to_bytes(srgb, k) - sp[k]) <= 3;
        }
        if (ok) {
          const double tt = m / 255.0;
          std::array<double, 4> mix;
          for (int k = 0; k < 4; ++k) mix[k] = bc[k] + tt * (double{sc[k]} - bc[k]);
          const auto rgb = side_inks_to_rgb(ctx.icc, mix[0], mix[1], mix[2], mix[3]);
          for (int k = 0; k < 3; ++k) t[ti + k] = static_cast<std::uint8_t>(std::clamp(to_bytes(rgb, k), 0.0, 255.0));
          t[ti + 3] = soft_mask_mix_byte(t[ti + 3], sp[3], bp[3], m);
          mixed = true;
        }
      }
      if (!mixed) {
        // The target is the backdrop: a fully open mask gives the content.
        if (m == 255) {
          std::memcpy(&t[ti], sp, 4);
        } else {
          for (int k = 0; k < 4; ++k) t[ti + k] = soft_mask_mix_byte(t[ti + k], sp[k], t[ti + k], m);
        }
      }
    }
  }
  if (!native_cmyk && inner.cmyk && band.cmyk) {
    copy_cmyk_buffer_to_parent(*band.cmyk, *inner.cmyk, content->data(), r.x0, r.y0, r.w, r.h, W, target.height(),
                               clip.mask);
  }
}

}  // namespace vorn_render
