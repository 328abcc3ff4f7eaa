// Stroke drawing into a page-sized pixmap: outlined polylines and curves,
// dashed lines, anti-aliased and aliased hairlines, a curve running far
// beyond the page (cut before outlining), and draw_pixmap. Items are
// strokes (or images).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "pixmill/painter.h"
#include "pixmill/pixmap.h"
#include "pixmill_path/dash.h"
#include "pixmill_path/path.h"
#include "pixmill_path/path_builder.h"
#include "pixmill_path/stroker.h"

using vorn_pixmill::Color;
using vorn_pixmill::Paint;
using vorn_pixmill::Pixmap;
using vorn_pixmill::PixmapPaint;
using vorn_pixmill_path::LineCap;
using vorn_pixmill_path::LineJoin;
using vorn_pixmill_path::Path;
using vorn_pixmill_path::PathBuilder;
using vorn_pixmill_path::Stroke;
using vorn_pixmill_path::StrokeDash;
using vorn_pixmill_path::Transform;

namespace {

// A 150 dpi letter page.
constexpr std::uint32_t kDrawPageWidth = 1275;
constexpr std::uint32_t kDrawPageHeight = 1650;

// Short polylines and curves scattered over the page, as in drawings,
// charts and maps.
std::vector<Path> draw_strokes(std::size_t count) {
  std::vector<Path> out;
  std::uint32_t state = 11;
  auto next = [&]() {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / 16777216.0f;
  };
  for (std::size_t i = 0; i < count; ++i) {
    const float x = 20 + next() * (kDrawPageWidth - 140);
    const float y = 20 + next() * (kDrawPageHeight - 140);
    PathBuilder pb;
    pb.move_to(x, y);
    if (i % 2 == 0) {
      for (int k = 1; k <= 6; ++k) pb.line_to(x + k * 15.0f, y + next() * 60.0f);
    } else {
      pb.cubic_to(x + 30, y - 40, x + 70, y + 90, x + 100, y + 20);
      pb.quad_to(x + 60, y + 100, x + 10, y + 60);
    }
    out.push_back(*std::move(pb).finish());
  }
  return out;
}

Paint draw_ink(bool anti_alias) {
  Paint p;
  p.set_color_rgba8(10, 20, 120, 255);
  p.anti_alias = anti_alias;
  return p;
}

// Outlined strokes: range(0) is the width, range(1) the join.
void BM_StrokeDrawOutlined(benchmark::State& state) {
  const std::vector<Path> paths = draw_strokes(1000);
  auto pixmap = Pixmap::make(kDrawPageWidth, kDrawPageHeight);
  const Paint paint = draw_ink(true);
  Stroke stroke;
  stroke.width = static_cast<float>(state.range(0));
  stroke.line_join = static_cast<LineJoin>(state.range(1));
  stroke.line_cap = LineCap::Round;
  for (auto _ : state) {
    for (const Path& p : paths) pixmap->stroke_path(p, paint, stroke, Transform::identity(), std::nullopt);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(paths.size()));
}

void BM_StrokeDrawDashed(benchmark::State& state) {
  const std::vector<Path> paths = draw_strokes(1000);
  auto pixmap = Pixmap::make(kDrawPageWidth, kDrawPageHeight);
  const Paint paint = draw_ink(true);
  Stroke stroke;
  stroke.width = 2.0f;
  stroke.dash = StrokeDash::make({6, 3}, 0);
  for (auto _ : state) {
    for (const Path& p : paths) pixmap->stroke_path(p, paint, stroke, Transform::identity(), std::nullopt);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(paths.size()));
}

// Hairlines: range(0) = 1 for anti-aliased, 0 for aliased; range(1) = 1
// for the thin-stroke mode (width 0.6), 0 for width 0.
void BM_StrokeDrawHairlines(benchmark::State& state) {
  const std::vector<Path> paths = draw_strokes(1000);
  auto pixmap = Pixmap::make(kDrawPageWidth, kDrawPageHeight);
  const Paint paint = draw_ink(state.range(0) != 0);
  Stroke stroke;
  stroke.width = state.range(1) != 0 ? 0.6f : 0.0f;
  for (auto _ : state) {
    for (const Path& p : paths) pixmap->stroke_path(p, paint, stroke, Transform::identity(), std::nullopt);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(paths.size()));
}

// A curve magnified until it spans 10^range(0) device pixels, crossing the
// page: only the part near the page is outlined.
void BM_StrokeDrawFarCurve(benchmark::State& state) {
  PathBuilder pb;
  pb.move_to(0, 0);
  pb.cubic_to(30, 60, 70, -60, 100, 0);
  const Path path = *std::move(pb).finish();
  const auto scale = static_cast<float>(std::pow(10.0, static_cast<double>(state.range(0))) / 100.0);
  const Transform ts{scale, 0, 0, scale, kDrawPageWidth / 2.0f - 50.0f * scale, kDrawPageHeight / 2.0f};
  Stroke stroke;
  stroke.width = 3.0f / scale;
  auto pixmap = Pixmap::make(kDrawPageWidth, kDrawPageHeight);
  const Paint paint = draw_ink(true);
  for (auto _ : state) {
    pixmap->stroke_path(path, paint, stroke, ts, std::nullopt);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

// Images and pattern tiles: range(0) = 1 scales the image by 1.5 with
// bilinear sampling, 0 draws it at whole-pixel offsets.
void BM_StrokeDrawPixmap(benchmark::State& state) {
  auto src = Pixmap::make(300, 200);
  src->fill(Color::from_rgba8(200, 100, 50, 255));
  auto pixmap = Pixmap::make(kDrawPageWidth, kDrawPageHeight);
  const bool scaled = state.range(0) != 0;
  const PixmapPaint paint{0.8f, vorn_pixmill::BlendMode::SourceOver,
                          scaled ? vorn_pixmill::FilterQuality::Bilinear : vorn_pixmill::FilterQuality::Nearest};
  const Transform ts = scaled ? Transform::from_scale(1.5f, 1.5f) : Transform::identity();
  for (auto _ : state) {
    for (int i = 0; i < 10; ++i) pixmap->draw_pixmap(40 * i, 60 * i, src->as_ref(), paint, ts, std::nullopt);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 10);
}

}  // namespace

BENCHMARK(BM_StrokeDrawOutlined)
    ->Args({2, static_cast<int>(LineJoin::Miter)})
    ->Args({2, static_cast<int>(LineJoin::Round)})
    ->Args({12, static_cast<int>(LineJoin::Miter)})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrokeDrawDashed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrokeDrawHairlines)->Args({1, 0})->Args({0, 0})->Args({1, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrokeDrawFarCurve)->Arg(3)->Arg(5)->Arg(8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StrokeDrawPixmap)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
