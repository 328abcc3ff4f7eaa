/*
 * Prints the message to stderr, then aborts without returning or unwinding.
 */
#include "core/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace vorn_core {

void fatal(const char* what) {
  std::fprintf(stderr, "vorn: internal error: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace vorn_core
