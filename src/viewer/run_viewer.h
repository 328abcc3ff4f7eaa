#pragma once
// The viewer's entry: opens the window and runs the GUI loop on the
// calling thread until the window closes.

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "graphics/shared_types.h"

namespace vorn_viewer {

// Returns when the window has been closed. When no window can be made (no
// display, no OpenGL) it writes "Failed to start viewer: {reason}" to
// standard error and returns the reason; the caller ends with a failure
// status.
[[nodiscard]] std::expected<void, std::string> run_viewer(std::optional<double> explicit_dpi,
                                                          std::optional<std::string> first_file,
                                                          std::optional<std::pair<double, double>> page_size,
                                                          vorn_graphics::SharedBytes system_icc, bool no_aa);

}  // namespace vorn_viewer
