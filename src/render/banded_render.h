#pragma once
// A page rendered in horizontal bands on the worker pool, a batch of bands
// at a time, its rows streamed top to bottom into a page sink. Each band is
// drawn into its own raster reaching 6 rows beyond the band above and
// below; only the band's own rows are delivered.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "graphics/paint_records.h"
#include "render/element_bounds.h"

namespace vorn_graphics {
struct DisplayElement;
struct DisplayList;
class IccCache;
struct LayerSet;
}  // namespace vorn_graphics

namespace vorn_render {

// Rows a band raster reaches beyond its band, above and below.
inline constexpr std::uint32_t kBandMargin = 6;

// A run of consecutive elements [start, end) between clip resets: no clip
// set inside one epoch reaches another. min_y and max_y unite the extents of
// its elements and mean something only when has_bbox is set.
struct ClipEpoch {
  bool has_bbox = false;
  double min_y = 0, max_y = 0;
  std::size_t start = 0, end = 0;
  bool erased = false;
  bool operator==(const ClipEpoch&) const = default;
};


// Band height of a w x h page: about 2 MiB of band raster (6 x w bytes a
// row), a power of two of at least 128 rows; pages of fewer than three bands
// are one band (the band height is h).
std::uint32_t band_height_for(std::uint32_t width, std::uint32_t height);

std::vector<ClipEpoch> build_clip_epochs(std::span<const vorn_graphics::DisplayElement> elements,
                                         std::span<const std::optional<YBBox>> extents);

// Keys of clips that occur on more than one top-level Clip element.
std::unordered_set<std::uint64_t> precompute_clip_seen(std::span<const vorn_graphics::DisplayElement> elements);

bool has_overprint_elements(const vorn_graphics::DisplayList& list);
bool has_cmyk_group(const vorn_graphics::DisplayList& list);

// Premultiplied raster pixels in the form every renderer hands out: straight
// colour (round(c x 255 / a), at most 255) with the coverage as alpha, so
// that a program compositing over white shows c + 255 - a; a pixel of
// alpha 0 (nothing drawn) becomes (255, 255, 255, 0).
void to_output_pixels(std::span<std::uint8_t> rgba);

// Output pixels shown over white, opaque: each colour byte becomes
// round(s x a / 255) + 255 - a and alpha 255 (what the viewer shows).
void composite_over_white(std::span<std::uint8_t> rgba);

// Renders the page and writes it to the sink: begin_page, one write_rows
// per band in order, end_page. The first sink error is returned unchanged.
// `drawn`, when given, is called once every band is drawn, on the thread
// that drew the last one, while bands may still be written: from then on
// the list is not read, and the caller may let it go there.
vorn_graphics::SinkResult render_banded_to_sink(std::uint32_t width, std::uint32_t height,
                                                std::uint32_t band_height, const vorn_graphics::DisplayList& list,
                                                vorn_graphics::PageSink& sink, double dpi,
                                                const vorn_graphics::IccCache& cache, bool no_aa,
                                                const vorn_graphics::LayerSet& layers,
                                                const std::function<void()>& drawn = {});

}  // namespace vorn_render
