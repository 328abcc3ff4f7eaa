#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/file_store.h"
#include "core/filters.h"
#include "codecs/lzw.h"
#include "file_test_util.h"

using vorn_core::FileKind;
using vorn_core::FileStore;
using vorn_core::FilterKind;
using vorn_core::kEof;
using namespace vorn_test;

namespace {

class DecodeFilters : public ::testing::Test {
 protected:
  ScratchDir dir;
  FileStore fs{captured_streams(dir).streams};

  std::uint32_t filter_over(const Bytes& data, FilterKind kind) {
    return fs.create_filter(fs.create_string_source(data), std::move(kind));
  }
  std::string decode(const Bytes& data, FilterKind kind) { return drain(fs, filter_over(data, std::move(kind))); }
  // Reads the slot with read_into in uneven pieces.
  std::string decode_in_pieces(std::uint32_t slot) {
    std::string out;
    std::vector<std::uint8_t> buf;
    for (std::size_t step = 1;; step = step * 3 % 997 + 1) {
      buf.resize(step);
      auto n = fs.read_into(slot, buf);
      if (!n) return "error: " + n.error().message;
      if (*n == 0) return out;
      out.append(buf.begin(), buf.begin() + std::ptrdiff_t(*n));
    }
  }
};

Bytes zlib_compress(const Bytes& raw) {
  uLongf len = compressBound(uLong(raw.size()));
  Bytes out(len);
  if (compress2(out.data(), &len, raw.data(), uLong(raw.size()), 6) != Z_OK) std::abort();
  out.resize(len);
  return out;
}

Bytes sample_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  // Compressible but not trivial: runs and ramps with noise.
  for (std::size_t i = 0; i < n; ++i) b[i] = std::uint8_t((i / 7) * 3 + (rng() % 4 == 0 ? rng() % 256 : 0));
  return b;
}

std::string str(const Bytes& b) { return text_of(b); }

// ---- ASCIIHexDecode, ASCII85Decode, RunLengthDecode ----

TEST_F(DecodeFilters, AsciiHex) {
  const std::pair<std::string, std::string> cases[] = {
      {"4142>", "AB"},        {"414>", std::string("A\x40")}, {"4G1", "A"},       {"41 42\n4 3", "ABC"},
      {"4", "\x40"},          {">", ""},                     {"", ""},           {"6a6B", "jk"},
      {"4\n1>ff", "A"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(decode(bytes_of(in), FilterKind::AsciiHexDecode{}), want);
  }
  // The data ends at ">": what follows stays in the source.
  std::uint32_t src = fs.create_string_source(bytes_of("41>42"));
  std::uint32_t f = fs.create_filter(src, FilterKind::AsciiHexDecode{});
  EXPECT_EQ(drain(fs, f), "A");
  EXPECT_EQ(drain(fs, src), "42");
}

TEST_F(DecodeFilters, AsciiHexManyRefills) {
  const Bytes raw = sample_bytes(10001, 1);
  std::string hex;
  static const char* digits = "0123456789abcdef";
  for (std::size_t i = 0; i < raw.size(); ++i) {
    hex.push_back(digits[raw[i] >> 4]);
    if (i % 3 == 0) hex.push_back('\n');
    hex.push_back(digits[raw[i] & 15]);
  }
  EXPECT_EQ(decode_in_pieces(filter_over(bytes_of(hex), FilterKind::AsciiHexDecode{})), str(raw));
}

// The bytes of an ASCII85 group of n digits completed with "u".
std::string a85_partial(std::string digits) {
  const std::size_t n = digits.size();
  digits.append(5 - n, 'u');
  std::uint64_t v = 0;
  for (char c : digits) v = v * 85 + std::uint64_t(c - '!');
  const std::uint32_t w = std::uint32_t(v);
  const char bytes[4] = {char(w >> 24), char(w >> 16), char(w >> 8), char(w)};
  return std::string(bytes, n - 1);
}

TEST_F(DecodeFilters, Ascii85) {
  const std::pair<std::string, std::string> cases[] = {
      {"87cURDZ~>", "Hello"},
      {"87cURDZ", "Hello"},       // end of source, no "~>"
      {"87cURDZ~x", "Hello"},     // any byte after "~" ends the data
      {"87 cU\nR\tDZ~>", "Hello"},  // white space and other bytes are skipped
      {"87cUR{DZ~>", "Hello"},
      {"z~>", std::string(4, '\0')},
      {"8~>", ""},  // a single digit is dropped
      {"s8W-!~>", "\xff\xff\xff\xff"},
      {"87z~>", std::string(4, '\0') + a85_partial("87")},  // z inside a group leaves the group
      {"uuuuu~>", [] {
         const std::uint32_t w = std::uint32_t(std::uint64_t(4437053124ull));  // 85^5 - 1, low 32 bits
         return std::string{char(w >> 24), char(w >> 16), char(w >> 8), char(w)};
       }()},
      {"", ""},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(decode(bytes_of(in), FilterKind::Ascii85Decode{}), want);
  }
  std::uint32_t src = fs.create_string_source(bytes_of("87cURDZ~>rest"));
  std::uint32_t f = fs.create_filter(src, FilterKind::Ascii85Decode{});
  EXPECT_EQ(drain(fs, f), "Hello");
  EXPECT_EQ(drain(fs, src), "rest");
}

TEST_F(DecodeFilters, Ascii85GroupsAcrossRefills) {
  // 5000 zero groups and 2000 full groups: more than one refill's worth, with
  // groups split wherever the refill stops.
  std::string in;
  std::string want;
  for (int i = 0; i < 3000; ++i) {
    in += i % 2 ? "z" : "87cUR";
    want += i % 2 ? std::string(4, '\0') : "Hell";
    if (i % 17 == 0) in += "\r\n";
  }
  in += "DZ~>";
  want += "o";
  EXPECT_EQ(decode_in_pieces(filter_over(bytes_of(in), FilterKind::Ascii85Decode{})), want);
}

TEST_F(DecodeFilters, RunLength) {
  auto rl = [](std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(std::uint8_t(x));
    return b;
  };
  const std::pair<Bytes, std::string> cases[] = {
      {rl({2, 'a', 'b', 'c', 254, 'x', 128}), "abcxxx"},
      {rl({128, 0, 'a'}), ""},
      {rl({0, 'q'}), "q"},                 // no end marker
      {rl({5, 'a', 'b'}), "ab"},           // source ends inside a literal
      {rl({250}), ""},                     // source ends before the repeated byte
      {rl({129, 'z', 128}), std::string(128, 'z')},
      {rl({}), ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(decode(in, FilterKind::RunLengthDecode{}), want);
  // Bytes after the end marker are never read.
  std::uint32_t src = fs.create_string_source(rl({1, 'o', 'k', 128, 'n', 'e', 'x', 't'}));
  EXPECT_EQ(drain(fs, fs.create_filter(src, FilterKind::RunLengthDecode{})), "ok");
  EXPECT_EQ(drain(fs, src), "next");
}

TEST_F(DecodeFilters, RunLengthRecordsAcrossRefills) {
  Bytes in;
  std::string want;
  for (int i = 0; i < 100; ++i) {
    in.push_back(129);  // 128 repetitions
    in.push_back(std::uint8_t('a' + i % 26));
    want.append(128, char('a' + i % 26));
    in.push_back(127);  // 128 literals
    for (int j = 0; j < 128; ++j) {
      in.push_back(std::uint8_t(j));
      want.push_back(char(j));
    }
  }
  in.push_back(128);
  EXPECT_EQ(decode_in_pieces(filter_over(in, FilterKind::RunLengthDecode{})), want);
}

// ---- FlateDecode and its predictors ----

TEST_F(DecodeFilters, FlateSeveralChunks) {
  const Bytes raw = sample_bytes(5 * 16384 + 1234, 2);
  const Bytes z = zlib_compress(raw);
  EXPECT_EQ(decode(z, FilterKind::flate_decode(1, 1, 1, 8)), str(raw));
  EXPECT_EQ(decode_in_pieces(filter_over(z, FilterKind::flate_decode(1, 1, 1, 8))), str(raw));
  // Highly compressible data: the inflater holds output between chunks.
  const Bytes zeros(300000, 0);
  EXPECT_EQ(decode(zlib_compress(zeros), FilterKind::flate_decode(1, 1, 1, 8)), str(zeros));
}

TEST_F(DecodeFilters, FlateDamagedAndTruncated) {
  const Bytes raw = sample_bytes(40000, 3);
  const Bytes z = zlib_compress(raw);
  // Truncated data just ends, without an error.
  const std::string part = decode(Bytes(z.begin(), z.begin() + std::ptrdiff_t(z.size() / 2)),
                                  FilterKind::flate_decode(1, 1, 1, 8));
  ASSERT_LT(part.size(), raw.size());
  EXPECT_EQ(part, str(raw).substr(0, part.size()));
  EXPECT_EQ(decode({}, FilterKind::flate_decode(1, 1, 1, 8)), "");
  // Data that is not zlib: the error once, then end of file.
  std::uint32_t f = filter_over(bytes_of("this is not zlib data"), FilterKind::flate_decode(1, 1, 1, 8));
  auto first = fs.read_byte(f);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message.rfind("zlib decompress error: ", 0), 0u) << first.error().message;
  EXPECT_EQ(*fs.read_byte(f), kEof);
  EXPECT_EQ(fs.entry(f).kind(), FileKind::Closed);
}

// Everything zlib can decode from a cut stream, as one call with room for all.
Bytes inflate_prefix(const Bytes& z, std::size_t cap) {
  z_stream s{};
  inflateInit(&s);
  Bytes out(cap);
  s.next_in = const_cast<Bytef*>(z.data());
  s.avail_in = uInt(z.size());
  s.next_out = out.data();
  s.avail_out = uInt(out.size());
  inflate(&s, Z_NO_FLUSH);
  out.resize(out.size() - s.avail_out);
  inflateEnd(&s);
  return out;
}

// A cut stream can leave decoded bytes inside the inflater when its input
// runs out exactly as a chunk fills: they must still come out.
TEST_F(DecodeFilters, FlateCutStreamsGiveEverythingDecodable) {
  Bytes raw(200000, 0);
  for (std::size_t i = 0; i < raw.size(); i += 40000) raw[i] = 1;
  const Bytes z = zlib_compress(raw);
  for (std::size_t cut = 5; cut < 25 && cut < z.size(); ++cut) {
    SCOPED_TRACE(cut);
    const Bytes part(z.begin(), z.end() - std::ptrdiff_t(cut));
    const Bytes want = inflate_prefix(part, raw.size());
    EXPECT_EQ(decode(part, FilterKind::flate_decode(1, 1, 1, 8)).size(), want.size());
  }
}

// The deflater that the encode filters use, read back by the decode filter.
TEST_F(DecodeFilters, DeflaterRoundTrip) {
  const Bytes raw = sample_bytes(70000, 5);
  vorn_codecs::Deflater def;
  Bytes z;
  std::uint8_t buf[1000];
  std::size_t in = 0;
  while (in < raw.size()) {
    const std::size_t piece = std::min<std::size_t>(4000, raw.size() - in);
    std::size_t used = 0;
    while (used < piece) {
      auto r = def.deflate(raw.data() + in + used, piece - used, buf, sizeof buf, false);
      ASSERT_NE(r.status, vorn_codecs::FlateStatus::Error);
      used += r.consumed;
      z.insert(z.end(), buf, buf + r.produced);
    }
    in += piece;
  }
  for (;;) {
    auto r = def.deflate(nullptr, 0, buf, sizeof buf, true);
    z.insert(z.end(), buf, buf + r.produced);
    if (r.status == vorn_codecs::FlateStatus::StreamEnd) break;
    ASSERT_EQ(r.status, vorn_codecs::FlateStatus::Ok);
  }
  EXPECT_EQ(decode(z, FilterKind::flate_decode(1, 1, 1, 8)), str(raw));
  EXPECT_EQ(z.size(), zlib_compress(raw).size());  // level 6, zlib format
}

// Bytes after the end of the compressed data belong to what follows.
TEST_F(DecodeFilters, FlateHandsBackBytesAfterItsEnd) {
  const Bytes raw = sample_bytes(3000, 4);
  Bytes data = zlib_compress(raw);
  const std::string trailer = " after the stream";
  data.insert(data.end(), trailer.begin(), trailer.end());
  // From memory, from a disk file and from another filter.
  std::uint32_t mem = fs.create_string_source(data);
  std::uint32_t disk = *fs.open(dir.write("z.bin", data), "r");
  std::string hex;
  for (std::uint8_t b : data) {
    static const char* d = "0123456789ABCDEF";
    hex += d[b >> 4];
    hex += d[b & 15];
  }
  std::uint32_t hexsrc = fs.create_filter(fs.create_string_source(bytes_of(hex + ">")), FilterKind::AsciiHexDecode{});
  for (std::uint32_t src : {mem, disk, hexsrc}) {
    SCOPED_TRACE(src);
    std::uint32_t f = fs.create_filter(src, FilterKind::flate_decode(1, 1, 1, 8));
    EXPECT_EQ(drain(fs, f), str(raw));
    EXPECT_EQ(drain(fs, src), trailer);
  }
}

// Reference PNG row filter: the filtered bytes of `raw` rows, row r with
// type types[r % size].
Bytes png_encode(const Bytes& raw, std::size_t n, std::size_t d, const std::vector<int>& types) {
  Bytes out;
  const std::size_t rows = raw.size() / n;
  for (std::size_t r = 0; r < rows; ++r) {
    const int t = types[r % types.size()];
    out.push_back(std::uint8_t(t));
    for (std::size_t i = 0; i < n; ++i) {
      const int x = raw[r * n + i];
      const int a = i >= d ? raw[r * n + i - d] : 0;
      const int b = r > 0 ? raw[(r - 1) * n + i] : 0;
      const int c = r > 0 && i >= d ? raw[(r - 1) * n + i - d] : 0;
      int pred = 0;
      if (t == 1) pred = a;
      if (t == 2) pred = b;
      if (t == 3) pred = (a + b) / 2;
      if (t == 4) {
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out.push_back(std::uint8_t(x - pred));
    }
  }
  return out;
}

TEST_F(DecodeFilters, FlatePngPredictorRowsStraddleChunks) {
  struct Geometry {
    std::uint32_t columns, colors, bits;
    std::size_t n, d;
  };
  const Geometry geoms[] = {{3, 1, 8, 3, 1}, {7, 3, 8, 21, 3}, {10, 1, 4, 5, 1}, {5, 2, 16, 20, 4}, {1, 1, 1, 1, 1}};
  for (const Geometry& g : geoms) {
    for (std::uint32_t predictor : {10u, 11u, 12u, 14u, 15u}) {
      SCOPED_TRACE(std::to_string(g.columns) + "x" + std::to_string(g.colors) + "x" + std::to_string(g.bits) +
                   " predictor " + std::to_string(predictor));
      const std::size_t rows = 3 * 16384 / g.n + 7;
      const Bytes raw = sample_bytes(rows * g.n, predictor + g.columns);
      const Bytes filtered = png_encode(raw, g.n, g.d, {0, 1, 2, 3, 4, 2, 4, 7});
      const std::uint32_t f =
          filter_over(zlib_compress(filtered), FilterKind::flate_decode(predictor, g.columns, g.colors, g.bits));
      EXPECT_EQ(decode_in_pieces(f), str(raw));
    }
  }
}

TEST_F(DecodeFilters, FlatePngPredictorIncompleteLastRow) {
  // Rows of 2 bytes: one whole Sub row, then a row cut after one byte,
  // handed out as it came (type byte included).
  const Bytes filtered = {1, 5, 2, 2, 9};
  EXPECT_EQ(decode(zlib_compress(filtered), FilterKind::flate_decode(12, 2, 1, 8)), std::string("\x05\x07\x02\x09"));
  // Type 7 passes the row unchanged, a type above 4 as well as type 0.
  const Bytes odd = {7, 1, 2, 0, 3, 4};
  EXPECT_EQ(decode(zlib_compress(odd), FilterKind::flate_decode(10, 2, 1, 8)), std::string("\x01\x02\x03\x04"));
}

TEST_F(DecodeFilters, FlateTiffPredictor) {
  const Bytes row = {10, 20, 30, 1, 1, 1};
  EXPECT_EQ(decode(zlib_compress(row), FilterKind::flate_decode(2, 2, 3, 8)), std::string("\x0a\x14\x1e\x0b\x15\x1f"));
  // Only the low byte of Predictor counts: 258 is the TIFF predictor too,
  // and values that select no predictor pass the bytes through.
  EXPECT_EQ(decode(zlib_compress(row), FilterKind::flate_decode(258, 2, 3, 8)), std::string("\x0a\x14\x1e\x0b\x15\x1f"));
  for (std::uint32_t none : {0u, 1u, 5u, 16u, 256u})
    EXPECT_EQ(decode(zlib_compress(row), FilterKind::flate_decode(none, 2, 3, 8)), str(row));

  // Many rows of 21 bytes, pixel distance 3, across chunks.
  const std::size_t n = 21, d = 3;
  const Bytes raw = sample_bytes(n * 2500 + 10, 9);  // the last row incomplete
  Bytes enc = raw;
  for (std::size_t i = 0; i < raw.size(); ++i)
    if (i % n >= d) enc[i] = std::uint8_t(raw[i] - raw[i - d]);
  EXPECT_EQ(decode_in_pieces(filter_over(zlib_compress(enc), FilterKind::flate_decode(2, 7, 3, 8))), str(raw));
}

TEST_F(DecodeFilters, FlatePredictorRowsOutOfBounds) {
  const Bytes z = zlib_compress(Bytes(100, 1));
  struct Case {
    std::uint32_t predictor, columns, colors, bits;
    const char* starts;
  };
  const Case cases[] = {
      {12, 0, 1, 8, "predictor row of no bytes"},
      {2, 4, 0, 8, "predictor row of no bytes"},
      {15, 4, 3, 0, "predictor row of no bytes"},
      {12, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, "predictor row too long"},
      {2, 1u << 25, 1, 8, "predictor row too long"},
      {10, 1u << 22, 4, 16, "predictor row too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    std::uint32_t f = filter_over(z, FilterKind::flate_decode(c.predictor, c.columns, c.colors, c.bits));
    auto r = fs.read_byte(f);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, vorn_core::IoErrorKind::Other);
    EXPECT_EQ(r.error().message.rfind(c.starts, 0), 0u) << r.error().message;
    EXPECT_EQ(*fs.read_byte(f), kEof);
  }
  // The same parameters without a predictor are not looked at.
  EXPECT_EQ(decode(z, FilterKind::flate_decode(1, 0, 0, 0)), std::string(100, '\1'));
}

TEST(FilterGeometry, RowLengthAndPixelDistance) {
  auto g = vorn_core::filters::predictor_geometry(10, 3, 16);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->row_length, 60u);
  EXPECT_EQ(g->pixel_distance, 6u);
  g = vorn_core::filters::predictor_geometry(9, 1, 1);
  EXPECT_EQ(g->row_length, 2u);
  EXPECT_EQ(g->pixel_distance, 1u);
  EXPECT_FALSE(vorn_core::filters::predictor_geometry(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu));
}

// ---- LZWDecode ----

TEST_F(DecodeFilters, LzwEarlyChange) {
  std::string text;
  for (int i = 0; text.size() < 30000; ++i) text += "word" + std::to_string(i * 7919 % 1000) + " ";
  const Bytes raw = bytes_of(text);
  for (bool early : {true, false}) {
    SCOPED_TRACE(early);
    const Bytes codes = vorn_codecs::lzw::encode_all(raw, early);
    EXPECT_EQ(decode_in_pieces(filter_over(codes, FilterKind::lzw_decode(early))), text);
    // Read with the other setting, the code widths grow at other places:
    // the result differs (or the codes become impossible).
    std::string other = decode(codes, FilterKind::lzw_decode(!early));
    EXPECT_NE(other, text);
  }
}

TEST_F(DecodeFilters, LzwErrorsAndTrailingBytes) {
  // Code 511 as the first code is impossible.
  std::uint32_t f = filter_over(Bytes{0xFF, 0x80}, FilterKind::lzw_decode(true));
  auto r = fs.read_byte(f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind("LZW decode error: ", 0), 0u) << r.error().message;
  EXPECT_EQ(*fs.read_byte(f), kEof);

  Bytes data = vorn_codecs::lzw::encode_all(bytes_of("lzw payload lzw payload"), true);
  const std::string trailer = "%%EOF\n";
  data.insert(data.end(), trailer.begin(), trailer.end());
  std::uint32_t src = fs.create_string_source(data);
  EXPECT_EQ(drain(fs, fs.create_filter(src, FilterKind::lzw_decode(true))), "lzw payload lzw payload");
  EXPECT_EQ(drain(fs, src), trailer);
  // Without an end code the data ends with the source.
  Bytes cut = vorn_codecs::lzw::encode_all(bytes_of("abcabcabc"), true);
  cut.pop_back();
  const std::string part = decode(cut, FilterKind::lzw_decode(true));
  EXPECT_EQ(std::string("abcabcabc").rfind(part, 0), 0u);
}

// ---- SubFileDecode ----

TEST_F(DecodeFilters, SubFileWithEodString) {
  struct Case {
    std::int32_t count;
    std::string eod, in, want, rest;
  };
  const std::string far(10000, '.');
  const std::string edge(4094, '-');  // the second %%EOF straddles the first refill's end
  const std::vector<Case> cases = {
      // EODCount occurrences pass; the next one ends the data and is kept back.
      {0, "XYZ", "abcXYZdef", "abc", "def"},
      {0, "%%EOF", "a%%EOFb", "a", "b"},
      {1, "%%EOF", "a%%EOFb", "a%%EOFb", ""},
      {1, "%%EOF", "a%%EOFb%%EOFc", "a%%EOFb", "c"},
      {-3, "%%EOF", "a%%EOFb", "a", "b"},
      {2, "%%EOF", "x%%EOFy%%EOFz%%EOFw", "x%%EOFy%%EOFz", "w"},
      {2, "%%EOF", "x%%EOF" + far + "%%EOFz%%EOF", "x%%EOF" + far + "%%EOFz", ""},
      {0, "%%EOF", edge + "%%EOFtail", edge, "tail"},
      {1, "%%EOF", edge + "%%EOFmid%%EOFtail", edge + "%%EOFmid", "tail"},
      {0, "ab", "aab", "aab", ""},  // the second a breaks the match and is not a new start
      {0, "ab", "xa", "xa", ""},    // a partial match at the end is kept
      {3, "ab", "ab", "ab", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.substr(0, 40));
    std::uint32_t src = fs.create_string_source(bytes_of(c.in));
    std::uint32_t f = fs.create_filter(src, FilterKind::subfile_decode(c.count, bytes_of(c.eod)));
    EXPECT_EQ(decode_in_pieces(f), c.want);
    EXPECT_EQ(drain(fs, src), c.rest);
  }
}

TEST_F(DecodeFilters, SubFileLongEodStringNeverEndsEarly) {
  // A partial match longer than one refill's piece must not look like the end.
  const std::string eod(6000, 'e');
  const std::string in = std::string(5000, 'e') + "x" + eod + "after";
  std::uint32_t src = fs.create_string_source(bytes_of(in));
  std::uint32_t f = fs.create_filter(src, FilterKind::subfile_decode(0, bytes_of(eod)));
  EXPECT_EQ(drain(fs, f), std::string(5000, 'e') + "x");
  EXPECT_EQ(drain(fs, src), "after");
}

TEST_F(DecodeFilters, SubFileByteCount) {
  struct Case {
    std::int32_t count;
    std::string in, want, rest;
  };
  const std::string big(20000, 'b');
  const std::vector<Case> cases = {
      {5, "abcdefg", "abcde", "fg"},
      {0, "abcdefg", "", "abcdefg"},
      {-1, "abcdefg", "", "abcdefg"},
      {10, "abc", "abc", ""},
      {10000, big, big.substr(0, 10000), big.substr(10000)},
  };
  for (const Case& c : cases) {
    std::uint32_t src = fs.create_string_source(bytes_of(c.in));
    EXPECT_EQ(decode_in_pieces(fs.create_filter(src, FilterKind::subfile_decode(c.count, {}))), c.want);
    EXPECT_EQ(drain(fs, src), c.rest);
  }
}

// ---- eexec ----

Bytes eexec_encrypt(const Bytes& plain) {
  std::uint16_t r = vorn_core::kEexecKey;
  Bytes out;
  for (std::uint8_t p : plain) {
    const std::uint8_t c = std::uint8_t(p ^ (r >> 8));
    r = std::uint16_t((c + r) * 52845u + 22719u);
    out.push_back(c);
  }
  return out;
}

bool hex_or_space(std::uint8_t c) {
  return std::isxdigit(c) || c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

TEST_F(DecodeFilters, EexecRawAndHex) {
  const std::string body = "dup /Private 8 dict dup begin /RD{string currentfile exch readstring pop}executeonly def";
  // Leading bytes chosen so that the cipher text has a byte outside the hex
  // alphabet among its first eight.
  Bytes plain = bytes_of("\x12\x34\x56\x78" + body);
  const Bytes cipher = eexec_encrypt(plain);
  ASSERT_FALSE(std::all_of(cipher.begin(), cipher.begin() + 8, hex_or_space));
  EXPECT_EQ(decode(cipher, FilterKind::eexec_decode()), body);

  std::string hex;
  for (std::size_t i = 0; i < cipher.size(); ++i) {
    static const char* d = "0123456789abcdef";
    if (i == 2) hex += "  ";   // white space inside the first eight bytes
    if (i % 32 == 31) hex += "\r\n";
    hex += d[cipher[i] >> 4];
    if (i == 40) hex += '\t';  // and between the digits of a pair
    hex += d[cipher[i] & 15];
  }
  EXPECT_EQ(decode(bytes_of(hex), FilterKind::eexec_decode()), body);
  // The hex form ends at the first byte that is neither a digit nor white space.
  std::uint32_t src = fs.create_string_source(bytes_of(hex + "\nXcleartomark"));
  EXPECT_EQ(drain(fs, fs.create_filter(src, FilterKind::eexec_decode())), body);
  EXPECT_EQ(drain(fs, src), "cleartomark");
}

TEST_F(DecodeFilters, EexecReadsItsSourceOnlyAsFarAsNeeded) {
  const Bytes cipher = eexec_encrypt(bytes_of(std::string("\xf0\xf1\xf2\xf3") + "0123456789abcdef"));
  ASSERT_FALSE(std::all_of(cipher.begin(), cipher.begin() + 8, hex_or_space));
  std::uint32_t src = fs.create_string_source(cipher);
  std::uint32_t f = fs.create_filter(src, FilterKind::eexec_decode());
  for (char want : std::string("0123456789")) ASSERT_EQ(*fs.read_byte(f), want);
  // Four skipped bytes and ten delivered ones: 14 source bytes, no more.
  EXPECT_EQ(*fs.position(src), 14u);
  EXPECT_EQ(decode(Bytes{}, FilterKind::eexec_decode()), "");
  EXPECT_EQ(decode(eexec_encrypt(bytes_of("abc")), FilterKind::eexec_decode()), "");
}

// ---- filter slots in general ----

TEST_F(DecodeFilters, AFailedSourceGivesItsErrorOnce) {
  // A filter over a filter that fails: the error comes once, then end of file.
  std::uint32_t bad = filter_over(bytes_of("garbage, not zlib"), FilterKind::flate_decode(1, 1, 1, 8));
  std::uint32_t outer = fs.create_filter(bad, FilterKind::AsciiHexDecode{});
  auto r = fs.read_byte(outer);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind("zlib decompress error: ", 0), 0u);
  EXPECT_EQ(*fs.read_byte(outer), kEof);
  EXPECT_EQ(*fs.read_byte(bad), kEof);
  std::uint8_t buf[4];
  EXPECT_EQ(fs.read_into(outer, buf).error().message, "file closed");

  // A source that cannot be read at all.
  std::uint32_t f = fs.create_filter(FileStore::kStdout, FilterKind::RunLengthDecode{});
  r = fs.read_byte(f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "not readable");
  EXPECT_EQ(*fs.read_byte(f), kEof);
  EXPECT_EQ(fs.entry(FileStore::kStdout).kind(), FileKind::Stdout);  // the source is untouched
}

TEST_F(DecodeFilters, ChainsAreBoundedInDepth) {
  auto chain = [&](int depth) {
    std::uint32_t slot = fs.create_string_source(bytes_of("hello"));
    for (int i = 0; i < depth; ++i) slot = fs.create_filter(slot, FilterKind::subfile_decode(100, {}));
    return slot;
  };
  EXPECT_EQ(drain(fs, chain(60)), "hello");
  std::uint32_t deep = chain(int(vorn_core::kMaxFilterDepth) * 50);
  EXPECT_EQ(drain(fs, deep), "error: filter chain too deep");
  EXPECT_EQ(*fs.read_byte(deep), kEof);
}

TEST_F(DecodeFilters, CloseFlushAndWriteOfADecodeFilter) {
  std::uint32_t src = fs.create_string_source(bytes_of("414243>rest"));
  std::uint32_t f = fs.create_filter(src, FilterKind::AsciiHexDecode{});
  EXPECT_EQ(fs.entry(f).mode, "r");
  EXPECT_TRUE(fs.is_decode_filter(f));
  EXPECT_EQ(fs.write_byte(f, 1).error().message, "not writable");
  EXPECT_EQ(*fs.read_byte(f), 'A');
  ASSERT_TRUE(fs.flush(f));  // reads the filter to its end
  EXPECT_EQ(*fs.read_byte(f), kEof);
  EXPECT_EQ(drain(fs, src), "rest");

  std::uint32_t src2 = fs.create_string_source(bytes_of("4142>more"));
  std::uint32_t g = fs.create_filter(src2, FilterKind::AsciiHexDecode{});
  ASSERT_TRUE(fs.close(g));
  EXPECT_EQ(fs.entry(g).kind(), FileKind::Closed);
  EXPECT_EQ(drain(fs, src2), "4142>more");  // closing a filter leaves its source alone
}

}  // namespace
