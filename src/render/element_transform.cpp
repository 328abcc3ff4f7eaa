/*
 * Builds a transformed copy of a display element and of the lists nested in it, leaving the source
 * untouched. Elements drawn through a matrix take the extra transform by composing it after that
 * matrix, while pattern areas and the boxes of groups and soft masks have their coordinates mapped
 * directly. One step copies a single element with its rebuilt lists empty; a loop over pairs of
 * source and destination lists then fills those level by level. Both steps must agree on which
 * lists are rebuilt, or children would be lost or doubled.
 */
#include "render/element_transform.h"

#include <cmath>
#include <utility>
#include <vector>

#include "common/numeric.h"
#include "graphics/display_list.h"

namespace vorn_render {

using vorn_common::round10;
using vorn_graphics::DisplayElement;
using vorn_graphics::DisplayList;
using vorn_graphics::Matrix6;
using vorn_graphics::PathSegment;
using vorn_graphics::PsPath;
using vorn_graphics::Rect4;

// Points are row vectors, so the result applies M first and m second, and swapping the arguments
// gives another matrix. With M = [2 0 0 2 10 0] and m = [1 0 0 1 5 7] the translation is (10 + 5,
// 0 + 7) = (15, 7); the other way round it would be (20, 14).
Matrix6 compose_ctm(const Matrix6& M, const Matrix6& m) {
  const double a = M[0], b = M[1], c = M[2], d = M[3], e = M[4], f = M[5];
  return {round10(a * m[0] + b * m[2]),        round10(a * m[1] + b * m[3]),
          round10(c * m[0] + d * m[2]),        round10(c * m[1] + d * m[3]),
          round10(e * m[0] + f * m[2] + m[4]), round10(e * m[1] + f * m[3] + m[5])};
}

namespace {

namespace element_mapping {

// x and y are taken by value, so ox and oy may refer to the variables they came from without
// spoiling the second line.
void map_point(const Matrix6& m, double x, double y, double& ox, double& oy) {
  ox = round10(x * m[0] + y * m[2] + m[4]);
  oy = round10(x * m[1] + y * m[3] + m[5]);
}

PsPath map_path(const PsPath& path, const Matrix6& m) {
  PsPath out;
  out.reserve(path.size());
  for (const PathSegment& s : path) {
    if (const auto* p = std::get_if<vorn_geometry::MoveTo>(&s)) {
      vorn_geometry::MoveTo q{};
      map_point(m, p->x, p->y, q.x, q.y);
      out.emplace_back(q);
    } else if (const auto* l = std::get_if<vorn_geometry::LineTo>(&s)) {
      vorn_geometry::LineTo q{};
      map_point(m, l->x, l->y, q.x, q.y);
      out.emplace_back(q);
    } else if (const auto* c = std::get_if<vorn_geometry::CurveTo>(&s)) {
      vorn_geometry::CurveTo q{};
      map_point(m, c->x1, c->y1, q.x1, q.y1);
      map_point(m, c->x2, c->y2, q.x2, q.y2);
      map_point(m, c->x3, c->y3, q.x3, q.y3);
      out.emplace_back(q);
    } else {
      // Segments of other kinds are copied as they are, which keeps the segment count and order of
      // the source path.
      out.emplace_back(s);
    }
  }
  return out;
}

// The element with its own fields transformed and its nested lists (other
// than a pattern cell, which the pattern matrix places) left empty; the
// caller fills those child by child.
DisplayElement shallow(const DisplayElement& element, const Matrix6& m) {
  switch (element.kind()) {
    case DisplayElement::kFill: {
      // The copy keeps its recorded geometry and m enters through the ctm alone; the kinds down to
      // the patch shading follow the same scheme.
      auto x = std::get<DisplayElement::Fill>(element.v);
      x.params.ctm = compose_ctm(x.params.ctm, m);
      return DisplayElement(std::move(x));
    }
    case DisplayElement::kStroke: {
      auto x = std::get<DisplayElement::Stroke>(element.v);
      x.params.ctm = compose_ctm(x.params.ctm, m);
      return DisplayElement(std::move(x));
    }
    case DisplayElement::kClip: {
      auto x = std::get<DisplayElement::Clip>(element.v);
      x.params.ctm = compose_ctm(x.params.ctm, m);
      // The optional stroke record holds a matrix of its own beside the clip's, so both have to
      // take m.
      if (x.params.stroke) x.params.stroke->ctm = compose_ctm(x.params.stroke->ctm, m);
      return DisplayElement(std::move(x));
    }
    case DisplayElement::kImage: {
      auto x = std::get<DisplayElement::Image>(element.v);
      x.params.ctm = compose_ctm(x.params.ctm, m);
      return DisplayElement(std::move(x));
    }
    case DisplayElement::kAxialShading: {
      auto x = std::get<DisplayElement::AxialShading>(element.v);
      x.params.ctm = compose_ctm(x.params.ctm, m);
      return DisplayElement(std::move(x));
    }
    case DisplayElement::kRadialShading: {
      auto x = std::get<DisplayElement::RadialShading>(element.v);
      x.params.ctm = compose_ctm(x.params.ctm, m);
      return DisplayElement(std::move(x));
    }
    case DisplayElement::kMeshShading: {
      auto x = std::get<DisplayElement::MeshShading>(element.v);
      x.params.ctm = compose_ctm(x.params.ctm, m);
      return DisplayElement(std::move(x));
    }
    case DisplayElement::kPatchShading: {
      auto x = std::get<DisplayElement::PatchShading>(element.v);
      x.params.ctm = compose_ctm(x.params.ctm, m);
      return DisplayElement(std::move(x));
    }
    case DisplayElement::kPatternFill: {
      auto x = std::get<DisplayElement::PatternFill>(element.v);
      if (x.params.stroke) x.params.stroke->ctm = compose_ctm(x.params.stroke->ctm, m);
      // The area is in device space: mapped point by point. The cell stays
      // as recorded; the composed pattern matrix places it.
      x.params.path = map_path(x.params.path, m);
      x.params.matrix = compose_ctm(x.params.matrix, m);
      return DisplayElement(std::move(x));
    }
    case DisplayElement::kGroup: {
      const auto& src = std::get<DisplayElement::Group>(element.v);
      // Built from an empty Group rather than copied, because the caller appends the children: a
      // copied list would end up holding both the old and the transformed ones. It also avoids
      // copying a whole subtree just to replace it.
      DisplayElement::Group x;
      x.params = src.params;
      x.params.bbox = map_box(src.params.bbox, m);
      return DisplayElement(std::move(x));
    }
    case DisplayElement::kOptionalContent: {
      const auto& src = std::get<DisplayElement::OptionalContent>(element.v);
      DisplayElement::OptionalContent x;
      // There is no geometry at this level; m reaches the content through the children.
      x.visibility = src.visibility;
      return DisplayElement(std::move(x));
    }
    case DisplayElement::kSoftMasked: {
      const auto& src = std::get<DisplayElement::SoftMasked>(element.v);
      DisplayElement::SoftMasked x;  // a fresh, empty mask slot
      x.params = src.params;
      x.params.bbox = map_box(src.params.bbox, m);
      if (x.params.clip_bounds) x.params.clip_bounds = map_box(*x.params.clip_bounds, m);
      return DisplayElement(std::move(x));
    }
    // A new kind that carries a matrix or coordinates needs its own case, else it passes through
    // untransformed. If it also has lists that nested reports, they would arrive here already
    // filled and get the transformed children appended after the originals.
    default:  // InitClip, ErasePage, Text
      return element;
  }
}

// The nested lists that are rebuilt (the pattern cell is not among them).
std::size_t nested(const DisplayElement& e, const DisplayList* out[2]) {
  // shallow has already copied the pattern fill with its cell, so reporting the cell here would
  // append to a filled list and move content that the pattern matrix already moves. With a result
  // of 0 the entries of out are not set.
  if (e.kind() == DisplayElement::kPatternFill) return 0;
  return vorn_graphics::nested_lists(e, out);
}
std::size_t nested(DisplayElement& e, DisplayList* out[2]) {
  if (e.kind() == DisplayElement::kPatternFill) return 0;
  return vorn_graphics::nested_lists(e, out);
}

}  // namespace element_mapping
}  // namespace

// Maps all four corners and returns the upright box around them, since a rotation or skew can make
// any corner the extreme one. A quarter turn m = [0 1 -1 0 0 0] sends (x, y) to (-y, x), so {0, 0,
// 10, 20} becomes {-20, 0, 0, 10}. Boxes with swapped corners come out in min, max order.
Rect4 map_box(const Rect4& box, const Matrix6& m) {
  const double xs[2] = {box[0], box[2]};
  const double ys[2] = {box[1], box[3]};
  // NaN stands for no corner seen yet, so the first number replaces it; a side stays NaN only when
  // all four corners give NaN for it.
  double min_x = NAN, min_y = NAN, max_x = NAN, max_y = NAN;
  for (double y : ys) {
    for (double x : xs) {
      double ox, oy;
      element_mapping::map_point(m, x, y, ox, oy);
      // fmin and fmax drop a NaN operand.
      min_x = std::fmin(min_x, ox);
      max_x = std::fmax(max_x, ox);
      min_y = std::fmin(min_y, oy);
      max_y = std::fmax(max_y, oy);
    }
  }
  return {min_x, min_y, max_x, max_y};
}

// The same m is used at every depth, because each nested element holds its own matrix or
// coordinates and inherits nothing from its parent's copy.
DisplayElement transform_element_ctm(const DisplayElement& element, const Matrix6& m) {
  DisplayElement out = element_mapping::shallow(element, m);
  // Nesting depth is driven by input: the lists are rebuilt from a work
  // list instead of recursively.
  std::vector<std::pair<const DisplayList*, DisplayList*>> work;
  {
    const DisplayList* src[2];
    DisplayList* dst[2];
    const std::size_t n = element_mapping::nested(element, src);
    // The count comes from the source alone: shallow keeps the element's kind, so both calls yield
    // matching lists in the same order.
    element_mapping::nested(out, dst);
    for (std::size_t i = 0; i < n; ++i) work.emplace_back(src[i], dst[i]);
  }
  while (!work.empty()) {
    // The pair is copied out, not bound by reference, since pop_back destroys the entry and later
    // emplace_back calls may move the storage.
    auto [src, dst] = work.back();
    work.pop_back();
    dst->elements.reserve(src->elements.size());
    // One push per child keeps index k the same in both lists, which the loop below relies on to
    // pair them. Queuing children inside this loop would tie pointers to elements that the list
    // might still move.
    for (const DisplayElement& child : src->elements) dst->push(element_mapping::shallow(child, m));
    // dst no longer grows, so pointers into its elements stay valid.
    for (std::size_t k = 0; k < src->elements.size(); ++k) {
      const DisplayList* s[2];
      DisplayList* d[2];
      const std::size_t n = element_mapping::nested(src->elements[k], s);
      element_mapping::nested(dst->elements[k], d);
      for (std::size_t i = 0; i < n; ++i) work.emplace_back(s[i], d[i]);
    }
  }
  return out;
}

}  // namespace vorn_render
