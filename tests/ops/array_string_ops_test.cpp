// Array and string construction: array, string, ], >>, aload, astore,
// reverse, printarray, search and anchorsearch.

#include <gtest/gtest.h>

#include "core/context.h"
#include "ops/ps_test_util.h"

namespace {

using namespace vorn_core;
using vorn_test::Ps;
using vorn_test::PsCase;

// Expected strings show the stack from bottom to top, then ! and the error name if the program
// failed. A failing operator leaves its operands in place, as in "-1 !rangecheck"; the refused
// dictionary key near the end is the exception, where only the 5 below the mark is left.
TEST(ArrayStringOps, Construction) {
  Ps ps;
  // ] collects down to the nearest array mark and passes over a dict mark, so "<< 1 ]" finds no
  // start. >> accepts a plain mark as well as <<, and an odd number of objects above it is a
  // rangecheck.
  const PsCase cases[] = {
      {"0 array 3 array", "[] [null null null]"},
      {"-1 array", "-1 !rangecheck"},
      {"3.0 array", "3.0 !typecheck"},
      {"3 string length 0 string", "3 ()"},
      {"-1 string", "-1 !rangecheck"},
      {"(3) string", "(3) !typecheck"},
      {"array", "!stackunderflow"},
      {"300000000 array", "300000000 !VMerror"},  // past what the store holds: an error, not an abort
      {"[ 1 2 ]", "[1 2]"},
      {"[ ]", "[]"},
      {"[ 1 << 2 ]", "[1 -dictmark- 2]"},  // a dict mark is an element, not the start
      {"<< 1 ]", "-dictmark- 1 !unmatchedmark"},
      {"1 ]", "1 !unmatchedmark"},
      {"mark 1 2 ]", "[1 2]"},
      {"[1 2] xcheck [1 2] wcheck", "false true"},
      // >>
      {"<< >> length", "0"},
      {"<< /a 1 /b 2 >> dup /a get exch /b get", "1 2"},
      {"<< /a 1 /a 2 >> dup length exch /a get", "1 2"},  // the later pair wins
      {"<< /a 1 /b >>", "-dictmark- /a 1 /b !rangecheck"},
      {"mark /a 1 >> /a get", "1"},
      {"<< (s) 1 >> /s get", "1"},
      {"1 2 >>", "1 2 !unmatchedmark"},
      // a refused key is found after the stack was cut back
      {"5 << null 1 >>", "5 !typecheck"},
      {"<< 1 2 >> 1 get", "2"},
  };
  // Each program starts with an empty stack, but definitions stay for later programs on the same
  // Ps.
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
}

// Global objects outlive a restore that discards local ones, so a global array, packed array or
// dictionary value may not refer to a local composite.
TEST(ArrayStringOps, GlobalConstructionRefusesLocalComposites) {
  Ps ps;
  Context& ctx = ps.ctx();
  // Defined before vm_global is switched on, so the string itself is local.
  ps.result("/l (local) def");
  ctx.vm_global = true;
  // Simple values such as 1, /n and true pass. After a refused astore the target still holds its
  // null, so nothing was stored before the test.
  const PsCase cases[] = {
      {"[ l ]", "-mark- (local) !invalidaccess"},
      {"[ 1 /n true ] 0 get", "1"},
      {"<< /k l >>", "-dictmark- /k (local) !invalidaccess"},
      {"<< l 1 >> /local get", "1"},  // keys are not tested: they become names
      {"l 1 packedarray", "(local) 1 !invalidaccess"},
      {"l 1 array astore", "(local) [null] !invalidaccess"},
      {"7 1 array astore 0 get", "7"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
  // Leaves the array at depth 1 and, on top, a packed array holding the dictionary; packing would
  // be refused if the dictionary were local.
  ps.result("[ 1 /n true ] << /a 1 >> 1 packedarray");
  EXPECT_TRUE(ctx.op_stack.peek(1).entity().is_global());
  EXPECT_TRUE(ctx.op_stack.peek(0).entity().is_global());
  EXPECT_NE(ctx.op_stack.peek(0).attrs() & attr::kGlobal, 0);
  ctx.vm_global = false;
  EXPECT_EQ(ps.result("[ l ] 0 get"), "(local)");
}

TEST(ArrayStringOps, AloadAstoreReverse) {
  Ps ps;
  // astore puts the deepest operand at index 0, and aload undoes that, pushing the array last. In
  // the last case getinterval gives a view of elements 1 and 2, so reversing it swaps 2 and 3
  // inside a itself.
  const PsCase cases[] = {
      {"[1 2 3] aload", "1 2 3 [1 2 3]"},
      {"[] aload", "[]"},
      {"1 2 2 packedarray aload", "1 2 p[1 2]"},
      {"[1] noaccess aload", "[1] !invalidaccess"},
      {"(abc) aload", "(abc) !typecheck"},
      {"aload", "!stackunderflow"},
      {"1 2 3 3 array astore", "[1 2 3]"},
      {"1 2 3 array astore", "1 2 [null null null] !stackunderflow"},
      {"0 array astore", "[]"},
      {"1 1 array readonly astore", "1 [null] !invalidaccess"},
      {"1 2 2 packedarray astore", "p[1 2] !typecheck"},
      {"[1 2 3] reverse", "[3 2 1]"},
      {"(abc) reverse", "(cba)"},
      {"[] reverse () reverse", "[] ()"},
      {"[1 2 3] readonly reverse", "[1 2 3] !invalidaccess"},
      {"1 2 2 packedarray reverse", "p[1 2] !typecheck"},
      {"/a [1 2 3 4] def a 1 2 getinterval reverse pop a", "[1 3 2 4]"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
}

TEST(ArrayStringOps, AloadStopsAtTheStackLimit) {
  Ps ps;
  Context& ctx = ps.ctx();
  ps.result("/big 10 array def");
  ctx.op_stack.set_limit(6);
  // The array is popped first and its elements fill all six places. They stay there when the
  // seventh does not fit, and the array is not put back.
  EXPECT_EQ(ps.result("big aload"), "null null null null null null !stackoverflow");
  ctx.op_stack.set_limit(500);
}

TEST(ArrayStringOps, ConstructionUnderSave) {
  Ps ps;
  Context& ctx = ps.ctx();
  ps.result("/a [1 2 3] def /s (abc) def");
  const auto save = ctx.vm_save();
  ASSERT_TRUE(save);
  // astore makes a [7 8 9] and reverse turns it to [9 8 7], both in place, so the save has to keep
  // the old contents of a and s.
  EXPECT_EQ(ps.result("7 8 9 a astore pop a reverse pop s reverse pop a s"), "[9 8 7] (cba)");
  ASSERT_TRUE(ctx.vm_restore(save->index()));
  // a and s were made before the save, so the objects stay valid and only their contents go back.
  EXPECT_EQ(ps.result("a s"), "[1 2 3] (abc)");
}

TEST(ArrayStringOps, Printarray) {
  Ps ps;
  EXPECT_EQ(ps.run("[1 /a (s) {x} 2.5 null] printarray"), vorn_core::kStatusOk);
  EXPECT_EQ(ps.take_output(), "[1 /a (s) {...} 2.5 null]");
  EXPECT_EQ(ps.stack(), "");
  EXPECT_EQ(ps.run("[2.0 0.1 [1] << ] printarray [] printarray"), vorn_core::kStatusOk);
  // Nested arrays are cut to [...], 2.0 prints without its fraction, and a dict mark prints as
  // -mark-, unlike in the stack listings. Nothing separates the output of the two calls.
  EXPECT_EQ(ps.take_output(), "[2 0.1 [...] -mark-][]");
  // No access test on the array.
  EXPECT_EQ(ps.run("[(x)] noaccess printarray"), vorn_core::kStatusOk);
  EXPECT_EQ(ps.take_output(), "[(x)]");
  EXPECT_EQ(ps.result("1 2 2 packedarray printarray"), "p[1 2] !typecheck");
  EXPECT_EQ(ps.result("printarray"), "!stackunderflow");
}

TEST(ArrayStringOps, Search) {
  Ps ps;
  // A match leaves the part after it, the match, the part before it and true, with true on top;
  // (bc) is first found at index 1 of (abcabc), giving (abc) (bc) (a). anchorsearch has no part
  // before. In the view case, the three pops leave the part after the match, (value), and 86 is
  // the code of V, so the write shows up in s.
  const PsCase cases[] = {
      {"(abcabc) (bc) search", "(abc) (bc) (a) true"},
      {"(abc) (x) search", "(abc) false"},
      {"(abc) () search", "(abc) () () true"},
      {"() () search", "() () () true"},
      {"(abc) (abc) search", "() (abc) () true"},
      {"(ab) (abc) search", "(ab) false"},
      {"(abc) 1 search", "(abc) 1 !typecheck"},
      {"/abc (b) search", "/abc (b) !typecheck"},
      {"(abc) noaccess (b) search", "(abc) (b) !invalidaccess"},
      {"(abc) (b) executeonly search", "(abc) (b) !invalidaccess"},
      {"(abc) search", "(abc) !stackunderflow"},
      {"(abc) (ab) anchorsearch", "(c) (ab) true"},
      {"(abc) (bc) anchorsearch", "(abc) false"},
      {"(ab) (abc) anchorsearch", "(ab) false"},
      {"(abc) () anchorsearch", "(abc) () true"},
      {"(abc) 1 anchorsearch", "(abc) 1 !typecheck"},
      // the parts are views on the string
      {"/s (key=value) def s (=) search pop pop pop 0 86 put s", "(key=Value)"},
      {"(abc) readonly (b) search pop pop pop wcheck", "false"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
}

TEST(ArrayStringOps, SearchNeedsRoomOnlyWhenItFinds) {
  Ps ps;
  Context& ctx = ps.ctx();
  ps.result("/h (hay) def /n (a) def /m (x) def");
  // A search that finds turns two operands into four results, one too many here, and the operands
  // stay. One that fails needs only two places. anchorsearch fails on this pair because (hay) does
  // not begin with (a).
  ctx.op_stack.set_limit(3);
  EXPECT_EQ(ps.result("h m search"), "(hay) false");
  EXPECT_EQ(ps.result("h n search"), "(hay) (a) !stackoverflow");
  EXPECT_EQ(ps.result("h n anchorsearch"), "(hay) false");
  ctx.op_stack.set_limit(500);
}

TEST(ArrayStringOps, LongSearchesStayLinear) {
  Ps ps;
  Context& ctx = ps.ctx();
  // A million bytes of "a" searched for "aa...ab" of half that length:
  // quadratic matching would take minutes.
  std::string needle(500000, 'a');
  // The mismatch comes only at the last byte, so comparing from the left at each of the 500001
  // positions would take about 2.5 * 10^11 steps.
  needle.back() = 'b';
  ctx.dicts.put(ctx.well_known_dicts.userdict, ctx.names.intern("h"), *ctx.new_string(std::string(1000000, 'a')));
  ctx.dicts.put(ctx.well_known_dicts.userdict, ctx.names.intern("n"), *ctx.new_string(needle));
  // A failed search leaves the whole string below false; exch length reduces it to its size, so
  // the expected text stays short.
  EXPECT_EQ(ps.result("h n search exch length"), "false 1000000");
  EXPECT_EQ(ps.result("h n anchorsearch exch length"), "false 1000000");
}

}  // namespace
