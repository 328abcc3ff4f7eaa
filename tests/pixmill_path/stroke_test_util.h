/*
 * Builds test input with polyline() and takes results apart again: contours() walks verbs and
 * points in step, so that one outline can be checked at a time, and near() compares coordinates
 * within a tolerance.
 */
#pragma once
// Small helpers for the stroker and dasher tests: paths from point lists,
// verbs as text, and outlines split into their contours.

#include <cmath>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pixmill_path/path.h"
#include "pixmill_path/path_builder.h"

namespace stroke_test {

using vorn_pixmill_path::Path;
using vorn_pixmill_path::PathBuilder;
using vorn_pixmill_path::PathVerb;
using vorn_pixmill_path::Point;

inline Path polyline(std::initializer_list<Point> pts, bool close = false) {
  PathBuilder b;
  bool first = true;
  for (const Point p : pts) {
    if (first) {
      b.move_to(p);
      first = false;
    } else {
      b.line_to(p);
    }
  }
  if (close) b.close();
  // The result is dereferenced unchecked, so the list must give a path finish() accepts; one point
  // without close does not.
  return *std::move(b).finish();
}

inline std::string verb_text(std::span<const PathVerb> verbs) {
  std::string s;
  // Relies on the enum values running Move, Line, Quad, Cubic, Close from 0.
  for (const PathVerb v : verbs) s += "MLQCZ"[static_cast<int>(v)];
  return s;
}

struct Contour {
  std::string verbs;
  std::vector<Point> points;
};

inline std::vector<Contour> contours(const Path& path) {
  std::vector<Contour> out;
  std::size_t pi = 0;
  for (const PathVerb v : path.verbs()) {
    if (v == PathVerb::Move || out.empty()) out.emplace_back();
    out.back().verbs += "MLQCZ"[static_cast<int>(v)];
    for (std::size_t i = 0; i < vorn_pixmill_path::points_of(v); ++i) {
      // The index runs on across contours, as the path keeps one point list.
      out.back().points.push_back(path.points()[pi++]);
    }
  }
  return out;
}

inline bool near(Point a, Point b, float eps = 1e-4f) {
  return std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps;
}

}  // namespace stroke_test
