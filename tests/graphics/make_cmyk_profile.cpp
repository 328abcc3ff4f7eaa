// Writes the test suite's CMYK profile to the file named on the command
// line: CI puts it where the system CMYK profile is searched for, so that
// every run there shows whether a test depends on the machine having none.

#include <cstdio>

#include "graphics/icc_test_profiles.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE.icc\n", argv[0]);
    return 2;
  }
  const vorn_test::Bytes profile = vorn_test::make_cmyk_profile();
  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = std::fwrite(profile.data(), 1, profile.size(), out) == profile.size();
  if (std::fclose(out) != 0 || !written) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
