// The execution loop, the text entry points, the synchronous run and the
// error dispatch, driven by PostScript text where the operators built so far
// allow and by objects made in C++ where they do not.

#include "core/context.h"
#include "engine/eval.h"

#include <gtest/gtest.h>

#include <new>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/tokenizer.h"
#include "ops/ps_test_util.h"

namespace {

using namespace vorn_core;
using vorn_test::Ps;
using vorn_test::PsCase;
namespace eval = vorn_engine::eval;

constexpr Status kOk = kStatusOk;
constexpr Status code(PsError e) { return to_status(e); }

// A test-only operator bound in systemdict.
void add_op(Ps& ps, std::string_view name, OpHandler h) {
  Context& ctx = ps.ctx();
  const NameId id = ctx.names.intern(name);
  const auto index = static_cast<std::uint16_t>(ctx.operators.size());
  ctx.operators.push_back(OpEntry{h, id});
  ctx.dicts.put(ctx.well_known_dicts.systemdict, id, PsObject::op(index));
}

void define(Ps& ps, std::string_view name, PsObject value) {
  ps.ctx().dicts.put(ps.ctx().well_known_dicts.userdict, ps.ctx().names.intern(name), value);
}

PsObject array_of(Ps& ps, std::uint32_t n, bool global = false) {
  ps.ctx().vm_global = global;
  auto a = ps.ctx().new_array_nulls(n);
  ps.ctx().vm_global = false;
  return *a;
}

// The procedure the text leaves on top of the operand stack.
PsObject proc(Ps& ps, std::string_view text) {
  EXPECT_EQ(ps.run(text), kOk);
  return ps.ctx().op_stack.pop();
}

std::vector<std::uint8_t> hex_bytes(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

// The deepest execution stack seen by the `.depth` operator.
std::size_t g_max_depth = 0;
Status op_depth(Context& ctx) {
  g_max_depth = std::max(g_max_depth, ctx.exec_stack.size());
  return kOk;
}

std::atomic<bool>* g_cancel = nullptr;
Status op_set_cancel(Context&) {
  g_cancel->store(true);
  return kOk;
}

// `.sync`: runs the procedure on top through exec_sync and answers its
// status, the way glyph and data-source procedures are run.
Status op_sync(Context& ctx) {
  const PsObject p = ctx.op_stack.pop();
  return ctx.exec_sync(p);
}

// ---------------------------------------------------------------------------
// Text entry points and procedures

TEST(Eval, TextsAndProcedures) {
  Ps ps;
  const PsCase cases[] = {
      {"", ""},
      {"1 2 add", "3"},
      {"{1 2} {3}", "{1 2} {3}"},
      {"/a //add", "/a --add--"},
      {"{ } exec", ""},
      {"/p { 1 2 add } def p p", "3 3"},
      {"{ { 1 } } exec", "{1}"},
      {"{ 1 { 2 } exec 3 } exec", "1 2 3"},
      // A token that fails to scan ends the execution of its file.
      {"//nosuchname 5", "!undefined"},
      {"{ 1 2", "!syntaxerror"},
      {"1 } 2", "1 !syntaxerror"},
      {"(abc", "!syntaxerror"},
      // A nested procedure in a procedure is data; the inner one runs only
      // through exec.
      {"/q { {7} exec } def q q", "7 7"},
      // An undefined name in a procedure: the rest still runs afterwards.
      {"{ 1 nosuch 2 } exec", "1 2 !undefined"},
      {"nosuch 1", "1 !undefined"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
  EXPECT_TRUE(ps.ctx().exec_stack.empty());
  EXPECT_EQ(ps.run(""), kOk);
}

TEST(Eval, EmptyTextLeavesTheStacksAlone) {
  Ps ps;
  ps.ctx().op_stack.push(PsObject::integer(9));
  const std::size_t dicts = ps.ctx().dict_stack.size();
  EXPECT_EQ(ps.run("  % only a comment\n"), kOk);
  EXPECT_EQ(ps.stack(), "9");
  EXPECT_TRUE(ps.ctx().exec_stack.empty());
  EXPECT_EQ(ps.ctx().dict_stack.size(), dicts);
}

TEST(Eval, TailCallsDoNotGrowTheExecutionStack) {
  Ps ps;
  add_op(ps, ".depth", op_depth);
  g_max_depth = 0;
  // The limit of a fresh context is 250 entries: 100,000 rounds that left
  // anything behind would overflow it many times over.
  ASSERT_EQ(ps.ctx().exec_stack.limit(), 250u);
  // `flags n known` is true once n reaches 100000.
  EXPECT_EQ(ps.run("/flags 1 dict def flags begin 100000 true def end"), vorn_core::kStatusOk);
  EXPECT_EQ(ps.result("/n 0 def /p { .depth /n n 1 add def flags n known { } { p } ifelse } def p n"), "100000");
  EXPECT_LE(g_max_depth, 2u);
  // The same through a name in tail position of the procedure itself.
  g_max_depth = 0;
  EXPECT_EQ(ps.run("flags begin 10000 true def end"), vorn_core::kStatusOk);
  EXPECT_EQ(ps.result("/n 0 def /r { .depth /n n 1 add def flags n known { stop } if r } def { r } stopped n"),
            "true 10000");
  EXPECT_LE(g_max_depth, 3u);
}

TEST(Eval, DeepRecursionEndsInStackOverflow) {
  Ps ps;
  // Not a tail call: every round leaves a continuation behind, until the
  // execution stack is full; the continuations then finish.
  EXPECT_EQ(ps.run("/r { r 1 } def r"), kOk);
  EXPECT_EQ(ps.take_output(), "Error: stackoverflow\n");
  EXPECT_TRUE(ps.ctx().exec_stack.empty());
  EXPECT_GT(ps.ctx().op_stack.size(), 200u);
}

// An overflow moves the operand stack into one array for its handler; a
// handler that returns lets the program fill the stack again over it, and
// the next overflow keeps only what was pushed since, not the array of the
// one before, so that a program overflowing again and again holds one
// stack's worth.
TEST(Eval, AnOverflowDoesNotKeepTheStackTheOneBeforeParked) {
  Ps ps;
  EXPECT_EQ(ps.run("errordict /stackoverflow { pop /n n 1 add def n 3 ge { stop } if } put"), kOk);
  EXPECT_EQ(ps.result("/n 0 def { { 1 } loop } stopped pop dup length exch 0 get n"), "499 1 3");
  // The first overflow keeps the whole stack.
  EXPECT_EQ(ps.result("/n 2 def [ 7 ] { { 1 } loop } stopped pop dup length exch 0 get 0 get"), "500 7");
}

// Procedures called through names, the branches if and ifelse choose, the
// rest of a caller and the rounds of loops run without going back to the
// loop, but the execution stack holds at every point what it would if the
// loop had popped each of them: the rest of each caller not in tail
// position, and the loops. (The last token of a text leaves no file
// behind.)
TEST(Eval, CalledProceduresSeeTheExecutionStackOfTheLoop) {
  Ps ps;
  const PsCase cases[] = {
      {"/q { countexecstack } def /p { q 1 } def p", "1 1"},
      {"/q { countexecstack } def /p { 1 q } def p", "1 0"},
      {"/q { countexecstack } def /p { q 1 } def p 2", "2 1 2"},  // the file too
      {"/p { true { countexecstack } { } ifelse 5 } def p", "1 5"},
      {"/p { false { } { countexecstack } ifelse } def p", "0"},
      {"/p { true { countexecstack } if 5 } def p", "1 5"},
      {"/p { { countexecstack } exec 5 } def p", "1 5"},
      {"1 1 2 { pop countexecstack } for", "1 1"},
      {"/q { countexecstack } def 2 { q } repeat", "1 1"},
      {"/q { countexecstack 6 } def /p { 2 { q 7 } repeat 8 } def p", "3 6 7 3 6 7 8"},
      {"/q { 9 array execstack dup length exch 0 get } def /p { q 7 } def p", "1 {7} 7"},
      {"/p { 1 } def /r { p p 2 } def r r", "1 1 2 1 1 2"},
      {"/e { } def /p { e e 3 } def p", "3"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
  EXPECT_TRUE(ps.ctx().exec_stack.empty());
}

// The operators the loop performs itself inside procedures give what their
// handlers give at top level, in every case: the common one, the ones the
// handler takes over (overflow into reals, other types), and the errors.
TEST(Eval, OperatorsInProceduresActAsAtTopLevel) {
  Ps ps;
  const char* const programs[] = {
      "1 2 add", "2147483647 1 add", "-2147483648 1 sub", "1 2.5 add", "(a) 1 add", "1 add", "add",
      "5 3 sub", "65536 65536 mul", "-3 4 mul", "2 0.5 mul", "7 3 mod", "-7 3 mod", "7 -3 mod", "7 0 mod",
      "-2147483648 -1 mod", "7 -1 mod", "7 2.0 mod", "1 2 lt", "2 1 lt", "2 1 gt", "1 1.0 lt", "(a) (b) lt",
      "1 lt", "1 1 eq", "1 2 eq", "1 2 ne", "2 2 ne", "1 1.0 eq", "1 (a) eq", "eq", "(a) noaccess 1 eq",
      "1 dup", "dup", "1 2 exch", "1 exch", "1 2 pop", "pop", "0 1 498 { } for dup dup count",
      "true { 1 } if", "false { 1 } if", "true 1 if", "1 { 1 } if", "{ 1 } if", "true {} if",
      "true { 1 } { 2 } ifelse", "false { 1 } { 2 } ifelse", "true { 1 } 2 ifelse", "1 { 1 } { 2 } ifelse",
      "{ 1 } { 2 } ifelse", "true 1 2 packedarray cvx { 2 } ifelse", "false { } { } ifelse",
  };
  for (const char* p : programs) {
    const std::string top = ps.result(p);
    EXPECT_EQ(ps.result(std::string("{ ") + p + " } exec"), top) << p;
    EXPECT_EQ(ps.result(std::string("/p { ") + p + " 9 } def p"), ps.result(std::string(p) + " 9")) << p;
  }
}

// A call that finds the execution stack full fails where the loop's push
// of the procedure would have: each of the 249 rounds below the limit of
// 250 (the file takes one place) leaves its continuation, which all run
// after the error.
TEST(Eval, CallsAtTheExecutionStackLimit) {
  Ps ps;
  ASSERT_EQ(ps.ctx().exec_stack.limit(), 250u);
  EXPECT_EQ(ps.result("/r { r 1 } def r count /n exch def clear n"), "249 !stackoverflow");
  EXPECT_EQ(ps.result("/r { true { r 1 } if } def r count /n exch def clear n"), "249 !stackoverflow");
  EXPECT_TRUE(ps.ctx().exec_stack.empty());
}

TEST(Eval, PackedArraysAreNeverRun) {
  Ps ps;
  Context& ctx = ps.ctx();
  const PsObject elems[] = {PsObject::integer(1), PsObject::integer(2)};
  auto e = ctx.arrays.allocate_from(elems);
  const PsObject packed = PsObject::packed_array(*e, 0, 2).cvx();
  ctx.exec_stack.push(packed);
  EXPECT_EQ(eval::eval(ctx), kOk);
  ASSERT_EQ(ctx.op_stack.size(), 1u);
  EXPECT_EQ(ctx.op_stack.peek(), packed);
  // Also as an element of a procedure.
  define(ps, "pk", packed);
  EXPECT_EQ(ps.result("{ pk } exec"), "p{1 2}");
}

// Each kind of element a procedure can hold does what it does when the
// loop pops it at top level (nested procedures aside, which are data):
// literal objects of every type are pushed, a literal operator too, and
// executable strings run.
TEST(Eval, ElementsOfProceduresRunAsTheLoopRunsThem) {
  Ps ps;
  Context& ctx = ps.ctx();
  const auto object = [&](std::string_view text) {
    EXPECT_EQ(ps.run(text), kOk) << text;
    return ctx.op_stack.pop();
  };
  const char* const texts[] = {
      "5",           "2.5",       "true",           "null",          "mark",           "/n",
      "(ab)",        "[1]",       "(3 4 add) cvx",  "<< /k 1 >>",    "<< /k 1 >> cvx", "/add load",
      "/add load cvlit", "/exch load cvlit", "/ifelse load cvlit", "save cvx", "gstate cvx",
      "1 array cvx cvlit",
  };
  for (const char* text : texts) {
    const PsObject x = object(text);
    ctx.op_stack.clear();
    ctx.exec_clear();
    ASSERT_TRUE(ctx.op_stack.push(PsObject::integer(1)) && ctx.op_stack.push(PsObject::integer(2)));
    ASSERT_TRUE(ctx.exec_stack.push(x));
    EXPECT_EQ(eval::eval(ctx), kOk) << text;
    const std::string top = ps.stack();

    ctx.op_stack.clear();
    const PsObject body[] = {PsObject::integer(1), PsObject::integer(2), x, PsObject::integer(9)};
    auto e = ctx.arrays.allocate_from(body);
    ASSERT_TRUE(e.has_value());
    ASSERT_TRUE(ctx.exec_stack.push(PsObject::array(*e, 0, 4).cvx()));
    EXPECT_EQ(eval::eval(ctx), kOk) << text;
    EXPECT_EQ(ps.stack(), top + " 9") << text;
    EXPECT_TRUE(ctx.exec_stack.empty()) << text;
  }
}

// The loop reads an operator's inline kind from the object it runs: every
// road to an operator object (systemdict, bind, //name, a dictionary key
// that forall hands out) gives the very same object, kind included.
TEST(Eval, EveryRoadGivesTheSameOperatorObject) {
  Ps ps;
  Context& ctx = ps.ctx();
  ASSERT_EQ(ps.run("/add load { add } bind 0 get //add << /add load 1 >> { pop } forall"), kOk);
  ASSERT_EQ(ctx.op_stack.size(), 4u);
  const PsObject loaded = ctx.op_stack.peek(3);
  EXPECT_NE(loaded.op_inline_kind(), 0);
  for (std::size_t depth = 0; depth < 3; ++depth) EXPECT_EQ(ctx.op_stack.peek(depth), loaded) << depth;
  // And each runs in a procedure as add does.
  EXPECT_EQ(ps.result("<< /add load 1 >> { pop } forall /a exch def [ 1 2 /a load ] cvx exec"), "3");
}

// restore learns which procedure is running in place whenever one of its
// operators runs, whatever windows ran before it: one made after the save
// still needed keeps the save, one finished (or in tail position) or made
// before the save does not.
TEST(Eval, RestoreSeesTheProcedureRunningInPlace) {
  const PsCase cases[] = {
      {"save { restore 2 } exec", "-save- 2 !invalidrestore"},
      {"save { true { restore 2 } if } exec", "-save- 2 !invalidrestore"},
      {"save { 1 2 lt { 1 pop } { } ifelse restore 2 } exec", "-save- 2 !invalidrestore"},
      {"/q { restore 3 } def save { q } exec", "3"},
      {"/q { restore 3 } def save { 1 pop q } exec", "3"},
      {"/q { restore 3 } def save { true { q } if } exec", "3"},
      {"save { 3 exch restore } exec", "3"},
      {"save { true { 3 exch restore } if } exec", "3"},
  };
  for (const auto& c : cases) {
    Ps ps;
    EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
  }
}

TEST(Eval, ExecutableStringsAndLineCounts) {
  Ps ps;
  Context& ctx = ps.ctx();
  auto s = ctx.new_string("1 2\nadd\r\n{ 3 } exec");
  ctx.exec_stack.push(s->cvx());
  const std::uint32_t before = ctx.line_count;
  EXPECT_EQ(eval::eval(ctx), kOk);
  EXPECT_EQ(ps.stack(), "3 3");
  EXPECT_EQ(ctx.line_count, before + 3);

  // A procedure in an executable string: its strings are allocated in the
  // store the text itself lives in, which grows under the scanner.
  ctx.op_stack.clear();
  std::string body = "{";
  for (int i = 0; i < 400; ++i) body += " (0123456789abcdef)";
  body += " } 8";
  auto big = ctx.new_string(body);
  ctx.exec_stack.push(big->cvx());
  EXPECT_EQ(eval::eval(ctx), kOk);
  ASSERT_EQ(ctx.op_stack.size(), 2u);
  EXPECT_EQ(ctx.op_stack.peek(1).view_length(), 400u);
  EXPECT_EQ(ps.show(ctx.arrays.view(ctx.op_stack.peek(1))[399]), "(0123456789abcdef)");

  // A binary object sequence in an executable string builds strings while
  // it reads: the string it is read from must stay intact.
  ctx.op_stack.clear();
  std::vector<std::uint8_t> text = hex_bytes("80 01 00 0F  05 00 00 03 00 00 00 08  61 62 63");
  const std::string tail = " 7";
  text.insert(text.end(), tail.begin(), tail.end());
  auto bos = ctx.new_string(std::span<const std::uint8_t>(text));
  ctx.exec_stack.push(bos->cvx());
  EXPECT_EQ(eval::eval(ctx), kOk);
  EXPECT_EQ(ps.stack(), "(abc) 7");
}

// The tokens of program text are scanned one after the other while each
// leaves the file alone on top of the execution stack, as the loop would
// pop it and scan the next; a token that pushes work, reads or closes the
// file, or the end of the text hands back to the loop.
TEST(Eval, TokensOfProgramTextRunAsTheLoopTakesThem) {
  const PsCase cases[] = {
      {"1 2 add 3 mul", "9"},
      {"countexecstack 1 countexecstack", "1 1 0"},
      {"{ 1 countexecstack } exec 2", "1 1 2"},
      {"/x (a) def x x eq", "true"},
      {"4 currentfile closefile 5", "4"},
      {"currentfile token pop 6 7", "pop true 6 7"},  // token reads on where the text is
      {"1 0 div 8", "1 0 8 !undefinedresult"},
  };
  for (const auto& c : cases) {
    Ps ps;
    EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
  }
  // Lines are counted token by token.
  Ps ps;
  const std::uint32_t before = ps.ctx().line_count;
  EXPECT_EQ(ps.result("1\n2\n3\n pop pop pop"), "");
  EXPECT_EQ(ps.ctx().line_count, before + 3);
}

TEST(Eval, BinaryTokensInProgramText) {
  Ps ps;
  std::vector<std::uint8_t> text = hex_bytes("80 01 00 0C  01 00 00 00 00 00 00 2A");  // {42}, executed
  const std::string more = " 1 add { ";
  text.insert(text.end(), more.begin(), more.end());
  const std::vector<std::uint8_t> inner = hex_bytes("84 00 00 00 05");  // 5 in a procedure
  text.insert(text.end(), inner.begin(), inner.end());
  text.push_back('}');
  EXPECT_EQ(eval::parse_and_exec(ps.ctx(), text), kOk);
  EXPECT_EQ(ps.stack(), "43 {5}");
}

TEST(Eval, NameLookupFollowsEveryRebinding) {
  Ps ps;
  EXPECT_EQ(ps.result("/x 1 def x /x 2 def x"), "1 2");
  EXPECT_EQ(ps.result("/x 1 def x currentdict /x undef x"), "1 !undefined");
  EXPECT_EQ(ps.result("/d 1 dict def d begin /y 5 def y end y"), "5 !undefined");
  EXPECT_EQ(ps.result("/z 1 def /d2 1 dict def d2 begin /z 2 def z end z"), "2 1");
  EXPECT_EQ(ps.result("/w 1 def { w /w 3 store w } exec"), "1 3");

  // restore brings back the old binding, also when it was cached.
  Context& ctx = ps.ctx();
  ps.result("/v 1 def v");
  auto save = ctx.vm_save();
  ASSERT_TRUE(save);
  EXPECT_EQ(ps.result("/v 2 def v"), "2");
  ASSERT_TRUE(ctx.vm_restore(save->index()));
  EXPECT_EQ(ps.result("v"), "1");

  // cleardictstack drops a dictionary whose binding was cached.
  EXPECT_EQ(ps.result("/d3 1 dict def d3 begin /u 4 def u cleardictstack u"), "4 !undefined");
}

TEST(Eval, ScannerGlue) {
  Ps ps;
  Context& ctx = ps.ctx();
  struct ScanCase {
    const char* text;
    std::size_t consumed;
  };
  // One white-space byte after a number or an executable name is consumed
  // with it; of CR LF only the CR.
  const ScanCase cases[] = {
      {"abc def", 4}, {"12\r\nx", 3}, {"1.5\tx", 4}, {"(s) x", 3}, {"/lit x", 4}, {"x", 1}, {"  x  ", 4},
      {"{1 {2}} x", 7}, {"[ x", 1},
  };
  for (const auto& c : cases) {
    const std::string_view t = c.text;
    auto r = eval::scan_token_from_bytes(ctx, std::span(reinterpret_cast<const std::uint8_t*>(t.data()), t.size()));
    ASSERT_TRUE(r && *r) << c.text;
    EXPECT_EQ((*r)->consumed, c.consumed) << c.text;
  }
  auto end = eval::scan_token_from_bytes(ctx, std::span<const std::uint8_t>());
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);

  auto nl = [](std::string_view s) {
    return eval::count_newlines(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  };
  EXPECT_EQ(nl("a\r\nb\rc\nd\fe"), 4u);
  EXPECT_EQ(nl("\n\r"), 2u);
  EXPECT_EQ(nl(""), 0u);

  // A name ending at CR LF: the CR goes with the name, the LF with the next
  // token, so the pair counts twice.
  const std::uint32_t before = ctx.line_count;
  EXPECT_EQ(ps.result("1\r\n2"), "1 2");
  EXPECT_EQ(ctx.line_count, before + 2);

  // The procedure readers always make ordinary executable arrays.
  ctx.packing = true;
  EXPECT_EQ(ps.result("{1 2}"), "{1 2}");
  EXPECT_TRUE(ctx.op_stack.peek().is(ObjType::Array));
  ctx.packing = false;
}

TEST(Eval, ProcedureNestingIsBounded) {
  Ps ps;
  const std::string deep_ok = std::string(eval::kMaxProcedureDepth, '{') + std::string(eval::kMaxProcedureDepth, '}');
  EXPECT_EQ(ps.run(deep_ok), kOk);
  EXPECT_EQ(ps.ctx().op_stack.size(), 1u);
  const std::string too_deep = std::string(eval::kMaxProcedureDepth + 1, '{');
  EXPECT_EQ(ps.result(too_deep), "!limitcheck");
  // From a file slot too.
  Context& ctx = ps.ctx();
  const std::string s = too_deep + " 1";
  const std::uint32_t slot = ctx.files.create_string_source(std::vector<std::uint8_t>(s.begin() + 1, s.end()));
  auto p = eval::stream_parse_procedure(ctx, slot);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), PsError::LimitCheck);
}

TEST(Eval, ParseAndExecFileNamesTheSlot) {
  Ps ps;
  Context& ctx = ps.ctx();
  const std::string text = "1 2";
  const std::size_t before = ctx.files.size();
  EXPECT_EQ(eval::parse_and_exec_file(ctx, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                      "/no/such/dir/job\xff.ps"),
            kOk);
  EXPECT_EQ(ps.stack(), "1 2");
  ASSERT_EQ(ctx.files.size(), before + 1);
  EXPECT_EQ(ctx.files.entry(static_cast<std::uint32_t>(before)).name, "/no/such/dir/job\xEF\xBF\xBD.ps");
}

// ---------------------------------------------------------------------------
// stop, exit, quit and the cancel flag

TEST(Eval, StopExitAndQuit) {
  Ps ps;
  const PsCase cases[] = {
      {"{ 1 stop 2 } stopped", "1 true"},
      {"{ 1 } stopped", "1 false"},
      {"{ stop } stopped { 5 } if", "5"},
      {"3 { 1 exit } loop 4", "3 1 4"},
      {"{ 1 { exit } stopped 2 exit } loop", "1 false 2 !invalidexit"},
      // With no loop and no stopped, exit empties the execution stack.
      {"exit 1", "!invalidexit"},
      {"{ exit } exec 1", "!invalidexit"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;

  // stop with no stopped ends the run and empties the execution stack.
  ps.ctx().op_stack.clear();
  EXPECT_EQ(ps.run("1 stop 2"), code(PsError::Stop));
  EXPECT_EQ(ps.stack(), "1");
  EXPECT_TRUE(ps.ctx().exec_stack.empty());

  // quit ends the run as a success and leaves the stacks.
  ps.ctx().op_stack.clear();
  EXPECT_EQ(ps.run("1 { 2 quit 3 } exec 4"), kOk);
  EXPECT_EQ(ps.stack(), "1 2");
  EXPECT_FALSE(ps.ctx().exec_stack.empty());
  ps.ctx().exec_clear();
}

TEST(Eval, ExitInsideStoppedReachesTheHandler) {
  // With the '{stop}' handlers: the invalidexit handler stops, and stopped
  // answers true.
  Ps ps(Ps::Options{.keep_errordict = true});
  EXPECT_EQ(ps.result("{ exit } stopped"), "/exit true");
}

TEST(Eval, StopPassesDictPopEntries) {
  Ps ps;
  Context& ctx = ps.ctx();
  const PsObject stop = proc(ps, "{ stop }");
  const PsObject d = ctx.new_dict(1);
  ctx.dict_stack.push_back(d.entity());
  const PsObject other = ctx.new_dict(1);
  ctx.exec_stack.push(PsObject::stopped());
  ctx.exec_stack.push(PsObject::dict_pop(d.entity()));
  ctx.exec_stack.push(PsObject::dict_pop(other.entity()));  // not on top: passed over
  ctx.exec_stack.push(stop);
  const std::uint64_t gen = ctx.dict_generation;
  EXPECT_EQ(eval::eval(ctx), kOk);
  EXPECT_EQ(ps.stack(), "true");
  EXPECT_EQ(ctx.dict_stack.size(), 3u);
  EXPECT_GT(ctx.dict_generation, gen);

  // Popped normally, a DictPop entry pops its dictionary too.
  ctx.op_stack.clear();
  ctx.dict_stack.push_back(d.entity());
  ctx.exec_stack.push(PsObject::dict_pop(d.entity()));
  ctx.exec_stack.push(PsObject::noop());
  EXPECT_EQ(eval::eval(ctx), kOk);
  EXPECT_EQ(ctx.dict_stack.size(), 3u);
}

// Data and the operators the loop performs itself keep the operand stack's
// top in the loop while a procedure runs: past the places the stack holds
// (256 at first) the stack grows, at its limit (500) the push fails, and
// handlers, loops and errors see every object pushed before them.
TEST(Eval, ProceduresFillTheOperandStackAsTheyWould) {
  const auto repeated = [](std::string_view word, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out.append(word).append(" ");
    return out;
  };
  const std::string ones = repeated("1", 300);
  const std::string dups = "1 " + repeated("dup", 299);
  const std::string adds = "1 " + repeated("1", 299) + repeated("add", 299);
  const std::string exchs = ones + "1 2 " + repeated("exch", 299) + "sub 1 eq count 301 eq and { clear 1 } if";
  struct Case {
    std::string program;
    const char* expected;
  };
  const Case cases[] = {
      // Literal pushes past the first buffer, then the handler of `count`.
      {"{ " + ones + "count 300 eq { clear 1 } if } exec", "1"},
      // The values of names likewise.
      {"/v 1 def { " + repeated("v", 300) + "count 300 eq { clear 1 } if } exec", "1"},
      // dup past the buffer is the handler's, which grows it.
      {"{ " + dups + "count 300 eq { clear 2 } if } exec", "2"},
      {"{ " + adds + "} exec", "300"},
      {"{ " + exchs + " } exec", "1"},
      // A loop round pushes its control value on the stack the procedure
      // left.
      {"{ " + ones + "0 1 3 { add } for count 300 eq exch 7 eq and { clear 1 } if } exec", "1"},
      {"{ 1 2 add " + repeated("2", 10) + "mul mul pop pop pop pop pop pop pop pop } exec", "3"},
      // Empty procedures chosen by if and ifelse, in the middle and at the
      // end of a procedure.
      {"{ true { } if 1 false { 2 } { } ifelse 3 true { } { 4 } ifelse } exec", "1 3"},
      // In tail position nothing is left of either.
      {"/e { 5 true { } { 6 } ifelse } def { e e countexecstack } exec", "5 5 0"},
      {"/e { 5 true { } { 6 } ifelse 7 } def { e countexecstack e } exec", "5 7 0 5 7"},
  };
  for (const auto& c : cases) {
    Ps ps;
    EXPECT_EQ(ps.result(c.program), c.expected) << c.program.substr(0, 60);
  }
  // At the limit a name's value fails to go on as a literal does.
  Ps literal, named;
  EXPECT_EQ(named.result("/v 1 def { " + repeated("v", 501) + "} exec"),
            literal.result("{ " + repeated("1", 501) + "} exec"));
}

// The rounds of for, repeat, loop and forall that follow a procedure's
// end run without going back to the loop: each gives what the round would,
// its entry stays on the execution stack between rounds, and the ends,
// exit and a full operand stack behave as in the loop.
TEST(Eval, LoopRoundsAfterAProcedureActAsTheLoopWould) {
  const auto ones = [](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out.append("1 ");
    return out;
  };
  const auto ones_result = [&](int n, std::string_view rest) { return ones(n) + std::string(rest); };
  struct Case {
    std::string program;
    std::string expected;
  };
  const Case cases[] = {
      {"{ 1 1 3 { } for } exec", "1 2 3"},
      {"{ 1.5 1 3.5 { } for } exec", "1.5 2.5 3.5"},
      {"{ 1 1 2.5 { } for } exec", "1.0 2.0"},
      {"{ 3 -1 1 { } for 0 1 0 { } for 1 2 0 { } for } exec", "3 2 1 0"},
      {"{ 2147483646 1 2147483647 { } for } exec", "2147483646 2147483647"},
      {"{ 1 1 5 { dup 3 eq { exit } if } for 9 } exec", "1 2 3 9"},
      {"{ (ab) { } forall [ 4 5 ] { } forall 2 { 7 } repeat 0 { 8 } repeat } exec", "97 98 4 5 7 7"},
      {"{ 1 { 1 add dup 4 ge { exit } if } loop } exec", "4"},
      {"{ 1 1 2 { pop countexecstack } for 5 } exec", "2 2 5"},
      {"{ 2 { 9 array execstack length } repeat 5 } exec", "2 2 5"},
      // Rounds of a loop nested in the body of another.
      {"{ 1 1 2 { 1 1 2 { } for } for } exec", "1 1 2 2 1 2"},
      // The body changed under a running loop is not seen: the record holds
      // its own view.
      {"/b { 1 } def { 3 { b /b { 2 } def } repeat } exec", "1 2 2"},
      // A full operand stack: the round that cannot push is the loop's
      // stackoverflow, which ends the loop, with the stack as the rounds
      // before left it; the rest of the procedure goes on (and finds the
      // stack full too).
      {"{ " + ones(496) + "0 1 5 { } for 7 } exec", ones_result(496, "0 1 2 3 !stackoverflow !stackoverflow")},
      {"/a [ 4 5 6 ] def { " + ones(498) + "a { } forall 7 } exec",
       ones_result(498, "4 5 !stackoverflow !stackoverflow")},
  };
  for (const auto& c : cases) {
    Ps ps;
    EXPECT_EQ(ps.result(c.program), c.expected) << c.program.substr(0, 60);
    EXPECT_EQ(ps.ctx().live_loop_count(), 0u) << c.program.substr(0, 60);
  }
}

TEST(Eval, CancelFlagEndsTheRunBeforeTheNextObject) {
  Ps ps;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  ps.ctx().cancel = flag;
  g_cancel = flag.get();
  add_op(ps, ".setcancel", op_set_cancel);
  EXPECT_EQ(ps.run("1 .setcancel 2"), code(PsError::Quit));
  EXPECT_EQ(ps.stack(), "1");
  // Also inside loops, whose rounds all pass through the loop; the Loop
  // entry found cancelled goes, and its record with it.
  ps.ctx().op_stack.clear();
  ps.ctx().exec_clear();
  flag->store(false);
  EXPECT_EQ(ps.run("5 { 1 .setcancel } loop"), code(PsError::Quit));
  EXPECT_EQ(ps.stack(), "5 1");
  EXPECT_TRUE(ps.ctx().exec_stack.empty());
  EXPECT_EQ(ps.ctx().live_loop_count(), 0u);
  // Procedures that call procedures, in tail position or not, never go
  // back to the loop on their own: the flag is still seen before the next
  // procedure runs.
  const char* const programs[] = {
      "/p { 1 .setcancel p } def p",
      "/p { 1 .setcancel p 2 } def p",
      "/p { 1 .setcancel 1 1 eq { p } if } def p",
      "/p { 1 .setcancel 1 1 eq { 3 } { 4 } ifelse 2 } def p",
      "/v 7 def /p { 1 .setcancel v 2 } def p",
      // A loop's next round after the body's end.
      "/p { 1 .setcancel } def { 3 { p } repeat } exec",
      "{ 1 1 3 { .setcancel } for } exec",
  };
  for (const char* p : programs) {
    ps.ctx().op_stack.clear();
    ps.ctx().exec_clear();
    flag->store(false);
    EXPECT_EQ(ps.run(p), code(PsError::Quit)) << p;
    EXPECT_EQ(ps.stack(), std::string_view(p).starts_with("/v") ? "1 7" : "1") << p;
  }
}

// ---------------------------------------------------------------------------
// Error dispatch

TEST(ErrorDispatch, HandlersGetTheCommand) {
  Ps ps(Ps::Options{.keep_errordict = true});
  // '{stop}' handlers: the command is pushed above the operands.
  EXPECT_EQ(ps.result("{ 1 0 idiv } stopped"), "1 0 /idiv true");
  EXPECT_EQ(ps.result("{ foo } stopped"), "/foo true");
  EXPECT_EQ(ps.result("{ 1 (x) add } stopped"), "1 (x) /add true");
  // The stop that ended the last handler left its name recorded, and a
  // scanner error, which has no command of its own, reports that.
  ps.ctx().op_stack.clear();
  EXPECT_EQ(ps.run("(abc"), code(PsError::Stop));
  EXPECT_EQ(ps.stack(), "/stop");
  // Without such a record the error's own name is the command.
  Ps fresh(Ps::Options{.keep_errordict = true});
  EXPECT_EQ(fresh.run("(abc"), code(PsError::Stop));
  EXPECT_EQ(fresh.stack(), "/syntaxerror");
}

TEST(ErrorDispatch, HandlerThatReturnsLetsTheProcedureGoOn) {
  Ps ps(Ps::Options{.keep_errordict = true});
  Context& ctx = ps.ctx();
  const PsObject h = proc(ps, "{ /seen exch def }");
  ctx.dicts.put(ctx.well_known_dicts.errordict, ctx.names.intern("undefined"), h);
  EXPECT_EQ(ps.result("{ 1 nosuchname 2 } exec seen"), "1 2 /nosuchname");
}

TEST(ErrorDispatch, MissingOrLiteralHandlersWriteAMessage) {
  Ps ps(Ps::Options{.keep_errordict = true});
  Context& ctx = ps.ctx();
  ctx.dicts.put(ctx.well_known_dicts.errordict, ctx.names.intern("typecheck"), PsObject::integer(5));
  EXPECT_EQ(ps.result("1 (x) add 7"), "1 (x) 7 !typecheck");
  ctx.dicts.remove(ctx.well_known_dicts.errordict, DictKey::name(ctx.names.intern("typecheck")));
  EXPECT_EQ(ps.result("true 1 if 8"), "true 1 8 !typecheck");
}

TEST(ErrorDispatch, AFullOperandStackMovesIntoOneArray) {
  Ps ps(Ps::Options{.keep_errordict = true});
  Context& ctx = ps.ctx();
  ctx.op_stack.set_limit(4);
  // No room for the command: the stack's contents move into one array, so
  // the handler runs (here '{stop}', which ends the run).
  EXPECT_EQ(ps.run("1 2 3 4 5 6"), code(PsError::Stop));
  EXPECT_FALSE(ctx.in_error_dispatch);
  ASSERT_EQ(ctx.op_stack.size(), 2u);
  EXPECT_TRUE(ctx.op_stack.at(0).is(ObjType::Array));
  EXPECT_EQ(ctx.op_stack.at(0).view_length(), 4u);
}

// A handler that fails runs its own handler, one inside another, up to the
// limit: there the run ends, with the error recorded in $error and the flag
// the job driver reads; the next run starts afresh. The marks below the
// handlers are not part of the stack programs see.
TEST(ErrorDispatch, HandlersFailingInsideOneAnotherEndTheRun) {
  Ps ps(Ps::Options{.keep_errordict = true});
  Context& ctx = ps.ctx();
  ctx.dicts.put(ctx.well_known_dicts.errordict, ctx.names.intern("undefined"), proc(ps, "{ pop nosuchname }"));
  EXPECT_NE(ps.run("nosuchname (not reached)"), vorn_core::kStatusOk);
  EXPECT_TRUE(ctx.handler_limit_reached);
  const auto dollar = [&](std::string_view key) {
    return ctx.dicts.get(ctx.well_known_dicts.dollar_error, ctx.names.intern(key));
  };
  ASSERT_TRUE(dollar("newerror"));
  EXPECT_TRUE(dollar("newerror")->as_bool());
  EXPECT_EQ(dollar("errorname"), PsObject::name(ctx.names.intern("undefined")));
  EXPECT_EQ(dollar("command"), PsObject::name(ctx.names.intern("nosuchname")));
  EXPECT_EQ(ctx.exec_stack.count_marks(FrameMark::ErrorHandler, 100), eval::kMaxHandlerNesting);
  ctx.op_stack.clear();
  ctx.exec_clear();
  EXPECT_EQ(ps.result("1 2 add"), "3");
  EXPECT_FALSE(ctx.handler_limit_reached);
  // A handler that returns takes its mark with it, however many errors; it
  // sees the file and the loop only.
  ctx.dicts.put(ctx.well_known_dicts.errordict, ctx.names.intern("undefined"), proc(ps, "{ pop countexecstack }"));
  EXPECT_EQ(ps.result("20 { nosuchname } repeat count"), "2 2 2 2 2 2 2 2 2 2 2 2 2 2 2 2 2 2 2 2 20");
  EXPECT_FALSE(ctx.handler_limit_reached);
  EXPECT_EQ(ctx.exec_stack.count_marks(FrameMark::ErrorHandler, 100), 0u);
}

// ---------------------------------------------------------------------------
// countexecstack and execstack

TEST(ExecStack, CountAndContents) {
  Ps ps;
  const PsCase cases[] = {
      // The file being executed goes back under its token when text follows.
      {"countexecstack", "0"},
      {"countexecstack 1", "1 1"},
      {"{ countexecstack } exec", "0"},
      {"{ countexecstack 1 pop } exec 2", "1 2"},
      {"1 { countexecstack } repeat", "1"},
      {"{ countexecstack } stopped", "1 false"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;

  define(ps, "buf", array_of(ps, 10));
  define(ps, "short", array_of(ps, 0));
  EXPECT_EQ(ps.result("{ buf execstack } exec"), "[]");
  EXPECT_EQ(ps.result("buf execstack 1 pop"), "[-file-]");
  EXPECT_EQ(ps.result("1 { buf execstack } repeat"), "[(-loop-)]");
  EXPECT_EQ(ps.result("{ buf execstack } stopped"), "[(-stopped-)] false");
  // A procedure that had to return to the loop shows as the rest of itself.
  EXPECT_EQ(ps.result("{ { buf execstack } exec 1 2 } exec"), "[{1 2}] 1 2");
  EXPECT_EQ(ps.result("short execstack 1"), "[] 1 !rangecheck");
  EXPECT_EQ(ps.result("{ short execstack } exec"), "[]");
  EXPECT_EQ(ps.result("5 execstack"), "5 !typecheck");
  EXPECT_EQ(ps.result("execstack"), "!stackunderflow");

  // Into a window of a larger array, starting at the window's first element.
  Context& ctx = ps.ctx();
  const PsObject big = array_of(ps, 10);
  define(ps, "win", big.subview(2, 5));
  ps.result("1 { win execstack } repeat");
  ASSERT_EQ(ctx.op_stack.size(), 1u);
  const PsObject got = ctx.op_stack.peek();
  EXPECT_EQ(got.view_offset(), big.view_offset() + 2);
  EXPECT_EQ(got.view_length(), 1u);
  EXPECT_TRUE(ctx.arrays.get_element(big.entity(), 2).is(ObjType::String));

  // A global array cannot take the rest of a local procedure; the labels
  // it receives are global strings.
  define(ps, "gbuf", array_of(ps, 3, true));
  EXPECT_EQ(ps.result("{ { gbuf execstack } exec 1 } exec"), "[null null null] 1 !invalidaccess");
  EXPECT_EQ(ps.result("{ gbuf execstack } exec"), "[]");
  EXPECT_EQ(ps.result("1 { gbuf execstack } repeat"), "[(-loop-)]");
  EXPECT_TRUE(ctx.arrays.get_element(ctx.op_stack.peek().entity(), 0).entity().is_global());

  // Read-only arrays are refused.
  PsObject ro = array_of(ps, 2);
  ro.set_access(attr::kReadOnly);
  define(ps, "ro", ro);
  EXPECT_EQ(ps.result("{ ro execstack } exec"), "[null null] !invalidaccess");
}

// ---------------------------------------------------------------------------
// Synchronous runs

TEST(ExecSync, Outcomes) {
  Ps ps(Ps::Options{.keep_errordict = true});
  Context& ctx = ps.ctx();
  const char* const texts[] = {"{ 1 2 add }", "{ 1 stop 2 }", "{ exit }", "{ { 1 stop } stopped }",
                               "{ { 1 exit } loop 2 }", "{ 1 0 idiv }"};
  std::map<std::string_view, PsObject> procs;
  for (const char* t : texts) procs[t] = proc(ps, t);
  ctx.exec_stack.push(PsObject::noop());  // something below the entry depth
  auto sync = [&](std::string_view text) {
    ctx.op_stack.clear();
    const Status s = ctx.exec_sync(procs.at(text));
    EXPECT_EQ(ctx.exec_stack.size(), 1u) << text;
    return s;
  };
  EXPECT_EQ(sync("{ 1 2 add }"), kOk);
  EXPECT_EQ(ps.stack(), "3");
  EXPECT_EQ(sync("{ 1 stop 2 }"), code(PsError::Stop));
  EXPECT_EQ(ps.stack(), "1");
  EXPECT_EQ(sync("{ exit }"), code(PsError::Exit));
  EXPECT_EQ(sync("{ { 1 stop } stopped }"), kOk);
  EXPECT_EQ(ps.stack(), "1 true");
  EXPECT_EQ(sync("{ { 1 exit } loop 2 }"), kOk);
  EXPECT_EQ(ps.stack(), "1 2");
  // Errors are dispatched inside; the '{stop}' handler comes back as Stop.
  EXPECT_EQ(sync("{ 1 0 idiv }"), code(PsError::Stop));
  EXPECT_EQ(ps.stack(), "1 0 /idiv");
  // An exit that meets a stopped first comes back as Exit, the entry kept.
  const PsObject p = procs.at("{ exit }");
  const std::size_t base = ctx.exec_stack.size();
  ctx.exec_stack.push(PsObject::stopped());
  EXPECT_EQ(eval::exec_sync(ctx, p), code(PsError::Exit));
  EXPECT_EQ(ctx.exec_stack.size(), base + 1);
  ctx.exec_clear();
}

TEST(ExecSync, QuitInsideEndsTheWholeRun) {
  Ps ps;
  add_op(ps, ".sync", op_sync);
  EXPECT_EQ(ps.run("{ 5 quit 6 } .sync 7"), kOk);
  EXPECT_EQ(ps.stack(), "5");
  ps.ctx().exec_clear();
  ps.ctx().op_stack.clear();
  // stop inside with no stopped: the operator gets Stop back, which the
  // outer loop then unwinds.
  EXPECT_EQ(ps.result("{ { 1 stop } .sync 2 } stopped"), "1 true");
  EXPECT_EQ(ps.result("1 { { 2 exit } .sync 3 } loop 4"), "1 2 4");
}

// Memory refused to an operator is the program's VMerror, also inside a
// synchronous run, never the end of the process.
TEST(Eval, RefusedMemoryIsAVMerror) {
  Ps ps;
  add_op(ps, ".alloc", [](Context&) -> Status { throw std::bad_alloc(); });
  add_op(ps, ".sync", op_sync);
  EXPECT_EQ(ps.run("2 .alloc 3"), kOk);
  EXPECT_EQ(ps.take_output(), "Error: VMerror\n");
  EXPECT_EQ(ps.stack(), "2 3");
  ps.ctx().op_stack.clear();
  EXPECT_EQ(ps.run("{ 4 .alloc 5 } .sync 6"), kOk);
  EXPECT_EQ(ps.take_output(), "Error: VMerror\n");
  EXPECT_EQ(ps.stack(), "4 5 6");
}

TEST(ExecSync, NestingIsBounded) {
  Ps ps;
  add_op(ps, ".sync", op_sync);
  // Each level runs the next through exec_sync without growing the
  // execution stack: only the nesting limit stops it.
  EXPECT_EQ(ps.run("/r { { r } .sync } def r 1"), kOk);
  EXPECT_EQ(ps.take_output(), "Error: limitcheck\n");
  EXPECT_EQ(ps.stack(), "1");
}

}  // namespace
