#include "ops/language/vm_ops.h"

#include <algorithm>
#include <limits>

#include "core/context_graphics.h"
#include "core/graphics_state.h"
#include "core/loop_state.h"
#include "ops/graphics/graphics_state_ops.h"
#include "ops/graphics/transparency_ops.h"
#include "ops/language/param_ops.h"
#include "ops/op_helpers.h"

namespace vorn_ops::vm_ops {

namespace {
namespace save_levels {

constexpr Status kInvalidRestore = fail(PsError::InvalidRestore);

// The save id a local entity was made under.
std::uint32_t entity_save_id(const Context& ctx, const PsObject& o) {
  switch (o.type()) {
    case ObjType::String: return ctx.strings.meta(o.entity()).save_id;
    case ObjType::Array:
    case ObjType::PackedArray: return ctx.arrays.meta(o.entity()).save_id;
    default: return ctx.dicts.meta(o.entity()).save_id;
  }
}

bool newer_local_dict(const Context& ctx, EntityId d, std::uint32_t s) {
  return !d.is_global() && ctx.dicts.meta(d).save_id >= s;
}

// What a running loop holds: its body, the object it walks and the
// pathforall procedures.
bool loop_holds_newer(const Context& ctx, std::uint32_t index, std::uint32_t s) {
  const vorn_core::LoopState* l = ctx.loop_state(index);
  if (l == nullptr) return false;
  if (is_newer_local(ctx, l->proc, s) || is_newer_local(ctx, l->target, s)) return true;
  for (const PsObject& p : l->path_procs)
    if (is_newer_local(ctx, p, s)) return true;
  if (l->dict_keys)
    for (const vorn_core::DictKey& k : *l->dict_keys)
      if (const auto* c = std::get_if<vorn_core::DictKey::Composite>(&k.v); c && !c->entity.is_global()) {
        const std::uint32_t id = c->kind == vorn_core::DictKey::CompositeKind::Dict ? ctx.dicts.meta(c->entity).save_id
                                                                        : ctx.arrays.meta(c->entity).save_id;
        if (id >= s) return true;
      }
  return false;
}

// What the execution stack holds besides plain objects: the rest of a
// running procedure, a dictionary to pop, a loop's record.
bool exec_entry_newer(const Context& ctx, const PsObject& e, std::uint32_t s) {
  switch (e.type()) {
    case ObjType::Continuation:
      return !e.entity().is_global() && ctx.arrays.meta(e.entity()).save_id >= s;
    case ObjType::DictPop: return newer_local_dict(ctx, e.entity(), s);
    case ObjType::Loop: return loop_holds_newer(ctx, e.index(), s);
    default: return is_newer_local(ctx, e, s);
  }
}

// The checks of restore that look at what still refers to VM: the group
// depth of the save, then the operand stack (the save object itself is on
// top and not counted), the execution stack with the procedure running in
// place, and the dictionary stack above globaldict. The restore drops
// everything made since the save, so nothing there may still refer to it.
bool restore_allowed(const Context& ctx, std::uint32_t s) {
  // The drivers' soft masks that last like graphics-state parameters end
  // with the restore.
  if (const auto it = ctx.save_group_depths.find(s); it != ctx.save_group_depths.end())
    if (it->second != transparency_ops::frames_past_gstate_masks(ctx, 0, it->second)) return false;
  const auto ops = ctx.op_stack.items();
  for (std::size_t i = 0; i + 1 < ops.size(); ++i)
    if (is_newer_local(ctx, ops[i], s)) return false;
  for (const PsObject& e : ctx.exec_stack.items())
    if (exec_entry_newer(ctx, e, s)) return false;
  if (const auto p = ctx.running_procedure; p && !p->is_global() && ctx.arrays.meta(*p).save_id >= s) return false;
  for (std::size_t i = 2; i < ctx.dict_stack.size(); ++i)
    if (newer_local_dict(ctx, ctx.dict_stack[i], s)) return false;
  return ctx.save_stack.find(s).has_value();
}

}  // namespace save_levels
}  // namespace

bool is_newer_local(const Context& ctx, const PsObject& obj, std::uint32_t save_id) {
  switch (obj.type()) {
    case ObjType::String:
    case ObjType::Array:
    case ObjType::PackedArray:
    case ObjType::Dict: return !obj.entity().is_global() && save_levels::entity_save_id(ctx, obj) >= save_id;
    case ObjType::Save:
      return obj.index() >= save_id;
    default:
      return false;
  }
}

EntityId alloc_dict(Context& ctx, std::uint32_t capacity, std::string_view name) {
  return ctx.new_dict(capacity, name).entity();
}

Status op_save(Context& ctx) {
  if (!ctx.op_stack.has_room()) return kStackOverflow;
  // The save's own gsave entry counts towards the gsave stack's depth.
  if (ctx.gstate_stack.size() >= graphics_state_ops::kMaxGsaveDepth ||
      !graphics_state_ops::saved_paths_have_room(ctx))
    return fail(PsError::LimitCheck);
  if (ctx.save_stack.depth() >= kMaxSaveDepth) return fail(PsError::LimitCheck);
  auto save = ctx.vm_save();
  if (!save) return fail(save.error());
  ctx.save_group_depths[save->index()] = ctx.group_frames.size();
  (void)ctx.op_stack.push(*save);
  return kStatusOk;
}

Status op_restore(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject save = ctx.op_stack.peek();
  if (!save.is(ObjType::Save)) return kTypeCheck;
  const std::uint32_t s = save.index();
  // Every refusal leaves the save object where it was.
  if (!save_levels::restore_allowed(ctx, s)) return save_levels::kInvalidRestore;
  if (const auto it = ctx.save_group_depths.find(s); it != ctx.save_group_depths.end())
    transparency_ops::end_masks_with_gstate(ctx, 0, it->second);
  const std::uint32_t previous_clip = ctx.gstate.clip_generation;
  ctx.op_stack.pop_n(1);
  if (auto r = ctx.vm_restore(s); !r) {
    (void)ctx.op_stack.push(save);
    return save_levels::kInvalidRestore;
  }
  ctx.save_group_depths.erase(ctx.save_group_depths.lower_bound(s), ctx.save_group_depths.end());
  graphics_state_ops::restore_device_clip(ctx, previous_clip);
  // The user parameters came back with the restore; so do the limits they
  // set.
  param_ops::apply_stack_limits(ctx);
  return kStatusOk;
}

Status op_vmstatus(Context& ctx) {
  if (!ctx.op_stack.has_room(3)) return kStackOverflow;
  // What the collector reclaimed no longer counts: freed rows are not
  // arrays, and the string storage shrinks as it slides together.
  const std::uint64_t arrays_live = ctx.arrays.local.entity_count() - ctx.arrays.local.free_count() +
                                    ctx.arrays.global.entity_count() - ctx.arrays.global.free_count();
  const std::uint64_t used = static_cast<std::uint64_t>(ctx.strings.local.element_count()) + 16u * arrays_live;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  (void)ctx.op_stack.push(PsObject::integer(static_cast<std::int32_t>(ctx.save_stack.depth())));
  (void)ctx.op_stack.push(PsObject::integer(static_cast<std::int32_t>(std::min(used, kMax))));
  (void)ctx.op_stack.push(PsObject::integer(1000000));
  return kStatusOk;
}

Status op_setglobal(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject b = ctx.op_stack.peek();
  if (!b.is(ObjType::Boolean)) return kTypeCheck;
  ctx.op_stack.pop_n(1);
  ctx.vm_global = b.as_bool();
  return kStatusOk;
}

Status op_currentglobal(Context& ctx) {
  return ctx.op_stack.push(PsObject::boolean(ctx.vm_global)) ? kStatusOk : kStackOverflow;
}

Status op_gcheck(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  PsObject& o = ctx.op_stack.peek_mut();
  bool global = true;
  switch (o.type()) {
    case ObjType::String:
    case ObjType::Array:
    case ObjType::PackedArray:
    case ObjType::Dict:
      global = o.entity().is_global();
      break;
    default:
      break;
  }
  o = PsObject::boolean(global);
  return kStatusOk;
}

Status op_vmreclaim(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject n = ctx.op_stack.peek();
  if (!n.is(ObjType::Integer)) return kTypeCheck;
  if (n.as_int() < -2 || n.as_int() > 2) return kRangeCheck;
  ctx.op_stack.pop_n(1);
  // 1 reclaims local VM now, 2 local and global VM; the others concern the
  // automatic collection, which stays as it is.
  if (n.as_int() >= 1) ctx.collect_garbage(n.as_int() == 2);
  return kStatusOk;
}

namespace {
constexpr OpDef kVmDefinitions[] = {
    {"save", op_save},
    {"restore", op_restore},
    {"vmstatus", op_vmstatus},
    {"setglobal", op_setglobal},
    {"currentglobal", op_currentglobal},
    {"gcheck", op_gcheck},
    {"vmreclaim", op_vmreclaim},
};
}  // namespace

std::span<const OpDef> definitions() { return kVmDefinitions; }

}  // namespace vorn_ops::vm_ops
