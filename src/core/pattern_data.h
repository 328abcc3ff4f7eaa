#pragma once
// One pattern instance made by makepattern, held in the Context's pattern
// table; a pattern dictionary's Implementation entry is its index.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/object.h"
#include "graphics/color.h"
#include "graphics/element_list.h"

namespace vorn_core {

struct GraphicsState;

// What a tiling pattern's PaintProc runs with when the pattern is first
// painted: the procedure, the pattern dictionary (its operand) and the
// graphics state makepattern saw. The collector keeps them; a restore past
// the makepattern drops them, and the pattern then paints nothing.
struct PendingCell {
  PsObject paint_proc;
  PsObject pattern;
  std::shared_ptr<const GraphicsState> state;
};

struct PatternData {
  vorn_graphics::DisplayList cell;         // captured elements, pattern space
  std::optional<PendingCell> pending;      // a tiling cell not yet painted
  std::array<double, 4> bbox{0, 0, 0, 0};
  double x_step = 0;
  double y_step = 0;
  std::array<double, 6> matrix{1, 0, 0, 1, 0, 0};  // pattern matrix times the CTM at makepattern
  std::uint32_t pattern_type = 1;
  std::uint32_t paint_type = 1;
  std::uint32_t tiling_type = 1;
  // A shading pattern's Background: the colour the area it fills takes
  // beneath the shading.
  std::optional<vorn_graphics::DeviceColor> background;
  // Made while a form's or a cell's PaintProc ran: its space is that of
  // the capture, and moves with it.
  bool made_in_capture = false;
};

}  // namespace vorn_core
