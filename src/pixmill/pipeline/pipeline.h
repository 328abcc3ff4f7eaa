#pragma once
// The raster pipeline: a short list of stages collected by a
// RasterPipelineBuilder, compiled into a RasterPipeline and run over
// rectangles of pixels, row by row, in chunks of 16 pixels (16-bit lanes,
// the low precision) or 8 pixels (f32 lanes, the high precision).
//
// Shaders push the stages that produce the source colour; the pipeline
// blitter pushes coverage, load, blend and store stages and runs the
// compiled pipelines. The stage arithmetic lives in pipeline/lowp.h and
// pipeline/highp.h, which only the pipeline's own code and its tests need.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "pixmill/pipeline/stage.h"
#include "pixmill/pixmap.h"
#include "pixmill/shaders.h"
#include "pixmill_path/transform.h"

namespace vorn_pixmill {

class PixelRect;

namespace pipeline {
namespace lowp {
struct Pipeline;
// A stage works on one chunk and answers whether the next stage runs.
using StageFn = bool (*)(Pipeline&);
}  // namespace lowp
namespace highp {
struct Pipeline;
using StageFn = bool (*)(Pipeline&);
}  // namespace highp
}  // namespace pipeline

// A compiled list holds at most this many functions, the terminal one
// included, so a pipeline has at most 31 stages.
inline constexpr std::size_t kMaxPipelineStages = 32;

struct GradientColor {
  float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;
  bool operator==(const GradientColor&) const noexcept = default;
};

struct ImageSampleCtx {
  float inv_width = 0.0f;
  float inv_height = 0.0f;
  SpreadMode spread_mode = SpreadMode::Pad;
};

// Premultiplied; rgba holds the same channels as 16-bit lane values.
struct SolidColorCtx {
  float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;
  std::array<std::uint16_t, 4> rgba{};

  // The context of a solid colour's uniform_color stage.
  static SolidColorCtx of(const Color& color) noexcept {
    const PremultipliedColor c = color.premultiply();
    return SolidColorCtx{
        c.r, c.g, c.b, c.a,
        {color::to_lane_u16(c.r), color::to_lane_u16(c.g), color::to_lane_u16(c.b), color::to_lane_u16(c.a)}};
  }
};

struct TwoStopCtx {
  GradientColor factor;
  GradientColor bias;
};

// Piecewise-linear colour of t: entry idx applies from t_values[idx] on.
// factors and biases are zero-padded to at least 16 entries; len counts the
// meaningful ones.
struct GradientCtx {
  std::size_t len = 0;
  std::vector<GradientColor> factors;
  std::vector<GradientColor> biases;
  std::vector<float> t_values;
};

struct ConicalCtx {
  std::array<std::uint32_t, 8> mask{};  // written and read within one chunk
  float p0 = 0.0f;
};

struct TileLimitCtx {
  float scale = 0.0f;
  float inv_scale = 0.0f;
};

// Every parameter stages read or write.
struct StageContext {
  float coverage = 0.0f;  // run coverage or pattern opacity, 0..1
  ImageSampleCtx sampler;
  SolidColorCtx solid;
  TwoStopCtx two_stop;
  GradientCtx gradient;
  ConicalCtx conical;
  TileLimitCtx limit_x;
  TileLimitCtx limit_y;
  vorn_pixmill_path::Transform transform;
  std::uint32_t seed_row = 0;  // added to a run's row where shading coordinates start
};

// The per-pixel clip coverage: the byte of pixel (x, y) is at
// stride·y + x. An empty view means no clip mask.
struct ClipMaskCtx {
  std::span<const std::uint8_t> data;
  std::uint32_t stride = 0;
};

// Coverage of at most two pixels, for the small pieces scan converters
// draw: a chunk at offset stride·y + x − shift sees [pixels[0], 0] (offset
// 0, one lane), [pixels[0], pixels[1]] (offset 0, two lanes), [pixels[1],
// 0] (offset 1, one lane) and no coverage otherwise. The offset is taken in
// wrapping 32-bit arithmetic.
struct PairMaskCtx {
  std::array<std::uint8_t, 2> pixels{};
  std::uint32_t stride = 0;
  std::uint32_t shift = 0;
};

// What a run writes: premultiplied RGBA8 pixels (4 bytes each) or the bytes
// of an 8-bit mask. Pixel (x, y) is element stride·y + x.
struct DestinationView {
  std::span<std::uint8_t> data;
  std::uint32_t stride = 0;
};

class RasterPipeline;

class RasterPipelineBuilder {
 public:
  explicit RasterPipelineBuilder(bool force_high_precision = false) noexcept
      : force_high_precision(force_high_precision) {}

  // A 33rd stage is a programming error and aborts.
  void push(Stage stage) noexcept;
  // Appends the transform stage with ts as its parameter.
  void push_transform(const vorn_pixmill_path::Transform& ts) noexcept;

  std::span<const Stage> stages() const noexcept { return {stages_.data(), count_}; }

  // The 16-bit form when every stage has one and f32 is not forced.
  RasterPipeline compile() &&;

  bool force_high_precision = false;
  StageContext context;

 private:
  std::array<Stage, kMaxPipelineStages> stages_{};
  std::uint32_t count_ = 0;
};

class RasterPipeline {
 public:
  enum class Kind : std::uint8_t { Low, High };

  // An empty pipeline: High, no functions, never run.
  RasterPipeline() = default;

  Kind kind() const noexcept { return kind_; }

  // The compiled function lists, terminal function included (only the list
  // of the pipeline's kind is filled).
  std::span<const pipeline::lowp::StageFn> lowp_functions() const noexcept {
    return {low_.data(), kind_ == Kind::Low ? count_ : 0};
  }
  std::span<const pipeline::lowp::StageFn> lowp_tail_functions() const noexcept {
    return {low_tail_.data(), kind_ == Kind::Low ? count_ : 0};
  }
  std::span<const pipeline::highp::StageFn> highp_functions() const noexcept {
    return {high_.data(), kind_ == Kind::High ? count_ : 0};
  }
  std::span<const pipeline::highp::StageFn> highp_tail_functions() const noexcept {
    return {high_tail_.data(), kind_ == Kind::High ? count_ : 0};
  }

  // Runs the pipeline over rect of dst. source is the image sampling stages
  // read (f32 form only). Every pixel touched must lie inside dst, the clip
  // mask and the source; an access outside aborts.
  void run(const PixelRect& rect, const PairMaskCtx& pair, const ClipMaskCtx& clip, PixmapRef source,
           DestinationView dst);

  StageContext context;

 private:
  friend class RasterPipelineBuilder;
  Kind kind_ = Kind::High;
  std::size_t count_ = 0;
  std::array<pipeline::lowp::StageFn, kMaxPipelineStages> low_{};
  std::array<pipeline::lowp::StageFn, kMaxPipelineStages> low_tail_{};
  std::array<pipeline::highp::StageFn, kMaxPipelineStages> high_{};
  std::array<pipeline::highp::StageFn, kMaxPipelineStages> high_tail_{};
};

namespace pipeline {
// Reports a broken internal invariant (an access outside a buffer, a stage
// list overflow) and aborts.
[[noreturn]] void internal_error(const char* what) noexcept;
}  // namespace pipeline

}  // namespace vorn_pixmill
