// Font resolution: the dispatch by subtype, the Type 0 errors and CMap
// rules, Type 3 fonts, simple-font widths, and the font cache key that
// keeps resource names apart from object numbers.
#include <gtest/gtest.h>

#include <unordered_set>

#include "fonts/test_font_index.h"
#include "graphics/display_list.h"
#include "pdf_reader/content/content_caches.h"
#include "pdf_reader/content/font_resolve.h"
#include "pdf_reader/content/glyphs.h"
#include "pdf_reader/content/interpreter.h"
#include "pdf_reader/test_doc.h"
#include "graphics/icc.h"
#include "pdf_reader/lexer.h"

namespace {

using namespace vorn_pdf_reader;
using namespace vorn_pdf_reader::font;
using vorn_test::TestDoc;

// No installed font can serve a composite font here: its fallbacks fail.
[[maybe_unused]] const bool kNoFonts = vorn_test::use_no_system_fonts();

// Embeds no font program. The unsupported-subtype row points at it so that a missing descriptor
// cannot be the reason for that failure.
const char* const kDescriptor = "<< /Type /FontDescriptor /FontName /X /Flags 32 >>";

// Each row carries one fault, from an absent DescendantFonts down to an embedded program that does
// not parse, and resolve_font must return an error that names it rather than a font.
TEST(FontResolve, Type0Errors) {
  struct Case {
    const char* font;
    const char* descendant;
    const char* message;
  };
  // The row with two descendants names object 3 twice, and the expected error is still about the
  // subtype, not about the number of entries.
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
    // An object needs a body, so rows without a descendant store null. None of those rows refers
    // to object 3.
    doc.object(3, c.descendant[0] ? c.descendant : "null");
    doc.object(4, kDescriptor);
    doc.object(5, "<< /Type /FontDescriptor /FontName /X /FontFile3 6 0 R >>");
    // Only the last row gets here, through object 5 and its FontFile3.
    doc.stream(6, "", "not a font program");
    auto r = resolve_font(TestDoc::parse(c.font), doc.resolver(), nullptr);
    ASSERT_FALSE(r.has_value()) << c.font;
    // The comparison is by prefix because the CFF row gives only the start of its message, and the
    // parser's own detail follows the colon.
    EXPECT_TRUE(r.error().message().starts_with(c.message)) << c.font << ": " << r.error().message();
  }
}

// The two VornMissing names stand for CMaps that cannot be found. Resolution must still succeed,
// taking the writing mode from the -H or -V ending and two-byte codes as the default. Only the
// name with UCS2 in it also gets a code map.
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
    // The length is given because the data starts with a zero byte. Built from the bare literal,
    // the string would stop there and be empty.
    doc.stream(5, "", std::string("\0\1\0\0\0\0\0\0\0\0\0\0", 12));
    auto r = resolve_font(TestDoc::parse(std::string("<< /Subtype /Type0 /Encoding ") + c.encoding +
                                         " /DescendantFonts [3 0 R] >>"),
                          doc.resolver(), nullptr);
    ASSERT_TRUE(r.has_value()) << c.encoding << ": " << r.error().message();
    const auto& f = std::get<CidTrueTypePdfFont>(r->value);
    EXPECT_EQ(f.wmode, c.wmode) << c.encoding;
    EXPECT_EQ(f.code_lengths[0], 2) << c.encoding;
    EXPECT_EQ(f.code_to_cid.size(), c.ucs2_map ? 95u : 0u) << c.encoding;
    // The map covers codes 0x20 to 0x7E, which is 95 entries, and shifts them to CIDs 1 to 95:
    // 0x20 - 31 = 1 and 0x7E - 31 = 95. A code outside it, such as 0x3042, comes back as its own
    // CID.
    if (c.ucs2_map) {
      EXPECT_EQ(resolve_code_to_cid(*r, 0x20), 1u);
      EXPECT_EQ(resolve_code_to_cid(*r, 0x7E), 95u);
      EXPECT_EQ(resolve_code_to_cid(*r, 0x3042), 0x3042u);
    }
    // This holds for the UCS2 row too, so a set identity flag does not mean that code_to_cid is
    // empty.
    EXPECT_TRUE(f.identity);
  }
}

TEST(FontResolve, Type3FontsAndSimpleWidths) {
  TestDoc doc;
  doc.object(3, "<< /a 4 0 R /b 9 0 R >>");
  doc.stream(4, "", "0 0 1 1 re f");
  // An array, used below as the wrong type twice: once as CharProcs and once as the font itself.
  doc.object(5, "[0.002 0 0 0.002 0 0]");
  const Resolver& r = doc.resolver();
  auto t3 = resolve_font(TestDoc::parse("<< /Subtype /Type3 /CharProcs 3 0 R /FontMatrix [1 2 3 4 5] /FirstChar 97 "
                                        "/Widths [500 600] /Encoding << /Differences [97 /a /b /c] >> >>"),
                         r, nullptr);
  ASSERT_TRUE(t3.has_value()) << t3.error().message();
  const auto& f = std::get<Type3PdfFont>(t3->value);
  EXPECT_EQ(f.font_matrix, kDefaultFontMatrix);  // five numbers: the default
  // Widths are stored by character code, so with FirstChar 97 the first entry lands at 97. Type 3
  // widths keep the numbers as written, while the Type 1 widths further down are divided by 1000.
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
  // 500 / 1000 = 0.5 for code 65. Codes on either side of the 65 to 66 range take MissingWidth,
  // 250 / 1000 = 0.25.
  EXPECT_DOUBLE_EQ(t1.widths[65], 0.5);
  EXPECT_DOUBLE_EQ(t1.widths[66], 0.6);
  EXPECT_DOUBLE_EQ(t1.widths[0], 0.25);
  EXPECT_DOUBLE_EQ(t1.widths[67], 0.25);
  ASSERT_TRUE(fallback_font(nullptr).has_value());
}

TEST(FontResolve, CacheKeysKeepNamesApartFromObjects) {
  // The four bytes an object number would have been stored as.
  const Bytes name(std::string_view("\x14\0\0\0", 4));
  // 0x14 is 20, so the name's bytes equal the number 20 in little-endian order. The keys can
  // differ only if the kind of key counts as well as its bytes.
  EXPECT_NE(FontCacheKey::resource(name), FontCacheKey::object(20));
  EXPECT_EQ(FontCacheKey::object(20), FontCacheKey::object(20));
  EXPECT_EQ(FontCacheKey::resource(name), FontCacheKey::resource(name));
  // A name holding the bytes a direct font dictionary's content is keyed by.
  PdfDict font;
  font.insert("Type", PdfObj::make_name("Font"));
  const PdfObj written = PdfObj::make_dict(font);
  EXPECT_NE(FontCacheKey::resource(Bytes(std::string_view(objects::content_key(written)))),
            FontCacheKey::direct(written));
  // The right side is keyed from a copy, so equal content must give an equal key whichever PdfObj
  // holds it.
  EXPECT_EQ(FontCacheKey::direct(written), FontCacheKey::direct(PdfObj(written)));
}

// One page's interpreter over fonts: /F1 Helvetica (substituted), /F2 and
// /F3 an Identity-H and an Identity-V font over a program without glyphs
// (DW 1000).
struct TextPage {
  // The interpreter is built from doc, icc and off. Members are destroyed in reverse order, so
  // declaring in last makes it go first, while the others still exist.
  TestDoc doc;
  vorn_graphics::IccCache icc;
  std::unordered_set<std::uint32_t> off;
  std::unique_ptr<ContentInterpreter> in;

  TextPage() {
    doc.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    doc.object(5, "<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [7 0 R] >>");
    doc.object(6, "<< /Subtype /Type0 /Encoding /Identity-V /DescendantFonts [7 0 R] >>");
    doc.object(7, "<< /Subtype /CIDFontType2 /FontDescriptor 8 0 R /DW 1000 >>");
    doc.object(8, "<< /Type /FontDescriptor /FontName /X /FontFile2 9 0 R >>");
    doc.stream(9, "", std::string("\0\1\0\0\0\0\0\0\0\0\0\0", 12));
    const PdfObj res = TestDoc::parse("<< /Font << /F1 3 0 R /F2 5 0 R /F3 6 0 R >> >>");
    in = std::make_unique<ContentInterpreter>(doc.resolver(), *res.as_dict(), kIdentityMatrix, icc, true, off);
  }
  // Repeated calls feed the same interpreter, so a text object opened in one call can be closed in
  // the next. EXPECT is used because ASSERT needs a function that returns void.
  ContentInterpreter& operator()(std::string_view content) {
    EXPECT_TRUE(in->interpret_stream(std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()))
                    .has_value());
    return *in;
  }
  const std::vector<vorn_graphics::DisplayElement>& elements() const { return in->display_list.elements; }
};

// The advance is read from the text matrix translation. A TJ number moves by -n / 1000 times the
// size, so -500 at size 10 gives 5, and -1000 under 50 Tz gives 10 * 0.5 = 5. When the size
// operand is a name, the expected advance is that of size 12.
TEST(TextShowing, AdvancesOfTjTwAndTf) {
  struct Case {
    const char* content;
    double tx;
    double ty;
  };
  // Helvetica A and B are 0.667 em wide.
  const Case cases[] = {
      {"BT /F1 10 Tf [(A) -500 (B)] TJ ET", 6.67 + 5 + 6.67, 0},
      {"BT /F1 10 Tf 2 Tw ( ) Tj ET", 2.78 + 2, 0},
      {"BT /F1 10 Tf 50 Tz [-1000] TJ ET", 5, 0},
      {"BT /F1 /F1 Tf (A) Tj ET", 12 * 0.667, 0},
      {"BT /F1 10 Tf 20 Tf (A) Tj ET", 6.67, 0},  // Tf with one operand changes nothing
      {"BT /F3 10 Tf [-500] TJ ET", 0, 5},         // vertical: the number moves up
      // A two-byte code without a glyph and a value below 256: its two bytes
      // through the Unicode substitute, each with its own (horizontal) advance,
      // and no word spacing for the 32 inside it.
      {"BT /F3 10 Tf <0001> Tj ET", 20, 0},
      {"BT /F2 10 Tf 3 Tw <0020> Tj ET", 20, 0},
      {"BT (A) Tj [-1000] TJ ET", 0, 0},           // no font: strings do not move, numbers move by S = 0
  };
  for (const Case& c : cases) {
    TextPage page;
    // Read after ET has run, so these checks also rely on ET leaving the text matrix in place.
    const auto& tm = page(c.content).gstate.text_matrix;
    EXPECT_NEAR(tm[4], c.tx, 1e-9) << c.content;
    EXPECT_NEAR(tm[5], c.ty, 1e-9) << c.content;
  }
}

TEST(TextShowing, RenderModesAndTheTextBand) {
  using vorn_graphics::DisplayElement;
  // Mode 2 fills and then strokes, so one glyph yields two elements in that order.
  TextPage both;
  both("BT /F1 10 Tf 2 Tr (A) Tj ET");
  ASSERT_EQ(both.elements().size(), 2u);
  ASSERT_NE(both.elements()[0].get_if<DisplayElement::Fill>(), nullptr);
  ASSERT_NE(both.elements()[1].get_if<DisplayElement::Stroke>(), nullptr);
  EXPECT_TRUE(both.elements()[0].get_if<DisplayElement::Fill>()->params.glyph_outline);
  EXPECT_TRUE(both.elements()[1].get_if<DisplayElement::Stroke>()->params.glyph_outline);

  TextPage clip;
  // Mode 7 paints nothing. The outlines collect in text_clip while the text object stays open, and
  // ET in the next call turns both glyphs into a single Clip element.
  clip("BT /F1 10 Tf 7 Tr (AB) Tj");
  EXPECT_TRUE(clip.elements().empty());
  ASSERT_TRUE(clip.in->text_clip.has_value());
  clip("ET");
  ASSERT_EQ(clip.elements().size(), 1u);
  EXPECT_NE(clip.elements()[0].get_if<DisplayElement::Clip>(), nullptr);

  TextPage band;
  band.in->text_y_window = std::pair(500.0, 700.0);
  // Td puts the text at y 800, above the 500 to 700 window, so it is dropped. The rectangle at y 0
  // is outside as well but is still painted, since the window applies to text alone.
  band("BT /F1 10 Tf 0 800 Td (A) Tj ET 0 0 1 1 re f");
  ASSERT_EQ(band.elements().size(), 1u);  // only the rectangle
  EXPECT_FALSE(band.in->skip_text);
  TextPage star;
  star.in->text_y_window = std::pair(500.0, 700.0);
  // The text starts inside the window at 600. T* moves by -TL, here up 300 to 900, which is
  // outside, and the glyph is still drawn.
  star("BT /F1 10 Tf 0 600 Td -300 TL T* (A) Tj ET");
  EXPECT_EQ(star.elements().size(), 1u);  // T* does not test the band
}

}  // namespace
