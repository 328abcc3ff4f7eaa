#include "viewer/run_viewer.h"

#include <cstdio>

#include "viewer/sdl_shell.h"
#include "viewer/viewer.h"

namespace vorn_viewer {

std::expected<void, std::string> run_viewer(std::optional<double> explicit_dpi, std::optional<std::string> first_file,
                                            std::optional<std::pair<double, double>> page_size,
                                            vorn_graphics::SharedBytes system_icc, bool no_aa) {
  ViewerApp app(explicit_dpi, std::move(system_icc), no_aa);
  NativeOptions options;
  options.title = first_file ? view_geometry::window_title(*first_file) : std::string("vorn");
  options.inner_size = view_geometry::initial_window_size(page_size);
  options.app_name = "vorn";
  auto ran = run_native(options, [&app](GuiToolkit& ui) { app.update(ui); });
  if (!ran) std::fprintf(stderr, "Failed to start viewer: %s\n", ran.error().c_str());
  return ran;
}

}  // namespace vorn_viewer
