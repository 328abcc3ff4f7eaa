// Form XObjects and transparency groups: the form's content run on the same
// interpreter under its matrix, box and resources, the caller's state put
// back afterwards; a transparency group recorded into a Group element.
#include <cmath>
#include <limits>

#include "graphics/display_list.h"
#include "pdf_reader/content/interpreter.h"
#include "pdf_reader/content/nested_content.h"
#include "pdf_reader/resolver.h"
#include "pdf_reader/stream_reader.h"

namespace vorn_pdf_reader {

using vorn_graphics::DisplayElement;
using vorn_graphics::Rect4;

namespace {
namespace form_painting {

// Forms taller than this (in form space) that are drawn upright get a band
// of text positions outside which text is not shown.
constexpr double kTallFormHeight = 5000;
constexpr double kTextBandMargin = 100;

// What the form dictionary says, read before anything changes.
struct FormDesc {
  PdfDict resources;
  Matrix6 matrix = kIdentityMatrix;
  std::optional<Rect4> bbox;
  bool transparency_group = false;
};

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

// The /Group entry as a transparency-group dictionary, when it is one.
std::optional<PdfDict> transparency_group(const Resolver& resolver, const PdfDict& dict) {
  const PdfObj* g = dict.get("Group");
  if (!g) return std::nullopt;
  auto v = resolver.deref(*g);
  if (!v) return std::nullopt;
  const PdfDict* gd = v->as_dict();
  if (!gd) return std::nullopt;
  const auto s = gd->get_name("S");
  if (!s || *s != "Transparency") return std::nullopt;
  return *gd;
}

vorn_graphics::ColorFamily group_color_family(const Resolver& resolver, const PdfDict& group) {
  using vorn_graphics::ColorFamily;
  const PdfObj* cs = group.get("CS");
  if (!cs) return ColorFamily::Unspecified;
  auto v = resolver.deref(*cs);
  if (!v) return ColorFamily::Unspecified;
  if (const Bytes* n = v->as_name()) {
    const std::string_view s = n->view();
    if (s == "G" || s == "DeviceGray" || s == "CalGray") return ColorFamily::Gray;
    if (s == "RGB" || s == "DeviceRGB" || s == "CalRGB") return ColorFamily::Rgb;
    if (s == "CMYK" || s == "DeviceCMYK") return ColorFamily::Cmyk;
    return ColorFamily::Unspecified;
  }
  const PdfArray* a = v->as_array();
  if (!a || a->size() < 2) return ColorFamily::Unspecified;
  const Bytes* family = (*a)[0].as_name();
  if (!family || family->view() != "ICCBased") return ColorFamily::Unspecified;
  auto stream = resolver.deref((*a)[1]);
  if (!stream || !stream->as_stream()) return ColorFamily::Unspecified;
  const auto n = stream->as_stream()->dict.get_int("N");
  if (!n) return ColorFamily::Unspecified;
  switch (*n) {
    case 1: return ColorFamily::Gray;
    case 3: return ColorFamily::Rgb;
    case 4: return ColorFamily::Cmyk;
    default: return ColorFamily::Unspecified;
  }
}

bool direct_bool(const PdfDict& d, std::string_view key) { return d.get_bool(key).value_or(false); }

// A form being recorded in its own space, for as long as it is.
class FormSpaceScope {
 public:
  explicit FormSpaceScope(ContentInterpreter& in) : in_(in) { ++in.form_space_depth; }
  ~FormSpaceScope() { --in_.form_space_depth; }
  FormSpaceScope(const FormSpaceScope&) = delete;
  FormSpaceScope& operator=(const FormSpaceScope&) = delete;

 private:
  ContentInterpreter& in_;
};

PdfResult<FormDesc> describe(const ContentInterpreter& in, const PdfDict& dict) {
  FormDesc f;
  bool own = false;
  if (const PdfObj* r = dict.get("Resources")) {
    auto v = in.resolver.deref(*r);
    if (!v) return std::unexpected(std::move(v.error()));
    if (const PdfDict* d = v->as_dict()) {
      f.resources = *d;
      own = true;
    }
  }
  if (!own) f.resources = in.resources;
  f.matrix = matrix(in.resolver, dict);
  f.bbox = box(in.resolver, dict);
  f.transparency_group = transparency_group(in.resolver, dict).has_value();
  return f;
}

}  // namespace form_painting
}  // namespace

namespace content {

// The form-space band of y values that lie on the page, widened; only for
// a tall form drawn without rotation or skew.
std::optional<std::pair<double, double>> tall_form_text_band(const Rect4& box, const Matrix6& ctm,
                                                             const Matrix6& page) {
  if (std::fabs(box[3] - box[1]) <= form_painting::kTallFormHeight) return std::nullopt;
  if (!(std::fabs(ctm[1]) < 1e-6 && std::fabs(ctm[2]) < 1e-6 && std::fabs(ctm[3]) > 1e-6)) return std::nullopt;
  const double f = ctm[5];
  const double d = ctm[3];
  const double p = std::fabs(page[5]);
  const double u = (0 - f) / d;
  const double v = (p - f) / d;
  return std::pair{std::min(u, v) - form_painting::kTextBandMargin, std::max(u, v) + form_painting::kTextBandMargin};
}

}  // namespace content

ContentResult ContentInterpreter::handle_form_xobject(const PdfObj& entry, const PdfDict& dict) {
  if (nesting_depth >= kMaxNestingDepth) return content::fail("Form XObject nesting too deep");
  auto desc = form_painting::describe(*this, dict);
  if (!desc) return std::unexpected(std::move(desc.error()));
  // Read piece by piece: a form that inflates without end stops with the
  // page's budget, in the memory its tokens need.
  auto source = stream_reader::open_object(resolver, entry);
  if (!source) return std::unexpected(std::move(source.error()));
  // Inherited resources are copied at every run: the copy is paid for.
  (void)count_work(desc->resources.size());

  NestedContentState saved(*this, std::move(desc->resources), true);
  gstate.ctm = graphics_state::concat(desc->matrix, gstate.ctm);
  pattern_base_matrix = gstate.ctm;
  const std::optional<Rect4>& bbox = desc->bbox;
  ContentResult result;
  auto run = [&] {
    NestedRun nested(*this);
    if (nested.ok()) result = interpret_source(**source);
  };

  if (carry) {
    // For a device that writes PDF, the form is recorded in its own space,
    // from the state in force at its Do less the CTM and the clip, which
    // its matrix and the clip around it keep: used again, it gives the
    // same elements and is written once. The soft mask in force covers it
    // as a whole, from the list around it.
    const Matrix6 placement = gstate.ctm;
    const double alpha = gstate.fill_alpha;
    const std::uint8_t blend = gstate.blend_mode;
    gstate.ctm = kIdentityMatrix;
    pattern_base_matrix = kIdentityMatrix;
    gstate.clip_paths.clear();
    gstate.clip_count = 0;
    gstate.pending_clip.reset();
    gstate.last_clip_path.reset();
    gstate.soft_mask.reset();
    if (desc->transparency_group) {
      gstate.fill_alpha = 1.0;
      gstate.stroke_alpha = 1.0;
      gstate.blend_mode = 0;
    }
    auto band = std::exchange(text_y_window, std::nullopt);
    if (bbox && !desc->transparency_group) text_y_window = content::tall_form_text_band(*bbox, placement, page_matrix);
    DisplayList form_list;
    {
      form_painting::FormSpaceScope in_form_space(*this);
      CapturedList capture(*this);
      if (bbox) push_bbox_clip((*bbox)[0], (*bbox)[1], (*bbox)[2], (*bbox)[3]);
      run();
      flush_soft_mask();
      form_list = capture.take();
    }
    text_y_window = band;
    vorn_graphics::GroupParams params;
    if (bbox) params.bbox = *bbox;
    params.form_matrix = placement;
    if (desc->transparency_group) {
      params.alpha = alpha;
      params.blend_mode = blend;
      if (const auto group = form_painting::transparency_group(resolver, dict)) {
        params.color_family = form_painting::group_color_family(resolver, *group);
        params.isolated = form_painting::direct_bool(*group, "I");
        params.knockout = form_painting::direct_bool(*group, "K");
      }
    }
    const vorn_graphics::Holding held = vorn_graphics::held_by(form_list);
    push_kind(DisplayElement::Group{std::move(form_list), params}, held);
    saved.restore();
    return result;
  }

  if (desc->transparency_group) {
    const double alpha = gstate.fill_alpha;
    const std::uint8_t blend = gstate.blend_mode;
    // The group as a whole is composited with these; its own elements
    // start from Normal, full opacity and no mask, or the blend mode would
    // be applied twice.
    gstate.fill_alpha = 1.0;
    gstate.stroke_alpha = 1.0;
    gstate.blend_mode = 0;
    gstate.soft_mask.reset();
    CapturedList capture(*this);
    const Rect4 device_box = compute_device_bbox(bbox);
    if (bbox) push_bbox_clip((*bbox)[0], (*bbox)[1], (*bbox)[2], (*bbox)[3]);
    run();
    // A mask put in force by the group's own content ends with it.
    flush_soft_mask();
    DisplayList group_list = capture.take();
    vorn_graphics::GroupParams params;
    params.bbox = device_box;
    params.alpha = alpha;
    params.blend_mode = blend;
    if (const auto group = form_painting::transparency_group(resolver, dict)) {
      params.color_family = form_painting::group_color_family(resolver, *group);
      params.isolated = form_painting::direct_bool(*group, "I");
      params.knockout = form_painting::direct_bool(*group, "K");
    }
    const vorn_graphics::Holding held = vorn_graphics::held_by(group_list);
    push_kind(DisplayElement::Group{std::move(group_list), params}, held);
    saved.restore();
    return result;
  }

  auto band = std::exchange(text_y_window, std::nullopt);
  if (bbox) {
    push_bbox_clip((*bbox)[0], (*bbox)[1], (*bbox)[2], (*bbox)[3]);
    if (auto b = content::tall_form_text_band(*bbox, gstate.ctm, page_matrix)) text_y_window = b;
  }
  run();
  text_y_window = band;
  const std::uint32_t clip_count = gstate.clip_count;
  saved.restore();
  // The form clipped: the device clip is rebuilt from the caller's state.
  if (gstate.clip_count != clip_count) restore_clip_from_stack();
  return result;
}

void ContentInterpreter::push_bbox_clip(double x0, double y0, double x1, double y1) {
  const double xs[4] = {x0, x1, x1, x0};
  const double ys[4] = {y0, y0, y1, y1};
  PsPath p;
  for (int i = 0; i < 4; ++i) {
    double x, y;
    graphics_state::transform_point(gstate.ctm, xs[i], ys[i], x, y);
    if (i == 0) p.push_back(vorn_geometry::MoveTo{x, y});
    else p.push_back(vorn_geometry::LineTo{x, y});
  }
  p.push_back(vorn_geometry::ClosePath{});
  add_clip(std::move(p), vorn_graphics::kNonZero);
}

Rect4 ContentInterpreter::compute_device_bbox(const std::optional<Rect4>& box) const {
  if (!box) return kWholePageBox;
  const auto& b = *box;
  const double xs[4] = {b[0], b[2], b[2], b[0]};
  const double ys[4] = {b[1], b[1], b[3], b[3]};
  constexpr double inf = std::numeric_limits<double>::infinity();
  Rect4 r{inf, inf, -inf, -inf};
  for (int i = 0; i < 4; ++i) {
    double x, y;
    graphics_state::transform_point(gstate.ctm, xs[i], ys[i], x, y);
    r[0] = std::min(r[0], x);
    r[1] = std::min(r[1], y);
    r[2] = std::max(r[2], x);
    r[3] = std::max(r[3], y);
  }
  return r;
}

std::optional<Rect4> ContentInterpreter::current_clip_bbox() const {
  if (!gstate.last_clip_path) return std::nullopt;
  const Rect4 b = graphics_state::path_bbox(*gstate.last_clip_path);
  if (!std::isfinite(b[0]) || !(b[0] < b[2]) || !(b[1] < b[3])) return std::nullopt;
  return b;
}

namespace {
namespace form_painting {

ContentResult form(ContentInterpreter& in, const PdfObj& entry, const PdfDict& dict) {
  return in.handle_form_xobject(entry, dict);
}

}  // namespace form_painting
}  // namespace

namespace content_ops {

void register_form_operators(ContentOperatorTable& t) { t.form_xobject = form_painting::form; }

}  // namespace content_ops
}  // namespace vorn_pdf_reader
