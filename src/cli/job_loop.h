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

namespace vorn_core {
class Context;
class OutputDevice;
}  // namespace vorn_core

namespace vorn_cli {

// Makes the device of the fallback page (a size in pixels); empty for the
// raster device with its default settings. Tests put their own in.
using FallbackDeviceMaker = std::function<std::unique_ptr<vorn_core::OutputDevice>(std::uint32_t, std::uint32_t)>;

struct JobLoopOptions {
  std::optional<double> dpi;        // absent: 300 wherever a number is needed
  std::string device = "null";      // "png", "viewport-png", "pdf", "null" or "viewer"
  // Viewer mode: called after every job but the last, after the end-of-job
  // boundary went out; returns once the viewer acknowledged (or is gone).
  std::function<void()> wait_for_acknowledgement;
  FallbackDeviceMaker fallback_device;
};

namespace job_loop {

inline constexpr std::string_view kStatusRule = "============================================================";

// Runs every path as one job, in order, and prints the summary. Returns the
// exit code the process must end with at once (1 for an unreadable file,
// the code requested by .quitwithcode after all jobs), or nothing when the
// caller goes on normally.
std::optional<int> run_file_jobs(vorn_core::Context& ctx, std::span<const std::string> paths,
                                 const JobLoopOptions& options);

// Selects the job's page device through the mode's OutputDevice resource,
// or the fallback when that fails.
void install_device(vorn_core::Context& ctx, const JobLoopOptions& options);
// The US Letter raster device at the dpi, with the y-flipping device matrix.
void install_device_fallback(vorn_core::Context& ctx, double dpi, const FallbackDeviceMaker& maker);

// The job name of a path: one final ".ps", ".PS", ".eps", ".EPS", ".epsf" or
// ".EPSF" removed, then ".pdf" for the pdf device and ".png" otherwise.
std::string job_name_for(std::string_view path, std::string_view device);

// The whole file, or the system's error text.
std::optional<std::vector<std::uint8_t>> read_file(const std::string& path, std::string& error);
// The ASCII-lower-cased path ends in ".eps" or ".epsf".
bool is_eps_name(std::string_view path);

// The resource name of a device: "viewer", "pdf", else "png".
std::string_view output_device_resource(std::string_view device);

// The pixel size of the fallback page at a dpi: round(612 * dpi / 72) by
// round(792 * dpi / 72), halves away from zero, clamped to 32 bits (a
// non-number gives 0).
std::pair<std::uint32_t, std::uint32_t> fallback_page_size(double dpi);

}  // namespace job_loop
}  // namespace vorn_cli
