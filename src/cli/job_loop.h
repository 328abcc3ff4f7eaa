#pragma once
// Running PostScript and EPS files as isolated jobs on one ready
// interpreter: a status header per job, a save that the end of the job
// restores, the mode's page device, the error report of a failed job, the
// device's finish, and a summary after the last job.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/page_selection.h"

namespace vorn_core {
class Context;
}  // namespace vorn_core
namespace vorn_graphics {
class OutputDevice;
}  // namespace vorn_graphics

namespace vorn_cli {

// Makes the device of the fallback page (a size in pixels); empty for the
// raster device with its default settings. Tests put their own in.
using FallbackDeviceMaker = std::function<std::unique_ptr<vorn_graphics::OutputDevice>(std::uint32_t, std::uint32_t)>;

struct JobLoopOptions {
  std::optional<double> dpi;        // absent: kDefaultDpi wherever a number is needed
  std::string device = "null";      // "png", "viewport-png", "pdf", "null" or "viewer"
  // Viewer mode: called after every job but the last, after the end-of-job
  // boundary went out; returns once the viewer acknowledged (or is gone).
  std::function<void()> wait_for_acknowledgement;
  // Viewer mode: called as each job starts, with its path, before its file
  // is read (the viewer learns of an input that cannot be read too).
  std::function<void(const std::string&)> job_starting;
  FallbackDeviceMaker fallback_device;
};

// How a run of inputs ended. `exit_now` set: the process ends at once with
// that code (a PNG file that cannot be made, a code .quitwithcode asked for);
// otherwise the run goes on, and `failed` tells that a job or a page failed.
struct RunOutcome {
  std::optional<int> exit_now;
  bool failed = false;
};

namespace job_loop {

inline constexpr std::string_view kStatusRule = "============================================================";

// Runs every path as one job, in order, and prints the summary. An
// unreadable file fails its job and the run goes on; a code requested by
// .quitwithcode ends it after all jobs (a requested 0 does not hide a
// failure: it becomes 1).
RunOutcome run_file_jobs(vorn_core::Context& ctx, std::span<const std::string> paths,
                                 const JobLoopOptions& options);

// ---- The job's graphics (job_graphics.cpp) ----
// Selects the job's page device through the mode's OutputDevice resource,
// or the fallback when that fails.
void install_device(vorn_core::Context& ctx, const JobLoopOptions& options);
// The device of an EPS job: a page of the size of its bounding box, else
// the device any job gets.
void install_eps_device(vorn_core::Context& ctx, std::span<const std::uint8_t> data, const JobLoopOptions& options);
// The US Letter raster device at the dpi, with the y-flipping device matrix.
void install_device_fallback(vorn_core::Context& ctx, double dpi, const FallbackDeviceMaker& maker);
// The job's device belongs to the bottom of its graphics-state stack: a
// boundary entry that grestore and grestoreall never pass keeps it (and the
// matching matrices) installed whatever the program restores. The job's
// restore removes the entry with the rest.
void keep_device_state(vorn_core::Context& ctx);
// A transparency or optional-content frame the job left open would collect
// the next job's painting: the end of the job drops them, and the job's
// pdfmark pictures.
void close_open_frames(vorn_core::Context& ctx);

// ---- What the job loop and its graphics share ----
// Status lines go to standard error after the interpreter's pending text, so
// that a terminal shows both in the order they were made.
void print_status(vorn_core::Context& ctx, std::string_view text);
// Runs driver text whose failure only leads to a fallback: what a failed run
// left on the operand stack (the failing command and its operands) must not
// reach the job's program.
vorn_core::Status run_text_tidy(vorn_core::Context& ctx, std::string_view program);

// The job name of a path: one final ".ps", ".PS", ".eps", ".EPS", ".epsf" or
// ".EPSF" removed, then ".pdf" for the pdf device and ".png" otherwise.
std::string job_name_for(std::string_view path, std::string_view device);

// The whole file, or the system's error text.
std::optional<std::vector<std::uint8_t>> read_file(const std::string& path, std::string& error);
// The ASCII-lower-cased path ends in ".eps" or ".epsf".
bool is_eps_name(std::string_view path);

// When a page selection matches none of the pages 1 .. `page_count` of an
// input (which has at least one page), the line that says so; else none.
std::optional<std::string> selection_missed(const std::optional<vorn_core::PageSelection>& pages,
                                            std::size_t page_count, std::string_view input);

// The resource name of a device: "viewer", "pdf", else "png".
std::string_view output_device_resource(std::string_view device);

// The pixel size of the fallback page (US Letter) at a dpi, as every page
// is sized.
std::pair<std::uint32_t, std::uint32_t> fallback_page_size(double dpi);

}  // namespace job_loop
}  // namespace vorn_cli
