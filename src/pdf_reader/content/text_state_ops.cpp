// Text objects and the text-state operators. Showing text belongs to the
// text family, which registers its handlers for Tf, Td, TD, Tm, T*, Tj, TJ,
// ' and " after these (a later registration replaces an earlier one).
#include "common/numeric.h"
#include "pdf_reader/content/interpreter.h"

namespace vorn_pdf_reader {

using vorn_graphics::DisplayElement;

namespace {
namespace text_state_operators {

// Handlers here read operands and write the interpreter's graphics state; none of them draws.
// Those that pop return the pop error before they write, so a failed operator leaves its field as
// it was. State that spans a text object, the two matrices and text_clip, is reset at BT or
// consumed at ET.
ContentResult op_bt(ContentInterpreter& in, Lexer&) {
  in.in_text_object = true;
  in.gstate.text_matrix = kIdentityMatrix;
  in.gstate.text_line_matrix = kIdentityMatrix;
  return {};
}

ContentResult op_et(ContentInterpreter& in, Lexer&) {
  in.in_text_object = false;
  // Moving from an optional leaves it engaged, so the reset is needed to keep a later ET from
  // finding a spent path here.
  std::optional<PsPath> clip = std::move(in.text_clip);
  in.text_clip.reset();
  if (clip && !clip->empty()) in.add_clip(std::move(*clip), vorn_graphics::kNonZero);
  return {};
}

// The field is a template argument, so one body serves the operators that store their operand
// unchanged.
template <double PdfGraphicsState::*Field>
ContentResult op_number(ContentInterpreter& in, Lexer&) {
  auto v = in.pop_number();
  if (!v) return std::unexpected(std::move(v.error()));
  in.gstate.*Field = *v;
  return {};
}

ContentResult op_tz(ContentInterpreter& in, Lexer&) {
  auto v = in.pop_number();
  if (!v) return std::unexpected(std::move(v.error()));
  // The operand is a percentage: 150 is stored as 1.5.
  in.gstate.horizontal_scaling = *v / 100.0;
  return {};
}

ContentResult op_tr(ContentInterpreter& in, Lexer&) {
  auto v = in.pop_number();
  if (!v) return std::unexpected(std::move(v.error()));
  in.gstate.render_mode = vorn_common::sat_cast<std::int32_t>(*v);
  return {};
}

void next_line(ContentInterpreter& in) {
  Matrix6& t = in.gstate.text_line_matrix;
  const double l = in.gstate.leading;
  // Moves the line origin by (0, -leading) in text space. With {1, 0, 0, 1, 72, 700} and leading
  // 14 the origin becomes (72, 686). The right side is built in full before the assignment, so it
  // reads the old matrix.
  t = {vorn_common::round10(t[0]), vorn_common::round10(t[1]), vorn_common::round10(t[2]),
       vorn_common::round10(t[3]), vorn_common::round10(t[4] - l * t[2]), vorn_common::round10(t[5] - l * t[3])};
  in.gstate.text_matrix = t;
}

ContentResult op_quote(ContentInterpreter& in, Lexer&) {
  next_line(in);
  return {};
}

ContentResult op_double_quote(ContentInterpreter& in, Lexer&) {
  const auto& ops = in.operands;
  // Operands are read in place, counted from the end; with fewer than three, even the line move is
  // skipped.
  if (ops.size() < 3) return {};
  in.gstate.word_spacing = ops[ops.size() - 3].number().value_or(0.0);
  in.gstate.char_spacing = ops[ops.size() - 2].number().value_or(0.0);
  next_line(in);
  return {};
}

}  // namespace text_state_operators
}  // namespace

namespace content_ops {

void register_text_state_operators(ContentOperatorTable& t) {
  t.set(ContentOp::BT, text_state_operators::op_bt);
  t.set(ContentOp::ET, text_state_operators::op_et);
  t.set(ContentOp::Tc, text_state_operators::op_number<&PdfGraphicsState::char_spacing>);
  t.set(ContentOp::Tw, text_state_operators::op_number<&PdfGraphicsState::word_spacing>);
  t.set(ContentOp::TL, text_state_operators::op_number<&PdfGraphicsState::leading>);
  t.set(ContentOp::Ts, text_state_operators::op_number<&PdfGraphicsState::text_rise>);
  t.set(ContentOp::Tz, text_state_operators::op_tz);
  t.set(ContentOp::Tr, text_state_operators::op_tr);
  t.set(ContentOp::quote, text_state_operators::op_quote);
  t.set(ContentOp::double_quote, text_state_operators::op_double_quote);
}

}  // namespace content_ops
}  // namespace vorn_pdf_reader
