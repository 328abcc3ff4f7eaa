#pragma once
// The two-point line clipper of the hairline drawers.

#include <array>
#include <optional>
#include <span>

#include "pixmill_path/point.h"
#include "pixmill_path/rect.h"

namespace vorn_pixmill::line_clipper {

// The part of the segment inside clip (borders included), in the given
// point order; none when it misses. A vertical segment lying on the left
// or right border is kept.
std::optional<std::array<vorn_pixmill_path::Point, 2>> intersect(
    std::span<const vorn_pixmill_path::Point, 2> src, const vorn_pixmill_path::Rect& clip) noexcept;

}  // namespace vorn_pixmill::line_clipper
