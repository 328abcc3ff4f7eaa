#pragma once
// A ready interpreter made by create_context over test streams: standard
// input from a given text, standard output (and the interpreter's text
// output, which shares it) into a temporary file that the test reads back.
// Built once in the command-line tests' support library; a test that reads
// the Context's sub-states includes their headers.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/context_core.h"

namespace vorn_test {

class StartedPs {
 public:
  explicit StartedPs(std::string_view stdin_text = {});
  ~StartedPs();
  StartedPs(const StartedPs&) = delete;
  StartedPs& operator=(const StartedPs&) = delete;

  vorn_core::Context& ctx() { return ctx_; }
  vorn_core::Status run(std::string_view text);

  // Everything written to standard output since the last call.
  std::string take_output();

  // Runs the text and answers what it printed.
  std::string output_of(std::string_view text);

 private:
  vorn_core::Context make(std::string_view stdin_text);

  int out_fd_ = -1;
  std::size_t seen_ = 0;
  vorn_core::Context ctx_;
};

}  // namespace vorn_test
