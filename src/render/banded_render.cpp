#include "render/banded_render.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/numeric.h"
#include "graphics/display_list.h"
#include "pixmill/painter.h"
#include "pixmill/pixmap.h"
#include "render/device_paths.h"
#include "render/element_render.h"
#include "render/glyph_masks.h"
#include "render/image_draw.h"
#include "render/overprint.h"
#include "render/png_sink.h"
#include "render/pool.h"
#include "render/pool_internal.h"

namespace vorn_render {

using vorn_graphics::DisplayElement;
using vorn_graphics::DisplayList;

namespace {

namespace band_split {

// Per-page tables shared by every band for reading.
struct BandedPage {
  std::uint32_t width = 0, height = 0, band_height = 0;
  double dpi = 72;
  bool no_aa = false;
  const DisplayList* list = nullptr;
  const vorn_graphics::IccCache* cache = nullptr;
  const vorn_graphics::LayerSet* layers = nullptr;
  std::vector<std::optional<YBBox>> extents;
  // Of each glyph fill, where its path places the glyph (none for the
  // other elements): worked out while its path is at hand for its extent.
  std::vector<std::optional<std::array<double, 2>>> glyph_origins;
  // Of each element, whether every band draws it whatever its extent
  // (band_split::measure_element).
  std::vector<std::uint8_t> every_band;
  std::vector<ClipEpoch> epochs;
  std::unordered_set<std::uint64_t> clip_seen;
  std::vector<std::shared_ptr<const PreprocessedImage>> images;
  bool needs_cmyk = false;
  // The outlines of the strokes that more than one band draws, made once
  // for all of them; outline_slot gives each element's place among them
  // plus one (0: none).
  std::unique_ptr<vorn_pixmill::SharedStrokeOutline[]> stroke_outlines;
  std::vector<std::uint32_t> outline_slot;
};

// The rows band b of the page reads (its own, with the margin around them).
std::pair<std::uint32_t, std::uint32_t> band_reach(const BandedPage& page, std::uint32_t b) {
  const std::uint32_t y0 = b * page.band_height;
  const std::uint32_t rows = std::min(page.band_height, page.height - y0);
  const std::uint32_t top = y0 > kBandMargin ? y0 - kBandMargin : 0;
  const std::uint32_t bottom = std::min<std::uint64_t>(page.height, std::uint64_t{y0} + rows + kBandMargin);
  return {top, bottom};
}

// Whether an element of these extents is drawn in the band reaching rows
// top .. bottom.
bool band_meets(const std::optional<YBBox>& extent, double top, double bottom) {
  return !extent || !(top >= extent->max_y || extent->min_y >= bottom);
}

// How many of the bands draw an element of these extents (band_meets): only
// the bands from just above its top are asked, up to the first that starts
// below it, as the bands' reaches move down the page. Counted exactly: the
// last band to draw a shared outline frees it.
template <class Visit>
void visit_bands_meeting(const BandedPage& page, std::uint32_t bands, const std::optional<YBBox>& extent,
                         Visit&& visit) {
  // No extent, or one that is not a number, meets every band.
  if (!extent || extent->min_y != extent->min_y || extent->max_y != extent->max_y) {
    for (std::uint32_t b = 0; b < bands; ++b) visit(b);
    return;
  }
  // A band more than a band's height and its margin above the top ends
  // before it; one band of slack for the rounding.
  const double above = (extent->min_y - kBandMargin) / page.band_height;
  std::uint32_t b = above > 1 ? vorn_common::sat_cast<std::uint32_t>(above) - 1 : 0;
  for (; b < bands; ++b) {
    const auto [top, bottom] = band_reach(page, b);
    if (top >= extent->max_y) break;
    if (band_meets(extent, top, bottom)) visit(b);
  }
}

std::uint32_t bands_meeting(const BandedPage& page, std::uint32_t bands, const std::optional<YBBox>& extent) {
  if (!extent || extent->min_y != extent->min_y || extent->max_y != extent->max_y) return bands;
  std::uint32_t count = 0;
  visit_bands_meeting(page, bands, extent, [&](std::uint32_t) { ++count; });
  return count;
}

// Gives every top-level stroke that two or more bands draw a shared outline
// (a page of thousands of elements had one made ready for every element).
void share_stroke_outlines(BandedPage& page, std::uint32_t bands) {
  const auto& elements = page.list->elements;
  if (bands < 2) return;
  std::vector<std::uint32_t> users(elements.size(), 0);
  std::uint32_t shared = 0;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (elements[i].kind() != DisplayElement::kStroke) continue;
    users[i] = bands_meeting(page, bands, page.extents[i]);
    if (users[i] > 1) ++shared;
  }
  if (shared == 0) return;
  page.stroke_outlines = std::make_unique<vorn_pixmill::SharedStrokeOutline[]>(shared);
  page.outline_slot.assign(elements.size(), 0);
  std::uint32_t slot = 0;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (users[i] < 2) continue;
    page.stroke_outlines[slot].set_users(users[i]);
    page.outline_slot[i] = ++slot;
  }
}

template <class Pred>
bool any_nested(const DisplayList& list, std::uint32_t depth, Pred&& pred) {
  if (depth > kMaxRenderDepth) return false;
  for (const DisplayElement& e : list.elements) {
    if (pred(e)) return true;
    switch (e.kind()) {
      case DisplayElement::kGroup:
        if (any_nested(std::get<DisplayElement::Group>(e.v).content, depth + 1, pred)) return true;
        break;
      case DisplayElement::kOptionalContent:
        if (any_nested(std::get<DisplayElement::OptionalContent>(e.v).content, depth + 1, pred)) return true;
        break;
      case DisplayElement::kSoftMasked: {
        const auto& sm = std::get<DisplayElement::SoftMasked>(e.v);
        if (any_nested(sm.mask, depth + 1, pred) || any_nested(sm.content, depth + 1, pred)) {
          return true;
        }
        break;
      }
      default:
        break;
    }
  }
  return false;
}

// The most buffers of a target's size that the groups and soft masks of
// the list, nested in one another, hold at once while they are drawn (0:
// none): an isolated group one, another one its backdrop, a non-isolated
// group in a blend mode other than Normal one more for its alpha alone; a
// knockout group three (working, accumulated and shape rasters), twice that
// when not isolated; soft-masked content two. Optional content draws into
// the target it is in.
std::uint64_t nested_buffers(const DisplayList& list, std::uint32_t depth) {
  if (depth > kMaxRenderDepth) return 0;
  std::uint64_t most = 0;
  for (const DisplayElement& e : list.elements) {
    switch (e.kind()) {
      case DisplayElement::kGroup: {
        const auto& g = std::get<DisplayElement::Group>(e.v);
        const std::uint64_t own = g.params.knockout ? (g.params.isolated ? 3 : 6)
                                  : g.params.isolated ? 1
                                                      : (g.params.blend_mode != 0 ? 3 : 2);
        most = std::max(most, own + nested_buffers(g.content, depth + 1));
        break;
      }
      case DisplayElement::kOptionalContent:
        most = std::max(most, nested_buffers(std::get<DisplayElement::OptionalContent>(e.v).content, depth));
        break;
      case DisplayElement::kSoftMasked: {
        const auto& sm = std::get<DisplayElement::SoftMasked>(e.v);
        most = std::max({most, 2 + nested_buffers(sm.mask, depth + 1), 2 + nested_buffers(sm.content, depth + 1)});
        break;
      }
      default:
        break;
    }
  }
  return most;
}

// What the buffers of groups and soft masks nested in one another may take
// in all the bands drawn at once: a page of knockout groups nested 64 deep,
// drawn on eight threads, held 1.9 GB.
constexpr std::uint64_t kNestedBufferBytes = std::uint64_t{768} << 20;

// Band rasters, transparent, taken from the one this thread used before
// when it is of the size: clearing a raster costs less than having fresh
// pages zeroed by the kernel for every band. Given back once the band is
// delivered, to the thread that delivers it.
namespace band_rasters {

std::optional<vorn_pixmill::Pixmap>& kept() {
  thread_local std::optional<vorn_pixmill::Pixmap> raster;
  return raster;
}

// None when the raster cannot be had.
std::optional<vorn_pixmill::Pixmap> take(std::uint32_t width, std::uint32_t height) {
  std::optional<vorn_pixmill::Pixmap>& raster = kept();
  if (raster && raster->width() == width && raster->height() == height) {
    std::optional<vorn_pixmill::Pixmap> out = std::move(raster);
    raster.reset();
    out->fill(vorn_pixmill::Color::transparent());
    return out;
  }
  raster.reset();
  return vorn_pixmill::Pixmap::make(width, height);
}

void give_back(std::optional<vorn_pixmill::Pixmap>& raster) {
  if (!raster) return;
  kept() = std::move(raster);
  raster.reset();
}

}  // namespace band_rasters

// A band raster for the scope of one band (band_rasters).
class BandRaster {
 public:
  BandRaster(std::uint32_t width, std::uint32_t height) : raster_(band_rasters::take(width, height)) {}
  ~BandRaster() { band_rasters::give_back(raster_); }
  BandRaster(const BandRaster&) = delete;
  BandRaster& operator=(const BandRaster&) = delete;
  explicit operator bool() const { return raster_.has_value(); }
  vorn_pixmill::Pixmap& operator*() { return *raster_; }
  vorn_pixmill::Pixmap* operator->() { return &*raster_; }

 private:
  std::optional<vorn_pixmill::Pixmap> raster_;
};

// Each element's extent and, for a glyph fill, where it places its glyph:
// one cold walk over a path, the second over the same path still cached.
// No band starts before every extent is known, so the elements are
// measured in runs on the pool.
// One element's extent; for a glyph fill, where its path places the glyph
// (none for the other elements); and whether every band draws it whatever
// its extent (drawn_beyond_its_box). Known here, a band passes the
// elements it does not reach by these tables alone: reading each element's
// kind from the list was most of the time of walking a page's elements for
// every band.
void measure_element(const DisplayElement& e, double dpi, std::optional<YBBox>& extent,
                     std::optional<std::array<double, 2>>& glyph_origin, std::uint8_t& every_band) {
  extent = element_y_bbox(e, dpi);
  every_band = drawn_beyond_its_box(e) ? 1 : 0;
  glyph_origin = std::nullopt;
  if (const auto* f = e.get_if<DisplayElement::Fill>(); f && f->glyph.outline) {
    glyph_origin = placed_glyph_origin(f->path, f->glyph);
  }
}

// A glyph's stroke after its fill widens the fill's extent.
void widen_by_stroke(std::optional<YBBox>& fill, const std::optional<YBBox>& stroke) {
  if (!fill || !stroke) return;
  fill = YBBox{std::min(fill->min_y, stroke->min_y), std::max(fill->max_y, stroke->max_y)};
}

void measure_elements(BandedPage& page, double dpi) {
  constexpr std::size_t kAhead = 2;   // paths asked for this far ahead
  constexpr std::size_t kRun = 1024;  // elements measured by one task
  const auto& elements = page.list->elements;
  page.extents.assign(elements.size(), std::nullopt);
  page.glyph_origins.assign(elements.size(), std::nullopt);
  page.every_band.assign(elements.size(), 0);
  thread_pool::parallel_for_index((elements.size() + kRun - 1) / kRun, [&](std::size_t run) {
    const std::size_t end = std::min(elements.size(), (run + 1) * kRun);
    for (std::size_t i = run * kRun; i < end; ++i) {
      if (i + kAhead < end) prefetch_element_path(elements[i + kAhead]);
      measure_element(elements[i], dpi, page.extents[i], page.glyph_origins[i], page.every_band[i]);
    }
  });
  // A glyph's stroke after its fill widens the fill's extent: one pass in
  // order, each fill taking its stroke's extent as measured.
  for (std::size_t i = 1; i < elements.size(); ++i) {
    if (strokes_glyph_before(elements, i)) widen_by_stroke(page.extents[i - 1], page.extents[i]);
  }
}

// What a band gives the sink: its rows, or what the sink made of them on
// the band's thread.
struct BandRows {
  bool ok = false;
  std::vector<std::uint8_t> rows;
  BandEncodingSink::EncodedBand encoded;
};

// Whether the sink has begun the page. The thread that writes the bands
// begins it while the first bands are drawn, as creating the file can take
// milliseconds (more when an earlier file of the name is cut short); a
// band is encoded only once the page has begun.
class PageOpening {
 public:
  void opened(bool ok) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
      ok_ = ok;
    }
    changed_.notify_all();
  }
  // Whether the page began, once that is known.
  bool wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return done_; });
    return ok_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false, ok_ = false;  // guarded by mutex_
};

// The context a band's raster is drawn in, without the page's colour
// cache and prepared images.
RenderContext band_context(const BandedPage& page, std::uint32_t b) {
  RenderContext ctx;
  ctx.dpi = page.dpi;
  ctx.layers = page.layers;
  ctx.offset_x = 0.0f;
  ctx.offset_y = static_cast<float>(band_reach(page, b).first);
  ctx.width = page.width;
  ctx.height = page.band_height + 2 * kBandMargin;
  ctx.no_aa = page.no_aa;
  // The page's rows as a page of one band draws them, with the margin its
  // raster has below the page. Only the band's own rows are delivered: the
  // fills and strokes leave the margins out.
  const std::uint32_t y0 = b * page.band_height;
  ctx.rows = vorn_pixmill::RowPlacement{band_reach(page, b).first, page.height + 2 * kBandMargin, y0,
                                        y0 + std::min(page.band_height, page.height - y0)};
  ctx.rows_width = ctx.width;
  ctx.rows_height = ctx.height;
  return ctx;
}

// Top-level element i drawn into a band reaching rows top .. bottom, where
// it reaches them or when every band draws it (measure_element); `shared`
// is its stroke outline shared between bands. The element itself is read
// only when it is drawn.
inline void draw_page_element(vorn_pixmill::Pixmap& raster, BandState& band, const DisplayElement& e, std::size_t i,
                              const std::optional<YBBox>& extent, bool every_band, double top, double bottom,
                              vorn_pixmill::SharedStrokeOutline* shared,
                              const std::optional<std::array<double, 2>>& glyph_origin, RenderContext& ctx) {
  if (!every_band && !band_meets(extent, top, bottom)) return;
  ctx.element_index = i;
  ctx.stroke_outline = shared;
  ctx.glyph_origin = &glyph_origin;
  render_element(raster, band, e, ctx);
  if (shared) shared->release();
}

// The delivered rows of band b, drawn in `raster`, in their output form
// (encoded when an encoder is given, once the page has begun); not ok when
// the page did not begin.
BandRows deliver_band(const BandedPage& page, vorn_pixmill::Pixmap& raster, std::uint32_t b,
                      const BandEncodingSink* encoder, bool last, PageOpening& opening) {
  const std::uint32_t y0 = b * page.band_height;
  const std::uint32_t rows = std::min(page.band_height, page.height - y0);
  const std::size_t row_bytes = std::size_t{page.width} * 4;
  const std::size_t first = std::size_t{y0 - band_reach(page, b).first} * row_bytes;
  // Converted and encoded in the raster itself: no copy of the band.
  const std::span<std::uint8_t> delivered = raster.data_mut().subspan(first, rows * row_bytes);
  to_output_pixels(delivered);
  BandRows out;
  if (encoder) {
    if (!opening.wait()) return out;
    std::optional<BandEncodingSink::EncodedBand> encoded = encoder->encode_band(delivered, last);
    if (!encoded) return out;
    out.encoded = std::move(*encoded);
  } else {
    out.rows.assign(delivered.begin(), delivered.end());
  }
  out.ok = true;
  return out;
}

// The delivered rows of band b in their output form (encoded when an
// encoder is given, once the page has begun); not ok when the band raster
// cannot be had or the page did not begin.
BandRows render_band(const BandedPage& page, std::uint32_t b, const BandEncodingSink* encoder, bool last,
                     PageOpening& opening) {
  const std::uint32_t w = page.width, bh = page.band_height;
  const auto [top, bottom] = band_reach(page, b);
  const std::uint32_t raster_h = bh + 2 * kBandMargin;
  try {
    BandRaster raster(w, raster_h);
    if (!raster) return BandRows{};
    BandState band;
    band.seen = page.clip_seen;
    if (page.needs_cmyk) band.cmyk.emplace(std::size_t{w} * raster_h * 4, 0.0f);
    RenderContext ctx = band_context(page, b);
    ctx.icc = page.cache;
    ctx.preprocessed = &page.images;
    const double ftop = top, fbottom = bottom;
    const auto& elements = page.list->elements;
    for (const ClipEpoch& ep : page.epochs) {
      if (!ep.erased && !(ep.has_bbox && ftop < ep.max_y && ep.min_y < fbottom)) continue;
      for (std::size_t i = ep.start; i < ep.end; ++i) {
        // Only elements this band draws: a page of many bands would fetch
        // every element once a band.
        if (i + 2 < ep.end && band_meets(page.extents[i + 2], ftop, fbottom)) {
          prefetch_element_path(elements[i + 2]);
        }
        const std::uint32_t slot = page.outline_slot.empty() ? 0 : page.outline_slot[i];
        vorn_pixmill::SharedStrokeOutline* const shared = slot != 0 ? &page.stroke_outlines[slot - 1] : nullptr;
        draw_page_element(*raster, band, elements[i], i, page.extents[i], page.every_band[i] != 0, ftop, fbottom,
                          shared, page.glyph_origins[i], ctx);
      }
    }
    return deliver_band(page, *raster, b, encoder, last, opening);
  } catch (const std::bad_alloc&) {
    return BandRows{};
  }
}

}  // namespace band_split
}  // namespace

std::uint32_t band_height_for(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return height;
  const std::uint64_t six_w = std::uint64_t{6} * width;
  const std::uint64_t rows = six_w > 2097152 ? 0 : 2097152 / six_w;
  if (rows >= height) return height;
  const std::uint64_t p = rows == 0 ? 1 : std::bit_floor(rows);
  const std::uint64_t bh = p < 128 ? 128 : std::min<std::uint64_t>(p, height);
  const std::uint64_t bands = (height + bh - 1) / bh;
  if (bands < 3) return height;
  return static_cast<std::uint32_t>(bh);
}

std::vector<ClipEpoch> build_clip_epochs(std::span<const DisplayElement> elements,
                                         std::span<const std::optional<YBBox>> extents) {
  std::vector<ClipEpoch> out;
  std::size_t s = 0;
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  bool erased = false;
  auto close = [&](std::size_t end) {
    out.push_back(ClipEpoch{hi >= lo, lo, hi, s, end, erased});
    lo = std::numeric_limits<double>::infinity();
    hi = -lo;
    erased = false;
    s = end;
  };
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (elements[i].kind() == DisplayElement::kInitClip && i > s) close(i);
    if (elements[i].kind() == DisplayElement::kErasePage) erased = true;
    if (i < extents.size() && extents[i]) {
      const YBBox& b = *extents[i];
      if (b.min_y == b.min_y) lo = std::min(lo, b.min_y);
      if (b.max_y == b.max_y) hi = std::max(hi, b.max_y);
    }
  }
  if (s < elements.size()) close(elements.size());
  return out;
}

std::unordered_set<std::uint64_t> precompute_clip_seen(std::span<const DisplayElement> elements) {
  std::unordered_map<std::uint64_t, std::uint32_t> counts;
  for (const DisplayElement& e : elements) {
    if (const auto* c = e.get_if<DisplayElement::Clip>()) ++counts[hash_clip_path(c->path.digest(), c->params)];
  }
  std::unordered_set<std::uint64_t> out;
  for (const auto& [key, n] : counts) {
    if (n > 1) out.insert(key);
  }
  return out;
}

bool has_overprint_elements(const DisplayList& list) {
  return band_split::any_nested(list, 0, [](const DisplayElement& e) {
    switch (e.kind()) {
      case DisplayElement::kFill:
        return std::get<DisplayElement::Fill>(e.v).params.overprint;
      case DisplayElement::kStroke:
        return std::get<DisplayElement::Stroke>(e.v).params.overprint;
      case DisplayElement::kImage:
        return std::get<DisplayElement::Image>(e.v).params.overprint;
      case DisplayElement::kAxialShading:
        return std::get<DisplayElement::AxialShading>(e.v).params.overprint;
      case DisplayElement::kRadialShading:
        return std::get<DisplayElement::RadialShading>(e.v).params.overprint;
      case DisplayElement::kMeshShading:
        return std::get<DisplayElement::MeshShading>(e.v).params.overprint;
      case DisplayElement::kPatchShading:
        return std::get<DisplayElement::PatchShading>(e.v).params.overprint;
      default:
        return false;
    }
  });
}

bool has_cmyk_group(const DisplayList& list) {
  return band_split::any_nested(list, 0, [](const DisplayElement& e) {
    const auto* g = e.get_if<DisplayElement::Group>();
    return g && g->params.color_family == vorn_graphics::ColorFamily::Cmyk;
  });
}

namespace {

namespace output_pixels {

// ceil(2^32 / (2a)): with it, floor(n / (2a)) is (n x r) >> 32 exactly for
// every n below 2^17, which holds every numerator 2 x c x 255 + a.
constexpr std::array<std::uint64_t, 256> kHalfReciprocals = [] {
  std::array<std::uint64_t, 256> r{};
  for (std::uint64_t a = 1; a < 256; ++a) r[a] = ((std::uint64_t{1} << 32) + 2 * a - 1) / (2 * a);
  return r;
}();

// round(c x 255 / a), halves up, at most 255; 0 < a < 255.
inline std::uint8_t straight(std::uint32_t c, std::uint32_t a) {
  const std::uint64_t n = std::uint64_t{c} * 510 + a;
  const std::uint64_t s = (n * kHalfReciprocals[a]) >> 32;
  return static_cast<std::uint8_t>(s > 255 ? 255 : s);
}

inline void convert_pixel(std::uint8_t* px) {
  const std::uint32_t a = px[3];
  if (a == 255) return;
  if (a == 0) {
    px[0] = px[1] = px[2] = 255;
    return;
  }
  for (int k = 0; k < 3; ++k) px[k] = straight(px[k], a);
}

#if defined(__SSE2__)
// convert_pixel on four pixels at once. floor((510c + a) / 2a) is
// round(255c / a) with halves up; the f32 quotient of these integers
// (below 2^17 over below 2^9) lies within 2^-15 of the true one, which is
// an integer or at least 1/510 from one, so that truncating it gives the
// same. Alpha 255 gives c back; the saturating packs clamp at 255.
inline __m128i convert_four(__m128i px) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i alpha_bytes = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i low = _mm_unpacklo_epi8(px, zero), high = _mm_unpackhi_epi8(px, zero);
  const __m128i channels[4] = {_mm_unpacklo_epi16(low, zero), _mm_unpackhi_epi16(low, zero),
                               _mm_unpacklo_epi16(high, zero), _mm_unpackhi_epi16(high, zero)};
  __m128i straight[4];
  for (int k = 0; k < 4; ++k) {
    const __m128 c = _mm_cvtepi32_ps(channels[k]);
    const __m128 a = _mm_shuffle_ps(c, c, 0xFF);
    const __m128 q = _mm_div_ps(_mm_add_ps(_mm_mul_ps(c, _mm_set1_ps(510.0f)), a), _mm_add_ps(a, a));
    straight[k] = _mm_cvttps_epi32(q);
  }
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(straight[0], straight[1]),
                                         _mm_packs_epi32(straight[2], straight[3]));
  const __m128i alpha = _mm_and_si128(px, alpha_bytes);
  const __m128i converted = _mm_or_si128(alpha, _mm_andnot_si128(alpha_bytes, bytes));
  // Alpha 0 (whose quotient is not a number): untouched white.
  const __m128i empty = _mm_cmpeq_epi32(alpha, zero);
  return _mm_or_si128(_mm_and_si128(empty, _mm_set1_epi32(0x00FFFFFF)), _mm_andnot_si128(empty, converted));
}
#endif

}  // namespace output_pixels
}  // namespace

void to_output_pixels(std::span<std::uint8_t> rgba) {
  const std::size_t n = rgba.size() / 4 * 4;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Four pixels at a time: left as they are when all opaque, white when
  // all untouched, converted together otherwise.
  const __m128i alpha_bytes = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i untouched = _mm_set1_epi32(0x00FFFFFF);
  for (; i + 16 <= n; i += 16) {
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgba.data() + i));
    const __m128i a = _mm_and_si128(px, alpha_bytes);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(a, alpha_bytes)) == 0xFFFF) continue;
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(a, _mm_setzero_si128())) == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(rgba.data() + i), untouched);
      continue;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rgba.data() + i), output_pixels::convert_four(px));
  }
#endif
  for (; i < n; i += 4) output_pixels::convert_pixel(rgba.data() + i);
}

void composite_over_white(std::span<std::uint8_t> rgba) {
  const std::size_t n = rgba.size() / 4 * 4;
  for (std::size_t i = 0; i < n; i += 4) {
    const std::uint32_t a = rgba[i + 3];
    if (a == 255) continue;
    for (int k = 0; k < 3; ++k) {
      // round(s x a / 255) for s, a of 0 .. 255, exactly.
      const std::uint32_t t = rgba[i + k] * a + 128;
      rgba[i + k] = static_cast<std::uint8_t>((((t >> 8) + t) >> 8) + 255 - a);
    }
    rgba[i + 3] = 255;
  }
}

// What a growing page's bands share: the page's geometry, each element's
// measures as they come, and each band's raster and state between runs.
struct GrowingPage::Work {
  struct Band {
    std::optional<vorn_pixmill::Pixmap> raster;
    BandState state;
    std::size_t drawn = 0;  // elements [0, drawn) are drawn
    bool busy = false;
    // What the measured elements not yet drawn cost this band, about
    // (early_bands::weight); guarded by mutex.
    double waiting = 0;
    bool started = false;  // drawn into before the page was shown
  };
  std::uint32_t width = 0, height = 0, band_height = 0;
  double dpi = 72;
  bool no_aa = false;
  const vorn_graphics::LayerSet* layers = nullptr;
  std::uint32_t bands = 0;
  std::vector<Band> band;
  // Of each element, filled as it is measured. Their capacity is the
  // storage's room, taken while no run is in flight; they grow within it
  // as the list does, which moves no entry, so that the runs in flight go
  // on through the entries they reach (Measures) instead of the thread
  // that builds the list waiting for them at every doubling.
  std::vector<std::optional<YBBox>> extents;
  std::vector<std::optional<std::array<double, 2>>> glyph_origins;
  std::vector<std::uint8_t> every_band;
  std::vector<vorn_pixmill::SharedStrokeOutline*> outlines;
  std::vector<std::unique_ptr<vorn_pixmill::SharedStrokeOutline[]>> outline_blocks;  // guarded by mutex

  std::mutex mutex;
  std::condition_variable quiet;
  // Guarded by mutex: the storage read and its elements final, read,
  // measured and checked; what stops new runs; the runs in flight and the
  // tasks on the pool.
  const DisplayElement* storage = nullptr;
  std::size_t settled = 0, reach = 0, measured = 0, scanned = 0;
  bool measuring = false, paused = false, stopped = false, failed = false;
  std::uint32_t in_flight = 0, workers = 0, max_workers = 1;
  std::uint32_t started_bands = 0, most_started_bands = 1;
  // Set when the runs in flight are to end at their next element (the
  // storage is to move, the page is shown or stopped); read unguarded.
  std::atomic<bool> interrupt{false};

  // The entries of the tables, as a run reaches them: taken under the
  // mutex, valid while the tables keep their capacity.
  struct Measures {
    std::optional<YBBox>* extents = nullptr;
    std::optional<std::array<double, 2>>* glyph_origins = nullptr;
    std::uint8_t* every_band = nullptr;
    vorn_pixmill::SharedStrokeOutline** outlines = nullptr;
  };
  Measures measures() {
    return Measures{extents.data(), glyph_origins.data(), every_band.data(), outlines.data()};
  }

  void wait_quiet(std::unique_lock<std::mutex>& lock) {
    quiet.wait(lock, [&] { return in_flight == 0; });
  }
  // Nothing more is drawn early: the runs in flight end at their next
  // element and are waited for.
  void stop_and_wait(std::unique_lock<std::mutex>& lock) {
    stopped = true;
    interrupt = true;
    wait_quiet(lock);
  }
};

namespace {

namespace early_bands {

// Elements measured by one run, and the least a band takes in one run but
// its last: fewer would touch every band's raster for a handful of paths.
constexpr std::size_t kMeasureRun = 1024;
constexpr std::size_t kLeastDrawRun = 256;
// The most a band takes in one run, so that a page shown meanwhile waits
// for short runs only.
constexpr std::size_t kMostDrawRun = 512;
// All band rasters of a page drawn early together stay within this.
constexpr std::uint64_t kRasterBudgetBytes = std::uint64_t{96} << 20;

using Work = GrowingPage::Work;

// The page's geometry and settings, with no tables.
band_split::BandedPage page_of(const Work& w) {
  band_split::BandedPage page;
  page.width = w.width;
  page.height = w.height;
  page.band_height = w.band_height;
  page.dpi = w.dpi;
  page.no_aa = w.no_aa;
  page.layers = w.layers;
  return page;
}

// About what drawing an element of this extent costs a band reaching rows
// top .. bottom: the rows it covers there, and a share for the element.
double weight(const std::optional<YBBox>& extent, double top, double bottom) {
  constexpr double kElementRows = 16;
  if (!extent || !(extent->max_y > extent->min_y)) return kElementRows;
  return kElementRows + std::max(0.0, std::min(extent->max_y, bottom) - std::max(extent->min_y, top));
}

// What measuring a run of elements gives besides their measures.
struct Measured {
  std::unique_ptr<vorn_pixmill::SharedStrokeOutline[]> outlines;
  std::vector<double> weights;  // what the run adds to each band's waiting
};

// Measures elements [first, end) of `elements` (which reach past end when a
// glyph's stroke there may follow), as measure_elements does for a whole
// page, and gives the strokes that several bands draw their shared
// outlines, in the block returned.
Measured measure_run(const Work& w, const Work::Measures& m, std::span<const DisplayElement> elements,
                     std::size_t first, std::size_t end) {
  constexpr std::size_t kAhead = 2;
  const band_split::BandedPage page = page_of(w);
  for (std::size_t i = first; i < end; ++i) {
    if (i + kAhead < end) prefetch_element_path(elements[i + kAhead]);
    band_split::measure_element(elements[i], w.dpi, m.extents[i], m.glyph_origins[i], m.every_band[i]);
    m.outlines[i] = nullptr;
  }
  for (std::size_t i = first + 1; i < end; ++i) {
    if (strokes_glyph_before(elements, i)) band_split::widen_by_stroke(m.extents[i - 1], m.extents[i]);
  }
  if (end < elements.size() && end > first && strokes_glyph_before(elements, end)) {
    band_split::widen_by_stroke(m.extents[end - 1], element_y_bbox(elements[end], w.dpi));
  }
  Measured out;
  out.weights.assign(w.bands, 0.0);
  std::uint32_t shared = 0;
  std::vector<std::uint32_t> users(end - first, 0);
  for (std::size_t i = first; i < end; ++i) {
    const bool stroke = elements[i].kind() == DisplayElement::kStroke;
    band_split::visit_bands_meeting(page, w.bands, m.extents[i], [&](std::uint32_t b) {
      const auto [top, bottom] = band_split::band_reach(page, b);
      out.weights[b] += weight(m.extents[i], top, bottom);
      if (stroke) ++users[i - first];
    });
    if (users[i - first] > 1) ++shared;
  }
  if (shared == 0) return out;
  out.outlines = std::make_unique<vorn_pixmill::SharedStrokeOutline[]>(shared);
  std::uint32_t slot = 0;
  for (std::size_t i = first; i < end; ++i) {
    if (users[i - first] < 2) continue;
    out.outlines[slot].set_users(users[i - first]);
    m.outlines[i] = &out.outlines[slot++];
  }
  return out;
}

// What a run drew: how far it went and what that weighed.
struct Drawn {
  std::size_t end = 0;
  double weight = 0;
};

// Draws elements [from, to) into band b, making its raster at the first
// run; none when the raster cannot be had. A run on the pool ends early,
// at an element's end, once told to.
std::optional<Drawn> draw_run(Work& w, const Work::Measures& m, std::uint32_t b,
                              std::span<const DisplayElement> elements, std::size_t from, std::size_t to,
                              const vorn_graphics::IccCache* icc, bool on_pool) {
  Work::Band& band = w.band[b];
  if (!band.raster) {
    band.raster = band_split::band_rasters::take(w.width, w.band_height + 2 * kBandMargin);
    if (!band.raster) return std::nullopt;
  }
  const band_split::BandedPage page = page_of(w);
  RenderContext ctx = band_split::band_context(page, b);
  ctx.icc = icc;
  const auto [top, bottom] = band_split::band_reach(page, b);
  const double ftop = top, fbottom = bottom;
  Drawn drawn{from, 0.0};
  for (std::size_t i = from; i < to; ++i) {
    if (on_pool && w.interrupt.load(std::memory_order_relaxed)) return drawn;
    if (i + 2 < to && band_split::band_meets(m.extents[i + 2], ftop, fbottom)) {
      prefetch_element_path(elements[i + 2]);
    }
    if (band_split::band_meets(m.extents[i], ftop, fbottom)) drawn.weight += weight(m.extents[i], ftop, fbottom);
    band_split::draw_page_element(*band.raster, band.state, elements[i], i, m.extents[i], m.every_band[i] != 0, ftop,
                                  fbottom, m.outlines[i], m.glyph_origins[i], ctx);
    drawn.end = i + 1;
  }
  return drawn;
}

// A task of the pool: measures what is new and draws bands in runs until
// nothing is left to do, or the page pauses or stops.
void work_on(const std::shared_ptr<Work>& w) {
  std::unique_lock<std::mutex> lock(w->mutex);
  while (!w->stopped && !w->paused && !w->failed) {
    const std::span<const DisplayElement> elements(w->storage, w->reach);
    if (!w->measuring && w->measured < w->settled) {
      const std::size_t first = w->measured, end = std::min(w->settled, first + kMeasureRun);
      w->measuring = true;
      ++w->in_flight;
      const Work::Measures m = w->measures();
      lock.unlock();
      Measured measured;
      bool ok = true;
      try {
        measured = measure_run(*w, m, elements, first, end);
      } catch (...) {
        ok = false;
      }
      lock.lock();
      try {
        if (measured.outlines) w->outline_blocks.push_back(std::move(measured.outlines));
      } catch (...) {
        ok = false;
      }
      if (ok) {
        w->measured = end;
        for (std::uint32_t b = 0; b < w->bands; ++b) w->band[b].waiting += measured.weights[b];
      } else {
        w->failed = true;
      }
      w->measuring = false;
      --w->in_flight;
      w->quiet.notify_all();
      continue;
    }
    // The band with the most work waiting: the costliest bands, drawn
    // last of all once the page is shown, would keep the page waiting.
    // Only so many bands have rasters before the page is shown: as many
    // as can be drawn at once, and a fresh raster costs its page faults.
    std::uint32_t pick = w->bands;
    const bool room = w->started_bands < w->most_started_bands;
    for (std::uint32_t b = 0; b < w->bands; ++b) {
      const Work::Band& band = w->band[b];
      if (band.busy || w->measured < band.drawn + kLeastDrawRun) continue;
      if (!band.started && !room) continue;
      if (pick == w->bands || band.waiting > w->band[pick].waiting) pick = b;
    }
    if (pick == w->bands) break;
    Work::Band& band = w->band[pick];
    if (!band.started) {
      band.started = true;
      ++w->started_bands;
    }
    const std::size_t from = band.drawn, to = std::min(w->measured, from + kMostDrawRun);
    band.busy = true;
    ++w->in_flight;
    const Work::Measures m = w->measures();
    lock.unlock();
    std::optional<Drawn> drawn;
    try {
      drawn = draw_run(*w, m, pick, elements, from, to, nullptr, true);
    } catch (...) {
      drawn.reset();
    }
    lock.lock();
    if (drawn) {
      band.drawn = drawn->end;
      band.waiting -= drawn->weight;
    } else {
      w->failed = true;
    }
    band.busy = false;
    --w->in_flight;
    w->quiet.notify_all();
  }
  --w->workers;
}

// Whether the list has work for another task: elements to measure, or a
// band with a run's worth to draw.
bool has_work(const Work& w) {
  if (w.measured < w.settled) return true;
  return std::any_of(w.band.begin(), w.band.end(),
                     [&](const Work::Band& b) { return !b.busy && w.measured >= b.drawn + kLeastDrawRun; });
}

// Takes the elements [scanned, end) in: false at the first that cannot be
// drawn early.
bool scan(Work& w, std::span<const DisplayElement> elements, std::size_t end) {
  for (; w.scanned < end; ++w.scanned) {
    if (!GrowingPage::drawable_early(elements[w.scanned])) return false;
  }
  return true;
}

// Room in the tables for `room` elements: their entries move, so no run
// may be in flight.
void reserve_room(Work& w, std::size_t room) {
  w.extents.reserve(room);
  w.glyph_origins.reserve(room);
  w.every_band.reserve(room);
  w.outlines.reserve(room);
}

// Tables of `count` entries: within their capacity none moves, and runs in
// flight read theirs on; past it only while no run is in flight.
void make_room(Work& w, std::size_t count) {
  if (w.extents.size() >= count) return;
  w.extents.resize(count);
  w.glyph_origins.resize(count);
  w.every_band.resize(count, 0);
  w.outlines.resize(count, nullptr);
}

// At the page's end: whether the page drawn early so far goes on from its
// whole list, with every element measured. Runs in flight may go on.
bool finish_growth(Work& w, const vorn_graphics::DisplayList& list) {
  std::unique_lock<std::mutex> lock(w.mutex);
  // Runs in flight end at their next element, and the bands take on from
  // where they are; they read elements and measures before `measured`
  // only, and the measures are taken on from there.
  w.paused = true;
  w.interrupt = true;
  w.quiet.wait(lock, [&] { return !w.measuring; });
  const std::span<const DisplayElement> elements(list.elements);
  if (w.stopped || w.failed || w.storage != list.elements.data() || elements.size() < w.settled ||
      list.color_mode != vorn_graphics::ColorMode::Rgb || !scan(w, elements, elements.size())) {
    return false;
  }
  if (w.extents.capacity() < elements.size()) {
    // Not the storage's room as told: the tables move once no run reads them.
    w.wait_quiet(lock);
    reserve_room(w, elements.size());
  }
  make_room(w, elements.size());
  const Work::Measures m = w.measures();
  const std::size_t first = w.measured, count = elements.size() - first;
  const std::size_t runs = (count + kMeasureRun - 1) / kMeasureRun;
  std::vector<Measured> blocks(runs);
  lock.unlock();
  thread_pool::parallel_for_index(runs, [&](std::size_t run) {
    const std::size_t a = first + run * kMeasureRun;
    blocks[run] = measure_run(w, m, elements, a, std::min(elements.size(), a + kMeasureRun));
  });
  lock.lock();
  for (Measured& block : blocks) {
    if (block.outlines) w.outline_blocks.push_back(std::move(block.outlines));
  }
  w.storage = list.elements.data();
  w.settled = w.reach = w.measured = elements.size();
  return true;
}

// Band b finished from the rest of the list and delivered; its raster goes.
band_split::BandRows finish_band(Work& w, const vorn_graphics::DisplayList& list, std::uint32_t b,
                                 const vorn_graphics::IccCache& cache, const BandEncodingSink* encoder, bool last,
                                 band_split::PageOpening& opening) {
  try {
    Work::Band& band = w.band[b];
    Work::Measures m;
    {
      // A run begun before the page was shown ends first.
      std::unique_lock<std::mutex> lock(w.mutex);
      w.quiet.wait(lock, [&] { return !band.busy; });
      if (w.failed) return band_split::BandRows{};
      m = w.measures();
    }
    if (!draw_run(w, m, b, list.elements, band.drawn, list.elements.size(), &cache, false)) {
      return band_split::BandRows{};
    }
    band.drawn = list.elements.size();
    band_split::BandRows rows = band_split::deliver_band(page_of(w), *band.raster, b, encoder, last, opening);
    band_split::band_rasters::give_back(band.raster);
    band.state = BandState{};
    return rows;
  } catch (const std::bad_alloc&) {
    return band_split::BandRows{};
  }
}

}  // namespace early_bands
}  // namespace

GrowingPage::GrowingPage(std::uint32_t width, std::uint32_t height, std::uint32_t band_height, double dpi, bool no_aa,
                         const vorn_graphics::LayerSet& layers)
    : work_(std::make_shared<Work>()) {
  Work& w = *work_;
  w.width = width;
  w.height = height;
  w.band_height = std::max<std::uint32_t>(1, std::min(band_height, height));
  w.dpi = dpi;
  w.no_aa = no_aa;
  w.layers = &layers;
  w.bands = w.height == 0 ? 0 : (height + w.band_height - 1) / w.band_height;
  w.band.resize(w.bands);
  // The thread that builds the list is busy building it; every other
  // thread of the pool may draw beside it. Fewer left the rest idle while
  // the page was built: on the heavy page at 8 threads, three workers
  // took 1.9 to 2.7 % more wall time than seven, for the same CPU (41
  // alternated runs, three series), and with as many bands begun as
  // there are workers, four bands begun or twelve did no better.
  w.max_workers = std::max<std::uint32_t>(1, thread_pool::thread_count()) - 1;
  w.most_started_bands = w.max_workers + 1;
}

GrowingPage::~GrowingPage() { stop(); }

bool GrowingPage::fits(std::uint32_t width, std::uint32_t height, std::uint32_t band_height) {
  if (width == 0 || height == 0 || band_height == 0) return false;
  const std::uint64_t bands = (std::uint64_t{height} + band_height - 1) / band_height;
  const std::uint64_t raster = std::uint64_t{width} * 4 * (std::uint64_t{band_height} + 2 * kBandMargin);
  return bands * raster <= early_bands::kRasterBudgetBytes;
}

bool GrowingPage::drawable_early(const DisplayElement& element) {
  switch (element.kind()) {
    case DisplayElement::kFill:
      return !std::get<DisplayElement::Fill>(element.v).params.overprint;
    case DisplayElement::kStroke:
      return !std::get<DisplayElement::Stroke>(element.v).params.overprint;
    case DisplayElement::kClip:
    case DisplayElement::kInitClip:
    case DisplayElement::kText:
      return true;
    default:
      return false;
  }
}

bool GrowingPage::grow(const std::vector<DisplayElement>& storage, std::size_t settled) {
  const std::span<const DisplayElement> elements(storage);
  Work& w = *work_;
  std::unique_lock<std::mutex> lock(w.mutex);
  if (w.stopped || w.failed) return false;
  settled = std::min(settled, elements.size());
  // The storage moves only after a pause; any other change of place is
  // not known to keep the elements.
  if (w.storage && w.storage != elements.data() && !w.paused) {
    w.stop_and_wait(lock);
    return false;
  }
  if (settled < w.settled || !early_bands::scan(w, elements, settled)) {
    w.stop_and_wait(lock);
    return false;
  }
  if (w.extents.size() < settled + 1) {
    const std::size_t room = std::max(storage.capacity(), settled + 1);
    if (w.extents.capacity() < room) {
      // A storage new to the tables (the first, or one the list moved to
      // while the bands were paused): they take its room once no run reads
      // them.
      w.paused = true;
      w.interrupt = true;
      w.wait_quiet(lock);
      early_bands::reserve_room(w, room);
    }
    // By doublings, within the room: the runs in flight go on.
    early_bands::make_room(w, std::min(room, std::max({settled + 1, 2 * w.extents.size(), std::size_t{1024}})));
  }
  w.storage = elements.data();
  w.settled = settled;
  w.reach = std::min(elements.size(), settled + 1);
  w.paused = false;
  w.interrupt = false;
  while (w.workers < w.max_workers && early_bands::has_work(w)) {
    ++w.workers;
    thread_pool::spawn_detached_among(w.max_workers, [work = work_] { early_bands::work_on(work); });
  }
  return true;
}

void GrowingPage::pause() {
  Work& w = *work_;
  std::unique_lock<std::mutex> lock(w.mutex);
  w.paused = true;
  w.interrupt = true;
  w.wait_quiet(lock);
}

void GrowingPage::hold() {
  const std::lock_guard<std::mutex> lock(work_->mutex);
  work_->paused = true;
  work_->interrupt = true;
}

void GrowingPage::storage_moves(const DisplayElement* data) {
  if (data == storage()) pause();
}

void GrowingPage::storage_moved(const DisplayElement* from, const DisplayElement* to) {
  Work& w = *work_;
  std::unique_lock<std::mutex> lock(w.mutex);
  if (from != w.storage) return;
  if (w.paused && w.in_flight == 0) {
    w.storage = to;
  } else {
    w.stop_and_wait(lock);
  }
}

void GrowingPage::elements_go(const DisplayElement* data, std::size_t first) {
  Work& w = *work_;
  std::unique_lock<std::mutex> lock(w.mutex);
  if (data != w.storage || first >= w.reach) return;
  w.stop_and_wait(lock);
}

std::size_t GrowingPage::drawn() const {
  const std::lock_guard<std::mutex> lock(work_->mutex);
  std::size_t sum = 0;
  for (const Work::Band& band : work_->band) sum += band.drawn;
  return sum;
}

void GrowingPage::stop() {
  Work& w = *work_;
  std::unique_lock<std::mutex> lock(w.mutex);
  w.stop_and_wait(lock);
}

bool GrowingPage::stopped() const {
  const std::lock_guard<std::mutex> lock(work_->mutex);
  return work_->stopped || work_->failed;
}

const DisplayElement* GrowingPage::storage() const {
  const std::lock_guard<std::mutex> lock(work_->mutex);
  return work_->storage;
}


vorn_graphics::SinkResult render_banded_to_sink(std::uint32_t width, std::uint32_t height,
                                                std::uint32_t band_height, const DisplayList& list,
                                                vorn_graphics::PageSink& sink, double dpi,
                                                const vorn_graphics::IccCache& cache, bool no_aa,
                                                const vorn_graphics::LayerSet& layers,
                                                const std::function<void()>& drawn, GrowingPage* grown) {
  if (width == 0 || height == 0) return std::unexpected(std::string("page has no pixels to render"));
  if (band_height == 0) band_height = height;
  band_height = std::min(band_height, height);
  GrowingPage::Work* early = nullptr;
  if (grown) {
    GrowingPage::Work& w = *grown->work_for_finish();
    if (w.width == width && w.height == height && w.band_height == band_height && w.dpi == dpi &&
        w.no_aa == no_aa &&
        early_bands::finish_growth(w, list)) {
      early = &w;
    } else {
      grown->stop();
    }
  }
  // Groups and soft masks nested deep hold buffers of a band's size for
  // each of their levels while a band is drawn: bands of fewer rows, and
  // fewer of them drawn at once, keep those within kNestedBufferBytes (255
  // knockout groups nested in a page drawn in one band held 1.4 GB).
  const std::uint64_t nested = band_split::nested_buffers(list, 0);
  if (!early && nested > 4) {
    const std::uint64_t rows = band_split::kNestedBufferBytes / (nested * std::uint64_t{width} * 4);
    if (rows < std::uint64_t{band_height} + 12)
      band_height = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(rows > 28 ? rows - 12 : 16, 1, height));
  }
  band_split::BandedPage page;
  page.width = width;
  page.height = height;
  page.band_height = band_height;
  page.dpi = dpi;
  page.no_aa = no_aa;
  page.list = &list;
  page.cache = &cache;
  page.layers = &layers;
  const std::uint32_t bands = (height + band_height - 1) / band_height;
  if (!early) {
    band_split::measure_elements(page, dpi);
    page.epochs = build_clip_epochs(list.elements, page.extents);
    page.clip_seen = precompute_clip_seen(list.elements);
    page.needs_cmyk = page_needs_cmyk_side_buffer(list);
    // Images are converted and pre-scaled here, once for all bands.
    page.images = preprocess_images_for_bands(list.elements, cache);
    band_split::share_stroke_outlines(page, bands);
  }

  std::uint32_t threads = std::max<std::uint32_t>(1, thread_pool::thread_count());
  if (nested > 4 && threads > 1) {
    const std::uint64_t per_band = nested * std::uint64_t{width} * (band_height + 12) * 4;
    threads = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(band_split::kNestedBufferBytes / per_band, 1, threads));
  }
  // A sink that encodes bands does so on the bands' threads, so that a page
  // is not encoded on one thread while the others wait.
  BandEncodingSink* encoder = dynamic_cast<BandEncodingSink*>(&sink);
  if (encoder && !encoder->encodes_bands()) encoder = nullptr;

  // Every thread takes the next band not yet taken, so that none waits for
  // the slowest band of a batch; this thread draws bands too and writes each
  // band, in order, as soon as it is done. Bands are drawn at most `window`
  // ahead of the writing, which bounds the rows held.
  const std::uint32_t window = 2 * threads;
  std::vector<band_split::BandRows> done(bands);
  std::vector<std::uint8_t> ready(bands, 0);  // guarded by mutex
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<std::uint32_t> next_band{0};
  std::uint32_t written = 0;  // guarded by mutex
  bool stop = false;          // guarded by mutex: the page did not begin or a write failed
  band_split::PageOpening opening;
  vorn_graphics::SinkResult result;
  auto begin_page = [&] {
    result = sink.begin_page(width, height);
    opening.opened(result.has_value());
    if (!result) {
      {
        const std::lock_guard<std::mutex> lock(mutex);
        stop = true;
      }
      changed.notify_all();
    }
    return result.has_value();
  };
  std::atomic<std::uint32_t> bands_drawn{0};
  auto draw = [&](std::uint32_t b) {
    band_split::BandRows rows =
        early ? early_bands::finish_band(*early, list, b, cache, encoder, b + 1 == bands, opening)
              : band_split::render_band(page, b, encoder, b + 1 == bands, opening);
    {
      const std::lock_guard<std::mutex> lock(mutex);
      done[b] = std::move(rows);
      ready[b] = 1;
    }
    changed.notify_all();
    if (bands_drawn.fetch_add(1) + 1 == bands && drawn) drawn();
  };
  auto draw_bands = [&] {
    for (;;) {
      const std::uint32_t b = next_band.fetch_add(1);
      if (b >= bands) return;
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return stop || b < written + window; });
        if (stop) return;
      }
      draw(b);
    }
  };
  auto write_bands = [&] {
    for (;;) {
      // Write what is ready, in order.
      std::unique_lock<std::mutex> lock(mutex);
      while (written < bands && ready[written]) {
        band_split::BandRows band = std::move(done[written]);
        lock.unlock();
        vorn_graphics::SinkResult r;
        if (!band.ok) {
          r = std::unexpected(std::string("not enough memory to render the page"));
        } else {
          r = encoder ? encoder->write_band(std::move(band.encoded)) : sink.write_rows(band.rows);
        }
        lock.lock();
        if (!r) {
          result = r;
          stop = true;
          lock.unlock();
          changed.notify_all();
          return;
        }
        ++written;
        lock.unlock();
        changed.notify_all();
        lock.lock();
      }
      if (written == bands) return;
      // Draw the next band when it may be drawn, else wait for the one to
      // write, which another thread is drawing.
      std::uint32_t claimed = next_band.load();
      if (claimed < bands && claimed < written + window &&
          next_band.compare_exchange_strong(claimed, claimed + 1)) {
        lock.unlock();
        draw(claimed);
        continue;
      }
      const std::uint32_t waiting_for = written;
      changed.wait(lock, [&] { return ready[waiting_for] != 0; });
    }
  };
  if (threads > 1 && bands > 1) {
    thread_pool::run_beside(
        [&] { thread_pool::parallel_for_index(std::min(threads - 1, bands - 1), [&](std::size_t) { draw_bands(); }); },
        [&] {
          // Begun here, while the other threads draw the first bands.
          if (begin_page()) write_bands();
        });
  } else if (begin_page()) {
    write_bands();
  }
  if (!result) return result;
  return sink.end_page();
}

}  // namespace vorn_render
