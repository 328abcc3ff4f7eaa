/*
 * Runs pixels through transforms that end in RGB, behind the Executor8 and ExecutorF64 interfaces.
 * One class looks colours up in a baked four-axis table, one repeats gray three times, and two
 * pass pixels through a pair of executors by way of run_chain. Pixel counts come from the buffer
 * sizes, so callers pass no separate length, and the run methods change no member.
 */
#include "graphics/icc_executors.h"

#include <algorithm>
#include <array>
#include <vector>

#include "graphics/icc_bpc.h"

namespace vorn_graphics {

namespace {

// Single colours are the common case of the f64 chains; they need no heap.
constexpr std::size_t kStackPixels = 16;

template <class T, class Exec, class Run>
EngineResult run_chain(const Exec& first, const Exec& second, std::uint32_t mid,
                       std::span<const T> src, std::span<T> dst, Run run) {
  // The count rests on three samples a pixel in dst, so the second stage of a chain must give RGB.
  const std::size_t pixels = dst.size() / 3;
  std::array<T, kStackPixels * 8> small{};
  std::vector<T> big;
  std::span<T> middle;
  // The array holds 128 samples: with four middle channels that is 32 pixels, while 33 pixels need
  // 132 samples and go to the heap.
  if (pixels * mid <= small.size()) {
    middle = std::span<T>(small.data(), pixels * mid);
  } else {
    big.assign(pixels * mid, T{});
    middle = big;
  }
  // A failed first stage returns before the second runs, so dst is not computed from an unfinished
  // middle buffer.
  if (auto r = run(first, src, middle); !r) return r;
  return run(second, std::span<const T>(middle), dst);
}

}  // namespace

EngineResult Clut4ToRgb::run_u8(std::span<const std::uint8_t> src,
                                std::span<std::uint8_t> dst) const {
  const std::size_t pixels = dst.size() / 3;
  icc::apply_clut4_into(*table_.data, table_.grid, src, pixels, dst);
  return {};
}

EngineResult Clut4ToRgb::run_f64(std::span<const double> src, std::span<double> dst) const {
  // The shorter buffer sets the count, so a trailing part of a pixel is left alone.
  const std::size_t pixels = std::min(dst.size() / 3, src.size() / 4);
  for (std::size_t p = 0; p < pixels; ++p) {
    const Rgb v = icc::sample_clut4_single_f64(*table_.data, table_.grid, src[4 * p],
                                               src[4 * p + 1], src[4 * p + 2], src[4 * p + 3]);
    std::copy(v.begin(), v.end(), dst.begin() + static_cast<std::ptrdiff_t>(3 * p));
  }
  return {};
}

EngineResult ChainedTransform8::run_u8(std::span<const std::uint8_t> src,
                                       std::span<std::uint8_t> dst) const {
  return run_chain<std::uint8_t>(*first_, *second_, mid_, src, dst,
                                 [](const Executor8& e, std::span<const std::uint8_t> s,
                                    std::span<std::uint8_t> d) { return e.run_u8(s, d); });
}

EngineResult ChainedTransformF64::run_f64(std::span<const double> src,
                                          std::span<double> dst) const {
  return run_chain<double>(*first_, *second_, mid_, src, dst,
                           [](const ExecutorF64& e, std::span<const double> s,
                              std::span<double> d) { return e.run_f64(s, d); });
}

EngineResult GrayToRgbIdentity::run_u8(std::span<const std::uint8_t> src,
                                       std::span<std::uint8_t> dst) const {
  const std::size_t pixels = std::min(dst.size() / 3, src.size());
  for (std::size_t p = 0; p < pixels; ++p) dst[3 * p] = dst[3 * p + 1] = dst[3 * p + 2] = src[p];
  return {};
}

EngineResult GrayToRgbIdentity::run_f64(std::span<const double> src,
                                        std::span<double> dst) const {
  const std::size_t pixels = std::min(dst.size() / 3, src.size());
  for (std::size_t p = 0; p < pixels; ++p) dst[3 * p] = dst[3 * p + 1] = dst[3 * p + 2] = src[p];
  return {};
}

}  // namespace vorn_graphics
