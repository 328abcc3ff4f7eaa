/*
 * Stores a row's coverage as run lengths with one alpha per run, and cuts runs in place. The
 * constructor allocates and calls reset, which leaves a single run; the static functions then cut
 * caller-supplied spans through split_from. Cutting keeps the total length and every pixel's
 * alpha.
 */
#include "pixmill/alpha_runs.h"

#include "pixmill/pipeline/pipeline.h"

namespace vorn_pixmill {

AlphaRuns::AlphaRuns(std::uint32_t width) {
  if (width > 0xffff) pipeline::internal_error("alpha runs wider than 65535 pixels");
  // The extra entry holds the terminating 0, at index width.
  size_ = std::size_t{width} + 1;
  runs_ = std::make_unique_for_overwrite<std::uint16_t[]>(size_);
  alpha_ = std::make_unique_for_overwrite<std::uint8_t[]>(size_);
  reset(width);
}

void AlphaRuns::reset(std::uint32_t width) noexcept {
  if (width > 0xffff || width >= size_) pipeline::internal_error("alpha runs reset to another width");
  runs_[0] = static_cast<std::uint16_t>(width);
  runs_[width] = 0;
  alpha_[0] = 0;
}

void AlphaRuns::split_from(std::span<std::uint16_t> runs, std::span<std::uint8_t> alpha, std::uint32_t start,
                           std::uint32_t offset) noexcept {
  std::size_t i = start;
  std::size_t x = offset;
  while (x > 0) {
    if (i >= runs.size()) pipeline::internal_error("alpha run index past the row");
    const std::size_t n = runs[i];
    if (n == 0) pipeline::internal_error("alpha run of length 0 before the split point");
    if (x < n) {
      if (i + x >= runs.size() || i + x >= alpha.size()) pipeline::internal_error("alpha run past the row");
      // Splitting a run of 10 at x = 4 leaves lengths 4 and 6; the new start needs its own alpha
      // because that slot may be uninitialized.
      alpha[i + x] = alpha[i];
      runs[i] = static_cast<std::uint16_t>(x);
      runs[i + x] = static_cast<std::uint16_t>(n - x);
      return;
    }
    i += n;
    x -= n;
  }
}

void AlphaRuns::break_run(std::span<std::uint16_t> runs, std::span<std::uint8_t> alpha, std::uint32_t x,
                          std::uint32_t count) noexcept {
  split_from(runs, alpha, 0, x);
  // Must come second, since x is sure to start a run only after the first cut.
  split_from(runs, alpha, x, count);
}

void AlphaRuns::break_at(std::span<std::uint8_t> alpha, std::span<std::uint16_t> runs, std::uint32_t x) noexcept {
  split_from(runs, alpha, 0, x);
}

}  // namespace vorn_pixmill
