// Stream filters: the filter list of a dictionary, the decode chain with
// each decoder's damaged-data policy, the predictors, the decoded-size
// limit, and every truncation of valid data.

#include <gtest/gtest.h>

#include <string>

#include "codecs/lzw.h"
#include "pdf_reader/filters.h"
#include "pdf_reader/lexer.h"
#include "pdf_reader/stream_reader.h"
#include "pdf_reader/zlib_test_data.h"

namespace {

using namespace vorn_pdf_reader;
using Buf = std::vector<std::uint8_t>;
using filters::decode_stream;
using vorn_test::zlib_compress;

std::span<const std::uint8_t> span_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
Buf buf(std::string_view s) { return Buf(s.begin(), s.end()); }
std::string str(const Buf& b) { return std::string(b.begin(), b.end()); }

PdfDict dict_of(std::string_view text) {
  Lexer lx(span_of(text));
  auto o = parse_object(lx);
  EXPECT_TRUE(o && o->as_dict()) << text;
  return o && o->as_dict() ? *o->as_dict() : PdfDict{};
}

// Content-stream-like text of about n bytes.
std::string sample_text(std::size_t n) {
  std::string s;
  for (int i = 0; s.size() < n; ++i) s += "BT /F1 12 Tf " + std::to_string(i * 7 % 613) + " 700 Td (line) Tj ET\n";
  s.resize(n);
  return s;
}

// The filter chain of a stream dictionary run over `data`.
PdfResult<Buf> decode_with(std::string_view dict_text, std::span<const std::uint8_t> data,
                           std::size_t max_output = kMaxDecodedBytes) {
  auto fl = filters::parse_filters(dict_of(dict_text), nullptr);
  EXPECT_TRUE(fl) << dict_text;
  if (!fl) return pdf_fail(fl.error());
  return decode_stream(data, fl->filters, fl->params, std::nullopt, max_output);
}

std::string error_of(const PdfResult<Buf>& r) { return r ? "(no error)" : r.error().message(); }
// The decoded bytes as text, or "!" and the error.
std::string decoded(std::string_view dict_text, std::span<const std::uint8_t> data) {
  auto r = decode_with(dict_text, data);
  return r ? str(*r) : "!" + r.error().message();
}

// ---------------------------------------------------------------------------
// Filter lists

TEST(PdfFilters, NamesAbbreviationsAndLeadingParts) {
  const std::pair<std::string_view, std::optional<Filter>> cases[] = {
      {"FlateDecode", Filter::FlateDecode},   {"Fl", Filter::FlateDecode},        {"FlateDecodeX", Filter::FlateDecode},
      {"LZWDecode", Filter::LZWDecode},       {"LZW", Filter::LZWDecode},         {"LZWx", Filter::LZWDecode},
      {"ASCIIHexDecode", Filter::ASCIIHexDecode}, {"AHx", Filter::ASCIIHexDecode}, {"ASCIIHexFoo", Filter::ASCIIHexDecode},
      {"ASCII85Decode", Filter::ASCII85Decode}, {"A85", Filter::ASCII85Decode},  {"ASCII85x", Filter::ASCII85Decode},
      {"RunLengthDecode", Filter::RunLengthDecode}, {"RL", Filter::RunLengthDecode}, {"RunLengthX", Filter::RunLengthDecode},
      {"DCTDecode", Filter::DCTDecode},       {"DCT", Filter::DCTDecode},         {"DCTDecode2", std::nullopt},
      {"CCITTFaxDecode", Filter::CCITTFaxDecode}, {"CCF", Filter::CCITTFaxDecode}, {"CCITTx", Filter::CCITTFaxDecode},
      {"JPXDecode", Filter::JPXDecode},       {"JPX", Filter::JPXDecode},         {"JPXx", Filter::JPXDecode},
      {"JBIG2Decode", Filter::JBIG2Decode},   {"JBIG2", Filter::JBIG2Decode},     {"JBIG2x", Filter::JBIG2Decode},
      {"flatedecode", std::nullopt},          {"Foo", std::nullopt},              {"AHX", std::nullopt},
  };
  for (const auto& [name, expect] : cases) {
    PdfDict d;
    d.insert("Filter", PdfObj::make_name(name));
    auto r = filters::parse_filters(d, nullptr);
    if (expect) {
      ASSERT_TRUE(r) << name;
      ASSERT_EQ(r->filters.size(), 1u) << name;
      EXPECT_EQ(r->filters[0], *expect) << name;
      ASSERT_EQ(r->params.size(), 1u);
      // Only CCITT parameters are made up (from the image size).
      EXPECT_EQ(r->params[0].has_value(), *expect == Filter::CCITTFaxDecode) << name;
    } else {
      ASSERT_FALSE(r) << name;
      EXPECT_EQ(r.error().kind(), PdfErrorKind::UnsupportedFilter);
      EXPECT_EQ(r.error().message(), "unsupported filter: " + std::string(name));
    }
  }
  PdfDict bad;
  bad.insert("Filter", PdfObj::make_array({PdfObj::make_name("Fl"), PdfObj::make_name(std::string_view("X\xff", 2))}));
  EXPECT_EQ(filters::parse_filters(bad, nullptr).error().message(), "unsupported filter: X\xEF\xBF\xBD");
  EXPECT_EQ(filters::filter_name(Filter::ASCII85Decode), "ASCII85Decode");
}

TEST(PdfFilters, FilterAndParameterShapes) {
  struct Case {
    const char* dict;
    std::vector<Filter> filters;
    std::vector<std::string> params;  // text forms, "-" for none
  };
  const Case cases[] = {
      {"<< /Filter 5 >>", {}, {}},
      {"<< >>", {}, {}},
      {"<< /Filter [/AHx 5 (Fl) 3 0 R /Fl] >>", {Filter::ASCIIHexDecode, Filter::FlateDecode}, {"-", "-"}},
      {"<< /Filter [/AHx /Fl] /DecodeParms [null << /Predictor 12 /Columns 4 >>] >>",
       {Filter::ASCIIHexDecode, Filter::FlateDecode},
       {"-", "<< /Predictor 12 /Columns 4 >>"}},
      {"<< /Filter /Fl /DecodeParms << /Predictor 2 >> >>", {Filter::FlateDecode}, {"<< /Predictor 2 >>"}},
      {"<< /Filter /Fl /DecodeParms [<< /A 1 >> << /B 2 >>] >>", {Filter::FlateDecode}, {"<< /A 1 >>", "<< /B 2 >>"}},
      {"<< /Filter [/A85 /LZW] >>", {Filter::ASCII85Decode, Filter::LZWDecode}, {"-", "-"}},
      {"<< /Filter /Fl /DecodeParms 7 >>", {Filter::FlateDecode}, {"-"}},
      {"<< /Filter /Fl /DecodeParms 4 0 R >>", {Filter::FlateDecode}, {"-"}},
      // CCITT parameters are completed from the image's size.
      {"<< /Filter /CCF /Width 2480 /Height 10 >>", {Filter::CCITTFaxDecode}, {"<< /Columns 2480 /Rows 10 >>"}},
      {"<< /Filter /CCF /Width 2480 /Height 10 /DecodeParms << /Columns 100 /K -1 >> >>",
       {Filter::CCITTFaxDecode},
       {"<< /Columns 100 /K -1 /Rows 10 >>"}},
      {"<< /Filter /CCF /Width 2.5 /Height (x) >>", {Filter::CCITTFaxDecode}, {"<< >>"}},
      {"<< /Filter /CCF /Width 8 /DecodeParms << /Columns 1.5 >> >>", {Filter::CCITTFaxDecode}, {"<< /Columns 8 >>"}},
  };
  for (const auto& c : cases) {
    auto r = filters::parse_filters(dict_of(c.dict), nullptr);
    ASSERT_TRUE(r) << c.dict;
    EXPECT_EQ(r->filters, c.filters) << c.dict;
    std::vector<std::string> params;
    for (const auto& p : r->params) params.push_back(p ? objects::text_form(PdfObj::make_dict(*p)) : "-");
    EXPECT_EQ(params, c.params) << c.dict;
  }
}

TEST(PdfFilters, ReferencesFollowedOnlyWithADeref) {
  const PdfDict d = dict_of("<< /Filter 5 0 R /DecodeParms 6 0 R >>");
  const PdfDict arr = dict_of("<< /Filter [/Fl /Fl /Fl] /DecodeParms [7 0 R 8 0 R 9 0 R] >>");
  PdfDict stream_dict;
  stream_dict.insert("Predictor", PdfObj::make_int(2));
  const ObjectDeref deref = [&](const PdfObj& o) -> std::optional<PdfObj> {
    switch (o.as_ref()->num) {
      case 5: return PdfObj::make_array({PdfObj::make_name("LZW")});
      case 6: return PdfObj::make_array({PdfObj::make_dict(dict_of("<< /EarlyChange 0 >>"))});
      case 7: return PdfObj::make_stream(stream_dict, 0, 0);
      case 8: return PdfObj::make_int(3);
      default: return std::nullopt;
    }
  };
  auto with = filters::parse_filters(d, &deref);
  ASSERT_TRUE(with);
  EXPECT_EQ(with->filters, std::vector<Filter>{Filter::LZWDecode});
  ASSERT_TRUE(with->params[0]);
  EXPECT_EQ(with->params[0]->get_int("EarlyChange"), 0);
  auto without = filters::parse_filters(d, nullptr);
  ASSERT_TRUE(without);
  EXPECT_TRUE(without->filters.empty());

  auto list = filters::parse_filters(arr, &deref);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->params.size(), 3u);
  ASSERT_TRUE(list->params[0]);
  EXPECT_EQ(list->params[0]->get_int("Predictor"), 2);  // the stream's dictionary
  EXPECT_FALSE(list->params[1]);                        // not a dictionary
  EXPECT_FALSE(list->params[2]);                        // unresolvable
  auto list_without = filters::parse_filters(arr, nullptr);
  ASSERT_TRUE(list_without);
  ASSERT_EQ(list_without->params.size(), 3u);
  for (const auto& p : list_without->params) EXPECT_FALSE(p);
}

// ---------------------------------------------------------------------------
// Flate

TEST(PdfFlate, CleanDamagedAndHeaderOnlyStreams) {
  const std::string text = sample_text(5000);
  Buf z = zlib_compress(span_of(text));
  auto clean = decode_with("<< /Filter /FlateDecode >>", z);
  ASSERT_TRUE(clean);
  EXPECT_EQ(str(*clean), text);

  // Output far beyond three times the input (it is gathered in pieces).
  const std::string big = sample_text(3 << 20);
  const Buf big_z = zlib_compress(span_of(big));
  ASSERT_LT(big_z.size() * 3 + 8192, big.size());
  auto many = decode_with("<< /Filter /Fl >>", big_z);
  ASSERT_TRUE(many);
  EXPECT_TRUE(str(*many) == big);

  // A damaged Adler-32 trailer keeps everything before it.
  Buf bad_sum = z;
  bad_sum.back() ^= 0x55;
  auto damaged = decode_with("<< /Filter /Fl >>", bad_sum);
  ASSERT_TRUE(damaged);
  EXPECT_EQ(str(*damaged), text);
  const auto inner = filters::decode_flate_inner(bad_sum, true);
  EXPECT_FALSE(inner.clean);
  ASSERT_TRUE(inner.data);
  EXPECT_EQ(str(*inner.data), text);

  // Two bytes the decompressor rejects as a header, and a valid header alone.
  EXPECT_EQ(error_of(decode_with("<< /Filter /Fl >>", Buf{0, 0})), "decompression error: flate: decompression failed");
  for (const Buf& cut : {Buf{0x78, 0x9c}, Buf{0x78}, Buf{}}) {
    auto header_only = decode_with("<< /Filter /Fl >>", cut);
    ASSERT_TRUE(header_only) << cut.size();
    EXPECT_TRUE(header_only->empty());
  }
  const auto rejected = filters::decode_flate_inner(Buf{0, 0, 1, 2}, true);
  EXPECT_FALSE(rejected.clean);
  ASSERT_FALSE(rejected.data);
  EXPECT_TRUE(rejected.data.error().message().starts_with("decompression error: flate: ")) << rejected.data.error().message();
}

// The size a caller expects only sizes the first buffer: too small, too
// large, absurd or exact, the bytes are the stream's, the limit holds, and
// a damaged trailer still keeps what came before it.
TEST(PdfFlate, AnExpectedSizeOnlySizesTheBuffer) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{5000}, std::size_t{3} << 20}) {
    const std::string text = sample_text(size);
    Buf z = zlib_compress(span_of(text));
    for (const std::size_t expected : {std::size_t{0}, size, size + 1, size / 2, size * 4 + 7, std::size_t{1} << 40,
                                       SIZE_MAX}) {
      const auto a = filters::decode_flate_inner(z, true, kMaxDecodedBytes, expected);
      EXPECT_TRUE(a.clean) << size << " " << expected;
      EXPECT_FALSE(a.capped);
      ASSERT_TRUE(a.data) << size << " " << expected;
      EXPECT_TRUE(str(*a.data) == text) << size << " " << expected;
      if (size > 10) {
        const auto capped = filters::decode_flate_inner(z, true, size - 10, expected);
        EXPECT_TRUE(capped.capped) << size << " " << expected;
        ASSERT_TRUE(capped.data);
        EXPECT_TRUE(str(*capped.data) == text.substr(0, size - 10)) << size << " " << expected;
        Buf bad_sum = z;
        bad_sum.back() ^= 0x55;
        const auto damaged = filters::decode_flate_inner(bad_sum, true, kMaxDecodedBytes, expected);
        EXPECT_FALSE(damaged.clean);
        ASSERT_TRUE(damaged.data);
        EXPECT_TRUE(str(*damaged.data) == text) << size << " " << expected;
      }
    }
  }
}

TEST(PdfFlate, BadHeaderFallsBackToTheBareBody) {
  for (const bool binary : {false, true}) {
    std::string body = sample_text(3000);
    if (binary)
      for (std::size_t i = 0; i < body.size(); ++i) body[i] = char(i * 131 % 251);
    Buf z = zlib_compress(span_of(body));
    // A header whose check bits are wrong: the zlib attempt gives nothing.
    z[1] = 0x00;
    auto r = decode_with("<< /Filter /Fl >>", z);
    ASSERT_TRUE(r) << binary;
    EXPECT_EQ(str(*r), body) << binary;
  }
  // Neither attempt gives anything.
  EXPECT_EQ(error_of(decode_with("<< /Filter /Fl >>", Buf{0x78, 0x00, 0xff, 0xff, 0xff, 0xff})),
            "decompression error: flate: decompression failed");
}

TEST(PdfFlate, RawResultReplacesThePartialOneOnlyWhenItAddsText) {
  const Buf p = buf(std::string(100, 'a'));
  auto extended = [&](std::string more) {
    Buf r = p;
    r.insert(r.end(), more.begin(), more.end());
    return filters::raw_flate_extends(p, r);
  };
  EXPECT_TRUE(extended(std::string(200, 'q')));
  EXPECT_TRUE(extended(" \t\r\n\f" + std::string(59, '~')));
  // 64 bytes looked at: 52 text bytes are enough (52 * 5 >= 64 * 4), 51 not.
  EXPECT_TRUE(extended(std::string(52, 'x') + std::string(12, '\x01') + std::string(100, '\x01')));
  EXPECT_FALSE(extended(std::string(51, 'x') + std::string(13, '\x01') + std::string(100, 'x')));
  // Fewer than 64 bytes: all of them count.
  EXPECT_TRUE(extended("abcd\x01"));
  EXPECT_FALSE(extended("abc\x01\x01"));
  EXPECT_FALSE(extended(std::string(10, '\0')));
  EXPECT_FALSE(extended(""));
  // Not a continuation of the partial result.
  Buf other = buf(std::string(99, 'a') + "b" + std::string(100, 'x'));
  EXPECT_FALSE(filters::raw_flate_extends(p, other));
  // With nothing partial, any text result extends it.
  EXPECT_TRUE(filters::raw_flate_extends({}, buf("q 1 0 0 1 0 0 cm")));
}

TEST(PdfFlate, PredictorAfterHexAndFlate) {
  // Two PNG rows of four bytes, both Up: [1 2 3 4] and [1 1 1 1] on top.
  const Buf rows = {2, 1, 2, 3, 4, 2, 1, 1, 1, 1};
  const Buf z = zlib_compress(rows);
  std::string hex;
  for (std::uint8_t b : z) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
    hex += ' ';
  }
  hex += '>';
  auto r = decode_with("<< /Filter [/AHx /Fl] /DecodeParms [null << /Predictor 12 /Columns 4 >>] >>", span_of(hex));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, (Buf{1, 2, 3, 4, 2, 3, 4, 5}));
  // A Predictor that is not an integer is not applied.
  auto real = decode_with("<< /Filter /Fl /DecodeParms << /Predictor 12.0 /Columns 4 >> >>", z);
  ASSERT_TRUE(real);
  EXPECT_EQ(*real, rows);
}

// ---------------------------------------------------------------------------
// LZW

struct LzwBits {
  Buf out;
  std::uint64_t acc = 0;
  int n = 0;
  void put(std::uint32_t code, int width) {
    acc = (acc << width) | code;
    n += width;
    while (n >= 8) {
      n -= 8;
      out.push_back(std::uint8_t(acc >> n));
    }
  }
  Buf finish() {
    if (n > 0) out.push_back(std::uint8_t(acc << (8 - n)));
    n = 0;
    return out;
  }
};

int lzw_width(std::size_t table_len, int early) {
  const std::size_t v = table_len + std::size_t(early);
  return v < 512 ? 9 : v < 1024 ? 10 : v < 2048 ? 11 : 12;
}

TEST(PdfLzw, SmallCodeSequences) {
  LzwBits a;
  for (std::uint32_t c : {256u, 65u, 258u}) a.put(c, 9);
  const Buf aaa = a.finish();
  auto r = decode_with("<< /Filter /LZWDecode >>", aaa);
  ASSERT_TRUE(r);
  EXPECT_EQ(str(*r), "AAA");
  // Cut inside the third code: what came before it.
  auto cut = decode_with("<< /Filter /LZW >>", std::span(aaa).first(3));
  ASSERT_TRUE(cut);
  EXPECT_EQ(str(*cut), "A");
  // A code beyond the table: an error only when nothing was decoded.
  LzwBits bad_first;
  bad_first.put(300, 9);
  EXPECT_EQ(error_of(decode_with("<< /Filter /LZW >>", bad_first.finish())), "decompression error: lzw: decode failed");
  LzwBits bad_later;
  for (std::uint32_t c : {65u, 66u, 400u, 67u}) bad_later.put(c, 9);
  auto kept = decode_with("<< /Filter /LZW >>", bad_later.finish());
  ASSERT_TRUE(kept);
  EXPECT_EQ(str(*kept), "AB");
  // The code equal to the table length without a previous code.
  LzwBits lone;
  for (std::uint32_t c : {256u, 258u}) lone.put(c, 9);
  EXPECT_FALSE(decode_with("<< /Filter /LZW >>", lone.finish()));
  // The end code ends the data; a clear restarts the table.
  LzwBits end;
  for (std::uint32_t c : {65u, 257u, 66u}) end.put(c, 9);
  EXPECT_EQ(decoded("<< /Filter /LZW >>", end.finish()), "A");
  LzwBits clear;
  for (std::uint32_t c : {65u, 66u, 256u, 67u, 258u}) clear.put(c, 9);
  EXPECT_EQ(decoded("<< /Filter /LZW >>", clear.finish()), "ABCCC");
}

TEST(PdfLzw, CodeWidthSwitchPoints) {
  // Literal codes only: every code after the first adds one entry, and each
  // code is written at the width the table length gives at that point. A
  // decoder that widens one code early or late misreads everything after.
  for (const int early : {0, 1}) {
    LzwBits bits;
    bits.put(256, 9);
    std::size_t len = 258;
    std::string expect;
    int first_wide = -1;
    for (int i = 0; i < 1900; ++i) {
      const std::uint32_t c = std::uint32_t(i * 7 % 256);
      const int w = lzw_width(len, early);
      if (w == 10 && first_wide < 0) first_wide = i;
      bits.put(c, w);
      expect += char(c);
      if (i > 0) ++len;
    }
    bits.put(257, lzw_width(len, early));
    // The first 10-bit code follows 253 new entries with early change, 254 without.
    EXPECT_EQ(first_wide, early ? 254 : 255);
    const std::string dict = early ? "<< /Filter /LZW >>" : "<< /Filter /LZW /DecodeParms << /EarlyChange 0 >> >>";
    auto r = decode_with(dict, bits.finish());
    ASSERT_TRUE(r) << early;
    EXPECT_EQ(str(*r), expect) << early;
  }
}

TEST(PdfLzw, EarlyChangeParameter) {
  const std::string text = sample_text(60000);  // long enough for several clears
  const Buf late = vorn_codecs::lzw::encode_all(span_of(text), false);
  const Buf soon = vorn_codecs::lzw::encode_all(span_of(text), true);
  EXPECT_EQ(decoded("<< /Filter /LZW /DecodeParms << /EarlyChange 0 >> >>", late), text);
  EXPECT_EQ(decoded("<< /Filter /LZW /DecodeParms << /EarlyChange 1 >> >>", soon), text);
  EXPECT_EQ(decoded("<< /Filter /LZW /DecodeParms << /EarlyChange 7 >> >>", soon), text);
  EXPECT_EQ(decoded("<< /Filter /LZW /DecodeParms << /EarlyChange 0.0 >> >>", soon), text);
  auto mismatched = decode_with("<< /Filter /LZW /DecodeParms << /EarlyChange 0 >> >>", soon);
  EXPECT_TRUE(!mismatched || str(*mismatched) != text);
  // After ASCII85 without parameters: early change 1.
  std::string a85;
  for (std::size_t i = 0; i < soon.size(); i += 4) {
    std::uint64_t v = 0;
    const std::size_t k = std::min<std::size_t>(4, soon.size() - i);
    for (std::size_t j = 0; j < 4; ++j) v = v * 256 + (j < k ? soon[i + j] : 0);
    char digits[5];
    for (int j = 4; j >= 0; --j) {
      digits[j] = char('!' + v % 85);
      v /= 85;
    }
    a85.append(digits, k + 1);
  }
  a85 += "~>";
  EXPECT_EQ(decoded("<< /Filter [/A85 /LZW] >>", span_of(a85)), text);
}

// ---------------------------------------------------------------------------
// Text and run-length decoders

TEST(PdfTextFilters, Cases) {
  struct Case {
    const char* filter;
    std::string_view in;
    std::variant<Buf, std::string> out;  // bytes, or the error message
  };
  const Case cases[] = {
      {"AHx", "4a 4>", Buf{0x4A, 0x40}},
      {"AHx", "4A\t\n\f\r 42>ff", Buf{0x4A, 0x42}},
      {"AHx", "414", Buf{0x41, 0x40}},
      {"AHx", "", Buf{}},
      {"AHx", "4G", std::string("decompression error: invalid hex digit: 0x47")},
      {"AHx", std::string_view("4\0", 2), std::string("decompression error: invalid hex digit: 0x00")},
      {"A85", "z~>", Buf{0, 0, 0, 0}},
      {"A85", "!!z!!!~>", Buf{0, 0, 0, 0}},
      {"A85", "!~>", Buf{}},
      {"A85", "87cURD_*#4DfTZ)~>", buf("Hello, World")},
      {"A85", "87c\nUR D_*#4\x01\x7f Df{TZ)~>", buf("Hello, World")},
      {"A85", "87cURD_*#4DfTZ)", buf("Hello, World")},
      {"A85", "87cUR~87cUR", buf("Hell")},
      {"A85", "s8W-!~>", Buf{0xFF, 0xFF, 0xFF, 0xFF}},
      {"A85", "uuuuu~>", Buf{0x08, 0x78, 0x0E, 0xC4}},  // 85^5 - 1 taken modulo 2^32
      {"RL", std::string_view("\x02" "abc\xfe" "x\x80" "zz", 9), buf("abcxxx")},
      {"RL", "\x05" "ab", Buf{}},
      {"RL", std::string_view("\x00" "a\x81", 3), buf("a")},
      {"RL", "", Buf{}},
  };
  for (const auto& c : cases) {
    auto r = decode_with("<< /Filter /" + std::string(c.filter) + " >>", span_of(c.in));
    if (const Buf* want = std::get_if<Buf>(&c.out)) {
      ASSERT_TRUE(r) << c.filter << " " << c.in << ": " << error_of(r);
      EXPECT_EQ(*r, *want) << c.filter << " " << c.in;
    } else {
      EXPECT_EQ(error_of(r), std::get<std::string>(c.out)) << c.in;
    }
  }
  // 129 repeats the byte 128 times.
  auto runs = decode_with("<< /Filter /RL >>", span_of("\x81" "q"));
  ASSERT_TRUE(runs);
  EXPECT_EQ(str(*runs), std::string(128, 'q'));
}

// ---------------------------------------------------------------------------
// Predictors

Buf predict(const Buf& data, std::string_view params, std::int64_t predictor) {
  return filters::apply_predictor(data, dict_of(params), predictor);
}

TEST(PdfPredictors, Png) {
  const Buf twelve = {0, 1, 2, 3, 1, 1, 1, 1, 2, 2, 2, 2};
  // A multiple of the row length but not of the row with its type byte.
  EXPECT_EQ(predict(twelve, "<< /Columns 4 >>", 12), twelve);
  const Buf ten = {1, 1, 1, 1, 1, 2, 1, 1, 1, 1};
  EXPECT_EQ(predict(ten, "<< /Columns 4 >>", 10), (Buf{1, 2, 3, 4, 2, 3, 4, 5}));
  // The tag decides, whatever the Predictor value; a partial last row goes.
  EXPECT_EQ(predict({1, 5, 5, 9, 9}, "<< /Columns 2 >>", 15), (Buf{5, 10}));
  EXPECT_EQ(predict({7, 1, 2, 3, 4}, "<< /Columns 4 >>", 10), (Buf{1, 2, 3, 4}));
  EXPECT_EQ(predict({0, 9, 9}, "<< /Columns 4 >>", 10), Buf{});
  EXPECT_EQ(predict({}, "<< /Columns 4 >>", 10), Buf{});
  // Average, two bytes a pixel, with sums of left and above past 255.
  EXPECT_EQ(predict({0, 200, 250, 250, 250, 3, 10, 20, 30, 40}, "<< /Columns 2 /Colors 2 >>", 10),
            (Buf{200, 250, 250, 250, 110, 145, 210, 237}));
  // Paeth: row one is [c b], row two [a x]; the predictor of x picks a, b or c.
  struct Paeth {
    std::uint8_t a, b, c, picked;
  };
  for (const Paeth p : {Paeth{10, 20, 30, 10}, Paeth{20, 10, 25, 10}, Paeth{1, 3, 2, 2}, Paeth{5, 5, 5, 5},
                        Paeth{30, 10, 20, 20}, Paeth{2, 200, 1, 200}}) {
    // The first byte of row two is predicted from the byte above (c).
    const Buf data = {0, p.c, p.b, 4, std::uint8_t(p.a - p.c), 0};
    EXPECT_EQ(predict(data, "<< /Columns 2 >>", 10), (Buf{p.c, p.b, p.a, p.picked}))
        << int(p.a) << " " << int(p.b) << " " << int(p.c);
  }
  // Rows of no bytes leave nothing; parameters that give no row leave the data.
  EXPECT_EQ(predict({1, 2, 3}, "<< /Columns 0 >>", 10), Buf{});
  EXPECT_EQ(predict({1, 2, 3}, "<< /Colors -1 >>", 10), (Buf{1, 2, 3}));
  EXPECT_EQ(predict({1, 2, 3}, "<< /Columns 4611686018427387904 /Colors 4611686018427387904 >>", 10), (Buf{1, 2, 3}));
  EXPECT_EQ(predict({1, 2, 3}, "<< /Columns 1099511627776 >>", 10), Buf{});
  EXPECT_EQ(predict({1, 2, 3}, "<< /Columns 3 >>", 10), (Buf{1, 2, 3}));
  // Predictors 3 to 9 change nothing.
  EXPECT_EQ(predict(ten, "<< /Columns 4 >>", 5), ten);
}

TEST(PdfPredictors, Tiff) {
  struct Case {
    const char* params;
    Buf in, out;
  };
  const Case cases[] = {
      // 8 bits, three colours: from the fourth byte of a row on, the byte three before is added.
      {"<< /Colors 3 /Columns 3 >>", {1, 2, 3, 1, 1, 1, 1, 1, 1, 9, 9, 9, 1, 1, 1, 1, 1, 1},
       {1, 2, 3, 2, 3, 4, 3, 4, 5, 9, 9, 9, 10, 10, 10, 11, 11, 11}},
      {"<< /Columns 3 >>", {1, 1, 255, 4, 4}, {1, 2, 1, 4, 8}},  // rows of 3: the last one short
      {"<< /BitsPerComponent 1 /Columns 8 >>", {0b10000000}, {0b11111111}},
      {"<< /BitsPerComponent 1 /Columns 8 >>", {0b10100000, 0b01000000}, {0b11000000, 0b01111111}},
      {"<< /BitsPerComponent 2 /Colors 2 /Columns 2 >>", {0b01101101}, {0b01100011}},
      // 4 bits, three colours, three pixels: 36 bits, the 4 padding bits kept.
      {"<< /BitsPerComponent 4 /Colors 3 /Columns 3 >>", {0x12, 0x31, 0x11, 0x11, 0x1F}, {0x12, 0x32, 0x34, 0x34, 0x5F}},
      {"<< /BitsPerComponent 16 /Columns 2 >>", {0x00, 0xFF, 0x00, 0x02}, {0x00, 0xFF, 0x01, 0x01}},
      {"<< /BitsPerComponent 16 /Columns 2 >>", {0xFF, 0xFF, 0x00, 0x02}, {0xFF, 0xFF, 0x00, 0x01}},
      {"<< /BitsPerComponent 16 /Colors 2 /Columns 2 >>", {0, 1, 0, 2, 0, 3, 0, 4, 0, 5}, {0, 1, 0, 2, 0, 4, 0, 6, 0, 5}},
      // 12 bits work byte by byte, two bytes a pixel.
      {"<< /BitsPerComponent 12 /Columns 2 >>", {1, 2, 3}, {1, 2, 4}},
      {"<< /Columns 0 >>", {1, 2, 3}, {1, 2, 3}},
      {"<< /BitsPerComponent -8 >>", {1, 2, 3}, {1, 2, 3}},
      {"<< /Columns 4611686018427387904 /Colors 4611686018427387904 >>", {1, 2, 3}, {1, 2, 3}},
      {"<< /Columns 1099511627776 >>", {1, 2, 3}, {1, 3, 6}},
  };
  for (const auto& c : cases) EXPECT_EQ(predict(c.in, c.params, 2), c.out) << c.params;
}

// ---------------------------------------------------------------------------
// The decoded-size limit

// The decode, and the "warning: " lines it printed.
std::pair<PdfResult<Buf>, std::string> decode_capped(std::string_view dict, std::span<const std::uint8_t> data,
                                                     std::size_t cap) {
  testing::internal::CaptureStderr();
  auto r = decode_with(dict, data, cap);
  return {std::move(r), testing::internal::GetCapturedStderr()};
}

TEST(PdfDecodeLimit, EachExpandingStageStopsAtTheLimitWithOneWarning) {
  const Buf zeros(1 << 20, 0);
  const Buf bomb = zlib_compress(zeros);
  {
    auto [r, err] = decode_capped("<< /Filter /Fl >>", bomb, 1000);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, Buf(1000, 0));
    EXPECT_EQ(err, "warning: FlateDecode output reached the limit of 1000 bytes; rest of the stream dropped\n");
  }
  {
    // Exactly the limit is no damage.
    auto [r, err] = decode_capped("<< /Filter /Fl >>", bomb, zeros.size());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, zeros);
    EXPECT_EQ(err, "");
  }
  {
    // Two stages over the limit still print one line.
    Buf runs;
    for (int i = 0; i < 100; ++i) runs.insert(runs.end(), {0x81, 0x55});
    const Buf z = zlib_compress(runs);
    auto [r, err] = decode_capped("<< /Filter [/Fl /RL] >>", z, 150);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, Buf(128, 0x55));
    EXPECT_EQ(err, "warning: FlateDecode output reached the limit of 150 bytes; rest of the stream dropped\n");
  }
  {
    const Buf lzw = vorn_codecs::lzw::encode_all(zeros, true);
    auto [r, err] = decode_capped("<< /Filter /LZW >>", lzw, 4096);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, Buf(4096, 0));
    EXPECT_EQ(err, "warning: LZWDecode output reached the limit of 4096 bytes; rest of the stream dropped\n");
  }
  {
    auto [r, err] = decode_capped("<< /Filter /RL >>", span_of("\x81" "a\x81" "b"), 200);
    ASSERT_TRUE(r);
    EXPECT_EQ(str(*r), std::string(128, 'a'));
    EXPECT_EQ(err, "warning: RunLengthDecode output reached the limit of 200 bytes; rest of the stream dropped\n");
  }
  {
    auto [r, err] = decode_capped("<< /Filter /A85 >>", span_of("zzzzz!!!!!~>"), 10);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, Buf(8, 0));
    EXPECT_EQ(err, "warning: ASCII85Decode output reached the limit of 10 bytes; rest of the stream dropped\n");
  }
}

// ---------------------------------------------------------------------------
// Truncations

TEST(PdfFilters, EveryTruncationOfValidDataDecodesSafely) {
  const std::string text = sample_text(1500);
  const Buf z = zlib_compress(span_of(text));
  const Buf lzw = vorn_codecs::lzw::encode_all(span_of(text), true);
  Buf png_rows;
  for (int r = 0; r < 40; ++r) {
    png_rows.push_back(std::uint8_t(r % 5));
    for (int c = 0; c < 12; ++c) png_rows.push_back(std::uint8_t(r * 31 + c * 7));
  }
  const Buf png_z = zlib_compress(png_rows);
  struct Stream {
    const char* dict;
    Buf data;
    bool prefix;  // every truncation decodes to a prefix of the whole
  };
  const Stream streams[] = {
      {"<< /Filter /Fl >>", z, true},
      {"<< /Filter /LZW >>", lzw, true},
      // (a cut that leaves a multiple of the row length passes through undecoded)
      {"<< /Filter /Fl /DecodeParms << /Predictor 11 /Columns 4 /Colors 3 >> >>", png_z, false},
      {"<< /Filter /Fl /DecodeParms << /Predictor 2 /Columns 4 /Colors 3 /BitsPerComponent 4 >> >>", z, true},
      {"<< /Filter /AHx >>", buf("48656C6C6F2C20576F726C64>"), false},
      {"<< /Filter /A85 >>", buf("87cURD]i,\"Ebo80~>"), false},
      {"<< /Filter /RL >>", Buf{2, 'a', 'b', 'c', 254, 'x', 0, 'y', 128}, true},
  };
  for (const auto& s : streams) {
    auto whole = decode_with(s.dict, s.data);
    ASSERT_TRUE(whole) << s.dict;
    for (std::size_t n = 0; n <= s.data.size(); ++n) {
      auto part = decode_with(s.dict, std::span(s.data).first(n));
      if (!part) continue;  // too little to decode anything
      EXPECT_LE(part->size(), whole->size() + 1) << s.dict << " " << n;
      if (s.prefix && part->size() <= whole->size()) {
        EXPECT_TRUE(std::equal(part->begin(), part->end(), whole->begin())) << s.dict << " " << n;
      }
    }
  }
}

// Everything a stream reader gives, read `step` bytes at a time.
PdfResult<Buf> read_in_pieces(std::string_view dict_text, std::span<const std::uint8_t> data, std::size_t step) {
  auto fl = filters::parse_filters(dict_of(dict_text), nullptr);
  if (!fl) return pdf_fail(fl.error());
  auto source = stream_reader::open(data, *fl);
  if (!source) return pdf_fail(source.error());
  Buf out, piece(step);
  while (const std::size_t n = (*source)->read(piece)) out.insert(out.end(), piece.begin(), piece.begin() + n);
  return out;
}

TEST(PdfStreamReader, PiecesAgreeWithTheWholeChain) {
  const std::string text = sample_text(200000);
  const Buf z = zlib_compress(span_of(text));
  Buf bad_sum = z;
  bad_sum.back() ^= 0x55;
  Buf bad_header = z;
  bad_header[1] = 0x00;
  std::string binary = sample_text(3000);
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = char(i * 131 % 251);
  Buf binary_bad_header = zlib_compress(span_of(binary));
  binary_bad_header[1] = 0x00;
  // The zlib reading fails in the middle of the data; the bare reading of
  // the body repeats what came out and goes on.
  Buf broken_middle = z;
  broken_middle[z.size() / 2] ^= 0xFF;
  const Buf twice = zlib_compress(z);
  std::string a85;
  {
    // ASCII85 of the compressed text, by the encoder of the test's own.
    for (std::size_t i = 0; i < z.size(); i += 4) {
      std::uint32_t v = 0;
      const std::size_t n = std::min<std::size_t>(4, z.size() - i);
      for (std::size_t k = 0; k < 4; ++k) v = v << 8 | (k < n ? z[i + k] : 0);
      char group[5];
      for (int k = 4; k >= 0; --k) group[k] = char('!' + v % 85), v /= 85;
      a85.append(group, n + 1);
    }
    a85 += "~>";
  }
  const Buf lzw = vorn_codecs::lzw::encode_all(span_of(text), true);
  const Buf lzw_late = vorn_codecs::lzw::encode_all(span_of(text), false);
  struct Stream {
    const char* dict;
    Buf data;
  };
  const Stream streams[] = {
      {"<< /Filter /Fl >>", z},
      {"<< /Filter /Fl >>", bad_sum},
      {"<< /Filter /Fl >>", bad_header},
      {"<< /Filter /Fl >>", binary_bad_header},
      {"<< /Filter /Fl >>", broken_middle},
      {"<< /Filter /Fl >>", Buf{0x78, 0x00, 0xff, 0xff, 0xff, 0xff}},
      {"<< /Filter /Fl >>", Buf{0x78, 0x9c}},
      {"<< /Filter [/Fl /Fl] >>", twice},
      {"<< /Filter [/A85 /Fl] >>", buf(a85)},
      {"<< /Filter /LZW >>", lzw},
      {"<< /Filter /LZW /DecodeParms << /EarlyChange 0 >> >>", lzw_late},
      // Decoded whole: a predictor, and a chain with an image stage.
      {"<< /Filter /Fl /DecodeParms << /Predictor 2 /Columns 4 /Colors 3 >> >>", z},
      {"<< /Filter [/Fl /DCT] >>", z},
      {"<< >>", buf(text)},
  };
  for (const Stream& s : streams) {
    const auto whole = decode_with(s.dict, s.data);
    for (const std::size_t step : {std::size_t(1), std::size_t(7), std::size_t(65536)}) {
      if (step == 1 && s.data.size() > 100000) continue;
      const auto pieces = read_in_pieces(s.dict, s.data, step);
      if (whole) {
        ASSERT_TRUE(pieces) << s.dict << " " << pieces.error().message();
        EXPECT_TRUE(*pieces == *whole) << s.dict << " step " << step << ": " << pieces->size() << " bytes, not "
                                       << whole->size();
      } else {
        // A stream that gives nothing gives nothing read in pieces either.
        EXPECT_TRUE(!pieces || pieces->empty()) << s.dict;
      }
    }
  }
  // Every truncation reads in pieces as it decodes whole.
  const Buf small = zlib_compress(span_of(sample_text(1500)));
  const Buf small_lzw = vorn_codecs::lzw::encode_all(span_of(sample_text(1500)), true);
  for (const auto& [dict, data] : {std::pair{"<< /Filter /Fl >>", small}, std::pair{"<< /Filter /LZW >>", small_lzw}})
    for (std::size_t n = 0; n <= data.size(); ++n) {
      const auto part = std::span(data).first(n);
      const auto whole = decode_with(dict, part);
      const auto pieces = read_in_pieces(dict, part, 100);
      ASSERT_TRUE(pieces) << dict << " " << n;
      EXPECT_TRUE(whole ? *pieces == *whole : pieces->empty()) << dict << " " << n;
    }
}

TEST(PdfFilters, ChainStopsAtAFailingStage) {
  EXPECT_EQ(error_of(decode_with("<< /Filter [/AHx /AHx] >>", span_of("3447>"))),
            "decompression error: invalid hex digit: 0x47");
  const Buf raw = {1, 2, 3};
  auto copied = decode_stream(raw, {}, {}, std::nullopt);
  ASSERT_TRUE(copied);
  EXPECT_EQ(*copied, raw);
  // Bytes that are no image fail an image stage rather than pass on as
  // samples.
  EXPECT_FALSE(decode_with("<< /Filter /DCTDecode >>", raw));
}

}  // namespace
