// Annotations on the page: the normal appearance stream run like a form,
// fitted from its box to the annotation's rectangle, or for the common
// markup kinds without one a drawing made here from the annotation's own
// geometry. Popups, actions and form values are never drawn.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/numeric.h"
#include "graphics/paint_state.h"
#include "pdf_reader/content/interpreter.h"
#include "pdf_reader/content/nested_content.h"
#include "pdf_reader/resolver.h"
#include "pdf_reader/stream_reader.h"

namespace vorn_pdf_reader {

using vorn_common::round10;
using vorn_geometry::ClosePath;
using vorn_geometry::CurveTo;
using vorn_geometry::LineTo;
using vorn_geometry::MoveTo;

namespace content {

std::optional<std::array<double, 4>> appearance_box(const Resolver& resolver, const PdfObj& obj) {
  auto d = resolver.deref(obj);
  const PdfObj& v = d ? *d : obj;
  const PdfArray* a = v.as_array();
  return a ? objects::array_four_numbers(*a) : std::nullopt;
}

std::optional<Matrix6> appearance_matrix(std::span<const double> numbers) {
  if (numbers.size() != 6) return std::nullopt;
  return Matrix6{numbers[0], numbers[1], numbers[2], numbers[3], numbers[4], numbers[5]};
}

Matrix6 appearance_placement(const std::array<double, 4>& rect, const std::array<double, 4>& bbox,
                             const Matrix6& m) {
  const auto [x0, y0, x1, y1] = graphics_state::transform_box(bbox, m);
  const double sx = (rect[2] - rect[0]) / std::max(x1 - x0, 0.001);
  const double sy = (rect[3] - rect[1]) / std::max(y1 - y0, 0.001);
  return Matrix6{sx, 0, 0, sy, rect[0] - x0 * sx, rect[1] - y0 * sy};
}

}  // namespace content

namespace {
namespace annotation_appearances {

constexpr double kArc = 0.5522847498;

// The numbers of an array written directly in the dictionary.
std::vector<double> direct_numbers(const PdfDict& d, std::string_view key) {
  const auto a = d.get_array(key);
  return a ? objects::array_numbers(*a) : std::vector<double>{};
}

// Four numbers CMYK, three RGB, one gray; any other count the fallback.
DeviceColor color(const PdfDict& d, std::string_view key, double fallback_gray) {
  const auto a = d.get_array(key);
  if (!a) return DeviceColor::from_gray(fallback_gray);
  const std::vector<double> v = objects::array_numbers(*a);
  if (v.size() != a->size()) return DeviceColor::from_gray(fallback_gray);
  switch (v.size()) {
    case 1: return DeviceColor::from_gray(v[0]);
    case 3: return DeviceColor::from_rgb(v[0], v[1], v[2]);
    case 4: {
      DeviceColor c = DeviceColor::from_rgb(1 - std::min(v[0] + v[3], 1.0), 1 - std::min(v[1] + v[3], 1.0),
                                            1 - std::min(v[2] + v[3], 1.0));
      c.cmyk = vorn_graphics::Cmyk{v[0], v[1], v[2], v[3]};
      return c;
    }
    default: return DeviceColor::from_gray(fallback_gray);
  }
}

struct GeneratedStyle {
  DeviceColor stroke;
  double alpha = 1.0;
  double width = 1.0;
  std::vector<double> dash;
};

GeneratedStyle style(const Resolver& resolver, const PdfDict& d) {
  GeneratedStyle s;
  s.stroke = color(d, "C", 0.0);
  if (const PdfObj* ca = d.get("CA"))
    if (const auto v = ca->as_number()) s.alpha = *v;
  std::optional<PdfObj> bs;
  if (const PdfObj* b = d.get("BS"))
    if (auto r = resolver.deref(*b)) bs = std::move(*r);
  const PdfDict* bsd = bs ? bs->dict_or_stream_dict() : nullptr;
  std::optional<double> width = bsd ? bsd->get_f64("W") : std::nullopt;
  if (!width)
    if (const auto border = d.get_array("Border"); border && border->size() >= 3) width = (*border)[2].as_number();
  s.width = width.value_or(1.0);
  if (bsd && bsd->get_name("S") == std::optional<std::string_view>("D")) {
    const auto dash = bsd->get_array("D");
    s.dash = dash ? objects::array_numbers(*dash) : std::vector<double>{3.0};
  }
  return s;
}

// Generated elements are drawn in the page's default user space.
vorn_graphics::StrokeParams stroke_params(const ContentInterpreter& in, const GeneratedStyle& s, DeviceColor color,
                                             std::uint8_t cap, std::uint8_t join, bool dashed) {
  vorn_graphics::StrokeParams p;
  p.color = std::move(color);
  p.line_width = s.width;
  p.miter_limit = 10.0;
  p.ctm = in.page_matrix;
  p.alpha = s.alpha;
  p.line_cap = cap;
  p.line_join = join;
  if (dashed) p.dash = s.dash;
  return p;
}

vorn_graphics::FillParams fill_params(const ContentInterpreter& in, const GeneratedStyle& s, DeviceColor color) {
  vorn_graphics::FillParams p;
  p.color = std::move(color);
  p.ctm = in.page_matrix;
  p.alpha = s.alpha;
  p.fill_rule = vorn_graphics::kNonZero;
  return p;
}

// Move to the first pair, line to each further one (an odd last number is
// left out).
PsPath polyline(std::span<const double> v, bool close) {
  PsPath p;
  for (std::size_t i = 0; i + 1 < v.size(); i += 2) {
    if (i == 0) p.push_back(MoveTo{v[0], v[1]});
    else p.push_back(LineTo{v[i], v[i + 1]});
  }
  if (close) p.push_back(ClosePath{});
  return p;
}

void generated(ContentInterpreter& in, const PdfDict& d, std::string_view subtype,
                  const std::array<double, 4>& r) {
  const GeneratedStyle s = style(in.resolver, d);
  auto stroke = [&](PsPath path, std::uint8_t cap, std::uint8_t join, bool dashed) {
    in.push_records(stroke_params(in, s, s.stroke, cap, join, dashed), std::move(path));
  };
  if (subtype == "Ink") {
    const auto lists = d.get_array("InkList");
    if (!lists) return;
    for (const PdfObj& e : *lists) {
      const PdfArray* a = e.as_array();
      if (!a) continue;
      const std::vector<double> v = objects::array_numbers(*a);
      if (v.size() >= 4) stroke(polyline(v, false), 1, 1, false);
    }
  } else if (subtype == "Line") {
    const std::vector<double> v = direct_numbers(d, "L");
    if (v.size() >= 4) stroke(PsPath{{MoveTo{v[0], v[1]}, LineTo{v[2], v[3]}}}, 0, 0, true);
  } else if (subtype == "Polygon" || subtype == "PolyLine") {
    const std::vector<double> v = direct_numbers(d, "Vertices");
    if (v.size() >= 4) stroke(polyline(v, subtype == "Polygon"), 0, 0, true);
  } else if (subtype == "Square" || subtype == "Circle") {
    const bool interior = d.get_array("IC").has_value();
    if (s.width < 0.001 && !interior) return;
    PsPath path;
    if (subtype == "Square") {
      path = PsPath{{MoveTo{r[0], r[1]}, LineTo{r[2], r[1]}, LineTo{r[2], r[3]}, LineTo{r[0], r[3]}, ClosePath{}}};
    } else {
      const double cx = (r[0] + r[2]) / 2, cy = (r[1] + r[3]) / 2;
      const double rx = (r[2] - r[0]) / 2, ry = (r[3] - r[1]) / 2;
      const double kx = kArc * rx, ky = kArc * ry;
      path = PsPath{{MoveTo{cx + rx, cy}, CurveTo{cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry},
                     CurveTo{cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy},
                     CurveTo{cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry},
                     CurveTo{cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy}, ClosePath{}}};
    }
    if (interior) in.push_records(fill_params(in, s, color(d, "IC", 1.0)), PsPath(path));
    if (s.width >= 0.001) stroke(std::move(path), 0, 0, true);
  } else if (subtype == "Highlight" || subtype == "Underline" || subtype == "StrikeOut" || subtype == "Squiggly") {
    const std::vector<double> q = direct_numbers(d, "QuadPoints");
    for (std::size_t i = 0; i + 8 <= q.size(); i += 8) {
      const double* p = q.data() + i;  // p1 = p[0..1], p2 = p[2..3], p3 = p[4..5], p4 = p[6..7]
      if (subtype == "Highlight") {
        // Multiply keeps the text under the mark readable and shows the
        // colour on white paper, where a lighter mode would vanish.
        auto fp = fill_params(in, s, s.stroke);
        fp.blend_mode = vorn_graphics::kBlendMultiply;
        in.push_records(std::move(fp),
                        PsPath{{MoveTo{p[0], p[1]}, LineTo{p[2], p[3]}, LineTo{p[6], p[7]}, LineTo{p[4], p[5]}, ClosePath{}}});
      } else if (subtype == "StrikeOut") {
        stroke(PsPath{{MoveTo{(p[0] + p[4]) / 2, (p[1] + p[5]) / 2}, LineTo{(p[2] + p[6]) / 2, (p[3] + p[7]) / 2}}},
               0, 0, false);
      } else {
        stroke(PsPath{{MoveTo{p[4], p[5]}, LineTo{p[6], p[7]}}}, 0, 0, false);
      }
    }
  }
}

}  // namespace annotation_appearances
}  // namespace

ContentResult ContentInterpreter::render_annotation(std::uint32_t num, std::uint16_t gen) {
  auto annot = resolver.resolve(num, gen);
  if (!annot) return std::unexpected(std::move(annot.error()));
  const PdfDict* d = annot->dict_or_stream_dict();
  if (!d) return content::fail("annotation not a dict");
  if (const auto f = d->get_int("F"); f && (*f & 2)) return {};
  const PdfObj* rect_obj = d->get("Rect");
  const auto rect_raw = rect_obj ? content::appearance_box(resolver, *rect_obj) : std::nullopt;
  if (!rect_raw) return content::fail("annotation missing Rect");
  const std::array<double, 4> rect{std::min((*rect_raw)[0], (*rect_raw)[2]), std::min((*rect_raw)[1], (*rect_raw)[3]),
                                   std::max((*rect_raw)[0], (*rect_raw)[2]), std::max((*rect_raw)[1], (*rect_raw)[3])};
  const auto subtype = d->get_name("Subtype");
  const PdfObj* ap_entry = d->get("AP");
  if (!ap_entry) {
    if (subtype) annotation_appearances::generated(*this, *d, *subtype, rect);
    return {};
  }

  auto ap = resolver.deref(*ap_entry);
  if (!ap) return std::unexpected(std::move(ap.error()));
  const PdfDict* apd = ap->as_dict();
  if (!apd) return content::fail("AP not a dict");
  const PdfObj* n_entry = apd->get("N");
  if (!n_entry) return content::fail("no AP/N");
  auto n = resolver.deref(*n_entry);
  if (!n) return std::unexpected(std::move(n.error()));
  const PdfDict* nd = n->dict_or_stream_dict();
  if (!nd) return content::fail("AP/N not a dict or stream");

  // The stream is kept as the file refers to it: only through its
  // reference can an encrypted file's stream be deciphered.
  PdfObj chosen_entry = *n_entry;
  PdfObj chosen = std::move(*n);
  nd = chosen.dict_or_stream_dict();
  if (!nd->get("BBox")) {
    const auto as = d->get_name("AS");
    const std::string_view state = as ? *as : std::string_view("Off");
    const PdfObj* value = nd->get(state);
    if (!value) {
      if ((subtype && *subtype == "Widget") || nd->empty()) return {};
      value = &nd->entries.front().value;
    }
    chosen_entry = *value;
    auto sv = resolver.deref(chosen_entry);
    if (!sv) return std::unexpected(std::move(sv.error()));
    if (!sv->dict_or_stream_dict()) return content::fail("AP/N state not a stream");
    chosen = std::move(*sv);
  }
  const PdfDict& sd = *chosen.dict_or_stream_dict();

  const PdfObj* bbox_obj = sd.get("BBox");
  const std::array<double, 4> bbox =
      (bbox_obj ? content::appearance_box(resolver, *bbox_obj) : std::nullopt).value_or(rect);
  const auto matrix_numbers = graphics_state::deref_num_array(resolver, sd, "Matrix");
  const Matrix6 m =
      (matrix_numbers ? content::appearance_matrix(*matrix_numbers) : std::nullopt).value_or(kIdentityMatrix);
  const Matrix6 placement = content::appearance_placement(rect, bbox, m);
  const Matrix6 transform = graphics_state::concat(graphics_state::concat(m, placement), page_matrix);

  PdfDict own_resources = resources;
  if (const PdfObj* res = sd.get("Resources"))
    if (auto r = resolver.deref(*res); r && r->as_dict()) own_resources = std::move(*r->as_dict());
  (void)count_work(own_resources.size());
  PdfResult<std::unique_ptr<ByteSource>> data = pdf_fail(PdfError::other(""));
  bool drawn = false;
  {
    // Colours, widths and the like stay as the page content left them.
    NestedContentState saved(*this, std::move(own_resources), false);
    gstate.ctm = transform;
    pattern_base_matrix = transform;
    data = stream_reader::open_object(resolver, chosen_entry);
    if (data) {
      NestedRun run(*this);
      drawn = run.ok();
      if (drawn) (void)interpret_source(**data);
    }
  }
  if (!data) return std::unexpected(std::move(data.error()));
  if (!drawn) return {};
  push_init_clip();
  if (gstate.last_clip_path) {
    vorn_graphics::ClipParams cp;
    cp.fill_rule = vorn_graphics::kNonZero;
    push_records(std::move(cp), PsPath(*gstate.last_clip_path));
  }
  return {};
}

}  // namespace vorn_pdf_reader
