#pragma once
// Small aliases shared by the paint records, the group records and the
// colour-management cache, kept apart so that none of those headers has to
// pull in another.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace vorn_graphics {

using Bytes = std::vector<std::uint8_t>;
using SharedBytes = std::shared_ptr<const Bytes>;
// SHA-256 digest of an ICC profile's bytes.
using ProfileKeyBytes = std::array<std::uint8_t, 32>;
// A matrix [a b c d tx ty] and a box [x0 y0 x1 y1].
using Matrix6 = std::array<double, 6>;
using Rect4 = std::array<double, 4>;

}  // namespace vorn_graphics
