// The viewer's window on its own, for the window tests:
//   viewer_window_probe [--file <path>] [--page-size <w> <h>] [--page <w> <h> <dpi>]
// Opens the window as viewer mode does, with one blank page of w x h pixels
// at dpi to show when --page is given and nothing otherwise, and ends as the
// viewer does.
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "common/channel.h"
#include "viewer/channels.h"
#include "viewer/run_viewer.h"

int main(int argc, char** argv) {
  vorn_viewer::ViewerStart start;
  std::optional<vorn_viewer::PageMsg> page;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--file") == 0 && i + 1 < argc) {
      start.first_path = argv[++i];
    } else if (std::strcmp(argv[i], "--page-size") == 0 && i + 2 < argc) {
      start.initial_page_size = std::pair{std::atof(argv[i + 1]), std::atof(argv[i + 2])};
      i += 2;
    } else if (std::strcmp(argv[i], "--page") == 0 && i + 3 < argc) {
      page.emplace();
      page->width = static_cast<std::uint32_t>(std::atoi(argv[i + 1]));
      page->height = static_cast<std::uint32_t>(std::atoi(argv[i + 2]));
      page->dpi = std::atof(argv[i + 3]);
      i += 3;
    } else {
      return 2;
    }
  }
  auto channels = vorn_viewer::create_channels();
  auto viewer = vorn_common::unbounded_channel<vorn_viewer::ViewerMsg>();
  if (page) (void)viewer.sender.send(std::move(*page));
  start.messages = std::move(viewer.receiver);
  start.ends = std::move(channels.window);
  // viewer.sender and the other ends stay open: more pages could come.
  return vorn_viewer::run_viewer(std::move(start));
}
