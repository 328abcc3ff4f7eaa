// Relational, boolean and bitwise operators: equality across types,
// orderings, the logic operators and bitshift.

#include <gtest/gtest.h>

#include "core/context.h"
#include "ops/ps_test_util.h"
#include "ops/language/relational_ops.h"

namespace {

using namespace vorn_core;
using vorn_test::Ps;
using vorn_test::PsCase;

// Equality never raises typecheck: operands of unrelated types are simply unequal, as 1 and true
// are. Access is checked before the values are compared, so an execute-only procedure against 1
// gives invalidaccess, not false. An array view is its storage, start and length: getinterval 0 3
// of a three-element array equals the whole, while 0 2 does not. Elements of packed arrays follow
// these same rules, so strings inside compare by bytes.
TEST(RelationalOps, Equality) {
  Ps ps;
  // The expected text lists the operand stack from bottom to top, then an exclamation mark and the
  // error name if the program failed. Error rows therefore also check that the operands are still
  // in place.
  const PsCase cases[] = {
      // numbers
      {"1 1.0 eq", "true"},
      {"1 1.5 eq", "false"},
      {"1.0 1 eq", "true"},
      {"2147483647 2147483647.0 eq", "true"},
      {"0.0 -0.0 eq", "true"},
      {"1 true eq", "false"},
      {"(nan) cvr dup eq", "false"},  // NaN equals nothing, not even itself
      // names and strings by their bytes
      {"/abc (abc) eq", "true"},
      {"(abc) /abc eq", "true"},
      {"(abc) (abc) eq", "true"},
      {"(abc) (abd) eq", "false"},
      {"(ab) (abc) eq", "false"},
      {"/abc /abc eq", "true"},
      {"/abc {abc} 0 get eq", "true"},  // literal and executable alike
      // marks, null, booleans
      {"mark << eq", "true"},
      {"null null eq", "true"},
      {"null false eq", "false"},
      {"true true eq false false eq true false eq", "true true false"},
      // arrays by identity of the view
      {"[1 2] [1 2] eq", "false"},
      {"[1 2] dup eq", "true"},
      {"[1 2 3] dup 0 3 getinterval eq", "true"},
      {"[1 2 3] dup 0 2 getinterval eq", "false"},
      {"[1 2 3] dup 1 2 getinterval exch 1 2 getinterval eq", "true"},
      // packed arrays element by element, never equal to an array
      {"1 2 2 packedarray 1 2 2 packedarray eq", "true"},
      {"1 2 2 packedarray 1 3 2 packedarray eq", "false"},
      {"1 2 2 packedarray 1 2 3 3 packedarray eq", "false"},
      {"1 1 packedarray [1] eq", "false"},
      {"(x) 1 packedarray (x) 1 packedarray eq", "true"},
      {"[1] 1 packedarray [1] 1 packedarray eq", "false"},  // arrays inside compare by identity
      {"1 1 packedarray 1 packedarray 1 1 packedarray 1 packedarray eq", "true"},
      // dictionaries and operators by identity
      {"userdict userdict eq", "true"},
      {"1 dict 1 dict eq", "false"},
      {"/add load /add load eq", "true"},
      {"/add load /sub load eq", "false"},
      {"/pop load /.setinteractivepaint load eq", "false"},
      // ne
      {"1 2 ne (a) (a) ne", "true false"},
      // errors
      {"1 eq", "1 !stackunderflow"},
      {"eq", "!stackunderflow"},
      {"{1} executeonly 1 eq", "{1} 1 !invalidaccess"},
      {"1 {1} executeonly ne", "1 {1} !invalidaccess"},
      {"(a) noaccess (a) eq", "(a) (a) !invalidaccess"},
  };
  // Each row starts from an empty operand stack: the 1 left by the underflow row is absent from
  // the row after it. EXPECT lets later rows run after a mismatch, and the streamed program tells
  // which row failed.
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
}

// Equality is not reflexive for these three types: an object compared with itself is still
// unequal, both in the C++ function and through the eq operator.
TEST(RelationalOps, SavesFontsAndGstatesAreNeverEqual) {
  Ps ps;
  Context& ctx = ps.ctx();
  for (const PsObject o : {PsObject::save(1), PsObject::font(3), PsObject::gstate(0)}) {
    EXPECT_FALSE(vorn_ops::relational_ops::objects_equal(ctx, o, o)) << o.type_name();
    // Drops the boolean that eq left in the previous round; otherwise the stack check below would
    // see two results.
    ctx.op_stack.clear();
    (void)ctx.op_stack.push(o);
    (void)ctx.op_stack.push(o);
    // The operands are already on the stack, so this uses run, which keeps them and returns a
    // status.
    EXPECT_EQ(ps.run("eq"), vorn_core::kStatusOk);
    EXPECT_EQ(ps.stack(), "false");
  }
}

// Both mk and mk2 are procedures, so naming one twice builds two separate structures and eq has to
// walk them instead of finding one shared object.
TEST(RelationalOps, NestedPackedArraysCompareWithoutRecursionOrBlowUp) {
  Ps ps;
  // 100000 levels deep.
  EXPECT_EQ(ps.result("/mk { 0 packedarray 100000 { 1 packedarray } repeat } def mk mk eq"), "true");
  // Each level holds the one below twice: 2^200 paths, each pair of views
  // compared once.
  EXPECT_EQ(ps.result("/mk2 { 0 packedarray 200 { dup 2 packedarray } repeat } def mk2 mk2 eq"), "true");
  // Relies on mk2 still being defined by the previous program. The second operand holds the level
  // below and a 1 at each level, where mk2 holds the level below twice, so the second elements
  // differ.
  EXPECT_EQ(ps.result("mk2 0 packedarray 200 { dup 1 2 packedarray exch pop } repeat eq"), "false");
}

// Orderings accept two numbers or two strings; names, which eq accepts, give typecheck here. A
// string that is a prefix of another sorts first, and NaN raises undefinedresult where eq just
// answers false.
TEST(RelationalOps, Ordering) {
  Ps ps;
  const PsCase cases[] = {
      {"(abc) (abd) lt", "true"},
      {"(ab) (abc) lt", "true"},
      {"(b) (abc) gt", "true"},
      {"(abc) (abc) ge (abc) (abc) le (abc) (abc) gt", "true true false"},
      {"() (a) lt", "true"},
      {"(\\377) (a) gt", "true"},  // unsigned bytes
      {"2 1.5 gt", "true"},
      {"1 1.0 ge 1 1.0 le", "true true"},
      {"-2147483648 2147483647 lt", "true"},
      {"1 2 gt 1 2 lt 2 2 le", "false true true"},
      {"(a) 1 lt", "(a) 1 !typecheck"},
      {"1 (a) lt", "1 (a) !typecheck"},
      {"/a /b lt", "/a /b !typecheck"},
      {"(a) noaccess (b) lt", "(a) (b) !invalidaccess"},
      {"(a) (b) executeonly gt", "(a) (b) !invalidaccess"},
      {"(nan) cvr 1 ge", "nan 1 !undefinedresult"},
      {"1 (nan) cvr lt", "1 nan !undefinedresult"},
      {"1 gt", "1 !stackunderflow"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
}

TEST(RelationalOps, LogicAndBits) {
  Ps ps;
  // A positive shift moves left and a negative one right, filling with zeros on 32 bits: -8 is
  // FFFFFFF8 in hex, and one place right gives 7FFFFFFC, or 2147483644. Counts of 32 or more
  // either way give 0, including -2147483648, which has no positive counterpart in 32 bits.
  const PsCase cases[] = {
      {"true false xor", "true"},
      {"true true and true false and", "true false"},
      {"false false or true false or", "false true"},
      {"12 10 and 12 10 or 12 10 xor", "8 14 6"},
      {"-1 255 and", "255"},
      {"true not 0 not -1 not", "false -1 0"},
      {"true 1 and", "true 1 !typecheck"},
      {"1 true or", "1 true !typecheck"},
      {"(a) (b) xor", "(a) (b) !typecheck"},
      {"1.0 not", "1.0 !typecheck"},
      {"not", "!stackunderflow"},
      {"1 and", "1 !stackunderflow"},
      {"1 32 bitshift", "0"},
      {"1 -1 bitshift", "0"},
      {"255 -4 bitshift", "15"},
      {"5 0 bitshift", "5"},
      {"1 31 bitshift", "-2147483648"},
      {"-1 -1 bitshift", "2147483647"},
      {"-8 -1 bitshift", "2147483644"},
      {"-1 -32 bitshift 1 -2147483648 bitshift 1 2147483647 bitshift", "0 0 0"},
      {"1 1.0 bitshift", "1 1.0 !typecheck"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
}

}  // namespace
