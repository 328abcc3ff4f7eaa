#pragma once
// Small aliases shared by the paint records and the colour-management cache,
// kept apart so that neither header has to pull in the other.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace vorn_graphics {

using Bytes = std::vector<std::uint8_t>;
using SharedBytes = std::shared_ptr<const Bytes>;
// SHA-256 digest of an ICC profile's bytes.
using ProfileKeyBytes = std::array<std::uint8_t, 32>;

}  // namespace vorn_graphics
