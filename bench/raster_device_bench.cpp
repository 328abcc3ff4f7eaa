// The raster device on one 300-dpi US Letter page (2550 x 3300 pixels) of
// mixed vector art: filled shapes, stroked and dashed curves, rectangle and
// path clips. The page is rendered in bands with 1 and with 8 pool threads,
// once into a sink that discards the rows (drawing alone) and once into a
// PNG file (the whole page cycle; "png_share" is the part of the page time
// spent in the PNG sink, which runs on the calling thread between batches of
// bands). BM_PngEncode times the PNG sink alone on the rendered page for a
// choice of zlib levels and row filters.
//
// Notes on the PNG settings, measured with BM_PngEncode (release build, CPU
// ms per page on the shared development machine; sizes of the files in
// KiB; "art" is the page above, "text" rows of small dark marks on white):
//
//   level filter strategy    art ms   art KiB   text ms  text KiB
//     1   none   default      184      3885       100      1129
//     1   sub    default      178      4777        87      1258
//     1   up     default      176      4769        84      1078
//     2   sub    default      183      4743        88      1244
//     3   sub    default      200      4671        87      1223
//     6   sub    default      331      4358       167      1009
//     1   Paeth  default      226      4784       121      1091
//     1   sub    run length   132      4172        83      1937
//     1   up     run length   128      4361        76      1360
//     1   Paeth  run length   163      4104       114      1388
//
// Chosen at first (PngOptions defaults): level 1, the up filter and zlib's
// run-length strategy, the fastest on these two pages. Measured again on
// document pages (bench/render_speed: a 150-dpi page of small glyph-like
// marks, and a heavy 300-dpi vector page), the default strategy is both
// faster and far smaller there (19 ms and 182 KB against 24 ms and 550 KB;
// 259 ms and 7.7 MB against 277 ms and 12.5 MB), so level 1, up, default it
// is. A page in bands through the PNG sink is now filtered and deflated on
// the band workers (one piece of the page's deflate stream per band); the
// calling thread only writes the pieces.
//
// Page cycle (BM_RasterPageDraw, BM_RasterPageToPng): with 1 thread the art
// page draws in 441 ms and goes to a PNG file in 548 ms (png_share 0.26).
// The 8-thread figures were taken at a load average of 26 on 8 cores (other
// builds running) and only show the overlap: drawing 468 ms wall, to PNG
// 531 ms, png_share 0.66 (the encoder's 130 ms run beside the bands).
//
// Mostly white bands (BM_DeflateBandRows, the deflaters alone on the up-
// filtered rows, CPU ms per page and KiB): the text page takes 14.5 ms for
// 690 KiB with the run encoder, 103 ms for 1015 KiB with zlib's level 1 and
// 132 ms for 775 KiB with libdeflate's; the art page 39 ms for 3844 KiB,
// 300 ms for 4560 KiB and 204 ms for 4175 KiB. Through the sink's bands at
// level 1 (BM_PngEncodeBands/x/1/0: a band goes to the run encoder from its
// first mostly white chunk on) the text page went from 125 ms and 1024 KiB
// (zlib's road) to 31 ms and 690 KiB, the art page, some of whose bands
// start white, from 231 ms and 4202 KiB to 176 ms and 4089 KiB (same run,
// load average 19 on 15 cores).
//
// Every chunk to the run encoder unless libdeflate codes a sample of it a
// third smaller (BM_DeflateBandRows, run encoder / libdeflate level 1): the
// translucent shapes (page 2, as cairo draws SVG files) take 41 ms for
// 6984 KiB against 234 ms for 7360 KiB, the enlarged picture (3) 19 ms for
// 2416 KiB against 160 ms for 2585 KiB, the tiled texture (4) 119 ms for
// 26166 KiB against 57 ms for 540 KiB, which is why the sample is taken.
// Through the sink's bands (BM_PngEncodeBands/x/1/0, before: a band to the
// run encoder from its first mostly white chunk on; after: every chunk that
// is mostly zero to the run encoder, every other one after its sample; two
// pairs of runs back to back, load average 15 on 15 cores): art 167-179 ->
// 72-81 ms, 4089 -> 3852 KiB; text 26-27 -> 26-28 ms, 690 KiB both;
// translucent shapes 297-312 -> 118-123 ms, 7360 -> 7000 KiB; picture 209
// -> 66-69 ms, 2654 -> 2502 KiB; tiled texture 93-97 -> 118-124 ms (the
// samples' time), 541 KiB both. Instruction counts of whole runs
// (vorn --threads 1 --device png, 300 dpi) are steadier: a cairo page
// 1.83 G -> 1.45 G, its PNG encoding 0.75 G -> 0.37 G (41 % -> 25 % of the
// run); a two-page dvips text 0.99 G both.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "codecs/deflate_pieces.h"
#include "codecs/run_deflate.h"
#include "codecs/zlib_stream.h"
#include "graphics/display_list.h"
#include "graphics/icc.h"
#include "graphics/layer_set.h"
#include "render/banded_render.h"
#include "render/png_sink.h"
#include "render/pool.h"

namespace {

using vorn_geometry::ClosePath;
using vorn_geometry::CurveTo;
using vorn_geometry::LineTo;
using vorn_geometry::MoveTo;
using vorn_graphics::DisplayElement;
using vorn_graphics::DisplayList;
using vorn_graphics::PsPath;

constexpr std::uint32_t kRasterPageWidth = 2550;
constexpr std::uint32_t kRasterPageHeight = 3300;

// A small deterministic generator, so that every run draws the same page.
struct RasterBenchRng {
  std::uint32_t s = 12345;
  double next() {
    s = s * 1664525u + 1013904223u;
    return (s >> 8) / 16777216.0;
  }
};

DisplayList raster_bench_page() {
  RasterBenchRng rng;
  DisplayList list;
  const double scale = 300.0 / 72.0;
  const vorn_graphics::Matrix6 ctm{scale, 0, 0, -scale, 0, kRasterPageHeight};
  auto color = [&] { return vorn_graphics::DeviceColor::from_rgb(rng.next(), rng.next(), rng.next()); };
  for (int block = 0; block < 6; ++block) {
    // Every block of the page sits under a clip of its own.
    DisplayElement::Clip clip;
    const double top = 792 - block * 132;
    if (block % 2 == 0) {
      clip.path = PsPath{MoveTo{20, top - 130}, LineTo{592, top - 130}, LineTo{592, top - 2}, LineTo{20, top - 2},
                         ClosePath{}};
    } else {
      const double cx = 306, cy = top - 66, r = 300, k = 0.5523 * r;
      clip.path = PsPath{MoveTo{cx + r, cy},
                         CurveTo{cx + r, cy + k * 0.2, cx + k, cy + 0.2 * r, cx, cy + 0.2 * r},
                         CurveTo{cx - k, cy + 0.2 * r, cx - r, cy + k * 0.2, cx - r, cy},
                         CurveTo{cx - r, cy - k * 0.2, cx - k, cy - 0.2 * r, cx, cy - 0.2 * r},
                         CurveTo{cx + k, cy - 0.2 * r, cx + r, cy - k * 0.2, cx + r, cy}, ClosePath{}};
    }
    clip.params.ctm = ctm;
    list.push(std::move(clip));
    for (int i = 0; i < 150; ++i) {
      const double x = 20 + rng.next() * 560, y = top - 130 + rng.next() * 120;
      const double w = 5 + rng.next() * 60, h = 5 + rng.next() * 40;
      DisplayElement::Fill f;
      f.params.ctm = ctm;
      f.params.color = color();
      if (i % 3 == 0) {
        f.path = PsPath{MoveTo{x, y}, LineTo{x + w, y}, LineTo{x + w, y + h}, LineTo{x, y + h}, ClosePath{}};
      } else {
        f.path = PsPath{MoveTo{x, y}, CurveTo{x + w, y - h, x + w, y + 2 * h, x + w * 0.5, y + h},
                        LineTo{x - w * 0.3, y + h * 0.6}, ClosePath{}};
        f.params.fill_rule = i % 2 ? vorn_graphics::kEvenOdd : vorn_graphics::kNonZero;
      }
      list.push(std::move(f));
    }
    for (int i = 0; i < 100; ++i) {
      DisplayElement::Stroke s;
      s.params.ctm = ctm;
      s.params.color = color();
      s.params.line_width = 0.2 + rng.next() * 3;
      s.params.line_join = static_cast<std::uint8_t>(i % 3);
      s.params.line_cap = static_cast<std::uint8_t>(i % 3);
      if (i % 4 == 0) s.params.dash = {4, 2};
      double x = 20 + rng.next() * 560, y = top - 130 + rng.next() * 120;
      s.path.push_back(MoveTo{x, y});
      for (int k = 0; k < 6; ++k) {
        const double nx = x + (rng.next() - 0.5) * 80, ny = y + (rng.next() - 0.5) * 60;
        if (k % 2) s.path.push_back(CurveTo{x + 10, y + 20, nx - 10, ny - 20, nx, ny});
        else s.path.push_back(LineTo{nx, ny});
        x = nx;
        y = ny;
      }
      list.push(std::move(s));
    }
    list.push(DisplayElement::InitClip{});
  }
  return list;
}

// A page like a page of text: rows of small dark marks on white.
DisplayList raster_bench_text_page() {
  RasterBenchRng rng;
  DisplayList list;
  const double scale = 300.0 / 72.0;
  const vorn_graphics::Matrix6 ctm{scale, 0, 0, -scale, 0, kRasterPageHeight};
  for (double y = 740; y > 60; y -= 14) {
    for (double x = 72; x < 540; x += 5 + rng.next() * 3) {
      if (rng.next() < 0.15) continue;  // word gaps
      DisplayElement::Fill f;
      f.params.ctm = ctm;
      const double h = 5 + rng.next() * 3;
      f.path = PsPath{MoveTo{x, y}, CurveTo{x + 4, y, x + 4, y + h, x + 2, y + h}, LineTo{x, y + h * 0.6},
                      ClosePath{}};
      list.push(std::move(f));
    }
  }
  return list;
}

class RasterDiscardSink final : public vorn_graphics::PageSink {
 public:
  vorn_graphics::SinkResult begin_page(std::uint32_t, std::uint32_t) override { return {}; }
  vorn_graphics::SinkResult write_rows(std::span<const std::uint8_t> rows) override {
    benchmark::DoNotOptimize(rows.data());
    return {};
  }
  vorn_graphics::SinkResult end_page() override { return {}; }
};

// Adds up the time spent inside the sink it wraps.
class RasterTimingSink final : public vorn_graphics::PageSink {
 public:
  explicit RasterTimingSink(vorn_graphics::PageSink& inner) : inner_(inner) {}
  double seconds = 0;
  vorn_graphics::SinkResult begin_page(std::uint32_t w, std::uint32_t h) override {
    return timed([&] { return inner_.begin_page(w, h); });
  }
  vorn_graphics::SinkResult write_rows(std::span<const std::uint8_t> rows) override {
    return timed([&] { return inner_.write_rows(rows); });
  }
  vorn_graphics::SinkResult end_page() override {
    return timed([&] { return inner_.end_page(); });
  }

 private:
  template <class F>
  vorn_graphics::SinkResult timed(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = f();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return r;
  }
  vorn_graphics::PageSink& inner_;
};

std::string raster_bench_png_path() {
  return (std::filesystem::temp_directory_path() / ("vorn_raster_bench_" + std::to_string(::getpid()) + ".png"))
      .string();
}

const DisplayList& raster_bench_list() {
  static const DisplayList list = raster_bench_page();
  return list;
}

void BM_RasterPageDraw(benchmark::State& state) {
  vorn_render::thread_pool::set_thread_count(static_cast<std::uint32_t>(state.range(0)));
  const DisplayList& list = raster_bench_list();
  const vorn_graphics::IccCache cache;
  const vorn_graphics::LayerSet layers;
  const std::uint32_t bh = vorn_render::band_height_for(kRasterPageWidth, kRasterPageHeight);
  for (auto _ : state) {
    RasterDiscardSink sink;
    auto r = vorn_render::render_banded_to_sink(kRasterPageWidth, kRasterPageHeight, bh, list, sink,
                                                                300, cache, false, layers);
    if (!r) state.SkipWithError(r.error().c_str());
  }
}
BENCHMARK(BM_RasterPageDraw)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Appending the elements of a heavy page (7800 fills of a few segments, as
// the interpreter makes them) to a list without a reserve (0) and with one
// (1): the difference is what growing the vector, moving its elements each
// time, costs.
void BM_DisplayListAppend(benchmark::State& state) {
  constexpr int kCount = 7800;
  const bool reserve = state.range(0) != 0;
  for (auto _ : state) {
    DisplayList list;
    if (reserve) list.elements.reserve(kCount);
    for (int i = 0; i < kCount; ++i) {
      DisplayElement::Fill f;
      const double x = i % 600;
      f.path = PsPath{MoveTo{x, 10}, LineTo{x + 6, 12}, LineTo{x + 3, 17}, ClosePath{}};
      list.push(std::move(f));
    }
    benchmark::DoNotOptimize(list.elements.data());
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_DisplayListAppend)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_RasterPageToPng(benchmark::State& state) {
  vorn_render::thread_pool::set_thread_count(static_cast<std::uint32_t>(state.range(0)));
  const DisplayList& list = raster_bench_list();
  const vorn_graphics::IccCache cache;
  const vorn_graphics::LayerSet layers;
  const std::uint32_t bh = vorn_render::band_height_for(kRasterPageWidth, kRasterPageHeight);
  const std::string path = raster_bench_png_path();
  double sink_seconds = 0, total_seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    vorn_render::PngSink png(path);
    RasterTimingSink sink(png);
    auto r = vorn_render::render_banded_to_sink(kRasterPageWidth, kRasterPageHeight, bh, list, sink,
                                                                300, cache, false, layers);
    if (!r) state.SkipWithError(r.error().c_str());
    total_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    sink_seconds += sink.seconds;
  }
  state.counters["png_share"] = total_seconds > 0 ? sink_seconds / total_seconds : 0;
  std::filesystem::remove(path);
}
BENCHMARK(BM_RasterPageToPng)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<std::uint8_t> raster_bench_rows(const DisplayList& list) {
  vorn_render::thread_pool::set_thread_count(8);
  struct Keep final : vorn_graphics::PageSink {
    std::vector<std::uint8_t> bytes;
    vorn_graphics::SinkResult begin_page(std::uint32_t, std::uint32_t) override { return {}; }
    vorn_graphics::SinkResult write_rows(std::span<const std::uint8_t> rows) override {
      bytes.insert(bytes.end(), rows.begin(), rows.end());
      return {};
    }
    vorn_graphics::SinkResult end_page() override { return {}; }
  } keep;
  const vorn_graphics::IccCache cache;
  const vorn_graphics::LayerSet layers;
  (void)vorn_render::render_banded_to_sink(kRasterPageWidth, kRasterPageHeight, 128, list, keep, 300,
                                                           cache, false, layers);
  return keep.bytes;
}

// A page like cairo's pages of SVG drawings: heptagons filled at 60 %
// opacity and stroked in black, over thin curves.
DisplayList raster_bench_translucent_page() {
  RasterBenchRng rng;
  DisplayList list;
  const double scale = 300.0 / 72.0;
  const vorn_graphics::Matrix6 ctm{scale, 0, 0, -scale, 0, kRasterPageHeight};
  for (int i = 0; i < 600; ++i) {
    const double cx = 20 + rng.next() * 572, cy = 20 + rng.next() * 752, r = 10 + rng.next() * 30;
    PsPath path;
    for (int k = 0; k < 7; ++k) {
      const double a = k * 2 * 3.14159265358979 / 7;
      const double x = cx + r * std::cos(a), y = cy + r * std::sin(a);
      if (k == 0) path.push_back(MoveTo{x, y});
      else path.push_back(LineTo{x, y});
    }
    path.push_back(ClosePath{});
    DisplayElement::Fill f;
    f.params.ctm = ctm;
    f.params.color = vorn_graphics::DeviceColor::from_rgb(rng.next(), rng.next(), rng.next());
    f.params.alpha = 0.6;
    f.path = path;
    list.push(std::move(f));
    DisplayElement::Stroke s;
    s.params.ctm = ctm;
    s.params.line_width = 1.3;
    s.path = std::move(path);
    list.push(std::move(s));
    if (i % 3 == 0) {
      DisplayElement::Stroke curve;
      curve.params.ctm = ctm;
      curve.params.color = vorn_graphics::DeviceColor::from_rgb(0, 0, 1);
      curve.params.line_width = 0.7;
      curve.path = PsPath{MoveTo{rng.next() * 612, rng.next() * 792},
                          CurveTo{rng.next() * 612, rng.next() * 792, rng.next() * 612, rng.next() * 792,
                                  rng.next() * 612, rng.next() * 792}};
      list.push(std::move(curve));
    }
  }
  return list;
}

// Rows made without drawing: a picture of smooth random tones enlarged to
// three device pixels a sample (a photograph on a 300-dpi page), and a
// tiled texture (a 32-pixel tile of noise repeated across the page).
std::vector<std::uint8_t> raster_bench_picture_rows(bool tiled) {
  RasterBenchRng rng;
  const std::size_t row = std::size_t{kRasterPageWidth} * 4;
  std::vector<std::uint8_t> px(row * kRasterPageHeight);
  if (tiled) {
    std::vector<std::uint8_t> tile(32 * 32 * 4);
    for (std::size_t i = 0; i < tile.size(); ++i) tile[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(rng.next() * 256);
    for (std::size_t y = 0; y < kRasterPageHeight; ++y)
      for (std::size_t x = 0; x < row; ++x) px[y * row + x] = tile[(y % 32) * 128 + x % 128];
    return px;
  }
  const std::size_t samples = (kRasterPageWidth + 2) / 3;
  std::vector<double> tone(samples * 3, 128);
  for (std::size_t y = 0; y < kRasterPageHeight; ++y) {
    if (y % 3 == 0)
      for (std::size_t i = 0; i < tone.size(); ++i) {
        const double left = i >= 3 ? tone[i - 3] : tone[i];
        tone[i] = std::clamp(0.5 * (tone[i] + left) + (rng.next() - 0.5) * 24, 0.0, 255.0);
      }
    for (std::size_t x = 0; x < kRasterPageWidth; ++x) {
      std::uint8_t* o = px.data() + y * row + x * 4;
      for (int c = 0; c < 3; ++c) o[c] = static_cast<std::uint8_t>(tone[(x / 3) * 3 + c]);
      o[3] = 255;
    }
  }
  return px;
}

// The rows of the benchmark pages: 0 vector art, 1 text, 2 translucent
// shapes, 3 an enlarged picture, 4 a tiled texture.
const std::vector<std::uint8_t>& raster_bench_page_rows(std::int64_t page) {
  static const std::vector<std::uint8_t> pages[] = {
      raster_bench_rows(raster_bench_list()), raster_bench_rows(raster_bench_text_page()),
      raster_bench_rows(raster_bench_translucent_page()), raster_bench_picture_rows(false),
      raster_bench_picture_rows(true)};
  return pages[std::clamp<std::int64_t>(page, 0, 4)];
}

// Arguments: page (0 the vector-art page, 1 a text-like page), zlib level,
// row filter (0 none, 1 sub, 2 up, 4 Paeth), zlib strategy (0 default, 3 run
// lengths).
void BM_PngEncode(benchmark::State& state) {
  const std::vector<std::uint8_t>& rgba = raster_bench_page_rows(state.range(0));
  vorn_render::PngOptions options;
  options.compression_level = static_cast<int>(state.range(1));
  options.filter = static_cast<int>(state.range(2));
  options.strategy = static_cast<int>(state.range(3));
  const std::string path = raster_bench_png_path();
  for (auto _ : state) {
    vorn_render::PngSink sink(path, options);
    (void)sink.begin_page(kRasterPageWidth, kRasterPageHeight);
    (void)sink.write_rows(rgba);
    if (auto r = sink.end_page(); !r) state.SkipWithError(r.error().c_str());
  }
  state.counters["size_kib"] = static_cast<double>(std::filesystem::file_size(path)) / 1024.0;
  std::filesystem::remove(path);
}
// The banded pipeline of the PNG sink on one thread: the page's rows encoded
// band by band (as the band workers do it, bands of the renderer's height)
// and written in order. Arguments: page (0 art, 1 text, 2 translucent
// shapes, 3 an enlarged picture, 4 a tiled texture), level, zlib strategy
// (0 default, 3 run lengths).
void BM_PngEncodeBands(benchmark::State& state) {
  const std::vector<std::uint8_t>& rgba = raster_bench_page_rows(state.range(0));
  vorn_render::PngOptions options;
  options.compression_level = static_cast<int>(state.range(1));
  options.strategy = static_cast<int>(state.range(2));
  const std::string path = raster_bench_png_path();
  const std::size_t row = std::size_t{kRasterPageWidth} * 4;
  const std::uint32_t bh = vorn_render::band_height_for(kRasterPageWidth, kRasterPageHeight);
  for (auto _ : state) {
    vorn_render::PngSink sink(path, options);
    (void)sink.begin_page(kRasterPageWidth, kRasterPageHeight);
    for (std::uint32_t y = 0; y < kRasterPageHeight; y += bh) {
      const std::uint32_t rows = std::min(bh, kRasterPageHeight - y);
      auto band = sink.encode_band(std::span(rgba).subspan(y * row, rows * row), y + rows == kRasterPageHeight);
      if (!band || !sink.write_band(*band)) {
        state.SkipWithError("band not encoded");
        break;
      }
    }
    if (auto r = sink.end_page(); !r) state.SkipWithError(r.error().c_str());
  }
  state.counters["size_kib"] = static_cast<double>(std::filesystem::file_size(path)) / 1024.0;
  std::filesystem::remove(path);
}
BENCHMARK(BM_PngEncodeBands)
    ->ArgsProduct({{0, 1}, {1, 6}, {0}})
    ->ArgsProduct({{2, 3, 4}, {1}, {0}})
    ->Args({0, 1, 3})
    ->Unit(benchmark::kMillisecond);

// The deflaters of the PNG sink's bands alone, on the page's rows filtered
// as the sink does (up, each chunk of about 256 KiB copied into a buffer of
// its own first, untimed, as the sink filters it there, so that it is in
// the cache as the sink's is). Arguments: page (as BM_PngEncodeBands), deflater (0 the run
// encoder, 1 zlib at level 1 with a sync flush per chunk, as the zlib road
// deflates a band, 2 libdeflate at level 1).
void BM_DeflateBandRows(benchmark::State& state) {
  const std::vector<std::uint8_t>& rgba = raster_bench_page_rows(state.range(0));
  const std::size_t row = std::size_t{kRasterPageWidth} * 4, line = row + 1;
  std::vector<std::uint8_t> filtered(std::size_t{kRasterPageHeight} * line);
  for (std::size_t y = 0; y < kRasterPageHeight; ++y) {
    std::uint8_t* o = filtered.data() + y * line;
    *o++ = y == 0 ? 0 : 2;
    for (std::size_t i = 0; i < row; ++i)
      o[i] = static_cast<std::uint8_t>(rgba[y * row + i] - (y == 0 ? 0 : rgba[(y - 1) * row + i]));
  }
  const std::size_t chunk = (std::size_t{256} << 10) / line * line;
  std::vector<std::uint8_t> scratch(chunk), out;
  const int deflater = static_cast<int>(state.range(1));
  std::size_t bytes = 0;
  for (auto _ : state) {
    out.clear();
    vorn_codecs::ZlibStream zlib(vorn_codecs::DeflateSetup{1, -15, 8, 0});
    for (std::size_t at = 0; at < filtered.size(); at += chunk) {
      const std::size_t n = std::min(chunk, filtered.size() - at);
      state.PauseTiming();
      std::memcpy(scratch.data(), filtered.data() + at, n);
      state.ResumeTiming();
      const std::span<const std::uint8_t> part(scratch.data(), n);
      const bool last = at + n == filtered.size();
      if (deflater == 0) {
        vorn_codecs::RunDeflate encoder;
        encoder.append(part, last ? vorn_codecs::RunDeflateEnd::Stream : vorn_codecs::RunDeflateEnd::Piece, out);
      } else if (deflater == 1) {
        z_stream& z = zlib.get();
        const std::size_t used = out.size();
        out.resize(used + n + n / 8 + 1024);
        z.next_in = const_cast<Bytef*>(part.data());
        z.avail_in = static_cast<uInt>(n);
        z.next_out = out.data() + used;
        z.avail_out = static_cast<uInt>(out.size() - used);
        (void)deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
        out.resize(out.size() - z.avail_out);
      } else if (!vorn_codecs::deflate_pieces::append_piece(part, 1, last, out)) {
        state.SkipWithError("piece not compressed");
        break;
      }
    }
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["size_kib"] = static_cast<double>(bytes) / 1024.0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * filtered.size()));
}
BENCHMARK(BM_DeflateBandRows)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

BENCHMARK(BM_PngEncode)
    ->ArgsProduct({{0, 1}, {1}, {0, 1, 2}, {0, 3}})
    ->ArgsProduct({{0, 1}, {2, 3, 6}, {1}, {0}})
    ->ArgsProduct({{0, 1}, {1}, {4}, {0, 3}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
