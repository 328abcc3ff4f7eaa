#pragma once
// The whole run of the executable: the environment, the first-argument
// words, the options and their checks, the worker pool, the page selection
// and one mode.

#include <span>
#include <string>

namespace vorn_cli::driver {

// The process arguments (the program name first); answers the exit code.
int run_main(std::span<const std::string> argv);

// Drops WAYLAND_DISPLAY when DISPLAY is set too (both valid UTF-8), so that
// windows open through X11.
void adjust_environment();

}  // namespace vorn_cli::driver
