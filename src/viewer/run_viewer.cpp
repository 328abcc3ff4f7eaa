/*
 * Turns the start data into window options, then lets the shell call the app's update once a frame
 * until the window closes; a window that cannot start gives exit code 1.
 */
#include "viewer/run_viewer.h"

#include <cstdio>

#include "viewer/sdl_shell.h"
#include "viewer/viewer.h"

namespace vorn_viewer {

int run_viewer(ViewerStart start) {
  NativeOptions options;
  options.title = start.first_path ? view_geometry::window_title(*start.first_path) : std::string("vorn");
  options.inner_size = view_geometry::initial_window_size(start.initial_page_size);
  options.app_name = "vorn";
  ViewerApp app(std::move(start.messages), std::move(start.ends), start.dpi, std::move(start.cmyk_profile),
                start.no_aa);
  // The callback borrows app, which outlives this call.
  const auto ran = run_native(options, [&app](GuiToolkit& ui) { app.update(ui); });
  if (!ran) {
    std::fprintf(stderr, "Failed to start viewer: %s\n", ran.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace vorn_viewer
