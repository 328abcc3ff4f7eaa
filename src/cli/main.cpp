#include <cstdio>
#include <cstring>
#include <string_view>

#include "cli/help.h"

int main(int argc, char** argv) {
  if (argc >= 2) {
    const std::string_view first = argv[1];
    if (first == "-h" || first == "-?" || first == "--help") {
      const std::string_view h = vorn_cli::help_text();
      std::fwrite(h.data(), 1, h.size(), stdout);
      return 0;
    }
    if (first == "-V" || first == "--version") {
      std::printf("%.*s\n", static_cast<int>(vorn_cli::kVersionLine.size()),
                  vorn_cli::kVersionLine.data());
      return 0;
    }
  }
  std::fputs("Error: the interpreter is not built yet; only --help and --version work\n", stderr);
  return 1;
}
