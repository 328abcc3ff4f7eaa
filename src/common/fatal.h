#pragma once
// Ends the process on a state that correct callers can never produce (a bad
// store handle, a pop from an empty stack). Bad input never gets here: the
// operators check it first and answer a PostScript error.

#include <cstdio>
#include <cstdlib>

namespace vorn_common {

[[noreturn]] inline void fatal(const char* what) {
  std::fprintf(stderr, "vorn: internal error: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace vorn_common
