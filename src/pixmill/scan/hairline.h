#pragma once
// Hairlines: strokes drawn one pixel wide whatever the transform. The path
// walker turns every segment into a polyline (curves flattened by their
// distance from the chord), moves the open ends of contours outward for
// caps, and hands each polyline to a line procedure: the aliased one here
// or the anti-aliased one of hairline_aa.h.

#include <optional>
#include <span>

#include "pixmill/pixel_rect.h"
#include "pixmill_path/path.h"
#include "pixmill_path/point.h"
#include "pixmill_path/stroker.h"

namespace vorn_pixmill {
class Blitter;
}

namespace vorn_pixmill::scan::hairline {

// Draws the polyline through consecutive points, clipped to clip when one
// is given (without one every pixel must already lie inside the target).
using LineProc = void (*)(std::span<const vorn_pixmill_path::Point> points, const std::optional<PixelRect>& clip,
                          Blitter& blitter);

// Walks path and draws every segment with line_proc, culling curves that
// miss the clip. Nothing is drawn when the path's bounds, outset for the
// caps, miss the clip, or when the clip is too small to inset by a pixel
// and the path is not wholly inside it.
void stroke_path_impl(const vorn_pixmill_path::Path& path, vorn_pixmill_path::LineCap line_cap,
                      const PixelRect& clip, LineProc line_proc, Blitter& blitter);

// The aliased line procedure: one pixel a column (mostly horizontal lines)
// or a row (mostly vertical ones), sampled at pixel centres.
void aliased_lines(std::span<const vorn_pixmill_path::Point> points, const std::optional<PixelRect>& clip,
                   Blitter& blitter);

// Moves the open ends of one segment's points outward along its tangent
// for the cap: at the start when prev is a move (the segment starts a
// contour), at the end when next is a move, a close or absent (the end of
// the path). Butt caps are not passed here.
void extend_pts(vorn_pixmill_path::LineCap cap, vorn_pixmill_path::PathVerb prev,
                std::optional<vorn_pixmill_path::PathVerb> next, std::span<vorn_pixmill_path::Point> points);

// A cubic as a polyline of 1 to 512 segments, chosen by the control
// points' distance from the chord; nothing when a point is not finite.
void cubic_as_polyline(std::span<const vorn_pixmill_path::Point, 4> points, const std::optional<PixelRect>& clip,
                       LineProc line_proc, Blitter& blitter);

}  // namespace vorn_pixmill::scan::hairline
