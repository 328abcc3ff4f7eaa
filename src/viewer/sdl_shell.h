#pragma once
// The native window: SDL2 with Dear ImGui over OpenGL 3, running the GUI
// loop on the calling thread and handing every frame to the application
// through GuiToolkit. It lives in the window module (window_module.h),
// which run_native loads the first time it is called.

#include <expected>
#include <functional>
#include <string>

#include "viewer/gui_toolkit.h"

namespace vorn_viewer {

struct NativeOptions {
  std::string title;
  Vec2 inner_size;          // points
  std::string app_name;
  Color clear_color{12, 12, 12, 180};
};

using FrameFn = std::function<void(GuiToolkit&)>;

// Opens the window and calls `frame` once per frame until the window is
// closed by the user or by GuiToolkit::close. The error is the shell's own
// text when no window can be made (no display, no OpenGL), or says why the
// window module cannot be loaded.
[[nodiscard]] std::expected<void, std::string> run_native(const NativeOptions& options, const FrameFn& frame);

}  // namespace vorn_viewer
