#pragma once
// The raster device's default page sink: one PNG file (8-bit RGBA) per page,
// written at the page's output name as its rows arrive.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "graphics/paint_records.h"
#include "render/png_options.h"

namespace vorn_render {

// A sink that can do most of its encoding on the band's own thread: the
// band renderer hands each band's rows to encode_band there, and the
// results to write_band in order (instead of write_rows).
class BandEncodingSink {
 public:
  struct EncodedBand {
    // The band's bytes: these pieces one after the other, kept as they were
    // coded (joining them cost a copy of the page's data, and faulted in
    // fresh memory for it, on the bands' threads).
    std::vector<std::vector<std::uint8_t>> pieces;
    std::uint64_t size = 0;   // of the pieces together
    std::uint32_t crc = 0;    // CRC-32 of the bytes themselves
    std::uint32_t adler = 1;  // of what the bytes encode
    std::uint64_t length = 0;
    std::uint32_t rows = 0;
  };
  virtual ~BandEncodingSink() = default;
  // Whether the sink, as set up, encodes bands; when not, rows go through
  // write_rows as usual.
  virtual bool encodes_bands() const = 0;
  // Thread-safe; `last` is set for the page's final band.
  virtual std::optional<EncodedBand> encode_band(std::span<const std::uint8_t> rows, bool last) const = 0;
  // Takes the band, whose buffers may serve the bands encoded after it.
  virtual vorn_graphics::SinkResult write_band(EncodedBand band) = 0;
};

class PngSink final : public vorn_graphics::PageSink, public BandEncodingSink {
 public:
  explicit PngSink(std::string path, PngOptions options = {});
  ~PngSink() override;
  PngSink(const PngSink&) = delete;
  PngSink& operator=(const PngSink&) = delete;

  vorn_graphics::SinkResult begin_page(std::uint32_t width, std::uint32_t height) override;
  // Whole rows or any slices of them; a row is encoded once it is complete.
  vorn_graphics::SinkResult write_rows(std::span<const std::uint8_t> rows) override;
  vorn_graphics::SinkResult end_page() override;
  // Written as the file's physical pixel size (pHYs), in pixels per metre.
  void set_resolution(double dots_per_inch) override { dots_per_inch_ = dots_per_inch; }

  // Bands are encoded as independent pieces of one deflate stream, the first
  // row of each unfiltered and the others with the configured filter (none,
  // sub or up; the others are encoded row by row on one thread).
  bool encodes_bands() const override;
  std::optional<EncodedBand> encode_band(std::span<const std::uint8_t> rows, bool last) const override;
  vorn_graphics::SinkResult write_band(EncodedBand band) override;

  struct Writer;
  struct SparePieces;

 private:
  std::string path_;
  PngOptions options_;
  double dots_per_inch_ = 0;  // none: no pixel size written
  std::unique_ptr<Writer> writer_;
  std::unique_ptr<SparePieces> spares_;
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
