#pragma once
// Viewer mode on the interpreter side: the start-up on the main thread and
// the three threads that feed the window. The worker owns the interpreter
// and turns input files (and later dropped files) into pages; the forwarder
// numbers the pages and turns job boundaries into job messages; the relay
// hands the messages on to the window's channel once the window runs. The
// threads share nothing but channels and the cancel flag.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cli/icc_cli_config.h"
#include "cli/job_loop.h"
#include "cli/viewer_mode_settings.h"
#include "common/channel.h"
#include "core/page_selection.h"
#include "viewer/channels.h"

namespace vorn_core {
class Context;
}  // namespace vorn_core
namespace vorn_graphics {
class IccCache;
class OutputDevice;
}  // namespace vorn_graphics

namespace vorn_cli {

namespace viewer_mode {

// The viewer's initial page size in points: the bounding box of the first
// input when its name ends in ".eps" or ".epsf" (any case) and the box has
// a positive width and height.
std::optional<std::pair<double, double>> initial_page_size(const std::vector<std::string>& inputs);

// Every device setpagedevice asks for in viewer mode: pages leave the
// interpreter as display lists, so nothing is drawn here.
std::unique_ptr<vorn_graphics::OutputDevice> make_null_device(std::uint32_t width, std::uint32_t height);

// Numbers the pages of each job from 1 and turns boundaries into job
// messages; returns when the page channel is disconnected.
void run_forwarder(vorn_common::Receiver<vorn_viewer::PageTuple> pages,
                   vorn_common::Sender<vorn_viewer::ViewerMsg> messages);

// Moves every message on, in order; returns when either side is gone.
void run_relay(vorn_common::Receiver<vorn_viewer::ViewerMsg> from, vorn_common::Sender<vorn_viewer::ViewerMsg> to);

// What the interpreter worker runs with.
struct WorkerEnv {
  std::optional<double> dpi;
  vorn_viewer::WorkerEnds ends;
  vorn_common::Sender<vorn_viewer::ViewerMsg> messages;  // for password requests
  std::vector<std::string> inputs;
  IccCliConfig icc;
  bool allow_file_writes = false;
  bool allow_file_reads = false;
  std::optional<std::string> password;
  std::optional<vorn_core::PageSelection> pages;
  ProcessEnder end_process;
  // Set when an input of the command line could not be read or opened, a
  // job failed or a page could not be had: the run then exits with 1.
  std::shared_ptr<std::atomic<bool>> failed;
};

void run_interpreter_worker(WorkerEnv env);

// One PDF file to pages on the page channel.
struct PdfRun {
  std::string path;
  std::optional<double> dpi;  // none: 150
  const vorn_common::Sender<vorn_viewer::PageTuple>* pages = nullptr;
  const vorn_graphics::IccCache* icc = nullptr;  // cloned for the document
  bool use_output_intent = true;
  vorn_viewer::CancelFlag cancel;
  const vorn_common::Sender<vorn_viewer::ViewerMsg>* messages = nullptr;
  const vorn_common::Receiver<vorn_viewer::PasswordAnswer>* passwords = nullptr;
  std::optional<std::string> password;
};

// Opens the file (asking the window for a password while one is needed)
// and sends its pages one by one as each is interpreted. Problems go to
// standard error and answer false (a file that cannot be read or opened, a
// page that cannot be interpreted); a cancelled prompt or a window that has
// gone ends it quietly.
bool render_dropped_pdf(const PdfRun& run);

// PostScript files through the job driver, each job announced to the
// window with its path, the window's acknowledgement starting each job
// after the first.
RunOutcome run_file_jobs_viewer(vorn_core::Context& ctx, std::span<const std::string> paths,
                                std::optional<double> dpi,
                                const vorn_common::Receiver<vorn_viewer::Acknowledgement>& acknowledgements);

}  // namespace viewer_mode
}  // namespace vorn_cli
