#pragma once
// One output row as runs of equal coverage: the run starting at index i has
// length runs[i] and alpha alpha[i]; the next starts at i + runs[i]; a
// length of 0 ends the row.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace vorn_pixmill {

class AlphaRuns {
 public:
  // One run of alpha 0 covering width pixels; width is at most 65535.
  explicit AlphaRuns(std::uint32_t width);

  void reset(std::uint32_t width) noexcept;

  // Run boundaries at x and at x + count (count ≥ 1, x + count ≤ width).
  static void break_run(std::span<std::uint16_t> runs, std::span<std::uint8_t> alpha, std::uint32_t x,
                        std::uint32_t count) noexcept;
  // A run boundary at x only.
  static void break_at(std::span<std::uint8_t> alpha, std::span<std::uint16_t> runs, std::uint32_t x) noexcept;
  // A boundary at start + offset, where start is already the start of a
  // run; lets callers that work left to right skip the runs before it.
  static void split_from(std::span<std::uint16_t> runs, std::span<std::uint8_t> alpha, std::uint32_t start,
                         std::uint32_t offset) noexcept;

  std::span<std::uint16_t> runs() noexcept { return {runs_.get(), size_}; }
  std::span<std::uint8_t> alpha() noexcept { return {alpha_.get(), size_}; }

 private:
  // Only run starts are ever read, so the arrays need no clearing.
  std::size_t size_;
  std::unique_ptr<std::uint16_t[]> runs_;
  std::unique_ptr<std::uint8_t[]> alpha_;
};

}  // namespace vorn_pixmill
