#pragma once
// Text runs written as PDF text objects: one BT ... ET per batch of runs
// of one font dictionary, runs that continue one another on a baseline
// merged into one TJ array whose numbers come from the font's widths.

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pdf_writer/font_tracker.h"
#include "pdf_writer/pdf_objects.h"

namespace vorn_graphics {
struct TextParams;
struct DeviceColor;
}  // namespace vorn_graphics

namespace vorn_pdf_writer {

class FontTracker;

// Colours compared at 1/10000 together with the render mode.
struct TextColorKey {
  std::uint32_t render_mode = 0;
  std::optional<std::array<std::uint16_t, 4>> cmyk;
  std::array<std::uint16_t, 3> rgb{0, 0, 0};
  bool operator==(const TextColorKey&) const = default;
};

struct TjPart {
  struct Text { std::string_view bytes; };
  // Whole thousandths, or for a font with exact widths thousandths of them.
  struct Kern { double value = 0; };
  std::variant<Text, Kern> v;
};

namespace text_ops {

TextColorKey color_key(const vorn_graphics::DeviceColor& color, std::uint32_t render_mode);
// 2 for a stroked (PaintType 2) font, else 0.
std::uint32_t render_mode_of(const vorn_graphics::TextParams& run);
// The [a b c d] of a run's Tm.
std::array<double, 4> text_matrix(const vorn_graphics::TextParams& run);

void emit_text_string(Bytes& out, std::string_view codes);
void emit_tm(Bytes& out, const std::array<double, 4>& m, double x, double y);
void emit_tj_array(Bytes& out, std::span<const TjPart> parts);

// Every run must have been tracked before; writes one text object or
// nothing. Without colours (an uncoloured pattern's cell) the runs paint
// in the colour the stream already has.
void emit_text_batch(Bytes& out, std::span<const vorn_graphics::TextParams* const> batch,
                     const FontTracker& tracker, bool colours = true);

// What a reader holds in the text object a stream has open: its font,
// the colour its text was given, and the current line's matrix and origin
// (the numbers as written), from which a line of the same matrix moves by
// a Td.
struct TextObject {
  bool open = false;
  std::string font;
  std::optional<TextColorKey> color;
  bool has_line = false;
  std::array<double, 4> matrix{};
  // The matrix as a reader takes it from the numbers written.
  std::array<double, 4> written_matrix{};
  std::array<double, 2> line_origin{};
  // Where the reader's pen stands after the text written last, in
  // thousandths of text space along the line from its origin, known when
  // every width on the way was: text that goes on along the line after a
  // Tf or a colour is moved there by a TJ adjustment instead of a Td.
  bool pen_known = false;
  double pen = 0;
};

// The same with each run's written codes, font and widths as the tracker
// gave them (`written[i]` those of `batch[i]`).
// With `object`, a batch that follows one of another font in the open
// text object continues it (a Tf, and the colour kept), and one of a font
// written in plain text leaves it open; the stream ends it (end_text_object).
void emit_text_batch(Bytes& out, std::span<const vorn_graphics::TextParams* const> batch,
                     std::span<const FontTracker::WrittenRun> written, const FontTracker& tracker,
                     bool colours = true, TextObject* object = nullptr);
void end_text_object(Bytes& out, TextObject& object);

}  // namespace text_ops
}  // namespace vorn_pdf_writer
