// PDF reader: the lexer over a content stream, the object parser over
// object-stream-like dictionaries, the decode chain (Flate with a PNG
// predictor, LZW, ASCII85), and opening a large generated file (the
// cross-reference table assembled, the resolver made) and resolving every
// object of it; opening a document whose catalog comes last.

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codecs/lzw.h"
#include "graphics/icc.h"
#include "pdf_reader/crypto.h"
#include "pdf_reader/document.h"
#include "pdf_reader/filters.h"
#include "pdf_reader/lexer.h"
#include "pdf_reader/pdf_fixture.h"
#include "pdf_reader/resolver.h"
#include "pdf_reader/xref.h"
#include "pdf_reader/zlib_test_data.h"

namespace {

using Buf = std::vector<std::uint8_t>;
using namespace vorn_pdf_reader;

// Views the string's bytes without copying them, so the string has to outlive the span. The
// callers here pass function-local statics, which last until the program ends.
std::span<const std::uint8_t> pdf_bench_span(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// About 4 MiB of page content: text, paths, colours, a TJ array.
const std::string& pdf_bench_content() {
  // Built on the first call and kept. Each benchmark takes the reference before its timed loop, so
  // building the text is not part of the figures.
  static const std::string text = [] {
    static const char* ops[] = {"BT /F1 12 Tf 72 712.5 Td (Hello, world) Tj ET\n",
                                "q 1 0 0 1 36.25 -18 cm 0.2 0.4 0.6 rg 10 10 m 200.5 10 l 200.5 80 l h f Q\n",
                                "[(Wo) -80 (rld) 12.5 (!)] TJ\n",
                                "/GS1 gs /Im3 Do 0 0 1 RG 2 w 100 100 150 75 re S\n"};
    // The standard fixes the output of mt19937 for a given seed, so every run draws the same lines
    // and figures can be compared between runs. Whole lines are appended until the size is
    // reached, so the text never stops inside an operator.
    std::mt19937 rng(7);
    std::string s;
    while (s.size() < (4u << 20)) s += ops[rng() % 4];
    return s;
  }();
  return text;
}

// About 4 MiB of objects as an object stream holds them.
const std::string& pdf_bench_objects() {
  static const std::string text = [] {
    std::string s;
    // The size alone ends this loop. The counter goes into the /F1 and /Contents references, so no
    // two dictionaries have the same text.
    for (int i = 0; s.size() < (4u << 20); ++i) {
      s += "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 " + std::to_string(i) +
           " 0 R >> /ProcSet [/PDF /Text] >> /Contents " + std::to_string(i + 1) +
           " 0 R /Annots [] /Rotate 0 /BitsPerComponent 8 >>\n";
    }
    return s;
  }();
  return text;
}

// Times the lexer alone: each iteration starts a new one at the first byte and runs it to the end
// of the content.
void BM_PdfLexContent(benchmark::State& state) {
  const std::string& text = pdf_bench_content();
  std::size_t tokens = 0;
  for (auto _ : state) {
    Lexer lx(pdf_bench_span(text));
    for (;;) {
      auto t = lx.next_token();
      // Only the Eof token ends the pass. The result is tested before its kind is read, and a
      // result without a token is counted like the others.
      if (t && t->kind() == TokenKind::Eof) break;
      ++tokens;
      benchmark::DoNotOptimize(t);
    }
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
  // The count runs over all iterations, as kIsRate divides it by the time of the whole run.
  state.counters["tokens/s"] = benchmark::Counter(double(tokens), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PdfLexContent)->Unit(benchmark::kMillisecond);

void BM_PdfParseObjects(benchmark::State& state) {
  const std::string& text = pdf_bench_objects();
  for (auto _ : state) {
    Lexer lx(pdf_bench_span(text));
    std::size_t n = 0;
    for (;;) {
      auto o = parse_object(lx);
      // The end of the text shows as a parse that gives no object. An object that did not parse
      // would end the pass in the same way, so the generated text must stay well formed for the
      // byte rate below to hold.
      if (!o) break;
      ++n;
      benchmark::DoNotOptimize(o);
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_PdfParseObjects)->Unit(benchmark::kMillisecond);

// An 8 MiB RGB image, 2048 pixels a row, PNG Up rows.
void BM_PdfDecodeFlatePng(benchmark::State& state) {
  static const Buf rows = [] {
    Buf b;
    // A row is 2048 * 3 = 6144 sample bytes, plus the filter byte in front: 6145. The loop stops
    // at the first whole row past 8 MiB, which is 1366 rows or 8,394,070 bytes.
    const std::size_t row = 2048 * 3;
    for (std::size_t y = 0; b.size() < (8u << 20); ++y) {
      // Filter type 2 is Up: each byte of the row is the difference from the byte above it. The
      // differences are 1 at one position in 13 and 0 elsewhere, and the pattern shifts from row
      // to row.
      b.push_back(2);
      for (std::size_t x = 0; x < row; ++x) b.push_back(std::uint8_t((x * 7 + y) % 13 == 0 ? 1 : 0));
    }
    return b;
  }();
  static const Buf coded = vorn_test::zlib_compress(rows);
  PdfDict parms;
  // 15 selects the PNG predictors, with the filter named by each row's first byte. Colors and
  // Columns must agree with the row length above; BitsPerComponent is left to its default of 8.
  parms.insert("Predictor", PdfObj::make_int(15));
  parms.insert("Colors", PdfObj::make_int(3));
  parms.insert("Columns", PdfObj::make_int(2048));
  const std::vector<Filter> fl = {Filter::FlateDecode};
  // One entry for each filter, in the same order as the filter list.
  const std::vector<std::optional<PdfDict>> params = {parms};
  for (auto _ : state) {
    auto r = filters::decode_stream(coded, fl, params, std::nullopt);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(rows.size()));
}
BENCHMARK(BM_PdfDecodeFlatePng)->Unit(benchmark::kMillisecond);

void BM_PdfDecodeLzwContent(benchmark::State& state) {
  const std::string& text = pdf_bench_content();
  static const Buf coded = vorn_codecs::lzw::encode_all(pdf_bench_span(text), true);
  const std::vector<Filter> fl = {Filter::LZWDecode};
  for (auto _ : state) {
    auto r = filters::decode_stream(coded, fl, {}, std::nullopt);
    benchmark::DoNotOptimize(r);
  }
  // Counts the decoded text, as the Flate benchmark does; the ASCII85 one counts its coded input.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_PdfDecodeLzwContent)->Unit(benchmark::kMillisecond);

void BM_PdfDecodeAscii85(benchmark::State& state) {
  static const std::string coded = [] {
    std::mt19937 rng(3);
    std::string s;
    while (s.size() < (4u << 20)) {
      std::uint32_t v = rng();
      char d[5];
      // Writes the base-85 digits from the last to the first. Five are enough because 85^5 is
      // larger than 2^32. For v = 86 the last two digits are both 1 and the rest 0, which gives
      // !!!"" as the group.
      for (int j = 4; j >= 0; --j) {
        d[j] = char('!' + v % 85);
        v /= 85;
      }
      s.append(d, 5);
      // The size grows by five a group, so it falls in this window once every 80 characters and
      // the line break comes between groups.
      if (s.size() % 80 < 5) s += '\n';
    }
    return s + "~>";
  }();
  const std::vector<Filter> fl = {Filter::ASCII85Decode};
  for (auto _ : state) {
    auto r = filters::decode_stream(pdf_bench_span(coded), fl, {}, std::nullopt);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(coded.size()));
}
BENCHMARK(BM_PdfDecodeAscii85)->Unit(benchmark::kMillisecond);

// A 10,000-page file with a classic table: catalog, page tree, and per page
// a page dictionary and a compressed content stream (about 6 MiB).
const vorn_test::PdfFixture& pdf_bench_large_file() {
  static const vorn_test::PdfFixture f = [] {
    constexpr int kPages = 10000;
    vorn_test::PdfFixture p;
    p.header();
    p.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    // Page i is object 3 + 2i and its content is 4 + 2i, so the last page has 20001 and 20002 and
    // the table needs 20003 entries, counting object 0. The loop below and the table size rely on
    // the same numbering.
    for (int i = 0; i < kPages; ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
    p.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " >>");
    const std::string& content = pdf_bench_content();
    for (int i = 0; i < kPages; ++i) {
      p.object(3 + 2 * i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 " +
                              std::to_string(i % 7) + " 0 R >> >> /Contents " + std::to_string(4 + 2 * i) +
                              " 0 R >>");
      // Each page takes a 2048-byte slice starting 97 bytes after the previous one, so the streams
      // differ. The modulo keeps the slice inside the content. Slices can begin in the middle of
      // an operator, which does not matter here because they are only decompressed.
      p.flate_stream(4 + 2 * i, "", content.substr(std::size_t(i) * 97 % (content.size() - 2048), 2048));
    }
    const auto x = p.classic_xref({{0, std::uint32_t(3 + 2 * kPages)}}, "/Size " + std::to_string(3 + 2 * kPages) +
                                                                             " /Root 1 0 R");
    p.startxref(x);
    return p;
  }();
  return f;
}

void BM_PdfOpenLargeFile(benchmark::State& state) {
  const auto& f = pdf_bench_large_file();
  for (auto _ : state) {
    auto t = xref::parse_xref(f.span());
    // The resolver takes the table over by move, so the table is parsed anew in each iteration. No
    // object is asked for here.
    Resolver r(f.span(), std::move(*t), nullptr);
    benchmark::DoNotOptimize(r.stats());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(f.size()));
}
BENCHMARK(BM_PdfOpenLargeFile)->Unit(benchmark::kMillisecond);

void BM_PdfResolveEveryObject(benchmark::State& state) {
  const auto& f = pdf_bench_large_file();
  std::size_t objects = 0;
  for (auto _ : state) {
    auto t = xref::parse_xref(f.span());
    // A new resolver for each iteration, so a pass cannot gain from what an earlier one resolved.
    Resolver r(f.span(), std::move(*t), nullptr);
    r.xref().for_each([&](std::uint32_t num, const XrefEntry& e) {
      if (!e.is_in_use()) return;
      auto o = r.resolve(num, e.generation());
      // Page dictionaries are done once resolved. The 10,000 content streams need this second call
      // for their data.
      if (o && o->as_stream()) {
        auto d = r.stream_data(num, e.generation());
        benchmark::DoNotOptimize(d);
      }
      ++objects;
    });
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(f.size()));
  state.counters["objects/s"] = benchmark::Counter(double(objects), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PdfResolveEveryObject)->Unit(benchmark::kMillisecond);

// 1,000 pages naming 3,000 font dictionaries that opening does not need,
// the page tree and the catalog last, as writers that emit resources first
// lay files out; no output intents and no optional content.
const vorn_test::PdfFixture& pdf_bench_catalog_last_file() {
  static const vorn_test::PdfFixture f = [] {
    constexpr std::uint32_t kPages = 1000, kFonts = 3000;
    vorn_test::PdfFixture p;
    p.header();
    for (std::uint32_t i = 1; i <= kFonts; ++i)
      p.object(i, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    // Fonts are objects 1 to 3000, pages 3001 to 4000, the tree 4001 and the catalog 4002. The
    // tree's number has to be known before the pages are written, since each names it as /Parent.
    const std::uint32_t tree = kFonts + kPages + 1, catalog = tree + 1;
    std::string kids;
    for (std::uint32_t i = 0; i < kPages; ++i) {
      // Page i names fonts 3i + 1 to 3i + 3: page 0 has 1 to 3, page 999 has 2998 to 3000. Each
      // font belongs to one page, which holds only while kFonts is three times kPages.
      const std::uint32_t font = 1 + 3 * i;
      p.object(kFonts + 1 + i, "<< /Type /Page /Parent " + std::to_string(tree) +
                                   " 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 " + std::to_string(font) +
                                   " 0 R /F2 " + std::to_string(font + 1) + " 0 R /F3 " + std::to_string(font + 2) +
                                   " 0 R >> >> >>");
      kids += std::to_string(kFonts + 1 + i) + " 0 R ";
    }
    p.object(tree, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " >>");
    p.object(catalog, "<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>");
    const auto x = p.classic_xref({{0, catalog + 1}}, "/Size " + std::to_string(catalog + 1) + " /Root " +
                                                          std::to_string(catalog) + " 0 R");
    p.startxref(x);
    return p;
  }();
  return f;
}

// Times opening the whole document and reports how many objects that parsed, to be read against
// the 4,002 objects of the file.
void BM_PdfOpenDocumentCatalogLast(benchmark::State& state) {
  const auto& f = pdf_bench_catalog_last_file();
  std::size_t parsed = 0;
  for (auto _ : state) {
    auto doc = PdfDocument::from_bytes_with_icc(f.span(), {});
    if (!doc) {
      state.SkipWithError(doc.error().message().c_str());
      break;
    }
    // Assigned, not summed, because the count belongs to this iteration's document. It is read
    // before page_count(), so it covers the opening alone.
    parsed = doc->resolver().stats().objects_parsed;
    benchmark::DoNotOptimize(doc->page_count());
  }
  state.counters["objects_parsed"] = double(parsed);
}
BENCHMARK(BM_PdfOpenDocumentCatalogLast)->Unit(benchmark::kMillisecond);

}  // namespace
