#pragma once
// Path queries and path transformations. The operator handlers join this
// module with the execution engine; for now it holds the curve flattening
// that `flattenpath` uses.

#include "fonts/geometry.h"
#include "ops/strokepath_algorithm.h"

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
void subdivide_cubic(vorn_fonts::PsPath& out, Point p0, Point c1, Point c2, Point p3, double flatness);

}  // namespace vorn_ops::path_query_ops
