// Compiling stage lists into 16-bit or f32 pipelines and running them over
// rectangles in chunks.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "pixmill/pipeline/highp.h"
#include "pixmill/pipeline/lowp.h"
#include "pixmill/pipeline/pipeline.h"
#include "pixmill/pixel_rect.h"

namespace lowp = vorn_pixmill::pipeline::lowp;
namespace highp = vorn_pixmill::pipeline::highp;
using vorn_pixmill::ClipMaskCtx;
using vorn_pixmill::DestinationView;
using vorn_pixmill::PairMaskCtx;
using vorn_pixmill::PixelRect;
using vorn_pixmill::Pixmap;
using vorn_pixmill::PixmapRef;
using vorn_pixmill::RasterPipeline;
using vorn_pixmill::RasterPipelineBuilder;
using vorn_pixmill::Stage;
using vorn_pixmill::StageContext;

namespace {

// Pushes the stages in the order given. compile() is called on the moved builder, so each call of
// this helper starts from a fresh builder and uses it up.
RasterPipeline compile(std::initializer_list<Stage> stages, bool force_high = false) {
  RasterPipelineBuilder b(force_high);
  for (Stage s : stages) b.push(s);
  return std::move(b).compile();
}

// Chunks seen by a recording stage: (dx, dy, tail).
std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> g_chunks;

// The stage is passed to start() as a plain function and can't capture anything, so it reports
// through the global g_chunks. A test has to clear that list before each run, or chunks of an
// earlier run stay in front.
bool record_low(lowp::Pipeline& p) {
  g_chunks.emplace_back(p.dx, p.dy, p.tail);
  return true;
}
bool record_high(highp::Pipeline& p) {
  g_chunks.emplace_back(p.dx, p.dy, p.tail);
  return true;
}

// The returned view points into the array, which is static so that it outlives the call. Four
// bytes are exactly one pixel, so from_bytes succeeds and the dereference is valid.
PixmapRef zero_source() {
  static const std::uint8_t zeros[4] = {};
  return *PixmapRef::from_bytes(zeros, 1, 1);
}

}  // namespace

TEST(PipelineCompile, ChoosesPrecision) {
  const RasterPipeline gradient = compile({Stage::seed_shader, Stage::transform, Stage::pad_x1, Stage::gradient,
                                           Stage::load_dst, Stage::source_over, Stage::store});
  EXPECT_EQ(gradient.kind(), RasterPipeline::Kind::Low);
  // Seven stages plus the terminal just_return make eight entries, so each stage keeps its index
  // in the list.
  ASSERT_EQ(gradient.lowp_functions().size(), 8u);
  EXPECT_EQ(gradient.lowp_functions()[3], &lowp::gradient);
  EXPECT_EQ(gradient.lowp_functions()[7], &lowp::just_return);
  // Just the list of the chosen precision is filled; the other stays empty.
  EXPECT_TRUE(gradient.highp_functions().empty());

  // A single stage decides for the whole list: uniform_color, load_dst and store also run in 16
  // bits, but hue moves all four to f32.
  const RasterPipeline hue = compile({Stage::uniform_color, Stage::load_dst, Stage::hue, Stage::store});
  EXPECT_EQ(hue.kind(), RasterPipeline::Kind::High);
  ASSERT_EQ(hue.highp_functions().size(), 5u);
  EXPECT_EQ(hue.highp_functions()[2], &highp::hue);

  const RasterPipeline forced = compile({Stage::uniform_color, Stage::store}, true);
  EXPECT_EQ(forced.kind(), RasterPipeline::Kind::High);

  // An empty list counts as High and gets no functions, not even the terminal one.
  const RasterPipeline empty = compile({});
  EXPECT_EQ(empty.kind(), RasterPipeline::Kind::High);
  EXPECT_TRUE(empty.highp_functions().empty());
}

TEST(PipelineCompile, TailForms) {
  const RasterPipeline mask =
      compile({Stage::uniform_color, Stage::load_dst_u8, Stage::lerp_1_float, Stage::store_u8});
  ASSERT_EQ(mask.kind(), RasterPipeline::Kind::Low);
  const std::vector<lowp::StageFn> tail(mask.lowp_tail_functions().begin(), mask.lowp_tail_functions().end());
  // The tail list has the same length and order as the main one. Stages that access the
  // destination are swapped for their _tail forms, while uniform_color and lerp_1_float work on
  // the chunk's own values and are shared.
  EXPECT_EQ(tail, (std::vector<lowp::StageFn>{lowp::uniform_color, lowp::load_dst_u8_tail, lowp::lerp_1_float,
                                               lowp::store_u8_tail, lowp::just_return}));
  EXPECT_EQ(mask.lowp_functions()[3], &lowp::store_u8);

  // This list has no separate load or store, yet entry 1 still needs a tail form because
  // source_over_rgba accesses the destination itself.
  const RasterPipeline over = compile({Stage::uniform_color, Stage::source_over_rgba}, true);
  EXPECT_EQ(over.highp_tail_functions()[1], &highp::source_over_rgba_tail);
  const RasterPipeline plain = compile({Stage::uniform_color, Stage::load_dst, Stage::plus, Stage::store}, true);
  const std::vector<highp::StageFn> htail(plain.highp_tail_functions().begin(), plain.highp_tail_functions().end());
  EXPECT_EQ(htail, (std::vector<highp::StageFn>{highp::uniform_color, highp::load_dst_tail, highp::plus,
                                                 highp::store_tail, highp::just_return}));
}

TEST(PipelineCompileDeathTest, TooManyStages) {
  // 31 stages and the terminal function fill the 32 slots.
  RasterPipelineBuilder fits;
  for (int i = 0; i < 31; ++i) fits.push(Stage::premultiply);
  EXPECT_EQ(std::move(fits).compile().lowp_functions().size(), 32u);
  RasterPipelineBuilder full;
  // The 32nd push is still accepted, since these calls run outside EXPECT_DEATH. What fails is a
  // 33rd push, or compiling with 32 stages, which leaves no slot for the terminal function.
  for (int i = 0; i < 32; ++i) full.push(Stage::premultiply);
  // EXPECT_DEATH runs its statement in a child process, so the builder here still holds 32 stages
  // for the next check.
  EXPECT_DEATH(full.push(Stage::premultiply), "stages");
  EXPECT_DEATH(std::move(full).compile(), "stages");
}

TEST(PipelineRun, ChunksAndTails) {
  StageContext ctx;
  std::vector<std::uint8_t> bytes(4 * 64 * 2);
  const DestinationView dst{bytes, 64};
  struct Case {
    std::uint32_t x, width;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> low, high;  // (dx, tail) per row
  };
  // A 16-bit chunk is 16 pixels wide and an f32 chunk 8, and a full chunk reports its own width as
  // tail. For x = 3 and width 37 the row ends at 40: the 16-bit chunks start at 3, 19 and 35, the
  // last with 40 - 35 = 5 pixels. Width 16 shows that an exact fit adds no empty chunk.
  const Case cases[] = {
      {3, 37, {{3, 16}, {19, 16}, {35, 5}}, {{3, 8}, {11, 8}, {19, 8}, {27, 8}, {35, 5}}},
      {0, 5, {{0, 5}}, {{0, 5}}},
      {10, 16, {{10, 16}}, {{10, 8}, {18, 8}}},
  };
  for (const Case& c : cases) {
    const PixelRect rect = *PixelRect::from_xywh(c.x, 0, c.width, 2);
    // The same list serves as main and tail list, so the partial chunks are recorded too.
    const lowp::StageFn lf[] = {record_low, lowp::just_return};
    g_chunks.clear();
    lowp::start(lf, lf, rect, PairMaskCtx{}, ClipMaskCtx{}, ctx, dst);
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> want;
    // Chunks are expected row by row, left to right within a row, and each row starts again at the
    // rectangle's left side.
    for (std::uint32_t y = 0; y < 2; ++y)
      for (auto [dx, tail] : c.low) want.emplace_back(dx, y, tail);
    EXPECT_EQ(g_chunks, want) << c.width;

    const highp::StageFn hf[] = {record_high, highp::just_return};
    g_chunks.clear();
    highp::start(hf, hf, rect, PairMaskCtx{}, ClipMaskCtx{}, ctx, zero_source(), dst);
    want.clear();
    for (std::uint32_t y = 0; y < 2; ++y)
      for (auto [dx, tail] : c.high) want.emplace_back(dx, y, tail);
    EXPECT_EQ(g_chunks, want) << c.width;
  }
}

TEST(PipelineRun, SourceOverInBothPrecisionsTouchesOnlyTheRectangle) {
  for (bool high : {false, true}) {
    auto pixmap = Pixmap::make(40, 3);
    for (std::size_t i = 0; i < pixmap->data().size(); i += 4) {
      auto d = pixmap->data_mut();
      d[i] = 0;
      d[i + 1] = 0;
      d[i + 2] = 255;
      d[i + 3] = 255;
    }
    RasterPipelineBuilder b(high);
    // The colour is set in both forms, floats for the f32 stages and integers for the 16-bit ones.
    // They have to describe the same colour, or the two precisions would differ for a reason
    // unrelated to blending.
    b.context.solid = {128.0f / 255, 0, 0, 128.0f / 255, {128, 0, 0, 128}};
    for (Stage s : {Stage::uniform_color, Stage::load_dst, Stage::source_over, Stage::store}) b.push(s);
    RasterPipeline pl = std::move(b).compile();
    // Without this check both rounds could run in one precision and the comparison below would
    // still pass.
    ASSERT_EQ(pl.kind(), high ? RasterPipeline::Kind::High : RasterPipeline::Kind::Low);
    // The 37 pixels leave a tail of 5 in either precision (16 + 16 + 5, or four times 8 + 5), so
    // main and tail stores both write. Columns 0, 1 and 39 and rows 0 and 2 stay as guards.
    pl.run(*PixelRect::from_xywh(2, 1, 37, 1), PairMaskCtx{}, ClipMaskCtx{}, zero_source(),
           DestinationView{pixmap->data_mut(), 40});
    for (std::uint32_t y = 0; y < 3; ++y) {
      for (std::uint32_t x = 0; x < 40; ++x) {
        const bool inside = y == 1 && x >= 2 && x < 39;
        const auto px = pixmap->pixel(x, y);
        if (inside) {
          // 16-bit: div255(255·127) = 127; f32: 1 − 128/255 stores as 127.
          ASSERT_EQ(px, (vorn_pixmill::PremultipliedColorU8{128, 0, 127, 255}))
              << high << " " << x;
        } else {
          ASSERT_EQ(px, (vorn_pixmill::PremultipliedColorU8{0, 0, 255, 255})) << high << " " << x << " " << y;
        }
      }
    }
  }
}

TEST(PipelineRunDeathTest, AccessOutsideTheDestination) {
  // Room for ten pixels of four bytes; the eleventh would start at byte 40, just past the end.
  std::vector<std::uint8_t> bytes(4 * 10);
  RasterPipelineBuilder b;
  b.push(Stage::uniform_color);
  b.push(Stage::store);
  RasterPipeline pl = std::move(b).compile();
  // A rectangle one pixel wider than the ten-pixel row.
  EXPECT_DEATH(pl.run(*PixelRect::from_xywh(0, 0, 11, 1), PairMaskCtx{}, ClipMaskCtx{}, zero_source(),
                      DestinationView{bytes, 10}),
               "outside");
}
