// Arithmetic operators and the random-number generator.

#include <gtest/gtest.h>

#include "core/context.h"
#include "ops/ps_test_util.h"

namespace {

using namespace vorn_core;
using vorn_test::Ps;
using vorn_test::PsCase;

TEST(MathOps, Cases) {
  Ps ps;
  const PsCase cases[] = {
      // add, sub, mul: integers overflow into reals, never wrap
      {"1 2 add", "3"},
      {"1 2.5 add", "3.5"},
      {"2147483647 1 add", "2147483648.0"},
      {"-2147483648 -1 add", "-2147483649.0"},
      {"2147483647 1 sub", "2147483646"},
      {"-2147483648 1 sub", "-2147483649.0"},
      {"0 -2147483648 sub", "2147483648.0"},
      {"65536 65536 mul", "4294967296.0"},
      {"46341 46340 mul", "2147441940"},
      {"-2147483648 -1 mul", "2147483648.0"},
      {"-2147483648 -2147483648 mul", "4611686018427387904.0"},
      {"2 3.0 mul", "6.0"},
      {"1 (a) add", "1 (a) !typecheck"},
      {"(a) 1 sub", "(a) 1 !typecheck"},
      {"1 mul", "1 !stackunderflow"},
      // div
      {"1 2 div", "0.5"},
      {"4 2 div", "2.0"},
      {"1 0 div", "1 0 !undefinedresult"},
      {"1 0.0 div", "1 0.0 !undefinedresult"},
      {"1 -0.0 div", "1 -0.0 !undefinedresult"},
      {"(a) 0 div", "(a) 0 !typecheck"},
      {"1 (a) div", "1 (a) !typecheck"},
      {"1e308 1e-308 div", "inf"},
      // idiv and mod: truncated division
      {"7 2 idiv", "3"},
      {"-7 2 idiv", "-3"},
      {"7 -2 idiv", "-3"},
      {"7 -2 mod", "1"},
      {"-7 2 mod", "-1"},
      {"1 0 idiv", "1 0 !undefinedresult"},
      {"5 0 mod", "5 0 !undefinedresult"},
      {"1.0 2 idiv", "1.0 2 !typecheck"},
      {"1 2.0 mod", "1 2.0 !typecheck"},
      // the quotient that leaves the integer range, without a trap
      {"-2147483648 -1 idiv", "2147483648.0"},
      {"-2147483648 -1 mod", "0"},
      {"7 -1 mod", "0"},
      {"-2147483648 2 idiv", "-1073741824"},
      // neg and abs
      {"5 neg", "-5"},
      {"-2147483648 neg", "2147483648.0"},
      {"-2147483648 abs", "2147483648.0"},
      {"2147483647 neg", "-2147483647"},
      {"-5 abs", "5"},
      {"-0.0 abs", "0.0"},
      {"2.5 neg", "-2.5"},
      {"(a) neg", "(a) !typecheck"},
      {"abs", "!stackunderflow"},
      // ceiling, floor, round, truncate keep the operand's type
      {"3 ceiling", "3"},
      {"-3.5 ceiling", "-3.0"},
      {"-3.5 floor", "-4.0"},
      {"3.7 floor", "3.0"},
      {"-3.7 truncate", "-3.0"},
      {"0.5 round", "1.0"},
      {"-0.5 round", "0.0"},
      {"2.5 round", "3.0"},
      {"-2.5 round", "-2.0"},
      {"-3.5 round", "-3.0"},
      {"7 round", "7"},
      {"(a) floor", "(a) !typecheck"},
      // sqrt, ln, log, exp
      {"4 sqrt", "2.0"},
      {"-1 sqrt", "-1 !rangecheck"},
      {"0 ln", "0 !rangecheck"},
      {"-1 log", "-1 !rangecheck"},
      {"100 log", "2.0"},
      {"1 ln", "0.0"},
      {"-8 0.5 exp", "nan"},
      {"-1 0.5 exp sqrt", "nan"},
      {"2 10 exp", "1024.0"},
      {"0 -1 exp", "inf"},
      {"2 (a) exp", "2 (a) !typecheck"},
      {"(a) 2 exp", "(a) 2 !typecheck"},
      // sin, cos, atan in degrees
      {"90 sin", "1.0"},
      {"0 cos", "1.0"},
      {"0 0 atan", "0 0 !undefinedresult"},
      {"0 1 atan", "0.0"},
      {"1 0 atan", "90.0"},
      {"-1 0 atan", "270.0"},
      {"0 -1 atan", "180.0"},
      {"-1 -1 atan", "225.0"},
      {"-1e-300 1 atan", "0.0"},
      {"1 (a) atan", "1 (a) !typecheck"},
      // max and min
      {"3 2.5 max", "3.0"},
      {"2 3 min", "2"},
      {"2 3 max", "3"},
      {"2.5 3 max", "3.0"},
      {"0.0 -0.0 max", "-0.0"},
      {"1 -1 sqrt max", "1 !rangecheck"},
      {"(a) 1 max", "(a) 1 !typecheck"},
      {"1 (a) min", "1 (a) !typecheck"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
}

TEST(MathOps, MaxAndMinWithNaN) {
  Ps ps;
  // num1 wins when num2 is NaN; a NaN num1 never compares greater.
  EXPECT_EQ(ps.result("1.0 -8 0.5 exp max"), "1.0");
  EXPECT_EQ(ps.result("1.0 -8 0.5 exp min"), "1.0");
  EXPECT_EQ(ps.result("-8 0.5 exp 1.0 max"), "1.0");
}

TEST(MathOps, ResultsAreLiteralWithUnlimitedAccess) {
  Ps ps;
  Context& ctx = ps.ctx();
  ps.result("1 2 add 1.5 2 mul 2147483647 1 add 3 neg");
  for (const auto& o : ctx.op_stack.items()) EXPECT_EQ(o.attrs(), attr::kUnlimited);
  // Rounding leaves an integer operand as it was, attributes included.
  ctx.op_stack.clear();
  PsObject i = PsObject::integer(4);
  i.set_executable(true);
  ctx.op_stack.push(i);
  EXPECT_EQ(ps.run("floor"), kStatusOk);
  EXPECT_EQ(ctx.op_stack.peek(), i);
}

TEST(MathOps, RandomSequence) {
  Ps ps;
  const std::string fresh_three = ps.result("rand rand rand");
  // After 0 srand the sequence is a fresh one's.
  EXPECT_EQ(ps.result("0 srand rand rand rand"), fresh_three);
  EXPECT_EQ(ps.result("1 srand rand rand"), "1415542046 322757260");
  // rrand answers the generator's state, so srand of it resumes the
  // sequence: the second rand of a run comes after the first one's state.
  for (const char* seed : {"1", "42", "-1", "2147483647", "-2147483648"}) {
    const std::string s = seed;
    const std::string second = ps.result(s + " srand rand pop rand");
    EXPECT_EQ(ps.result(s + " srand rand pop rrand srand rand"), second) << seed;
    EXPECT_EQ(ps.result(s + " srand rrand"), s) << seed;
    EXPECT_NE(ps.result(s + " srand rand pop rrand"), s) << seed;
  }
  // Every result is an integer from 0 to 2^31 - 1.
  EXPECT_EQ(ps.result("7 srand true 1000 { rand dup 0 ge exch 2147483647 le and and } repeat"), "true");
  EXPECT_EQ(ps.result("-1 srand rrand"), "-1");
  EXPECT_EQ(ps.ctx().rand_state, 0xFFFFFFFFu);
  EXPECT_EQ(ps.result("1.0 srand"), "1.0 !typecheck");
  EXPECT_EQ(ps.result("srand"), "!stackunderflow");
  Ps fresh;
  EXPECT_EQ(fresh.result("rrand"), "0");
  // rand advances even when its push fails.
  fresh.ctx().op_stack.set_limit(0);
  const std::uint32_t before = fresh.ctx().rand_state;
  EXPECT_EQ(fresh.run("rand"), vorn_core::kStatusOk);
  EXPECT_NE(fresh.ctx().rand_state, before);
}

}  // namespace
