#pragma once
// The unit of the viewer's page channel: one finished page, or a job
// boundary. The interpreter sends one for every page it finishes while a
// viewer is attached (Context::take_display_list); the viewer-mode driver
// sends the boundaries.

#include <cstdint>
#include <string>

#include "graphics/element_list.h"
#include "graphics/shared_types.h"

namespace vorn_graphics {

struct PageTuple {
  DisplayList list;            // empty for a boundary
  double dpi = 0.0;            // boundary: 0.0 a job starts, below 0 (-1.0) it has ended
  std::uint32_t width = 0;     // device pixels; 0 and 0 mark a boundary
  std::uint32_t height = 0;
  SharedBytes icc_profile;     // CMYK profile in effect; null for PostScript pages
  bool output_intent = false;  // the profile is the document's output intent
  // A boundary where a job starts: the input whose pages follow, and
  // whether they replace everything the viewer holds (a dropped file) or
  // follow the inputs before them (the command line's next input).
  std::string file_name;
  bool replaces = false;

  bool is_boundary() const noexcept { return width == 0 && height == 0; }
};

}  // namespace vorn_graphics
