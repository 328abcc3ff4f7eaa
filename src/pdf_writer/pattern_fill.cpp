/*
 * Selects a tiling pattern as the fill or stroke colour in a content stream and, for fills, paints
 * a path with it. The pattern's position in PatternLists gives the names written to the stream,
 * and the lists gather the patterns and colour spaces behind those names. GState remembers the
 * space last selected, so the space operator is written only on a change. One stream therefore
 * needs the same lists and state through all its calls.
 */
#include "pdf_writer/pattern_fill.h"

#include "graphics/display_list.h"
#include "pdf_writer/content_stream.h"

namespace vorn_pdf_writer::content_stream {

namespace {
namespace pattern_painting {

void append(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

}  // namespace pattern_painting
}  // namespace

void emit_pattern_color(Bytes& out, const vorn_graphics::PatternFillParams& p, GState& state, PatternLists& lists,
                        PatternPaint paint) {
  const bool stroke = paint == PatternPaint::Stroke;
  // References, so that the assignments below update the state for the chosen paint and leave the
  // other one alone.
  std::optional<std::string>& space = stroke ? state.stroke_cs : state.fill_cs;
  QuantizedColor& in_force = stroke ? state.stroke_color : state.fill_color;
  const char* const select_space = stroke ? " CS\n" : " cs\n";
  std::size_t i = 0;
  // The id alone decides: a known id reuses the recorded cell, matrix and steps, whatever p now
  // holds.
  if (const auto it = lists.index_by_id.find(p.pattern_id); it != lists.index_by_id.end()) {
    i = it->second;
  } else {
    // Names already in the stream carry this index, so entries must not be removed or reordered.
    i = lists.patterns.size();
    PatternRef r;
    r.cell = p.cell;
    r.matrix = p.matrix;
    r.bbox = p.bbox;
    r.x_step = p.x_step;
    r.y_step = p.y_step;
    r.paint_type = p.paint_type;
    r.fills = lists.fills;
    lists.patterns.push_back(std::move(r));
    lists.index_by_id.emplace(p.pattern_id, i);
  }
  const std::string name = "P" + std::to_string(i);
  if (p.paint_type != 2) {
    if (space != "Pattern") {
      pattern_painting::append(out, "/Pattern");
      pattern_painting::append(out, select_space);
      space = "Pattern";
      // Selecting a space resets the current colour in PDF, so the remembered one no longer holds.
      in_force = QuantizedColor{};
    }
  } else {
    // An uncoloured pattern needs a colour to paint in: black when the
    // element brings none. Its space is keyed by pattern and base kind, so
    // that fills of another colour kind get a space that fits them.
    const vorn_graphics::DeviceColor color = p.color.value_or(vorn_graphics::DeviceColor::from_gray(0));
    const bool cmyk = color.cmyk.has_value();
    const bool gray = !cmyk && color.rgb[0] == color.rgb[1] && color.rgb[1] == color.rgb[2];
    const char* base = cmyk ? "DeviceCMYK" : gray ? "DeviceGray" : "DeviceRGB";
    std::string cs = "CSP" + std::to_string(i);
    const bool first_kind_of_pattern = [&] {
      // The underscore keeps CSP1 from matching CSP10.
      for (const auto& [n, v] : lists.color_spaces)
        if (n == cs || n.rfind(cs + "_", 0) == 0) return false;
      return true;
    }();
    if (!first_kind_of_pattern) {
      // The first fill of a pattern names its space CSPi; other base kinds
      // get a suffix of their own.
      const auto& existing = [&]() -> const PdfObj* {
        for (const auto& [n, v] : lists.color_spaces)
          if (n == cs) return &v;
        return nullptr;
      }();
      Bytes want;
      PdfObj::array({PdfObj::name("Pattern"), PdfObj::name(base)}).write_to(want);
      Bytes have;
      if (existing) existing->write_to(have);
      // If pattern 3 is first filled in gray, it owns CSP3; a later RGB fill gets CSP3_RGB, and
      // another gray fill finds equal bytes and returns to CSP3.
      if (have != want) cs += std::string("_") + (cmyk ? "K" : gray ? "G" : "RGB");
    }
    if (!lists.color_space_names.contains(cs)) {
      lists.color_spaces.emplace_back(cs, PdfObj::array({PdfObj::name("Pattern"), PdfObj::name(base)}));
      lists.color_space_names.insert(cs);
    }
    if (space != cs) {
      out.push_back('/');
      pattern_painting::append(out, cs);
      pattern_painting::append(out, select_space);
      space = cs;
      in_force = QuantizedColor{};
    }
    if (cmyk) {
      for (const double v : *color.cmyk) {
        fmt_num(out, v);
        out.push_back(' ');
      }
    } else {
      // The operand count must fit the base space: one for DeviceGray, three for DeviceRGB.
      for (std::size_t k = 0; k < (gray ? 1u : 3u); ++k) {
        fmt_num(out, color.rgb[k]);
        out.push_back(' ');
      }
    }
  }
  out.push_back('/');
  pattern_painting::append(out, name);
  pattern_painting::append(out, stroke ? " SCN\n" : " scn\n");
}

void emit_pattern_fill(Bytes& out, const vorn_graphics::PatternFillParams& p, GState& state, PatternLists& lists) {
  // The colour comes before the path, as PDF allows no colour operators between path construction
  // and painting.
  emit_pattern_color(out, p, state, lists, PatternPaint::Fill);
  emit_path(out, p.path);
  pattern_painting::append(out, p.fill_rule == vorn_graphics::kEvenOdd ? "f*\n" : "f\n");
}

}  // namespace vorn_pdf_writer::content_stream
