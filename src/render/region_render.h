#pragma once
// Whole-page and region renderers: a display list to an RGBA buffer (rows
// top to bottom, straight colour with coverage as alpha, undrawn pixels
// (255, 255, 255, 0): see to_output_pixels).
// The driver renders whole pages; the viewer prepares a page once and then
// draws any rectangle of it at any zoom, from several threads at once.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "graphics/paint_records.h"
#include "graphics/shared_types.h"
#include "render/element_bounds.h"

namespace vorn_graphics {
struct DisplayElement;
struct DisplayList;
class IccCache;
struct LayerSet;
}  // namespace vorn_graphics

namespace vorn_render {
struct ImageCache;

// A page sink that keeps the page in memory.
class MemorySink final : public vorn_graphics::PageSink {
 public:
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;

  vorn_graphics::SinkResult begin_page(std::uint32_t width, std::uint32_t height) override;
  vorn_graphics::SinkResult write_rows(std::span<const std::uint8_t> rows) override;
  vorn_graphics::SinkResult end_page() override;
};

// A run of elements between clip resets with the union of their boxes;
// the box means something only when has_bbox is set.
struct ViewportEpoch {
  bool has_bbox = false;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::size_t start = 0, end = 0;
  bool erased = false;
  bool operator==(const ViewportEpoch&) const = default;
};

// Per-list data of region rendering, built once and then only read.
struct PreparedDisplayList {
  std::vector<std::optional<BBox2D>> bboxes;
  // Of each element, whether every region draws it whatever its box
  // (drawn_beyond_its_box).
  std::vector<std::uint8_t> every_region;
  std::vector<ViewportEpoch> epochs;
  std::unordered_set<std::uint64_t> clip_seen;
};

// The part of a page's coordinate space drawn into the output buffer.
struct Viewport {
  double x = 0, y = 0, w = 0, h = 0;
};


// A whole page at scale 1 through the banded renderer: width x height x 4
// bytes; empty for a zero size. Should rendering fail, a line goes to
// standard error and the page comes back opaque white.
std::vector<std::uint8_t> render_to_rgba(const vorn_graphics::DisplayList& list, std::uint32_t width,
                                         std::uint32_t height, const vorn_graphics::IccCache* cache, bool no_aa,
                                         double dpi);
std::vector<std::uint8_t> render_to_rgba_with_layers(const vorn_graphics::DisplayList& list, std::uint32_t width,
                                                     std::uint32_t height, const vorn_graphics::IccCache* cache,
                                                     bool no_aa, double dpi, const vorn_graphics::LayerSet& layers);
// The same page through the banded renderer, its bands going to the sink
// as they are drawn (a PNG sink compresses them on the pool); the first
// render or sink error.
vorn_graphics::SinkResult render_to_sink(const vorn_graphics::DisplayList& list, std::uint32_t width,
                                         std::uint32_t height, const vorn_graphics::IccCache* cache, bool no_aa,
                                         double dpi, vorn_graphics::PageSink& sink);
// The same page through the region renderer.
std::vector<std::uint8_t> render_to_rgba_viewport(const vorn_graphics::DisplayList& list, std::uint32_t width,
                                                  std::uint32_t height, const vorn_graphics::IccCache* cache,
                                                  bool no_aa, double dpi);

PreparedDisplayList prepare_display_list(const vorn_graphics::DisplayList& list);
std::vector<ViewportEpoch> build_viewport_epochs(std::span<const vorn_graphics::DisplayElement> elements,
                                                 std::span<const std::optional<BBox2D>> bboxes);

// A colour cache for one page: the CMYK profile (when given and readable)
// and every ICC profile of the list's images and shadings registered.
vorn_graphics::IccCache build_icc_cache_for_list(const vorn_graphics::DisplayList& list,
                                                 const vorn_graphics::SharedBytes& cmyk_profile,
                                                 bool output_intent);

// The viewport drawn into out_w x out_h pixels. Zero sizes give an empty
// buffer; an empty viewport gives opaque white.
std::vector<std::uint8_t> render_region_prepared(const vorn_graphics::DisplayList& list,
                                                 const PreparedDisplayList& prepared, std::uint32_t out_w,
                                                 std::uint32_t out_h, const vorn_graphics::IccCache* cache,
                                                 const Viewport& view, double dpi, const ImageCache* images,
                                                 bool no_aa);
// Rows of band `band` of `band_count` (band_height rows each, the last one
// shorter) of the same picture.
std::vector<std::uint8_t> render_region_single_band(const vorn_graphics::DisplayList& list,
                                                    const PreparedDisplayList& prepared, std::uint32_t out_w,
                                                    std::uint32_t out_h, std::uint32_t band, const Viewport& view,
                                                    double dpi, std::uint32_t band_height,
                                                    std::uint32_t band_count, const vorn_graphics::IccCache* cache,
                                                    const ImageCache* images, bool no_aa);
std::vector<std::uint8_t> render_region_prepared_parallel(const vorn_graphics::DisplayList& list,
                                                          const PreparedDisplayList& prepared,
                                                          std::uint32_t out_w, std::uint32_t out_h,
                                                          const vorn_graphics::IccCache* cache,
                                                          const Viewport& view, double dpi,
                                                          const ImageCache* images, bool no_aa);
// None when the flag is set before the call or before a batch of bands.
std::optional<std::vector<std::uint8_t>> render_region_prepared_parallel_cancellable(
    const vorn_graphics::DisplayList& list, const PreparedDisplayList& prepared, std::uint32_t out_w,
    std::uint32_t out_h, const vorn_graphics::IccCache* cache, const Viewport& view, double dpi,
    const ImageCache* images, bool no_aa, const std::atomic<bool>& cancel);

}  // namespace vorn_render
