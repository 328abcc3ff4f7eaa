#pragma once
// Viewer mode as the driver starts it: its settings and entry points, without
// the records of the channels and threads (cli/viewer_mode.h).

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/icc_cli_config.h"
#include "core/page_selection.h"
#include "graphics/shared_types.h"

namespace vorn_viewer {
struct ViewerStart;
}  // namespace vorn_viewer

namespace vorn_cli {

// The window: runs on the calling thread until it is closed; answers the
// exit code.
using WindowRunner = std::function<int(vorn_viewer::ViewerStart start)>;

// Starts a thread; throws std::system_error when it cannot (as std::thread
// does). Tests put in one that fails.
using ThreadBody = std::move_only_function<void()>;
using ThreadSpawner = std::function<std::thread(ThreadBody body)>;

// Ends the whole process at once with a code (a job's .quitwithcode, an
// unreadable input file); called from the worker thread.
using ProcessEnder = std::function<void(int code)>;

struct ViewerModeSettings {
  std::vector<std::string> inputs;
  std::optional<double> dpi;             // --dpi
  std::optional<std::string> password;   // --password, for the command line's PDFs only
  std::optional<vorn_core::PageSelection> pages;  // --pages
  IccCliConfig icc;
  bool allow_file_writes = false;
  bool allow_file_reads = false;
  vorn_graphics::SharedBytes cmyk_profile;  // for the window
  bool no_aa = false;
  ThreadSpawner spawn;        // empty: std::thread
  ProcessEnder end_process;   // empty: flush the standard streams and _Exit
  // Tests: after the window returns, stop the threads and wait for them,
  // instead of leaving them to end with the process.
  bool join_threads = false;
};

struct ViewerModeResult {
  int exit_code = 0;
  // The threads may still be running: the caller must end the process
  // without running static destructors under them.
  bool threads_running = false;
};

// The whole of viewer mode: channels, threads, the wait for the first
// message, then the window. Without any page or password request to show
// (the inputs sent nothing) no window opens and the exit code is 0.
ViewerModeResult run_viewer_mode(ViewerModeSettings settings, const WindowRunner& window);

// The same with the desktop viewer's window.
ViewerModeResult run_viewer_mode(ViewerModeSettings settings);

}  // namespace vorn_cli
