// Path filling through the scan converters and the pipeline blitter: a
// page of many small anti-aliased shapes (glyph-sized curves and polygons
// on a page-sized pixmap), and one large even-odd path with many edges
// crossing every row, anti-aliased and aliased. Items are paths.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "pixmill/painter.h"
#include "pixmill/pixmap.h"
#include "pixmill_path/path.h"
#include "pixmill_path/path_builder.h"

using vorn_pixmill::FillRule;
using vorn_pixmill::Paint;
using vorn_pixmill::Pixmap;
using vorn_pixmill_path::Path;
using vorn_pixmill_path::PathBuilder;
using vorn_pixmill_path::Transform;

namespace {

// A 150 dpi letter page.
constexpr std::uint32_t kPageWidth = 1275;
constexpr std::uint32_t kPageHeight = 1650;

std::vector<Path> small_shapes(std::size_t count) {
  std::vector<Path> out;
  std::uint32_t state = 7;
  auto next = [&]() {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / 16777216.0f;
  };
  for (std::size_t i = 0; i < count; ++i) {
    const float x = 10 + next() * (kPageWidth - 30);
    const float y = 10 + next() * (kPageHeight - 30);
    const float s = 3 + next() * 6;
    PathBuilder pb;
    switch (i % 3) {
      case 0:  // a round glyph: an outer and an inner contour of cubics
        for (float r : {s, -s * 0.55f}) {
          const float k = 0.5522847f * r;
          pb.move_to(x + r, y);
          pb.cubic_to(x + r, y + k, x + k, y + r, x, y + r);
          pb.cubic_to(x - k, y + r, x - r, y + k, x - r, y);
          pb.cubic_to(x - r, y - k, x - k, y - r, x, y - r);
          pb.cubic_to(x + k, y - r, x + r, y - k, x + r, y);
          pb.close();
        }
        break;
      case 1:  // a stem and a bowl of quadratics
        pb.move_to(x, y);
        pb.line_to(x + s * 0.3f, y);
        pb.line_to(x + s * 0.3f, y + 2 * s);
        pb.quad_to(x + 1.5f * s, y + 2 * s, x + 1.5f * s, y + s);
        pb.quad_to(x + 1.5f * s, y, x + s * 0.3f, y + s * 0.2f);
        pb.line_to(x, y + 2.2f * s);
        pb.close();
        break;
      default:  // a slanted polygon
        pb.move_to(x, y);
        pb.line_to(x + s, y + 0.3f * s);
        pb.line_to(x + 0.7f * s, y + 2 * s);
        pb.line_to(x - 0.2f * s, y + 1.6f * s);
        pb.close();
        break;
    }
    out.push_back(*std::move(pb).finish());
  }
  return out;
}

void BM_FillManySmallPaths(benchmark::State& state) {
  const std::vector<Path> shapes = small_shapes(3000);
  auto pixmap = Pixmap::make(kPageWidth, kPageHeight);
  Paint paint;
  paint.set_color_rgba8(20, 20, 20, 255);
  for (auto _ : state) {
    for (const Path& p : shapes) {
      pixmap->fill_path(p, paint, FillRule::Winding, Transform::identity(), std::nullopt);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(shapes.size()));
}

// A star of many points around the page centre: every row is crossed by
// hundreds of edges, and the even-odd rule leaves a pattern of wedges.
Path star(std::size_t points) {
  PathBuilder pb;
  const float cx = kPageWidth / 2.0f, cy = kPageHeight / 2.0f;
  const float r = kPageWidth * 0.48f;
  const std::size_t step = points / 2 - 1;  // coprime with points for odd points
  for (std::size_t i = 0; i < points; ++i) {
    const double a = 2.0 * M_PI * static_cast<double>((i * step) % points) / static_cast<double>(points);
    const auto x = static_cast<float>(cx + r * std::cos(a));
    const auto y = static_cast<float>(cy + r * std::sin(a));
    if (i == 0) {
      pb.move_to(x, y);
    } else {
      pb.line_to(x, y);
    }
  }
  pb.close();
  return *std::move(pb).finish();
}

void BM_FillLargeEvenOddPath(benchmark::State& state) {
  const Path path = star(1001);
  auto pixmap = Pixmap::make(kPageWidth, kPageHeight);
  Paint paint;
  paint.set_color_rgba8(30, 60, 200, 255);
  paint.anti_alias = state.range(0) != 0;
  for (auto _ : state) {
    pixmap->fill_path(path, paint, FillRule::EvenOdd, Transform::identity(), std::nullopt);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_FillManySmallPaths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillLargeEvenOddPath)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
