#include "pdf_writer/procedure_fonts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/numeric.h"
#include "common/text.h"
#include "fonts/glyph_names.h"
#include "graphics/captured_font.h"
#include "graphics/carried_object.h"
#include "graphics/display_list.h"
#include "pdf_writer/carried_objects.h"
#include "pdf_writer/content_stream.h"
#include "pdf_writer/font_embedder.h"
#include "pdf_writer/font_refs.h"
#include "pdf_writer/font_tracker.h"
#include "pdf_writer/pdf_device.h"
#include "pdf_writer/pdf_writer.h"
#include "pdf_writer/text_ops.h"

namespace vorn_pdf_writer {

namespace {
namespace glyph_procedures {

using vorn_graphics::DisplayElement;
using vorn_graphics::DisplayList;
using vorn_graphics::Matrix6;
using vorn_graphics::ProcedureGlyph;
using vorn_graphics::PsPath;
using vorn_graphics::TextParams;

// M followed by m.
Matrix6 compose(const Matrix6& M, const Matrix6& m) {
  return {M[0] * m[0] + M[1] * m[2],        M[0] * m[1] + M[1] * m[3],        M[2] * m[0] + M[3] * m[2],
          M[2] * m[1] + M[3] * m[3],        M[4] * m[0] + M[5] * m[2] + m[4], M[4] * m[1] + M[5] * m[3] + m[5]};
}

// The matrix of an element taken to glyph space, to ten decimals, so that a
// glyph's matrices come out alike wherever it was drawn (and an entry a
// rounding away from 0 as 0, not -0).
Matrix6 to_glyph_matrix(const Matrix6& M, const Matrix6& to_glyph) {
  Matrix6 r = compose(M, to_glyph);
  for (double& v : r) v = vorn_common::round10(v) + 0.0;
  return r;
}

// To ten decimals, as to_glyph_matrix.
void map_point(const Matrix6& m, double& x, double& y) {
  const double nx = vorn_common::round10(x * m[0] + y * m[2] + m[4]) + 0.0;
  y = vorn_common::round10(x * m[1] + y * m[3] + m[5]) + 0.0;
  x = nx;
}

PsPath map_path(const PsPath& path, const Matrix6& m) {
  return vorn_geometry::map_path_points(path, [&m](double x, double y, double& ox, double& oy) {
    ox = x;
    oy = y;
    map_point(m, ox, oy);
  });
}

// The box of the points a path passes through.
void add_points(const PsPath& path, const Matrix6& m, std::array<double, 4>& box, bool& any) {
  const auto add = [&](double x, double y) {
    map_point(m, x, y);
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    if (!any) box = {x, y, x, y};
    box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x), std::max(box[3], y)};
    any = true;
  };
  for (const auto& s : path) {
    if (const auto* p = std::get_if<vorn_geometry::MoveTo>(&s)) add(p->x, p->y);
    else if (const auto* l = std::get_if<vorn_geometry::LineTo>(&s)) add(l->x, l->y);
    else if (const auto* c = std::get_if<vorn_geometry::CurveTo>(&s)) {
      add(c->x1, c->y1);
      add(c->x2, c->y2);
      add(c->x3, c->y3);
    }
  }
}

// How much a map that scales alike in every direction scales; none for
// any other.
std::optional<double> similarity_scale(const Matrix6& m) {
  const double x = m[0] * m[0] + m[1] * m[1], y = m[2] * m[2] + m[3] * m[3], xy = m[0] * m[2] + m[1] * m[3];
  if (!(x > 0) || std::fabs(x - y) > 1e-9 * x || std::fabs(xy) > 1e-9 * x) return std::nullopt;
  return std::sqrt(x);
}

bool same_color(const vorn_graphics::DeviceColor& a, const vorn_graphics::DeviceColor& b) {
  return text_ops::color_key(a, 0) == text_ops::color_key(b, 0);
}

// Whether every element a procedure painted paints in the text's colour
// (what its replays from the interpreter's cache are given).
bool in_text_colour(std::span<const DisplayElement> elements, const TextParams& run) {
  return std::all_of(elements.begin(), elements.end(), [&](const DisplayElement& e) {
    if (const auto* f = e.get_if<DisplayElement::Fill>()) return !f->params.spot && same_color(f->params.color, run.color);
    if (const auto* s = e.get_if<DisplayElement::Stroke>())
      return !s->params.spot && same_color(s->params.color, run.color);
    if (const auto* im = e.get_if<DisplayElement::Image>()) {
      const auto* mask = std::get_if<vorn_graphics::ImageColorSpace::StencilMask>(&im->params.color_space.v);
      return mask && same_color(mask->color, run.color);
    }
    return e.kind() == DisplayElement::kClip || e.kind() == DisplayElement::kInitClip;
  });
}

// What a glyph's drawing is in the written font, and what can be said of
// it; none when it holds what no glyph procedure can carry.
struct Drawing {
  DisplayList list;
  std::array<double, 4> bbox{0, 0, 0, 0};
  bool uncoloured = true;
  bool mask_only = true;
};

// The elements a procedure painted, taken from device space to glyph space
// by `to_glyph`. Paint parameters the text shares (its colour, alpha and
// blend mode) are left to the text: a glyph whose elements all paint in
// the text's colour carries no colour of its own.
std::optional<Drawing> glyph_drawing(std::span<const DisplayElement> elements, const TextParams& run,
                                     const Matrix6& to_glyph) {
  Drawing d;
  bool any = false;
  // Whether every element paints as the text does.
  const auto paints_as_text = [&](const vorn_graphics::DeviceColor& color, bool spot, double alpha,
                                  std::uint8_t blend) {
    return same_color(color, run.color) && !spot && !run.spot && alpha == run.fill_alpha &&
           blend == run.blend_mode;
  };
  for (const DisplayElement& e : elements) {
    switch (e.kind()) {
      case DisplayElement::kFill: {
        auto x = *e.get_if<DisplayElement::Fill>();
        vorn_graphics::held_path(x);
        if (!content_stream::paints(x.path)) continue;
        d.uncoloured = d.uncoloured && paints_as_text(x.params.color, bool(x.params.spot), x.params.alpha,
                                                      x.params.blend_mode);
        x.path = map_path(x.path, to_glyph);
        x.glyph = {};
        add_points(x.path, vorn_graphics::kIdentity6, d.bbox, any);
        d.list.push(std::move(x));
        break;
      }
      case DisplayElement::kStroke: {
        auto x = *e.get_if<DisplayElement::Stroke>();
        if (!content_stream::paints(x.path)) continue;
        d.uncoloured = d.uncoloured && paints_as_text(x.params.color, bool(x.params.spot), x.params.alpha,
                                                      x.params.blend_mode);
        // A line stroked in device space goes to glyph space with its path
        // when the map keeps its pen round, so that every place of the
        // glyph gives the same procedure; else it keeps a matrix of its own.
        if (const auto s = similarity_scale(to_glyph); s && x.params.ctm == vorn_graphics::kIdentity6) {
          x.path = map_path(x.path, to_glyph);
          x.params.line_width *= *s;
          for (double& v : x.params.dash) v *= *s;
          x.params.dash_phase *= *s;
        } else {
          x.params.ctm = to_glyph_matrix(x.params.ctm, to_glyph);
        }
        // The line's reach beyond its path, in glyph space.
        const double corner = x.params.line_join == 0 ? std::max(1.5, x.params.miter_limit) : 1.5;
        const double reach = x.params.line_width / 2 * corner *
                             std::sqrt(std::fabs(x.params.ctm[0] * x.params.ctm[3] - x.params.ctm[1] * x.params.ctm[2]));
        std::array<double, 4> box{};
        bool some = false;
        add_points(x.path, x.params.ctm, box, some);
        if (some && std::isfinite(reach)) {
          box = {box[0] - reach, box[1] - reach, box[2] + reach, box[3] + reach};
          if (!any) d.bbox = box;
          d.bbox = {std::min(d.bbox[0], box[0]), std::min(d.bbox[1], box[1]), std::max(d.bbox[2], box[2]),
                    std::max(d.bbox[3], box[3])};
          any = true;
        }
        d.mask_only = false;
        d.list.push(std::move(x));
        break;
      }
      case DisplayElement::kClip: {
        auto x = *e.get_if<DisplayElement::Clip>();
        x.path = map_path(x.path, to_glyph);
        d.list.push(std::move(x));
        break;
      }
      case DisplayElement::kInitClip: d.list.push(e); break;
      case DisplayElement::kImage: {
        auto x = *e.get_if<DisplayElement::Image>();
        const auto* mask = std::get_if<vorn_graphics::ImageColorSpace::StencilMask>(&x.params.color_space.v);
        if (mask) d.uncoloured = d.uncoloured && paints_as_text(mask->color, false, x.params.alpha, x.params.blend_mode);
        else d.uncoloured = d.mask_only = false;
        x.params.ctm = to_glyph_matrix(x.params.ctm, to_glyph);
        const Matrix6 unit = content_stream::compute_image_matrix(x.params);
        PsPath square;
        square.emplace_back(vorn_geometry::MoveTo{0, 0});
        square.emplace_back(vorn_geometry::LineTo{1, 0});
        square.emplace_back(vorn_geometry::LineTo{1, 1});
        square.emplace_back(vorn_geometry::LineTo{0, 1});
        add_points(square, unit, d.bbox, any);
        d.list.push(std::move(x));
        break;
      }
      case DisplayElement::kAxialShading: {
        auto x = *e.get_if<DisplayElement::AxialShading>();
        x.params.ctm = to_glyph_matrix(x.params.ctm, to_glyph);
        d.uncoloured = d.mask_only = false;
        d.list.push(std::move(x));
        break;
      }
      case DisplayElement::kRadialShading: {
        auto x = *e.get_if<DisplayElement::RadialShading>();
        x.params.ctm = to_glyph_matrix(x.params.ctm, to_glyph);
        d.uncoloured = d.mask_only = false;
        d.list.push(std::move(x));
        break;
      }
      case DisplayElement::kMeshShading: {
        auto x = *e.get_if<DisplayElement::MeshShading>();
        x.params.ctm = to_glyph_matrix(x.params.ctm, to_glyph);
        d.uncoloured = d.mask_only = false;
        d.list.push(std::move(x));
        break;
      }
      case DisplayElement::kPatchShading: {
        auto x = *e.get_if<DisplayElement::PatchShading>();
        x.params.ctm = to_glyph_matrix(x.params.ctm, to_glyph);
        d.uncoloured = d.mask_only = false;
        d.list.push(std::move(x));
        break;
      }
      case DisplayElement::kGroup: {
        // An image or shading of the input file, written as the file holds
        // it; any other group is left on the page.
        const auto& src = *e.get_if<DisplayElement::Group>();
        if (!src.params.carried) return std::nullopt;
        auto paint = std::make_shared<vorn_graphics::CarriedPaint>(*src.params.carried);
        const bool mask = paint->kind == vorn_graphics::CarriedKind::Image && paint->stencil_color;
        if (mask) d.uncoloured = d.uncoloured && paints_as_text(*paint->stencil_color, false, paint->alpha,
                                                                paint->blend_mode);
        else d.uncoloured = d.mask_only = false;
        paint->matrix = to_glyph_matrix(paint->matrix, to_glyph);
        if (paint->kind == vorn_graphics::CarriedKind::Image) {
          PsPath square;
          square.emplace_back(vorn_geometry::MoveTo{0, 0});
          square.emplace_back(vorn_geometry::LineTo{1, 0});
          square.emplace_back(vorn_geometry::LineTo{1, 1});
          square.emplace_back(vorn_geometry::LineTo{0, 1});
          add_points(square, paint->matrix, d.bbox, any);
        }
        // What the group holds for a raster device is not written.
        DisplayElement::Group x;
        x.params = src.params;
        x.params.carried = std::move(paint);
        d.list.push(std::move(x));
        break;
      }
      case DisplayElement::kText: {
        // Text the procedure showed in a font of its own.
        auto x = *e.get_if<DisplayElement::Text>();
        TextParams& t = *x.params;
        if (t.font_dict == run.font_dict) return std::nullopt;
        map_point(to_glyph, t.origin[0], t.origin[1]);
        t.ctm = to_glyph_matrix(t.ctm, to_glyph);
        if (t.glyph_parts) {
          for (auto& a : t.glyph_parts->advances) {
            const double ax = a[0] * to_glyph[0] + a[1] * to_glyph[2];
            a[1] = a[0] * to_glyph[1] + a[1] * to_glyph[3];
            a[0] = ax;
          }
          t.glyph_parts->procedure_glyphs.clear();
        }
        d.uncoloured = d.mask_only = false;
        d.list.push(std::move(x));
        break;
      }
      // Groups, soft masks, optional content, pattern fills (whose pattern
      // space readers take otherwise inside a glyph) and page erases are
      // left on the page.
      default: return std::nullopt;
    }
  }
  // What the elements share with the text is in force when the glyph is
  // drawn: the rendering intent, and for a glyph in the text's colour its
  // alpha and blend mode too (else the glyph is not uncoloured).
  const auto inherit = [&](auto& params) {
    if (params.rendering_intent == run.rendering_intent) params.rendering_intent = 0;
    if (!d.uncoloured) return;
    params.alpha = 1.0;
    params.blend_mode = 0;
  };
  for (DisplayElement& e : d.list.elements) {
    if (auto* f = e.get_if<DisplayElement::Fill>()) {
      inherit(f->params);
    } else if (auto* s = e.get_if<DisplayElement::Stroke>()) {
      inherit(s->params);
    } else if (auto* im = e.get_if<DisplayElement::Image>()) {
      inherit(im->params);
    } else if (auto* g = e.get_if<DisplayElement::Group>(); g && g->params.carried) {
      auto paint = std::make_shared<vorn_graphics::CarriedPaint>(*g->params.carried);
      inherit(*paint);
      g->params.carried = std::move(paint);
    }
  }
  return d;
}

void append(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

// Names that go into a name object as they are.
bool plain_name(std::string_view n) {
  return !n.empty() && n.size() < 100 && n != ".notdef" && std::all_of(n.begin(), n.end(), [](char ch) {
           return ch > 32 && ch < 127 && std::string_view("()<>[]{}/%#").find(ch) == std::string_view::npos;
         });
}

std::string glyph_name_for(ProcedureFont& font, const std::string& source, std::uint8_t code) {
  std::string base = source;
  if (!plain_name(base)) {
    char code_name[8];
    std::snprintf(code_name, sizeof code_name, "g%02X", static_cast<unsigned>(code));
    base = code_name;
  }
  std::string name = base;
  for (int n = 1; font.names.contains(name); ++n) name = base + "." + std::to_string(n);
  font.names.insert(name);
  return name;
}

std::optional<std::uint8_t> free_code(const ProcedureFont& font, std::uint8_t wanted) {
  if (font.by_code[wanted] < 0) return wanted;
  for (std::size_t c = 0; c < 256; ++c)
    if (font.by_code[c] < 0) return static_cast<std::uint8_t>(c);
  return std::nullopt;
}

// A power of ten that takes the source's glyph widths near a thousand
// units to the em (the size the written widths and TJ numbers count in).
double choose_scale(const TextParams& run) {
  double sum = 0;
  std::size_t n = 0;
  for (const ProcedureGlyph& g : run.procedure_glyphs())
    if (std::isfinite(g.width[0]) && std::fabs(g.width[0]) > 1e-9) {
      sum += std::fabs(g.width[0]);
      ++n;
    }
  if (n == 0) return 1.0;
  const double mean = sum / static_cast<double>(n);
  const double e = std::round(std::log10(500.0 / mean));
  if (!std::isfinite(e)) return 1.0;
  return std::pow(10.0, std::clamp(e, -3.0, 6.0));
}

// A glyph of the name and width, whatever it draws: text written invisibly
// may use any.
std::optional<std::size_t> glyph_of_name(const ProcedureFont& font, const std::string& source_name,
                                         std::uint32_t unicode, std::array<double, 2> width) {
  for (std::size_t i = 0; i < font.glyphs.size(); ++i) {
    const ProcedureFont::Glyph& g = font.glyphs[i];
    if (g.source_name == source_name && g.unicode == unicode &&
        std::fabs(g.width[0] - width[0]) <= 1e-6 * (1 + std::fabs(width[0])))
      return i;
  }
  return std::nullopt;
}

// The glyph for a drawing: one already made that draws the same, else a new
// one under a free code (the source's own where it is free). None when no
// code is free.
std::optional<std::size_t> place_glyph(ProcedureFont& font, Drawing drawing, Bytes content,
                                       std::optional<Bytes> resources, const std::string& source_name,
                                       std::uint32_t unicode, std::array<double, 2> width, std::uint8_t wanted) {
  for (std::size_t i = 0; i < font.glyphs.size(); ++i) {
    const ProcedureFont::Glyph& g = font.glyphs[i];
    if (g.unique || !resources || g.source_name != source_name || g.unicode != unicode ||
        g.uncoloured != drawing.uncoloured || std::fabs(g.width[0] - width[0]) > 1e-6 * (1 + std::fabs(width[0])) ||
        g.content != content || g.resources != *resources)
      continue;
    return i;
  }
  const auto code = free_code(font, wanted);
  if (!code) {
    font.out_of_codes = true;
    return std::nullopt;
  }
  ProcedureFont::Glyph g;
  g.name = glyph_name_for(font, source_name, *code);
  g.source_name = source_name;
  g.unicode = unicode;
  g.drawing = std::move(drawing.list);
  g.width = width;
  g.bbox = drawing.bbox;
  g.content = std::move(content);
  g.unique = !resources;
  if (resources) g.resources = std::move(*resources);
  g.code = *code;
  g.uncoloured = drawing.uncoloured;
  g.mask_only = drawing.mask_only;
  font.by_code[*code] = static_cast<std::int16_t>(font.glyphs.size());
  font.glyphs.push_back(std::move(g));
  return font.glyphs.size() - 1;
}

// The glyph-to-device matrix of a run's glyphs, over their origin: a b c
// d of FontMatrix and CTM (the text matrix is a thousand of them).
std::optional<std::array<double, 4>> glyph_matrix(const TextParams& run) {
  const auto t = text_ops::text_matrix(run);
  std::array<double, 4> m{t[0] / 1000, t[1] / 1000, t[2] / 1000, t[3] / 1000};
  const double det = m[0] * m[3] - m[1] * m[2];
  if (!std::isfinite(det) || std::fabs(det) < 1e-24) return std::nullopt;
  return m;
}

// Device space to the written font's glyph space, for a glyph at `origin`.
Matrix6 device_to_glyph(const std::array<double, 4>& m, std::array<double, 2> origin, double scale) {
  const double det = m[0] * m[3] - m[1] * m[2];
  const Matrix6 inverse{m[3] / det, -m[1] / det, -m[2] / det, m[0] / det, 0, 0};
  const Matrix6 moved{1, 0, 0, 1, -origin[0], -origin[1]};
  return compose(compose(moved, inverse), Matrix6{scale, 0, 0, scale, 0, 0});
}

// The key of a glyph drawn from the interpreter's cache: its font
// dictionary, code and glyph-to-device matrix (to a billionth).
std::pair<std::uint32_t, std::array<std::int64_t, 5>> cache_key(const TextParams& run, std::uint8_t code,
                                                                 const std::array<double, 4>& m) {
  std::array<std::int64_t, 5> k{code, 0, 0, 0, 0};
  const double size = std::max({std::fabs(m[0]), std::fabs(m[1]), std::fabs(m[2]), std::fabs(m[3])});
  for (std::size_t i = 0; i < 4; ++i) k[i + 1] = vorn_common::sat_cast<std::int64_t>(std::round(m[i] / size * 1e9));
  // The size itself, to a millionth of its own.
  k[0] |= vorn_common::sat_cast<std::int64_t>(std::round(std::log2(size) * 1e6)) << 8;
  return {run.font_dict, k};
}

std::string glyph_source_name(const FontUsage& usage, std::uint8_t code) {
  const auto name = font_embedder::encoded_glyph_name(font_embedder::font_encoding(usage.font()), code);
  return name && *name != ".notdef" ? *name : std::string();
}

}  // namespace glyph_procedures
}  // namespace

void FontTracker::begin_page() {
  procedure_runs_.clear();
  moved_runs_.clear();
  end_page();
}

void FontTracker::end_page() {
  tracked_places_.clear();
  next_tracked_ = 0;
}

const ProcedureRun* FontTracker::procedure_run(const vorn_graphics::TextParams& run) const {
  // Most pages have no Type 3 runs; a table a page with them grew keeps
  // its buckets, which the lookup would touch. Only Type 3 runs are
  // planned (track_procedures), and most runs of a page that has some are
  // of other fonts.
  if (run.font_type != 3 || procedure_runs_.empty()) return nullptr;
  const auto it = procedure_runs_.find(&run);
  return it == procedure_runs_.end() ? nullptr : it->second.get();
}

void FontTracker::track_procedures(const vorn_graphics::TextParams& run, const vorn_graphics::DisplayList& list,
                                   std::size_t first) {
  using namespace glyph_procedures;
  if (procedure_runs_.contains(&run)) return;
  const Place* home = place_found(run.font_dict);
  if (!home || fonts_[home->usage].font_type != 3) return;
  const std::size_t home_usage = home->usage;
  {
    FontUsage& u = fonts_[home_usage];
    if (!u.procedures) u.procedures = std::make_shared<ProcedureFont>();
    // The widths are the glyphs' own, to the fraction.
    u.exact_widths = true;
    if (!u.procedures->scale_chosen) {
      u.procedures->scale = choose_scale(run);
      u.procedures->scale_chosen = true;
    }
  }
  // A run whose glyphs find no free codes in a font of its family is
  // written in the next that has them, or in a font more: each font has
  // 256 codes, and a document's glyphs of one Type 3 font may be more.
  const std::size_t family = fonts_[home_usage].family;
  for (std::size_t k = 0;; ++k) {
    if (k == fonts_[family].family_fonts.size()) {
      const vorn_graphics::SharedCapturedFont capture = fonts_[home_usage].captures.front();
      const std::size_t added = add_usage(run, capture, family);
      FontUsage& more = fonts_[added];
      more.procedures = std::make_shared<ProcedureFont>();
      more.procedures->scale = fonts_[home_usage].procedures->scale;
      more.procedures->scale_chosen = true;
      more.exact_widths = true;
    }
    const std::size_t target = fonts_[family].family_fonts[k];
    if (!fonts_[target].procedures) continue;
    const bool last = k + 1 == fonts_[family].family_fonts.size() && fonts_[target].procedures->glyphs.empty();
    if (plan_procedures(run, list, first, home_usage, target, last)) return;
  }
}

bool FontTracker::plan_procedures(const vorn_graphics::TextParams& run, const vorn_graphics::DisplayList& list,
                                  std::size_t first, std::size_t home_usage, std::size_t target, bool last) {
  using namespace glyph_procedures;
  ProcedureFont& font = *fonts_[target].procedures;
  // What the run adds to the font, taken back when it does not fit.
  const std::size_t glyphs_before = font.glyphs.size();
  const bool out_of_codes_before = font.out_of_codes;
  std::vector<std::pair<std::uint32_t, std::array<std::int64_t, 5>>> cached_added;
  bool short_of_codes = false;
  const auto place = [&](Drawing drawing, Bytes content, std::optional<Bytes> resources, const std::string& name,
                         std::uint32_t unicode, std::array<double, 2> width, std::uint8_t wanted) {
    auto placed = place_glyph(font, std::move(drawing), std::move(content), std::move(resources), name, unicode,
                              width, wanted);
    short_of_codes = short_of_codes || !placed;
    return placed;
  };
  auto plan = std::make_shared<ProcedureRun>();
  plan->usage = target;
  const auto matrix = glyph_matrix(run);
  const std::vector<ProcedureGlyph>& glyphs = run.procedure_glyphs();
  bool visible = matrix && !glyphs.empty() && glyphs.size() == run.codes.size();
  std::size_t at = first;
  // Each glyph's code in the written font: its drawing's glyph, or (text
  // written invisibly) a glyph that draws nothing under its name.
  std::vector<std::optional<std::size_t>> placed(run.codes.size());
  for (std::size_t i = 0; visible && i < glyphs.size(); ++i) {
    const ProcedureGlyph& g = glyphs[i];
    const auto code = static_cast<std::uint8_t>(run.codes[i]);
    if (!g.complete || g.elements > list.size() - std::min(at, list.size())) {
      visible = false;
      break;
    }
    const auto elements = list.elements_from(at).first(g.elements);
    at += g.elements;
    // Invisible text draws nothing: any glyph of its name will do.
    if (run.invisible && elements.empty())
      if (const auto any = glyph_of_name(font, g.name, g.unicode, {g.width[0] * font.scale, g.width[1] * font.scale})) {
        placed[i] = *any;
        continue;
      }
    const auto key = cache_key(run, code, *matrix);
    // Only a drawing in the text's colour is drawn alike at every use.
    if (g.cached && in_text_colour(elements, run))
      if (const auto hit = font.by_cache.find(key); hit != font.by_cache.end()) {
        placed[i] = hit->second;
        continue;
      }
    auto drawing = glyph_drawing(elements, run, device_to_glyph(*matrix, g.origin, font.scale));
    if (!drawing) {
      visible = false;
      break;
    }
    std::vector<Bytes> contents;
    const content_stream::GlyphDrawing one[] = {{&drawing->list, drawing->uncoloured}};
    const ContentStreamResult r = content_stream::build_glyph_procedures(one, *this, contents);
    const bool reusable = g.cached && drawing->uncoloured;
    const std::array<double, 2> width{g.width[0] * font.scale, g.width[1] * font.scale};
    placed[i] = place(std::move(*drawing), std::move(contents.front()), content_stream::resource_print(r), g.name,
                      g.unicode, width, code);
    if (!placed[i]) {
      visible = false;
      break;
    }
    if (reusable && font.by_cache.emplace(key, *placed[i]).second) cached_added.push_back(key);
  }
  plan->visible = visible;
  if (visible) plan->skip = static_cast<std::uint32_t>(at - first);
  for (std::size_t i = 0; i < run.codes.size(); ++i) {
    const auto code = static_cast<std::uint8_t>(run.codes[i]);
    if (!visible || !placed[i]) {
      // The glyph's text under an empty glyph of its name and width.
      const ProcedureGlyph* g = i < glyphs.size() ? &glyphs[i] : nullptr;
      std::array<double, 2> width{0, 0};
      if (g) {
        width = {g->width[0] * font.scale, g->width[1] * font.scale};
      } else if (matrix && i < run.advances().size()) {
        // Without notes the run's advances tell the widths.
        const auto& m = *matrix;
        const double det = m[0] * m[3] - m[1] * m[2];
        width[0] = (run.advances()[i][0] * m[3] - run.advances()[i][1] * m[2]) / det * font.scale;
      }
      const std::string name = g ? g->name : glyph_source_name(fonts_[home_usage], code);
      const std::uint32_t unicode = g ? g->unicode : 0;
      placed[i] = glyph_of_name(font, name, unicode, width);
      if (!placed[i]) placed[i] = place(Drawing{}, Bytes{}, Bytes{}, name, unicode, width, code);
    }
    if (placed[i]) plan->codes.push_back(static_cast<char>(font.glyphs[*placed[i]].code));
  }
  if (short_of_codes && !last) {
    for (std::size_t i = glyphs_before; i < font.glyphs.size(); ++i) {
      font.by_code[font.glyphs[i].code] = -1;
      font.names.erase(font.glyphs[i].name);
    }
    font.glyphs.erase(font.glyphs.begin() + static_cast<std::ptrdiff_t>(glyphs_before), font.glyphs.end());
    for (const auto& key : cached_added) font.by_cache.erase(key);
    font.out_of_codes = out_of_codes_before;
    return false;
  }
  FontUsage& usage = fonts_[target];
  for (const char c : plan->codes) {
    const auto code = static_cast<std::uint8_t>(c);
    const ProcedureFont::Glyph& g = font.glyphs[static_cast<std::size_t>(font.by_code[code])];
    usage.widths.add(code, g.width[0]);
  }
  procedure_runs_.emplace(&run, std::move(plan));
  return true;
}

namespace procedure_fonts {

std::uint32_t write_procedure_font(PdfWriter& writer, const FontUsage& usage, FontTracker& tracker) {
  using namespace glyph_procedures;
  const ProcedureFont& font = *usage.procedures;
  // The glyphs in code order.
  std::vector<const ProcedureFont::Glyph*> glyphs;
  for (const std::int16_t i : font.by_code)
    if (i >= 0) glyphs.push_back(&font.glyphs[static_cast<std::size_t>(i)]);
  std::vector<content_stream::GlyphDrawing> drawings;
  drawings.reserve(glyphs.size());
  for (const auto* g : glyphs) drawings.push_back({&g->drawing, g->uncoloured});
  std::vector<Bytes> contents;
  const ContentStreamResult shared = content_stream::build_glyph_procedures(drawings, tracker, contents);
  PdfDictEntries resources = pdf_device::build_resources(writer, shared, &tracker, 1);

  PdfDictEntries procs;
  std::vector<PdfObj> differences;
  std::vector<PdfObj> widths;
  font_embedder::UnicodeMap unicodes;
  const vorn_fonts::agl::GlyphList glyph_list = vorn_fonts::agl::glyph_list_for_font(usage.font_name);
  std::array<double, 4> font_box{0, 0, 0, 0};
  bool any_box = false;
  const std::uint8_t first = glyphs.empty() ? 0 : glyphs.front()->code;
  const std::uint8_t last = glyphs.empty() ? 0 : glyphs.back()->code;
  std::size_t next = 0;
  std::optional<std::uint8_t> previous;
  for (std::uint32_t c = first; c <= last && !glyphs.empty(); ++c) {
    if (next >= glyphs.size() || glyphs[next]->code != c) {
      widths.push_back(PdfObj::integer(0));
      continue;
    }
    const ProcedureFont::Glyph& g = *glyphs[next];
    Bytes proc;
    write_real(proc, g.width[0]);
    const bool has_box = g.bbox[2] > g.bbox[0] || g.bbox[3] > g.bbox[1];
    if (g.mask_only && g.uncoloured && has_box) {
      append(proc, " 0");
      for (const double v : g.bbox) {
        proc.push_back(' ');
        write_real(proc, v);
      }
      append(proc, " d1\n");
    } else {
      append(proc, " 0 d0\n");
    }
    proc.insert(proc.end(), contents[next].begin(), contents[next].end());
    // Glyphs that draw alike (two names of one drawing) share a stream.
    const PdfWriter::SharingScope sharing(writer);
    push_entry(procs, g.name, PdfObj::ref(writer.add_stream({}, proc, true)));
    if (!previous || *previous + 1 != g.code) differences.push_back(PdfObj::integer(g.code));
    differences.push_back(PdfObj::name(g.name));
    previous = g.code;
    widths.push_back(PdfObj::real(g.width[0]));
    if (g.unicode != 0 && g.unicode <= 0x10FFFF) {
      unicodes[g.code] = std::u32string(1, static_cast<char32_t>(g.unicode));
    } else if (vorn_common::is_valid_utf8(g.source_name)) {
      if (const auto text = vorn_fonts::agl::glyph_name_to_text(g.source_name, glyph_list); !text.empty())
        unicodes[g.code] = std::u32string(text.view());
    }
    if (has_box) {
      if (!any_box) font_box = g.bbox;
      font_box = {std::min(font_box[0], g.bbox[0]), std::min(font_box[1], g.bbox[1]),
                  std::max(font_box[2], g.bbox[2]), std::max(font_box[3], g.bbox[3])};
      any_box = true;
    }
    ++next;
  }
  const auto tounicode = font_embedder::tounicode_stream(writer, unicodes, usage);
  std::vector<PdfObj> box;
  for (const double v : font_box) box.push_back(PdfObj::real(v));
  PdfDictEntries encoding;
  push_entry(encoding, "Type", PdfObj::name("Encoding"));
  push_entry(encoding, "Differences", PdfObj::array(std::move(differences)));
  PdfDictEntries d;
  push_entry(d, "Type", PdfObj::name("Font"));
  push_entry(d, "Subtype", PdfObj::name("Type3"));
  // A font the input named by a BaseFont keeps it, as the subset of it that
  // it is: readers list the font by it.
  if (const vorn_graphics::FrozenValue* base = usage.font() ? usage.font()->get("_BaseFont") : nullptr;
      base && base->is(vorn_graphics::FrozenValue::Kind::Name)) {
    const std::string tagged = font_embedder::subset_name(usage);
    push_entry(d, "BaseFont", PdfObj::name(tagged.substr(0, tagged.find('+') + 1) + std::string(base->text())));
  }
  push_entry(d, "FontBBox", PdfObj::array(std::move(box)));
  push_entry(d, "FontMatrix", PdfObj::array({PdfObj::real(0.001), PdfObj::integer(0), PdfObj::integer(0),
                                             PdfObj::real(0.001), PdfObj::integer(0), PdfObj::integer(0)}));
  push_entry(d, "CharProcs", PdfObj::dict(std::move(procs)));
  push_entry(d, "Encoding", PdfObj::dict(std::move(encoding)));
  push_entry(d, "FirstChar", PdfObj::integer(first));
  push_entry(d, "LastChar", PdfObj::integer(last));
  push_entry(d, "Widths", PdfObj::array(std::move(widths)));
  push_entry(d, "Resources", PdfObj::dict(std::move(resources)));
  if (tounicode) push_entry(d, "ToUnicode", PdfObj::ref(*tounicode));
  const std::uint32_t id = font_embedder::font_object_number(writer, usage);
  writer.set_object(id, PdfObj::dict(std::move(d)));
  return id;
}

}  // namespace procedure_fonts
}  // namespace vorn_pdf_writer
