#pragma once
// The viewer's entry: opens the window and runs the GUI loop on the
// calling thread until the window closes.

#include "viewer/channels.h"

namespace vorn_viewer {

// Answers the exit code: 0 once the window has been closed. When no window
// can be made (no display, no OpenGL) it writes "Failed to start viewer:
// {reason}" to standard error and answers 1.
[[nodiscard]] int run_viewer(ViewerStart start);

}  // namespace vorn_viewer
