#pragma once
// The window shell (SDL2, Dear ImGui and OpenGL 3) is a module of its own,
// loaded from the executable's folder only when the viewer runs: the other
// modes then start without SDL and the audio, display and codec libraries
// it brings. This is what the module and its loader agree on.

#include <string>

#include "viewer/sdl_shell.h"

namespace vorn_viewer::window_module {

// The module's file, next to the executable (or in ../lib/vorn beside
// the folder of an installed one).
inline constexpr const char* kFileName = "vorn_viewer_window.so";
// Its one entry: run_native's work; false with the reason set when no
// window can be made.
inline constexpr const char* kEntryName = "vorn_viewer_window_run";
using Entry = bool (*)(const NativeOptions& options, const FrameFn& frame, std::string& error);

}  // namespace vorn_viewer::window_module
