// User paths in procedure and encoded form, the painting and hit-testing
// operators that keep the graphics state, upath and setbbox.

#include <gtest/gtest.h>

#include "core/context.h"
#include "core/graphics_state.h"
#include "graphics/display_list.h"
#include "ops/graphics/path_query_ops.h"
#include "ops/path_query_test_util.h"

namespace {

using vorn_graphics::DisplayElement;
using vorn_test::PathBuilder;
using vorn_test::Ps;
using vorn_test::PsCase;
using vorn_test::path_segments_text;
using vorn_test::set_path;

constexpr const char* kSquareUserpath =
    "{0 0 100 100 setbbox 0 0 moveto 100 0 lineto 100 100 lineto 0 100 lineto closepath}";

TEST(Uappend, EncodedFormWithAndWithoutTheRepeatPrefix) {
  for (const char* codes : {"<000103030a>", "<000122030a>", "<0001200303030a>", "<0b000122030a0b>"}) {
    Ps ps;
    const std::string program = std::string("[[0 0 100 100 10 10 90 90 90 10] ") + codes + "] uappend";
    EXPECT_EQ(ps.result(program), "") << codes;
    EXPECT_EQ(path_segments_text(ps.ctx().gstate.path.get()), "M 10 10, L 90 90, L 90 10, Z") << codes;
    EXPECT_EQ(ps.ctx().gstate.bbox, (std::array<double, 4>{0, 0, 100, 100})) << codes;
  }
  // Relative operators, curves and arcs; leftover operands are ignored.
  Ps ps;
  EXPECT_EQ(ps.result("[{10 20 5 5 0 0 10 10 10 0 5 5} cvlit <0104060a>] uappend"), "");
  EXPECT_EQ(path_segments_text(ps.ctx().gstate.path.get()), "M 10 20, L 15 25, C 15 25 25 35 25 25, Z");
  EXPECT_EQ(ps.result("newpath [[50 50 10 0 90] <07>] uappend"), "");
  EXPECT_EQ(path_segments_text(ps.ctx().gstate.path.get()).substr(0, 11), "M 60 50, C ");
}

TEST(Uappend, BadEncodingsAndOperands) {
  const PsCase cases[] = {
      {"[[0 0] <0c>] uappend", "!rangecheck"},
      {"[[0 0] <14>] uappend", "!rangecheck"},
      {"[[0 0] <0122>] uappend", "!rangecheck"},    // repeat byte last
      {"[[0 0 1 1] <0122>] uappend", "!rangecheck"},
      {"[[0 0] <220c>] uappend", "!rangecheck"},    // repeat of a bad code
      {"[[0 0 1] <0103>] uappend", "!rangecheck"},  // too few operands
      {"[[0 0 1 1] <230103>] uappend", "!rangecheck"},
      {"[[(a) 0] <01>] uappend count", "0 !typecheck"},  // the operator's own error, operands gone
      {"[[0 0] (\\001)] uappend count", "0"},
      {"[(ab) <01>] uappend", "!typecheck"},
      {"[[0 0] 1] uappend", "!typecheck"},
      {"[1 2 3] uappend", "!typecheck"},
      {"[[0 0] <01>] readonly cvlit 1 packedarray uappend", "!typecheck"},
      {"5 uappend", "5 !typecheck"},
      {"uappend", "!stackunderflow"},
  };
  for (const PsCase& c : cases) {
    Ps ps;
    EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
  }
  // A failure keeps what was appended before it.
  Ps ps;
  EXPECT_EQ(ps.result("[[1 2 3 4 5] <010303>] uappend"), "!rangecheck");
  EXPECT_EQ(path_segments_text(ps.ctx().gstate.path.get()), "M 1 2, L 3 4");
}

TEST(Uappend, ProcedureFormRunsAnyOperators) {
  Ps ps;
  EXPECT_EQ(ps.result("{0 0 100 100 setbbox 10 10 moveto 2 2 add 90 lineto} uappend"), "");
  EXPECT_EQ(path_segments_text(ps.ctx().gstate.path.get()), "M 10 10, L 4 90");
  // A packed procedure runs too.
  EXPECT_EQ(ps.result("newpath true setpacking {1 2 moveto 3 4 lineto} false setpacking uappend"), "");
  EXPECT_EQ(path_segments_text(ps.ctx().gstate.path.get()), "M 1 2, L 3 4");
}

// The operands of the encoded form may be an encoded number string: the
// bytes of a homogeneous number array token, in either byte order, as
// fixed-point numbers or reals. The operator string stays a string.
TEST(Uappend, EncodedNumberStringsAsOperands) {
  const struct {
    const char* userpath;
    const char* path;
  } cases[] = {
      // 16-bit integers, high byte first: 10 10 moveto 90 90 lineto.
      {"[<95200004 000a 000a 005a 005a> <0103>]", "M 10 10, L 90 90"},
      // 32-bit fixed point with one fraction bit: 20/2 and 7/2.
      {"[<95010002 00000014 00000007> <01>]", "M 10 3.5"},
      // Reals, low byte first (the count too), and a repeat prefix.
      {"[<95b00400 0000c03f 00002040 00000040 00008040> <21 01 03>]", "M 1.5 2.5, L 2 4"},
      // Bytes after the counted numbers are not read.
      {"[<95200002 0001 0002 ffff> <01>]", "M 1 2"},
  };
  for (const auto& c : cases) {
    Ps ps;
    EXPECT_EQ(ps.result(std::string(c.userpath) + " uappend"), "") << c.userpath;
    EXPECT_EQ(path_segments_text(ps.ctx().gstate.path.get()), c.path) << c.userpath;
  }
  const PsCase bad[] = {
      {"[<95200004 000a> <0103>] uappend", "!typecheck"},  // counts more than it holds
      {"[<94200001 000a> <01>] uappend", "!typecheck"},    // not a number array token
      {"[<95400001 000a> <01>] uappend", "!typecheck"},    // no such representation
      {"[<952000> <>] uappend", "!typecheck"},
      {"[<95200001 000a> <01>] uappend", "!rangecheck"},   // one number for moveto
      {"[<95200002 000a 000a> [1]] uappend", "!typecheck"},  // the operators are a string
  };
  for (const PsCase& c : bad) {
    Ps ps;
    EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
  }
  // The painting operators take them too.
  Ps ps;
  EXPECT_EQ(ps.result("[<95200006 0000 0000 0064 0000 0064 0064> <0103030a>] ufill"), "");
  ASSERT_EQ(ps.ctx().display_list.elements.size(), 1u);
  EXPECT_EQ(path_segments_text(std::get<DisplayElement::Fill>(ps.ctx().display_list.elements[0].v).path),
            "M 0 0, L 100 0, L 100 100, Z");
}

// A procedure made literal with cvlit is a user path as well, packed or not;
// a literal array whose operands outlast it is not (typecheck, what it left
// taken off).
TEST(Uappend, LiteralProceduresAreUserPaths) {
  const PsCase cases[] = {
      {"{10 10 moveto 90 90 lineto} cvlit uappend", ""},
      {"true setpacking {10 10 moveto 90 90 lineto} false setpacking cvlit uappend", ""},
      {"{0 0 100 100 setbbox 10 10 moveto 90 90 lineto} cvlit uappend", ""},
      {"1 {10 10 moveto 90 90 lineto 5} cvlit uappend", "1 !typecheck"},
  };
  for (const PsCase& c : cases) {
    Ps ps;
    EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
    EXPECT_EQ(path_segments_text(ps.ctx().gstate.path.get()), "M 10 10, L 90 90") << c.program;
  }
  for (const char* op : {"ufill", "ueofill"}) {
    Ps ps;
    EXPECT_EQ(ps.result(std::string("{10 10 moveto 90 90 lineto 90 10 lineto} cvlit ") + op), "") << op;
    ASSERT_EQ(ps.ctx().display_list.elements.size(), 1u) << op;
    EXPECT_EQ(path_segments_text(std::get<DisplayElement::Fill>(ps.ctx().display_list.elements[0].v).path),
              "M 10 10, L 90 90, L 90 10, Z");
  }
  Ps ps;
  EXPECT_EQ(ps.result("50 20 {0 0 moveto 100 0 lineto 100 100 lineto closepath} cvlit inufill"), "true");
}

TEST(Ufill, PaintsOneFillAndKeepsTheGraphicsState) {
  for (const char* op : {"ufill", "ueofill"}) {
    Ps ps;
    set_path(ps, PathBuilder{}.m(1, 1).l(2, 2).p);
    ps.ctx().gstate.line_width = 3;
    const std::string program = std::string("{0 0 100 100 setbbox 10 10 moveto 90 90 lineto 7 setlinewidth} ") + op;
    EXPECT_EQ(ps.result(program), "") << op;
    ASSERT_EQ(ps.ctx().display_list.elements.size(), 1u);
    const auto& f = std::get<DisplayElement::Fill>(ps.ctx().display_list.elements[0].v);
    EXPECT_EQ(path_segments_text(f.path), "M 10 10, L 90 90, Z");
    EXPECT_EQ(f.params.fill_rule, std::string_view(op) == "ufill" ? vorn_graphics::kNonZero : vorn_graphics::kEvenOdd);
    EXPECT_EQ(path_segments_text(ps.ctx().gstate.path.get()), "M 1 1, L 2 2");
    EXPECT_EQ(ps.ctx().gstate.line_width, 3.0);
    EXPECT_FALSE(ps.ctx().gstate.bbox);
    EXPECT_TRUE(ps.ctx().gstate_stack.empty());
  }
  // A failure inside still restores the state; the user path is consumed.
  Ps ps(Ps::Options{.keep_errordict = true});
  EXPECT_EQ(ps.result("{{10 10 moveto lineto} ufill} stopped count"), "/lineto true 2");
  EXPECT_TRUE(ps.ctx().gstate.path.empty());
  EXPECT_TRUE(ps.ctx().gstate_stack.empty());
  EXPECT_TRUE(ps.ctx().display_list.elements.empty());
  // Entries a procedure pushes and leaves are taken off too; the errors
  // of the encoded form come back the same way.
  EXPECT_EQ(ps.result("{[[0 0] <0c>] ufill} stopped"), "/ufill true");
  EXPECT_TRUE(ps.ctx().gstate_stack.empty());
  EXPECT_EQ(ps.result("{0 0 moveto 1 0 lineto gsave gsave 9 setlinewidth} ufill currentlinewidth"), "1.0");
  EXPECT_TRUE(ps.ctx().gstate_stack.empty());
}

TEST(Inufill, HitTestsWithoutTouchingThePath) {
  const PsCase cases[] = {
      {"50 50 SQ inufill", "true"},
      {"150 50 SQ inufill", "false"},
      {"150 50 SQ inueofill", "false"},
      {"50 50 [[0 0 100 100 0 0 100 0 100 100 0 100] <00010303030a>] inueofill", "true"},
      {"0 50 SQ inustroke", "true"},
      {"50 50 SQ inustroke", "false"},
      {"1 {} {} inufill", "1 {} {} !typecheck"},
      {"(1) 2 {} inufill", "(1) 2 {} !typecheck"},
      {"2 {} inufill", "2 {} !stackunderflow"},
      {"1 2 3 inufill", "1 2 3 !typecheck"},
  };
  for (const PsCase& c : cases) {
    Ps ps;
    set_path(ps, PathBuilder{}.m(500, 500).p);
    std::string program = c.program;
    if (const std::size_t at = program.find("SQ"); at != std::string::npos) program.replace(at, 2, kSquareUserpath);
    EXPECT_EQ(ps.result(program), c.expected) << c.program;
    EXPECT_EQ(path_segments_text(ps.ctx().gstate.path.get()), "M 500 500") << c.program;
    EXPECT_TRUE(ps.ctx().gstate_stack.empty());
  }
}

TEST(Inustroke, TheMatrixShapesThePenNotThePath) {
  const PsCase cases[] = {
      {"50 10.4 {0 10 moveto 100 10 lineto} inustroke", "true"},
      {"50 10.6 {0 10 moveto 100 10 lineto} inustroke", "false"},
      // Under the matrix the point maps to device (100, 10.8) and (100, 11.2); the pen is 2 wide.
      {"50 5.4 {0 10 moveto 100 10 lineto} [2 0 0 2 0 0] inustroke", "true"},
      {"50 5.6 {0 10 moveto 100 10 lineto} [2 0 0 2 0 0] inustroke", "false"},
      // Not a matrix: five elements; with only three operands the array is the user path.
      {"50 {0 10 moveto} [2 0 0 2 0] inustroke", "50 {0 10 moveto} [2 0 0 2 0] !typecheck"},
      {"50 10 [2 0 0 2 0 0] inustroke", "!typecheck"},
  };
  for (const PsCase& c : cases) {
    Ps ps;
    EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
    EXPECT_EQ(ps.ctx().gstate.ctm, vorn_geometry::Matrix{});
  }
}

// The extent of the one Fill element's path.
std::array<double, 4> ustroke_fill_box(Ps& ps) {
  EXPECT_EQ(ps.ctx().display_list.elements.size(), 1u);
  if (ps.ctx().display_list.elements.empty()) return {};
  const auto& el = ps.ctx().display_list.elements[0];
  const vorn_geometry::PsPath& path = el.v.index() == DisplayElement::kFill
                                       ? std::get<DisplayElement::Fill>(el.v).path
                                       : std::get<DisplayElement::Stroke>(el.v).path;
  return vorn_ops::path_query_ops::path_device_bbox(path).value_or(std::array<double, 4>{});
}

TEST(Ustroke, StrokesWithThePenOfTheMatrix) {
  Ps ps;
  EXPECT_EQ(ps.result("{0 10 moveto 100 10 lineto} ustroke"), "");
  EXPECT_EQ(ustroke_fill_box(ps), (std::array<double, 4>{0, 10, 100, 11}));  // adjusted to 10.5
  Ps twice;
  EXPECT_EQ(twice.result("{0 10 moveto 100 10 lineto} [2 0 0 2 0 0] ustroke"), "");
  EXPECT_EQ(ustroke_fill_box(twice), (std::array<double, 4>{0, 9, 100, 11}));
  EXPECT_EQ(twice.ctx().gstate.ctm, vorn_geometry::Matrix{});
  Ps five;
  EXPECT_EQ(five.result("{0 10 moveto 100 10 lineto} [2 0 0 2 0] ustroke"), "{0 10 moveto 100 10 lineto} !typecheck");
  EXPECT_TRUE(five.ctx().display_list.elements.empty());
}

TEST(Ustrokepath, ReplacesThePathAndKeepsTheMatrix) {
  Ps ps;
  set_path(ps, PathBuilder{}.m(500, 500).p);
  EXPECT_EQ(ps.result("{0 10 moveto 100 10 lineto} [2 0 0 2 0 0] ustrokepath"), "");
  EXPECT_EQ(path_segments_text(ps.ctx().gstate.path.get()), "M 0 11, L 100 11, L 100 9, L 0 9, L 0 11, Z");
  EXPECT_EQ(ps.ctx().gstate.ctm, (vorn_geometry::Matrix{2, 0, 0, 2, 0, 0}));
  EXPECT_TRUE(ps.ctx().display_list.elements.empty());
  // A failure leaves what was appended; nothing is stroked.
  Ps bad(Ps::Options{.keep_errordict = true});
  EXPECT_EQ(bad.result("{{0 10 moveto 100 10 lineto (x) 1 lineto} ustrokepath} stopped"), "(x) 1 /lineto true");
  EXPECT_EQ(path_segments_text(bad.ctx().gstate.path.get()), "M 0 10, L 100 10");
}

TEST(Upath, TheCurrentPathAsAProcedure) {
  Ps ps;
  set_path(ps, PathBuilder{}.m(0, 0).l(10, 20).p);
  EXPECT_EQ(ps.result("true upath"), "{ucache 0.0 0.0 10.0 20.0 setbbox 0.0 0.0 moveto 10.0 20.0 lineto}");
  EXPECT_EQ(ps.result("true upath dup xcheck exch wcheck"), "true true");
  EXPECT_EQ(ps.result("5 5 10 10 setbbox false upath"), "{5.0 5.0 10.0 10.0 setbbox 0.0 0.0 moveto 10.0 20.0 lineto}");
  // Curves and closepath, under a CTM: user space with the rounded inverse.
  ps.ctx().gstate.bbox.reset();
  set_path(ps, PathBuilder{}.m(3, 0).c(6, 3, 9, 6, 12, 3).z().p);
  ps.ctx().gstate.ctm = {3, 0, 0, 3, 0, 0};
  EXPECT_EQ(ps.result("false upath"),
            "{0.9999999999 0.0 3.9999999996 1.9999999998 setbbox 0.9999999999 0.0 moveto 1.9999999998 0.9999999999 "
            "2.9999999997 1.9999999998 3.9999999996 0.9999999999 curveto closepath}");
  // Round trip: the procedure rebuilds the path.
  ps.ctx().gstate.ctm = {};
  set_path(ps, PathBuilder{}.m(1, 2).l(3, 4).z().p);
  EXPECT_EQ(ps.result("false upath newpath uappend"), "");
  EXPECT_EQ(path_segments_text(ps.ctx().gstate.path.get()), "M 1 2, L 3 4, Z");

  const PsCase errors[] = {
      {"true upath", "true !nocurrentpoint"},
      {"1 upath", "1 !typecheck"},
      {"upath", "!stackunderflow"},
  };
  for (const PsCase& c : errors) {
    Ps fresh;
    EXPECT_EQ(fresh.result(c.program), c.expected) << c.program;
  }
  Ps singular;
  set_path(singular, PathBuilder{}.m(1, 1).p);
  singular.ctx().gstate.ctm = {0, 0, 0, 0, 0, 0};
  EXPECT_EQ(singular.result("true upath"), "!undefinedresult");
}

TEST(Setbbox, StoresTheBoxAsGiven) {
  const PsCase cases[] = {
      {"1 0 0 1 setbbox", "1 0 0 1 !rangecheck"},
      {"0 1 1 0 setbbox", "0 1 1 0 !rangecheck"},
      {"(a) 0 1 1 setbbox", "(a) 0 1 1 !typecheck"},
      {"0 0 1 setbbox", "0 0 1 !stackunderflow"},
      {"1 2 ucache", "1 2"},
  };
  for (const PsCase& c : cases) {
    Ps ps;
    EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
    EXPECT_FALSE(ps.ctx().gstate.bbox);
  }
  Ps ps;
  EXPECT_EQ(ps.result("0.5 -1 2 3 setbbox"), "");
  EXPECT_EQ(ps.ctx().gstate.bbox, (std::array<double, 4>{0.5, -1, 2, 3}));
}

}  // namespace
