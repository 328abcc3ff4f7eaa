// show, ashow, widthshow, awidthshow, kshow and cshow: operand checks, then
// the show engine.

#include <vector>

#include "ops/op_support.h"
#include "ops/text/show_ops.h"

namespace vorn_ops::show_ops {

namespace {

constexpr Status kNoCurrentPoint = fail(PsError::NoCurrentPoint);

// The checks every show operator makes on its string (the top operand).
Status check_string(const Context& ctx, std::size_t operands) {
  if (ctx.op_stack.size() < operands) return kStackUnderflow;
  const PsObject s = ctx.op_stack.peek();
  if (!s.is(ObjType::String)) return kTypeCheck;
  if (!s.readable()) return kInvalidAccess;
  return kStatusOk;
}

bool numbers_at(const Context& ctx, std::initializer_list<std::size_t> depths) {
  for (std::size_t d : depths)
    if (!ctx.op_stack.peek(d).is_number()) return false;
  return true;
}

// A width character read as an unsigned value: at most 255.
bool byte_char(const PsObject& c) { return static_cast<std::uint32_t>(c.as_int()) <= 255; }

std::vector<std::uint8_t> string_copy(const Context& ctx, const PsObject& s) {
  const auto b = ctx.strings.view(s);
  return {b.begin(), b.end()};
}

Status op_show(Context& ctx) {
  VORN_TRY(check_string(ctx, 1));
  if (!ctx.gstate.current_point) return kNoCurrentPoint;
  const auto codes = string_copy(ctx, ctx.op_stack.peek());
  ctx.op_stack.pop_n(1);
  return render_show(ctx, codes, -1, 0, 0, 0, 0);
}

Status op_ashow(Context& ctx) {
  VORN_TRY(check_string(ctx, 3));
  if (!numbers_at(ctx, {1, 2})) return kTypeCheck;
  if (!ctx.gstate.current_point) return kNoCurrentPoint;
  const auto codes = string_copy(ctx, ctx.op_stack.peek());
  const double ay = ctx.op_stack.peek(1).number();
  const double ax = ctx.op_stack.peek(2).number();
  ctx.op_stack.pop_n(3);
  return render_show(ctx, codes, -1, ax, ay, 0, 0);
}

Status op_widthshow(Context& ctx) {
  VORN_TRY(check_string(ctx, 4));
  const PsObject ch = ctx.op_stack.peek(1);
  if (!ch.is(ObjType::Integer) || !numbers_at(ctx, {2, 3})) return kTypeCheck;
  if (!byte_char(ch)) return kRangeCheck;
  if (!ctx.gstate.current_point) return kNoCurrentPoint;
  const auto codes = string_copy(ctx, ctx.op_stack.peek());
  const double cy = ctx.op_stack.peek(2).number();
  const double cx = ctx.op_stack.peek(3).number();
  ctx.op_stack.pop_n(4);
  return render_show(ctx, codes, ch.as_int(), 0, 0, cx, cy);
}

Status op_awidthshow(Context& ctx) {
  VORN_TRY(check_string(ctx, 6));
  if (!numbers_at(ctx, {1, 2})) return kTypeCheck;
  const PsObject ch = ctx.op_stack.peek(3);
  if (!ch.is(ObjType::Integer) || !numbers_at(ctx, {4, 5})) return kTypeCheck;
  if (!byte_char(ch)) return kRangeCheck;
  if (!ctx.gstate.current_point) return kNoCurrentPoint;
  const auto codes = string_copy(ctx, ctx.op_stack.peek());
  const double ay = ctx.op_stack.peek(1).number();
  const double ax = ctx.op_stack.peek(2).number();
  const double cy = ctx.op_stack.peek(4).number();
  const double cx = ctx.op_stack.peek(5).number();
  ctx.op_stack.pop_n(6);
  return render_show(ctx, codes, ch.as_int(), ax, ay, cx, cy);
}

bool is_show_procedure(const PsObject& p) {
  return (p.is(ObjType::Array) || p.is(ObjType::PackedArray)) && p.executable();
}

Status op_kshow(Context& ctx) {
  VORN_TRY(check_string(ctx, 2));
  const PsObject proc = ctx.op_stack.peek(1);
  if (!is_show_procedure(proc)) return kTypeCheck;
  if (!ctx.gstate.current_point) return kNoCurrentPoint;
  const auto codes = string_copy(ctx, ctx.op_stack.peek());
  ctx.op_stack.pop_n(2);
  if (codes.empty()) return kStatusOk;
  VORN_TRY(render_show(ctx, std::span(codes).first(1), -1, 0, 0, 0, 0));
  for (std::size_t i = 1; i < codes.size(); ++i) {
    if (!ctx.op_stack.push(PsObject::integer(codes[i - 1])) || !ctx.op_stack.push(PsObject::integer(codes[i])))
      return kStackOverflow;
    if (!ctx.exec_callback) return fail(PsError::Unregistered);
    VORN_TRY(ctx.exec_sync(proc));
    VORN_TRY(render_show(ctx, std::span(codes).subspan(i, 1), -1, 0, 0, 0, 0));
  }
  return kStatusOk;
}

Status op_cshow(Context& ctx) {
  VORN_TRY(check_string(ctx, 2));
  const PsObject proc = ctx.op_stack.peek(1);
  if (!is_show_procedure(proc)) return kTypeCheck;
  if (!ctx.gstate.font) return fail(PsError::InvalidFont);
  const auto codes = string_copy(ctx, ctx.op_stack.peek());
  ctx.op_stack.pop_n(2);
  if (codes.empty()) return kStatusOk;
  if (!ctx.gstate.font->is(ObjType::Dict)) return fail(PsError::InvalidFont);
  const auto type = ctx.dicts.get(ctx.gstate.font->entity(), ctx.well_known(vorn_core::WellKnown::FontType));
  // Composite fonts are cut into characters by their CMaps, not built yet.
  if (type && type->is(ObjType::Integer) && type->as_int() == 0) return fail(PsError::Unregistered);
  for (const std::uint8_t code : codes) {
    if (!ctx.op_stack.has_room(3)) return kStackOverflow;
    (void)ctx.op_stack.push(PsObject::integer(code));
    (void)ctx.op_stack.push(PsObject::real(0.0));
    (void)ctx.op_stack.push(PsObject::real(0.0));
    VORN_TRY(ctx.exec_sync(proc));
  }
  return kStatusOk;
}

constexpr OpDef kDefinitions[] = {
    {"show", op_show},   {"ashow", op_ashow}, {"widthshow", op_widthshow}, {"awidthshow", op_awidthshow},
    {"kshow", op_kshow}, {"cshow", op_cshow},
};

}  // namespace

std::span<const OpDef> definitions() { return kDefinitions; }

}  // namespace vorn_ops::show_ops
