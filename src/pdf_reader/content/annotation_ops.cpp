// Annotations on the page: the normal appearance stream run like a form,
// fitted from its box to the annotation's rectangle, or for the common
// markup kinds without one a drawing made here from the annotation's own
// geometry, interior and border colours, border style and opacity.
// Popups, actions and form values are never drawn.
#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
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

// Four numbers CMYK, three RGB, one gray. An empty array is no colour at
// all (the mark is transparent); any other count, or no array, is the
// fallback.
std::optional<DeviceColor> color(const PdfDict& d, std::string_view key, std::optional<double> fallback_gray) {
  const auto fallback = [&]() -> std::optional<DeviceColor> {
    if (!fallback_gray) return std::nullopt;
    return DeviceColor::from_gray(*fallback_gray);
  };
  const auto a = d.get_array(key);
  if (!a) return fallback();
  if (a->empty()) return std::nullopt;
  const std::vector<double> v = objects::array_numbers(*a);
  if (v.size() != a->size()) return fallback();
  const auto unit = [](double x) { return std::clamp(x, 0.0, 1.0); };
  switch (v.size()) {
    case 1: return DeviceColor::from_gray(unit(v[0]));
    case 3: return DeviceColor::from_rgb(unit(v[0]), unit(v[1]), unit(v[2]));
    case 4: {
      DeviceColor c = DeviceColor::from_rgb(1 - std::min(v[0] + v[3], 1.0), 1 - std::min(v[1] + v[3], 1.0),
                                            1 - std::min(v[2] + v[3], 1.0));
      c.cmyk = vorn_graphics::Cmyk{v[0], v[1], v[2], v[3]};
      return c;
    }
    default: return fallback();
  }
}

std::optional<double> direct_number(const PdfDict& d, std::string_view key) {
  const PdfObj* o = d.get(key);
  return o ? o->as_number() : std::nullopt;
}

struct GeneratedStyle {
  // No stroke colour: an empty /C, nothing is stroked.
  std::optional<DeviceColor> stroke;
  // No interior: no /IC, or an empty one.
  std::optional<DeviceColor> interior;
  double stroke_alpha = 1.0;
  double fill_alpha = 1.0;
  double width = 1.0;
  std::vector<double> dash;
};

// A dash array of numbers that are not all zero and none negative; an
// unusable one is a solid line, as the dash operator would make it.
std::vector<double> usable_dash(std::vector<double> dash) {
  const bool negative = std::any_of(dash.begin(), dash.end(), [](double v) { return v < 0; });
  const bool any = std::any_of(dash.begin(), dash.end(), [](double v) { return v > 0; });
  if (negative || !any) return {};
  return dash;
}

GeneratedStyle style(const Resolver& resolver, const PdfDict& d) {
  GeneratedStyle s;
  s.stroke = color(d, "C", 0.0);
  s.interior = color(d, "IC", std::nullopt);
  if (const auto ca = direct_number(d, "CA")) s.stroke_alpha = s.fill_alpha = std::clamp(*ca, 0.0, 1.0);
  // The non-stroking opacity of markup annotations, where one is given.
  if (const auto ca = direct_number(d, "ca")) s.fill_alpha = std::clamp(*ca, 0.0, 1.0);
  std::optional<PdfObj> bs;
  if (const PdfObj* b = d.get("BS"))
    if (auto r = resolver.deref(*b)) bs = std::move(*r);
  const PdfDict* bsd = bs ? bs->dict_or_stream_dict() : nullptr;
  std::optional<double> width = bsd ? bsd->get_f64("W") : std::nullopt;
  const auto border = d.get_array("Border");
  if (!width)
    if (border && border->size() >= 3) width = (*border)[2].as_number();
  s.width = std::max(width.value_or(1.0), 0.0);
  if (bsd) {
    if (bsd->get_name("S") == std::optional<std::string_view>("D")) {
      const auto dash = bsd->get_array("D");
      s.dash = usable_dash(dash ? objects::array_numbers(*dash) : std::vector<double>{3.0});
    }
  } else if (border && border->size() >= 4) {
    // The older form: a dash array after the width.
    if (const PdfArray* dash = (*border)[3].as_array()) s.dash = usable_dash(objects::array_numbers(*dash));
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
  p.alpha = s.stroke_alpha;
  p.line_cap = cap;
  p.line_join = join;
  if (dashed) p.dash = s.dash;
  return p;
}

vorn_graphics::FillParams fill_params(const ContentInterpreter& in, double alpha, DeviceColor color) {
  vorn_graphics::FillParams p;
  p.color = std::move(color);
  p.ctm = in.page_matrix;
  p.alpha = alpha;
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

// The rectangle a square or circle is drawn in: /Rect less the differences
// of /RD (when they leave room), and less half the line width, so that the
// whole border lies inside the annotation's rectangle.
std::array<double, 4> inscribed_box(const PdfDict& d, const std::array<double, 4>& r, double width) {
  std::array<double, 4> b = r;
  const std::vector<double> rd = direct_numbers(d, "RD");
  if (rd.size() == 4 && std::all_of(rd.begin(), rd.end(), [](double v) { return v >= 0; }) &&
      rd[0] + rd[2] < r[2] - r[0] && rd[1] + rd[3] < r[3] - r[1])
    b = {r[0] + rd[0], r[1] + rd[3], r[2] - rd[2], r[3] - rd[1]};
  const double inset = std::min({width / 2, (b[2] - b[0]) / 2, (b[3] - b[1]) / 2});
  return {b[0] + inset, b[1] + inset, b[2] - inset, b[3] - inset};
}

PsPath ellipse(const std::array<double, 4>& b) {
  const double cx = (b[0] + b[2]) / 2, cy = (b[1] + b[3]) / 2;
  const double rx = (b[2] - b[0]) / 2, ry = (b[3] - b[1]) / 2;
  const double kx = kArc * rx, ky = kArc * ry;
  return PsPath{{MoveTo{cx + rx, cy}, CurveTo{cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry},
                 CurveTo{cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy},
                 CurveTo{cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry},
                 CurveTo{cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy}, ClosePath{}}};
}

// The shape /LE names at an end point of a line, `out` the unit direction
// the line leaves the point in, six line widths across; closed shapes are
// filled with the interior colour before they are stroked.
struct LineEnding {
  PsPath path;
  bool closed = false;
};

std::optional<LineEnding> line_ending(std::string_view name, double px, double py, double ux, double uy, double width) {
  const double size = 6 * width;
  const double nx = -uy, ny = ux;  // across the line
  const auto at = [&](double along, double across) {
    return std::pair<double, double>{px + ux * along + nx * across, py + uy * along + ny * across};
  };
  const auto open = [](std::initializer_list<std::pair<double, double>> points, bool close) {
    PsPath p;
    for (const auto& [x, y] : points) {
      if (p.empty()) p.push_back(MoveTo{x, y});
      else p.push_back(LineTo{x, y});
    }
    if (close) p.push_back(ClosePath{});
    return p;
  };
  // Arrow wings at 30 degrees to the line.
  const double back = size * 0.8660254038, side = size * 0.5;
  if (name == "Square") {
    const double h = size / 2;
    return LineEnding{open({at(-h, -h), at(h, -h), at(h, h), at(-h, h)}, true), true};
  }
  if (name == "Circle") return LineEnding{ellipse({px - size / 2, py - size / 2, px + size / 2, py + size / 2}), true};
  if (name == "Diamond") {
    const double h = size / 2;
    return LineEnding{open({at(-h, 0), at(0, -h), at(h, 0), at(0, h)}, true), true};
  }
  if (name == "OpenArrow") return LineEnding{open({at(-back, side), at(0, 0), at(-back, -side)}, false), false};
  if (name == "ClosedArrow") return LineEnding{open({at(-back, side), at(0, 0), at(-back, -side)}, true), true};
  if (name == "ROpenArrow") return LineEnding{open({at(back, side), at(0, 0), at(back, -side)}, false), false};
  if (name == "RClosedArrow") return LineEnding{open({at(back, side), at(0, 0), at(back, -side)}, true), true};
  if (name == "Butt") return LineEnding{open({at(0, side), at(0, -side)}, false), false};
  if (name == "Slash") {
    // 60 degrees from the line.
    const double a = size * 0.25, c = size * 0.4330127019;
    return LineEnding{open({at(-a, -c), at(a, c)}, false), false};
  }
  return std::nullopt;
}

// The two names of /LE, for the first and the last point of the line.
std::array<std::string_view, 2> line_ending_names(const PdfDict& d) {
  std::array<std::string_view, 2> names{};
  const auto le = d.get_array("LE");
  if (!le) return names;
  for (std::size_t i = 0; i < 2 && i < le->size(); ++i)
    if (const auto* n = (*le)[i].as_name()) names[i] = n->view();
  return names;
}

void generated(ContentInterpreter& in, const PdfDict& d, std::string_view subtype,
                  const std::array<double, 4>& r) {
  const GeneratedStyle s = style(in.resolver, d);
  const bool stroked = s.stroke && s.width >= 0.001;
  auto stroke = [&](PsPath path, std::uint8_t cap, std::uint8_t join, bool dashed) {
    if (stroked) in.push_records(stroke_params(in, s, *s.stroke, cap, join, dashed), std::move(path));
  };
  // The interior first, then the border over it.
  auto fill_and_stroke = [&](PsPath path) {
    if (s.interior) in.push_records(fill_params(in, s.fill_alpha, *s.interior), PsPath(path));
    stroke(std::move(path), 0, 0, true);
  };
  if (subtype == "Ink") {
    const auto lists = d.get_array("InkList");
    if (!lists) return;
    for (const PdfObj& e : *lists) {
      const PdfArray* a = e.as_array();
      if (!a) continue;
      const std::vector<double> v = objects::array_numbers(*a);
      if (v.size() >= 4) stroke(polyline(v, false), 1, 1, true);
    }
  } else if (subtype == "Line" || subtype == "PolyLine") {
    std::vector<double> v = direct_numbers(d, subtype == "Line" ? "L" : "Vertices");
    if (subtype == "Line" && v.size() > 4) v.resize(4);
    if (v.size() % 2) v.pop_back();
    if (v.size() < 4) return;
    stroke(polyline(v, false), 0, 0, true);
    if (!stroked) return;
    const auto names = line_ending_names(d);
    const std::size_t n = v.size();
    // Each end with the direction it leaves the line in.
    const std::array<std::array<double, 4>, 2> ends{{{v[0], v[1], v[0] - v[2], v[1] - v[3]},
                                                     {v[n - 2], v[n - 1], v[n - 2] - v[n - 4], v[n - 1] - v[n - 3]}}};
    for (std::size_t e = 0; e < 2; ++e) {
      const auto [px, py, dx, dy] = ends[e];
      const double length = std::hypot(dx, dy);
      if (names[e].empty() || length < 1e-9) continue;
      auto ending = line_ending(names[e], px, py, dx / length, dy / length, s.width);
      if (!ending) continue;
      if (ending->closed && s.interior)
        in.push_records(fill_params(in, s.fill_alpha, *s.interior), PsPath(ending->path));
      stroke(std::move(ending->path), 0, 0, false);
    }
  } else if (subtype == "Polygon") {
    const std::vector<double> v = direct_numbers(d, "Vertices");
    if (v.size() >= 4) fill_and_stroke(polyline(v, true));
  } else if (subtype == "Square") {
    const auto b = inscribed_box(d, r, stroked ? s.width : 0);
    fill_and_stroke(PsPath{{MoveTo{b[0], b[1]}, LineTo{b[2], b[1]}, LineTo{b[2], b[3]}, LineTo{b[0], b[3]}, ClosePath{}}});
  } else if (subtype == "Circle") {
    fill_and_stroke(ellipse(inscribed_box(d, r, stroked ? s.width : 0)));
  } else if (subtype == "Highlight" || subtype == "Underline" || subtype == "StrikeOut" || subtype == "Squiggly") {
    const std::vector<double> q = direct_numbers(d, "QuadPoints");
    for (std::size_t i = 0; i + 8 <= q.size(); i += 8) {
      const double* p = q.data() + i;  // p1 = p[0..1], p2 = p[2..3], p3 = p[4..5], p4 = p[6..7]
      if (subtype == "Highlight") {
        if (!s.stroke) continue;
        // Multiply keeps the text under the mark readable and shows the
        // colour on white paper, where a lighter mode would vanish.
        auto fp = fill_params(in, s.stroke_alpha, *s.stroke);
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
  // A stream is an appearance even when it lacks the /BBox it should have
  // (the rectangle serves); only a dictionary holds states.
  if (!chosen.as_stream() && !nd->get("BBox")) {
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
  // Without a box of its own, an appearance is taken as drawn from the
  // rectangle's lower left corner, as appearances are written.
  const std::array<double, 4> bbox = (bbox_obj ? content::appearance_box(resolver, *bbox_obj) : std::nullopt)
                                         .value_or(std::array<double, 4>{0, 0, rect[2] - rect[0], rect[3] - rect[1]});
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
    NestedContentState saved(*this, std::move(own_resources), false);
    gstate.ctm = transform;
    pattern_base_matrix = transform;
    // An appearance is a form: what it draws outside its box is not seen,
    // however far a small box is scaled up to the rectangle.
    push_bbox_clip(bbox[0], bbox[1], bbox[2], bbox[3]);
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
    push_records(std::move(cp), *gstate.last_clip_path);
  }
  return {};
}

}  // namespace vorn_pdf_reader
