// PDF text: a Letter page of 5,000 glyphs in one font kind (a substitute
// Helvetica, embedded Type 1, CFF and TrueType, Type 3, an Identity-H
// TrueType CID font), interpreted and drawn to a PNG file at 150 dpi.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "graphics/display_list.h"
#include "graphics/icc.h"
#include "pdf_reader/document.h"
#include "pdf_reader/pdf_fixture.h"
#include "render/png_sink.h"
#include "render/region_render.h"

namespace {

using namespace vorn_pdf_reader;

namespace text_pages {

constexpr int kGlyphs = 5'000;

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const char* const kDescriptor =
    "<< /Type /FontDescriptor /FontName /X /Flags 32 /FontBBox [0 -200 1000 900] /ItalicAngle 0 /Ascent 900 "
    "/Descent -200 /CapHeight 700 /StemV 80";

std::string width_list() {
  std::string w;
  for (int i = 32; i < 127; ++i) w += "600 ";
  return w;
}

// 50 lines of 100 glyphs at 7 points.
std::string page_content(bool cid) {
  std::string s = "BT /F1 7 Tf 20 770 Td 9 TL\n";
  const std::string letters = "The quick brown fox jumps over the lazy dog 0123456789 ";
  for (int line = 0; line < kGlyphs / 100; ++line) {
    std::string text;
    for (int i = 0; i < 100; ++i) {
      const unsigned char c = static_cast<unsigned char>(letters[(line * 7 + i) % letters.size()]);
      if (cid) {
        // DejaVuSans glyph indices for ASCII letters are their code - 29.
        char buf[8];
        std::snprintf(buf, sizeof buf, "%04X", c > 32 ? c - 29 : 3);
        text += buf;
      } else {
        text += static_cast<char>(c);
      }
    }
    s += cid ? "<" + text + "> Tj T*\n" : "(" + text + ") Tj T*\n";
  }
  return s + "ET\n";
}

std::string text_pdf(int kind) {
  vorn_test::PdfFixture f;
  f.header("1.7");
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  f.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 20 0 R >> >> "
              "/Contents 4 0 R >>");
  f.stream(4, "", page_content(kind == 5));
  const std::string desc = kDescriptor;
  switch (kind) {
    case 0: f.object(20, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"); break;
    case 1:
      f.object(20, "<< /Type /Font /Subtype /Type1 /BaseFont /NimbusSans /FontDescriptor 21 0 R >>");
      f.object(21, desc + " /FontFile 22 0 R >>");
      f.stream(22, "", file_bytes("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1"));
      break;
    case 2:
      f.object(20, "<< /Type /Font /Subtype /Type1 /BaseFont /NimbusSans /FontDescriptor 21 0 R >>");
      f.object(21, desc + " /FontFile3 22 0 R >>");
      f.stream(22, "/Subtype /OpenType", file_bytes("/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf"));
      break;
    case 3:
      f.object(20, "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /Encoding /WinAnsiEncoding "
                   "/FirstChar 32 /LastChar 126 /Widths [" + width_list() + "] /FontDescriptor 21 0 R >>");
      f.object(21, desc + " /FontFile2 22 0 R >>");
      f.stream(22, "", file_bytes("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
      break;
    case 4: {
      std::string procs, diffs, widths;
      for (int c = 32; c < 127; ++c) {
        procs += "/g" + std::to_string(c) + " 30 0 R ";
        diffs += "/g" + std::to_string(c) + " ";
        widths += "600 ";
      }
      f.object(20, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
                   "/CharProcs << " + procs + ">> /Encoding << /Differences [32 " + diffs +
                       "] >> /FirstChar 32 /LastChar 126 /Widths [" + widths + "] >>");
      f.stream(30, "", "600 0 0 0 500 700 d1 50 0 m 500 0 l 275 700 l h f");
      break;
    }
    default:
      f.object(20, "<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSans /Encoding /Identity-H "
                   "/DescendantFonts [23 0 R] >>");
      f.object(23, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSans /CIDSystemInfo << /Registry "
                   "(Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 21 0 R /CIDToGIDMap /Identity "
                   "/DW 600 >>");
      f.object(21, desc + " /FontFile2 22 0 R >>");
      f.stream(22, "", file_bytes("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
      break;
  }
  const auto x = f.classic_xref({{0, 31}}, "/Size 31 /Root 1 0 R");
  f.startxref(x);
  return f.bytes;
}

}  // namespace text_pages

void BM_PdfTextToPng150(benchmark::State& state) {
  const std::string bytes = text_pages::text_pdf(static_cast<int>(state.range(0)));
  auto doc = PdfDocument::from_bytes_with_icc(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), vorn_graphics::IccCache{});
  if (!doc) {
    state.SkipWithError("document not read");
    return;
  }
  const auto size = *doc->page_size(0);
  const auto w = static_cast<std::uint32_t>(size.first * 150 / 72 + 0.5);
  const auto h = static_cast<std::uint32_t>(size.second * 150 / 72 + 0.5);
  const std::string path = (std::filesystem::temp_directory_path() / "vorn_pdf_text_bench.png").string();
  std::size_t elements = 0;
  for (auto _ : state) {
    auto list = doc->render_page(0, 150);
    elements = list->size();
    const auto rgba = vorn_render::render_to_rgba(*list, w, h, &doc->icc_cache(), false, 150);
    vorn_render::PngSink sink(path);
    if (!sink.begin_page(w, h) || !sink.write_rows(rgba) || !sink.end_page()) state.SkipWithError("PNG not written");
  }
  std::filesystem::remove(path);
  state.counters["elements"] = static_cast<double>(elements);
  state.SetItemsProcessed(state.iterations() * text_pages::kGlyphs);
}
// 0 substitute Helvetica, 1 Type 1, 2 CFF, 3 TrueType, 4 Type 3, 5 CID TrueType.
BENCHMARK(BM_PdfTextToPng150)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

}  // namespace
