// startjob and exitserver (the password, encapsulated and unencapsulated
// jobs, refusals while a save of the job is open) and the user objects.

#include <gtest/gtest.h>

#include "core/context.h"
#include "ops/language/misc_ops_job_server.h"
#include "ops/ps_test_util.h"

namespace {

using namespace vorn_core;
using vorn_test::Ps;
using vorn_test::PsCase;

// The configured password as PostScript string text.
std::string job_password() { return "(" + std::string(default_password()) + ")"; }

// Writes the parameter straight into the system parameters, with no operator in between. The next
// startjob on the same interpreter already compares against the new text.
void job_set_password(Context& ctx, std::string_view pw) {
  const NameId key = ctx.names.intern("StartJobPassword");
  ctx.dicts.put(ctx.well_known_dicts.system_params, key, *ctx.new_string(pw));
}

TEST(JobServer, UnencapsulatedJobClearsTheStacks) {
  Ps ps;
  Context& ctx = ps.ctx();
  // Neither the leading 1 2 nor the begun dictionary survives a successful startjob. Of the two
  // values left, true is its answer, and false shows that allocation has gone back to local
  // although the program had set it to global.
  EXPECT_EQ(ps.result("1 2 1 dict begin true setglobal true " + job_password() + " startjob currentglobal"),
            "true false");
  EXPECT_EQ(ctx.dict_stack.size(), 3u);
  // Passing true asks for an unencapsulated job, so no save is made and the job's save depth stays
  // at 0.
  EXPECT_TRUE(ctx.save_stack.empty());
  EXPECT_EQ(ctx.job_save_depth, 0u);
}

TEST(JobServer, RefusedWhileASaveOfTheJobIsOpen) {
  Ps ps;
  Context& ctx = ps.ctx();
  // A refusal is an answer, not an error: startjob takes its two operands, pushes false and leaves
  // the 1 and the save object beneath.
  EXPECT_EQ(ps.result("1 save true " + job_password() + " startjob"), "1 -save- false");
  EXPECT_EQ(ctx.save_stack.depth(), 1u);
  // A save the job server made for the job is the job's own.
  ctx.job_save_depth = 1;
  // With the job's depth equal to the one open save, nothing counts as opened by the program, so
  // the request that was refused above now succeeds.
  EXPECT_EQ(ps.result("true " + job_password() + " startjob"), "true");
}

TEST(JobServer, EncapsulatedJobsNest) {
  Ps ps;
  Context& ctx = ps.ctx();
  // Passing false asks for an encapsulated job, which runs under a save of its own. The two pops
  // drop the upper results of vmstatus and leave the save level. The second call is not refused,
  // because job_save_depth rises together with the save stack.
  EXPECT_EQ(ps.result("false " + job_password() + " startjob vmstatus pop pop"), "true 1");
  EXPECT_EQ(ctx.job_save_depth, 1u);
  EXPECT_EQ(ps.result("false " + job_password() + " startjob vmstatus pop pop"), "true 2");
  EXPECT_EQ(ctx.job_save_depth, 2u);
  // The driver's restore of its own level unwinds them all.
  ASSERT_TRUE(ctx.vm_restore(1));
  EXPECT_TRUE(ctx.save_stack.empty());
}

// The two operators treat a wrong password differently: startjob answers false, while exitserver
// raises invalidaccess and keeps its operand. Operands of a wrong type are put back as they were.
TEST(JobServer, Passwords) {
  Ps ps;
  Context& ctx = ps.ctx();
  EXPECT_EQ(ps.result("true (wrong) startjob"), "false");
  EXPECT_EQ(ps.result("(wrong) exitserver"), "(wrong) !invalidaccess");
  EXPECT_EQ(ps.result("true /name startjob"), "true /name !typecheck");
  EXPECT_EQ(ps.result("1 " + job_password() + " startjob"), "1 " + job_password() + " !typecheck");
  EXPECT_EQ(ps.result(job_password() + " startjob"), job_password() + " !stackunderflow");
  EXPECT_EQ(ps.result("/name exitserver"), "/name !typecheck");
  // The parameter is text, and an integer operand matches by its decimal form: 123 matches the
  // string 123, while the string 0123 differs in its first character.
  job_set_password(ctx, "123");
  EXPECT_EQ(ps.result("true 123 startjob"), "true");
  EXPECT_EQ(ps.result("true (0123) startjob"), "false");
  EXPECT_EQ(ps.result("true 0123 startjob"), "true") << "0123 scans as the integer 123";
  EXPECT_EQ(ps.result("true -123 startjob"), "false");
  job_set_password(ctx, "-5");
  EXPECT_EQ(ps.result("true -5 startjob"), "true");
  // Only integers get the number treatment here: a real of the same value is refused although the
  // integer -5 has just matched.
  EXPECT_FALSE(vorn_ops::misc_ops::check_start_job_password(ctx, PsObject::real(-5)));
  // Without a usable parameter the configured default applies.
  ctx.dicts.put(ctx.well_known_dicts.system_params, ctx.names.intern("StartJobPassword"), PsObject::integer(1));
  EXPECT_EQ(ps.result("true " + job_password() + " startjob"), "true");
}

TEST(JobServer, Exitserver) {
  Ps ps;
  Context& ctx = ps.ctx();
  EXPECT_EQ(ps.result("1 2 1 dict begin " + job_password() + " exitserver"), "");
  EXPECT_EQ(ctx.dict_stack.size(), 3u);
  EXPECT_EQ(ps.run(job_password() + " exitserver"), vorn_core::kStatusOk);
  EXPECT_EQ(ps.take_output(), "%%[exitserver: permanent state may be changed]%%\n");
  // startjob refuses while a save of the job is open: invalidaccess, the
  // operands consumed.
  EXPECT_EQ(ps.result("save " + job_password() + " exitserver"), "-save- !invalidaccess");
}

TEST(JobServer, UserObjects) {
  Ps ps;
  // The rows share one interpreter and depend on their order. UserObjects does not exist until
  // index 5 creates it with 6 elements; index 9 then grows it to 12, and index 11 still fits.
  // Undefining stores null in the slot and never shortens the array.
  const PsCase cases[] = {
      {"0 execuserobject", "0 !undefined"},
      {"0 undefineuserobject", "0 !undefined"},
      {"5 (x) defineuserobject UserObjects length UserObjects 5 get", "6 (x)"},
      {"9 /y defineuserobject UserObjects length UserObjects 9 get", "12 /y"},
      {"20 execuserobject", "20 !rangecheck"},
      {"12 undefineuserobject", "12 !rangecheck"},
      {"5 execuserobject", "(x)"},
      {"0 {1 2 add} defineuserobject 0 execuserobject", "3"},
      {"3 undefineuserobject 3 execuserobject", "null"},
      {"5 undefineuserobject 5 execuserobject UserObjects length", "null 12"},
      {"-1 execuserobject", "-1 !rangecheck"},
      {"(a) execuserobject", "(a) !typecheck"},
      {"execuserobject", "!stackunderflow"},
      {"-1 1 defineuserobject", "-1 1 !rangecheck"},
      {"1.0 1 defineuserobject", "1.0 1 !typecheck"},
      {"1 defineuserobject", "1 !stackunderflow"},
      {"11 /last defineuserobject UserObjects length", "12"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
}

TEST(JobServer, UserObjectsFollowUserdictThroughRestore) {
  Ps ps;
  // The string was made after the save and is still on the operand stack, so restore must refuse
  // and leave the save object there.
  EXPECT_EQ(ps.result("save 0 (x) defineuserobject 0 execuserobject exch restore"), "(x) -save- !invalidrestore");
  EXPECT_EQ(ps.result("1 (y) defineuserobject save 1 (z) defineuserobject 7 (w) defineuserobject restore "
                      "1 execuserobject UserObjects length"),
            "(y) 4");
  // Without room on the execution stack nothing is taken.
  ps.result("");
  // The limit equals the current size, so not one more entry fits. The calls below show the order
  // of checks: a missing operand is reported first, then the lack of room, with the index left in
  // place.
  ps.ctx().exec_stack.set_limit(ps.ctx().exec_stack.size());
  EXPECT_EQ(ps.call("execuserobject"), to_status(PsError::StackUnderflow));
  (void)ps.ctx().op_stack.push(PsObject::integer(1));
  EXPECT_EQ(ps.call("execuserobject"), to_status(PsError::StackOverflow));
  EXPECT_EQ(ps.stack(), "1");
}

}  // namespace
