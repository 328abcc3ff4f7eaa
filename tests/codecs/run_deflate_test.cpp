#include "codecs/run_deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "codecs/deflate_pieces.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using vorn_codecs::RunDeflate;
using vorn_codecs::RunDeflateEnd;

// zlib's inflate of a raw deflate stream, which must end exactly at the
// stream's last byte; nullopt for a stream zlib refuses.
std::optional<Bytes> inflate_raw(const Bytes& stream, std::size_t expected) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
  Bytes out(expected + 64);
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  const bool whole = z.avail_in == 0;
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  if (rc != Z_STREAM_END || !whole) return std::nullopt;
  return out;
}

Bytes encode(const Bytes& input) {
  Bytes out;
  RunDeflate encoder;
  encoder.append(input, RunDeflateEnd::Stream, out);
  return out;
}

// Filtered PNG rows of a text page: a filter byte, then mostly zeros, with
// the up filter's marks of glyph edges (a pixel's three colour bytes alike,
// its alpha apart) here and there; the first row unfiltered white pixels
// with a few dark ones.
Bytes text_rows(std::mt19937& rng, std::size_t rows, std::size_t width) {
  Bytes b;
  for (std::size_t r = 0; r < rows; ++r) {
    b.push_back(r == 0 ? 0 : 2);
    for (std::size_t x = 0; x < width; ++x) {
      const bool mark = rng() % 23 == 0;
      const std::uint8_t c = r == 0 ? (mark ? 0x20 : 0xFF) : (mark ? 0x01 : 0x00);
      const std::uint8_t a = r == 0 ? 0xFF : (mark ? static_cast<std::uint8_t>(rng()) : 0x00);
      b.insert(b.end(), {c, c, c, a});
    }
  }
  return b;
}

// Inputs of every kind the encoder meets or must survive, each coded in one
// call, inflate to themselves: nothing, single bytes, zeros, noise (stored
// blocks), runs of every length from 1 to 300 (across 258, the longest
// match) between other bytes, repeated pixels, text rows, and inputs long
// enough for several blocks.
TEST(RunDeflate, InputsOfEveryKindInflateToThemselves) {
  std::mt19937 rng(7);
  std::vector<std::pair<std::string, Bytes>> cases;
  cases.push_back({"empty", {}});
  for (int v : {0, 1, 255}) cases.push_back({"byte " + std::to_string(v), Bytes{static_cast<std::uint8_t>(v)}});
  cases.push_back({"two bytes", Bytes{9, 9}});
  for (std::size_t n : {3u, 4u, 258u, 259u, 4096u, 1000000u}) cases.push_back({"zeros " + std::to_string(n), Bytes(n, 0)});
  for (std::size_t n : {5u, 1000u, 70000u, 200000u}) {
    Bytes noise(n);
    for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
    cases.push_back({"noise " + std::to_string(n), noise});
  }
  Bytes runs;
  for (std::size_t length = 1; length <= 300; ++length) {
    runs.push_back(static_cast<std::uint8_t>(length));
    runs.insert(runs.end(), length, static_cast<std::uint8_t>(length % 3 == 0 ? 0 : 0xA5));
  }
  cases.push_back({"runs 1..300", runs});
  for (std::size_t length = 1; length <= 300; length += 37) {
    Bytes one(7, 3);
    one.insert(one.end(), length, 0);
    one.push_back(4);
    cases.push_back({"run " + std::to_string(length), one});
  }
  Bytes pixels;
  for (std::size_t i = 0; i < 5000; ++i) {
    const std::uint8_t v = (i / 300) % 2 ? 0x80 : 0x10;
    pixels.insert(pixels.end(), {v, 0x22, 0x33, static_cast<std::uint8_t>(i % 17 == 0 ? i : 0xFF)});
  }
  cases.push_back({"pixels", pixels});
  cases.push_back({"text rows", text_rows(rng, 300, 595)});
  Bytes mixed = text_rows(rng, 40, 800);
  for (std::size_t i = 0; i < 90000; ++i) mixed.push_back(static_cast<std::uint8_t>(rng()));
  cases.push_back({"text then noise", mixed});
  for (const auto& [name, input] : cases) {
    const Bytes stream = encode(input);
    const auto back = inflate_raw(stream, input.size());
    ASSERT_TRUE(back) << name;
    EXPECT_TRUE(*back == input) << name;
  }
}

// What the encoder is for: zeros and text rows shrink to a small part of
// their size, and noise costs no more than stored blocks.
TEST(RunDeflate, RunsShrinkAndNoiseIsStored) {
  std::mt19937 rng(11);
  EXPECT_LT(encode(Bytes(1000000, 0)).size(), 2000u);
  const Bytes text = text_rows(rng, 800, 595);
  EXPECT_LT(encode(text).size(), text.size() / 8);
  Bytes noise(200000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  EXPECT_LE(encode(noise).size(), noise.size() + noise.size() / 1000);
}

// One piece given in parts (More), pieces ended for another to follow
// (Piece) and a last one (Stream), from the run encoder and from the
// general one, joined in order as the PNG sink joins a page's bands,
// inflate to their inputs joined; empty parts and pieces among them.
TEST(RunDeflate, PartsAndPiecesJoinAsBandsDo) {
  std::mt19937 rng(3);
  Bytes stream, expected;
  for (int piece = 0; piece < 9; ++piece) {
    const bool last = piece == 8;
    Bytes input = piece % 4 == 3 ? Bytes{} : text_rows(rng, 1 + piece * 7, 300 + piece);
    if (piece == 5) {
      for (auto& b : input) b = static_cast<std::uint8_t>(rng());
      ASSERT_TRUE(vorn_codecs::deflate_pieces::append_piece(input, 1, last, stream));
    } else {
      RunDeflate encoder;
      // In parts of uneven sizes, one of them empty.
      std::size_t at = 0;
      for (std::size_t part : {std::size_t{0}, input.size() / 3, input.size() / 2}) {
        part = std::min(part, input.size() - at);
        encoder.append(std::span(input).subspan(at, part), RunDeflateEnd::More, stream);
        at += part;
      }
      encoder.append(std::span(input).subspan(at), last ? RunDeflateEnd::Stream : RunDeflateEnd::Piece, stream);
    }
    expected.insert(expected.end(), input.begin(), input.end());
  }
  const auto back = inflate_raw(stream, expected.size());
  ASSERT_TRUE(back);
  EXPECT_TRUE(*back == expected);
}

// Runs of zeros whose matches take 16 length symbols counted as the
// Fibonacci numbers from 2 (with the first zero and the end code, once
// each, the start of the sequence) make a Huffman code 18 bits deep: the
// block's code is held to 15 bits and the stream inflates.
TEST(RunDeflate, SkewedCountsAreCodedWithinTheLengthLimit) {
  // The first length of each length symbol from 7 on.
  const unsigned lengths[] = {7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59};
  std::vector<unsigned> runs;
  std::uint32_t a = 2, b = 3;
  for (const unsigned length : lengths) {
    runs.insert(runs.end(), a, length);
    const std::uint32_t c = a + b;
    a = b;
    b = c;
  }
  std::mt19937 rng(5);
  std::shuffle(runs.begin(), runs.end(), rng);
  // Each run after a 1: three zeros as the pixel before, then the run.
  Bytes input;
  for (const unsigned length : runs) {
    input.push_back(1);
    input.insert(input.end(), length + 3, 0);
  }
  const auto back = inflate_raw(encode(input), input.size());
  ASSERT_TRUE(back);
  EXPECT_TRUE(*back == input);
}

// The best prefix code within a limit, by trying every set of lengths:
// lengths in the order of the counts, largest count shortest.
std::uint64_t best_limited_cost(std::vector<std::uint32_t> counts, unsigned limit) {
  std::sort(counts.rbegin(), counts.rend());
  std::uint64_t best = UINT64_MAX;
  std::vector<unsigned> lengths(counts.size());
  auto search = [&](auto& self, std::size_t i, unsigned shortest, double kraft, std::uint64_t cost) -> void {
    if (kraft > 1.0 + 1e-12 || cost >= best) return;
    if (i == counts.size()) {
      best = cost;
      return;
    }
    for (unsigned len = shortest; len <= limit; ++len)
      self(self, i + 1, len, kraft + 1.0 / static_cast<double>(1u << len), cost + std::uint64_t{counts[i]} * len);
  };
  search(search, 0, 1, 0.0, 0);
  return best;
}

// The lengths make a complete prefix code within the limit, as cheap as the
// best one: for counts that a plain Huffman code fits and for skewed
// counts that it does not (powers of two, Fibonacci, one huge count),
// checked against every set of lengths for small alphabets; a single
// symbol gets one bit, and counts of zero no code.
TEST(RunDeflate, LimitedCodeLengthsAreCompleteWithinTheLimitAndBest) {
  namespace run = vorn_codecs::run_deflate;
  struct Case {
    std::vector<std::uint32_t> counts;
    unsigned limit;
  };
  std::vector<Case> cases = {
      {{5, 5, 5, 5}, 2},
      {{1, 2, 4, 8, 16, 32, 64, 128}, 7},
      {{1, 2, 4, 8, 16, 32, 64, 128}, 4},
      {{1, 1, 2, 3, 5, 8, 13, 21, 34}, 4},
      {{1, 1, 2, 3, 5, 8, 13, 21, 34}, 5},
      {{0, 7, 0, 1, 1, 100000, 0, 3}, 3},
      {{1, 1, 1, 1, 1, 1, 1, 1000000}, 3},
      {{2, 3, 0, 9, 4, 4, 1, 6, 8, 0, 2}, 4},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> lengths(c.counts.size());
    run::limited_code_lengths(c.counts, c.limit, lengths);
    double kraft = 0;
    std::uint64_t cost = 0;
    std::vector<std::uint32_t> used;
    for (std::size_t s = 0; s < c.counts.size(); ++s) {
      EXPECT_EQ(lengths[s] == 0, c.counts[s] == 0) << s;
      EXPECT_LE(lengths[s], c.limit);
      if (lengths[s]) kraft += 1.0 / static_cast<double>(1u << lengths[s]);
      cost += std::uint64_t{c.counts[s]} * lengths[s];
      if (c.counts[s]) used.push_back(c.counts[s]);
    }
    EXPECT_DOUBLE_EQ(kraft, 1.0);
    EXPECT_EQ(cost, best_limited_cost(used, c.limit));
  }
  // Large alphabets: 286 Fibonacci-like counts (a Huffman code hundreds
  // of bits deep) within 15 bits, and 19 within 7.
  for (const auto& [n, limit] : {std::pair{286u, 15u}, std::pair{19u, 7u}, std::pair{30u, 15u}}) {
    std::vector<std::uint32_t> counts(n);
    std::uint32_t a = 1, b = 1;
    for (auto& v : counts) {
      v = a;
      const auto next = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{a} + b, 1u << 30));
      a = b;
      b = next;
    }
    std::vector<std::uint8_t> lengths(n);
    run::limited_code_lengths(counts, limit, lengths);
    double kraft = 0;
    for (const std::uint8_t len : lengths) {
      EXPECT_GE(len, 1u);
      EXPECT_LE(len, limit);
      kraft += 1.0 / static_cast<double>(1u << len);
    }
    EXPECT_DOUBLE_EQ(kraft, 1.0) << n;
  }
  std::vector<std::uint8_t> one(4);
  run::limited_code_lengths(std::vector<std::uint32_t>{0, 0, 9, 0}, 15, one);
  EXPECT_EQ(one, (std::vector<std::uint8_t>{0, 0, 1, 0}));
  run::limited_code_lengths(std::vector<std::uint32_t>{0, 0, 0, 0}, 15, one);
  EXPECT_EQ(one, (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

}  // namespace
