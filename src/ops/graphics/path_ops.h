#pragma once
// Path construction: the current path is built in device space, every point
// transformed through the CTM the moment it is given and rounded to ten
// decimal places. Arcs become cubic curves here, so that every later
// consumer (painting, clipping, queries, the stroker) sees only MoveTo,
// LineTo, CurveTo and ClosePath.

#include <array>
#include <bit>
#include <cstddef>
#include <span>

#include "geometry/geometry.h"
#include "ops/op_def.h"

namespace vorn_ops::path_ops {

using DevicePoint = std::array<double, 2>;

// The budget of one path (the current path, and what charpath, strokepath,
// flattenpath and the clip operators make of it): 1 GiB of segments, that
// is the largest power of two of them that fits (16,777,216), so that the
// vector's doubling never asks for more. Past it the operator answers
// limitcheck and the path stays as it was.
inline constexpr std::size_t kMaxPathBytes = std::size_t{1} << 30;
inline constexpr std::size_t kMaxPathSegments = std::bit_floor(kMaxPathBytes / sizeof(vorn_geometry::PathSegment));
// Whether `more` segments fit on the path.
inline bool path_has_room(const vorn_geometry::PsPath& path, std::size_t more) {
  return path.size() <= kMaxPathSegments && more <= kMaxPathSegments - path.size();
}

// The device point of a user point: (R(a·x + c·y + tx), R(b·x + d·y + ty)).
DevicePoint device_point(const vorn_geometry::Matrix& ctm, double x, double y);
// The device offset of a user offset, without the translation.
DevicePoint device_offset(const vorn_geometry::Matrix& ctm, double dx, double dy);

// Starts a subpath at the device point: a MoveTo at the end of the path is
// moved there (consecutive moves collapse), else one is appended. The
// current point is the caller's business (the text operators start glyph
// subpaths with it).
void path_moveto(vorn_geometry::PsPath& path, double x, double y);

// Most whole turns one arc draws. A longer sweep is shortened by an even
// number of turns, which covers the same area under either fill rule,
// so that one operator cannot build an unbounded path.
inline constexpr double kMaxArcTurns = 256.0;

// Appends the arc of `arc` (clockwise false) or `arcn` (true) around the
// user point (x, y), angles in degrees, as cubic curves, starting with a
// MoveTo (no current point) or a LineTo to the arc's first point. Answers
// the device point that becomes the current point.
DevicePoint arc_segments(bool clockwise, vorn_geometry::PsPath& path, bool has_current_point,
                         const vorn_geometry::Matrix& ctm, double x, double y, double r, double ang1, double ang2);

// Appends the curves of a fillet of the circle (cx, cy, radius) in user
// space, from angle a to angle b in radians, travelling clockwise or not;
// the last curve ends exactly at `device_end`. Nothing is drawn for a sweep
// within 1e-5 of nothing or for angles that are not finite.
void arcto_bezier_segments(bool clockwise, vorn_geometry::PsPath& path, const vorn_geometry::Matrix& ctm, double cx,
                           double cy, double radius, double a, double b, DevicePoint device_end);

std::span<const OpDef> definitions();

}  // namespace vorn_ops::path_ops
