#pragma once
// What the text tests read off a page: the boxes of glyph outlines and the
// Text elements shown, and the built-in fonts an interpreter needs to show.

#include <algorithm>
#include <limits>
#include <variant>
#include <vector>

#include "cli/embedded_resources.h"
#include "core/context.h"
#include "geometry/geometry.h"
#include "graphics/display_list.h"

namespace vorn_test {

struct Box {
  double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
  void add(double x, double y) {
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x);
    y1 = std::max(y1, y);
  }
  double width() const { return x1 - x0; }
  double height() const { return y1 - y0; }
};

// The box of a path's points; with `controls` false only the points the
// path passes through (curve ends), which is what a path query reports.
inline Box path_box(const vorn_geometry::PsPath& p, bool controls = true) {
  Box b;
  for (const auto& s : p) {
    if (const auto* m = std::get_if<vorn_geometry::MoveTo>(&s)) b.add(m->x, m->y);
    if (const auto* l = std::get_if<vorn_geometry::LineTo>(&s)) b.add(l->x, l->y);
    if (const auto* c = std::get_if<vorn_geometry::CurveTo>(&s)) {
      if (controls) {
        b.add(c->x1, c->y1);
        b.add(c->x2, c->y2);
      }
      b.add(c->x3, c->y3);
    }
  }
  return b;
}

// The path a fill paints (a glyph fill of shown text holds none: its
// outline is placed), and its box.
inline vorn_geometry::PsPath fill_path(const vorn_graphics::DisplayElement::Fill& f) {
  return *vorn_graphics::FillPath(f);
}
inline Box path_box(const vorn_graphics::DisplayElement::Fill& f, bool controls = true) {
  return path_box(fill_path(f), controls);
}

inline std::vector<const vorn_graphics::TextParams*> text_elements(const vorn_core::Context& ctx) {
  std::vector<const vorn_graphics::TextParams*> r;
  for (const auto& e : ctx.display_list.elements)
    if (const auto* t = e.get_if<vorn_graphics::DisplayElement::Text>()) r.push_back(t->params.get());
  return r;
}

// The embedded fonts, found where the start-up program looks for them.
inline void use_built_in_fonts(vorn_core::Context& ctx) { vorn_cli::embedded_resources::register_all(ctx.files); }

}  // namespace vorn_test
