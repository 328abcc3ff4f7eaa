#include "render/png_sink.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace vorn_render {

// libpng reports errors by longjmp; the message is kept here first. Only
// plain data lives in the frames that libpng may jump out of.
struct PngErrorSlot {
  char text[256] = {0};
};

namespace {

constexpr std::size_t kPngFileBuffer = 262144;

void png_sink_on_error(png_structp png, png_const_charp message) {
  auto* slot = static_cast<PngErrorSlot*>(png_get_error_ptr(png));
  if (slot) std::snprintf(slot->text, sizeof slot->text, "%s", message ? message : "unknown error");
  png_longjmp(png, 1);
}

void png_sink_on_warning(png_structp, png_const_charp) {}

}  // namespace

struct PngSink::Writer {
  std::FILE* file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngErrorSlot error;
  std::uint32_t width = 0, height = 0;
  std::uint32_t rows_written = 0;
  std::vector<std::uint8_t> partial;  // the bytes of a row not yet complete
  std::vector<char> file_buffer;

  ~Writer() {
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    if (file) std::fclose(file);
  }
};

namespace {

// Each returns false after a libpng error, whose text is then in w.error.
bool png_sink_write_header(PngSink::Writer& w, int level, int filter, int strategy) {
  if (setjmp(png_jmpbuf(w.png))) return false;
  png_init_io(w.png, w.file);
  png_set_compression_level(w.png, level);
  png_set_compression_strategy(w.png, strategy);
  static constexpr int kFilters[5] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG,
                                      PNG_FILTER_PAETH};
  png_set_filter(w.png, PNG_FILTER_TYPE_BASE, kFilters[filter]);
  png_set_IHDR(w.png, w.info, w.width, w.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_write_info(w.png, w.info);
  return true;
}

bool png_sink_write_row(PngSink::Writer& w, const std::uint8_t* row) {
  if (setjmp(png_jmpbuf(w.png))) return false;
  png_write_row(w.png, row);
  return true;
}

bool png_sink_write_end(PngSink::Writer& w) {
  if (setjmp(png_jmpbuf(w.png))) return false;
  png_write_end(w.png, nullptr);
  return true;
}

}  // namespace

PngSink::PngSink(std::string path, PngOptions options) : path_(std::move(path)), options_(options) {
  const PngOptions defaults;
  if (options_.compression_level < 0 || options_.compression_level > 9) {
    options_.compression_level = defaults.compression_level;
  }
  if (options_.filter < 0 || options_.filter > 4) options_.filter = defaults.filter;
  if (options_.strategy < 0 || options_.strategy > 3) options_.strategy = defaults.strategy;
}

PngSink::~PngSink() = default;

vorn_graphics::SinkResult PngSink::begin_page(std::uint32_t width, std::uint32_t height) {
  writer_.reset();
  auto w = std::make_unique<Writer>();
  w->file = std::fopen(path_.c_str(), "wb");
  if (!w->file) {
    const int err = errno;
    return std::unexpected("Failed to create PNG '" + path_ + "': " + std::strerror(err));
  }
  w->file_buffer.resize(kPngFileBuffer);
  std::setvbuf(w->file, w->file_buffer.data(), _IOFBF, w->file_buffer.size());
  w->width = width;
  w->height = height;
  w->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w->error, png_sink_on_error, png_sink_on_warning);
  if (w->png) w->info = png_create_info_struct(w->png);
  if (!w->png || !w->info) {
    return std::unexpected("Failed to write PNG header '" + path_ + "': out of memory");
  }
  if (width == 0 || height == 0) {
    return std::unexpected("Failed to write PNG header '" + path_ + "': the image has no pixels");
  }
  if (!png_sink_write_header(*w, options_.compression_level, options_.filter, options_.strategy)) {
    return std::unexpected("Failed to write PNG header '" + path_ + "': " + w->error.text);
  }
  writer_ = std::move(w);
  return {};
}

vorn_graphics::SinkResult PngSink::write_rows(std::span<const std::uint8_t> rows) {
  if (!writer_) return std::unexpected(std::string("PngSink: begin_page not called"));
  Writer& w = *writer_;
  const std::size_t row_bytes = std::size_t{w.width} * 4;
  auto emit = [&](const std::uint8_t* row) -> vorn_graphics::SinkResult {
    if (w.rows_written >= w.height) {
      return std::unexpected(std::string("Failed to write PNG data: more rows than the image holds"));
    }
    if (!png_sink_write_row(w, row)) return std::unexpected(std::string("Failed to write PNG data: ") + w.error.text);
    ++w.rows_written;
    return {};
  };
  std::size_t at = 0;
  if (!w.partial.empty()) {
    const std::size_t need = std::min(row_bytes - w.partial.size(), rows.size());
    w.partial.insert(w.partial.end(), rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(need));
    at = need;
    if (w.partial.size() < row_bytes) return {};
    if (auto r = emit(w.partial.data()); !r) return r;
    w.partial.clear();
  }
  for (; at + row_bytes <= rows.size(); at += row_bytes) {
    if (auto r = emit(rows.data() + at); !r) return r;
  }
  if (at < rows.size()) w.partial.assign(rows.begin() + static_cast<std::ptrdiff_t>(at), rows.end());
  return {};
}

vorn_graphics::SinkResult PngSink::end_page() {
  std::unique_ptr<Writer> w = std::move(writer_);
  if (!w) return std::unexpected(std::string("PngSink: begin_page not called"));
  // A short image would leave a file that readers reject.
  if (w->rows_written != w->height || !w->partial.empty()) {
    return std::unexpected("Failed to finish PNG: " + std::to_string(w->rows_written) + " of " +
                           std::to_string(w->height) + " rows were written");
  }
  if (!png_sink_write_end(*w)) return std::unexpected(std::string("Failed to finish PNG: ") + w->error.text);
  png_destroy_write_struct(&w->png, &w->info);
  w->png = nullptr;
  w->info = nullptr;
  std::FILE* f = w->file;
  w->file = nullptr;
  const bool flushed = std::fflush(f) == 0;
  const int err = errno;
  const bool closed = std::fclose(f) == 0;
  if (!flushed || !closed) return std::unexpected(std::string("Failed to finish PNG: ") + std::strerror(err));
  return {};
}

std::expected<std::unique_ptr<vorn_graphics::PageSink>, std::string> PngSinkFactory::create_sink(
    const std::string& output_name) {
  return std::unique_ptr<vorn_graphics::PageSink>(std::make_unique<PngSink>(output_name, options_));
}

}  // namespace vorn_render
