// Parameter operators: user parameters and the stack limits they set, the
// copies the current... operators hand out (never the passwords), and the
// accepted-and-ignored system, device and distiller parameters.

#include <gtest/gtest.h>

#include "core/context.h"
#include "ops/language/param_ops.h"
#include "ops/op_table.h"
#include "ops/ps_test_util.h"

namespace {

using namespace vorn_core;
using vorn_test::Ps;
using vorn_test::PsCase;

// The checks build on each other in one interpreter: parameters and limits persist from call to
// call, while each result call starts with an empty operand stack and leaves its operands there
// afterwards.
TEST(ParamOps, MaxOpStackTakesEffect) {
  Ps ps;
  Context& ctx = ps.ctx();
  ps.result("<< /MaxOpStack 600 >> setuserparams");
  EXPECT_EQ(ctx.op_stack.limit(), 600u);
  // The loop pushes 1 to 600, filling the stack exactly to its limit without an error.
  ps.result("1 1 600 {} for");
  EXPECT_EQ(ctx.op_stack.size(), 600u);
  // Earlier output is dropped so that the search below can only find the error of the next push.
  ps.take_output();
  // run, unlike result, keeps the 600 operands, so this one push overflows. The error is reported
  // in the output, the status is still ok and the stack keeps its size.
  EXPECT_EQ(ps.run("1"), vorn_core::kStatusOk);
  EXPECT_EQ(ctx.op_stack.size(), 600u);
  EXPECT_NE(ps.take_output().find("stackoverflow"), std::string::npos);

  // 0 and negative values are stored, and change no limit.
  EXPECT_EQ(ps.result("<< /MaxOpStack 0 >> setuserparams currentuserparams /MaxOpStack get"), "0");
  EXPECT_EQ(ps.result("<< /MaxOpStack -5 >> setuserparams currentuserparams /MaxOpStack get"), "-5");
  EXPECT_EQ(ctx.op_stack.limit(), 600u);

  ps.result("<< /MaxExecStack 300 >> setuserparams");
  EXPECT_EQ(ctx.exec_stack.limit(), 300u);
  // Every call applies both, whatever it names.
  ctx.op_stack.set_limit(50);
  // JobName has nothing to do with stacks. The limit was moved to 50 behind the operator's back,
  // so a reapplied MaxOpStack would show as a change.
  ps.result("<< /JobName (x) >> setuserparams");
  EXPECT_EQ(ctx.op_stack.limit(), 50u) << "MaxOpStack is -5: the limit stays";
  ps.result("<< /MaxOpStack 700 >> setuserparams");
  ctx.op_stack.set_limit(50);
  // Now the stored value is a positive 700, so the same unrelated call puts the limit back from 50
  // to 700.
  ps.result("<< /JobName (x) >> setuserparams");
  EXPECT_EQ(ctx.op_stack.limit(), 700u);
}

TEST(ParamOps, HugeLimitsAreCapped) {
  Ps ps;
  Context& ctx = ps.ctx();
  // The parameter reads back exactly as it was given; only the limits derived from it are capped,
  // so the stored value and the limit in force may differ.
  EXPECT_EQ(ps.result("<< /MaxOpStack 2147483647 /MaxExecStack 2147483647 >> setuserparams "
                      "currentuserparams /MaxOpStack get"),
            "2147483647");
  EXPECT_EQ(ctx.op_stack.limit(), vorn_ops::param_ops::kMaxStackLimit);
  EXPECT_EQ(ctx.exec_stack.limit(), vorn_ops::param_ops::kMaxStackLimit);
}

// The cases share one interpreter and their order matters: /HalftoneMode is still /x in the
// independence case because an earlier case set it. Execution goes on after an error, so a program
// can fail in setuserparams and then query the outcome. A bad JobName next to a good VMThreshold
// leaves VMThreshold at 0: one wrong type rejects the whole dictionary.
TEST(ParamOps, UserParamCases) {
  Ps ps;
  const PsCase cases[] = {
      {"<< /NoSuchParam 1 >> setuserparams currentuserparams /NoSuchParam known", "false"},
      {"<< /VMThreshold 1.5 >> setuserparams", "<<>> !typecheck"},
      {"currentuserparams /VMThreshold get", "0"},
      {"<< /VMThreshold 5 /JobName [1] >> setuserparams currentuserparams /VMThreshold get", "<<>> 0 !typecheck"},
      {"<< 5 1 >> setuserparams", "<<>> !typecheck"},
      {"<< /JobName (job) /IdiomRecognition false /HalftoneMode /x >> setuserparams currentuserparams dup "
       "/JobName get exch dup /IdiomRecognition get exch /HalftoneMode get",
       "(job) false /x"},
      {"<< /MaxDictStack 1000 >> setuserparams currentuserparams /MaxDictStack get", "1000"},
      {"currentuserparams dictname", "/userparams_copy"},
      {"currentuserparams length", "21"},
      // The copy is independent.
      {"currentuserparams /HalftoneMode 9 put currentuserparams /HalftoneMode get", "/x"},
      {"5 setuserparams", "5 !typecheck"},
      {"setuserparams", "!stackunderflow"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
  // MaxDictStack is only reported: begin still stops at 250.
  ps.result("240 {1 dict begin} repeat");
  // Three dictionaries are on the stack from the start, so 240 more make 243. The stored
  // MaxDictStack of 1000 is still in force as a parameter here.
  EXPECT_EQ(ps.ctx().dict_stack.size(), 243u);
  // Seven of the ten begins fit, 243 + 7 = 250. The other three fail, and each leaves its
  // dictionary on the operand stack.
  EXPECT_EQ(ps.result("10 {1 dict begin} repeat"),
            "<<>> <<>> <<>> !dictstackoverflow !dictstackoverflow !dictstackoverflow");
  EXPECT_EQ(ps.ctx().dict_stack.size(), 250u);
}

TEST(ParamOps, SystemParametersNeverShowThePasswords) {
  Ps ps;
  Context& ctx = ps.ctx();
  const PsCase cases[] = {
      {"currentsystemparams /StartJobPassword known", "false"},
      {"currentsystemparams /SystemParamsPassword known", "false"},
      {"currentsystemparams /Revision get currentsystemparams /PrinterName get", "1 (vorn)"},
      {"currentsystemparams length currentsystemparams dictname", "24 /sysparams_copy"},
      {"<< /StartJobPassword (new) /Revision 7 >> setsystemparams currentsystemparams /Revision get", "1"},
      {"5 setsystemparams", "5 !typecheck"},
      {"(anything) << >> setdevparams", ""},
      {"<< >> (x) setdevparams", "<<>> (x) !typecheck"},
      {"<< >> setdevparams", "<<>> !stackunderflow"},
      {"(dev) currentdevparams length (dev) currentdevparams dictname", "0 /devparams"},
      {"5 currentdevparams", "5 !typecheck"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
  // setsystemparams changed nothing, the password included.
  const auto key = ctx.names.find(std::string_view("StartJobPassword"));
  ASSERT_TRUE(key);
  // This reads the interpreter's own dictionary, not a copy, since the copies leave the password
  // key out.
  const auto stored = ctx.dicts.get(ctx.well_known_dicts.system_params, *key);
  ASSERT_TRUE(stored && stored->is(ObjType::String));
  EXPECT_TRUE(ctx.password_matches("StartJobPassword", ctx.strings.view(*stored)));
  const std::string_view dp = default_password();
  // Matching the stored string alone would also hold if (new) had been stored; matching the
  // default shows that it was not.
  EXPECT_TRUE(ctx.password_matches("StartJobPassword",
                                   std::span(reinterpret_cast<const std::uint8_t*>(dp.data()), dp.size())));
  // No string the copy holds is a password value.
  ps.result("currentsystemparams");
  // result left the copy on the operand stack, where peek finds it. Keys are compared by name id,
  // so a password parameter added later is covered once is_password_param knows it.
  for (const auto& k : ctx.dicts.keys(ctx.op_stack.peek().entity())) {
    const auto* n = std::get_if<DictKey::Name>(&k.v);
    ASSERT_NE(n, nullptr);
    EXPECT_FALSE(ctx.is_password_param(n->id));
  }
}

// The first query must run before the registration, which is what defines the operators in this
// interpreter.
TEST(ParamOps, DistillerParametersOnlyInPdfMode) {
  Ps ps;
  EXPECT_EQ(ps.result("currentdistillerparams"), "!undefined");
  vorn_ops::register_pdf_authoring_ops(ps.ctx());
  EXPECT_EQ(ps.result("currentdistillerparams dup /CompatibilityLevel get exch /CoreDistVersion get"), "1.7 4000");
  EXPECT_EQ(ps.result("currentdistillerparams dictname << /A 1 >> setdistillerparams"), "/distillerparams");
  EXPECT_EQ(ps.result("1 setdistillerparams"), "1 !typecheck");
}

// The dictionaries the current... operators make are local objects of the
// innermost save: its restore drops them with everything else made under
// it, so rounds of save, query and restore leave the dictionary store as
// they found it, and such a dictionary cannot outlive its save.
TEST(ParamOps, ParameterDictionariesGoWithTheirSave) {
  const char* queries[] = {"currentuserparams", "currentsystemparams", "(dev) currentdevparams",
                           "currentdistillerparams"};
  for (const char* query : queries) {
    Ps ps;
    Context& ctx = ps.ctx();
    // Needed for currentdistillerparams, which is undefined otherwise; it is done for every query
    // so that all run in the same setup.
    vorn_ops::register_pdf_authoring_ops(ctx);
    const std::string round = std::string("save 10 dict pop ") + query + " pop restore";
    // One round runs before the counts are taken, so anything a first use leaves behind is already
    // in the baseline.
    ASSERT_EQ(ps.result(round), "") << query;
    const std::size_t entities = ctx.dicts.local.entity_count();
    const std::size_t records = ctx.dicts.local.record_count();
    // A round that kept even one dictionary would raise the counts by 200.
    EXPECT_EQ(ps.result("200 { " + round + " } repeat"), "") << query;
    EXPECT_EQ(ctx.dicts.local.entity_count(), entities) << query;
    EXPECT_EQ(ctx.dicts.local.record_count(), records) << query;
    // Here the dictionary stays on the operand stack, newer than the save, so restore refuses and
    // both operands remain.
    EXPECT_EQ(ps.result(std::string("save ") + query + " exch restore"), "<<>> -save- !invalidrestore") << query;
    // In global allocation mode too, the copy is local.
    EXPECT_EQ(ps.result(std::string("true setglobal ") + query + " gcheck false setglobal"), "false") << query;
  }
}

}  // namespace
