/*
 * Draws spans, rectangles and coverage masks into a pixmap or a mask. make() reduces the paint to
 * the cheapest equivalent form, then either prepares the direct span writer for a solid colour or
 * builds three pipelines, one per way of receiving coverage. The blit calls try the direct writer
 * or a plain row fill first and otherwise run the matching pipeline over a rectangle. Pipelines
 * for a solid colour are built from recipe_ on first use and kept. The fill colour, the span
 * writer and the pipelines must agree on the result, since one shape can be drawn through several
 * of them.
 */
#include "pixmill/pipeline/blitter.h"

#include <array>
#include <cstring>

#include "pixmill/blend_mode.h"
#include "pixmill/log.h"
#include "pixmill/painter.h"

namespace vorn_pixmill {

// Uses the same float product as the coverage blit_anti_h hands to its pipeline, so that direct
// runs and pipeline runs start from equal values.
const std::array<std::uint16_t, 256> solid_spans::kRunLanes = [] {
  std::array<std::uint16_t, 256> out{};
  for (std::size_t a = 0; a < out.size(); ++a) out[a] = color::to_lane_u16(static_cast<float>(a) * (1.0f / 255.0f));
  return out;
}();

namespace {

constexpr const char* kTarget = "vorn_pixmill::pipeline::blitter";
constexpr float kInv255 = 1.0f / 255.0f;

// How a pipeline receives its coverage.
enum class CoverageKind { Run, Rect, Pair };

// Stage order is the order of work: shader colour, clip mask, then blending and coverage. The
// result is empty when the shader cannot supply its stages.
std::optional<RasterPipeline> build(const Paint& paint, BlendMode mode, bool has_clip, CoverageKind kind) {
  RasterPipelineBuilder b(paint.force_high_precision);
  if (!paint.shader.push_stages(b)) return std::nullopt;
  if (has_clip) b.push(Stage::mask_u8);
  const std::optional<Stage> blend = blend_mode::to_stage(mode);
  if (kind == CoverageKind::Rect) {
    if (mode == BlendMode::Source) {
      b.push(Stage::store);
    } else if (mode == BlendMode::SourceOver && !has_clip) {
      // This one stage takes the place of the load, blend and store pushed in the branch below.
      b.push(Stage::source_over_rgba);
    } else {
      b.push(Stage::load_dst);
      if (blend) b.push(*blend);
      b.push(Stage::store);
    }
  } else {
    const bool run = kind == CoverageKind::Run;
    // Coverage either scales the source before blending or mixes the blended result with the old
    // destination. Opaque white over black at coverage 0.5 gives 0.5 both ways with SourceOver,
    // but Source ignores the destination, so scaling would lose it and the mix is required.
    if (blend_mode::coverage_scales_source(mode)) {
      b.push(run ? Stage::scale_1_float : Stage::scale_u8);
      b.push(Stage::load_dst);
      if (blend) b.push(*blend);
    } else {
      b.push(Stage::load_dst);
      if (blend) b.push(*blend);
      b.push(run ? Stage::lerp_1_float : Stage::lerp_u8);
    }
    b.push(Stage::store);
  }
  return std::move(b).compile();
}

// The source is opaque white, so coverage alone decides how far a mask byte moves towards 255.
RasterPipeline build_mask(std::initializer_list<Stage> stages) {
  RasterPipelineBuilder b;
  b.context.solid = SolidColorCtx{1.0f, 1.0f, 1.0f, 1.0f, {255, 255, 255, 255}};
  for (Stage s : stages) b.push(s);
  return std::move(b).compile();
}

}  // namespace

// The bytes are static, so a view of them stays valid after the call.
PixmapRef RasterPipelineBlitter::zero_source() noexcept {
  static const std::uint8_t kZeros[4] = {0, 0, 0, 0};
  return *PixmapRef::from_bytes(kZeros, 1, 1);
}

std::optional<RasterPipelineBlitter> RasterPipelineBlitter::make(const Paint& paint,
                                                                 std::optional<MaskRef> clip_mask,
                                                                 PixmapMut pixmap) {
  if (clip_mask && (clip_mask->width() != pixmap.width() || clip_mask->height() != pixmap.height())) {
    log::warn(kTarget, "Pixmap and Mask are expected to have the same size");
    return std::nullopt;
  }

  const auto* solid = paint.shader.get_if<Shader::SolidColor>();
  // Painting that cannot change the destination.
  if (paint.blend_mode == BlendMode::Destination) return std::nullopt;
  // DestinationIn multiplies the destination by the source alpha, and a factor of 1 leaves it as
  // it was.
  if (paint.blend_mode == BlendMode::DestinationIn && solid && solid->color.a == 1.0f) return std::nullopt;

  const bool has_clip = clip_mask.has_value();
  BlendMode mode = paint.blend_mode;
  // An opaque source covers what is under it: no need to load it.
  if (!has_clip && paint.shader.is_opaque() && mode == BlendMode::SourceOver) mode = BlendMode::Source;

  RasterPipelineBlitter out;
  // Tests the reduced mode, so an opaque solid colour painted with SourceOver gets a fill colour
  // too.
  if (!has_clip && solid && mode == BlendMode::Source) {
    out.fill_color_ = solid->color.premultiply().to_color_u8();
  }
  // Clearing becomes a fill with zeros. Partial coverage would still use the paint's own colour
  // under Source, so anti-aliased paint keeps Clear.
  if (!has_clip && mode == BlendMode::Clear && !paint.anti_alias) {
    mode = BlendMode::Source;
    out.fill_color_ = PremultipliedColorU8{0, 0, 0, 0};
  }

  // The direct span writer copies the 16-bit pipeline's arithmetic, so it is
  // taken only where that pipeline would run: a solid colour, no clip, the
  // two coverage formulas of Source (lerp) and SourceOver (scale), and no
  // forced f32 (every stage of these pipelines has a 16-bit form).
  if (solid && !has_clip && !paint.force_high_precision &&
      (mode == BlendMode::Source || mode == BlendMode::SourceOver)) {
    out.span_method_ = mode == BlendMode::Source ? SpanMethod::DirectLerp : SpanMethod::DirectSourceOver;
    out.solid_color_ = SolidColorCtx::of(solid->color);
    // No pipeline is built here; pipeline() does it from this copy when a call first needs one.
    out.recipe_ = Recipe{paint, mode};
  } else {
    auto anti_h = build(paint, mode, has_clip, CoverageKind::Run);
    if (!anti_h) return std::nullopt;
    auto rect = build(paint, mode, has_clip, CoverageKind::Rect);
    auto pair = build(paint, mode, has_clip, CoverageKind::Pair);
    if (!rect || !pair) return std::nullopt;
    out.anti_h_pipeline_ = std::move(*anti_h);
    out.rect_pipeline_ = std::move(*rect);
    out.mask_pipeline_ = std::move(*pair);
  }

  out.clip_mask_ = clip_mask;
  if (clip_mask) out.clip_ctx_ = ClipMaskCtx{clip_mask->data(), clip_mask->stride()};
  if (const auto* pattern = paint.shader.get_if<Shader::Pattern>()) out.source_ = pattern->pixmap;
  out.target_ = DestinationView{pixmap.data(), pixmap.stride()};
  out.is_mask_ = false;
  // Must follow the assignments of target_, solid_color_ and fill_color_, because the span writer
  // is constructed from them.
  out.set_span_method(out.span_method_);
  return out;
}

// Returns the cached pipeline for one kind of coverage, building it first if its slot is empty.
// The reference is to the slot itself, so a context value set through it stays until overwritten.
RasterPipeline& RasterPipelineBlitter::pipeline(Which which) const {
  std::optional<RasterPipeline>& slot =
      which == Which::AntiH ? anti_h_pipeline_ : (which == Which::Rect ? rect_pipeline_ : mask_pipeline_);
  if (!slot) {
    // Only a solid colour without clip mask waits, and its stages always
    // build.
    if (!recipe_) pipeline::internal_error("blitter without its pipelines");
    const CoverageKind kind =
        which == Which::AntiH ? CoverageKind::Run : (which == Which::Rect ? CoverageKind::Rect : CoverageKind::Pair);
    std::optional<RasterPipeline> built = build(recipe_->paint, recipe_->mode, false, kind);
    if (!built) pipeline::internal_error("a solid colour's pipeline did not build");
    slot = std::move(*built);
  }
  return *slot;
}

// All three pipelines are built at once, as there is no recipe_ to build them from later. With
// fill_color_ set, blit_rect writes bytes directly.
RasterPipelineBlitter RasterPipelineBlitter::make_mask(MaskMut mask) {
  RasterPipelineBlitter out;
  out.anti_h_pipeline_ = build_mask({Stage::uniform_color, Stage::load_dst_u8, Stage::lerp_1_float, Stage::store_u8});
  out.rect_pipeline_ = build_mask({Stage::uniform_color, Stage::store_u8});
  out.mask_pipeline_ = build_mask({Stage::uniform_color, Stage::load_dst_u8, Stage::lerp_u8, Stage::store_u8});
  out.fill_color_ = PremultipliedColorU8{255, 255, 255, 255};
  out.target_ = DestinationView{mask.data(), mask.stride()};
  out.is_mask_ = true;
  return out;
}

// The old span writer is dropped first, so that choosing Pipeline leaves solid_ empty and sends
// the blits to the pipelines.
void RasterPipelineBlitter::set_span_method(SpanMethod method) noexcept {
  span_method_ = method;
  solid_.reset();
  if (method == SpanMethod::Pipeline) return;
  const auto formula = method == SpanMethod::DirectLerp ? SolidSpans::Formula::Lerp : SolidSpans::Formula::SourceOver;
  solid_.emplace(target_, solid_color_.rgba, fill_color_, formula);
}

void RasterPipelineBlitter::run(RasterPipeline& pipeline, const PixelRect& rect, const PairMaskCtx& pair) {
  pipeline.run(rect, pair, clip_ctx_, source_, target_);
}

void RasterPipelineBlitter::blit_h(std::uint32_t x, std::uint32_t y, std::uint32_t width) {
  if (const auto r = PixelRect::from_xywh(x, y, width, 1)) blit_rect(*r);
}

// A run's length and alpha sit at its first index, and the next run starts that many entries on.
// Runs 3, _, _, 2, _, 0 with alpha 255, _, _, 128, _ draw three full pixels at x, then two at
// 128/255 from x + 3, and stop at the zero.
void RasterPipelineBlitter::blit_anti_h(std::uint32_t x, std::uint32_t y, std::span<std::uint8_t> alpha,
                                        std::span<std::uint16_t> runs) {
  std::size_t i = 0;
  for (;;) {
    if (i >= runs.size()) pipeline::internal_error("alpha runs without a terminating zero run");
    const std::uint16_t n = runs[i];
    if (n == 0) return;
    if (i >= alpha.size()) pipeline::internal_error("alpha runs longer than their alpha values");
    const std::uint8_t a = alpha[i];
    if (a == 0) {
      // Nothing to draw.
    } else if (solid_) {
      // Most runs of a path's border are one pixel long: they are drawn
      // here, without a rectangle or a pipeline.
      solid_->run(x, y, n, a);
    } else if (const auto r = PixelRect::from_xywh(x, y, n, 1)) {
      if (a == 255) {
        blit_rect(*r);
      } else {
        RasterPipeline& anti_h = pipeline(Which::AntiH);
        // The pipeline is reused between runs, so its coverage has to be set before each one.
        anti_h.context.coverage = static_cast<float>(a) * kInv255;
        run(anti_h, *r, PairMaskCtx{});
      }
    }
    i += n;
    x += n;
  }
}

// The pieces below reach the mask pipeline with their coverage bytes as
// lanes; the direct span writer blends them with the same values.
void RasterPipelineBlitter::blit_v(std::uint32_t x, std::uint32_t y, std::uint32_t height, std::uint8_t alpha) {
  const auto r = PixelRect::from_xywh(x, y, 1, height);
  if (!r) return;
  if (solid_) {
    for (std::uint32_t k = 0; k < height; ++k) solid_->blend(x, y + k, 1, alpha);
    return;
  }
  // A row step of 0 makes every row read the same byte, and the shift x brings the column to index
  // 0.
  run(pipeline(Which::Mask), *r, PairMaskCtx{{alpha, alpha}, 0, x});
}

void RasterPipelineBlitter::blit_anti_h2(std::uint32_t x, std::uint32_t y, std::uint8_t alpha0,
                                         std::uint8_t alpha1) {
  const auto r = PixelRect::from_xywh(x, y, 2, 1);
  if (!r) return;
  if (solid_) {
    solid_->blend(x, y, 1, alpha0);
    solid_->blend(x + 1, y, 1, alpha1);
    return;
  }
  // The index is column + row · step - shift. At x = 5, y = 7 the shift is 19, so pixel 5 reads 5
  // + 14 - 19 = 0 and pixel 6 reads 1.
  run(pipeline(Which::Mask), *r, PairMaskCtx{{alpha0, alpha1}, 2, x + 2 * y});
}

void RasterPipelineBlitter::blit_anti_v2(std::uint32_t x, std::uint32_t y, std::uint8_t alpha0,
                                         std::uint8_t alpha1) {
  const auto r = PixelRect::from_xywh(x, y, 1, 2);
  if (!r) return;
  if (solid_) {
    solid_->blend(x, y, 1, alpha0);
    solid_->blend(x, y + 1, 1, alpha1);
    return;
  }
  // With a step of 1 the second row reads the second byte: at x = 5, y = 7 the shift is 12, and
  // row 8 gives 5 + 8 - 12 = 1.
  run(pipeline(Which::Mask), *r, PairMaskCtx{{alpha0, alpha1}, 1, x + y});
}

void RasterPipelineBlitter::blit_rect(const PixelRect& rect) {
  if (!fill_color_) {
    run(pipeline(Which::Rect), rect, PairMaskCtx{});
    return;
  }
  for (std::uint32_t y = rect.top(); y < rect.bottom(); ++y) fill_row(rect.x(), y, rect.width());
}

void RasterPipelineBlitter::fill_row(std::uint32_t x, std::uint32_t y, std::uint32_t width) {
  const PremultipliedColorU8 c = *fill_color_;
  const std::size_t unit = is_mask_ ? 1 : 4;
  const std::size_t row_bytes = std::size_t{width} * unit;
  // Widened to 64 bits before multiplying, so large sizes do not wrap ahead of the bounds check.
  // The stride counts pixels: stride 100, y = 2, x = 5 in a pixmap gives 205 · 4 = byte 820.
  const std::uint64_t at = (std::uint64_t{target_.stride} * y + x) * unit;
  if (at + row_bytes > target_.data.size()) pipeline::internal_error("row fill outside the destination");
  std::uint8_t* row = target_.data.data() + at;
  if (is_mask_) {
    std::memset(row, c.a, row_bytes);
  } else {
    solid_spans::fill(row, width, c);
  }
}

void RasterPipelineBlitter::blit_mask(const CoverageMask& mask, const PixelRect& clip) {
  // Makes the top left of the mask's bounds index 0. For bounds at (10, 4) with 16 bytes per row
  // the shift is 74, so pixel (12, 5) reads 12 + 80 - 74 = 18, row 1, column 2.
  const std::uint32_t shift = mask.bounds.x() + mask.bounds.y() * mask.row_bytes;
  run(pipeline(Which::Mask), clip, PairMaskCtx{mask.image, mask.row_bytes, shift});
}

}  // namespace vorn_pixmill
