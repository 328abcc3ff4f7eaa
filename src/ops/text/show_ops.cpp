// show, ashow, widthshow, awidthshow, kshow and cshow: operand checks, then
// the show engine.

#include <vector>

#include "common/number_text.h"
#include "common/text.h"
#include "core/graphics_state.h"
#include "ops/op_helpers.h"
#include "ops/text/show_ops.h"

namespace vorn_ops::show_ops {

namespace {
namespace show_operands {

// Implements the PostScript string-showing operators and the operators by which a Type 3 glyph
// procedure declares its width. A show operator checks its operands while they are still on the
// stack, copies the string's bytes, pops, and only then calls render_show or
// render_show_displaced, so a failed check leaves the operands in place. kshow and cshow also run
// a procedure between or for characters, and cshow itself draws nothing. The width operators draw
// nothing either: they leave type3_width and type3_mode in the context. The operators are reached
// through the table that definitions() returns.
constexpr Status kNoCurrentPoint = fail(PsError::NoCurrentPoint);

// The checks every show operator makes on its string (the top operand).
Status check_string(const Context& ctx, std::size_t operands) {
  // The size test comes first and covers the operator's full operand count, so the callers' later
  // peeks at any depth below that count are within the stack.
  if (ctx.op_stack.size() < operands) return kStackUnderflow;
  const PsObject s = ctx.op_stack.peek();
  if (!s.is(ObjType::String)) return kTypeCheck;
  if (!s.readable()) return kInvalidAccess;
  return kStatusOk;
}

// Depth 0 is the top of the stack. The caller must already have checked that the stack reaches the
// deepest entry of the list.
bool numbers_at(const Context& ctx, std::initializer_list<std::size_t> depths) {
  for (std::size_t d : depths)
    if (!ctx.op_stack.peek(d).is_number()) return false;
  return true;
}

// A width character read as an unsigned value: at most 255.
bool byte_char(const PsObject& c) { return static_cast<std::uint32_t>(c.as_int()) <= 255; }

// The operators draw from this copy because PostScript code can run during a show, such as kshow's
// procedure, and may write into the string; the codes stay those of the call.
std::vector<std::uint8_t> string_copy(const Context& ctx, const PsObject& s) {
  const auto b = ctx.strings.view(s);
  return {b.begin(), b.end()};
}

}  // namespace show_operands

Status op_show(Context& ctx) {
  VORN_TRY(show_operands::check_string(ctx, 1));
  if (!ctx.gstate.current_point) return show_operands::kNoCurrentPoint;
  const auto codes = show_operands::string_copy(ctx, ctx.op_stack.peek());
  ctx.op_stack.pop_n(1);
  return render_show(ctx, codes, -1, 0, 0, 0, 0);
}

Status op_ashow(Context& ctx) {
  VORN_TRY(show_operands::check_string(ctx, 3));
  if (!show_operands::numbers_at(ctx, {1, 2})) return kTypeCheck;
  if (!ctx.gstate.current_point) return show_operands::kNoCurrentPoint;
  const auto codes = show_operands::string_copy(ctx, ctx.op_stack.peek());
  // Operands lie in reverse of the order they were pushed: in "1 0 (ab) ashow" the string is at
  // depth 0, ay = 0 at depth 1 and ax = 1 at depth 2.
  const double ay = ctx.op_stack.peek(1).number();
  const double ax = ctx.op_stack.peek(2).number();
  ctx.op_stack.pop_n(3);
  return render_show(ctx, codes, -1, ax, ay, 0, 0);
}

Status op_widthshow(Context& ctx) {
  VORN_TRY(show_operands::check_string(ctx, 4));
  const PsObject ch = ctx.op_stack.peek(1);
  if (!ch.is(ObjType::Integer) || !show_operands::numbers_at(ctx, {2, 3})) return kTypeCheck;
  // The unsigned cast in byte_char turns -1 into 4294967295, so negatives fail along with values
  // above 255. A width character of -1 thus cannot reach render_show, where it means none.
  if (!show_operands::byte_char(ch)) return kRangeCheck;
  if (!ctx.gstate.current_point) return show_operands::kNoCurrentPoint;
  const auto codes = show_operands::string_copy(ctx, ctx.op_stack.peek());
  const double cy = ctx.op_stack.peek(2).number();
  const double cx = ctx.op_stack.peek(3).number();
  ctx.op_stack.pop_n(4);
  return render_show(ctx, codes, ch.as_int(), 0, 0, cx, cy);
}

Status op_awidthshow(Context& ctx) {
  VORN_TRY(show_operands::check_string(ctx, 6));
  if (!show_operands::numbers_at(ctx, {1, 2})) return kTypeCheck;
  // The operands are cx cy char ax ay string, so the character is at depth 3, between the pair
  // added at every glyph (depths 1 and 2) and the pair for this character alone (depths 4 and 5).
  const PsObject ch = ctx.op_stack.peek(3);
  if (!ch.is(ObjType::Integer) || !show_operands::numbers_at(ctx, {4, 5})) return kTypeCheck;
  if (!show_operands::byte_char(ch)) return kRangeCheck;
  if (!ctx.gstate.current_point) return show_operands::kNoCurrentPoint;
  const auto codes = show_operands::string_copy(ctx, ctx.op_stack.peek());
  const double ay = ctx.op_stack.peek(1).number();
  const double ax = ctx.op_stack.peek(2).number();
  const double cy = ctx.op_stack.peek(4).number();
  const double cx = ctx.op_stack.peek(5).number();
  ctx.op_stack.pop_n(6);
  return render_show(ctx, codes, ch.as_int(), ax, ay, cx, cy);
}

// A literal array is refused: only an executable array or packed array counts as a procedure.
bool is_show_procedure(const PsObject& p) {
  return (p.is(ObjType::Array) || p.is(ObjType::PackedArray)) && p.executable();
}

Status op_kshow(Context& ctx) {
  VORN_TRY(show_operands::check_string(ctx, 2));
  const PsObject proc = ctx.op_stack.peek(1);
  if (!is_show_procedure(proc)) return kTypeCheck;
  if (!ctx.gstate.current_point) return show_operands::kNoCurrentPoint;
  const auto codes = show_operands::string_copy(ctx, ctx.op_stack.peek());
  ctx.op_stack.pop_n(2);
  // An empty string runs no procedure, and returning here also keeps first(1) below within bounds.
  if (codes.empty()) return kStatusOk;
  VORN_TRY(render_show(ctx, std::span(codes).first(1), -1, 0, 0, 0, 0));
  // The procedure runs between neighbours, one time fewer than there are codes. For (abc), a is
  // drawn, the procedure gets 97 98, b is drawn, it gets 98 99, and c is drawn. Each code has its
  // own render_show call, so a font or current point the procedure changes applies to the next
  // glyph.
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
  VORN_TRY(show_operands::check_string(ctx, 2));
  const PsObject proc = ctx.op_stack.peek(1);
  if (!is_show_procedure(proc)) return kTypeCheck;
  // A font is required here but no current point, since this operator places no glyph itself.
  if (!ctx.gstate.font) return fail(PsError::InvalidFont);
  const auto codes = show_operands::string_copy(ctx, ctx.op_stack.peek());
  ctx.op_stack.pop_n(2);
  if (codes.empty()) return kStatusOk;
  if (!ctx.gstate.font->is(ObjType::Dict)) return fail(PsError::InvalidFont);
  // The font and its type are read once, before any procedure runs, so a procedure that selects
  // another font does not change how the string is split.
  const EntityId font = ctx.gstate.font->entity();
  const auto type = ctx.dicts.get(font, ctx.well_known(vorn_core::WellKnown::FontType));
  std::vector<std::uint32_t> characters;
  // FontType 0 is a composite font, where one character may take several bytes, so its string goes
  // through the CMap; for other fonts each byte is a character.
  if (type && type->is(ObjType::Integer) && type->as_int() == 0) {
    for (const DecodedChar& c : decode_cmap_bytes(ctx, font, codes)) characters.push_back(static_cast<std::uint32_t>(c.code));
  } else {
    characters.assign(codes.begin(), codes.end());
  }
  const bool composite = type && type->is(ObjType::Integer) && type->as_int() == 0;
  for (const std::uint32_t code : characters) {
    // Room for all three values is checked at once, so the pushes below cannot fail halfway and
    // their results can be dropped.
    if (!ctx.op_stack.has_room(3)) return kStackOverflow;
    (void)ctx.op_stack.push(PsObject::integer(static_cast<std::int32_t>(code)));
    (void)ctx.op_stack.push(PsObject::real(0.0));
    (void)ctx.op_stack.push(PsObject::real(0.0));
    if (!composite) {
      VORN_TRY(ctx.exec_sync(proc));
      continue;
    }
    // A show in the procedure draws this character, whatever its string.
    ctx.cshow_pending = code;
    const Status s = ctx.exec_sync(proc);
    // Reset before the status is looked at, so that a procedure ending in an error does not leave
    // its character pending for a later show.
    ctx.cshow_pending.reset();
    VORN_TRY(s);
  }
  return kStatusOk;
}

// ---- The displaced shows ----

Status op_displaced(Context& ctx, int mode) {
  if (ctx.op_stack.size() < 2) return kStackUnderflow;
  const PsObject s = ctx.op_stack.peek(1);
  if (!s.is(ObjType::String)) return kTypeCheck;
  if (!s.readable()) return kInvalidAccess;
  // The numbers are the top operand and the string lies below them, the reverse of kshow, which is
  // why check_string is not used here.
  auto numbers = extract_displacements(ctx, ctx.op_stack.peek());
  if (!numbers) return fail(numbers.error());
  if (!ctx.gstate.current_point) return show_operands::kNoCurrentPoint;
  const auto codes = show_operands::string_copy(ctx, s);
  // Counted in characters of the current font, not bytes: three characters need 3 numbers for
  // xshow or yshow and 6 for xyshow. Surplus numbers are accepted.
  const std::size_t needed = get_char_count(ctx, codes) * (mode == 2 ? 2 : 1);
  if (numbers->size() < needed) return kRangeCheck;
  ctx.op_stack.pop_n(2);
  return render_show_displaced(ctx, codes, *numbers, mode);
}

Status op_xshow(Context& ctx) { return op_displaced(ctx, 0); }
Status op_yshow(Context& ctx) { return op_displaced(ctx, 1); }
Status op_xyshow(Context& ctx) { return op_displaced(ctx, 2); }

// ---- The cache-device operators ----

Status op_setcachedevice(Context& ctx) {
  if (ctx.op_stack.size() < 6) return kStackUnderflow;
  if (!ctx.op_stack.peek(5).is_number() || !ctx.op_stack.peek(4).is_number()) return kTypeCheck;
  // The width was pushed before the bounding box, so of the six operands wx is the deepest, at 5,
  // and wy is at 4.
  const double wx = ctx.op_stack.peek(5).number(), wy = ctx.op_stack.peek(4).number();
  ctx.op_stack.pop_n(6);
  ctx.type3_width = std::array<double, 2>{wx, wy};
  ctx.type3_mode = 0;
  return kStatusOk;
}

Status op_setcachedevice2(Context& ctx) {
  if (ctx.op_stack.size() < 10) return kStackUnderflow;
  // All ten operands are checked before any is popped; the width pair read below is the deepest,
  // at depths 9 and 8.
  for (std::size_t d = 0; d < 10; ++d)
    if (!ctx.op_stack.peek(d).is_number()) return kTypeCheck;
  const double wx = ctx.op_stack.peek(9).number(), wy = ctx.op_stack.peek(8).number();
  ctx.op_stack.pop_n(10);
  ctx.type3_width = std::array<double, 2>{wx, wy};
  ctx.type3_mode = 0;
  return kStatusOk;
}

Status op_setcharwidth(Context& ctx) {
  if (ctx.op_stack.size() < 2) return kStackUnderflow;
  if (!ctx.op_stack.peek().is_number() || !ctx.op_stack.peek(1).is_number()) return kTypeCheck;
  const double wx = ctx.op_stack.peek(1).number(), wy = ctx.op_stack.peek().number();
  ctx.op_stack.pop_n(2);
  ctx.type3_width = std::array<double, 2>{wx, wy};
  // Mode 1 sets this operator apart from the two cache-device operators, which store 0.
  ctx.type3_mode = 1;
  return kStatusOk;
}

constexpr OpDef kDefinitions[] = {
    {"show", op_show},   {"ashow", op_ashow}, {"widthshow", op_widthshow}, {"awidthshow", op_awidthshow},
    {"kshow", op_kshow}, {"cshow", op_cshow},   {"xshow", op_xshow},         {"yshow", op_yshow},
    {"xyshow", op_xyshow}, {"setcachedevice", op_setcachedevice}, {"setcachedevice2", op_setcachedevice2},
    {"setcharwidth", op_setcharwidth},
};

}  // namespace

std::span<const OpDef> definitions() { return kDefinitions; }

// Fails with TypeCheck at the first element or piece that is not a number. An empty array or
// string gives an empty list, not an error.
std::expected<std::vector<double>, PsError> extract_displacements(const Context& ctx, const PsObject& numbers) {
  std::vector<double> out;
  if (numbers.is(ObjType::Array) || numbers.is(ObjType::PackedArray)) {
    const auto elements = ctx.arrays.view(numbers);
    out.reserve(elements.size());
    for (const PsObject& e : elements) {
      if (!e.is_number()) return std::unexpected(PsError::TypeCheck);
      out.push_back(e.number());
    }
    return out;
  }
  if (!numbers.is(ObjType::String)) return std::unexpected(PsError::TypeCheck);
  const auto bytes = ctx.strings.view(numbers);
  if (!vorn_common::is_valid_utf8(bytes)) return std::unexpected(PsError::TypeCheck);
  std::size_t start = 0;
  // Parses the bytes from start up to end. An empty piece counts as success and adds nothing, so
  // leading, trailing and repeated white space yield no numbers.
  const auto piece = [&](std::size_t end) -> bool {
    if (end == start) return true;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()) + start, end - start);
    const auto v = vorn_common::parse_real(text);
    if (!v) return false;
    out.push_back(*v);
    return true;
  };
  for (std::size_t i = 0; i < bytes.size();) {
    const auto cp = vorn_common::decode_utf8(bytes, i);
    // White space may be several bytes long in UTF-8, and start must skip all of them. The
    // fallback of 1 keeps the loop advancing.
    const std::size_t len = cp ? cp->second : 1;
    if (cp && vorn_common::is_unicode_white_space(cp->first)) {
      if (!piece(i)) return std::unexpected(PsError::TypeCheck);
      start = i + len;
    }
    i += len;
  }
  // The last number has no white space after it to end it. In "10 -2.5" the loop takes 10 at i = 2
  // and sets start to 3; this call takes -2.5.
  if (!piece(bytes.size())) return std::unexpected(PsError::TypeCheck);
  return out;
}

}  // namespace vorn_ops::show_ops
