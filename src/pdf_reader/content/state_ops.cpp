// q, Q and the line-state operators, the state stack they keep, and the
// clip elements a state's clip is made of.
#include <memory>
#include <utility>

#include "common/numeric.h"
#include "pdf_reader/content/interpreter.h"

namespace vorn_pdf_reader {

using vorn_graphics::ClipParams;

// ---- the state stack and the clip ----

namespace {
namespace state_stack {

void rebuild_clip_if_changed(ContentInterpreter& in, std::uint32_t replaced_clip_count) {
  if (replaced_clip_count != in.gstate.clip_count) in.restore_clip_from_stack();
}

}  // namespace state_stack
}  // namespace

namespace content {

void restore_gstate(ContentInterpreter& in, bool close_soft_mask) {
  PdfGraphicsState restored = std::move(in.gstate_stack.back());
  in.gstate_stack.pop_back();
  if (close_soft_mask && in.soft_mask_scope && in.gstate.soft_mask_id != restored.soft_mask_id) {
    in.flush_soft_mask();
    ++in.soft_mask_flushes;
  }
  const std::uint32_t clip_count = in.gstate.clip_count;
  Bytes font_name = std::move(in.gstate.font_name);
  const bool font_from_ext_gstate = in.gstate.ext_gstate_font != nullptr;
  in.gstate = std::move(restored);
  state_stack::rebuild_clip_if_changed(in, clip_count);
  if (!close_soft_mask) return;
  // The font is part of the state: the one an ExtGState set comes back as
  // it was, one Tf named is looked up again where another took its place.
  if (in.gstate.ext_gstate_font)
    in.current_font = in.gstate.ext_gstate_font;
  else if (!in.gstate.font_name.empty() && (font_from_ext_gstate || !(in.gstate.font_name == font_name)))
    in.resolve_current_font(in.gstate.font_name);
}

}  // namespace content

void ContentInterpreter::unwind_gstate_stack() {
  gstate_overflow = 0;
  while (gstate_stack.size() > gstate_floor) content::restore_gstate(*this, false);
}

void ContentInterpreter::restore_clip_from_stack() {
  push_init_clip();
  for (const ClipEntry& c : gstate.clip_paths.entries()) {
    ClipParams p;
    p.fill_rule = c.rule;
    push_records(std::move(p), c.path);
  }
}

void ContentInterpreter::add_clip(PsPath clip, FillRule rule) {
  ClipParams p;
  p.fill_rule = rule;
  const vorn_graphics::SharedPath shared(std::move(clip));
  push_records(std::move(p), shared);
  gstate.last_clip_path = shared;
  gstate.clip_paths.push(shared, rule);
  ++gstate.clip_count;
}

void ContentInterpreter::apply_pending_clip() {
  if (!gstate.pending_clip) return;
  PendingClip pc = std::move(*gstate.pending_clip);
  gstate.pending_clip.reset();
  if (pc.path.empty()) return;
  bool only_moves = true;
  for (const auto& s : pc.path)
    if (s.index() != 0) {
      only_moves = false;
      break;
    }
  // A path of lone points encloses nothing: everything is clipped away.
  if (only_moves) pc.path = PsPath{vorn_geometry::MoveTo{0, 0}, vorn_geometry::LineTo{0, 0}, vorn_geometry::ClosePath{}};
  add_clip(std::move(pc.path), pc.rule);
}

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
