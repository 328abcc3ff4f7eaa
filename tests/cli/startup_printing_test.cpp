// The printing procedures of the start-up program: the == text forms, the
// 120-column wrap, =, =only, =print, ==only and the stack listings.

#include <gtest/gtest.h>

#include <string>

#include "cli/startup_harness.h"

namespace {

using vorn_test::StartedPs;

// Shared by the tests that call it and built on first use. Operands and definitions outlive a
// test, so callers run clear first.
StartedPs& printing_ps() {
  static StartedPs ps;
  return ps;
}

struct PrintCase {
  std::string program;
  std::string output;
};

// Each element is followed by a space, and a closing bracket first steps back over it with \b: [1
// 2] comes out as "[1 2 \b] ". Empty arrays have no such space and so no \b. In strings, control
// bytes are escaped but parentheses and backslashes are written bare.
TEST(StartupPrinting, Forms) {
  const PrintCase cases[] = {
      {"[1 (x) /n {add}] ==", "[1 (x) /n {add \b} \b] \n"},
      {"[] == {} ==", "[] \n{} \n"},
      {"(tab\\there) ==", "(tab\\there) \n"},
      {"<c8 00 0a 0c 0d 7f 1f> ==", "(\\310\\000\\n\\f\\r\\177\\037) \n"},
      {"(a\\(b\\)c\\\\) ==", "(a(b)c\\) \n"},
      {"userdict == 5 dict ==", "<<-userdict->> \n<<-->> \n"},
      {"/add load == /x == /x cvx == 1.5 == -7 == true ==", "--add-- \n/x \nx \n1.5 \n-7 \ntrue \n"},
      {"mark == << == null == save == (%stdin) (r) file == .nextfid ==",
       "-mark- \n-mark- \n-null- \n-savelevel- \n-filestream- \n-fontid- \n"},
      {"(s) noaccess == [1] noaccess ==", "-string- \n-packedarray- \n"},
      {"[1 [2 [3]]] ==", "[1 [2 [3 \b] \b] \b] \n"},
      {"{1 2} cvlit ==only (|) print", "[1 2 \b] |"},
      {"(abc) = 42 = /n = [1 2] =", "abc\n42\nn\n--nostringval--\n"},
      {"(abc) =only 7 =only", "abc7"},
      {"(abc) =print 7 =print", "abc7"},
      {"1 2 3 pstack count ==", "3 \n2 \n1 \n3 \n"},
      {"(a) /b 3 stack clear", "3\nb\na\n"},
      {"1 (x) ppstack clear", "\n** Operand Stack **\n-----------------\n(x) \n1 \n\n"},
  };
  StartedPs& ps = printing_ps();
  for (const PrintCase& c : cases) {
    EXPECT_EQ(ps.run("clear"), vorn_core::kStatusOk);
    EXPECT_EQ(ps.output_of(c.program), c.output) << c.program;
  }
}

TEST(StartupPrinting, Wrap) {
  StartedPs& ps = printing_ps();
  EXPECT_EQ(ps.run("clear"), vorn_core::kStatusOk);
  // "(" and 119 bytes fill the 120 columns; the next byte wraps
  const std::string a130(130, 'a');
  // The loop puts 97, the letter a, at indexes 0 to 129; each dup keeps the string for the next
  // round, and the final pop removes the spare copy.
  EXPECT_EQ(ps.output_of("130 string dup 0 1 129 { 97 put dup } for pop =="),
            "(" + a130.substr(0, 119) + "\n " + a130.substr(119) + ") \n");
  // an escape is never split from its backslash
  EXPECT_EQ(ps.output_of("120 string dup 0 1 118 { 97 put dup } for pop dup 119 10 put =="),
            "(" + std::string(119, 'a') + "\n \\n) \n");
  // numbers wrap as whole words
  std::string ints;
  std::string expected = "[";
  // Column 1 is already taken by the opening bracket.
  int col = 1;
  // Works out the expected wrap step by step. A number and its space take 5 columns, so the 24th
  // number starts at column 116 and ends at exactly 120. Its space no longer fits and moves to the
  // next line, where the other 16 numbers follow.
  for (int i = 0; i < 40; ++i) {
    ints += "1000 ";
    const int w = 4;
    if (col + w > 120) {
      expected += "\n ";
      col = 0;
    }
    expected += "1000";
    col += w;
    if (col + 1 > 120) {
      expected += "\n ";
      // The space that opens a continuation line is not counted, so the column restarts at 0.
      col = 0;
    }
    expected += " ";
    col += 1;
  }
  expected += "\b] \n";
  EXPECT_EQ(ps.output_of("[" + ints + "] =="), expected);
}

// With nothing to print, the procedures report a stackunderflow at once
// and raise nothing.
TEST(StartupPrinting, EmptyStack) {
  StartedPs ps;
  const std::string names[] = {"==", "==only", "="};
  for (const std::string& n : names) {
    EXPECT_EQ(ps.run("clear"), vorn_core::kStatusOk);
    // stopped pushes false when no error was raised, so the output must end in "false" although an
    // error message was printed before it.
    const std::string out = ps.output_of("{ " + n + " } stopped ==");
    EXPECT_TRUE(out.starts_with("\n%%[ Error: stackunderflow; OffendingCommand: " + n + " ]%%\n")) << out;
    EXPECT_TRUE(out.ends_with("false \n")) << out;
  }
}

// Here the error is raised, unlike with an empty stack. The final 3 shows that the dictionary
// stack is back to its three permanent dictionaries, with nothing left on it by the failed
// printing.
TEST(StartupPrinting, Unprintable) {
  StartedPs ps;
  EXPECT_EQ(ps.output_of("{ gstate == } stopped == $error /errorname get == countdictstack =="),
            "true \n/undefined \n3 \n");
}

}  // namespace
