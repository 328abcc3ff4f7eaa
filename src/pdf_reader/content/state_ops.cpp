// q, Q and the line-state operators.
#include "common/numeric.h"
#include "pdf_reader/content/interpreter.h"

namespace vorn_pdf_reader {

ContentResult ContentInterpreter::op_cm() {
  double m[6];
  if (auto ok = get_numbers(6, m); !ok) return ok;
  gstate.ctm = graphics_state::concat({m[0], m[1], m[2], m[3], m[4], m[5]}, gstate.ctm);
  return {};
}

ContentResult ContentInterpreter::op_ri() {
  if (operands.empty()) return {};
  const Bytes* n = operands.back().name();
  if (!n) return {};
  gstate.rendering_intent = content::rendering_intent_from_name(n->view());
  return {};
}

ContentResult ContentInterpreter::op_d() {
  if (operands.size() < 2) return {};
  const auto phase = operands.back().number();
  const Operand& arr = operands[operands.size() - 2];
  gstate.dash_phase = phase.value_or(0.0);
  if (const PdfArray* a = arr.array()) gstate.dash_array = objects::array_numbers(*a);
  else gstate.dash_array.clear();
  return {};
}

namespace {

using content::fail;

namespace state_operators {

ContentResult op_q(ContentInterpreter& in, Lexer&) {
  // Past the cap a `q` is only counted, so that its `Q` pops nothing.
  if (in.gstate_stack.size() >= ContentInterpreter::kMaxGstateDepth) {
    ++in.gstate_overflow;
    return {};
  }
  // The copy costs what it holds: a long dash array or a pending clip
  // copied by every q would otherwise make a short stream run for ever.
  (void)in.count_work(in.gstate.dash_array.size() + (in.gstate.pending_clip ? in.gstate.pending_clip->path.size() : 0));
  in.gstate_stack.push_back(in.gstate);
  return {};
}

ContentResult op_big_q(ContentInterpreter& in, Lexer&) {
  if (in.gstate_overflow > 0) {
    --in.gstate_overflow;
    return {};
  }
  // A nested run never pops the states of the content that called it.
  if (in.gstate_stack.size() <= in.gstate_floor) return {};
  content::restore_gstate(in, true);
  return {};
}

ContentResult op_cm(ContentInterpreter& in, Lexer&) { return in.op_cm(); }
ContentResult op_ri(ContentInterpreter& in, Lexer&) { return in.op_ri(); }
ContentResult op_d(ContentInterpreter& in, Lexer&) { return in.op_d(); }

template <double PdfGraphicsState::*Field>
ContentResult op_number(ContentInterpreter& in, Lexer&) {
  auto v = in.pop_number();
  if (!v) return std::unexpected(std::move(v.error()));
  in.gstate.*Field = *v;
  return {};
}

template <std::uint8_t PdfGraphicsState::*Field>
ContentResult op_style(ContentInterpreter& in, Lexer&) {
  auto v = in.pop_number();
  if (!v) return std::unexpected(std::move(v.error()));
  const auto i = vorn_common::sat_cast<std::int32_t>(*v);
  if (i >= 0 && i <= 2) in.gstate.*Field = static_cast<std::uint8_t>(i);
  return {};
}

}  // namespace state_operators
}  // namespace

namespace content_ops {

void register_state_operators(ContentOperatorTable& t) {
  t.set(ContentOp::q, state_operators::op_q);
  t.set(ContentOp::Q, state_operators::op_big_q);
  t.set(ContentOp::cm, state_operators::op_cm);
  t.set(ContentOp::w, state_operators::op_number<&PdfGraphicsState::line_width>);
  t.set(ContentOp::M, state_operators::op_number<&PdfGraphicsState::miter_limit>);
  t.set(ContentOp::i, state_operators::op_number<&PdfGraphicsState::flatness>);
  t.set(ContentOp::J, state_operators::op_style<&PdfGraphicsState::line_cap>);
  t.set(ContentOp::j, state_operators::op_style<&PdfGraphicsState::line_join>);
  t.set(ContentOp::d, state_operators::op_d);
  t.set(ContentOp::ri, state_operators::op_ri);
}

}  // namespace content_ops
}  // namespace vorn_pdf_reader
