#pragma once
// A device factory for page tests: every device it makes records, in one
// shared log, what reaches it (pages handed over with their names and
// element kinds, immediate drawing calls, erase and clip resets) and when it
// is released. An interpreter with that factory and a stand-in resource
// lookup: `findresource` answers the dictionaries of TestDevices (the real
// png OutputDevice resource, and "plain", a full page device without
// EndPage), so that the page device can be tested before the resource
// categories exist.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/embedded_resources.h"
#include "core/context.h"
#include "graphics/device.h"
#include "graphics/display_list.h"
#include "ps_test_util.h"

namespace vorn_test {

struct PageLog {
  struct Shown {
    int device = 0;  // 1 for the first device made
    std::string name;
    std::vector<std::size_t> kinds;  // element kinds of the page, in order
  };
  std::vector<std::pair<std::uint32_t, std::uint32_t>> made;
  std::vector<Shown> shown;
  std::vector<int> released;
  std::vector<int> erased;      // erase_page calls, by device
  std::string fail_with;        // non-empty: replay_and_show answers it
};

class RecordingDevice final : public vorn_graphics::OutputDevice {
 public:
  RecordingDevice(std::shared_ptr<PageLog> log, int id, std::uint32_t w, std::uint32_t h)
      : log_(std::move(log)), id_(id), w_(w), h_(h) {}
  ~RecordingDevice() override { log_->released.push_back(id_); }

  void fill_path(const vorn_graphics::PsPath&, const vorn_graphics::FillParams&) override {}
  void stroke_path(const vorn_graphics::PsPath&, const vorn_graphics::StrokeParams&) override {}
  void clip_path(const vorn_graphics::PsPath&, const vorn_graphics::ClipParams&) override {}
  void init_clip() override {}
  void erase_page() override { log_->erased.push_back(id_); }
  vorn_graphics::DeviceResult show_page() override { return {}; }
  void draw_image(std::span<const std::uint8_t>, const vorn_graphics::ImageParams&) override {}
  void paint_axial_shading(const vorn_graphics::AxialShadingParams&) override {}
  void paint_radial_shading(const vorn_graphics::RadialShadingParams&) override {}
  void paint_mesh_shading(const vorn_graphics::MeshShadingParams&) override {}
  void paint_patch_shading(const vorn_graphics::PatchShadingParams&) override {}
  void paint_pattern_fill(const vorn_graphics::PatternFillParams&) override {}
  void set_trim_box(double, double, double, double) override {}
  std::pair<std::uint32_t, std::uint32_t> page_size() const override { return {w_, h_}; }
  vorn_graphics::DeviceResult replay_and_show(vorn_graphics::DisplayList list, const std::string& name) override {
    PageLog::Shown s;
    s.device = id_;
    s.name = name;
    for (const auto& e : list.elements) s.kinds.push_back(e.kind());
    log_->shown.push_back(std::move(s));
    if (!log_->fail_with.empty()) return std::unexpected(log_->fail_with);
    return {};
  }
  vorn_graphics::DeviceResult finish() override { return {}; }
  vorn_graphics::DeviceResult finish_with_marks(const vorn_graphics::PdfMarkBuffer&) override { return {}; }

 private:
  std::shared_ptr<PageLog> log_;
  int id_;
  std::uint32_t w_, h_;
};

class PagePs : public Ps {
 public:
  PagePs() : log(std::make_shared<PageLog>()) {
    ctx().device_factory = [log = log](std::uint32_t w, std::uint32_t h) {
      log->made.emplace_back(w, h);
      return std::make_unique<RecordingDevice>(log, static_cast<int>(log->made.size()), w, h);
    };
    EXPECT_EQ(run(png_resource_text()), vorn_core::kStatusOk);
    EXPECT_EQ(run("/PngDevice exch def "
                  "/TestDevices << /png PngDevice "
                  "  /plain << /OutputDevice /plain /.IsPageDevice true /PageSize [612 792] /HWResolution [72 72] >> "
                  ">> def "
                  "/findresource { pop TestDevices exch get } def"), vorn_core::kStatusOk);
    take_output();
  }

  // What the driver runs to select the png device at a resolution.
  void start_png(int dpi) {
    ctx().installing_device = true;
    const std::string d = std::to_string(dpi);
    EXPECT_EQ(run("/png /OutputDevice findresource dup length dict copy dup /HWResolution [" + d + " " + d +
                  "] put setpagedevice"), vorn_core::kStatusOk);
    ctx().installing_device = false;
  }

  static std::string png_resource_text() {
    for (const auto& r : vorn_cli::embedded_resources::table())
      if (r.name == "OutputDevice/png.ps") return std::string(r.data.begin(), r.data.end());
    return "(no png resource) stop";
  }

  std::vector<std::string> shown_names() const {
    std::vector<std::string> out;
    for (const auto& s : log->shown) out.push_back(s.name);
    return out;
  }

  std::shared_ptr<PageLog> log;
};

}  // namespace vorn_test
