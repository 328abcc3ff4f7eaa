// Jobs whose pages nobody takes, and the reading of a job's file.
//
// BM_NullTextDocument: a long text document as a TeX-to-PostScript tool
// writes it (every word placed by its own moveto and show, a font change
// now and then, showpage per page, no save/restore) run on the null device,
// in glyphs per second. BM_UnselectedTextDocument: the same pages on a
// raster device with a page selection that takes none of them.
// BM_ReadAndRunInput: a 16 MB job file (comment lines, which the scanner
// passes over quickly) read and handed to the interpreter, as the job loop
// does it.
//
// Figures are in the speed note of the work that added this file.

#include <benchmark/benchmark.h>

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
