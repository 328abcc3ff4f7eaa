// Font resolution: the dispatch by subtype, the Type 0 errors and CMap
// rules, Type 3 fonts, simple-font widths, and the font cache key that
// keeps resource names apart from object numbers.
#include <gtest/gtest.h>

#include "fonts/test_font_index.h"
#include "pdf_reader/content/font_resolve.h"
#include "pdf_reader/content/glyphs.h"
#include "pdf_reader/content/interpreter.h"
#include "pdf_reader/test_doc.h"

namespace {

using namespace vorn_pdf_reader;
using namespace vorn_pdf_reader::font;
using vorn_test::TestDoc;

// No installed font can serve a composite font here: its fallbacks fail.
[[maybe_unused]] const bool kNoFonts = vorn_test::use_no_system_fonts();

const char* const kDescriptor = "<< /Type /FontDescriptor /FontName /X /Flags 32 >>";

TEST(FontResolve, Type0Errors) {
  struct Case {
    const char* font;
    const char* descendant;
    const char* message;
  };
  const Case cases[] = {
      {"<< /Subtype /Type0 /Encoding /Identity-H >>", "", "Type0 font missing DescendantFonts"},
      {"<< /Subtype /Type0 /DescendantFonts 5 >>", "", "DescendantFonts is not an array"},
      {"<< /Subtype /Type0 /DescendantFonts [] >>", "", "DescendantFonts is empty"},
      {"<< /Subtype /Type0 /DescendantFonts [7] >>", "", "CIDFont is not a dict"},
      {"<< /Subtype /Type0 /DescendantFonts [3 0 R] >>", "<< /Subtype /CIDFontType2 >>",
       "CIDFont missing FontDescriptor"},
      {"<< /Subtype /Type0 /DescendantFonts [3 0 R 3 0 R] >>", "<< /Subtype /CIDFontType1 /FontDescriptor 4 0 R >>",
       "Unsupported CIDFont subtype: CIDFontType1"},
      {"<< /Subtype /Type0 /DescendantFonts [3 0 R] >>",
       "<< /Subtype /CIDFontType0 /FontDescriptor 5 0 R >>", "CFF parse error: "},
  };
  for (const Case& c : cases) {
    TestDoc doc;
    doc.object(3, c.descendant[0] ? c.descendant : "null");
    doc.object(4, kDescriptor);
    doc.object(5, "<< /Type /FontDescriptor /FontName /X /FontFile3 6 0 R >>");
    doc.stream(6, "", "not a font program");
    auto r = resolve_font(TestDoc::parse(c.font), doc.resolver(), nullptr);
    ASSERT_FALSE(r.has_value()) << c.font;
    EXPECT_TRUE(r.error().message().starts_with(c.message)) << c.font << ": " << r.error().message();
  }
}

TEST(FontResolve, Type0CMapNamesAndWritingMode) {
  struct Case {
    const char* encoding;
    std::uint8_t wmode;
    bool ucs2_map;
  };
  const Case cases[] = {
      {"/Identity-H", 0, false},
      {"/Identity-V", 1, false},
      {"/VornMissing-UCS2-V", 1, true},
      {"/VornMissing-RKSJ-H", 0, false},
  };
  for (const Case& c : cases) {
    TestDoc doc;
    doc.object(3, "<< /Subtype /CIDFontType2 /FontDescriptor 4 0 R >>");
    doc.object(4, "<< /Type /FontDescriptor /FontName /X /FontFile2 5 0 R >>");
    doc.stream(5, "", std::string("\0\1\0\0\0\0\0\0\0\0\0\0", 12));
    auto r = resolve_font(TestDoc::parse(std::string("<< /Subtype /Type0 /Encoding ") + c.encoding +
                                         " /DescendantFonts [3 0 R] >>"),
                          doc.resolver(), nullptr);
    ASSERT_TRUE(r.has_value()) << c.encoding << ": " << r.error().message();
    const auto& f = std::get<CidTrueTypePdfFont>(r->value);
    EXPECT_EQ(f.wmode, c.wmode) << c.encoding;
    EXPECT_EQ(f.code_lengths[0], 2) << c.encoding;
    EXPECT_EQ(f.code_to_cid.size(), c.ucs2_map ? 95u : 0u) << c.encoding;
    if (c.ucs2_map) {
      EXPECT_EQ(resolve_code_to_cid(*r, 0x20), 1u);
      EXPECT_EQ(resolve_code_to_cid(*r, 0x7E), 95u);
      EXPECT_EQ(resolve_code_to_cid(*r, 0x3042), 0x3042u);
    }
    EXPECT_TRUE(f.identity);
  }
}

TEST(FontResolve, Type3FontsAndSimpleWidths) {
  TestDoc doc;
  doc.object(3, "<< /a 4 0 R /b 9 0 R >>");
  doc.stream(4, "", "0 0 1 1 re f");
  doc.object(5, "[0.002 0 0 0.002 0 0]");
  const Resolver& r = doc.resolver();
  auto t3 = resolve_font(TestDoc::parse("<< /Subtype /Type3 /CharProcs 3 0 R /FontMatrix [1 2 3 4 5] /FirstChar 97 "
                                        "/Widths [500 600] /Encoding << /Differences [97 /a /b /c] >> >>"),
                         r, nullptr);
  ASSERT_TRUE(t3.has_value()) << t3.error().message();
  const auto& f = std::get<Type3PdfFont>(t3->value);
  EXPECT_EQ(f.font_matrix, kDefaultFontMatrix);  // five numbers: the default
  EXPECT_EQ(f.widths[97], 500);
  EXPECT_EQ(f.widths[98], 600);
  EXPECT_EQ(f.char_procs.size(), 1u);  // /b cannot be read, /c is missing
  EXPECT_EQ(f.char_procs.count(97), 1u);

  auto missing = resolve_font(TestDoc::parse("<< /Subtype /Type3 >>"), r, nullptr);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Type3 font missing CharProcs");
  auto not_dict = resolve_font(TestDoc::parse("<< /Subtype /Type3 /CharProcs 5 0 R >>"), r, nullptr);
  ASSERT_FALSE(not_dict.has_value());
  EXPECT_EQ(not_dict.error().message(), "Type3 CharProcs is not a dict");
  auto not_font = resolve_font(TestDoc::parse("5 0 R"), r, nullptr);
  ASSERT_FALSE(not_font.has_value());
  EXPECT_EQ(not_font.error().message(), "Font is not a dict");

  // No /Subtype: a Type 1 font; standard names are substituted, widths kept.
  auto helv = resolve_font(
      TestDoc::parse("<< /BaseFont /Helvetica /FirstChar 65 /LastChar 66 /Widths [500 600] /FontDescriptor "
                     "<< /MissingWidth 250 >> >>"),
      r, nullptr);
  ASSERT_TRUE(helv.has_value()) << helv.error().message();
  const auto& t1 = std::get<Type1PdfFont>(helv->value);
  EXPECT_DOUBLE_EQ(t1.widths[65], 0.5);
  EXPECT_DOUBLE_EQ(t1.widths[66], 0.6);
  EXPECT_DOUBLE_EQ(t1.widths[0], 0.25);
  EXPECT_DOUBLE_EQ(t1.widths[67], 0.25);
  ASSERT_TRUE(fallback_font(nullptr).has_value());
}

TEST(FontResolve, CacheKeysKeepNamesApartFromObjects) {
  // The four bytes an object number would have been stored as.
  const Bytes name(std::string_view("\x14\0\0\0", 4));
  EXPECT_NE(FontCacheKey::resource(name), FontCacheKey::object(20));
  EXPECT_EQ(FontCacheKey::object(20), FontCacheKey::object(20));
  EXPECT_EQ(FontCacheKey::resource(name), FontCacheKey::resource(name));
}

}  // namespace
