// Running the glyph procedure of a Type 3 font for one code: what show,
// the displaced shows and stringwidth share.

#include <algorithm>

#include "ops/text/show_road.h"

namespace vorn_ops::show_ops::road {

namespace {

using vorn_core::WellKnown;

constexpr Status kType3InvalidFont = fail(PsError::InvalidFont);

// Runs an operator of systemdict by name.
Status type3_system_op(Context& ctx, std::string_view name) {
  const auto op = ctx.dicts.get(ctx.well_known_dicts.systemdict, ctx.names.intern(name));
  if (!op) return fail(PsError::Undefined);
  return ctx.exec_sync(*op);
}

bool is_glyph_procedure(const std::optional<PsObject>& p) {
  return p && (p->is(ObjType::Array) || p->is(ObjType::PackedArray)) && p->executable();
}

// The declaration fields belong to the innermost glyph run: a glyph
// procedure that shows Type 3 text itself, after declaring its own width,
// must find that declaration again when the inner show returns.
class Type3DeclarationScope {
 public:
  explicit Type3DeclarationScope(Context& ctx)
      : ctx_(ctx), width_(ctx.type3_width), vmetrics_(ctx.type3_vmetrics), mode_(ctx.type3_mode) {
    ctx.type3_width.reset();
    ctx.type3_vmetrics.reset();
    ctx.type3_mode = 2;
  }
  ~Type3DeclarationScope() {
    ctx_.type3_width = width_;
    ctx_.type3_vmetrics = vmetrics_;
    ctx_.type3_mode = mode_;
  }
  Type3DeclarationScope(const Type3DeclarationScope&) = delete;
  Type3DeclarationScope& operator=(const Type3DeclarationScope&) = delete;

  Type3Run declared() const {
    return {ctx_.type3_width.value_or(std::array<double, 2>{0, 0}), ctx_.type3_mode == 0};
  }

 private:
  Context& ctx_;
  std::optional<std::array<double, 2>> width_;
  std::optional<std::array<double, 4>> vmetrics_;
  std::uint8_t mode_;
};

}  // namespace

std::expected<Type3Font, PsError> type3_font(const Context& ctx, const PsObject& font_obj, bool need_matrix) {
  const EntityId font = font_obj.entity();
  const auto build_char = ctx.dicts.get(font, ctx.well_known(WellKnown::BuildChar));
  if (!is_glyph_procedure(build_char)) return std::unexpected(PsError::InvalidFont);
  Type3Font t{font_obj, *build_char, Matrix::identity()};
  if (!need_matrix) return t;
  const auto fm = ctx.dicts.get(font, ctx.well_known(WellKnown::FontMatrix));
  if (!fm || !fm->is(ObjType::Array) || fm->view_length() < 6) return std::unexpected(PsError::InvalidFont);
  const auto e = ctx.arrays.view(*fm);
  if (!std::all_of(e.begin(), e.begin() + 6, [](const PsObject& v) { return v.is_number(); }))
    return std::unexpected(PsError::InvalidFont);
  t.font_matrix = Matrix{e[0].number(), e[1].number(), e[2].number(), e[3].number(), e[4].number(), e[5].number()};
  return t;
}

std::expected<Type3Run, Status> run_build_char(Context& ctx, const Type3Font& font, std::uint8_t code,
                                               std::optional<Pen> pen) {
  Type3DeclarationScope declaration(ctx);
  const auto step = [&](Status s) -> std::optional<Status> {
    if (vorn_core::failed(s)) return s;
    return std::nullopt;
  };
  if (auto e = step(type3_system_op(ctx, "gsave"))) return std::unexpected(*e);
  if (pen) {
    if (!ctx.op_stack.has_room(2)) return std::unexpected(kStackOverflow);
    (void)ctx.op_stack.push(PsObject::real(pen->x));
    (void)ctx.op_stack.push(PsObject::real(pen->y));
    if (auto e = step(type3_system_op(ctx, "translate"))) return std::unexpected(*e);
  }
  const auto fm = ctx.dicts.get(font.font.entity(), ctx.well_known(WellKnown::FontMatrix));
  if (!fm) return std::unexpected(kType3InvalidFont);
  if (!ctx.op_stack.push(*fm)) return std::unexpected(kStackOverflow);
  if (auto e = step(type3_system_op(ctx, "concat"))) return std::unexpected(*e);
  if (!ctx.op_stack.has_room(2)) return std::unexpected(kStackOverflow);
  (void)ctx.op_stack.push(font.font);
  (void)ctx.op_stack.push(PsObject::integer(code));
  if (auto e = step(ctx.exec_sync(font.build_char))) return std::unexpected(*e);
  if (auto e = step(type3_system_op(ctx, "grestore"))) return std::unexpected(*e);
  return declaration.declared();
}

}  // namespace vorn_ops::show_ops::road
