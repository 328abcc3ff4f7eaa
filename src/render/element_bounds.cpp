/*
 * Finds how far a display-list element can reach on the target, as a vertical span or as a full
 * box. Two parallel dispatchers switch on the element's kind. Paths are first reduced to the box
 * of their points, which is then mapped by the element's matrix and, for strokes, widened by the
 * reach of joins and caps. Optional content recurses into its children with a depth count and
 * unites their boxes. The precompute functions keep one entry per element, none included, so that
 * results stay aligned with the list. The integer box at the end works apart from this, on a path
 * already built for the rasterizer.
 */
#include "render/element_bounds.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/numeric.h"
#include "graphics/display_list.h"
#include "pixmill_path/path.h"
#include "pixmill_path/transform.h"
#include "render/device_paths.h"
#include "render/element_render.h"
#include "render/glyph_masks.h"

namespace vorn_render {

using vorn_graphics::DisplayElement;
using vorn_graphics::Matrix6;
using vorn_graphics::PathSegment;
using vorn_graphics::PsPath;
using vorn_common::round10;

namespace {

namespace element_reach {

// Empty bounds start with the lower edges at plus infinity and the upper ones at minus infinity:
// the first real coordinate replaces both, and an axis that met none shows as upper < lower.
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Square caps reach half the width times the square root of two from the
// path, beyond a low miter limit's reach.
constexpr double kSqrt2 = 1.4142135623730951;

// A NaN is the one value unequal to itself, so the other operand wins and a single bad number does
// not spread into a box. Two NaNs still give NaN.
double smallest(double a, double b) {
  if (a != a) return b;
  if (b != b) return a;
  return std::min(a, b);
}
// The same rule for the upper side. The stroke code leans on it too: a NaN line width falls back
// to the minimum width and a NaN miter limit to the square cap's corner.
double largest(double a, double b) {
  if (a != a) return b;
  if (b != b) return a;
  return std::max(a, b);
}

// Compared exactly. A matrix that is merely close to the identity, or holds a NaN, takes the
// general mapping instead.
bool is_identity(const Matrix6& m) {
  return m[0] == 1.0 && m[1] == 0.0 && m[2] == 0.0 && m[3] == 1.0 && m[4] == 0.0 && m[5] == 0.0;
}

// `any` tells that a point was added, not that the box is usable: points whose coordinates are all
// NaN set it and leave the bounds inverted. Code that maps the box therefore tests x1 < x0 as
// well.
struct Accumulator {
  double x0 = kInfinity, y0 = kInfinity, x1 = -kInfinity, y1 = -kInfinity;
  bool any = false;
  void add(double x, double y) {
    any = true;
    x0 = smallest(x0, x);
    x1 = largest(x1, x);
    y0 = smallest(y0, y);
    y1 = largest(y1, y);
  }
};

// The box of the segments' points, each taken through place(x, y, px, py)
// first.
template <class Place>
Accumulator points(std::span<const PathSegment> segments, Place&& place) {
  Accumulator acc;
  // The bounds start infinite and a NaN point leaves them as they are, so
  // they never hold a NaN and smallest and largest are plain comparisons
  // here, kept in registers: every element of a page comes through.
  double x0 = acc.x0, y0 = acc.y0, x1 = acc.x1, y1 = acc.y1;
  // Kept apart from the bounds, because a segment counts even if its points are NaN and move no
  // bound.
  bool any = false;
  const auto add = [&](double x, double y) {
    double px, py;
    place(x, y, px, py);
    // The operand order matters: a comparison with NaN is false, so each of these four lines then
    // keeps the old bound. Written as `x0 < px ? x0 : px` it would take the NaN in.
    x0 = px < x0 ? px : x0;
    x1 = px > x1 ? px : x1;
    y0 = py < y0 ? py : y0;
    y1 = py > y1 ? py : y1;
  };
  for (const PathSegment& s : segments) {
    if (const auto* m = std::get_if<vorn_geometry::MoveTo>(&s)) {
      add(m->x, m->y);
    } else if (const auto* l = std::get_if<vorn_geometry::LineTo>(&s)) {
      add(l->x, l->y);
    } else if (const auto* c = std::get_if<vorn_geometry::CurveTo>(&s)) {
      // A Bezier curve lies within the hull of its end and control points, so adding the control
      // points gives a box that holds the curve, though it may be larger than the curve itself.
      add(c->x1, c->y1);
      add(c->x2, c->y2);
      add(c->x3, c->y3);
    } else {
      // A segment of another kind brings no point, so a path made of nothing else leaves `any`
      // false and gets no box.
      continue;
    }
    any = true;
  }
  acc.x0 = x0, acc.y0 = y0, acc.x1 = x1, acc.y1 = y1;
  acc.any = any;
  return acc;
}

// The box in the path's own coordinates, with no placement.
Accumulator points(std::span<const PathSegment> segments) {
  return points(segments, [](double x, double y, double& px, double& py) {
    px = x;
    py = y;
  });
}

// The points of the path a fill paints, placing its glyph's outline where
// it holds no path rather than making that path.
Accumulator fill_points(const DisplayElement::Fill& fill) {
  const vorn_graphics::GlyphPlacement& glyph = fill.glyph;
  if (!glyph.places_path()) return points(fill.path);
  // With no outline to place, the default accumulator has `any` false, which fill_y and fill_full
  // turn into none.
  if (!glyph.outline) return {};
  // The glyphs of a page are a few outlines shown again and again: their
  // boxes are kept.
  if (PlacedGlyphBox box; placed_glyph_box(glyph, box)) {
    // For a kept box without points the bounds stay inverted, just as a walk over an empty outline
    // would leave them.
    Accumulator acc;
    acc.any = box.any;
    if (box.any) acc.x0 = box.x0, acc.y0 = box.y0, acc.x1 = box.x1, acc.y1 = box.y1;
    return acc;
  }
  // No kept box was given: walk the outline, placing each point before it is measured. Placing the
  // finished box instead could give a larger one under a rotation.
  return points(*glyph.outline, [&glyph](double x, double y, double& px, double& py) { glyph.place(x, y, px, py); });
}

// Declared ahead because y_at and full_at call them; the bodies stand further down, where the
// namespace is reopened.
std::optional<YBBox> fill_y(const Accumulator& acc, const Matrix6& ctm);
std::optional<BBox2D> fill_full(const Accumulator& acc, const Matrix6& ctm);

// The four corners of a box mapped by m; `round` rounds each coordinate to
// ten decimal places.
BBox2D map_box(const BBox2D& b, const Matrix6& m, bool round) {
  const double xs[4] = {b.x0, b.x1, b.x0, b.x1};
  const double ys[4] = {b.y0, b.y0, b.y1, b.y1};
  // All four corners are needed, since a rotation or a negative scale can bring any of them to an
  // edge. With m = {0, 1, -1, 0, 0, 0} the box 0,0 to 2,1 becomes -1,0 to 0,2, and its lower left
  // corner is the image of (0, 1).
  Accumulator acc;
  for (int i = 0; i < 4; ++i) {
    double x = m[0] * xs[i] + m[2] * ys[i] + m[4];
    double y = m[1] * xs[i] + m[3] * ys[i] + m[5];
    if (round) {
      x = round10(x);
      y = round10(y);
    }
    acc.add(x, y);
  }
  return BBox2D{acc.x0, acc.y0, acc.x1, acc.y1};
}

// The greatest stretch the matrix gives to any direction, that is, the largest singular value of
// its 2x2 part; the translation plays no role. p and q are the squared lengths of the mapped unit
// axes and r is their dot product. For {3, 0, 0, 2, 0, 0}: p = 9, q = 4, r = 0, so the result is
// sqrt((13 + 5) / 2) = 3.
double sigma(const Matrix6& m) {
  const double a = m[0], b = m[1], c = m[2], d = m[3];
  const double p = a * a + b * b, q = c * c + d * d, r = a * c + b * d;
  double s = std::sqrt(std::max(0.0, (p + q + std::sqrt(4.0 * r * r + (p - q) * (p - q))) / 2.0));
  // A matrix that flattens everything to a point counts as scale 1, so that stroke_width does not
  // divide by zero. A NaN ends here too, because std::max above keeps 0.0 against it.
  if (!(s > 1e-10)) s = 1.0;
  return s;
}

// Half the reach of a stroke of width 1 beyond its path: the miter limit,
// but never less than a square cap's corner.
double reach(double miter_limit) { return largest(miter_limit, kSqrt2) * 0.5; }

// The line width in user space, raised to the minimum device width that build_stroke is described
// with. The minimum is in pixels, so it is divided by the matrix's greatest stretch: at 300 dpi
// under a scale of 4 it is 1 / 4 = 0.25 units, and a width of 0.1 becomes 0.25.
double stroke_width(const vorn_graphics::StrokeParams& params, double dpi) {
  const double floor = dpi <= 150.0 ? 0.5 : 1.0;
  return largest(params.line_width, floor / sigma(params.ctm));
}

// Joins the inverse of the image matrix with the ctm, giving the matrix that image_corners applies
// to sample coordinates 0 .. width and 0 .. height. An image matrix that has no inverse gives
// none, and the image then has no box.
std::optional<vorn_geometry::Matrix> image_matrix(const vorn_graphics::ImageParams& params) {
  const auto& im = params.image_matrix;
  const vorn_geometry::Matrix image{im[0], im[1], im[2], im[3], im[4], im[5]};
  std::optional<vorn_geometry::Matrix> inv = image.invert();
  if (!inv) return std::nullopt;
  const auto& c = params.ctm;
  const vorn_geometry::Matrix ctm{c[0], c[1], c[2], c[3], c[4], c[5]};
  return ctm.multiply(*inv);
}

Accumulator image_corners(const vorn_graphics::ImageParams& params, const vorn_geometry::Matrix& m) {
  const double w = params.width, h = params.height;
  const double xs[4] = {0, w, w, 0};
  const double ys[4] = {0, 0, h, h};
  Accumulator acc;
  for (int i = 0; i < 4; ++i) {
    double x, y;
    m.apply(xs[i], ys[i], x, y);
    // Rounding to ten decimals drops the noise that the inversion leaves, so that
    // 100.00000000000001 counts as 100 and an edge does not spill past a whole coordinate.
    acc.add(round10(x), round10(y));
  }
  return acc;
}

// Left without a general body: a box type other than the two specialised below fails to compile.
template <class Box>
struct Union;

template <>
struct Union<YBBox> {
  double lo = kInfinity, hi = -kInfinity;
  void add(const YBBox& b) {
    lo = smallest(lo, b.min_y);
    hi = largest(hi, b.max_y);
  }
  // With nothing added, hi is still minus infinity and lo plus infinity, so the test fails and
  // gives none. A span of no height (hi == lo) is kept.
  std::optional<YBBox> result() const {
    if (hi >= lo) return YBBox{lo, hi};
    return std::nullopt;
  }
};

template <>
struct Union<BBox2D> {
  // Used for its four bounds alone. The add below does not set `any`, so result() judges by the
  // bounds, and both axes must hold.
  Accumulator acc;
  void add(const BBox2D& b) {
    acc.x0 = smallest(acc.x0, b.x0);
    acc.y0 = smallest(acc.y0, b.y0);
    acc.x1 = largest(acc.x1, b.x1);
    acc.y1 = largest(acc.y1, b.y1);
  }
  std::optional<BBox2D> result() const {
    if (acc.x1 >= acc.x0 && acc.y1 >= acc.y0) return BBox2D{acc.x0, acc.y0, acc.x1, acc.y1};
    return std::nullopt;
  }
};

std::optional<YBBox> y_at(const DisplayElement& e, double dpi, std::uint32_t depth);
std::optional<BBox2D> full_at(const DisplayElement& e, double dpi, std::uint32_t depth);

template <class Box, class F>
std::optional<Box> optional_content(const DisplayElement::OptionalContent& oc, std::uint32_t depth, F&& per_element) {
  // Bounds the recursion: content nested beyond the limit adds no box to the union.
  if (depth + 1 > kMaxRenderDepth) return std::nullopt;
  // Hidden content paints nothing, but a clip inside it still changes the target's clip, so a
  // hidden list that clips keeps its box.
  if (!oc.visibility.default_visible() && !contains_clip_op(oc.content)) return std::nullopt;
  Union<Box> u;
  for (const DisplayElement& c : oc.content.elements) {
    // A child without a box is passed over; it neither widens the union nor voids it.
    if (std::optional<Box> b = per_element(c, depth + 1)) u.add(*b);
  }
  return u.result();
}

std::optional<YBBox> y_of_full(const std::optional<BBox2D>& b) {
  if (!b) return std::nullopt;
  return YBBox{b->y0, b->y1};
}

// The vertical span is worked out by its own functions for fills, strokes and images, not cut from
// full_at's box. For a stroke the two can differ, as they widen the path in different ways.
std::optional<YBBox> y_at(const DisplayElement& e, double dpi, std::uint32_t depth) {
  switch (e.kind()) {
    case DisplayElement::kFill: {
      const auto& x = std::get<DisplayElement::Fill>(e.v);
      return fill_y(fill_points(x), x.params.ctm);
    }
    case DisplayElement::kStroke: {
      const auto& x = std::get<DisplayElement::Stroke>(e.v);
      return stroke_device_y_bbox(x.path, x.params, dpi);
    }
    case DisplayElement::kImage:
      return image_y_bbox(std::get<DisplayElement::Image>(e.v).params);
    case DisplayElement::kAxialShading: {
      const auto& p = std::get<DisplayElement::AxialShading>(e.v).params;
      return y_of_full(shading_full_bbox(p.bbox, p.ctm));
    }
    case DisplayElement::kRadialShading: {
      const auto& p = std::get<DisplayElement::RadialShading>(e.v).params;
      return y_of_full(shading_full_bbox(p.bbox, p.ctm));
    }
    case DisplayElement::kMeshShading: {
      const auto& p = std::get<DisplayElement::MeshShading>(e.v).params;
      return y_of_full(shading_full_bbox(p.bbox, p.ctm));
    }
    case DisplayElement::kPatchShading: {
      const auto& p = std::get<DisplayElement::PatchShading>(e.v).params;
      return y_of_full(shading_full_bbox(p.bbox, p.ctm));
    }
    case DisplayElement::kPatternFill:
      return y_of_full(pattern_fill_full_bbox(std::get<DisplayElement::PatternFill>(e.v).params));
    case DisplayElement::kGroup: {
      // Groups and soft-masked content carry their own box, used as given: no matrix is applied
      // and the content is not visited. Entries 1 and 3 are the y edges.
      const auto& b = std::get<DisplayElement::Group>(e.v).params.bbox;
      return YBBox{b[1], b[3]};
    }
    case DisplayElement::kSoftMasked: {
      const auto& b = std::get<DisplayElement::SoftMasked>(e.v).params.bbox;
      return YBBox{b[1], b[3]};
    }
    case DisplayElement::kOptionalContent:
      return optional_content<YBBox>(std::get<DisplayElement::OptionalContent>(e.v), depth,
                                     [dpi](const DisplayElement& c, std::uint32_t d) { return y_at(c, dpi, d); });
    default:
      return std::nullopt;
  }
}

// Has the same cases as y_at. A kind added to one switch needs a case in the other, or it has a
// box in one form and none in the other.
std::optional<BBox2D> full_at(const DisplayElement& e, double dpi, std::uint32_t depth) {
  switch (e.kind()) {
    case DisplayElement::kFill: {
      const auto& x = std::get<DisplayElement::Fill>(e.v);
      return fill_full(fill_points(x), x.params.ctm);
    }
    case DisplayElement::kStroke: {
      const auto& x = std::get<DisplayElement::Stroke>(e.v);
      return stroke_device_full_bbox(x.path, x.params, dpi);
    }
    case DisplayElement::kImage:
      return image_full_bbox(std::get<DisplayElement::Image>(e.v).params);
    case DisplayElement::kAxialShading: {
      const auto& p = std::get<DisplayElement::AxialShading>(e.v).params;
      return shading_full_bbox(p.bbox, p.ctm);
    }
    case DisplayElement::kRadialShading: {
      const auto& p = std::get<DisplayElement::RadialShading>(e.v).params;
      return shading_full_bbox(p.bbox, p.ctm);
    }
    case DisplayElement::kMeshShading: {
      const auto& p = std::get<DisplayElement::MeshShading>(e.v).params;
      return shading_full_bbox(p.bbox, p.ctm);
    }
    case DisplayElement::kPatchShading: {
      const auto& p = std::get<DisplayElement::PatchShading>(e.v).params;
      return shading_full_bbox(p.bbox, p.ctm);
    }
    case DisplayElement::kPatternFill:
      return pattern_fill_full_bbox(std::get<DisplayElement::PatternFill>(e.v).params);
    case DisplayElement::kGroup: {
      const auto& b = std::get<DisplayElement::Group>(e.v).params.bbox;
      return BBox2D{b[0], b[1], b[2], b[3]};
    }
    case DisplayElement::kSoftMasked: {
      const auto& b = std::get<DisplayElement::SoftMasked>(e.v).params.bbox;
      return BBox2D{b[0], b[1], b[2], b[3]};
    }
    case DisplayElement::kOptionalContent:
      return optional_content<BBox2D>(std::get<DisplayElement::OptionalContent>(e.v), depth,
                                      [dpi](const DisplayElement& c, std::uint32_t d) { return full_at(c, dpi, d); });
    // A kind not listed yields none, which is distinct from a box of no size.
    default:
      return std::nullopt;
  }
}

}  // namespace element_reach
}  // namespace

std::optional<YBBox> element_y_bbox(const DisplayElement& element, double dpi) {
  return element_reach::y_at(element, dpi, 0);
}

std::optional<BBox2D> element_full_bbox(const DisplayElement& element, double dpi) {
  return element_reach::full_at(element, dpi, 0);
}

// A cache hint ahead of the walk over the path's segments; it changes no result and can be left
// out at the cost of speed alone.
void prefetch_element_path(const DisplayElement& element) {
  const PsPath* path = nullptr;
  if (const auto* f = element.get_if<DisplayElement::Fill>()) {
    path = &f->path;
  } else if (const auto* s = element.get_if<DisplayElement::Stroke>()) {
    path = &s->path;
  }
  // A fill that places a glyph may hold no segments of its own, and then there is nothing to
  // fetch.
  if (!path || path->empty()) return;
  // The hardware follows the walk once it has begun.
  const char* first = reinterpret_cast<const char*>(path->data());
  const std::size_t bytes = std::min<std::size_t>(path->size() * sizeof(PathSegment), 256);
  // One hint per 64 bytes, the usual cache line, and at most four in all: 100 bytes of segments
  // give hints at offsets 0 and 64.
  for (std::size_t k = 0; k < bytes; k += 64) __builtin_prefetch(first + k);
}

// True when element i strokes the very glyph that element i - 1 fills, judged by equal marks. The
// first element has no predecessor, so it gives false, as does an index past the end.
bool strokes_glyph_before(std::span<const DisplayElement> elements, std::size_t i) {
  if (i == 0 || i >= elements.size()) return false;
  const auto* stroke = elements[i].get_if<DisplayElement::Stroke>();
  const auto* fill = elements[i - 1].get_if<DisplayElement::Fill>();
  // The order of the tests matters: the pointers are checked before they are read, and the marks
  // are taken last, once the kinds fit and the fill has an outline.
  return stroke && fill && fill->glyph.outline &&
         GlyphFillMark::of(fill->path, fill->glyph) == GlyphFillMark::of(stroke->path);
}

// Entry i belongs to element i, with none kept in its place. The spans are each element's own: the
// widening of glyph fills that precompute_full_bboxes does is not done here.
std::vector<std::optional<YBBox>> precompute_bboxes(std::span<const DisplayElement> elements, double dpi) {
  std::vector<std::optional<YBBox>> out;
  out.reserve(elements.size());
  for (const DisplayElement& e : elements) out.push_back(element_reach::y_at(e, dpi, 0));
  return out;
}

std::vector<std::optional<BBox2D>> precompute_full_bboxes(std::span<const DisplayElement> elements, double dpi) {
  std::vector<std::optional<BBox2D>> out;
  out.reserve(elements.size());
  for (const DisplayElement& e : elements) out.push_back(element_reach::full_at(e, dpi, 0));
  // Widens a glyph's fill to cover the stroke that follows it, so that a target reached by the
  // stroke alone reaches the fill as well. A fill over 10 .. 20 before a stroke over 9 .. 21
  // becomes 9 .. 21; the stroke's entry is unchanged. Widening does not chain, since an element
  // changed here is a fill and the one that widens it is a stroke.
  for (std::size_t i = 1; i < out.size(); ++i) {
    if (!out[i] || !out[i - 1] || !strokes_glyph_before(elements, i)) continue;
    BBox2D& fill = *out[i - 1];
    const BBox2D& stroke = *out[i];
    fill = {std::min(fill.x0, stroke.x0), std::min(fill.y0, stroke.y0), std::max(fill.x1, stroke.x1),
            std::max(fill.y1, stroke.y1)};
  }
  return out;
}

// The box in the path's own coordinates: no matrix, no stroke width.
std::optional<BBox2D> ps_path_bbox(std::span<const PathSegment> segments) {
  const element_reach::Accumulator acc = element_reach::points(segments);
  if (!acc.any) return std::nullopt;
  return BBox2D{acc.x0, acc.y0, acc.x1, acc.y1};
}

namespace {
namespace element_reach {

std::optional<YBBox> fill_y(const Accumulator& acc, const Matrix6& ctm) {
  if (!acc.any) return std::nullopt;
  // Under the identity y does not depend on x, so the y bounds suffice here, even for a path whose
  // x coordinates are all NaN.
  if (is_identity(ctm)) {
    if (acc.y0 <= acc.y1) return YBBox{acc.y0, acc.y1};
    return std::nullopt;
  }
  // Mapping needs real x bounds: the infinities of an axis without a number, multiplied by a zero
  // in the matrix, would give NaN.
  if (acc.x1 < acc.x0) return std::nullopt;
  const BBox2D m = map_box(BBox2D{acc.x0, acc.y0, acc.x1, acc.y1}, ctm, false);
  return YBBox{m.y0, m.y1};
}

std::optional<BBox2D> fill_full(const Accumulator& acc, const Matrix6& m) {
  // The test is strict, so a vertical line, with x1 == x0, keeps its box of no width.
  if (!acc.any || acc.x1 < acc.x0) return std::nullopt;
  const BBox2D box{acc.x0, acc.y0, acc.x1, acc.y1};
  if (is_identity(m)) return box;
  return map_box(box, m, false);
}

}  // namespace element_reach
}  // namespace

// Measures the segments it is handed. y_at goes through fill_points instead, because a glyph's
// fill may have an outline to place rather than a path.
std::optional<YBBox> fill_device_y_bbox(const PsPath& path, const vorn_graphics::FillParams& params) {
  return element_reach::fill_y(element_reach::points(path), params.ctm);
}

std::optional<BBox2D> fill_device_full_bbox(const PsPath& path, const Matrix6& m) {
  return element_reach::fill_full(element_reach::points(path), m);
}

std::optional<YBBox> stroke_device_y_bbox(const PsPath& path, const vorn_graphics::StrokeParams& params,
                                          double dpi) {
  const element_reach::Accumulator acc = element_reach::points(path);
  if (!acc.any) return std::nullopt;
  const double w = element_reach::stroke_width(params, dpi);
  const double reach = element_reach::reach(params.miter_limit);
  const Matrix6& m = params.ctm;
  if (element_reach::is_identity(m)) {
    if (!(acc.y0 <= acc.y1)) return std::nullopt;
    // Half the width times the miter limit, as a miter join may stick out that far. A width of 2
    // with a miter limit of 10 gives 2 * 5 = 10, so a path over 100 .. 200 spans 90 .. 210.
    const double h = w * reach;
    return YBBox{acc.y0 - h, acc.y1 + h};
  }
  if (acc.x1 < acc.x0) return std::nullopt;
  const BBox2D box{acc.x0, acc.y0, acc.x1, acc.y1};
  const BBox2D mapped = element_reach::map_box(box, m, false);
  // This margin is added after mapping, so the width is scaled by the length of the mapped y axis;
  // a matrix that shrinks counts as 1, which keeps the margin from falling below w * reach.
  const double h = w * element_reach::largest(std::sqrt(m[2] * m[2] + m[3] * m[3]), 1.0) * reach;
  // The width is in user space: under a skewing matrix it reaches further
  // in y than the column length above says, so the box widened before
  // mapping is united in.
  const double hu = w * reach;
  // With m = {1, 1, 0, 1, 0, 0} a point's y becomes x + y: a margin of 1 on both axes reaches 2 in
  // y, while the column length above is 1.
  const BBox2D widened = element_reach::map_box(BBox2D{box.x0 - hu, box.y0 - hu, box.x1 + hu, box.y1 + hu}, m, false);
  return YBBox{element_reach::smallest(mapped.y0 - h, widened.y0), element_reach::largest(mapped.y1 + h, widened.y1)};
}

std::optional<BBox2D> stroke_device_full_bbox(const PsPath& path, const vorn_graphics::StrokeParams& params,
                                              double dpi) {
  const element_reach::Accumulator acc = element_reach::points(path);
  if (!acc.any || acc.x1 < acc.x0) return std::nullopt;
  const double w = element_reach::stroke_width(params, dpi);
  const double reach = element_reach::reach(params.miter_limit);
  const Matrix6& m = params.ctm;
  if (element_reach::is_identity(m)) {
    const double h = w * reach;
    return BBox2D{acc.x0 - h, acc.y0 - h, acc.x1 + h, acc.y1 + h};
  }
  // Here the margins are added before mapping, one per axis, so that rotation and skew carry them
  // along with the box. Factors below 1 are raised to 1, so a shrinking matrix does not cut the
  // user-space margin below w * reach.
  const double hx = element_reach::largest(std::sqrt(m[0] * m[0] + m[1] * m[1]), 1.0) * w * reach;
  const double hy = element_reach::largest(std::sqrt(m[2] * m[2] + m[3] * m[3]), 1.0) * w * reach;
  return element_reach::map_box(BBox2D{acc.x0 - hx, acc.y0 - hy, acc.x1 + hx, acc.y1 + hy}, m, false);
}

// None comes from an image matrix without an inverse; an image of zero width or height still gives
// a span, collapsed onto the corners that coincide.
std::optional<YBBox> image_y_bbox(const vorn_graphics::ImageParams& params) {
  const std::optional<vorn_geometry::Matrix> m = element_reach::image_matrix(params);
  if (!m) return std::nullopt;
  const element_reach::Accumulator acc = element_reach::image_corners(params, *m);
  return YBBox{acc.y0, acc.y1};
}

std::optional<BBox2D> image_full_bbox(const vorn_graphics::ImageParams& params) {
  const std::optional<vorn_geometry::Matrix> m = element_reach::image_matrix(params);
  if (!m) return std::nullopt;
  const element_reach::Accumulator acc = element_reach::image_corners(params, *m);
  return BBox2D{acc.x0, acc.y0, acc.x1, acc.y1};
}

BBox2D shading_full_bbox(const std::optional<vorn_graphics::Rect4>& box, const Matrix6& m) {
  // A shading without a box has no extent of its own, so it gets one from the origin to far past
  // any ordinary raster, and passes for reaching everything.
  if (!box) return BBox2D{0, 0, 1e9, 1e9};
  return element_reach::map_box(BBox2D{(*box)[0], (*box)[1], (*box)[2], (*box)[3]}, m, true);
}

std::optional<BBox2D> pattern_fill_full_bbox(const vorn_graphics::PatternFillParams& params) {
  const element_reach::Accumulator acc = element_reach::points(params.path);
  if (!acc.any || acc.x1 < acc.x0) return std::nullopt;
  const BBox2D box{acc.x0, acc.y0, acc.x1, acc.y1};
  // Without stroke parameters the path's box is returned as it stands, with no matrix applied; the
  // ctm used below belongs to the stroke.
  if (!params.stroke) return box;
  const Matrix6& m = params.stroke->ctm;
  const BBox2D mapped = element_reach::map_box(box, m, true);
  // One margin serves all four sides, so it takes the longer of the two mapped axes. A line width
  // of 2, a scale of 3 and a miter limit of 10 give 2 * 3 * 5 = 30.
  const double scale =
      element_reach::largest(std::sqrt(m[0] * m[0] + m[1] * m[1]), std::sqrt(m[2] * m[2] + m[3] * m[3]));
  // Joins and caps reach beyond half the width (see reach).
  const double h = params.stroke->line_width * scale * element_reach::reach(params.stroke->miter_limit);
  return BBox2D{mapped.x0 - h, mapped.y0 - h, mapped.x1 + h, mapped.y1 + h};
}

// The pixels a path may touch, from its bounds mapped by the transform, with one pixel to spare on
// each side and cut to the target. As in map_box, all four corners are mapped.
IntBox path_device_bbox(const vorn_pixmill_path::Path& path, const vorn_pixmill_path::Transform& transform,
                        std::uint32_t width, std::uint32_t height) {
  const auto& b = path.bounds();
  vorn_pixmill_path::Point pts[4] = {{b.left(), b.top()}, {b.right(), b.top()}, {b.left(), b.bottom()},
                                     {b.right(), b.bottom()}};
  transform.map_points(pts);
  float lx = pts[0].x, hx = pts[0].x, ly = pts[0].y, hy = pts[0].y;
  for (const auto& p : pts) {
    lx = std::min(lx, p.x);
    hx = std::max(hx, p.x);
    ly = std::min(ly, p.y);
    hy = std::max(hy, p.y);
  }
  auto to_i = [](float v) { return vorn_common::sat_cast<std::int32_t>(v); };
  auto sat_add = [](std::int32_t v, std::int32_t d) {
    // Added in 64 bits, since a coordinate already saturated at the end of the 32-bit range would
    // overflow with one more step.
    const std::int64_t r = std::int64_t{v} + d;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(r, std::numeric_limits<std::int32_t>::min(),
                                                               std::numeric_limits<std::int32_t>::max()));
  };
  // A size above the signed range would turn negative in the cast, and std::clamp below needs its
  // upper limit to be no less than 0.
  const auto w = static_cast<std::int32_t>(std::min<std::uint32_t>(width, 0x7fffffff));
  const auto h = static_cast<std::int32_t>(std::min<std::uint32_t>(height, 0x7fffffff));
  IntBox r;
  // For a path over 3.4 .. 7.2 on a target 8 wide, x0 = 3 - 1 = 2 and x1 = 8 + 1 = 9, cut to 8.
  // The lower edges are limited to 0 but not to the size, so a path starting at 50 on a target 20
  // wide gives x0 = 49 and x1 = 20, an empty box that must be tested as x0 >= x1.
  r.x0 = std::max(sat_add(to_i(std::floor(lx)), -1), 0);
  r.y0 = std::max(sat_add(to_i(std::floor(ly)), -1), 0);
  r.x1 = std::clamp(sat_add(to_i(std::ceil(hx)), 1), 0, w);
  r.y1 = std::clamp(sat_add(to_i(std::ceil(hy)), 1), 0, h);
  return r;
}

}  // namespace vorn_render
