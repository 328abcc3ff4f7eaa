#include "ops/op_table.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "common/fatal.h"
#include "common/version.h"
#include "ops/color/color_ops.h"
#include "ops/color/halftone_ops.h"
#include "ops/device/page_cycle_ops.h"
#include "ops/device/page_device_ops.h"
#include "ops/font/font_ops.h"
#include "ops/graphics/clip_ops.h"
#include "ops/graphics/graphics_state_ops.h"
#include "ops/graphics/insideness_ops.h"
#include "ops/graphics/matrix_ops.h"
#include "ops/graphics/paint_ops.h"
#include "ops/graphics/path_ops.h"
#include "ops/graphics/path_query_ops.h"
#include "ops/graphics/transparency_ops.h"
#include "ops/graphics/userpath_ops.h"
#include "ops/image/image_ops.h"
#include "ops/io/binary_object_ops.h"
#include "ops/io/file_ops.h"
#include "ops/io/filter_ops.h"
#include "ops/language/array_ops.h"
#include "ops/language/composite_ops.h"
#include "ops/language/control_ops.h"
#include "ops/language/dict_ops.h"
#include "ops/language/math_ops.h"
#include "ops/language/misc_ops.h"
#include "ops/language/misc_ops_job_server.h"
#include "ops/language/misc_ops_system_fonts.h"
#include "ops/language/param_ops.h"
#include "ops/language/relational_ops.h"
#include "ops/language/resource_ops.h"
#include "ops/language/stack_ops.h"
#include "ops/language/string_ops.h"
#include "ops/language/type_ops.h"
#include "ops/language/vm_ops.h"
#include "ops/pdf/pdfmark_ops.h"
#include "ops/shading/shading_ops.h"
#include "ops/text/show_ops.h"


#include "ops/op_helpers.h"

namespace vorn_ops {

namespace {

// Names accepted and ignored: each does nothing (no operand is checked,
// taken or pushed), so that programs written for other devices run on.
constexpr OpDef kIgnoredDefinitions[] = {
    {"break", op_noop}, {"pauseexechistory", op_noop}, {"resumeexechistory", op_noop}, {"letter", op_noop},
    {"legal", op_noop}, {"a4", op_noop}, {"a3", op_noop}, {"b5", op_noop},
};

std::span<const OpDef> ignored_definitions() { return kIgnoredDefinitions; }

using Definitions = std::span<const OpDef> (*)();

// The registration order: each family's names take the next operator
// indices, in the order of its table. A new family goes at the end.
constexpr Definitions kRegistrationOrder[] = {
    stack_ops::definitions,
    math_ops::definitions,
    relational_ops::definitions,
    control_ops::definitions,
    type_ops::definitions,
    dict_ops::definitions,
    composite_ops::definitions,
    array_ops::definitions,
    string_ops::definitions,
    file_ops::definitions,
    filter_ops::definitions,
    binary_object_ops::definitions,
    vm_ops::definitions,
    param_ops::definitions,
    resource_ops::definitions,
    misc_ops::job_server_definitions,
    misc_ops::definitions,
    graphics_state_ops::definitions,
    matrix_ops::definitions,
    path_ops::definitions,
    userpath_ops::definitions,
    transparency_ops::definitions,
    paint_ops::definitions,
    page_device_ops::definitions,
    page_cycle_ops::definitions,
    clip_ops::definitions,
    path_query_ops::definitions,
    insideness_ops::definitions,
    ignored_definitions,
    color_ops::definitions,
    halftone_ops::definitions,
    font_ops::definitions,
    show_ops::definitions,
    image_ops::definitions,
    shading_ops::definitions,
    show_ops::glyph_walk_definitions,
    misc_ops::system_font_definitions,
    // A new family goes here, at the end.
};

// The operators only PDF output mode registers, after all the others.
constexpr Definitions kPdfAuthoringOrder[] = {
    param_ops::pdf_authoring_definitions,
    pdfmark_ops::definitions,
};

struct OperatorTables {
  std::vector<OpDef> builtin;
  std::vector<OpDef> pdf_authoring;
};

[[noreturn]] void table_fault(std::string_view what, std::string_view name) {
  vorn_common::fatal((std::string(what) + ": " + std::string(name)).c_str());
}

// Both orders at once, so that every name is checked against all the
// others: a name defined by two families is a programming error.
OperatorTables make_tables() {
  std::unordered_set<std::string_view> defined;
  auto lay_out = [&](std::span<const Definitions> order) {
    std::vector<OpDef> out;
    for (Definitions segment : order)
      for (const OpDef& d : segment()) {
        if (!defined.insert(d.name).second) table_fault("operator defined twice", d.name);
        out.push_back(d);
      }
    return out;
  };
  OperatorTables t;
  t.builtin = lay_out(kRegistrationOrder);
  t.pdf_authoring = lay_out(kPdfAuthoringOrder);
  return t;
}

const OperatorTables& tables() {
  static const OperatorTables t = make_tables();
  return t;
}

void register_op(Context& ctx, const OpDef& def) {
  if (ctx.operators.size() > 0xFFFF) vorn_common::fatal("operator table full");
  const vorn_core::NameId id = ctx.names.intern(def.name);
  const auto index = static_cast<std::uint16_t>(ctx.operators.size());
  ctx.operators.push_back(vorn_core::OpEntry{def.handler, id});
  ctx.dicts.put(ctx.well_known_dicts.systemdict, id, ctx.operator_object(index));
}

}  // namespace

std::span<const OpDef> builtin_operators() { return tables().builtin; }
std::span<const OpDef> pdf_authoring_operators() { return tables().pdf_authoring; }

Status op_noop(Context&) { return kStatusOk; }

void build_system_dict(Context& ctx) {
  for (const OpDef& d : builtin_operators()) register_op(ctx, d);

  // The operators the loop may perform itself: found by name among the
  // built-ins just registered, whose handlers are the families' own.
  using vorn_core::InlineOp;
#define VORN_INLINE_OPERATOR_ENTRY(a, kind, name) {name, InlineOp::kind},
  constexpr std::pair<std::string_view, InlineOp> kInline[] = {VORN_INLINE_OPERATORS(VORN_INLINE_OPERATOR_ENTRY, 0)};
#undef VORN_INLINE_OPERATOR_ENTRY
  ctx.inline_ops.assign(vorn_core::kOperatorIndexCount, InlineOp::None);
  for (const auto& [name, kind] : kInline) {
    const vorn_core::NameId id = ctx.names.intern(name);
    const auto v = ctx.dicts.get(ctx.well_known_dicts.systemdict, id);
    if (!v || !v->is(ObjType::Operator)) vorn_common::fatal("a built-in operator is missing");
    ctx.inline_ops[v->op_index()] = kind;
    // Its object carries the kind from now on, as every later one made of
    // its index does.
    ctx.dicts.put(ctx.well_known_dicts.systemdict, id, ctx.operator_object(v->op_index()));
  }

  // Until the start-up program installs its own handlers, every error runs
  // '{stop}'.
  const vorn_core::NameId stop = ctx.names.intern("stop");
  for (std::uint8_t code = 0; code <= static_cast<std::uint8_t>(PsError::ConfigurationError); ++code) {
    const PsObject body[] = {PsObject::name(stop, true)};
    auto e = ctx.arrays.allocate_from(body);
    if (!e) vorn_common::fatal("cannot allocate the initial error handlers");
    const PsObject handler = PsObject::array(*e, 0, 1).cvx();
    const std::string_view error = vorn_core::error_name(static_cast<PsError>(code));
    ctx.dicts.put(ctx.well_known_dicts.errordict, ctx.names.intern(error), handler);
  }

  auto v = ctx.strings.allocate_from(vorn_common::kVersion);
  if (!v) vorn_common::fatal("cannot allocate the version string");
  ctx.dicts.put(ctx.well_known_dicts.systemdict, ctx.names.intern("version"),
                PsObject::string(*v, 0, static_cast<std::uint32_t>(vorn_common::kVersion.size())));
}

void register_pdf_authoring_ops(Context& ctx) {
  for (const OpDef& d : pdf_authoring_operators()) register_op(ctx, d);
}

void register_picture_pdfmark(Context& ctx) {
  for (const OpDef& d : pdfmark_ops::picture_definitions()) register_op(ctx, d);
}

}  // namespace vorn_ops
