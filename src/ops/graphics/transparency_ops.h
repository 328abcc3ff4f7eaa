#pragma once
// Transparency and optional-content operators: the extension operators that
// give a PostScript program the constant opacity, blend modes, groups, soft
// masks and optional content of a PDF page. The setters store graphics-state
// values that painting copies into each element; the begin operators open a
// frame on Context::group_frames into which painting then goes, and the end
// operators wrap the frame's list into one Group, SoftMasked or
// OptionalContent element of the enclosing list.
//
// Frames of every kind together nest at most kMaxGroupNesting deep: the
// display-list consumers walk nested elements recursively, so a begin
// operator past that depth answers limitcheck and opens nothing.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>

#include "geometry/geometry.h"
#include "graphics/shared_types.h"
#include "ops/op_def.h"

namespace vorn_core {
class PsObject;
struct EntityId;
}

namespace vorn_ops::transparency_ops {

inline constexpr std::size_t kMaxGroupNesting = 256;

// The "BBox" entry of the dictionary in device space: the four corners
// mapped through the CTM (each coordinate rounded to ten decimals), then
// their extent. Nothing when the entry is absent; typecheck for a value
// that is not an array (packed arrays too) or has a non-number among its
// first four elements; rangecheck for fewer than four.
std::expected<std::optional<vorn_graphics::Rect4>, vorn_core::PsError> user_bbox_to_device(Context& ctx,
                                                                                           vorn_core::EntityId dict);
// The extent of every point of the path (curve control points included).
std::optional<vorn_graphics::Rect4> path_device_bbox(const vorn_geometry::PsPath& path);
// Whether the object is the procedure {1 exch sub}.
bool is_invert_transfer(const Context& ctx, const vorn_core::PsObject& obj);

// Ends the soft masks that the drivers' form began and that last like a
// graphics-state parameter: those on top of the frames (above
// `frame_floor`) opened at a gsave depth of `gsave_depth` or more, each
// into its SoftMasked element.
void end_masks_with_gstate(Context& ctx, std::size_t gsave_depth, std::size_t frame_floor = 0);
// How many frames stay open once those masks have ended.
std::size_t frames_past_gstate_masks(const Context& ctx, std::size_t gsave_depth, std::size_t frame_floor = 0);

// Ends the frames still open when a page is shown, innermost first, each
// into its element as its end operator would (a soft mask still being
// painted into one that masks all it holds); those below a form's or a
// pattern's capture stay. Whether no frame is left open.
bool end_frames_with_page(Context& ctx);

std::span<const OpDef> definitions();

}  // namespace vorn_ops::transparency_ops
