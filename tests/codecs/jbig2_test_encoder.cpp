/*
 * Builds JBIG2 segment data for tests from bitmaps held in memory, in arithmetic-coded and
 * Huffman-coded form. MqEncoder codes single bits against context bytes owned by the caller, and
 * the encode_ functions turn pixels, numbers and symbol ids into such bits. On the Huffman side,
 * HuffmanTestTable chooses the codes and Jbig2BitWriter packs them. The dictionary and region
 * builders write their header bytes first and append the coded data, so both must use the same
 * templates and adaptive pixels. Contexts adapt with each coded bit, which makes the order of the
 * coding calls part of the format.
 */
#include "codecs/jbig2_test_encoder.h"

#include <algorithm>

namespace vorn_test {

namespace {
// The encoder keeps a probability table of its own rather than the decoder's,
// so that a wrong entry in the decoder's table makes the streams disagree.
namespace mq_tables {

// One row of the coder's state machine. qe is the share of the interval given to the less probable
// bit, next_mps and next_lps are row numbers in kQe, and a switch_mps of 1 lets a less probable
// bit swap which value is expected.
struct Qe {
  std::uint16_t qe;
  std::uint8_t next_mps, next_lps, switch_mps;
};

// Rows refer to each other by position, so none may be moved or inserted. Row 45 leads back to
// itself on a more probable bit, and row 46 never leaves itself.
constexpr Qe kQe[47] = {
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},  {0x0521, 5, 29, 0},
    {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},  {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0},
    {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0}, {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1},
    {0x5401, 16, 14, 0}, {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0}, {0x1C01, 25, 22, 0},
    {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0}, {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0},
    {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0}, {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0},
    {0x02A1, 36, 33, 0}, {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0}, {0x0005, 45, 42, 0},
    {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
};

}  // namespace mq_tables
}  // namespace

// byte_out inspects the last byte written, so the leading 0 gives it one to inspect on the first
// call. finish leaves that byte out of the result.
MqEncoder::MqEncoder() : out_{0} {}

// Moves the top bits of c_ into out_ and sets ct_ to the number of shifts until the next byte is
// due. An addition to c_ can carry into the byte already written, hence the reference to it. The
// reference must not be used after a push_back, which may move the bytes.
void MqEncoder::byte_out() {
  std::uint8_t& b = out_.back();
  if (b == 0xFF) {
    // After an 0xFF byte only seven new data bits are taken. Shifting by 20 instead of 19 leaves
    // the top bit of the new byte for a carry, so a carry never has to run back through the 0xFF.
    out_.push_back(std::uint8_t(c_ >> 20));
    c_ &= 0xFFFFF;
    ct_ = 7;
  } else if (c_ < 0x8000000) {
    out_.push_back(std::uint8_t(c_ >> 19));
    c_ &= 0x7FFFF;
    ct_ = 8;
  } else {
    // Bit 27 of c_ is set here, which is a carry into the previous byte. That byte is not 0xFF in
    // this branch, so the increment cannot wrap.
    ++b;
    if (b == 0xFF) {
      // The carry has just been added to b. Without this mask the shift by 20 would put it into
      // the new byte a second time; the shift by 19 below needs no mask because the cast to eight
      // bits drops it.
      c_ &= 0x7FFFFFF;
      out_.push_back(std::uint8_t(c_ >> 20));
      c_ &= 0xFFFFF;
      ct_ = 7;
    } else {
      out_.push_back(std::uint8_t(c_ >> 19));
      c_ &= 0x7FFFF;
      ct_ = 8;
    }
  }
}

// Doubles the interval until a_ is at least 0x8000 again, so 0x1801 takes three shifts to reach
// 0xC008. The body runs before the test because encode calls this only once a_ has fallen below
// 0x8000.
void MqEncoder::renormalise() {
  do {
    a_ <<= 1;
    c_ <<= 1;
    if (--ct_ == 0) byte_out();
  } while ((a_ & 0x8000) == 0);
}

// A context byte holds the row number in its upper bits and the expected bit in bit 0, so a zeroed
// byte starts in row 0 expecting 0. The qe part lies at the bottom of the interval and the rest
// above it, which is why choosing the upper part adds qe to c_.
void MqEncoder::encode(std::uint8_t& context, int bit) {
  const mq_tables::Qe& q = mq_tables::kQe[context >> 1];
  int mps = context & 1;
  a_ -= q.qe;
  if (bit == mps) {
    if ((a_ & 0x8000) == 0) {
      // The rest can end up smaller than the qe part, and then the two swap roles so that the
      // expected bit keeps the larger one. With a_ at 0x8000 in row 0, 0x8000 - 0x5601 leaves
      // 0x29FF, so a_ becomes 0x5601 and c_ stays.
      if (a_ < q.qe)
        a_ = q.qe;
      else
        c_ += q.qe;
      context = std::uint8_t(q.next_mps << 1 | mps);
      renormalise();
    } else {
      // While a_ stays at 0x8000 or more nothing is shifted out and the context keeps its state; a
      // context moves on only together with a renormalisation.
      c_ += q.qe;
    }
  } else {
    if (a_ < q.qe)
      c_ += q.qe;
    else
      a_ = q.qe;
    // The flip has to come before the context is packed again. A 1 coded in a zeroed context
    // switches the expected bit and moves to row 1, which gives 1 << 1 | 1 = 3.
    if (q.switch_mps) mps = 1 - mps;
    context = std::uint8_t(q.next_lps << 1 | mps);
    renormalise();
  }
}

// Flushes the registers and returns the stream with its end marker. Call it once, after the last
// encode, since it uses up c_.
Jbig2Bytes MqEncoder::finish() {
  // Any value from c_ up to, but not including, top identifies the final interval. Filling the low
  // 16 bits with ones picks such a value, and taking off 0x8000 brings it back below top if that
  // went too far.
  const std::uint32_t top = c_ + a_;
  c_ |= 0xFFFF;
  if (c_ >= top) c_ -= 0x8000;
  c_ <<= ct_;
  byte_out();
  c_ <<= ct_;
  byte_out();
  Jbig2Bytes out(out_.begin() + 1, out_.end());
  // The end marker is 0xFF 0xAC. A last data byte of 0xFF serves as its first half and is not
  // written twice.
  if (out.empty() || out.back() != 0xFF) out.push_back(0xFF);
  out.push_back(0xAC);
  return out;
}

// A '#' becomes 1 and any other character 0. The first row sets the width: shorter rows are filled
// up with 0 and longer ones are cut. No rows give a 0 by 0 bitmap.
TestBitmap bitmap_from_rows(const std::vector<std::string>& rows) {
  TestBitmap b;
  b.height = std::uint32_t(rows.size());
  b.width = rows.empty() ? 0 : std::uint32_t(rows[0].size());
  for (const std::string& r : rows)
    for (std::uint32_t x = 0; x < b.width; ++x) b.pixels.push_back(x < r.size() && r[x] == '#');
  return b;
}

// Packs each row from the top bit down and pads it to a whole byte. At width 10 the stride is 2,
// and pixel 9 lands in the second byte as 0x80 >> 1 = 0x40.
Jbig2Bytes packed_black_rows(const TestBitmap& b) {
  const std::size_t stride = (b.width + 7) / 8;
  Jbig2Bytes out(stride * b.height, 0);
  for (std::uint32_t y = 0; y < b.height; ++y)
    for (std::uint32_t x = 0; x < b.width; ++x)
      if (b.at(x, y)) out[y * stride + x / 8] |= std::uint8_t(0x80 >> (x % 8));
  return out;
}

// The same seed gives the same pixels on every platform, because the generator relies only on
// 32-bit unsigned wrapping.
TestBitmap noise_bitmap(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  TestBitmap b{width, height, {}};
  std::uint32_t s = seed * 2654435761u + 1;
  for (std::uint32_t i = 0; i < width * height; ++i) {
    s = s * 1103515245u + 12345u;
    // The low bits of such a generator repeat after a few steps, bit 0 simply alternating, so the
    // pixel is taken from bit 16.
    b.pixels.push_back((s >> 16) & 1);
  }
  return b;
}

// Codes the rows top to bottom, each pixel in a context built from its neighbours. Template 0
// forms 16-bit contexts and needs 65536 entries, template 1 needs 8192 and the others 1024.
// Template 0 reads all four pairs in at, the others only the first. at() is asked for coordinates
// outside the bitmap along the edges and must answer them.
void encode_generic(MqEncoder& e, std::vector<std::uint8_t>& contexts, const TestBitmap& b, int template_id,
                    bool typical_prediction, const std::array<int, 8>& at) {
  const std::uint32_t typical = template_id == 0 ? 0x9B25 : template_id == 1 ? 0x0795 : template_id == 2 ? 0xE5 : 0x195;
  int ltp = 0;
  for (std::int64_t y = 0; y < b.height; ++y) {
    if (typical_prediction) {
      bool same = true;
      for (std::int64_t x = 0; x < b.width; ++x) same = same && b.at(x, y) == b.at(x, y - 1);
      // What is coded is whether the state changes, not the state itself. For two rows equal to
      // the one above followed by a different row, the flags are 1, 0, 1, and only the third row
      // has its pixels coded.
      const int sltp = same != bool(ltp);
      e.encode(contexts[typical], sltp);
      ltp ^= sltp;
      if (ltp) continue;
    }
    for (std::int64_t x = 0; x < b.width; ++x) {
      // A decoder sees 0 for the pixels it has not decoded yet.
      const auto p = [&](std::int64_t dx, std::int64_t dy) {
        // The fixed template positions all lie before the current pixel, so this guard matters
        // only for the adaptive ones, which the caller may place anywhere.
        return dy > 0 || (dy == 0 && dx >= 0) ? 0u : std::uint32_t(b.at(x + dx, y + dy));
      };
      std::uint32_t cx = 0;
      switch (template_id) {
        case 0:
          cx = p(-1, 0) | p(-2, 0) << 1 | p(-3, 0) << 2 | p(-4, 0) << 3 | p(at[0], at[1]) << 4 | p(2, -1) << 5 |
               p(1, -1) << 6 | p(0, -1) << 7 | p(-1, -1) << 8 | p(-2, -1) << 9 | p(at[2], at[3]) << 10 |
               p(at[4], at[5]) << 11 | p(1, -2) << 12 | p(0, -2) << 13 | p(-1, -2) << 14 | p(at[6], at[7]) << 15;
          break;
        case 1:
          cx = p(-1, 0) | p(-2, 0) << 1 | p(-3, 0) << 2 | p(at[0], at[1]) << 3 | p(2, -1) << 4 | p(1, -1) << 5 |
               p(0, -1) << 6 | p(-1, -1) << 7 | p(-2, -1) << 8 | p(2, -2) << 9 | p(1, -2) << 10 | p(0, -2) << 11 |
               p(-1, -2) << 12;
          break;
        case 2:
          cx = p(-1, 0) | p(-2, 0) << 1 | p(at[0], at[1]) << 2 | p(1, -1) << 3 | p(0, -1) << 4 | p(-1, -1) << 5 |
               p(-2, -1) << 6 | p(1, -2) << 7 | p(0, -2) << 8 | p(-1, -2) << 9;
          break;
        default:
          cx = p(-1, 0) | p(-2, 0) << 1 | p(-3, 0) << 2 | p(-4, 0) << 3 | p(at[0], at[1]) << 4 | p(1, -1) << 5 |
               p(0, -1) << 6 | p(-1, -1) << 7 | p(-2, -1) << 8 | p(-3, -1) << 9;
          break;
      }
      // The typical-row flags above share this table with the pixels, so the contexts they use are
      // also adapted by ordinary pixels.
      e.encode(contexts[cx], b.at(x, y));
    }
  }
}

// Codes b with the help of a reference bitmap whose origin is placed at (dx, dy) in b. Contexts
// mix pixels of b already coded with pixels of the reference from around the same spot, including
// ones to the right and below. Template 0 needs 8192 contexts and template 1 needs 1024; at is
// read for template 0 only, and its first pair must point to a pixel coded earlier.
void encode_refinement(MqEncoder& e, std::vector<std::uint8_t>& contexts, const TestBitmap& b,
                       const TestBitmap& reference, int dx, int dy, int template_id, bool typical_prediction,
                       const std::array<int, 4>& at) {
  int ltp = 0;
  for (std::int64_t y = 0; y < b.height; ++y) {
    const auto c = [&](std::int64_t x, std::int64_t ox, std::int64_t oy) {
      return std::uint32_t(b.at(x + ox, y + oy));
    };
    const auto r = [&](std::int64_t x, std::int64_t ox, std::int64_t oy) {
      return std::uint32_t(reference.at(x - dx + ox, y - dy + oy));
    };
    // A row is typical when every pixel whose reference neighbourhood is
    // all one colour has that colour.
    const auto uniform = [&](std::int64_t x) {
      const std::uint32_t v = r(x, 0, 0);
      for (int oy = -1; oy <= 1; ++oy)
        for (int ox = -1; ox <= 1; ++ox)
          if (r(x, ox, oy) != v) return -1;
      return int(v);
    };
    if (typical_prediction) {
      bool typical = true;
      for (std::int64_t x = 0; x < b.width; ++x) {
        const int u = uniform(x);
        // Mixed blocks do not count against the row, because their pixels are coded in any case.
        typical = typical && (u < 0 || u == b.at(x, y));
      }
      const int sltp = typical != bool(ltp);
      e.encode(contexts[template_id == 0 ? 0x0100 : 0x0040], sltp);
      ltp ^= sltp;
    }
    for (std::int64_t x = 0; x < b.width; ++x) {
      // The decoder can work out this pixel from the reference alone, so coding it would put the
      // two sides out of step.
      if (ltp && uniform(x) >= 0) continue;
      std::uint32_t cx;
      if (template_id == 0) {
        cx = c(x, -1, 0) | c(x, 1, -1) << 1 | c(x, 0, -1) << 2 | c(x, at[0], at[1]) << 3 | r(x, 1, 1) << 4 |
             r(x, 0, 1) << 5 | r(x, -1, 1) << 6 | r(x, 1, 0) << 7 | r(x, 0, 0) << 8 | r(x, -1, 0) << 9 |
             r(x, 1, -1) << 10 | r(x, 0, -1) << 11 | r(x, at[2], at[3]) << 12;
      } else {
        cx = c(x, -1, 0) | c(x, 1, -1) << 1 | c(x, 0, -1) << 2 | c(x, -1, -1) << 3 | r(x, 1, 1) << 4 |
             r(x, 0, 1) << 5 | r(x, 1, 0) << 6 | r(x, 0, 0) << 7 | r(x, -1, 0) << 8 | r(x, 0, -1) << 9;
      }
      e.encode(contexts[cx], b.at(x, y));
    }
  }
}

// Codes a sign, a prefix that selects a range, and the offset within that range. 25 lies in the
// range from 20 to 83, so it becomes 0, then 110, then 5 in six bits. The magnitude must stay
// below 4436 plus 2 to the power of 32, since the last range has 32 offset bits.
void encode_integer(MqEncoder& e, std::array<std::uint8_t, 512>& contexts, std::optional<std::int64_t> value) {
  std::uint32_t prev = 1;
  const auto put = [&](int bit) {
    e.encode(contexts[prev], bit);
    // prev collects the bits coded so far behind a leading 1 and picks the next context. From 256
    // on it keeps only the latest eight bits with bit 8 set, so it stays between 256 and 511 and
    // within the table.
    prev = prev < 256 ? (prev << 1 | std::uint32_t(bit)) : (((prev << 1 | std::uint32_t(bit)) & 511) | 256);
  };
  const auto bits = [&](std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) put(int((v >> i) & 1));
  };
  // No value is sent as minus zero, a sign of 1 with magnitude 0. An ordinary 0 has sign 0, so the
  // two cannot be confused.
  if (!value) {
    put(1);
    put(0);
    bits(0, 2);
    return;
  }
  const std::int64_t v = *value;
  const std::uint64_t m = std::uint64_t(v < 0 ? -v : v);
  put(v < 0);
  if (m < 4) {
    put(0);
    bits(m, 2);
  } else if (m < 20) {
    put(1), put(0);
    bits(m - 4, 4);
  } else if (m < 84) {
    put(1), put(1), put(0);
    bits(m - 20, 6);
  } else if (m < 340) {
    put(1), put(1), put(1), put(0);
    bits(m - 84, 8);
  } else if (m < 4436) {
    put(1), put(1), put(1), put(1), put(0);
    bits(m - 340, 12);
  } else {
    put(1), put(1), put(1), put(1), put(1);
    bits(m - 4436, 32);
  }
}

// Walks down a binary tree with one context per node. Id 5 in three bits uses contexts 1, 3 and 6.
// The table needs 2 to the power of code_length entries, and a length of 0 codes nothing.
void encode_symbol_id(MqEncoder& e, std::vector<std::uint8_t>& contexts, unsigned code_length, std::uint32_t id) {
  std::uint32_t prev = 1;
  for (int i = int(code_length) - 1; i >= 0; --i) {
    const int bit = int((id >> i) & 1);
    e.encode(contexts[prev], bit);
    prev = prev << 1 | std::uint32_t(bit);
  }
}

// Writes the lowest bits of value, highest first. count_ is the number of bits used in the last
// byte, and 0 means that the next bit opens a new one. A width of 0 writes nothing, which Huffman
// lines without offset bits depend on.
void Jbig2BitWriter::put(std::uint64_t value, unsigned bits) {
  for (int i = int(bits) - 1; i >= 0; --i) {
    if (count_ == 0) out_.push_back(0);
    if ((value >> i) & 1) out_.back() |= std::uint8_t(0x80 >> count_);
    count_ = (count_ + 1) % 8;
  }
}

// Gives out prefix codes by length, and in line order among equal lengths, so the order of the
// lines is significant. Lengths 1, 2, 3, 3 give 0, 10, 110 and 111.
HuffmanTestTable::HuffmanTestTable(std::vector<HuffmanTestLine> lines) : lines_(std::move(lines)) {
  int longest = 0;
  for (const auto& l : lines_) longest = std::max(longest, l.prefix_length);
  std::vector<std::uint32_t> count(std::size_t(longest) + 1, 0);
  for (const auto& l : lines_) ++count[std::size_t(l.prefix_length)];
  codes_.assign(lines_.size(), 0);
  std::uint32_t first = 0;
  for (int len = 1; len <= longest; ++len) {
    // The first code of a length follows the last one of the length before, with a 0 appended.
    // Lines of length 0 have no code, so their count is left out.
    first = (first + (len > 1 ? count[std::size_t(len - 1)] : 0)) << 1;
    std::uint32_t code = first;
    for (std::size_t i = 0; i < lines_.size(); ++i)
      if (lines_[i].prefix_length == len) codes_[i] = code++;
  }
}

// Each line lists prefix length, number of offset bits and the start of its range. For a Lower
// line the start is the highest value it covers. Numbers without a case of their own get the
// default table, which text_region_huffman asks for as 15.
HuffmanTestTable HuffmanTestTable::standard(int number) {
  using K = HuffmanTestLine::Kind;
  switch (number) {
    case 1: return HuffmanTestTable({{1, 4, 0}, {2, 8, 16}, {3, 16, 272}, {3, 32, 65808, K::Upper}});
    case 2:
      return HuffmanTestTable({{1, 0, 0}, {2, 0, 1}, {3, 0, 2}, {4, 3, 3}, {5, 6, 11}, {6, 32, 75, K::Upper},
                               {6, 0, 0, K::OutOfBand}});
    case 4: return HuffmanTestTable({{1, 0, 1}, {2, 0, 2}, {3, 0, 3}, {4, 3, 4}, {5, 6, 12}, {5, 32, 76, K::Upper}});
    case 6:
      return HuffmanTestTable({{5, 10, -2048}, {4, 9, -1024}, {4, 8, -512}, {4, 7, -256}, {5, 6, -128},
                               {5, 5, -64}, {4, 5, -32}, {2, 7, 0}, {3, 7, 128}, {3, 8, 256}, {4, 9, 512},
                               {4, 10, 1024}, {6, 32, -2049, K::Lower}, {6, 32, 2048, K::Upper}});
    case 8:
      return HuffmanTestTable({{8, 3, -15}, {9, 1, -7}, {8, 1, -5}, {9, 0, -3}, {7, 0, -2}, {4, 0, -1},
                               {2, 1, 0}, {5, 0, 2}, {6, 0, 3}, {3, 4, 4}, {6, 1, 20}, {4, 4, 22}, {4, 5, 38},
                               {5, 6, 70}, {5, 7, 134}, {6, 7, 262}, {7, 8, 390}, {6, 10, 646},
                               {9, 32, -16, K::Lower}, {9, 32, 1670, K::Upper}, {2, 0, 0, K::OutOfBand}});
    case 11:
      return HuffmanTestTable({{1, 0, 1}, {2, 1, 2}, {4, 0, 4}, {4, 1, 5}, {5, 1, 7}, {5, 2, 9}, {6, 2, 13},
                               {7, 2, 17}, {7, 3, 21}, {7, 4, 29}, {7, 5, 45}, {7, 6, 77}, {7, 32, 141, K::Upper}});
    case 14: return HuffmanTestTable({{3, 0, -2}, {3, 0, -1}, {1, 0, 0}, {3, 0, 1}, {3, 0, 2}});
    default:
      return HuffmanTestTable({{7, 4, -24}, {6, 2, -8}, {5, 1, -4}, {4, 0, -2}, {3, 0, -1}, {1, 0, 0}, {3, 0, 1},
                               {4, 0, 2}, {5, 1, 3}, {6, 2, 5}, {7, 4, 9}, {7, 32, -25, K::Lower},
                               {7, 32, 25, K::Upper}});
  }
}

// Writes the prefix of the matching line and then the distance from its range_low. In table 4 the
// value 13 falls into the line starting at 12, giving 11110 and then 1 in six bits. The value must
// be covered by the table, because without a matching line nothing is written.
void HuffmanTestTable::encode(Jbig2BitWriter& w, std::optional<std::int64_t> value) const {
  using K = HuffmanTestLine::Kind;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const HuffmanTestLine& l = lines_[i];
    if (l.prefix_length == 0) continue;
    if (!value) {
      if (l.kind != K::OutOfBand) continue;
      w.put(codes_[i], unsigned(l.prefix_length));
      return;
    }
    const std::int64_t v = *value;
    bool fits = false;
    std::uint64_t offset = 0;
    if (l.kind == K::Normal && v >= l.range_low && v < l.range_low + (std::int64_t(1) << l.range_length)) {
      fits = true;
      offset = std::uint64_t(v - l.range_low);
    } else if (l.kind == K::Lower && v <= l.range_low) {
      fits = true;
      // A Lower line counts downwards, so the offset stays non-negative.
      offset = std::uint64_t(l.range_low - v);
    } else if (l.kind == K::Upper && v >= l.range_low) {
      fits = true;
      offset = std::uint64_t(v - l.range_low);
    }
    if (!fits) continue;
    w.put(codes_[i], unsigned(l.prefix_length));
    w.put(offset, unsigned(l.range_length));
    return;
  }
}

namespace {
namespace dictionary_coding {

// Default adaptive pixels as x, y pairs. Templates 1 to 3 have a single pair, and the remaining
// entries stay 0 and are not read.
const std::array<int, 8>& nominal(int template_id) {
  static const std::array<int, 8> t0 = {3, -1, -3, -1, 2, -2, -2, -2}, t1 = {3, -1}, t23 = {2, -1};
  return template_id == 0 ? t0 : template_id == 1 ? t1 : t23;
}

void put_adaptive(Jbig2Bytes& d, int template_id) {
  const auto& at = nominal(template_id);
  // Coordinates are stored as signed bytes, so -3 is written as 0xFD.
  for (int i = 0; i < (template_id == 0 ? 8 : 2); ++i) d.push_back(std::uint8_t(std::int8_t(at[std::size_t(i)])));
}

// Gives the number of bits needed to number n items: 5 items need 3, and 0 or 1 item needs none.
unsigned ceil_log2(std::size_t n) {
  unsigned bits = 0;
  while ((std::size_t(1) << bits) < n) ++bits;
  return bits;
}

// Height classes: runs of symbols of one height.
template <class PerClass>
void for_each_class(const std::vector<TestBitmap>& symbols, PerClass f) {
  for (std::size_t i = 0; i < symbols.size();) {
    std::size_t j = i;
    while (j < symbols.size() && symbols[j].height == symbols[i].height) ++j;
    // The range excludes j. Only neighbours are grouped, so a height that comes back later starts
    // another class.
    f(i, j);
    i = j;
  }
}

}  // namespace dictionary_coding
}  // namespace

// Codes all symbols with one MqEncoder and one set of pixel contexts, so what is learned from one
// symbol carries over to the next. Heights are coded as differences between classes, and widths as
// differences within a class, starting from 0 each time.
Jbig2Bytes symbol_dictionary_arith(const std::vector<TestBitmap>& symbols, int template_id) {
  using namespace dictionary_coding;
  Jbig2Bytes d;
  d.push_back(std::uint8_t(template_id << 2));  // SDTEMPLATE, bits 10 and 11
  d.push_back(0);
  put_adaptive(d, template_id);
  // The first count is of exported symbols and the second of new ones. They are equal because
  // every symbol is exported.
  put_u32(d, std::uint32_t(symbols.size()));
  put_u32(d, std::uint32_t(symbols.size()));
  MqEncoder e;
  std::array<std::uint8_t, 512> iadh{}, iadw{}, iaex{};
  std::vector<std::uint8_t> generic(65536);
  std::int64_t height = 0;
  for_each_class(symbols, [&](std::size_t from, std::size_t to) {
    encode_integer(e, iadh, std::int64_t(symbols[from].height) - height);
    height = symbols[from].height;
    std::int64_t width = 0;
    for (std::size_t i = from; i < to; ++i) {
      encode_integer(e, iadw, std::int64_t(symbols[i].width) - width);
      width = symbols[i].width;
      encode_generic(e, generic, symbols[i], template_id, false, nominal(template_id));
    }
    // The missing value ends the height class; the class itself carries no symbol count.
    encode_integer(e, iadw, std::nullopt);
  });
  // Export flags are run lengths that begin with the symbols left out: none of them, then all the
  // symbols.
  encode_integer(e, iaex, 0);
  encode_integer(e, iaex, std::int64_t(symbols.size()));
  const Jbig2Bytes coded = e.finish();
  d.insert(d.end(), coded.begin(), coded.end());
  return d;
}

// Stores the pixels uncompressed, one joint bitmap per height class. Table 4 starts at 1 and table
// 2 at 0, so heights must rise from class to class and widths must not fall within a class.
Jbig2Bytes symbol_dictionary_huffman(const std::vector<TestBitmap>& symbols) {
  using namespace dictionary_coding;
  Jbig2Bytes d = {0, 1};  // SDHUFF, the standard tables
  put_u32(d, std::uint32_t(symbols.size()));
  put_u32(d, std::uint32_t(symbols.size()));
  Jbig2BitWriter w;
  const HuffmanTestTable dh = HuffmanTestTable::standard(4), dw = HuffmanTestTable::standard(2),
                         b1 = HuffmanTestTable::standard(1);
  std::int64_t height = 0;
  for_each_class(symbols, [&](std::size_t from, std::size_t to) {
    dh.encode(w, std::int64_t(symbols[from].height) - height);
    height = symbols[from].height;
    std::int64_t width = 0, total = 0;
    for (std::size_t i = from; i < to; ++i) {
      dw.encode(w, std::int64_t(symbols[i].width) - width);
      width = symbols[i].width;
      total += width;
    }
    dw.encode(w, std::nullopt);
    b1.encode(w, 0);  // stored, not MMR-coded
    w.align();
    // The symbols of a class stand side by side, so each pass writes one row across all of them
    // and pads only at the end of that row.
    for (std::uint32_t y = 0; y < symbols[from].height; ++y) {
      for (std::size_t i = from; i < to; ++i)
        for (std::uint32_t x = 0; x < symbols[i].width; ++x) w.put(std::uint64_t(symbols[i].at(x, y)), 1);
      w.align();
    }
    (void)total;
  });
  b1.encode(w, 0);
  b1.encode(w, std::int64_t(symbols.size()));
  d.insert(d.end(), w.bytes().begin(), w.bytes().end());
  return d;
}

// Codes the instances strip by strip, and those with the same t must be adjacent. Positions are
// sent as differences, so the running values here have to change exactly as a decoder's do.
void encode_text_instances(MqEncoder& e, TextTestCoders& c, const std::vector<TestBitmap>& symbols,
                           const std::vector<TextInstance>& instances, unsigned code_length, bool refine,
                           int refinement_template, const std::array<int, 4>& refinement_adaptive) {
  // A table that is already large enough keeps its adapted states.
  if (c.id.size() < (std::size_t(1) << code_length)) c.id.assign(std::size_t(1) << code_length, 0);
  encode_integer(e, c.dt, 0);  // the first strip's T is 0
  std::int64_t strip_t = 0, first_s = 0;
  for (std::size_t i = 0; i < instances.size();) {
    const std::int64_t t = instances[i].t;
    encode_integer(e, c.dt, t - strip_t);
    strip_t = t;
    std::int64_t cur_s = 0;
    for (bool first = true; i < instances.size() && instances[i].t == t; ++i, first = false) {
      const TextInstance& in = instances[i];
      if (first) {
        // The first instance of a strip is placed relative to the first of the strip before, later
        // ones relative to the end of their predecessor.
        encode_integer(e, c.fs, in.s - first_s);
        first_s = in.s;
      } else {
        encode_integer(e, c.ds, in.s - cur_s);
      }
      cur_s = in.s;
      encode_symbol_id(e, c.id, code_length, in.id);
      const TestBitmap& symbol = symbols[in.id];
      const TestBitmap* shown = &symbol;
      if (refine) encode_integer(e, c.ri, in.refined ? 1 : 0);
      if (refine && in.refined) {
        const std::int64_t rdw = std::int64_t(in.refined->width) - symbol.width;
        const std::int64_t rdh = std::int64_t(in.refined->height) - symbol.height;
        encode_integer(e, c.rdw, rdw);
        encode_integer(e, c.rdh, rdh);
        encode_integer(e, c.rdx, in.rdx);
        encode_integer(e, c.rdy, in.rdy);
        // The shift rounds down for negative differences too: an rdw of -3 gives -2, where a
        // division would give -1 and move the reference by a pixel.
        encode_refinement(e, c.refinement, *in.refined, symbol, int((rdw >> 1) + in.rdx), int((rdh >> 1) + in.rdy),
                          refinement_template, false, refinement_adaptive);
        shown = &*in.refined;
      }
      // The position moves on by the width actually drawn, less one. After a symbol 8 wide at 10
      // it stands at 17, so one placed at 19 is coded as 2.
      cur_s += std::int64_t(shown->width) - 1;
    }
    encode_integer(e, c.ds, std::nullopt);
  }
}

// The result starts with the region's own flags; unlike in generic_region_arith, no
// jbig2_region_info comes first.
Jbig2Bytes text_region_arith(const std::vector<TestBitmap>& symbols, const std::vector<TextInstance>& instances,
                             bool refine, int refinement_template, std::uint8_t op) {
  using namespace dictionary_coding;
  // One strip, top left corner, the region's combination operator.
  const std::uint16_t flags =
      std::uint16_t((refine ? 2 : 0) | 1 << 4 | (op & 3) << 7 | (refinement_template & 1) << 15);
  Jbig2Bytes d = {std::uint8_t(flags >> 8), std::uint8_t(flags)};
  const std::array<int, 4> adaptive = {-1, -1, -1, -1};
  if (refine && refinement_template == 0)
    for (int v : adaptive) d.push_back(std::uint8_t(std::int8_t(v)));
  put_u32(d, std::uint32_t(instances.size()));
  MqEncoder e;
  TextTestCoders c;
  encode_text_instances(e, c, symbols, instances, ceil_log2(symbols.size()), refine, refinement_template, adaptive);
  const Jbig2Bytes coded = e.finish();
  d.insert(d.end(), coded.begin(), coded.end());
  return d;
}

// Table 11 starts at 1, so t must be at least 0 and must rise from strip to strip. code_length
// must have room for the highest symbol number.
Jbig2Bytes text_region_huffman(const std::vector<TestBitmap>& symbols, const std::vector<TextInstance>& instances,
                               bool refine, unsigned code_length) {
  // Huffman, one strip, top left corner, refinement template 0.
  const std::uint16_t flags = std::uint16_t(1 | (refine ? 2 : 0) | 1 << 4);
  Jbig2Bytes d = {std::uint8_t(flags >> 8), std::uint8_t(flags)};
  // FS B.6, DS B.8, DT B.11, the refinement sizes and offsets B.15, the
  // refinement data size B.1.
  const std::uint16_t tables = std::uint16_t(1 << 6 | 1 << 8 | 1 << 10 | 1 << 12);
  d.push_back(std::uint8_t(tables >> 8));
  d.push_back(std::uint8_t(tables));
  const std::array<int, 4> adaptive = {-1, -1, -1, -1};
  if (refine)
    for (int v : adaptive) d.push_back(std::uint8_t(std::int8_t(v)));
  put_u32(d, std::uint32_t(instances.size()));
  Jbig2BitWriter w;
  // The run codes: only code length `code_length` has a code, "0"; every
  // symbol's code is then `code_length` bits, the symbol's number.
  for (unsigned i = 0; i < 35; ++i) w.put(i == code_length ? 1 : 0, 4);
  // Each symbol gets the run code "0". With all lengths equal, codes are handed out in counting
  // order, so a symbol's code equals its number.
  for (std::size_t i = 0; i < symbols.size(); ++i) w.put(0, 1);
  w.align();
  const HuffmanTestTable fs = HuffmanTestTable::standard(6), ds = HuffmanTestTable::standard(8),
                         dt = HuffmanTestTable::standard(11), r15 = HuffmanTestTable::standard(15),
                         b1 = HuffmanTestTable::standard(1);
  std::vector<std::uint8_t> refinement_contexts(8192);
  // The first strip's T: B.11 has no 0, so it starts at -1.
  dt.encode(w, 1);
  std::int64_t strip_t = -1, first_s = 0;
  for (std::size_t i = 0; i < instances.size();) {
    const std::int64_t t = instances[i].t;
    dt.encode(w, t - strip_t);
    strip_t = t;
    std::int64_t cur_s = 0;
    for (bool first = true; i < instances.size() && instances[i].t == t; ++i, first = false) {
      const TextInstance& in = instances[i];
      if (first) {
        fs.encode(w, in.s - first_s);
        first_s = in.s;
      } else {
        ds.encode(w, in.s - cur_s);
      }
      cur_s = in.s;
      w.put(in.id, code_length);
      const TestBitmap& symbol = symbols[in.id];
      const TestBitmap* shown = &symbol;
      if (refine) w.put(in.refined ? 1 : 0, 1);
      if (refine && in.refined) {
        const std::int64_t rdw = std::int64_t(in.refined->width) - symbol.width;
        const std::int64_t rdh = std::int64_t(in.refined->height) - symbol.height;
        r15.encode(w, rdw);
        r15.encode(w, rdh);
        r15.encode(w, in.rdx);
        r15.encode(w, in.rdy);
        // Each refinement's own coded bytes; the contexts go on from one
        // to the next.
        MqEncoder e;
        encode_refinement(e, refinement_contexts, *in.refined, symbol, int((rdw >> 1) + in.rdx),
                          int((rdh >> 1) + in.rdy), 0, false, adaptive);
        const Jbig2Bytes coded = e.finish();
        // The decoder needs the byte count before the data, so the refinement is coded in full
        // first. Its bytes start on a byte boundary and leave the writer on one.
        b1.encode(w, std::int64_t(coded.size()));
        w.align();
        for (std::uint8_t b : coded) w.put(b, 8);
        shown = &*in.refined;
      }
      cur_s += std::int64_t(shown->width) - 1;
    }
    ds.encode(w, std::nullopt);
  }
  d.insert(d.end(), w.bytes().begin(), w.bytes().end());
  return d;
}

// Joins the patterns into one wide bitmap and codes it as a whole. There must be at least one
// pattern, all of the same size, with sides that fit in a byte. The header holds the highest
// pattern index, not the count.
Jbig2Bytes pattern_dictionary_arith(const std::vector<TestBitmap>& patterns) {
  const std::uint32_t pw = patterns.front().width, ph = patterns.front().height;
  Jbig2Bytes d = {0, std::uint8_t(pw), std::uint8_t(ph)};
  put_u32(d, std::uint32_t(patterns.size() - 1));
  TestBitmap all{pw * std::uint32_t(patterns.size()), ph, {}};
  for (std::uint32_t y = 0; y < ph; ++y)
    for (const TestBitmap& p : patterns)
      for (std::uint32_t x = 0; x < pw; ++x) all.pixels.push_back(std::uint8_t(p.at(x, y)));
  MqEncoder e;
  std::vector<std::uint8_t> contexts(65536);
  // The first adaptive pixel lies one pattern width to the left, at the same spot in the previous
  // pattern.
  encode_generic(e, contexts, all, 0, false, {-int(pw), 0, -3, -1, 2, -2, -2, -2});
  const Jbig2Bytes coded = e.finish();
  d.insert(d.end(), coded.begin(), coded.end());
  return d;
}

// values holds one pattern index per grid cell, row by row. The indices are split into bit planes
// that share one coder and one context table.
Jbig2Bytes halftone_region_arith(std::uint32_t columns, std::uint32_t rows, std::uint32_t cell_size,
                                 std::uint32_t pattern_count, const std::vector<std::uint32_t>& values,
                                 std::uint8_t op) {
  Jbig2Bytes d = {std::uint8_t((op & 7) << 4)};
  put_u32(d, columns);
  put_u32(d, rows);
  put_u32(d, 0);
  put_u32(d, 0);
  // The grid vector is in 1/256 pixel and stored in 16 bits, so cell_size can be at most 255. Its
  // second component is 0, which keeps the grid upright.
  const std::uint32_t vector = cell_size * 256;
  d.push_back(std::uint8_t(vector >> 8));
  d.push_back(std::uint8_t(vector));
  d.push_back(0);
  d.push_back(0);
  const unsigned planes = dictionary_coding::ceil_log2(pattern_count);
  MqEncoder e;
  std::vector<std::uint8_t> contexts(65536);
  for (int j = int(planes) - 1; j >= 0; --j) {
    TestBitmap plane{columns, rows, {}};
    // Planes go out from the highest down, each combined with the plane above it as a Gray code. 6
    // is 110 and is sent as 1, 0, 1; the decoder undoes this by combining each plane with the one
    // it has just restored.
    for (std::uint32_t v : values) plane.pixels.push_back(std::uint8_t(((v >> j) ^ (v >> (j + 1))) & 1));
    encode_generic(e, contexts, plane, 0, false, {3, -1, -3, -1, 2, -2, -2, -2});
  }
  const Jbig2Bytes coded = e.finish();
  d.insert(d.end(), coded.begin(), coded.end());
  return d;
}

// The zero flag byte selects arithmetic coding with template 0 and no typical prediction. The
// adaptive pixels in the header must equal those passed to encode_generic.
Jbig2Bytes generic_region_arith(const TestBitmap& b, std::uint32_t x, std::uint32_t y, std::uint8_t op) {
  Jbig2Bytes d = jbig2_region_info(b.width, b.height, x, y, op);
  d.push_back(0);
  for (int v : {3, -1, -3, -1, 2, -2, -2, -2}) d.push_back(std::uint8_t(std::int8_t(v)));
  MqEncoder e;
  std::vector<std::uint8_t> contexts(65536);
  encode_generic(e, contexts, b, 0, false, {3, -1, -3, -1, 2, -2, -2, -2});
  const Jbig2Bytes coded = e.finish();
  d.insert(d.end(), coded.begin(), coded.end());
  return d;
}

Jbig2Bytes refinement_region_arith(const TestBitmap& b, const TestBitmap& reference, std::uint32_t x,
                                   std::uint32_t y, std::uint8_t op, int template_id, bool typical_prediction) {
  Jbig2Bytes d = jbig2_region_info(b.width, b.height, x, y, op);
  // Bit 0 is the template and bit 1 typical prediction. Only template 0 has adaptive pixels, so
  // only then do their bytes follow.
  d.push_back(std::uint8_t(template_id | (typical_prediction ? 2 : 0)));
  const std::array<int, 4> adaptive = {-1, -1, -1, -1};
  if (template_id == 0)
    for (int v : adaptive) d.push_back(std::uint8_t(std::int8_t(v)));
  MqEncoder e;
  std::vector<std::uint8_t> contexts(8192);
  encode_refinement(e, contexts, b, reference, 0, 0, template_id, typical_prediction, adaptive);
  const Jbig2Bytes coded = e.finish();
  d.insert(d.end(), coded.begin(), coded.end());
  return d;
}

// Writes the highest byte first, as JBIG2 does for its multi-byte fields.
void put_u32(Jbig2Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(v >> shift));
}

// Wraps data in a segment header. The number of referred segments goes into the top three bits of
// one byte, a short form that holds at most four.
Jbig2Bytes jbig2_segment_referring(std::uint32_t number, std::uint8_t type, const std::vector<std::uint32_t>& referred,
                                   const Jbig2Bytes& data, std::uint8_t page) {
  Jbig2Bytes s;
  put_u32(s, number);
  s.push_back(type);
  s.push_back(std::uint8_t(referred.size() << 5));
  for (std::uint32_t r : referred) {
    // The width of each reference depends on this segment's own number, not on the one referred
    // to. In segment 300 a reference to 2 takes two bytes, 0 and 2.
    if (number > 65536) {
      put_u32(s, r);
    } else if (number > 256) {
      s.push_back(std::uint8_t(r >> 8));
      s.push_back(std::uint8_t(r));
    } else {
      s.push_back(std::uint8_t(r));
    }
  }
  s.push_back(page);
  put_u32(s, std::uint32_t(data.size()));
  s.insert(s.end(), data.begin(), data.end());
  return s;
}

Jbig2Bytes jbig2_region_info(std::uint32_t width, std::uint32_t height, std::uint32_t x, std::uint32_t y,
                             std::uint8_t op) {
  Jbig2Bytes d;
  put_u32(d, width);
  put_u32(d, height);
  put_u32(d, x);
  put_u32(d, y);
  d.push_back(op);
  return d;
}

// The two zero words leave the resolution unspecified, and the last two zero bytes say that the
// page is not striped.
Jbig2Bytes jbig2_page_information(std::uint32_t width, std::uint32_t height, std::uint8_t flags) {
  Jbig2Bytes d;
  put_u32(d, width);
  put_u32(d, height);
  put_u32(d, 0);
  put_u32(d, 0);
  d.push_back(flags);
  d.push_back(0);
  d.push_back(0);
  return d;
}

}  // namespace vorn_test
