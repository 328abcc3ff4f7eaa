// The viewer's window on its own, for the window tests:
//   viewer_window_probe [--file <path>] [--page-size <w> <h>]
// Opens the window with no page to show, and ends as the viewer does.
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "viewer/run_viewer.h"

int main(int argc, char** argv) {
  std::optional<std::string> file;
  std::optional<std::pair<double, double>> page_size;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--file") == 0 && i + 1 < argc) {
      file = argv[++i];
    } else if (std::strcmp(argv[i], "--page-size") == 0 && i + 2 < argc) {
      page_size = std::pair{std::atof(argv[i + 1]), std::atof(argv[i + 2])};
      i += 2;
    } else {
      return 2;
    }
  }
  auto ran = vorn_viewer::run_viewer(std::nullopt, file, page_size, nullptr, false);
  return ran ? 0 : 1;
}
