// Type, attribute and conversion operators: type names, access changes,
// the number grammar of cvi and cvr, and the texts of cvs, cvrs and cvn.

#include <gtest/gtest.h>

#include <string>

#include "core/context.h"
#include "ops/ps_test_util.h"
#include "ops/language/type_ops.h"

namespace {

using namespace vorn_core;
using vorn_test::Ps;
using vorn_test::PsCase;

// Runs the type, attribute and conversion operators from tables of programs and compares the
// operand stack left, where an error shows as its name after the operands still in place. Each
// program starts with an empty stack, but one interpreter serves a whole test, so definitions
// carry over from one program to the next. Where aliasing or saved memory matters, a string is
// defined first and read back whole to show which bytes changed. The number grammar is also tested
// directly through its parser, without the interpreter.
TEST(TypeOps, TypeNames) {
  Ps ps;
  const PsCase cases[] = {
      {"1 type", "integertype"},
      {"1 type xcheck", "true"},
      {"1.5 type true type null type", "realtype booleantype nulltype"},
      {"mark type << type", "marktype marktype"},
      {"/a type (s) type [1] type {1} type", "nametype stringtype arraytype arraytype"},
      {"0 packedarray type", "packedarraytype"},
      {"userdict type /add load type", "dicttype operatortype"},
      {".nextfid type", "fonttype"},
      {"type", "!stackunderflow"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
  Context& ctx = ps.ctx();
  // These objects are built directly and pushed, so no program has to create a save, a graphics
  // state or a file. The no-op object reports itself as null.
  for (const auto& [o, name] : {std::pair{PsObject::save(1), "savetype"}, std::pair{PsObject::gstate(0), "gstatetype"},
                                std::pair{PsObject::file(0), "filetype"}, std::pair{PsObject::noop(), "nulltype"}}) {
    // run works on the stack as it stands, so the name left by the previous turn has to go first.
    ctx.op_stack.clear();
    (void)ctx.op_stack.push(o);
    EXPECT_EQ(ps.run("type"), vorn_core::kStatusOk);
    EXPECT_EQ(ps.stack(), name);
  }
}

TEST(TypeOps, AttributesAndAccess) {
  Ps ps;
  // Access can only be lowered, from unlimited through readonly and executeonly to none; asking
  // for a higher level is an invalidaccess, while repeating readonly is allowed. Dictionaries
  // differ: a readonly one refuses noaccess, and executeonly does not apply to them at all. Simple
  // objects such as numbers and names have no access to test or change.
  const PsCase cases[] = {
      {"/a cvx xcheck /a xcheck", "true false"},
      {"{1} cvlit xcheck {1} xcheck", "false true"},
      {"1 cvx xcheck", "true"},
      {"(s) rcheck (s) wcheck", "true true"},
      {"(s) readonly dup rcheck exch wcheck", "true false"},
      {"(s) executeonly dup rcheck exch wcheck", "false false"},
      {"(s) noaccess rcheck", "false"},
      {"(s) readonly readonly wcheck", "false"},  // readonly stays readonly
      {"(s) noaccess readonly", "(s) !invalidaccess"},
      {"{1} executeonly readonly", "{1} !invalidaccess"},
      {"(s) noaccess executeonly", "(s) !invalidaccess"},
      {"(s) readonly executeonly rcheck", "false"},
      {"(s) executeonly noaccess rcheck", "false"},  // noaccess on any object access
      {"[1] readonly wcheck 0 packedarray rcheck", "false true"},
      {"1 rcheck", "1 !typecheck"},
      {"/n wcheck", "/n !typecheck"},
      {"1 readonly", "1 !typecheck"},
      {"1 noaccess", "1 !typecheck"},
      {"1 executeonly", "1 !typecheck"},
      // dictionaries keep their access in themselves
      {"1 dict readonly dup rcheck exch wcheck", "true false"},
      {"1 dict readonly readonly wcheck", "false"},
      {"1 dict readonly noaccess", "<<>> !invalidaccess"},
      {"1 dict noaccess rcheck", "false"},
      {"1 dict executeonly", "<<>> !typecheck"},
      {"1 dict dup readonly pop wcheck", "false"},  // seen through every copy
      {"rcheck", "!stackunderflow"},
      {"cvx", "!stackunderflow"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
  // Other objects sharing the string keep their own access.
  EXPECT_EQ(ps.result("(s) dup readonly pop wcheck"), "true");
}

TEST(TypeOps, CviAndCvr) {
  Ps ps;
  // cvi drops the fraction first and checks the range afterwards, so 2147483647.9 passes and
  // 2147483648.0 does not. Text that reads as a number but does not fit, including nan and inf, is
  // a rangecheck; text that is no number, including the radix form, is a syntaxerror. cvr accepts
  // nan and inf, and overflow becomes infinity: 1000e306 is 1e309, past the largest double.
  // Doubled backslashes leave the escape for the PostScript scanner to read.
  const PsCase cases[] = {
      {"3.99 cvi -3.99 cvi", "3 -3"},
      {"7 cvi", "7"},
      {"(  42 ) cvi", "42"},
      {"(42.9) cvi (1e3) cvi (-7) cvi (+7) cvi", "42 1000 -7 7"},
      {"(99999999999) cvi", "(99999999999) !rangecheck"},
      {"(nan) cvi", "(nan) !rangecheck"},
      {"(inf) cvi", "(inf) !rangecheck"},
      {"(16#FF) cvi", "(16#FF) !syntaxerror"},
      {"(abc) cvi", "(abc) !syntaxerror"},
      {"() cvi", "() !syntaxerror"},
      {"(   ) cvi", "(   ) !syntaxerror"},
      {"(1 2) cvi", "(1 2) !syntaxerror"},
      {"(-) cvi", "(-) !syntaxerror"},
      {"(.) cvi", "(.) !syntaxerror"},
      {"(1e) cvi", "(1e) !syntaxerror"},
      {"2147483648.0 cvi", "2147483648.0 !rangecheck"},
      {"-2147483648.0 cvi", "-2147483648"},
      {"2147483647.9 cvi -2147483648.9 cvi", "2147483647 -2147483648"},
      {"1e300 cvi", "1e+300 !rangecheck"},
      {"(2147483647) cvi (-2147483648) cvi", "2147483647 -2147483648"},
      {"(2147483648) cvi", "(2147483648) !rangecheck"},
      {"(\\t\\n42\\r\\f) cvi", "42"},
      {"(\\302\\24042\\342\\200\\200) cvi", "42"},  // no-break space and en quad around the digits
      {"(4\\3022) cvi", "(4\3022) !syntaxerror"},       // not UTF-8
      {"(1) noaccess cvi", "(1) !invalidaccess"},
      {"/a cvi", "/a !typecheck"},
      {"cvi", "!stackunderflow"},
      // cvr
      {"(3) cvr", "3.0"},
      {"(.5) cvr (5.) cvr (-1.5e2) cvr (1E-2) cvr", "0.5 5.0 -150.0 0.01"},
      {"(inf) cvr (-Infinity) cvr (INF) cvr", "inf -inf inf"},
      {"(nan) cvr", "nan"},
      {"(1e999) cvr (-1e999) cvr (1e-999) cvr", "inf -inf 0.0"},
      {"(0.00001e-400) cvr (1000e306) cvr", "0.0 inf"},
      {"1 cvr 2.5 cvr", "1.0 2.5"},
      {"(16#10) cvr", "(16#10) !syntaxerror"},
      {"(1.5x) cvr", "(1.5x) !syntaxerror"},
      {"(infinit) cvr", "(infinit) !syntaxerror"},
      {"(\\377) cvr", "(\377) !syntaxerror"},
      {"true cvr", "true !typecheck"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
}

TEST(TypeOps, Cvs) {
  Ps ps;
  // Reals are written without an exponent, rounded to six decimals and stripped of trailing zeros
  // down to one digit, so 1.0e-7 becomes 0.0 and 2.5e-6 becomes 0.000003. Objects with no text
  // form give --nostringval--. A target that is too short is a rangecheck and keeps its old bytes.
  const PsCase cases[] = {
      {"3.0 10 string cvs", "(3.0)"},
      {"0.1 10 string cvs 1.0e-7 10 string cvs -1.5 10 string cvs", "(0.1) (0.0) (-1.5)"},
      {"123456789012.5 20 string cvs", "(123456789012.5)"},
      {"1e20 30 string cvs", "(100000000000000000000.0)"},
      {"2.5e-6 10 string cvs", "(0.000003)"},
      {"-42 10 string cvs true 10 string cvs", "(-42) (true)"},
      {"/abc 10 string cvs (xyz) 10 string cvs", "(abc) (xyz)"},
      {"/add load 10 string cvs", "(add)"},
      {"[1 2] 20 string cvs", "(--nostringval--)"},
      {"null 20 string cvs userdict 20 string cvs", "(--nostringval--) (--nostringval--)"},
      {"12345 (abc) cvs", "12345 (abc) !rangecheck"},
      {"1 (abc) readonly cvs", "1 (abc) !invalidaccess"},
      {"1 /a cvs", "1 /a !typecheck"},
      {"(secret) noaccess (xxxxxxxxxx) cvs", "(secret) (xxxxxxxxxx) !invalidaccess"},
      {"(x) cvs", "(x) !stackunderflow"},
      {"(\\377) cvn 5 string cvs length", "1"},  // bytes as they stand
      {"(\\377\\200) 10 string cvs length", "2"},
      {"(\\377\\200) 10 string cvs (\\377\\200) eq", "true"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
  // The substring shares the operand's storage and starts at its offset.
  EXPECT_EQ(ps.result("/s (xxxxxx) def 42 s 2 4 getinterval cvs pop s"), "(xx42xx)");
  // A string converted into itself.
  EXPECT_EQ(ps.result("(abc) dup cvs"), "(abc)");
  // Into an overlapping part of its own storage, made before a save (the
  // copy-on-write step moves the bytes before the write).
  ps.result("/s (abcdef) def");
  // The save comes after s is defined, so s belongs to the saved state and the restore below has
  // to bring back its original bytes.
  const auto save = ps.ctx().vm_save();
  ASSERT_TRUE(save);
  // Source bytes 0 to 2 and target bytes 2 to 5 overlap. A plain forward copy would overwrite the
  // c before reading it and give ababaf; the right result is ababcf.
  EXPECT_EQ(ps.result("s 0 3 getinterval s 2 4 getinterval cvs pop s"), "(ababcf)");
  // Now the target lies before the source: the abcf at offset 2 moves to offset 0, and the last
  // two bytes stay cf.
  EXPECT_EQ(ps.result("s 2 4 getinterval s 0 4 getinterval cvs pop s"), "(abcfcf)");
  // Six bytes do not fit into five, and the refused call leaves both strings unchanged.
  EXPECT_EQ(ps.result("s s 1 5 getinterval cvs"), "(abcfcf) (bcfcf) !rangecheck");
  ASSERT_TRUE(ps.ctx().vm_restore(save->index()));
  EXPECT_EQ(ps.result("s"), "(abcdef)");
}

TEST(TypeOps, Cvrs) {
  Ps ps;
  // Base 10 writes the number as cvs does, sign and fraction included. Other bases drop the
  // fraction and write an unsigned 32-bit value: the integer -1 wraps to FFFFFFFF, but a real is
  // clamped, so -3.7 gives 0 and 1e20 gives FFFFFFFF. The base must be an integer from 2 to 36, so
  // 2.0 is a typecheck and 37 a rangecheck.
  const PsCase cases[] = {
      {"255 16 2 string cvrs", "(FF)"},
      {"-1 2 40 string cvrs", "(11111111111111111111111111111111)"},
      {"-1 16 10 string cvrs", "(FFFFFFFF)"},
      {"3.7 16 5 string cvrs -3.7 16 5 string cvrs", "(3) (0)"},
      {"2.5 10 5 string cvrs -17 10 5 string cvrs", "(2.5) (-17)"},
      {"1e20 16 10 string cvrs", "(FFFFFFFF)"},  // clamped
      {"(nan) cvr 16 5 string cvrs", "(0)"},
      {"0 36 1 string cvrs 35 36 1 string cvrs", "(0) (Z)"},
      {"10 1 (xxxxx) cvrs", "10 1 (xxxxx) !rangecheck"},
      {"10 37 (xxxxx) cvrs", "10 37 (xxxxx) !rangecheck"},
      {"10 2.0 (xxxxx) cvrs", "10 2.0 (xxxxx) !typecheck"},
      {"(a) 10 (xxxxx) cvrs", "(a) 10 (xxxxx) !typecheck"},
      {"10 10 (abc) readonly cvrs", "10 10 (abc) !invalidaccess"},
      {"10 10 /a cvrs", "10 10 /a !typecheck"},
      {"10 10 cvrs", "10 10 !stackunderflow"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
  // 255 16 into one byte: rangecheck, the string unchanged.
  EXPECT_EQ(ps.result("/s (x) def 255 16 s cvrs"), "255 16 (x) !rangecheck");
}

TEST(TypeOps, Cvn) {
  Ps ps;
  // The name takes over the string's executable attribute, and an empty string gives a valid name
  // of length 0.
  const PsCase cases[] = {
      {"(abc) cvn", "/abc"},
      {"(abc) cvx cvn xcheck", "true"},
      {"(abc) cvn /abc eq", "true"},
      {"() cvn length", "0"},
      {"/a cvn", "/a !typecheck"},
      {"(a) noaccess cvn", "(a) !invalidaccess"},
      {"cvn", "!stackunderflow"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
}

TEST(TypeOps, NumberTextGrammar) {
  using vorn_ops::type_ops::parse_number_text;
  // Passes the text's bytes to the parser unchanged. The result is empty when the text is no
  // number, so the checks on malformed input test the result itself and the others look inside it.
  auto parse = [](std::string_view s) {
    return parse_number_text({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
  };
  EXPECT_TRUE(parse("12")->is_integer);
  EXPECT_FALSE(parse("12.")->is_integer);
  EXPECT_FALSE(parse("4294967296")->is_integer);  // beyond 32 bits: a real
  // The value is 2 to the power 32, which a double holds exactly, so an exact comparison is right.
  EXPECT_EQ(parse("4294967296")->real, 4294967296.0);
  // White space beyond ASCII is trimmed at both ends, here an ideographic space in front and a
  // paragraph separator behind.
  EXPECT_EQ(parse("\u3000-0.25\u2029")->real, -0.25);
  EXPECT_FALSE(parse("1e5e5"));
  EXPECT_FALSE(parse("1.2.3"));
  EXPECT_FALSE(parse("e5"));
  EXPECT_FALSE(parse("0x10"));
  EXPECT_FALSE(parse("\u200B1"));  // zero-width space is not white space
}

}  // namespace
