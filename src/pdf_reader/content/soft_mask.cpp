// Soft masks of the graphics state: the mask group run into a list of its
// own when `gs` installs it, and the content painted under it cut out of
// the list into one SoftMasked element when its scope closes.
#include <algorithm>
#include <cmath>
#include <limits>

#include "common/text.h"
#include "graphics/display_list.h"
#include "pdf_reader/content/interpreter.h"
#include "pdf_reader/content/nested_content.h"
#include "pdf_reader/resolver.h"
#include "pdf_reader/stream_reader.h"
#include "common/to_byte.h"

namespace vorn_pdf_reader {

using vorn_graphics::DisplayElement;
using vorn_graphics::Rect4;

namespace {
namespace soft_masks {

constexpr double kInf = std::numeric_limits<double>::infinity();

std::optional<Rect4> box(const Resolver& resolver, const PdfDict& dict) {
  const auto b = graphics_state::deref_num_array(resolver, dict, "BBox");
  if (!b || b->size() != 4) return std::nullopt;
  return Rect4{(*b)[0], (*b)[1], (*b)[2], (*b)[3]};
}

Matrix6 matrix(const Resolver& resolver, const PdfDict& dict) {
  const auto m = graphics_state::deref_num_array(resolver, dict, "Matrix");
  if (!m || m->size() != 6) return kIdentityMatrix;
  return {(*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4], (*m)[5]};
}

// Components of the group's /Group /CS; 0 when it cannot be told.
unsigned group_components(const Resolver& resolver, const PdfDict& group_xobject) {
  const PdfObj* g = group_xobject.get("Group");
  if (!g) return 0;
  PdfObj held;
  const PdfDict* gd = g->dict_or_stream_dict();
  if (!gd) {
    auto v = resolver.deref(*g);
    if (!v) return 0;
    held = std::move(*v);
    gd = held.dict_or_stream_dict();
    if (!gd) return 0;
  }
  const PdfObj* cs = gd->get("CS");
  if (!cs) return 0;
  if (const Bytes* n = cs->as_name()) return content::resolve_group_cs_comps(n->view());
  auto v = resolver.deref(*cs);
  if (!v) return 0;
  if (const Bytes* n = v->as_name()) return content::resolve_group_cs_comps(n->view());
  return 0;
}

std::optional<std::array<double, 3>> backdrop(const Resolver& resolver, const PdfDict& smask, unsigned comps) {
  const PdfObj* bc = smask.get("BC");
  if (!bc) {
    if (comps == 4) return std::array<double, 3>{1, 1, 1};
    return std::nullopt;
  }
  std::vector<double> n;
  if (auto v = resolver.deref(*bc)) {
    const PdfArray* a = v->as_array();
    if (!a) return std::nullopt;
    n = objects::array_numbers(*a);
  } else if (const PdfArray* a = bc->as_array()) {
    n = objects::array_numbers(*a);
  } else {
    return std::nullopt;
  }
  if (comps == 4 && n.size() >= 4) {
    const double k = 1 - n[3];
    return std::array<double, 3>{(1 - n[0]) * k, (1 - n[1]) * k, (1 - n[2]) * k};
  }
  if (comps == 1 && !n.empty()) return std::array<double, 3>{n[0], n[0], n[0]};
  if (n.size() >= 3) return std::array<double, 3>{n[0], n[1], n[2]};
  if (n.size() == 1) return std::array<double, 3>{n[0], n[0], n[0]};
  return std::nullopt;
}

// Only the inverting calculator function { 1 exch sub } is told apart.
bool transfer_inverts(const Resolver& resolver, const PdfDict& smask) {
  const PdfObj* tr = smask.get("TR");
  if (!tr) return false;
  auto data = resolver.stream_data_from_obj(*tr);
  if (!data) return false;
  std::vector<std::uint8_t> kept;
  kept.reserve(data->size());
  for (std::uint8_t c : *data)
    if (c != 9 && c != 10 && c != 12 && c != 13 && c != 32) kept.push_back(c);
  return vorn_common::lossy_utf8(std::span<const std::uint8_t>(kept)).find("exchsub") != std::string::npos;
}

// ---- the box of what a scope painted ----

struct Bounds {
  double x0 = kInf, y0 = kInf, x1 = -kInf, y1 = -kInf;
  bool valid() const { return std::isfinite(x0) && x1 > x0 && y1 > y0; }
  void add_point(double x, double y) {
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x);
    y1 = std::max(y1, y);
  }
  void add_corners(const Rect4& r) {
    add_point(std::min(r[0], r[2]), std::min(r[1], r[3]));
    add_point(std::max(r[0], r[2]), std::max(r[1], r[3]));
  }
  void add_path(const PsPath& p) {
    const Rect4 b = graphics_state::path_bbox(p);
    Bounds one{b[0], b[1], b[2], b[3]};
    if (one.valid()) add_corners(b);
  }
};

Bounds content_bounds(std::span<const DisplayElement> content) {
  Bounds b;
  for (const DisplayElement& e : content) {
    if (const auto* f = e.get_if<DisplayElement::Fill>()) b.add_path(*vorn_graphics::FillPath(*f));
    else if (const auto* s = e.get_if<DisplayElement::Stroke>()) b.add_path(s->path);
    else if (const auto* c = e.get_if<DisplayElement::Clip>()) b.add_path(c->path);
    else if (const auto* im = e.get_if<DisplayElement::Image>()) {
      const Matrix6& m = im->params.ctm;
      for (const auto& [u, v] : {std::pair{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}}) {
        double x, y;
        graphics_state::transform_point(m, u, v, x, y);
        b.add_point(x, y);
      }
    } else if (const auto* g = e.get_if<DisplayElement::Group>()) {
      b.add_corners(g->params.bbox);
    } else if (const auto* sm = e.get_if<DisplayElement::SoftMasked>()) {
      b.add_corners(sm->params.bbox);
    }
  }
  return b;
}

double overlap(double a0, double a1, double b0, double b1) {
  const double lo = std::max(std::min(a0, a1), std::min(b0, b1));
  const double hi = std::min(std::max(a0, a1), std::max(b0, b1));
  return std::max(0.0, hi - lo);
}

// A black backdrop is what the mask is outside the group: content that
// misses the group's box is seen as through a mask of nothing.
bool passes_through(const SoftMask& m, std::span<const DisplayElement> content) {
  if (m.mask.empty()) return true;
  if (!m.has_backdrop || m.backdrop != std::array<double, 3>{0, 0, 0}) return false;
  const Bounds b = content_bounds(content);
  if (!b.valid()) return false;
  return overlap(b.x0, b.x1, m.bbox[0], m.bbox[2]) < 2.0 || overlap(b.y0, b.y1, m.bbox[1], m.bbox[3]) < 2.0;
}

}  // namespace soft_masks
}  // namespace

namespace content {

unsigned resolve_group_cs_comps(std::string_view name) noexcept {
  if (name == "DeviceGray") return 1;
  if (name == "DeviceRGB") return 3;
  if (name == "DeviceCMYK") return 4;
  return 0;
}

}  // namespace content

PdfResult<SoftMask> ContentInterpreter::resolve_soft_mask(const PdfDict& d) {
  // Mask groups whose content installs masks would otherwise nest as deep
  // as the file makes them.
  if (nesting_depth >= kMaxNestingDepth) return content::fail("soft mask nesting too deep");
  SoftMask out;
  const auto s = d.get_name("S");
  out.luminosity = !(s && *s == "Alpha");
  const PdfObj* g = d.get("G");
  if (!g) return content::fail("SMask missing /G");
  auto group = resolver.deref(*g);
  if (!group) return std::unexpected(std::move(group.error()));
  const PdfDict* gd = group->dict_or_stream_dict();
  if (!gd) return content::fail("SMask /G is not a dict");
  const std::optional<Rect4> bbox = soft_masks::box(resolver, *gd);
  const Matrix6 matrix = soft_masks::matrix(resolver, *gd);
  PdfDict group_resources;
  bool own = false;
  if (const PdfObj* r = gd->get("Resources")) {
    auto v = resolver.deref(*r);
    if (!v) return std::unexpected(std::move(v.error()));
    if (const PdfDict* rd = v->as_dict()) {
      group_resources = *rd;
      own = true;
    }
  }
  if (!own) group_resources = resources;
  auto data = stream_reader::open_object(resolver, *g);
  if (!data) return std::unexpected(std::move(data.error()));
  (void)count_work(group_resources.size());

  Rect4 device_box;
  {
    NestedContentState saved(*this, std::move(group_resources), false);
    CapturedList capture(*this);
    gstate.ctm = graphics_state::concat(matrix, gstate.ctm);
    pattern_base_matrix = gstate.ctm;
    gstate.fill_alpha = 1.0;
    gstate.stroke_alpha = 1.0;
    gstate.soft_mask.reset();
    if (carry) {
      // A device that writes PDF writes the mask as a form of its own:
      // the clip in force around it is the page's, not the mask's, and a
      // Q in the group would write it into the mask again.
      gstate.clip_paths.clear();
      gstate.clip_count = 0;
      gstate.pending_clip.reset();
      gstate.last_clip_path.reset();
    }
    device_box = compute_device_bbox(bbox);
    if (bbox) push_bbox_clip((*bbox)[0], (*bbox)[1], (*bbox)[2], (*bbox)[3]);
    auto intent = std::exchange(output_intent_profile, std::nullopt);
    const bool was_in_mask = std::exchange(in_soft_mask, true);
    // The group's colours make the mask, also when an uncoloured Type 3
    // glyph (whose own colour operators are skipped) puts it in force.
    const bool was_ignoring_color = std::exchange(ignore_color_ops, false);
    const std::uint32_t flushes = soft_mask_flushes;
    {
      NestedRun run(*this);
      // An error ends the group's content: the mask is what it painted.
      if (run.ok()) (void)interpret_source(**data);
    }
    in_soft_mask = was_in_mask;
    ignore_color_ops = was_ignoring_color;
    output_intent_profile = intent;
    out.flushed_inside = soft_mask_flushes > flushes;
    flush_soft_mask();
    out.mask = capture.take();
    saved.restore();
  }

  const unsigned comps = soft_masks::group_components(resolver, *gd);
  if (const auto bd = soft_masks::backdrop(resolver, d, comps)) {
    out.has_backdrop = true;
    out.backdrop = *bd;
  }
  out.transfer_inverts = soft_masks::transfer_inverts(resolver, d);
  out.bbox = device_box;
  if (out.has_backdrop) {
    const auto& b = out.backdrop;
    const int lum = vorn_common::byte_round_half_up((0.2126 * b[0] + 0.7152 * b[1] + 0.0722 * b[2]) * 255);
    // Outside the group the mask is the backdrop's value: when that is not
    // zero the mask covers the whole page.
    if (lum != (out.transfer_inverts ? 255 : 0)) out.bbox = kWholePageBox;
  }
  return out;
}

void ContentInterpreter::flush_soft_mask() {
  if (!soft_mask_scope) return;
  SoftMaskScope scope = std::move(*soft_mask_scope);
  soft_mask_scope.reset();
  // Nothing painted under the mask: it costs no element.
  if (display_list.size() <= scope.start || !scope.mask) return;
  const SoftMask& m = *scope.mask;
  if (soft_masks::passes_through(m, display_list.elements_from(scope.start))) return;
  DisplayElement::SoftMasked sm;
  sm.content = display_list.split_off(scope.start);
  DisplayList clips = graphics_state::clip_elements_of(sm.content);
  if (m.has_backdrop) sm.params.backdrop = m.backdrop;
  sm.params.clip_bounds = current_clip_bbox();
  sm.params.bbox = m.bbox;
  sm.params.luminosity = m.luminosity;
  sm.params.invert_transfer = m.transfer_inverts;
  sm.params.backdrop_fill = m.flushed_inside;
  sm.mask = m.mask;
  // The content was held as it was painted; the mask is a new copy.
  const vorn_graphics::Holding held = vorn_graphics::held_by(sm.content);
  push_kind(std::move(sm), held);
  // The clips made under the mask stay in force for what follows.
  push_elements(std::move(clips));
}

}  // namespace vorn_pdf_reader
