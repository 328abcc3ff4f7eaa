/*
 * Collects stage codes in order, turns them into two parallel lists of function pointers and runs
 * those over a rectangle. Compiling settles on one precision for the whole list, since 16-bit and
 * f32 stages take different run states. Parameters travel apart from the codes in the context,
 * which moves from builder to pipeline and is passed by reference to each run, so stages can write
 * to it.
 */
#include "pixmill/pipeline/pipeline.h"

#include <cstdio>
#include <cstdlib>

#include "pixmill/pipeline/highp.h"
#include "pixmill/pipeline/lowp.h"
#include "pixmill/pixel_rect.h"

namespace vorn_pixmill {

namespace pipeline {
void internal_error(const char* what) noexcept {
  std::fprintf(stderr, "vorn: internal error in the raster pipeline: %s\n", what);
  std::abort();
}
}  // namespace pipeline

namespace lowp = pipeline::lowp;
namespace highp = pipeline::highp;

void RasterPipelineBuilder::push(Stage stage) noexcept {
  // Checked before the write, so the array is never overrun. A 32nd push still passes here, but
  // compile then aborts for want of a terminal slot.
  if (count_ >= kMaxPipelineStages) pipeline::internal_error("more than 32 pipeline stages");
  stages_[count_++] = stage;
}

void RasterPipelineBuilder::push_transform(const vorn_pixmill_path::Transform& ts) noexcept {
  push(Stage::transform);
  context.transform = ts;
}

RasterPipeline RasterPipelineBuilder::compile() && {
  RasterPipeline out;
  if (count_ == 0) return out;
  // One slot stays for the terminal function.
  if (count_ + 1 > kMaxPipelineStages) pipeline::internal_error("more than 31 pipeline stages");

  bool lowp_ok = true;
  for (std::uint32_t i = 0; i < count_; ++i) {
    if (lowp::kStages[static_cast<std::size_t>(stages_[i])] == &lowp::null_fn) lowp_ok = false;
  }

  // Counts the terminal function too: four stages give 5, with just_return at index 4. The 16-bit
  // run_chunk has no bound of its own and relies on that entry to stop.
  out.count_ = count_ + 1;
  if (lowp_ok && !force_high_precision) {
    out.kind_ = RasterPipeline::Kind::Low;
    for (std::uint32_t i = 0; i < count_; ++i) {
      const Stage s = stages_[i];
      lowp::StageFn f = lowp::kStages[static_cast<std::size_t>(s)];
      // The tail list differs only at stages that touch destination pixels, where a partial chunk
      // must not reach past the row's end: a 20-pixel row is one chunk of 16 and a tail of 4.
      lowp::StageFn tail = f;
      switch (s) {
        case Stage::load_dst: tail = lowp::load_dst_tail; break;
        case Stage::store: tail = lowp::store_tail; break;
        case Stage::load_dst_u8: tail = lowp::load_dst_u8_tail; break;
        case Stage::store_u8: tail = lowp::store_u8_tail; break;
        case Stage::source_over_rgba: tail = lowp::source_over_rgba_tail; break;
        default: break;
      }
      out.low_[i] = f;
      out.low_tail_[i] = tail;
    }
    out.low_[count_] = lowp::just_return;
    out.low_tail_[count_] = lowp::just_return;
  } else {
    out.kind_ = RasterPipeline::Kind::High;
    for (std::uint32_t i = 0; i < count_; ++i) {
      const Stage s = stages_[i];
      highp::StageFn f = highp::kStages[static_cast<std::size_t>(s)];
      highp::StageFn tail = f;
      switch (s) {
        case Stage::load_dst: tail = highp::load_dst_tail; break;
        case Stage::store: tail = highp::store_tail; break;
        case Stage::source_over_rgba: tail = highp::source_over_rgba_tail; break;
        default: break;
      }
      out.high_[i] = f;
      out.high_tail_[i] = tail;
    }
    out.high_[count_] = highp::just_return;
    out.high_tail_[count_] = highp::just_return;
  }
  out.context = std::move(context);
  return out;
}

void RasterPipeline::run(const PixelRect& rect, const PairMaskCtx& pair, const ClipMaskCtx& clip,
                         PixmapRef source, DestinationView dst) {
  if (count_ == 0) return;
  if (kind_ == Kind::Low) {
    lowp::start(low_.data(), low_tail_.data(), rect, pair, clip, context, dst);
  } else {
    highp::start(high_.data(), high_tail_.data(), rect, pair, clip, context, source, dst);
  }
}

}  // namespace vorn_pixmill
