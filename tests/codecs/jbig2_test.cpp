// The program's own JBIG2 decoder: the refinement and generic region
// procedures and the integer and Huffman decoders against known pixels
// and values coded by the tests' encoder, then whole streams (dictionaries,
// text, halftone and intermediate regions, refinement, composition) and
// hostile ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "codecs/image_codecs.h"
#include "codecs/jbig2_coding.h"
#include "codecs/jbig2_huffman.h"
#include "codecs/jbig2_segments.h"
#include "codecs/jbig2_test_encoder.h"

namespace {

using vorn_codecs::Jbig2ArithContext;
using vorn_codecs::Jbig2ArithDecoder;
using vorn_codecs::Jbig2Bitmap;
using vorn_codecs::Jbig2Budget;
using vorn_test::Jbig2Bytes;
using vorn_test::MqEncoder;
using vorn_test::TestBitmap;
namespace jbig2 = vorn_codecs::jbig2;

constexpr std::size_t kMemory = std::size_t(64) << 20;

TestBitmap from_decoded(const Jbig2Bitmap& b) {
  TestBitmap t{b.width(), b.height(), {}};
  for (std::uint32_t y = 0; y < b.height(); ++y)
    for (std::uint32_t x = 0; x < b.width(); ++x) t.pixels.push_back(std::uint8_t(b.pixel(x, y)));
  return t;
}

Jbig2Bitmap to_decoder(const TestBitmap& t, Jbig2Budget& budget) {
  Jbig2Bitmap b = *Jbig2Bitmap::make(t.width, t.height, budget);
  for (std::uint32_t y = 0; y < t.height; ++y)
    for (std::uint32_t x = 0; x < t.width; ++x)
      if (t.at(x, y)) b.set(x, y);
  return b;
}

std::string show(const TestBitmap& b) {
  std::string s;
  for (std::uint32_t y = 0; y < b.height; ++y) {
    for (std::uint32_t x = 0; x < b.width; ++x) s += b.at(x, y) ? '#' : '.';
    s += '\n';
  }
  return s;
}

void expect_same(const TestBitmap& got, const TestBitmap& want) {
  ASSERT_EQ(got.width, want.width);
  ASSERT_EQ(got.height, want.height);
  EXPECT_EQ(got.pixels, want.pixels) << "got\n" << show(got) << "want\n" << show(want);
}

// Blocks, bars and a diagonal: rows that repeat (typical prediction) and
// edges in every direction.
TestBitmap drawing(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  TestBitmap b{w, h, {}};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      b.pixels.push_back(((x / 5 + y / 7 + seed) % 3 == 0) || (y / 3) % 5 == seed % 5 || x == y + seed);
  return b;
}

// `b` with a sprinkling of pixels flipped: what a refinement corrects.
TestBitmap touched(TestBitmap b, std::uint32_t every) {
  for (std::size_t i = 0; i < b.pixels.size(); i += every) b.pixels[i] ^= 1;
  return b;
}

void put_page(TestBitmap& page, const TestBitmap& b, std::int64_t x0, std::int64_t y0, int op) {
  for (std::uint32_t y = 0; y < b.height; ++y)
    for (std::uint32_t x = 0; x < b.width; ++x) {
      const std::int64_t px = x0 + x, py = y0 + y;
      if (px < 0 || py < 0 || px >= page.width || py >= page.height) continue;
      std::uint8_t& d = page.pixels[std::size_t(py) * page.width + std::size_t(px)];
      const std::uint8_t s = std::uint8_t(b.at(x, y));
      d = op == 0 ? (d | s) : op == 1 ? (d & s) : op == 2 ? (d ^ s) : op == 3 ? std::uint8_t(!(d ^ s)) : s;
    }
}

TestBitmap blank(std::uint32_t w, std::uint32_t h, bool black = false) {
  return TestBitmap{w, h, std::vector<std::uint8_t>(std::size_t(w) * h, black ? 1 : 0)};
}

void append(Jbig2Bytes& a, const Jbig2Bytes& b) { a.insert(a.end(), b.begin(), b.end()); }

Jbig2Bytes page_segment(std::uint32_t w, std::uint32_t h, std::uint8_t flags = 0) {
  return vorn_test::jbig2_segment_referring(0, 48, {}, vorn_test::jbig2_page_information(w, h, flags));
}

Jbig2Bytes generic_data(const TestBitmap& b, std::uint32_t x, std::uint32_t y, std::uint8_t op) {
  return vorn_test::generic_region_arith(b, x, y, op);
}

Jbig2Bytes refinement_data(const TestBitmap& b, const TestBitmap& reference, std::uint32_t x, std::uint32_t y,
                           std::uint8_t op, int template_id, bool typical_prediction) {
  return vorn_test::refinement_region_arith(b, reference, x, y, op, template_id, typical_prediction);
}

std::optional<TestBitmap> decode_stream(const Jbig2Bytes& data, const Jbig2Bytes& globals = {},
                                        std::string* warning = nullptr) {
  auto page = jbig2::decode_page(data, globals, kMemory);
  EXPECT_TRUE(page) << page.error();
  if (!page) return std::nullopt;
  if (warning != nullptr) *warning = page->warning;
  TestBitmap t{page->width, page->height, {}};
  const std::size_t stride = (page->width + 7) / 8;
  for (std::uint32_t y = 0; y < page->height; ++y)
    for (std::uint32_t x = 0; x < page->width; ++x)
      t.pixels.push_back((page->rows[y * stride + x / 8] >> (7 - x % 8)) & 1);
  return t;
}

// ---------------------------------------------------------------------------
// The generic refinement region decoding procedure

struct RefinementCase {
  const char* name;
  int template_id;
  bool typical_prediction;
  std::array<std::int32_t, 4> adaptive;
  int dx, dy;
  std::uint32_t width, height;
};

TEST(Jbig2Refinement, DecodesKnownPixels) {
  const RefinementCase cases[] = {
      {"template 0", 0, false, {-1, -1, -1, -1}, 0, 0, 40, 31},
      {"template 0, typical prediction", 0, true, {-1, -1, -1, -1}, 0, 0, 40, 31},
      {"template 0, other adaptive pixels", 0, false, {-2, -1, 2, 1}, 0, 0, 40, 31},
      {"template 0, typical prediction, other adaptive pixels", 0, true, {1, -2, -1, 2}, 0, 0, 33, 17},
      {"template 0, reference moved", 0, false, {-1, -1, -1, -1}, 3, -2, 40, 31},
      {"template 0, typical prediction, reference moved", 0, true, {-1, -1, -1, -1}, -2, 4, 40, 31},
      {"template 1", 1, false, {}, 0, 0, 40, 31},
      {"template 1, typical prediction", 1, true, {}, 0, 0, 40, 31},
      {"template 1, reference moved", 1, false, {}, -1, 1, 9, 70},
      {"template 1, typical prediction, reference moved", 1, true, {}, 2, 2, 70, 9},
  };
  for (const RefinementCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TestBitmap reference = drawing(c.width + 3, c.height + 2, 1);
    // Mostly the reference where it lands, with pixels flipped and whole
    // rows of its own: typical rows and rows that are not.
    TestBitmap want = touched(drawing(c.width, c.height, 1), 11);
    for (std::uint32_t y = 0; y < c.height; ++y)
      for (std::uint32_t x = 0; x < c.width; ++x)
        if (y % 4 != 3) want.pixels[y * c.width + x] = std::uint8_t(reference.at(x - c.dx, y - c.dy));
    const std::array<int, 4> at = {c.adaptive[0], c.adaptive[1], c.adaptive[2], c.adaptive[3]};
    MqEncoder e;
    std::vector<std::uint8_t> encoder_contexts(8192);
    vorn_test::encode_refinement(e, encoder_contexts, want, reference, c.dx, c.dy, c.template_id,
                                 c.typical_prediction, at);
    const Jbig2Bytes coded = e.finish();

    Jbig2Budget budget(kMemory, 1u << 30);
    const Jbig2Bitmap ref = to_decoder(reference, budget);
    vorn_codecs::Jbig2RefinementRegion r;
    r.width = c.width;
    r.height = c.height;
    r.template_id = std::uint8_t(c.template_id);
    r.typical_prediction = c.typical_prediction;
    r.reference = &ref;
    r.reference_dx = c.dx;
    r.reference_dy = c.dy;
    r.adaptive = c.adaptive;
    std::vector<Jbig2ArithContext> contexts(jbig2::refinement_context_count(r.template_id));
    Jbig2ArithDecoder d(coded);
    auto got = jbig2::decode_refinement(r, d, contexts, budget);
    ASSERT_TRUE(got) << got.error();
    expect_same(from_decoded(*got), want);
  }
}

// ---------------------------------------------------------------------------
// The generic region decoding procedure

TEST(Jbig2Generic, DecodesKnownPixels) {
  // Adaptive pixels where they usually are, elsewhere on the two rows
  // above and further up, on the row being decoded, far to the side, and
  // on rows below, which a damaged stream may name: those are not decoded
  // yet, so 0.
  enum class Adaptive { Nominal, Other, OnTheRow, FarAway, Below };
  for (int t = 0; t < 4; ++t)
    for (bool typical : {false, true})
      for (Adaptive place :
           {Adaptive::Nominal, Adaptive::Other, Adaptive::OnTheRow, Adaptive::FarAway, Adaptive::Below}) {
        SCOPED_TRACE("template " + std::to_string(t) + (typical ? ", typical prediction" : "") +
                     ", adaptive pixels " + std::to_string(int(place)));
        std::array<int, 8> at = t == 0 ? std::array<int, 8>{3, -1, -3, -1, 2, -2, -2, -2}
                                       : std::array<int, 8>{t == 1 ? 3 : 2, -1};
        if (place == Adaptive::Other)
          at = t == 0 ? std::array<int, 8>{-5, -3, 4, -1, -1, -4, 7, -2} : std::array<int, 8>{-4, -2};
        if (place == Adaptive::OnTheRow)
          at = t == 0 ? std::array<int, 8>{-5, 0, 2, -1, -1, 0, 32, -2} : std::array<int, 8>{-6, 0};
        if (place == Adaptive::FarAway)
          at = t == 0 ? std::array<int, 8>{-33, 0, -31, -1, 33, -1, -40, -2} : std::array<int, 8>{33, -2};
        if (place == Adaptive::Below)
          at = t == 0 ? std::array<int, 8>{76, 76, 3, -1, -2, 1, 0, 5} : std::array<int, 8>{-3, 2};
        const TestBitmap want = touched(drawing(75, 23, std::uint32_t(t)), 29);
        MqEncoder e;
        std::vector<std::uint8_t> encoder_contexts(65536);
        vorn_test::encode_generic(e, encoder_contexts, want, t, typical, at);
        const Jbig2Bytes coded = e.finish();
        vorn_codecs::Jbig2GenericRegion g;
        g.width = want.width;
        g.height = want.height;
        g.template_id = std::uint8_t(t);
        g.typical_prediction = typical;
        for (std::size_t i = 0; i < 8; ++i) g.adaptive[i] = at[i];
        Jbig2Budget budget(kMemory, 1u << 30);
        std::vector<Jbig2ArithContext> contexts(jbig2::generic_context_count(g.template_id));
        Jbig2ArithDecoder d(coded);
        auto got = jbig2::decode_generic(g, d, contexts, budget);
        ASSERT_TRUE(got) << got.error();
        expect_same(from_decoded(*got), want);
      }
}

// Bitmaps without columns or rows: typical prediction copies empty rows.
TEST(Jbig2Generic, EmptyBitmaps) {
  const Jbig2Bytes coded = {0x12, 0x80, 0x00, 0xFF, 0xAC};
  for (auto [w, h] : {std::pair{0u, 9u}, {9u, 0u}, {0u, 0u}})
    for (int t = 0; t < 4; ++t) {
      vorn_codecs::Jbig2GenericRegion g;
      g.width = w;
      g.height = h;
      g.template_id = std::uint8_t(t);
      g.typical_prediction = true;
      Jbig2Budget budget(kMemory, 1u << 30);
      std::vector<Jbig2ArithContext> contexts(jbig2::generic_context_count(g.template_id));
      Jbig2ArithDecoder d(coded);
      auto got = jbig2::decode_generic(g, d, contexts, budget);
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got->width(), w);
      EXPECT_EQ(got->height(), h);
      EXPECT_TRUE(got->bytes().empty());
    }
}

// A bitmap put onto another at every offset, of every width around a
// byte's, with every operator: the pixels a pixel-by-pixel composition
// gives, and none outside the place.
TEST(Jbig2Bitmaps, ComposeAtEveryOffset) {
  Jbig2Budget budget(kMemory, 1u << 30);
  const TestBitmap under = vorn_test::noise_bitmap(45, 4, 7);
  for (std::uint32_t width : {1u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 40u})
    for (std::int64_t x = -10; x <= 40; ++x)
      for (int op = 0; op <= 4; ++op) {
        SCOPED_TRACE("width " + std::to_string(width) + " at " + std::to_string(x) + ", operator " +
                     std::to_string(op));
        const TestBitmap over = vorn_test::noise_bitmap(width, 3, width * 100 + std::uint32_t(x + 10));
        Jbig2Bitmap target = to_decoder(under, budget);
        jbig2::compose(target, to_decoder(over, budget), x, 1, vorn_codecs::Jbig2Combination(op));
        TestBitmap want = under;
        put_page(want, over, x, 1, op);
        expect_same(from_decoded(target), want);
        for (std::uint32_t y = 0; y < target.height(); ++y) EXPECT_EQ(target.row(y)[target.stride() - 1] & 0x07, 0);
      }
}

// ---------------------------------------------------------------------------
// Integers and Huffman tables

TEST(Jbig2Integers, ValuesAndOutOfBand) {
  const std::vector<std::optional<std::int64_t>> values = {0,    1,     -1,   3,      4,      -4,   19,
                                                           20,   83,    84,   339,    340,    4435, 4436,
                                                           -4436, 65536, 4294967295 + 4436ll, std::nullopt, 2, -3};
  MqEncoder e;
  std::array<std::uint8_t, 512> encoder_contexts{};
  std::vector<std::uint8_t> id_contexts(1 << 5);
  for (const auto& v : values) vorn_test::encode_integer(e, encoder_contexts, v);
  for (std::uint32_t id : {0u, 31u, 17u, 5u}) vorn_test::encode_symbol_id(e, id_contexts, 5, id);
  const Jbig2Bytes coded = e.finish();
  Jbig2ArithDecoder d(coded);
  vorn_codecs::Jbig2IntegerDecoder integers;
  for (const auto& v : values) EXPECT_EQ(integers.decode(d), v);
  Jbig2Budget budget(kMemory, 1u << 30);
  auto ids = vorn_codecs::Jbig2SymbolIdDecoder::make(5, budget);
  ASSERT_TRUE(ids);
  for (std::uint64_t id : {0u, 31u, 17u, 5u}) EXPECT_EQ(ids->decode(d), id);
}

TEST(Jbig2Huffman, StandardTablesAndTableSegments) {
  struct Case {
    int table;
    std::vector<std::optional<std::int64_t>> values;
  };
  const Case cases[] = {
      {1, {0, 15, 16, 271, 272, 65807, 65808, 1 << 30}},
      {2, {0, 1, 2, 3, 10, 11, 74, 75, 100000, std::nullopt}},
      {4, {1, 2, 3, 4, 11, 12, 75, 76, 5000}},
      {6, {-2048, -1025, -1024, -1, 0, 127, 128, 1023, 2047, 2048, -2049, -100000}},
      {8, {-15, -8, -7, -3, -2, -1, 0, 1, 2, 3, 4, 21, 37, 1669, 1670, -16, -300, std::nullopt}},
      {11, {1, 2, 3, 4, 5, 8, 140, 141, 10000}},
      {14, {-2, -1, 0, 1, 2}},
      {15, {-24, -9, -8, -1, 0, 1, 24, 25, -25, 1000, -1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("table B." + std::to_string(c.table));
    vorn_test::Jbig2BitWriter w;
    const auto table = vorn_test::HuffmanTestTable::standard(c.table);
    for (const auto& v : c.values) table.encode(w, v);
    vorn_codecs::Jbig2BitReader bits(w.bytes());
    for (const auto& v : c.values) {
      const auto got = jbig2::standard_table(c.table).decode(bits);
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, v);
    }
  }
  // A code table segment: values 0 to 7 in lines of one or two range bits,
  // prefix lengths of 2 to 4 bits, with lower and upper range lines and the
  // out-of-band value.
  vorn_test::Jbig2BitWriter segment;
  // Prefix lengths in 4 bits, range lengths in 2.
  for (auto [prefix, range] : {std::pair{2, 1}, {2, 1}, {3, 0}, {4, 1}, {4, 0}}) {
    segment.put(std::uint64_t(prefix), 4);
    segment.put(std::uint64_t(range), 2);
  }
  segment.put(4, 4);  // lower range line
  segment.put(4, 4);  // upper range line
  segment.put(4, 4);  // out-of-band line
  Jbig2Bytes table_data = {std::uint8_t(1 | (4 - 1) << 1 | (2 - 1) << 4)};
  vorn_test::put_u32(table_data, 0);
  vorn_test::put_u32(table_data, 8);
  append(table_data, segment.bytes());
  auto custom = jbig2::read_table_segment(table_data);
  ASSERT_TRUE(custom) << custom.error();
  const vorn_test::HuffmanTestTable same({{2, 1, 0}, {2, 1, 2}, {3, 0, 4}, {4, 1, 5}, {4, 0, 7},
                                          {4, 32, -1, vorn_test::HuffmanTestLine::Kind::Lower},
                                          {4, 32, 8, vorn_test::HuffmanTestLine::Kind::Upper},
                                          {4, 0, 0, vorn_test::HuffmanTestLine::Kind::OutOfBand}});
  const std::vector<std::optional<std::int64_t>> values = {0, 1, 2, 3, 4, 5, 6, 7, 8, 1000, -1, -77, std::nullopt};
  vorn_test::Jbig2BitWriter w;
  for (const auto& v : values) same.encode(w, v);
  vorn_codecs::Jbig2BitReader bits(w.bytes());
  for (const auto& v : values) {
    const auto got = custom->decode(bits);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, v);
  }
  // Data that ends inside a code, and a table with more codes of a length
  // than there is room for.
  const Jbig2Bytes one = {0x80};
  vorn_codecs::Jbig2BitReader short_bits(one);
  EXPECT_FALSE(jbig2::standard_table(1).decode(short_bits));
  const std::vector<vorn_codecs::Jbig2HuffmanLine> crowded(3, vorn_codecs::Jbig2HuffmanLine{1, 0, 0});
  EXPECT_FALSE(vorn_codecs::Jbig2HuffmanTable::make(crowded));
}

// ---------------------------------------------------------------------------
// Whole streams

// Intermediate generic regions refined twice and put onto a black page
// with AND and XNOR, the last pair cancelling each other out (XNOR twice).
TEST(Jbig2Page, IntermediateRegionsComposedAndRefined) {
  const std::uint32_t w = 60, h = 40;
  const TestBitmap a = drawing(24, h, 2), a1 = touched(a, 7), a2 = touched(a1, 13);
  const TestBitmap b = drawing(36, h, 3), b1 = touched(b, 5), b2 = touched(b1, 9);
  const TestBitmap dot = drawing(8, 8, 4);
  Jbig2Bytes s = page_segment(w, h, 4 | 0x40);  // black by default, operators overridden
  std::uint32_t n = 1;
  const auto chain = [&](const TestBitmap& first, const TestBitmap& second, const TestBitmap& third, std::uint32_t x,
                         std::uint32_t y, std::uint8_t op, int template_id, bool typical) {
    append(s, vorn_test::jbig2_segment_referring(n, 36, {}, generic_data(first, x, y, op)));
    append(s, vorn_test::jbig2_segment_referring(n + 1, 40, {n},
                                                 refinement_data(second, first, x, y, op, template_id, typical)));
    append(s, vorn_test::jbig2_segment_referring(n + 2, 42, {n + 1},
                                                 refinement_data(third, second, x, y, op, template_id, typical)));
    n += 3;
  };
  chain(a, a1, a2, 0, 0, 1, 0, false);
  chain(b, b1, b2, 24, 0, 3, 1, true);
  chain(dot, touched(dot, 3), dot, 10, 20, 3, 0, true);
  chain(dot, touched(dot, 3), dot, 10, 20, 3, 1, false);
  TestBitmap want = blank(w, h, true);
  put_page(want, a2, 0, 0, 1);
  put_page(want, b2, 24, 0, 3);
  const auto got = decode_stream(s);
  ASSERT_TRUE(got);
  expect_same(*got, want);
}

TEST(Jbig2Page, CombinationOperators) {
  const TestBitmap under = drawing(20, 12, 0), over = touched(drawing(20, 12, 2), 3);
  for (std::uint8_t op = 0; op <= 4; ++op) {
    SCOPED_TRACE(int(op));
    Jbig2Bytes s = page_segment(30, 16);
    append(s, vorn_test::jbig2_segment_referring(1, 38, {}, generic_data(under, 0, 0, 0)));
    // Intermediate, then refined onto the page at once (as itself).
    append(s, vorn_test::jbig2_segment_referring(2, 36, {}, generic_data(over, 5, 2, op)));
    append(s, vorn_test::jbig2_segment_referring(3, 42, {2}, refinement_data(over, over, 5, 2, op, 1, false)));
    TestBitmap want = blank(30, 16);
    put_page(want, under, 0, 0, 0);
    put_page(want, over, 5, 2, op);
    const auto got = decode_stream(s);
    ASSERT_TRUE(got);
    expect_same(*got, want);
  }
}

// A refinement region that refers to nothing refines what the page holds
// under it.
TEST(Jbig2Page, RefinementOfThePage) {
  const TestBitmap base = drawing(32, 20, 1), refined = touched(base, 6);
  for (int template_id : {0, 1})
    for (bool typical : {false, true}) {
      Jbig2Bytes s = page_segment(40, 24);
      append(s, vorn_test::jbig2_segment_referring(1, 38, {}, generic_data(base, 4, 3, 0)));
      TestBitmap under = blank(32, 20);
      for (std::uint32_t y = 0; y < 20; ++y)
        for (std::uint32_t x = 0; x < 32; ++x) under.pixels[y * 32 + x] = std::uint8_t(base.at(x, y));
      append(s, vorn_test::jbig2_segment_referring(
                    2, 43, {}, refinement_data(refined, under, 4, 3, 4, template_id, typical)));
      TestBitmap want = blank(40, 24);
      put_page(want, refined, 4, 3, 4);
      const auto got = decode_stream(s);
      ASSERT_TRUE(got);
      expect_same(*got, want);
    }
}

std::vector<TestBitmap> glyphs() {
  return {vorn_test::bitmap_from_rows({".##.", "#..#", "####", "#..#", "#..#"}),
          vorn_test::bitmap_from_rows({"###.", "#..#", "###.", "#..#", "###."}),
          vorn_test::bitmap_from_rows({"#####", "..#..", "..#..", "..#..", "..#.."}),
          vorn_test::bitmap_from_rows({"#......#", ".#....#.", "..#..#..", "...##...", "...##...", "..#..#..",
                                       ".#....#.", "#......#"})};
}

std::vector<vorn_test::TextInstance> glyph_line(const std::vector<TestBitmap>& g) {
  // One strip at the top, one at t = 9; instance 1 refined into a larger
  // glyph, instance 3 refined, instance 4 refined and moved.
  std::vector<vorn_test::TextInstance> in = {{0, 1, 0, {}}, {1, 7, 0, {}}, {2, 13, 0, {}}, {3, 2, 9, {}},
                                             {0, 12, 9, {}}, {2, 18, 9, {}}};
  in[1].refined = vorn_test::bitmap_from_rows({"###..", "#..#.", "###..", "#..#.", "#..##", "###.#"});
  in[4].refined = touched(g[0], 4);
  in[4].rdx = 1;
  in[4].rdy = -1;
  in[3].refined = touched(g[3], 5);
  return in;
}

TestBitmap glyph_region(const std::vector<TestBitmap>& g, const std::vector<vorn_test::TextInstance>& in,
                        std::uint32_t w, std::uint32_t h) {
  TestBitmap region = blank(w, h);
  for (const auto& i : in) put_page(region, i.refined ? *i.refined : g[i.id], i.s, i.t, 0);
  return region;
}

TestBitmap glyph_page(const std::vector<TestBitmap>& g, const std::vector<vorn_test::TextInstance>& in,
                      std::uint32_t w, std::uint32_t h, std::uint32_t rx, std::uint32_t ry, int op) {
  TestBitmap page = blank(32, 24);
  put_page(page, glyph_region(g, in, w, h), rx, ry, op);
  return page;
}

TEST(Jbig2Page, TextRegionWithRefinement) {
  const auto g = glyphs();
  const auto in = glyph_line(g);
  for (bool huffman : {false, true})
    for (int refinement_template : {0, 1}) {
      if (huffman && refinement_template == 1) continue;  // the Huffman fixture refines with template 0
      SCOPED_TRACE(std::string(huffman ? "Huffman" : "arithmetic") + ", template " +
                   std::to_string(refinement_template));
      Jbig2Bytes globals = vorn_test::jbig2_segment_referring(
          1, 0, {}, huffman ? vorn_test::symbol_dictionary_huffman(g) : vorn_test::symbol_dictionary_arith(g, 0), 0);
      Jbig2Bytes text = vorn_test::jbig2_region_info(26, 18, 3, 2, 0);
      append(text, huffman ? vorn_test::text_region_huffman(g, in, true, 2)
                           : vorn_test::text_region_arith(g, in, true, refinement_template, 0));
      Jbig2Bytes s = page_segment(32, 24);
      append(s, vorn_test::jbig2_segment_referring(2, 6, {1}, text));
      const auto got = decode_stream(s, globals);
      ASSERT_TRUE(got);
      expect_same(*got, glyph_page(g, in, 26, 18, 3, 2, 0));
    }
}

// A symbol dictionary whose symbols are refinements of another's and an
// aggregate of two of them, placed by a text region without refinement.
TEST(Jbig2Page, SymbolDictionaryRefinementAndAggregate) {
  const auto g = glyphs();
  Jbig2Bytes s = page_segment(32, 24);
  append(s, vorn_test::jbig2_segment_referring(1, 0, {}, vorn_test::symbol_dictionary_arith(g, 1)));
  // Dictionary 2, arithmetic, refinement and aggregation, generic template
  // 0 (unused), refinement template 0 with its adaptive pixels.
  const TestBitmap refined = touched(g[2], 3);
  TestBitmap pair = blank(10, 5);
  put_page(pair, g[0], 0, 0, 0);
  put_page(pair, g[1], 5, 0, 0);
  Jbig2Bytes dict = {0x00, 0x02};
  for (int v : {3, -1, -3, -1, 2, -2, -2, -2}) dict.push_back(std::uint8_t(std::int8_t(v)));
  for (int v : {-1, -1, -1, -1}) dict.push_back(std::uint8_t(std::int8_t(v)));
  vorn_test::put_u32(dict, 2);  // exported
  vorn_test::put_u32(dict, 2);  // new
  {
    MqEncoder e;
    std::array<std::uint8_t, 512> iadh{}, iadw{}, iaex{}, iaai{};
    vorn_test::TextTestCoders c;
    const unsigned code_length = 3;  // 4 input symbols and 2 new ones
    c.id.assign(1 << code_length, 0);
    vorn_test::encode_integer(e, iadh, 5);
    // The refined symbol: one instance, symbol 2 of the input, moved by (0, 0).
    vorn_test::encode_integer(e, iadw, refined.width);
    vorn_test::encode_integer(e, iaai, 1);
    vorn_test::encode_symbol_id(e, c.id, code_length, 2);
    vorn_test::encode_integer(e, c.rdx, 0);
    vorn_test::encode_integer(e, c.rdy, 0);
    vorn_test::encode_refinement(e, c.refinement, refined, g[2], 0, 0, 0, false, {-1, -1, -1, -1});
    // The aggregate: symbols 0 and 1 side by side, the second refined.
    vorn_test::encode_integer(e, iadw, std::int64_t(pair.width) - refined.width);
    vorn_test::encode_integer(e, iaai, 2);
    std::vector<vorn_test::TextInstance> parts = {{0, 0, 0, {}}, {1, 5, 0, {}}};
    parts[1].refined = g[1];
    vorn_test::encode_text_instances(e, c, g, parts, code_length, true, 0, {-1, -1, -1, -1});
    vorn_test::encode_integer(e, iadw, std::nullopt);
    // Export: none of the input, both new ones.
    vorn_test::encode_integer(e, iaex, 4);
    vorn_test::encode_integer(e, iaex, 2);
    append(dict, e.finish());
  }
  append(s, vorn_test::jbig2_segment_referring(2, 0, {1}, dict));
  Jbig2Bytes text = vorn_test::jbig2_region_info(32, 24, 0, 0, 0);
  append(text, vorn_test::text_region_arith({refined, pair}, {{0, 2, 1, {}}, {1, 12, 10, {}}}, false, 0, 0));
  append(s, vorn_test::jbig2_segment_referring(3, 6, {2}, text));
  TestBitmap want = blank(32, 24);
  put_page(want, refined, 2, 1, 0);
  put_page(want, pair, 12, 10, 0);
  const auto got = decode_stream(s);
  ASSERT_TRUE(got);
  expect_same(*got, want);
}

TEST(Jbig2Page, HalftoneRegionRefined) {
  // Four patterns of 4 x 4: blank, a dot, a bar, full.
  std::vector<TestBitmap> patterns = {blank(4, 4), blank(4, 4), blank(4, 4), blank(4, 4, true)};
  patterns[1].pixels[5] = 1;
  for (std::uint32_t x = 0; x < 4; ++x) patterns[2].pixels[4 + x] = 1;
  const std::uint32_t columns = 6, rows = 5;
  std::vector<std::uint32_t> values;
  for (std::uint32_t i = 0; i < columns * rows; ++i) values.push_back((i * 7 + i / 3) % 4);
  TestBitmap halftone = blank(24, 20);
  for (std::uint32_t m = 0; m < rows; ++m)
    for (std::uint32_t n = 0; n < columns; ++n) put_page(halftone, patterns[values[m * columns + n]], n * 4, m * 4, 0);
  const TestBitmap refined = touched(halftone, 5);
  Jbig2Bytes s = page_segment(28, 22);
  append(s, vorn_test::jbig2_segment_referring(1, 16, {}, vorn_test::pattern_dictionary_arith(patterns)));
  Jbig2Bytes region = vorn_test::jbig2_region_info(24, 20, 2, 1, 4);
  append(region, vorn_test::halftone_region_arith(columns, rows, 4, 4, values, 0));
  append(s, vorn_test::jbig2_segment_referring(2, 20, {1}, region));
  append(s, vorn_test::jbig2_segment_referring(3, 42, {2}, refinement_data(refined, halftone, 2, 1, 4, 0, true)));
  TestBitmap want = blank(28, 22);
  put_page(want, refined, 2, 1, 4);
  const auto got = decode_stream(s);
  ASSERT_TRUE(got);
  expect_same(*got, want);
}

// A striped page of unknown height grows with its stripes; a generic
// region of unknown data length ends at its end sequence and row count.
TEST(Jbig2Page, StripedPageAndUnknownLength) {
  const TestBitmap top = drawing(16, 6, 1), bottom = drawing(16, 5, 2);
  Jbig2Bytes info = vorn_test::jbig2_page_information(16, 0xFFFFFFFF, 0);
  info[17] = 0x80;  // striped, stripes of at most 8 rows
  info[18] = 8;
  Jbig2Bytes s = vorn_test::jbig2_segment_referring(0, 48, {}, info);
  append(s, vorn_test::jbig2_segment_referring(1, 38, {}, generic_data(top, 0, 0, 0)));
  Jbig2Bytes end = {0, 0, 0, 7};
  append(s, vorn_test::jbig2_segment_referring(2, 50, {}, end));
  // Region 3: its length field unknown, its height 0xFFFFFFFF, the row count
  // after the end sequence.
  Jbig2Bytes unknown = generic_data(bottom, 0, 8, 0);
  unknown[4] = unknown[5] = unknown[6] = unknown[7] = 0xFF;
  vorn_test::put_u32(unknown, bottom.height);
  Jbig2Bytes head = vorn_test::jbig2_segment_referring(3, 38, {}, {});
  head[head.size() - 4] = head[head.size() - 3] = head[head.size() - 2] = head[head.size() - 1] = 0xFF;
  append(s, head);
  append(s, unknown);
  append(s, vorn_test::jbig2_segment_referring(4, 50, {}, Jbig2Bytes{0, 0, 0, 12}));
  // And a refinement, so that the stream is this decoder's.
  append(s, vorn_test::jbig2_segment_referring(5, 42, {}, refinement_data(top, top, 0, 0, 4, 1, false)));
  TestBitmap want = blank(16, 13);
  put_page(want, top, 0, 0, 0);
  put_page(want, bottom, 0, 8, 0);
  const auto got = decode_stream(s);
  ASSERT_TRUE(got);
  expect_same(*got, want);
}

// A striped page of unknown height that its stripes grow, 800 pixels wide
// (100 bytes a row) in stripes of 8 rows, with a region refined at its top
// (so that it is this decoder's): within the memory budget it is made
// whole; past it, it is refused with the budget's message before any of it
// is made; a caller that shows 16 rows of it gets those alone.
// The rows grew in a vector that the budget did not see, twice the rows
// and both blocks at once while they moved: a page refused at 1 GiB held
// 2 GB.
TEST(Jbig2Page, PageGrownByItsStripesKeepsItsMemoryBudget) {
  const auto grown = [](std::uint32_t stripes) {
    Jbig2Bytes info = vorn_test::jbig2_page_information(800, 0xFFFFFFFF, 0);
    info[17] = 0x80;
    info[18] = 8;
    Jbig2Bytes s = vorn_test::jbig2_segment_referring(0, 48, {}, info);
    const TestBitmap top = drawing(16, 6, 1);
    append(s, vorn_test::jbig2_segment_referring(1, 38, {}, generic_data(top, 0, 0, 0)));
    append(s, vorn_test::jbig2_segment_referring(2, 42, {}, refinement_data(top, top, 0, 0, 4, 1, false)));
    for (std::uint32_t i = 0; i < stripes; ++i) {
      Jbig2Bytes end;
      vorn_test::put_u32(end, 8 * (i + 1) - 1);
      append(s, vorn_test::jbig2_segment_referring(3 + i, 50, {}, end));
    }
    return s;
  };
  constexpr std::size_t kBudget = std::size_t{1} << 20;
  constexpr std::uint64_t kWork = std::uint64_t{1} << 30;
  using vorn_codecs::image_codecs::decode_jbig2;
  const auto within = decode_jbig2(grown(1200), {}, kBudget, nullptr, kWork);  // 960,000 bytes
  ASSERT_TRUE(within) << within.error();
  EXPECT_EQ(within->height, 9600u);
  EXPECT_EQ(within->rows.size(), 9600u * 100u);
  const auto past = decode_jbig2(grown(1400), {}, kBudget, nullptr, kWork);  // 1,120,000 bytes
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error(), "the decode needs more than its memory budget of 1048576 bytes");
  const auto shown = decode_jbig2(grown(1400), {}, kBudget, nullptr, kWork, 1600);
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(shown->height, 16u);
  EXPECT_EQ(shown->rows.size(), 1600u);
}

// Segments this decoder passes over leave the page as the others made it,
// with a warning naming the first; a budget that runs out ends the decode
// with a message naming it.
TEST(Jbig2Page, DamageAndBudgets) {
  const TestBitmap base = drawing(16, 8, 1);
  Jbig2Bytes good = page_segment(16, 8);
  append(good, vorn_test::jbig2_segment_referring(1, 38, {}, generic_data(base, 0, 0, 0)));
  append(good, vorn_test::jbig2_segment_referring(2, 0, {}, vorn_test::symbol_dictionary_arith({base}, 0)));
  const auto with = [&](const Jbig2Bytes& more) {
    Jbig2Bytes s = good;
    append(s, more);
    return s;
  };
  enum class Ends { Warning, BudgetFailure, Either };
  struct Case {
    const char* name;
    Jbig2Bytes stream;
    Ends ends;
    const char* warning = "";
  };
  // Text regions of four billion instances over symbol 0 of dictionary 2,
  // from a few bytes of data, arithmetic and Huffman-coded.
  Jbig2Bytes many_instances = vorn_test::jbig2_region_info(16, 8, 0, 0, 0);
  append(many_instances, Jbig2Bytes{0x00, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0});
  Jbig2Bytes many_huffman = vorn_test::jbig2_region_info(16, 8, 0, 0, 0);
  append(many_huffman, Jbig2Bytes{0x00, 0x11, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // Regions of more pixels than the work budget, and far more than the
  // memory budget.
  Jbig2Bytes wide = vorn_test::jbig2_region_info(6000, 5000, 0, 0, 0);
  append(wide, Jbig2Bytes{0, 3, 0xFF, 0xFD, 0xFF, 2, 0xFE, 0xFE, 0xFE});
  Jbig2Bytes huge = vorn_test::jbig2_region_info(0xFFFFFFF0, 0xFFFFFFF0, 0, 0, 0);
  append(huge, Jbig2Bytes{0, 3, 0xFF, 0xFD, 0xFF, 2, 0xFE, 0xFE, 0xFE});
  const Jbig2Bytes many_patterns = {0, 1, 8, 0xFF, 0xFF, 0xFF, 0xF0, 1, 2, 3};
  const Jbig2Bytes many_symbols = {0, 0, 3, 0xFF, 0xFD, 0xFF, 2, 0xFE, 0xFE, 0xFE,
                                   0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 5};
  // A halftone region of 2^56 grid cells over a dictionary of two patterns.
  Jbig2Bytes huge_grid = vorn_test::jbig2_region_info(16, 8, 0, 0, 0);
  append(huge_grid, Jbig2Bytes{0, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0,
                               1, 2, 3});
  Jbig2Bytes grid = vorn_test::jbig2_segment_referring(4, 16, {}, vorn_test::pattern_dictionary_arith({base, base}));
  append(grid, vorn_test::jbig2_segment_referring(5, 22, {4}, huge_grid));
  const Case cases[] = {
      {"a refinement of a segment the data does not hold",
       with(vorn_test::jbig2_segment_referring(3, 42, {9}, refinement_data(base, base, 0, 0, 4, 0, false))),
       Ends::Warning, "segment 3: refers to segment 9, which is not an intermediate region"},
      {"an unknown segment type", with(vorn_test::jbig2_segment_referring(3, 41, {}, Jbig2Bytes{1, 2, 3})),
       Ends::Warning, "segment 3: unknown segment type 41"},
      {"a region that refers to a region", with(vorn_test::jbig2_segment_referring(3, 6, {1}, many_instances)),
       Ends::Warning, "segment 3: refers to segment 1, which is not a dictionary or table"},
      {"arithmetic text of four billion instances", with(vorn_test::jbig2_segment_referring(3, 6, {2}, many_instances)),
       Ends::Either},
      {"Huffman text of four billion instances", with(vorn_test::jbig2_segment_referring(3, 6, {2}, many_huffman)),
       Ends::Either},
      {"a region of more pixels than the work budget", with(vorn_test::jbig2_segment_referring(3, 38, {}, wide)),
       Ends::BudgetFailure},
      {"a region far larger than the memory budget", with(vorn_test::jbig2_segment_referring(3, 38, {}, huge)),
       Ends::BudgetFailure},
      {"a pattern dictionary of four billion patterns",
       with(vorn_test::jbig2_segment_referring(3, 16, {}, many_patterns)), Ends::BudgetFailure},
      {"a symbol dictionary of four billion symbols",
       with(vorn_test::jbig2_segment_referring(3, 0, {}, many_symbols)), Ends::BudgetFailure},
      {"a halftone grid of 2^56 cells", with(grid), Ends::BudgetFailure},
      {"a header cut short", with(Jbig2Bytes{0, 0, 0, 3, 42, 0xE0, 0xFF}), Ends::Warning, "segment header at byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Jbig2Bytes s = c.stream;
    // A refinement anywhere makes the stream this decoder's.
    append(s, vorn_test::jbig2_segment_referring(20, 43, {}, refinement_data(base, base, 0, 0, 4, 1, false)));
    auto page = jbig2::decode_page(s, {}, std::size_t(1) << 22);
    if (c.ends == Ends::BudgetFailure || (c.ends == Ends::Either && !page)) {
      ASSERT_FALSE(page);
      EXPECT_NE(page.error().find("budget"), std::string::npos) << page.error();
      continue;
    }
    ASSERT_TRUE(page) << page.error();
    if (c.ends == Ends::Warning) {
      EXPECT_EQ(page->warning.rfind(c.warning, 0), 0u) << page->warning;
    } else {
      EXPECT_FALSE(page->warning.empty());
    }
  }
}

// Every prefix of a stream that uses each kind of segment decodes to a
// page or an error, quickly and without fault.
TEST(Jbig2Page, EveryPrefixOfAStream) {
  const auto g = glyphs();
  const auto in = glyph_line(g);
  std::vector<TestBitmap> patterns = {blank(4, 4), blank(4, 4, true)};
  Jbig2Bytes s = page_segment(32, 24);
  append(s, vorn_test::jbig2_segment_referring(1, 0, {}, vorn_test::symbol_dictionary_huffman(g)));
  Jbig2Bytes text = vorn_test::jbig2_region_info(26, 18, 3, 2, 0);
  append(text, vorn_test::text_region_huffman(g, in, true, 2));
  append(s, vorn_test::jbig2_segment_referring(2, 4, {1}, text));
  const TestBitmap region_bitmap = glyph_region(g, in, 26, 18);
  append(s, vorn_test::jbig2_segment_referring(
                3, 42, {2}, refinement_data(touched(region_bitmap, 9), region_bitmap, 3, 2, 3, 0, true)));
  append(s, vorn_test::jbig2_segment_referring(4, 16, {}, vorn_test::pattern_dictionary_arith(patterns)));
  Jbig2Bytes region = vorn_test::jbig2_region_info(8, 8, 20, 10, 2);
  append(region, vorn_test::halftone_region_arith(2, 2, 4, 2, {0, 1, 1, 0}, 0));
  append(s, vorn_test::jbig2_segment_referring(5, 22, {4}, region));
  ASSERT_TRUE(decode_stream(s));
  for (std::size_t n = 0; n < s.size(); ++n) {
    const Jbig2Bytes part(s.begin(), s.begin() + std::ptrdiff_t(n));
    (void)jbig2::decode_page(part, {}, std::size_t(1) << 22);
    (void)vorn_codecs::image_codecs::decode_jbig2(part, {}, std::size_t(1) << 22);
  }
}

// ---------------------------------------------------------------------------
// Which decoder takes a stream

// The page of the library's decode (0 black, the bits after a row's last
// pixel 1) as the test's bitmap.
std::optional<TestBitmap> library_page(const Jbig2Bytes& data, const Jbig2Bytes& globals) {
  auto page = vorn_codecs::image_codecs::decode_jbig2(data, globals, kMemory);
  EXPECT_TRUE(page) << page.error();
  if (!page) return std::nullopt;
  EXPECT_EQ(page->warning, "");
  TestBitmap t{page->width, page->height, {}};
  const std::size_t stride = (page->width + 7) / 8;
  for (std::uint32_t y = 0; y < page->height; ++y)
    for (std::uint32_t x = 0; x < page->width; ++x)
      t.pixels.push_back(((page->rows[y * stride + x / 8] >> (7 - x % 8)) & 1) ^ 1);
  return t;
}

// A symbol dictionary of one symbol whose data, after its height and
// width, is whatever follows: the generic region procedure decodes the
// symbol from the end of the data on.
Jbig2Bytes dictionary_of_one(std::int64_t height, std::int64_t width) {
  Jbig2Bytes d = {0x00, 0x00, 3, 0xFF, 0xFD, 0xFF, 2, 0xFE, 0xFE, 0xFE};
  vorn_test::put_u32(d, 1);
  vorn_test::put_u32(d, 1);
  MqEncoder e;
  std::array<std::uint8_t, 512> iadh{}, iadw{};
  vorn_test::encode_integer(e, iadh, height);
  vorn_test::encode_integer(e, iadw, width);
  append(d, e.finish());
  return d;
}

// Streams that hold nothing the library does not decode, whose work is
// well within the budget: the library takes them, and gives the page the
// program's own decoder gives.
TEST(Jbig2DecoderChoice, OrdinaryStreamsGoToTheLibrary) {
  const auto g = glyphs();
  std::vector<vorn_test::TextInstance> line = {{0, 1, 0, {}}, {1, 7, 0, {}}, {2, 13, 0, {}}, {3, 2, 9, {}},
                                               {0, 12, 9, {}}, {2, 18, 9, {}}};
  struct Case {
    const char* name;
    Jbig2Bytes data;
    Jbig2Bytes globals;
  };
  std::vector<Case> cases;
  {
    Case c{"a generic region", page_segment(60, 40), {}};
    append(c.data, vorn_test::jbig2_segment_referring(1, 38, {}, generic_data(drawing(50, 33, 1), 4, 3, 0)));
    cases.push_back(std::move(c));
  }
  {
    Case c{"a text region over an arithmetic-coded dictionary", page_segment(32, 24), {}};
    append(c.data, vorn_test::jbig2_segment_referring(1, 0, {}, vorn_test::symbol_dictionary_arith(g, 0)));
    Jbig2Bytes text = vorn_test::jbig2_region_info(26, 18, 3, 2, 0);
    append(text, vorn_test::text_region_arith(g, line, false, 0, 0));
    append(c.data, vorn_test::jbig2_segment_referring(2, 6, {1}, text));
    cases.push_back(std::move(c));
  }
  {
    Case c{"a Huffman-coded text region over a dictionary in the globals", page_segment(32, 24),
           vorn_test::jbig2_segment_referring(1, 0, {}, vorn_test::symbol_dictionary_huffman(g), 0)};
    Jbig2Bytes text = vorn_test::jbig2_region_info(26, 18, 3, 2, 2);
    append(text, vorn_test::text_region_huffman(g, line, false, 2));
    append(c.data, vorn_test::jbig2_segment_referring(2, 6, {1}, text));
    cases.push_back(std::move(c));
  }
  {
    const std::vector<TestBitmap> patterns = {blank(4, 4), drawing(4, 4, 1), drawing(4, 4, 2), blank(4, 4, true)};
    std::vector<std::uint32_t> values;
    for (std::uint32_t i = 0; i < 30; ++i) values.push_back((i * 7 + i / 3) % 4);
    Case c{"a halftone region", page_segment(28, 22), {}};
    append(c.data, vorn_test::jbig2_segment_referring(1, 16, {}, vorn_test::pattern_dictionary_arith(patterns)));
    Jbig2Bytes region = vorn_test::jbig2_region_info(24, 20, 2, 1, 0);
    append(region, vorn_test::halftone_region_arith(6, 5, 4, 4, values, 0));
    append(c.data, vorn_test::jbig2_segment_referring(2, 22, {1}, region));
    cases.push_back(std::move(c));
  }
  {
    // Its rows are copied out of the library's page at once.
    Case c{"a page five pixels wide and 100,000 rows tall", page_segment(5, 100000), {}};
    append(c.data, vorn_test::jbig2_segment_referring(1, 38, {}, generic_data(drawing(5, 7, 2), 0, 99990, 0)));
    cases.push_back(std::move(c));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(jbig2::choose_decoder(c.data, c.globals, kMemory), vorn_codecs::Jbig2Decoder::Library);
    EXPECT_FALSE(jbig2::decode_if_own(c.data, c.globals, kMemory));
    const auto own = decode_stream(c.data, c.globals);
    const auto library = library_page(c.data, c.globals);
    ASSERT_TRUE(own && library);
    EXPECT_NE(std::count(own->pixels.begin(), own->pixels.end(), 1), 0);
    expect_same(*library, *own);
  }
}

// Streams without refinement that ask for more work than the budget, or
// whose work another decoder would not bound: the program's own decoder
// takes them, and ends them with its budget's message, passes over what
// it cannot decode, or decodes the page when its own work fits.
TEST(Jbig2DecoderChoice, StreamsThatAskTooMuchGoToTheOwnDecoder) {
  // A work budget of 2^24 decoded pixels.
  constexpr std::size_t kSmall = std::size_t(1) << 22;
  const TestBitmap base = drawing(16, 8, 1);
  const auto with = [&](const Jbig2Bytes& more) {
    Jbig2Bytes s = page_segment(16, 8);
    append(s, vorn_test::jbig2_segment_referring(1, 38, {}, generic_data(base, 0, 0, 0)));
    append(s, more);
    return s;
  };
  enum class Ends { BudgetFailure, Warning, Page };
  struct Case {
    const char* name;
    Jbig2Bytes data;
    Ends ends;
    const char* warning = "";
    const char* budget = "work budget";  // the one a failure names
  };
  std::vector<Case> cases;
  {
    // Four billion instances from a few bytes: each one a few dozen
    // arithmetic decisions, minutes of work.
    Jbig2Bytes text = vorn_test::jbig2_region_info(16, 8, 0, 0, 0);
    append(text, Jbig2Bytes{0x00, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0});
    Jbig2Bytes more = vorn_test::jbig2_segment_referring(2, 0, {}, vorn_test::symbol_dictionary_arith({base}, 0));
    append(more, vorn_test::jbig2_segment_referring(3, 6, {2}, text));
    cases.push_back({"a text region of four billion instances", with(more), Ends::BudgetFailure});
    Jbig2Bytes huffman = vorn_test::jbig2_region_info(16, 8, 0, 0, 0);
    append(huffman, Jbig2Bytes{0x00, 0x01, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    more = vorn_test::jbig2_segment_referring(2, 0, {}, vorn_test::symbol_dictionary_huffman({base}));
    append(more, vorn_test::jbig2_segment_referring(3, 6, {2}, huffman));
    cases.push_back({"a Huffman-coded text region of four billion instances", with(more), Ends::BudgetFailure});
    // The same text region last, its data length unknown: the library
    // decodes it from the rest of the data when it completes the page.
    more = vorn_test::jbig2_segment_referring(2, 0, {}, vorn_test::symbol_dictionary_arith({base}, 0));
    Jbig2Bytes unknown = vorn_test::jbig2_segment_referring(3, 6, {2}, text);
    std::fill_n(unknown.begin() + 8, 4, std::uint8_t{0xFF});
    append(more, unknown);
    cases.push_back({"a last text region of unknown length and four billion instances", with(more),
                     Ends::BudgetFailure});
  }
  {
    // One symbol of 256 x 256 placed 2,000 times onto a region of its
    // size: each placing a pass over its rows.
    const TestBitmap big = drawing(256, 256, 3);
    const std::vector<vorn_test::TextInstance> same(2000, vorn_test::TextInstance{0, 0, 0, {}});
    Jbig2Bytes s = page_segment(256, 256);
    append(s, vorn_test::jbig2_segment_referring(1, 0, {}, vorn_test::symbol_dictionary_arith({big}, 0)));
    Jbig2Bytes text = vorn_test::jbig2_region_info(256, 256, 0, 0, 2);
    append(text, vorn_test::text_region_arith({big}, same, false, 0, 2));
    append(s, vorn_test::jbig2_segment_referring(2, 6, {1}, text));
    cases.push_back({"a large symbol placed many times", s, Ends::BudgetFailure});
  }
  {
    // Height classes without symbols, the last of them coded and then
    // more without end from the data's end on.
    Jbig2Bytes d = {0x00, 0x00, 3, 0xFF, 0xFD, 0xFF, 2, 0xFE, 0xFE, 0xFE};
    vorn_test::put_u32(d, 1);
    vorn_test::put_u32(d, 1);
    MqEncoder e;
    std::array<std::uint8_t, 512> iadh{}, iadw{};
    for (int i = 0; i < 1000; ++i) {
      vorn_test::encode_integer(e, iadh, 0);
      vorn_test::encode_integer(e, iadw, std::nullopt);
    }
    append(d, e.finish());
    cases.push_back(
        {"a dictionary of endless empty height classes", with(vorn_test::jbig2_segment_referring(2, 0, {}, d)),
         Ends::BudgetFailure});
  }
  cases.push_back({"a dictionary whose one symbol runs on past its height class",
                   with(vorn_test::jbig2_segment_referring(2, 0, {}, dictionary_of_one(40, 40))), Ends::Warning,
                   "segment 2: more symbols than the dictionary says it holds"});
  {
    Jbig2Bytes wide = vorn_test::jbig2_region_info(6000, 5000, 0, 0, 0);
    append(wide, Jbig2Bytes{0, 3, 0xFF, 0xFD, 0xFF, 2, 0xFE, 0xFE, 0xFE});
    cases.push_back({"a generic region of more pixels than the budget",
                     with(vorn_test::jbig2_segment_referring(2, 38, {}, wide)), Ends::BudgetFailure});
    // Its data length unknown and its end sequence missing.
    Jbig2Bytes unknown = vorn_test::jbig2_segment_referring(2, 38, {}, wide);
    std::fill_n(unknown.begin() + 7, 4, std::uint8_t{0xFF});
    cases.push_back({"a generic region past the budget of unknown length without its end", with(unknown),
                     Ends::BudgetFailure});
    // The same on a second page, which only the library would decode.
    Jbig2Bytes second = vorn_test::jbig2_segment_referring(2, 49, {}, {});
    append(second, vorn_test::jbig2_segment_referring(3, 48, {}, vorn_test::jbig2_page_information(16, 8, 0), 2));
    append(second, vorn_test::jbig2_segment_referring(4, 38, {}, wide, 2));
    cases.push_back({"a region past the budget on a second page", with(second), Ends::Page});
  }
  {
    Jbig2Bytes grid = vorn_test::jbig2_region_info(16, 8, 0, 0, 0);
    append(grid, Jbig2Bytes{0, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0});
    Jbig2Bytes more =
        vorn_test::jbig2_segment_referring(2, 16, {}, vorn_test::pattern_dictionary_arith({base, base}));
    append(more, vorn_test::jbig2_segment_referring(3, 22, {2}, grid));
    cases.push_back({"a halftone grid of 2^56 cells", with(more), Ends::BudgetFailure});
    cases.push_back({"a pattern dictionary of four billion patterns",
                     with(vorn_test::jbig2_segment_referring(
                         2, 16, {}, Jbig2Bytes{0, 1, 8, 0xFF, 0xFF, 0xFF, 0xF0, 1, 2, 3})),
                     Ends::BudgetFailure});
    cases.push_back({"a pattern dictionary wider than a bitmap can be",
                     with(vorn_test::jbig2_segment_referring(
                         2, 16, {}, Jbig2Bytes{0, 8, 8, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3})),
                     Ends::Warning, "segment 2: patterns of a size out of range"});
  }
  {
    // A page of unknown height whose stripe ends far down.
    Jbig2Bytes info = vorn_test::jbig2_page_information(6000, 0xFFFFFFFF, 0);
    info[17] = 0x80;
    Jbig2Bytes s = vorn_test::jbig2_segment_referring(0, 48, {}, info);
    append(s, vorn_test::jbig2_segment_referring(1, 50, {}, Jbig2Bytes{0xFF, 0xFF, 0xFF, 0xF0}));
    // Its rows are refused before they are made.
    cases.push_back({"a stripe that ends past the budget", s, Ends::BudgetFailure, "", "memory budget"});
  }
  {
    // A dictionary that says it goes on with the contexts of one it does
    // not refer to: another decoder may read its data otherwise.
    Jbig2Bytes d = vorn_test::symbol_dictionary_arith({base}, 0);
    d[0] |= 0x01;  // bitmap coding context used
    cases.push_back({"a dictionary going on with contexts it lacks",
                     with(vorn_test::jbig2_segment_referring(2, 0, {}, d)), Ends::Page});
  }
  {
    // A dictionary with a symbol too large to place often, and a text
    // region placing the small one: the work of the page fits.
    const TestBitmap big = drawing(512, 512, 2);
    const std::vector<vorn_test::TextInstance> many(1000, vorn_test::TextInstance{0, 0, 0, {}});
    Jbig2Bytes s = page_segment(16, 8);
    append(s, vorn_test::jbig2_segment_referring(1, 0, {}, vorn_test::symbol_dictionary_arith({base, big}, 0)));
    Jbig2Bytes text = vorn_test::jbig2_region_info(16, 8, 0, 0, 0);
    append(text, vorn_test::text_region_arith({base, big}, many, false, 0, 0));
    append(s, vorn_test::jbig2_segment_referring(2, 6, {1}, text));
    cases.push_back({"a large symbol never placed", s, Ends::Page});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The library would spend minutes on some of them.
    ASSERT_EQ(jbig2::choose_decoder(c.data, {}, kSmall), vorn_codecs::Jbig2Decoder::Own);
    const auto got = vorn_codecs::image_codecs::decode_jbig2(c.data, {}, kSmall);
    if (c.ends == Ends::BudgetFailure) {
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().find(c.budget), std::string::npos) << got.error();
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->warning.rfind(c.warning, 0), 0u) << got->warning;
    if (c.ends == Ends::Page) {
      EXPECT_EQ(got->warning, "");
    }
    // The decode that went on from the choice's dictionaries gives the
    // page a decode of its own gives.
    const auto alone = jbig2::decode_page(c.data, {}, kSmall);
    ASSERT_TRUE(alone) << alone.error();
    ASSERT_EQ(got->width, alone->width);
    ASSERT_EQ(got->height, alone->height);
    std::vector<std::uint8_t> inverted = alone->rows;
    for (std::uint8_t& b : inverted) b = std::uint8_t(~b);
    if (alone->width % 8 != 0)
      for (std::size_t i = (alone->width + 7) / 8 - 1; i < inverted.size(); i += (alone->width + 7) / 8)
        inverted[i] |= std::uint8_t(0xFF >> (alone->width % 8));
    EXPECT_EQ(got->rows, inverted);
  }
}

// A generic region of more than 2^28 pixels goes to the program's own
// decoder, which a caller that stops waiting can stop between rows: the
// library decodes a region in one call (a region of 45000 x 45000 pixels
// from 40 bytes, ten seconds). Regions as large as that and smaller, in
// each coding, stay the library's.
TEST(Jbig2DecoderChoice, RegionsTooLargeForOneCallGoToTheOwnDecoder) {
  constexpr std::size_t kFull = std::size_t(1) << 30;
  struct Case {
    std::uint32_t width, height;
    std::uint8_t flags;  // MMR, template, typical prediction
    vorn_codecs::Jbig2Decoder decoder;
  };
  const Case cases[] = {
      {16384, 16384, 0, vorn_codecs::Jbig2Decoder::Library},
      {16385, 16384, 0, vorn_codecs::Jbig2Decoder::Own},
      {1, (1u << 28) + 1, 0x08, vorn_codecs::Jbig2Decoder::Own},
      {45000, 45000, 0x02, vorn_codecs::Jbig2Decoder::Own},
      {45000, 45000, 0x01, vorn_codecs::Jbig2Decoder::Own},
      {20000, 10000, 0x01, vorn_codecs::Jbig2Decoder::Library},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " flags " + std::to_string(c.flags));
    Jbig2Bytes s = page_segment(c.width, c.height);
    Jbig2Bytes region = vorn_test::jbig2_region_info(c.width, c.height, 0, 0, 0);
    region.push_back(c.flags);
    if (!(c.flags & 1)) append(region, (c.flags & 6) == 0 ? Jbig2Bytes{3, 0xFF, 0xFD, 0xFF, 2, 0xFE, 0xFE, 0xFE}
                                                          : Jbig2Bytes{3, 0xFF});
    append(region, Jbig2Bytes{0x12, 0x34, 0x56, 0x78, 0xFF, 0xAC});
    append(s, vorn_test::jbig2_segment_referring(1, 38, {}, region));
    EXPECT_EQ(jbig2::choose_decoder(s, {}, kFull), c.decoder);
  }
}

// A decode told to stop ends with the stop's message, from either decoder,
// whether the flag was set before it began or while it runs: a decode
// nobody waits for gives back its thread and memory at once.
TEST(Jbig2Stop, ADecodeToldToStopEndsWithinAFewRows) {
  constexpr std::size_t kFull = std::size_t(1) << 30;
  // 4,000 regions of a million pixels each, coded by their headers alone
  // (the decoder reads on past the end of the data): the own decoder's
  // whole work budget, half a minute's work from 100 KiB.
  Jbig2Bytes busy = page_segment(1024, 1024);
  Jbig2Bytes region = vorn_test::jbig2_region_info(1024, 1024, 0, 0, 0);
  append(region, Jbig2Bytes{0, 3, 0xFF, 0xFD, 0xFF, 2, 0xFE, 0xFE, 0xFE});
  for (std::uint32_t i = 1; i <= 4000; ++i) append(busy, vorn_test::jbig2_segment_referring(i, 38, {}, region));
  ASSERT_EQ(jbig2::choose_decoder(busy, {}, kFull), vorn_codecs::Jbig2Decoder::Own);
  Jbig2Bytes ordinary = page_segment(60, 40);
  append(ordinary, vorn_test::jbig2_segment_referring(1, 38, {}, generic_data(drawing(50, 33, 1), 4, 3, 0)));
  ASSERT_EQ(jbig2::choose_decoder(ordinary, {}, kFull), vorn_codecs::Jbig2Decoder::Library);
  ASSERT_TRUE(vorn_codecs::image_codecs::decode_jbig2(ordinary, {}, kFull));

  const std::atomic<bool> stopped{true};
  const std::string message(jbig2::kStoppedMessage);
  struct Case {
    const char* name;
    const Jbig2Bytes& data;
  };
  for (const Case& c : {Case{"the library's stream", ordinary}, Case{"the own decoder's stream", busy}}) {
    SCOPED_TRACE(c.name);
    const auto got = vorn_codecs::image_codecs::decode_jbig2(c.data, {}, kFull, &stopped);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), message);
    const auto page = jbig2::decode_page(c.data, {}, kFull, &stopped);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error(), message);
  }
  // Set while the decode is at work, long before its budget runs out.
  std::atomic<bool> stop{false};
  std::thread later([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop.store(true);
  });
  const auto got = vorn_codecs::image_codecs::decode_jbig2(busy, {}, kFull, &stop);
  later.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), message);
}

}  // namespace
