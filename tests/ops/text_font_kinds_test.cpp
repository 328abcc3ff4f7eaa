// Composite fonts (decoding, CID-keyed CFF glyphs, descendant fonts,
// composefont, FontSets), Type 3 glyphs and their cache, charpath,
// stringwidth, glyphshow and the displaced shows.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "cli/embedded_resources.h"
#include "cli/startup_harness.h"
#include "core/glyph_cache.h"
#include "core/graphics_state.h"
#include "fonts/cff_test_builder.h"
#include "fonts/truetype_test_fonts.h"
#include "graphics/display_list.h"
#include "ops/text/show_ops.h"
#include "ps_test_util.h"
#include "text_test_util.h"

namespace {

using vorn_graphics::DisplayElement;
using vorn_ops::show_ops::DecodedChar;
using vorn_test::Box;
using vorn_test::PsCase;
using vorn_test::text_elements;

std::vector<Box> fill_boxes(const vorn_core::Context& ctx) {
  std::vector<Box> r;
  for (const auto& e : ctx.display_list.elements)
    if (const auto* f = e.get_if<DisplayElement::Fill>()) r.push_back(vorn_test::path_box(*f, false));
  return r;
}

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

class FontKinds : public testing::Test {
 protected:
  FontKinds() { vorn_test::use_built_in_fonts(ps.ctx()); }
  std::vector<DecodedChar> decode(const std::string& font_program, const std::string& bytes) {
    ps.ctx().op_stack.clear();
    EXPECT_FALSE(failed(ps.run(font_program))) << font_program;
    const auto font = ps.ctx().op_stack.peek();
    const std::vector<std::uint8_t> b(bytes.begin(), bytes.end());
    return vorn_ops::show_ops::decode_cmap_bytes(ps.ctx(), font.entity(), b);
  }
  vorn_test::Ps ps;
};

// ---- Decoding ----

TEST_F(FontKinds, CompositeDecodingEdgeCases) {
  const std::string id = "/CodeSpaceRange [<00> <FF>] ";
  const struct {
    std::string font;
    std::string bytes;
    std::vector<DecodedChar> want;
    std::size_t count;
  } cases[] = {
      // The codespace cuts one-byte and two-byte codes apart, as CJK CMaps
      // mix them: a code is as long as the range that holds it; one that
      // no range holds is as long as the range its first byte falls in,
      // else as the shortest range; a last piece too short is dropped.
      {"<< /CodeSpaceRange [<00> <80> <8140> <9FFC>] >>", "\x81\x40", {{0x8140, 0}}, 1},
      {"<< /CodeSpaceRange [<00> <80> <8140> <9FFC>] >>", "A\x81\x40" "B", {{'A', 0}, {0x8140, 0}, {'B', 0}}, 3},
      {"<< /CodeSpaceRange [<00> <80> <8140> <9FFC>] >>", "\x81\x20\xa0\x81", {{0x8120, 0}, {0xa0, 0}}, 2},
      {"<< /CodeSpaceRange [<8140> <9FFC> <00> <80>] >>", "A\x81\x40", {{'A', 0}, {0x8140, 0}}, 2},
      {"<< /CodeSpaceRange [<00> <80> <8140> <9FFC>] /CIDRangeMappings [<8140> <817E> 633 <20> <7E> 1] >>",
       "\x81\x41!",
       {{634, 0}, {2, 0}},
       2},
      // Ranges of three and four bytes, and a pair of bounds of two lengths
      // that no code can fall in.
      {"<< /CodeSpaceRange [<00> <7F> <8E0000> <8EFFFF> <00> <8100> <90000000> <90FFFFFF>] >>",
       "a\x8e\x01\x02\x90\x01\x02\x03",
       {{'a', 0}, {0x8e0102, 0}, {static_cast<std::int32_t>(0x90010203u), 0}},
       3},
      {"<< " + id + "/CIDCharMappings [<20> 1] /CIDRangeMappings [<20> <7E> 100] >>",
       "\x20\x21",
       {{1, 0}, {101, 0}},
       2},
      // A char mapping to something else than an integer stops the search.
      {"<< " + id + "/CIDCharMappings [<20> /x] /CIDRangeMappings [<20> <7E> 100] >>", "\x20", {{0x20, 0}}, 1},
      {"<< " + id + "/CIDRangeMappings [<20> <7E> 100] >>", "\x10", {{0x10, 0}}, 1},
      // <0041> matches the one-byte code 41.
      {"<< " + id + "/CIDCharMappings [<0041> 7] >>", "A", {{7, 0}}, 1},
      {"<< /CodeSpaceRange [<0000> <FFFF>] >>", "\x01\x02\x03", {{0x0102, 0}}, 1},
      {"<< " + id + "/CurrentFontNum 3 >>", "a", {{'a', 3}}, 1},
      // A codespace without a usable range cuts one-byte codes.
      {"<< /CodeSpaceRange [() <FF>] >>", "abc", {{'a', 0}, {'b', 0}, {'c', 0}}, 3},
      {"<< /CodeSpaceRange 5 >>", "ab", {{'a', 0}, {'b', 0}}, 2},
  };
  for (const auto& c : cases) {
    const std::string program = "<< /FontType 0 /FMapType 9 /FDepVector [] /CMap " + c.font + " >> dup setfont";
    EXPECT_EQ(decode(program, c.bytes), c.want) << c.font;
    EXPECT_EQ(vorn_ops::show_ops::get_char_count(ps.ctx(), bytes_of(c.bytes)), c.count) << c.font;
  }
  const struct {
    std::string font;
    std::string bytes;
    std::vector<DecodedChar> want;
  } fmap[] = {
      {"/FMapType 2", std::string("\x01\x41\x02\x42\x03", 5), {{0x41, 1}, {0x42, 2}}},
      // 9/7: the first nine bits are the font number.
      {"/FMapType 5", std::string("\x01\x41\x00\xc2\x05", 5), {{0x41, 2}, {0x42, 1}}},
      // 1/7: the high bit.
      {"/FMapType 4", "a\xc1", {{'a', 0}, {0x41, 1}}},
      // Escape: the font stays chosen until the next escape; a last escape
      // without its number is dropped.
      {"/FMapType 3",
       std::string("a\xff\x02"
                   "bc\xff\x01"
                   "d\xff",
                   9),
       {{'a', 0}, {'b', 2}, {'c', 2}, {'d', 1}}},
      {"/FMapType 3 /EscChar 33",
       "a!\x01"
       "b\xff",
       {{'a', 0}, {'b', 1}, {0xff, 1}}},
      // Double escape: two escapes reach the fonts from 256 on.
      {"/FMapType 7",
       std::string("\xff\x03"
                   "a\xff\xff\x02"
                   "b",
                   7),
       {{'a', 3}, {'b', 258}}},
      // Shift: ShiftOut (14) selects font 1, ShiftIn (15) font 0.
      {"/FMapType 8",
       "a\x0e"
       "b\x0f"
       "c",
       {{'a', 0}, {'b', 1}, {'c', 0}}},
      {"/FMapType 8 /ShiftOut 1 /ShiftIn 2",
       "a\x01"
       "b\x0e",
       {{'a', 0}, {'b', 1}, {0x0e, 1}}},
      // SubsVector: one-byte codes in ranges of 64 codes; a code past the
      // ranges belongs to the font after them.
      {"/FMapType 6 /SubsVector <004040>", "\x10\x50\x90", {{0x10, 0}, {0x10, 1}, {0x10, 2}}},
      {"/FMapType 6 /SubsVector <0101000100>", std::string("\x00\x41\x01\x42\x02", 5), {{0x41, 0}, {0x42, 1}}},
      {"/FMapType 6", "ab", {{'a', 0}, {'b', 0}}},
      // A CMap that is no dictionary decodes by the FMapType.
      {"/FMapType 2 /CMap /Identity-H", std::string("\x01\x41", 2), {{0x41, 1}}},
  };
  for (const auto& c : fmap) {
    EXPECT_EQ(decode("<< /FontType 0 /FDepVector [] " + c.font + " >> dup setfont", c.bytes), c.want) << c.font;
    EXPECT_EQ(vorn_ops::show_ops::get_char_count(ps.ctx(), bytes_of(c.bytes)), c.want.size()) << c.font;
  }
}

// Widths of composite strings against the widths of the base fonts that
// draw them (H: 7.22 in Times-Roman at 10 points, 6 in Courier), for every
// FMapType, nested composite fonts and the Encoding that maps font numbers
// to FDepVector.
TEST_F(FontKinds, CompositeWidthsAreTheDescendantsWidths) {
  (void)ps.run(
      "/T /Times-Roman findfont 10 scalefont def /C /Courier findfont 10 scalefont def "
      "/comp { /fdv exch def /fmt exch def << /FontType 0 /FMapType fmt /FontMatrix [1 0 0 1 0 0] "
      "/Encoding [0 1] /FDepVector fdv >> } def "
      "/Sub7 4 [T C] comp def /Big7 Sub7 [2 0 0 2 0 0] makefont def "
      // A composite font with a CMap of one-byte and two-byte codes over
      // Times: the two-byte codes 8041 to 805A are A to Z.
      "/Mixed << /FontType 0 /FMapType 9 /FontMatrix [1 0 0 1 0 0] /Encoding [0] /FDepVector [T] "
      "/CMap << /CodeSpaceRange [<00> <7F> <8000> <FFFF>] /CIDRangeMappings [<00> <7F> 0 <8041> <805A> 65] >> >> def");
  const PsCase cases[] = {
      {"2 [T C] comp setfont <0048 0148>", "1322"},
      // The Encoding maps the font number to the descendant.
      {"2 [T C] comp dup /Encoding [1 0] put setfont <0048>", "600"},
      {"3 [T C] comp setfont (HH\377\001HH)", "2644"},
      {"4 [T C] comp setfont <48c8>", "1322"},
      {"5 [T C] comp setfont <0048 00c8>", "1322"},
      {"6 [T C] comp dup /SubsVector <0080> put setfont <48c8>", "1322"},
      {"7 [T C] comp setfont (H\377\001H)", "1322"},
      {"8 [T C] comp setfont (H\016H\017H)", "2044"},
      // An escape font whose second descendant is a 1/7 font of its own.
      {"3 [T Sub7] comp setfont (H\377\001\110\310)", "2044"},
      // The matrix of a nested font applies to its characters.
      {"3 [T Big7] comp setfont (\377\001\110)", "1444"},
      // 8/8 over an 8/8 font: the second byte selects in the descendant.
      {"2 [T 2 [T C] comp] comp setfont <00 48 01 01 48>", "1322"},
      // A descendant with a CMap cuts its codes by its codespace: one code
      // each time the root hands it the string.
      {"Mixed setfont <48 8048 48>", "2166"},
      {"2 [T Mixed] comp setfont <0048 01 8048 01 48>", "2166"},
      {"3 [C Mixed] comp setfont (H\377\001\200\110H)", "2044"},
      {"2 [T 2 [C Mixed] comp] comp setfont <0048 01 01 8048>", "1444"},
      // A font that holds itself ends, drawing nothing.
      {"/Self 2 [T] comp def Self /FDepVector [Self] put Self setfont <0101010101010101010101010101010148>", "0"},
  };
  // In hundredths of a point: stringwidth, show and charpath move as far.
  for (const auto& c : cases) {
    const std::string program(c.program);
    EXPECT_EQ(ps.result(program + " stringwidth 0 eq exch 100 mul round cvi"), "true " + std::string(c.expected))
        << c.program;
    EXPECT_EQ(ps.result("0 0 moveto " + program + " show currentpoint 0 eq exch 100 mul round cvi"),
              "true " + std::string(c.expected))
        << c.program;
    EXPECT_EQ(ps.result("newpath 0 0 moveto " + program + " false charpath currentpoint 0 eq exch 100 mul round cvi"),
              "true " + std::string(c.expected))
        << c.program;
  }
  // charpath of the nested font outlines both glyphs where show fills them.
  (void)ps.run("3 [T Sub7] comp setfont");
  ps.ctx().display_list.elements.clear();
  (void)ps.run("0 0 moveto (\377\001\110\310) show");
  const auto boxes = fill_boxes(ps.ctx());
  ASSERT_EQ(boxes.size(), 2u);
  const std::string r = ps.result("newpath 0 0 moveto (\377\001\110\310) false charpath pathbbox currentpoint");
  double b[6];
  ASSERT_EQ(std::sscanf(r.c_str(), "%lf %lf %lf %lf %lf %lf", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]), 6) << r;
  EXPECT_NEAR(b[0], boxes[0].x0, 1e-6);
  EXPECT_NEAR(b[2], boxes[1].x1, 1e-6);
  EXPECT_NEAR(b[4], 13.22, 1e-9);
}

// ---- Composite fonts without a CMap: the descendant fonts ----

TEST_F(FontKinds, FMapType2WithTwoType1Descendants) {
  (void)ps.run(
      "/F << /FontType 0 /FMapType 2 /FontMatrix [1 0 0 1 0 0] /Encoding [0 1] "
      "/FDepVector [/Times-Roman findfont 10 scalefont /Courier findfont 10 scalefont] >> "
      "definefont setfont");
  // H in Times (7.22) then H in Courier (6), a font number past the end
  // picks the last descendant (6 again).
  EXPECT_EQ(ps.result("0 0 moveto <0048 0148 0948> show currentpoint"), "19.22 0.0");
  EXPECT_EQ(fill_boxes(ps.ctx()).size(), 3u);
  const auto t = text_elements(ps.ctx());
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0]->codes, "H");
  EXPECT_EQ(t[0]->font_type, 1u);
  EXPECT_EQ(t[0]->font_name, "NimbusRoman-Regular");
  EXPECT_EQ(t[1]->font_name, "NimbusMonoPS-Regular");
  // The root matrix moves every glyph.
  ps.ctx().display_list.elements.clear();
  (void)ps.run("/F findfont [1 0 0 1 100 0] makefont setfont 0 0 moveto <0048> show");
  const auto moved = fill_boxes(ps.ctx());
  ps.ctx().display_list.elements.clear();
  (void)ps.run("/F findfont setfont 0 0 moveto <0048> show");
  const auto plain = fill_boxes(ps.ctx());
  ASSERT_EQ(moved.size(), 1u);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_NEAR(moved[0].x0 - plain[0].x0, 100, 1e-9);
  // No FDepVector array.
  EXPECT_EQ(ps.result("<< /FontType 0 /FMapType 2 >> setfont 0 0 moveto <0048> show"), "!invalidfont");
  // An empty FDepVector draws nothing and does not move.
  EXPECT_EQ(ps.result("<< /FontType 0 /FMapType 2 /FDepVector [] >> setfont 0 0 moveto <0048> show currentpoint"),
            "0.0 0.0");
}

// charpath and stringwidth walk the descendants as show does: each
// character in the font its font number picks.
TEST_F(FontKinds, DescendantsInEveryWalk) {
  (void)ps.run(
      "/F << /FontType 0 /FMapType 2 /FontMatrix [1 0 0 1 0 0] /Encoding [0 1] "
      "/FDepVector [/Times-Roman findfont 10 scalefont /Courier findfont 10 scalefont] >> "
      "definefont setfont");
  const std::string text = "<0048 0148 0948 0041>";
  EXPECT_EQ(ps.result("0 0 moveto " + text + " show currentpoint"), "26.44 0.0");
  const auto shown = fill_boxes(ps.ctx());
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(ps.result(text + " stringwidth exch 26.44 sub abs 1e-9 lt"), "0.0 true");
  EXPECT_EQ(ps.result("newpath 0 0 moveto " + text + " false charpath currentpoint"), "26.44 0.0");
  // The outlines are the ones show filled, glyph by glyph.
  const char* codes[] = {"<0048>", "<0148>", "<0948>", "<0041>"};
  const double pens[] = {0, 7.22, 13.22, 19.22};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string r =
        ps.result("newpath " + std::to_string(pens[i]) + " 0 moveto " + codes[i] + " false charpath pathbbox");
    double b[4];
    ASSERT_EQ(std::sscanf(r.c_str(), "%lf %lf %lf %lf", &b[0], &b[1], &b[2], &b[3]), 4) << r;
    EXPECT_NEAR(b[0], shown[i].x0, 1e-9) << i;
    EXPECT_NEAR(b[1], shown[i].y0, 1e-9) << i;
    EXPECT_NEAR(b[2], shown[i].x1, 1e-9) << i;
    EXPECT_NEAR(b[3], shown[i].y1, 1e-9) << i;
  }
  // A descendant that is no font adds nothing.
  const PsCase cases[] = {
      {"<< /FontType 0 /FMapType 2 /FontMatrix [1 0 0 1 0 0] /FDepVector [/Courier findfont 10 scalefont 5] >> "
       "setfont <0048 0148> stringwidth",
       "6.0 0.0"},
      {"<< /FontType 0 /FMapType 2 >> setfont <0048> stringwidth", "!invalidfont"},
      {"<< /FontType 0 /FMapType 2 /FDepVector [] >> setfont newpath 0 0 moveto <0048> false charpath currentpoint",
       "0.0 0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
}

// ---- CID-keyed CFF ----

using cff_test::Bytes;

// A CID-keyed set: glyph 1 a square 300 wide, glyph 2 a square 700 wide,
// with the CIDs the charset gives them.
Bytes cid_set(const std::string& name, const Bytes& charset) {
  cff_test::FontSpec f;
  f.name = name;
  f.ros = std::vector<int>{cff_test::custom_sid(0), cff_test::custom_sid(1), 0};
  f.charstrings = {cff_test::t2("endchar"),
                   cff_test::t2("300 0 0 rmoveto 100 hlineto 100 vlineto -100 hlineto endchar"),
                   cff_test::t2("700 0 0 rmoveto 500 hlineto 500 vlineto -500 hlineto endchar")};
  f.charset = charset;
  f.fd_select = Bytes{0, 0, 0, 0};
  f.fd_array.push_back(cff_test::FdSpec{std::nullopt, cff_test::PrivateSpec{0, 0, {}}});
  return cff_test::build_cff(cff_test::SetSpec{{f}, {"Adobe", "Identity"}, {}});
}

class TempFile {
 public:
  explicit TempFile(const std::string& bytes) {
    char name[] = "/tmp/vorn_text_font_kinds_XXXXXX";
    const int fd = ::mkstemp(name);
    EXPECT_GE(fd, 0);
    ::close(fd);
    path = name;
    std::ofstream(path, std::ios::binary) << bytes;
  }
  ~TempFile() { std::remove(path.c_str()); }
  std::string path;
};

std::string fontset_file(const std::string& set, const Bytes& cff, const std::string& after = "") {
  return "/FontSetInit /ProcSet findresource begin /" + set + " " + std::to_string(cff.size()) + " StartData " +
         std::string(cff.begin(), cff.end()) + after + "\nend\n";
}

TEST(CidFonts, CidKeyedCffWithIdentityCMaps) {
  vorn_test::StartedPs ps;
  ps.ctx().allow_file_reads = true;  // its files are in the temporary folder
  // Identity charset: glyph g has CID g.
  const TempFile file(fontset_file("Set", cid_set("CIDTest", cff_test::Bytes{0, 0, 1, 0, 2}), " (after) ="));
  EXPECT_EQ(ps.output_of("(" + file.path + ") run"), "after\n");
  EXPECT_EQ(ps.output_of("/CIDTest /CIDFont findresource dup /FontType get == dup /CIDFontType get == "
                         "/CIDCount get == FontDirectory /CIDTest known == /Set /FontSet resourcestatus =="),
            "2 \n0 \n3 \ntrue \nfalse \n");
  (void)ps.run("/Identity-H /CMap findresource pop /Identity-V /CMap findresource pop");
  EXPECT_EQ(ps.output_of("/H /Identity-H [/CIDTest] composefont dup /FMapType get == dup /WMode get == "
                         "/Encoding get =="),
            "9 \n0 \n[0 \b] \n");
  // CID 1 is 300 wide, CID 2 700, CID 9 has no glyph: DW (1000).
  EXPECT_EQ(ps.output_of("/H findfont 10 scalefont setfont 0 0 moveto <0001 0002 0009> show currentpoint == =="),
            "0.0 \n20.0 \n");
  std::size_t fills = 0;
  for (const auto& e : ps.ctx().display_list.elements) fills += e.get_if<DisplayElement::Fill>() != nullptr;
  EXPECT_EQ(fills, 2u);
  const auto t = text_elements(ps.ctx());
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.back()->codes, std::string("\0\1\0\2\0\x09", 6));
  EXPECT_EQ(t.back()->font_type, 0u);
  // Nested in an 8/8 font beside a base font, the composite font draws its
  // CIDs as it does as the root, each under both fonts' matrices.
  ps.ctx().display_list.elements.clear();
  EXPECT_EQ(ps.output_of("/N << /FontType 0 /FMapType 2 /FontMatrix [1 0 0 1 0 0] /Encoding [0 1] "
                         "/FDepVector [/Times-Roman findfont /H findfont] >> definefont 10 scalefont setfont "
                         "0 0 moveto <0048 01 0001 01 0002> show currentpoint pop == "
                         "<0048 01 0001 01 0002> stringwidth pop == "
                         "newpath 0 0 moveto <01 0002> false charpath pathbbox pop exch pop exch sub =="),
            "17.22 \n17.22 \n5.0 \n");
  std::size_t nested_fills = 0;
  for (const auto& e : ps.ctx().display_list.elements) nested_fills += e.get_if<DisplayElement::Fill>() != nullptr;
  EXPECT_EQ(nested_fills, 3u);
  const auto nested_text = text_elements(ps.ctx());
  // The CIDs that follow one another make one run of text.
  ASSERT_EQ(nested_text.size(), 2u);
  EXPECT_EQ(nested_text[1]->codes, std::string("\0\1\0\2", 4));
  EXPECT_EQ(nested_text[1]->font_type, 0u);
  // DW of the CIDFont.
  EXPECT_EQ(ps.output_of("/CIDTest /CIDFont findresource /DW 500 put /H findfont 10 scalefont setfont "
                         "0 0 moveto <0009> show currentpoint pop =="),
            "5.0 \n");
  // Writing mode 1: every glyph 1000 units down, or DW2's second number.
  EXPECT_EQ(ps.output_of("/V /Identity-V [/CIDTest] composefont dup /WMode get == 10 scalefont setfont "
                         "0 0 moveto <0001 0009> show currentpoint == =="),
            "1 \n-20.0 \n0.0 \n");
  EXPECT_EQ(ps.output_of("/CIDTest /CIDFont findresource /DW2 [880 -500] put /V findfont 10 scalefont setfont "
                         "0 0 moveto <0001 0009> show currentpoint == == <0001> stringwidth == =="),
            "-10.0 \n0.0 \n-5.0 \n0.0 \n");
}

TEST(CidFonts, NonIdentityCharsetKeysGlyphsByCid) {
  vorn_test::StartedPs ps;
  ps.ctx().allow_file_reads = true;  // its files are in the temporary folder
  // Glyph 1 has CID 7, glyph 2 CID 3.
  const TempFile file(fontset_file("Set2", cid_set("CIDMapped", cff_test::Bytes{0, 0, 7, 0, 3})));
  EXPECT_EQ(ps.output_of("(" + file.path + ") run /CIDMapped /CIDFont findresource /CIDCount get =="), "8 \n");
  (void)ps.run("/Identity-H /CMap findresource pop");
  EXPECT_EQ(ps.output_of("/M /Identity-H [/CIDMapped] composefont 10 scalefont setfont "
                         "0 0 moveto <0003> show currentpoint pop == 0 0 moveto <0007> show currentpoint pop =="),
            "7.0 \n3.0 \n");
  // The glyph of CID 3 is the wide square.
  ps.ctx().display_list.elements.clear();
  (void)ps.run("0 0 moveto <0003> show");
  const auto boxes = fill_boxes(ps.ctx());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NEAR(boxes[0].x1 - boxes[0].x0, 5, 1e-9);
  EXPECT_EQ(ps.output_of("/CIDMapped /CIDFont findresource /CharStrings get dup 1 known == 7 known =="),
            "false \ntrue \n");
}

// A CIDFont of a FontSet read inside a save stays defined, and usable,
// after the restore.
TEST(CidFonts, FontSetOutlivesRestore) {
  vorn_test::StartedPs ps;
  ps.ctx().allow_file_reads = true;  // its files are in the temporary folder
  const TempFile file(fontset_file("SetR", cid_set("CIDKept", cff_test::Bytes{0, 0, 1, 0, 2})));
  EXPECT_EQ(ps.output_of("save (" + file.path +
                         ") run restore << /A 1 /B 2 >> pop 10 dict pop 1 array pop "
                         "/CIDKept /CIDFont findresource /CIDCount get == "
                         "/Identity-H /CMap findresource pop /K /Identity-H [/CIDKept] composefont 10 scalefont "
                         "setfont <0001 0002> stringwidth pop =="),
            "3 \n10.0 \n");
}

TEST(CidFonts, ComposefontChecks) {
  vorn_test::StartedPs ps;
  (void)ps.run("/Identity-H /CMap findresource pop");
  // Every error leaves the operands in place.
  const struct {
    const char* program;
    const char* error;
    int left;
  } cases[] = {
      {"/K /Nope [] composefont", "undefinedresource", 3},
      {"/K /Identity-H [/NoSuchFont] composefont", "undefinedresource", 3},
      {"/K /Identity-H [5] composefont", "typecheck", 3},
      {"/K 5 [] composefont", "typecheck", 3},
      {"5 /Identity-H [] composefont", "typecheck", 3},
      {"/K /Identity-H (abc) composefont", "typecheck", 3},
      {"/Identity-H [] composefont", "stackunderflow", 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(
        ps.output_of(std::string("clear {") + c.program + "} stopped pop $error /errorname get == count == clear"),
        "/" + std::string(c.error) + " \n" + std::to_string(c.left) + " \n")
        << c.program;
  EXPECT_EQ(ps.output_of("(K2) /Identity-H [] composefont dup /FontName get == dup /FDepVector get length == "
                         "/K2 findfont eq =="),
            "/K2 \n0 \ntrue \n");
}

// A composite font over a built-in base font draws each code of its CMap
// in that font: with Identity-H the two bytes <0048> are the H.
TEST(CidFonts, ComposefontOfABuiltInFont) {
  vorn_test::StartedPs ps;
  EXPECT_EQ(ps.output_of("/TR /Identity-H [/Times-Roman] composefont 10 scalefont setfont "
                         "0 0 moveto <0048 0048> show currentpoint pop == <0048> stringwidth pop == "
                         "newpath 0 0 moveto <0048> false charpath pathbbox 4 {round cvi =} repeat"),
            "14.44 \n7.22 \n7\n7\n0\n0\n");
  const auto boxes = fill_boxes(ps.ctx());
  EXPECT_EQ(boxes.size(), 2u);
  // A CID past the base font's codes draws nothing and does not move.
  EXPECT_EQ(ps.output_of("0 0 moveto <0148> show currentpoint pop =="), "0.0 \n");
}

TEST(CidFonts, CffStartdataEdgeCases) {
  vorn_test::StartedPs ps;
  ps.ctx().allow_file_reads = true;  // its files are in the temporary folder
  // Two fonts in one set, the second name-keyed with a glyph past its
  // names.
  cff_test::FontSpec a;
  a.name = "SetA";
  a.charstrings = cff_test::endchar_glyphs(3);
  a.charset_value = 0;
  cff_test::FontSpec b = a;
  b.name = "SetB";
  const Bytes two = cff_test::build_cff(cff_test::SetSpec{{a, b}, {}, {}});
  const TempFile file(fontset_file("Pair", two, " (next) ="));
  EXPECT_EQ(ps.output_of("(" + file.path + ") run"), "next\n");
  EXPECT_EQ(ps.output_of("/SetA findfont /_CFFData get /SetB findfont /_CFFData get eq == "
                         "/SetA findfont /FontType get == /Pair /FontSet resourcestatus == "
                         "/SetA findfont /CharStrings get length =="),
            "true \n2 \nfalse \n3 \n");
  const PsCase cases[] = {
      {"(x) .cff_startdata", "typecheck 1"},
      {"-1 .cff_startdata", "rangecheck 1"},
      {".cff_startdata", "stackunderflow 0"},
      {"0 .cff_startdata", "invalidfont 0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ps.output_of(std::string("clear {") + c.program +
                           "} stopped pop $error /errorname get =only ( ) print count = clear"),
              std::string(c.expected) + "\n")
        << c.program;
  // A count past the end of the file reads to its end.
  const std::string cut = fontset_file("Cut", two);
  const TempFile longer(cut.substr(0, cut.size() - 5 /* "\nend\n" */)
                            .replace(cut.find(std::to_string(two.size())), std::to_string(two.size()).size(),
                                     std::to_string(two.size() + 100)));
  EXPECT_EQ(ps.output_of("(" + longer.path + ") run end /SetB findfont /FontType get =="), "2 \n");
}

TEST(CidFonts, FontDictionariesCacheAndTrueType) {
  vorn_test::StartedPs ps;
  ps.ctx().allow_file_reads = true;  // its files are in the temporary folder
  const TempFile file(fontset_file("Set3", cid_set("CIDFd", cff_test::Bytes{0, 0, 1, 0, 2})));
  (void)ps.run("(" + file.path + ") run /Identity-H /CMap findresource pop /Identity-V /CMap findresource pop");
  // Showing a CID twice runs its charstring once.
  EXPECT_EQ(ps.output_of("/C /Identity-H [/CIDFd] composefont 10 scalefont setfont 0 0 moveto <0001 0001> show "
                         "currentpoint pop =="),
            "6.0 \n");
  const auto f = ps.ctx().glyph_caches.find(
      ps.ctx().dicts.get(ps.ctx().well_known_dicts.font_directory, ps.ctx().names.intern("CIDFd"))->entity());
  ASSERT_NE(f, ps.ctx().glyph_caches.end());
  EXPECT_EQ(f->second.by_cid.size(), 1u);
  // FD indices out of range use the font's own Private.
  // (Glyph 2's width is 700 over nominalWidthX.)
  EXPECT_EQ(ps.output_of("/CIDFd findfont dup /_cff_fd_select [0 0 -1] put "
                         "/Private << /nominalWidthX 100 /defaultWidthX 0 >> put "
                         "/C findfont 10 scalefont setfont 0 0 moveto <0002> show currentpoint pop =="),
            "8.0 \n");
  // WMode 1 without DW2: 1000 units down per CID, for stringwidth too.
  EXPECT_EQ(ps.output_of("/V2 /Identity-V [/CIDFd] composefont 10 scalefont setfont <0001 0002> stringwidth == =="),
            "-20.0 \n0.0 \n");
  // Two-byte codes take one number each in xshow.
  EXPECT_EQ(ps.output_of("/C findfont 10 scalefont setfont 0 0 moveto <0001 0002 00> [5 7] xshow currentpoint pop =="),
            "12.0 \n");
  EXPECT_EQ(ps.output_of("{0 0 moveto <0001 0002> [5] xshow} stopped pop $error /errorname get =="), "/rangecheck \n");
  // A one-byte string with a two-byte CMap gives no CID, and a CIDFont
  // without CharStrings is still refused.
  EXPECT_EQ(ps.output_of("/Bad /Identity-H [<< /FontType 2 /CIDFontType 0 /FontMatrix [0.001 0 0 0.001 0 0] >>] "
                         "composefont setfont {0 0 moveto <00> show} stopped pop $error /errorname get =="),
            "/invalidfont \n");
  // A TrueType CIDFont whose GlyphDirectory lacks the CID draws nothing and
  // advances by 500 units of 1000 (no font data).
  ps.ctx().display_list.elements.clear();
  EXPECT_EQ(ps.output_of("/TT /Identity-H [<< /FontType 42 /CIDFontType 2 /FontMatrix [1 0 0 1 0 0] /sfnts [] "
                         "/GlyphDirectory << >> >>] composefont 10 scalefont setfont 0 0 moveto <0005> show "
                         "currentpoint pop =="),
            "5.0 \n");
  EXPECT_TRUE(fill_boxes(ps.ctx()).empty());
}

// ---- The built-in FontSet ----

TEST(CidFonts, BuiltInFontSetMatchesTheType1Font) {
  vorn_test::StartedPs ps;
  EXPECT_EQ(ps.output_of("/T1 /NimbusRoman-Regular findfont def "
                         "/NimbusRoman-Regular-CFF /FontSet findresource pop "
                         "/T2 /NimbusRoman-Regular findfont def T2 /FontType get == T1 T2 eq =="),
            "2 \nfalse \n");
  EXPECT_EQ(ps.output_of("T1 10 scalefont setfont (Hello) stringwidth pop == "
                         "T2 10 scalefont setfont (Hello) stringwidth pop =="),
            "22.22 \n22.22 \n");
  // Both at 1000 points: one user unit is one glyph unit.
  const auto boxes_of = [&](const std::string& font) {
    ps.ctx().display_list.elements.clear();
    (void)ps.run(font + " 1000 scalefont setfont 0 0 moveto (Hello) show");
    return fill_boxes(ps.ctx());
  };
  const auto a = boxes_of("T1"), b = boxes_of("T2");
  ASSERT_EQ(a.size(), 5u);
  ASSERT_EQ(b.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_NEAR(a[i].x0, b[i].x0, 0.5) << i;
    EXPECT_NEAR(a[i].y0, b[i].y0, 0.5) << i;
    EXPECT_NEAR(a[i].x1, b[i].x1, 0.5) << i;
    EXPECT_NEAR(a[i].y1, b[i].y1, 0.5) << i;
  }
  // glyphshow by name on the Type 2 font.
  EXPECT_EQ(ps.output_of("T2 10 scalefont setfont 0 0 moveto /H glyphshow currentpoint pop =="), "7.22 \n");
}

// ---- Type 3 ----

class Type3 : public FontKinds {
 protected:
  Type3() {
    // Code 65: a square 0..500 drawn with setcachedevice, 66 with
    // setcharwidth; each run counts itself.
    (void)ps.run(
        "/runs 0 def /T3 << /FontType 3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 500 500] "
        "/Encoding [] /BuildChar { /runs runs 1 add def exch pop 65 eq "
        "{600 0 0 0 500 500 setcachedevice} {600 0 setcharwidth} ifelse "
        "0 0 moveto 500 0 lineto 500 500 lineto 0 500 lineto closepath fill } bind >> definefont pop");
  }
};

TEST_F(Type3, CacheDeviceRunsOncePerMatrix) {
  EXPECT_EQ(ps.result("/T3 findfont 10 scalefont setfont 0 0 moveto (AAA) show runs currentpoint"), "1 18.0 0.0");
  auto boxes = fill_boxes(ps.ctx());
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_NEAR(boxes[2].x0, 12, 1e-9);
  EXPECT_NEAR(boxes[2].x1 - boxes[2].x0, 5, 1e-9);
  EXPECT_EQ(ps.result("0 0 moveto (BB) show runs"), "3");
  // After a scale the glyph runs again and is twice as large.
  ps.ctx().display_list.elements.clear();
  EXPECT_EQ(ps.result("2 2 scale 0 0 moveto (AA) show runs"), "4");
  boxes = fill_boxes(ps.ctx());
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_NEAR(boxes[0].x1 - boxes[0].x0, 10, 1e-9);
  EXPECT_NEAR(boxes[1].x1 - boxes[1].x0, 10, 1e-9);
  EXPECT_NEAR(boxes[1].x0, 12, 1e-9);
}

// Finding the font again, or defining it under a name (which renames the
// dictionary, as findfont itself does), changes none of its glyphs: they
// stay cached, their procedure run once.
TEST_F(Type3, FindingOrNamingTheFontKeepsItsGlyphs) {
  EXPECT_EQ(ps.result("/T3 findfont 10 scalefont setfont 0 0 moveto (A) show runs"), "1");
  EXPECT_EQ(ps.result("/T3 findfont pop (A) show /Again /T3 findfont def (A) show "
                      "/T3 findfont 10 scalefont setfont (A) show /T3 findfont dictname runs"),
            "/Again 1");
}

// A glyph procedure that shows its own glyph ends with an error when the
// nesting runs out, not with a crash.
TEST_F(Type3, SelfShowingGlyphEnds) {
  const std::string r = ps.result(
      "/R << /FontType 3 /FontMatrix [1 0 0 1 0 0] /Encoding [] "
      "/BuildChar {pop pop 0 0 moveto (a) show} >> definefont setfont 0 0 moveto (a) show "
      "count 0 gt");
  EXPECT_NE(r.find('!'), std::string::npos) << r;
}

// A glyph procedure builds its glyph from an empty path: the caller's path
// is neither painted with it nor lost.
TEST_F(Type3, GlyphProceduresStartWithAnEmptyPath) {
  (void)ps.run("/T3 findfont 10 scalefont setfont newpath 0 0 moveto 300 300 lineto 0 0 moveto (B) show");
  const auto boxes = fill_boxes(ps.ctx());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NEAR(boxes[0].x1, 5, 1e-9);
  EXPECT_NEAR(boxes[0].y1, 5, 1e-9);
  EXPECT_EQ(ps.result("pathbbox"), "0.0 0.0 300.0 300.0");
}

TEST_F(Type3, ReplayTakesTheCurrentColour) {
  (void)ps.run("/T3 findfont 10 scalefont setfont 1 0 0 setrgbcolor 0 0 moveto (A) show 0 0 1 setrgbcolor (A) show");
  std::vector<double> blue;
  for (const auto& e : ps.ctx().display_list.elements)
    if (const auto* f = e.get_if<DisplayElement::Fill>()) blue.push_back(f->params.color.rgb[2]);
  EXPECT_EQ(blue, (std::vector<double>{0, 1}));
  EXPECT_EQ(ps.result("runs"), "1");
}

TEST_F(Type3, GlyphsWithAClipAreNotCached) {
  (void)ps.run(
      "/C << /FontType 3 /FontMatrix [1 0 0 1 0 0] /Encoding [] /BuildChar { /runs runs 1 add def pop pop "
      "1 0 0 0 1 1 setcachedevice 0 0 1 1 rectclip 0 0 2 2 rectfill } >> definefont 10 scalefont setfont");
  EXPECT_EQ(ps.result("0 0 moveto (aa) show runs"), "2");
  // Nor those that show text of another font: each Text element is made
  // where its glyph is.
  (void)ps.run(
      "/W << /FontType 3 /FontMatrix [1 0 0 1 0 0] /Encoding [] /BuildChar { /runs runs 1 add def pop pop "
      "1 0 0 0 1 1 setcachedevice /Times-Roman findfont 1 scalefont setfont 0 0 moveto (x) show } >> "
      "definefont 10 scalefont setfont /runs 0 def");
  ps.ctx().display_list.elements.clear();
  EXPECT_EQ(ps.result("0 0 moveto (aa) show runs"), "2");
  // The show's own text comes first, then the text of each glyph.
  const auto t = text_elements(ps.ctx());
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0]->font_type, 3u);
  EXPECT_EQ(t[0]->codes, "aa");
  EXPECT_EQ(t[2]->origin[0] - t[1]->origin[0], 10);
}

TEST_F(Type3, Failures) {
  const PsCase cases[] = {
      {"<< /FontType 3 /FontMatrix [1 0 0 1 0 0] /BuildGlyph {} >> setfont 0 0 moveto (a) show", "!invalidfont"},
      {"<< /FontType 3 /FontMatrix [1 0 0 1 (x) 0] /BuildChar {} >> setfont 0 0 moveto (a) show", "!invalidfont"},
      {"<< /FontType 3 /FontMatrix [1 0 0 1 0 0] /BuildChar {pop pop} >> setfont 0 0 moveto (a) show currentpoint",
       "0.0 0.0"},
      {"<< /FontType 3 /FontMatrix [1 0 0 1 0 0] /BuildChar {pop pop 1 0 idiv} >> setfont 0 0 moveto (a) show",
       "1 0 !undefinedresult"},
      {"(s) 0 0 0 0 0 setcachedevice", "(s) 0 0 0 0 0 !typecheck"},
      {"1 2 (a) (b) (c) (d) setcachedevice", ""},
      {"1 2 3 4 5 setcachedevice", "1 2 3 4 5 !stackunderflow"},
      {"1 (x) setcharwidth", "1 (x) !typecheck"},
      {"1 2 3 4 5 6 7 8 9 (x) setcachedevice2", "1 2 3 4 5 6 7 8 9 (x) !typecheck"},
      {"1 2 3 4 5 6 7 8 9 10 setcachedevice2", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
}

// A glyph procedure that declares its width and then shows a glyph of a
// Type 3 font (or measures one) keeps its own width, and is cached only
// as it asked for itself.
TEST_F(Type3, NestedGlyphsKeepTheOuterMetrics) {
  const PsCase cases[] = {
      // Outer setcharwidth, inner setcachedevice.
      {"/O << /FontType 3 /FontMatrix [0.001 0 0 0.001 0 0] /Encoding [] /BuildChar { /outer outer 1 add def pop pop "
       "700 0 setcharwidth /T3 findfont 1000 scalefont setfont 0 0 moveto (A) show } >> definefont pop "
       "/outer 0 def /O findfont 10 scalefont setfont 0 0 moveto (bb) show currentpoint outer",
       "14.0 0.0 2"},
      // Outer setcachedevice, inner setcharwidth: the outer glyph is cached.
      {"/P << /FontType 3 /FontMatrix [0.001 0 0 0.001 0 0] /Encoding [] /BuildChar { /outer outer 1 add def pop pop "
       "300 0 0 0 1 1 setcachedevice /T3 findfont 1000 scalefont setfont 0 0 moveto (B) show } >> definefont pop "
       "/outer 0 def /P findfont 10 scalefont setfont 0 0 moveto (bb) show currentpoint outer",
       "6.0 0.0 1"},
      // Outer setcharwidth, then stringwidth of a glyph that runs.
      {"/Q << /FontType 3 /FontMatrix [0.001 0 0 0.001 0 0] /Encoding [] /BuildChar { pop pop "
       "700 0 setcharwidth /T3 findfont 10 scalefont setfont (B) stringwidth pop pop } >> definefont pop "
       "/Q findfont 10 scalefont setfont 0 0 moveto (b) show currentpoint",
       "7.0 0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
}

// A cached glyph that shows Type 3 text brings that text along where it is
// replayed.
TEST_F(Type3, ReplayedGlyphsMoveTheirInnerText) {
  (void)ps.run(
      "/P << /FontType 3 /FontMatrix [0.001 0 0 0.001 0 0] /Encoding [] /BuildChar { /outer outer 1 add def "
      "pop pop 300 0 0 0 1 1 setcachedevice /T3 findfont 1000 scalefont setfont 0 0 moveto (B) show } >> "
      "definefont pop /outer 0 def");
  ps.ctx().display_list.elements.clear();
  EXPECT_EQ(ps.result("/P findfont 10 scalefont setfont 0 0 moveto (bb) show outer"), "1");
  const auto t = text_elements(ps.ctx());
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0]->codes, "bb");
  EXPECT_EQ(t[1]->codes, "B");
  EXPECT_EQ(t[2]->codes, "B");
  EXPECT_EQ(t[1]->origin, t[0]->origin);
  EXPECT_NE(t[2]->origin[0], t[1]->origin[0]);
  EXPECT_EQ(t[2]->origin[1], t[1]->origin[1]);
}

// Elements that depend on more than their own geometry keep a glyph out of
// the cache: its procedure runs at every use.
TEST_F(Type3, GlyphsWithStateDependentElementsAreNotCached) {
  const std::string axial =
      "/ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 1 0] "
      "/Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>";
  const struct {
    const char* kind;
    std::size_t element;
    std::string paint;
  } cases[] = {
      {"InitClip", DisplayElement::kInitClip, "initclip 0 0 1 1 rectfill"},
      {"AxialShading", DisplayElement::kAxialShading, "<< " + axial + " >> shfill"},
      {"RadialShading", DisplayElement::kRadialShading,
       "<< /ShadingType 3 /ColorSpace /DeviceGray /Coords [0 0 0 0 0 1] "
       "/Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >> shfill"},
      {"MeshShading", DisplayElement::kMeshShading,
       "<< /ShadingType 4 /ColorSpace /DeviceGray /DataSource [0 0 0 0 0 1 0 0.5 0 0 1 1] >> shfill"},
      {"PatchShading", DisplayElement::kPatchShading,
       "<< /ShadingType 6 /ColorSpace /DeviceGray /DataSource [0 0 0 0 0.3 0 0.6 0 1 0 1 0.3 1 0.6 1 1 "
       "0.6 1 0.3 1 0 1 0 0.6 0 0.3 0 0.25 0.5 0.75] >> shfill"},
      {"PatternFill", DisplayElement::kPatternFill,
       "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1 "
       "/PaintProc {pop 0 0 1 1 rectfill} >> matrix makepattern setpattern 0 0 1 1 rectfill"},
      // A shading pattern paints its shading in a group clipped to the area.
      {"ShadingPattern", DisplayElement::kGroup,
       "<< /PatternType 2 /Shading << " + axial + " >> >> matrix makepattern setpattern 0 0 1 1 rectfill"},
      {"Group", DisplayElement::kGroup, "<< >> begintransparencygroup 0 0 1 1 rectfill endtransparencygroup"},
      {"OptionalContent", DisplayElement::kOptionalContent,
       "<< /Name /Layer >> defineocg beginoptionalcontent 0 0 1 1 rectfill endoptionalcontent"},
      {"SoftMasked", DisplayElement::kSoftMasked,
       "<< /Subtype /Alpha /BBox [0 0 1 1] >> beginsoftmask 0 0 1 1 rectfill endsoftmask "
       "0 0 1 1 rectfill clearsoftmask"},
  };
  for (const auto& c : cases) {
    ps.ctx().display_list.elements.clear();
    EXPECT_EQ(ps.result("/runs 0 def << /FontType 3 /FontMatrix [1 0 0 1 0 0] /Encoding [] /BuildChar { "
                        "/runs runs 1 add def pop pop 1 0 0 0 1 1 setcachedevice " +
                        c.paint + " } >> 10 scalefont setfont 0 0 moveto (aa) show runs"),
              "2")
        << c.kind;
    std::size_t found = 0;
    for (const auto& e : ps.ctx().display_list.elements) found += e.kind() == c.element;
    EXPECT_GE(found, 2u) << c.kind;
  }
}

// The copies scalefont makes share their font's entries, so a job that
// takes a new copy on every page does not grow the cache.
TEST_F(Type3, ScaledCopiesShareOneCache) {
  (void)ps.run("/T3 findfont 10 scalefont setfont 0 0 moveto (A) show");
  const std::size_t weight = ps.ctx().glyph_cache_type3_weight;
  const std::size_t caches = ps.ctx().glyph_caches.size();
  EXPECT_GT(weight, 0u);
  EXPECT_EQ(ps.result("200 { /T3 findfont 10 scalefont setfont 0 0 moveto (A) show } repeat runs"), "1");
  EXPECT_EQ(ps.ctx().glyph_cache_type3_weight, weight);
  EXPECT_EQ(ps.ctx().glyph_caches.size(), caches);
  // Another size is drawn again; the first stays cached beside it.
  EXPECT_EQ(ps.result("/T3 findfont 20 scalefont setfont 0 0 moveto (A) show "
                      "/T3 findfont 10 scalefont setfont 0 0 moveto (A) show runs"),
            "2");
  // A FontMatrix that moves the glyph is part of the key: the glyph is
  // drawn where that matrix puts it.
  ps.ctx().display_list.elements.clear();
  EXPECT_EQ(ps.result("/T3 findfont [10 0 0 10 5 0] makefont setfont 0 0 moveto (A) show runs"), "3");
  auto boxes = fill_boxes(ps.ctx());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NEAR(boxes[0].x0, 5, 1e-9);
  // A copy given another glyph procedure has a cache of its own.
  ps.ctx().display_list.elements.clear();
  EXPECT_EQ(ps.result("/T3 findfont 10 scalefont dup /BuildChar {pop pop 600 0 0 0 1 1 setcachedevice "
                      "0 0 100 100 rectfill} put setfont 0 0 moveto (A) show runs"),
            "3");
  boxes = fill_boxes(ps.ctx());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NEAR(boxes[0].x1 - boxes[0].x0, 1, 1e-9);
}

TEST_F(Type3, TheCacheIsCapped) {
  using vorn_ops::show_ops::kType3CacheCap;
  auto& ctx = ps.ctx();
  const auto owner = ctx.dicts.allocate(1, "font");
  // Glyphs of about a megabyte each.
  vorn_geometry::PsPath big(kType3CacheCap / 32 / sizeof(vorn_geometry::PathSegment), vorn_geometry::LineTo{1, 1});
  vorn_core::CachedType3Glyph g;
  g.elements.emplace_back(DisplayElement::Fill{{}, big});
  for (int i = 0; i < 100; ++i) {
    vorn_core::Type3Key key{static_cast<std::uint8_t>(i), {1, 0, 0, 1, 0, 0}};
    vorn_ops::show_ops::cache_type3(ctx, owner, key, g);
    vorn_ops::show_ops::cache_type3_width(ctx, owner, static_cast<std::uint8_t>(i), {1, 0});
    EXPECT_LE(ctx.glyph_cache_type3_weight, kType3CacheCap);
    EXPECT_EQ(ctx.glyph_cache_type3_weight, ctx.glyph_caches.at(owner).type3_weight);
  }
  EXPECT_LT(ctx.glyph_caches.at(owner).type3.size(), 40u);
  EXPECT_FALSE(ctx.glyph_caches.at(owner).type3.empty());
  // One glyph heavier than the whole cache is never kept.
  vorn_core::CachedType3Glyph huge;
  huge.elements.emplace_back(
      DisplayElement::Fill{{}, vorn_geometry::PsPath(kType3CacheCap / sizeof(vorn_geometry::PathSegment) + 1)});
  vorn_ops::show_ops::cache_type3(ctx, owner, {200, {1, 0, 0, 1, 0, 0}}, std::move(huge));
  EXPECT_EQ(vorn_ops::show_ops::cached_type3(ctx, owner, {200, {1, 0, 0, 1, 0, 0}}), nullptr);
  // A restore that drops the font gives its share back.
  EXPECT_EQ(ps.result("save /T3 findfont dup length dict copy dup /FID undef /Mine exch definefont pop "
                      "/X << /FontType 3 /FontMatrix [1 0 0 1 0 0] /Encoding [] /BuildChar {pop pop "
                      "1 0 0 0 1 1 setcachedevice} >> def X setfont 0 0 moveto (ab) show restore"),
            "");
  EXPECT_EQ(ctx.glyph_cache_type3_weight, ctx.glyph_caches.at(owner).type3_weight);
}

// stringwidth runs the glyph procedures with their painting dropped, and
// takes the widths that setcachedevice declared before as they are.
TEST_F(Type3, StringwidthRunsTheGlyphProcedures) {
  (void)ps.run("/T3 findfont 10 scalefont setfont");
  EXPECT_EQ(ps.result("newpath (AB) stringwidth runs"), "12.0 0.0 2");
  EXPECT_TRUE(ps.ctx().display_list.elements.empty());
  EXPECT_FALSE(ps.ctx().gstate.current_point);
  // A's width was declared with setcachedevice: kept. B runs each time.
  EXPECT_EQ(ps.result("(AB) stringwidth runs"), "12.0 0.0 3");
  const PsCase cases[] = {
      // Graphics state and painting untouched, text of other fonts inside
      // included.
      {"/W << /FontType 3 /FontMatrix [0.001 0 0 0.001 0 0] /Encoding [] /BuildChar {pop pop 1 setlinewidth "
       "250 0 setcharwidth /Times-Roman findfont 100 scalefont setfont 0 0 moveto (x) show 0 0 5 5 rectfill} >> "
       "definefont 10 scalefont setfont 3 setlinewidth (ww) stringwidth currentlinewidth",
       "5.0 0.0 3.0"},
      {"<< /FontType 3 /FontMatrix [0 0.001 -0.001 0 0 0] /Encoding [] /BuildChar {pop pop 600 0 setcharwidth} >> "
       "setfont (aa) stringwidth",
       "0.0 1.2"},
      {"<< /FontType 3 /FontMatrix [1 0 0 1 0 0] /BuildChar {pop pop} >> setfont (ab) stringwidth", "0.0 0.0"},
      // A procedure that stops stops stringwidth, which pushes nothing.
      {"<< /FontType 3 /FontMatrix [1 0 0 1 0 0] /BuildChar {pop pop 0 0 1 1 rectfill stop} >> setfont "
       "{(a) stringwidth} stopped",
       "true"},
      {"<< /FontType 3 /FontMatrix [1 0 0 1 (x) 0] /BuildChar {} >> setfont (a) stringwidth", "!invalidfont"},
      {"<< /FontType 3 /FontMatrix [1 0 0 1 0 0] >> setfont (a) stringwidth", "!invalidfont"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
  EXPECT_TRUE(ps.ctx().display_list.elements.empty());
  // show moves as far, and paints on the page again.
  EXPECT_EQ(ps.result("/T3 findfont 10 scalefont setfont 0 0 moveto (AB) show currentpoint"), "12.0 0.0");
  EXPECT_EQ(fill_boxes(ps.ctx()).size(), 2u);
}

// glyphshow runs BuildGlyph with the name when the font has one, else
// BuildChar with the code the Encoding gives the name.
TEST_F(Type3, GlyphshowRunsTheGlyphProcedures) {
  (void)ps.run(
      "/E 256 array def 0 1 255 {E exch /.notdef put} for E 65 /A put E 66 /B put "
      "/G << /FontType 3 /FontMatrix [0.001 0 0 0.001 0 0] /Encoding E /CharProcs << "
      "/A {600 0 0 0 500 500 setcachedevice 0 0 500 500 rectfill} "
      "/B {700 0 setcharwidth 0 0 moveto 100 0 rlineto 0 200 rlineto closepath fill} >> "
      "/BuildGlyph {exch /CharProcs get exch get exec} "
      "/BuildChar {1 index /Encoding get exch get 1 index /BuildGlyph get exec} >> definefont pop "
      "/C << /FontType 3 /FontMatrix [0.001 0 0 0.001 0 0] /Encoding E "
      "/BuildChar {exch pop 65 eq {600 0 0 0 500 500 setcachedevice} {900 0 setcharwidth} ifelse "
      "0 0 500 500 rectfill} >> definefont pop");
  EXPECT_EQ(ps.result("/G findfont 10 scalefont setfont 100 0 moveto /A glyphshow /B glyphshow currentpoint"),
            "113.0 0.0");
  auto boxes = fill_boxes(ps.ctx());
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_NEAR(boxes[0].x0, 100, 1e-9);
  EXPECT_NEAR(boxes[0].x1, 105, 1e-9);
  EXPECT_NEAR(boxes[1].x0, 106, 1e-9);
  EXPECT_NEAR(boxes[1].y1, 2, 1e-9);
  // No Text element: glyphshow shows no codes.
  EXPECT_TRUE(text_elements(ps.ctx()).empty());
  ps.ctx().display_list.elements.clear();
  EXPECT_EQ(ps.result("/C findfont 10 scalefont setfont 0 0 moveto /B glyphshow /A glyphshow currentpoint"),
            "15.0 0.0");
  EXPECT_EQ(fill_boxes(ps.ctx()).size(), 2u);
  const PsCase cases[] = {
      // BuildChar only, and a name the Encoding lacks.
      {"/C findfont setfont 0 0 moveto /Z glyphshow currentpoint", "0.0 0.0 !undefined"},
      {"<< /FontType 3 /FontMatrix [1 0 0 1 0 0] /Encoding [] >> setfont 0 0 moveto /A glyphshow", "!invalidfont"},
      {"<< /FontType 3 /FontMatrix [1 0 0 1 (x) 0] /BuildGlyph {pop pop} >> setfont 0 0 moveto /A glyphshow",
       "!invalidfont"},
      // The procedure's error is the operator's; the current point stays.
      {"<< /FontType 3 /FontMatrix [1 0 0 1 0 0] /BuildGlyph {pop pop 1 0 idiv} >> setfont 0 0 moveto /A glyphshow "
       "currentpoint",
       "1 0 0.0 0.0 !undefinedresult"},
      // The name reaches BuildGlyph as it is.
      {"<< /FontType 3 /FontMatrix [1 0 0 1 0 0] /BuildGlyph {exch pop /n exch def 5 0 setcharwidth} >> setfont "
       "0 0 moveto /anyname glyphshow n currentpoint",
       "/anyname 5.0 0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
}

// charpath of a Type 3 glyph appends what its procedure paints, and paints
// nothing itself: fills as their paths, strokes as their outlines, images
// not at all; the same for true and false.
TEST_F(Type3, CharpathAppendsWhatTheProcedurePaints) {
  (void)ps.run("/T3 findfont 10 scalefont setfont");
  EXPECT_EQ(ps.result("newpath 100 0 moveto (AB) true charpath pathbbox currentpoint runs"),
            "100.0 0.0 111.0 5.0 112.0 0.0 2");
  EXPECT_TRUE(ps.ctx().display_list.elements.empty());
  // The path then fills as show paints.
  EXPECT_EQ(ps.result("newpath 0 0 moveto (A) true charpath 2 2 infill 6 2 infill"), "true false");
  (void)ps.run(
      "/S << /FontType 3 /FontMatrix [1 0 0 1 0 0] /Encoding [] /BuildChar {pop pop 10 0 setcharwidth "
      "4 setlinewidth 0 0 moveto 10 0 lineto stroke 0 0 1 1 rectclip 1 1 true [1 0 0 1 0 0] {<ff>} "
      "imagemask} >> definefont setfont");
  EXPECT_EQ(ps.result("newpath 0 0 moveto (a) false charpath pathbbox"), "0.0 -2.0 10.0 2.0");
  EXPECT_EQ(ps.result("newpath 0 0 moveto (a) true charpath pathbbox"), "0.0 -2.0 10.0 2.0");
  EXPECT_TRUE(ps.ctx().display_list.elements.empty());
  const PsCase cases[] = {
      // The glyph procedure runs in a graphics state of its own.
      {"3 setlinewidth newpath 0 0 moveto (a) false charpath currentlinewidth currentpoint", "3.0 10.0 0.0"},
      {"<< /FontType 3 /FontMatrix [1 0 0 1 0 0] /BuildChar {pop pop 1 0 idiv} >> setfont newpath 0 0 moveto "
       "(a) false charpath currentpoint",
       "1 0 0.0 0.0 !undefinedresult"},
      {"<< /FontType 3 /FontMatrix [1 0 0 1 0 0] /Encoding [] >> setfont 0 0 moveto (a) false charpath",
       "!invalidfont"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
}

// A Type 42 font of two glyphs, an empty one and a square of 500 units
// (1000 to the em), with advances 500 and 501.
std::string square_type42(const std::string& name) {
  using namespace vorn_fonts_test;
  const ByteVec sfnt = glyph_font({{}, simple_glyph({{{0, 0}, {500, 0}, {500, 500}, {0, 500}}})}, true, 1000);
  std::string hex;
  char b[3];
  for (const std::uint8_t v : sfnt) {
    std::snprintf(b, sizeof b, "%02x", v);
    hex += b;
  }
  return "/E 256 array def 0 1 255 {E exch /.notdef put} for E 65 /sq put /" + name +
         " << /FontType 42 /FontMatrix [1 0 0 1 0 0] /Encoding E /CharStrings << /.notdef 0 /sq 1 /gone 7 >> "
         "/sfnts [<" +
         hex + ">] >> definefont pop ";
}

TEST_F(FontKinds, GlyphshowOfAType42Font) {
  (void)ps.run(square_type42("T42") + "/T42 findfont 10 scalefont setfont");
  EXPECT_EQ(ps.result("100 0 moveto /sq glyphshow currentpoint"), "105.01 0.0");
  const auto by_name = fill_boxes(ps.ctx());
  ps.ctx().display_list.elements.clear();
  EXPECT_EQ(ps.result("100 0 moveto (A) show currentpoint"), "105.01 0.0");
  const auto by_code = fill_boxes(ps.ctx());
  ASSERT_EQ(by_name.size(), 1u);
  ASSERT_EQ(by_code.size(), 1u);
  EXPECT_NEAR(by_name[0].x0, 100, 1e-9);
  EXPECT_NEAR(by_name[0].x1, 105, 1e-9);
  EXPECT_EQ(by_name[0].x0, by_code[0].x0);
  EXPECT_EQ(by_name[0].y1, by_code[0].y1);
  const PsCase cases[] = {
      {"0 0 moveto /nosuch glyphshow currentpoint", "0.0 0.0 !undefined"},
      // A glyph index past the font's glyphs draws nothing and advances by
      // the last advance of the font.
      {"0 0 moveto /gone glyphshow currentpoint", "5.01 0.0"},
      {"0 0 moveto /.notdef glyphshow currentpoint", "5.0 0.0"},
      {"<< /FontType 42 /FontMatrix [1 0 0 1 0 0] >> setfont 0 0 moveto /sq glyphshow", "!invalidfont"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
}

// The descendants of a composite font draw and measure as their own kind:
// a Type 3 square (600 wide) and a Type 42 square (501 wide) at 10 points,
// by the FMapType and through a CMap.
TEST_F(Type3, CompositeFontsOfType3AndType42Descendants) {
  (void)ps.run(square_type42("T42") +
               "/Mix << /FontType 0 /FMapType 2 /FontMatrix [1 0 0 1 0 0] /Encoding [0 1] "
               "/FDepVector [/T3 findfont 10 scalefont /T42 findfont 10 scalefont] >> definefont setfont");
  EXPECT_EQ(ps.result("0 0 moveto <0041 0141 0041> show currentpoint runs"), "17.01 0.0 1");
  auto boxes = fill_boxes(ps.ctx());
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_NEAR(boxes[0].x1 - boxes[0].x0, 5, 1e-9);
  EXPECT_NEAR(boxes[1].x0, 6, 1e-9);
  EXPECT_NEAR(boxes[1].x1, 11, 1e-9);
  EXPECT_NEAR(boxes[2].x0, 11.01, 1e-9);
  const auto t = text_elements(ps.ctx());
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0]->font_type, 3u);
  EXPECT_EQ(t[1]->font_type, 42u);
  EXPECT_EQ(ps.result("<0041 0141 0041> stringwidth exch 100 mul round cvi exch"), "1701 0.0");
  EXPECT_EQ(ps.result("newpath 0 0 moveto <0041 0141> true charpath pathbbox currentpoint"),
            "0.0 0.0 11.0 5.0 11.01 0.0");
  // The root matrix applies to the Type 3 glyph too.
  ps.ctx().display_list.elements.clear();
  EXPECT_EQ(ps.result("/Mix findfont 2 scalefont setfont 0 0 moveto <0041> show currentpoint"), "12.0 0.0");
  boxes = fill_boxes(ps.ctx());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NEAR(boxes[0].x0, 0, 1e-9);
  EXPECT_NEAR(boxes[0].x1, 10, 1e-9);
  // Through a CMap: the CID is the Type 3 font's code, and the Type 42
  // font's glyph index.
  (void)ps.run(
      "/CM << /FontType 0 /FMapType 9 /FontMatrix [1 0 0 1 0 0] /Encoding [0 1] "
      "/CMap << /CodeSpaceRange [<0000> <ffff>] >> "
      "/FDepVector [/T3 findfont 10 scalefont /T42 findfont 10 scalefont] >> definefont pop "
      "/CM42 /CM findfont dup length dict copy dup /FDepVector [/T42 findfont 10 scalefont] put definefont pop");
  EXPECT_EQ(ps.result("/CM findfont setfont 0 0 moveto <0041 0041> show currentpoint <0041> stringwidth"),
            "12.0 0.0 6.0 0.0");
  ps.ctx().display_list.elements.clear();
  EXPECT_EQ(ps.result("/CM42 findfont setfont 0 0 moveto <0001> show currentpoint <0001> stringwidth"),
            "5.01 0.0 5.01 0.0");
  boxes = fill_boxes(ps.ctx());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NEAR(boxes[0].x1, 5, 1e-9);
}

// ---- charpath, stringwidth, glyphshow ----

TEST_F(FontKinds, CharpathGivesTheGlyphBox) {
  // The H of Times-Roman at 1000 points: its outline box from the font.
  EXPECT_EQ(ps.result("/Times-Roman findfont 1000 scalefont setfont newpath 100 0 moveto (H) true charpath "
                      "pathbbox"),
            ps.result("/Times-Roman findfont 1000 scalefont setfont 100 0 moveto (H) show currentpoint pop pop "
                      "newpath 100 0 moveto (H) false charpath pathbbox"));
  ps.ctx().display_list.elements.clear();
  (void)ps.run("/Times-Roman findfont 1000 scalefont setfont 100 0 moveto (H) show");
  const auto boxes = fill_boxes(ps.ctx());
  ASSERT_EQ(boxes.size(), 1u);
  const std::string bbox = ps.result("newpath 100 0 moveto (H) true charpath pathbbox");
  double x0, y0, x1, y1;
  ASSERT_EQ(std::sscanf(bbox.c_str(), "%lf %lf %lf %lf", &x0, &y0, &x1, &y1), 4) << bbox;
  EXPECT_NEAR(x0, boxes[0].x0, 1e-6);
  EXPECT_NEAR(y0, boxes[0].y0, 1e-6);
  EXPECT_NEAR(x1, boxes[0].x1, 1e-6);
  EXPECT_NEAR(y1, boxes[0].y1, 1e-6);
  // The bare moveto is replaced by the glyph's first point (the H is one
  // contour: one moveto); the current point is past the glyph.
  EXPECT_EQ(ps.result("newpath 100 0 moveto (H) true charpath 0 {pop pop 1 add} {pop pop} {6 {pop} repeat} {} "
                      "pathforall currentpoint"),
            "1 822.0 0.0");
  const PsCase cases[] = {
      {"newpath 0 0 moveto () false charpath currentpoint", "0.0 0.0"},
      {"newpath (a) false charpath", "(a) false !nocurrentpoint"},
      {"0 0 moveto (a) 1 charpath", "(a) 1 !typecheck"},
      {"0 0 moveto true charpath", "true !stackunderflow"},
      {"<< /FontType 3 /FontMatrix [1 0 0 1 0 0] /BuildGlyph {} >> setfont 0 0 moveto (a) false charpath",
       "!invalidfont"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
}

TEST_F(FontKinds, StringwidthSumsTheWidths) {
  const PsCase cases[] = {
      {"/Times-Roman findfont 24 scalefont setfont (Hello) stringwidth exch 1000 mul round exch", "53328.0 0.0"},
      {"/Times-Roman findfont 24 scalefont setfont () stringwidth", "0.0 0.0"},
      {"/Times-Roman findfont dup length dict copy dup /Metrics << /A 600 >> put dup /FID undef "
       "/M exch definefont 10 scalefont setfont (A) stringwidth",
       "6.0 0.0"},
      {"<< /FontType 3 /FontMatrix [1 0 0 1 0 0] /BuildGlyph {} >> setfont (a) stringwidth", "!invalidfont"},
      {"5 stringwidth", "5 !typecheck"},
      {"stringwidth", "!stackunderflow"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
}

TEST_F(FontKinds, Glyphshow) {
  (void)ps.run("/Times-Roman findfont 10 scalefont setfont");
  EXPECT_EQ(ps.result("0 0 moveto /H glyphshow currentpoint"), "7.22 0.0");
  ps.ctx().display_list.elements.clear();
  (void)ps.run("0 0 moveto /H glyphshow");
  const auto by_name = fill_boxes(ps.ctx());
  ps.ctx().display_list.elements.clear();
  (void)ps.run("0 0 moveto (H) show");
  const auto by_code = fill_boxes(ps.ctx());
  ASSERT_EQ(by_name.size(), 1u);
  ASSERT_EQ(by_code.size(), 1u);
  EXPECT_EQ(by_name[0].x0, by_code[0].x0);
  EXPECT_EQ(by_name[0].y1, by_code[0].y1);
  EXPECT_EQ(text_elements(ps.ctx()).size(), 1u);
  const PsCase cases[] = {
      {"0 0 moveto /NoSuchGlyph glyphshow currentpoint", "0.0 0.0 !undefined"},
      {"0 0 moveto 5 glyphshow", "5 !typecheck"},
      {"newpath /H glyphshow", "/H !nocurrentpoint"},
      {"0 0 moveto /space glyphshow currentpoint", "2.5 0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
}

// The AFM file beside the font gives every glyph's box and width: charpath
// of one glyph at 1000 points has the box, stringwidth the summed widths.
TEST_F(FontKinds, CharpathAndStringwidthMatchTheAfm) {
  std::ifstream afm(std::string(VORN_URW_AFM_DIR) + "/NimbusRoman-Regular.afm");
  ASSERT_TRUE(afm);
  struct Metric {
    double wx = 0;
    double box[4] = {};
  };
  std::map<int, Metric> by_code;
  for (std::string line; std::getline(afm, line);) {
    int code = 0;
    Metric m;
    char name[64];
    if (std::sscanf(line.c_str(), "C %d ; WX %lf ; N %63s ; B %lf %lf %lf %lf", &code, &m.wx, name, &m.box[0],
                    &m.box[1], &m.box[2], &m.box[3]) == 7 &&
        code > 0)
      by_code[code] = m;
  }
  const std::string text = "Hello, World";
  (void)ps.run("/Times-Roman findfont 1000 scalefont setfont");
  double sum = 0;
  for (const char ch : text) {
    const Metric& m = by_code.at(static_cast<unsigned char>(ch));
    sum += m.wx;
    if (ch == ' ') continue;
    const std::string program = std::string("newpath 0 0 moveto (") + ch + ") true charpath pathbbox";
    const std::string r = ps.result(program);
    double b[4];
    ASSERT_EQ(std::sscanf(r.c_str(), "%lf %lf %lf %lf", &b[0], &b[1], &b[2], &b[3]), 4) << r;
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(b[k], m.box[k], 1.0) << ch << " " << k;
  }
  const std::string w = ps.result("/Times-Roman findfont 12 scalefont setfont (" + text + ") stringwidth");
  double wx = 0, wy = 1;
  ASSERT_EQ(std::sscanf(w.c_str(), "%lf %lf", &wx, &wy), 2) << w;
  EXPECT_NEAR(wx, sum * 0.012, 1e-9);
  EXPECT_EQ(wy, 0);
  // show moves the current point by the same amount.
  EXPECT_EQ(ps.result("0 0 moveto (" + text + ") show currentpoint pop " + std::to_string(wx) + " sub abs 1e-6 lt"),
            "true");
}

TEST_F(FontKinds, Type42Measures) {
  (void)ps.run(
      "/Enc 256 array def 0 1 255 {Enc exch /.notdef put} for Enc 65 /A put Enc 66 /missing put "
      "/T42 << /FontType 42 /FontMatrix [1 0 0 1 0 0] /Encoding Enc /CharStrings << /A 36 /.notdef 0 >> >> "
      "definefont 10 scalefont setfont");
  // No sfnts: every byte takes 500 units.
  EXPECT_EQ(ps.result("(AB) stringwidth"), "10.0 0.0");
  EXPECT_EQ(ps.result("newpath 0 0 moveto (AB) false charpath currentpoint"), "10.0 0.0");
}

// An accented glyph keeps its accent whichever walk interprets it first:
// charpath, glyphshow and show share the cache.
TEST_F(FontKinds, AccentsInEveryWalk) {
  (void)ps.run(
      "/Enc 256 array def 0 1 255 {Enc exch /.notdef put} for Enc 65 /Aacute put "
      "/Acc << /FontType 1 /FontMatrix [0.001 0 0 0.001 0 0] /Encoding Enc /Private << /lenIV -1 "
      "/Subrs [] >> /CharStrings << /.notdef <8bf8880d0e> "
      "/A <8bf8880d8b8b15f88806f88807fc8806090e> /acute <8bf8880df75cf8ec15ef06ef072706090e> "
      "/Aacute <8bf8880d8b8b8bccf7560c06> >> >> definefont 100 scalefont setfont");
  EXPECT_EQ(ps.result("newpath 0 0 moveto (A) false charpath pathbbox exch pop exch sub exch pop"), "70.0");
  ps.ctx().display_list.elements.clear();
  (void)ps.run("0 0 moveto /Aacute glyphshow 0 0 moveto (A) show");
  const auto boxes = fill_boxes(ps.ctx());
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_NEAR(boxes[0].y1 - boxes[0].y0, 70, 1e-9);
  EXPECT_NEAR(boxes[1].y1 - boxes[1].y0, 70, 1e-9);
}

// ---- The displaced shows ----

TEST_F(FontKinds, DisplacedShows) {
  (void)ps.run("/Courier findfont 10 scalefont setfont");
  EXPECT_EQ(ps.result("0 0 moveto (aaa) [10 20 30] xshow currentpoint"), "60.0 0.0");
  auto boxes = fill_boxes(ps.ctx());
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_NEAR(boxes[1].x0 - boxes[0].x0, 10, 1e-9);
  EXPECT_NEAR(boxes[2].x0 - boxes[0].x0, 30, 1e-9);
  EXPECT_EQ(text_elements(ps.ctx()).size(), 3u);
  const PsCase cases[] = {
      {"0 0 moveto (abc) (10 20 30) xshow currentpoint", "60.0 0.0"},
      {"0 0 moveto (ab) ( 1e1\t2. ) xshow currentpoint", "12.0 0.0"},
      {"0 0 moveto (abc) [10 20 30 40] xshow currentpoint", "60.0 0.0"},
      {"0 0 moveto (ab) [1 2] yshow currentpoint", "0.0 3.0"},
      {"0 0 moveto (ab) [1 2 3 4] xyshow currentpoint", "4.0 6.0"},
      {"0 0 moveto (abc) [10 20] xshow", "(abc) [10 20] !rangecheck"},
      {"0 0 moveto (ab) [1 2 3] xyshow", "(ab) [1 2 3] !rangecheck"},
      {"0 0 moveto (ab) (10,20) xshow", "(ab) (10,20) !typecheck"},
      {"0 0 moveto (ab) (16#A 20) xshow", "(ab) (16#A 20) !typecheck"},
      {"0 0 moveto (ab) [1 (x)] xshow", "(ab) [1 (x)] !typecheck"},
      {"0 0 moveto (ab) 5 xshow", "(ab) 5 !typecheck"},
      {"0 0 moveto 5 [1] xshow", "5 [1] !typecheck"},
      {"0 0 moveto [1] xshow", "[1] !stackunderflow"},
      {"newpath (ab) [1 2] xshow", "(ab) [1 2] !nocurrentpoint"},
      {"0 0 moveto () [] xshow currentpoint", "0.0 0.0"},
      {"0 0 moveto (ab) <ff> xshow", "(ab) (\xFF) !typecheck"},
      {"gsave << >> setfont 0 0 moveto () [] xshow grestore", "!invalidfont"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
  // A glyph first drawn by xshow is shown identically by show.
  ps.ctx().display_list.elements.clear();
  (void)ps.run("/Times-Roman findfont 10 scalefont setfont 0 0 moveto (Q) [0] xshow 0 0 moveto (Q) show");
  boxes = fill_boxes(ps.ctx());
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].x0, boxes[1].x0);
  EXPECT_EQ(boxes[0].y0, boxes[1].y0);
  // Type 3 glyphs run for every character.
  EXPECT_EQ(ps.result("/runs 0 def << /FontType 3 /FontMatrix [1 0 0 1 0 0] /BuildChar {/runs runs 1 add def pop pop "
                      "1 0 0 0 1 1 setcachedevice} >> setfont 0 0 moveto (aa) [5 5] xshow runs currentpoint"),
            "2 10.0 0.0");
}

TEST_F(FontKinds, CshowOfACompositeFont) {
  (void)ps.run(
      "/F << /FontType 0 /FMapType 2 /FontMatrix [1 0 0 1 0 0] /Encoding [0 1] "
      "/FDepVector [/Times-Roman findfont 10 scalefont] >> definefont setfont");
  EXPECT_EQ(ps.result("{} <0041 0042> cshow"), "65 0.0 0.0 66 0.0 0.0");
}

// On the null device nothing painted is built, yet a program sees what it
// sees on a page: the current point after every kind of show, the widths,
// the path charpath leaves, and the errors. A Type 3 glyph first drawn
// there is drawn in full once a page takes it again.
TEST_F(FontKinds, NullDeviceBuildsNothingAndAnswersAlike) {
  const std::string fonts =
      "/T1 /Times-Roman findfont 12 scalefont def /T2 /Courier findfont 12 scalefont def "
      "/T3 /SquareT3 << /FontType 3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 500 500] "
      "/Encoding 256 array 0 1 255 {1 index exch /A put} for "
      "/BuildChar {pop pop 500 0 0 0 500 500 setcachedevice 0 0 500 500 rectfill} >> definefont 20 scalefont def "
      "/T0 /CompT0 << /FontType 0 /FMapType 2 /FontMatrix [1 0 0 1 0 0] /Encoding [0 1] /FDepVector [T1 T3] >> "
      "definefont def ";
  // Programs whose name ends in "!" are meant to fail.
  const char* const programs[] = {
      "T1 setfont 10 20 moveto (Hello) show currentpoint",
      "T1 setfont 10 20 moveto 1 0.5 (a b c) ashow currentpoint",
      "T1 setfont 10 20 moveto 2 0 32 (a b) widthshow currentpoint",
      "T1 setfont 10 20 moveto 2 0 32 1 0 (a b) awidthshow currentpoint",
      "T1 setfont 10 20 moveto (abc) [5 6 7] xshow currentpoint",
      "T1 setfont 10 20 moveto (abc) [5 6 7 8 9 1] xyshow currentpoint",
      "T1 setfont 10 20 moveto {pop pop 1 1 rmoveto} (abc) kshow currentpoint",
      "T1 setfont 10 20 moveto {pop pop pop} (abc) cshow currentpoint",
      "T2 setfont 10 20 moveto /A glyphshow currentpoint",
      "T1 setfont (Hello) stringwidth",
      "T1 setfont 0 0 moveto (Hi) true charpath pathbbox",
      "T1 setfont 0 0 moveto (Hi) false charpath pathbbox",
      "T1 setfont newpath (x) show %!",
      "T1 setfont 0 0 moveto (x) 5 xshow %!",
      "T3 setfont 5 5 moveto (AB) show currentpoint (AB) show currentpoint",
      "T3 setfont 0 0 moveto (A) false charpath pathbbox",
      "T3 setfont (AAB) stringwidth",
      "T0 setfont 0 0 moveto <00410141> show currentpoint",
      "0 0 moveto 10 10 lineto stroke currentpoint %!",
      "0 0 moveto 10 10 lineto 20 0 lineto fill 1 1 moveto currentpoint",
      "1 1 8 [1 0 0 1 0 0] {<80>} image 3 4 moveto currentpoint",
      "/Fm << /FormType 1 /BBox [0 0 10 10] /Matrix [2 0 0 2 0 0] /PaintProc {pop 0 0 5 5 rectfill "
      "0 0 moveto (x) T1 setfont show} >> def Fm execform 5 5 translate Fm execform 1 1 moveto currentpoint",
  };
  const auto painted = [](const vorn_core::Context& ctx) {
    std::size_t n = 0;
    for (const auto& e : ctx.display_list.elements)
      n += e.kind() != DisplayElement::kClip && e.kind() != DisplayElement::kInitClip;
    return n;
  };
  for (const char* program : programs) {
    vorn_test::Ps page;
    vorn_test::use_built_in_fonts(page.ctx());
    vorn_test::Ps null;
    vorn_test::use_built_in_fonts(null.ctx());
    ASSERT_EQ(null.run("nulldevice"), vorn_core::kStatusOk);
    // Both in the same user space: nulldevice leaves the identity matrix.
    ASSERT_EQ(page.ctx().gstate.ctm, null.ctx().gstate.ctm);
    const std::string on_page = page.result(fonts + program);
    EXPECT_EQ(on_page.find('!') != std::string::npos, std::string_view(program).ends_with("!"))
        << program << ": " << on_page;
    EXPECT_EQ(null.result(fonts + program), on_page) << program;
    EXPECT_EQ(painted(null.ctx()), 0u) << program;
  }
  // A program that paints on the page and not on the null device.
  vorn_test::Ps page;
  vorn_test::use_built_in_fonts(page.ctx());
  (void)page.result(fonts + "T1 setfont 10 20 moveto (Hello) show");
  EXPECT_GT(painted(page.ctx()), 0u);

  // The Type 3 glyph cache is filled under the null device with the width
  // only: the page afterwards gets the glyph's square.
  vorn_test::Ps later;
  vorn_test::use_built_in_fonts(later.ctx());
  EXPECT_EQ(later.result(fonts + "gsave nulldevice T3 setfont 0 0 moveto (A) show grestore"), "");
  EXPECT_EQ(painted(later.ctx()), 0u);
  EXPECT_EQ(later.result("T3 setfont 0 0 moveto (A) show currentpoint"), "10.0 0.0");
  const auto boxes = fill_boxes(later.ctx());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].x1 - boxes[0].x0, 10.0);
  // So is a form first painted there: its capture keeps what it paints.
  later.ctx().display_list.clear();
  EXPECT_EQ(later.result("/Fm << /FormType 1 /BBox [0 0 10 10] /Matrix [1 0 0 1 0 0] "
                         "/PaintProc {pop 0 0 5 5 rectfill} >> def gsave nulldevice Fm execform grestore"),
            "");
  EXPECT_EQ(painted(later.ctx()), 0u);
  EXPECT_EQ(later.result("Fm execform"), "");
  EXPECT_EQ(fill_boxes(later.ctx()).size(), 1u);
}

}  // namespace
