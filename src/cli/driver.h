#pragma once
// The whole run of the executable: the environment, the first-argument
// words, the options and their checks, the worker pool, the page selection
// and one mode.

#include <span>
#include <string>

namespace vorn_cli::driver {

// The process arguments (the program name first); answers the exit code.
int run_main(std::span<const std::string> argv);

// Ends the process after run_main with its exit code: what the standard
// streams still hold is written, and nothing else is torn down.
[[noreturn]] void end_process(int code);

// Drops WAYLAND_DISPLAY when DISPLAY is set too (both valid UTF-8), so that
// windows open through X11.
void adjust_environment();

}  // namespace vorn_cli::driver
