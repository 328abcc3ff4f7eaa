#pragma once
// Insideness tests: whether a user-space point would be painted by fill,
// eofill or stroke of the current path. The path is flattened into lines at
// the current flatness; the stroke test measures the distance from those
// lines with a round pen (caps, joins and dashes are not considered).

#include <span>
#include <vector>

#include "geometry/geometry.h"
#include "ops/op_def.h"
#include "ops/stroke/strokepath_algorithm.h"

namespace vorn_ops {

// One line segment of a flattened path.
struct FlatSegment {
  double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
  bool operator==(const FlatSegment&) const = default;
};

// One flattened subpath: its lines, its start point, and whether a
// ClosePath closed it.
struct FlatSubpath {
  std::vector<FlatSegment> segments;
  Point start;
  bool closed = false;
};

namespace insideness_ops {

// Deepest halving of one curve (at most 2^12 segments); see
// path_query_ops::kMaxSubdivideDepth, which this mirrors.
inline constexpr int kMaxFlattenDepth = 12;

// Appends the line segments that replace the cubic p0 c1 c2 p3: halving
// until the curve's midpoint lies within `flatness` of its chord's midpoint.
// A curve with a coordinate that is not finite becomes its chord.
void flatten_cubic(std::vector<FlatSegment>& out, Point p0, Point c1, Point c2, Point p3, double flatness);

// The subpaths of a device path as lines; segments before the first MoveTo
// are not recorded.
std::vector<FlatSubpath> flatten_to_segments(const vorn_geometry::PsPath& path, double flatness);

// Whether the device point (x, y) is inside the path, every subpath closed
// as fill closes it: nonzero winding or, with `nonzero` false, even-odd.
bool point_in_path(const vorn_geometry::PsPath& path, bool nonzero, double x, double y, double flatness);

// Whether the device point lies within width/2 of a segment of the path
// (closing segments of closed subpaths included).
bool point_in_stroke(const vorn_geometry::PsPath& path, double x, double y, double width, double flatness);

Status op_infill(Context& ctx);
Status op_ineofill(Context& ctx);
Status op_instroke(Context& ctx);

std::span<const OpDef> definitions();

}  // namespace insideness_ops
}  // namespace vorn_ops
