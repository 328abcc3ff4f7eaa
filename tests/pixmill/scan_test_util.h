/*
 * Lets a test run a scan converter against a coverage grid in memory and then inspect the pixels.
 * Each blitter call is counted and broken down into single-pixel writes that share one bounds
 * check, so the grid shows the final coverage and the counters show which kinds of call produced
 * it. The path builders turn coordinates into outlines to feed in, and a scoped log sink collects
 * messages as text.
 */
#pragma once
// Helpers of the scan-conversion tests: a blitter that records coverage
// into a grid (and fails the test on any write outside it), and small path
// builders.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "pixmill/blitter.h"
#include "pixmill/log.h"
#include "pixmill_path/path.h"
#include "pixmill_path/path_builder.h"

namespace vorn_test {

// Coverage written by the scan converters, last write wins (each filler
// writes a pixel at most once per fill).
class RecordingBlitter final : public vorn_pixmill::Blitter {
 public:
  RecordingBlitter(std::uint32_t width, std::uint32_t height)
      : width(width), height(height), cov(std::size_t{width} * height, 0) {}

  std::uint32_t width, height;
  std::vector<std::uint8_t> cov;
  int h_calls = 0, anti_h_calls = 0, v_calls = 0, rect_calls = 0, pair_calls = 0;
  std::vector<std::uint32_t> anti_h_rows;

  std::uint8_t at(std::uint32_t x, std::uint32_t y) const { return cov[std::size_t{y} * width + x]; }
  // Coverage of row y as a vector, for compact comparisons.
  std::vector<int> row(std::uint32_t y) const {
    std::vector<int> r;
    for (std::uint32_t x = 0; x < width; ++x) r.push_back(at(x, y));
    return r;
  }
  int nonzero() const {
    int n = 0;
    for (std::uint8_t c : cov) n += c != 0;
    return n;
  }

  void blit_h(std::uint32_t x, std::uint32_t y, std::uint32_t w) override {
    ++h_calls;
    for (std::uint32_t i = 0; i < w; ++i) put(x + i, y, 255);
  }
  // A run's length and alpha sit at the index of its first pixel, so i is both pixel offset and
  // array index. With runs {3, _, _, 2, _, 0}, alpha[0] covers x to x + 2, alpha[3] covers x + 3
  // and x + 4, and the zero at index 5 ends the row.
  void blit_anti_h(std::uint32_t x, std::uint32_t y, std::span<std::uint8_t> alpha,
                   std::span<std::uint16_t> runs) override {
    ++anti_h_calls;
    anti_h_rows.push_back(y);
    std::size_t i = 0;
    for (;;) {
      // A failed ASSERT returns from this function, which also stops the loop before it reads past
      // the span.
      ASSERT_LT(i, runs.size()) << "runs without a terminating zero";
      const std::uint16_t n = runs[i];
      if (n == 0) return;
      ASSERT_LT(i, alpha.size());
      for (std::uint16_t k = 0; k < n; ++k) {
        // Zero runs skip put, so they may reach past the target without failing the test.
        if (alpha[i] != 0) put(x + static_cast<std::uint32_t>(i) + k, y, alpha[i]);
      }
      i += n;
    }
  }
  void blit_v(std::uint32_t x, std::uint32_t y, std::uint32_t h, std::uint8_t a) override {
    ++v_calls;
    for (std::uint32_t i = 0; i < h; ++i) put(x, y + i, a);
  }
  void blit_anti_h2(std::uint32_t x, std::uint32_t y, std::uint8_t a0, std::uint8_t a1) override {
    ++pair_calls;
    put(x, y, a0);
    put(x + 1, y, a1);
  }
  void blit_anti_v2(std::uint32_t x, std::uint32_t y, std::uint8_t a0, std::uint8_t a1) override {
    ++pair_calls;
    put(x, y, a0);
    put(x, y + 1, a1);
  }
  void blit_rect(const vorn_pixmill::PixelRect& r) override {
    ++rect_calls;
    for (std::uint32_t y = r.top(); y < r.bottom(); ++y)
      for (std::uint32_t x = r.left(); x < r.right(); ++x) put(x, y, 255);
  }

 private:
  // A negative coordinate that wrapped round is a huge unsigned value and is caught by the same
  // check. The failure is non-fatal and the write is dropped, so the test goes on with an intact
  // grid.
  void put(std::uint32_t x, std::uint32_t y, std::uint8_t a) {
    if (x >= width || y >= height) {
      ADD_FAILURE() << "write outside the target at " << x << "," << y;
      return;
    }
    cov[std::size_t{y} * width + x] = a;
  }
};

inline vorn_pixmill_path::Path rect_path(float l, float t, float r, float b) {
  vorn_pixmill_path::PathBuilder pb;
  pb.move_to(l, t);
  pb.line_to(r, t);
  pb.line_to(r, b);
  pb.line_to(l, b);
  pb.close();
  return *std::move(pb).finish();
}

// A closed polygon through the points.
inline vorn_pixmill_path::Path polygon(std::initializer_list<std::pair<float, float>> pts, bool close = true) {
  vorn_pixmill_path::PathBuilder pb;
  bool first = true;
  for (const auto& [x, y] : pts) {
    if (first) {
      pb.move_to(x, y);
      first = false;
    } else {
      pb.line_to(x, y);
    }
  }
  if (close) pb.close();
  return *std::move(pb).finish();
}

// Captures the rasterizer's warnings while alive.
class WarningCapture {
 public:
  WarningCapture() {
    // The sink holds this pointer, so the object must stay in place until its destructor clears
    // the sink.
    vorn_pixmill::log::set_sink([this](std::string_view target, std::string_view message) {
      warnings.emplace_back(std::string(target) + ": " + std::string(message));
    });
  }
  ~WarningCapture() { vorn_pixmill::log::set_sink({}); }
  std::vector<std::string> warnings;
};

}  // namespace vorn_test
