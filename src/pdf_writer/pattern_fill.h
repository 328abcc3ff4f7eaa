#pragma once
// Tiling-pattern fills in content streams: the switch to a Pattern colour
// space, the "scn" (for a stroke "SCN") that names the pattern, and the
// painting of the path; each pattern recorded once per content stream.

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "graphics/element_list.h"
#include "pdf_writer/pdf_device_factory.h"
#include "pdf_writer/pdf_objects.h"

namespace vorn_graphics {
struct PatternFillParams;
}

namespace vorn_pdf_writer {

struct GState;

struct PatternRef {
  vorn_graphics::DisplayList cell;
  std::array<double, 6> matrix{1, 0, 0, 1, 0, 0};
  std::array<double, 4> bbox{0, 0, 0, 0};
  double x_step = 0;
  double y_step = 0;
  std::uint32_t paint_type = 1;
  // How the cell's fills are written: as those of the stream that uses
  // the pattern.
  FillCoordinates fills = FillCoordinates::Page;
};

// What one content stream keeps for its pattern fills.
struct PatternLists {
  FillCoordinates fills = FillCoordinates::Page;
  std::vector<PatternRef> patterns;
  std::map<std::uint32_t, std::size_t> index_by_id;
  std::vector<std::pair<std::string, PdfObj>> color_spaces;
  std::set<std::string> color_space_names;
};

namespace content_stream {

// Whether a pattern is selected as the colour of fills or of strokes.
enum class PatternPaint : std::uint8_t { Fill, Stroke };

// The pattern as the colour `paint` uses, recorded on first use: its
// Pattern space (for an uncoloured pattern, with the colour it paints in)
// and its name.
void emit_pattern_color(Bytes& out, const vorn_graphics::PatternFillParams& p, GState& state, PatternLists& lists,
                        PatternPaint paint);

// The element's path filled with its pattern.
void emit_pattern_fill(Bytes& out, const vorn_graphics::PatternFillParams& p, GState& state, PatternLists& lists);

}  // namespace content_stream
}  // namespace vorn_pdf_writer
