#pragma once
// Display-list geometry and paint state turned into the rasterizer's paths,
// paints and strokes, and the clip of a target raster: nothing, an integer
// rectangle, or a coverage mask of the target's size.

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "geometry/geometry.h"
#include "pixmill/mask.h"

namespace vorn_graphics {
struct ClipParams;
struct DeviceColor;
struct DisplayElement;
struct DisplayList;
struct StrokeParams;
}  // namespace vorn_graphics

namespace vorn_pixmill {
struct Paint;
enum class BlendMode : std::uint8_t;
}  // namespace vorn_pixmill

namespace vorn_pixmill_path {
class Path;
struct Stroke;
}  // namespace vorn_pixmill_path

namespace vorn_render {

struct BandState;
struct RenderContext;

// Columns x0 .. x1 - 1 of rows y0 .. y1 - 1; empty when x0 >= x1 or y0 >= y1.
struct ClipRect {
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;

  bool empty() const noexcept { return x0 >= x1 || y0 >= y1; }
  // 255 inside the rectangle, 0 elsewhere; none when empty or when the mask
  // cannot be made.
  static std::optional<vorn_pixmill::Mask> make_mask(const ClipRect& rect, std::uint32_t width,
                                                     std::uint32_t height);
  bool operator==(const ClipRect&) const = default;
};

struct NoClip {};
// A coverage mask of the target's size and the box outside which all its
// values are 0 (inside the target; it may hold zeros too). Work under the
// clip and on the mask itself stays inside the box, so that a small clip on
// a large target costs its own pixels.
struct ClipMask {
  vorn_pixmill::Mask mask;
  ClipRect bounds;
};
// Alternative order: none, rectangle, mask.
using ClipState = std::variant<NoClip, ClipRect, ClipMask>;

// A clip path's mask kept for the path's next use: the values inside its
// bounds, row by row.
struct CachedClipMask {
  ClipRect bounds;
  std::vector<std::uint8_t> values;
};
// The bytes of the masks a target keeps for clip paths it meets again. A
// page that clips to each of many shapes twice (drawing, then restoring
// the state) kept a target-sized mask for every shape.
inline constexpr std::size_t kMaxCachedClipBytes = std::size_t{32} << 20;

// Zeroes the mask inside the rectangle (as far as it lies in the mask).
void clear_mask_rect(vorn_pixmill::Mask& mask, const ClipRect& rect);


// Coordinates beyond this (before any matrix) are refused before they reach
// the scan converter.
inline constexpr double kMaxPathCoordinate = 1000000.0;

// None for fewer than two drawing verbs, a non-finite point or a coordinate
// beyond kMaxPathCoordinate.
std::optional<vorn_pixmill_path::Path> build_pixmill_path(std::span<const vorn_geometry::PathSegment> segments);

// Straight segments whose points lie on one horizontal or vertical line of
// non-zero length: filled, they would cover nothing.
bool is_degenerate_fill(std::span<const vorn_geometry::PathSegment> segments);

// An axis-aligned rectangle given as a move and three or four lines (closed
// or not): the pixels it touches, limited to width and height.
struct DetectedRect {
  std::uint32_t x0, y0, x1, y1;
};
std::optional<DetectedRect> detect_rect(std::span<const vorn_geometry::PathSegment> segments,
                                        std::uint32_t width, std::uint32_t height);

// Moves thin horizontal and vertical lines onto pixel centres (odd widths)
// or pixel edges (even widths) of the target.
vorn_geometry::PsPath stroke_adjust_path_viewport(std::span<const vorn_geometry::PathSegment> segments,
                                                  double width, double scale_x, double scale_y,
                                                  double offset_x, double offset_y);

// A solid paint; the constant alpha is folded into the colour.
vorn_pixmill::Paint to_paint_alpha(const vorn_graphics::DeviceColor& color, std::uint8_t blend_code,
                                   bool no_aa, double alpha);
// Display-list blend codes (PDF order) to the rasterizer's modes; unknown
// codes are Normal.
vorn_pixmill::BlendMode u8_to_blend_mode(std::uint8_t code);

// The rasterizer stroke of the params, with the minimum device width of a
// line: 0.5 pixel at 150 dpi or less, 1 pixel above, measured through the
// params' matrix.
vorn_pixmill_path::Stroke build_stroke(const vorn_graphics::StrokeParams& params, double dpi);

// Key of a clip's mask: the path (by its digest, taken once where the path
// was made), its fill rule, the clip's matrix and, for a stroke-outline
// clip, every stroke parameter that shapes the outline.
std::uint64_t hash_clip_path(std::uint64_t path_digest, const vorn_graphics::ClipParams& params);

// How an element is to be drawn under a clip: through the mask, if any,
// and only inside `bounds`, the target's pixels the clip may let through
// (the whole target without a clip; empty for kNothing).
struct ClipResolution {
  enum Kind : std::uint8_t { kNothing = 0, kNoMask, kMask } kind = kNoMask;
  std::optional<vorn_pixmill::MaskRef> mask;
  ClipRect bounds;
};
// The scratch slot keeps the mask a rectangle clip needs, for reuse by the
// following elements under the same rectangle.
struct RectMaskScratch {
  std::optional<ClipRect> rect;
  std::optional<vorn_pixmill::Mask> mask;
};
ClipResolution resolve_clip_mask(const ClipState& clip, RectMaskScratch& scratch, std::uint32_t width,
                                 std::uint32_t height);

// The clip mask cut to the rectangle: zeroed outside it, its bounds
// narrowed to it; only the rows and columns of its old bounds are touched.
void intersect_clip_mask_with_rect(ClipMask& clip, const ClipRect& rect);

// A Clip or InitClip anywhere in the list, in nested group, optional-content
// and soft-masked content (not in soft-mask lists).
bool contains_clip_op(const vorn_graphics::DisplayList& list);

// Whether a top-level element is drawn into every band or region of a page
// whatever its box: optional content that clips sets the clip of the
// targets it does not reach. Renderers ask once per element and keep the
// answer, so that the elements a target does not reach are passed without
// reading them again.
bool drawn_beyond_its_box(const vorn_graphics::DisplayElement& element);

// Fills the clip path (or, for a stroke-outline clip, the outline of the
// stroke) into a zeroed mask without anti-aliasing, and gives the box of
// the mask outside which the fill left it 0. None when the path cannot be
// built: the mask is then untouched.
std::optional<ClipRect> fill_clip_mask(vorn_pixmill::Mask& mask, std::span<const vorn_geometry::PathSegment> segments,
                                       const vorn_graphics::ClipParams& params, const RenderContext& ctx);

// The clip update of a Clip element: intersects the target's clip with it.
// `path_digest` is the segments' (vorn_graphics::path_digest).
void apply_clip(BandState& band, std::span<const vorn_geometry::PathSegment> segments, std::uint64_t path_digest,
                const vorn_graphics::ClipParams& params, const RenderContext& ctx);

}  // namespace vorn_render
