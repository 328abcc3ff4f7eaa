#pragma once
// The 16-bit (low-precision) form of the raster pipeline: every channel is
// 16 lanes of u16 holding 0..255, with wrapping 16-bit arithmetic on 8-bit
// products. Coordinate and gradient stages reinterpret register pairs as 16
// f32 lanes: (r, g) hold x or the gradient parameter t, (b, a) hold y.
//
// Each stage is a function of the run state that answers whether the next
// stage runs; the run loop calls the compiled list in order.

#include <array>
#include <cstdint>

#include "pixmill/pipeline/lanes.h"
#include "pixmill/pipeline/pipeline.h"

namespace vorn_pixmill::pipeline::lowp {

inline constexpr std::uint32_t kStageWidth = 16;

// The run state, made afresh for every run of a pipeline.
struct Pipeline {
  lanes::u16x16 r{}, g{}, b{}, a{};
  lanes::u16x16 dr{}, dg{}, db{}, da{};
  const StageFn* functions = nullptr;
  std::size_t index = 0;
  std::uint32_t tail = 0;  // valid lanes of the chunk
  std::uint32_t dx = 0;    // x of the first lane
  std::uint32_t dy = 0;    // row
  DestinationView dst;
  ClipMaskCtx clip;
  PairMaskCtx pair;
  StageContext* ctx = nullptr;
};

// Indexed by stage code; stages without a 16-bit form hold null_fn.
extern const std::array<StageFn, kStageCount> kStages;

// Runs functions over whole chunks of rect and tail_functions over the
// partial chunk at the end of each row.
void start(const StageFn* functions, const StageFn* tail_functions, const PixelRect& rect,
           const PairMaskCtx& pair, const ClipMaskCtx& clip, StageContext& ctx, DestinationView dst);

// Calls the list from p.index on until a stage ends the chunk.
inline void run_chunk(Pipeline& p) {
  for (;;) {
    const StageFn f = p.functions[p.index++];
    if (!f(p)) return;
  }
}

bool null_fn(Pipeline& p);
bool just_return(Pipeline& p);

bool move_source_to_destination(Pipeline& p);
bool move_destination_to_source(Pipeline& p);
bool premultiply(Pipeline& p);
bool uniform_color(Pipeline& p);
bool seed_shader(Pipeline& p);
bool load_dst(Pipeline& p);
bool load_dst_tail(Pipeline& p);
bool store(Pipeline& p);
bool store_tail(Pipeline& p);
bool load_dst_u8(Pipeline& p);
bool load_dst_u8_tail(Pipeline& p);
bool store_u8(Pipeline& p);
bool store_u8_tail(Pipeline& p);
bool load_mask_u8(Pipeline& p);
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

bool darken(Pipeline& p);
bool difference(Pipeline& p);
bool exclusion(Pipeline& p);
bool hard_light(Pipeline& p);
bool lighten(Pipeline& p);
bool overlay(Pipeline& p);

bool source_over_rgba(Pipeline& p);
bool source_over_rgba_tail(Pipeline& p);

bool transform(Pipeline& p);
bool pad_x1(Pipeline& p);
bool reflect_x1(Pipeline& p);
bool repeat_x1(Pipeline& p);
bool gradient(Pipeline& p);
bool evenly_spaced_2_stop_gradient(Pipeline& p);
bool xy_to_radius(Pipeline& p);

}  // namespace vorn_pixmill::pipeline::lowp
