// PDF text: a Letter page of 5,000 glyphs in one font kind (a substitute
// Helvetica, embedded Type 1, CFF and TrueType, Type 3, an Identity-H
// TrueType CID font), interpreted and drawn to a PNG file at 150 dpi; and a
// document of 20 such pages in the embedded Type 1 font, opened, interpreted
// and drawn page by page at 72 and 150 dpi, as a text document goes through
// the executable (its fonts and glyphs shared by the pages, its glyphs
// painted from the raster device's coverage masks). And a manual of 100
// pages in two fonts that are references to missing objects, or fonts with
// no descriptor, or the standard fonts, each page interpreted into its
// display list as the null device takes it (the font of last resort made
// once, not for every font of every page).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "graphics/display_list.h"
#include "graphics/icc.h"
#include "pdf_reader/document.h"
#include "pdf_reader/pdf_fixture.h"
#include "render/glyph_masks.h"
#include "render/png_sink.h"
#include "render/region_render.h"

namespace {

using namespace vorn_pdf_reader;

namespace text_pages {

// page_content writes kGlyphs / 100 lines of exactly 100 glyphs and the item counts below use this
// number as it stands, so it must stay a multiple of 100.
constexpr int kGlyphs = 5'000;

// Reads the whole file into a string, byte for byte. A path that cannot be opened gives an empty
// string and no error, so the figures for the embedded kinds mean something only where these font
// files are installed.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The dictionary is left open on purpose: each font kind appends its own /FontFile, /FontFile2 or
// /FontFile3 key and the closing brackets.
const char* const kDescriptor =
    "<< /Type /FontDescriptor /FontName /X /Flags 32 /FontBBox [0 -200 1000 900] /ItalicAngle 0 /Ascent 900 "
    "/Descent -200 /CapHeight 700 /StemV 80";

// One width for each code from 32 to 126, 95 in all, which has to agree with the /FirstChar and
// /LastChar written beside it.
std::string width_list() {
  std::string w;
  for (int i = 32; i < 127; ++i) w += "600 ";
  return w;
}

// 50 lines of 100 glyphs at 7 points.
std::string page_content(bool cid) {
  // TL sets the leading that T* moves down by, so the 50 baselines run from y = 770 to 770 - 49 *
  // 9 = 329 and all stay on the page.
  std::string s = "BT /F1 7 Tf 20 770 Td 9 TL\n";
  const std::string letters = "The quick brown fox jumps over the lazy dog 0123456789 ";
  for (int line = 0; line < kGlyphs / 100; ++line) {
    std::string text;
    for (int i = 0; i < 100; ++i) {
      const unsigned char c = static_cast<unsigned char>(letters[(line * 7 + i) % letters.size()]);
      if (cid) {
        // DejaVuSans glyph indices for ASCII letters are their code - 29.
        char buf[8];
        // Identity-H reads two bytes for each code, hence four hex digits a glyph: 'T' is 84, 84 -
        // 29 = 55, written 0037.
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

constexpr int kDocumentPages = 20;

// Pages 3 and 40.. (object numbers), all showing content 4.
std::string text_pdf(int kind, int pages = 1) {
  // Object numbers are fixed by role: 1 to 4 for the catalog, page tree, first page and content,
  // 20 to 23 for the font and its parts, 30 for the Type 3 glyph, 40 and up for further pages. A
  // new object must avoid these and stay below the size computed at the end.
  vorn_test::PdfFixture f;
  f.header("1.7");
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids = "3 0 R ";
  for (int i = 1; i < pages; ++i) kids += std::to_string(39 + i) + " 0 R ";
  f.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  // Every page uses this same dictionary, so all of them refer to the one font object 20 and the
  // one content stream.
  const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 20 0 R "
                           ">> >> /Contents 4 0 R >>";
  f.object(3, page);
  // Only kind 5 takes two-byte hex codes; the simple fonts read one byte a glyph.
  f.stream(4, "", page_content(kind == 5));
  for (int i = 1; i < pages; ++i) f.object(static_cast<std::uint32_t>(39 + i), page);
  const std::string desc = kDescriptor;
  switch (kind) {
    // There is no descriptor and no font file here, so the reader has to supply the outlines
    // itself.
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
      // All 95 glyph names point to the single procedure in object 30, so every character, the
      // space included, paints the same triangle. /Differences maps code 32 to /g32 and so on
      // upwards.
      std::string procs, diffs, widths;
      for (int c = 32; c < 127; ++c) {
        procs += "/g" + std::to_string(c) + " 30 0 R ";
        diffs += "/g" + std::to_string(c) + " ";
        widths += "600 ";
      }
      f.object(20, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
                   "/CharProcs << " + procs + ">> /Encoding << /Differences [32 " + diffs +
                       "] >> /FirstChar 32 /LastChar 126 /Widths [" + widths + "] >>");
      // d1 declares the advance and bounding box and makes the glyph a pure shape, painted in the
      // colour current in the text.
      f.stream(30, "", "600 0 0 0 500 700 d1 50 0 m 500 0 l 275 700 l h f");
      break;
    }
    default:
      // The string codes are CIDs, and the identity map uses them directly as glyph indices in the
      // TrueType file. With no /W array every glyph advances by /DW.
      f.object(20, "<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSans /Encoding /Identity-H "
                   "/DescendantFonts [23 0 R] >>");
      f.object(23, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSans /CIDSystemInfo << /Registry "
                   "(Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 21 0 R /CIDToGIDMap /Identity "
                   "/DW 600 >>");
      f.object(21, desc + " /FontFile2 22 0 R >>");
      f.stream(22, "", file_bytes("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
      break;
  }
  // /Size must be one more than the highest object number: 20 pages end at object 58 and give 59,
  // while a single page needs 31 to cover the Type 3 procedure in object 30.
  const auto size = static_cast<std::uint32_t>(pages > 1 ? 39 + pages : 31);
  const auto x = f.classic_xref({{0, size}}, "/Size " + std::to_string(size) + " /Root 1 0 R");
  f.startxref(x);
  return f.bytes;
}

}  // namespace text_pages

// The document is opened once, before the loop, so the time covers interpreting the page, drawing
// it and writing the PNG, but not parsing the file structure.
void BM_PdfTextToPng150(benchmark::State& state) {
  const std::string bytes = text_pages::text_pdf(static_cast<int>(state.range(0)));
  auto doc = PdfDocument::from_bytes_with_icc(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), vorn_graphics::IccCache{});
  if (!doc) {
    state.SkipWithError("document not read");
    return;
  }
  const auto size = *doc->page_size(0);
  // Adding 0.5 before the cast rounds to the nearest pixel: 612 * 150 / 72 gives 1275 and 792
  // gives 1650.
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

// Opening the document is inside the timed loop here, so each iteration pays for parsing and font
// loading once and spreads that over its 20 pages.
void BM_PdfTextDocument(benchmark::State& state) {
  const std::string bytes = text_pages::text_pdf(1, text_pages::kDocumentPages);
  const auto dpi = static_cast<double>(state.range(0));
  std::size_t pages = 0;
  for (auto _ : state) {
    // Masks left from the previous iteration would let later ones skip work that a fresh run of
    // the executable has to do.
    vorn_render::clear_glyph_masks();
    auto doc = PdfDocument::from_bytes_with_icc(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), vorn_graphics::IccCache{});
    if (!doc) {
      state.SkipWithError("document not read");
      return;
    }
    pages = doc->page_count();
    for (std::size_t i = 0; i < pages; ++i) {
      const auto size = *doc->page_size(i);
      const auto w = static_cast<std::uint32_t>(size.first * dpi / 72 + 0.5);
      const auto h = static_cast<std::uint32_t>(size.second * dpi / 72 + 0.5);
      // The list is built for the same dpi that the pixel size was computed from; the two must
      // change together.
      auto list = doc->render_page(i, dpi);
      benchmark::DoNotOptimize(vorn_render::render_to_rgba(*list, w, h, &doc->icc_cache(), false, dpi));
    }
  }
  state.counters["pages"] = static_cast<double>(pages);
  state.SetItemsProcessed(state.iterations() * text_pages::kGlyphs * static_cast<std::int64_t>(pages));
}
BENCHMARK(BM_PdfTextDocument)->Arg(72)->Arg(150)->Unit(benchmark::kMillisecond);

// 0: the fonts' objects are missing; 1: fonts of unknown names without a
// descriptor; 2: the standard fonts they stand for.
void BM_PdfManualWithMissingFonts(benchmark::State& state) {
  constexpr int kPages = 100;
  vorn_test::PdfFixture f;
  f.header("1.7");
  std::string kids;
  std::vector<std::pair<std::uint32_t, std::string>> objects;
  std::vector<std::tuple<std::uint32_t, std::string, std::string>> streams;
  for (int i = 0; i < kPages; ++i) {
    // Page i takes object 10 + 2i and its content the next number: page 0 has 10 and 11, page 99
    // has 208 and 209. The numbers below 10 stay free for the catalog, page tree and fonts.
    const std::uint32_t page = 10 + 2 * i, content = page + 1;
    kids += std::to_string(page) + " 0 R ";
    objects.push_back({page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R "
                             "/F2 6 0 R >> >> /Contents " + std::to_string(content) + " 0 R >>"});
    std::string text;
    // The lines alternate between /F1 and /F2, so each one switches font, and their baselines run
    // from 740 down to 740 - 16 * 39 = 116.
    for (int line = 0; line < 40; ++line)
      text += "BT /F" + std::to_string(1 + line % 2) + " 10 Tf 72 " + std::to_string(740 - 16 * line) +
              " Td (Line " + std::to_string(line) + " of page " + std::to_string(i + 1) + " in the manual) Tj ET\n";
    streams.push_back({content, "", text});
  }
  objects.push_back({1, "<< /Type /Catalog /Pages 2 0 R >>"});
  objects.push_back({2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " >>"});
  // With argument 0 neither branch runs, and the pages' references to objects 5 and 6 lead to
  // nothing, which PDF treats as null.
  if (state.range(0) == 1) {
    objects.push_back({5, "<< /Type /Font /Subtype /TrueType /BaseFont /ManualSans-Regular >>"});
    objects.push_back({6, "<< /Type /Font /Subtype /Type1 /BaseFont /ManualSerif,Bold >>"});
  } else if (state.range(0) == 2) {
    objects.push_back({5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
    objects.push_back({6, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Bold >>"});
  }
  for (const auto& [num, body] : objects) f.object(num, body);
  for (const auto& [num, entries, data] : streams) f.stream(num, entries, data);
  const std::uint32_t size = 10 + 2 * kPages;
  f.startxref(f.classic_xref({{0, size}}, "/Size " + std::to_string(size) + " /Root 1 0 R"));
  const std::string& bytes = f.bytes;
  for (auto _ : state) {
    auto doc = PdfDocument::from_bytes_with_icc(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), vorn_graphics::IccCache{});
    // The page count is checked too, since the loop below asks for all 100 pages by index.
    if (!doc || doc->page_count() != kPages) {
      state.SkipWithError("document not read");
      return;
    }
    // The pages are only interpreted, not rasterized, so the cost of finding fonts is not hidden
    // by drawing.
    for (std::size_t i = 0; i < kPages; ++i) benchmark::DoNotOptimize(doc->render_page(i, 72));
  }
  // Items are pages here, not glyphs as in the two benchmarks above.
  state.SetItemsProcessed(state.iterations() * kPages);
}
BENCHMARK(BM_PdfManualWithMissingFonts)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
