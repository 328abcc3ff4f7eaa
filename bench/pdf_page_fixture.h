#pragma once
// One-page PDF files for the benchmarks: the catalog, the page tree, one
// page of w x h points with its resources and content, and its streams as
// objects 5, 6, ... (Flate-compressed when asked).

#include <benchmark/benchmark.h>

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "graphics/display_list.h"
#include "graphics/icc.h"
#include "pdf_reader/document.h"
#include "pdf_reader/pdf_fixture.h"
#include "render/region_render.h"

namespace bench_pages {

// Each iteration opens the file, turns its first page of w x h points
// into a display list and renders it at `dpi`.
inline void open_and_render(benchmark::State& state, const std::string& pdf, double width, double height,
                            double dpi) {
  const vorn_graphics::IccCache icc;
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(pdf.data()), pdf.size());
  const auto w = static_cast<std::uint32_t>(width * dpi / 72), h = static_cast<std::uint32_t>(height * dpi / 72);
  for (auto _ : state) {
    auto doc = vorn_pdf_reader::PdfDocument::from_bytes_with_icc(bytes, icc);
    if (!doc) {
      state.SkipWithError("open failed");
      return;
    }
    auto list = doc->render_page(0, dpi);
    if (!list || list->empty()) {
      state.SkipWithError("no page");
      return;
    }
    auto rgba = vorn_render::render_to_rgba(*list, w, h, &doc->icc_cache(), false, dpi);
    benchmark::DoNotOptimize(rgba.data());
  }
}

inline std::string one_page_pdf(double w, double h, const std::string& resources, const std::string& content,
                                const std::vector<std::pair<std::string, std::string>>& streams, bool flate) {
  vorn_test::PdfFixture f;
  f.header();
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  f.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(w) + " " + std::to_string(h) +
                  "] /Resources " + resources + " /Contents 4 0 R >>");
  f.stream(4, "", content);
  std::uint32_t n = 5;
  for (const auto& [entries, data] : streams) {
    if (flate) f.flate_stream(n++, entries, data);
    else f.stream(n++, entries, data);
  }
  const auto xref = f.classic_xref({{0, n}}, "/Size " + std::to_string(n) + " /Root 1 0 R");
  f.startxref(xref);
  return f.bytes;
}

}  // namespace bench_pages
