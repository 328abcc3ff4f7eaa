#pragma once
// Transparency groups: the content is drawn into a buffer over the group's
// box and composited back with the group's alpha and blend mode through the
// target's clip (render_group, declared in transparency.h). These are the
// pieces of that compositing, kept apart for the soft-mask renderer and for
// tests.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "geometry/geometry.h"
#include "graphics/paint_records.h"
#include "pixmill/mask.h"

namespace vorn_graphics {
struct DisplayElement;
struct DisplayList;
class IccCache;
}  // namespace vorn_graphics
namespace vorn_pixmill {
class Pixmap;
}

namespace vorn_render {
struct BandState;
struct RenderContext;


// Target pixels covered by a group or soft-mask buffer.
struct GroupRegion {
  std::uint32_t x0 = 0, y0 = 0, w = 0, h = 0;
  bool whole = false;  // the buffer is the whole target
  // The region before it was cut to the target (x0, y0, x1, y1, in target
  // pixels): what the content's own groups are judged against.
  std::array<std::int64_t, 4> area{0, 0, 0, 0};
};

// The device box in target pixels, clamped to the area the target stands
// for (ctx.judged, else the target) and then to the target. With
// whole_fallback (groups) an empty box, one outside that area or one
// covering three quarters of it or more gives the whole area; without it
// (soft masks) the clamped box is returned, possibly empty (w or h 0).
GroupRegion group_region(const vorn_graphics::Rect4& bbox, const RenderContext& ctx, bool whole_fallback);

// The region cut to the target pixels x0 .. x1 - 1, y0 .. y1 - 1 (what a
// clip lets through, what the content paints), its area kept; empty (w or
// h 0) when nothing is left.
GroupRegion cut_region(const GroupRegion& r, std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
                       const RenderContext& ctx);

// The context of a region's content: the region's pixels as its target,
// standing for the region's area.
RenderContext region_context(const RenderContext& ctx, const GroupRegion& r);

// A raster for the shape of content drawn into a region of a target whose
// shape is wanted (BandState::shape); none when none is wanted or it cannot
// be made (the content then gives no shape).
std::optional<vorn_pixmill::Pixmap> region_shape(const BandState& band, const GroupRegion& r);
// That shape onto the target's, where the target's clip lets the content
// through.
void put_region_shape(const BandState& band, const std::optional<vorn_pixmill::Pixmap>& shape, const GroupRegion& r,
                      std::optional<vorn_pixmill::MaskRef> clip);

// The alpha of content drawn alone into a region (a raster of the region,
// over a transparent backdrop) onto the target's wanted alpha
// (BandState::alpha) with the content's opacity, where the target's clip
// lets the content through.
void put_region_alpha(const BandState& band, const vorn_pixmill::Pixmap& alone, const GroupRegion& r,
                      std::optional<vorn_pixmill::MaskRef> clip, double opacity);

// The target pixels (x0, y0, x1, y1, a pixel wider on every side for
// anti-aliased edges, not clamped) the list can change when drawn in the
// context of its region: each painting element's box cut to the clips in
// force before it, nested groups and soft masks as their regions would be.
// None when it paints nothing.
std::optional<std::array<std::int64_t, 4>> painted_pixels(const vorn_graphics::DisplayList& list,
                                                          const RenderContext& ctx);

// Rows y .. y + h - 1, columns x .. x + w - 1 of the pixmap (the caller
// keeps the rectangle inside it).
std::vector<std::uint8_t> copy_backdrop_crop(const vorn_pixmill::Pixmap& pixmap, std::uint32_t x, std::uint32_t y,
                                             std::uint32_t w, std::uint32_t h);

// Pixels of after that differ from before in any byte are written to dst.
void replace_changed_pixels(std::span<std::uint8_t> dst, std::span<const std::uint8_t> after,
                            std::span<const std::uint8_t> before);
// The same test on the RGBA pixels; the four floats of src go to dst.
void replace_changed_cmyk(std::span<float> dst, std::span<const float> src, std::span<const std::uint8_t> after,
                          std::span<const std::uint8_t> before);

// Composites only the pixels of the group that differ from its backdrop.
void composite_non_isolated_group_cropped(vorn_pixmill::Pixmap& target, const vorn_pixmill::Pixmap& group,
                                          std::span<const std::uint8_t> backdrop, std::uint8_t blend_code,
                                          std::optional<vorn_pixmill::MaskRef> clip, double alpha, std::int32_t x,
                                          std::int32_t y);

// Group CMYK values of painted pixels (alpha not 0, inks not all 0) written
// into the parent's buffer at (x0, y0), inside the parent's size, where the
// parent's clip (of the parent's size, when given) lets the group through:
// the inks of a pixel the clip kept the group from are not the group's.
void copy_cmyk_buffer_to_parent(std::span<float> parent, std::span<const float> group,
                                std::span<const std::uint8_t> group_rgba, std::uint32_t x0, std::uint32_t y0,
                                std::uint32_t w, std::uint32_t h, std::uint32_t parent_w, std::uint32_t parent_h,
                                std::optional<vorn_pixmill::MaskRef> clip = std::nullopt);

// Same segment kinds in the same order, every coordinate within 0.5.
bool paths_approximately_equal(std::span<const vorn_geometry::PathSegment> a,
                               std::span<const vorn_geometry::PathSegment> b);

// The content paints something in native CMYK and nothing otherwise.
bool group_content_is_native_cmyk(const vorn_graphics::DisplayList& list);
// At least one fill or stroke, all of them in native CMYK, and nothing but
// clips besides.
bool group_only_native_cmyk_fills(std::span<const vorn_graphics::DisplayElement> elements);

// Indices of opaque Normal fills that the first fill of a following
// isolated opaque group paints again (true: left out of the main drawing).
std::vector<bool> find_redundant_group_fills(std::span<const vorn_graphics::DisplayElement> elements);

// The group buffer less the backdrop's share where the isolated re-render
// shows the content (alpha a): each byte max(0, g - (b (255 - a) + 127) / 255);
// pixels the re-render leaves transparent become transparent.
void remove_group_backdrop(std::span<std::uint8_t> out, std::span<const std::uint8_t> group,
                           std::span<const std::uint8_t> backdrop, std::span<const std::uint8_t> rerender);

// Set when the environment variable asks for CMYK compositing of the
// non-separable and difference modes (exactly "1").
bool force_cmyk_composite_back();

// RGB of side-buffer inks: through the colour cache's CMYK profile when it
// converts them, else 1 - min(1, C + K) and so on.
std::array<double, 3> side_inks_to_rgb(const vorn_graphics::IccCache* icc, double c, double m, double y, double k);

}  // namespace vorn_render
