// The graphics a job starts from and leaves behind: its page device, the
// gsave entry that keeps the device installed, and the frames it left open.
// Apart from the job loop, which then parses neither the graphics state nor
// the raster device.

#include "cli/job_loop.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "cli/ps_program.h"
#include "core/context_core.h"
#include "core/context_graphics.h"
#include "core/eps.h"
#include "core/graphics_state.h"
#include "graphics/device.h"
#include "graphics/page_size.h"
#include "ops/device/page_device_ops.h"
#include "ops/pdf/pdfmark_pictures.h"
#include "render/pixmill_device.h"

namespace vorn_cli::job_loop {

namespace {

using vorn_core::Context;
using vorn_core::PsError;
using vorn_core::Status;

namespace job_graphics {

std::string error_text(Status r) { return std::string(vorn_core::error_name(static_cast<PsError>(r))); }

// Runs the driver's own page-device program with the resolution request
// honoured.
Status run_device_program(Context& ctx, std::string_view program) {
  const bool previous = ctx.installing_device;
  ctx.installing_device = true;
  const Status r = run_text_tidy(ctx, program);
  ctx.installing_device = previous;
  return r;
}

// The device matrix of a page of (w_pt, h_pt) points at the dpi, as the
// page device's: y flipped, the top edge on the first row's.
void set_device_matrix(Context& ctx, double dpi, double w_pt, double h_pt) {
  const auto d = vorn_graphics::page_size::page_frame(w_pt, h_pt, dpi, dpi, 0).matrix;
  const vorn_geometry::Matrix m{d[0], d[1], d[2], d[3], d[4], d[5]};
  ctx.gstate.ctm = m;
  ctx.gstate.default_matrix = m;
}

// The program that selects the job's page device from the mode's
// OutputDevice resource, with the run's resolution and, when given, a page
// size in points put into a copy of it. The null device has the page a png
// run would have, from the same resource, and announces no page files:
// its pages are let go quietly.
std::string device_program(const JobLoopOptions& options, std::optional<std::pair<double, double>> size) {
  const bool null = options.device == "null";
  PsProgram program;
  program.name(output_device_resource(options.device)).code("/OutputDevice findresource");
  if (options.dpi || size || null) program.code("dup length dict copy");
  if (options.dpi) program.code("dup /HWResolution").pair(*options.dpi, *options.dpi).code("put");
  if (size) program.code("dup /PageSize").pair(size->first, size->second).code("put");
  if (null) program.code("dup /EndPage { exch pop dup 0 eq exch 1 eq or } bind put");
  program.code("setpagedevice");
  return program.text();
}

// A null run's device writes no pixels, so its page is never too large.
void install_oversize_device(Context& ctx, double w_pt, double h_pt, double dpi, bool null_run = false) {
  const auto [width, height] = vorn_graphics::page_size::pixel_size(w_pt, h_pt, dpi, dpi);
  if (null_run) ctx.device = std::make_unique<vorn_graphics::NullDevice>(width, height);
  else ctx.device = std::make_unique<vorn_graphics::OversizePageDevice>(width, height, dpi);
  ctx.page_width_px = width;
  ctx.page_height_px = height;
  set_device_matrix(ctx, dpi, w_pt, h_pt);
}

// When a page of (w_pt, h_pt) points has more pixels at the dpi than a
// device is made for: the job's page device is installed all the same, at
// no size, and then given the size asked for, so that the job's own
// setpagedevice merges into it (at the run's resolution, through the mode's
// EndPage); the pages go to a device that refuses each. False when the
// page fits.
bool refuse_oversize_page(Context& ctx, const JobLoopOptions& options, double w_pt, double h_pt, double dpi) {
  const auto [width, height] = vorn_graphics::page_size::pixel_size(w_pt, h_pt, dpi, dpi);
  if (ctx.vector_pages || vorn_graphics::page_size::page_size_allowed(width, height)) return false;
  if (run_device_program(ctx, device_program(options, std::pair{0.0, 0.0})) == vorn_core::kStatusOk) {
    const double size[2] = {w_pt, h_pt};
    const double media[2] = {static_cast<double>(width), static_cast<double>(height)};
    vorn_ops::page_device_ops::set_pd_array(ctx, "PageSize", size);
    vorn_ops::page_device_ops::set_pd_array(ctx, "MediaSize", media);
  }
  install_oversize_device(ctx, w_pt, h_pt, dpi, options.device == "null");
  return true;
}

}  // namespace job_graphics
}  // namespace

std::string_view output_device_resource(std::string_view device) {
  if (device == "viewer") return "viewer";
  if (device == "pdf") return "pdf";
  return "png";
}

std::pair<std::uint32_t, std::uint32_t> fallback_page_size(double dpi) {
  return vorn_graphics::page_size::pixel_size(612.0, 792.0, dpi, dpi);
}

void install_device_fallback(Context& ctx, double dpi, const FallbackDeviceMaker& maker) {
  const auto [width, height] = fallback_page_size(dpi);
  if (!ctx.vector_pages && !vorn_graphics::page_size::page_size_allowed(width, height)) {
    job_graphics::install_oversize_device(ctx, 612.0, 792.0, dpi);
    return;
  }
  ctx.device = maker ? maker(width, height) : std::make_unique<vorn_render::PixmillDevice>(width, height);
  // The fallback page's raster device renders at the resolution it was
  // sized at.
  if (auto* raster = ctx.device ? dynamic_cast<vorn_render::PixmillDevice*>(ctx.device->as_any()) : nullptr)
    raster->dpi = dpi;
  job_graphics::set_device_matrix(ctx, dpi, 612.0, 792.0);
}

void install_device(Context& ctx, const JobLoopOptions& options) {
  const Status r = job_graphics::run_device_program(ctx, job_graphics::device_program(options, std::nullopt));
  if (r != vorn_core::kStatusOk) {
    // A page too large at the resolution asked for is refused page by
    // page; any other failure gets the fallback page.
    const double dpi = options.dpi.value_or(vorn_graphics::kDefaultDpi);
    if (job_graphics::refuse_oversize_page(ctx, options, 612.0, 792.0, dpi)) return;
    print_status(ctx,
                 "Warning: setpagedevice via resource failed (" + job_graphics::error_text(r) + "), using fallback\n");
    install_device_fallback(ctx, dpi, options.fallback_device);
  }
}

void install_eps_device(Context& ctx, std::span<const std::uint8_t> data, const JobLoopOptions& options) {
  const auto box = vorn_core::eps::read_eps_bounding_box(data);
  if (box && (*box)[2] - (*box)[0] > 0 && (*box)[3] - (*box)[1] > 0) {
    const double w = (*box)[2] - (*box)[0], h = (*box)[3] - (*box)[1];
    const Status r = job_graphics::run_device_program(ctx, job_graphics::device_program(options, std::pair{w, h}));
    const double dpi = options.dpi.value_or(vorn_graphics::kDefaultDpi);
    if (r != vorn_core::kStatusOk && !job_graphics::refuse_oversize_page(ctx, options, w, h, dpi)) {
      print_status(ctx, "Warning: setpagedevice with size failed (" + job_graphics::error_text(r) +
                            "), using fallback\n");
      install_device_fallback(ctx, dpi, options.fallback_device);
    }
    if (ctx.device) ctx.device->set_trim_box(0, 0, w, h);
  } else {
    install_device(ctx, options);
  }
}

void keep_device_state(Context& ctx) { ctx.gstate_stack.push_back(vorn_core::GstateEntry{ctx.gstate, true}); }

void close_open_frames(Context& ctx) {
  // Pictures first: each goes back to the list of the frame it began in.
  vorn_ops::pdfmark_pictures::forget_pictures(ctx);
  ctx.group_frames.clear();
}

}  // namespace vorn_cli::job_loop
