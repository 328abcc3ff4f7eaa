// Running the glyph procedure of a Type 3 font for one code or glyph name:
// what show, the displaced shows, glyphshow, charpath and stringwidth share.

#include <algorithm>

#include "core/context_graphics.h"
#include "core/graphics_state.h"
#include "graphics/display_list.h"
#include "graphics/font_capture_holder.h"
#include "graphics/device.h"
#include "ops/graphics/graphics_state_ops.h"
#include "ops/text/glyph_sources.h"

namespace vorn_ops::show_ops::glyph_sources {

using vorn_core::WellKnown;

namespace {
namespace type3_running {

constexpr Status kInvalidFont = fail(PsError::InvalidFont);

// Runs an operator of systemdict by name.
Status run_system_operator(Context& ctx, std::string_view name) {
  // The lookup goes straight to systemdict, so a program that redefines gsave or translate in its
  // own dictionaries does not change how a glyph is run.
  const auto op = ctx.dicts.get(ctx.well_known_dicts.systemdict, ctx.names.intern(name));
  if (!op) return fail(PsError::Undefined);
  return ctx.exec_sync(*op);
}

// A missing key, a literal array and an object of another type are all refused, so callers can
// pass a dictionary lookup unchecked.
bool is_glyph_procedure(const std::optional<PsObject>& p) {
  return p && (p->is(ObjType::Array) || p->is(ObjType::PackedArray)) && p->executable();
}

// The declaration fields belong to the innermost glyph run: a glyph
// procedure that shows Type 3 text itself, after declaring its own width,
// must find that declaration again when the inner show returns.
class Type3DeclarationScope {
 public:
  // The outer run's declaration is copied first and then cleared, so declared() reports only what
  // this run sets. Mode starts at 2, which declared() does not count as the mode 0 case.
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

  // Call this while the scope is alive, since the destructor puts the outer declaration back. A
  // procedure that declared no width yields 0, 0.
  Type3Run declared() const {
    return {ctx_.type3_width.value_or(std::array<double, 2>{0, 0}), ctx_.type3_mode == 0};
  }

 private:
  Context& ctx_;
  std::optional<std::array<double, 2>> width_;
  std::optional<std::array<double, 4>> vmetrics_;
  std::uint8_t mode_;
};

}  // namespace type3_running
}  // namespace

namespace {
namespace type3_running {

std::expected<Matrix, PsError> type3_matrix(const Context& ctx, EntityId font) {
  const auto fm = ctx.dicts.get(font, ctx.well_known(WellKnown::FontMatrix));
  // Six elements are the minimum; further ones are ignored. A font whose first six are not all
  // numbers is an invalid font, not a type error.
  if (!fm || !fm->is(ObjType::Array) || fm->view_length() < 6) return std::unexpected(PsError::InvalidFont);
  const auto e = ctx.arrays.view(*fm);
  if (!std::all_of(e.begin(), e.begin() + 6, [](const PsObject& v) { return v.is_number(); }))
    return std::unexpected(PsError::InvalidFont);
  return Matrix{e[0].number(), e[1].number(), e[2].number(), e[3].number(), e[4].number(), e[5].number()};
}

// gsave, newpath, the origin at the pen, the matrices, the procedure with
// the font and the selector (a code or a name), grestore.
std::expected<Type3Run, Status> run_glyph_procedure(Context& ctx, const Type3Font& font, const PsObject& procedure,
                                                    const PsObject& selector, std::optional<Pen> pen,
                                                    const std::optional<Matrix>& parents) {
  // This comes before the first operator so that every early error return below also restores the
  // outer declaration.
  Type3DeclarationScope declaration(ctx);
  // Turns a status into an empty optional to go on, or the failure to hand back, so each operator
  // can be run and tested in one line.
  const auto step = [&](Status s) -> std::optional<Status> {
    if (vorn_core::failed(s)) return s;
    return std::nullopt;
  };
  if (auto e = step(run_system_operator(ctx, "gsave"))) return std::unexpected(*e);
  // The procedure builds its glyph from an empty path: the path of the
  // show's caller (left by charpath, say) is not painted with it.
  if (auto e = step(run_system_operator(ctx, "newpath"))) return std::unexpected(*e);
  if (pen) {
    // Room for both operands is checked up front, which is why the results of the two pushes can
    // be dropped.
    if (!ctx.op_stack.has_room(2)) return std::unexpected(kStackOverflow);
    (void)ctx.op_stack.push(PsObject::real(pen->x));
    (void)ctx.op_stack.push(PsObject::real(pen->y));
    if (auto e = step(run_system_operator(ctx, "translate"))) return std::unexpected(*e);
  }
  // The parents' matrix comes after the move to the pen and before FontMatrix, so the pen position
  // itself is not transformed by it.
  if (parents) ctx.gstate.ctm = ctx.gstate.ctm.multiply(*parents);
  // The array is read from the font again because concat takes it from the operand stack. The
  // font_matrix field would not do: type3_font leaves it as identity when no matrix was asked for.
  const auto fm = ctx.dicts.get(font.font.entity(), ctx.well_known(WellKnown::FontMatrix));
  if (!fm) return std::unexpected(kInvalidFont);
  if (!ctx.op_stack.push(*fm)) return std::unexpected(kStackOverflow);
  if (auto e = step(run_system_operator(ctx, "concat"))) return std::unexpected(*e);
  // The procedure finds the selector on top of the stack and the font dictionary beneath it.
  if (!ctx.op_stack.has_room(2)) return std::unexpected(kStackOverflow);
  (void)ctx.op_stack.push(font.font);
  (void)ctx.op_stack.push(selector);
  if (auto e = step(ctx.exec_sync(procedure))) return std::unexpected(*e);
  if (auto e = step(run_system_operator(ctx, "grestore"))) return std::unexpected(*e);
  return declaration.declared();
}

}  // namespace type3_running
}  // namespace

// Prepares a font for showing by code, so BuildChar is required and build_glyph stays empty.
// Without need_matrix, FontMatrix is not checked and font_matrix is only a placeholder identity.
std::expected<Type3Font, PsError> type3_font(const Context& ctx, const PsObject& font_obj, bool need_matrix) {
  const EntityId font = font_obj.entity();
  const auto build_char = ctx.dicts.get(font, ctx.well_known(WellKnown::BuildChar));
  if (!type3_running::is_glyph_procedure(build_char)) return std::unexpected(PsError::InvalidFont);
  Type3Font t{font_obj, *build_char, std::nullopt, Matrix::identity()};
  if (!need_matrix) return t;
  auto m = type3_running::type3_matrix(ctx, font);
  if (!m) return std::unexpected(m.error());
  t.font_matrix = *m;
  return t;
}

// Prepares a font for showing by name, where either procedure is enough and FontMatrix is always
// checked.
std::expected<Type3Font, PsError> type3_font_by_name(const Context& ctx, const PsObject& font_obj) {
  const EntityId font = font_obj.entity();
  const auto build_glyph = ctx.dicts.get(font, ctx.well_known(WellKnown::BuildGlyph));
  const auto build_char = ctx.dicts.get(font, ctx.well_known(WellKnown::BuildChar));
  const bool by_glyph = type3_running::is_glyph_procedure(build_glyph);
  if (!by_glyph && !type3_running::is_glyph_procedure(build_char)) return std::unexpected(PsError::InvalidFont);
  auto m = type3_running::type3_matrix(ctx, font);
  if (!m) return std::unexpected(m.error());
  // BuildChar can be null here only when BuildGlyph is present. run_build_glyph then takes its
  // first branch and does not reach the null procedure.
  return Type3Font{font_obj, type3_running::is_glyph_procedure(build_char) ? *build_char : PsObject::null(),
                   by_glyph ? build_glyph : std::nullopt, *m};
}

std::expected<Type3Run, Status> run_build_char(Context& ctx, const Type3Font& font, std::uint8_t code,
                                               std::optional<Pen> pen, const std::optional<Matrix>& parents) {
  return type3_running::run_glyph_procedure(ctx, font, font.build_char, PsObject::integer(code), pen, parents);
}

// BuildGlyph gets the name itself. Without it the name is turned back into a code through Encoding
// and BuildChar runs; the lowest code wins, so a name at 65 and 200 runs as 65.
std::expected<Type3Run, Status> run_build_glyph(Context& ctx, const Type3Font& font, NameId name,
                                                std::optional<Pen> pen) {
  if (font.build_glyph)
    return type3_running::run_glyph_procedure(ctx, font, *font.build_glyph, PsObject::name(name), pen, {});
  const auto encoding = ctx.dicts.get(font.font.entity(), ctx.well_known(WellKnown::Encoding));
  if (encoding && encoding->is_array_like()) {
    const auto names = ctx.arrays.view(*encoding);
    // The limit of 256 keeps the cast to an 8-bit code exact even for a longer Encoding. Entries
    // that are not names are passed over.
    for (std::size_t code = 0; code < std::min<std::size_t>(names.size(), 256); ++code)
      if (names[code].is(ObjType::Name) && names[code].as_name() == name)
        return run_build_char(ctx, font, static_cast<std::uint8_t>(code), pen);
  }
  return std::unexpected(fail(PsError::Undefined));
}

// Call this after the run's Text element was added and before its first glyph procedure. Notes are
// taken only when the device has a font capture holder and exactly one element, a Text, was added
// since length_before.
void ProcedureNotes::begin(Context& ctx, std::size_t length_before) {
  active_ = false;
  glyphs_.clear();
  if (!vorn_graphics::font_capture_holder_of(ctx.device.get())) return;
  const vorn_graphics::DisplayList& list = graphics_state_ops::current_display_list(ctx);
  if (list.size() != length_before + 1 || !list.elements[length_before].get_if<vorn_graphics::DisplayElement::Text>())
    return;
  active_ = true;
  // With length_before 10 the Text sits at 10 and the first procedure's elements start at 11. The
  // number of open groups is kept to notice a procedure that leaves one open.
  text_at_ = length_before;
  next_ = length_before + 1;
  frames_ = ctx.group_frames.size();
}

// Call this once after each glyph procedure, in order: the elements added since the previous call
// are credited to this glyph. With next_ at 11 and a list of 14, the glyph gets 3 elements and
// next_ becomes 14.
void ProcedureNotes::glyph(Context& ctx, std::string name, std::array<double, 2> origin, std::array<double, 2> width,
                           bool cached) {
  if (!active_) return;
  vorn_graphics::ProcedureGlyph g;
  g.name = std::move(name);
  g.origin = origin;
  g.width = width;
  g.cached = cached;
  const vorn_graphics::DisplayList& list = graphics_state_ops::current_display_list(ctx);
  // A procedure that left a group open painted into it, not after the
  // Text element.
  if (ctx.group_frames.size() != frames_ || list.size() < next_) {
    // From here the element counts can no longer be matched to glyphs, so later glyphs are not
    // noted and finish() attaches nothing.
    g.complete = false;
    active_ = false;
  } else {
    g.elements = static_cast<std::uint32_t>(list.size() - next_);
    next_ = list.size();
  }
  glyphs_.push_back(std::move(g));
}

void ProcedureNotes::finish(Context& ctx) {
  if (glyphs_.empty()) return;
  // A procedure that failed to keep to the list leaves the run without
  // notes: its elements are drawn as they are.
  if (!active_ || ctx.group_frames.size() != frames_) return;
  // The Text is found again by index, which still names it after the procedures have made the list
  // longer.
  vorn_graphics::DisplayList& list = graphics_state_ops::current_display_list(ctx);
  if (text_at_ >= list.size()) return;
  if (auto* t = list.elements[text_at_].get_if<vorn_graphics::DisplayElement::Text>())
    if (t->params->codes.size() == glyphs_.size()) t->params->glyph_parts_to_set().procedure_glyphs = std::move(glyphs_);
  glyphs_.clear();
  active_ = false;
}

// Gives an empty string when the font has no usable Encoding, the code has no name there, or the
// name has no bytes.
std::string type3_glyph_name(const Context& ctx, EntityId font, std::uint8_t code) {
  const auto encoding = ctx.dicts.get(font, ctx.well_known(WellKnown::Encoding));
  if (!encoding || !encoding->is_array_like()) return {};
  const auto name = encoded_name(ctx, *encoding, code);
  if (!name) return {};
  return std::string(ctx.names.bytes(*name).value_or(""));
}

}  // namespace vorn_ops::show_ops::glyph_sources
