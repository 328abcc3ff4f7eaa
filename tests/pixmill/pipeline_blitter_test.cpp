// The pipeline blitter: fast paths, the three pipelines it builds, every
// Blitter operation over pixmaps and 8-bit masks, clip masks.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "pixmill/log.h"
#include "pixmill/painter.h"
#include "pixmill/pipeline/blitter.h"
#include "pixmill/pipeline/highp.h"
#include "pixmill/pipeline/lowp.h"

namespace lowp = vorn_pixmill::pipeline::lowp;
namespace highp = vorn_pixmill::pipeline::highp;
using vorn_pixmill::BlendMode;
using vorn_pixmill::Color;
using vorn_pixmill::CoverageMask;
using vorn_pixmill::Mask;
using vorn_pixmill::Paint;
using vorn_pixmill::PixelRect;
using vorn_pixmill::Pixmap;
using vorn_pixmill::PremultipliedColorU8;
using vorn_pixmill::RasterPipeline;
using vorn_pixmill::RasterPipelineBlitter;
using vorn_pixmill::Shader;

namespace {

// Colour and mode are the two things set here; the rest of the paint keeps its defaults. Tests
// that need another flag, such as anti_alias or force_high_precision, change the returned paint
// before they build a blitter from it.
Paint solid(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a, BlendMode mode = BlendMode::SourceOver) {
  Paint p;
  p.set_color_rgba8(r, g, b, a);
  p.blend_mode = mode;
  return p;
}

// A pixmap whose pixel i holds a varied premultiplied colour.
Pixmap patterned(std::uint32_t w, std::uint32_t h) {
  auto p = Pixmap::make(w, h);
  auto d = p->data_mut();
  for (std::size_t i = 0; i < d.size(); i += 4) {
    // Alpha runs from 40 to 255, so no pixel is fully transparent. Taking the channels modulo a +
    // 1 keeps them at or below alpha, as premultiplied colour requires. For i = 4: a = 40 + 28 =
    // 68, and the channels are 52, 20 and 12.
    const auto a = static_cast<std::uint8_t>(40 + (i * 7) % 216);
    d[i] = static_cast<std::uint8_t>((i * 13) % (a + 1));
    d[i + 1] = static_cast<std::uint8_t>((i * 5) % (a + 1));
    d[i + 2] = static_cast<std::uint8_t>((i * 3) % (a + 1));
    d[i + 3] = a;
  }
  // Dereferencing gives an lvalue, so without the explicit move the pixmap would be copied out of
  // its wrapper instead of moved.
  return std::move(*p);
}

// Takes a copy, so a snapshot made before drawing stays unchanged while the blitter writes to the
// pixmap.
std::vector<std::uint8_t> bytes(const Pixmap& p) { return {p.data().begin(), p.data().end()}; }

PixelRect rect(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  // The result is dereferenced unchecked, so callers must pass values that from_xywh accepts; the
  // tests use non-empty rectangles inside their rasters.
  return *PixelRect::from_xywh(x, y, w, h);
}

}  // namespace

TEST(Blitter, OpaqueSolidFillsRowsDirectly) {
  auto pm = Pixmap::make(20, 4);
  auto blitter = RasterPipelineBlitter::make(solid(255, 0, 0, 255), std::nullopt, pm->as_mut());
  ASSERT_TRUE(blitter);
  // A present fill colour marks the direct path: the blitter may write this pixel value over whole
  // rows without running a pipeline.
  ASSERT_TRUE(blitter->fill_color());
  EXPECT_EQ(*blitter->fill_color(), (PremultipliedColorU8{255, 0, 0, 255}));
  // Covers x 3 to 17 on rows 1 and 2. The blit_h below adds x 0 and 1 on row 3, so the loop also
  // checks that the neighbours of both areas stay transparent.
  blitter->blit_rect(rect(3, 1, 15, 2));
  blitter->blit_h(0, 3, 2);
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 20; ++x) {
      const bool in = (y >= 1 && y < 3 && x >= 3 && x < 18) || (y == 3 && x < 2);
      const PremultipliedColorU8 want = in ? PremultipliedColorU8{255, 0, 0, 255} : PremultipliedColorU8{};
      EXPECT_EQ(pm->pixel(x, y), want) << x << " " << y;
    }
  }
}

TEST(Blitter, TranslucentSourceOverRunsTheFusedStage) {
  // Twenty pixels are one full chunk of 16 lanes and a tail of 4. Pixel 19, read at the end of the
  // rectangle part, lies in that tail.
  auto pm = Pixmap::make(20, 1);
  pm->fill(Color{0, 0, 1, 1});
  auto blitter = RasterPipelineBlitter::make(solid(255, 0, 0, 128), std::nullopt, pm->as_mut());
  ASSERT_TRUE(blitter);
  EXPECT_FALSE(blitter->fill_color());
  const RasterPipeline& rp = blitter->rect_pipeline();
  ASSERT_EQ(rp.kind(), RasterPipeline::Kind::Low);
  const std::vector<lowp::StageFn> fns(rp.lowp_functions().begin(), rp.lowp_functions().end());
  // Compares stage pointers, so both the choice and the order count. The fused source_over_rgba
  // stands where the coverage pipeline below needs load_dst, source_over and store.
  EXPECT_EQ(fns, (std::vector<lowp::StageFn>{lowp::uniform_color, lowp::source_over_rgba, lowp::just_return}));
  blitter->blit_rect(rect(0, 0, 20, 1));
  // Red is the premultiplied 128. Blue is div255(255·127) = (32385 + 255) >> 8 = 127, and alpha is
  // 128 + 127 = 255.
  EXPECT_EQ(pm->pixel(19, 0), (PremultipliedColorU8{128, 0, 127, 255}));

  // Partial coverage scales the source first for source-over.
  const RasterPipeline& ah = blitter->anti_h_pipeline();
  const std::vector<lowp::StageFn> afns(ah.lowp_functions().begin(), ah.lowp_functions().end());
  EXPECT_EQ(afns, (std::vector<lowp::StageFn>{lowp::uniform_color, lowp::scale_1_float, lowp::load_dst,
                                               lowp::source_over, lowp::store, lowp::just_return}));
}

TEST(Blitter, ClearPaths) {
  // Without anti-aliasing: transparent black written directly.
  auto pm = Pixmap::make(4, 1);
  pm->fill(Color{1, 1, 1, 1});
  Paint p = solid(10, 20, 30, 255, BlendMode::Clear);
  // Has to be set before make, because the choice between the direct fill and the coverage
  // pipelines is made from the paint at that point.
  p.anti_alias = false;
  auto b = RasterPipelineBlitter::make(p, std::nullopt, pm->as_mut());
  ASSERT_TRUE(b);
  // The fill colour is present and happens to be all zero. That differs from the empty result
  // further down, which means that no direct fill is possible.
  EXPECT_EQ(*b->fill_color(), (PremultipliedColorU8{0, 0, 0, 0}));
  b->blit_h(1, 0, 2);
  EXPECT_EQ(pm->pixel(0, 0), (PremultipliedColorU8{255, 255, 255, 255}));
  EXPECT_EQ(pm->pixel(1, 0), (PremultipliedColorU8{}));
  EXPECT_EQ(pm->pixel(2, 0), (PremultipliedColorU8{}));

  // With anti-aliasing: clear and lerp; a run of 128 keeps div255(d·127).
  Pixmap grey = patterned(4, 1);
  const auto before = bytes(grey);
  p.anti_alias = true;
  auto aa = RasterPipelineBlitter::make(p, std::nullopt, grey.as_mut());
  ASSERT_TRUE(aa);
  EXPECT_FALSE(aa->fill_color());
  // A single run of four pixels: the entry at index 0 holds its length and coverage, and runs[4] =
  // 0 ends the row. That is why the arrays have one element more than the row has pixels.
  std::uint8_t alpha[5] = {128, 0, 0, 0, 0};
  std::uint16_t runs[5] = {4, 0, 0, 0, 0};
  aa->blit_anti_h(0, 0, alpha, runs);
  for (std::size_t i = 0; i < before.size(); ++i) {
    // The cleared source adds nothing, so the destination weighted by 255 − 128 = 127 remains. A
    // byte of 200 becomes (25400 + 255) >> 8 = 100.
    EXPECT_EQ(grey.data()[i], (before[i] * 127 + 255) >> 8) << i;
  }
}

TEST(Blitter, PaintsThatCannotChangeTheDestination) {
  auto pm = Pixmap::make(4, 4);
  EXPECT_FALSE(RasterPipelineBlitter::make(solid(1, 2, 3, 4, BlendMode::Destination), std::nullopt, pm->as_mut()));
  // Destination-in multiplies the destination by the source alpha. At 255 that changes nothing, so
  // no blitter is made; at 128, on the next line, it halves the pixels and one is needed.
  EXPECT_FALSE(RasterPipelineBlitter::make(solid(1, 2, 3, 255, BlendMode::DestinationIn), std::nullopt, pm->as_mut()));
  EXPECT_TRUE(RasterPipelineBlitter::make(solid(1, 2, 3, 128, BlendMode::DestinationIn), std::nullopt, pm->as_mut()));
}

TEST(Blitter, ClipMaskOfAnotherSizeIsRefusedWithOneWarning) {
  std::vector<std::string> seen;
  // The sink receives string views, so the text is copied into owned strings before it is stored.
  vorn_pixmill::log::set_sink([&](std::string_view t, std::string_view m) {
    seen.push_back(std::string(t) + ": " + std::string(m));
  });
  auto pm = Pixmap::make(4, 4);
  // The width matches and the height alone differs, so a check that compared widths only would not
  // pass this test.
  auto mask = Mask::make(4, 3);
  EXPECT_FALSE(RasterPipelineBlitter::make(solid(0, 0, 0, 255), mask->as_ref(), pm->as_mut()));
  // The sink refers to the local vector, so it has to be removed before the test returns; a later
  // message would otherwise write to a dead object.
  vorn_pixmill::log::set_sink({});
  // Comparing the whole vector checks the number of messages as well as the text: a second warning
  // would make it fail.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "vorn_pixmill::pipeline::blitter: Pixmap and Mask are expected to have the same size"}));
}

TEST(Blitter, AntiHRuns) {
  auto pm = Pixmap::make(8, 1);
  auto b = RasterPipelineBlitter::make(solid(0, 255, 0, 255), std::nullopt, pm->as_mut());
  // runs[0] = 3 at full coverage, then the end of the row.
  std::uint8_t alpha[8] = {255, 9, 9, 9, 9, 9, 9, 9};
  std::uint16_t runs[8] = {3, 7, 7, 0, 7, 7, 7, 7};
  // The arrays are indexed from the start of the span, not from the pixmap edge: index 0 belongs
  // to x = 2, and the run covers x 2 to 4.
  b->blit_anti_h(2, 0, alpha, runs);
  for (std::uint32_t x = 0; x < 8; ++x) {
    EXPECT_EQ(pm->pixel(x, 0).g, x >= 2 && x < 5 ? 255 : 0) << x;
  }

  // Partial runs go through the coverage pipeline; alpha 0 runs are skipped.
  auto pm2 = Pixmap::make(8, 1);
  auto b2 = RasterPipelineBlitter::make(solid(0, 255, 0, 255), std::nullopt, pm2->as_mut());
  // The runs start at indices 0, 2 and 4 with coverage 0, 128 and 255. They add up to 7 pixels, so
  // runs2[7] = 0 ends the row and pixel 7 stays untouched.
  std::uint8_t alpha2[9] = {0, 0, 128, 0, 255, 0, 0, 0, 0};
  std::uint16_t runs2[9] = {2, 0, 2, 0, 3, 0, 0, 0, 0};
  b2->blit_anti_h(0, 0, alpha2, runs2);
  const std::uint8_t g[8] = {0, 0, 128, 128, 255, 255, 255, 0};
  for (std::uint32_t x = 0; x < 8; ++x) EXPECT_EQ(pm2->pixel(x, 0).g, g[x]) << x;
  EXPECT_EQ(pm2->pixel(2, 0).a, 128);
}

TEST(Blitter, ZeroCoverageKeepsTheDestinationInEveryModeAndPrecision) {
  for (std::uint8_t code = 0; code < vorn_pixmill::kBlendModeCount; ++code) {
    const auto mode = *vorn_pixmill::blend_mode::from_code(code);
    // make returns no blitter for this mode, so the ASSERT_TRUE below would fail.
    if (mode == BlendMode::Destination) continue;
    for (bool high : {false, true}) {
      Pixmap pm = patterned(5, 3);
      const auto before = bytes(pm);
      // The alpha is deliberately below 255: an opaque destination-in paint gets no blitter, and
      // this loop needs one for every mode it reaches.
      Paint p = solid(200, 100, 50, 230, mode);
      p.force_high_precision = high;
      auto b = RasterPipelineBlitter::make(p, std::nullopt, pm.as_mut());
      ASSERT_TRUE(b);
      // Three shapes with zero coverage: column x = 1 over three rows, the pixels (2,1) and (3,1),
      // and the pixels (4,0) and (4,1). The bytes must match exactly, so loading, blending and
      // storing may not introduce a rounding error either.
      b->blit_v(1, 0, 3, 0);
      b->blit_anti_h2(2, 1, 0, 0);
      b->blit_anti_v2(4, 0, 0, 0);
      EXPECT_EQ(bytes(pm), before) << static_cast<int>(code) << " " << high;
    }
  }
}

TEST(Blitter, AllZeroClipChunkKeepsTheDestinationInEveryMode) {
  for (std::uint8_t code = 0; code < vorn_pixmill::kBlendModeCount; ++code) {
    const auto mode = *vorn_pixmill::blend_mode::from_code(code);
    if (mode == BlendMode::Destination) continue;
    for (bool high : {false, true}) {
      // The first 16 pixels of the row are clipped out entirely; pixels
      // 16..19 pass.
      Pixmap pm = patterned(20, 1);
      const auto before = bytes(pm);
      auto clip = Mask::make(20, 1);
      // Leaves the first 16 mask values at zero. That is one whole chunk of the 16-bit pipeline
      // and two chunks of the 8-lane float pipeline, so both forms meet chunks with nothing to
      // draw.
      for (int x = 16; x < 20; ++x) clip->data_mut()[x] = 255;
      Paint p = solid(200, 100, 50, 250, mode);
      p.force_high_precision = high;
      auto b = RasterPipelineBlitter::make(p, clip->as_ref(), pm.as_mut());
      ASSERT_TRUE(b);
      // A clip rules out the direct fill, which would write whole rows without looking at the
      // mask.
      EXPECT_FALSE(b->fill_color());
      b->blit_rect(rect(0, 0, 20, 1));
      // 64 bytes are the 16 clipped pixels at 4 bytes each. The last four pixels are left out
      // because they do change.
      EXPECT_TRUE(std::equal(before.begin(), before.begin() + 64, pm.data().begin()))
          << static_cast<int>(code) << " " << high;
    }
  }
  // Inside the clip an opaque source-over paint lands in full.
  Pixmap pm = patterned(20, 1);
  auto clip = Mask::make(20, 1);
  // The single open pixel lies in the 4-pixel tail, so the mask has to be read at the right offset
  // after the first chunk was clipped out.
  clip->data_mut()[18] = 255;
  auto b = RasterPipelineBlitter::make(solid(200, 100, 50, 255), clip->as_ref(), pm.as_mut());
  b->blit_rect(rect(0, 0, 20, 1));
  EXPECT_EQ(pm.pixel(18, 0), (PremultipliedColorU8{200, 100, 50, 255}));
}

TEST(Blitter, PairCoverage) {
  auto pm = Pixmap::make(6, 4);
  auto b = RasterPipelineBlitter::make(solid(0, 0, 255, 255), std::nullopt, pm->as_mut());
  b->blit_anti_h2(1, 1, 255, 128);
  b->blit_anti_v2(4, 2, 64, 255);
  b->blit_v(0, 1, 3, 255);
  b->blit_mask(CoverageMask{rect(2, 3, 2, 1), 2, {32, 255}}, rect(2, 3, 2, 1));
  // Opaque blue over an empty pixmap leaves exactly the coverage in blue and alpha: (255·32 + 255)
  // >> 8 = 32. The four shapes do not overlap, so each non-zero entry comes from one call.
  const std::uint8_t expect[4][6] = {{0, 0, 0, 0, 0, 0},
                                     {255, 255, 128, 0, 0, 0},
                                     {255, 0, 0, 0, 64, 0},
                                     {255, 0, 32, 255, 255, 0}};
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 6; ++x) {
      EXPECT_EQ(pm->pixel(x, y).b, expect[y][x]) << x << " " << y;
      EXPECT_EQ(pm->pixel(x, y).a, expect[y][x]) << x << " " << y;
    }
  }
}

TEST(Blitter, MaskTarget) {
  auto mask = Mask::make(20, 3);
  // Starts from half coverage, so the results show blending with the old value and not just
  // overwriting.
  for (auto& v : mask->data_mut()) v = 128;
  auto b = RasterPipelineBlitter::make_mask(mask->as_mut());
  EXPECT_TRUE(b.is_mask());
  EXPECT_EQ(b.anti_h_pipeline().kind(), RasterPipeline::Kind::Low);
  EXPECT_EQ(b.mask_pipeline().kind(), RasterPipeline::Kind::Low);
  // One run of 18 pixels drawn from x = 1 covers x 1 to 18. Columns 0 and 19 keep 128 and show
  // that neither end is overrun.
  std::uint8_t alpha[20] = {128};
  std::uint16_t runs[20] = {18, 0};
  runs[18] = 0;
  b.blit_anti_h(1, 0, alpha, runs);
  // Covers x 2 to 18 of row 1 at full coverage. The mask holds one byte per pixel, so row y starts
  // at index 20·y in the checks below.
  b.blit_h(2, 1, 17);
  b.blit_anti_h2(0, 2, 0, 64);
  const auto data = mask->data();
  EXPECT_EQ(data[0], 128);
  EXPECT_EQ(data[1], 191);  // div255(255·128 + 128·127)
  EXPECT_EQ(data[18], 191);
  EXPECT_EQ(data[19], 128);
  EXPECT_EQ(data[20 + 1], 128);
  EXPECT_EQ(data[20 + 2], 255);
  EXPECT_EQ(data[20 + 18], 255);
  EXPECT_EQ(data[20 + 19], 128);
  EXPECT_EQ(data[40], 128);
  // New coverage and old value are summed before the one division: 16320 + 24448 + 255 = 41023,
  // and 41023 >> 8 = 160. Dividing each product by itself could round differently.
  EXPECT_EQ(data[41], (255 * 64 + 128 * 191 + 255) >> 8);

  // Into an empty mask, coverage c gives exactly c.
  auto fresh = Mask::make(3, 1);
  auto f = RasterPipelineBlitter::make_mask(fresh->as_mut());
  f.blit_v(1, 0, 1, 77);
  EXPECT_EQ(fresh->data()[1], 77);
  EXPECT_EQ(fresh->data()[0], 0);
}

TEST(Blitter, PatternIsCopiedExactlyOnATranslation) {
  Pixmap image = patterned(5, 3);
  // Raising alpha to 255 keeps the pixels valid, since their channels were at most the old alpha.
  for (std::size_t i = 3; i < image.data().size(); i += 4) image.data_mut()[i] = 255;  // opaque
  auto pm = Pixmap::make(12, 8);
  Paint p;
  // Image pixel (x, y) lands at (x + 4, y + 2). A translation by whole pixels puts each sample on
  // a pixel centre, so exact bytes are expected even though bicubic filtering is requested.
  p.shader = Shader::Pattern{image.as_ref(), vorn_pixmill_path::Transform::from_translate(4, 2), 1.0f,
                             vorn_pixmill::FilterQuality::Bicubic, vorn_pixmill::SpreadMode::Pad};
  auto b = RasterPipelineBlitter::make(p, std::nullopt, pm->as_mut());
  ASSERT_TRUE(b);
  EXPECT_EQ(b->rect_pipeline().kind(), RasterPipeline::Kind::High);
  b->blit_rect(rect(4, 2, 5, 3));
  for (std::uint32_t y = 0; y < 3; ++y) {
    for (std::uint32_t x = 0; x < 5; ++x) EXPECT_EQ(pm->pixel(x + 4, y + 2), image.pixel(x, y)) << x << " " << y;
  }
  // With Pad the pattern also has a colour left of the image, so this pixel stays empty because
  // the rectangle bounds the drawing, not the shader.
  EXPECT_EQ(pm->pixel(3, 2), PremultipliedColorU8{});
}

TEST(Blitter, LinearGradientInBothPrecisions) {
  const std::vector<vorn_pixmill::GradientStop> stops = {{0.0f, Color{0, 0, 0, 1}}, {1.0f, Color{1, 1, 1, 1}}};
  Pixmap out[2] = {*Pixmap::make(256, 1), *Pixmap::make(256, 1)};
  for (int high = 0; high < 2; ++high) {
    Paint p;
    p.shader = *Shader::LinearGradient::make({0, 0}, {256, 0}, stops, vorn_pixmill::SpreadMode::Pad,
                                             vorn_pixmill_path::Transform::identity());
    p.force_high_precision = high == 1;
    auto b = RasterPipelineBlitter::make(p, std::nullopt, out[high].as_mut());
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->fill_color());  // opaque, so Source, but not a solid colour
    b->blit_rect(rect(0, 0, 256, 1));
  }
  for (std::uint32_t x = 0; x < 256; ++x) {
    // Pixel centre x + 0.5 of 256: value (x + 0.5)·255/256.
    const double want = (x + 0.5) * 255.0 / 256.0;
    for (int high = 0; high < 2; ++high) {
      const auto px = out[high].pixel(x, 0);
      // Rounding to a byte accounts for an error of up to 0.5; the extra 0.01 leaves room for the
      // float arithmetic of the gradient. At x = 0 the exact value is about 0.498 and at x = 255
      // about 254.502.
      EXPECT_NEAR(px.r, want, 0.51) << x << " " << high;
      EXPECT_EQ(px.r, px.g);
      EXPECT_EQ(px.a, 255);
    }
  }
}

TEST(Blitter, HostileShaderValuesDrawWithoutFaults) {
  // Shader records can hold any value; drawing them in every mode and both
  // precisions must stay inside the pixmap and produce bytes.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  Pixmap image = patterned(3, 2);
  std::vector<Shader> shaders;
  shaders.push_back(Shader::SolidColor{Color{nan, inf, -inf, 0.5f}});
  shaders.push_back(Shader::SolidColor{Color{2, 3, -1, nan}});
  // The record is filled in directly instead of through LinearGradient::make, so the stops and
  // transforms reach the blitter without the checks of that function.
  shaders.push_back(Shader::LinearGradient{vorn_pixmill::Gradient::make(
      {{nan, Color{inf, 0, 0, 1}}, {0.5f, Color{0, nan, 0, 0.5f}}, {inf, Color{0, 0, -5, 2}}},
      vorn_pixmill::SpreadMode::Repeat, vorn_pixmill_path::Transform{1e30f, 0, 0, 1e-30f, 1e30f, -1e30f},
      vorn_pixmill_path::Transform::identity())});
  shaders.push_back(Shader::LinearGradient{vorn_pixmill::Gradient::make(
      {{0, Color{1, 0, 0, 1}}, {1, Color{0, 0, 1, 1}}}, vorn_pixmill::SpreadMode::Reflect,
      vorn_pixmill_path::Transform::from_translate(3e38f, -3e38f), vorn_pixmill_path::Transform::from_scale(1e20f, 1))});
  // Covers a gradient without a focal value, and focal values at 0, at 1, above 1 and not a
  // number.
  for (std::optional<float> focal : {std::optional<float>{}, std::optional<float>{0.0f}, std::optional<float>{1.0f},
                                     std::optional<float>{nan}, std::optional<float>{3.0f}}) {
    shaders.push_back(Shader::RadialGradient{
        vorn_pixmill::Gradient::make({{0, Color{1, 0, 0, 1}}, {0.3f, Color{0, 1, 0, 0.2f}}, {1, Color{0, 0, 1, 1}}},
                                     vorn_pixmill::SpreadMode::Pad, vorn_pixmill_path::Transform::from_scale(4, 4),
                                     vorn_pixmill_path::Transform::identity()),
        focal});
  }
  for (auto q : {vorn_pixmill::FilterQuality::Nearest, vorn_pixmill::FilterQuality::Bilinear,
                 vorn_pixmill::FilterQuality::Bicubic}) {
    for (auto m : {vorn_pixmill::SpreadMode::Pad, vorn_pixmill::SpreadMode::Reflect, vorn_pixmill::SpreadMode::Repeat}) {
      shaders.push_back(Shader::Pattern{image.as_ref(), vorn_pixmill_path::Transform{0.3f, 0.2f, -0.1f, 1e7f, 1e9f, -4},
                                        0.7f, q, m});
      shaders.push_back(Shader::Pattern{image.as_ref(), vorn_pixmill_path::Transform{1e-3f, 0, 0, 1e-3f, nan, 0},
                                        nan, q, m});
    }
  }
  for (const Shader& shader : shaders) {
    for (std::uint8_t code = 0; code < vorn_pixmill::kBlendModeCount; ++code) {
      for (bool high : {false, true}) {
        Pixmap pm = patterned(21, 3);
        Paint p;
        p.shader = shader;
        p.blend_mode = *vorn_pixmill::blend_mode::from_code(code);
        p.force_high_precision = high;
        auto clip = Mask::make(21, 3);
        // The cast wraps modulo 256. As 37 is odd, the 63 pixels get 63 different values, starting
        // with 0, 37 and 74.
        for (std::size_t i = 0; i < clip->data().size(); ++i) clip->data_mut()[i] = static_cast<std::uint8_t>(i * 37);
        // Both passes draw into the same pixmap, so the clipped one starts from whatever bytes the
        // first one left.
        for (bool clipped : {false, true}) {
          auto b = RasterPipelineBlitter::make(p, clipped ? std::optional(clip->as_ref()) : std::nullopt, pm.as_mut());
          // Some combinations, Destination mode for one, give no blitter. Here that is a valid
          // outcome and not a failure.
          if (!b) continue;
          b->blit_rect(rect(0, 0, 21, 2));
          // Runs start at indices 0, 3 and 7 with lengths 3, 4 and 14, which add up to the width
          // of 21. The end marker therefore sits at runs[21], and the arrays need 22 elements.
          std::uint8_t alpha[22] = {100, 0, 0, 255, 0, 0, 0, 7};
          std::uint16_t runs[22] = {3, 0, 0, 4, 0, 0, 0, 14};
          runs[21] = 0;
          b->blit_anti_h(0, 2, alpha, runs);
          // The last column over the full height; with the vertical pair below, which ends on row
          // 2, it draws right up to the pixmap's edges. No pixel is compared: the test is that the
          // calls complete.
          b->blit_v(20, 0, 3, 200);
          b->blit_anti_h2(5, 1, 10, 250);
          b->blit_anti_v2(7, 1, 90, 30);
        }
      }
    }
  }
}

// Spans of partial coverage in a solid colour skip the pipeline; the direct
// blend must give the pipeline's bytes exactly, for every coverage, over any
// destination (also bytes that are not valid premultiplied colour), and
// across the pipeline's 16-pixel chunks and tails.
TEST(Blitter, DirectSpanBlendMatchesThePipelineByteForByte) {
  using Method = RasterPipelineBlitter::SpanMethod;
  struct Case {
    const char* what;
    Paint paint;
    Method expected;
  };
  // Partial coverage of an opaque source-over colour is s·c + d·(1 − c), the same lerp that Source
  // needs at any alpha. A translucent source-over colour also has to weight the destination by its
  // own alpha, hence the other method.
  const Case cases[] = {
      {"opaque black", solid(0, 0, 0, 255), Method::DirectLerp},
      {"opaque colour", solid(201, 17, 99, 255), Method::DirectLerp},
      {"translucent colour", solid(200, 100, 50, 130), Method::DirectSourceOver},
      {"nearly clear", solid(255, 255, 255, 1), Method::DirectSourceOver},
      {"source, translucent", solid(30, 60, 90, 77, BlendMode::Source), Method::DirectLerp},
  };
  constexpr std::uint32_t kW = 300;
  for (const Case& c : cases) {
    // Every coverage value once, in runs of lengths 1 to 40.
    std::vector<std::uint8_t> alpha(kW + 1, 0);
    std::vector<std::uint16_t> runs(kW + 1, 0);
    std::uint32_t at = 0;
    for (std::uint32_t k = 0; at < kW; ++k) {
      // The lengths begin 1, 8, 15, 22, 29, 36, 3, so runs start and end at changing places within
      // the 16-pixel chunks. The minimum cuts the last run to end exactly at kW, where the zero in
      // the extra element stops the row.
      const std::uint16_t n = static_cast<std::uint16_t>(std::min<std::uint32_t>(1 + (k * 7) % 40, kW - at));
      runs[at] = n;
      // Coverage stays between 1 and 254, so no run is skipped as empty or drawn as full: k = 0
      // gives 1, k = 1 gives 38 and k = 7 gives 6.
      alpha[at] = static_cast<std::uint8_t>(1 + (k * 37) % 254);
      at += n;
    }
    Pixmap direct = patterned(kW, 3);
    // Bytes of the first row are arbitrary, not premultiplied.
    for (std::size_t i = 0; i < std::size_t{kW} * 4; ++i) {
      // The second pixel, for example, becomes (99, 250, 145, 40), with colour far above its
      // alpha. The direct blend has to treat such bytes just as the pipeline does.
      direct.data_mut()[i] = static_cast<std::uint8_t>((i * 151 + 7) % 256);
    }
    // Copied after the first row is overwritten, so both blitters start from identical bytes.
    Pixmap piped = direct;
    auto a = RasterPipelineBlitter::make(c.paint, std::nullopt, direct.as_mut());
    auto b = RasterPipelineBlitter::make(c.paint, std::nullopt, piped.as_mut());
    ASSERT_TRUE(a && b) << c.what;
    EXPECT_EQ(a->span_method(), c.expected) << c.what;
    // Only b is switched. a keeps the method that make chose, which the line above has just
    // checked.
    b->set_span_method(Method::Pipeline);
    for (std::uint32_t y = 0; y < 3; ++y) {
      // Slices of the row arrays, as the scan converter hands them over.
      std::vector<std::uint8_t> a1 = alpha, a2 = alpha;
      std::vector<std::uint16_t> r1 = runs, r2 = runs;
      a->blit_anti_h(0, y, a1, r1);
      b->blit_anti_h(0, y, a2, r2);
    }
    EXPECT_EQ(bytes(direct), bytes(piped)) << c.what;
    // The pipeline did change the pixels: the comparison is not of two
    // untouched rasters.
    EXPECT_NE(bytes(piped), bytes(patterned(kW, 3))) << c.what;
  }
}

// The columns and pixel pairs of hairlines and rectangle edges take the
// direct span writer too: every coverage byte, full coverage included, gives the
// mask pipeline's bytes; so does a full-coverage run of a translucent
// colour, which otherwise goes through the rectangle pipeline.
TEST(Blitter, DirectPiecesMatchTheMaskPipelineByteForByte) {
  using Method = RasterPipelineBlitter::SpanMethod;
  const Paint paints[] = {solid(0, 0, 0, 255), solid(201, 17, 99, 255), solid(200, 100, 50, 130),
                          solid(255, 255, 255, 1), solid(30, 60, 90, 77, BlendMode::Source)};
  constexpr std::uint32_t kW = 64, kH = 24;
  for (const Paint& paint : paints) {
    Pixmap direct = patterned(kW, kH);
    Pixmap piped = direct;
    auto a = RasterPipelineBlitter::make(paint, std::nullopt, direct.as_mut());
    auto b = RasterPipelineBlitter::make(paint, std::nullopt, piped.as_mut());
    ASSERT_TRUE(a && b);
    // If make had chosen the pipeline for a, the comparison below would run the same code on both
    // sides and prove nothing.
    ASSERT_NE(a->span_method(), Method::Pipeline);
    ASSERT_NE(a->solid_spans(), nullptr);
    // The direct writer copies the 16-bit pipelines, which are compiled on demand.
    EXPECT_EQ(a->anti_h_pipeline().kind(), RasterPipeline::Kind::Low);
    EXPECT_EQ(a->rect_pipeline().kind(), RasterPipeline::Kind::Low);
    EXPECT_EQ(a->mask_pipeline().kind(), RasterPipeline::Kind::Low);
    b->set_span_method(Method::Pipeline);
    EXPECT_EQ(b->solid_spans(), nullptr);
    for (std::uint32_t c = 0; c < 256; ++c) {
      const auto alpha = static_cast<std::uint8_t>(c);
      const auto other = static_cast<std::uint8_t>(255 - c);
      // Keeps all pieces inside the raster: x is at most 61 and pieces reach x + 1, y is at most
      // 15 and they reach y + 3. For c = 100 this gives x = 38 and y = 0.
      const std::uint32_t x = c % (kW - 2), y = (c * 5) % (kH - 4);
      // Each blitter performs the same calls in the same order. The pieces overlap, for example at
      // (x + 1, y + 1), so a different order could give different bytes.
      for (auto* blitter : {&*a, &*b}) {
        blitter->blit_v(x, y, 1 + c % 3, alpha);
        blitter->blit_anti_h2(x, y + 1, alpha, other);
        blitter->blit_anti_v2(x + 1, y, other, alpha);
        // Two runs of one pixel: the varying coverage, then full coverage. The second is the
        // full-coverage run that a translucent colour otherwise sends through the rectangle
        // pipeline.
        std::vector<std::uint8_t> al = {alpha, 255, 0};
        std::vector<std::uint16_t> runs = {1, 1, 0};
        blitter->blit_anti_h(x, y + 3, al, runs);
      }
    }
    EXPECT_EQ(bytes(direct), bytes(piped));
    EXPECT_NE(bytes(piped), bytes(patterned(kW, kH)));
  }
}

TEST(Blitter, DirectSpanBlendOnlyWhereThePipelineIsTheSixteenBitOne) {
  using Method = RasterPipelineBlitter::SpanMethod;
  auto pm = Pixmap::make(4, 4);
  auto mask = Mask::make(4, 4);
  // Opaque black without a clip gets DirectLerp in the test above, so here the clip mask alone
  // makes the difference. The next check changes just the precision in the same way.
  EXPECT_EQ(RasterPipelineBlitter::make(solid(0, 0, 0, 255), mask->as_ref(), pm->as_mut())->span_method(),
            Method::Pipeline);
  Paint high = solid(0, 0, 0, 255);
  high.force_high_precision = true;
  EXPECT_EQ(RasterPipelineBlitter::make(high, std::nullopt, pm->as_mut())->span_method(), Method::Pipeline);
  EXPECT_EQ(
      RasterPipelineBlitter::make(solid(9, 9, 9, 200, BlendMode::Multiply), std::nullopt, pm->as_mut())->span_method(),
      Method::Pipeline);
}
