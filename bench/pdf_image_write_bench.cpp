// Writing a page image into a PDF file: the image XObject of a 3000 x 2000
// RGB picture at 8 bits, made of smooth shapes with grain as photographs
// are, and of a drawing of flat colours with thin lines and text-sized
// marks as charts and screenshots are; each built into a fresh writer, so
// that the time is that of choosing the predictors and deflating. The
// byte count of the stream is reported beside the time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "pdf_writer/image_ops.h"
#include "pdf_writer/pdf_device.h"
#include "pdf_writer/pdf_writer.h"

namespace {

constexpr std::uint32_t kW = 3000, kH = 2000;

namespace picture_samples {

// Smooth value noise over a grid of `cell` pixels, 0 to 1.
double smooth_noise(double x, double y, std::uint32_t seed) {
  const auto at = [&](std::int64_t i, std::int64_t j) {
    std::uint32_t h = static_cast<std::uint32_t>(i * 73856093 ^ j * 19349663) ^ seed;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return (h & 0xFFFF) / 65535.0;
  };
  const double fx = std::floor(x), fy = std::floor(y);
  const double tx = x - fx, ty = y - fy;
  const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
  const auto i = static_cast<std::int64_t>(fx), j = static_cast<std::int64_t>(fy);
  const double top = at(i, j) + (at(i + 1, j) - at(i, j)) * sx;
  const double bottom = at(i, j + 1) + (at(i + 1, j + 1) - at(i, j + 1)) * sx;
  return top + (bottom - top) * sy;
}

std::vector<std::uint8_t> photograph() {
  std::vector<std::uint8_t> s;
  s.reserve(std::size_t{kW} * kH * 3);
  std::uint32_t grain = 7;
  for (std::uint32_t y = 0; y < kH; ++y)
    for (std::uint32_t x = 0; x < kW; ++x)
      for (std::uint32_t c = 0; c < 3; ++c) {
        double v = 0, weight = 0.5;
        for (int octave = 0; octave < 5; ++octave, weight *= 0.5) {
          const double cell = 400.0 / (1 << octave);
          v += weight * smooth_noise(x / cell, y / cell, 1000 * c + static_cast<std::uint32_t>(octave));
        }
        grain = grain * 1103515245u + 12345u;
        const double noisy = v * 230 + static_cast<double>((grain >> 16) % 9) - 4;
        s.push_back(static_cast<std::uint8_t>(std::clamp(noisy, 0.0, 255.0)));
      }
  return s;
}

std::vector<std::uint8_t> drawing() {
  std::vector<std::uint8_t> s(std::size_t{kW} * kH * 3, 255);
  const auto paint = [&](std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::uint8_t* p = s.data() + (std::size_t{y} * kW + x) * 3;
    p[0] = r, p[1] = g, p[2] = b;
  };
  for (std::uint32_t y = 0; y < kH; ++y)
    for (std::uint32_t x = 0; x < kW; ++x) {
      if (x % 250 == 0 || y % 250 == 0) paint(x, y, 200, 200, 200);  // the grid
      if ((x / 600 + y / 400) % 3 == 0 && x % 600 > 40 && y % 400 > 40 && x % 600 < 300 && y % 400 < 200)
        paint(x, y, 30, 90, 200);  // the bars
      // Glyph-sized marks in rows, as text.
      if (y % 40 < 12 && x % 9 < 6 && ((x / 9) * 2654435761u >> 7 & 3) != 0 && ((x ^ y) & 5) != 0) paint(x, y, 0, 0, 0);
    }
  return s;
}

}  // namespace picture_samples

void write_image(benchmark::State& state, const std::vector<std::uint8_t>& samples) {
  vorn_pdf_writer::ImageXObject image;
  image.samples = samples;
  image.color_space = vorn_pdf_writer::PdfColorSpace::DeviceRGB{};
  image.width = kW;
  image.height = kH;
  std::size_t written = 0;
  for (auto _ : state) {
    vorn_pdf_writer::PdfWriter writer;
    const std::uint32_t id = vorn_pdf_writer::PdfDevice::build_image_xobject(writer, image);
    written = (*writer.body(id))->size();
    benchmark::DoNotOptimize(written);
  }
  state.counters["stream_bytes"] = static_cast<double>(written);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(samples.size()));
}

void BM_PdfWriteLargePhotograph(benchmark::State& state) {
  static const std::vector<std::uint8_t> samples = picture_samples::photograph();
  write_image(state, samples);
}
BENCHMARK(BM_PdfWriteLargePhotograph)->Unit(benchmark::kMillisecond);

void BM_PdfWriteLargeDrawing(benchmark::State& state) {
  static const std::vector<std::uint8_t> samples = picture_samples::drawing();
  write_image(state, samples);
}
BENCHMARK(BM_PdfWriteLargeDrawing)->Unit(benchmark::kMillisecond);

}  // namespace
