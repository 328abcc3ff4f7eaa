#pragma once
// The program's own transform executors: a baked CMYK table, two transforms
// in a row, and gray shown as equal RGB components.

#include <cstdint>

#include "graphics/icc.h"

namespace vorn_graphics {

// CMYK (four samples a pixel) through a baked table to RGB.
class Clut4ToRgb final : public Executor8, public ExecutorF64 {
 public:
  explicit Clut4ToRgb(Clut4 table) : table_(std::move(table)) {}
  EngineResult run_u8(std::span<const std::uint8_t> src,
                      std::span<std::uint8_t> dst) const override;
  EngineResult run_f64(std::span<const double> src, std::span<double> dst) const override;

 private:
  Clut4 table_;
};

// `first` into a middle buffer of `mid_channels` a pixel, then `second`;
// the failure of either stage is passed on.
class ChainedTransform8 final : public Executor8 {
 public:
  ChainedTransform8(SharedExecutor8 first, SharedExecutor8 second, std::uint32_t mid_channels)
      : first_(std::move(first)), second_(std::move(second)), mid_(mid_channels) {}
  EngineResult run_u8(std::span<const std::uint8_t> src,
                      std::span<std::uint8_t> dst) const override;

 private:
  SharedExecutor8 first_, second_;
  std::uint32_t mid_;
};

class ChainedTransformF64 final : public ExecutorF64 {
 public:
  ChainedTransformF64(SharedExecutorF64 first, SharedExecutorF64 second,
                      std::uint32_t mid_channels)
      : first_(std::move(first)), second_(std::move(second)), mid_(mid_channels) {}
  EngineResult run_f64(std::span<const double> src, std::span<double> dst) const override;

 private:
  SharedExecutorF64 first_, second_;
  std::uint32_t mid_;
};

// Gray g becomes (g, g, g): the stand-in for a gray profile the engine
// cannot transform.
class GrayToRgbIdentity final : public Executor8, public ExecutorF64 {
 public:
  EngineResult run_u8(std::span<const std::uint8_t> src,
                      std::span<std::uint8_t> dst) const override;
  EngineResult run_f64(std::span<const double> src, std::span<double> dst) const override;
};

}  // namespace vorn_graphics
