// makepattern and setpattern: a tiling pattern is recorded with its tiling
// geometry in the Context's pattern table, and its PaintProc runs once,
// into its cell, when the pattern is first painted; a shading pattern's
// shading is recorded at once, in pattern space. The pattern dictionary's
// Implementation is the record's index.

#include <utility>
#include <vector>

#include "core/graphics_state.h"
#include "core/pattern_data.h"
#include "graphics/element_list.h"
#include "ops/color/capture_scope.h"
#include "ops/color/color_ops.h"
#include "ops/color/halftone_ops.h"
#include "ops/op_helpers.h"
#include "ops/shading/shading_ops.h"

namespace vorn_ops::halftone_ops {

using vorn_geometry::Matrix;

namespace {
namespace pattern_entries {

// An integer entry of the pattern dictionary within [lo, hi]: undefined
// when missing or not an integer, rangecheck outside.
Status int_entry(Context& ctx, EntityId d, std::string_view key, std::int32_t lo, std::int32_t hi, std::int32_t& out) {
  const auto v = ctx.dicts.get(d, ctx.names.intern(key));
  if (!v || !v->is(ObjType::Integer)) return fail(PsError::Undefined);
  if (v->as_int() < lo || v->as_int() > hi) return kRangeCheck;
  out = v->as_int();
  return kStatusOk;
}

Status step_entry(Context& ctx, EntityId d, std::string_view key, double& out) {
  const auto v = ctx.dicts.get(d, ctx.names.intern(key));
  if (!v || !v->is_number()) return fail(PsError::Undefined);
  if (v->number() == 0) return kRangeCheck;
  out = v->number();
  return kStatusOk;
}

}  // namespace pattern_entries
}  // namespace

Status op_makepattern(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 2) return kStackUnderflow;
  const PsObject matrix_obj = st.peek(0), dict_obj = st.peek(1);
  if (!matrix_obj.is_array_like() || matrix_obj.view_length() != 6) return kTypeCheck;
  Matrix m;
  {
    double v[6];
    for (std::uint32_t i = 0; i < 6; ++i) {
      const PsObject e = ctx.arrays.get_element(matrix_obj.entity(), matrix_obj.view_offset() + i);
      if (!e.is_number()) return kTypeCheck;
      v[i] = e.number();
    }
    m = Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
  }
  if (!dict_obj.is(ObjType::Dict)) return kTypeCheck;
  const EntityId src = dict_obj.entity();

  vorn_core::PatternData data;
  std::int32_t pattern_type = 0;
  if (const Status s = pattern_entries::int_entry(ctx, src, "PatternType", 1, 2, pattern_type); s != kStatusOk)
    return s;
  data.pattern_type = static_cast<std::uint32_t>(pattern_type);
  std::optional<PsObject> paint_proc;
  if (pattern_type == 1) {
    std::int32_t paint_type = 0, tiling_type = 0;
    if (const Status s = pattern_entries::int_entry(ctx, src, "PaintType", 1, 2, paint_type); s != kStatusOk) return s;
    if (const Status s = pattern_entries::int_entry(ctx, src, "TilingType", 1, 3, tiling_type); s != kStatusOk)
      return s;
    const auto bbox = ctx.dicts.get(src, ctx.names.intern("BBox"));
    if (!bbox) return fail(PsError::Undefined);
    const auto box = extract_bbox(ctx, *bbox);
    if (!box) return fail(box.error());
    if (const Status s = pattern_entries::step_entry(ctx, src, "XStep", data.x_step); s != kStatusOk) return s;
    if (const Status s = pattern_entries::step_entry(ctx, src, "YStep", data.y_step); s != kStatusOk) return s;
    paint_proc = ctx.dicts.get(src, ctx.names.intern("PaintProc"));
    if (!paint_proc) return fail(PsError::Undefined);
    data.paint_type = static_cast<std::uint32_t>(paint_type);
    data.tiling_type = static_cast<std::uint32_t>(tiling_type);
    data.bbox = *box;
  }
  std::optional<PsObject> shading;
  if (pattern_type == 2) {
    shading = ctx.dicts.get(src, ctx.names.intern("Shading"));
    if (!shading) return fail(PsError::Undefined);
    if (!shading->is(ObjType::Dict)) return kTypeCheck;
  }
  if (ctx.patterns.size() >= kMaxPatterns) return fail(PsError::VMError);

  st.pop_n(2);
  const PsObject pattern = ctx.new_dict(20, "pattern");
  {
    std::vector<std::pair<vorn_core::DictKey, PsObject>> entries;
    ctx.dicts.entry(src).map.for_each(
        [&](const vorn_core::DictKey& k, const PsObject& v) { entries.emplace_back(k, v); });
    for (const auto& [k, v] : entries) ctx.dicts.put(pattern.entity(), k, v);
  }
  const Matrix placed = ctx.gstate.ctm.multiply(m);
  data.made_in_capture = capture_open(ctx);
  data.matrix = {placed.a, placed.b, placed.c, placed.d, placed.tx, placed.ty};

  if (pattern_type == 1) {
    // The cell is painted when the pattern is first used: programs make
    // their patterns before they define what the PaintProc calls, and
    // between building a path and filling it.
    auto state = std::make_shared<vorn_core::GraphicsState>(ctx.gstate);
    state->path.clear();
    state->current_point.reset();
    if (data.paint_type == 2) {
      // An uncoloured cell's marks are a stencil that takes the colour of
      // each fill: they must not paint with the pattern (or colour) that
      // was current at makepattern, as they would when a program makes
      // its next pattern while painting with the last.
      state->color_space = vorn_core::ColorSpace{vorn_core::ColorSpace::DeviceGray{}};
      state->color = vorn_graphics::DeviceColor{};
      state->color_components.reset();
      state->pattern.reset();
      state->pattern_color.reset();
      state->pattern_dict.reset();
      state->tint_table = {};
    }
    data.pending = vorn_core::PendingCell{*paint_proc, pattern, std::move(state)};
  } else {
    // The shading in pattern space, as shfill paints it: the fills that
    // use the pattern place it and clip it to their area.
    CaptureScope capture(ctx, ctx.gstate.ctm);
    if (!st.push(*shading)) return kStackOverflow;
    if (const Status s = shading_ops::op_shfill(ctx); s != kStatusOk) {
      if (!st.empty() && st.peek() == *shading) st.pop_n(1);
      return s;
    }
    data.cell = capture.finish();
    auto background = shading_ops::shading_background(ctx, shading->entity());
    if (!background) return fail(background.error());
    data.background = *background;
  }

  const auto index = static_cast<std::int32_t>(ctx.patterns.size());
  ctx.patterns.push_back(std::move(data));
  ctx.dicts.put(pattern.entity(), ctx.names.intern("Implementation"), PsObject::integer(index));
  if (!st.push(pattern)) return kStackOverflow;
  return kStatusOk;
}

namespace {
namespace pattern_cells {

// While the PaintProc runs: the graphics state makepattern saw, in pattern
// space, on the device in force now, and kept by an entry that its
// grestores cannot cross; the state in force before comes back whichever
// way the run ends.
class CellState {
 public:
  CellState(Context& ctx, const vorn_core::GraphicsState& cell_state)
      : ctx_(ctx), outer_(ctx.gstate), depth_(ctx.gstate_stack.size()) {
    ctx_.gstate = cell_state;
    ctx_.gstate.page_device = outer_.page_device;
    ctx_.gstate.ctm = Matrix::identity();
    ctx_.gstate.clip_path = nullptr;
    ctx_.gstate.clip_chain = nullptr;
    ctx_.gstate_stack.push_back(vorn_core::GstateEntry{ctx_.gstate, true});
  }
  ~CellState() {
    if (ctx_.gstate_stack.size() > depth_) ctx_.gstate_stack.resize(depth_);
    ctx_.gstate = std::move(outer_);
  }
  CellState(const CellState&) = delete;
  CellState& operator=(const CellState&) = delete;

 private:
  Context& ctx_;
  vorn_core::GraphicsState outer_;
  std::size_t depth_;
};

}  // namespace pattern_cells
}  // namespace

Status paint_pattern_cell(Context& ctx, std::size_t index) {
  if (index >= ctx.patterns.size() || !ctx.patterns[index].pending) return kStatusOk;
  // Taken out while it runs: a PaintProc that paints with its own pattern
  // finds no cell to make (and paints nothing) instead of running again.
  vorn_core::PendingCell pending = std::move(*ctx.patterns[index].pending);
  ctx.patterns[index].pending.reset();
  vorn_graphics::DisplayList cell;
  Status s = kStatusOk;
  {
    pattern_cells::CellState state(ctx, *pending.state);
    CaptureScope capture(ctx, ctx.gstate.ctm);
    if (!ctx.op_stack.push(pending.pattern)) return kStackOverflow;
    s = ctx.exec_sync(pending.paint_proc);
    cell = capture.finish();
  }
  // The table may have grown while the PaintProc ran.
  vorn_core::PatternData& data = ctx.patterns[index];
  if (s != kStatusOk) {
    // The next use tries again, as every use would run it.
    data.pending = std::move(pending);
    return s;
  }
  data.cell = std::move(cell);
  return kStatusOk;
}

Status op_setpattern(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.empty()) return kStackUnderflow;
  const PsObject dict = st.peek();
  if (!dict.is(ObjType::Dict)) return kTypeCheck;
  const auto impl = ctx.dicts.get(dict.entity(), ctx.names.intern("Implementation"));
  if (!impl || !impl->is(ObjType::Integer)) return kTypeCheck;
  return color_ops::set_pattern(ctx);
}

}  // namespace vorn_ops::halftone_ops
