// Writes a CMYK profile made like the tests' own to the file named on the
// command line: CI puts it where the system CMYK profile is searched for,
// so that every run there shows whether a test depends on the machine
// having none. Its inks are weak, as a press's are: even full inks come out
// other than the plain formula's colours, black-point compensation or not.

#include <cstdio>

#include "graphics/icc_test_profiles.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE.icc\n", argv[0]);
    return 2;
  }
  const vorn_test::Bytes profile = vorn_test::make_cmyk_profile({.floor = 0.04, .ink_strength = 0.85});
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
