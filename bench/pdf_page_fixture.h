#pragma once
// One-page PDF files for the benchmarks: the catalog, the page tree, one
// page of w x h points with its resources and content, and its streams as
// objects 5, 6, ... (Flate-compressed when asked).

#include <string>
#include <utility>
#include <vector>

#include "pdf_reader/pdf_fixture.h"

namespace bench_pages {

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
