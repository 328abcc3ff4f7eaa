// Decode speed of the project's own codecs: LZW (one-shot and fed in the
// chunk sizes the stream filters use), CCITT fax on a synthetic page,
// SHA-256 over inputs of colour-profile sizes, and JBIG2 pages (a scanned
// page's generic region and a text page's symbols) through the image codec,
// which picks the decoder, and through the program's own decoder.

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "codecs/ccitt_fax.h"
#include "codecs/fax_test_encoder.h"
#include "codecs/image_codecs.h"
#include "codecs/jbig2_segments.h"
#include "codecs/jbig2_test_encoder.h"
#include "codecs/lzw.h"
#include "codecs/sha256.h"

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes& lzw_plain() {
  static const Bytes data = [] {
    static const char* words[] = {"0 0 1 rg ", "BT /F1 12 Tf ", "(Hello) Tj ", "q 1 0 0 1 72 720 cm ",
                                  "\n", "ET Q ", "100 200 m 300 400 l S "};
    std::mt19937 rng(1);
    Bytes out;
    while (out.size() < (8u << 20)) {
      const char* w = words[rng() % 7];
      out.insert(out.end(), w, w + std::strlen(w));
      if (rng() % 8 == 0) out.push_back(uint8_t('0' + rng() % 10));
    }
    return out;
  }();
  return data;
}

const Bytes& lzw_coded() {
  static const Bytes data = vorn_codecs::lzw::encode_all(lzw_plain(), true);
  return data;
}

void BM_LzwDecodeOneShot(benchmark::State& state) {
  const Bytes& in = lzw_coded();
  for (auto _ : state) {
    auto r = vorn_codecs::lzw::decode_all(in, true);
    benchmark::DoNotOptimize(r.data.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(lzw_plain().size()));
}
BENCHMARK(BM_LzwDecodeOneShot)->Unit(benchmark::kMillisecond);

// 8 KiB of input, 16 KiB of output per call, as the decode filter refills.
void BM_LzwDecodeChunked(benchmark::State& state) {
  const Bytes& in = lzw_coded();
  std::vector<uint8_t> out(16384);
  for (auto _ : state) {
    vorn_codecs::LzwDecoder dec(true);
    size_t ip = 0, total = 0;
    for (;;) {
      size_t n = std::min<size_t>(8192, in.size() - ip);
      auto r = dec.decode(in.data() + ip, n, out.data(), out.size());
      ip += r.consumed;
      total += r.produced;
      if (r.status == vorn_codecs::LzwStatus::Done || r.status == vorn_codecs::LzwStatus::Error) break;
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(lzw_plain().size()));
}
BENCHMARK(BM_LzwDecodeChunked)->Unit(benchmark::kMillisecond);

void BM_LzwEncode(benchmark::State& state) {
  const Bytes& in = lzw_plain();
  for (auto _ : state) {
    auto out = vorn_codecs::lzw::encode_all(in, true);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_LzwEncode)->Unit(benchmark::kMillisecond);

// An A4 page at 300 dpi of text-like rows: blocks of short black runs that
// change a little from row to row, with white gaps between lines.
constexpr uint32_t kPageColumns = 2480;
constexpr size_t kPageRows = 3508;

const vorn_test::FaxImage& page() {
  static const vorn_test::FaxImage img = [] {
    std::mt19937 rng(3);
    vorn_test::FaxImage rows;
    std::vector<uint8_t> glyph_row(kPageColumns, 0);
    for (size_t r = 0; r < kPageRows; ++r) {
      bool text_line = (r / 40) % 3 != 2 && r % 40 < 30 && r > 150 && r < kPageRows - 150;
      if (!text_line) {
        rows.emplace_back(kPageColumns, 0);
        continue;
      }
      if (r % 40 == 0 || rng() % 4 == 0) {
        std::fill(glyph_row.begin(), glyph_row.end(), 0);
        for (uint32_t x = 200; x + 20 < kPageColumns - 200;) {
          uint32_t run = 2 + rng() % 6;
          for (uint32_t i = 0; i < run; ++i) glyph_row[x + i] = 1;
          x += run + 2 + rng() % 12;
        }
      }
      rows.push_back(glyph_row);
    }
    return rows;
  }();
  return img;
}

void bench_fax(benchmark::State& state, int k) {
  static Bytes coded[3];
  Bytes& data = coded[k + 1];
  if (data.empty()) data = vorn_test::fax_encode(page(), {.k = k, .columns = kPageColumns});
  vorn_codecs::CcittParams p;
  p.k = k;
  p.columns = kPageColumns;
  for (auto _ : state) {
    auto r = vorn_codecs::ccitt_fax::decode_packed(data, p, vorn_codecs::CcittMode::Strict);
    if (r.rows != kPageRows) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(r.data.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPageRows * ((kPageColumns + 7) / 8)));
  state.counters["coded_bytes"] = double(data.size());
}

void BM_CcittGroup4Page(benchmark::State& state) { bench_fax(state, -1); }
void BM_CcittGroup3OneDPage(benchmark::State& state) { bench_fax(state, 0); }
void BM_CcittGroup3MixedPage(benchmark::State& state) { bench_fax(state, 1); }
BENCHMARK(BM_CcittGroup4Page)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CcittGroup3OneDPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CcittGroup3MixedPage)->Unit(benchmark::kMillisecond);

// The colour-management cache keys every profile it meets by this digest:
// a small display profile, a typical RGB one, a large CMYK one.
void BM_Sha256ProfileSizes(benchmark::State& state) {
  Bytes data(std::size_t(state.range(0)));
  std::mt19937 rng(3);
  for (auto& b : data) b = uint8_t(rng());
  for (auto _ : state) {
    auto d = vorn_codecs::sha256::digest(data);
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha256ProfileSizes)->Arg(560)->Arg(3144)->Arg(1 << 20);

// A page of 2480 x 3508 pixels (A4 at 300 dpi) as JBIG2: one generic
// region of lines of blocks, as a scan holds them; or a text page, 400
// glyphs of 12 to 28 x 20 to 29 pixels in a symbol dictionary and 80 lines
// of 50 instances in a text region, as a symbol-coding encoder writes it.
enum class Jbig2BenchPage : std::uint8_t { Scan, Text };

const Bytes& jbig2_page(Jbig2BenchPage kind) {
  using vorn_test::Jbig2Bytes;
  using vorn_test::TestBitmap;
  const auto append = [](Jbig2Bytes& a, const Jbig2Bytes& b) { a.insert(a.end(), b.begin(), b.end()); };
  const auto make = [&](Jbig2BenchPage k) {
    constexpr std::uint32_t kWidth = 2480, kHeight = 3508;
    Jbig2Bytes s = vorn_test::jbig2_segment_referring(0, 48, {}, vorn_test::jbig2_page_information(kWidth, kHeight, 0));
    if (k == Jbig2BenchPage::Scan) {
      TestBitmap scan{kWidth, kHeight, std::vector<std::uint8_t>(std::size_t(kWidth) * kHeight, 0)};
      for (std::uint32_t y = 200; y < kHeight - 200; ++y)
        for (std::uint32_t x = 150; x < kWidth - 150; ++x)
          if (y % 48 < 30 && (x / 9 * 7 + y / 48 * 3) % 11 < 7 && (x * 13 + y * 5) % 17 > 2)
            scan.pixels[std::size_t(y) * kWidth + x] = 1;
      append(s, vorn_test::jbig2_segment_referring(1, 38, {}, vorn_test::generic_region_arith(scan, 0, 0, 0)));
      return s;
    }
    std::vector<TestBitmap> glyphs;
    for (std::uint32_t h = 20; h < 30; ++h)
      for (std::uint32_t i = 0; i < 40; ++i) {
        const std::uint32_t w = 12 + i % 17;
        TestBitmap g{w, h, std::vector<std::uint8_t>(std::size_t(w) * h, 0)};
        for (std::uint32_t y = 0; y < h; ++y)
          for (std::uint32_t x = 0; x < w; ++x)
            g.pixels[y * w + x] = x < 3 || y < 2 || (x * 7 + y * 13 + i * 31) % 23 < 5 || (x + y + i) % 9 == 0;
        glyphs.push_back(std::move(g));
      }
    std::vector<vorn_test::TextInstance> instances;
    for (std::int64_t line = 0; line < 80; ++line) {
      std::int64_t x = 150;
      for (std::uint32_t j = 0; j < 50; ++j) {
        const std::uint32_t id = (std::uint32_t(line) * 50 + j) * 37 % 400;
        instances.push_back({id, x, 200 + line * 40, {}});
        x += glyphs[id].width + 3;
      }
    }
    append(s, vorn_test::jbig2_segment_referring(1, 0, {}, vorn_test::symbol_dictionary_arith(glyphs, 0)));
    Jbig2Bytes text = vorn_test::jbig2_region_info(kWidth, kHeight, 0, 0, 0);
    append(text, vorn_test::text_region_arith(glyphs, instances, false, 0, 0));
    append(s, vorn_test::jbig2_segment_referring(2, 6, {1}, text));
    return s;
  };
  static const Bytes scan = make(Jbig2BenchPage::Scan), text = make(Jbig2BenchPage::Text);
  return kind == Jbig2BenchPage::Scan ? scan : text;
}

void BM_Jbig2Page(benchmark::State& state, Jbig2BenchPage kind) {
  const Bytes& data = jbig2_page(kind);
  for (auto _ : state) {
    auto page = vorn_codecs::image_codecs::decode_jbig2(data, {});
    if (!page) state.SkipWithError(page.error().c_str());
    benchmark::DoNotOptimize(page->rows.data());
  }
}

void BM_Jbig2OwnDecoderPage(benchmark::State& state, Jbig2BenchPage kind) {
  const Bytes& data = jbig2_page(kind);
  for (auto _ : state) {
    auto page = vorn_codecs::jbig2::decode_page(data, {}, vorn_codecs::kMaxDecodedBytes);
    if (!page) state.SkipWithError(page.error().c_str());
    benchmark::DoNotOptimize(page->rows.data());
  }
}

// A page 8 pixels wide and 16,777,216 rows tall with nothing on it, which
// the library makes and its rows are copied out of.
void BM_Jbig2TallEmptyPage(benchmark::State& state) {
  static const Bytes data = [] {
    vorn_test::Jbig2Bytes s =
        vorn_test::jbig2_segment_referring(0, 48, {}, vorn_test::jbig2_page_information(8, 1u << 24, 0));
    const vorn_test::Jbig2Bytes end = vorn_test::jbig2_segment_referring(1, 49, {}, {});
    s.insert(s.end(), end.begin(), end.end());
    return s;
  }();
  for (auto _ : state) {
    auto page = vorn_codecs::image_codecs::decode_jbig2(data, {});
    if (!page) state.SkipWithError(page.error().c_str());
    benchmark::DoNotOptimize(page->rows.data());
  }
}

BENCHMARK_CAPTURE(BM_Jbig2Page, scan, Jbig2BenchPage::Scan)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Jbig2Page, text, Jbig2BenchPage::Text)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Jbig2OwnDecoderPage, scan, Jbig2BenchPage::Scan)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Jbig2OwnDecoderPage, text, Jbig2BenchPage::Text)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Jbig2TallEmptyPage)->Unit(benchmark::kMillisecond);

}  // namespace
