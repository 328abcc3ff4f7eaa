// Text strings (UTF-16BE and UTF-8 behind their marks, PDFDocEncoding),
// dates in every form the reader accepts, and the document information
// and XMP metadata of a document.

#include <gtest/gtest.h>

#include <string>

#include "pdf_reader/metadata.h"
#include "pdf_reader/pdf_fixture.h"
#include "pdf_reader/resolver.h"
#include "pdf_reader/xref.h"

namespace {

using namespace vorn_pdf_reader;
using namespace vorn_pdf_reader::metadata;
using vorn_test::PdfFixture;

// Checks how dates and text strings are decoded on their own, then how both end up in the metadata
// of a small PDF built in memory. The document tests first write their objects into a fixture;
// metadata_of then adds the cross-reference table and the trailer, parses the result and reads the
// metadata through a Resolver. Bad input shows as an absent value or a replacement character, so
// one broken entry leaves the others readable.
std::span<const std::uint8_t> mspan(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A date as "YYYY-MM-DD hh:mm:ss" and the offset ("+330", "none"), or "no date".
std::string date_text(std::string_view s) {
  const auto d = PdfDate::parse(mspan(s));
  if (!d) return "no date";
  char b[64];
  // The width of four counts the sign, so year -5 prints as -005.
  std::snprintf(b, sizeof b, "%04d-%02u-%02u %02u:%02u:%02u ", d->year, d->month, d->day, d->hour, d->minute,
                d->second);
  std::string out = b;
  // Both a missing offset and a Z give "none"; neither is reported as an offset of zero.
  if (!d->tz_offset_minutes) return out + "none";
  // std::to_string writes the minus itself, so only the plus has to be added.
  return out + (*d->tz_offset_minutes >= 0 ? "+" : "") + std::to_string(*d->tz_offset_minutes);
}

// A field that is missing or out of range falls back to its lowest value: month 13 gives January,
// and 24:61:61 gives 00:00:00. The day is not checked against the month, so 30 February stays, and
// second 60 is accepted. Without four characters that read as a year there is no date at all.
TEST(PdfMetadata, Dates) {
  // The offset is hours times 60 plus minutes: +05'30' is 330, and +99'99' is 6039 because no
  // range applies. Minutes that are incomplete or no number count as 0, but unreadable hours, or
  // bytes that are not valid text, drop the whole offset. A field may carry its own sign, so
  // +-5'00' is -300.
  struct Case {
    std::string_view text;
    std::string expect;
  } cases[] = {
      {"D:20240315143000+05'30'", "2024-03-15 14:30:00 +330"},
      {"D:20240315143000-08'00'", "2024-03-15 14:30:00 -480"},
      {"D:20240315143000Z", "2024-03-15 14:30:00 none"},
      {"D:20240315143000", "2024-03-15 14:30:00 none"},
      {"D:2024", "2024-01-01 00:00:00 none"},
      {"D:199", "no date"},
      {"abcd", "no date"},
      {"D:20a4", "no date"},
      {"", "no date"},
      {"D:", "no date"},
      {"+999", "0999-01-01 00:00:00 none"},
      {"-005", "-005-01-01 00:00:00 none"},
      {"D:20241399", "2024-01-01 00:00:00 none"},
      {"D:20240230", "2024-02-30 00:00:00 none"},
      {"D:202400", "2024-01-01 00:00:00 none"},
      {"D:2024+5+3", "2024-05-03 00:00:00 none"},
      {"D:2024-5", "2024-01-01 00:00:00 none"},
      {"D:20240315246161", "2024-03-15 00:00:00 none"},
      {"D:20240315235960", "2024-03-15 23:59:60 none"},
      {"20240315", "2024-03-15 00:00:00 none"},
      {"D:20240315143000+0530", "2024-03-15 14:30:00 +330"},
      {"D:20240315143000+05", "2024-03-15 14:30:00 +300"},
      {"D:20240315143000+05'", "2024-03-15 14:30:00 +300"},
      {"D:20240315143000+05'30", "2024-03-15 14:30:00 +330"},
      {"D:20240315143000+05'3", "2024-03-15 14:30:00 +300"},
      {"D:20240315143000+xx'00'", "2024-03-15 14:30:00 none"},
      {"D:20240315143000+05'xx'", "2024-03-15 14:30:00 +300"},
      {"D:20240315143000+-5'00'", "2024-03-15 14:30:00 -300"},
      {"D:20240315143000+5", "2024-03-15 14:30:00 none"},
      {"D:20240315143000+05'\xFF\xFE'", "2024-03-15 14:30:00 none"},
      {"D:20240315143000+99'99'", "2024-03-15 14:30:00 +6039"},
  };
  for (const Case& c : cases) EXPECT_EQ(date_text(c.text), c.expect) << c.text;
}

// The byte-order mark picks the decoding, and an incomplete mark is ordinary text: EF BB alone
// gives two PDFDocEncoding characters. A surrogate without its partner becomes U+FFFD, and an odd
// last byte of UTF-16 is dropped. The pair D83D DE00 joins to 0x10000 + (0x3D << 10) + 0x200, or
// U+1F600.
TEST(PdfMetadata, TextStrings) {
  // Inputs with zero bytes carry explicit lengths, because a view made from a plain literal ends
  // at the first zero. Literals such as "\x80" "A" are split so that the A is not taken as another
  // hex digit of the escape.
  struct Case {
    std::string_view bytes;
    std::string_view text;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {std::string_view("\xFE\xFF\x00\x41\xD8\x00", 6), "A\xEF\xBF\xBD"},
      {std::string_view("\xFE\xFF\x00\x41\x00", 5), "A"},
      {"\xFE\xFF", ""},
      {std::string_view("\xFE\xFF\xD8\x3D\xDE\x00", 6), "\xF0\x9F\x98\x80"},  // a surrogate pair
      {std::string_view("\xFE\xFF\xDC\x00\x00\x42", 6), "\xEF\xBF\xBD" "B"},   // a lone low half
      {"\xEF\xBB\xBF" "caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xEF\xBB\xBF" "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xEF\xBB", "\xC3\xAF\xC2\xBB"},
      {"\x80" "A", "\xE2\x80\xA2" "A"},
      {"\x9F", "\xEF\xBF\xBD"},
      // The accents PDFDocEncoding puts at 18 to 1F; 17 stays a control.
      {"\x18\x19\x1A\x1B\x1C\x1D\x1E\x1F", "\xCB\x98\xCB\x87\xCB\x86\xCB\x99\xCB\x9D\xCB\x9B\xCB\x9A\xCB\x9C"},
      {"\x17", "\x17"},
      // UTF-16 with a little-endian byte-order mark.
      {std::string_view("\xFF\xFE\x41\x00\x3D\xD8\x00\xDE\x00", 9), "A\xF0\x9F\x98\x80"},
      {"\xFF\xFE", ""},
      {"\x7F", "\x7F"},
      {"\xA0", "\xE2\x82\xAC"},
      {"\xAD", "\xC2\xAD"},
      {"\xFF", "\xC3\xBF"},
      {"\xFE", "\xC3\xBE"},
      {"\xFE" "A", "\xC3\xBE" "A"},
      {"\x93\x9E", "\xEF\xAC\x81\xC5\xBE"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_pdf_text_string(mspan(c.bytes)), c.text);
  // Names are decoded like strings: byte 0x80 is the bullet, U+2022.
  EXPECT_EQ(pdf_string_to_rust_pub(PdfObj::make_name("Na\x80me")), "Na\xE2\x80\xA2me");
  EXPECT_EQ(pdf_string_to_rust(PdfObj::make_string("s")), "s");
  // References and numbers give no text, which the document tests rely on for /Subject and
  // /Author.
  EXPECT_EQ(pdf_string_to_rust_pub(PdfObj::make_ref(1, 0)), std::nullopt);
  EXPECT_EQ(pdf_string_to_rust_pub(PdfObj::make_int(1)), std::nullopt);
}

DocumentMetadata metadata_of(PdfFixture& f, std::string_view trailer) {
  // The range 0 to 11 goes with the /Size 12 in the trailers passed in, so objects in these tests
  // need numbers below 12.
  const auto x = f.classic_xref({{0, 12}}, trailer);
  f.startxref(x);
  auto t = xref::parse_xref(f.span());
  EXPECT_TRUE(t);
  Resolver r(f.span(), *t);
  return parse_document_metadata(r);
}

TEST(PdfMetadata, DocumentInformation) {
  PdfFixture f;
  f.header();
  f.object(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 3 0 R >>");
  f.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  f.flate_stream(3, "/Type /Metadata /Subtype /XML", "<x:xmpmeta>caf\xC3\xA9 \xFF</x:xmpmeta>");
  // A parsed dictionary keeps repeated keys once it holds 100 entries:
  // the padding makes the repeats below reach the parser.
  std::string pad;
  // With 100 entries already in, later keys are appended without a search for an equal one. With
  // fewer, a repeat would replace the earlier value and the metadata code would see just one.
  for (int i = 0; i < 100; ++i) pad += "/Pad" + std::to_string(i) + " " + std::to_string(i) + " ";
  f.object(4,
           "<< " + pad + "/Title (First) /Title <FEFF00480069> /Author 5 /Subject 9 0 R /Keywords /Key\x80 "
           "/Creator (c) /Producer (p) /CreationDate (D:20240315143000+05'30') /CreationDate /NotADate "
           "/ModDate (garbage) /Trapped /True /Custom (value) /Custom (later) /Num 7 /Name /N1 >>");
  f.object(9, "(indirect)");
  const DocumentMetadata m = metadata_of(f, "/Size 12 /Root 1 0 R /Info 4 0 R");
  // The later title wins: the hex string is UTF-16BE, where 0048 is H and 0069 is i.
  EXPECT_EQ(m.title, "Hi");
  EXPECT_EQ(m.author, std::nullopt);
  EXPECT_EQ(m.subject, std::nullopt);  // a reference is not followed
  EXPECT_EQ(m.keywords, "Key\xE2\x80\xA2");
  EXPECT_EQ(m.creator, "c");
  EXPECT_EQ(m.producer, "p");
  // The later /CreationDate does not parse as a date, and the earlier valid one stays. A title
  // behaves differently, as the second fixture shows.
  ASSERT_TRUE(m.creation_date);
  EXPECT_EQ(m.creation_date->tz_offset_minutes, 330);
  EXPECT_EQ(m.mod_date, std::nullopt);
  EXPECT_EQ(m.trapped, TrappedFlag::True);
  EXPECT_EQ(trapped_flag_name(*m.trapped), "True");
  // Unknown keys go into `custom` if their value is a string or a name, and a repeat overwrites.
  // /Num and the /Pad entries hold integers and are left out.
  EXPECT_EQ(m.custom, (std::map<std::string, std::string>{{"Custom", "later"}, {"Name", "N1"}}));
  // A valid title followed by a number: empty.
  PdfFixture g;
  g.header();
  g.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  g.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  g.object(4, "<< " + pad + "/Title (Valid) /Title 5 >>");
  // The later entry counts even though it is no text, so it clears the valid title before it.
  EXPECT_EQ(metadata_of(g, "/Size 12 /Root 1 0 R /Info 4 0 R").title, std::nullopt);
  // The lone FF byte is not valid UTF-8 and becomes U+FFFD, while the accented letter passes
  // unchanged.
  EXPECT_EQ(m.xmp, "<x:xmpmeta>caf\xC3\xA9 \xEF\xBF\xBD</x:xmpmeta>");
}

TEST(PdfMetadata, TrappedAndCatalogFallback) {
  PdfFixture f;
  f.header();
  f.object(1, "<< /Something 1 >>");
  f.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  f.stream(3, "", "xmp data");
  f.object(4, "<< /Trapped true >>");
  f.object(5, "<< /Type /Catalog /Pages 2 0 R /Metadata 3 0 R >>");
  // /Root leads to a dictionary that is no catalog: the scan finds 5.
  const DocumentMetadata m = metadata_of(f, "/Size 12 /Root 1 0 R /Info 4 0 R");
  // The flag has to be a name: the boolean true is not taken for /True.
  EXPECT_EQ(m.trapped, std::nullopt);
  EXPECT_EQ(m.xmp, "xmp data");

  PdfFixture g;
  g.header();
  g.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  g.object(5, "<< /Type /Catalog /Pages 2 0 R /Metadata 6 0 R >>");
  g.object(6, "(not a stream)");
  g.object(7, "<< /Trapped /Maybe /Title (t) >>");
  const DocumentMetadata n = metadata_of(g, "/Size 12 /Root << /Type /Catalog >> /Info 7 0 R");
  // A name outside the known flags gives no value, and the title beside it is still read.
  EXPECT_EQ(n.trapped, std::nullopt);
  EXPECT_EQ(n.title, "t");
  EXPECT_EQ(n.xmp, std::nullopt);  // not a stream

  PdfFixture h;
  h.header();
  h.object(1, "<< /Type /Catalog >>");
  // Object 9 was never written. The dangling /Info gives empty metadata, not an error.
  const DocumentMetadata o = metadata_of(h, "/Size 12 /Root 1 0 R /Info 9 0 R");
  EXPECT_EQ(o.title, std::nullopt);
  EXPECT_TRUE(o.custom.empty());
}

}  // namespace
