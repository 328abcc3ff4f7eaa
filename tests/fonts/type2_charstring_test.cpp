/*
 * Checks the Type 2 charstring interpreter by running small programs and comparing outline, width,
 * accent request or error with values worked out by hand. Programs are written as text, turned
 * into bytes by t2, and mostly executed through run, which supplies fixed widths; outlines come
 * back as text through path_text. Tables cover drawing, arithmetic and hint masks, and later tests
 * cover subroutines and the limits on depth, work and stack size. Two tests work on a T2State
 * directly, to reach the current point or a single drawing helper.
 */
#include "fonts/type2_charstring.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fonts/cff_test_builder.h"

namespace {

using cff_test::Bytes;
using cff_test::path_text;
using cff_test::t2;
using vorn_fonts::CharstringResult;
using vorn_fonts::SeacRequest;
using vorn_fonts::type2_charstring::execute_type2_charstring;
namespace t2cs = vorn_fonts::type2_charstring;

// The width expected when a charstring carries no width operand of its own.
constexpr double kDefaultWidth = 333;
// Added to a width operand: "7 1 2 rmoveto" gives 7 + 500 = 507. Because it differs from the
// default width, mixing up the two would change the expected results.
constexpr double kNominalWidth = 500;

std::expected<CharstringResult, std::string> run(const Bytes& cs, const std::vector<Bytes>& local = {},
                                                 const std::vector<Bytes>& global = {}, bool metrics_only = false) {
  return execute_type2_charstring(cs, local, global, kDefaultWidth, kNominalWidth, metrics_only);
}

// The width is settled once, by the first operator that can carry it. In "10 20 hmoveto 30 40
// hmoveto" the 10 gives 510, while the later 30 is ignored and x moves from 20 to 60. For flex1,
// the larger total distance decides the axis of the last operand: five pairs of 2 -4 add up to
// (10, -20), so 7 applies to y, giving -13, and x returns to 0.
struct OutlineCase {
  const char* program;
  const char* path;
  double width;
};

// Drawn outlines and widths; every case also runs in metrics-only mode,
// which must give the same width and no segment.
const OutlineCase kOutlineCases[] = {
    // Width rules.
    {"100 50 hmoveto endchar", "M 50,0", 600},
    {"50 hmoveto endchar", "M 50,0", kDefaultWidth},
    {"", "", kDefaultWidth},
    {"7 1 2 rmoveto", "M 1,2", 507},
    {"1 2 rmoveto", "M 1,2", kDefaultWidth},
    {"1 rmoveto", "", kDefaultWidth},
    {"9 4 vmoveto", "M 0,4", 509},
    {"vmoveto", "", kDefaultWidth},
    {"3 10 20 hstem 5 hmoveto", "M 5,0", 503},
    {"10 20 hstem 5 hmoveto", "M 5,0", kDefaultWidth},
    {"3 10 20 vstemhm 5 hmoveto", "M 5,0", 503},
    {"8 hintmask 5 hmoveto", "M 5,0", 508},
    {"hintmask 5 hmoveto", "M 5,0", kDefaultWidth},
    {"5 endchar", "", 505},
    {"endchar", "", kDefaultWidth},
    {"10 20 hmoveto 30 40 hmoveto", "M 20,0 M 60,0", 510},
    // Moves close the open contour only after drawing.
    {"10 hmoveto 20 hmoveto", "M 10,0 M 30,0", kDefaultWidth},
    {"10 hmoveto 5 0 rlineto 20 hmoveto", "M 10,0 L 15,0 Z M 35,0", kDefaultWidth},
    {"0 0 rmoveto 10 10 rlineto endchar 0 5 rmoveto", "M 0,0 L 10,10 Z M 10,15", kDefaultWidth},
    // Lines.
    {"0 0 rmoveto 1 2 3 4 5 rlineto", "M 0,0 L 1,2 L 4,6", kDefaultWidth},
    {"0 0 rmoveto 1 2 3 hlineto", "M 0,0 L 1,0 L 1,2 L 4,2", kDefaultWidth},
    {"0 0 rmoveto 1 2 3 vlineto", "M 0,0 L 0,1 L 2,1 L 2,4", kDefaultWidth},
    // Curves.
    {"0 0 rmoveto 1 2 3 4 5 6 1 1 1 1 1 1 1 rrcurveto", "M 0,0 C 1,2 4,6 9,12 C 10,13 11,14 12,15",
     kDefaultWidth},
    {"0 0 rmoveto 1 2 3 4 5 6 7 8 rcurveline", "M 0,0 C 1,2 4,6 9,12 L 16,20", kDefaultWidth},
    {"0 0 rmoveto 1 2 3 4 5 6 7 rcurveline", "M 0,0 C 1,2 4,6 9,12", kDefaultWidth},
    {"0 0 rmoveto 1 2 3 rcurveline", "M 0,0 L 1,2", kDefaultWidth},
    {"0 0 rmoveto 1 rcurveline", "M 0,0", kDefaultWidth},
    {"0 0 rmoveto 1 1 2 2 1 2 3 4 5 6 rlinecurve", "M 0,0 L 1,1 L 3,3 C 4,5 7,9 12,15", kDefaultWidth},
    {"0 0 rmoveto 1 2 3 4 5 rlinecurve", "M 0,0", kDefaultWidth},
    {"0 0 rmoveto 1 2 3 4 vvcurveto", "M 0,0 C 0,1 2,4 2,8", kDefaultWidth},
    {"0 0 rmoveto 9 1 2 3 4 vvcurveto", "M 0,0 C 9,1 11,4 11,8", kDefaultWidth},
    {"0 0 rmoveto 9 1 2 3 4 1 1 1 1 vvcurveto", "M 0,0 C 9,1 11,4 11,8 C 11,9 12,10 12,11", kDefaultWidth},
    {"0 0 rmoveto 1 2 3 vvcurveto", "M 0,0", kDefaultWidth},
    {"0 0 rmoveto 1 2 3 4 hhcurveto", "M 0,0 C 1,0 3,3 7,3", kDefaultWidth},
    {"0 0 rmoveto 9 1 2 3 4 hhcurveto", "M 0,0 C 1,9 3,12 7,12", kDefaultWidth},
    {"0 0 rmoveto 1 2 3 4 vhcurveto", "M 0,0 C 0,1 2,4 6,4", kDefaultWidth},
    {"0 0 rmoveto 1 2 3 4 9 vhcurveto", "M 0,0 C 0,1 2,4 6,13", kDefaultWidth},
    {"0 0 rmoveto 1 2 3 4 1 1 1 1 vhcurveto", "M 0,0 C 0,1 2,4 6,4 C 7,4 8,5 8,6", kDefaultWidth},
    {"0 0 rmoveto 1 2 3 4 1 1 1 1 9 vhcurveto", "M 0,0 C 0,1 2,4 6,4 C 7,4 8,5 17,6", kDefaultWidth},
    {"0 0 rmoveto 1 2 3 4 hvcurveto", "M 0,0 C 1,0 3,3 3,7", kDefaultWidth},
    {"0 0 rmoveto 1 2 3 4 9 hvcurveto", "M 0,0 C 1,0 3,3 12,7", kDefaultWidth},
    {"0 0 rmoveto 1 2 3 hvcurveto", "M 0,0", kDefaultWidth},
    // Flex family: always two curves, the depth ignored.
    {"0 0 rmoveto 1 2 3 4 5 6 7 hflex", "M 0,0 C 1,0 3,3 7,3 C 12,3 18,0 25,0", kDefaultWidth},
    {"0 0 rmoveto 1 1 1 1 1 1 1 1 1 1 1 1 50 flex", "M 0,0 C 1,1 2,2 3,3 C 4,4 5,5 6,6", kDefaultWidth},
    {"0 0 rmoveto 1 2 3 4 5 6 7 8 9 hflex1", "M 0,0 C 1,2 4,6 9,6 C 15,6 22,14 31,0", kDefaultWidth},
    {"0 0 rmoveto 2 -4 2 -4 2 -4 2 -4 2 -4 7 flex1", "M 0,0 C 2,-4 4,-8 6,-12 C 8,-16 10,-20 0,-13",
     kDefaultWidth},
    {"0 0 rmoveto 4 1 4 1 4 1 4 1 4 1 7 flex1", "M 0,0 C 4,1 8,2 12,3 C 16,4 20,5 27,0", kDefaultWidth},
    {"0 0 rmoveto 1 2 3 4 5 6 hflex 1 hmoveto", "M 0,0 M 1,0", kDefaultWidth},
    // Numbers in every encoding.
    {"s:-300 f:1.5 rmoveto", "M -300,1.5", kDefaultWidth},
    {"1131 -1131 rmoveto", "M 1131,-1131", kDefaultWidth},
    {"108 -108 rmoveto 107 -107 rlineto", "M 108,-108 L 215,-215", kDefaultWidth},
    // endchar does not stop, return does not return, unknown operators are
    // skipped without touching the stack.
    {"0 0 rmoveto 5 0 rlineto endchar 0 5 rlineto", "M 0,0 L 5,0 Z L 5,5", kDefaultWidth},
    {"0 0 rmoveto 5 0x02 0x09 return 0x0D 0x0F 0x10 0x11 0x00 0 rlineto", "M 0,0 L 5,0", kDefaultWidth},
    {"0 0 rmoveto 5 0x0C 0x00 0x0C 0x11 0x0C 0x26 0 rlineto", "M 0,0 L 5,0", kDefaultWidth},
    // A number or escape cut off at the end ends the run with success.
    {"3 hmoveto 0x1C 0x01", "M 3,0", kDefaultWidth},
    {"3 hmoveto 0xFF 0x00 0x01", "M 3,0", kDefaultWidth},
    {"3 hmoveto 0xF7", "M 3,0", kDefaultWidth},
    {"3 hmoveto 0x0C", "M 3,0", kDefaultWidth},
};

TEST(Type2Charstring, OutlinesAndWidths) {
  for (const OutlineCase& c : kOutlineCases) {
    SCOPED_TRACE(c.program);
    const auto r = run(t2(c.program));
    // The error text is only evaluated when the assertion fails, which matters because error()
    // must not be called on a result that holds a value.
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(path_text(r->path), c.path);
    EXPECT_EQ(r->width.x, c.width);
    EXPECT_EQ(r->width.y, 0);
    EXPECT_EQ(r->side_bearing.x, 0);
    EXPECT_EQ(r->side_bearing.y, 0);
    EXPECT_FALSE(r->seac.has_value());
    const auto m = run(t2(c.program), {}, {}, true);
    ASSERT_TRUE(m.has_value()) << m.error();
    EXPECT_TRUE(m->path.empty());
    EXPECT_EQ(m->width.x, c.width);
  }
}

// In metrics-only mode the current point still moves through every
// drawing operator, the flex family included.
TEST(Type2Charstring, MetricsOnlyTracksTheCurrentPoint) {
  // Starting at (5, 6) rather than the origin exposes an operator that returns to 0 instead of to
  // its starting coordinate. The hflex program, for instance, must end at (30, 6).
  const char* programs[] = {
      "5 6 rmoveto 1 2 3 4 5 6 7 8 9 hflex1",
      "5 6 rmoveto 2 -4 2 -4 2 -4 2 -4 2 -4 7 flex1",
      "5 6 rmoveto 1 2 3 4 5 6 7 hflex",
      "5 6 rmoveto 1 1 1 1 1 1 1 1 1 1 1 1 50 flex",
      "5 6 rmoveto 1 2 3 4 1 1 1 1 9 vhcurveto 9 1 2 3 4 hhcurveto 1 2 3 4 5 6 7 8 rcurveline",
      "5 6 rmoveto 1 1 2 2 1 2 3 4 5 6 rlinecurve 1 2 3 vlineto endchar 4 hmoveto",
  };
  for (const char* p : programs) {
    SCOPED_TRACE(p);
    const Bytes cs = t2(p);
    // The test owns both states so that it can read current_point after the run. Each run needs a
    // fresh one, since path and position accumulate in it.
    vorn_fonts::T2State drawn, measured;
    measured.metrics_only = true;
    ASSERT_TRUE(t2cs::execute_bytes(drawn, cs, {}, {}, 0).has_value());
    ASSERT_TRUE(t2cs::execute_bytes(measured, cs, {}, {}, 0).has_value());
    // Shows that the program really drew something, so the comparison of end points below is not
    // between two idle runs.
    EXPECT_FALSE(drawn.path.empty());
    EXPECT_TRUE(measured.path.empty());
    EXPECT_EQ(measured.current_point.x, drawn.current_point.x);
    EXPECT_EQ(measured.current_point.y, drawn.current_point.y);
  }
}

// The values an arithmetic program leaves, read back through hlineto:
// each LineTo moves by one value, alternately in x and y.
std::vector<double> stack_after(const std::string& program) {
  // The move empties the stack and opens a path at the origin, so hlineto sees just what the
  // program leaves. For "1 2 exch" the lines end at (2, 0) and (2, 1), which reads back as 2, 1. A
  // value of 0 needs its zero-length line to stay in the path, or it would vanish from the result.
  const auto r = run(t2("hstem 0 0 rmoveto " + program + " hlineto"));
  EXPECT_TRUE(r.has_value());
  std::vector<double> values;
  // A failed EXPECT does not leave the function, so this keeps r from being dereferenced without a
  // value.
  if (!r) return values;
  double px = 0, py = 0;
  // Index 0 is the MoveTo. Any later segment that is not a LineTo makes std::get throw.
  for (std::size_t i = 1; i < r->path.size(); ++i) {
    const auto& l = std::get<vorn_geometry::LineTo>(r->path[i]);
    // The number of values collected so far gives the axis: even for x, odd for y.
    values.push_back(values.size() % 2 == 0 ? l.x - px : l.y - py);
    px = l.x;
    py = l.y;
  }
  return values;
}

// The expected stack is listed from bottom to top.
struct StackCase {
  const char* program;
  std::vector<double> stack;
};

TEST(Type2Charstring, ArithmeticAndStorage) {
  // The edge cases fix what happens outside the normal ranges. Storage has slots 0 to 31: a put to
  // 32 is dropped and a get from it yields 0, while index -4 acts as 0. A roll amount wraps around
  // the count, so 4 over three values equals 1. A roll count larger than the stack, zero or
  // negative consumes both operands and moves nothing, and an index beyond the stack consumes its
  // operand and pushes nothing.
  const StackCase cases[] = {
      {"1 2 add", {3}},
      {"5 3 sub", {2}},
      {"6 3 div", {2}},
      {"6 0 div", {0}},
      {"3 neg", {-3}},
      {"-3 abs", {3}},
      {"1 2 and", {1}},
      {"1 0 and", {0}},
      {"0 0 or", {0}},
      {"0 2 or", {1}},
      {"0 not", {1}},
      {"3 not", {0}},
      {"2 2 eq", {1}},
      {"2 3 eq", {0}},
      {"1 2 drop", {1}},
      {"3 4 mul", {12}},
      {"-16 sqrt", {4}},
      {"5 dup", {5, 5}},
      {"1 2 exch", {2, 1}},
      {"random", {1}},
      {"random random add 3 mul", {6}},
      {"7 3 put 3 get", {7}},
      {"7 31 put 31 get", {7}},
      {"7 32 put 32 get", {0}},
      {"7 -4 put 0 get", {7}},
      {"9 get", {0}},
      {"1 2 3 4 ifelse", {1}},
      {"1 2 3 3 ifelse", {1}},
      {"1 2 4 3 ifelse", {2}},
      {"10 20 30 0 index", {10, 20, 30, 30}},
      {"10 20 30 2 index", {10, 20, 30, 10}},
      {"10 20 30 -1 index", {10, 20, 30, 30}},
      {"10 20 30 3 index", {10, 20, 30}},
      {"1 2 3 3 1 roll", {3, 1, 2}},
      {"1 2 3 3 -1 roll", {2, 3, 1}},
      {"1 2 3 3 4 roll", {3, 1, 2}},
      {"1 2 3 2 1 roll", {1, 3, 2}},
      {"1 2 3 4 1 roll", {1, 2, 3}},
      {"1 2 3 0 1 roll", {1, 2, 3}},
      {"1 2 3 -2 1 roll", {1, 2, 3}},
      // Too few operands: nothing happens.
      {"add", {}},
      {"5 add", {5}},
      {"5 1 2 ifelse", {5, 1, 2}},
      {"4 roll", {4}},
      {"5 put", {5}},
  };
  for (const StackCase& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(stack_after(c.program), c.stack);
  }
}

TEST(Type2Charstring, EndcharAccentRequest) {
  struct Case {
    const char* program;
    SeacRequest seac;
    double width;
  };
  const Case cases[] = {
      {"10 20 65 97 endchar", {10, 20, 65, 97}, kDefaultWidth},
      {"7 10 20 65 97 endchar", {10, 20, 65, 97}, 507},
      {"10 20 300 -5 endchar", {10, 20, 255, 0}, kDefaultWidth},
      {"10 20 f:65.7 f:97.2 endchar", {10, 20, 65, 97}, kDefaultWidth},
      {"hstem 1 2 10 20 65 97 endchar", {10, 20, 65, 97}, kDefaultWidth},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const auto r = run(t2(c.program));
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(r->seac.has_value());
    EXPECT_EQ(*r->seac, c.seac);
    EXPECT_EQ(r->width.x, c.width);
    EXPECT_TRUE(r->path.empty());
  }
  // Three operands are too few for an accent, but the first still counts as the width: 1 + 500 =
  // 501.
  const auto none = run(t2("1 2 3 endchar"));
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->seac.has_value());
  EXPECT_EQ(none->width.x, 501);
}

// hintmask skips (stems + 7) / 8 bytes. The mask bytes are 0x20, which
// would read as the number -107: one byte too few skipped adds a segment to
// the hlineto, one too many eats its 5.
TEST(Type2Charstring, HintMaskBytes) {
  struct Case {
    const char* declared;  // stem hints before the move
    const char* implied;   // values on the stack at the mask: implied vstems
    int mask_bytes;
  };
  // The counts sit on both sides of the byte boundary: 8 stems give 15 / 8 = 1 byte, 9 give 16 / 8
  // = 2. Stem values come in pairs, so 14 implied values add 7 stems.
  const Case cases[] = {
      {"", "", 0},
      {"1 2 hstem", "", 1},
      {"1 2 3 4 hstem 1 2 3 4 5 6 vstem", "", 1},                        // 5 stems
      {"1 2 3 4 5 6 7 8 hstem 1 2 3 4 5 6 7 8 vstem", "", 1},            // 8 stems
      {"1 2 3 4 5 6 7 8 9 10 hstem 1 2 3 4 5 6 7 8 vstemhm", "", 2},     // 9 stems
      {"1 2 3 4 hstemhm", "1 2 3 4 5 6 7 8 9 10 11 12 13 14", 2},        // 2 + 7
      {"1 2 3 4 hstemhm", "1 2 3 4 5 6 7 8 9 10", 1},                    // 2 + 5
      {"", "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18", 2},           // 9 implied
  };
  for (const char* op : {"hintmask", "cntrmask"}) {
    for (const Case& c : cases) {
      // The move settles the width and clears the stack before the implied values are pushed. The
      // mask operator must consume those values, or they would become extra lines in the hlineto.
      std::string program = std::string(c.declared) + " 10 hmoveto " + c.implied + " " + op;
      for (int i = 0; i < c.mask_bytes; ++i) program += " 0x20";
      program += " 5 6 hlineto";
      SCOPED_TRACE(program);
      const auto r = run(t2(program));
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(path_text(r->path), "M 10,0 L 15,0 L 15,6");
    }
  }
  // The second mask counts every stem declared up to it: 7, then 9.
  const auto r = run(t2("1 2 3 4 5 6 7 8 9 10 11 12 13 14 hstemhm 10 hmoveto hintmask 0x20 "
                        "3 4 5 6 hintmask 0x20 0x20 5 6 hlineto"));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(path_text(r->path), "M 10,0 L 15,0 L 15,6");
  // A mask running past the end ends the charstring.
  const auto cut = run(t2("1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 hstem 10 hmoveto hintmask 0x20"));
  // Nine stems need two mask bytes and only one is left. The run still succeeds and keeps the move
  // made before the mask.
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(path_text(cut->path), "M 10,0");
}

// Every other entry is empty and draws nothing, so calling a wrong index shows up as a missing
// line. An index outside the list makes at() throw.
std::vector<Bytes> subrs_with(std::size_t count, std::size_t at, const Bytes& body) {
  std::vector<Bytes> s(count);
  s.at(at) = body;
  return s;
}

TEST(Type2Charstring, SubroutineBias) {
  struct Case {
    std::size_t count;
    int operand;
    std::size_t index;
  };
  // The index called is the operand plus a bias chosen by the list size: 107 below 1240 entries,
  // 1131 below 33900, otherwise 32768. The sizes lie right at these limits: operand 0 means index
  // 107 with 1239 entries but 1131 with 1240.
  const Case cases[] = {
      {1, -107, 0},         {1239, -107, 0},     {1239, 0, 107},    {1239, 1131, 1238},
      {1240, -1131, 0},     {1240, 0, 1131},     {1240, 108, 1239}, {33899, 0, 1131},
      {33900, -32768, 0},   {33900, 0, 32768},   {33900, 1131, 33899},
  };
  const Bytes body = t2("7 0 rlineto");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " subrs, operand " + std::to_string(c.operand));
    const auto subrs = subrs_with(c.count, c.index, body);
    const std::string call = "0 0 rmoveto " + std::to_string(c.operand) + " ";
    const auto local = run(t2(call + "callsubr"), subrs, {});
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(path_text(local->path), "M 0,0 L 7,0");
    const auto global = run(t2(call + "callgsubr"), {}, subrs);
    ASSERT_TRUE(global.has_value());
    EXPECT_EQ(path_text(global->path), "M 0,0 L 7,0");
    // The other list is not used, and its own bias does not apply.
    const auto other = run(t2(call + "callsubr"), {}, subrs);
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(path_text(other->path), "M 0,0");
  }
  // Indices outside the list, and calls with no operand, do nothing more.
  const auto subrs = subrs_with(5, 0, body);
  // With five entries the bias is 107, so -108 gives index -1 and -102 gives 5, one past the end.
  // The product of three 32767s, about 3.5e13, does not fit a 32-bit integer. The drawing body
  // sits at index 0, so an index wrongly raised from -1 to 0 would draw a line.
  for (const char* p : {"0 0 rmoveto -108 callsubr", "0 0 rmoveto -102 callsubr", "0 0 rmoveto callsubr",
                        "0 0 rmoveto 32767 32767 mul 32767 mul callsubr"}) {
    SCOPED_TRACE(p);
    const auto r = run(t2(p), subrs, {});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(path_text(r->path), "M 0,0");
  }
}

// Subroutine k calls subroutine k + 1; the last one draws.
std::vector<Bytes> call_chain(int length) {
  std::vector<Bytes> subrs;
  for (int k = 0; k + 1 < length; ++k) subrs.push_back(t2(std::to_string(k + 1 - 107) + " callsubr"));
  subrs.push_back(t2("3 0 rlineto"));
  return subrs;
}

// Ten nested calls are allowed; the eleventh fails the whole run instead of being skipped like an
// index out of range.
TEST(Type2Charstring, SubroutineDepth) {
  const auto ten = run(t2("0 0 rmoveto -107 callsubr"), call_chain(10));
  ASSERT_TRUE(ten.has_value()) << ten.error();
  EXPECT_EQ(path_text(ten->path), "M 0,0 L 3,0");
  const auto eleven = run(t2("0 0 rmoveto -107 callsubr"), call_chain(11));
  ASSERT_FALSE(eleven.has_value());
  EXPECT_EQ(eleven.error(), "Type 2 subroutine call stack overflow");
  // A subroutine shares the caller's stack, and its endchar does not end
  // the caller.
  const std::vector<Bytes> subrs = {t2("5 0 rlineto endchar"), t2("1 2")};
  // Operand -106 calls entry 1, which leaves 1 2 for the caller's rlineto. Operand -107 calls
  // entry 0, which draws to (6, 2) and closes the contour; the caller then goes on to (6, 3).
  const auto shared = run(t2("0 0 rmoveto -106 callsubr rlineto -107 callsubr 0 1 rlineto"), subrs);
  ASSERT_TRUE(shared.has_value());
  EXPECT_EQ(path_text(shared->path), "M 0,0 L 1,2 L 6,2 Z L 6,3");
}

// Four calls a level, nine levels: a quarter of a million leaves, well
// past the budget.
TEST(Type2Charstring, OperatorBudgetStopsFanOut) {
  // Entries 0 to 8 call onwards and entry 9 draws, so nesting reaches exactly the ten levels
  // allowed. The error must therefore come from the budget and not from the depth check.
  std::vector<Bytes> subrs;
  for (int k = 0; k < 9; ++k) {
    const int next = k + 1 - 107;
    const std::string call = std::to_string(next) + " callsubr ";
    subrs.push_back(t2(call + call + call + call));
  }
  subrs.push_back(t2("1 0 rlineto"));
  // Leaving out the path must not leave out the counting, so both modes have to fail.
  for (bool metrics_only : {false, true}) {
    const auto r = run(t2("0 0 rmoveto -107 callsubr"), subrs, {}, metrics_only);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), t2cs::kErrT2Budget);
  }
}

// Rolls move values, and the values they move count: long rolls in a
// subroutine fan-out end with the budget, not after billions of moves.
TEST(Type2Charstring, OperatorBudgetCountsRolledValues) {
  std::vector<Bytes> subrs;
  for (int k = 0; k < 9; ++k) {
    const int next = k + 1 - 107;
    const std::string call = std::to_string(next) + " callsubr ";
    subrs.push_back(t2(call + call + call + call));
  }
  // The 4^9 = 262144 leaves would each move 30000 values, about 7.9 billion in total.
  subrs.push_back(t2("30000 1 roll"));
  Bytes cs;
  // Byte 139 encodes the number 0. The 30000 values, with room for the operands of roll, must stay
  // within the stack cap, or the stack error would come before the budget error.
  for (int i = 0; i < 30000; ++i) cs.push_back(139);
  const Bytes call = t2("-107 callsubr");
  cs.insert(cs.end(), call.begin(), call.end());
  const auto r = run(cs, subrs);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), t2cs::kErrT2Budget);
}

TEST(Type2Charstring, StackGrowsToTheCap) {
  // Well past the 48 of the published format.
  Bytes many = t2("0 0 rmoveto");
  // Byte 140 encodes the number 1. The hundred values become a hundred lines, which with the move
  // make the 101 segments checked below.
  for (int i = 0; i < 100; ++i) many.push_back(140);
  const Bytes draw = t2("hlineto");
  many.insert(many.end(), draw.begin(), draw.end());
  const auto r = run(many);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->path.size(), 101u);

  // A stack filled exactly to the cap is still accepted. One more value must fail, whether it
  // comes from a number, a copy or an operator that produces its own.
  Bytes full(vorn_fonts::kCharstringStackCap, 139);
  ASSERT_TRUE(run(full).has_value());
  for (const char* extra : {"0", "dup", "random"}) {
    SCOPED_TRACE(extra);
    Bytes over = full;
    const Bytes e = t2(extra);
    over.insert(over.end(), e.begin(), e.end());
    const auto o = run(over);
    ASSERT_FALSE(o.has_value());
    EXPECT_EQ(o.error(), t2cs::kErrT2StackCap);
  }
}

// Starts horizontally, so 1 2 3 4 leads from (10, 10) to (13, 17) and arrives vertically. The
// second curve starts vertically with 5, and its last 8 moves x to 27. The ninth operand is the
// extra one for the last curve and moves y from 29 to 38. The path has no leading move because the
// helper starts from current_point.
TEST(Type2Charstring, AlternatingCurvesDirectly) {
  vorn_fonts::T2State st;
  st.current_point = {10, 10};
  const double ops[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  vorn_fonts::type2_charstring::alternating_curves(st, ops, true);
  EXPECT_EQ(path_text(st.path), "C 11,10 13,13 13,17 C 13,22 19,29 27,38");
  EXPECT_EQ(st.current_point.x, 27);
  EXPECT_EQ(st.current_point.y, 38);
}

}  // namespace
