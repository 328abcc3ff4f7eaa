#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "codecs/ccitt_fax.h"
#include "codecs/ccitt_fax_codes.h"
#include "codecs/fax_test_encoder.h"

using vorn_codecs::CcittLineSink;
using vorn_codecs::CcittMode;
using vorn_codecs::CcittParams;
using vorn_codecs::CcittStatus;
namespace fax = vorn_codecs::ccitt_fax;
namespace codes = vorn_codecs::ccitt_fax::codes;
using vorn_test::bits_to_bytes;
using vorn_test::FaxEncodeOptions;
using vorn_test::FaxImage;
using vorn_test::image_from_text;
using vorn_test::pack_image;

namespace {

using Bytes = std::vector<uint8_t>;

CcittParams params(int k, uint32_t columns) {
  CcittParams p;
  p.k = k;
  p.columns = columns;
  return p;
}

// Prefix-free, and the codes fill the whole code space except what starts
// with `free_zeros` zero bits (Kraft sum exactly 1 - 2^-free_zeros).
void expect_complete_prefix_code(const std::vector<std::string>& list, int free_zeros) {
  std::set<std::string> seen;
  double kraft = 0;
  for (const auto& c : list) {
    EXPECT_TRUE(seen.insert(c).second) << "duplicate " << c;
    kraft += std::ldexp(1.0, -int(c.size()));
    EXPECT_NE(c.substr(0, free_zeros), std::string(free_zeros, '0')) << c;
  }
  for (const auto& a : list) {
    for (const auto& b : list) {
      if (a != b) {
        EXPECT_NE(b.rfind(a, 0), 0u) << a << " is a prefix of " << b;
      }
    }
  }
  EXPECT_DOUBLE_EQ(kraft, 1.0 - std::ldexp(1.0, -free_zeros));
}

std::vector<std::string> run_code_list(std::span<const codes::RunCode> own) {
  std::vector<std::string> out;
  std::set<int> runs;
  for (const auto& c : own) {
    out.push_back(c.bits);
    runs.insert(c.run);
  }
  for (const auto& c : codes::shared_makeup_codes()) out.push_back(c.bits);
  for (int r = 0; r < 64; ++r) EXPECT_TRUE(runs.count(r)) << "terminating " << r;
  for (int r = 64; r <= 1728; r += 64) EXPECT_TRUE(runs.count(r)) << "make-up " << r;
  return out;
}

struct Collect : CcittLineSink {
  std::vector<std::vector<uint32_t>> rows;
  size_t stop_after = SIZE_MAX;
  bool line(std::span<const uint32_t> c) override {
    rows.emplace_back(c.begin(), c.end());
    return rows.size() < stop_after;
  }
};

FaxImage random_image(uint32_t columns, size_t rows, unsigned seed, int density) {
  // Runs of random length so that the two-dimensional modes see both small
  // shifts and unrelated rows.
  std::mt19937 rng(seed);
  FaxImage img;
  std::vector<uint8_t> prev(columns, 0);
  for (size_t r = 0; r < rows; ++r) {
    std::vector<uint8_t> row(columns);
    if (r > 0 && rng() % 3 != 0) {
      row = prev;  // a near copy of the row above
      for (int i = 0; i < 3; ++i) {
        uint32_t x = rng() % columns;
        row[x] ^= 1;
      }
    } else {
      uint8_t colour = 0;
      for (uint32_t x = 0; x < columns;) {
        uint32_t len = 1 + rng() % uint32_t(density);
        for (uint32_t i = 0; i < len && x < columns; ++i) row[x++] = colour;
        colour ^= 1;
      }
    }
    img.push_back(row);
    prev = row;
  }
  return img;
}

}  // namespace

TEST(CcittFax, CodeTablesAreCompletePrefixCodes) {
  expect_complete_prefix_code(run_code_list(codes::white_codes()), 8);
  expect_complete_prefix_code(run_code_list(codes::black_codes()), 8);
  std::vector<std::string> modes;
  for (const auto& m : codes::mode_codes()) modes.push_back(m.bits);
  expect_complete_prefix_code(modes, 7);
}

TEST(CcittFax, Group4ThreeWhiteRows) {
  const Bytes data = bits_to_bytes("1 1 1");  // three vertical-0 codes
  CcittParams p = params(-1, 8);
  EXPECT_EQ(fax::decode_filter_data(data, p), (Bytes{0xFF, 0xFF, 0xFF}));
  p.black_is_1 = true;
  EXPECT_EQ(fax::decode_filter_data(data, p), (Bytes{0x00, 0x00, 0x00}));
  // The filter takes Columns modulo 65536.
  p.columns = 65536 + 8;
  EXPECT_EQ(fax::decode_filter_data(data, p), (Bytes{0x00, 0x00, 0x00}));
  // With the end-of-block mark and trailing bytes after it.
  Bytes eofb = bits_to_bytes("111 000000000001 000000000001 1111 1111");
  auto r = fax::decode_packed(eofb, params(-1, 8), CcittMode::Strict);
  EXPECT_EQ(r.data, (Bytes{0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(r.status, CcittStatus::EndOfBlock);
}

// K 0 without end-of-line codes: rows are found by counting Columns.
TEST(CcittFax, Group3OneDimensionalByColumns) {
  // white 8 | white 0, black 4, white 4 | white 2, black 6
  const Bytes data = bits_to_bytes("10011  00110101 011 1011  0111 0010");
  auto r = fax::decode_packed(data, params(0, 8), CcittMode::Strict);
  EXPECT_EQ(r.data, (Bytes{0xFF, 0x0F, 0xC0}));
  EXPECT_EQ(r.rows, 3u);
  EXPECT_EQ(r.status, CcittStatus::EndOfData);
}

TEST(CcittFax, RowPaddingIsWhite) {
  FaxImage img = image_from_text({"#.........", "........##"});
  Bytes data = vorn_test::fax_encode(img, {.k = -1, .columns = 10});
  CcittParams p = params(-1, 10);
  EXPECT_EQ(fax::decode_filter_data(data, p), (Bytes{0x7F, 0xFF, 0xFF, 0x3F}));
  p.black_is_1 = true;
  EXPECT_EQ(fax::decode_filter_data(data, p), (Bytes{0x80, 0x00, 0x00, 0xC0}));
}

// Every coding and framing the decoder accepts, over images that exercise
// pass, horizontal and all vertical modes and runs longer than 2560.
TEST(CcittFax, RoundTripsAcrossCodingsAndFraming) {
  struct Img {
    uint32_t columns;
    FaxImage rows;
  };
  std::vector<Img> images = {
      {1, random_image(1, 9, 1, 2)},
      {13, random_image(13, 20, 2, 3)},
      {200, random_image(200, 40, 3, 12)},
      {6000, random_image(6000, 6, 4, 3000)},
      {64, FaxImage(5, std::vector<uint8_t>(64, 1))},  // all black
  };
  for (const Img& im : images) {
    const Bytes expect = pack_image(im.rows, im.columns);
    for (int k : {-1, 0, 1, 3}) {
      for (bool eol : {false, true}) {
        for (bool align : {false, true}) {
          for (bool eob : {false, true}) {
            if (k < 0 && eol) continue;
            SCOPED_TRACE(testing::Message() << "columns " << im.columns << " K " << k << " eol "
                                            << eol << " align " << align << " eob " << eob);
            FaxEncodeOptions o{.k = k, .columns = im.columns, .end_of_line = eol,
                               .byte_align = align, .end_of_block = eob};
            Bytes data = vorn_test::fax_encode(im.rows, o);
            CcittParams p = params(k, im.columns);
            p.end_of_line = eol;
            p.encoded_byte_align = align;
            for (CcittMode mode : {CcittMode::Strict, CcittMode::Tolerant}) {
              auto r = fax::decode_packed(data, p, mode);
              EXPECT_EQ(r.data, expect);
              EXPECT_EQ(r.rows, im.rows.size());
              EXPECT_EQ(r.status, eob ? CcittStatus::EndOfBlock : CcittStatus::EndOfData)
                  << r.message;
            }
          }
        }
      }
    }
  }
}

TEST(CcittFax, ChangesReachTheSink) {
  FaxImage img = image_from_text({"..##....", "########", "#......."});
  Bytes data = vorn_test::fax_encode(img, {.k = -1, .columns = 8});
  Collect c;
  auto o = fax::decode(data, params(-1, 8), CcittMode::Strict, c);
  EXPECT_EQ(o.rows, 3u);
  ASSERT_EQ(c.rows.size(), 3u);
  EXPECT_EQ(c.rows[0], (std::vector<uint32_t>{2, 4}));
  EXPECT_EQ(c.rows[1], (std::vector<uint32_t>{0}));
  EXPECT_EQ(c.rows[2], (std::vector<uint32_t>{0, 1}));
  // The sink can stop decoding.
  Collect one;
  one.stop_after = 1;
  o = fax::decode(data, params(-1, 8), CcittMode::Strict, one);
  EXPECT_EQ(o.status, CcittStatus::Stopped);
  EXPECT_EQ(one.rows.size(), 1u);
}

// The filter's Rows ends the rows only with EndOfBlock false; with
// EndOfBlock (the default) it is a hint, and every row up to the end mark
// or the end of the data is kept, in every coding. The decoder itself, as
// the PDF reader runs it, still stops at the rows it is given.
TEST(CcittFax, RowsAndEndOfBlockPolicy) {
  const FaxImage img = image_from_text({"#.......", ".#......", "..#....."});
  struct Case {
    int32_t k;
    bool end_of_block;
    uint32_t rows;
    size_t expected_rows;
  };
  const Case cases[] = {
      {0, false, 2, 2},  {0, true, 2, 3},  {0, false, 0, 3},  {-1, false, 2, 2}, {-1, true, 2, 3},
      {-1, false, 0, 3}, {-1, true, 5, 3}, {4, false, 2, 2},  {4, true, 2, 3},   {-1, false, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "K " << c.k << " EndOfBlock " << c.end_of_block << " Rows " << c.rows);
    for (const bool marked : {false, true}) {
      const Bytes data = vorn_test::fax_encode(img, {.k = c.k, .columns = 8, .end_of_block = marked});
      CcittParams p = params(c.k, 8);
      p.rows = c.rows;
      p.end_of_block = c.end_of_block;
      const Bytes got = fax::decode_filter_data(data, p);
      const Bytes all = pack_image(img, 8);
      EXPECT_EQ(got, Bytes(all.begin(), all.begin() + std::ptrdiff_t(c.expected_rows)));
      if (c.rows == 0 || c.rows >= img.size()) continue;
      for (const CcittMode mode : {CcittMode::Strict, CcittMode::Tolerant}) {
        const auto r = fax::decode_packed(data, p, mode);
        EXPECT_EQ(r.rows, c.rows);
        EXPECT_EQ(r.status, CcittStatus::RowLimit);
      }
    }
  }
  // Three white rows of Group 4 and the end mark, with Rows 2.
  CcittParams p = params(-1, 8);
  p.rows = 2;
  EXPECT_EQ(fax::decode_filter_data(Bytes{0xE0, 0x02, 0x00, 0x20}, p), (Bytes{0xFF, 0xFF, 0xFF}));
  p.end_of_block = false;
  EXPECT_EQ(fax::decode_filter_data(Bytes{0xE0, 0x02, 0x00, 0x20}, p), (Bytes{0xFF, 0xFF}));
}

// Rows aligned to bytes but the end mark written straight after the last
// row: still the end, not damage.
TEST(CcittFax, UnalignedEndMarkAfterAlignedRows) {
  for (int k : {-1, 0}) {
    FaxImage img;
    std::string bits;
    for (unsigned seed = 5; bits.empty() || bits.size() % 8 == 0; ++seed) {  // an unaligned end
      img = random_image(200, 12, seed, 9);
      bits = vorn_test::fax_encode_bits(img, {.k = k, .columns = 200, .byte_align = true});
    }
    bits += std::string(codes::kEndOfLine) + codes::kEndOfLine;
    CcittParams p = params(k, 200);
    p.encoded_byte_align = true;
    auto r = fax::decode_packed(bits_to_bytes(bits), p, CcittMode::Strict);
    EXPECT_EQ(r.status, CcittStatus::EndOfBlock) << r.message;
    EXPECT_EQ(r.data, pack_image(img, 200));
  }
}

TEST(CcittFax, TruncatedDataGivesPartialRow) {
  FaxImage img = random_image(300, 10, 9, 20);
  Bytes data = vorn_test::fax_encode(img, {.k = -1, .columns = 300});
  Bytes cut(data.begin(), data.begin() + data.size() / 2);
  auto r = fax::decode_packed(cut, params(-1, 300), CcittMode::Strict);
  EXPECT_EQ(r.status, CcittStatus::PrematureEnd);
  ASSERT_GE(r.rows, 1u);
  ASSERT_EQ(r.data.size(), r.rows * 38u);
  Bytes whole = pack_image(img, 300);
  // Complete rows match; the cut row matches up to where it was cut.
  size_t full_rows = r.rows - 1;
  EXPECT_TRUE(std::equal(r.data.begin(), r.data.begin() + full_rows * 38, whole.begin()));
  // Trailing zero bytes after the last row are fill, not another row.
  Bytes padded = data;
  padded.insert(padded.end(), 8, 0);
  r = fax::decode_packed(padded, params(-1, 300), CcittMode::Strict);
  EXPECT_EQ(r.status, CcittStatus::EndOfData);
  EXPECT_EQ(r.data, whole);
}

// A damaged Group 3 row between end-of-line codes: strict stops unless
// DamagedRowsBeforeError allows it; stepping over substitutes the previous
// row, or white after another damaged row.
TEST(CcittFax, DamagedRowsWithEndOfLine) {
  FaxImage img = image_from_text({"##......", "....####", "........", ".######."});
  const std::string eol = codes::kEndOfLine;
  auto row = [&](size_t r) { return eol + vorn_test::fax_encode_bits({img[r]}, {.k = 0, .columns = 8}); };
  // Only codes starting with eight zero bits are invalid in one-dimensional
  // rows: damage in mid-row (after a white 3) and right after the EOL.
  const std::string bits = row(0) + row(1) + eol + "1000" + "000000001" + eol + "000000001" +
                           row(3) + eol + eol + eol + eol + eol + eol;
  const Bytes data = bits_to_bytes(bits);
  CcittParams p = params(0, 8);
  p.end_of_line = true;

  // Strict: the damaged row is delivered as far as it was read (white 3,
  // then white).
  auto strict = fax::decode_packed(data, p, CcittMode::Strict);
  EXPECT_EQ(strict.status, CcittStatus::InvalidCode);
  EXPECT_EQ(strict.data, pack_image({img[0], img[1], img[2]}, 8));
  EXPECT_FALSE(strict.message.empty());

  const Bytes recovered = pack_image({img[0], img[1], img[1], img[2], img[3]}, 8);
  p.damaged_rows_before_error = 1;
  auto one = fax::decode_packed(data, p, CcittMode::Strict);
  EXPECT_EQ(one.status, CcittStatus::InvalidCode);
  EXPECT_EQ(one.data, pack_image({img[0], img[1], img[1]}, 8));
  p.damaged_rows_before_error = 2;
  auto two = fax::decode_packed(data, p, CcittMode::Strict);
  EXPECT_EQ(two.status, CcittStatus::EndOfBlock);
  EXPECT_EQ(two.data, recovered);
  // Without EndOfLine the allowance does not apply.
  p.end_of_line = false;
  EXPECT_EQ(fax::decode_packed(data, p, CcittMode::Strict).status, CcittStatus::InvalidCode);
  EXPECT_EQ(fax::decode_packed(data, p, CcittMode::Strict).rows, 3u);
  p.damaged_rows_before_error = 0;
  auto tol = fax::decode_packed(data, p, CcittMode::Tolerant);
  EXPECT_EQ(tol.status, CcittStatus::EndOfBlock);
  EXPECT_EQ(tol.data, recovered);
  // The filter form is tolerant.
  EXPECT_EQ(fax::decode_filter_data(data, p), recovered);
}

// A vertical code that would move left of a0: strict stops, tolerant clamps.
TEST(CcittFax, TolerantClampsImpossiblePositions) {
  // Row 1 "..##....", then row 2 starting with VL3 against b1 = 2 (position
  // -1), then V0 (to 4) and V0 (to 8).
  std::string row1 = vorn_test::fax_encode_bits(image_from_text({"..##...."}), {.k = -1, .columns = 8});
  Bytes bad = bits_to_bytes(row1 + "0000010" + "1" + "1");
  auto strict = fax::decode_packed(bad, params(-1, 8), CcittMode::Strict);
  EXPECT_EQ(strict.status, CcittStatus::InvalidCode);
  EXPECT_EQ(strict.data.at(0), 0xCF);
  auto tol = fax::decode_packed(bad, params(-1, 8), CcittMode::Tolerant);
  EXPECT_EQ(tol.status, CcittStatus::EndOfData);
  EXPECT_EQ(tol.data, (Bytes{0xCF, 0x0F}));
}

TEST(CcittFax, LimitsStopQuietly) {
  // One bit per all-white row: 8000 rows of 8 KiB from 1000 bytes.
  Bytes ones(1000, 0xFF);
  CcittParams p = params(-1, 65535);
  p.max_decoded_bytes = 1 << 20;
  auto r = fax::decode_packed(ones, p, CcittMode::Tolerant);
  EXPECT_EQ(r.status, CcittStatus::SizeCap);
  EXPECT_EQ(r.rows, 128u);
  EXPECT_EQ(r.data.size(), 128u * 8192);
  for (uint32_t columns : {0u, 65536u, 4000000000u}) {
    auto z = fax::decode_packed(ones, params(-1, columns), CcittMode::Strict);
    EXPECT_EQ(z.status, CcittStatus::BadParameters);
    EXPECT_TRUE(z.data.empty());
  }
  // Rows far beyond what the data holds reserve nothing absurd.
  CcittParams big = params(-1, 65535);
  big.rows = 4000000000u;
  auto few = fax::decode_packed(bits_to_bytes("1"), big, CcittMode::Strict);
  EXPECT_EQ(few.rows, 1u);
  EXPECT_EQ(few.status, CcittStatus::EndOfData);
}

TEST(CcittFax, GarbageNeverFails) {
  std::mt19937 rng(42);
  for (int t = 0; t < 300; ++t) {
    Bytes junk(1 + rng() % 300);
    for (auto& b : junk) b = uint8_t(rng());
    for (int k : {-1, 0, 2}) {
      CcittParams p = params(k, 1 + rng() % 3000);
      p.end_of_line = rng() % 2;
      p.encoded_byte_align = rng() % 2;
      p.max_decoded_bytes = 1 << 20;
      for (CcittMode mode : {CcittMode::Strict, CcittMode::Tolerant}) {
        auto r = fax::decode_packed(junk, p, mode);
        ASSERT_EQ(r.data.size(), size_t(r.rows) * ((p.columns + 7) / 8));
      }
      Bytes f = fax::decode_filter_data(junk, p);
      ASSERT_EQ(f.size() % ((p.columns + 7) / 8), 0u);
    }
  }
}

namespace {

// Records the pixel reports as text: '#' and '.' for single pixels, "[#3]"
// for three black bytes, '|' for a row end.
struct PixelLog : vorn_codecs::CcittPixelSink {
  std::string text;
  void pixel(bool black) override { text += black ? '#' : '.'; }
  void byte_run(bool black, uint32_t bytes) override {
    text += std::string("[") + (black ? '#' : '.') + std::to_string(bytes) + "]";
  }
  void end_row() override { text += '|'; }
};

TEST(CcittFax, PixelsOfTheStrictForm) {
  // Runs that reach past a byte boundary are reported as single pixels up
  // to it, then whole bytes, then single pixels again.
  const FaxImage img = image_from_text({"...##################.....", "..........................",
                                        "##########################"});
  for (int k : {-1, 0, 2}) {
    SCOPED_TRACE(k);
    const Bytes data = vorn_test::fax_encode(img, FaxEncodeOptions{.k = k, .columns = 26});
    PixelLog log;
    const auto o = fax::decode_pixels(data, params(k, 26), log);
    EXPECT_EQ(o.status, CcittStatus::EndOfData);
    EXPECT_EQ(o.rows, 3u);
    EXPECT_EQ(log.text, "...#####[#1]#####.....|[.3]..|[#3]##|");
  }
  // Strict: a position the tolerant form would clamp (VL3 against b1 = 2
  // on row 2) ends decoding, with the row begun delivered white.
  const std::string row1 = vorn_test::fax_encode_bits(image_from_text({"..##...."}), {.k = -1, .columns = 8});
  const Bytes bad = bits_to_bytes(row1 + "0000010" + "1" + "1");
  PixelLog log;
  const auto o = fax::decode_pixels(bad, params(-1, 8), log);
  EXPECT_EQ(o.status, CcittStatus::InvalidCode);
  EXPECT_EQ(log.text, "..##....|[.1]|");
  EXPECT_EQ(fax::decode_packed(bad, params(-1, 8), CcittMode::Tolerant).status, CcittStatus::EndOfData);
}

}  // namespace
