#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codecs/lzw.h"

using vorn_codecs::LzwDecoder;
using vorn_codecs::LzwEncoder;
using vorn_codecs::LzwStatus;
namespace lzw = vorn_codecs::lzw;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Packs (code, width) pairs most significant bit first, zero-padded.
Bytes pack(const std::vector<std::pair<uint32_t, int>>& codes) {
  Bytes out;
  uint64_t acc = 0;
  int n = 0;
  for (auto [code, width] : codes) {
    acc = (acc << width) | code;
    n += width;
    while (n >= 8) {
      n -= 8;
      out.push_back(uint8_t(acc >> n));
    }
  }
  if (n > 0) out.push_back(uint8_t(acc << (8 - n)));
  return out;
}

// Widths a reader uses: it starts at 258 entries and gains one per code
// except the first after a clear, up to 4096.
Bytes pack_with_widths(const std::vector<uint32_t>& codes, bool early) {
  std::vector<std::pair<uint32_t, int>> out;
  uint32_t len = 258;
  bool first = true;
  for (uint32_t c : codes) {
    uint32_t v = len + (early ? 1 : 0);
    out.push_back({c, v < 512 ? 9 : v < 1024 ? 10 : v < 2048 ? 11 : 12});
    if (c == 256) {
      len = 258;
      first = true;
    } else if (c != 257) {
      if (!first && len < 4096) ++len;
      first = false;
    }
  }
  return pack(out);
}

Bytes sample_data(size_t n, unsigned seed) {
  // Text-like: words from a small vocabulary, with some random bytes.
  static const char* words[] = {"stream ", "endobj ", "0 0 1 rg ", "BT /F1 12 Tf ", "q 1 0 0 1 ",
                                "\n", "ET Q ", "re f "};
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < n) {
    if (rng() % 10 == 0) {
      out.push_back(uint8_t(rng()));
    } else {
      const char* w = words[rng() % 8];
      out.insert(out.end(), w, w + std::strlen(w));
    }
  }
  out.resize(n);
  return out;
}

// Decodes feeding `in_chunk` input bytes and offering `out_chunk` bytes of
// room per call.
Bytes decode_chunked(const Bytes& data, bool early, size_t in_chunk, size_t out_chunk,
                     LzwStatus* last = nullptr) {
  LzwDecoder dec(early);
  Bytes out;
  size_t ip = 0;
  std::vector<uint8_t> buf(out_chunk);
  for (int guard = 0; guard < 10'000'000; ++guard) {
    size_t n = std::min(in_chunk, data.size() - ip);
    auto r = dec.decode(data.data() + ip, n, buf.data(), buf.size());
    ip += r.consumed;
    out.insert(out.end(), buf.begin(), buf.begin() + r.produced);
    if (r.status == LzwStatus::Done || r.status == LzwStatus::Error ||
        (r.status == LzwStatus::NoProgress && ip == data.size())) {
      if (last) *last = r.status;
      return out;
    }
  }
  ADD_FAILURE() << "decoder did not finish";
  return out;
}

Bytes encode_chunked(const Bytes& data, bool early, size_t in_chunk, size_t out_chunk) {
  LzwEncoder enc(early);
  Bytes out;
  std::vector<uint8_t> buf(out_chunk);
  size_t ip = 0;
  while (ip < data.size()) {
    size_t n = std::min(in_chunk, data.size() - ip);
    auto r = enc.encode(data.data() + ip, n, buf.data(), buf.size());
    ip += r.consumed;
    out.insert(out.end(), buf.begin(), buf.begin() + r.produced);
  }
  enc.finish();
  for (int guard = 0; guard < 1'000'000; ++guard) {
    auto r = enc.encode(nullptr, 0, buf.data(), buf.size());
    out.insert(out.end(), buf.begin(), buf.begin() + r.produced);
    if (r.produced == 0) {
      EXPECT_EQ(r.status, LzwStatus::Done);
      return out;
    }
  }
  ADD_FAILURE() << "encoder did not finish";
  return out;
}

}  // namespace

// The classic example of the format: codes 256 45 258 258 65 259 66 257.
TEST(Lzw, KnownStreamBothWays) {
  const Bytes text = bytes_of("-----A---B");
  const Bytes coded = {0x80, 0x0B, 0x60, 0x50, 0x22, 0x0C, 0x0C, 0x85, 0x01};
  EXPECT_EQ(lzw::encode_all(text, true), coded);
  auto d = lzw::decode_all(coded, true);
  EXPECT_EQ(d.data, text);
  EXPECT_EQ(d.end, lzw::DecodeEnd::EndCode);
}

TEST(Lzw, CodeEqualToTableLengthRepeatsPreviousString) {
  auto d = lzw::decode_all(pack_with_widths({256, 65, 258, 257}, true), true);
  EXPECT_EQ(d.data, bytes_of("AAA"));
  EXPECT_EQ(d.end, lzw::DecodeEnd::EndCode);
}

// With early change the width grows at a table length of 511 (after 253 new
// entries), without it at 512 (after 254).
TEST(Lzw, CodeWidthGrowsWhereEarlyChangeSays) {
  for (bool early : {true, false}) {
    SCOPED_TRACE(early);
    const int nine_bit_codes = early ? 254 : 255;  // clear not counted
    std::vector<std::pair<uint32_t, int>> codes = {{256, 9}};
    Bytes expect;
    for (int i = 0; i < nine_bit_codes; ++i) {
      codes.push_back({uint32_t('a' + i % 3), 9});
      expect.push_back(uint8_t('a' + i % 3));
    }
    codes.push_back({'z', 10});
    codes.push_back({257, 10});
    expect.push_back('z');
    auto d = lzw::decode_all(pack(codes), early);
    EXPECT_EQ(d.data, expect);
    EXPECT_EQ(d.end, lzw::DecodeEnd::EndCode);
    // The other setting reads the same bits differently.
    EXPECT_NE(lzw::decode_all(pack(codes), !early).data, expect);
  }
}

TEST(Lzw, EmptyInputEncodesClearAndEnd) {
  EXPECT_EQ(lzw::encode_all({}, true), (Bytes{0x80, 0x40, 0x40}));
  auto d = lzw::decode_all(Bytes{0x80, 0x40, 0x40}, true);
  EXPECT_TRUE(d.data.empty());
  EXPECT_EQ(d.end, lzw::DecodeEnd::EndCode);
}

TEST(Lzw, BadAndTruncatedStreams) {
  // A first code past the table: nothing decoded.
  auto d = lzw::decode_all(pack({{300, 9}}), true);
  EXPECT_TRUE(d.data.empty());
  EXPECT_EQ(d.end, lzw::DecodeEnd::InvalidCode);
  LzwDecoder dec(true);
  Bytes in = pack({{300, 9}});
  uint8_t out[16];
  auto r = dec.decode(in.data(), in.size(), out, sizeof out);
  EXPECT_EQ(r.status, LzwStatus::Error);
  EXPECT_NE(dec.message().find("300"), std::string_view::npos);
  // The state sticks.
  r = dec.decode(in.data(), in.size(), out, sizeof out);
  EXPECT_EQ(r.status, LzwStatus::Error);
  EXPECT_EQ(r.produced, 0u);

  // A bad code after some output keeps that output.
  d = lzw::decode_all(pack({{256, 9}, {'x', 9}, {'y', 9}, {400, 9}}), true);
  EXPECT_EQ(d.data, bytes_of("xy"));
  EXPECT_EQ(d.end, lzw::DecodeEnd::InvalidCode);

  // A code equal to the table length with no previous code is bad too.
  d = lzw::decode_all(pack({{256, 9}, {258, 9}}), true);
  EXPECT_EQ(d.end, lzw::DecodeEnd::InvalidCode);

  // Data ending inside a code returns what came before; so does data with
  // no end code at all.
  Bytes full = lzw::encode_all(bytes_of("hello hello hello"), true);
  Bytes cut(full.begin(), full.end() - 3);
  d = lzw::decode_all(cut, true);
  EXPECT_EQ(d.end, lzw::DecodeEnd::EndOfInput);
  EXPECT_EQ(std::string(d.data.begin(), d.data.end()),
            std::string("hello hello hello").substr(0, d.data.size()));
  EXPECT_GT(d.data.size(), 5u);

  // Bytes after the end code are not read.
  Bytes extra = full;
  extra.insert(extra.end(), {0xFF, 0xFF, 0xFF});
  d = lzw::decode_all(extra, true);
  EXPECT_EQ(d.data, bytes_of("hello hello hello"));
  EXPECT_EQ(d.end, lzw::DecodeEnd::EndCode);
}

// Without clear codes the table fills at 4096 entries; the reader then stays
// at 12 bits and adds nothing.
TEST(Lzw, FullTableWithoutClear) {
  for (bool early : {true, false}) {
    std::vector<uint32_t> codes = {256};
    Bytes expect;
    for (int i = 0; i < 5000; ++i) {
      codes.push_back(uint32_t(i * 7 % 256));
      expect.push_back(uint8_t(i * 7 % 256));
    }
    codes.push_back(4000);  // a string defined long ago
    codes.push_back(257);
    auto d = lzw::decode_all(pack_with_widths(codes, early), early);
    ASSERT_EQ(d.end, lzw::DecodeEnd::EndCode);
    ASSERT_GE(d.data.size(), expect.size() + 2);
    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), d.data.begin()));
  }
}

TEST(Lzw, RoundTripsWholeAndChunked) {
  std::vector<Bytes> inputs = {
      bytes_of("x"),
      Bytes(100000, 0x41),  // long runs: strings up to thousands of bytes
      sample_data(300000, 1),
  };
  Bytes noise(50000);
  std::mt19937 rng(7);
  for (auto& b : noise) b = uint8_t(rng());
  inputs.push_back(noise);  // many table resets

  for (bool early : {true, false}) {
    for (const Bytes& in : inputs) {
      SCOPED_TRACE(testing::Message() << "early " << early << " size " << in.size());
      Bytes coded = lzw::encode_all(in, early);
      auto d = lzw::decode_all(coded, early);
      ASSERT_EQ(d.end, lzw::DecodeEnd::EndCode);
      ASSERT_EQ(d.data, in);
      if (in.size() <= 50000) {
        // Tiny buffers on both sides give the same bytes.
        EXPECT_EQ(encode_chunked(in, early, 3, 1), coded);
        EXPECT_EQ(encode_chunked(in, early, 1000, 7), coded);
        LzwStatus last;
        EXPECT_EQ(decode_chunked(coded, early, 1, 1, &last), in);
        EXPECT_EQ(last, LzwStatus::Done);
        EXPECT_EQ(decode_chunked(coded, early, 5, 4096), in);
      }
    }
  }
}

TEST(Lzw, DecoderReportsProgressAndEnd) {
  Bytes coded = lzw::encode_all(bytes_of("abcabcabc"), true);
  LzwDecoder dec(true);
  uint8_t out[64];
  auto r = dec.decode(nullptr, 0, out, sizeof out);
  EXPECT_EQ(r.status, LzwStatus::NoProgress);
  r = dec.decode(coded.data(), 1, out, sizeof out);  // less than one code
  EXPECT_EQ(r.consumed, 1u);
  EXPECT_EQ(r.produced, 0u);
  EXPECT_EQ(r.status, LzwStatus::Ok);
  r = dec.decode(coded.data() + 1, coded.size() - 1, out, sizeof out);
  EXPECT_EQ(r.status, LzwStatus::Done);
  EXPECT_EQ(std::string(out, out + r.produced), "abcabcabc");
  r = dec.decode(coded.data(), coded.size(), out, sizeof out);
  EXPECT_EQ(r.status, LzwStatus::Done);
  EXPECT_EQ(r.produced, 0u);
  // No room: nothing taken.
  LzwDecoder fresh(true);
  r = fresh.decode(coded.data(), coded.size(), out, 0);
  EXPECT_EQ(r.status, LzwStatus::NoProgress);
  EXPECT_EQ(r.consumed, 0u);
}

TEST(Lzw, OutputCapCutsExpandingData) {
  Bytes coded = lzw::encode_all(Bytes(200000, 0), true);
  auto d = lzw::decode_all(coded, true, 1000);
  EXPECT_EQ(d.end, lzw::DecodeEnd::OutputCap);
  EXPECT_EQ(d.data.size(), 1000u);
  // Exactly the cap is not a cut.
  d = lzw::decode_all(coded, true, 200000);
  EXPECT_EQ(d.end, lzw::DecodeEnd::EndCode);
  EXPECT_EQ(d.data.size(), 200000u);
}

TEST(Lzw, CopiedDecoderContinuesIndependently) {
  Bytes text = sample_data(5000, 3);
  Bytes coded = lzw::encode_all(text, false);
  LzwDecoder a(false);
  std::vector<uint8_t> out(10000);
  auto r1 = a.decode(coded.data(), coded.size() / 2, out.data(), out.size());
  LzwDecoder b = a;
  std::vector<uint8_t> out_b(10000);
  auto ra = a.decode(coded.data() + r1.consumed, coded.size() - r1.consumed, out.data() + r1.produced,
                     out.size() - r1.produced);
  auto rb = b.decode(coded.data() + r1.consumed, coded.size() - r1.consumed, out_b.data(), out_b.size());
  EXPECT_EQ(ra.status, LzwStatus::Done);
  EXPECT_EQ(rb.status, LzwStatus::Done);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + r1.produced + ra.produced), text);
  EXPECT_TRUE(std::equal(out_b.begin(), out_b.begin() + rb.produced, text.begin() + r1.produced));
}
