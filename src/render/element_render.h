#pragma once
// Drawing one display-list element into a target raster (a page, a band, or
// later the buffer of a group, soft mask or pattern tile). Every renderer of
// the device goes through render_element with two records: the read-only
// RenderContext (where the target lies in device space and what the page
// offers) and the target's mutable BandState (its clip and reusable buffers).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "graphics/paint_records.h"
#include "render/device_paths.h"
#include "render/glyph_masks.h"
#include "render/prepared_image.h"
#include "pixmill/coverage_blit.h"
#include "pixmill/painter.h"
#include "pixmill/pixmap.h"

namespace vorn_graphics {
struct DisplayElement;
struct GlyphPlacement;
class IccCache;
struct LayerSet;
}  // namespace vorn_graphics

namespace vorn_pixmill {
class Pixmap;
class SharedStrokeOutline;
}  // namespace vorn_pixmill

namespace vorn_pixmill_path {
struct Transform;
}  // namespace vorn_pixmill_path

namespace vorn_render {

// Content of nested groups, soft masks and optional content is drawn down to
// this nesting level (a page's own elements are level 0); anything nested
// deeper draws nothing. The painting operators stop nesting at the same
// depth, so only hand-made lists reach it.
inline constexpr std::uint32_t kMaxRenderDepth = 256;

struct RenderContext {
  // Indexed by element_index; only for the top-level elements of a page.
  const std::vector<std::shared_ptr<const PreprocessedImage>>* preprocessed = nullptr;
  double dpi = 72.0;
  const vorn_graphics::IccCache* icc = nullptr;
  const ImageCache* image_cache = nullptr;
  std::size_t element_index = 0;
  const vorn_graphics::LayerSet* layers = nullptr;  // null: no overrides
  // The device point at the target's pixel (0, 0), and target pixels per
  // device unit: device point p lands on (p - offset) * scale.
  float offset_x = 0.0f, offset_y = 0.0f;
  float scale_x = 1.0f, scale_y = 1.0f;
  std::uint32_t width = 0, height = 0;
  // The pixels (x0, y0, x1, y1, in the target's own, possibly reaching past
  // it) that the target stands for when it is a cut-down part of the region
  // its group or soft mask was given: the groups and soft masks it holds
  // take their regions from this area as they would have from the whole
  // region, and are then cut to the target. None: the target itself.
  std::optional<std::array<std::int64_t, 4>> judged;
  // With judged: the offset of the target it stands for (whose pixel (0, 0)
  // is judged's first corner), on which the choices that follow a target's
  // place are made, so that a cut-down target draws its pixels as the whole
  // one would.
  std::array<float, 2> judged_offset{0.0f, 0.0f};
  std::uint8_t knockout_pass = 0;
  bool no_aa = false;
  bool overprint_mode_1 = false;
  bool in_isolated_group = false;
  bool in_isolated_rerender = false;
  // Nesting level of the list being drawn (0 for a page's own elements).
  std::uint32_t depth = 0;
  // Where the element being drawn, a stroke drawn by several targets, keeps
  // its outline for all of them; null when it has no such place.
  vorn_pixmill::SharedStrokeOutline* stroke_outline = nullptr;
  // Where the element being drawn, a glyph fill, places its glyph
  // (placed_glyph_origin, worked out once for all targets); null when not
  // worked out.
  const std::optional<std::array<double, 2>>* glyph_origin = nullptr;
  // For a band of a page: where the band raster's rows lie on the page,
  // and the raster's size. Fills, strokes and clips drawn into a target of
  // the band raster's place and size are made from the page's own
  // geometry, so that a page draws the same however it is cut into bands.
  std::optional<vorn_pixmill::RowPlacement> rows;
  std::uint32_t rows_width = 0, rows_height = 0;

  // A PostScript matrix [a b c d e f] mapped into the target's pixels.
  vorn_pixmill_path::Transform transform(const vorn_graphics::Matrix6& m) const;
  // The placement of the page's rows for a drawing into a target of this
  // size, whose matrices page_transform maps: none for a target that is
  // not the band's (another place, size or scale).
  const vorn_pixmill::RowPlacement* rows_for(std::uint32_t target_width, std::uint32_t target_height) const;
  vorn_pixmill_path::Transform page_transform(const vorn_graphics::Matrix6& m) const;
  // The context for element k of a nested list: one level deeper, without
  // the page's prepared images.
  RenderContext nested(std::size_t k) const;
  // The offset the target's place is judged by: judged_offset for a
  // cut-down target, else its own.
  std::array<float, 2> placed_offset() const {
    return judged ? judged_offset : std::array<float, 2>{offset_x, offset_y};
  }
  // Whether rectangle clips are taken in whole pixels (a device rectangle
  // becomes the pixels it touches) and the device pixel at the target's
  // pixel (0, 0) when they are: for a target at scale 1 whose placed offset
  // lies before the page's second column, its rows from that offset,
  // truncated.
  std::optional<std::array<std::int64_t, 2>> whole_pixel_rects() const;
  // For a raster that covers a part of the device of its own: the area of
  // the target it was made for no longer holds.
  void own_raster() { judged.reset(); }
};

// Mutable state of one target, owned by whoever owns the target.
struct BandState {
  static constexpr std::size_t kMaxKeptMasks = 8;

  std::vector<ClipMask> masks;  // clip masks given up, kept for their buffers
  // The target's CMYK side buffer (C, M, Y, K a pixel, row-major), absent
  // when the page needs none; the scratch buffers of the overprint
  // routines and the spot-colour marks, made at first use.
  std::optional<std::vector<float>> cmyk;
  std::optional<std::vector<std::uint8_t>> scratch_rgba;
  std::optional<std::vector<std::uint8_t>> scratch_mask;
  std::optional<std::vector<std::uint8_t>> spot_mask;
  ClipState clip;
  // The masks of clip paths met more than once (by hash_clip_path), within
  // kMaxCachedClipBytes; `seen` holds the paths met once.
  std::unordered_map<std::uint64_t, CachedClipMask> mask_cache;
  std::size_t mask_cache_bytes = 0;
  std::unordered_set<std::uint64_t> seen;
  RectMaskScratch rect_scratch;
  // The glyph fill drawn last and how far it moved onto the glyph grid (in
  // target pixels), for a stroke of its outline drawn next.
  struct MovedGlyph {
    GlyphFillMark mark;
    std::array<double, 2> by{};
  };
  std::optional<MovedGlyph> last_glyph_fill;
  // Set while what is drawn into the target is also wanted as its shape
  // (an element of a knockout group): every painting element also draws its
  // coverage, opaque and in Normal, without its constant opacity and its
  // soft mask, into this raster of the target's size, through the same
  // clip; groups and soft-masked content draw the shape of their content.
  // The shape comes with the drawing that makes the colour: drawing it
  // apart, again for every knockout group above, doubled the work at every
  // level of knockout groups nested in one another.
  vorn_pixmill::Pixmap* shape = nullptr;
  // Set while the alpha that what is drawn into the target would have over
  // a transparent backdrop is wanted (the content of a non-isolated group
  // composited in a blend mode other than Normal, which takes its backdrop
  // out by it): every painting element also draws itself there in Normal,
  // into a raster of the target's size, through the same clip; groups and
  // soft-masked content add the alpha of their content drawn alone. It
  // comes with the drawing that makes the colour: drawing the content
  // again for it, again inside every such group above, made the work grow
  // with the square of the nesting.
  vorn_pixmill::Pixmap* alpha = nullptr;

  // The direct writer of cached glyphs for this paint, clip and target:
  // the one the glyphs before made when they were of the same colour and
  // clip (the glyphs of a page come in long runs of one), else a new one.
  // Null when the paint takes the pipeline.
  const vorn_pixmill::CoverageBlit* glyph_writer(vorn_pixmill::Pixmap& target, const vorn_pixmill::Paint& paint,
                                                 const ClipResolution& clip);

  BandState();
  BandState(BandState&&) noexcept;
  BandState& operator=(BandState&&) noexcept;
  ~BandState();

  void recycle_mask(ClipMask&& mask);
  // A mask of the given size, all zero: a kept one cleared inside its
  // bounds, else a new one; none when it cannot be made.
  std::optional<vorn_pixmill::Mask> take_mask_buffer(std::uint32_t width, std::uint32_t height);
  // The clip becomes none; a clip mask is kept for reuse.
  void reset_clip();
  // The kept buffer (contents as left), or a zeroed one of the given pixel
  // count; the slot is empty afterwards.
  std::vector<std::uint8_t> take_spot_mask(std::uint32_t width, std::uint32_t height);
  // scratch_rgba and scratch_mask, as take_spot_mask does.
  std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> take_op_buffers(std::uint32_t width,
                                                                                std::uint32_t height);
  void restore_op_buffers(std::vector<std::uint8_t>&& rgba, std::vector<std::uint8_t>&& mask);

 private:
  // What a glyph writer was made for, and the writer.
  struct GlyphWriter {
    vorn_pixmill::Color color;
    vorn_pixmill::BlendMode blend_mode = vorn_pixmill::BlendMode::SourceOver;
    bool high_precision = false;
    const std::uint8_t* target = nullptr;
    std::array<std::uint32_t, 3> target_size{};
    const std::uint8_t* clip = nullptr;
    std::array<std::uint32_t, 3> clip_size{};
    std::optional<vorn_pixmill::CoverageBlit> writer;
    bool same_road(const GlyphWriter& o) const {
      return color == o.color && blend_mode == o.blend_mode && high_precision == o.high_precision &&
             target == o.target && target_size == o.target_size && clip == o.clip && clip_size == o.clip_size;
    }
  };
  std::optional<GlyphWriter> glyph_writer_;
};


// Draws one element into target. Never fails: an element that cannot be
// drawn leaves the target unchanged.
void render_element(vorn_pixmill::Pixmap& target, BandState& band,
                    const vorn_graphics::DisplayElement& element, const RenderContext& ctx);

// The element procedures, also used by the device's immediate operations.
// A fill that names its glyph is painted from the glyph's cached coverage
// where it can be, else filled where the cache would have put it; a stroke
// of the outline a glyph fill has just filled moves with it. `path` is the
// path the fill holds: where its glyph places the outline instead, that
// outline is placed only when the fill takes a road other than the cache.
void render_fill(vorn_pixmill::Pixmap& target, BandState& band, const vorn_geometry::PsPath& path,
                 const vorn_graphics::FillParams& params, const RenderContext& ctx,
                 const vorn_graphics::GlyphPlacement* glyph = nullptr);
void render_stroke(vorn_pixmill::Pixmap& target, BandState& band, const vorn_geometry::PsPath& path,
                   const vorn_graphics::StrokeParams& params, const RenderContext& ctx);
// ErasePage: transparent black, then no clip.
void render_erase(vorn_pixmill::Pixmap& target, BandState& band);

}  // namespace vorn_render
