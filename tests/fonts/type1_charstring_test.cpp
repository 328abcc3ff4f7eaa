/*
 * Feeds small Type 1 charstrings to the interpreter and checks the path, width and side bearing it
 * returns, or the exact text of its error. Programs are assembled with the Cs builder, and plain
 * cases go in unencrypted through run, with path_of and error_of unwrapping the result. Cases that
 * need accent lookups, blend weights or encryption call the interpreter's other entry points
 * directly. The flex, hint replacement and nesting cases share Subr lists built by helpers, where
 * a Subr's position is its number. The last group runs programs that are short to write but
 * expensive or endless to run, and expects the operator budget, stack cap or depth limit to stop
 * them.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "fonts/charstring_limits.h"
#include "fonts/type1_charstring.h"
#include "fonts/type1_font.h"
#include "fonts/type1_test_util.h"

namespace {

using namespace type1_test;
using vorn_fonts::CharstringPoint;
using vorn_fonts::CharstringResult;
using vorn_fonts::SeacLookup;
using vorn_fonts::charstring::decrypt_charstring;
using vorn_fonts::charstring::execute_charstring;
using vorn_fonts::charstring::execute_charstring_ex;
using vorn_fonts::charstring::execute_charstring_mm;
using vorn_geometry::ClosePath;
using vorn_geometry::CurveTo;
using vorn_geometry::LineTo;
using vorn_geometry::MoveTo;
using vorn_geometry::PsPath;
using Result = std::expected<CharstringResult, std::string>;

// Compared as whole strings, so a change of wording in the interpreter has to be made here too.
constexpr const char* kBudgetError = "Charstring operator budget exceeded";
constexpr const char* kStackError = "Charstring stack overflow";
constexpr const char* kDepthError = "Charstring subroutine depth exceeded";

// The order of the arguments gives the Subr numbers: the first is Subr 0. The bytes stay
// unencrypted, which suits a run with lenIV -1.
std::vector<Bytes> subr_list(std::initializer_list<Cs> subrs) {
  std::vector<Bytes> out;
  for (const Cs& s : subrs) out.push_back(s.bytes());
  return out;
}

// Unencrypted run (lenIV -1), the form most cases are easiest to read in.
Result run(const Cs& cs, const std::vector<Bytes>& subrs = {}, bool metrics_only = false) {
  // This entry point takes neither an accent lookup nor a weight vector; cases that need one call
  // the _ex or _mm form themselves.
  return execute_charstring(cs.bytes(), subrs, -1, metrics_only);
}

// A failed run is recorded as a test failure with its message, and an empty path is returned so
// that the caller's comparison can go on without reading a value that is not there. A case that
// expects an empty path therefore still fails when the run had an error.
PsPath path_of(const Result& r) {
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  return r ? r->path : PsPath{};
}

// The reverse of path_of: a run that succeeds is recorded as a failure and gives an empty string,
// so error() is read only when there is one.
std::string error_of(const Result& r) {
  EXPECT_FALSE(r.has_value());
  return r ? "" : r.error();
}

TEST(Type1Charstring, HsbwAndMoveto) {
  // Spelled in bytes to check the builder against known encodings. One-byte numbers are the byte
  // less 139, so 189 is 50 and 139 is 0; the pair 248 136 is (248 - 247) * 256 + 136 + 108 = 500.
  const Cs cs = Cs().raw({189, 248, 136, 13, 139, 139, 21, 14});  // 50 500 hsbw 0 0 rmoveto endchar
  EXPECT_EQ(cs.bytes(), Cs().nums({50, 500}).op(kHsbw).nums({0, 0}).op(kRmoveto).op(kEndchar).bytes());
  const Result r = run(cs);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->width, (CharstringPoint{500, 0}));
  EXPECT_EQ(r->side_bearing, (CharstringPoint{50, 0}));
  // hsbw puts the current point at the side bearing, so a move by 0 0 lands on x 50 and not on the
  // origin.
  EXPECT_EQ(r->path, (PsPath{MoveTo{50, 0}}));
  EXPECT_FALSE(r->seac.has_value());

  // sbw gives both the side bearing and the width as x and y, so the start point has a y part as
  // well: (1, 2).
  const Result sbw = run(Cs().nums({1, 2, 300, 400}).esc(kSbw).nums({0, 0}).op(kRmoveto));
  ASSERT_TRUE(sbw);
  EXPECT_EQ(sbw->width, (CharstringPoint{300, 400}));
  EXPECT_EQ(sbw->side_bearing, (CharstringPoint{1, 2}));
  EXPECT_EQ(sbw->path, (PsPath{MoveTo{1, 2}}));
}

TEST(Type1Charstring, NoHsbwStartsAtTheOrigin) {
  // Without hsbw or sbw the width stays zero. The line is recorded as it is, with no MoveTo put in
  // front of it.
  const Result r = run(Cs().nums({10, 20}).op(kRlineto));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->width, (CharstringPoint{0, 0}));
  EXPECT_EQ(r->path, (PsPath{LineTo{10, 20}}));
}

TEST(Type1Charstring, OperatorsPopOnlyTheirOwnOperands) {
  // 10 stays below rlineto's operands and is hlineto's operand.
  EXPECT_EQ(path_of(run(Cs().nums({10, 20, 30}).op(kRlineto).op(kHlineto))),
            (PsPath{LineTo{20, 30}, LineTo{30, 30}}));
}

TEST(Type1Charstring, NumberEncodings) {
  // The values sit on both sides of the borders between number forms: one byte holds -107 to 107,
  // two bytes reach 1131 either way, and anything beyond needs the five-byte form. The ends of the
  // 32-bit range are exact in a double, so equality is a fair check.
  for (std::int32_t v : {0, 107, -107, 108, -108, 1131, -1131, 1132, -1132, 65536, -100000, INT32_MAX, INT32_MIN}) {
    EXPECT_EQ(path_of(run(Cs().n(v).n(0).op(kRmoveto))), (PsPath{MoveTo{double(v), 0}})) << v;
    EXPECT_EQ(path_of(run(Cs().n5(v).n(0).op(kRmoveto))), (PsPath{MoveTo{double(v), 0}})) << v;
  }
}

TEST(Type1Charstring, PathOperators) {
  // The two short curve forms leave out the zero deltas. From (16,20), 1 2 3 4 vhcurveto starts
  // vertically to (16,21), goes by (2,3) to (18,24) and ends horizontally at (22,24); hvcurveto
  // does the same with the axes swapped. setcurrentpoint takes absolute coordinates and records no
  // segment, which is why the last line ends at (51,60).
  const Result r = run(Cs()
                           .nums({0, 100})
                           .op(kHsbw)
                           .n(5)
                           .op(kVmoveto)
                           .n(7)
                           .op(kHmoveto)
                           .n(3)
                           .op(kVlineto)
                           .nums({1, 2, 3, 4, 5, 6})
                           .op(kRrcurveto)
                           .nums({1, 2, 3, 4})
                           .op(kVhcurveto)
                           .nums({1, 2, 3, 4})
                           .op(kHvcurveto)
                           .op(kClosepath)
                           .nums({50, 60})
                           .esc(kSetcurrentpoint)
                           .n(1)
                           .op(kHlineto));
  ASSERT_TRUE(r);
  // The current point runs (0,5) (7,5) (7,8) (16,20) (22,24) (25,31), then (50,60).
  EXPECT_EQ(r->path, (PsPath{MoveTo{0, 5}, MoveTo{7, 5}, LineTo{7, 8}, CurveTo{8, 10, 11, 14, 16, 20},
                             CurveTo{16, 21, 18, 24, 22, 24}, CurveTo{23, 24, 25, 27, 25, 31}, ClosePath{},
                             LineTo{51, 60}}));
}

TEST(Type1Charstring, StackUnderflowMessages) {
  struct Case {
    Cs cs;
    const char* message;
  };
  // Each program stops one operand short of what its operator takes, except 1 5 0 callothersubr.
  // That one has the operator's own two operands, OtherSubr 0 and a count of 5, but only one of
  // the five arguments, and so gets a message of its own.
  const Case cases[] = {
      {Cs().op(kVmoveto), "vmoveto: stack underflow"},
      {Cs().n(1).op(kRlineto), "rlineto: stack underflow"},
      {Cs().op(kHlineto), "hlineto: stack underflow"},
      {Cs().op(kVlineto), "vlineto: stack underflow"},
      {Cs().nums({1, 2, 3, 4, 5}).op(kRrcurveto), "rrcurveto: stack underflow"},
      {Cs().op(kCallsubr), "callsubr: stack underflow"},
      {Cs().n(1).op(kHsbw), "hsbw: stack underflow"},
      {Cs().n(1).op(kRmoveto), "rmoveto: stack underflow"},
      {Cs().op(kHmoveto), "hmoveto: stack underflow"},
      {Cs().nums({1, 2, 3}).op(kVhcurveto), "vhcurveto: stack underflow"},
      {Cs().nums({1, 2, 3}).op(kHvcurveto), "hvcurveto: stack underflow"},
      {Cs().nums({1, 2, 3, 4}).esc(kSeac), "seac: stack underflow"},
      {Cs().nums({1, 2, 3}).esc(kSbw), "sbw: stack underflow"},
      {Cs().n(1).esc(kDiv), "div: stack underflow"},
      {Cs().n(1).esc(kCallothersubr), "callothersubr: stack underflow"},
      {Cs().nums({1, 5, 0}).esc(kCallothersubr), "callothersubr: not enough args"},
      {Cs().n(1).esc(kSetcurrentpoint), "setcurrentpoint: stack underflow"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(run(c.cs)), c.message);
}

TEST(Type1Charstring, ThingsThatAreNotFailures) {
  struct Case {
    const char* what;
    Cs cs;
    PsPath path;
  };
  // Expected paths show what was left on the stack. In 4 5 6 7 hstem rlineto the hint takes 6 7
  // and the line gets 4 5. Division by zero and a pop with nothing waiting both push 0, so the
  // operand pushed next becomes y. A return at the top level ends the run before the line, and a
  // number or escape cut off by the end of the data ends it with the path so far.
  const Case cases[] = {
      {"hints with missing operands", Cs().n(1).op(kHstem).op(kVstem).nums({1, 2}).esc(kVstem3).esc(kHstem3).esc(kDotsection), {}},
      {"hstem pops two", Cs().nums({4, 5, 6, 7}).op(kHstem).op(kRlineto), {LineTo{4, 5}}},
      {"hstem3 pops six", Cs().nums({4, 5, 1, 1, 1, 1, 1, 1}).esc(kHstem3).op(kRlineto), {LineTo{4, 5}}},
      {"unknown operators", Cs().nums({10, 20}).op(0).op(2).op(15).op(29).esc(3).esc(34).op(kRlineto), {LineTo{10, 20}}},
      {"division", Cs().nums({10, 4}).esc(kDiv).n(0).op(kRmoveto), {MoveTo{2.5, 0}}},
      {"division by zero", Cs().nums({10, 0}).esc(kDiv).n(5).op(kRmoveto), {MoveTo{0, 5}}},
      {"pop with nothing to pop", Cs().esc(kPop).n(7).op(kRmoveto), {MoveTo{0, 7}}},
      {"return at the top level", Cs().op(kReturn).nums({10, 0}).op(kRlineto), {}},
      {"cut-off five-byte number", Cs().nums({1, 0}).op(kRmoveto).raw({255, 0, 0}), {MoveTo{1, 0}}},
      {"cut-off two-byte number", Cs().nums({1, 0}).op(kRmoveto).raw({247}), {MoveTo{1, 0}}},
      {"escape in the last byte", Cs().nums({1, 0}).op(kRmoveto).raw({12}), {MoveTo{1, 0}}},
      {"nothing at all", Cs(), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(path_of(run(c.cs)), c.path) << c.what;
}

TEST(Type1Charstring, Subroutines) {
  const auto subrs = subr_list({Cs().nums({1, 0}).op(kRlineto).op(kReturn), Cs().nums({0, 2}).op(kRlineto).op(kReturn),
                                Cs().op(kEndchar)});
  // The current point carries over between calls: Subr 1 draws to (0,2), then Subr 0 goes on from
  // there to (1,2).
  EXPECT_EQ(path_of(run(Cs().n(1).op(kCallsubr).n(0).op(kCallsubr), subrs)), (PsPath{LineTo{0, 2}, LineTo{1, 2}}));
  // A negative index runs Subr 0; an index at the end of the list fails.
  EXPECT_EQ(path_of(run(Cs().n(-5).op(kCallsubr), subrs)), (PsPath{LineTo{1, 0}}));
  // Three Subrs are numbered 0 to 2, so 3 is the first index refused. The message carries the
  // index as given, up to the largest 32-bit value, and with an empty list even 0 is out of range.
  EXPECT_EQ(error_of(run(Cs().n(3).op(kCallsubr), subrs)), "callsubr: index 3 out of range");
  EXPECT_EQ(error_of(run(Cs().n(INT32_MAX).op(kCallsubr), subrs)), "callsubr: index 2147483647 out of range");
  EXPECT_EQ(error_of(run(Cs().n(0).op(kCallsubr), {})), "callsubr: index 0 out of range");
  // endchar inside a Subr ends the glyph.
  EXPECT_EQ(path_of(run(Cs().n(2).op(kCallsubr).nums({5, 5}).op(kRlineto), subrs)), PsPath{});
}

// Subr i calls Subr i + 1; the last one draws.
std::vector<Bytes> subr_chain(int length) {
  // Calling Subr 0 nests exactly length calls deep. With length 3, Subr 0 calls 1, 1 calls 2, and
  // 2 draws the line; with length 1 the loop adds nothing and Subr 0 draws.
  std::vector<Bytes> subrs;
  for (int i = 0; i + 1 < length; ++i) subrs.push_back(Cs().n(i + 1).op(kCallsubr).op(kReturn));
  subrs.push_back(Cs().nums({1, 1}).op(kRlineto).op(kReturn));
  return subrs;
}

TEST(Type1Charstring, SubroutineDepthLimit) {
  // Both sides of the limit: ten nested calls still draw, while the eleventh fails the whole
  // glyph.
  EXPECT_EQ(path_of(run(Cs().n(0).op(kCallsubr), subr_chain(10))), (PsPath{LineTo{1, 1}}));
  EXPECT_EQ(error_of(run(Cs().n(0).op(kCallsubr), subr_chain(11))), kDepthError);
}

// The flex Subrs as fonts carry them.
std::vector<Bytes> flex_subrs() {
  // Positions matter, since charstrings call these by number. Subr 1 begins a flex, Subr 2 adds
  // the current point to it and Subr 0 ends it. Subr 4 passes its operand to OtherSubr 3 and calls
  // whatever Subr number pop gives back. Subr 5 draws a line only so that a wrong call would show
  // up in the path.
  return subr_list({
      Cs().nums({3, 0}).esc(kCallothersubr).esc(kPop).esc(kPop).esc(kSetcurrentpoint).op(kReturn),
      Cs().nums({0, 1}).esc(kCallothersubr).op(kReturn),
      Cs().nums({0, 2}).esc(kCallothersubr).op(kReturn),
      Cs().op(kReturn),
      Cs().nums({1, 3}).esc(kCallothersubr).esc(kPop).op(kCallsubr).op(kReturn),
      Cs().nums({33, 0}).op(kRlineto).op(kReturn),
  });
}

Cs flex_glyph() {
  Cs cs;
  cs.nums({0, 500}).op(kHsbw).nums({100, 100}).op(kRmoveto).n(1).op(kCallsubr);
  // Seven moves from (100,100), each followed by Subr 2, which collects the point instead of
  // recording a MoveTo. The first is the reference point and appears in neither curve; the other
  // six, (110,120) (130,140) (150,150) (170,140) (190,120) (200,100), are the control and end
  // points of two curves.
  const int deltas[7][2] = {{0, 0}, {10, 20}, {20, 20}, {20, 10}, {20, -10}, {20, -20}, {10, -20}};
  for (const auto& d : deltas) cs.nums({d[0], d[1]}).op(kRmoveto).n(2).op(kCallsubr);
  // Subr 0 takes the flex height and then the end point in absolute coordinates. 200 100 is where
  // the deltas lead, so the next line runs from there to (210,100).
  cs.nums({50, 200, 100}).n(0).op(kCallsubr).nums({10, 0}).op(kRlineto).op(kEndchar);
  return cs;
}

TEST(Type1Charstring, FlexDrawsTwoCurves) {
  const Result r = run(flex_glyph(), flex_subrs());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, (PsPath{MoveTo{100, 100}, CurveTo{110, 120, 130, 140, 150, 150},
                             CurveTo{170, 140, 190, 120, 200, 100}, LineTo{210, 100}}));
  // Metrics only: nothing is recorded, but the current point still moves.
  const Result m = run(flex_glyph(), flex_subrs(), true);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->path.empty());
  EXPECT_EQ(m->width, (CharstringPoint{500, 0}));
  // Fewer than seven points draw nothing and keep the current point.
  const Result few = run(Cs().nums({5, 5}).op(kRmoveto).n(1).op(kCallsubr).nums({1, 1}).op(kRmoveto).n(2).op(kCallsubr)
                             .nums({0, 0, 0}).n(0).op(kCallsubr).nums({1, 0}).op(kRlineto),
                         flex_subrs());
  // The moves reach (5,5) and then (6,6). The line starts from (6,6) although Subr 0 was given 0 0
  // as the end point.
  EXPECT_EQ(path_of(few), (PsPath{MoveTo{5, 5}, LineTo{7, 6}}));
}

TEST(Type1Charstring, HintReplacementCallsSubr3) {
  // subr# 1 3 callothersubr pop callsubr, whatever subr# is.
  const auto subrs = flex_subrs();
  // Each number names a Subr that exists, and running Subr 5 would add a line by (33,0). A path
  // with the one line to (0,9) shows that pop gave back 3, whose Subr only returns.
  for (int subr : {4, 5, 0}) {
    EXPECT_EQ(path_of(run(Cs().nums({subr, 1, 3}).esc(kCallothersubr).esc(kPop).op(kCallsubr).nums({0, 9}).op(kRlineto), subrs)),
              (PsPath{LineTo{0, 9}}))
        << subr;
  }
  // Through Subr 4, as fonts do it: Subr 3 is an empty return.
  EXPECT_EQ(path_of(run(Cs().n(5).n(4).op(kCallsubr).nums({0, 9}).op(kRlineto), subrs)), (PsPath{LineTo{0, 9}}));
}

TEST(Type1Charstring, BlendOtherSubrs) {
  const std::optional<std::vector<double>> two{{0.25, 0.75}};
  const std::optional<std::vector<double>> three{{0.5, 0.25, 0.25}};
  const std::optional<std::vector<double>> none;
  struct Case {
    const char* what;
    Cs cs;
    const std::optional<std::vector<double>>* weights;
    PsPath path;
  };
  // Results of an OtherSubr wait apart from the operand stack, and each pop moves one across. The
  // builder is taken by value so that a case can go on chaining after the pops.
  auto pops = [](Cs cs, int n) {
    for (int i = 0; i < n; ++i) cs.esc(kPop);
    return cs;
  };
  // Arguments are the first master's values followed by the deltas for the other masters. With
  // weights 0.25 0.75, OtherSubr 15 turns 10 20 4 8 into 10 + 0.75 * 4 = 13 and 20 + 0.75 * 8 =
  // 26; three masters give 100 + 0.25 * 8 + 0.25 * 4 = 103. Without weights the first values
  // stand. Missing arguments count as zero, so the pops for 18 give 1 2 0. Blend results pop first
  // to last, while an OtherSubr such as 99 returns its arguments last first: 5 6 comes back as 6
  // 5.
  const Case cases[] = {
      {"15 with weights", pops(Cs().nums({10, 20, 4, 8, 4, 15}).esc(kCallothersubr), 2).op(kRlineto), &two, {LineTo{13, 26}}},
      {"15 without weights", pops(Cs().nums({10, 20, 4, 8, 4, 15}).esc(kCallothersubr), 2).op(kRlineto), &none, {LineTo{10, 20}}},
      {"14 with three masters", pops(Cs().nums({100, 8, 4, 3, 14}).esc(kCallothersubr), 1).n(0).op(kRmoveto), &three,
       {MoveTo{103, 0}}},
      {"18 with missing arguments", pops(Cs().nums({1, 2, 2, 18}).esc(kCallothersubr), 3).op(kRlineto), &two, {LineTo{2, 0}}},
      {"16 results in order", pops(Cs().nums({1, 2, 3, 3, 16}).esc(kCallothersubr), 3).op(kHlineto).op(kVlineto).op(kHlineto),
       &none, {LineTo{3, 0}, LineTo{3, 2}, LineTo{4, 2}}},
      {"other OtherSubrs hand back their arguments", pops(Cs().nums({5, 6, 2, 99}).esc(kCallothersubr), 2).op(kRlineto), &none,
       {LineTo{6, 5}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_of(execute_charstring_mm(c.cs.bytes(), {}, -1, false, nullptr, *c.weights)), c.path) << c.what;
  }
}

// Glyph name to charstring, as the show engine's seac lookup gives them.
SeacLookup lookup_in(std::map<std::string, Bytes, std::less<>> glyphs) {
  // The closure owns the map, so the lookup can outlive the call that made it. std::less<> lets
  // find take the string_view without building a string. A name that is absent gives nullopt, and
  // the interpreter then leaves that component out.
  return [glyphs = std::move(glyphs)](std::string_view name) -> std::optional<Bytes> {
    const auto it = glyphs.find(name);
    if (it == glyphs.end()) return std::nullopt;
    return it->second;
  };
}

// The side bearings 5 and 7 and the widths 600 and 300 differ from each other and from the 10 and
// 700 of kAacute, so the results show which glyph a value came from.
const Cs kBaseA = Cs().nums({5, 600}).op(kHsbw).nums({0, 0}).op(kRmoveto).nums({100, 0}).op(kRlineto).op(kClosepath).op(kEndchar);
const Cs kAcute = Cs().nums({7, 300}).op(kHsbw).nums({0, 0}).op(kRmoveto).nums({0, 50}).op(kRlineto).op(kEndchar);
// Aacute: asb 10, adx 100, ady 200, A (65) and acute (194 in the standard encoding).
const Cs kAacute = Cs().nums({10, 700}).op(kHsbw).nums({10, 100, 200, 65, 194}).esc(kSeac).op(kEndchar);

TEST(Type1Charstring, SeacDrawsBaseAndAccent) {
  const SeacLookup both = lookup_in({{"A", kBaseA}, {"acute", kAcute}});
  const Result r = execute_charstring_ex(kAacute.bytes(), {}, -1, false, both);
  ASSERT_TRUE(r) << r.error();
  // The accent's origin moves by (adx - asb + the base's sbx, ady) = (95, 200).
  EXPECT_EQ(r->path, (PsPath{MoveTo{5, 0}, LineTo{105, 0}, ClosePath{}, MoveTo{102, 200}, LineTo{102, 250}}));
  // The accent's own side bearing of 7 comes on top of the shift, 95 + 7 = 102. The width remains
  // the accented glyph's 700, but the side bearing reported is the accent's 7, not the 10 from its
  // own hsbw.
  EXPECT_EQ(r->width, (CharstringPoint{700, 0}));
  EXPECT_EQ(r->side_bearing, (CharstringPoint{7, 0}));

  const Result base_only = execute_charstring_ex(kAacute.bytes(), {}, -1, false, lookup_in({{"A", kBaseA}}));
  EXPECT_EQ(path_of(base_only), (PsPath{MoveTo{5, 0}, LineTo{105, 0}, ClosePath{}}));
  // Without the base the accent is not drawn either, though the lookup has it. This is no error:
  // the path is empty and the width still holds.
  const Result accent_only = execute_charstring_ex(kAacute.bytes(), {}, -1, false, lookup_in({{"acute", kAcute}}));
  EXPECT_EQ(path_of(accent_only), PsPath{});
  EXPECT_EQ(accent_only->width, (CharstringPoint{700, 0}));
  EXPECT_EQ(path_of(execute_charstring(kAacute.bytes(), {}, -1, false)), PsPath{});
  // A default-constructed lookup has to act as no lookup at all, with the same empty path as the
  // plain entry point on the line before.
  EXPECT_EQ(path_of(execute_charstring_ex(kAacute.bytes(), {}, -1, false, SeacLookup{})), PsPath{});
  // Codes are clamped: 300 is code 255 (.notdef), -4 is code 0 (.notdef).
  // The accent starts where the base left the current point, since it sets
  // none itself here.
  const Result clamped = execute_charstring_ex(Cs().nums({0, 0, 0, 300, -4}).esc(kSeac).bytes(), {}, -1, false,
                                               lookup_in({{".notdef", Cs().nums({1, 1}).op(kRlineto)}}));
  EXPECT_EQ(path_of(clamped), (PsPath{LineTo{1, 1}, LineTo{2, 2}}));
}

TEST(Type1Charstring, EncryptedRunsMatchPlainOnes) {
  const auto plain_subrs = flex_subrs();
  std::vector<Bytes> subrs;
  // One lenIV covers the glyph and its Subrs, so both have to be encrypted with the same 4 leading
  // bytes for the run to match the plain one.
  for (const Bytes& s : plain_subrs) subrs.push_back(encrypt_charstring(s, 4));
  const Result plain = run(flex_glyph(), plain_subrs);
  const Result enc = execute_charstring(encrypt_charstring(flex_glyph(), 4), subrs, 4, false);
  ASSERT_TRUE(plain && enc);
  EXPECT_EQ(enc->path, plain->path);
  EXPECT_EQ(enc->width, plain->width);
}

TEST(Type1Charstring, DecryptCharstring) {
  const Bytes plain = Cs().nums({1, 2, 3}).op(kRlineto);
  EXPECT_EQ(decrypt_charstring(plain, -1), plain);
  EXPECT_EQ(decrypt_charstring(encrypt_charstring(plain, 4), 4), plain);
  EXPECT_EQ(decrypt_charstring(encrypt_charstring(plain, 0), 0), plain);
  // Data no longer than the leading bytes leaves nothing to run. Both the shorter and the exactly
  // equal length give an empty charstring, not an error.
  EXPECT_TRUE(decrypt_charstring(Bytes{1, 2, 3}, 4).empty());
  EXPECT_TRUE(decrypt_charstring(Bytes{1, 2, 3, 4}, 4).empty());
}

// ---- hostile charstrings end with the glyph's error ----

TEST(Type1Charstring, SubroutineFanOutSpendsTheBudget) {
  // Nine levels that each call the next ten times: 10^9 calls, all within
  // the depth limit.
  std::vector<Bytes> subrs;
  // Subrs 0 to 8 each call the next ten times and Subr 9 only returns, so the deepest call is the
  // tenth, just within the depth limit. That leaves the budget as the only thing that can stop the
  // run.
  for (int i = 0; i < 9; ++i) {
    Cs s;
    for (int k = 0; k < 10; ++k) s.n(i + 1).op(kCallsubr);
    subrs.push_back(s.op(kReturn));
  }
  subrs.push_back(Cs().op(kReturn));
  EXPECT_EQ(error_of(run(Cs().n(0).op(kCallsubr), subrs)), kBudgetError);
}

TEST(Type1Charstring, StackCap) {
  Cs full;
  // Fills the stack to exactly the cap, which is still allowed. The builder appends to the object
  // it is called on, so each case below works on a copy.
  for (std::size_t i = 0; i < vorn_fonts::kCharstringStackCap; ++i) full.n(1);
  Cs fits = full;
  EXPECT_TRUE(run(fits.op(kRlineto)));
  Cs over = full;
  EXPECT_EQ(error_of(run(over.n(1))), kStackError);
  Cs pop_over = full;
  // pop pushes a 0 even when no result is waiting, so it needs the same cap check as a number.
  EXPECT_EQ(error_of(run(pop_over.esc(kPop))), kStackError);
}

TEST(Type1Charstring, RecursiveAccentsEndAtTheDepthLimit) {
  // The first lookup makes the glyph its own base. In the second, A and B name each other, so a
  // check for direct self-reference would miss the loop, and only counting levels ends it.
  const Cs self = Cs().nums({0, 500}).op(kHsbw).nums({0, 0, 0, 65, 66}).esc(kSeac).op(kEndchar);  // A and B
  const Cs other = Cs().nums({0, 500}).op(kHsbw).nums({0, 0, 0, 66, 65}).esc(kSeac).op(kEndchar);
  EXPECT_EQ(error_of(execute_charstring_ex(self.bytes(), {}, -1, false, lookup_in({{"A", self}}))), kDepthError);
  EXPECT_EQ(error_of(execute_charstring_ex(self.bytes(), {}, -1, false, lookup_in({{"A", other}, {"B", self}}))),
            kDepthError);
}

TEST(Type1Charstring, AccentComponentsCountTowardTheDepth) {
  // The component runs one level below the accented glyph, so it has room
  // for nine nested Subrs, not ten.
  const Cs base = Cs().n(0).op(kCallsubr).op(kEndchar);
  // Accent code 0 is .notdef, which the lookup does not have, so the base alone decides the depth.
  // Its level plus nine Subrs makes ten, the limit; a tenth Subr goes over it.
  const Cs accented = Cs().nums({0, 0, 0, 65, 0}).esc(kSeac).op(kEndchar);
  const SeacLookup lookup = lookup_in({{"A", base}});
  EXPECT_EQ(path_of(execute_charstring_ex(accented.bytes(), subr_chain(9), -1, false, lookup)), (PsPath{LineTo{1, 1}}));
  EXPECT_EQ(error_of(execute_charstring_ex(accented.bytes(), subr_chain(10), -1, false, lookup)), kDepthError);
}

TEST(Type1Charstring, HugeLenIVSkipsAreCharged) {
  // Every call must run the key over 100000 leading bytes of a Subr that
  // does nothing.
  constexpr int kLenIV = 100000;
  const std::vector<Bytes> subrs{encrypt_charstring(Cs().op(kReturn), kLenIV)};
  Cs calls;
  // 50000 calls over 100000 bytes each come to 5 * 10^9 decrypted bytes, while a round executes
  // only a number, a callsubr and a return. Counting operators alone would hardly notice this
  // work, so skipped bytes have to spend the budget too.
  for (int i = 0; i < 50000; ++i) calls.n(0).op(kCallsubr);
  EXPECT_EQ(error_of(execute_charstring(encrypt_charstring(calls, kLenIV), subrs, kLenIV, false)), kBudgetError);
}

// A whole font program whose glyphs are bombs, read and run the way the
// show engine does: each glyph ends with its error.
TEST(Type1Charstring, BombFontGlyphsEndWithTheirErrors) {
  std::string subrs = "/Subrs 10 array\n";
  for (int i = 0; i < 9; ++i) {
    Cs s;
    for (int k = 0; k < 10; ++k) s.n(i + 1).op(kCallsubr);
    subrs += subr_entry(i, encrypt_charstring(s.op(kReturn)));
  }
  subrs += subr_entry(9, encrypt_charstring(Cs().op(kReturn)));
  Cs pushes;
  // Numbers with no operator to consume them, enough to pass the stack cap.
  for (int i = 0; i < 70000; ++i) pushes.n(1);
  const std::string charstrings =
      charstring_entry("fanout", encrypt_charstring(Cs().nums({0, 500}).op(kHsbw).n(0).op(kCallsubr).op(kEndchar))) +
      charstring_entry("pushes", encrypt_charstring(pushes)) +
      charstring_entry("A", encrypt_charstring(Cs().nums({0, 500}).op(kHsbw).nums({0, 0, 0, 65, 65}).esc(kSeac).op(kEndchar)));
  const std::string priv = "dup /Private 8 dict dup begin\n/RD{string currentfile exch readstring pop}executeonly def\n" +
                           subrs + "ND\n2 index /CharStrings 3 dict dup begin\n" + charstrings + "end\nend\n";
  const auto font = vorn_fonts::type1_parser::parse_type1(font_program(clear_part("Bomb"), priv));
  ASSERT_TRUE(font.has_value()) << font.error();
  // The counts show that the reader took in the whole program. Otherwise a missing Subr or glyph
  // could end a run below for a different reason.
  ASSERT_EQ(font->subrs.size(), 10u);
  ASSERT_EQ(font->charstrings.size(), 3u);
  const SeacLookup lookup = [&font](std::string_view name) -> std::optional<Bytes> {
    const auto it = font->charstrings.find(name);
    if (it == font->charstrings.end()) return std::nullopt;
    return it->second;
  };
  auto glyph = [&](const char* name) {
    // Passing the font's own len_iv matters: the program sets no /lenIV, so the reader's default
    // has to match the encryption used for the entries above.
    return execute_charstring_ex(font->charstrings.at(name), font->subrs, font->len_iv, false, lookup);
  };
  EXPECT_EQ(error_of(glyph("fanout")), kBudgetError);
  EXPECT_EQ(error_of(glyph("pushes")), kStackError);
  EXPECT_EQ(error_of(glyph("A")), kDepthError);
}

}  // namespace
