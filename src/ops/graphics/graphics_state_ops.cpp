#include "ops/graphics/graphics_state_ops.h"

#include <algorithm>
#include <vector>

#include "core/context_graphics.h"
#include "core/graphics_state.h"
#include "graphics/element_list.h"
#include "ops/device/page_device_ops.h"
#include "ops/graphics/clip_ops.h"
#include "ops/graphics/matrix_ops.h"
#include "ops/graphics/path_ops.h"
#include "ops/graphics/transparency_ops.h"
#include "ops/op_helpers.h"

namespace vorn_ops::graphics_state_ops {

using vorn_core::GraphicsState;
using vorn_core::GstateEntry;
using vorn_graphics::DisplayList;

namespace {
namespace state_values {

Status push_result(Context& ctx, const PsObject& o) { return ctx.op_stack.push(o) ? kStatusOk : kStackOverflow; }

// setlinecap and setlinejoin: an Integer 0, 1 or 2.
Status set_style(Context& ctx, std::uint8_t GraphicsState::*field) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject v = ctx.op_stack.peek();
  if (!v.is(ObjType::Integer)) return kTypeCheck;
  if (v.as_int() < 0 || v.as_int() > 2) return kRangeCheck;
  ctx.op_stack.pop_n(1);
  ctx.gstate.*field = static_cast<std::uint8_t>(v.as_int());
  return kStatusOk;
}

// The number on top, popped; typecheck for anything else.
Status pop_number(Context& ctx, double& out) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject v = ctx.op_stack.peek();
  if (!v.is_number()) return kTypeCheck;
  out = v.number();
  ctx.op_stack.pop_n(1);
  return kStatusOk;
}

}  // namespace state_values
}  // namespace

DisplayList& current_display_list(Context& ctx) {
  return ctx.group_frames.empty() ? ctx.display_list : ctx.group_frames.back().elements;
}

namespace {
namespace state_values {

// InitClip, then every clip in force in the state, each with its own rule.
void emit_device_clip(Context& ctx) { clip_ops::replay_clip_chain(ctx); }

}  // namespace state_values
}  // namespace

void restore_device_clip(Context& ctx, std::uint32_t previous) {
  // The restored state may hold another page device; its device comes back.
  page_device_ops::sync_device(ctx);
  if (ctx.gstate.clip_generation != previous) state_values::emit_device_clip(ctx);
}

bool saved_paths_have_room(const Context& ctx) {
  return vorn_core::held_path_segments(ctx.gstate_stack, ctx.gstate) <= path_ops::kMaxPathSegments;
}

Status op_gsave(Context& ctx) {
  if (ctx.gstate_stack.size() >= kMaxGsaveDepth || !saved_paths_have_room(ctx)) return fail(PsError::LimitCheck);
  const std::size_t held = vorn_core::held_path_segments(ctx.gstate_stack, ctx.gstate);
  ctx.gstate_stack.push_back(GstateEntry{ctx.gstate, false, held});
  return kStatusOk;
}

Status op_grestore(Context& ctx) {
  auto& stack = ctx.gstate_stack;
  transparency_ops::end_masks_with_gstate(ctx, stack.size());
  // Inside a frame the entries that existed when it opened stay.
  if (!ctx.group_frames.empty() && stack.size() <= ctx.group_frames.back().gsave_depth) return kStatusOk;
  if (stack.empty()) return kStatusOk;
  const std::uint32_t previous = ctx.gstate.clip_generation;
  if (stack.back().made_by_save) {
    // A save's entry is copied and stays: grestore never undoes a save. (A
    // copy moved in, here and below: a state's copy assignment would be
    // made for all its members once more.)
    ctx.gstate = GraphicsState(stack.back().state);
  } else {
    ctx.gstate = std::move(stack.back().state);
    stack.pop_back();
  }
  restore_device_clip(ctx, previous);
  return kStatusOk;
}

Status op_grestoreall(Context& ctx) {
  auto& stack = ctx.gstate_stack;
  if (stack.empty()) return kStatusOk;
  const std::uint32_t previous = ctx.gstate.clip_generation;
  const auto by_save = std::find_if(stack.rbegin(), stack.rend(), [](const GstateEntry& e) { return e.made_by_save; });
  transparency_ops::end_masks_with_gstate(ctx, static_cast<std::size_t>(stack.rend() - by_save) + 1);
  if (by_save != stack.rend()) {
    stack.erase(by_save.base(), stack.end());
    ctx.gstate = GraphicsState(stack.back().state);
  } else {
    ctx.gstate = std::move(stack.front().state);
    stack.clear();
  }
  restore_device_clip(ctx, previous);
  return kStatusOk;
}

Status op_gstate(Context& ctx) {
  if (ctx.gstate_objects.size() >= kMaxGstateObjects) return fail(PsError::VMError);
  // The copy is kept even when the push below fails. Gstate objects
  // outlive restore: so does whatever the state refers to.
  ctx.keep_local_so_far();
  ctx.gstate_objects.push_back(ctx.gstate);
  return state_values::push_result(ctx, PsObject::gstate(static_cast<std::uint32_t>(ctx.gstate_objects.size() - 1)));
}

namespace {
namespace state_values {

// The gstate object on top; typecheck for anything else (an index the
// table never handed out included).
Status object_on_top(const Context& ctx, std::uint32_t& index) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject g = ctx.op_stack.peek();
  if (!g.is(ObjType::GState) || g.index() >= ctx.gstate_objects.size()) return kTypeCheck;
  index = g.index();
  return kStatusOk;
}

}  // namespace state_values
}  // namespace

Status op_currentgstate(Context& ctx) {
  std::uint32_t index = 0;
  VORN_TRY(state_values::object_on_top(ctx, index));
  // Gstate objects outlive restore: so does whatever the state refers to.
  ctx.keep_local_so_far();
  ctx.gstate_objects[index] = GraphicsState(ctx.gstate);
  return kStatusOk;
}

Status op_setgstate(Context& ctx) {
  std::uint32_t index = 0;
  VORN_TRY(state_values::object_on_top(ctx, index));
  const std::uint32_t previous = ctx.gstate.clip_generation;
  const vorn_core::SharedPath previous_clip = ctx.gstate.clip_path;
  const vorn_core::ClipChain previous_chain = ctx.gstate.clip_chain;
  ctx.gstate = GraphicsState(ctx.gstate_objects[index]);
  ctx.op_stack.pop_n(1);
  // The generation alone cannot tell: a gstate object may come from another
  // branch of gsave and grestore whose clips reached the same count (gsave
  // A clip gstate grestore B clip, then setgstate), so a different clip
  // path or chain is re-emitted too.
  if (ctx.gstate.clip_generation != previous || ctx.gstate.clip_path != previous_clip ||
      ctx.gstate.clip_chain != previous_chain)
    state_values::emit_device_clip(ctx);
  page_device_ops::sync_device(ctx);
  return kStatusOk;
}

Status op_setlinewidth(Context& ctx) { return state_values::pop_number(ctx, ctx.gstate.line_width); }
Status op_currentlinewidth(Context& ctx) {
  return state_values::push_result(ctx, PsObject::real(ctx.gstate.line_width));
}
Status op_setlinecap(Context& ctx) { return state_values::set_style(ctx, &GraphicsState::line_cap); }
Status op_currentlinecap(Context& ctx) {
  return state_values::push_result(ctx, PsObject::integer(ctx.gstate.line_cap));
}
Status op_setlinejoin(Context& ctx) { return state_values::set_style(ctx, &GraphicsState::line_join); }
Status op_currentlinejoin(Context& ctx) {
  return state_values::push_result(ctx, PsObject::integer(ctx.gstate.line_join));
}

Status op_setmiterlimit(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject v = ctx.op_stack.peek();
  if (!v.is_number()) return kTypeCheck;
  if (v.number() < 1.0) return kRangeCheck;
  ctx.op_stack.pop_n(1);
  ctx.gstate.miter_limit = v.number();
  return kStatusOk;
}

Status op_currentmiterlimit(Context& ctx) {
  return state_values::push_result(ctx, PsObject::real(ctx.gstate.miter_limit));
}

Status op_setdash(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 2) return kStackUnderflow;
  const PsObject offset = st.peek(0);
  const PsObject array = st.peek(1);
  if (!offset.is_number()) return kTypeCheck;
  if (!array.is(ObjType::Array)) return kTypeCheck;
  if (!array.readable()) return kInvalidAccess;
  std::vector<double> dashes;
  dashes.reserve(array.view_length());
  for (const PsObject& e : ctx.arrays.view(array)) {
    if (!e.is_number()) return kTypeCheck;
    if (e.number() < 0.0) return kRangeCheck;
    dashes.push_back(e.number());
  }
  st.pop_n(2);
  ctx.gstate.dash_array = std::move(dashes);
  ctx.gstate.dash_offset = offset.number();
  return kStatusOk;
}

Status op_currentdash(Context& ctx) {
  std::vector<PsObject> reals;
  reals.reserve(ctx.gstate.dash_array.size());
  for (double d : ctx.gstate.dash_array) reals.push_back(PsObject::real(d));
  auto a = ctx.new_array(reals);
  if (!a) return fail(a.error());
  // Each push checks the limit in turn: with room for one, the array goes
  // and the offset fails.
  if (!ctx.op_stack.push(*a)) return kStackOverflow;
  return state_values::push_result(ctx, PsObject::real(ctx.gstate.dash_offset));
}

Status op_setflat(Context& ctx) {
  double v = 0;
  VORN_TRY(state_values::pop_number(ctx, v));
  // A NaN lands on the lower bound.
  ctx.gstate.flatness = std::max(0.2, std::min(v, 100.0));
  return kStatusOk;
}

Status op_currentflat(Context& ctx) { return state_values::push_result(ctx, PsObject::real(ctx.gstate.flatness)); }

Status op_setstrokeadjust(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject v = ctx.op_stack.peek();
  if (!v.is(ObjType::Boolean)) return kTypeCheck;
  ctx.op_stack.pop_n(1);
  ctx.gstate.stroke_adjust = v.as_bool();
  return kStatusOk;
}

Status op_currentstrokeadjust(Context& ctx) {
  return state_values::push_result(ctx, PsObject::boolean(ctx.gstate.stroke_adjust));
}

Status op_initgraphics(Context& ctx) {
  const std::optional<EntityId> page_device = ctx.gstate.page_device;
  const std::optional<PsObject> font = ctx.gstate.font;
  const vorn_geometry::Matrix default_matrix = ctx.gstate.default_matrix;
  ctx.gstate = GraphicsState{};
  ctx.gstate.page_device = page_device;
  ctx.gstate.font = font;
  // The kept default matrix is what initmatrix falls back on when the page
  // device gives no device matrix.
  ctx.gstate.default_matrix = default_matrix;
  if (page_device) matrix_ops::init_matrix(ctx);
  else ctx.gstate.ctm = default_matrix;
  // The new state holds no clip: this is an InitClip alone.
  clip_ops::replay_clip_chain(ctx);
  return kStatusOk;
}

namespace {
constexpr OpDef kGraphicsStateDefinitions[] = {
    {"gsave", op_gsave},
    {"grestore", op_grestore},
    {"grestoreall", op_grestoreall},
    {"gstate", op_gstate},
    {"currentgstate", op_currentgstate},
    {"setgstate", op_setgstate},
    {"setlinewidth", op_setlinewidth},
    {"currentlinewidth", op_currentlinewidth},
    {"setlinecap", op_setlinecap},
    {"currentlinecap", op_currentlinecap},
    {"setlinejoin", op_setlinejoin},
    {"currentlinejoin", op_currentlinejoin},
    {"setmiterlimit", op_setmiterlimit},
    {"currentmiterlimit", op_currentmiterlimit},
    {"setdash", op_setdash},
    {"currentdash", op_currentdash},
    {"setflat", op_setflat},
    {"currentflat", op_currentflat},
    {"setstrokeadjust", op_setstrokeadjust},
    {"currentstrokeadjust", op_currentstrokeadjust},
    {"initgraphics", op_initgraphics},
};
}  // namespace

std::span<const OpDef> definitions() { return kGraphicsStateDefinitions; }

}  // namespace vorn_ops::graphics_state_ops
