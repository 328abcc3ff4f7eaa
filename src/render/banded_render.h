#pragma once
// A page rendered in horizontal bands on the worker pool, a batch of bands
// at a time, its rows streamed top to bottom into a page sink. Each band is
// drawn into its own raster reaching 6 rows beyond the band above and
// below; only the band's own rows are delivered.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "graphics/element_list.h"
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

// A page whose bands are drawn on the worker pool while its list is still
// being built: each band takes the elements already known in runs, in
// order, and keeps its raster and clip state between runs, so that once the
// page is shown less remains to be drawn. Only pages of fills, strokes,
// clips and text go this way; an element of any other kind (or one that
// overprints) stops the early drawing, and the page is then drawn from its
// whole list as any other. The bands with the most work waiting are drawn
// first, as many of them as there are workers and one more; their rasters
// live until each band is written. Made and fed on the thread that builds
// the list, whose list readers it is while it draws.
class GrowingPage final : public vorn_graphics::ListReaders {
 public:
  GrowingPage(std::uint32_t width, std::uint32_t height, std::uint32_t band_height, double dpi, bool no_aa,
              const vorn_graphics::LayerSet& layers);
  // Waits for the runs in flight.
  ~GrowingPage() override;
  GrowingPage(const GrowingPage&) = delete;
  GrowingPage& operator=(const GrowingPage&) = delete;

  // Whether a page of this size may be drawn early: the rasters of all its
  // bands fit the budget kept for them.
  static bool fits(std::uint32_t width, std::uint32_t height, std::uint32_t band_height);
  // Whether an element can be drawn before the rest of its page is known.
  static bool drawable_early(const vorn_graphics::DisplayElement& element);

  // The first `settled` of `elements` are final and are drawn; the one after
  // them, where there is one, is read as well (a glyph's stroke widens its
  // fill). All of them stay where they are, as they are, until pause or
  // stop, and the storage's capacity is the room the page's tables take.
  // False, with the page stopped, once an element cannot be drawn early.
  bool grow(const std::vector<vorn_graphics::DisplayElement>& elements, std::size_t settled);
  // Waits for the runs in flight; none starts again before the next grow.
  void pause();
  // No run starts again before the next grow; those in flight go on.
  void hold();
  // Waits for the runs in flight and drops the work: nothing more is drawn.
  void stop();
  bool stopped() const;
  // The storage read.
  const vorn_graphics::DisplayElement* storage() const;
  // How many elements the bands have drawn so far, all bands together.
  std::size_t drawn() const;

  // As the list readers of the thread that builds the list: the storage
  // read pauses the bands while it moves, and stops them when elements
  // they read are to go.
  void storage_moves(const vorn_graphics::DisplayElement* data) override;
  void storage_moved(const vorn_graphics::DisplayElement* from, const vorn_graphics::DisplayElement* to) override;
  void elements_go(const vorn_graphics::DisplayElement* data, std::size_t first) override;

  // What the bands share, for the renderer that finishes the page.
  struct Work;
  Work* work_for_finish() { return work_.get(); }

 private:
  std::shared_ptr<Work> work_;
};

// Renders the page and writes it to the sink: begin_page, one write_rows
// per band in order, end_page. The first sink error is returned unchanged.
// `drawn`, when given, is called once every band is drawn, on the thread
// that drew the last one, while bands may still be written: from then on
// the list is not read, and the caller may let it go there. `grown`, when
// given, holds the bands drawn early from this list: they are finished
// with the rest of it, or, when the rest cannot be drawn that way, the page
// is drawn from its whole list.
vorn_graphics::SinkResult render_banded_to_sink(std::uint32_t width, std::uint32_t height,
                                                std::uint32_t band_height, const vorn_graphics::DisplayList& list,
                                                vorn_graphics::PageSink& sink, double dpi,
                                                const vorn_graphics::IccCache& cache, bool no_aa,
                                                const vorn_graphics::LayerSet& layers,
                                                const std::function<void()>& drawn = {},
                                                GrowingPage* grown = nullptr);

}  // namespace vorn_render
