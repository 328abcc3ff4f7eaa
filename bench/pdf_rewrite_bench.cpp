// PDF content interpreter on a page as a PDF library re-writes it after
// merging or transforming: the same 2,000 shapes (a filled and stroked
// heptagon with its transparency state, and a stroked curve, each shape
// wrapped in q/Q) written twice, once as the producer wrote them (short
// numbers, one Flate stream, resources inline) and once re-written (every
// number with 17 significant digits, one operator a line, the content an
// array of streams that wraps the page in q/Q and adds a transformed
// overlay, resources and each ExtGState as indirect objects). Each page is
// interpreted into its display list alone; the time per page and the
// difference between the two are the figures.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "graphics/display_list.h"
#include "graphics/icc.h"
#include "pdf_reader/document.h"
#include "pdf_reader/pdf_fixture.h"

namespace {

using namespace vorn_pdf_reader;

namespace rewritten_pages {

constexpr int kShapes = 2'000;

// One number as the producer writes it (up to three decimals, no trailing
// zeros), or as it comes back from binary with 17 significant digits.
void put_number(std::string& s, double v, bool rewritten) {
  char buf[40];
  if (rewritten) {
    std::snprintf(buf, sizeof buf, "%.17g", v);
  } else {
    std::snprintf(buf, sizeof buf, "%.3f", v);
    char* end = buf + std::char_traits<char>::length(buf);
    while (end[-1] == '0') --end;
    if (end[-1] == '.') --end;
    *end = 0;
  }
  s += buf;
}

// The shapes' operators; the producer puts several on a line, the re-writer
// one a line.
std::string page_body(bool rewritten) {
  std::string s;
  const char* sep = rewritten ? "\n" : " ";
  auto num = [&](double v) {
    put_number(s, v, rewritten);
    s += ' ';
  };
  // Coordinates on a three-decimal grid, as the producer rounds them.
  auto grid = [](double v) { return std::round(v * 1000) / 1000; };
  unsigned seed = 2024;
  auto next = [&seed](int range) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<double>((seed >> 8) % static_cast<unsigned>(range * 1000)) / 1000;
  };
  for (int i = 0; i < kShapes; ++i) {
    const double cx = next(560) + 20, cy = next(740) + 20;
    s += "q";
    s += sep;
    num(grid(next(1)));
    num(grid(next(1)));
    num(grid(next(1)));
    s += "rg";
    s += sep;
    s += "/a0 gs";
    s += sep;
    for (int k = 0; k < 7; ++k) {
      const double a = k * 0.8975979;
      num(grid(cx + 18 * std::cos(a)));
      num(grid(cy + 18 * std::sin(a)));
      s += k == 0 ? "m" : "l";
      s += sep;
    }
    s += "h f";
    s += sep;
    s += "0 0 0 RG /a1 gs 0.975 w";
    s += sep;
    s += "q 1 0 0 1 0 0 cm";
    s += sep;
    num(grid(cx));
    num(grid(cy));
    s += "m";
    s += sep;
    for (int k = 0; k < 6; ++k) num(grid(next(600)));
    s += "c S Q Q\n";
  }
  return s;
}

// The file around one page: the catalog and page tree first, the table of
// `objects` objects last.
std::string one_page_file(const char* version, const std::string& page,
                          void (*write_objects)(vorn_test::PdfFixture&), std::uint32_t objects) {
  vorn_test::PdfFixture f;
  f.header(version);
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  f.object(3, page);
  write_objects(f);
  const auto x = f.classic_xref({{0, objects}}, "/Size " + std::to_string(objects) + " /Root 1 0 R");
  f.startxref(x);
  return f.bytes;
}

std::string original_pdf() {
  return one_page_file(
      "1.5",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /ExtGState << /a0 << /CA 0.6 /ca 0.6 "
      ">> /a1 << /CA 1 /ca 1 >> >> >> /Contents 4 0 R >>",
      [](vorn_test::PdfFixture& f) { f.flate_stream(4, "", page_body(false)); }, 5);
}

std::string rewritten_pdf() {
  return one_page_file(
      "1.3",
      "<< /Type /Page /Parent 2 0 R /MediaBox [ 0.0 0.0 612 792 ] /Resources 4 0 R /Contents [ 8 0 R 9 0 R "
      "10 0 R 11 0 R ] >>",
      [](vorn_test::PdfFixture& f) {
        f.object(4, "<< /ExtGState 5 0 R /ProcSet [ /PDF ] >>");
        f.object(5, "<< /a0 6 0 R /a1 7 0 R >>");
        f.object(6, "<< /CA 0.59999999999999998 /ca 0.59999999999999998 >>");
        f.object(7, "<< /CA 1 /ca 1 >>");
        f.stream(8, "", "q\n");
        f.stream(9, "", page_body(true));
        f.stream(10, "", "Q\n");
        std::string overlay = "q\n0.29999999999999999 0 0 0.29999999999999999 50 50 cm\n";
        overlay += page_body(true);
        overlay += "Q\n";
        f.stream(11, "", overlay);
      },
      12);
}

struct OpenDocument {
  explicit OpenDocument(std::string b)
      : bytes(std::move(b)),
        doc(std::move(*PdfDocument::from_bytes_with_icc(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), vorn_graphics::IccCache{}))) {}
  std::string bytes;
  PdfDocument doc;
};

void interpret(benchmark::State& state, OpenDocument& d, int shapes) {
  std::size_t elements = 0;
  for (auto _ : state) {
    auto list = d.doc.render_page(0, 72);
    elements = list->size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["elements"] = static_cast<double>(elements);
  state.counters["file_bytes"] = static_cast<double>(d.bytes.size());
  state.SetItemsProcessed(state.iterations() * shapes);
}

}  // namespace rewritten_pages

void BM_PdfProducerPageInterpret(benchmark::State& state) {
  static rewritten_pages::OpenDocument d(rewritten_pages::original_pdf());
  rewritten_pages::interpret(state, d, rewritten_pages::kShapes);
}
BENCHMARK(BM_PdfProducerPageInterpret)->Unit(benchmark::kMillisecond);

// Twice the shapes: the page and its overlay.
void BM_PdfRewrittenPageInterpret(benchmark::State& state) {
  static rewritten_pages::OpenDocument d(rewritten_pages::rewritten_pdf());
  rewritten_pages::interpret(state, d, 2 * rewritten_pages::kShapes);
}
BENCHMARK(BM_PdfRewrittenPageInterpret)->Unit(benchmark::kMillisecond);

}  // namespace
