#include "codecs/deflate_pieces.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace pieces = vorn_codecs::deflate_pieces;

// The input of a piece: random bytes (stored blocks), runs and repeats
// (long matches), text-like bytes, or a mix, at sizes around block limits.
Bytes piece_input(std::mt19937& rng, int kind, std::size_t size) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) {
    switch (kind) {
      case 0: b[i] = static_cast<std::uint8_t>(rng()); break;
      case 1: b[i] = static_cast<std::uint8_t>((i / 97) % 3); break;
      case 2: b[i] = static_cast<std::uint8_t>("the quick brown fox "[(i * 7 + i / 31) % 20]); break;
      default: b[i] = (i / 1000) % 2 ? static_cast<std::uint8_t>(rng()) : static_cast<std::uint8_t>(i % 5); break;
    }
  }
  return b;
}

// Raw deflate of zlib, with the given level, strategy and a full flush
// every `flush_every` bytes (several blocks, some empty stored ones).
Bytes zlib_raw(const Bytes& in, int level, int strategy, std::size_t flush_every) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
  Bytes out(deflateBound(&z, in.size()) + 64 + in.size() / 8);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  std::size_t at = 0;
  for (;;) {
    const std::size_t n = std::min(flush_every, in.size() - at);
    z.next_in = const_cast<Bytef*>(in.data() + at);
    z.avail_in = static_cast<uInt>(n);
    at += n;
    const bool end = at == in.size();
    const int rc = deflate(&z, end ? Z_FINISH : Z_FULL_FLUSH);
    if (end) {
      EXPECT_EQ(rc, Z_STREAM_END);
      break;
    }
  }
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// What zlib inflates a zlib stream to, its check value `adler` appended
// (none when it refuses it); room for one byte more than `expected`.
std::optional<Bytes> inflated(Bytes stream, std::uint32_t adler, std::size_t expected) {
  for (int s = 24; s >= 0; s -= 8) stream.push_back(static_cast<std::uint8_t>(adler >> s));
  Bytes out(expected + 1);
  uLongf out_size = static_cast<uLongf>(out.size());
  if (uncompress(out.data(), &out_size, stream.data(), static_cast<uLong>(stream.size())) != Z_OK) return std::nullopt;
  out.resize(out_size);
  return out;
}

// Pieces of every kind and size, compressed apart at several levels and
// joined in order, inflate to their inputs joined, with the combined check
// value; pieces of no byte and of one byte among them, and the ends of
// the pieces fall on every bit position of a byte.
TEST(DeflatePieces, JoinedPiecesInflateToTheInputs) {
  std::mt19937 rng(75);
  std::set<unsigned> end_bits_seen;
  const std::size_t sizes[] = {0, 1, 2, 3, 7, 64, 258, 259, 1000, 4095, 65535, 65536, 65537, 200000};
  for (int level : {0, 1, 6, 12}) {
    for (int round = 0; round < 12; ++round) {
      Bytes stream = {0x78, 0x01};
      Bytes joined;
      uLong adler = 1;
      const int count = 1 + static_cast<int>(rng() % 6);
      for (int i = 0; i < count; ++i) {
        const std::size_t size = (round % 3 == 0) ? sizes[rng() % std::size(sizes)] : rng() % 3000;
        const Bytes in = piece_input(rng, static_cast<int>(rng() % 4), size);
        const bool last = i + 1 == count;
        Bytes piece = {0xAB};  // appended to what is there
        ASSERT_TRUE(pieces::append_piece(in, level, last, piece)) << "level " << level << " size " << size;
        ASSERT_EQ(piece.front(), 0xAB);
        piece.erase(piece.begin());
        EXPECT_EQ(pieces::adler32(7, in), adler32_z(7, in.data(), in.size()));
        if (!last) {
          // An opened piece ends on a byte boundary with an empty stored
          // block, and walks as no complete stream.
          ASSERT_GE(piece.size(), 4u);
          EXPECT_EQ(Bytes(piece.end() - 4, piece.end()), (Bytes{0x00, 0x00, 0xFF, 0xFF}));
          EXPECT_FALSE(pieces::find_stream_end(piece));
        } else {
          const auto end = pieces::find_stream_end(piece);
          ASSERT_TRUE(end);
          EXPECT_EQ(end->decoded_length, in.size());
          EXPECT_EQ((end->end_bit + 7) / 8, piece.size());
          end_bits_seen.insert(static_cast<unsigned>(end->end_bit % 8));
        }
        adler = adler32_combine(adler, adler32_z(1, in.data(), in.size()), static_cast<z_off_t>(in.size()));
        joined.insert(joined.end(), in.begin(), in.end());
        stream.insert(stream.end(), piece.begin(), piece.end());
      }
      EXPECT_EQ(inflated(stream, static_cast<std::uint32_t>(adler), joined.size()), joined)
          << "level " << level << " round " << round;
    }
  }
  EXPECT_EQ(end_bits_seen.size(), 8u);
}

// Streams of zlib's making: stored, fixed and dynamic blocks, several per
// stream with empty stored blocks between them, a final stored block, and
// bytes after the end, which the walk leaves out.
TEST(DeflatePieces, StreamEndsOfEveryBlockKind) {
  std::mt19937 rng(7);
  struct Case {
    int level, strategy;
    std::size_t flush_every;
  };
  const Case cases[] = {{0, Z_DEFAULT_STRATEGY, 1 << 30}, {0, Z_DEFAULT_STRATEGY, 1000},
                        {1, Z_FIXED, 1 << 30},           {9, Z_FIXED, 777},
                        {6, Z_DEFAULT_STRATEGY, 1 << 30}, {6, Z_DEFAULT_STRATEGY, 5000},
                        {1, Z_HUFFMAN_ONLY, 3000},       {1, Z_RLE, 1 << 30}};
  for (const Case& c : cases) {
    for (int kind = 0; kind < 4; ++kind) {
      for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{300}, std::size_t{70000}}) {
        const Bytes in = piece_input(rng, kind, size);
        Bytes raw = zlib_raw(in, c.level, c.strategy, c.flush_every);
        const auto end = pieces::find_stream_end(raw);
        ASSERT_TRUE(end) << c.level << " " << c.strategy << " " << kind << " " << size;
        EXPECT_EQ(end->decoded_length, size);
        EXPECT_EQ((end->end_bit + 7) / 8, raw.size());
        EXPECT_LT(end->final_header_bit, end->end_bit);
        // What follows the stream is not read.
        Bytes trailing = raw;
        trailing.insert(trailing.end(), {0xFF, 0x13, 0x00});
        const auto end2 = pieces::find_stream_end(trailing);
        ASSERT_TRUE(end2);
        EXPECT_EQ(end2->end_bit, end->end_bit);
        // Opened, the stream takes another after it: with the zlib header
        // and the check of both, it inflates to both inputs.
        Bytes opened = raw;
        ASSERT_TRUE(pieces::open_stream_end(opened));
        const Bytes second = piece_input(rng, 2, 500);
        Bytes stream = {0x78, 0x01};
        stream.insert(stream.end(), opened.begin(), opened.end());
        const Bytes tail = zlib_raw(second, 6, Z_DEFAULT_STRATEGY, 1 << 30);
        stream.insert(stream.end(), tail.begin(), tail.end());
        const uLong adler = adler32_combine(adler32_z(1, in.data(), in.size()),
                                            adler32_z(1, second.data(), second.size()), 500);
        for (int s = 24; s >= 0; s -= 8) stream.push_back(static_cast<std::uint8_t>(adler >> s));
        Bytes out(size + 501);
        uLongf out_size = static_cast<uLongf>(out.size());
        ASSERT_EQ(uncompress(out.data(), &out_size, stream.data(), static_cast<uLong>(stream.size())), Z_OK);
        Bytes both = in;
        both.insert(both.end(), second.begin(), second.end());
        out.resize(out_size);
        EXPECT_EQ(out, both);
      }
    }
  }
}

// Filtered PNG rows of the kinds bands hold: noise, white, a photograph
// (smooth with grain), text (dark marks on white) and vector art (flat
// shapes with soft edges), each row with its filter byte and the sub
// filter applied.
Bytes band_rows(std::mt19937& rng, int kind, std::size_t size) {
  const std::size_t width = 64 + rng() % 900, line = width * 4 + 1;
  Bytes rows(size);
  std::vector<std::uint8_t> pixels(width * 4);
  const unsigned seed = rng();
  for (std::size_t row = 0, at = 0; at < size; ++row) {
    for (std::size_t x = 0; x < width; ++x) {
      for (std::size_t c = 0; c < 4; ++c) {
        std::uint8_t v = 255;
        switch (kind) {
          case 0: v = static_cast<std::uint8_t>(rng()); break;
          case 1: break;
          case 2: v = static_cast<std::uint8_t>((x + row * 2 + c * 50 + seed) / 3 + rng() % 7); break;
          case 3: {
            const bool mark = (x / 6 + row / 11 + seed) % 5 == 0 && row % 14 < 9 && c < 3;
            v = mark ? static_cast<std::uint8_t>(rng() % 90) : 255;
            break;
          }
          default: {
            const std::size_t cell = ((x + seed) / 37) ^ (row / 29);
            v = c == 3 ? 255 : static_cast<std::uint8_t>(cell * 57 + c * 91);
            if ((x + seed) % 37 == 0) v = static_cast<std::uint8_t>(v / 2 + rng() % 40);
          }
        }
        pixels[x * 4 + c] = v;
      }
    }
    for (std::size_t i = 0; i < line && at < size; ++i, ++at) {
      if (i == 0) {
        rows[at] = 1;
        continue;
      }
      const std::size_t b = i - 1;
      rows[at] = static_cast<std::uint8_t>(pixels[b] - (b >= 4 ? pixels[b - 4] : 0));
    }
  }
  return rows;
}

// The end of a stream of one block found from its last set bit is the end
// the walk finds, for pieces of every kind at every level and many sizes;
// at the fastest level rows of white, text and vector art of 64 KiB come
// out as one block and take that way almost always; stored blocks never.
TEST(DeflatePieces, SingleBlockEndIsTheWalkedEnd) {
  std::mt19937 rng(89);
  for (int level = 0; level <= 12; ++level) {
    int fast = 0, rows_at_64k = 0, fast_rows_at_64k = 0;
    for (int round = 0; round < 70; ++round) {
      const int kind = round % 5;
      const std::size_t size = round < 25 ? std::size_t{65536} : round < 35 ? 1 + rng() % 300 : 1 + rng() % 65536;
      const Bytes in =
          round % 7 == 6 ? piece_input(rng, static_cast<int>(rng() % 4), size) : band_rows(rng, kind, size);
      Bytes raw;
      ASSERT_TRUE(pieces::append_piece(in, level, true, raw));
      const auto walked = pieces::find_stream_end(raw);
      ASSERT_TRUE(walked);
      const auto found = pieces::find_single_block_end(raw);
      if (found) {
        ++fast;
        EXPECT_EQ(found->final_header_bit, 0u);
        EXPECT_EQ(walked->final_header_bit, 0u) << level << " " << round;
        EXPECT_EQ(found->end_bit, walked->end_bit) << level << " " << round;
        // A stream followed by zero bytes is left to the walk.
        Bytes padded = raw;
        padded.insert(padded.end(), 3, 0);
        EXPECT_FALSE(pieces::find_single_block_end(padded));
      }
      // Photographs of fine grain, whose matches are short, fill
      // libdeflate's store of matches before 64 KiB: two blocks, walked.
      if (size == 65536 && kind != 0 && kind != 2 && round % 7 != 6) {
        ++rows_at_64k;
        fast_rows_at_64k += found.has_value();
      }
    }
    if (level == 1) {
      EXPECT_GE(fast_rows_at_64k * 10, rows_at_64k * 9) << fast_rows_at_64k << " of " << rows_at_64k;
    }
    if (level == 0) {
      EXPECT_EQ(fast, 0);
    }
  }
  // Streams of other makers: a fixed block, and blocks before the final
  // one, are left to the walk.
  std::mt19937 other(5);
  const Bytes text = piece_input(other, 2, 3000);
  EXPECT_FALSE(pieces::find_single_block_end(zlib_raw(text, 1, Z_FIXED, 1 << 30)));
  EXPECT_FALSE(pieces::find_single_block_end(zlib_raw(text, 6, Z_DEFAULT_STRATEGY, 1000)));
  EXPECT_FALSE(pieces::find_single_block_end(Bytes{}));
  EXPECT_FALSE(pieces::find_single_block_end(Bytes{0x05}));
}

// Band rows of up to a few hundred KiB, compressed as pieces at the
// fastest level (in parts of one block each) and at others, joined in
// order, inflate through zlib to the rows joined.
TEST(DeflatePieces, JoinedBandPiecesInflateToTheRows) {
  std::mt19937 rng(890);
  for (int level : {1, 2, 6, 9}) {
    for (int round = 0; round < 6; ++round) {
      Bytes stream = {0x78, 0x01};
      Bytes joined;
      const int count = 1 + round % 3;
      for (int i = 0; i < count; ++i) {
        const std::size_t size = round == 0 ? std::size_t{65536} * (1 + i) : 1 + rng() % 300000;
        const Bytes in = band_rows(rng, static_cast<int>(rng() % 5), size);
        ASSERT_TRUE(pieces::append_piece(in, level, i + 1 == count, stream));
        joined.insert(joined.end(), in.begin(), in.end());
      }
      EXPECT_EQ(inflated(stream, pieces::adler32(1, joined), joined.size()), joined)
          << "level " << level << " round " << round;
    }
  }
}

// Bits least significant first, for hand-made streams.
struct BitWriter {
  Bytes bytes;
  unsigned used = 0;
  void put(std::uint32_t value, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      if (used % 8 == 0) bytes.push_back(0);
      bytes.back() |= static_cast<std::uint8_t>(((value >> i) & 1) << (used % 8));
      ++used;
    }
  }
  // A fixed-code symbol (codes go most significant bit first).
  void fixed_literal(unsigned symbol) {
    if (symbol < 144) put_code(0x30 + symbol, 8);
    else if (symbol < 256) put_code(0x190 + symbol - 144, 9);
    else if (symbol < 280) put_code(symbol - 256, 7);
    else put_code(0xC0 + symbol - 280, 8);
  }
  void put_code(std::uint32_t code, unsigned n) {
    for (unsigned i = n; i-- > 0;) put((code >> i) & 1, 1);
  }
};

// Broken streams are refused, never read past their end: every cut of a
// valid stream, a reserved block type, a stored length whose complement
// does not match, a back reference before the start, an unused length
// symbol, a dynamic block without an end-of-block code, a stream longer
// than the limit, random bytes; an opened stream refused is left alone,
// and so is the output of a piece that cannot be compressed.
TEST(DeflatePieces, BrokenStreamsAreRefused) {
  std::mt19937 rng(3);
  const Bytes in = piece_input(rng, 3, 5000);
  for (int level : {0, 1, 9}) {
    const Bytes raw = zlib_raw(in, level, Z_DEFAULT_STRATEGY, 1700);
    ASSERT_TRUE(pieces::find_stream_end(raw));
    for (std::size_t cut = 0; cut < raw.size(); ++cut)
      EXPECT_FALSE(pieces::find_stream_end(std::span(raw).first(cut))) << level << " cut at " << cut;
    EXPECT_FALSE(pieces::find_stream_end(raw, in.size() - 1));
    EXPECT_TRUE(pieces::find_stream_end(raw, in.size()));
  }
  {
    BitWriter w;
    w.put(1, 1);
    w.put(3, 2);  // reserved type
    w.put(0, 13);
    EXPECT_FALSE(pieces::find_stream_end(w.bytes));
  }
  {
    const Bytes stored = {0x01, 0x03, 0x00, 0xFC, 0xFE, 'a', 'b', 'c'};  // NLEN off by one
    EXPECT_FALSE(pieces::find_stream_end(stored));
    const Bytes good = {0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'};
    const auto end = pieces::find_stream_end(good);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->decoded_length, 3u);
    EXPECT_EQ(end->end_bit, 64u);
  }
  {
    // Literal 'a', then a match of length 3 at distance 2: before the start.
    BitWriter w;
    w.put(1, 1);
    w.put(1, 2);
    w.fixed_literal('a');
    w.fixed_literal(257);
    w.put_code(1, 5);
    w.fixed_literal(256);
    EXPECT_FALSE(pieces::find_stream_end(w.bytes));
    // At distance 1 it is fine.
    BitWriter ok;
    ok.put(1, 1);
    ok.put(1, 2);
    ok.fixed_literal('a');
    ok.fixed_literal(257);
    ok.put_code(0, 5);
    ok.fixed_literal(256);
    const auto end = pieces::find_stream_end(ok.bytes);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->decoded_length, 4u);
    EXPECT_EQ(end->end_bit, ok.used);
  }
  {
    BitWriter w;  // length symbol 286 does not exist
    w.put(1, 1);
    w.put(1, 2);
    w.fixed_literal(286);
    w.fixed_literal(256);
    EXPECT_FALSE(pieces::find_stream_end(w.bytes));
  }
  {
    // Dynamic block whose literal/length code has no end-of-block symbol:
    // HLIT 257, HDIST 1, HCLEN 4+14 = 18 lengths; code-length code gives
    // symbols 0 and 8 one bit each.
    BitWriter w;
    w.put(1, 1);
    w.put(2, 2);
    w.put(0, 5);
    w.put(0, 5);
    w.put(14, 4);
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (int i = 0; i < 18; ++i) w.put(order[i] == 0 || order[i] == 8 ? 1 : 0, 3);
    // Code 0 stands for length 0, code 1 for length 8: 256 literals of
    // length 8, symbol 256 of length 0, one distance of length 8.
    for (int i = 0; i < 256; ++i) w.put_code(1, 1);
    w.put_code(0, 1);
    w.put_code(1, 1);
    w.put(0, 16);
    EXPECT_FALSE(pieces::find_stream_end(w.bytes));
  }
  {
    // A level the compressor does not have appends nothing.
    Bytes out = {1, 2};
    EXPECT_FALSE(pieces::append_piece(in, 13, false, out));
    EXPECT_EQ(out, (Bytes{1, 2}));
  }
  for (int round = 0; round < 2000; ++round) {
    Bytes noise(1 + rng() % 200);
    for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
    const auto end = pieces::find_stream_end(noise);
    if (end) {
      EXPECT_LE(end->end_bit, noise.size() * 8);
    }
    Bytes copy = noise;
    if (!pieces::open_stream_end(copy)) {
      EXPECT_EQ(copy, noise);
    }
  }
}

}  // namespace
