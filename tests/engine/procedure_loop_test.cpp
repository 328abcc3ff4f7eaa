// The procedure loop against the top level: random programs of numbers,
// variables (values and procedures, redefined and shadowed while they run),
// stack operators, comparisons, if, ifelse, repeat and nested procedures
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
    static const char* const kOperators[] = {"add", "sub", "mul", "dup", "exch", "pop",    "1 index", "2 copy",
                                             "lt",  "eq",  "not", "gt",  "neg",  "length", "cvx",     "exec"};
    switch (pick(depth > 2 ? 5 : 9)) {
      case 0: return std::to_string(static_cast<int>(pick(7)) - 2);
      case 1: return kNames[pick(6)];
      case 2: return kOperators[pick(16)];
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
constexpr const char* kDefinitions = "/v 5 def /t true def /n null def /p {1 add} def /q {t {2} {3} ifelse} def /w {} def ";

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

// A literal that finds the operand stack full is reported as the top level
// reports it, and the rest of its procedure runs after the handler, as it
// does after any other error: the loop used to drop that rest.
TEST(ProcedureLoop, RunsOnAfterALiteralOverflowsTheStack) {
  EXPECT_EQ(run("{ 500 {2} repeat 1 clear 7 } exec"), "7 !stackoverflow");
  for (const char* body : {"499 {2} repeat -3 -3 -3", "499 {2} repeat {1} -3 -3", "498 {2} repeat {1} -3 -3 true",
                           "499 {2} repeat { { -3 } if -3 -3 -3 } -3 -3 -3 -3 count"}) {
    const std::string top = run(body);
    EXPECT_EQ(run(std::string("{ ") + body + " } exec"), top) << body;
    EXPECT_EQ(run(std::string("/r { ") + body + " } def r"), top) << body;
  }
}

}  // namespace procedure_loop
}  // namespace
