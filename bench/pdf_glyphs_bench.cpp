// PDF glyph outlines: a text page of 5,000 TrueType glyphs (a hinted font,
// through FreeType) and 5,000 CFF glyphs, drawn the uncached way (the font
// opened for every glyph) and through the page's glyph cache.

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string_view>

#include "fonts/cff_parser.h"
#include "fonts/encodings.h"
#include "fonts/truetype.h"
#include "pdf_reader/content/glyphs.h"

#ifndef VORN_BENCH_DEJAVU_SANS
// Defined only if the build has not already named a font file, so a machine that keeps its fonts
// elsewhere can pass its own path.
#define VORN_BENCH_DEJAVU_SANS "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
#endif
#ifndef VORN_BENCH_URW_SANS_OTF
#define VORN_BENCH_URW_SANS_OTF "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf"
#endif

namespace {

using namespace vorn_pdf_reader;
using namespace vorn_pdf_reader::font;

// Glyphs drawn from each of the two fonts, so one page is 10,000 glyphs.
constexpr int kPageGlyphs = 5000;

// A file that cannot be opened gives an empty vector rather than an error, which page_fonts()
// tests for.
std::vector<std::uint8_t> read_bytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Codes the standard encoding leaves as .notdef are skipped, so their entries stay as
// SimpleEncoding made them.
SimpleEncoding standard_names() {
  SimpleEncoding e;
  for (std::size_t c = 0; c < 256; ++c) {
    const std::string_view n = vorn_fonts::encoding::STANDARD_ENCODING[c];
    if (n != ".notdef") e[c] = std::string(n);
  }
  return e;
}

// Read the two fonts only when ok is true; they are set together, after both files have been
// parsed.
struct PageFonts {
  PdfFontRef truetype, cff;
  bool ok = false;
};

// The fonts are loaded on the first call and kept for the whole run. Each benchmark calls this
// before its loop, so reading and parsing the files is not timed. A failure is kept as well, and
// then every benchmark here skips itself.
const PageFonts& page_fonts() {
  static const PageFonts fonts = [] {
    PageFonts p;
    TrueTypePdfFont tt;
    tt.font_data = read_bytes(VORN_BENCH_DEJAVU_SANS);
    const auto info = vorn_fonts::truetype::parse_cmap_with_info(tt.font_data);
    tt.cmap = info.map;
    tt.has_unicode_cmap = info.is_unicode;
    tt.units_per_em = vorn_fonts::truetype::units_per_em_for_scaling(tt.font_data);
    tt.encoding = standard_names();
    const auto otf = read_bytes(VORN_BENCH_URW_SANS_OTF);
    // Table tags have four characters, so the space after CFF is part of the name.
    const auto table = vorn_fonts::truetype::find_table(otf, "CFF ");
    if (!table || tt.font_data.empty()) return p;
    auto set = vorn_fonts::cff_parser::parse_cff(std::span(otf).subspan(table->offset, table->length));
    if (!set || set->empty()) return p;
    CffPdfFont cff;
    // The set can hold several fonts and the first is taken; the test for an empty set above is
    // what makes front() valid.
    cff.cff = std::move(set->front());
    cff.encoding = standard_names();
    p.truetype = std::make_shared<const PdfFont>(PdfFont{std::move(tt)});
    p.cff = std::make_shared<const PdfFont>(PdfFont{std::move(cff)});
    p.ok = true;
    return p;
  }();
  return fonts;
}

// The page's codes: running text.
std::uint8_t page_code(int i) {
  static constexpr std::string_view kText =
      "Sphinx of black quartz, judge my vow. The five boxing wizards jump quickly! 0123456789 ";
  // The text has 87 characters, so 5,000 glyphs are 57 full passes and the first 41 characters
  // again. This repetition is what gives a cache something to reuse.
  return static_cast<std::uint8_t>(kText[static_cast<std::size_t>(i) % kText.size()]);
}

void BM_PdfGlyphPageUncached(benchmark::State& state) {
  const PageFonts& f = page_fonts();
  if (!f.ok) return state.SkipWithError("the benchmark fonts are not installed");
  for (auto _ : state) {
    std::size_t segments = 0;
    for (int i = 0; i < kPageGlyphs; ++i) {
      // A code without an outline adds no segments but still counts as an item below. The sum
      // gives the loop a result that depends on every outline.
      if (auto p = glyph_path(*f.truetype, page_code(i))) segments += p->size();
      if (auto p = glyph_path(*f.cff, page_code(i))) segments += p->size();
    }
    benchmark::DoNotOptimize(segments);
  }
  state.SetItemsProcessed(state.iterations() * 2 * kPageGlyphs);
}
BENCHMARK(BM_PdfGlyphPageUncached)->Unit(benchmark::kMillisecond);

// A fresh cache per page, as the page interpreter makes it.
void BM_PdfGlyphPageCached(benchmark::State& state) {
  const PageFonts& f = page_fonts();
  if (!f.ok) return state.SkipWithError("the benchmark fonts are not installed");
  for (auto _ : state) {
    // Made inside the loop so that filling it is part of the time; one kept across iterations
    // would soon measure lookups alone.
    GlyphCache cache;
    std::size_t segments = 0;
    for (int i = 0; i < kPageGlyphs; ++i) {
      // Both fonts share this cache and are asked for the same codes, so an outline has to be
      // found by font and code together.
      if (const auto& p = cache.glyph_path(f.truetype, page_code(i))) segments += p->size();
      if (const auto& p = cache.glyph_path(f.cff, page_code(i))) segments += p->size();
    }
    benchmark::DoNotOptimize(segments);
  }
  state.SetItemsProcessed(state.iterations() * 2 * kPageGlyphs);
}
BENCHMARK(BM_PdfGlyphPageCached)->Unit(benchmark::kMillisecond);

// Every glyph seen for the first time: the 95 printable codes of one font
// (0 TrueType, 1 CFF), uncached or through a fresh cache, so that the kept
// face is all the cache can give.
void BM_PdfGlyphFirstSight(benchmark::State& state) {
  const PageFonts& f = page_fonts();
  if (!f.ok) return state.SkipWithError("the benchmark fonts are not installed");
  const PdfFontRef& font = state.range(0) == 0 ? f.truetype : f.cff;
  const bool cached = state.range(1) != 0;
  for (auto _ : state) {
    std::size_t segments = 0;
    if (cached) {
      GlyphCache cache;
      // Codes 32 to 126 are 95 glyphs, the number given to SetItemsProcessed; change both
      // together.
      for (unsigned c = 32; c < 127; ++c)
        if (const auto& p = cache.glyph_path(font, static_cast<std::uint8_t>(c))) segments += p->size();
    } else {
      for (unsigned c = 32; c < 127; ++c)
        if (auto p = glyph_path(*font, static_cast<std::uint8_t>(c))) segments += p->size();
    }
    benchmark::DoNotOptimize(segments);
  }
  state.SetItemsProcessed(state.iterations() * 95);
}
// The first argument picks the font and the second turns the cache on, which makes four runs.
BENCHMARK(BM_PdfGlyphFirstSight)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace
