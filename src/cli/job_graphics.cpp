// The graphics a job starts from and leaves behind: its page device, the
// gsave entry that keeps the device installed, and the frames it left open.
// Apart from the job loop, which then parses neither the graphics state nor
// the raster device.

#include "cli/job_loop.h"

#include <cstdint>
#include <cstdio>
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

// The device of a job whose page has more pixels than any device is made
// for at the run's resolution: it draws nothing, and refuses every page
// shown on it, so that each page fails with its own message rather than
// coming out at another resolution or size.
class RefusedPageDevice final : public vorn_graphics::OutputDevice {
 public:
  RefusedPageDevice(std::uint32_t width, std::uint32_t height, double dpi)
      : width_(width), height_(height), dpi_(dpi) {}

  void fill_path(const vorn_geometry::PsPath&, const vorn_graphics::FillParams&) override {}
  void stroke_path(const vorn_geometry::PsPath&, const vorn_graphics::StrokeParams&) override {}
  void clip_path(const vorn_geometry::PsPath&, const vorn_graphics::ClipParams&) override {}
  void init_clip() override {}
  void erase_page() override {}
  vorn_graphics::DeviceResult show_page() override { return std::unexpected(refusal()); }
  void draw_image(std::span<const std::uint8_t>, const vorn_graphics::ImageParams&) override {}
  void paint_axial_shading(const vorn_graphics::AxialShadingParams&) override {}
  void paint_radial_shading(const vorn_graphics::RadialShadingParams&) override {}
  void paint_mesh_shading(const vorn_graphics::MeshShadingParams&) override {}
  void paint_patch_shading(const vorn_graphics::PatchShadingParams&) override {}
  void paint_pattern_fill(const vorn_graphics::PatternFillParams&) override {}
  void set_trim_box(double, double, double, double) override {}
  std::pair<std::uint32_t, std::uint32_t> page_size() const override { return {width_, height_}; }
  bool refused_a_page() const { return pages_ > 0; }
  vorn_graphics::DeviceResult replay_and_show(vorn_graphics::DisplayList, const std::string&) override {
    return std::unexpected(refusal());
  }
  vorn_graphics::DeviceResult finish() override { return {}; }
  vorn_graphics::DeviceResult finish_with_marks(const vorn_graphics::PdfMarkBuffer&) override { return {}; }

 private:
  // Pages are counted here: the job may have no page device that counts
  // them.
  std::string refusal() {
    ++pages_;
    char dpi[32];
    std::snprintf(dpi, sizeof dpi, "%g", dpi_);
    return "page " + std::to_string(pages_) + " is too large (" + std::to_string(width_) + "x" +
           std::to_string(height_) + " pixels at " + dpi + " dpi) and is not written";
  }
  std::uint64_t pages_ = 0;
  std::uint32_t width_;
  std::uint32_t height_;
  double dpi_;
};

// The device matrix of a page `height` pixels high at the dpi: y flipped.
void set_device_matrix(Context& ctx, double dpi, std::uint32_t height) {
  const double s = dpi / 72.0;
  const vorn_geometry::Matrix m{s, 0, 0, -s, 0, static_cast<double>(height)};
  ctx.gstate.ctm = m;
  ctx.gstate.default_matrix = m;
}

// False, with the refusing device installed in its place, when a page of
// (w_pt, h_pt) points at the dpi has more pixels than a device is made for.
bool page_fits(Context& ctx, double w_pt, double h_pt, double dpi) {
  const auto [width, height] = vorn_graphics::page_size::pixel_size(w_pt, h_pt, dpi, dpi);
  if (vorn_graphics::page_size::page_size_allowed(width, height)) return true;
  ctx.device = std::make_unique<RefusedPageDevice>(width, height, dpi);
  set_device_matrix(ctx, dpi, height);
  return false;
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
  if (!job_graphics::page_fits(ctx, 612.0, 792.0, dpi)) return;
  const auto [width, height] = fallback_page_size(dpi);
  ctx.device = maker ? maker(width, height) : std::make_unique<vorn_render::PixmillDevice>(width, height);
  // The fallback page's raster device renders at the resolution it was
  // sized at.
  if (auto* raster = ctx.device ? dynamic_cast<vorn_render::PixmillDevice*>(ctx.device->as_any()) : nullptr)
    raster->dpi = dpi;
  job_graphics::set_device_matrix(ctx, dpi, height);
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
    // A page too large at the resolution asked for is refused page by
    // page; any other failure gets the fallback page.
    const double dpi = options.dpi.value_or(vorn_graphics::kDefaultDpi);
    if (!job_graphics::page_fits(ctx, 612.0, 792.0, dpi)) return;
    print_status(ctx,
                 "Warning: setpagedevice via resource failed (" + job_graphics::error_text(r) + "), using fallback\n");
    install_device_fallback(ctx, dpi, options.fallback_device);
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
      const double dpi = options.dpi.value_or(vorn_graphics::kDefaultDpi);
      if (r != vorn_core::kStatusOk && job_graphics::page_fits(ctx, w, h, dpi)) {
        print_status(ctx, "Warning: setpagedevice with size failed (" + job_graphics::error_text(r) +
                              "), using fallback\n");
        install_device_fallback(ctx, dpi, options.fallback_device);
      }
    }
    if (ctx.device) ctx.device->set_trim_box(0, 0, w, h);
  } else {
    install_device(ctx, options);
  }
}

bool page_shown(Context& ctx) {
  if (ctx.pages_shown > 0) return true;
  auto* refused = ctx.device ? dynamic_cast<job_graphics::RefusedPageDevice*>(ctx.device->as_any()) : nullptr;
  return refused && refused->refused_a_page();
}

void keep_device_state(Context& ctx) { ctx.gstate_stack.push_back(vorn_core::GstateEntry{ctx.gstate, true}); }

void close_open_frames(Context& ctx) { ctx.group_frames.clear(); }

}  // namespace vorn_cli::job_loop
