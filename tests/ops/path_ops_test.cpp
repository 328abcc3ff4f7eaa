// Path construction: device-space segments, current point, arcs as curves,
// the operand checks and arcs that must stay bounded.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/graphics_state.h"
#include "ops/graphics/path_ops.h"
#include "ops/paint_test_util.h"
#include "ops/ps_test_util.h"

namespace {

using vorn_geometry::Matrix;
using vorn_test::current_point_text;
using vorn_test::path_text;
using vorn_test::Ps;

// What a program leaves: the operand stack (with errors), the path and the
// current point, in a fresh interpreter whose CTM is `ctm`.
struct PathOutcome {
  std::string stack, path, current;
};

PathOutcome run_path(const char* program, const Matrix& ctm = Matrix{}) {
  Ps ps;
  ps.ctx().gstate.ctm = ctm;
  PathOutcome o;
  o.stack = ps.result(program);
  o.path = path_text(ps.ctx().gstate.path.get());
  o.current = current_point_text(ps.ctx());
  return o;
}

struct PathCase {
  const char* program;
  const char* path;
  const char* current;
};

TEST(PathOps, StraightSegmentsAndClosing) {
  const PathCase cases[] = {
      {"1 1 moveto 2 2 moveto", "M 2 2", "2 2"},
      {"0 0 moveto 10 0 lineto 10 10 rlineto", "M 0 0 L 10 0 L 20 10", "20 10"},
      {"5 5 moveto 1 2 rmoveto", "M 6 7", "6 7"},
      {"0 0 moveto 10 0 lineto 1 1 rmoveto", "M 0 0 L 10 0 M 11 1", "11 1"},
      {"0 0 moveto 1 2 3 4 5 6 curveto", "M 0 0 C 1 2 3 4 5 6", "5 6"},
      // Every offset is taken from the same starting point.
      {"10 10 moveto 1 0 2 0 3 3 rcurveto", "M 10 10 C 11 10 12 10 13 13", "13 13"},
      {"newpath closepath", "Z", "none"},
      {"0 0 moveto 1 0 lineto closepath closepath", "M 0 0 L 1 0 Z Z", "0 0"},
      {"0 0 moveto 10 0 lineto closepath 5 5 lineto", "M 0 0 L 10 0 Z L 5 5", "5 5"},
      // The start remembered by one closepath is forgotten once the path changes.
      {"0 0 moveto 1 0 lineto closepath 5 5 moveto 6 5 lineto closepath closepath", "M 0 0 L 1 0 Z M 5 5 L 6 5 Z Z",
       "5 5"},
      {"0 0 moveto 1 0 lineto closepath 3 3 rmoveto closepath", "M 0 0 L 1 0 Z M 3 3 Z", "3 3"},
      {"0 0 moveto 1 0 lineto closepath gsave newpath 7 7 moveto closepath grestore closepath", "M 0 0 L 1 0 Z Z",
       "0 0"},
      {"0 0 moveto 10 0 lineto newpath", "", "none"},
  };
  for (const auto& c : cases) {
    const PathOutcome o = run_path(c.program);
    EXPECT_EQ(o.stack, "") << c.program;
    EXPECT_EQ(o.path, c.path) << c.program;
    EXPECT_EQ(o.current, c.current) << c.program;
  }
}

// Each closepath used to search back over all the ones before it, so a long
// run (cheap to write as an encoded user path) took quadratic time.
TEST(PathOps, ALongRunOfClosepathsFindsItsStartOnce) {
  Ps ps;
  EXPECT_EQ(ps.result("4 5 moveto 6 5 lineto 300000 { closepath } repeat"), "");
  EXPECT_EQ(ps.ctx().gstate.path.size(), 300002u);
  EXPECT_EQ(current_point_text(ps.ctx()), "4 5");
}

TEST(PathOps, PointsGoThroughTheCtmAndAreRounded) {
  const Matrix page{300.0 / 72, 0, 0, -300.0 / 72, 0, 3300};
  EXPECT_EQ(run_path("72 72 moveto 1 1 rlineto", page).path, "M 300 3000 L 304.1666666667 2995.8333333333");
  // currentpoint maps back through the rounded inverse and rounds again.
  EXPECT_EQ(run_path("72 72 moveto currentpoint", page).stack, "72.0 72.0");
  EXPECT_EQ(run_path("0.1 0.2 moveto currentpoint").stack, "0.1 0.2");
  EXPECT_EQ(run_path("3 4 moveto currentpoint", Matrix{2, 0, 0, 2, 10, 10}).stack, "3.0 4.0");
  // A singular CTM still builds paths but cannot answer user points.
  const PathOutcome flat = run_path("3 4 moveto currentpoint", Matrix{0, 0, 0, 0, 7, 8});
  EXPECT_EQ(flat.path, "M 7 8");
  EXPECT_EQ(flat.stack, "!undefinedresult");
}

TEST(PathOps, OperandErrorsLeaveEverythingInPlace) {
  const vorn_test::PsCase cases[] = {
      {"0 0 lineto", "0 0 !nocurrentpoint"},
      {"(a) 0 lineto", "(a) 0 !typecheck"},
      {"0 (a) moveto", "0 (a) !typecheck"},
      {"1 moveto", "1 !stackunderflow"},
      {"1 2 rmoveto", "1 2 !nocurrentpoint"},
      {"1 2 rlineto", "1 2 !nocurrentpoint"},
      {"0 0 moveto 1 2 3 4 5 curveto", "1 2 3 4 5 !stackunderflow"},
      {"0 0 moveto /a 2 3 4 5 6 curveto", "/a 2 3 4 5 6 !typecheck"},
      {"1 2 3 4 5 6 rcurveto", "1 2 3 4 5 6 !nocurrentpoint"},
      {"currentpoint", "!nocurrentpoint"},
      {"0 0 1 0 arc", "0 0 1 0 !stackunderflow"},
      {"0 0 1 0 (x) arcn", "0 0 1 0 (x) !typecheck"},
      {"1 2 3 4 5 arcto", "1 2 3 4 5 !nocurrentpoint"},
      {"0 0 moveto 1 2 3 4 (x) arct", "1 2 3 4 (x) !typecheck"},
      {"0 0 moveto 1 2 3 4 arct", "1 2 3 4 !stackunderflow"},
  };
  for (const auto& c : cases) {
    const PathOutcome o = run_path(c.program);
    EXPECT_EQ(o.stack, c.expected) << c.program;
    // Nothing but the first moveto reached the path.
    const bool moved = std::string_view(c.program).starts_with("0 0 moveto");
    EXPECT_EQ(o.path, moved ? "M 0 0" : "") << c.program;
  }
  // arcto needs the user-space current point: a singular CTM refuses it.
  Ps ps;
  EXPECT_EQ(ps.run("0 0 moveto"), vorn_core::kStatusOk);
  ps.ctx().gstate.ctm = Matrix{1, 2, 2, 4, 0, 0};
  EXPECT_EQ(ps.result("1 1 2 2 1 arcto"), "1 1 2 2 1 !undefinedresult");
  EXPECT_EQ(path_text(ps.ctx().gstate.path.get()), "M 0 0");
}

TEST(PathOps, ArcControlPoints) {
  const PathCase cases[] = {
      {"0 0 100 0 90 arc", "M 100 0 C 100 55.2284749831 55.2284749831 100 0 100", "0 100"},
      {"0 0 100 0 0 arc", "M 100 0", "100 0"},
      {"0 0 100 90 0 arcn", "M 0 100 C 55.2284749831 100 100 55.2284749831 100 0", "100 0"},
      // A negative radius puts the points on the other side of the centre.
      {"0 0 -100 0 90 arc", "M -100 0 C -100 -55.2284749831 -55.2284749831 -100 0 -100", "0 -100"},
      // With a current point the arc starts with a line.
      {"0 0 moveto 0 0 100 0 90 arc", "M 0 0 L 100 0 C 100 55.2284749831 55.2284749831 100 0 100", "0 100"},
      // Angles are put in order by whole turns: -270 becomes 90.
      {"0 0 100 0 -270 arc", "M 100 0 C 100 55.2284749831 55.2284749831 100 0 100", "0 100"},
  };
  for (const auto& c : cases) {
    const PathOutcome o = run_path(c.program);
    EXPECT_EQ(o.stack, "") << c.program;
    EXPECT_EQ(o.path, c.path) << c.program;
    EXPECT_EQ(o.current, c.current) << c.program;
  }
  // Under a CTM the control points are user points transformed.
  EXPECT_EQ(run_path("0 0 100 0 90 arc", Matrix{2, 0, 0, 1, 5, 0}).path,
            "M 205 0 C 205 55.2284749831 115.4569499662 100 5 100");
}

TEST(PathOps, ArcPieces) {
  auto curves = [](const char* program) {
    Ps ps;
    EXPECT_EQ(ps.run(program), vorn_core::kStatusOk);
    std::vector<vorn_geometry::CurveTo> r;
    for (const auto& s : ps.ctx().gstate.path.get())
      if (const auto* c = std::get_if<vorn_geometry::CurveTo>(&s)) r.push_back(*c);
    return r;
  };
  const auto circle = curves("0 0 100 0 360 arc");
  ASSERT_EQ(circle.size(), 4u);
  EXPECT_DOUBLE_EQ(circle[3].x3, 100);
  EXPECT_NEAR(circle[3].y3, 0, 1e-9);
  // A quarter, then the ten-degree rest.
  const auto ccw = curves("0 0 100 0 100 arc");
  ASSERT_EQ(ccw.size(), 2u);
  EXPECT_EQ(ccw[0].x3, 0);
  EXPECT_EQ(ccw[0].y3, 100);
  EXPECT_NEAR(ccw[1].x3, 100 * std::cos(100 * M_PI / 180), 1e-9);
  // arcn draws the rest first, next to its first angle.
  const auto cw = curves("0 0 100 100 0 arcn");
  ASSERT_EQ(cw.size(), 2u);
  EXPECT_EQ(cw[0].x3, 0);
  EXPECT_EQ(cw[0].y3, 100);
  EXPECT_EQ(cw[1].x3, 100);
  EXPECT_EQ(cw[1].y3, 0);
  // Several turns are drawn turn by turn.
  EXPECT_EQ(curves("0 0 10 0 1080 arc").size(), 12u);
}

TEST(PathOps, ArcSweepsStayBounded) {
  // Far-apart angles neither loop without end nor build unbounded paths;
  // the shortened sweep keeps an even number of turns.
  const std::size_t most = static_cast<std::size_t>(vorn_ops::path_ops::kMaxArcTurns) * 4 + 2;
  for (const char* program : {"0 0 100 0 1e30 arc", "0 0 100 1e30 0 arcn", "0 0 100 -1e30 1e30 arc",
                              "0 0 100 0 1e300 arc", "0 0 100 1e300 0 arc"}) {
    Ps ps;
    EXPECT_EQ(ps.result(program), "") << program;
    EXPECT_LE(ps.ctx().gstate.path.size(), most) << program;
    EXPECT_TRUE(ps.ctx().gstate.current_point) << program;
  }
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  for (const auto& [a1, a2] : {std::pair{0.0, inf}, {inf, 0.0}, {-inf, inf}, {nan, 0.0}, {0.0, nan}}) {
    for (bool cw : {false, true}) {
      vorn_geometry::PsPath path;
      vorn_ops::path_ops::arc_segments(cw, path, false, Matrix{}, 0, 0, 10, a1, a2);
      EXPECT_EQ(path.size(), 1u);
      path.clear();
      vorn_ops::path_ops::arcto_bezier_segments(cw, path, Matrix{}, 0, 0, 10, a1, a2, {1, 1});
      EXPECT_TRUE(path.empty());
    }
  }
}

TEST(PathOps, Arcto) {
  const PathOutcome corner = run_path("0 0 moveto 100 0 100 100 10 arcto");
  EXPECT_EQ(corner.path.substr(0, 15), "M 0 0 L 90 0 C ");
  EXPECT_TRUE(corner.path.ends_with(" 100 10")) << corner.path;
  EXPECT_EQ(corner.current, "100 10");
  // The pushed tangent points are not rounded: compare numerically.
  Ps ps;
  EXPECT_EQ(ps.run("0 0 moveto 100 0 100 100 10 arcto"), vorn_core::kStatusOk);
  ASSERT_EQ(ps.ctx().op_stack.size(), 4u);
  const double want[] = {90, 0, 100, 10};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(ps.ctx().op_stack.peek(3 - i).as_real(), want[i], 1e-9);
  // The fillet is a counter-clockwise quarter with the usual controls.
  vorn_geometry::PsPath quarter;
  vorn_ops::path_ops::arcto_bezier_segments(false, quarter, Matrix{}, 90, 10, 10, -M_PI / 2, 0, {100, 10});
  EXPECT_EQ(path_text(quarter), "C 95.5228474983 0 100 4.4771525017 100 10");

  const PathCase cases[] = {
      // Collinear and degenerate corners end with a line to (x1, y1).
      {"0 0 moveto 10 0 20 0 5 arcto", "M 0 0 L 10 0", "10 0"},
      {"0 0 moveto 0 0 20 0 5 arcto", "M 0 0 L 0 0", "0 0"},
      {"0 0 moveto 10 0 10 0 5 arcto", "M 0 0 L 10 0", "10 0"},
      // A zero radius is the corner itself, not a turn of a point.
      {"0 0 moveto 100 0 100 100 0 arct", "M 0 0 L 100 0", "100 0"},
      // Starting on the first tangent point draws no line before the curve.
      {"90 0 moveto 100 0 100 100 10 arct", "M 90 0 C 95.5228474983 0 100 4.4771525017 100 10", "100 10"},
      // Turning the other way gives a clockwise fillet.
      {"0 0 moveto 100 0 100 -100 10 arct", "M 0 0 L 90 0 C 95.5228474983 0 100 -4.4771525017 100 -10", "100 -10"},
  };
  for (const auto& c : cases) {
    const PathOutcome o = run_path(c.program);
    EXPECT_EQ(o.path, c.path) << c.program;
    EXPECT_EQ(o.current, c.current) << c.program;
  }
  EXPECT_EQ(run_path("0 0 moveto 10 0 20 0 5 arcto").stack, "10.0 0.0 10.0 0.0");
  EXPECT_EQ(run_path("0 0 moveto 100 0 100 100 0 arcto").stack, "100.0 0.0 100.0 0.0");
}

TEST(PathOps, PathMovetoCollapsesMoves) {
  vorn_geometry::PsPath p;
  vorn_ops::path_ops::path_moveto(p, 1, 2);
  vorn_ops::path_ops::path_moveto(p, 3, 4);
  EXPECT_EQ(path_text(p), "M 3 4");
  p.emplace_back(vorn_geometry::ClosePath{});
  vorn_ops::path_ops::path_moveto(p, 5, 6);
  EXPECT_EQ(path_text(p), "M 3 4 Z M 5 6");
}

}  // namespace
