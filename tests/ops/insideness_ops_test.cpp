// infill, ineofill and instroke: boundary points, winding, open subpaths,
// stroke distances, the CTM and operand errors.

#include <gtest/gtest.h>

#include <string>

#include "core/context.h"
#include "core/graphics_state.h"
#include "ops/graphics/insideness_ops.h"
#include "ops/path_query_test_util.h"

namespace {

using vorn_test::PathBuilder;
using vorn_test::Ps;
using vorn_test::set_path;

std::string inside_answers(Ps& ps, const char* op, std::initializer_list<std::pair<double, double>> points) {
  std::string r;
  for (const auto& [x, y] : points) {
    const std::string program = Ps::real_text(x) + " " + Ps::real_text(y) + " " + op;
    if (!r.empty()) r += ' ';
    r += ps.result(program);
  }
  return r;
}

TEST(Infill, SquareInsideOutsideAndItsBoundary) {
  for (bool closed : {true, false}) {
    Ps ps;
    PathBuilder b;
    b.m(0, 0).l(100, 0).l(100, 100).l(0, 100);
    if (closed) b.z();
    set_path(ps, b.p);
    // A boundary point is inside when the crossing lies just to its right.
    EXPECT_EQ(inside_answers(ps, "infill", {{50, 50}, {150, 50}, {0, 50}, {100, 50}, {50, 100}, {50, 0}}),
              "true false true false true false")
        << "closed " << closed;
    EXPECT_EQ(inside_answers(ps, "ineofill", {{50, 50}, {150, 50}, {0, 50}, {100, 50}}), "true false true false");
  }
}

TEST(Infill, NestedSquaresByWindingAndByParity) {
  Ps ps;
  set_path(ps, PathBuilder{}.square(0, 0, 100).square(25, 25, 50).p);  // same direction
  EXPECT_EQ(inside_answers(ps, "infill", {{10, 50}, {50, 50}, {150, 50}}), "true true false");
  EXPECT_EQ(inside_answers(ps, "ineofill", {{10, 50}, {50, 50}}), "true false");
  set_path(ps, PathBuilder{}.square(0, 0, 100).square(25, 25, 50, false).p);  // opposite
  EXPECT_EQ(inside_answers(ps, "infill", {{10, 50}, {50, 50}}), "true false");
  EXPECT_EQ(inside_answers(ps, "ineofill", {{10, 50}, {50, 50}}), "true false");
}

TEST(Infill, PointsGoThroughTheCtmAndCurvesAreFlattened) {
  Ps ps;
  // Device square 0..200 x 0..100 under a CTM that doubles x.
  set_path(ps, PathBuilder{}.square(0, 0, 100).p);
  ps.ctx().gstate.ctm = {2, 0, 0, 1, 0, 0};
  EXPECT_EQ(inside_answers(ps, "infill", {{40, 50}, {60, 50}}), "true false");
  // A half disc from a curve: its flattened edge stays within the flatness.
  ps.ctx().gstate.ctm = {};
  set_path(ps, PathBuilder{}.m(0, 0).c(0, 133.33, 100, 133.33, 100, 0).z().p);
  EXPECT_EQ(inside_answers(ps, "infill", {{50, 95}, {50, 105}, {5, 5}}), "true false true");
}

TEST(Instroke, DistanceFromTheSegmentsWithARoundPen) {
  Ps ps;
  set_path(ps, PathBuilder{}.m(0, 0).l(100, 0).p);
  ps.ctx().gstate.line_width = 10;
  ps.ctx().gstate.line_cap = 0;  // caps are not considered
  EXPECT_EQ(inside_answers(ps, "instroke", {{50, 4.9}, {50, 5.1}, {103, 0}, {-3, 0}, {104, 4}, {50, -4.9}}),
            "true false true true false true");
  // A closed square stroked 2 wide: the closing segment counts.
  set_path(ps, PathBuilder{}.m(0, 0).l(100, 0).l(100, 100).l(0, 100).z().p);
  ps.ctx().gstate.line_width = 2;
  EXPECT_EQ(inside_answers(ps, "instroke", {{0, 50}, {50, 50}, {100.5, 50}}), "true false true");
  // Left open, the closing segment is not drawn.
  set_path(ps, PathBuilder{}.m(0, 0).l(100, 0).l(100, 100).l(0, 100).p);
  EXPECT_EQ(inside_answers(ps, "instroke", {{0, 50}}), "false");
  // The width is the device length of the user x axis, in every direction.
  set_path(ps, PathBuilder{}.m(0, 0).l(0, 100).p);
  ps.ctx().gstate.line_width = 2;
  ps.ctx().gstate.ctm = {2, 0, 0, 1, 0, 0};
  EXPECT_EQ(inside_answers(ps, "instroke", {{0.9, 50}, {1.1, 50}}), "true false");  // device x 1.8 and 2.2
  // A lone point is never hit; a zero-length line is a dot.
  ps.ctx().gstate.ctm = {};
  set_path(ps, PathBuilder{}.m(5, 5).p);
  EXPECT_EQ(inside_answers(ps, "instroke", {{5, 5}}), "false");
  set_path(ps, PathBuilder{}.m(5, 5).l(5, 5).p);
  EXPECT_EQ(inside_answers(ps, "instroke", {{5, 5.9}, {5, 6.1}}), "true false");
}

TEST(Insideness, EmptyPathAndOperandErrors) {
  Ps ps;
  for (const char* op : {"infill", "ineofill", "instroke"}) {
    EXPECT_EQ(ps.result(std::string("1 2 ") + op), "false") << op;
    EXPECT_EQ(ps.result(std::string("1 ") + op), "1 !stackunderflow") << op;
    EXPECT_EQ(ps.result(std::string("(1) 2 ") + op), "(1) 2 !typecheck") << op;
    EXPECT_EQ(ps.result(std::string("1 {} ") + op), "1 {} !typecheck") << op;
  }
}

TEST(Insideness, HostileCurvesEndQuickly) {
  Ps ps;
  const double inf = std::numeric_limits<double>::infinity();
  set_path(ps, PathBuilder{}.m(0, 0).c(1e300, -1e300, inf, 1, 5, 5).l(0, 5).z().p);
  ps.ctx().gstate.flatness = 0.2;
  EXPECT_EQ(ps.result("1 4 infill 1 4 instroke"), "true false");
  set_path(ps, PathBuilder{}.m(0, 0).c(1e300, -1e300, -1e300, 1e300, 5, 5).z().p);
  EXPECT_EQ(ps.result("1 4 ineofill type"), "booleantype");
}

}  // namespace
