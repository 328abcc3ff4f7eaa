// Stack operators, control operators and bitshift, as tables of programs
// and what they leave (see ps_test_util.h for the notation).

#include <gtest/gtest.h>

#include "core/context.h"
#include "core/loop_state.h"
#include "ops/language/control_ops.h"
#include "ops/ps_test_util.h"

namespace {

using namespace vorn_core;
using vorn_test::Ps;
using vorn_test::PsCase;

// The rows run in order on one interpreter, so definitions and stack limits set beforehand, or by
// an earlier row, hold for later rows. Operands do not carry over: each expected text lists only
// what its own program leaves, then the errors it raised. EXPECT rather than ASSERT lets the
// remaining rows run after a mismatch, and the streamed program text tells which row failed.
void run_control_cases(Ps& ps, std::span<const PsCase> cases) {
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
}

// Binds an object built in C++ to a name in userdict, so that a program can use values its own
// text does not build, such as a packed array or a string with reduced access. The binding lasts
// as long as this Ps.
void define_user(Ps& ps, std::string_view name, PsObject value) {
  ps.ctx().dicts.put(ps.ctx().well_known_dicts.userdict, ps.ctx().names.intern(name), value);
}

// A failing operator leaves its operands in place, which is why error rows repeat the whole input
// before the error name. For roll, j is reduced modulo n into 0..n-1: with n = 3, 4 becomes 1 and
// -7 becomes 2, the same as -1. Both integer extremes also reduce to 1, since 2147483647 = 3 *
// 715827882 + 1 and -2147483648 = 3 * -715827883 + 1, so both give "3 1 2".
TEST(StackOps, Cases) {
  Ps ps;
  const PsCase cases[] = {
      {"1 pop", ""},
      {"pop", "!stackunderflow"},
      {"1 2 exch", "2 1"},
      {"1 exch", "1 !stackunderflow"},
      {"(a) dup", "(a) (a)"},
      {"dup", "!stackunderflow"},
      {"1 2 clear", ""},
      {"clear", ""},
      {"1 2 count", "1 2 2"},
      {"count", "0"},
      {"mark", "-mark-"},
      // copy, the integer form
      {"1 2 3 0 copy", "1 2 3"},
      {"1 2 3 3 copy", "1 2 3 1 2 3"},
      {"1 2 2 copy", "1 2 1 2"},
      {"1 2 3 4 copy", "1 2 3 4 !stackoverflow"},
      {"1 -1 copy", "1 -1 !rangecheck"},
      {"(s) 1.0 copy", "(s) 1.0 !typecheck"},
      {"copy", "!stackunderflow"},
      {"true copy", "true !typecheck"},
      // index
      {"1 2 3 0 index", "1 2 3 3"},
      {"1 2 3 2 index", "1 2 3 1"},
      {"1 2 3 3 index", "1 2 3 3 !rangecheck"},
      {"0 index", "0 !rangecheck"},
      {"1 -1 index", "1 -1 !rangecheck"},
      {"1 (a) index", "1 (a) !typecheck"},
      {"index", "!stackunderflow"},
      // roll
      {"1 2 3 3 1 roll", "3 1 2"},
      {"1 2 3 3 -1 roll", "2 3 1"},
      {"1 2 3 3 4 roll", "3 1 2"},
      {"1 2 3 3 -7 roll", "2 3 1"},
      {"1 2 3 3 0 roll", "1 2 3"},
      {"1 2 3 3 2147483647 roll", "3 1 2"},
      {"1 2 3 3 -2147483648 roll", "3 1 2"},
      {"1 2 0 5 roll", "1 2"},
      {"1 2 3 5 1 roll", "1 2 3 5 1 !rangecheck"},
      {"1 2 3 -1 1 roll", "1 2 3 -1 1 !rangecheck"},
      {"1 2 3 3.0 1 roll", "1 2 3 3.0 1 !typecheck"},
      {"1 2 3 2.0 (j) roll", "1 2 3 2.0 (j) !typecheck"},
      {"1 2 3 2 (j) roll", "1 2 3 2 (j) !typecheck"},
      {"1 roll", "1 !stackunderflow"},
      // marks: a DictMark counts as one
      {"<< /a 1 counttomark", "-dictmark- /a 1 2"},
      {"mark 1 2 << 3 cleartomark", "-mark- 1 2"},
      {"mark counttomark", "-mark- 0"},
      {"1 cleartomark", "1 !unmatchedmark"},
      {"1 counttomark", "1 !unmatchedmark"},
      // the same body as pop
      {"1 .setinteractivepaint", ""},
      {".setinteractivepaint", "!stackunderflow"},
  };
  run_control_cases(ps, cases);
}

TEST(StackOps, AtTheLimit) {
  Ps ps;
  Context& ctx = ps.ctx();
  // The limit counts operands and stays in force for every row. With three values present, dup,
  // count and mark each need a fourth slot and fail, while index fits because its result takes the
  // slot of its own operand.
  ctx.op_stack.set_limit(3);
  const PsCase cases[] = {
      {"1 2 3 dup", "1 2 3 !stackoverflow"},
      {"1 2 3 count", "1 2 3 !stackoverflow"},
      {"1 2 3 mark", "1 2 3 !stackoverflow"},
      {"mark 1 2 counttomark", "-mark- 1 2 !stackoverflow"},
      {"1 2 1 index", "1 2 1"},
  };
  run_control_cases(ps, cases);
  // copy stops part way: n stays popped, the copies made so far stay.
  ctx.op_stack.set_limit(5);
  // Popping n leaves three values. The copies of 1 and 2 fill slots four and five, and the copy of
  // 3 finds no room.
  EXPECT_EQ(ps.result("1 2 3 3 copy"), "1 2 3 1 2 !stackoverflow");
}

// The for rows near 2147483647 check that the counter does not wrap: after 2000000000 the next
// value would be 4000000000, and a wrapped negative number would still be below the limit and keep
// the loop going. A zero step is tested like a downward one, so 0 to 5 runs no round while 5 to 0
// does. One real among start, step and limit makes the pushed values real, as "1 1 2.0" shows.
TEST(ControlOps, Cases) {
  Ps ps;
  const PsCase cases[] = {
      {"1 exec", "1"},
      {"/x exec", "/x"},
      {"{ 1 2 } exec", "1 2"},
      {"exec", "!stackunderflow"},
      {"true {1} if", "1"},
      {"false {1} if", ""},
      {"true 1 if", "true 1 !typecheck"},
      {"1 {1} if", "1 {1} !typecheck"},
      {"{1} if", "{1} !stackunderflow"},
      {"true {1} {2} ifelse", "1"},
      {"false {1} {2} ifelse", "2"},
      {"1 {1} {2} ifelse", "1 {1} {2} !typecheck"},
      {"true {1} 2 ifelse", "true {1} 2 !typecheck"},
      {"{1} {2} ifelse", "{1} {2} !stackunderflow"},
      // for
      {"1 1 3 {} for", "1 2 3"},
      {"1 0.5 2 {} for", "1.0 1.5 2.0"},
      {"1 1 2.0 {} for", "1.0 2.0"},
      {"3 -1 1 {} for", "3 2 1"},
      {"1 1 0 {} for", ""},
      {"0 0 5 {} for", ""},
      {"5 0 0 { exit } for", "5"},
      {"0 1 10 { 3 { 1 } repeat exit } for", "0 1 1 1"},
      {"2147483646 1 2147483647 {} for", "2147483646 2147483647"},
      {"0 2000000000 2147483647 {} for", "0 2000000000"},
      {"1 1 3 5 for", "1 1 3 5 !typecheck"},
      {"(a) 1 3 {} for", "(a) 1 3 {} !typecheck"},
      {"1 (a) 3 {} for", "1 (a) 3 {} !typecheck"},
      {"1 1 (a) {} for", "1 1 (a) {} !typecheck"},
      {"1 3 {} for", "1 3 {} !stackunderflow"},
      // A NaN anywhere ends the loop at once instead of never.
      {"0 -8 0.5 exp 5 {} for", ""},
      {"1 1 -8 0.5 exp {} for", ""},
      {"-8 0.5 exp 1 5 {} for", ""},
      // repeat and loop
      {"0 {1} repeat", ""},
      {"-1 {1} repeat", "-1 {1} !rangecheck"},
      {"3 {1} repeat", "1 1 1"},
      {"1.0 {1} repeat", "1.0 {1} !typecheck"},
      {"2 {1} {2} repeat", "2 {1} {2} !typecheck"},
      {"{ exit } loop", ""},
      {"1 loop", "1 !typecheck"},
      // forall over arrays, strings and dictionaries
      {"{1 2 3} { } forall", "1 2 3"},
      {"{} { 1 } forall", ""},
      {"(ab) { } forall", "97 98"},
      {"() { 1 } forall", ""},
      {"/d 2 dict def d begin /a 1 def end d { } forall", "/a 1"},
      {"{1 2 3} { exit } forall", "1"},
      {"5 { } forall", "5 {} !typecheck"},
      {"{1} 5 forall", "{1} 5 !typecheck"},
      // stopped, quit
      {"stopped", "!stackunderflow"},
      {"5 stopped", "5 false"},
      {"stop", ""},
  };
  run_control_cases(ps, cases);
}

// The last program traces as follows: dup leaves one array below the loop, round one turns "{7 8}
// 7" into "7 {7 8}", and round two turns "7 {7 8} 8" into "7 8 {7 8}".
TEST(ControlOps, ForallSeesChangesMadeByItsBody) {
  Ps ps;
  // A key removed by the body is handed out with a null value.
  ps.result("/d 2 dict def d begin /a 1 def /b 2 def end d { exch pop d /a undef d /b undef } forall");
  // Each round drops the key and keeps the value, so two rounds leave two objects. This is an
  // ASSERT because peek(1) below needs both.
  ASSERT_EQ(ps.ctx().op_stack.size(), 2u);
  // The top object comes from the second round, after the first had removed both keys. Only types
  // are checked, so the test does not depend on which key is visited first.
  EXPECT_TRUE(ps.ctx().op_stack.peek().is(ObjType::Null));
  EXPECT_TRUE(ps.ctx().op_stack.peek(1).is(ObjType::Integer));
  // Keys added during the walk are not visited: one round only.
  EXPECT_EQ(ps.result("/f 4 dict def f begin /a 1 def end f { pop pop 1 f begin /b 2 def /c 3 def end } forall"),
            "1");
  // What the body leaves carries over into the next round.
  EXPECT_EQ(ps.result("/g 2 dict def g begin /a 1 def end {7 8} dup { exch } forall"), "7 8 {7 8}");
  // Every record is released once its loop is over.
  EXPECT_EQ(ps.ctx().live_loop_count(), 0u);
}

TEST(ControlOps, ProceduresMustBeExecutableArrays) {
  Ps ps;
  Context& ctx = ps.ctx();
  const PsObject elems[] = {PsObject::integer(1)};
  auto e = ctx.arrays.allocate_from(elems);
  define_user(ps, "pk", PsObject::packed_array(*e, 0, 1).cvx());
  // Shares the one-element storage of pk but lacks cvx, so it is a literal array. The two names
  // thus fail for different reasons: pk is executable but packed, lit is a plain array but not
  // executable.
  define_user(ps, "lit", PsObject::array(*e, 0, 1));
  const PsCase cases[] = {
      {"true pk if", "true p{1} !typecheck"},
      {"true pk {} ifelse", "true p{1} {} !typecheck"},
      {"1 1 3 pk for", "1 1 3 p{1} !typecheck"},
      {"2 pk repeat", "2 p{1} !typecheck"},
      {"pk loop", "p{1} !typecheck"},
      {"{1} pk forall", "{1} p{1} !typecheck"},
      {"true lit if", "true [1] !typecheck"},
      // A packed array can be walked, though.
      {"pk { } forall", "1"},
  };
  run_control_cases(ps, cases);
}

TEST(ControlOps, ForallNeedsReadAccess) {
  Ps ps;
  Context& ctx = ps.ctx();
  PsObject s = *ctx.new_string("ab");
  s.set_access(attr::kExecuteOnly);
  define_user(ps, "xs", s);
  // String access belongs to the object, not to the characters: xs keeps the execute-only copy
  // stored above while rs gets a read-only one over the same text.
  s.set_access(attr::kReadOnly);
  define_user(ps, "rs", s);
  const PsObject d = ctx.new_dict(2);
  // Dictionary access is set through the dictionary store by entity, not on the PsObject as for
  // the string above.
  ctx.dicts.set_access(d.entity(), attr::kNoAccess);
  define_user(ps, "nd", d);
  const PsObject r = ctx.new_dict(2);
  ctx.dicts.set_access(r.entity(), attr::kReadOnly);
  define_user(ps, "rd", r);
  const PsCase cases[] = {
      {"xs { } forall", "(ab) {} !invalidaccess"},
      {"rs { } forall", "97 98"},
      {"nd { } forall", "<<>> {} !invalidaccess"},
      {"rd { } forall", ""},
  };
  run_control_cases(ps, cases);
}

TEST(ControlOps, FullExecutionStack) {
  Ps ps;
  Context& ctx = ps.ctx();
  // The running file takes the only entry, so nothing else can be pushed.
  ctx.exec_stack.set_limit(1);
  const PsCase cases[] = {
      {"true {1} if 5", "true {1} 5 !stackoverflow"},
      {"3 {1} repeat 5", "3 {1} 5 !stackoverflow"},
      {"{1} exec 5", "{1} 5 !stackoverflow"},
  };
  run_control_cases(ps, cases);
  // stopped needs room for two.
  ctx.exec_stack.set_limit(2);
  // The file and the two entries stopped needs make three, one over the limit. The trailing 5
  // shows that the program goes on after the error with the operands still there.
  EXPECT_EQ(ps.result("{1} stopped 5"), "{1} 5 !stackoverflow");
  // The file and the procedure make exactly two, so exec runs at the same limit that refuses
  // stopped.
  EXPECT_EQ(ps.result("{1} exec 5"), "1 5");
}

TEST(ControlOps, QuitWithCode) {
  Ps ps;
  // The 5 is consumed as the exit code and the 6 is never pushed, because quitting ends the run at
  // once.
  EXPECT_EQ(ps.run("5 .quitwithcode 6"), kStatusOk);
  EXPECT_EQ(ps.stack(), "");
  EXPECT_EQ(ps.ctx().quit_requested, 5);
  // The same interpreter runs further programs below, so its execution stack is emptied after the
  // quit.
  ps.ctx().exec_clear();
  EXPECT_EQ(ps.result("(a) .quitwithcode"), "(a) !typecheck");
  EXPECT_EQ(ps.result(".quitwithcode"), "!stackunderflow");
  // Plain quit leaves no exit code.
  Ps other;
  // A fresh interpreter is needed because quit_requested on the first one has already been set to
  // 5.
  EXPECT_EQ(other.run("quit"), kStatusOk);
  EXPECT_FALSE(other.ctx().quit_requested);
}

TEST(ControlOps, LoopRecordsAreReleased) {
  Ps ps;
  Context& ctx = ps.ctx();
  // Covers loops that end by reaching their limit, by using up their count, by exit and by running
  // out of elements.
  ps.result("1 1 100 { pop } for 10 { } repeat { exit } loop {1 2} { pop } forall");
  EXPECT_EQ(ctx.live_loop_count(), 0u);
  // Unwound by stop and by an error that ends the loop.
  ps.result("{ 1 1 100 { stop } for } stopped pop");
  EXPECT_EQ(ctx.live_loop_count(), 0u);
  // A body error leaves the loop running; the next round goes on.
  EXPECT_EQ(ps.result("1 1 3 { nosuch } for"), "1 2 3 !undefined !undefined !undefined");
  EXPECT_EQ(ctx.live_loop_count(), 0u);
  // And records are reused, not piled up.
  ps.result("1 1 1000 { 1 { } repeat pop } for");
  // Each of the 1000 rounds starts an inner repeat, yet only two loops are ever live together. The
  // size of loop_states, unlike the live count, would grow by about one a round if released
  // records were not taken up again.
  EXPECT_LE(ctx.loop_states.size(), 4u);
}

// A positive count shifts left, a negative one right, on 32 bits. Right shifts fill with zeros
// even for negative numbers: -8 is 0xFFFFFFF8, and one step gives 0x7FFFFFFC, which is 2147483644.
// Distances of 32 or more must yield 0 explicitly, since C++ leaves such shifts of a 32-bit value
// undefined, and -2147483648 cannot be negated within 32 bits to get a distance.
TEST(RelationalOps, Bitshift) {
  Ps ps;
  const PsCase cases[] = {
      {"1 32 bitshift", "0"},
      {"1 33 bitshift", "0"},
      {"1 2147483647 bitshift", "0"},
      {"1 -1 bitshift", "0"},
      {"255 -4 bitshift", "15"},
      {"5 0 bitshift", "5"},
      {"1 31 bitshift", "-2147483648"},
      {"-1 -1 bitshift", "2147483647"},
      {"-8 -1 bitshift", "2147483644"},
      {"-1 -31 bitshift", "1"},
      {"-1 -32 bitshift", "0"},
      {"-1 -2147483648 bitshift", "0"},
      {"3 1.0 bitshift", "3 1.0 !typecheck"},
      {"3.0 1 bitshift", "3.0 1 !typecheck"},
      {"1 bitshift", "1 !stackunderflow"},
  };
  run_control_cases(ps, cases);
}

}  // namespace
