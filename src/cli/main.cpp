#include <string>
#include <vector>

#include "cli/driver.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  vorn_cli::driver::end_process(vorn_cli::driver::run_main(args));
}
