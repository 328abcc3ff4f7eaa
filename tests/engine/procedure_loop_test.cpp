// The procedure loop against the top level: random programs of numbers,
// variables (values and procedures, redefined and shadowed while they run),
// stack, arithmetic, logic and array and string operators, comparisons, if,
// ifelse, repeat and nested procedures
// leave the same stacks and errors whether their objects run one by one at
// the top level or as the elements of a procedure, bound or not.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ops/ps_test_util.h"

namespace {
namespace procedure_loop {

class Program {
 public:
  explicit Program(std::uint64_t seed) : state_(seed) {}

  std::string body(int depth, int length) {
    std::string out;
    for (int i = 0; i < length; ++i) {
      out += element(depth);
      out += ' ';
    }
    return out;
  }

 private:
  std::uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  unsigned pick(unsigned n) { return static_cast<unsigned>(next() % n); }

  std::string element(int depth) {
    static const char* const kNames[] = {"v", "t", "n", "p", "q", "w"};
    static const char* const kOperators[] = {
        "add",      "sub",       "mul",    "dup",      "exch",    "pop",       "1 index",    "2 copy", "lt",
        "eq",       "not",       "gt",     "neg",      "length",  "cvx",       "exec",       "le",     "ge",
        "and",      "or",        "xor",    "abs",      "idiv",    "mod",       "cvi",        "ne",     "3 1 roll",
        "2 -1 roll", "0 copy",   "/v load", "/x load", "a 1 get", "s 2 get",   "a 0 v put",  "s 1 66 put",
        "a length", "2 index",   "-1 index", "get",    "put",     "a 3 get",   "a 5 t put",  "s 0 v put"};
    constexpr unsigned kOperatorCount = sizeof kOperators / sizeof kOperators[0];
    switch (pick(depth > 2 ? 5 : 9)) {
      case 0: return std::to_string(static_cast<int>(pick(7)) - 2);
      case 1: return kNames[pick(6)];
      case 2: return kOperators[pick(kOperatorCount)];
      case 3: return pick(2) ? "true" : "1.5";
      case 4: {
        // A variable redefined or stored to while procedures read it.
        static const char* const kChanges[] = {"/v 7 def", "/t false def", "/n 2 store", "/p {3} def",
                                               "/w {dup} def", "/v /t load def"};
        return kChanges[pick(6)];
      }
      case 5: return "{ " + body(depth + 1, 1 + static_cast<int>(pick(4))) + "} if";
      case 6:
        return "{ " + body(depth + 1, 1 + static_cast<int>(pick(3))) + "} { " +
               body(depth + 1, 1 + static_cast<int>(pick(3))) + "} ifelse";
      case 7: return "2 { " + body(depth + 1, 1 + static_cast<int>(pick(4))) + "} repeat";
      default:
        // A dictionary that shadows a variable for a while.
        return "1 dict begin /v 11 def " + body(depth + 1, 1 + static_cast<int>(pick(3))) + "end";
    }
  }

  std::uint64_t state_;
};

// The definitions every run starts from: values of each kind the loop
// pushes itself (a number, true, null) and procedures it calls.
constexpr const char* kDefinitions =
    "/v 5 def /t true def /n null def /p {1 add} def /q {t {2} {3} ifelse} def /w {} def /a [1 2 3] def "
    "/s (abc) def ";

std::string run(const std::string& text) {
  vorn_test::Ps ps;
  return ps.result(std::string(kDefinitions) + text);
}

// Bound procedures left on the stack show their operators as operators.
std::string unbound(std::string shown) {
  for (std::size_t at; (at = shown.find("--")) != std::string::npos;) shown.erase(at, 2);
  return shown;
}

TEST(ProcedureLoop, RunsProgramsAsTheTopLevelDoes) {
  for (std::uint64_t seed = 1; seed <= 600; ++seed) {
    Program program(seed * 0x9E3779B97F4A7C15u);
    const std::string body = program.body(0, 12);
    const std::string top = run(body);
    EXPECT_EQ(run("{ " + body + "} exec"), top) << body;
    EXPECT_EQ(unbound(run("{ " + body + "} bind exec")), top) << body;
    // The same procedure called through a name, twice, so that the names
    // it meets have their values cached by the first call.
    EXPECT_EQ(run("/r { " + body + "} def r"), top) << body;
    const std::string twice = run(body + " clear " + body);
    EXPECT_EQ(run("/r { " + body + "} def r clear r"), twice) << body;
  }
}

// The operators the loop performs itself, in their common case and at
// each edge where the handler takes over (results that are no integer,
// missing or wrong operands, access, ranges, writes a save must undo,
// global arrays, a full stack), leave what the top level leaves, run in a
// procedure, bound, or through a name.
TEST(ProcedureLoop, OperatorsTheLoopPerformsActAsTheirHandlers) {
  const char* const kCases[] = {
      "3 4 le 4 3 le 3 3 le 3 4 ge 4 3 ge 3.5 4 le (a) (b) ge",
      "true not false not 5 not -1 not 1.5 not not",
      "true false and true true or true false xor 12 10 and 12 10 or 12 10 xor true 1 and 1 and",
      "5 neg -2147483648 neg 0 neg 2.5 neg -5 abs 5 abs -2147483648 abs (x) abs",
      "7 2 idiv -7 2 idiv -2147483648 -1 idiv 7 0 idiv 7.0 2 idiv",
      "3 cvi 3.7 cvi (12) cvi cvi",
      "1 2 3 0 index 2 index 4 index 1 2 -1 index 9 index /x index",
      "1 2 3 2 copy 0 copy 3 copy 5 copy -1 copy (s) copy 1.0 copy copy",
      "1 2 3 4 3 1 roll 4 -1 roll 4 0 roll 0 5 roll 1 2 3 3 -7 roll 9 1 roll 2 (x) roll 1.0 1 roll",
      "[1 2 3] length (abcd) length [] length << /k 1 >> length /name length 5 length",
      "[5 6 7] 1 get (AB) 1 get [5] 5 get [5] -1 get [5] 0.0 get (x) readonly 0 get (x) noaccess 0 get",
      "<< /k 9 >> /k get 5 0 get [1 2] cvx 0 get",
      "/a [1 2 3] def a 0 9 put a 0 get /s (abc) def s 1 66 put s a 3 9 put a -1 9 put s 0 256 put "
      "s 0 -1 put s 0 (x) put a readonly 0 1 put 5 0 1 put a 1.0 7 put a",
      "/a [1 2] def save a 0 9 put a 0 get exch restore a 0 get",
      "/s (ab) def save s 0 88 put s 0 get exch restore s 0 get",
      "true setglobal /g 2 array def false setglobal g 0 5 put g 1 [1] put g",
      "/v 5 def /v load /nosuch load (v) load 5 load",
      "{1 2} exec [3] exec (4 5) cvx exec /v cvx exec 6 exec {} exec",
      "497 { 0 } repeat 1 index 3 copy 2 copy clear count",
      // Procedures written in front of the if or ifelse that takes them.
      "true {1} {2} ifelse false {1} {2} ifelse true {3} if false {4} if true {} if false {} {} ifelse",
      "1 {2} {3} ifelse {2} {3} ifelse (x) {5} if true {1} [2] ifelse true [1] {2} ifelse true {1} 3 ifelse",
      "/myif /if load def /myelse /ifelse load def true {5} myif false {6} {7} myelse",
      "497 { 0 } repeat true {1} {2} ifelse count 498 { 0 } repeat false {1} {2} ifelse count",
      "true { true {1} {2} ifelse } { 3 } ifelse { 4 } true { 5 } if",
  };
  for (const char* body : kCases) {
    const std::string top = run(body);
    EXPECT_EQ(run(std::string("{ ") + body + " } exec"), top) << body;
    EXPECT_EQ(unbound(run(std::string("{ ") + body + " } bind exec")), top) << body;
    EXPECT_EQ(run(std::string("/r { ") + body + " } def r"), top) << body;
  }
}

// Procedures in front of names that are not the if and ifelse operators
// (any more) are pushed as the names' own procedures take them.
TEST(ProcedureLoop, ProceduresBeforeOtherIfAndIfelseArePushed) {
  const std::string redefined = "/ifelse { pop pop pop 8 } def /if { pop pop 9 } def ";
  const std::string body = "true {1} {2} ifelse true {1} if";
  const std::string top = run(redefined + body);
  EXPECT_EQ(top, "8 9");
  EXPECT_EQ(run(redefined + "{ " + body + " } exec"), top);
  EXPECT_EQ(run(redefined + "{ " + body + " } bind exec"), top);
  EXPECT_EQ(run(redefined + "/r { " + body + " } def r"), top);
}

// A literal that finds the operand stack full is reported as the top level
// reports it, and the rest of its procedure runs after the handler, as it
// does after any other error: the loop used to drop that rest. An integer
// that the arithmetic behind it takes with the top finds the stack full
// too, though the loop performs the two as one.
TEST(ProcedureLoop, RunsOnAfterALiteralOverflowsTheStack) {
  EXPECT_EQ(run("{ 500 {2} repeat 1 clear 7 } exec"), "7 !stackoverflow");
  for (const char* body : {"499 {2} repeat -3 -3 -3", "499 {2} repeat {1} -3 -3", "498 {2} repeat {1} -3 -3 true",
                           "499 {2} repeat { { -3 } if -3 -3 -3 } -3 -3 -3 -3 count",
                           // an integer that the operator behind it takes with the top
                           "499 {2} repeat 7 1 add", "499 {2} repeat 7 3 lt", "498 {2} repeat 7 1 add 5"}) {
    const std::string top = run(body);
    EXPECT_EQ(run(std::string("{ ") + body + " } exec"), top) << body;
    EXPECT_EQ(unbound(run(std::string("{ ") + body + " } bind exec")), top) << body;
    EXPECT_EQ(run(std::string("/r { ") + body + " } def r"), top) << body;
  }
}

}  // namespace procedure_loop
}  // namespace
