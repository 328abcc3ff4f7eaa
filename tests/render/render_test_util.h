#pragma once
// Small builders of display lists and a sink that keeps what it receives,
// shared by the raster-device tests and built once in their support library.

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

PsPath rect_path(double x0, double y0, double x1, double y1);
DisplayElement fill(PsPath path, double r, double g, double b, vorn_graphics::FillRule rule = vorn_graphics::kNonZero);
DisplayElement stroke(PsPath path, double width, double r, double g, double b);
DisplayElement clip(PsPath path, vorn_graphics::FillRule rule = vorn_graphics::kNonZero);
// A page of `width` x `height` whose first element is hidden optional
// content clipping to its top 20 rows (and filling its top 10 in red,
// which must not show), then a blue fill of the whole page: only the top
// 20 rows come out blue when every part of the page keeps that clip.
DisplayList hidden_clip_then_fill(double width, double height);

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
  explicit RecordingSink(std::shared_ptr<SinkLog> log);
  ~RecordingSink() override;
  vorn_graphics::SinkResult begin_page(std::uint32_t w, std::uint32_t h) override;
  vorn_graphics::SinkResult write_rows(std::span<const std::uint8_t> rows) override;
  vorn_graphics::SinkResult end_page() override;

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
  RecordingFactory();
  ~RecordingFactory() override;
  std::shared_ptr<std::vector<Page>> pages;
  int fail_write_at = -1;  // applied to every page's sink
  std::expected<std::unique_ptr<vorn_graphics::PageSink>, std::string> create_sink(
      const std::string& name) override;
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
