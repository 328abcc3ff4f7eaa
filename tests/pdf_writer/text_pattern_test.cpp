// Text runs as PDF text objects, the font tracker, font references with
// their ToUnicode maps, text inside groups, layers and soft masks, and
// tiling-pattern fills with their cells.
#include <sstream>
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>

#include "graphics/captured_font.h"
#include "graphics/display_list.h"
#include "pdf_writer/content_stream.h"
#include "pdf_writer/font_refs.h"
#include "pdf_writer/font_tracker.h"
#include "pdf_writer/metadata.h"
#include "pdf_writer/pdf_device.h"
#include "pdf_writer/pdf_writer.h"
#include "pdf_writer/text_ops.h"
#include "memory_pdf.h"
#include "pdf_check.h"

namespace text_pattern_test {

using namespace vorn_graphics;
using vorn_geometry::ClosePath;
using vorn_geometry::LineTo;
using vorn_geometry::MoveTo;
using vorn_pdf_writer::FontTracker;
namespace cs = vorn_pdf_writer::content_stream;
namespace to = vorn_pdf_writer::text_ops;

const PsPath kSquare{MoveTo{1, 2}, LineTo{3, 2}, LineTo{3, 4}, ClosePath{}};
const std::string kSquareText = "1 2 m\n3 2 l\n3 4 l\nh\n";

// A run at 12 units on a 72 dpi page, its FontMatrix times 1000.
TextParams run(std::string codes, double x, double y, std::uint32_t font = 7, std::string name = "Helvetica") {
  TextParams t;
  t.codes = std::move(codes);
  t.font_name = std::move(name);
  t.font_dict = font;
  t.font_type = 1;
  t.font_size = 12;
  t.ctm = {1, 0, 0, -1, 0, 792};
  t.font_matrix = {12, 0, 0, 12, 0, 0};
  t.origin = {x, y};
  t.color = DeviceColor::from_gray(0);
  return t;
}

std::string batch(const std::vector<TextParams>& runs, FontTracker& tracker) {
  std::vector<const TextParams*> b;
  for (const auto& r : runs) {
    tracker.track(r);
    b.push_back(&r);
  }
  vorn_pdf_writer::Bytes out;
  to::emit_text_batch(out, b, tracker);
  return std::string(out.begin(), out.end());
}

void widths(FontTracker& t, std::initializer_list<std::pair<std::uint16_t, std::int32_t>> w) {
  for (auto& u : t.fonts())
    for (auto [c, v] : w) u.widths.set(c, v);
}

TEST(PdfText, OneRun) {
  FontTracker t;
  EXPECT_EQ(batch({run("Hello", 100, 200)}, t), "BT\n/F0 1 Tf\n0 g\n12 0 0 -12 100 200 Tm\n<48656C6C6F> Tj\nET\n");
  // A vanishing size writes nothing, not even BT.
  FontTracker t2;
  auto tiny = run("A", 0, 0);
  tiny.font_size = 0.0005;
  EXPECT_EQ(batch({tiny}, t2), "");
  // Codes that would need escaping in a literal string are hexadecimal.
  FontTracker t3;
  EXPECT_NE(batch({run("()\\", 0, 0)}, t3).find("<28295C> Tj"), std::string::npos);
}

TEST(PdfText, RunsThatContinueEachOtherMergeIntoOneTJ) {
  // H, e, y 12 units wide each at 1000/12 per unit: each starts where the
  // previous glyph ends.
  // A justified line's gap of a space and a half joins the line too; and
  // each adjustment takes its run to its own place from the line's start,
  // so that roundings of 0.4 thousandths (0.0048 units) do not add up.
  // Runs with no adjustment between them share one string.
  struct Case {
    double second_x;
    double third_x;
    std::string tj;
  };
  const Case cases[] = {{112, 124, "[<486579>] TJ\n"},
                        {112.24, 124.24, "[<48>-20<6579>] TJ\n"},
                        {130, 142, "[<48>-1500<6579>] TJ\n"},
                        {112.0048, 124.0096, "[<4865>-1<79>] TJ\n"},
                        // A run that starts back inside the one before.
                        {111, 124, "[<48>83<65>-83<79>] TJ\n"}};
  for (const Case& c : cases) {
    FontTracker t;
    for (const auto& r : {run("H", 100, 200)}) t.track(r);
    widths(t, {{'H', 1000}, {'e', 1000}, {'y', 1000}});
    const std::string got = batch({run("H", 100, 200), run("e", c.second_x, 200), run("y", c.third_x, 200)}, t);
    EXPECT_EQ(got, "BT\n/F0 1 Tf\n0 g\n12 0 0 -12 100 200 Tm\n" + c.tj + "ET\n") << c.second_x;
  }
}

TEST(PdfText, AFontOfTheInputsOwnWidthsKeepsThousandthsOfItsAdjustments) {
  FontTracker t;
  t.track(run("H", 0, 0));
  widths(t, {{'H', 1000}, {'e', 1000}});
  for (auto& u : t.fonts()) u.exact_widths = true;
  EXPECT_EQ(batch({run("H", 100, 200), run("e", 112.0048, 200)}, t),
            "BT\n/F0 1 Tf\n0 g\n12 0 0 -12 100 200 Tm\n[<48>-0.4<65>] TJ\nET\n");
  EXPECT_EQ(batch({run("H", 100, 200), run("e", 124, 200)}, t),
            "BT\n/F0 1 Tf\n0 g\n12 0 0 -12 100 200 Tm\n[<48>-1000<65>] TJ\nET\n");
}

TEST(PdfText, EveryCodeIsWrittenAsItsTwoHexDigits) {
  std::string codes;
  std::string expected = "<";
  for (int b = 0; b < 256; ++b) {
    codes.push_back(static_cast<char>(b));
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", b);
    expected += digits;
  }
  expected += ">";
  vorn_pdf_writer::Bytes out{'x'};
  to::emit_text_string(out, codes);
  EXPECT_EQ(std::string(out.begin(), out.end()), "x" + expected);
  out.clear();
  to::emit_text_string(out, "");
  EXPECT_EQ(std::string(out.begin(), out.end()), "<>");
}

TEST(PdfText, ARunWithoutAWidthEndsItsTJArray) {
  // The x has no width: the y after it cannot be placed by an adjustment
  // and starts an array of its own at its own place; the runs of the next
  // line use the widths again.
  FontTracker t;
  t.track(run("H", 0, 0));
  widths(t, {{'H', 1000}, {'y', 1000}});
  const std::string got = batch({run("H", 100, 200), run("x", 112, 200), run("y", 124, 200), run("H", 100, 220),
                                 run("y", 113.2, 220)},
                                t);
  EXPECT_EQ(got, "BT\n/F0 1 Tf\n0 g\n12 0 0 -12 100 200 Tm\n[<4878>] TJ\n2 0 Td\n[<79>] TJ\n-2 -1.6667 Td\n"
                 "[<48>-100<79>] TJ\nET\n");
}

TEST(PdfText, WhatEndsAMergeGroup) {
  FontTracker t;
  t.track(run("H", 0, 0));
  widths(t, {{'H', 1000}});
  auto off_baseline = run("H", 112, 201);
  auto red = run("H", 112, 200);
  red.color = DeviceColor::from_rgb(1, 0, 0);
  // More than two ems after the H ends.
  auto far = run("H", 136.5, 200);
  auto other_matrix = run("H", 112, 200);
  other_matrix.font_matrix = {14, 0, 0, 14, 0, 0};
  const TextParams seconds[] = {off_baseline, red, far, other_matrix};
  for (const TextParams& second : seconds) {
    const std::string got = batch({run("H", 100, 200), second}, t);
    EXPECT_EQ(got.find("TJ"), std::string::npos) << got;
    // Each run starts a line of its own, a Td where the matrix stays,
    // but the red one, which goes on from where the first ends.
    const auto count = [&got](const char* what) {
      std::size_t n = 0;
      for (std::size_t at = got.find(what); at != std::string::npos; at = got.find(what, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(count(" Tm\n") + count(" Td\n"), &second == &seconds[1] ? 1u : 2u) << got;
    EXPECT_EQ(count(" Tm\n"), &second == &seconds[3] ? 2u : 1u) << got;
  }
  // Without widths every run has its own line and Tj.
  FontTracker bare;
  const std::string got = batch({run("H", 100, 200), run("e", 112, 200)}, bare);
  EXPECT_EQ(got, "BT\n/F0 1 Tf\n0 g\n12 0 0 -12 100 200 Tm\n<48> Tj\n1 0 Td\n<65> Tj\nET\n");
}

TEST(PdfText, StrokedRunsAndColours) {
  FontTracker t;
  auto stroked = run("A", 0, 0);
  stroked.paint_type = 2;
  stroked.stroke_width = 0.5;
  stroked.color = DeviceColor::from_rgb(1, 0, 0);
  EXPECT_EQ(batch({stroked, run("B", 0, 50)}, t),
            "BT\n/F0 1 Tf\n1 0 0 RG\n0.5 w\n1 Tr\n12 0 0 -12 0 0 Tm\n<41> Tj\n0 Tr\n0 g\n0 -4.1667 Td\n<42> "
            "Tj\nET\n");
  EXPECT_EQ(batch({run("B", 0, 50), stroked}, t),
            "BT\n/F0 1 Tf\n0 g\n12 0 0 -12 0 50 Tm\n<42> Tj\n1 0 0 RG\n0.5 w\n1 Tr\n0 4.1667 Td\n<41> Tj\n0 "
            "Tr\nET\n");
  // Two runs of one colour write it once; CMYK is native.
  auto c = run("A", 0, 0);
  c.color.cmyk = Cmyk{0, 0.5, 0, 0};
  const std::string two = batch({c, c}, t);
  EXPECT_EQ(two, "BT\n/F0 1 Tf\n0 0.5 0 0 k\n12 0 0 -12 0 0 Tm\n<41> Tj\n0 0 Td\n<41> Tj\nET\n");
}

TEST(PdfText, TypeZeroCodesArePairs) {
  FontTracker t;
  auto r = run(std::string("\x00\x24\x01\x07", 4), 0, 0, 3, "Mincho");
  r.font_type = 0;
  t.track(r);
  const auto& codes = t.fonts()[0].codes;
  EXPECT_EQ(std::vector<std::uint16_t>(codes.begin(), codes.end()), (std::vector<std::uint16_t>{0x24, 0x107}));
  FontTracker odd;
  auto o = run("\x01\x02\x03", 0, 0, 3, "Mincho");
  o.font_type = 0;
  odd.track(o);
  EXPECT_EQ(odd.fonts()[0].codes.size(), 1u);
  EXPECT_TRUE(odd.fonts()[0].codes.contains(0x0102));
}

TEST(FontTracker, OneResourcePerNameAndType) {
  FontTracker t;
  EXPECT_EQ(t.track(run("A", 0, 0, 5)), "F0");
  EXPECT_EQ(t.track(run("B", 0, 0, 9)), "F0");
  EXPECT_EQ(t.fonts()[0].entities, (std::vector<std::uint32_t>{5, 9}));
  auto tt = run("A", 0, 0, 11);
  tt.font_type = 42;
  EXPECT_EQ(t.track(tt), "F1");
  EXPECT_TRUE(t.fonts()[0].is_standard);
  for (const char* n : {"Helvetica-Narrow", "helvetica", "Times"}) EXPECT_FALSE(vorn_pdf_writer::font_tracker::is_standard_font_name(n));
  for (const char* n : {"Symbol", "ZapfDingbats"}) EXPECT_TRUE(vorn_pdf_writer::font_tracker::is_standard_font_name(n));
  EXPECT_FALSE(t.get_glyph_width(99, 'A'));
  EXPECT_FALSE(t.get_glyph_width(5, 'A'));  // empty table
  t.fonts()[0].widths.set('A', 667);
  EXPECT_EQ(t.get_glyph_width(9, 'A'), 667);
  EXPECT_FALSE(t.get_glyph_width(9, 'Z'));
}

// One-byte codes are read from the flat table, wider ones from the map;
// both say the same, and a width learnt twice keeps the first.
TEST(FontTracker, AFontsWidthsReadTheSameWhateverTheCode) {
  vorn_pdf_writer::FontWidths w;
  EXPECT_TRUE(w.empty());
  for (const std::uint16_t code : {0, 65, 255, 256, 0x4E2D}) EXPECT_FALSE(w.find(code)) << code;
  w.add(65, 500);
  w.add(65, 700);
  w.set(0, 250);
  w.set(0, 300);
  w.add(255, 610);
  w.add(0x4E2D, 1000);
  w.add(0x4E2D, 10);
  const std::pair<std::uint16_t, double> expected[] = {{0, 300}, {65, 500}, {255, 610}, {0x4E2D, 1000}};
  for (const auto& [code, width] : expected) {
    EXPECT_EQ(w.find(code), width) << code;
    EXPECT_EQ(w.all().at(code), width) << code;
  }
  EXPECT_EQ(w.all().size(), 4u);
  for (const std::uint16_t code : {1, 66, 256, 0x4E2C}) EXPECT_FALSE(w.find(code)) << code;
  // A copy reads as the original.
  const vorn_pdf_writer::FontWidths copy = w;
  for (const auto& [code, width] : expected) EXPECT_EQ(copy.find(code), width) << code;
  EXPECT_FALSE(copy.find(66));
}

namespace tracked_fonts {

FrozenValue text_value(FrozenValue::Kind kind, const std::string& text) {
  FrozenValue v;
  v.kind = kind;
  v.bytes = std::make_shared<const std::string>(text);
  return v;
}

FrozenValue dict_value(std::shared_ptr<const FrozenDict> d) {
  FrozenValue v;
  v.kind = FrozenValue::Kind::Dict;
  v.dict = std::move(d);
  return v;
}

// A charstrings dictionary of glyph name to charstring bytes.
std::shared_ptr<const FrozenDict> glyphs(std::initializer_list<std::pair<std::string, std::string>> g) {
  auto d = std::make_shared<FrozenDict>();
  for (const auto& [name, bytes] : g) d->named.emplace(name, text_value(FrozenValue::Kind::String, bytes));
  return d;
}

// A Type 1 font over the charstrings whose Encoding names `names` from
// code 65 on.
SharedCapturedFont font(std::uint32_t id, std::shared_ptr<const FrozenDict> charstrings,
                        std::initializer_list<std::string> names, FontCaptures& captures,
                        const std::string& font_name = "Shared") {
  auto encoding = std::make_shared<FrozenArray>(256, text_value(FrozenValue::Kind::Name, ".notdef"));
  std::size_t code = 65;
  for (const std::string& n : names) (*encoding)[code++] = text_value(FrozenValue::Kind::Name, n);
  auto d = std::make_shared<FrozenDict>();
  FrozenValue e;
  e.kind = FrozenValue::Kind::Array;
  e.array = std::move(encoding);
  d->named.emplace("Encoding", std::move(e));
  d->named.emplace("CharStrings", dict_value(std::move(charstrings)));
  d->named.emplace("FontName", text_value(FrozenValue::Kind::Name, font_name));
  auto c = std::make_shared<CapturedFont>();
  c->id = id;
  c->dict = std::move(d);
  captures.by_id[id] = c;
  return c;
}

// The glyph the written font of a usage shows at a code.
std::string written_glyph(const vorn_pdf_writer::FontUsage& u, std::uint8_t code) {
  return std::string((*u.written_encoding)[code].text());
}

}  // namespace tracked_fonts

// Fonts are told apart by their programs and by the glyphs their codes
// show: dictionaries of one program whose codes show alike are one font
// (a piece of the program with more glyphs too, the program under another
// name), a program that draws a glyph otherwise is another font, and codes
// that show other glyphs than a font decided for them go to a font more
// over its program. A glyph shown by name takes a code of the written font.
TEST(FontTracker, FontsAreTheirProgramsAndTheirCodesGlyphs) {
  using namespace tracked_fonts;
  FontCaptures captures;
  const auto roman = glyphs({{"A", "a1"}, {"B", "b1"}});
  font(1, roman, {"A", "B"}, captures);
  font(2, roman, {"A", "B", "C"}, captures);                  // a re-encoding that agrees
  font(3, glyphs({{"A", "a2"}, {"B", "b1"}}), {"A", "B"}, captures);  // another program
  font(4, glyphs({{"B", "b1"}, {"D", "d1"}}), {"D", "B"}, captures);  // a piece with D, showing it at A's code
  font(5, glyphs({{"A", "a1"}, {"C", "c1"}}), {"A", "B", "C"}, captures);  // a piece with C
  font(6, roman, {"A", "B"}, captures, "Other");  // the program under another name
  FontTracker t;
  t.set_captures(&captures);
  // The runs of one page, which live while it is written.
  std::deque<TextParams> page;
  const auto track = [&](const char* codes, std::uint32_t dict, std::string glyph_name = {}) {
    TextParams& r = page.emplace_back(run(codes, 0, 0, dict, dict == 6 ? "Other" : "Shared"));
    r.glyph_parts_to_set().glyph_name = std::move(glyph_name);
    const std::string name = t.track(r);
    return name + ":" + std::string(t.codes_of_run(r));
  };
  EXPECT_EQ(track("AB", 1), "F0:AB");
  EXPECT_EQ(track("C", 2), "F0:C");
  EXPECT_EQ(track("A", 3), "F1:A");
  EXPECT_EQ(track("B", 4), "F0:B");
  // D at A's code: not in F0, whose A is decided.
  EXPECT_EQ(track("A", 4), "F2:A");
  EXPECT_EQ(track("C", 5), "F0:C");
  EXPECT_EQ(track("BA", 6), "F0:BA");
  ASSERT_EQ(t.fonts().size(), 3u);
  const auto& f0 = t.fonts()[0];
  EXPECT_EQ(written_glyph(f0, 'A'), "A");
  EXPECT_EQ(written_glyph(f0, 'C'), "C");
  EXPECT_EQ(written_glyph(t.fonts()[2], 'A'), "D");
  // The pieces' glyphs are all in the written fonts of the program.
  for (const std::size_t i : {0u, 2u}) {
    const FrozenDict* cs = t.fonts()[i].font()->dict("CharStrings");
    ASSERT_TRUE(cs);
    for (const char* g : {"A", "B", "C", "D"}) EXPECT_TRUE(cs->get(g)) << i << g;
  }
  // Shown by name: a code none of the font's dictionaries names, the same
  // code each time.
  const std::string minus = track("", 1, "minus");
  ASSERT_EQ(minus.size(), 4u) << minus;
  EXPECT_EQ(minus.substr(0, 3), "F0:");
  const auto code = static_cast<std::uint8_t>(minus[3]);
  EXPECT_NE(code, 0);
  EXPECT_NE(code, 32);
  EXPECT_EQ(written_glyph(f0, code), "minus");
  EXPECT_EQ(track("", 2, "minus"), minus);
  EXPECT_EQ(t.usage_of_run(page.front())->resource_name, "F0");
}

TEST(FontRefs, CMapTextAndReference) {
  vorn_pdf_writer::font_embedder::UnicodeMap m{{65, U"A"}, {66, U"B"}};
  const auto text = vorn_pdf_writer::font_embedder::generate_tounicode_cmap(m, "Foo Bar");
  const std::string s(text.begin(), text.end());
  EXPECT_NE(s.find("/CMapName /Foo Bar-UCS def\n"), std::string::npos);
  EXPECT_NE(s.find("<00> <FF>\nendcodespacerange\n2 beginbfchar\n<41> <0041>\n<42> <0042>\nendbfchar\nendcmap\n"),
            std::string::npos);
  EXPECT_EQ(s.substr(s.size() - 8), "\nend\nend") << s;
  vorn_pdf_writer::font_embedder::UnicodeMap big;
  for (std::uint16_t i = 0; i < 250; ++i) big[i] = i;
  const auto b = vorn_pdf_writer::font_embedder::generate_tounicode_cmap(big, "X");
  const std::string bs(b.begin(), b.end());
  EXPECT_NE(bs.find("100 beginbfchar"), std::string::npos);
  EXPECT_NE(bs.find("50 beginbfchar"), std::string::npos);
  // A ligature's characters in order, and one past U+FFFF as its
  // surrogate pair.
  const auto several = vorn_pdf_writer::font_embedder::generate_tounicode_cmap(
      {{1, U"ffi"}, {2, U"\U0001D400"}, {3, U"\U0001D400a"}}, "L");
  EXPECT_NE(std::string(several.begin(), several.end())
                .find("3 beginbfchar\n<01> <006600660069>\n<02> <D835DC00>\n<03> <D835DC000061>\nendbfchar"),
            std::string::npos);
  const auto cid = vorn_pdf_writer::font_embedder::generate_cid_tounicode_cmap(m, "Foo");
  EXPECT_NE(std::string(cid.begin(), cid.end()).find("<0000> <FFFF>\nendcodespacerange\n2 beginbfchar\n<0041> <0041>"),
            std::string::npos);

  FontTracker t;
  t.track(run("Hi\xC8", 0, 0, 1, "Foo"));
  vorn_pdf_writer::PdfWriter w;
  const std::uint32_t id = vorn_pdf_writer::font_refs::build_font_reference(w, t.fonts()[0], std::nullopt);
  const auto& body = **w.body(id);
  EXPECT_EQ(std::string(body.begin(), body.end()),
            "<</Type /Font\n/Subtype /Type1\n/BaseFont /Foo\n/Encoding /WinAnsiEncoding\n/ToUnicode " +
                std::to_string(id - 1) + " 0 R\n>>");
  FontTracker std14;
  std14.track(run("\xC8", 0, 0, 1, "Times-Roman"));
  const std::uint32_t id2 = vorn_pdf_writer::font_refs::build_font_reference(w, std14.fonts()[0], std::nullopt);
  const auto& body2 = **w.body(id2);
  EXPECT_EQ(std::string(body2.begin(), body2.end()), "<</Type /Font\n/Subtype /Type1\n/BaseFont /Times-Roman\n>>");
}

// A composite font's codes are two-byte CIDs: its reference is a Type0
// font over them, never a simple font reading them byte by byte.
TEST(FontRefs, CompositeReferenceKeepsTwoByteCodes) {
  auto t0 = run(std::string("\x00\x01\x00\x41", 4), 0, 0, 3, "Comp");
  t0.font_type = 0;
  FontTracker t;
  t.track(t0);
  vorn_pdf_writer::PdfWriter w;
  const std::uint32_t id = vorn_pdf_writer::font_refs::build_font_reference(w, t.fonts()[0], std::nullopt);
  const auto text = [&](std::uint32_t n) {
    const auto& b = **w.body(n);
    return std::string(b.begin(), b.end());
  };
  const std::string body = text(id);
  EXPECT_EQ(body, "<</Type /Font\n/Subtype /Type0\n/BaseFont /Comp\n/Encoding /Identity-H\n/DescendantFonts [" +
                      std::to_string(id - 2) + " 0 R]\n/ToUnicode " + std::to_string(id - 1) + " 0 R\n>>");
  const std::string cidfont = text(id - 2);
  EXPECT_NE(cidfont.find("/Subtype /CIDFontType0\n/BaseFont /Comp\n/CIDSystemInfo <</Registry (Adobe)\n"
                         "/Ordering (Identity)\n/Supplement 0\n>>\n/FontDescriptor "),
            std::string::npos)
      << cidfont;
}

DisplayElement text_el(const TextParams& t) {
  DisplayElement::Text e;
  *e.params = t;
  return e;
}

DisplayElement outline_fill() {
  DisplayElement::Fill f;
  f.params.color = DeviceColor::from_gray(0);
  f.params.glyph_outline = true;
  f.path = kSquare;
  return f;
}

const std::string kHeader72 = "1 0 0 -1 0 792 cm\n0 0 612 792 re W n\n";

std::string page(const DisplayList& list, FontTracker& t, vorn_pdf_writer::ContentStreamResult* out = nullptr) {
  auto r = cs::build_content_stream(72, list, 612, 792, &t);
  std::string s(r.content.begin(), r.content.end());
  EXPECT_EQ(s.rfind(kHeader72, 0), 0u);
  if (out) *out = std::move(r);
  return s.substr(kHeader72.size());
}

TEST(PdfText, PageBatchesSkipOutlinesOfEmbeddableFonts) {
  DisplayList list;
  list.push(text_el(run("H", 100, 200)));
  list.push(outline_fill());
  list.push(text_el(run("i", 110, 200)));
  list.push(outline_fill());
  FontTracker t;
  vorn_pdf_writer::ContentStreamResult r;
  EXPECT_EQ(page(list, t, &r),
            "BT\n/F0 1 Tf\n0 g\n12 0 0 -12 100 200 Tm\n<48> Tj\n0.8333 0 Td\n<69> Tj\nET\n");
  EXPECT_EQ(r.fonts, (std::vector<std::string>{"F0"}));
}

// A word of another font goes on in the text object: a Tf, the colour
// kept, and a Td from the line; anything but text ends the object first.
TEST(PdfText, AChangeOfFontAloneKeepsTheTextObject) {
  DisplayList list;
  list.push(text_el(run("H", 100, 200)));
  list.push(text_el(run("B", 112, 200, 9, "Helvetica-Bold")));
  list.push(text_el(run("i", 124, 200)));
  DisplayElement::Fill square;
  square.params.color = DeviceColor::from_gray(0);
  square.path = kSquare;
  list.push(square);
  list.push(text_el(run("!", 136, 200, 9, "Helvetica-Bold")));
  FontTracker t;
  vorn_pdf_writer::ContentStreamResult r;
  EXPECT_EQ(page(list, t, &r), "BT\n/F0 1 Tf\n0 g\n12 0 0 -12 100 200 Tm\n<48> Tj\n/F1 1 Tf\n1 0 Td\n<42> Tj\n"
                               "/F0 1 Tf\n1 0 Td\n<69> Tj\nET\n0 g\n" + kSquareText +
                               "f\nBT\n/F1 1 Tf\n0 g\n12 0 0 -12 136 200 Tm\n<21> Tj\nET\n");
  EXPECT_EQ(r.fonts, (std::vector<std::string>{"F0", "F1"}));
  // A red word of the other font gives its colour, and the next word its own.
  DisplayList red_word;
  red_word.push(text_el(run("H", 100, 200)));
  auto red = run("B", 112, 200, 9, "Helvetica-Bold");
  red.color = DeviceColor::from_rgb(1, 0, 0);
  red_word.push(text_el(red));
  red_word.push(text_el(run("i", 124, 200)));
  FontTracker t2;
  EXPECT_EQ(page(red_word, t2), "BT\n/F0 1 Tf\n0 g\n12 0 0 -12 100 200 Tm\n<48> Tj\n/F1 1 Tf\n1 0 0 rg\n1 0 Td\n"
                                "<42> Tj\n/F0 1 Tf\n0 g\n1 0 Td\n<69> Tj\nET\n");
}

// A page's build counts the bytes of its text objects, by which the page
// is deflated as text or not.
TEST(PdfText, APageCountsTheBytesOfItsText) {
  DisplayList list;
  list.push(text_el(run("H", 100, 200)));
  list.push(text_el(run("B", 112, 200, 9, "Helvetica-Bold")));
  DisplayElement::Fill square;
  square.params.color = DeviceColor::from_gray(0);
  square.path = kSquare;
  list.push(square);
  list.push(text_el(run("i", 124, 200)));
  FontTracker t;
  vorn_pdf_writer::ContentStreamResult r;
  const std::string s = page(list, t, &r);
  std::size_t text = 0;
  for (std::size_t at = s.find("BT\n"); at != std::string::npos; at = s.find("BT\n", at + 1))
    text += s.find("ET\n", at) + 3 - at;
  EXPECT_EQ(r.text_bytes, text) << s;
  EXPECT_GT(r.text_bytes, 60u);
  DisplayList fills;
  fills.push(square);
  FontTracker t2;
  page(fills, t2, &r);
  EXPECT_EQ(r.text_bytes, 0u);
}

// Text that goes on along the line after a change of font or colour is
// moved there from where the text before it ends, by a TJ adjustment,
// where every width on the way is known and it lies on the line's
// baseline within two ems; else it takes a Td from the line's start.
TEST(PdfText, TextOfAnotherFontGoesOnAlongItsLine) {
  struct Case {
    const char* what;
    std::array<double, 2> second;  // where the word of the other font starts
    std::string second_code;       // a code without a width: "x"
    std::string expected;          // what follows the first word
  };
  const Case cases[] = {
      {"right after the word before", {112, 200}, "B", "<48> Tj\n/F1 1 Tf\n<42> Tj\n/F0 1 Tf\n[-500<69>] TJ\n"},
      {"after a space", {118, 200}, "B", "<48> Tj\n/F1 1 Tf\n[-500<42>] TJ\n/F0 1 Tf\n<69> Tj\n"},
      {"back inside the word before", {111, 200}, "B", "<48> Tj\n/F1 1 Tf\n[83<42>] TJ\n/F0 1 Tf\n[-583<69>] TJ\n"},
      {"on the next line", {100, 214}, "B", "<48> Tj\n/F1 1 Tf\n0 -1.1667 Td\n<42> Tj\n/F0 1 Tf\n[-1500<69>] TJ\n"},
      {"half a unit off the baseline", {112, 200.6}, "B",
       "<48> Tj\n/F1 1 Tf\n1 -0.05 Td\n<42> Tj\n/F0 1 Tf\n1.5 0.05 Td\n<69> Tj\n"},
      {"more than two ems on", {137, 200}, "B", "<48> Tj\n/F1 1 Tf\n3.0833 0 Td\n<42> Tj\n/F0 1 Tf\n[1583<69>] TJ\n"},
      {"after a code without a width", {112, 200}, "x",
       "<48> Tj\n/F1 1 Tf\n<78> Tj\n/F0 1 Tf\n2.5 0 Td\n<69> Tj\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DisplayList list;
    list.push(text_el(run("H", 100, 200)));
    list.push(text_el(run(c.second_code, c.second[0], c.second[1], 9, "Helvetica-Bold")));
    list.push(text_el(run("i", 130, c.second[1] == 200.6 ? 200 : c.second[1])));
    FontTracker t;
    t.track(run("H", 0, 0));
    t.track(run("B", 0, 0, 9, "Helvetica-Bold"));
    widths(t, {{'H', 1000}, {'B', 1000}, {'i', 1000}});
    EXPECT_EQ(page(list, t), "BT\n/F0 1 Tf\n0 g\n12 0 0 -12 100 200 Tm\n" + c.expected + "ET\n");
  }
}

// Each adjustment across fonts is taken from the line's start, as those
// of one font are: roundings of 0.4 thousandths do not add up along a
// long line whose words change font at every word.
TEST(PdfText, AdjustmentsAcrossFontsDoNotAddUp) {
  DisplayList list;
  constexpr int kWords = 300;
  for (int i = 0; i < kWords; ++i)
    list.push(text_el(run(i % 2 ? "B" : "H", 100 + i * 12.0048, 200, i % 2 ? 9 : 7, i % 2 ? "Helvetica-Bold" : "Helvetica")));
  FontTracker t;
  t.track(run("H", 0, 0));
  t.track(run("B", 0, 0, 9, "Helvetica-Bold"));
  widths(t, {{'H', 1000}, {'B', 1000}});
  const std::string s = page(list, t);
  EXPECT_EQ(s.find(" Td\n"), std::string::npos) << s;
  // The pen as a reader moves it: each glyph 1000 thousandths, each
  // adjustment back by its number.
  double pen = 0;
  std::size_t glyphs = 0;
  double last_start = 0;
  for (std::size_t at = s.find(" Tm\n"); at < s.size(); ++at) {
    const char ch = s[at];
    if (ch == '<') {
      last_start = pen;
      pen += 1000;
      ++glyphs;
      at = s.find('>', at);
    } else if (ch == '-' || (ch >= '0' && ch <= '9')) {
      if (s[at - 1] != '[' && s[at - 1] != '>') continue;
      std::size_t used = 0;
      pen -= std::stod(s.substr(at), &used);
      at += used - 1;
    }
  }
  EXPECT_EQ(glyphs, static_cast<std::size_t>(kWords));
  // The last word starts where it is on the page, to half a thousandth.
  EXPECT_NEAR(last_start, (kWords - 1) * 12.0048 / 12 * 1000, 0.5) << s;
}

// The offsets of a line's Td are rounded in text space; each is taken from
// where the reader's line starts, so that a long line of them ends where
// its last run is, and a matrix too large for such offsets gets a Tm.
TEST(PdfText, LineOffsetsDoNotAddUp) {
  DisplayList list;
  for (int i = 0; i < 400; ++i) list.push(text_el(run("a", 10 + i * 1.23456789, 200 + (i % 7) * 0.01)));
  FontTracker t;
  const std::string s = page(list, t);
  std::istringstream in(s);
  std::vector<double> numbers;
  std::string word;
  std::array<double, 2> origin{0, 0};
  double scale = 0;
  std::size_t lines = 0, tms = 0;
  while (in >> word) {
    if (word == "Tm") {
      ASSERT_EQ(numbers.size(), 6u) << s;
      scale = numbers[0];
      origin = {numbers[4], numbers[5]};
      ++tms;
      ++lines;
    } else if (word == "Td") {
      ASSERT_EQ(numbers.size(), 2u) << s;
      origin = {origin[0] + numbers[0] * scale, origin[1] - numbers[1] * scale};
      ++lines;
    } else {
      char* end = nullptr;
      const double v = std::strtod(word.c_str(), &end);
      if (end && *end == '\0' && !word.empty() && word[0] != '/') {
        numbers.push_back(v);
        continue;
      }
    }
    numbers.clear();
  }
  EXPECT_EQ(tms, 1u);
  EXPECT_EQ(lines, 400u);
  EXPECT_NEAR(origin[0], 10 + 399 * 1.23456789, 0.001);
  EXPECT_NEAR(origin[1], 200 + (399 % 7) * 0.01, 0.001);
  // A glyph of 10^6 units: offsets of 1/10000 of one would move it by 100.
  DisplayList huge;
  auto big = run("a", 100, 200);
  big.font_matrix = {1e6, 0, 0, 1e6, 0, 0};
  huge.push(text_el(big));
  big.origin = {100.5, 200};
  huge.push(text_el(big));
  FontTracker t2;
  const std::string h = page(huge, t2);
  EXPECT_EQ(h.find(" Td\n"), std::string::npos) << h;
  EXPECT_NE(h.find(" 100.5 200 Tm\n"), std::string::npos) << h;
}

// Text is painted with its own constant alpha and blend mode; runs that
// differ in them are batches of their own.
TEST(PdfText, RunsKeepTheirAlphaAndBlendMode) {
  auto faint = run("i", 110, 200);
  faint.fill_alpha = 0.3;
  auto multiplied = run("!", 120, 200);
  multiplied.fill_alpha = 0.3;
  multiplied.blend_mode = kBlendMultiply;
  DisplayList list;
  list.push(text_el(run("H", 100, 200)));
  list.push(text_el(faint));
  list.push(text_el(multiplied));
  list.push(text_el(run("?", 130, 200)));
  FontTracker t;
  vorn_pdf_writer::ContentStreamResult r;
  const std::string run_text = "BT\n/F0 1 Tf\n0 g\n12 0 0 -12 ";
  EXPECT_EQ(page(list, t, &r), run_text + "100 200 Tm\n<48> Tj\nET\n" +
                                   "/GS0 gs\n" + run_text + "110 200 Tm\n<69> Tj\nET\n" +
                                   "/GS1 gs\n" + run_text + "120 200 Tm\n<21> Tj\nET\n" +
                                   "/GS2 gs\n/GS3 gs\n" + run_text + "130 200 Tm\n<3F> Tj\nET\n");
  std::vector<std::string> entries;
  for (const auto& d : r.ext_gstates) {
    ASSERT_EQ(d.entries.size(), 2u);
    vorn_pdf_writer::Bytes v;
    d.entries[1].second.write_to(v);
    entries.push_back(std::string(d.entries[1].first.begin(), d.entries[1].first.end()) + "=" +
                      std::string(v.begin(), v.end()));
  }
  EXPECT_EQ(entries, (std::vector<std::string>{"ca=0.3", "BM=/Multiply", "ca=1", "BM=/Normal"}));
}

TEST(PdfText, TypeThreeTextIsInvisibleBesideItsOutlines) {
  auto t3 = run("a", 100, 200, 4, "Unknown");
  t3.font_type = 3;
  DisplayList list;
  list.push(text_el(t3));
  list.push(outline_fill());
  FontTracker t;
  EXPECT_EQ(page(list, t), "BT\n/F0 1 Tf\n3 Tr\n12 0 0 -12 100 200 Tm\n<61> Tj\n0 Tr\nET\n0 g\n" + kSquareText + "f\n");
}

DisplayElement pattern_fill(std::uint32_t id, std::uint32_t paint_type, std::optional<DeviceColor> color,
                            DisplayList cell = {}) {
  DisplayElement::PatternFill p;
  p.params.pattern_id = id;
  p.params.paint_type = paint_type;
  p.params.color = color;
  p.params.path = kSquare;
  p.params.bbox = {0, 0, 10, 10};
  p.params.x_step = 10;
  p.params.y_step = 10;
  p.params.cell = std::move(cell);
  return p;
}

DisplayElement plain_fill(DeviceColor c) {
  DisplayElement::Fill f;
  f.params.color = c;
  f.path = kSquare;
  return f;
}

DisplayElement group_of(DisplayList content) {
  DisplayElement::Group g;
  g.content = std::move(content);
  return g;
}

DisplayList list_of(DisplayElement e) {
  DisplayList l;
  l.push(std::move(e));
  return l;
}

// Text inside the lists the content writer writes inline has its font
// tracked, named in the stream's resources and shown; hidden optional
// content tracks nothing, and text in a mask belongs to the mask's form.
TEST(PdfText, TextInNestedContentHasItsFont) {
  const std::string shown = "BT\n/F0 1 Tf\n0 g\n12 0 0 -12 100 200 Tm\n<48> Tj\nET\n";
  const DisplayElement h = text_el(run("H", 100, 200));
  DisplayElement deep = h;
  for (std::uint32_t i = 0; i < 3 * cs::kMaxPatternDepth; ++i) deep = group_of(list_of(std::move(deep)));
  DisplayElement::SoftMasked masked_content;
  masked_content.content.push(h);
  DisplayElement::SoftMasked masked_mask;
  masked_mask.mask.push(h);
  struct Case {
    const char* what;
    DisplayElement element;
    std::string content;
    std::vector<std::string> page_fonts, mask_fonts;
    std::size_t tracked;
  };
  const Case cases[] = {
      {"group", group_of(list_of(h)), "q\n" + shown + "Q\n", {"F0"}, {}, 1},
      {"groups deeper than any cell", deep,
       [&] {
         std::string qs, closing;
         for (std::uint32_t i = 0; i < 3 * cs::kMaxPatternDepth; ++i) qs += "q\n", closing += "Q\n";
         return qs + shown + closing;
       }(),
       {"F0"}, {}, 1},
      {"visible optional content",
       DisplayElement::OptionalContent{list_of(h), OcgVisibility{OcgVisibility::Single{3, true}}},
       "q\n" + shown + "Q\n", {"F0"}, {}, 1},
      {"hidden optional content", DisplayElement::OptionalContent{list_of(h), OcgVisibility{}}, "", {}, {}, 0},
      {"soft-masked content", masked_content, "q\n/GS0 gs\n" + shown + "Q\n", {"F0"}, {}, 1},
      {"soft mask", masked_mask, "q\n/GS0 gs\nQ\n", {}, {"F0"}, 1},
  };
  for (const Case& c : cases) {
    FontTracker t;
    vorn_pdf_writer::ContentStreamResult r;
    EXPECT_EQ(page(list_of(c.element), t, &r), c.content) << c.what;
    EXPECT_EQ(r.fonts, c.page_fonts) << c.what;
    EXPECT_EQ(t.fonts().size(), c.tracked) << c.what;
    if (!r.soft_masks.empty()) {
      ASSERT_TRUE(r.soft_masks[0].form) << c.what;
      EXPECT_EQ(r.soft_masks[0].form->fonts, c.mask_fonts) << c.what;
      if (!c.mask_fonts.empty()) {
        const auto& form = r.soft_masks[0].form->content;
        EXPECT_EQ(std::string(form.begin(), form.end()), shown) << c.what;
      }
    }
  }
}

DisplayElement axial_shading() {
  DisplayElement::AxialShading a;
  ColorStop white, black;
  white.color = DeviceColor::from_gray(1);
  black.color = DeviceColor::from_gray(0);
  black.position = 1;
  a.params.stops = {white, black};
  a.params.coords = {0, 0, 100, 0};
  return a;
}

// Every resource named inside a group is in the page's resources, and the
// forms of soft masks get the fonts, patterns and shadings their content
// names, fonts shown only there and in the mask's pattern cells included.
TEST(PdfText, DocumentWritesTheResourcesOfGroupsAndMasks) {
  DisplayElement::SoftMasked masked;
  masked.params.luminosity = true;
  masked.mask.push(text_el(run("T", 10, 20, 8, "Times-Roman")));
  DisplayList cell;
  cell.push(text_el(run("h", 1, 1, 9, "Helvetica")));
  DisplayElement::PatternFill p;
  p.params.pattern_id = 4;
  p.params.paint_type = 1;
  p.params.path = kSquare;
  p.params.bbox = {0, 0, 10, 10};
  p.params.x_step = 10;
  p.params.y_step = 10;
  p.params.cell = cell;
  masked.mask.push(p);
  masked.mask.push(axial_shading());
  masked.content.push(plain_fill(DeviceColor::from_gray(0.5)));
  DisplayList grouped;
  grouped.push(text_el(run("C", 50, 60, 7, "Courier")));
  grouped.push(axial_shading());
  DisplayList list;
  list.push(group_of(std::move(grouped)));
  list.push(masked);
  pdf_test::MemoryPdf pdf(612, 792, 72);
  ASSERT_TRUE(pdf.device.replay_and_show(list, "/tmp/unused-0001.png"));
  const auto checked = pdf_check::check_pdf(pdf.ended());
  ASSERT_EQ(checked.error, "");
  const auto& objects = checked.file.objects;
  // The dictionary a resource name of a dictionary stands for, and its font.
  const auto named = [&](const std::string& dict, const std::string& name) -> std::string {
    const std::uint32_t id = pdf_check::ref_of(dict, name);
    return objects.contains(id) ? objects.at(id).dict : "";
  };
  const auto font_of = [&](const std::string& dict, const std::string& name) {
    return pdf_check::entry_text(named(dict, name), "BaseFont");
  };
  const std::string& page_body = objects.at(checked.file.page_ids.at(0)).body;
  EXPECT_NE(page_body.find("/Font <</F0 "), std::string::npos) << page_body;
  EXPECT_EQ(font_of(page_body, "F0"), "/Courier");
  const std::string content = *objects.at(pdf_check::ref_of(page_body, "Contents")).stream;
  EXPECT_NE(content.find("q\nBT\n/F0 1 Tf\n"), std::string::npos) << content;
  EXPECT_NE(content.find("/Sh0 sh"), std::string::npos) << content;
  EXPECT_NE(named(page_body, "Sh0").find("/ShadingType 2"), std::string::npos) << page_body;
  const pdf_check::PdfObject* form = nullptr;
  const pdf_check::PdfObject* pattern = nullptr;
  for (const auto& [n, o] : objects) {
    if (o.dict.find("/Subtype /Form") != std::string::npos) form = &o;
    if (o.dict.find("/Type /Pattern") != std::string::npos) pattern = &o;
  }
  ASSERT_TRUE(form);
  ASSERT_TRUE(pattern);
  EXPECT_EQ(font_of(form->dict, "F1"), "/Times-Roman") << form->dict;
  EXPECT_NE(form->stream->find("BT\n/F1 1 Tf\n"), std::string::npos) << *form->stream;
  EXPECT_NE(form->stream->find("/Pattern cs\n/P0 scn\n"), std::string::npos) << *form->stream;
  EXPECT_NE(form->dict.find("/Pattern <</P0 "), std::string::npos) << form->dict;
  EXPECT_NE(form->stream->find("/Sh0 sh"), std::string::npos) << *form->stream;
  EXPECT_NE(named(form->dict, "Sh0").find("/ShadingType 2"), std::string::npos) << form->dict;
  EXPECT_EQ(font_of(pattern->dict, "F2"), "/Helvetica") << pattern->dict;
  EXPECT_NE(pattern->stream->find("BT\n/F2 1 Tf\n"), std::string::npos) << *pattern->stream;
}

TEST(PdfPattern, ColouredAndUncolouredFills) {
  const std::string f = kSquareText + "f\n";
  {
    DisplayList list;
    list.push(pattern_fill(1, 1, std::nullopt));
    list.push(pattern_fill(1, 1, std::nullopt));
    list.push(plain_fill(DeviceColor::from_gray(0)));
    list.push(pattern_fill(1, 1, std::nullopt));
    FontTracker t;
    vorn_pdf_writer::ContentStreamResult r;
    EXPECT_EQ(page(list, t, &r), "/Pattern cs\n/P0 scn\n" + f + "/P0 scn\n" + f + "0 g\n" + f + "/Pattern cs\n/P0 scn\n" + f);
    ASSERT_EQ(r.patterns.size(), 1u);
    // Pattern space to the page's default space.
    EXPECT_EQ(r.patterns[0].matrix, (std::array<double, 6>{1, 0, 0, -1, 0, 792}));
  }
  {
    DisplayList list;
    list.push(pattern_fill(2, 2, DeviceColor::from_gray(0.5)));
    list.push(pattern_fill(2, 2, DeviceColor::from_gray(0.25)));
    // Without a colour an uncoloured pattern paints in black.
    list.push(pattern_fill(3, 2, std::nullopt));
    // Another colour kind of the same pattern gets a space that fits it.
    list.push(pattern_fill(2, 2, DeviceColor::from_rgb(1, 0, 0)));
    FontTracker t;
    vorn_pdf_writer::ContentStreamResult r;
    EXPECT_EQ(page(list, t, &r), "/CSP0 cs\n0.5 /P0 scn\n" + f + "0.25 /P0 scn\n" + f + "/CSP1 cs\n0 /P1 scn\n" + f +
                                     "/CSP0_RGB cs\n1 0 0 /P0 scn\n" + f);
    ASSERT_EQ(r.pattern_color_spaces.size(), 3u);
    vorn_pdf_writer::Bytes v;
    r.pattern_color_spaces[1].second.write_to(v);
    EXPECT_EQ(std::string(v.begin(), v.end()), "[/Pattern /DeviceGray]");
  }
}

TEST(PdfPattern, CellsWriteTheirTextRunByRunAndCloseTheirClips) {
  DisplayList cell;
  cell.push(text_el(run("a", 1, 1, 8, "Courier")));
  cell.push(text_el(run("b", 2, 1, 8, "Courier")));
  cell.push(text_el(run("c", 3, 1, 8, "Courier")));
  DisplayElement::Clip clip;
  clip.path = kSquare;
  cell.push(clip);
  vorn_pdf_writer::PatternRef p;
  p.cell = cell;
  FontTracker t;
  const auto r = cs::build_tile_content_stream(p, t);
  const std::string s(r.content.begin(), r.content.end());
  std::size_t bts = 0;
  for (std::size_t at = s.find("BT\n/F0 1 Tf\n0 g\n"); at != std::string::npos; at = s.find("BT\n/F0 1 Tf\n0 g\n", at + 1)) ++bts;
  EXPECT_EQ(bts, 3u) << s;
  EXPECT_EQ(s.substr(s.size() - 2), "Q\n");
  EXPECT_EQ(r.fonts, (std::vector<std::string>{"F0"}));
}

// Fonts first shown in a cell, and patterns nested in a cell, reach the
// written file with their objects.
TEST(PdfPattern, DocumentWritesCellFontsAndNestedPatterns) {
  DisplayList inner;
  inner.push(plain_fill(DeviceColor::from_gray(0.5)));
  DisplayList cell;
  cell.push(text_el(run("x", 1, 1, 8, "Courier")));
  cell.push(pattern_fill(9, 2, std::nullopt, inner));
  DisplayList list;
  list.push(pattern_fill(1, 1, std::nullopt, cell));
  pdf_test::MemoryPdf pdf(612, 792, 72);
  ASSERT_TRUE(pdf.device.replay_and_show(list, "/tmp/unused-0001.png"));
  const auto checked = pdf_check::check_pdf(pdf.ended());
  ASSERT_EQ(checked.error, "");
  int patterns = 0;
  bool cell_font = false, cell_pattern = false, font_object = false;
  for (const auto& [n, o] : checked.file.objects) {
    if (o.dict.find("/Type /Pattern") != std::string::npos) {
      ++patterns;
      if (o.dict.find("/Font <</F0 ") != std::string::npos) cell_font = true;
      if (o.dict.find("/CSP0 [/Pattern /DeviceGray]") != std::string::npos &&
          o.dict.find("/Pattern <</P0 ") != std::string::npos && o.stream && o.stream->find("/CSP0 cs\n0 /P0 scn\n") != std::string::npos)
        cell_pattern = true;
      if (o.dict.find("/BBox [-0.5 -0.5 10.5 10.5]") == std::string::npos) ADD_FAILURE() << o.dict;
    }
    if (o.body.find("/BaseFont /Courier") != std::string::npos) font_object = true;
  }
  EXPECT_EQ(patterns, 2);
  EXPECT_TRUE(cell_font);
  EXPECT_TRUE(cell_pattern);
  EXPECT_TRUE(font_object);
}

TEST(PdfPattern, NestingIsBounded) {
  DisplayList cell;
  cell.push(plain_fill(DeviceColor::from_gray(0.5)));
  for (int i = 0; i < 40; ++i) {
    DisplayList outer;
    outer.push(pattern_fill(static_cast<std::uint32_t>(i + 10), 1, DeviceColor::from_gray(0.5), cell));
    cell = std::move(outer);
  }
  DisplayList list;
  list.push(pattern_fill(1, 1, std::nullopt, cell));
  pdf_test::MemoryPdf pdf(612, 792, 72);
  ASSERT_TRUE(pdf.device.replay_and_show(list, "/tmp/unused-0001.png"));
  const auto checked = pdf_check::check_pdf(pdf.ended());
  ASSERT_EQ(checked.error, "");
  int patterns = 0;
  for (const auto& [n, o] : checked.file.objects)
    if (o.dict.find("/Type /Pattern") != std::string::npos) ++patterns;
  EXPECT_EQ(patterns, static_cast<int>(cs::kMaxPatternDepth));
}

TEST(PdfTextStrings, OnlyAsciiStaysAsItIs) {
  const auto bytes = [](std::string_view in) {
    vorn_pdf_writer::Bytes out;
    vorn_pdf_writer::metadata::text_string(in).write_to(out);
    return std::string(out.begin(), out.end());
  };
  EXPECT_EQ(bytes("Plain (text)"), "(Plain \\(text\\))");
  // U+00E9, U+1F600 as a surrogate pair, and a broken byte as U+FFFD.
  const std::string got = bytes("\xC3\xA9\xF0\x9F\x98\x80\xFF");
  EXPECT_EQ(got, std::string("(\xFE\xFF\x00\xE9\xD8\x3D\xDE\x00\xFF\xFD)", 12)) << got;
  // Text that already is UTF-16 is kept.
  EXPECT_EQ(bytes(std::string("\xFE\xFF\x00" "A", 4)), std::string("(\xFE\xFF\x00" "A)", 6));
}

}  // namespace text_pattern_test
