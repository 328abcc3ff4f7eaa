// The graphics a job starts from and leaves behind: its page device, the
// gsave entry that keeps the device installed, and the frames it left open.
// Apart from the job loop, which then parses neither the graphics state nor
// the raster device.

#include "cli/job_loop.h"

#include <cstdint>
#include <memory>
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
  ctx.device = maker ? maker(width, height) : std::make_unique<vorn_render::PixmillDevice>(width, height);
  // The fallback page's raster device renders at the resolution it was
  // sized at.
  if (auto* raster = ctx.device ? dynamic_cast<vorn_render::PixmillDevice*>(ctx.device->as_any()) : nullptr)
    raster->dpi = dpi;
  const double s = dpi / 72.0;
  const vorn_geometry::Matrix m{s, 0, 0, -s, 0, static_cast<double>(height)};
  ctx.gstate.ctm = m;
  ctx.gstate.default_matrix = m;
}

void install_device(Context& ctx, const JobLoopOptions& options) {
  if (options.device == "null") {
    (void)run_text_tidy(ctx, "nulldevice");
    return;
  }
  PsProgram program;
  program.name(output_device_resource(options.device)).code("/OutputDevice findresource");
  if (options.dpi) program.code("dup length dict copy dup /HWResolution").pair(*options.dpi, *options.dpi).code("put");
  program.code("setpagedevice");
  const Status r = job_graphics::run_device_program(ctx, program.text());
  if (r != vorn_core::kStatusOk) {
    print_status(ctx,
                 "Warning: setpagedevice via resource failed (" + job_graphics::error_text(r) + "), using fallback\n");
    install_device_fallback(ctx, options.dpi.value_or(vorn_graphics::kDefaultDpi), options.fallback_device);
  }
}

void install_eps_device(Context& ctx, std::span<const std::uint8_t> data, const JobLoopOptions& options) {
  const auto box = vorn_core::eps::read_eps_bounding_box(data);
  if (box && (*box)[2] - (*box)[0] > 0 && (*box)[3] - (*box)[1] > 0) {
    const double w = (*box)[2] - (*box)[0], h = (*box)[3] - (*box)[1];
    if (options.device == "null") {
      (void)run_text_tidy(ctx, "nulldevice");
    } else {
      PsProgram program;
      program.name(output_device_resource(options.device)).code("/OutputDevice findresource dup length dict copy");
      if (options.dpi) program.code("dup /HWResolution").pair(*options.dpi, *options.dpi).code("put");
      program.code("dup /PageSize").pair(w, h).code("put setpagedevice");
      const Status r = job_graphics::run_device_program(ctx, program.text());
      if (r != vorn_core::kStatusOk) {
        print_status(ctx, "Warning: setpagedevice with size failed (" + job_graphics::error_text(r) +
                              "), using fallback\n");
        install_device_fallback(ctx, options.dpi.value_or(vorn_graphics::kDefaultDpi), options.fallback_device);
      }
    }
    if (ctx.device) ctx.device->set_trim_box(0, 0, w, h);
  } else {
    install_device(ctx, options);
  }
}

void keep_device_state(Context& ctx) { ctx.gstate_stack.push_back(vorn_core::GstateEntry{ctx.gstate, true}); }

void close_open_frames(Context& ctx) { ctx.group_frames.clear(); }

}  // namespace vorn_cli::job_loop
