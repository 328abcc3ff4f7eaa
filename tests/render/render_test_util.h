#pragma once
// Small builders of display lists and a sink that keeps what it receives,
// shared by the raster-device tests.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "graphics/paint_records.h"
#include "graphics/display_list.h"

namespace render_test {

using vorn_graphics::DisplayElement;
using vorn_graphics::DisplayList;
using vorn_graphics::PsPath;

inline PsPath rect_path(double x0, double y0, double x1, double y1) {
  return PsPath{vorn_geometry::MoveTo{x0, y0}, vorn_geometry::LineTo{x1, y0}, vorn_geometry::LineTo{x1, y1},
                vorn_geometry::LineTo{x0, y1}, vorn_geometry::ClosePath{}};
}

inline DisplayElement fill(PsPath path, double r, double g, double b,
                           vorn_graphics::FillRule rule = vorn_graphics::kNonZero) {
  DisplayElement::Fill f;
  f.path = std::move(path);
  f.params.color = vorn_graphics::DeviceColor::from_rgb(r, g, b);
  f.params.fill_rule = rule;
  return f;
}

inline DisplayElement stroke(PsPath path, double width, double r, double g, double b) {
  DisplayElement::Stroke s;
  s.path = std::move(path);
  s.params.color = vorn_graphics::DeviceColor::from_rgb(r, g, b);
  s.params.line_width = width;
  return s;
}

inline DisplayElement clip(PsPath path, vorn_graphics::FillRule rule = vorn_graphics::kNonZero) {
  DisplayElement::Clip c;
  c.path = std::move(path);
  c.params.fill_rule = rule;
  return c;
}

// One recorded call of a sink: 'b' begin_page, 'w' write_rows, 'e' end_page.
struct SinkLog {
  std::string calls;
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  std::vector<std::uint32_t> row_counts;
  int fail_write_at = -1;  // index of the write_rows call that fails
};

class RecordingSink final : public vorn_graphics::PageSink {
 public:
  explicit RecordingSink(std::shared_ptr<SinkLog> log) : log_(std::move(log)) {}
  vorn_graphics::SinkResult begin_page(std::uint32_t w, std::uint32_t h) override {
    log_->calls += 'b';
    log_->width = w;
    log_->height = h;
    return {};
  }
  vorn_graphics::SinkResult write_rows(std::span<const std::uint8_t> rows) override {
    const int index = static_cast<int>(log_->row_counts.size());
    log_->calls += 'w';
    log_->row_counts.push_back(log_->width ? static_cast<std::uint32_t>(rows.size() / (log_->width * 4)) : 0);
    if (index == log_->fail_write_at) return std::unexpected(std::string("disk full"));
    log_->rgba.insert(log_->rgba.end(), rows.begin(), rows.end());
    return {};
  }
  vorn_graphics::SinkResult end_page() override {
    log_->calls += 'e';
    return {};
  }

 private:
  std::shared_ptr<SinkLog> log_;
};

// Keeps one log per output name, in the order the pages were made.
class RecordingFactory final : public vorn_graphics::PageSinkFactory {
 public:
  struct Page {
    std::string name;
    std::shared_ptr<SinkLog> log;
  };
  std::shared_ptr<std::vector<Page>> pages = std::make_shared<std::vector<Page>>();
  int fail_write_at = -1;  // applied to every page's sink

  std::expected<std::unique_ptr<vorn_graphics::PageSink>, std::string> create_sink(
      const std::string& name) override {
    auto log = std::make_shared<SinkLog>();
    log->fail_write_at = fail_write_at;
    pages->push_back(Page{name, log});
    return std::unique_ptr<vorn_graphics::PageSink>(std::make_unique<RecordingSink>(log));
  }
};

struct Rgba8 {
  std::uint8_t r, g, b, a;
  bool operator==(const Rgba8&) const = default;
};

inline Rgba8 pixel_at(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (std::size_t{y} * width + x) * 4;
  return Rgba8{rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

}  // namespace render_test
