#include <string>
#include <vector>

#include "cli/driver.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return vorn_cli::driver::run_main(args);
}
