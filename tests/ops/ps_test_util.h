#pragma once
// Running PostScript text in tests and checking what it leaves.
//
//   vorn_test::Ps ps;                    // interpreter with every operator
//   ps.run("1 2 add");                   // status of the run
//   EXPECT_EQ(ps.stack(), "3");          // operand stack, bottom first
//   EXPECT_EQ(ps.result("1 0 idiv"), "1 0 !undefinedresult");
//
// By default errordict is empty, so an error writes "Error: <name>" and the
// program goes on: result() shows the operand stack followed by one
// "!<name>" per error, which makes tables of cases compact. Ps::Options
// keeps the '{stop}' handlers of a fresh table instead, or the start-up
// mode on.
//
// Text forms of stack objects: 5, 2.5, 3.0 (reals always show a point or an
// exponent), true, /lit, exe, (str), [1 2], {1 2}, <<>> for a dictionary,
// -mark-, -dictmark-, null, --add-- for an operator, -file-, -save-, and
// -<type>- for the rest.

#include <memory>
#include <string>
#include <string_view>

#include "core/context_fwd.h"

namespace vorn_core {
class PsObject;
}  // namespace vorn_core

namespace vorn_test {

// The interpreter, its system dictionary and its output are built once in
// the tests' support library: a test that reads the Context through ctx()
// includes the headers of what it reads.
class Ps {
 public:
  struct Options {
    bool keep_errordict = false;  // keep the '{stop}' handlers
    bool startup_mode = false;    // def and store skip their checks
    // Operator tests read their scratch files wherever the temporary
    // folder is; the limit on what documents may read is tested with it off.
    bool allow_file_reads = true;
  };

  Ps();
  explicit Ps(Options opt);
  Ps(Ps&& other) noexcept;
  Ps& operator=(Ps&& other) noexcept;
  ~Ps();

  vorn_core::Context& ctx() { return *ctx_; }

  // Calls the handler systemdict's operator of that name has, directly
  // (for states no program can reach, such as an empty dictionary stack).
  vorn_core::Status call(std::string_view op_name);

  // Runs the text; the stacks stay as the run left them.
  vorn_core::Status run(std::string_view text);

  // Clears the operand and execution stacks, runs the text, and answers the
  // operand stack followed by " !name" for every "Error: name" line
  // written.
  std::string result(std::string_view text);

  // The operand stack, bottom first, space-separated.
  std::string stack() const;

  // What the interpreter wrote since the last call.
  std::string take_output();

  std::string show(const vorn_core::PsObject& o, int depth = 0) const;

  static std::string real_text(double v);

 private:
  struct Output;
  std::unique_ptr<vorn_core::Context> ctx_;
  std::unique_ptr<Output> output_;
};

// One row of a table of programs and what they leave (see Ps::result).
struct PsCase {
  const char* program;
  const char* expected;
};

}  // namespace vorn_test
