/*
 * Turns the clip operators into Clip and InitClip elements on the display list and keeps the
 * graphics state's own record of them in step. clip, eoclip and rectclip each produce a
 * device-space path for install, which stores it as the last clip, extends the chain, raises the
 * generation and appends the element. An element can only narrow the clip or reset it to the page,
 * so going back to a wider saved clip means an InitClip followed by a replay of the saved chain.
 * clippath works the other way: it reads the record and writes the current path.
 */
#include "ops/graphics/clip_ops.h"

#include <cmath>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/graphics_state.h"
#include "graphics/display_list.h"
#include "ops/device/page_device_ops.h"
#include "ops/graphics/paint_ops.h"
#include "ops/graphics/path_ops.h"
#include "ops/op_helpers.h"

namespace vorn_ops::clip_ops {

using vorn_core::GraphicsState;
using vorn_core::SharedPath;
using vorn_geometry::ClosePath;
using vorn_geometry::CurveTo;
using vorn_geometry::LineTo;
using vorn_geometry::MoveTo;
using vorn_geometry::PathSegment;
using vorn_geometry::PsPath;
using vorn_graphics::ClipParams;
using vorn_graphics::DisplayElement;

namespace {
namespace clip_building {

// Both coordinates within this of the start: the closing line is the close.
constexpr double kCloseTolerance = 0.01;

// The page size in points: the page device's PageSize when it is an array
// of two numbers, else the size a Context starts with.
std::array<double, 2> page_size(const Context& ctx) {
  if (const auto size = page_device_ops::get_pd_f64_pair(ctx, "PageSize")) return {size->first, size->second};
  return {612.0, 792.0};
}

// grestore and its relatives compare this count from before and after a state swap and replay the
// chain when the two differ.
void bump_generation(GraphicsState& gs) { ++gs.clip_generation; }  // unsigned: wraps

// Makes the closed device-space path the state's last clip, adds it to the
// chain and appends its element.
void install(Context& ctx, PsPath path, std::uint8_t rule) {
  GraphicsState& gs = ctx.gstate;
  ClipParams params;
  params.fill_rule = rule;
  // path is moved from here, so the lines below reach it through gs.clip_path. The state and the
  // chain share this one const path.
  gs.clip_path = std::make_shared<const PsPath>(std::move(path));
  gs.clip_chain = vorn_core::extend_clip_chain(gs.clip_chain, gs.clip_path, params);
  bump_generation(gs);
  // params is moved from here, so the chain has to be extended first.
  paint_ops::append_kind(ctx, DisplayElement::Clip{std::move(params), *gs.clip_path});
}

Status with_rule(Context& ctx, std::uint8_t rule) {
  GraphicsState& gs = ctx.gstate;
  // With no current path the operator succeeds and leaves the clip as it was.
  if (gs.path.empty()) return kStatusOk;
  // A copy is closed, so the current path survives clip and eoclip unchanged and can still be
  // painted; rect_clip, by contrast, clears it.
  PsPath closed = gs.path.get();
  close_subpaths(closed);
  install(ctx, std::move(closed), rule);
  return kStatusOk;
}

// The point a segment ends at; none for ClosePath.
std::optional<std::array<double, 2>> segment_end(const PathSegment& s) {
  // The cases follow the order of the alternatives in the PathSegment variant: MoveTo, LineTo,
  // CurveTo. If that order changed, std::get would throw here.
  switch (s.index()) {
    case 0: return std::array<double, 2>{std::get<MoveTo>(s).x, std::get<MoveTo>(s).y};
    case 1: return std::array<double, 2>{std::get<LineTo>(s).x, std::get<LineTo>(s).y};
    case 2: return std::array<double, 2>{std::get<CurveTo>(s).x3, std::get<CurveTo>(s).y3};
    default: return std::nullopt;
  }
}

}  // namespace clip_building
}  // namespace

// Builds the result in a second path and swaps it in at the end. For 0 0 moveto, 10 0 lineto, 10
// 10 lineto, 0.005 0 lineto, the last line lies within 0.01 of the start and becomes the
// ClosePath, giving four segments; had it ended at 0.02 0, it would stay and a ClosePath would
// follow as a fifth.
void close_subpaths(PsPath& path) {
  PsPath out;
  out.reserve(path.size() + 1);
  bool open = false;
  double sx = 0, sy = 0;
  auto close_open = [&] {
    if (!out.empty()) {
      // Only a LineTo may be replaced. A curve that returns to the start carries shape of its own,
      // so it stays and the ClosePath is added after it.
      if (const auto* l = std::get_if<LineTo>(&out.back()); l &&
                                                            std::fabs(l->x - sx) < clip_building::kCloseTolerance &&
                                                            std::fabs(l->y - sy) < clip_building::kCloseTolerance) {
        out.back() = ClosePath{};
        return;
      }
    }
    out.emplace_back(ClosePath{});
  };
  for (const PathSegment& s : path) {
    if (const auto* m = std::get_if<MoveTo>(&s)) {
      // Must run before sx and sy take the new start, because close_open compares against the
      // start of the subpath that is ending.
      if (open) close_open();
      open = true;
      sx = m->x;
      sy = m->y;
    } else if (std::holds_alternative<ClosePath>(s)) {
      // Marks the subpath as done, so that neither the next MoveTo nor the end of the path adds a
      // second ClosePath.
      open = false;
    }
    out.push_back(s);
  }
  if (open) close_open();
  path = std::move(out);
}

// The rectangle goes through the CTM in force now, so a later CTM change does not move the clip.
void rect_clip(Context& ctx, double x, double y, double width, double height) {
  GraphicsState& gs = ctx.gstate;
  const UserRect r{x, y, width, height};
  clip_building::install(ctx, paint_ops::build_rect_path_device(gs.ctm, std::span<const UserRect>(&r, 1)),
                         vorn_graphics::kNonZero);
  gs.path.clear();
  gs.current_point.reset();
}

Status op_clip(Context& ctx) { return clip_building::with_rule(ctx, vorn_graphics::kNonZero); }
Status op_eoclip(Context& ctx) { return clip_building::with_rule(ctx, vorn_graphics::kEvenOdd); }

// Takes either one array or four separate numbers. Operands are popped only after all checks pass,
// so an error leaves them on the stack. Array elements past the fourth are ignored.
Status op_rectclip(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.empty()) return kStackUnderflow;
  const PsObject top = st.peek();
  double v[4];
  if (top.is(ObjType::Array)) {
    if (!top.readable()) return kInvalidAccess;
    const auto elems = ctx.arrays.view(top);
    if (elems.size() < 4) return kRangeCheck;
    for (int i = 0; i < 4; ++i) {
      if (!elems[i].is_number()) return kTypeCheck;
      v[i] = elems[i].number();
    }
    st.pop_n(1);
  } else {
    if (st.size() < 4) return kStackUnderflow;
    for (int i = 0; i < 4; ++i) {
      // The deepest operand comes first: for 10 20 100 50 rectclip, peek(3) is 10 and v becomes x
      // 10, y 20, width 100, height 50.
      const PsObject& o = st.peek(3 - i);
      if (!o.is_number()) return kTypeCheck;
      v[i] = o.number();
    }
    st.pop_n(4);
  }
  rect_clip(ctx, v[0], v[1], v[2], v[3]);
  return kStatusOk;
}

Status op_initclip(Context& ctx) {
  GraphicsState& gs = ctx.gstate;
  if (page_device_ops::is_null_device(ctx)) {
    // The null device shows nothing: its clip is an empty region.
    gs.clip_path = std::make_shared<const PsPath>(PsPath{MoveTo{0, 0}});
    gs.clip_chain.reset();
    return kStatusOk;
  }
  // A null clip_path is what makes op_clippath answer the page rectangle, and an empty chain makes
  // a later replay an InitClip alone.
  gs.clip_path.reset();
  gs.clip_chain.reset();
  clip_building::bump_generation(gs);
  paint_ops::append_kind(ctx, DisplayElement::InitClip{});
  return kStatusOk;
}

Status op_clippath(Context& ctx) {
  GraphicsState& gs = ctx.gstate;
  if (gs.clip_path) {
    // A copy, because the clip path is shared with the chain and with saved states, while the
    // current path may be changed by the next operator.
    gs.path = PsPath(*gs.clip_path);
    // ClosePath carries no coordinates, so walk back to the last segment that does.
    for (auto it = gs.clip_path->rbegin(); it != gs.clip_path->rend(); ++it) {
      if (const auto p = clip_building::segment_end(*it)) {
        gs.current_point = *p;
        break;
      }
    }
    return kStatusOk;
  }
  if (page_device_ops::is_null_device(ctx)) {
    gs.path = PsPath{MoveTo{0, 0}};
    gs.current_point = std::array<double, 2>{0, 0};
    return kStatusOk;
  }
  // The page is where the device puts it: its rectangle in default user
  // space, whatever the CTM has become since, so that the path queries
  // answer it in the current user space.
  const auto [w, h] = clip_building::page_size(ctx);
  const UserRect page{0, 0, w, h};
  gs.path = paint_ops::build_rect_path_device(gs.default_matrix, std::span<const UserRect>(&page, 1));
  gs.current_point = path_ops::device_point(gs.default_matrix, 0, 0);
  return kStatusOk;
}

// The stack is part of the graphics state, so gsave saves it too and grestore brings back the
// stack as it was.
Status op_clipsave(Context& ctx) {
  if (ctx.gstate.clip_stack.size() >= kMaxClipSaveDepth) return fail(PsError::LimitCheck);
  ctx.gstate.clip_stack.push(vorn_core::SavedClip{ctx.gstate.clip_path, ctx.gstate.clip_chain});
  return kStatusOk;
}

Status op_cliprestore(Context& ctx) {
  GraphicsState& gs = ctx.gstate;
  // A cliprestore with nothing saved is not an error and changes nothing.
  if (gs.clip_stack.empty()) return kStatusOk;
  vorn_core::SavedClip saved = gs.clip_stack.pop();
  gs.clip_path = std::move(saved.path);
  gs.clip_chain = std::move(saved.chain);
  // The count goes up instead of back to its value at clipsave, so an enclosing grestore still
  // sees that the clip was touched.
  clip_building::bump_generation(gs);
  // Replays from the state's chain, so the saved chain must be in place by now.
  replay_clip_chain(ctx);
  return kStatusOk;
}

void replay_clip_chain(Context& ctx) {
  paint_ops::append_kind(ctx, DisplayElement::InitClip{});
  std::vector<const vorn_core::ClipNode*> nodes;
  const vorn_core::ClipChain& chain = ctx.gstate.clip_chain;
  // The InitClip is already out, which is all that a state without clips needs.
  if (!chain) return;
  nodes.reserve(chain->length);
  // The chain links from newest to oldest. After clips A, B and C, nodes holds C, B, A, and the
  // reverse walk below emits A, B, C.
  for (const vorn_core::ClipNode* n = chain.get(); n; n = n->older.get()) nodes.push_back(n);
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
    paint_ops::append_kind(ctx, DisplayElement::Clip{(*it)->params, *(*it)->path});
}

namespace {
constexpr OpDef kClipDefinitions[] = {
    {"clip", op_clip},         {"eoclip", op_eoclip},     {"clippath", op_clippath}, {"initclip", op_initclip},
    {"rectclip", op_rectclip}, {"clipsave", op_clipsave}, {"cliprestore", op_cliprestore},
};
}  // namespace

std::span<const OpDef> definitions() { return kClipDefinitions; }

}  // namespace vorn_ops::clip_ops
