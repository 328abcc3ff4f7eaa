// bind, packed arrays and the miscellaneous operators.

#include <gtest/gtest.h>

#include "core/context.h"
#include "core/graphics_state.h"
#include "ops/language/misc_ops.h"
#include "ops/ps_test_util.h"

namespace {

using namespace vorn_core;
using vorn_test::Ps;
using vorn_test::PsCase;

// Only executable names whose current value is an operator are replaced, and the search goes down
// into nested writable procedures. Names with other values or none stay names and are looked up
// when the procedure runs.
TEST(BindOps, Cases) {
  Ps ps;
  // The rows share one userdict, so bar, num, p and q stay defined for the rows after them. In the
  // row with q, the read-only procedure is skipped but the walk goes on to sub beside it, hence
  // nametype and then operatortype. In the getinterval row the view covers element 1 alone, so add
  // at element 0 stays a name.
  const PsCase cases[] = {
      {"{add} bind 0 get type", "operatortype"},
      {"{add} bind 0 get xcheck", "true"},
      {"{add} bind 0 get /add load eq", "true"},
      {"{foo} bind 0 get type", "nametype"},
      {"/bar {1} def {bar} bind 0 get type", "nametype"},  // bound to a procedure: stays
      {"/num 5 def {num} bind 0 get", "num"},
      {"{/add} bind 0 get type", "nametype"},  // literal names stay
      {"{ {add} } bind 0 get 0 get type", "operatortype"},
      {"{ { {add} } } bind 0 get 0 get 0 get type", "operatortype"},
      // a literal array or a packed array inside is not touched
      {"{null} dup 0 [/add cvx] put bind 0 get 0 get type", "nametype"},
      {"{null} dup 0 /add cvx 1 packedarray put bind 0 get 0 get type", "nametype"},
      // read-only procedures are left alone, with what is inside them
      {"{add} readonly bind 0 get type", "nametype"},
      {"{ {add} } readonly bind 0 get 0 get type", "nametype"},
      {"/q {add} readonly def /p {null sub} def /p load 0 /q load put /p load bind dup 0 get 0 get type exch 1 get type",
       "nametype operatortype"},
      // the change is seen through every view of the storage
      {"/p {add sub} def /p load 1 1 getinterval bind pop /p load 1 get type /p load 0 get type",
       "operatortype nametype"},
      {"{} bind", "{}"},
      {"[/add cvx] bind 0 get type", "nametype"},  // a literal array is left alone
      {"/add cvx 1 packedarray cvx bind 0 get type", "nametype"},
      {"5 bind", "5 !typecheck"},
      {"bind", "!stackunderflow"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
  // A name redefined by the program is not an operator any more.
  EXPECT_EQ(ps.result("/add {sub} def {add} bind 0 get type currentdict /add undef"), "nametype");
  // A name defined after the bind still works when the procedure runs.
  EXPECT_EQ(ps.result("/r {later} bind def /later {42} def r"), "42");
}

// These shapes would make a plain walk run forever, take exponential time or exhaust the machine
// stack, so bind has to remember the views it has seen and keep its pending work off the call
// stack.
TEST(BindOps, SelfContainingAndSharedProcedures) {
  Ps ps;
  Context& ctx = ps.ctx();
  // A procedure that holds itself, directly and through a nested one.
  EXPECT_EQ(ps.result("/p {add null} def /p load 1 /p load put /p load bind 0 get type"), "operatortype");
  // The inner procedure's null is replaced by the outer one, giving a cycle of two: a holds the
  // inner procedure, which holds a. Reading element 0 of the inner one shows that mul was bound
  // before the walk came round again.
  EXPECT_EQ(ps.result("/a {sub {mul null}} def /a load 1 get 1 /a load put /a load bind 1 get 0 get type"),
            "operatortype");
  // Each level holds the level below twice: 2^200 paths, each view once.
  EXPECT_EQ(ps.result("{add} 200 { dup 2 array astore cvx } repeat bind pop"), "");
  // 100000 levels deep: no recursion on the machine stack.
  ps.result("{add} 100000 { 1 array astore cvx } repeat bind");
  // Each level is an array of one element, so 100000 steps lead from the outermost wrapper to the
  // innermost procedure, and the read after the loop fetches its add.
  PsObject p = ctx.op_stack.peek();
  for (int i = 0; i < 100000; ++i) p = ctx.arrays.get_element(p.entity(), p.view_offset());
  EXPECT_EQ(ctx.arrays.get_element(p.entity(), p.view_offset()).type(), ObjType::Operator);
}

// The procedure is older than the save, so bind overwrites elements that the save must be able to
// bring back. Writing them without recording the old values would leave the operator in place
// after the restore.
TEST(BindOps, UnderSaveTheBindingIsUndone) {
  Ps ps;
  Context& ctx = ps.ctx();
  ps.result("/p {add} def");
  const auto save = ctx.vm_save();
  ASSERT_TRUE(save);
  EXPECT_EQ(ps.result("/p load bind 0 get type"), "operatortype");
  ASSERT_TRUE(ctx.vm_restore(save->index()));
  EXPECT_EQ(ps.result("/p load 0 get type"), "nametype");
}

TEST(PackedArrays, Cases) {
  Ps ps;
  // The p before a bracket in the expected text marks a packed array. In the underflow row the
  // count 5 asks for more elements than the two below it, and the count stays on the stack with
  // them. Packing mode lasts from row to row, so the rows that turn it on also turn it off; the
  // {1} row shows that the scanner makes an ordinary array even while it is on.
  const PsCase cases[] = {
      {"1 2 3 3 packedarray", "p[1 2 3]"},
      {"1 2 3 3 packedarray dup wcheck exch dup xcheck exch rcheck", "false false true"},
      {"0 packedarray length", "0"},
      {"1 2 5 packedarray", "1 2 5 !stackunderflow"},
      {"-1 packedarray", "-1 !rangecheck"},
      {"(a) packedarray", "(a) !typecheck"},
      {"packedarray", "!stackunderflow"},
      {"1 2 3 3 packedarray 1 get", "2"},
      {"1 2 3 3 packedarray aload pop", "1 2 3"},
      {"/add cvx 1 packedarray cvx exec", "p{add}"},  // never run: pushed as data
      {"true setpacking currentpacking false setpacking currentpacking", "true false"},
      {"true setpacking {1} type false setpacking", "arraytype"},
      {"1 setpacking", "1 !typecheck"},
      {"setpacking", "!stackunderflow"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
}

// The packing mode belongs to the state that save records, so a restore brings back the false that
// held before.
TEST(PackedArrays, PackingFollowsSaveAndRestore) {
  Ps ps;
  Context& ctx = ps.ctx();
  const auto save = ctx.vm_save();
  ASSERT_TRUE(save);
  EXPECT_EQ(ps.result("true setpacking currentpacking"), "true");
  ASSERT_TRUE(ctx.vm_restore(save->index()));
  EXPECT_EQ(ps.result("currentpacking"), "false");
}

TEST(MiscOps, Join) {
  Ps ps;
  // A program goes on after an error in these tests. The trailing length in the failing rows
  // therefore still runs and turns the untouched ten-byte destination into 10, which keeps the
  // expected text readable. The size check is exact: abcd fills 4 bytes, while a/b/c needs 5 and
  // is refused with 4.
  const PsCase cases[] = {
      {"(/) [(a) (b) (c)] 10 string join", "(a/b/c)"},
      {"(, ) [(x)] 10 string join", "(x)"},
      {"(/) [] 10 string join", "()"},
      {"() [(ab) (cd)] 4 string join", "(abcd)"},
      {"(/) [(a) (b) (c)] (xxxx) join", "(/) [(a) (b) (c)] (xxxx) !rangecheck"},
      {"(/) [(a) 1] 10 string join length", "(/) [(a) 1] 10 !typecheck"},
      {"(/) [(a)] 1 join", "(/) [(a)] 1 !typecheck"},
      {"(/) (a) 10 string join length", "(/) (a) 10 !typecheck"},
      {"/s [(a)] 10 string join length", "/s [(a)] 10 !typecheck"},
      {"(/) [(a)] (xx) readonly join", "(/) [(a)] (xx) !invalidaccess"},
      {"(/) [(a) (b) noaccess] (xxxx) join", "(/) [(a) (b)] (xxxx) !invalidaccess"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
  EXPECT_EQ(ps.result("[(a)] (xx) join"), "[(a)] (xx) !stackunderflow");
  // The destination may be an element or the separator: the text is built
  // first.
  EXPECT_EQ(ps.result("/d (ab        ) def (-) [d 0 2 getinterval (cd)] d join"), "(ab-cd)");
  // The separator is the first byte of the destination. Copying piece by piece would overwrite the
  // plus sign with a before it was used and give aabac instead of a+b+c.
  EXPECT_EQ(ps.result("/d (+++++) def d 0 1 getinterval [(a) (b) (c)] d join"), "(a+b+c)");
  // The result shares the destination and starts at its offset.
  EXPECT_EQ(ps.result("/d (0123456789) def (.) [(a) (b)] d 2 5 getinterval join pop d"), "(01a.b56789)");
}

TEST(MiscOps, InternaldictNextfidAndClocks) {
  Ps ps;
  Context& ctx = ps.ctx();
  // Two calls must answer the same dictionary. The key has to be an integer: a real of equal value
  // is a typecheck, and the integer 0 is invalidaccess.
  const PsCase cases[] = {
      {"1183615869 internaldict 1183615869 internaldict eq", "true"},
      {"1183615869 internaldict type", "dicttype"},
      {"1183615869 internaldict wcheck", "true"},
      {"0 internaldict", "0 !invalidaccess"},
      {"(x) internaldict", "(x) !typecheck"},
      {"1183615869.0 internaldict", "1183615869.0 !typecheck"},
      {"internaldict", "!stackunderflow"},
      {"realtime type usertime type", "integertype integertype"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
  EXPECT_FALSE(ctx.internaldict->is_global());
  EXPECT_EQ(ctx.dicts.get_name(*ctx.internaldict), "internaldict");

  ps.result(".nextfid .nextfid");
  ASSERT_EQ(ctx.op_stack.size(), 2u);
  EXPECT_EQ(ctx.op_stack.peek(1).type(), ObjType::Font);
  // The top of the stack is the later identifier, so two calls in a row must differ by exactly
  // one.
  EXPECT_EQ(ctx.op_stack.peek(0).index(), ctx.op_stack.peek(1).index() + 1);

  ps.result("realtime usertime");
  // realtime runs first and so lies below usertime. The last comparison holds only while both
  // clocks count from the same start in the same unit, and the upper bound shows that they start
  // near the run and not at some calendar epoch.
  const std::int32_t r = ctx.op_stack.peek(1).as_int(), u = ctx.op_stack.peek(0).as_int();
  EXPECT_GE(r, 0);
  EXPECT_LT(r, 600000);
  EXPECT_GE(u, r);

  // .nextfid at the stack limit: stackoverflow, the counter advanced all
  // the same.
  const std::uint32_t before = ctx.next_font_id;
  ctx.op_stack.clear();
  ctx.op_stack.set_limit(0);
  EXPECT_EQ(ps.result(".nextfid"), "!stackoverflow");
  ctx.op_stack.set_limit(500);
  EXPECT_EQ(ctx.next_font_id, before + 1);
}

TEST(MiscOps, CacheParameters) {
  Ps ps;
  // The rows build on each other. Values are assigned from the top of the stack down, so a short
  // list changes the last parameters: 40 50 leaves the first at 10, and a lone 60 replaces only
  // the third. In the same way 5 7 setucacheparams puts 7 in the last place of ucachestatus.
  const PsCase cases[] = {
      {"currentcacheparams", "-mark- 67108864 0 0"},
      {"mark 10 20 30 setcacheparams currentcacheparams", "-mark- 10 20 30"},
      {"mark 40 50 setcacheparams currentcacheparams", "-mark- 10 40 50"},
      {"mark 60 setcacheparams currentcacheparams", "-mark- 10 40 60"},
      {"mark 1 2 3 4 setcacheparams currentcacheparams", "-mark- 10 40 60"},  // four: nothing stored
      {"mark setcacheparams", ""},
      {"mark -1 setcacheparams", "-mark- -1 !rangecheck"},
      {"1 2 setcacheparams", "1 2 !unmatchedmark"},
      {"setcacheparams", "!unmatchedmark"},
      {"mark (x) 1 setcacheparams", "-mark- (x) 1 !typecheck"},
      {"<< 5 setcacheparams", ""},  // a dict mark is a mark here
      {"70 setcachelimit currentcacheparams", "-mark- 10 40 70"},
      {"-1 setcachelimit", "-1 !rangecheck"},
      {"(a) setcachelimit", "(a) !typecheck"},
      {"cachestatus", "0 1000000 0 100000 0 500 100000"},
      {"ucachestatus", "-mark- 0 0 0 0 0"},
      {"mark 5 7 setucacheparams ucachestatus", "-mark- 0 0 0 0 7"},
      {"mark setucacheparams ucachestatus", "-mark- 0 0 0 0 7"},
      {"mark -5 setucacheparams", "-mark- -5 !rangecheck"},
      {"5 setucacheparams", "5 !unmatchedmark"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
  // The values are the user and system parameters themselves.
  Context& ctx = ps.ctx();
  // The result of the lookup is used unchecked, so the key must already be in the dictionary.
  auto param = [&](EntityId d, std::string_view k) { return ctx.dicts.get(d, ctx.names.intern(k))->as_int(); };
  EXPECT_EQ(param(ctx.well_known_dicts.system_params, "MaxFontCache"), 10);
  EXPECT_EQ(param(ctx.well_known_dicts.user_params, "MinFontCompress"), 40);
  // This is the 70 from setcachelimit, which writes the same parameter as the last value of
  // setcacheparams and so replaced the 60.
  EXPECT_EQ(param(ctx.well_known_dicts.user_params, "MaxFontItem"), 70);
  EXPECT_EQ(param(ctx.well_known_dicts.user_params, "UCacheBLimit"), 7);
  // Pushing operators stop at the limit, leaving what they pushed.
  ctx.op_stack.clear();
  // Three of the seven values fit; the fourth push fails and the first three stay.
  ctx.op_stack.set_limit(3);
  EXPECT_EQ(ps.result("cachestatus"), "0 1000000 0 !stackoverflow");
  ctx.op_stack.set_limit(500);
}

TEST(MiscOps, AcceptedAndIgnoredAndSmallState) {
  Ps ps;
  Context& ctx = ps.ctx();
  // A threshold of -1 is accepted and -2 is the first value refused. exechistorystack gives back
  // its operand cut to length zero, and the executable attribute survives the cut.
  const PsCase cases[] = {
      {"true setoverprint currentoverprint false setoverprint currentoverprint", "true false"},
      {"1 setoverprint", "1 !typecheck"},
      {"setoverprint", "!stackunderflow"},
      {"-1 setvmthreshold 100 setvmthreshold", ""},
      {"-2 setvmthreshold", "-2 !rangecheck"},
      {"1.0 setvmthreshold", "1.0 !typecheck"},
      {"(x) .setinteractivepaint", ""},
      {".setinteractivepaint", "!stackunderflow"},
      {"[1 2 3] exechistorystack", "[]"},
      {"{1 2} exechistorystack xcheck", "true"},
      {"1 exechistorystack", "1 !typecheck"},
      {"1 resetfile", "1 !typecheck"},
      {"resetfile", "!stackunderflow"},
      {"1 echo", "1 !typecheck"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
  EXPECT_EQ(ps.result("false echo"), "");
  EXPECT_FALSE(ctx.echo);
  EXPECT_EQ(ps.result("true echo"), "");
  EXPECT_TRUE(ctx.echo);
  ps.result("true setoverprint");
  EXPECT_TRUE(ctx.gstate.overprint);
  ctx.op_stack.clear();
  (void)ctx.op_stack.push(PsObject::file(0));
  // run works on the stack as it stands, whereas result starts from an empty one, so the file
  // object pushed above is still there as the operand.
  EXPECT_EQ(ps.run("resetfile"), vorn_core::kStatusOk);
  EXPECT_EQ(ps.stack(), "");
  // The empty view is of the operand's own storage.
  ps.result("/h [1 2 3] def h 1 2 getinterval exechistorystack");
  // The operand starts at offset 1 of h, but the result starts at 0 with length 0.
  EXPECT_EQ(ctx.op_stack.peek().view_offset(), 0u);
  EXPECT_EQ(ctx.op_stack.peek().view_length(), 0u);
}

TEST(MiscOps, SystemundefAndError) {
  Ps ps;
  // .systemundef removes the key even from a read-only dictionary and ignores an absent one. In
  // the .error rows the command and error name are consumed before the snapshot, so ostack holds
  // just 1 and 2, and the 3 is never reached. The $error row reads what the row before it left, so
  // the two must stay in this order.
  const PsCase cases[] = {
      {"/k 1 def k currentdict /k .systemundef k", "1 !undefined"},
      {"1 dict dup /a 1 put readonly dup /a .systemundef length", "0"},
      {"1 dict /absent .systemundef", ""},
      {"1 dict null .systemundef", "<<>> null !typecheck"},
      {"1 /a .systemundef", "1 /a !typecheck"},
      {"/a .systemundef", "/a !stackunderflow"},
      // .error records the error in $error and stops
      {"{ 1 2 /cmd /typecheck .error 3 } stopped", "1 2 true"},
      {"$error /errorname get $error /command get $error /ostack get $error /newerror get",
       "/typecheck /cmd [1 2] true"},
      {"/x .error", "/x !stackunderflow"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
  // The snapshot is local even in global allocation mode: the stack may
  // hold local objects.
  Context& ctx = ps.ctx();
  ctx.vm_global = true;
  // The stack holds the string and the true from stopped, and the two pops remove both. The string
  // in the result can therefore come only from the snapshot.
  EXPECT_EQ(ps.result("(local) { /c /e .error } stopped pop pop $error /ostack get 0 get"), "(local)");
  ps.result("$error /ostack get");
  // Global allocation is still on here, so a snapshot that followed the current mode would fail
  // this check.
  EXPECT_FALSE(ctx.op_stack.peek().entity().is_global());
  ctx.vm_global = false;
}

}  // namespace
