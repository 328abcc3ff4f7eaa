#pragma once
// One PDF file to PNG files through the command line's PDF to PNG
// pipeline, in process, as the benchmarks of PDF pages time it: the file
// is written to a temporary folder of its own, its pages rendered at `dpi`
// on `threads` worker threads each iteration (the pipeline's progress
// lines going to standard error), and the size of the first page's PNG
// file reported.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "cli/pdf_pages.h"
#include "render/pool.h"

namespace bench_pages {

inline void write_png_pages(benchmark::State& state, const std::string& pdf, double dpi, std::uint32_t threads,
                            const std::string& folder) {
  vorn_render::thread_pool::set_thread_count(threads);
  const auto dir = std::filesystem::temp_directory_path() / (folder + "_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "page.pdf").string();
  std::ofstream(path, std::ios::binary) << pdf;
  vorn_cli::IccCliConfig icc;
  icc.no_icc = true;
  vorn_cli::pdf_pages::PdfPagesOptions options;
  options.dpi = dpi;
  const std::string inputs[] = {path};
  for (auto _ : state) {
    const vorn_cli::RunOutcome outcome = vorn_cli::pdf_pages::run_pdf_pages(inputs, icc, options);
    if (outcome.failed || outcome.exit_now) state.SkipWithError("page failed");
  }
  state.counters["png_bytes"] = static_cast<double>(std::filesystem::file_size(dir / "page.png"));
  std::filesystem::remove_all(dir);
}

}  // namespace bench_pages
