/*
 * Turns a display list into RGBA pixels, as a whole page or as a region at a chosen size. Page
 * renders through a sink copy the ICC cache, register the list's profiles in the copy and hand
 * over to the banded renderer. Region renders need a PreparedDisplayList made from the same list,
 * whose boxes and epochs let a band skip what lies outside its window. Their bands run in batches
 * on the thread pool and are copied into the output by the calling thread. A process-wide base
 * cache under a mutex saves loading the same CMYK profile again for the next page.
 */
#include "render/region_render.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "graphics/icc.h"
#include "graphics/display_list.h"
#include "graphics/layer_set.h"
#include "pixmill/pixmap.h"
#include "render/banded_render.h"
#include "render/device_paths.h"
#include "render/element_render.h"
#include "render/image_draw.h"
#include "render/overprint.h"
#include "render/pool.h"
#include "render/pool_internal.h"

namespace vorn_render {

using vorn_graphics::DisplayElement;
using vorn_graphics::DisplayList;
using vorn_graphics::IccCache;

// Clearing first lets one sink take several pages in turn, each replacing the pixels of the page
// before.
vorn_graphics::SinkResult MemorySink::begin_page(std::uint32_t w, std::uint32_t h) {
  width = w;
  rgba.clear();
  try {
    rgba.reserve(std::size_t{w} * h * 4);
  } catch (const std::exception&) {
    // Reserving is only a hint; rows still arrive one band at a time.
  }
  return {};
}

// Rows are appended as they come, so the picture is right only when the bands arrive from top to
// bottom.
vorn_graphics::SinkResult MemorySink::write_rows(std::span<const std::uint8_t> rows) {
  rgba.insert(rgba.end(), rows.begin(), rows.end());
  return {};
}

vorn_graphics::SinkResult MemorySink::end_page() { return {}; }


namespace {

namespace region_bands {

// The depth counts nested colour spaces and starts at 0 for each image; the limit of 16 bounds the
// recursion. With follow_chains, an indexed space over a Separation whose alternate is ICC-based
// gets its profile registered. Without it, only an ICC-based space or an indexed space directly
// over one does.
void register_image_space(IccCache& cache, const vorn_graphics::ImageColorSpace& cs, bool follow_chains,
                          std::uint32_t depth) {
  using CS = vorn_graphics::ImageColorSpace;
  if (depth > 16) return;
  if (const auto* icc = std::get_if<CS::IccBased>(&cs.v)) {
    if (icc->profile) cache.register_profile_with_n(*icc->profile, icc->n);
  } else if (const auto* ix = std::get_if<CS::Indexed>(&cs.v)) {
    const CS& base = *ix->base;
    // The raster device looks one level deep; the whole-page renderers
    // follow every chain of bases and alternates.
    if (follow_chains || std::holds_alternative<CS::IccBased>(base.v)) {
      register_image_space(cache, base, follow_chains, depth + 1);
    }
  } else if (follow_chains) {
    if (const auto* sep = std::get_if<CS::Separation>(&cs.v)) {
      register_image_space(cache, *sep->alternate, true, depth + 1);
    } else if (const auto* dn = std::get_if<CS::DeviceN>(&cs.v)) {
      register_image_space(cache, *dn->alternate, true, depth + 1);
    }
  }
}

void register_shading_space(IccCache& cache, const vorn_graphics::ShadingColorSpace& cs) {
  using CS = vorn_graphics::ShadingColorSpace;
  if (const auto* icc = std::get_if<CS::IccBased>(&cs.v)) {
    if (icc->profile) cache.register_profile_with_n(*icc->profile, icc->n);
  }
}

// Walks the list and the lists nested in groups, optional content and soft masks, so that a
// profile used only inside one of them is registered too. Optional content is entered whether or
// not its layer is shown. Lists nested deeper than kMaxRenderDepth are passed over.
void register_profiles(IccCache& cache, const DisplayList& list, bool follow_chains, std::uint32_t depth) {
  if (depth > kMaxRenderDepth) return;
  for (const DisplayElement& e : list.elements) {
    switch (e.kind()) {
      case DisplayElement::kImage:
        register_image_space(cache, std::get<DisplayElement::Image>(e.v).params.color_space, follow_chains, 0);
        break;
      case DisplayElement::kAxialShading:
        register_shading_space(cache, std::get<DisplayElement::AxialShading>(e.v).params.color_space);
        break;
      case DisplayElement::kRadialShading:
        register_shading_space(cache, std::get<DisplayElement::RadialShading>(e.v).params.color_space);
        break;
      case DisplayElement::kMeshShading:
        register_shading_space(cache, std::get<DisplayElement::MeshShading>(e.v).params.color_space);
        break;
      case DisplayElement::kPatchShading:
        register_shading_space(cache, std::get<DisplayElement::PatchShading>(e.v).params.color_space);
        break;
      case DisplayElement::kGroup:
        register_profiles(cache, std::get<DisplayElement::Group>(e.v).content, follow_chains, depth + 1);
        break;
      case DisplayElement::kOptionalContent:
        register_profiles(cache, std::get<DisplayElement::OptionalContent>(e.v).content, follow_chains, depth + 1);
        break;
      case DisplayElement::kSoftMasked: {
        const auto& sm = std::get<DisplayElement::SoftMasked>(e.v);
        register_profiles(cache, sm.mask, follow_chains, depth + 1);
        register_profiles(cache, sm.content, follow_chains, depth + 1);
        break;
      }
      default:
        break;
    }
  }
}

// Registers into a copy, so the caller's cache stays as it was; a null cache starts from an empty
// one.
IccCache page_cache(const DisplayList& list, const IccCache* given) {
  IccCache cache = given ? IccCache(*given) : IccCache();
  register_profiles(cache, list, true, 0);
  return cache;
}

std::vector<std::uint8_t> white(std::size_t pixels) { return std::vector<std::uint8_t>(pixels * 4, 255); }

// One band of a region render: output rows [y0, y0 + rows), drawn into a
// raster of raster_h rows whose first row is output row `top`; elements are
// culled against the window [wy0, wy1) of list coordinates.
struct Band {
  // The raster is taller than the rows kept: margin rows are drawn and then cut away. So top is at
  // most y0, and raster_h has to reach at least y0 - top + rows.
  std::uint32_t y0 = 0, rows = 0, top = 0, raster_h = 0;
  double wy0 = 0, wy1 = 0;
};

// Gives out_w * rows * 4 bytes whether the drawing succeeds or memory runs out; in the second case
// they are white, so the band still fills its place in the output. Exceptions other than bad_alloc
// go on to the caller.
std::vector<std::uint8_t> draw(const DisplayList& list, const PreparedDisplayList& prepared, std::uint32_t out_w,
                               std::uint32_t out_h, const IccCache* cache, const Viewport& view, double dpi,
                               const ImageCache* images, bool no_aa, const Band& rb) {
  const std::size_t row_bytes = std::size_t{out_w} * 4;
  try {
    std::optional<vorn_pixmill::Pixmap> raster = vorn_pixmill::Pixmap::make(out_w, rb.raster_h);
    if (!raster) return white(std::size_t{out_w} * rb.rows);
    const double sx = out_w / view.w;
    const double sy = out_h / view.h;
    const vorn_graphics::LayerSet no_overrides;
    BandState band;
    band.seen = prepared.clip_seen;
    // Four floats per pixel, starting at zero for no ink, and allocated only when the list needs
    // them.
    if (page_needs_cmyk_side_buffer(list)) band.cmyk.emplace(std::size_t{out_w} * rb.raster_h * 4, 0.0f);
    RenderContext ctx;
    ctx.dpi = dpi * sx;
    ctx.icc = cache;
    ctx.image_cache = images;
    ctx.layers = &no_overrides;
    ctx.offset_x = static_cast<float>(view.x);
    // The offset is in list coordinates, so the output row has to be divided by the scale: view.y
    // 50, top 192 and sy 2 give 50 + 96 = 146.
    ctx.offset_y = static_cast<float>(view.y + rb.top / sy);
    ctx.scale_x = static_cast<float>(sx);
    ctx.scale_y = static_cast<float>(sy);
    ctx.width = out_w;
    ctx.height = rb.raster_h;
    ctx.no_aa = no_aa;
    const double vx0 = view.x, vx1 = view.x + view.w;
    const auto& elements = list.elements;
    for (const ViewportEpoch& ep : prepared.epochs) {
      const bool meets = ep.has_bbox && ep.x1 > vx0 && ep.x0 < vx1 && ep.y1 > rb.wy0 && ep.y0 < rb.wy1;
      // An epoch with an erase is walked wherever its boxes lie, though its elements still face
      // the box test below. Another one can be skipped whole without spoiling the clip for what
      // follows, because the next epoch opens with the element that resets the clip.
      if (!ep.erased && !meets) continue;
      for (std::size_t i = ep.start; i < ep.end && i < elements.size(); ++i) {
        const DisplayElement& e = elements[i];
        // The element is read only where it is drawn.
        const bool every_region =
            i < prepared.every_region.size() ? prepared.every_region[i] != 0 : drawn_beyond_its_box(e);
        // An element without a box cannot be ruled out and is drawn. A box that only touches the
        // window is skipped: with vx1 at 100, one that starts at x 100 is left out.
        if (!every_region && i < prepared.bboxes.size() && prepared.bboxes[i]) {
          const BBox2D& b = *prepared.bboxes[i];
          if (vx0 >= b.x1 || vx1 <= b.x0 || rb.wy0 >= b.y1 || rb.wy1 <= b.y0) continue;
        }
        ctx.element_index = i;
        render_element(*raster, band, e, ctx);
      }
    }
    // The margin rows above the band are passed over here: y0 200 and top 192 start the copy 8
    // rows down. The cut comes before the conversion, so only the rows kept are converted.
    const std::size_t first = std::size_t{rb.y0 - rb.top} * row_bytes;
    std::vector<std::uint8_t> out(raster->data().begin() + static_cast<std::ptrdiff_t>(first),
                                  raster->data().begin() + static_cast<std::ptrdiff_t>(first + rb.rows * row_bytes));
    to_output_pixels(out);
    return out;
  } catch (const std::bad_alloc&) {
    return white(std::size_t{out_w} * rb.rows);
  }
}

// The negated comparisons also catch NaN. The drawing divides by both sizes, so callers test this
// first.
bool degenerate(const Viewport& view) { return !(view.w > 0) || !(view.h > 0); }

// Bands in batches of the pool's size, copied into the output in order; none
// when cancelled before a batch.
std::optional<std::vector<std::uint8_t>> parallel(const DisplayList& list, const PreparedDisplayList& prepared,
                                                  std::uint32_t out_w, std::uint32_t out_h, const IccCache* cache,
                                                  const Viewport& view, double dpi, const ImageCache* images,
                                                  bool no_aa, const std::atomic<bool>* cancel) {
  if (cancel && cancel->load()) return std::nullopt;
  if (out_w == 0 || out_h == 0) return std::vector<std::uint8_t>();
  if (degenerate(view)) return white(std::size_t{out_w} * out_h);
  const std::uint32_t bh = band_height_for(out_w, out_h);
  // One band would cover the whole region, so it is drawn in one call on this thread, and the
  // cancel flag is not read again.
  if (bh >= out_h) return render_region_prepared(list, prepared, out_w, out_h, cache, view, dpi, images, no_aa);
  // Rounds up so that a partial band at the bottom counts: 1000 rows in bands of 300 give 1299 /
  // 300 = 4 bands, the last of 100 rows.
  const std::uint32_t bands = (out_h + bh - 1) / bh;
  const std::size_t row_bytes = std::size_t{out_w} * 4;
  std::vector<std::uint8_t> out(row_bytes * out_h);
  // At least 1, or the loop below would not advance.
  const std::uint32_t threads = std::max<std::uint32_t>(1, thread_pool::thread_count());
  std::vector<std::vector<std::uint8_t>> results;
  for (std::uint32_t first = 0; first < bands; first += threads) {
    // The flag is read between batches only: a batch once started runs to its end, and a cancel
    // during the last one still gives the finished picture.
    if (cancel && cancel->load()) return std::nullopt;
    const std::uint32_t count = std::min(bands - first, threads);
    results.assign(count, {});
    // Each task writes only its own slot of results, which was sized beforehand, so no lock is
    // needed. The copying below starts after all tasks of the batch have returned.
    thread_pool::parallel_for_index(count, [&](std::size_t i) {
      results[i] = render_region_single_band(list, prepared, out_w, out_h, first + static_cast<std::uint32_t>(i),
                                             view, dpi, bh, bands, cache, images, no_aa);
    });
    for (std::uint32_t i = 0; i < count; ++i) {
      // Only the last band can have another height than bh, so the start of each band is its index
      // times bh. The smaller of the two sizes keeps the copy inside the output.
      const std::size_t at = std::size_t{first + i} * bh * row_bytes;
      const std::size_t n = std::min(results[i].size(), out.size() - at);
      std::copy_n(results[i].begin(), n, out.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }
  return out;
}

}  // namespace region_bands
}  // namespace

std::vector<std::uint8_t> render_to_rgba(const DisplayList& list, std::uint32_t width, std::uint32_t height,
                                         const IccCache* cache, bool no_aa, double dpi) {
  const vorn_graphics::LayerSet layers;
  return render_to_rgba_with_layers(list, width, height, cache, no_aa, dpi, layers);
}

// A page with pixels gives width * height * 4 bytes even when the render fails: the reason goes to
// stderr and the page comes out white. Callers can't tell such a page from a blank one by the
// result. A zero width or height gives an empty buffer.
std::vector<std::uint8_t> render_to_rgba_with_layers(const DisplayList& list, std::uint32_t width,
                                                     std::uint32_t height, const IccCache* cache, bool no_aa,
                                                     double dpi, const vorn_graphics::LayerSet& layers) {
  if (width == 0 || height == 0) return {};
  vorn_graphics::SinkResult r;
  MemorySink sink;
  try {
    const IccCache page_cache = region_bands::page_cache(list, cache);
    r = render_banded_to_sink(width, height, band_height_for(width, height), list, sink, dpi, page_cache, no_aa,
                              layers);
  } catch (const std::bad_alloc&) {
    r = std::unexpected(std::string("not enough memory to render the page"));
  }
  // Success alone is not enough: the sink must also hold every row, or callers would read past the
  // end of a short buffer.
  if (!r || sink.rgba.size() != std::size_t{width} * height * 4) {
    const std::string why = r ? std::string("the page came out short") : r.error();
    std::fprintf(stderr, "render_to_rgba: banded render failed: %s\n", why.c_str());
    return region_bands::white(std::size_t{width} * height);
  }
  return std::move(sink.rgba);
}

// Here a failure comes back as an error for the caller to handle, not as a white page, and a page
// of zero width or height counts as one.
vorn_graphics::SinkResult render_to_sink(const DisplayList& list, std::uint32_t width, std::uint32_t height,
                                         const IccCache* cache, bool no_aa, double dpi, vorn_graphics::PageSink& sink) {
  if (width == 0 || height == 0) return std::unexpected(std::string("page has no pixels to render"));
  const vorn_graphics::LayerSet layers;
  try {
    const IccCache page_cache = region_bands::page_cache(list, cache);
    return render_banded_to_sink(width, height, band_height_for(width, height), list, sink, dpi, page_cache, no_aa,
                                 layers);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("not enough memory to render the page"));
  }
}

// Draws the page through the region path with a view as large as the output, so the scale is 1 and
// list coordinates are output pixels. The local cache and prepared list outlive the bands, since
// the call returns only when they are done.
std::vector<std::uint8_t> render_to_rgba_viewport(const DisplayList& list, std::uint32_t width,
                                                  std::uint32_t height, const IccCache* cache, bool no_aa,
                                                  double dpi) {
  if (width == 0 || height == 0) return {};
  const IccCache page_cache = region_bands::page_cache(list, cache);
  const PreparedDisplayList prepared = prepare_display_list(list);
  return render_region_prepared_parallel(list, prepared, width, height, &page_cache,
                                         Viewport{0, 0, static_cast<double>(width), static_cast<double>(height)}, dpi,
                                         nullptr, no_aa);
}

// Splits the list into runs that a region can skip as a whole. A new run starts at each clip
// reset, and the reset is its first element: fill, fill, reset, fill gives [0, 2) and [2, 4). A
// reset that already stands first closes nothing, so no run is empty, and an empty list gives
// none.
std::vector<ViewportEpoch> build_viewport_epochs(std::span<const DisplayElement> elements,
                                                 std::span<const std::optional<BBox2D>> bboxes) {
  std::vector<ViewportEpoch> out;
  const double inf = std::numeric_limits<double>::infinity();
  ViewportEpoch cur;
  cur.x0 = cur.y0 = inf;
  cur.x1 = cur.y1 = -inf;
  auto close = [&](std::size_t end) {
    cur.end = end;
    // The ends start as an inverted infinite box, so x1 stays below x0 when no element of the run
    // gave usable x ends.
    cur.has_bbox = cur.x1 >= cur.x0;
    out.push_back(cur);
    cur = ViewportEpoch{};
    cur.x0 = cur.y0 = inf;
    cur.x1 = cur.y1 = -inf;
    cur.start = end;
  };
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (elements[i].kind() == DisplayElement::kInitClip && i > cur.start) close(i);
    if (elements[i].kind() == DisplayElement::kErasePage) cur.erased = true;
    if (i < bboxes.size() && bboxes[i]) {
      const BBox2D& b = *bboxes[i];
      // NaN ends lose to the other side.
      if (b.x0 == b.x0) cur.x0 = std::min(cur.x0, b.x0);
      if (b.y0 == b.y0) cur.y0 = std::min(cur.y0, b.y0);
      if (b.x1 == b.x1) cur.x1 = std::max(cur.x1, b.x1);
      if (b.y1 == b.y1) cur.y1 = std::max(cur.y1, b.y1);
    }
  }
  if (cur.start < elements.size()) close(elements.size());
  return out;
}

// The boxes, flags and clip data are matched to elements by index, so the result holds only for
// this list as it stands; adding, removing or reordering elements calls for a new one. Working the
// flags out here lets a band pass over an element without reading it.
PreparedDisplayList prepare_display_list(const DisplayList& list) {
  PreparedDisplayList p;
  p.bboxes = precompute_full_bboxes(list.elements, 72.0);
  p.every_region.reserve(list.elements.size());
  for (const DisplayElement& e : list.elements) p.every_region.push_back(drawn_beyond_its_box(e) ? 1 : 0);
  p.epochs = build_viewport_epochs(list.elements, p.bboxes);
  p.clip_seen = precompute_clip_seen(list.elements);
  return p;
}

namespace {

namespace region_bands {

// The cache every page starts from: the CMYK profile's transforms are made
// once for the process (pages of one run share one profile), and each page
// gets a copy, which shares them.
struct BaseCache {
  // Guards the two fields below, which are replaced together so that the cache always belongs to
  // the profile beside it.
  std::mutex mutex;
  vorn_graphics::SharedBytes profile;
  std::shared_ptr<const IccCache> cache;
};

// Keeps one cache, for the profile last asked for. The handles are compared first and the bytes
// only when they differ, so an equal profile loaded twice still matches. The lock is held while a
// new cache is built, so threads asking at the same time do not load it twice. A caller holding
// the former cache keeps it alive through its shared pointer after it is replaced.
std::shared_ptr<const IccCache> base_cache(const vorn_graphics::SharedBytes& cmyk_profile) {
  static BaseCache base;
  std::lock_guard<std::mutex> lock(base.mutex);
  const bool same = base.cache && (base.profile == cmyk_profile ||
                                   (base.profile && cmyk_profile && *base.profile == *cmyk_profile));
  if (same) return base.cache;
  auto cache = std::make_shared<IccCache>();
  if (cmyk_profile && !cmyk_profile->empty()) {
    // Only loaded: its transforms and table are made when a page first
    // converts a CMYK colour, and most pages never do.
    (void)cache->load_cmyk_profile(cmyk_profile);
    cache->prepare_cmyk_conversions_on_demand();
  }
  base.profile = cmyk_profile;
  base.cache = cache;
  return cache;
}

}  // namespace region_bands
}  // namespace

// Without a profile the base cache is neither used nor replaced. The output intent flag and the
// list's own profiles go into this page's copy, never into the shared base, which other pages
// start from.
IccCache build_icc_cache_for_list(const DisplayList& list, const vorn_graphics::SharedBytes& cmyk_profile,
                                  bool output_intent) {
  const bool has_profile = cmyk_profile && !cmyk_profile->empty();
  IccCache cache = has_profile ? IccCache(*region_bands::base_cache(cmyk_profile)) : IccCache();
  cache.output_intent_active = output_intent;
  region_bands::register_profiles(cache, list, false, 0);
  return cache;
}

// Draws the whole region as one band on the calling thread. The raster starts at output row 0, so
// nothing is cut off above, and both margins lie below the last row kept.
std::vector<std::uint8_t> render_region_prepared(const DisplayList& list, const PreparedDisplayList& prepared,
                                                 std::uint32_t out_w, std::uint32_t out_h, const IccCache* cache,
                                                 const Viewport& view, double dpi, const ImageCache* images,
                                                 bool no_aa) {
  if (out_w == 0 || out_h == 0) return {};
  if (region_bands::degenerate(view)) return region_bands::white(std::size_t{out_w} * out_h);
  // The raster height adds two margins to out_h; a height whose sum would not fit in 32 bits gives
  // an empty buffer.
  if (out_h > std::numeric_limits<std::uint32_t>::max() - 2 * kBandMargin) return region_bands::white(0);
  region_bands::Band rb;
  rb.y0 = 0;
  rb.rows = out_h;
  rb.top = 0;
  rb.raster_h = out_h + 2 * kBandMargin;
  rb.wy0 = view.y;
  rb.wy1 = view.y + view.h;
  return region_bands::draw(list, prepared, out_w, out_h, cache, view, dpi, images, no_aa, rb);
}

std::vector<std::uint8_t> render_region_single_band(const DisplayList& list, const PreparedDisplayList& prepared,
                                                    std::uint32_t out_w, std::uint32_t out_h, std::uint32_t band,
                                                    const Viewport& view, double dpi, std::uint32_t band_height,
                                                    std::uint32_t band_count, const IccCache* cache,
                                                    const ImageCache* images, bool no_aa) {
  if (band_height == 0 || band >= band_count) return {};
  // The product is made in 64 bits, because a large band index times the height could wrap round
  // and land inside the page.
  const std::uint64_t y0 = std::uint64_t{band} * band_height;
  if (y0 >= out_h) return {};
  // The last band takes all rows that remain, even if band_count is so small that they exceed
  // band_height.
  const std::uint32_t rows = band + 1 == band_count ? static_cast<std::uint32_t>(out_h - y0)
                                                    : static_cast<std::uint32_t>(std::min<std::uint64_t>(band_height, out_h - y0));
  if (out_w == 0 || out_h == 0 || region_bands::degenerate(view)) return region_bands::white(std::size_t{out_w} * rows);
  region_bands::Band rb;
  rb.y0 = static_cast<std::uint32_t>(y0);
  rb.rows = rows;
  rb.top = rb.y0 > kBandMargin ? rb.y0 - kBandMargin : 0;
  const std::uint64_t bottom = std::min<std::uint64_t>(out_h, y0 + rows + kBandMargin);
  // The height is the same for bands of ordinary size and grows only when a last band needs more.
  // If the margin were 8, band 2 of height 100 in 1000 rows would have y0 200, top 192 and bottom
  // 308, so raster_h is 116; band 0 has top 0 and bottom 108 and still gets 116.
  rb.raster_h = static_cast<std::uint32_t>(std::max<std::uint64_t>(std::uint64_t{band_height} + 2 * kBandMargin,
                                                                    bottom - rb.top));
  const double sy = out_h / view.h;
  // The window takes in the margin rows as well, so an element that lies only in the margin is
  // drawn there too and not culled.
  rb.wy0 = view.y + rb.top / sy;
  rb.wy1 = view.y + static_cast<double>(bottom) / sy;
  return region_bands::draw(list, prepared, out_w, out_h, cache, view, dpi, images, no_aa, rb);
}

std::vector<std::uint8_t> render_region_prepared_parallel(const DisplayList& list, const PreparedDisplayList& prepared,
                                                          std::uint32_t out_w, std::uint32_t out_h,
                                                          const IccCache* cache, const Viewport& view, double dpi,
                                                          const ImageCache* images, bool no_aa) {
  // Dereferencing is allowed because an empty result comes only from a cancel flag, and none is
  // passed.
  return *region_bands::parallel(list, prepared, out_w, out_h, cache, view, dpi, images, no_aa, nullptr);
}

std::optional<std::vector<std::uint8_t>> render_region_prepared_parallel_cancellable(
    const DisplayList& list, const PreparedDisplayList& prepared, std::uint32_t out_w, std::uint32_t out_h,
    const IccCache* cache, const Viewport& view, double dpi, const ImageCache* images, bool no_aa,
    const std::atomic<bool>& cancel) {
  // An empty optional means cancelled; a region without pixels gives an empty vector instead.
  return region_bands::parallel(list, prepared, out_w, out_h, cache, view, dpi, images, no_aa, &cancel);
}

}  // namespace vorn_render
