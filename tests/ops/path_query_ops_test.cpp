// pathbbox, pathforall, flattenpath, reversepath and strokepath over paths
// placed on the graphics state.

#include <gtest/gtest.h>

#include <cmath>

#include "core/context.h"
#include "core/graphics_state.h"
#include "graphics/display_list.h"
#include "ops/graphics/path_query_ops.h"
#include "ops/path_query_test_util.h"

namespace {

using vorn_test::PathBuilder;
using vorn_test::Ps;
using vorn_test::path_segments_text;
using vorn_test::set_path;

TEST(Pathbbox, BoxOfThePointsInUserSpace) {
  struct Case {
    vorn_geometry::PsPath path;
    vorn_geometry::Matrix ctm;
    const char* expected;
  };
  const Case cases[] = {
      {PathBuilder{}.m(0, 0).l(100, 0).p, {}, "0.0 0.0 100.0 0.0"},
      // Control points count, not the curve's extremes (its top is at 75).
      {PathBuilder{}.m(0, 0).c(0, 100, 100, 100, 100, 0).p, {}, "0.0 0.0 100.0 100.0"},
      // ClosePath adds nothing; a later lone MoveTo does.
      {PathBuilder{}.m(10, 10).l(20, 30).z().m(-5, 2).p, {}, "-5.0 2.0 20.0 30.0"},
      // Under a scale of 2 and a turn, the device corners map back.
      {PathBuilder{}.m(0, 0).l(20, 40).p, {0, 2, -2, 0, 0, 0}, "0.0 -10.0 20.0 0.0"},
      // The inverse's entries are rounded first: 1/3 becomes 0.3333333333.
      {PathBuilder{}.m(3, 1).p, {3, 0, 0, 3, 0, 0}, "0.9999999999 0.3333333333 0.9999999999 0.3333333333"},
  };
  for (const Case& c : cases) {
    Ps ps;
    set_path(ps, c.path);
    ps.ctx().gstate.ctm = c.ctm;
    EXPECT_EQ(ps.result("pathbbox"), c.expected) << path_segments_text(c.path);
  }
}

TEST(Pathbbox, SetBoxEmptyPathAndSingularMatrix) {
  Ps ps;
  EXPECT_EQ(ps.result("pathbbox"), "!nocurrentpoint");
  ps.ctx().gstate.bbox = {{1, 2, 3, 4}};
  EXPECT_EQ(ps.result("pathbbox"), "!nocurrentpoint");  // the empty path is tested first
  set_path(ps, PathBuilder{}.m(50, 50).l(60, 70).p);
  EXPECT_EQ(ps.result("pathbbox"), "1.0 2.0 3.0 4.0");  // the set box, unchanged
  ps.ctx().gstate.bbox.reset();
  ps.ctx().gstate.ctm = {0, 0, 0, 0, 0, 0};
  EXPECT_EQ(ps.result("pathbbox"), "!undefinedresult");
  ps.ctx().gstate.ctm = {};
  ps.ctx().op_stack.set_limit(2);
  EXPECT_EQ(ps.result("1 pathbbox"), "1 !stackoverflow");
}

constexpr const char* kPathforallProcs = "{(m)} {(l)} {(c)} {(z)} pathforall";

TEST(Pathforall, WalksTheSegmentsInUserSpace) {
  Ps ps;
  set_path(ps, PathBuilder{}.m(2, 4).l(6, 8).c(10, 12, 14, 16, 18, 20).z().p);
  ps.ctx().gstate.ctm = {2, 0, 0, 2, 0, 0};
  EXPECT_EQ(ps.result(kPathforallProcs), "1.0 2.0 (m) 3.0 4.0 (l) 5.0 6.0 7.0 8.0 9.0 10.0 (c) (z)");
  // Under a scale of 3 the rounded inverse shows in the last digit.
  set_path(ps, PathBuilder{}.m(3, 1).p);
  ps.ctx().gstate.ctm = {3, 0, 0, 3, 0, 0};
  EXPECT_EQ(ps.result(kPathforallProcs), "0.9999999999 0.3333333333 (m)");
  // Packed procedures run too.
  set_path(ps, PathBuilder{}.m(2, 4).l(6, 8).p);
  ps.ctx().gstate.ctm = {2, 0, 0, 2, 0, 0};
  EXPECT_EQ(ps.result("true setpacking {(m)} {(l)} {} {} false setpacking pathforall"), "1.0 2.0 (m) 3.0 4.0 (l)");
  // An empty path calls nothing.
  set_path(ps, {});
  EXPECT_EQ(ps.result("{} {} {} {} pathforall"), "");
}

TEST(Pathforall, TheWalkIsOfThePathAsItWasAtTheStart) {
  Ps ps;
  set_path(ps, PathBuilder{}.m(0, 0).l(10, 0).l(10, 10).p);
  // The line procedure reverses the path under the walk, and exit stops it.
  EXPECT_EQ(ps.result("{pop pop} {reversepath} {} {} pathforall"), "10.0 0.0 10.0 10.0");
  EXPECT_EQ(path_segments_text(ps.ctx().gstate.path.get()), "M 0 0, L 10 0, L 10 10");  // reversed twice
  EXPECT_EQ(ps.result("{pop pop} {exit} {} {} pathforall count"), "10.0 0.0 2");
  EXPECT_EQ(ps.ctx().live_loop_count(), 0u);
}

TEST(Pathforall, OperandErrors) {
  Ps ps;
  set_path(ps, PathBuilder{}.m(0, 0).p);
  EXPECT_EQ(ps.result("{} {} {} pathforall"), "{} {} {} !stackunderflow");
  EXPECT_EQ(ps.result("{} {} [] {} pathforall"), "{} {} [] {} !typecheck");
  EXPECT_EQ(ps.result("{} {} {} 1 pathforall"), "{} {} {} 1 !typecheck");
  // A singular matrix is found after the procedures are taken.
  ps.ctx().gstate.ctm = {0, 0, 0, 0, 0, 0};
  EXPECT_EQ(ps.result("{} {} {} {} pathforall"), "!undefinedresult");
}

TEST(Flattenpath, CurvesBecomeLinesWithinTheFlatness) {
  Ps ps;
  const double k = 4.0 / 3.0 * std::tan(3.141592653589793 / 8.0) * 100.0;
  set_path(ps, PathBuilder{}.m(100, 0).c(100, k, k, 100, 0, 100).l(-50, 100).p);
  ps.ctx().gstate.flatness = 0.2;
  ps.ctx().gstate.current_point = {{7, 7}};  // untouched
  EXPECT_EQ(ps.result("flattenpath"), "");
  const vorn_geometry::PsPath& p = ps.ctx().gstate.path.get();
  ASSERT_GT(p.size(), 8u);
  EXPECT_EQ(p.front(), (vorn_geometry::PathSegment{vorn_geometry::MoveTo{100, 0}}));
  EXPECT_EQ(p.back(), (vorn_geometry::PathSegment{vorn_geometry::LineTo{-50, 100}}));
  double px = 100, py = 0;
  for (std::size_t i = 1; i + 1 < p.size(); ++i) {
    const auto& l = std::get<vorn_geometry::LineTo>(p[i]);
    EXPECT_NEAR(std::hypot(l.x, l.y), 100.0, 0.03);
    EXPECT_LT(100.0 - std::hypot((px + l.x) / 2, (py + l.y) / 2), 0.2 + 0.03);
    px = l.x;
    py = l.y;
  }
  EXPECT_EQ(px, 0.0);
  EXPECT_EQ(py, 100.0);
  EXPECT_EQ(ps.ctx().gstate.current_point, (std::array<double, 2>{7, 7}));
  // A curve at the start of a path starts from (0, 0); an empty path stays empty.
  EXPECT_EQ(path_segments_text(vorn_ops::path_query_ops::flatten_path(PathBuilder{}.c(0, 0, 10, 0, 10, 0).p, 1.0)),
            "L 10 0");
  set_path(ps, {});
  EXPECT_EQ(ps.result("flattenpath"), "");
  EXPECT_TRUE(ps.ctx().gstate.path.empty());
}

TEST(Reversepath, EverySubpathReversedInPlace) {
  struct Case {
    vorn_geometry::PsPath path;
    const char* reversed;
    std::optional<std::array<double, 2>> current_point;
  };
  const Case cases[] = {
      {PathBuilder{}.m(0, 0).l(10, 0).l(10, 10).z().p, "M 10 10, L 10 0, L 0 0, Z", {{10, 10}}},
      {PathBuilder{}.m(0, 0).l(10, 0).m(20, 20).c(21, 22, 23, 24, 25, 26).l(30, 30).p,
       "M 10 0, L 0 0, M 30 30, L 25 26, C 23 24 21 22 20 20", {{20, 20}}},
      // A lone MoveTo stays; ClosePaths inside a subpath are left out.
      {PathBuilder{}.m(5, 5).m(1, 1).l(2, 2).z().l(3, 3).p, "M 5 5, M 3 3, L 2 2, L 1 1", {{1, 1}}},
      // Segments before the first MoveTo give nothing.
      {PathBuilder{}.l(4, 4).m(1, 1).l(2, 1).z().p, "M 2 1, L 1 1, Z", {{2, 1}}},
      {PathBuilder{}.l(4, 4).p, "", std::nullopt},
  };
  for (const Case& c : cases) {
    Ps ps;
    set_path(ps, c.path);
    EXPECT_EQ(ps.result("reversepath"), "");
    EXPECT_EQ(path_segments_text(ps.ctx().gstate.path.get()), c.reversed) << path_segments_text(c.path);
    EXPECT_EQ(ps.ctx().gstate.current_point, c.current_point) << path_segments_text(c.path);
  }
}

TEST(Strokepath, ThePathBecomesItsOutline) {
  Ps ps;
  set_path(ps, PathBuilder{}.m(10, 10).l(20, 10).p);
  ps.ctx().gstate.line_width = 2;
  EXPECT_EQ(ps.result("strokepath"), "");
  // Butt caps: the rectangle one unit either side, closed.
  EXPECT_EQ(path_segments_text(ps.ctx().gstate.path.get()), "M 10 11, L 20 11, L 20 9, L 10 9, L 10 11, Z");
  EXPECT_EQ(ps.ctx().gstate.current_point, (std::array<double, 2>{10, 11}));
  // Twice: the outline of the outline, every subpath closed again.
  EXPECT_EQ(ps.result("strokepath"), "");
  std::size_t closes = 0;
  for (const auto& s : ps.ctx().gstate.path.get()) closes += s.index() == 3;
  EXPECT_EQ(closes, 2u);
  // Nothing to stroke: nothing changes, no error.
  set_path(ps, {});
  EXPECT_EQ(ps.result("strokepath"), "");
  EXPECT_TRUE(ps.ctx().gstate.path.empty());
  EXPECT_FALSE(ps.ctx().gstate.current_point);
}

TEST(Strokepath, StrokeAdjustmentMovesALineEdgeToTheHalfUnit) {
  Ps ps;
  set_path(ps, PathBuilder{}.m(0, 10.2).l(10, 10.2).p);
  ps.ctx().gstate.line_width = 1;
  EXPECT_EQ(ps.result("strokepath"), "");
  EXPECT_EQ(path_segments_text(ps.ctx().gstate.path.get()), "M 0 11, L 10 11, L 10 10, L 0 10, L 0 11, Z");
}

}  // namespace

namespace {

// The x extents of the outline subpaths of a horizontal line, in order.
std::string strokepath_x_extents(const vorn_geometry::PsPath& path) {
  std::string r;
  double lo = 0, hi = 0;
  bool open = false;
  auto flush = [&] {
    if (!open) return;
    if (!r.empty()) r += ' ';
    r += Ps::real_text(lo) + ".." + Ps::real_text(hi);
  };
  for (const auto& s : path) {
    if (const auto* mv = std::get_if<vorn_geometry::MoveTo>(&s)) {
      flush();
      open = true;
      lo = hi = mv->x;
    } else if (const auto* ln = std::get_if<vorn_geometry::LineTo>(&s)) {
      lo = std::min(lo, ln->x);
      hi = std::max(hi, ln->x);
    }
  }
  flush();
  return r;
}

TEST(Strokepath, ReadsTheDashOfTheGraphicsState) {
  struct Case {
    const char* setup;
    const char* extents;
  };
  const Case cases[] = {
      {"[5 5] 0 setdash", "0.0..5.0 10.0..15.0"},
      {"[5 5] 5 setdash", "5.0..10.0 15.0..20.0"},
      {"[5 5] 2 setdash", "0.0..3.0 8.0..13.0 18.0..20.0"},
      // An odd pattern: the second period swaps on and off.
      {"[4 2 1] 0 setdash", "0.0..4.0 6.0..7.0 11.0..13.0 14.0..18.0"},
      {"[] 0 setdash", "0.0..20.0"},
  };
  for (const Case& c : cases) {
    Ps ps;
    ASSERT_EQ(ps.result(std::string(c.setup) + " 2 setlinewidth 0 0 moveto 20 0 lineto strokepath"), "");
    EXPECT_EQ(strokepath_x_extents(ps.ctx().gstate.path.get()), c.extents) << c.setup;
  }
}

TEST(Strokepath, APointWithRoundCapsBecomesACircle) {
  Ps ps;
  ASSERT_EQ(ps.result("1 setlinecap 4 setlinewidth 10 10 moveto 10 10 lineto strokepath"), "");
  const vorn_geometry::PsPath& p = ps.ctx().gstate.path.get();
  ASSERT_GE(p.size(), 4u);
  std::size_t curves = 0;
  for (const auto& s : p) {
    if (const auto* cv = std::get_if<vorn_geometry::CurveTo>(&s)) {
      ++curves;
      EXPECT_NEAR(std::hypot(cv->x3 - 10, cv->y3 - 10), 2.0, 1e-9);
    }
  }
  EXPECT_GE(curves, 4u);
  EXPECT_EQ(p.back().index(), 3u);
}

TEST(Strokepath, StrokeWithoutNativeStrokingFillsTheSameOutline) {
  Ps ps;
  ASSERT_EQ(ps.result("3 setlinewidth 1 setlinejoin 0 0 moveto 50 10 lineto 80 0 lineto gsave strokepath"), "");
  const vorn_geometry::PsPath outline = ps.ctx().gstate.path.get();
  ASSERT_EQ(ps.result("grestore stroke"), "");
  ASSERT_EQ(ps.ctx().display_list.elements.size(), 1u);
  const auto& f = std::get<vorn_graphics::DisplayElement::Fill>(ps.ctx().display_list.elements[0].v);
  EXPECT_EQ(f.params.fill_rule, vorn_graphics::kNonZero);
  EXPECT_EQ(path_segments_text(f.path), path_segments_text(outline));
}

}  // namespace
