// Text objects and the text-state operators. Showing text belongs to the
// text family, which registers its handlers for Tf, Td, TD, Tm, T*, Tj, TJ,
// ' and " after these (a later registration replaces an earlier one).
#include "common/numeric.h"
#include "pdf_reader/content/interpreter.h"

namespace vorn_pdf_reader {

using vorn_graphics::DisplayElement;

namespace {

ContentResult tx_bt(ContentInterpreter& in, Lexer&) {
  in.in_text_object = true;
  in.gstate.text_matrix = kIdentityMatrix;
  in.gstate.text_line_matrix = kIdentityMatrix;
  return {};
}

ContentResult tx_et(ContentInterpreter& in, Lexer&) {
  in.in_text_object = false;
  std::optional<PsPath> clip = std::move(in.text_clip);
  in.text_clip.reset();
  if (clip && !clip->empty()) in.add_clip(std::move(*clip), vorn_graphics::kNonZero);
  return {};
}

template <double PdfGraphicsState::*Field>
ContentResult tx_number(ContentInterpreter& in, Lexer&) {
  auto v = in.pop_number();
  if (!v) return std::unexpected(std::move(v.error()));
  in.gstate.*Field = *v;
  return {};
}

ContentResult tx_tz(ContentInterpreter& in, Lexer&) {
  auto v = in.pop_number();
  if (!v) return std::unexpected(std::move(v.error()));
  in.gstate.horizontal_scaling = *v / 100.0;
  return {};
}

ContentResult tx_tr(ContentInterpreter& in, Lexer&) {
  auto v = in.pop_number();
  if (!v) return std::unexpected(std::move(v.error()));
  in.gstate.render_mode = vorn_common::sat_cast<std::int32_t>(*v);
  return {};
}

void tx_next_line(ContentInterpreter& in) {
  Matrix6& t = in.gstate.text_line_matrix;
  const double l = in.gstate.leading;
  t = {vorn_common::round10(t[0]), vorn_common::round10(t[1]), vorn_common::round10(t[2]),
       vorn_common::round10(t[3]), vorn_common::round10(t[4] - l * t[2]), vorn_common::round10(t[5] - l * t[3])};
  in.gstate.text_matrix = t;
}

ContentResult tx_quote(ContentInterpreter& in, Lexer&) {
  tx_next_line(in);
  return {};
}

ContentResult tx_double_quote(ContentInterpreter& in, Lexer&) {
  const auto& ops = in.operands;
  if (ops.size() < 3) return {};
  in.gstate.word_spacing = ops[ops.size() - 3].number().value_or(0.0);
  in.gstate.char_spacing = ops[ops.size() - 2].number().value_or(0.0);
  tx_next_line(in);
  return {};
}

}  // namespace

namespace content_ops {

void register_text_state_operators(ContentOperatorTable& t) {
  t.set(ContentOp::BT, tx_bt);
  t.set(ContentOp::ET, tx_et);
  t.set(ContentOp::Tc, tx_number<&PdfGraphicsState::char_spacing>);
  t.set(ContentOp::Tw, tx_number<&PdfGraphicsState::word_spacing>);
  t.set(ContentOp::TL, tx_number<&PdfGraphicsState::leading>);
  t.set(ContentOp::Ts, tx_number<&PdfGraphicsState::text_rise>);
  t.set(ContentOp::Tz, tx_tz);
  t.set(ContentOp::Tr, tx_tr);
  t.set(ContentOp::quote, tx_quote);
  t.set(ContentOp::double_quote, tx_double_quote);
}

}  // namespace content_ops
}  // namespace vorn_pdf_reader
