// execform: a form's PaintProc runs once, into a list of its own, and every
// use replays that list through the CTM of the use.

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/numeric.h"
#include "core/graphics_state.h"
#include "graphics/display_list.h"
#include "graphics/font_capture_holder.h"
#include "graphics/group_records.h"
#include "ops/color/capture_scope.h"
#include "ops/color/halftone_ops.h"
#include "ops/graphics/clip_ops.h"
#include "ops/graphics/graphics_state_ops.h"
#include "ops/graphics/matrix_ops.h"
#include "ops/graphics/paint_ops.h"
#include "ops/op_helpers.h"

namespace vorn_ops::halftone_ops {

using vorn_geometry::Matrix;
using vorn_graphics::DisplayElement;
using vorn_graphics::Matrix6;
using vorn_graphics::StrokeParams;

namespace {
namespace form_matrices {

Matrix matrix(const Matrix6& m) { return Matrix{m[0], m[1], m[2], m[3], m[4], m[5]}; }
Matrix6 matrix6(const Matrix& m) { return {m.a, m.b, m.c, m.d, m.tx, m.ty}; }

// The element matrix followed by the form matrix.
Matrix6 concat(const Matrix6& element, const Matrix& form) { return matrix6(form.multiply(matrix(element))); }

bool is_identity(const Matrix6& m) { return m == vorn_graphics::kIdentity6; }

void scale_stroke(StrokeParams& p, double s) {
  p.line_width *= s;
  for (double& d : p.dash) d *= s;
  p.dash_phase *= s;
  p.ctm = vorn_graphics::kIdentity6;
}

// A path element: a device-space path (identity matrix) is mapped point by
// point; a path that carries its own matrix keeps its coordinates and gets
// the form matrix after its own, which keeps the pen shape of a stroke made
// under a skewed CTM.
// A clip's shared path is replaced by the mapped one, or kept shared.
template <class Path, class Params>
void map_path(Path& path, Params& params, const Matrix& form) {
  if (is_identity(params.ctm)) {
    const vorn_geometry::PsPath& segments = path;
    path = segments.transform(form);
  } else {
    params.ctm = concat(params.ctm, form);
  }
}

}  // namespace form_matrices

namespace form_lists {

// Whether the list, or one nested in it, holds a shading pattern's fill,
// whose shading lies on the device wherever the form is painted.
bool holds_shading_on_device(const vorn_graphics::DisplayList& list) {
  for (const DisplayElement& e : list.elements) {
    if (const auto* g = e.get_if<DisplayElement::Group>(); g && g->params.shading_on_device) return true;
    const vorn_graphics::DisplayList* nested[2];
    const std::size_t n = vorn_graphics::nested_lists(e, nested);
    for (std::size_t i = 0; i < n; ++i)
      if (holds_shading_on_device(*nested[i])) return true;
  }
  return false;
}

}  // namespace form_lists
}  // namespace

vorn_graphics::Rect4 map_box(const vorn_graphics::Rect4& box, const Matrix& form) {
  vorn_graphics::Rect4 out{0, 0, 0, 0};
  for (int corner = 0; corner < 4; ++corner) {
    double x = 0, y = 0;
    form.apply(box[(corner & 1) ? 2 : 0], box[(corner & 2) ? 3 : 1], x, y);
    if (corner == 0) {
      out = {x, y, x, y};
    } else {
      out = {std::min(out[0], x), std::min(out[1], y), std::max(out[2], x), std::max(out[3], y)};
    }
  }
  return out;
}

std::expected<std::array<double, 4>, PsError> extract_bbox(const Context& ctx, const PsObject& obj) {
  if (!obj.is(ObjType::Array) && !obj.is(ObjType::PackedArray)) return std::unexpected(PsError::TypeCheck);
  if (obj.view_length() != 4) return std::unexpected(PsError::RangeCheck);
  std::array<double, 4> box{};
  for (std::uint32_t i = 0; i < 4; ++i) {
    const PsObject e = ctx.arrays.get_element(obj.entity(), obj.view_offset() + i);
    if (!e.is_number()) return std::unexpected(PsError::TypeCheck);
    box[i] = e.number();
  }
  return box;
}

void replay_form_elements(std::span<const DisplayElement> elements, const Matrix& form,
                          vorn_graphics::DisplayList& target, bool painting) {
  const double s = std::sqrt(form.a * form.a + form.b * form.b);
  for (const DisplayElement& e : elements) {
    if (!painting && e.kind() != DisplayElement::kClip) continue;
    switch (e.kind()) {
      case DisplayElement::kFill: {
        DisplayElement::Fill f = std::get<DisplayElement::Fill>(e.v);
        form_matrices::map_path(vorn_graphics::held_path(f), f.params, form);
        target.push(std::move(f));
        break;
      }
      case DisplayElement::kStroke: {
        DisplayElement::Stroke st = std::get<DisplayElement::Stroke>(e.v);
        if (form_matrices::is_identity(st.params.ctm)) {
          st.path = st.path.transform(form);
          form_matrices::scale_stroke(st.params, s);
        } else {
          st.params.ctm = form_matrices::concat(st.params.ctm, form);
        }
        target.push(std::move(st));
        break;
      }
      case DisplayElement::kClip: {
        const auto& c = std::get<DisplayElement::Clip>(e.v);
        DisplayElement::Clip out;
        out.params.fill_rule = c.params.fill_rule;
        out.path = c.path;
        out.params.ctm = c.params.ctm;
        form_matrices::map_path(out.path, out.params, form);
        target.push(std::move(out));
        break;
      }
      case DisplayElement::kImage: {
        DisplayElement::Image im = std::get<DisplayElement::Image>(e.v);
        im.params.ctm = form_matrices::concat(im.params.ctm, form);
        target.push(std::move(im));
        break;
      }
      case DisplayElement::kAxialShading: {
        DisplayElement::AxialShading sh = std::get<DisplayElement::AxialShading>(e.v);
        sh.params.ctm = form_matrices::concat(sh.params.ctm, form);
        target.push(std::move(sh));
        break;
      }
      case DisplayElement::kRadialShading: {
        DisplayElement::RadialShading sh = std::get<DisplayElement::RadialShading>(e.v);
        sh.params.ctm = form_matrices::concat(sh.params.ctm, form);
        target.push(std::move(sh));
        break;
      }
      case DisplayElement::kMeshShading: {
        DisplayElement::MeshShading sh = std::get<DisplayElement::MeshShading>(e.v);
        sh.params.ctm = form_matrices::concat(sh.params.ctm, form);
        target.push(std::move(sh));
        break;
      }
      case DisplayElement::kPatchShading: {
        DisplayElement::PatchShading sh = std::get<DisplayElement::PatchShading>(e.v);
        sh.params.ctm = form_matrices::concat(sh.params.ctm, form);
        target.push(std::move(sh));
        break;
      }
      case DisplayElement::kPatternFill: {
        // The pattern space stays the one makepattern fixed.
        DisplayElement::PatternFill pf = std::get<DisplayElement::PatternFill>(e.v);
        pf.params.path = pf.params.path.transform(form);
        if (pf.params.stroke) form_matrices::scale_stroke(*pf.params.stroke, s);
        target.push(std::move(pf));
        break;
      }
      case DisplayElement::kText: {
        DisplayElement::Text t = std::get<DisplayElement::Text>(e.v);
        double x = 0, y = 0;
        form.apply(t.params->origin[0], t.params->origin[1], x, y);
        t.params->origin = {vorn_common::round10(x), vorn_common::round10(y)};
        t.params->ctm = form_matrices::concat(t.params->ctm, form);
        target.push(std::move(t));
        break;
      }
      case DisplayElement::kGroup: {
        // A group's content goes with the form, its box mapped with it;
        // a shading pattern's shading stays where its pattern put it.
        const auto& g = std::get<DisplayElement::Group>(e.v);
        DisplayElement::Group out;
        out.params = g.params;
        out.params.bbox = map_box(g.params.bbox, form);
        if (g.params.shading_on_device) {
          for (const DisplayElement& inner : g.content.elements) {
            const bool area = inner.kind() == DisplayElement::kClip || inner.kind() == DisplayElement::kFill;
            if (area) replay_form_elements(std::span(&inner, 1), form, out.content, true);
            else out.content.push(inner);
          }
        } else {
          replay_form_elements(g.content.elements, form, out.content, true);
        }
        target.push(std::move(out));
        break;
      }
      case DisplayElement::kOptionalContent: {
        const auto& oc = std::get<DisplayElement::OptionalContent>(e.v);
        DisplayElement::OptionalContent out;
        out.visibility = oc.visibility;
        replay_form_elements(oc.content.elements, form, out.content, true);
        target.push(std::move(out));
        break;
      }
      case DisplayElement::kSoftMasked: {
        // The mask is made again for the new place: a fresh cache.
        const auto& m = std::get<DisplayElement::SoftMasked>(e.v);
        DisplayElement::SoftMasked out;
        out.params = m.params;
        out.params.bbox = map_box(m.params.bbox, form);
        if (m.params.clip_bounds) out.params.clip_bounds = map_box(*m.params.clip_bounds, form);
        replay_form_elements(m.mask.elements, form, out.mask, true);
        replay_form_elements(m.content.elements, form, out.content, true);
        target.push(std::move(out));
        break;
      }
      default:
        // InitClip and ErasePage would reach outside the form.
        break;
    }
  }
}

void paint_form(Context& ctx, std::span<const DisplayElement> all, const Matrix& form) {
  // A clip reset inside the form goes back to the clip the form is
  // painted in (the caller's, cut to the box), not to the whole page.
  // On the null device (or a page nobody takes) only the clips are
  // replayed, as append_kind keeps them; the form's painting is not.
  const bool painting = !paint_ops::painting_discarded(ctx);
  if (!painting) paint_ops::note_discarded(ctx, all);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= all.size(); ++i) {
    if (i < all.size() && !all[i].get_if<DisplayElement::InitClip>()) continue;
    vorn_graphics::DisplayList& target = graphics_state_ops::current_display_list(ctx);
    const std::size_t first = target.size();
    replay_form_elements(all.subspan(start, i - start), form, target, painting);
    paint_ops::admit_appended(ctx, target, first);
    if (i < all.size()) clip_ops::replay_clip_chain(ctx);
    start = i + 1;
  }
}

Status op_execform(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.empty()) return kStackUnderflow;
  const PsObject form = st.peek();
  if (!form.is(ObjType::Dict)) return kTypeCheck;
  const EntityId d = form.entity();
  const vorn_core::NameId implementation = ctx.names.intern("Implementation");
  auto entry = [&](std::string_view key) { return ctx.dicts.get(d, ctx.names.intern(key)); };
  const bool first_use = !ctx.dicts.get(d, implementation).has_value();
  std::optional<PsObject> paint_proc;
  if (first_use) {
    const auto type = entry("FormType");
    if (!type || !type->is(ObjType::Integer)) return kTypeCheck;
    if (type->as_int() != 1) return kRangeCheck;
    paint_proc = entry("PaintProc");
    if (!entry("BBox") || !entry("Matrix") || !paint_proc) return kTypeCheck;
  }
  st.pop_n(1);
  if (const Status s = graphics_state_ops::op_gsave(ctx); s != kStatusOk) return s;

  const auto matrix = entry("Matrix");
  if (!matrix) return kTypeCheck;
  if (!st.push(*matrix)) return kStackOverflow;
  if (const Status s = matrix_ops::op_concat(ctx); s != kStatusOk) return s;
  const auto bbox_entry = entry("BBox");
  if (!bbox_entry) return kTypeCheck;
  const auto bbox = extract_bbox(ctx, *bbox_entry);
  if (!bbox) return fail(bbox.error());
  if (!st.has_room(4)) return kStackOverflow;
  const auto [x0, y0, x1, y1] = *bbox;
  for (double v : {x0, y0, x1 - x0, y1 - y0}) (void)st.push(PsObject::real(v));
  if (const Status s = clip_ops::op_rectclip(ctx); s != kStatusOk) return s;
  const Matrix f = ctx.gstate.ctm;

  if (first_use) {
    vorn_graphics::DisplayList captured;
    {
      CaptureScope capture(ctx, f);
      PsObject self = PsObject::dict(d);
      self.set_access(vorn_core::attr::kUnlimited);
      if (!st.push(self)) return kStackOverflow;
      if (const Status s = ctx.exec_sync(*paint_proc); s != kStatusOk) return s;
      captured = capture.finish();
    }
    ctx.form_cache[d] = std::move(captured);
    if (auto cow = ctx.cow_check_dict(d); !cow) return fail(cow.error());
    ctx.dicts.put(d, implementation, PsObject::boolean(true));
  }

  const auto cached = ctx.form_cache.find(d);
  // A device that writes forms gets the form's own list once per use, to
  // be written once and painted through its matrix; a form whose shading
  // stays on the device, which no one placement of the form can hold, is
  // painted in place instead.
  if (cached != ctx.form_cache.end() && vorn_graphics::font_capture_holder_of(ctx.device.get()) &&
      !paint_ops::painting_discarded(ctx) && !form_lists::holds_shading_on_device(cached->second)) {
    vorn_graphics::GroupParams params;
    params.bbox = {x0, y0, x1, y1};
    params.form_matrix = form_matrices::matrix6(f);
    paint_ops::append_kind(ctx, DisplayElement::Group{cached->second, params});
    return graphics_state_ops::op_grestore(ctx);
  }
  if (cached != ctx.form_cache.end()) paint_form(ctx, cached->second.elements, f);
  return graphics_state_ops::op_grestore(ctx);
}

}  // namespace vorn_ops::halftone_ops
