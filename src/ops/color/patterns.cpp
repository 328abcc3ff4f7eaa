// makepattern and setpattern: a tiling pattern's PaintProc runs once into
// its cell, recorded with the tiling geometry in the Context's pattern
// table, and a shading pattern's shading is recorded the same way, in
// pattern space; the pattern dictionary's Implementation is the record's
// index.

#include <utility>
#include <vector>

#include "core/graphics_state.h"
#include "core/pattern_data.h"
#include "graphics/element_list.h"
#include "ops/color/capture_scope.h"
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
  data.matrix = {placed.a, placed.b, placed.c, placed.d, placed.tx, placed.ty};

  if (pattern_type == 1) {
    CaptureScope capture(ctx, ctx.gstate.ctm);
    ctx.gstate.path.clear();
    ctx.gstate.current_point.reset();
    (void)st.push(pattern);  // two operands were just taken
    if (const Status s = ctx.exec_sync(*paint_proc); s != kStatusOk) return s;
    data.cell = capture.finish();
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
  }

  const auto index = static_cast<std::int32_t>(ctx.patterns.size());
  ctx.patterns.push_back(std::move(data));
  ctx.dicts.put(pattern.entity(), ctx.names.intern("Implementation"), PsObject::integer(index));
  if (!st.push(pattern)) return kStackOverflow;
  return kStatusOk;
}

Status op_setpattern(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.empty()) return kStackUnderflow;
  const PsObject dict = st.peek();
  if (!dict.is(ObjType::Dict)) return kTypeCheck;
  const auto impl = ctx.dicts.get(dict.entity(), ctx.names.intern("Implementation"));
  if (!impl || !impl->is(ObjType::Integer)) return kTypeCheck;
  st.pop_n(1);
  const auto paint_type = ctx.dicts.get(dict.entity(), ctx.names.intern("PaintType"));
  if (paint_type && paint_type->is(ObjType::Integer) && paint_type->as_int() == 2) {
    // Uncoloured: one number, whatever the colour space, as a gray.
    if (st.empty()) return kStackUnderflow;
    if (!st.peek().is_number()) return kTypeCheck;
    const double v = st.pop().number();
    vorn_graphics::DeviceColor c;
    c.rgb = {v, v, v};
    ctx.gstate.color = c;
    ctx.gstate.pattern_color = c;
  } else {
    ctx.gstate.pattern_color.reset();
  }
  ctx.gstate.pattern = static_cast<std::uint32_t>(impl->as_int());
  ctx.gstate.pattern_dict = dict;
  return kStatusOk;
}

}  // namespace vorn_ops::halftone_ops
