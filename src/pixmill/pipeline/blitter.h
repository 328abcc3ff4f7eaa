#pragma once
// The pipeline blitter: the only writer of pixels for paths, strokes,
// rectangles and images. Scan converters describe coverage through the
// Blitter interface; each call becomes a run of one of three compiled
// pipelines over a rectangle of the destination, or a direct row fill when
// the paint allows it.

#include <cstdint>
#include <optional>

#include "pixmill/blitter.h"
#include "pixmill/color.h"
#include "pixmill/mask.h"
#include "pixmill/painter.h"
#include "pixmill/pipeline/pipeline.h"
#include "pixmill/pipeline/solid_spans.h"
#include "pixmill/pixmap.h"

namespace vorn_pixmill {

class RasterPipelineBlitter final : public Blitter {
 public:
  // A blitter drawing paint into pixmap, through clip_mask when given.
  // None means nothing is to be drawn: a Destination paint, a DestinationIn
  // paint of an opaque solid colour, a shader that cannot be used (its
  // transform cannot be inverted), or a clip mask of another size than the
  // pixmap (with a warning).
  static std::optional<RasterPipelineBlitter> make(const Paint& paint, std::optional<MaskRef> clip_mask,
                                                   PixmapMut pixmap);

  // A blitter drawing coverage into an 8-bit mask: a covered byte becomes
  // div255(255·c + old·(255 − c)) for coverage c, full coverage 255.
  static RasterPipelineBlitter make_mask(MaskMut mask);

  void blit_h(std::uint32_t x, std::uint32_t y, std::uint32_t width) override;
  void blit_anti_h(std::uint32_t x, std::uint32_t y, std::span<std::uint8_t> alpha,
                   std::span<std::uint16_t> runs) override;
  void blit_v(std::uint32_t x, std::uint32_t y, std::uint32_t height, std::uint8_t alpha) override;
  void blit_anti_h2(std::uint32_t x, std::uint32_t y, std::uint8_t alpha0, std::uint8_t alpha1) override;
  void blit_anti_v2(std::uint32_t x, std::uint32_t y, std::uint8_t alpha0, std::uint8_t alpha1) override;
  void blit_rect(const PixelRect& rect) override;
  void blit_mask(const CoverageMask& mask, const PixelRect& clip) override;
  const SolidSpans* solid_spans() const noexcept override { return solid_ ? &*solid_ : nullptr; }

  // What the blitter decided, for inspection.
  const std::optional<PremultipliedColorU8>& fill_color() const noexcept { return fill_color_; }
  const RasterPipeline& anti_h_pipeline() const { return pipeline(Which::AntiH); }
  const RasterPipeline& rect_pipeline() const { return pipeline(Which::Rect); }
  const RasterPipeline& mask_pipeline() const { return pipeline(Which::Mask); }
  bool is_mask() const noexcept { return is_mask_; }

  // How spans of partial coverage are drawn: through anti_h_pipeline, or
  // directly with the same arithmetic for an unclipped solid colour (the
  // pipeline's start-up costs more than the few pixels of most such spans).
  enum class SpanMethod : std::uint8_t { Pipeline, DirectLerp, DirectSourceOver };
  SpanMethod span_method() const noexcept { return span_method_; }
  void set_span_method(SpanMethod method) noexcept;

 private:
  RasterPipelineBlitter() = default;
  // The 1×1 view of four zero bytes that stands for the source image of
  // shaders that sample none.
  static PixmapRef zero_source() noexcept;
  enum class Which : std::uint8_t { AntiH, Rect, Mask };
  // The pipeline, compiled at its first use for a solid colour without
  // clip mask: such a blitter draws most of what it draws without one.
  RasterPipeline& pipeline(Which which) const;
  void run(RasterPipeline& pipeline, const PixelRect& rect, const PairMaskCtx& pair);
  // One row of width pixels set to fill_color_, which must be set.
  void fill_row(std::uint32_t x, std::uint32_t y, std::uint32_t width);

  std::optional<MaskRef> clip_mask_;
  ClipMaskCtx clip_ctx_;
  PixmapRef source_ = zero_source();
  DestinationView target_;
  std::optional<PremultipliedColorU8> fill_color_;
  mutable std::optional<RasterPipeline> anti_h_pipeline_;
  mutable std::optional<RasterPipeline> rect_pipeline_;
  mutable std::optional<RasterPipeline> mask_pipeline_;
  // What the pipelines not compiled yet are made from.
  struct Recipe {
    Paint paint;
    BlendMode mode;
  };
  std::optional<Recipe> recipe_;
  // The colour the direct span writer draws.
  SolidColorCtx solid_color_;
  bool is_mask_ = false;
  SpanMethod span_method_ = SpanMethod::Pipeline;
  // The direct span writer, when the span method is not Pipeline.
  std::optional<SolidSpans> solid_;
};

}  // namespace vorn_pixmill
