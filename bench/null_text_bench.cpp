// Jobs whose pages nobody takes, and the reading of a job's file.
//
// BM_NullTextDocument: a long text document as a TeX-to-PostScript tool
// writes it (every word placed by its own moveto and show, a font change
// now and then, showpage per page, no save/restore) run on the null device,
// in glyphs per second. BM_UnselectedTextDocument: the same pages on a
// raster device with a page selection that takes none of them.
// BM_NullBitmapFontDocument: a document in bitmap fonts as a TeX-to-
// PostScript tool writes them (Type 3 fonts whose BuildChar, inside a save,
// declares setcachedevice and paints the glyph's imagemask from its array;
// each page inside save/restore at 600 dpi), on the null device, in glyphs
// per second: every glyph after the first of its code and size takes its
// width from the glyph cache.
// BM_ReadAndRunInput: a 16 MB job file (comment lines, which the scanner
// passes over quickly) read and handed to the interpreter, as the job loop
// does it.
//
// Figures are in the speed note of the work that added this file.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "cli/job_loop.h"
#include "cli/startup.h"
#include "core/context.h"
#include "core/page_selection.h"
#include "core/shared_writer.h"
#include "engine/eval.h"
#include "graphics/display_list.h"

namespace {

constexpr int kNullPages = 20;
constexpr int kNullLines = 55;
constexpr int kNullWordsPerLine = 11;

vorn_core::Context null_bench_context() {
  vorn_cli::IccCliConfig config;
  config.no_icc = true;
  vorn_core::Context ctx = vorn_cli::startup::create_context(config);
  ctx.output = std::make_unique<vorn_core::SharedWriter>();
  return ctx;
}

struct NullDocument {
  std::string text;
  long glyphs = 0;
};

NullDocument null_bench_document() {
  static const char* const words[] = {"the", "interpreter", "draws", "every", "glyph", "of", "a", "long",
                                      "document", "onto", "nothing;", "measures", "(and)", "widths", "stay."};
  NullDocument doc;
  std::string& p = doc.text;
  p = "/F1 /Times-Roman findfont 10 scalefont def /F2 /Times-Italic findfont 10 scalefont def\n";
  int n = 0;
  for (int page = 0; page < kNullPages; ++page) {
    p += "F1 setfont\n";
    for (int line = 0; line < kNullLines; ++line) {
      double x = 72;
      const int y = 740 - 12 * line;
      for (int w = 0; w < kNullWordsPerLine; ++w, ++n) {
        const std::string word = words[n % 15];
        if (n % 37 == 0) p += "F2 setfont ";
        if (n % 37 == 5) p += "F1 setfont ";
        p += std::to_string(x) + " " + std::to_string(y) + " moveto (";
        for (char c : word) {
          if (c == '(' || c == ')') p += '\\';
          p += c;
        }
        p += ") show ";
        doc.glyphs += static_cast<long>(word.size());
        x += 5.2 * static_cast<double>(word.size()) + 3;
      }
      p += "\n";
    }
    p += "showpage\n";
  }
  return doc;
}

void run_null_document(benchmark::State& state, vorn_core::Context& ctx, const NullDocument& doc) {
  for (auto _ : state) {
    if (vorn_engine::eval::parse_and_exec(ctx, doc.text) != vorn_core::kStatusOk) state.SkipWithError("job failed");
    benchmark::DoNotOptimize(ctx.display_list.elements.size());
  }
  state.SetItemsProcessed(state.iterations() * doc.glyphs);
}

void BM_NullTextDocument(benchmark::State& state) {
  vorn_core::Context ctx = null_bench_context();
  const NullDocument doc = null_bench_document();
  (void)vorn_engine::eval::parse_and_exec(ctx, "nulldevice /Times-Roman findfont pop /Times-Italic findfont pop");
  run_null_document(state, ctx, doc);
}
BENCHMARK(BM_NullTextDocument)->Unit(benchmark::kMillisecond);

void BM_UnselectedTextDocument(benchmark::State& state) {
  vorn_core::Context ctx = null_bench_context();
  const NullDocument doc = null_bench_document();
  // No page of the run is ever taken: the selection is far below them.
  ctx.page_filter = vorn_core::PageSelection{0};
  (void)vorn_engine::eval::parse_and_exec(
      ctx, "/png /OutputDevice findresource dup length dict copy dup /HWResolution [72 72] put setpagedevice "
           "/Times-Roman findfont pop /Times-Italic findfont pop");
  run_null_document(state, ctx, doc);
}
BENCHMARK(BM_UnselectedTextDocument)->Unit(benchmark::kMillisecond);

constexpr int kBitmapPages = 20;
constexpr int kBitmapLines = 50;
constexpr int kBitmapWordsPerLine = 10;

NullDocument bitmap_font_document() {
  static const char* const words[] = {"the",    "of",     "and",   "interpreter", "device", "page",
                                      "font",   "glyph",  "stream", "operator",   "value",  "dictionary",
                                      "string", "matrix", "path",  "procedure"};
  NullDocument doc;
  std::string& p = doc.text;
  p = "/TeXDict 300 dict def TeXDict begin\n"
      "/N {def} def /B {bind def} N /S {exch} N /X {S N} B\n"
      "/@rigin {72 600 div 72 600 div neg scale 0 -6600 translate} N\n"
      "/bop {/SI save N @rigin 0 0 moveto} N /eop {SI restore showpage} N\n"
      // The glyph's array: bitmap, width, height, x and y of its origin in
      // the bitmap, advance.
      "/CharBuilder {save 3 1 roll S /BitMaps get S get /Cd X\n"
      "  Cd 5 get 0 Cd 3 get neg Cd 4 get Cd 2 get sub Cd 1 get Cd 3 get sub Cd 4 get setcachedevice\n"
      "  Cd 1 get Cd 2 get true [1 0 0 -1 Cd 3 get Cd 4 get] Cd 0 get 1 array astore cvx imagemask restore} B\n"
      "/df {/nn 8 dict N nn begin /FontType 3 N /FontMatrix [1 0 0 -1 0 0] N /FontBBox [0 0 60 60] N\n"
      "  /BitMaps 256 array N /BuildChar {CharBuilder} N /Encoding 256 array N\n"
      "  0 1 255 {Encoding exch /.notdef put} for end} B\n"
      "/D {/cc X nn /BitMaps get cc 3 -1 roll put nn /Encoding get cc /g put} B\n"
      "/E {nn definefont pop} B /a {moveto} B /p {show} N\n";
  std::uint32_t seed = 7;
  const auto next = [&seed](std::uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  static const char* const fonts[] = {"Fa", "Fb", "Fc"};
  for (const char* f : fonts) {
    p += std::string("/") + f + " df\n";
    for (int code = 33; code < 127; ++code) {
      const std::uint32_t w = 20 + next(25), h = 30 + next(31);
      p += "[<";
      for (std::uint32_t i = 0; i < (w + 7) / 8 * h; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(next(256)));
        p += hex;
      }
      p += "> " + std::to_string(w) + " " + std::to_string(h) + " -2 " + std::to_string(h - 10) + " " +
           std::to_string(w + 4) + "] " + std::to_string(code) + " D\n";
    }
    p += std::string("/") + f + " E /" + f + " {/" + f + " findfont setfont} N\n";
  }
  int n = 0;
  for (int page = 0; page < kBitmapPages; ++page) {
    p += "bop\n";
    for (int line = 0; line < kBitmapLines; ++line) {
      int x = 600;
      p += "Fa ";
      for (int w = 0; w < kBitmapWordsPerLine; ++w, ++n) {
        const std::string word = words[n % 16];
        if (n % 17 == 0) p += "Fb ";
        if (n % 17 == 3) p += "Fc ";
        if (n % 17 == 5) p += "Fa ";
        p += std::to_string(x) + " " + std::to_string(600 + 110 * line) + " a (" + word + ")p ";
        doc.glyphs += static_cast<long>(word.size());
        x += 36 * static_cast<int>(word.size()) + 30;
      }
      p += "\n";
    }
    p += "eop\n";
  }
  p += "end\n";
  return doc;
}

void BM_NullBitmapFontDocument(benchmark::State& state) {
  vorn_core::Context ctx = null_bench_context();
  const NullDocument doc = bitmap_font_document();
  (void)vorn_engine::eval::parse_and_exec(ctx, "nulldevice");
  run_null_document(state, ctx, doc);
}
BENCHMARK(BM_NullBitmapFontDocument)->Unit(benchmark::kMillisecond);

void BM_ReadAndRunInput(benchmark::State& state) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("vorn_read_bench_" + std::to_string(::getpid()) + ".ps")).string();
  {
    std::ofstream out(path, std::ios::binary);
    const std::string line(99, '%');
    for (int i = 0; i < (16 << 20) / 100; ++i) out << line << '\n';
  }
  vorn_core::Context ctx = null_bench_context();
  for (auto _ : state) {
    std::string error;
    auto bytes = vorn_cli::job_loop::read_file(path, error);
    if (!bytes) {
      state.SkipWithError(error.c_str());
      break;
    }
    if (vorn_engine::eval::parse_and_exec_file(ctx, std::move(*bytes), path) != vorn_core::kStatusOk)
      state.SkipWithError("job failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(std::filesystem::file_size(path)));
  std::filesystem::remove(path);
}
BENCHMARK(BM_ReadAndRunInput)->Unit(benchmark::kMillisecond);

}  // namespace
