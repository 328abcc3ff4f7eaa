// The token operator over strings and files.

#include <gtest/gtest.h>

#include <string>

#include "engine/eval.h"
#include "ops/file_ops_test_util.h"

namespace {

using namespace vorn_core;
using Ps = vorn_test::Ps;

// Checks what the token operator leaves on the operand stack, written bottom first, with an error
// shown as its name after an exclamation mark. A string operand gives back the unread remainder,
// the token and true; a file gives the token and true, because the file keeps its own position.
// Both give false when no token is left. Each program starts with an empty operand stack, while
// names defined through the helpers last for the whole test, which is how long inputs reach the
// operator.
TEST(Token, FromStrings) {
  Ps ps;
  // After a number or a plain name one white-space character is consumed, so "1.5\n\nx" leaves
  // "\nx"; after /abc, //add or a closing delimiter the blank stays. A bracketed array in a string
  // comes back whole, but inside braces the brackets stay separate elements. A syntax error
  // consumes the string, whereas a typecheck leaves its operand.
  const vorn_test::PsCase cases[] = {
      {"( 12 abc) token", "(abc) 12 true"},
      {"(12) token", "() 12 true"},
      {"(1.5\n\nx) token", "(\nx) 1.5 true"},
      {"(abc\r\ndef) token", "(\ndef) abc true"},
      {"(/abc def) token", "( def) /abc true"},
      {"((s) x) token", "( x) (s) true"},
      {"(<41> x) token", "( x) (A) true"},
      {"({1 2 add} x) token", "( x) {1 2 add} true"},
      {"([1 [2] {3}] tail) token", "( tail) [1 [2] {3}] true"},
      {"({[1 ]} x) token", "( x) {[ 1 ]} true"},
      {"([<< /a >>]) token", "() [<< /a >>] true"},
      {"(<< /a 1 >>) token", "( /a 1 >>) -dictmark- true"},
      {"(]) token", "() ] true"},
      {"(>> x) token", "( x) >> true"},
      {"(   % comment only) token", "false"},
      {"() token", "false"},
      {"(}) token", "!syntaxerror"},
      {"({1 2) token", "!syntaxerror"},
      {"([1 2) token", "!syntaxerror"},
      {"([1 }]) token", "!syntaxerror"},
      {"((abc) token", "!syntaxerror"},
      {"(//nosuchname) token", "!undefined"},
      {"(//add x) token", "( x) --add-- true"},
      {"token", "!stackunderflow"},
      {"5 token", "5 !typecheck"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
}

TEST(Token, RemainderSharesTheOperandsStorage) {
  Ps ps;
  Context& ctx = ps.ctx();
  ps.result("(ab cd) token");
  ASSERT_EQ(ctx.op_stack.size(), 3u);
  const PsObject rest = ctx.op_stack.at(0);
  // The name takes bytes 0 and 1 and the blank byte 2, so the remainder is a view from offset 3,
  // not a copy.
  EXPECT_EQ(rest.view_offset(), 3u);
  EXPECT_EQ(rest.view_length(), 2u);
  EXPECT_FALSE(rest.executable());
  EXPECT_TRUE(ctx.op_stack.at(1).executable());  // the name ab
  // Arrays and procedures are plain arrays whatever the packing flag says.
  ctx.packing = true;
  ps.result("({1} x) token pop exch pop");
  ASSERT_EQ(ctx.op_stack.size(), 1u);
  EXPECT_TRUE(ctx.op_stack.peek().is(ObjType::Array));
  EXPECT_TRUE(ctx.op_stack.peek().executable());
}

TEST(Token, BinaryTokensInStrings) {
  Ps ps;
  // 132: a 32-bit integer, high-order byte first; 128: a sequence.
  EXPECT_EQ(ps.result("<840000012c41> token"), "(A) 300 true");
  // The length field 000c counts 12 bytes from the first one, so the thirteenth, 0a, is left over;
  // white space after a binary token is not consumed.
  EXPECT_EQ(ps.result("<8001000c01010000000000050a> token"), "(\n) {5} true");
  EXPECT_EQ(ps.result("<8001000e050000020000000878792020> token"), "(  ) {(xy)} true");
}

TEST(Token, ScanningWhileTheStringStoreGrows) {
  // The strings made while a procedure is read move the store that holds
  // the operand's bytes.
  Ps ps;
  std::string text = "{";
  for (int i = 0; i < 300; ++i) text += " (" + std::string(200, char('a' + i % 26)) + ")";
  text += "} rest";
  vorn_test::ps_define(ps, "big", *ps.ctx().new_string(text));
  ps.result("big token");
  Context& ctx = ps.ctx();
  ASSERT_EQ(ctx.op_stack.size(), 3u);
  // The views are taken after token has run, since the store may have moved during the scan.
  const auto rest = ctx.strings.view(ctx.op_stack.at(0));
  EXPECT_EQ(std::string(rest.begin(), rest.end()), " rest");
  const auto els = ctx.arrays.view(ctx.op_stack.at(1));
  ASSERT_EQ(els.size(), 300u);
  const auto last = ctx.strings.view(els[299]);
  EXPECT_EQ(std::string(last.begin(), last.end()), std::string(200, char('a' + 299 % 26)));
}

TEST(Token, NestingIsBounded) {
  Ps ps;
  const std::size_t deep = vorn_engine::eval::kMaxProcedureDepth + 5;
  std::string text(deep, '{');
  text += std::string(deep, '}');
  vorn_test::ps_define(ps, "deep", *ps.ctx().new_string(text));
  EXPECT_EQ(ps.result("deep token"), "!limitcheck");
  std::string arrays(deep, '[');
  arrays += std::string(deep, ']');
  vorn_test::ps_define(ps, "deeparr", *ps.ctx().new_string(arrays));
  EXPECT_EQ(ps.result("deeparr token"), "!limitcheck");
  // Just within the bound it works.
  const std::size_t ok = vorn_engine::eval::kMaxProcedureDepth;
  vorn_test::ps_define(ps, "okay", *ps.ctx().new_string(std::string(ok, '{') + std::string(ok, '}')));
  // Each exch pop drops the object under the top, first the procedure and then the empty
  // remainder, so just the boolean is compared.
  EXPECT_EQ(ps.result("okay token exch pop exch pop"), "true");
  // The same bound holds for a procedure read from a file.
  vorn_test::ps_memory_file(ps, "deepfile", text);
  EXPECT_EQ(ps.result("deepfile token"), "!limitcheck");
  vorn_test::ps_memory_file(ps, "okayfile", std::string(ok, '{') + std::string(ok, '}') + " 7");
  EXPECT_EQ(ps.result("okayfile token exch pop okayfile token"), "true 7 true");
}

TEST(Token, FromFiles) {
  Ps ps;
  vorn_test::ps_memory_file(ps, "f", "[1 2]");
  // Unlike in a string, a bracket read from a file is a token by itself.
  EXPECT_EQ(ps.result("f token f token f token f token f token"), "[ true 1 true 2 true ] true false");
  vorn_test::ps_memory_file(ps, "g", "{dup mul} 5 (s) /n");
  EXPECT_EQ(ps.result("g token g token g token g token g token"), "{dup mul} true 5 true (s) true /n true false");
  vorn_test::ps_memory_file(ps, "h", "{1 2");
  EXPECT_EQ(ps.result("h token"), "!syntaxerror");
  // The explicit length keeps the zero bytes, at which a plain C string would end.
  vorn_test::ps_memory_file(ps, "b", std::string("\x84\x00\x00\x01\x2c", 5));
  EXPECT_EQ(ps.result("b token b token"), "300 true false");

  vorn_test::ScratchDir dir;
  const std::string p = dir.write("t.ps", vorn_test::bytes_of("/a\n{ 1\n2 }\n3"));
  EXPECT_EQ(ps.result("/d " + vorn_test::ps_literal(p) + " (r) file def d token d token d token d token"),
            "/a true {1 2} true 3 true false");
  // A closed file reads as one at its end: false, not an error.
  EXPECT_EQ(ps.result("d closefile d token"), "false");
}

}  // namespace
