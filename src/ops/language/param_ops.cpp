/*
 * Reads and writes the interpreter's parameter dictionaries for PostScript programs. A change to
 * the user parameters is checked as a whole, copied into the live dictionary, and then turned into
 * stack limits by re-reading that dictionary. Queries go the other way: they build a new
 * dictionary through one shared helper, so a program never receives the live one. An error is
 * returned before any operand is popped, which leaves the operand stack as the program had it.
 */
#include "ops/language/param_ops.h"

#include <algorithm>
#include <expected>
#include <utility>
#include <vector>

#include "ops/op_helpers.h"

namespace vorn_ops::param_ops {

using vorn_core::DictKey;

namespace {
namespace parameter_values {

// A stack limit from a user parameter: an integer above 0, capped.
std::optional<std::size_t> limit(const Context& ctx, vorn_core::NameId key) {
  const auto v = ctx.dicts.get(ctx.well_known_dicts.user_params, key);
  // Nothing is returned for a missing, non-integer, zero or negative value, and the caller then
  // leaves the limit in force as it is.
  if (!v || !v->is(ObjType::Integer) || v->as_int() <= 0) return std::nullopt;
  // The value is known to be positive here, so the cast cannot wrap. A request for 20000000 yields
  // 16777216.
  return std::min(static_cast<std::size_t>(v->as_int()), kMaxStackLimit);
}

// One value of another type, a real for instance, makes setuserparams refuse the whole dictionary.
bool value_accepted(const PsObject& v) {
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

// A new dictionary in local VM whatever the allocation mode, stamped with
// the innermost save like every object made under it: the restore of that
// save drops it with the rest (its values may be strings no older than the
// save), and it never holds the store's floor up. VMError, with nothing
// made, when the budget has no room for it and `entries` keys.
std::expected<EntityId, PsError> new_parameter_dict(Context& ctx, std::uint32_t capacity, std::size_t entries,
                                                    std::string_view name) {
  // Room for the keys is asked for together with the dictionary because the callers put them
  // afterwards without looking for a failure.
  if (!ctx.dicts.room_for_dict(capacity, false, entries)) return std::unexpected(PsError::VMError);
  return ctx.dicts.allocate_with(capacity, name, ctx.save_stack.stamp(), false);
}

Status push_parameter_dict(Context& ctx, EntityId source, std::string_view name, bool skip_passwords) {
  // Tested before anything is allocated, so the push at the end cannot fail and its result can be
  // dropped.
  if (!ctx.op_stack.has_room()) return kStackOverflow;
  std::vector<std::pair<DictKey, PsObject>> entries;
  ctx.dicts.entry(source).map.for_each([&](const DictKey& k, const PsObject& v) {
    // The kind test has to come first: std::get throws when the key is not a name.
    if (skip_passwords && k.kind() == 0 && ctx.is_password_param(std::get<DictKey::Name>(k.v).id)) return;
    entries.emplace_back(k, v);
  });
  // The copy takes the source's maximum length, while the budget counts only the entries that
  // passed the filter. Allocation waits until the walk over the source map is over.
  const auto copy = new_parameter_dict(ctx, ctx.dicts.max_length(source), entries.size(), name);
  if (!copy) return fail(copy.error());
  for (const auto& [k, v] : entries) ctx.dicts.put(*copy, k, v);
  (void)ctx.op_stack.push(PsObject::dict(*copy));
  return kStatusOk;
}

}  // namespace parameter_values
}  // namespace

// Call this after the dictionary holds its new values, since the limits are read from there.
void apply_stack_limits(Context& ctx) {
  if (const auto n = parameter_values::limit(ctx, ctx.max_op_stack_name())) ctx.op_stack.set_limit(*n);
  if (const auto n = parameter_values::limit(ctx, ctx.max_exec_stack_name())) ctx.exec_stack.set_limit(*n);
}

Status op_setuserparams(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject d = ctx.op_stack.peek();
  if (!d.is(ObjType::Dict)) return kTypeCheck;
  std::vector<std::pair<DictKey, PsObject>> entries;
  bool valid = true;
  ctx.dicts.entry(d.entity()).map.for_each([&](const DictKey& k, const PsObject& v) {
    // Keys unknown to the user parameters are judged too, because they are dropped only later: an
    // unknown key with an array value still gives a typecheck.
    if (k.kind() != 0 || !parameter_values::value_accepted(v)) valid = false;
    entries.emplace_back(k, v);
  });
  if (!valid) return kTypeCheck;
  const EntityId up = ctx.well_known_dicts.user_params;
  // Only the parameters that exist are changed; the rest is ignored.
  std::erase_if(entries, [&](const auto& e) { return !ctx.dicts.known(up, e.first); });
  // One check covers all the writes below, and none is made when nothing will be written. A
  // failure here leaves every parameter unchanged.
  if (!entries.empty())
    if (auto r = ctx.cow_check_dict(up); !r) return fail(r.error());
  ctx.op_stack.pop_n(1);
  for (const auto& [k, v] : entries) ctx.dicts.put(up, k, v);
  apply_stack_limits(ctx);
  return kStatusOk;
}

Status op_currentuserparams(Context& ctx) {
  return parameter_values::push_parameter_dict(ctx, ctx.well_known_dicts.user_params, "userparams_copy", false);
}

// Only the operand's type is checked; its entries are not looked at.
Status op_setsystemparams(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  if (!ctx.op_stack.peek().is(ObjType::Dict)) return kTypeCheck;
  ctx.op_stack.pop_n(1);
  return kStatusOk;
}

Status op_currentsystemparams(Context& ctx) {
  return parameter_values::push_parameter_dict(ctx, ctx.well_known_dicts.system_params, "sysparams_copy", true);
}

Status op_setdevparams(Context& ctx) {
  if (ctx.op_stack.size() < 2) return kStackUnderflow;
  // The dictionary lies on top, with the string beneath it.
  if (!ctx.op_stack.peek(0).is(ObjType::Dict) || !ctx.op_stack.peek(1).is(ObjType::String)) return kTypeCheck;
  ctx.op_stack.pop_n(2);
  return kStatusOk;
}

Status op_currentdevparams(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  if (!ctx.op_stack.peek().is(ObjType::String)) return kTypeCheck;
  const auto d = parameter_values::new_parameter_dict(ctx, 5, 0, "devparams");
  if (!d) return fail(d.error());
  // The dictionary takes the string's slot, so the stack does not grow and no room check is
  // needed.
  ctx.op_stack.peek_mut() = PsObject::dict(*d);
  return kStatusOk;
}

Status op_currentdistillerparams(Context& ctx) {
  if (!ctx.op_stack.has_room()) return kStackOverflow;
  // The 2 is the number of keys put below; it must rise with them for the budget check to hold.
  const auto made = parameter_values::new_parameter_dict(ctx, 8, 2, "distillerparams");
  if (!made) return fail(made.error());
  const EntityId d = *made;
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
