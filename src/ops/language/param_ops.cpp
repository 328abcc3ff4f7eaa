#include "ops/language/param_ops.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "ops/op_helpers.h"

namespace vorn_ops::param_ops {

using vorn_core::DictKey;

namespace {

// A stack limit from a user parameter: an integer above 0, capped.
std::optional<std::size_t> param_limit(const Context& ctx, std::string_view key) {
  const auto name = ctx.names.find(key);
  if (!name) return std::nullopt;
  const auto v = ctx.dicts.get(ctx.well_known_dicts.user_params, *name);
  if (!v || !v->is(ObjType::Integer) || v->as_int() <= 0) return std::nullopt;
  return std::min(static_cast<std::size_t>(v->as_int()), kMaxStackLimit);
}

bool param_value_accepted(const PsObject& v) {
  switch (v.type()) {
    case ObjType::Boolean:
    case ObjType::Integer:
    case ObjType::Name:
    case ObjType::String:
      return true;
    default:
      return false;
  }
}

// A new local dictionary (not stamped with a save level, so restore never
// counts it as newer) holding the source's entries, less the passwords.
PsObject param_copy(Context& ctx, EntityId source, std::string_view name, bool skip_passwords) {
  const EntityId copy = ctx.dicts.allocate(ctx.dicts.max_length(source), name);
  std::vector<std::pair<DictKey, PsObject>> entries;
  ctx.dicts.entry(source).map.for_each([&](const DictKey& k, const PsObject& v) {
    if (skip_passwords && k.kind() == 0 && ctx.is_password_param(std::get<DictKey::Name>(k.v).id)) return;
    entries.emplace_back(k, v);
  });
  for (const auto& [k, v] : entries) ctx.dicts.put(copy, k, v);
  return PsObject::dict(copy);
}

Status push_param_dict(Context& ctx, EntityId source, std::string_view name, bool skip_passwords) {
  if (!ctx.op_stack.has_room()) return kStackOverflow;
  (void)ctx.op_stack.push(param_copy(ctx, source, name, skip_passwords));
  return kStatusOk;
}

}  // namespace

void apply_stack_limits(Context& ctx) {
  if (const auto n = param_limit(ctx, "MaxOpStack")) ctx.op_stack.set_limit(*n);
  if (const auto n = param_limit(ctx, "MaxExecStack")) ctx.exec_stack.set_limit(*n);
}

Status op_setuserparams(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject d = ctx.op_stack.peek();
  if (!d.is(ObjType::Dict)) return kTypeCheck;
  std::vector<std::pair<DictKey, PsObject>> entries;
  bool valid = true;
  ctx.dicts.entry(d.entity()).map.for_each([&](const DictKey& k, const PsObject& v) {
    if (k.kind() != 0 || !param_value_accepted(v)) valid = false;
    entries.emplace_back(k, v);
  });
  if (!valid) return kTypeCheck;
  const EntityId up = ctx.well_known_dicts.user_params;
  // Only the parameters that exist are changed; the rest is ignored.
  std::erase_if(entries, [&](const auto& e) { return !ctx.dicts.known(up, e.first); });
  if (!entries.empty())
    if (auto r = ctx.cow_check_dict(up); !r) return fail(r.error());
  ctx.op_stack.pop_n(1);
  for (const auto& [k, v] : entries) ctx.dicts.put(up, k, v);
  apply_stack_limits(ctx);
  return kStatusOk;
}

Status op_currentuserparams(Context& ctx) {
  return push_param_dict(ctx, ctx.well_known_dicts.user_params, "userparams_copy", false);
}

Status op_setsystemparams(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  if (!ctx.op_stack.peek().is(ObjType::Dict)) return kTypeCheck;
  ctx.op_stack.pop_n(1);
  return kStatusOk;
}

Status op_currentsystemparams(Context& ctx) {
  return push_param_dict(ctx, ctx.well_known_dicts.system_params, "sysparams_copy", true);
}

Status op_setdevparams(Context& ctx) {
  if (ctx.op_stack.size() < 2) return kStackUnderflow;
  if (!ctx.op_stack.peek(0).is(ObjType::Dict) || !ctx.op_stack.peek(1).is(ObjType::String)) return kTypeCheck;
  ctx.op_stack.pop_n(2);
  return kStatusOk;
}

Status op_currentdevparams(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  if (!ctx.op_stack.peek().is(ObjType::String)) return kTypeCheck;
  ctx.op_stack.peek_mut() = PsObject::dict(ctx.dicts.allocate(5, "devparams"));
  return kStatusOk;
}

Status op_currentdistillerparams(Context& ctx) {
  if (!ctx.op_stack.has_room()) return kStackOverflow;
  const EntityId d = ctx.dicts.allocate(8, "distillerparams");
  ctx.dicts.put(d, ctx.names.intern("CoreDistVersion"), PsObject::integer(4000));
  ctx.dicts.put(d, ctx.names.intern("CompatibilityLevel"), PsObject::real(1.7));
  (void)ctx.op_stack.push(PsObject::dict(d));
  return kStatusOk;
}

namespace {
constexpr OpDef kParamDefinitions[] = {
    {"setuserparams", op_setuserparams},
    {"currentuserparams", op_currentuserparams},
    {"setsystemparams", op_setsystemparams},
    {"currentsystemparams", op_currentsystemparams},
    {"setdevparams", op_setdevparams},
    {"currentdevparams", op_currentdevparams},
};
constexpr OpDef kPdfAuthoringDefinitions[] = {
    {"setdistillerparams", op_setsystemparams},
    {"currentdistillerparams", op_currentdistillerparams},
};
}  // namespace

std::span<const OpDef> definitions() { return kParamDefinitions; }
std::span<const OpDef> pdf_authoring_definitions() { return kPdfAuthoringDefinitions; }

}  // namespace vorn_ops::param_ops
