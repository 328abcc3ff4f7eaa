#pragma once
// Paths placed straight on the graphics state, for the path-query,
// insideness, user-path and transparency tests: a small builder of
// device-space paths.

#include <initializer_list>

#include "core/context.h"
#include "core/graphics_state.h"
#include "geometry/geometry.h"
#include "ops/ps_test_util.h"

namespace vorn_test {

struct PathBuilder {
  vorn_geometry::PsPath p;
  PathBuilder& m(double x, double y) { p.emplace_back(vorn_geometry::MoveTo{x, y}); return *this; }
  PathBuilder& l(double x, double y) { p.emplace_back(vorn_geometry::LineTo{x, y}); return *this; }
  PathBuilder& c(double x1, double y1, double x2, double y2, double x3, double y3) {
    p.emplace_back(vorn_geometry::CurveTo{x1, y1, x2, y2, x3, y3});
    return *this;
  }
  PathBuilder& z() { p.emplace_back(vorn_geometry::ClosePath{}); return *this; }
  // A square of side s from (x, y), counter-clockwise or clockwise.
  PathBuilder& square(double x, double y, double s, bool ccw = true) {
    if (ccw) return m(x, y).l(x + s, y).l(x + s, y + s).l(x, y + s).z();
    return m(x, y).l(x, y + s).l(x + s, y + s).l(x + s, y).z();
  }
};

inline void set_path(Ps& ps, const vorn_geometry::PsPath& path) {
  ps.ctx().gstate.path = vorn_core::CowPath(path);
  ps.ctx().gstate.current_point.reset();
  for (const auto& s : path) {
    if (const auto* mv = std::get_if<vorn_geometry::MoveTo>(&s)) ps.ctx().gstate.current_point = {{mv->x, mv->y}};
    if (const auto* ln = std::get_if<vorn_geometry::LineTo>(&s)) ps.ctx().gstate.current_point = {{ln->x, ln->y}};
    if (const auto* cv = std::get_if<vorn_geometry::CurveTo>(&s)) ps.ctx().gstate.current_point = {{cv->x3, cv->y3}};
  }
}

// The path as text: "M x y", "L x y", "C x1 y1 x2 y2 x3 y3", "Z", joined by
// commas; numbers in the short form of Ps::real_text.
inline std::string path_segments_text(const vorn_geometry::PsPath& path) {
  std::string r;
  auto num = [&](double v) {
    r += ' ';
    std::string t = Ps::real_text(v);
    if (t.size() > 2 && t.substr(t.size() - 2) == ".0") t.resize(t.size() - 2);
    r += t;
  };
  for (const auto& s : path) {
    if (!r.empty()) r += ", ";
    if (const auto* mv = std::get_if<vorn_geometry::MoveTo>(&s)) {
      r += 'M';
      num(mv->x);
      num(mv->y);
    } else if (const auto* ln = std::get_if<vorn_geometry::LineTo>(&s)) {
      r += 'L';
      num(ln->x);
      num(ln->y);
    } else if (const auto* cv = std::get_if<vorn_geometry::CurveTo>(&s)) {
      r += 'C';
      for (double v : {cv->x1, cv->y1, cv->x2, cv->y2, cv->x3, cv->y3}) num(v);
    } else {
      r += 'Z';
    }
  }
  return r;
}

}  // namespace vorn_test
