#pragma once
// One pattern instance made by makepattern, held in the Context's pattern
// table; a pattern dictionary's Implementation entry is its index.

#include <array>
#include <cstdint>

#include "graphics/element_list.h"

namespace vorn_core {

struct PatternData {
  vorn_graphics::DisplayList cell;         // captured elements, pattern space
  std::array<double, 4> bbox{0, 0, 0, 0};
  double x_step = 0;
  double y_step = 0;
  std::array<double, 6> matrix{1, 0, 0, 1, 0, 0};  // pattern matrix times the CTM at makepattern
  std::uint32_t pattern_type = 1;
  std::uint32_t paint_type = 1;
  std::uint32_t tiling_type = 1;
};

}  // namespace vorn_core
