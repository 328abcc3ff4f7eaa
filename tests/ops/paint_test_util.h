#pragma once
// Text forms of paths and display elements for the path, painting and
// clipping tests: "M 0 0 L 10 0 C 1 2 3 4 5 6 Z", numbers in their
// shortest exact form (10 and 55.2284749831, never 10.000000001).

#include <charconv>
#include <optional>
#include <string>

#include "core/context.h"
#include "core/graphics_state.h"
#include "geometry/geometry.h"
#include "graphics/display_list.h"

namespace vorn_test {

inline std::string num_text(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  return s == "-0" ? "0" : s;
}

inline std::string path_text(const vorn_geometry::PsPath& path) {
  std::string r;
  auto add = [&r](std::string_view op, std::initializer_list<double> v) {
    if (!r.empty()) r += ' ';
    r += op;
    for (double x : v) r += ' ' + num_text(x);
  };
  for (const auto& s : path) {
    if (const auto* m = std::get_if<vorn_geometry::MoveTo>(&s)) add("M", {m->x, m->y});
    else if (const auto* l = std::get_if<vorn_geometry::LineTo>(&s)) add("L", {l->x, l->y});
    else if (const auto* c = std::get_if<vorn_geometry::CurveTo>(&s)) add("C", {c->x1, c->y1, c->x2, c->y2, c->x3, c->y3});
    else add("Z", {});
  }
  return r;
}

// "x y" of the current point, or "none".
inline std::string current_point_text(const vorn_core::Context& ctx) {
  const auto& cp = ctx.gstate.current_point;
  return cp ? num_text((*cp)[0]) + " " + num_text((*cp)[1]) : "none";
}

// Kinds of the elements of a list: "Fill Stroke Clip InitClip ...".
inline std::string element_kinds(const vorn_graphics::DisplayList& list) {
  static constexpr const char* kKindNames[] = {"Fill", "Stroke", "Clip", "InitClip", "Image",
                                               "ErasePage", "Axial", "Radial", "Mesh", "Patch",
                                               "PatternFill", "Text", "Group", "OptionalContent", "SoftMasked"};
  std::string r;
  for (const auto& e : list.elements) {
    if (!r.empty()) r += ' ';
    r += kKindNames[e.kind()];
  }
  return r;
}

}  // namespace vorn_test
