// The object resolver: objects at their offsets or found nearby or by the
// header scan, stream lengths (wrong, indirect, "endsteam"), object
// streams, decryption through the state interface, the stream and object
// caches and their rules, the nesting limit, and damaged files (every
// damage the fixture builder makes, every truncation, random byte flips)
// that resolve or fail cleanly.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "pdf_reader/crypto.h"
#include "pdf_reader/lexer.h"
#include "pdf_reader/pdf_fixture.h"
#include "pdf_reader/resolver.h"
#include "pdf_reader/xref.h"
#include "pdf_reader/zlib_test_data.h"

namespace {

using namespace vorn_pdf_reader;
using vorn_pdf_reader::objects::text_form;
using vorn_test::PdfFixture;

std::string rtext(const PdfResult<PdfObj>& r) { return r ? text_form(*r) : "!" + r.error().message(); }
std::string rdata(const PdfResult<std::vector<std::uint8_t>>& r) {
  return r ? std::string(r->begin(), r->end()) : "!" + r.error().message();
}

// A table straight from where the builder put the objects.
XrefTable table_of(const PdfFixture& f) {
  XrefTable t;
  for (const auto& [n, e] : f.placed) t.set(n, e);
  return t;
}

// ---------------------------------------------------------------------------
// Objects and offsets

TEST(PdfResolver, ResolveAndCache) {
  PdfFixture f;
  f.header();
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.object(2, "[1 (two) /Three]", 4);
  Resolver r(f.span(), table_of(f));
  EXPECT_EQ(rtext(r.resolve(1, 0)), "<< /Type /Catalog /Pages 2 0 R >>");
  EXPECT_EQ(rtext(r.resolve(2, 4)), "[1, (\"two\"), /Three]");
  EXPECT_EQ(r.stats().objects_parsed, 2u);
  // From the cache, whatever generation is asked.
  EXPECT_EQ(rtext(r.resolve(2, 0)), "[1, (\"two\"), /Three]");
  EXPECT_EQ(rtext(r.deref(PdfObj::make_ref(1, 7))), "<< /Type /Catalog /Pages 2 0 R >>");
  EXPECT_EQ(rtext(r.deref(PdfObj::make_int(5))), "5");
  EXPECT_EQ(r.stats().objects_parsed, 2u);
}

TEST(PdfResolver, NotFound) {
  PdfFixture f;
  f.header();
  f.object(1, "<< >>");
  XrefTable t = table_of(f);
  t.set(9, XrefEntry::in_use(0, 3));  // leads nowhere
  t.set(12, XrefEntry::free_entry());
  Resolver r(f.span(), t);
  EXPECT_EQ(rtext(r.resolve(9, 3)), "!object 9 0 not found");
  EXPECT_EQ(rtext(r.resolve(12, 1)), "!object 12 1 not found");
  EXPECT_EQ(rtext(r.resolve(13, 2)), "!object 13 2 not found");
  EXPECT_EQ(rtext(r.resolve(4000000000u, 0)), "!object 4000000000 0 not found");
  EXPECT_EQ(r.resolve(9, 3).error().kind(), PdfErrorKind::ObjectNotFound);
  EXPECT_EQ(r.stats().header_scans, 1u);  // once, however often it fails
}

TEST(PdfResolver, WrongOffsets) {
  PdfFixture f;
  f.header();
  f.object(1, "<< /One 1 >>");
  f.object(2, "<< /Two 2 >>");
  f.object(3, "  << /Three 3 >>");
  // Up to 20 bytes past the start of the header (the header starting a
  // line), the object is still found; an offset at another object's
  // header fails the number check and the scan finds the right one.
  for (std::uint64_t d = 0; d <= 20; ++d) {
    XrefTable t = table_of(f);
    t.set(3, XrefEntry::in_use(0, f.placed[3].offset() + d));
    t.set(2, XrefEntry::in_use(0, f.placed[1].offset()));
    Resolver r(f.span(), t);
    EXPECT_EQ(rtext(r.resolve(3, 0)), "<< /Three 3 >>") << d;
    EXPECT_EQ(rtext(r.resolve(2, 0)), "<< /Two 2 >>");
  }
  XrefTable t = table_of(f);
  t.set(1, XrefEntry::in_use(0, 1u << 30));
  Resolver r(f.span(), t);
  EXPECT_EQ(rtext(r.resolve(1, 0)), "<< /One 1 >>");
  EXPECT_EQ(rtext(r.parse_object_at(1u << 30, false, 0)), "!invalid object at offset 1073741824");
  EXPECT_EQ(rtext(r.parse_object_at(f.placed[2].offset(), true, 5)),
            "!invalid object at offset " + std::to_string(f.placed[2].offset()));
}

TEST(PdfResolver, RelaxedHeaderTest) {
  const std::string s = "12 % comment\n 0\r\nobj 12 0 objx 1 2";
  Resolver r({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}, XrefTable{});
  EXPECT_TRUE(r.try_parse_obj_header_relaxed(0));
  EXPECT_FALSE(r.try_parse_obj_header_relaxed(21));
  EXPECT_FALSE(r.try_parse_obj_header_relaxed(31));
  EXPECT_FALSE(r.try_parse_obj_header_relaxed(900));
}

// ---------------------------------------------------------------------------
// Stream lengths

TEST(PdfResolver, StreamLengths) {
  PdfFixture f;
  f.header();
  f.stream(1, "", "hello world");                            // exact
  f.stream(2, "", "hello world", "8");                       // 3 bytes short
  f.stream(3, "", "hello world", "11", "endsteam");          // misspelt end
  f.stream(4, "", "hello world", "40");                      // too long
  f.stream(5, "", "hello world", "5 0 R");                   // refers to itself
  f.object(6, "11");
  f.stream(7, "", "hello world", "6 0 R");                   // indirect
  f.stream(8, "", "hello world", "(eleven)");                // not a number
  f.stream(9, "", "hello world", "-4");                      // negative
  f.raw("10 0 obj\n<< /Length 7 >>\nstream\r\nhello  \r\nendstream\nendobj\n");
  f.placed[10] = XrefEntry::in_use(0, f.bytes.rfind("10 0 obj"));
  Resolver r(f.span(), table_of(f));
  for (std::uint32_t n : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u}) EXPECT_EQ(rdata(r.stream_data(n, 0)), "hello world") << n;
  // The declared length is kept when the end keyword follows it, with
  // CR LF in between.
  EXPECT_EQ(rdata(r.stream_data(10, 0)), "hello  ");
  EXPECT_TRUE(r.check_endstream_at(f.bytes.rfind("endstream") - 2));
  EXPECT_FALSE(r.check_endstream_at(f.bytes.rfind("endstream") - 3));
  EXPECT_FALSE(r.check_endstream_at(std::uint64_t(-2)));
}

// An image's dictionary tells how many bytes its filters should give; the
// decoder sizes its buffer by it but gives the data the stream holds, more
// or less than that, with or without a predictor.
TEST(PdfResolver, ImageStreamsGiveTheirDataWhateverTheirSize) {
  std::string samples;
  for (int i = 0; i < 30000; ++i) samples += static_cast<char>(i * 7 + i / 300);
  const auto z = vorn_test::zlib_compress(std::span(reinterpret_cast<const std::uint8_t*>(samples.data()), samples.size()));
  const std::string data(z.begin(), z.end());
  PdfFixture f;
  f.header();
  const char* const dicts[] = {
      "/Subtype /Image /Width 100 /Height 100 /ColorSpace /DeviceRGB /BitsPerComponent 8",     // exact
      "/Subtype /Image /Width 10 /Height 10 /ColorSpace /DeviceGray /BitsPerComponent 8",      // fewer
      "/Subtype /Image /Width 60000 /Height 60000 /ColorSpace /DeviceCMYK /BitsPerComponent 16",  // far more
      "/Subtype /Image /Width 1000 /Height 1000 /ImageMask true",
      "/Subtype /Image /Width -5 /Height 100 /ColorSpace /DeviceRGB /BitsPerComponent 8",
      "/Subtype /Image /Width 99 /Height 300 /ColorSpace /DeviceGray /BitsPerComponent 8 "
      "/DecodeParms << /Predictor 10 /Columns 99 >>",  // rows of 99 samples and a tag byte
  };
  std::uint32_t n = 1;
  for (const char* d : dicts) f.stream(n++, std::string(d) + " /Filter /FlateDecode", data);
  Resolver r(f.span(), table_of(f));
  for (std::uint32_t i = 1; i < n; ++i) {
    const auto got = r.stream_data(i, 0);
    ASSERT_TRUE(got) << dicts[i - 1];
    if (i < n - 1) {
      EXPECT_TRUE(std::string(got->begin(), got->end()) == samples) << dicts[i - 1];
    } else {
      // The PNG predictor takes a tag byte off each row of 100.
      EXPECT_EQ(got->size(), 300u * 99) << dicts[i - 1];
    }
  }
}

TEST(PdfResolver, StreamWithoutEndRunsToTheEndOfTheFile) {
  PdfFixture f;
  f.header();
  f.object(1, "<< /Type /Catalog >>");
  const std::string tail = "2 0 obj\n<< /Length 1000 >>\nstream\nabc";
  f.placed[2] = XrefEntry::in_use(0, f.size());
  f.raw(tail);
  Resolver r(f.span(), table_of(f));
  EXPECT_EQ(rdata(r.stream_data(2, 0)), "abc");
  // Without any length and without an end keyword.
  PdfFixture g;
  g.placed[1] = XrefEntry::in_use(0, 0);
  g.raw("1 0 obj << >> stream\nabc");
  Resolver s(g.span(), table_of(g));
  EXPECT_EQ(rdata(s.stream_data(1, 0)), "!stream missing /Length");
  EXPECT_EQ(rdata(s.stream_data(2, 0)), "!object 2 0 not found");
  EXPECT_EQ(rdata(s.stream_data_from_obj(PdfObj::make_int(1))), "!expected a stream object");
}

// ---------------------------------------------------------------------------
// Object streams

TEST(PdfResolver, ObjectStreams) {
  PdfFixture f;
  f.header();
  f.object_stream(10, {{1, "<< /A 1 >>"}, {2, "[2 0 R]"}, {3, "(three)"}});
  Resolver r(f.span(), table_of(f));
  EXPECT_EQ(rtext(r.resolve(3, 0)), "(\"three\")");
  EXPECT_EQ(rtext(r.resolve(1, 0)), "<< /A 1 >>");
  EXPECT_EQ(rtext(r.resolve(2, 0)), "[2 0 R]");
  EXPECT_EQ(r.stats().objstms_decoded, 1u);
  EXPECT_TRUE(r.is_objstm_cached(10));

  // /N says 4, the header lists 3.
  PdfFixture g;
  g.header();
  g.object_stream(10, {{1, "1"}, {2, "2"}, {3, "3"}}, true, "/N 4");
  XrefTable t = table_of(g);
  t.set(4, XrefEntry::compressed(10, 3));
  t.set(5, XrefEntry::compressed(1, 0));
  t.set(6, XrefEntry::compressed(77, 0));
  Resolver s(g.span(), t);
  EXPECT_EQ(rtext(s.resolve(3, 0)), "3");
  EXPECT_EQ(rtext(s.resolve(4, 0)), "!index 3 out of range in object stream 10");
  EXPECT_EQ(rtext(s.resolve(5, 0)), "!object stream 1 is not a stream");
  EXPECT_EQ(rtext(s.resolve(6, 0)), "!object 77 0 not found");
}

TEST(PdfResolver, ObjectStreamKeys) {
  PdfFixture f;
  f.header();
  f.stream(10, "/Type /ObjStm /First 4", "1 0 (x)");
  f.stream(11, "/Type /ObjStm /N 1", "1 0 (x)");
  f.stream(12, "/Type /ObjStm /N 1 /First 4", "1 90 (x)");
  f.stream(13, "/Type /ObjStm /N 99999999999 /First 1000", "1 0 2 4 (x) (y)");
  XrefTable t = table_of(f);
  for (std::uint32_t s = 10; s <= 13; ++s) t.set(s + 10, XrefEntry::compressed(s, 0));
  Resolver r(f.span(), t);
  EXPECT_EQ(rtext(r.resolve(20, 0)), "!missing required key /N in dictionary");
  EXPECT_EQ(rtext(r.resolve(21, 0)), "!missing required key /First in dictionary");
  EXPECT_EQ(rtext(r.resolve(22, 0)), "!object offset 94 out of range in stream 12");
  // /First beyond the data: the header is the whole data; objects lie
  // outside it.
  EXPECT_EQ(rtext(r.resolve(23, 0)), "!object offset 1000 out of range in stream 13");
}

// ---------------------------------------------------------------------------
// Objects defined more than once, and places that do not lead to them

TEST(PdfResolver, TheLastDefinitionThatReadsIsTaken) {
  // Object 4 is written three times: sound, sound, then broken (as a file
  // whose last update was cut or damaged leaves it). Where the table's
  // place is bad, the last definition that reads stands in for it.
  PdfFixture f;
  f.header();
  const auto first = f.object(4, "(first)");
  const auto second = f.object(4, "(second)");
  const auto broken = f.object(4, "E< /Was (third) >>");
  f.object(5, "(five)");
  struct Case {
    std::string what;
    std::uint64_t offset;  // where the table places object 4
    std::string expected;
  };
  const Case cases[] = {
      {"the first", first, "(\"first\")"},  // a place that reads is kept
      {"the broken one", broken, "(\"second\")"},
      {"nothing", f.size() + 100, "(\"second\")"},
      {"another object", f.placed[5].offset(), "(\"second\")"},
      {"the middle of the second", second + 9, "(\"second\")"},
  };
  for (const Case& c : cases) {
    XrefTable t = table_of(f);
    t.set(4, XrefEntry::in_use(0, c.offset));
    Resolver r(f.span(), t);
    r.set_repair_notes(false);
    EXPECT_EQ(rtext(r.resolve(4, 0)), c.expected) << c.what;
  }
  // With every definition broken, the error of the last one is given.
  PdfFixture g;
  g.header();
  g.object(4, "E< >>");
  g.object(4, "} >>");
  Resolver r(g.span(), table_of(g));
  r.set_repair_notes(false);
  EXPECT_EQ(rtext(r.resolve(4, 0)), "!unexpected token: expected token, got byte 0x7d '}'");
}

TEST(PdfResolver, AnotherGenerationAtTheTablesPlace) {
  // The table gives generation 1; its place holds generation 0, an older
  // object of the number, and the file holds generation 1 later on.
  PdfFixture f;
  f.header();
  const auto old = f.object(4, "(old)", 0);
  f.object(4, "(new)", 1);
  XrefTable t = table_of(f);
  t.set(4, XrefEntry::in_use(1, old));
  Resolver r(f.span(), t);
  r.set_repair_notes(false);
  EXPECT_EQ(rtext(r.resolve(4, 1)), "(\"new\")");
  // When no definition has the table's generation, the object at its
  // place is taken, not a later one of yet another generation.
  PdfFixture g;
  g.header();
  const auto only = g.object(4, "(at the place)", 0);
  g.object(4, "(two)", 2);
  XrefTable u = table_of(g);
  u.set(4, XrefEntry::in_use(1, only));
  Resolver s(g.span(), u);
  s.set_repair_notes(false);
  EXPECT_EQ(rtext(s.resolve(4, 1)), "(\"at the place\")");
}

TEST(PdfResolver, ManyBrokenDefinitionsAreReadOnce) {
  // 20,000 definitions of object 4, each a string left open to the end of
  // the file: each is read only up to the next, so the look-up reads the
  // file about once (a read of each to the end would take minutes).
  PdfFixture f;
  f.header();
  for (int i = 0; i < 20000; ++i) f.raw("4 0 obj (open " + std::string(100, 'x') + "\n");
  XrefTable t;
  t.set(4, XrefEntry::in_use(0, 1u << 30));
  Resolver r(f.span(), t);
  r.set_repair_notes(false);
  EXPECT_EQ(rtext(r.resolve(4, 0)), "!unterminated string");
}

TEST(PdfResolver, ObjectStreamIndexesThatDoNotFit) {
  // 300 objects in one stream behind a 1-byte index field, which wraps at
  // 256: the objects past it are found by their numbers in the stream's
  // table. Object 1000 is not in the stream at all: it is taken as the
  // file writes it out, and object 1001, written nowhere, from the place
  // given.
  PdfFixture f;
  f.header();
  std::vector<std::pair<std::uint32_t, std::string>> objs;
  for (std::uint32_t k = 0; k < 300; ++k) objs.emplace_back(10 + k, "(object " + std::to_string(10 + k) + ")");
  f.object_stream(5, objs);
  f.object(1000, "(written out)");
  XrefTable t;
  for (std::uint32_t k = 0; k < 300; ++k) t.set(10 + k, XrefEntry::compressed(5, std::uint8_t(k)));
  t.set(5, f.placed[5]);
  t.set(1000, XrefEntry::compressed(5, 7));
  t.set(1001, XrefEntry::compressed(5, 8));
  Resolver r(f.span(), t);
  r.set_repair_notes(false);
  for (std::uint32_t k : {0u, 255u, 256u, 270u, 299u})
    EXPECT_EQ(rtext(r.resolve(10 + k, 0)), "(\"object " + std::to_string(10 + k) + "\")") << k;
  EXPECT_EQ(rtext(r.resolve(1000, 0)), "(\"written out\")");
  EXPECT_EQ(rtext(r.resolve(1001, 0)), "(\"object 18\")");
  EXPECT_EQ(r.stats().objstms_decoded, 1u);
}

TEST(PdfResolver, AnUnreadableObjectStreamGivesWayToTheObjectWrittenOut) {
  PdfFixture f;
  f.header();
  f.object(7, "(written out)");
  f.stream(5, "/Type /ObjStm /N 1 /First 4 /Filter /FlateDecode", "not deflated");
  XrefTable t = table_of(f);
  t.set(7, XrefEntry::compressed(5, 0));
  t.set(8, XrefEntry::compressed(5, 1));
  Resolver r(f.span(), t);
  r.set_repair_notes(false);
  EXPECT_EQ(rtext(r.resolve(7, 0)), "(\"written out\")");
  EXPECT_EQ(r.resolve(8, 0).error().kind(), PdfErrorKind::Decompression);
}

// ---------------------------------------------------------------------------
// Caches

TEST(PdfResolver, StreamCacheRules) {
  PdfFixture f;
  f.header();
  std::string big(2u << 20, 'x');
  for (std::size_t i = 0; i < big.size(); i += 97) big[i] = char('a' + i % 26);
  f.flate_stream(1, "", big);
  f.flate_stream(2, "", "small data");
  f.stream(3, "/Filter /Nonsense", "abc");
  Resolver r(f.span(), table_of(f));
  // A stream above 1 MiB is decoded twice, then read from the cache.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(r.stream_data(1, 0).value(), std::vector<std::uint8_t>(big.begin(), big.end()));
  EXPECT_EQ(r.stats().streams_decoded, 2u);
  EXPECT_TRUE(r.is_stream_cached(1));
  // A small one at once.
  EXPECT_EQ(rdata(r.stream_data(2, 0)), "small data");
  EXPECT_TRUE(r.is_stream_cached(2));
  EXPECT_EQ(rdata(r.stream_data(2, 0)), "small data");
  EXPECT_EQ(r.stats().streams_decoded, 3u);
  // Failures are not cached: every read tries again.
  EXPECT_EQ(rdata(r.stream_data(3, 0)), "!unsupported filter: Nonsense");
  EXPECT_EQ(rdata(r.stream_data(3, 0)), "!unsupported filter: Nonsense");
  EXPECT_FALSE(r.is_stream_cached(3));
  EXPECT_EQ(r.stats().streams_decoded, 5u);
  // A direct stream value is decoded and not cached.
  auto obj = r.resolve(2, 0);
  ASSERT_TRUE(obj);
  EXPECT_EQ(rdata(r.stream_data_from_obj(*obj)), "small data");
}

// Data that its filters cannot decode fails alike at every read, without
// a second decode: a JBIG2 image past its time limit took the whole limit
// at each use. Other failures are tried again.
TEST(PdfResolver, UndecodableStreamIsDecodedOnce) {
  PdfFixture f;
  f.header();
  f.stream(1, "/Filter /FlateDecode", "not deflated");
  f.stream(2, "/Filter /Nonsense", "abc");
  Resolver r(f.span(), table_of(f));
  const auto first = r.stream_data(1, 0);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind(), PdfErrorKind::Decompression);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r.stream_data(1, 0).error(), first.error());
  EXPECT_EQ(r.stats().streams_decoded, 1u);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(rdata(r.stream_data(2, 0)), "!unsupported filter: Nonsense");
  EXPECT_EQ(r.stats().streams_decoded, 3u);
}

TEST(PdfResolver, LargeStreamUsedOnceStaysOut) {
  PdfFixture f;
  f.header();
  f.flate_stream(1, "", std::string((1u << 20) + 1, 'q'));
  f.flate_stream(2, "", std::string(1u << 20, 'q'));
  Resolver r(f.span(), table_of(f));
  ASSERT_TRUE(r.stream_data(1, 0));
  ASSERT_TRUE(r.stream_data(2, 0));
  EXPECT_FALSE(r.is_stream_cached(1));
  EXPECT_TRUE(r.is_stream_cached(2));  // exactly 1 MiB
}

// A chain of object streams, each with its /Length in the next one, and no
// "endstream" anywhere: a length that cannot be resolved cannot be
// recovered either. Resolving from the far end first makes each step
// shallow; resolving the near end first runs past the nesting limit.
PdfFixture length_chain(std::uint32_t n) {
  PdfFixture f;
  f.header();
  // Stream k (number 1000 + k) holds object 2000 + k, the data length of
  // stream k - 1 (object 2001 is just a number); stream k's own /Length is
  // object 2000 + k + 1, in stream k + 1, and stream n's is direct.
  std::vector<std::string> datas(n + 1);
  for (std::uint32_t k = 1; k <= n; ++k)
    datas[k] = std::to_string(2000 + k) + " 0 " + (k == 1 ? "5" : std::to_string(datas[k - 1].size()));
  for (std::uint32_t k = 1; k <= n; ++k) {
    const std::string first = std::to_string(std::to_string(2000 + k).size() + 3);
    const std::string len = k == n ? std::to_string(datas[k].size()) : std::to_string(2000 + k + 1) + " 0 R";
    const std::string dict = "<< /Type /ObjStm /N 1 /First " + first + " /Length " + len + " >>";
    f.placed[1000 + k] = XrefEntry::in_use(0, f.size());
    f.raw(std::to_string(1000 + k) + " 0 obj\n" + dict + "\nstream\n" + datas[k] + "\nendobj\n");
    f.placed[2000 + k] = XrefEntry::compressed(1000 + k, 0);
  }
  return f;
}

TEST(PdfResolver, NestingLimitAndErrorsNotCached) {
  // Short enough: every length resolves.
  {
    PdfFixture f = length_chain(20);
    Resolver r(f.span(), table_of(f));
    EXPECT_EQ(rtext(r.resolve(2001, 0)), "5");
  }
  PdfFixture f = length_chain(90);
  Resolver r(f.span(), table_of(f));
  // Too deep: the innermost resolution fails with the nesting error, and
  // without an "endstream" no length can be recovered on the way out.
  auto deep = r.resolve(2001, 0);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().kind(), PdfErrorKind::MissingLength);
  EXPECT_FALSE(r.is_object_cached(2001));
  // Nothing that failed was kept: from the far end the chain resolves.
  for (std::uint32_t k : {80u, 50u, 20u}) {
    auto v = r.resolve(2000 + k, 0);
    ASSERT_TRUE(v) << k << ": " << v.error().message();
    EXPECT_TRUE(v->as_int()) << k;
  }
  EXPECT_EQ(rtext(r.resolve(2001, 0)), "5");
}

TEST(PdfResolver, NestingLimitFailsWithOther) {
  // JBIG2 globals naming further streams: each is decoded by a nested
  // call, and a cycle would never end.
  PdfFixture f;
  f.header();
  for (std::uint32_t k = 1; k <= 80; ++k)
    f.stream(k, "/Filter /JBIG2Decode /DecodeParms << /JBIG2Globals " + std::to_string(k + 1) + " 0 R >>", "x");
  f.stream(81, "", "globals");
  f.stream(90, "/Filter /JBIG2Decode /DecodeParms << /JBIG2Globals 91 0 R >>", "x");
  f.stream(91, "/Filter /JBIG2Decode /DecodeParms << /JBIG2Globals 90 0 R >>", "x");
  f.stream(92, "/Filter /JBIG2Decode /DecodeParms << /JBIG2Globals 93 0 R >>", "x");
  Resolver r(f.span(), table_of(f));
  const std::string limit = "!objects nested deeper than 64 levels of resolution";
  EXPECT_EQ(rdata(r.stream_data(1, 0)), limit);
  EXPECT_EQ(r.stream_data(1, 0).error().kind(), PdfErrorKind::Other);
  EXPECT_EQ(rdata(r.stream_data(90, 0)), limit);
  // The globals are fetched before the decoder runs: their error comes
  // first.
  EXPECT_EQ(rdata(r.stream_data(92, 0)), "!object 93 0 not found");
  // A short chain reaches the decoder, which finds no image in "x".
  EXPECT_EQ(rdata(r.stream_data(80, 0)), "!decompression error: JBIG2: page has no image, cannot be completed");
}

TEST(PdfResolver, CircularReferences) {
  PdfFixture f;
  f.header();
  f.stream(5, "/Filter 6 0 R", "abc", "5 0 R");
  f.object(6, "/ASCIIHexDecode");
  Resolver r(f.span(), table_of(f));
  EXPECT_EQ(rdata(r.stream_data(5, 0)), "\xAB\xC0");
  EXPECT_TRUE(r.is_object_cached(5));
}

// ---------------------------------------------------------------------------
// Decryption through the state interface

// Adds the object number to every byte; strings and streams get different
// offsets so the methods can be told apart.
class ShiftCipher : public EncryptionState {
 public:
  ShiftCipher() {
    stream_method = CryptMethod::Rc4;
    string_method = CryptMethod::AesV2;
  }
  std::vector<std::uint8_t> decrypt_data(std::span<const std::uint8_t> data, std::uint32_t num, std::uint16_t gen,
                                         CryptMethod method) const override {
    std::vector<std::uint8_t> out(data.begin(), data.end());
    const int shift = method == CryptMethod::Rc4 ? 1 : 2;
    for (auto& b : out) b = std::uint8_t(b - shift - num - gen);
    return out;
  }
};

std::string enciphered(std::string_view plain, int shift) {
  std::string s(plain);
  for (char& c : s) c = char(c + shift);
  return s;
}

TEST(PdfResolver, Decryption) {
  PdfFixture f;
  f.header();
  // Object 3 generation 0: strings shifted by 2 + 3, streams by 1 + 3.
  f.object(3, "<< /A [ (" + enciphered("secret", 5) + ") /Name ] /B << /C (" + enciphered("deep", 5) + ") >> >>");
  f.stream(4, "/S (" + enciphered("key", 6) + ")", enciphered("plain", 5));
  f.object_stream(10, {{6, "(" + enciphered("in stream", 0) + ")"}}, false);
  // The object stream's data is enciphered as a whole with its number.
  const std::size_t at = f.bytes.find("stream\n", f.placed[10].offset()) + 7;
  const std::size_t len = f.bytes.find("\nendstream", at) - at;
  f.bytes.replace(at, len, enciphered(f.bytes.substr(at, len), 11));
  Resolver r(f.span(), table_of(f), std::make_unique<ShiftCipher>());
  EXPECT_EQ(rtext(r.resolve(3, 0)), "<< /A [(\"secret\"), /Name] /B << /C (\"deep\") >> >>");
  EXPECT_EQ(rdata(r.stream_data(4, 0)), "plain");
  auto s = r.resolve(4, 0);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->as_stream()->dict.get("S")->as_string()->view(), "key");
  EXPECT_EQ(rdata(r.stream_data_from_obj(*s)), enciphered("plain", 5));
  const auto raw = r.raw_stream_bytes(PdfObj::make_ref(4, 0));
  ASSERT_TRUE(raw);
  EXPECT_EQ(std::string(raw->begin(), raw->end()), enciphered("plain", 5));
  auto rs = r.raw_stream_and_filters(PdfObj::make_ref(4, 0));
  ASSERT_TRUE(rs);
  EXPECT_EQ(std::string(rs->bytes.begin(), rs->bytes.end()), "plain");
  EXPECT_EQ(rtext(r.resolve(6, 0)), "(\"in stream\")");  // not deciphered again
  EXPECT_FALSE(r.raw_stream_bytes(PdfObj::make_ref(3, 0)));
  EXPECT_EQ(r.raw_stream_and_filters(PdfObj::make_int(3)).error().message(), "expected Ref");
  EXPECT_EQ(r.raw_stream_and_filters(PdfObj::make_ref(3, 0)).error().message(), "not a stream");
}

// ---------------------------------------------------------------------------
// Whole files with damage: assembled and resolved

// A document in the builder's hands: catalog 1, pages 2, page 3 with
// content 4 (compressed), info 5.
void put_standard_objects(PdfFixture& f, std::string_view length = "") {
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  f.object(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
  if (length.empty()) {
    f.flate_stream(4, "", "0 0 m 10 10 l S");
  } else {
    f.stream(4, "", "0 0 m 10 10 l S", std::string(length));
  }
  f.object(5, "<< /Title (Standard) >>");
  f.object(6, "15");
}

void expect_standard(std::span<const std::uint8_t> bytes, const std::string& what) {
  auto t = xref::parse_xref(bytes);
  ASSERT_TRUE(t) << what << ": " << t.error().message();
  Resolver r(bytes, *t);
  const auto root = t->trailer.get_ref("Root");
  ASSERT_TRUE(root) << what;
  EXPECT_EQ(rtext(r.resolve(root->num, root->gen)), "<< /Type /Catalog /Pages 2 0 R >>") << what;
  EXPECT_EQ(rtext(r.resolve(3, 0)), "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>") << what;
  EXPECT_EQ(rdata(r.stream_data(4, 0)), "0 0 m 10 10 l S") << what;
  EXPECT_EQ(rtext(r.resolve(5, 0)), "<< /Title (\"Standard\") >>") << what;
}

PdfFixture standard_doc(std::string_view eol = "\r\n", std::int64_t shift = 0, std::string_view length = "") {
  PdfFixture f;
  f.header();
  put_standard_objects(f, length);
  const auto x = f.classic_xref({{0, 7}}, "/Size 7 /Root 1 0 R /Info 5 0 R", eol, shift);
  f.startxref(x);
  return f;
}

TEST(PdfResolverFiles, DamagedFilesResolve) {
  struct Named {
    std::string what;
    PdfFixture f;
  };
  std::vector<Named> files;
  files.push_back({"20-byte entries", standard_doc("\r\n")});
  files.push_back({"19-byte entries", standard_doc("\n")});
  files.push_back({"18-byte entries", standard_doc("")});
  for (std::int64_t d : {1, 7, 20})
    files.push_back({"offsets " + std::to_string(d) + " bytes late", standard_doc("\r\n", d)});
  files.push_back({"offsets wrong", standard_doc("\r\n", 333)});
  files.push_back({"offsets early", standard_doc("\r\n", -3)});
  files.push_back({"wrong /Length", standard_doc("\r\n", 0, "9")});
  files.push_back({"indirect /Length", standard_doc("\r\n", 0, "6 0 R")});
  files.push_back({"missing /Length object", standard_doc("\r\n", 0, "66 0 R")});
  {
    PdfFixture f;
    f.raw("garbage!! ");
    f.raw(standard_doc().bytes);
    files.push_back({"junk before the header", f});
  }
  {
    PdfFixture f = standard_doc();
    const std::size_t sx = f.bytes.rfind("startxref");
    f.bytes = f.bytes.substr(0, sx) + "startxref\n17\n%%EOF\n";
    files.push_back({"broken startxref", f});
  }
  {
    PdfFixture f = standard_doc();
    for (std::size_t i = f.bytes.find("xref\n"); i < f.bytes.find("trailer"); ++i)
      if (f.bytes[i] >= '0' && f.bytes[i] <= '9') f.bytes[i] = 'x';
    files.push_back({"fully damaged table", f});
  }
  {
    // Objects in an object stream, a cross-reference stream with /Index.
    PdfFixture f;
    f.header();
    f.object_stream(10, {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                         {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                         {3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>"},
                         {5, "<< /Title (Standard) >>"}});
    f.flate_stream(4, "", "0 0 m 10 10 l S");
    const auto x = f.xref_stream(11, {{0, 6}, {10, 2}}, {1, 3, 2}, "/Root 1 0 R /Info 5 0 R");
    f.startxref(x);
    files.push_back({"xref stream with /Index", f});
  }
  {
    // An update with a /Prev loop, and a hybrid: a classic update whose
    // trailer names a cross-reference stream by /XRefStm (not followed).
    PdfFixture f;
    f.header();
    put_standard_objects(f);
    const auto x1 = f.classic_xref({{0, 7}}, "/Size 7 /Root 1 0 R /Info 5 0 R /Prev 0000000000");
    f.startxref(x1);
    f.object(5, "<< /Title (Standard) >>");
    const auto x2 = f.classic_xref({{5, 1}}, "/Size 7 /Root 1 0 R /Prev " + std::to_string(x1) + " /XRefStm 3");
    f.startxref(x2);
    const auto x3 = f.classic_xref({{3, 1}}, "/Size 7 /Root 1 0 R /Prev " + std::to_string(x2));
    f.startxref(x3);
    // The first section's trailer now points at the last.
    char patched[11];
    std::snprintf(patched, sizeof patched, "%010llu", (unsigned long long)x3);
    f.bytes.replace(f.bytes.find("/Prev 0000000000") + 6, 10, patched);
    files.push_back({"prev loop", f});
  }
  {
    PdfFixture f = standard_doc();
    f.object(5, "<< /Title (Standard) >>");
    const auto x = f.classic_xref({{5, 1}}, "/Size 7 /Root 1 0 R /Prev 4");
    f.startxref(x);
    files.push_back({"orphaned section", f});
  }
  {
    PdfFixture a = standard_doc();
    PdfFixture f;
    f.raw(standard_doc().bytes);
    f.raw(a.bytes);
    files.push_back({"two concatenated documents", f});
  }
  for (const Named& n : files) expect_standard(n.f.span(), n.what);
}

TEST(PdfResolverFiles, OpeningReadsNoObjects) {
  // A thousand pages with a classic table: assembling the table and making
  // the resolver parse nothing; each object is parsed when asked for.
  PdfFixture f;
  f.header();
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (int i = 0; i < 1000; ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
  f.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count 1000 >>");
  for (int i = 0; i < 1000; ++i) {
    f.object(3 + 2 * i, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(4 + 2 * i) + " 0 R >>");
    f.flate_stream(4 + 2 * i, "", "0 0 m " + std::to_string(i) + " 10 l S");
  }
  const auto x = f.classic_xref({{0, 2003}}, "/Size 2003 /Root 1 0 R");
  f.startxref(x);
  auto t = xref::parse_xref(f.span());
  ASSERT_TRUE(t);
  EXPECT_EQ(t->size(), 2003u);
  Resolver r(f.span(), *t);
  EXPECT_EQ(r.stats().objects_parsed, 0u);
  EXPECT_EQ(rdata(r.stream_data(4 + 2 * 999, 0)), "0 0 m 999 10 l S");
  EXPECT_EQ(r.stats().objects_parsed, 1u);
  EXPECT_EQ(r.stats().header_scans, 0u);
}

// Every object and stream of the table, each read once; nothing may crash.
std::size_t resolve_everything(std::span<const std::uint8_t> bytes) {
  std::size_t ok = 0;
  auto t = xref::parse_xref(bytes);
  if (!t) return 0;
  Resolver r(bytes, *t);
  t->for_each([&](std::uint32_t num, const XrefEntry&) {
    if (r.resolve(num, 0)) ++ok;
    if (r.stream_data(num, 0)) ++ok;
  });
  return ok;
}

PdfFixture small_valid_file() {
  PdfFixture f;
  f.header();
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  f.stream(3, "/Length2 4 0 R", "q 1 0 0 1 0 0 cm Q", "4 0 R");
  f.object(4, "18");
  f.object_stream(5, {{6, "<< /A (x) >>"}, {7, "[1 2 3]"}});
  const auto x = f.xref_stream(8, {}, {1, 2, 1}, "/Root 1 0 R");
  f.startxref(x);
  return f;
}

TEST(PdfResolverFiles, EveryTruncation) {
  const PdfFixture f = small_valid_file();
  EXPECT_GT(resolve_everything(f.span()), 10u);
  for (std::size_t n = 0; n < f.bytes.size(); ++n) resolve_everything(f.span().first(n));
}

TEST(PdfResolverFiles, RandomByteFlips) {
  const PdfFixture f = small_valid_file();
  std::mt19937 rng(43);
  for (int round = 0; round < 400; ++round) {
    std::string b = f.bytes;
    const int flips = 1 + int(rng() % 4);
    for (int k = 0; k < flips; ++k) b[rng() % b.size()] = char(rng());
    resolve_everything({reinterpret_cast<const std::uint8_t*>(b.data()), b.size()});
  }
}

}  // namespace
