#pragma once
// The f32 (high-precision) form of the raster pipeline: every channel is 8
// lanes of f32, colours in 0..1 (intermediate values may leave that range
// until store clamps them). Coordinate stages keep x in r and y in g.
//
// The three 8-bit-mask stages have no f32 form; their slots hold the empty
// placeholder load_dst_u8, which ends the chunk.

#include <array>
#include <cstdint>

#include "pixmill/pipeline/lanes.h"
#include "pixmill/pipeline/pipeline.h"

namespace vorn_pixmill::pipeline::highp {

inline constexpr std::uint32_t kStageWidth = 8;

// The run state, made afresh for every run of a pipeline.
struct Pipeline {
  lanes::f32x8 r{}, g{}, b{}, a{};
  lanes::f32x8 dr{}, dg{}, db{}, da{};
  const StageFn* functions = nullptr;
  std::size_t index = 0;
  std::uint32_t tail = 0;
  std::uint32_t dx = 0;
  std::uint32_t dy = 0;
  DestinationView dst;
  ClipMaskCtx clip;
  PairMaskCtx pair;
  StageContext* ctx = nullptr;
  // The image the sampling stages read (premultiplied RGBA8).
  std::span<const std::uint8_t> source;
  std::uint32_t source_width = 0;
  std::uint32_t source_height = 0;
  std::uint32_t source_stride = 0;  // in pixels
};

extern const std::array<StageFn, kStageCount> kStages;

void start(const StageFn* functions, const StageFn* tail_functions, const PixelRect& rect,
           const PairMaskCtx& pair, const ClipMaskCtx& clip, StageContext& ctx, PixmapRef source,
           DestinationView dst);

inline void run_chunk(Pipeline& p) {
  for (;;) {
    const StageFn f = p.functions[p.index++];
    if (!f(p)) return;
  }
}

bool just_return(Pipeline& p);
bool load_dst_u8(Pipeline& p);  // the placeholder

bool move_source_to_destination(Pipeline& p);
bool move_destination_to_source(Pipeline& p);
bool clamp_0(Pipeline& p);
bool clamp_a(Pipeline& p);
bool premultiply(Pipeline& p);
bool uniform_color(Pipeline& p);
bool seed_shader(Pipeline& p);
bool load_dst(Pipeline& p);
bool load_dst_tail(Pipeline& p);
bool store(Pipeline& p);
bool store_tail(Pipeline& p);
bool gather(Pipeline& p);
bool mask_u8(Pipeline& p);
bool scale_u8(Pipeline& p);
bool lerp_u8(Pipeline& p);
bool scale_1_float(Pipeline& p);
bool lerp_1_float(Pipeline& p);

bool destination_atop(Pipeline& p);
bool destination_in(Pipeline& p);
bool destination_out(Pipeline& p);
bool destination_over(Pipeline& p);
bool source_atop(Pipeline& p);
bool source_in(Pipeline& p);
bool source_out(Pipeline& p);
bool source_over(Pipeline& p);
bool clear(Pipeline& p);
bool modulate(Pipeline& p);
bool multiply(Pipeline& p);
bool plus(Pipeline& p);
bool screen(Pipeline& p);
bool xor_(Pipeline& p);

bool color_burn(Pipeline& p);
bool color_dodge(Pipeline& p);
bool darken(Pipeline& p);
bool difference(Pipeline& p);
bool exclusion(Pipeline& p);
bool hard_light(Pipeline& p);
bool lighten(Pipeline& p);
bool overlay(Pipeline& p);
bool soft_light(Pipeline& p);
bool hue(Pipeline& p);
bool saturation(Pipeline& p);
bool color(Pipeline& p);
bool luminosity(Pipeline& p);

bool source_over_rgba(Pipeline& p);
bool source_over_rgba_tail(Pipeline& p);

bool transform(Pipeline& p);
bool reflect(Pipeline& p);
bool repeat(Pipeline& p);
bool bilinear(Pipeline& p);
bool bicubic(Pipeline& p);
bool pad_x1(Pipeline& p);
bool reflect_x1(Pipeline& p);
bool repeat_x1(Pipeline& p);
bool gradient(Pipeline& p);
bool evenly_spaced_2_stop_gradient(Pipeline& p);
bool xy_to_radius(Pipeline& p);
bool xy_to_2pt_conical_focal_on_circle(Pipeline& p);
bool xy_to_2pt_conical_well_behaved(Pipeline& p);
bool xy_to_2pt_conical_greater(Pipeline& p);
bool mask_2pt_conical_degenerates(Pipeline& p);
bool apply_vector_mask(Pipeline& p);

}  // namespace vorn_pixmill::pipeline::highp
