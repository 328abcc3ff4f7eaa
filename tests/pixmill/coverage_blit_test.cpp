// Coverage painted straight into a target (cached glyphs) against the
// pipeline blitter the same paint, clip and coverage would run.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pixmill/coverage_blit.h"
#include "pixmill/painter.h"
#include "pixmill/pipeline/blitter.h"

using vorn_pixmill::BlendMode;
using vorn_pixmill::Color;
using vorn_pixmill::CoverageBlit;
using vorn_pixmill::Mask;
using vorn_pixmill::MaskRef;
using vorn_pixmill::Paint;
using vorn_pixmill::Pixmap;
using vorn_pixmill::RasterPipelineBlitter;

namespace {
namespace coverage_blit_test {

Paint solid(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a, BlendMode mode = BlendMode::SourceOver) {
  Paint p;
  p.set_color_rgba8(r, g, b, a);
  p.blend_mode = mode;
  return p;
}

// Deterministic bytes.
struct Bytes {
  std::uint32_t state;
  std::uint8_t next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<std::uint8_t>(state >> 24);
  }
};

// A premultiplied background of varied colours, transparent and opaque
// pixels among them.
Pixmap background(std::uint32_t w, std::uint32_t h) {
  Pixmap p = *Pixmap::make(w, h);
  Bytes gen{7};
  auto d = p.data_mut();
  for (std::size_t i = 0; i < d.size(); i += 4) {
    const std::uint8_t pick = gen.next();
    const std::uint8_t a = pick < 30 ? 0 : (pick < 80 ? 255 : gen.next());
    for (int k = 0; k < 3; ++k) d[i + k] = static_cast<std::uint8_t>(a == 0 ? 0 : gen.next() % (a + 1));
    d[i + 3] = a;
  }
  return p;
}

// A glyph's coverage: a border of zeros, rows of full coverage and runs of
// partial values.
Mask coverage(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  Mask m = *Mask::make(w, h);
  Bytes gen{seed};
  auto d = m.data_mut();
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const bool border = x == 0 || y == 0 || x + 1 == w || y + 1 == h;
      const std::uint8_t pick = gen.next();
      d[std::size_t{y} * w + x] = border && w > 2 && h > 2 ? 0 : (pick < 70 ? 255 : (pick < 110 ? 0 : gen.next()));
    }
  }
  return m;
}

// The pipeline's road: rows of equal-coverage runs handed to a blitter
// whose spans all run the pipeline.
void draw_by_pipeline(Pixmap& target, std::int32_t x, std::int32_t y, MaskRef cov, const Paint& paint,
                      std::optional<MaskRef> clip) {
  std::optional<RasterPipelineBlitter> b = RasterPipelineBlitter::make(paint, clip, target.as_mut());
  if (!b) return;
  b->set_span_method(RasterPipelineBlitter::SpanMethod::Pipeline);
  const std::int64_t left = std::max<std::int64_t>(x, 0), top = std::max<std::int64_t>(y, 0);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{x} + cov.width(), target.width());
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{y} + cov.height(), target.height());
  for (std::int64_t row = top; row < bottom; ++row) {
    std::vector<std::uint8_t> alpha;
    std::vector<std::uint16_t> runs;
    for (std::int64_t col = left; col < right;) {
      const std::uint8_t v = cov.value(static_cast<std::uint32_t>(col - x), static_cast<std::uint32_t>(row - y));
      std::int64_t end = col + 1;
      while (end < right && cov.value(static_cast<std::uint32_t>(end - x), static_cast<std::uint32_t>(row - y)) == v) {
        ++end;
      }
      alpha.push_back(v);
      runs.push_back(static_cast<std::uint16_t>(end - col));
      for (std::int64_t k = col + 1; k < end; ++k) alpha.push_back(0), runs.push_back(0);
      col = end;
    }
    if (alpha.empty()) continue;
    alpha.push_back(0);
    runs.push_back(0);
    b->blit_anti_h(static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(row), alpha, runs);
  }
}

std::vector<std::uint8_t> bytes(const Pixmap& p) { return {p.data().begin(), p.data().end()}; }

constexpr std::uint32_t kW = 61, kH = 47;

// The clips a glyph meets: none, a rectangle whose edges cross it, values
// of every kind, and chunks of four pixels that it empties.
std::vector<std::pair<std::string, std::optional<Mask>>> clips() {
  std::vector<std::pair<std::string, std::optional<Mask>>> out;
  out.emplace_back("no clip", std::nullopt);
  Mask rect = *Mask::make(kW, kH);
  for (std::uint32_t y = 9; y < 31; ++y) {
    for (std::uint32_t x = 13; x < 42; ++x) rect.data_mut()[std::size_t{y} * kW + x] = 255;
  }
  out.emplace_back("rectangle", std::move(rect));
  Mask varied = *Mask::make(kW, kH);
  Bytes gen{99};
  for (auto& v : varied.data_mut()) {
    const std::uint8_t pick = gen.next();
    v = pick < 60 ? 0 : (pick < 140 ? 255 : gen.next());
  }
  for (std::uint32_t y = 0; y < kH; ++y) {
    for (std::uint32_t x = 20; x < 28; ++x) varied.data_mut()[std::size_t{y} * kW + x] = 0;
  }
  out.emplace_back("varied", std::move(varied));
  return out;
}


// Every colour (opaque, translucent, nearly and wholly clear), Source and
// SourceOver, every clip, coverages of widths that are and are not whole
// chunks of four, placed inside, across every edge and corner and wholly
// outside the target: the direct writer gives the pipeline's bytes, and so
// does draw_coverage, which takes it.
TEST(CoverageBlit, PaintsThePipelinesBytesForEveryColourClipAndPlacement) {
  const std::pair<const char*, Paint> paints[] = {
      {"opaque black", solid(0, 0, 0, 255)},
      {"opaque colour", solid(201, 17, 99, 255)},
      {"translucent", solid(200, 100, 50, 130)},
      {"white at a fifth", solid(255, 255, 255, 51)},
      {"nearly clear", solid(9, 250, 3, 1)},
      {"clear", solid(40, 50, 60, 0)},
      {"source, translucent", solid(30, 60, 90, 77, BlendMode::Source)},
  };
  const std::array<std::uint32_t, 2> sizes[] = {{1, 1}, {3, 5}, {4, 4}, {13, 17}, {40, 9}, {70, 60}};
  const std::array<std::int32_t, 2> places[] = {{5, 6},   {-3, 10}, {20, -4}, {kW - 6, 12}, {18, kH - 3},
                                                {-5, -7}, {kW - 2, kH - 2}, {-80, 4}, {3, kH + 1}};
  const auto masks = clips();
  std::size_t painted = 0;
  for (const auto& [paint_name, paint] : paints) {
    for (const auto& [clip_name, clip] : masks) {
      const std::optional<MaskRef> clip_ref = clip ? std::optional<MaskRef>(clip->as_ref()) : std::nullopt;
      const bool source = paint.blend_mode == BlendMode::Source;
      const Pixmap start = background(kW, kH);
      for (const auto& size : sizes) {
        const Mask cov = coverage(size[0], size[1], size[0] * 31 + size[1]);
        for (const auto& at : places) {
          Pixmap direct = start, api = start, piped = start;
          const std::optional<CoverageBlit> blit = CoverageBlit::make(paint, clip_ref, direct.as_mut());
          // Source is drawn directly only unclipped, as the blitter's
          // direct spans are.
          ASSERT_EQ(blit.has_value(), !(source && clip)) << paint_name << ", " << clip_name;
          if (blit) blit->draw(at[0], at[1], cov.as_ref());
          api.as_mut().draw_coverage(at[0], at[1], cov.as_ref(), paint, clip_ref);
          draw_by_pipeline(piped, at[0], at[1], cov.as_ref(), paint, clip_ref);
          const std::string what = std::string(paint_name) + ", " + clip_name + ", " + std::to_string(size[0]) + "x" +
                                   std::to_string(size[1]) + " at " + std::to_string(at[0]) + "," +
                                   std::to_string(at[1]);
          if (blit) {
            EXPECT_EQ(bytes(direct), bytes(piped)) << what;
          }
          EXPECT_EQ(bytes(api), bytes(piped)) << what;
          painted += bytes(piped) != bytes(start);
        }
      }
    }
  }
  // The comparisons are of painted rasters, not of untouched ones.
  EXPECT_GT(painted, 300u);
}

// Paints whose pipeline is not the 16-bit one of these formulas keep the
// pipeline: draw_coverage still paints them as it does.
TEST(CoverageBlit, LeavesOtherPaintsToThePipeline) {
  Paint gradient;
  gradient.shader = *vorn_pixmill::Shader::LinearGradient::make(
      {0, 0}, {60, 0},
      {vorn_pixmill::GradientStop{0.0f, Color::black()}, vorn_pixmill::GradientStop{1.0f, Color::white()}},
      vorn_pixmill::SpreadMode::Pad, vorn_pixmill_path::Transform::identity());
  Paint precise = solid(10, 20, 30, 255);
  precise.force_high_precision = true;
  const std::pair<const char*, Paint> others[] = {
      {"gradient", gradient}, {"forced f32", precise}, {"multiply", solid(200, 40, 90, 255, BlendMode::Multiply)}};
  const Mask cov = coverage(20, 14, 3);
  for (const auto& [name, paint] : others) {
    Pixmap api = background(kW, kH), piped = api;
    EXPECT_FALSE(CoverageBlit::make(paint, std::nullopt, api.as_mut())) << name;
    api.as_mut().draw_coverage(9, 8, cov.as_ref(), paint, std::nullopt);
    draw_by_pipeline(piped, 9, 8, cov.as_ref(), paint, std::nullopt);
    EXPECT_EQ(bytes(api), bytes(piped)) << name;
    EXPECT_NE(bytes(api), bytes(background(kW, kH))) << name;
  }
  // A clip mask of another size than the target is not drawn through.
  const Mask small = *Mask::make(5, 5);
  Pixmap target = background(kW, kH);
  EXPECT_FALSE(CoverageBlit::make(solid(0, 0, 0, 255), small.as_ref(), target.as_mut()));
}

// A target above 8191 pixels a side takes coverage that crosses its tiles'
// edge as a small target does: coverage across column 8191 of a target
// 8200 wide, and across row 8191 of one as tall, through a clip mask of
// values that follow the place, gives the pixels of the same coverage and
// clip moved by 8180 pixels onto a target of 30.
TEST(CoverageBlit, ATargetAboveATileTakesCoverageAsASmallOneDoes) {
  constexpr std::uint32_t kMoved = 8180, kSmall = 30, kAcross = 9;
  const std::pair<const char*, Paint> paints[] = {{"opaque", solid(200, 40, 90, 255)},
                                                  {"translucent", solid(20, 140, 60, 130)},
                                                  {"source", solid(20, 140, 60, 130, BlendMode::Source)}};
  auto clip_value = [](std::uint32_t along, std::uint32_t across) {
    return static_cast<std::uint8_t>((along * 37 + across * 11) % 7 == 0 ? 0 : 64 + (along * 13 + across * 29) % 192);
  };
  for (const bool wide : {true, false}) {
    const std::uint32_t long_side = kMoved + kSmall;
    const std::uint32_t w = wide ? long_side : kAcross, h = wide ? kAcross : long_side;
    const std::uint32_t sw = wide ? kSmall : kAcross, sh = wide ? kAcross : kSmall;
    const Mask cov = wide ? coverage(20, 7, 5) : coverage(7, 20, 5);
    for (const bool clipped : {false, true}) {
      Mask big_clip = *Mask::make(w, h), small_clip = *Mask::make(sw, sh);
      for (std::uint32_t y = 0; y < sh; ++y) {
        for (std::uint32_t x = 0; x < sw; ++x) {
          const std::uint8_t v = clip_value(wide ? x : y, wide ? y : x);
          small_clip.data_mut()[std::size_t{y} * sw + x] = v;
          big_clip.data_mut()[(std::size_t{y} + (wide ? 0 : kMoved)) * w + x + (wide ? kMoved : 0)] = v;
        }
      }
      for (const auto& [name, paint] : paints) {
        Pixmap big = *Pixmap::make(w, h), small = *Pixmap::make(sw, sh);
        const std::optional<MaskRef> bc = clipped ? std::optional<MaskRef>(big_clip.as_ref()) : std::nullopt;
        const std::optional<MaskRef> sc = clipped ? std::optional<MaskRef>(small_clip.as_ref()) : std::nullopt;
        const std::int32_t at = 5, side = 1;
        big.as_mut().draw_coverage(wide ? kMoved + at : side, wide ? side : kMoved + at, cov.as_ref(), paint, bc);
        small.as_mut().draw_coverage(wide ? at : side, wide ? side : at, cov.as_ref(), paint, sc);
        std::size_t differ = 0, painted = 0;
        for (std::uint32_t y = 0; y < sh; ++y) {
          for (std::uint32_t x = 0; x < sw; ++x) {
            const auto a = small.pixel(x, y);
            const auto b = big.pixel(x + (wide ? kMoved : 0), y + (wide ? 0 : kMoved));
            differ += a != b;
            painted += a.a != 0;
          }
        }
        const std::string what = std::string(name) + (wide ? ", wide" : ", tall") + (clipped ? ", clipped" : "");
        EXPECT_EQ(differ, 0u) << what;
        EXPECT_GT(painted, 40u) << what;
      }
    }
  }
}

}  // namespace coverage_blit_test
}  // namespace
