// Text through the show engine: a page of 5,000 Times-Roman glyphs, shown
// as 50 lines of 100 characters (50 show calls) and one character per show
// (5,000 calls, as generated PostScript often does it per word), reported
// in glyphs per second; the 50-line page with findfont and scalefont
// before every line; the same page in a TrueType (FontType 42) font
// built from DejaVu Sans, one glyph per show; the 50-line page measured by
// stringwidth line by line before it is shown; the page in a Type 3 font,
// replayed from the glyph cache and run glyph by glyph; and the 50-call
// page with its rendering to a 300-dpi PNG file.
//
// Figures (Release build, shared 8-core machine at a load average of 16
// from other builds; the page's display list is dropped after each
// iteration). "Rebuilt" is a build that copies the Subrs and every
// StandardEncoding charstring (the seac map) on each show and joins sfnts
// on each show; "kept" is this code:
//
//                              rebuilt            kept
//   BM_ShowPage/50             11.1 ms  0.45 M/s   3.8 - 4.8 ms  1.1 - 1.4 M glyphs/s
//   BM_ShowPage/5000            273 ms  0.018 M/s  8.7 - 9.8 ms  0.51 - 0.58 M glyphs/s
//   BM_ShowType42PerGlyph       167 ms  0.030 M/s  11 - 15 ms    0.38 - 0.45 M glyphs/s
//   BM_ShowPageScalefontPerLine                    5.4 ms        0.93 M glyphs/s
//   BM_TextPageToPng/1                             168 - 238 ms (interpretation and PNG file)
//
// Measured and Type 3 pages (Release, same machine at a load average of 10):
//
//   BM_StringwidthThenShowPage  4.3 - 4.6 ms  1.1 - 1.2 M glyphs/s (show alone: 4.7 - 5.6 ms)
//   BM_ShowType3Page/0          1.9 - 2.1 ms  2.5 M glyphs/s (setcachedevice: replayed)
//   BM_ShowType3Page/1          3.4 - 3.5 ms  1.4 M glyphs/s (setcharwidth: BuildChar per glyph)
//
// What keeps the per-call cost flat: outlines come from the glyph cache
// (shared by scalefont and makefont copies of a font), the Subrs of a Type 1
// font are copied only when a glyph has to be interpreted, the seac
// components are looked up only when an accented glyph asks for them, and
// a Type 42 font's joined sfnts is kept per font and checked against the
// string stores' write counts instead of being joined on every show.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "cli/startup.h"
#include "core/context.h"
#include "core/shared_writer.h"
#include "engine/eval.h"
#include "graphics/display_list.h"
#include "graphics/icc.h"
#include "graphics/layer_set.h"
#include "render/banded_render.h"
#include "render/png_sink.h"
#include "render/pool.h"

namespace {

constexpr int kTextLines = 50;
constexpr int kTextColumns = 100;
constexpr int kTextGlyphs = kTextLines * kTextColumns;

vorn_core::Context text_bench_context() {
  vorn_cli::IccCliConfig config;
  config.no_icc = true;
  vorn_core::Context ctx = vorn_cli::startup::create_context(config);
  ctx.output = std::make_unique<vorn_core::SharedWriter>();
  return ctx;
}

std::string text_bench_line(int i) {
  static const std::string words = "The quick brown fox jumps over the lazy dog; pack my box with five dozen liquor jugs! ";
  std::string line;
  while (line.size() < kTextColumns) line += words[(line.size() + static_cast<std::size_t>(i)) % words.size()];
  return line;
}

// A 300-dpi page in device space: the page program scales user space.
std::string text_bench_page(const std::string& font, int calls) {
  std::string p = "300 72 div dup scale /" + font + " findfont 10 scalefont setfont\n";
  for (int i = 0; i < kTextLines; ++i) {
    p += "36 " + std::to_string(760 - 14 * i) + " moveto ";
    const std::string line = text_bench_line(i);
    if (calls == kTextLines) {
      p += "(" + line + ") show\n";
    } else {
      for (char c : line) p += std::string("(") + c + ") show ";
      p += "\n";
    }
  }
  return p;
}

void run_text_page(benchmark::State& state, vorn_core::Context& ctx, const std::string& page) {
  for (auto _ : state) {
    if (vorn_engine::eval::parse_and_exec(ctx, page) != vorn_core::kStatusOk) state.SkipWithError("page failed");
    benchmark::DoNotOptimize(ctx.display_list.elements.size());
    ctx.display_list.elements.clear();
  }
  state.SetItemsProcessed(state.iterations() * kTextGlyphs);
}

void BM_ShowPage(benchmark::State& state) {
  vorn_core::Context ctx = text_bench_context();
  const std::string page = text_bench_page("Times-Roman", static_cast<int>(state.range(0)));
  (void)vorn_engine::eval::parse_and_exec(ctx, "/Times-Roman findfont pop");
  run_text_page(state, ctx, page);
}
BENCHMARK(BM_ShowPage)->Arg(kTextLines)->Arg(kTextGlyphs)->Unit(benchmark::kMillisecond);

// The 50-line page with findfont, scalefont and setfont before every line,
// as generated PostScript does it: each copy draws from its origin's glyph
// cache.
void BM_ShowPageScalefontPerLine(benchmark::State& state) {
  vorn_core::Context ctx = text_bench_context();
  std::string page = text_bench_page("Times-Roman", kTextLines);
  std::string per_line;
  for (std::size_t at = 0, next; (next = page.find('\n', at)) != std::string::npos; at = next + 1) {
    const std::string line = page.substr(at, next + 1 - at);
    if (line.rfind("36 ", 0) == 0) per_line += "/Times-Roman findfont 10 scalefont setfont ";
    per_line += line;
  }
  run_text_page(state, ctx, per_line);
}
BENCHMARK(BM_ShowPageScalefontPerLine)->Unit(benchmark::kMillisecond);

void BM_ShowType42PerGlyph(benchmark::State& state) {
  vorn_core::Context ctx = text_bench_context();
  std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
  const std::vector<std::uint8_t> ttf{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (ttf.empty()) {
    state.SkipWithError("DejaVuSans.ttf missing");
    return;
  }
  std::vector<vorn_core::PsObject> parts;
  for (std::size_t at = 0; at < ttf.size(); at += 60000)
    parts.push_back(*ctx.new_string(std::span(ttf).subspan(at, std::min<std::size_t>(60000, ttf.size() - at))));
  const auto sfnts = ctx.new_array(parts);
  ctx.dicts.put(ctx.well_known_dicts.userdict, ctx.names.intern("BenchSfnts"), *sfnts);
  // Glyph indices in the page's range: the font's own index of each
  // character is not needed for timing, only distinct glyphs.
  (void)vorn_engine::eval::parse_and_exec(
      ctx,
      "/DejaVuBench << /FontType 42 /FontMatrix [1 0 0 1 0 0] /Encoding StandardEncoding "
      "/CharStrings StandardEncoding length dict dup begin 0 1 255 { dup StandardEncoding exch get exch "
      "def } for end /sfnts BenchSfnts /PaintType 0 /FontBBox [0 0 0 0] >> definefont pop");
  run_text_page(state, ctx, text_bench_page("DejaVuBench", kTextGlyphs));
}
BENCHMARK(BM_ShowType42PerGlyph)->Unit(benchmark::kMillisecond);

// Each of the 50 lines measured with stringwidth before it is shown (as
// centred or right-aligned text is): the widths come from the glyph cache
// that the first measure fills.
void BM_StringwidthThenShowPage(benchmark::State& state) {
  vorn_core::Context ctx = text_bench_context();
  std::string page = "300 72 div dup scale /Times-Roman findfont 10 scalefont setfont\n";
  for (int i = 0; i < kTextLines; ++i)
    page += "(" + text_bench_line(i) + ") dup stringwidth pop 576 exch sub " + std::to_string(760 - 14 * i) +
            " moveto show\n";
  run_text_page(state, ctx, page);
}
BENCHMARK(BM_StringwidthThenShowPage)->Unit(benchmark::kMillisecond);

// The 5,000-glyph page in a Type 3 font whose glyphs are one square each:
// arg 0 declares setcachedevice (BuildChar runs once per code and the
// elements are replayed), arg 1 setcharwidth (BuildChar runs per glyph).
void BM_ShowType3Page(benchmark::State& state) {
  vorn_core::Context ctx = text_bench_context();
  const std::string declare = state.range(0) == 0 ? "500 0 0 0 400 400 setcachedevice" : "500 0 setcharwidth";
  (void)vorn_engine::eval::parse_and_exec(
      ctx, "/SquareBench << /FontType 3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 400 400] "
           "/Encoding StandardEncoding /BuildChar {pop pop " + declare +
           " 0 0 400 400 rectfill} bind >> definefont pop");
  run_text_page(state, ctx, text_bench_page("SquareBench", kTextLines));
}
BENCHMARK(BM_ShowType3Page)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_TextPageToPng(benchmark::State& state) {
  vorn_render::thread_pool::set_thread_count(static_cast<std::uint32_t>(state.range(0)));
  vorn_core::Context ctx = text_bench_context();
  const std::string page = text_bench_page("Times-Roman", kTextLines);
  const vorn_graphics::IccCache cache;
  const vorn_graphics::LayerSet layers;
  const std::uint32_t w = 2550, h = 3300;
  const std::uint32_t bh = vorn_render::band_height_for(w, h);
  const std::string path =
      (std::filesystem::temp_directory_path() / ("vorn_text_bench_" + std::to_string(::getpid()) + ".png")).string();
  for (auto _ : state) {
    if (vorn_engine::eval::parse_and_exec(ctx, page) != vorn_core::kStatusOk) state.SkipWithError("page failed");
    vorn_graphics::DisplayList list = std::move(ctx.display_list);
    ctx.display_list = {};
    vorn_render::PngSink png(path);
    auto r = vorn_render::render_banded_to_sink(w, h, bh, list, png, 300, cache, false, layers);
    if (!r) state.SkipWithError(r.error().c_str());
  }
  state.SetItemsProcessed(state.iterations() * kTextGlyphs);
  std::filesystem::remove(path);
}
BENCHMARK(BM_TextPageToPng)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
