// Writes the tests' formula CMYK profile to a file, so that the page-speed
// benchmark can run the colour-managed pipeline on any machine.
#include <cstdio>

#include "graphics/icc_test_profiles.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_cmyk_profile OUT.icc\n");
    return 2;
  }
  vorn_test::CmykSpec spec;
  spec.a2b_grid = 17;
  const vorn_test::Bytes bytes = vorn_test::make_cmyk_profile(spec);
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) return 1;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok ? 0 : 1;
}
