#pragma once
// Path queries and path transformations: pathbbox, pathforall, flattenpath,
// reversepath and strokepath. They read or rewrite the current path, which
// is kept in device space; what they hand back to the program is in user
// space, mapped through the inverse CTM with its entries rounded to ten
// decimals and each result rounded again.

#include <optional>
#include <span>

#include "geometry/geometry.h"
#include "ops/op_def.h"
#include "ops/stroke/strokepath_algorithm.h"

namespace vorn_ops::path_query_ops {

// Deepest halving of one curve (at most 2^12 lines). Any curve whose
// midpoint deviates by less than flatness·4^12 from its chord is finished
// before this, which is every curve on any page; the bound is there for
// enormous curves, which would otherwise cut without end.
inline constexpr int kMaxSubdivideDepth = 12;

// Appends the LineTo segments that replace the cubic p0 c1 c2 p3: halving
// until the curve's midpoint lies within `flatness` of its chord's midpoint.
// A curve with a coordinate that is not finite can never pass that test and
// becomes the single line to p3.
void subdivide_cubic(vorn_geometry::PsPath& out, Point p0, Point c1, Point c2, Point p3, double flatness);

// The smallest box [xmin ymin xmax ymax] holding every point of the path:
// MoveTo and LineTo points and all three points of each curve (control
// points included); NaN coordinates are passed over. None for a path
// without points.
std::optional<std::array<double, 4>> path_device_bbox(const vorn_geometry::PsPath& path);

// The path with every curve replaced by lines (see subdivide_cubic); the
// walk starts with the current point at (0, 0).
vorn_geometry::PsPath flatten_path(const vorn_geometry::PsPath& path, double flatness);

struct ReversedPath {
  vorn_geometry::PsPath path;
  std::optional<std::array<double, 2>> current_point;
};
// Every subpath reversed in place, the subpaths kept in order; a subpath
// that does not begin with a MoveTo is dropped.
ReversedPath reverse_path(const vorn_geometry::PsPath& path);

// Never fails; also the outline step of ustrokepath.
Status op_strokepath(Context& ctx);

std::span<const OpDef> definitions();

}  // namespace vorn_ops::path_query_ops
