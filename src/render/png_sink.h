#pragma once
// The raster device's default page sink: one PNG file (8-bit RGBA) per page,
// written at the page's output name as its rows arrive.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "graphics/paint_records.h"

namespace vorn_render {

// Encoder settings. The defaults were chosen by measurement (see the
// raster-device benchmark's notes): encoding stays a small part of a
// 300-dpi page.
struct PngOptions {
  int compression_level = 1;  // zlib level, 0 .. 9
  // Row filter: 0 none, 1 sub, 2 up, 3 average, 4 Paeth.
  int filter = 2;
  // zlib strategy: 0 default, 1 filtered, 2 Huffman only, 3 run lengths.
  int strategy = 3;
};

class PngSink final : public vorn_graphics::PageSink {
 public:
  explicit PngSink(std::string path, PngOptions options = {});
  ~PngSink() override;
  PngSink(const PngSink&) = delete;
  PngSink& operator=(const PngSink&) = delete;

  vorn_graphics::SinkResult begin_page(std::uint32_t width, std::uint32_t height) override;
  // Whole rows or any slices of them; a row is encoded once it is complete.
  vorn_graphics::SinkResult write_rows(std::span<const std::uint8_t> rows) override;
  vorn_graphics::SinkResult end_page() override;

  struct Writer;

 private:
  std::string path_;
  PngOptions options_;
  std::unique_ptr<Writer> writer_;
};

class PngSinkFactory final : public vorn_graphics::PageSinkFactory {
 public:
  explicit PngSinkFactory(PngOptions options = {}) : options_(options) {}
  // Never fails: the file is created by begin_page.
  std::expected<std::unique_ptr<vorn_graphics::PageSink>, std::string> create_sink(
      const std::string& output_name) override;

 private:
  PngOptions options_;
};

}  // namespace vorn_render
