#pragma once
// The raster output device: each finished page becomes 8-bit RGBA rows
// streamed into a page sink (by default one PNG file per page). A page is
// rendered in one of three ways: through the region renderer (viewport
// mode), in one band on the calling thread, or in bands on the worker pool
// while the interpreter goes on (at most one page in the background).

#include <cstdint>
#include <memory>
#include <string>

#include "graphics/device.h"
#include "graphics/shared_types.h"

namespace vorn_graphics {
struct LayerSet;
class PageSinkFactory;
}

namespace vorn_render {

struct PngOptions;

class PixmillDevice final : public vorn_graphics::OutputDevice {
 public:
  // Pages go to PNG files named by their output names.
  PixmillDevice(std::uint32_t width, std::uint32_t height);
  PixmillDevice(std::uint32_t width, std::uint32_t height, std::unique_ptr<vorn_graphics::PageSinkFactory> factory);
  // Waits for the page still rendering in the background (its result is
  // dropped: call finish to have it).
  ~PixmillDevice() override;
  PixmillDevice(const PixmillDevice&) = delete;
  PixmillDevice& operator=(const PixmillDevice&) = delete;

  // Set by the creator right after construction.
  bool no_aa = false;
  bool viewport_mode = false;
  // Resolution handed to the renderers (stroke width floor); height x 72 /
  // 792 unless set.
  double dpi = 72.0;

  // The CMYK profile registered for every page.
  void set_system_cmyk_bytes(vorn_graphics::SharedBytes bytes);
  // Optional-content overrides applied to every page.
  void set_layers(const vorn_graphics::LayerSet& layers);
  // The output name show_page writes to.
  void set_output_name(std::string name);

  void fill_path(const vorn_graphics::PsPath& path, const vorn_graphics::FillParams& params) override;
  void stroke_path(const vorn_graphics::PsPath& path, const vorn_graphics::StrokeParams& params) override;
  void clip_path(const vorn_graphics::PsPath& path, const vorn_graphics::ClipParams& params) override;
  void init_clip() override;
  void erase_page() override;
  vorn_graphics::DeviceResult show_page() override;
  void draw_image(std::span<const std::uint8_t> samples, const vorn_graphics::ImageParams& params) override;
  void paint_axial_shading(const vorn_graphics::AxialShadingParams& params) override;
  void paint_radial_shading(const vorn_graphics::RadialShadingParams& params) override;
  void paint_mesh_shading(const vorn_graphics::MeshShadingParams& params) override;
  void paint_patch_shading(const vorn_graphics::PatchShadingParams& params) override;
  void paint_pattern_fill(const vorn_graphics::PatternFillParams& params) override;
  void set_trim_box(double, double, double, double) override {}
  std::pair<std::uint32_t, std::uint32_t> page_size() const override;
  vorn_graphics::DeviceResult replay_and_show(vorn_graphics::DisplayList list, const std::string& output_name) override;
  // Starts or goes on drawing the page's bands on the pool (GrowingPage)
  // when the page may be drawn so.
  void page_list_grew(const vorn_graphics::DisplayList& list) override;
  vorn_graphics::DeviceResult finish() override;
  vorn_graphics::DeviceResult finish_with_marks(const vorn_graphics::PdfMarkBuffer& marks) override;

  // Writes what the immediate operations drew to a sink of that name.
  vorn_graphics::DeviceResult show_page_named(const std::string& output_name);
  // Waits for the background page, if any, and returns its result.
  vorn_graphics::DeviceResult join_pending();

  struct State;

 private:
  std::unique_ptr<State> s_;
};

// The raster device whose pages become PNG files written with `png`.
std::unique_ptr<PixmillDevice> make_png_device(std::uint32_t width, std::uint32_t height, const PngOptions& png);

// The device of the png and viewport-png modes: `dpi` sets the stroke width
// floor (the page's pixel size already holds the resolution).
std::unique_ptr<PixmillDevice> make_raster_device(std::uint32_t width, std::uint32_t height, double dpi, bool no_aa,
                                                  bool viewport_mode);

// The program's worker pool gets `count` threads (1 .. 256); the driver calls
// this once at start, before the first page.
void set_render_threads(std::uint32_t count);

}  // namespace vorn_render
