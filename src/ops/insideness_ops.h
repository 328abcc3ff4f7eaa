#pragma once
// Insideness tests. The operator handlers join this module with the
// execution engine; for now it holds the curve flattening the tests use.

#include <vector>

#include "ops/strokepath_algorithm.h"

namespace vorn_ops {

// One line segment of a flattened path.
struct FlatSegment {
  double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
  bool operator==(const FlatSegment&) const = default;
};

namespace insideness_ops {

// Deepest halving of one curve (at most 2^12 segments); see
// path_query_ops::kMaxSubdivideDepth, which this mirrors.
inline constexpr int kMaxFlattenDepth = 12;

// Appends the line segments that replace the cubic p0 c1 c2 p3: halving
// until the curve's midpoint lies within `flatness` of its chord's midpoint.
// A curve with a coordinate that is not finite becomes its chord.
void flatten_cubic(std::vector<FlatSegment>& out, Point p0, Point c1, Point c2, Point p3, double flatness);

}  // namespace insideness_ops
}  // namespace vorn_ops
