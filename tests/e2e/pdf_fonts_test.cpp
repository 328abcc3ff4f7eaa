// Font programs embedded in PDF files written by the vorn executable,
// loaded back with FreeType: the subset Type 1 program of a built-in font
// and of a font with an accented glyph, the CFF data of a FontSet font, one
// font cut out of a set of several, the CID-keyed fonts of a set that no
// program goes with, and Type 1 fonts built in the document that stress the
// subroutine scan.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <tuple>

#include "e2e/pdf_checkers.h"
#include "e2e/png_e2e_util.h"
#include "e2e/run_vorn.h"
#include "fonts/cff_test_builder.h"
#include "fonts/type1_font.h"
#include "fonts/type1_test_util.h"
#include "fonts/truetype.h"
#include "fonts/truetype_test_fonts.h"
#include "pdf_writer/font_embedder.h"
#include "pdf_writer/pdf_check.h"

namespace {

struct Embedded {
  std::string error;
  std::string run_err;
  pdf_check::PdfFile file;
  std::string font;        // the font dictionary
  std::string descriptor;  // its descriptor
  std::string program;     // the font file's decoded data
  std::string program_dict;
};

Embedded embedded_font(const std::string& tag, const std::string& ps, const std::string& base_font,
                       const char* file_key) {
  const png_e2e::PngDir dir(tag);
  vorn_test::write_file(dir.path + "/doc.ps", ps);
  Embedded e;
  e.run_err = vorn_test::run_vorn({"--device", "pdf", "--dpi", "72", "doc.ps"}, "", dir.path).err;
  if (!std::filesystem::exists(dir.path + "/doc.pdf")) {
    e.error = "no file";
    return e;
  }
  auto c = pdf_check::check_pdf(vorn_test::read_file(dir.path + "/doc.pdf"));
  e.error = c.error;
  e.file = std::move(c.file);
  for (const auto& [n, o] : e.file.objects)
    // Every embedded font is a subset, named as one.
    if (pdf_check::has_subset_base_font(o.body, base_font)) e.font = o.body;
  if (e.font.empty()) {
    e.error = "no font " + base_font;
    return e;
  }
  const std::uint32_t d = pdf_check::ref_of(e.font, "FontDescriptor");
  if (!e.file.objects.contains(d)) {
    e.error = "no descriptor";
    return e;
  }
  e.descriptor = e.file.objects.at(d).body;
  const std::uint32_t f = pdf_check::ref_of(e.descriptor, file_key);
  if (!e.file.objects.contains(f) || !e.file.objects.at(f).stream) {
    e.error = std::string("no ") + file_key;
    return e;
  }
  e.program = *e.file.objects.at(f).stream;
  e.program_dict = e.file.objects.at(f).dict;
  return e;
}

struct Face {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  std::string data;  // FreeType reads the font from here for the face's life
  explicit Face(std::string bytes) : data(std::move(bytes)) {
    if (FT_Init_FreeType(&lib) != 0) return;
    if (FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(data.data()), static_cast<FT_Long>(data.size()), 0,
                           &face) != 0)
      face = nullptr;
  }
  ~Face() {
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
  }
  std::set<std::string> glyph_names() const {
    std::set<std::string> names;
    for (FT_Long i = 0; i < face->num_glyphs; ++i) {
      char buf[128];
      if (FT_Get_Glyph_Name(face, static_cast<FT_UInt>(i), buf, sizeof buf) == 0) names.insert(buf);
    }
    return names;
  }
  // Whether every glyph loads as an outline.
  bool all_glyphs_load() const {
    for (FT_Long i = 0; i < face->num_glyphs; ++i)
      if (FT_Load_Glyph(face, static_cast<FT_UInt>(i), FT_LOAD_NO_SCALE) != 0) return false;
    return true;
  }
};

std::int64_t int_entry(const std::string& body, const std::string& key) {
  return std::stoll(pdf_check::entry_text(body, key));
}

// The eexec-encrypted part of an embedded Type 1 program, decrypted (its
// four lead bytes kept).
std::string private_part(const Embedded& e) {
  const std::size_t l1 = static_cast<std::size_t>(int_entry(e.program_dict, "Length1"));
  const std::size_t l2 = static_cast<std::size_t>(int_entry(e.program_dict, "Length2"));
  std::string priv;
  std::uint16_t r = 55665;
  for (std::size_t i = 0; i < l2 && l1 + i < e.program.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(e.program[l1 + i]);
    priv.push_back(static_cast<char>(c ^ (r >> 8)));
    r = static_cast<std::uint16_t>((c + r) * 52845u + 22719u);
  }
  return priv;
}

TEST(PdfFonts, BuiltInType1FontIsEmbeddedAsASubset) {
  const Embedded e = embedded_font("pdf_fonts_t1",
                                   "%!PS\n/NimbusRoman-Regular findfont 24 scalefont setfont 72 700 moveto (Hello) show "
                                   "showpage\n",
                                   "NimbusRoman-Regular", "FontFile");
  ASSERT_EQ(e.error, "") << e.run_err;
  EXPECT_EQ(pdf_check::entry_text(e.font, "Subtype"), "/Type1");
  EXPECT_EQ(int_entry(e.font, "FirstChar"), 72);
  EXPECT_EQ(int_entry(e.font, "LastChar"), 111);
  // H is 722 units wide in this font, e 444.
  const std::string widths = pdf_check::entry_text(e.font, "Widths");
  EXPECT_EQ(widths.rfind("[722 ", 0), 0u) << widths;
  EXPECT_NE(pdf_check::ref_of(e.font, "ToUnicode"), 0u);
  EXPECT_EQ(pdf_check::entry_text(e.descriptor, "Flags"), "32");
  // The three parts back to back, each as long as its Length says, with no
  // segment headers of the PFB file form.
  const std::size_t l1 = static_cast<std::size_t>(int_entry(e.program_dict, "Length1"));
  const std::size_t l2 = static_cast<std::size_t>(int_entry(e.program_dict, "Length2"));
  const std::size_t l3 = static_cast<std::size_t>(int_entry(e.program_dict, "Length3"));
  ASSERT_EQ(e.program.size(), l1 + l2 + l3);
  EXPECT_EQ(e.program.substr(0, 40), "%!PS-AdobeFont-1.0: NimbusRoman-Regular\n");
  EXPECT_EQ(e.program.substr(l1 - 18, 18), "currentfile eexec\n");
  EXPECT_EQ(l3, 525u);
  EXPECT_EQ(e.program.substr(l1 + l2), std::string(512, '0') + "\ncleartomark\n");
  EXPECT_NE(e.program.find("dup 72 /H put\n"), std::string::npos);
  const Face f(e.program);
  ASSERT_NE(f.face, nullptr);
  EXPECT_EQ(f.glyph_names(), (std::set<std::string>{".notdef", "H", "e", "l", "o"}));
  EXPECT_TRUE(f.all_glyphs_load());
  // The text positions itself from the widths: one run in one TJ array.
  const auto& page = e.file.objects.at(e.file.page_ids.at(0));
  const std::string content = *e.file.objects.at(pdf_check::ref_of(page.body, "Contents")).stream;
  EXPECT_NE(content.find("<48656C6C6F> Tj"), std::string::npos) << content;
}

TEST(PdfFonts, AccentedGlyphsBringTheirParts) {
  // Aacute is built by seac from A and acute (code 194 in the standard
  // encoding), which the page never shows by themselves; B is never used.
  const Embedded e = embedded_font(
      "pdf_fonts_seac",
      "%!PS\n/T 10 dict begin /FontType 1 def /FontName /T def /PaintType 0 def "
      "/FontMatrix [0.001 0 0 0.001 0 0] def /FontBBox [0 0 600 700] def "
      "/Encoding 256 array 0 1 255 {1 index exch /.notdef put} for dup 65 /Aacute put def "
      "/Private 4 dict dup begin /lenIV -1 def /Subrs [<0B>] def end def "
      "/CharStrings 5 dict dup begin /.notdef <8B F7 E1 0D 0E> def "
      "/A <8B F8 EC 0D 8B 8B 15 F7 8C 8B 05 8B F7 8C 05 09 0E> def "
      "/acute <8B F8 EC 0D 8B F7 8C 15 8B 8B 05 8B 8B 05 09 0E> def "
      "/B <8B F8 EC 0D 0E> def "
      "/Aacute <8B F8 EC 0D 8B EF 8B CC F7 56 0C 06> def end def "
      "currentdict end definefont pop /T findfont 24 scalefont setfont 72 700 moveto (AA) show showpage\n",
      "T", "FontFile");
  ASSERT_EQ(e.error, "") << e.run_err;
  const Face f(e.program);
  ASSERT_NE(f.face, nullptr);
  EXPECT_EQ(f.glyph_names(), (std::set<std::string>{".notdef", "A", "Aacute", "acute"}));
  EXPECT_TRUE(f.all_glyphs_load());
}

TEST(PdfFonts, CffFontSetFontIsEmbeddedAsType1C) {
  const Embedded e = embedded_font("pdf_fonts_cff",
                                   "%!PS\n/NimbusRoman-Regular-CFF /FontSet findresource pop "
                                   "/NimbusRoman-Regular findfont dup /FontType get 2 ne {stop} if "
                                   "24 scalefont setfont 72 700 moveto (Hi) show showpage\n",
                                   "NimbusRoman-Regular", "FontFile3");
  ASSERT_EQ(e.error, "") << e.run_err;
  EXPECT_NE(e.program_dict.find("/Subtype /Type1C"), std::string::npos) << e.program_dict;
  EXPECT_EQ(int_entry(e.font, "FirstChar"), 72);
  EXPECT_EQ(pdf_check::entry_text(e.font, "Widths").rfind("[722 ", 0), 0u) << e.font;
  const Face f(e.program);
  ASSERT_NE(f.face, nullptr);
  EXPECT_GT(f.face->num_glyphs, 100);
  // A subset: every glyph is still there and loads, but only H and i
  // (and .notdef) keep their outlines.
  EXPECT_TRUE(f.all_glyphs_load());
  std::set<std::string> drawn;
  for (FT_Long i = 0; i < f.face->num_glyphs; ++i) {
    char name[128];
    if (FT_Load_Glyph(f.face, static_cast<FT_UInt>(i), FT_LOAD_NO_SCALE) == 0 &&
        f.face->glyph->outline.n_points > 0 && FT_Get_Glyph_Name(f.face, static_cast<FT_UInt>(i), name, sizeof name) == 0)
      drawn.insert(name);
  }
  drawn.erase(".notdef");
  EXPECT_EQ(drawn, (std::set<std::string>{"H", "i"}));
}

// A set of two fonts: the second, used in the document, goes out alone.
TEST(PdfFonts, OneFontOfASetIsCutOut) {
  cff_test::FontSpec a;
  a.name = "DocA";
  a.charstrings = cff_test::endchar_glyphs(3);
  a.priv = cff_test::PrivateSpec{111, 0, {}};
  cff_test::FontSpec b;
  b.name = "DocB";
  b.charstrings = {cff_test::t2("endchar"), cff_test::t2("endchar"),
                   cff_test::t2("100 0 0 rmoveto 500 hlineto 500 vlineto -500 hlineto endchar"),
                   cff_test::t2("endchar"), cff_test::t2("endchar")};
  b.priv = cff_test::PrivateSpec{500, 0, {}};
  const cff_test::Bytes cff = cff_test::build_cff(cff_test::SetSpec{{a, b}, {}, {}});
  const Embedded e = embedded_font(
      "pdf_fonts_cffset",
      "%!PS\n/FontSetInit /ProcSet findresource begin /DocSet " + std::to_string(cff.size()) + " StartData " +
          std::string(cff.begin(), cff.end()) + "\nend\n/DocB findfont 24 scalefont setfont 72 700 moveto ( !) show showpage\n",
      "DocB", "FontFile3");
  ASSERT_EQ(e.error, "") << e.run_err;
  EXPECT_NE(e.program_dict.find("/Subtype /Type1C"), std::string::npos);
  // Name INDEX of one entry.
  const std::size_t hdr = static_cast<std::uint8_t>(e.program[2]);
  EXPECT_EQ(e.program[hdr], 0);
  EXPECT_EQ(e.program[hdr + 1], 1);
  const Face f(e.program);
  ASSERT_NE(f.face, nullptr);
  EXPECT_EQ(f.face->num_glyphs, 5);
  EXPECT_STREQ(FT_Get_Postscript_Name(f.face), "DocB");
  EXPECT_TRUE(f.all_glyphs_load());
  // DocB's own widths: its default for the space, its square's operand.
  EXPECT_EQ(int_entry(e.font, "FirstChar"), 32);
  EXPECT_EQ(pdf_check::entry_text(e.font, "Widths"), "[500 100]");
}

// The cutter on its own: a CID-keyed font of a set says so, and the font
// asked for by name comes out alone while its tables stay readable.
// A set of a plain font and a CID-keyed one (Adobe-Identity), whose CID 1
// is a square.
cff_test::Bytes plain_and_keyed_set() {
  cff_test::FontSpec plain;
  plain.name = "Plain";
  plain.charstrings = cff_test::endchar_glyphs(2);
  plain.priv = cff_test::PrivateSpec{0, 0, {}};
  cff_test::FontSpec cid;
  cid.name = "Keyed";
  cid.ros = std::vector<int>{cff_test::custom_sid(0), cff_test::custom_sid(1), 0};
  cid.charstrings = {cff_test::t2("endchar"), cff_test::t2("300 0 0 rmoveto 100 hlineto 100 vlineto endchar"),
                     cff_test::t2("endchar")};
  cid.charset = cff_test::Bytes{0, 0, 2, 0, 1};
  cid.fd_select = cff_test::Bytes{0, 0, 0, 0};
  cid.fd_array.push_back(cff_test::FdSpec{std::nullopt, cff_test::PrivateSpec{0, 0, {}}});
  return cff_test::build_cff(cff_test::SetSpec{{plain, cid}, {"Adobe", "Identity"}, {}});
}

TEST(PdfFonts, CutterFindsTheNamedFontAndTellsCidKeyed) {
  const cff_test::Bytes set = plain_and_keyed_set();
  for (const auto& [name, keyed, glyphs] :
       {std::tuple{"Keyed", true, 3L}, std::tuple{"Plain", false, 2L}}) {
    bool is_cid = !keyed;
    const auto one = vorn_pdf_writer::font_embedder::cff_single_font(set, name, is_cid);
    EXPECT_EQ(is_cid, keyed) << name;
    EXPECT_LT(one.size(), set.size() + 1) << name;
    const Face f(std::string(one.begin(), one.end()));
    ASSERT_NE(f.face, nullptr) << name;
    EXPECT_EQ(f.face->num_glyphs, glyphs) << name;
    EXPECT_TRUE(f.all_glyphs_load()) << name;
  }
}

// The CID-keyed font of the set composed with an identity CMap is written
// as a Type0 font over a CIDFontType0 font, its program cut to the CIDs
// shown; taken as a FontType 2 font (whose codes reach no glyph) it is
// not embedded at all. The plain font of the set is embedded too.
TEST(PdfFonts, CidKeyedFontsAreWrittenOverTheirCids) {
  const cff_test::Bytes set = plain_and_keyed_set();
  const png_e2e::PngDir dir("pdf_fonts_cid");
  vorn_test::write_file(
      dir.path + "/doc.ps",
      "%!PS\n/FontSetInit /ProcSet findresource begin /DocSet " + std::to_string(set.size()) + " StartData " +
          std::string(set.begin(), set.end()) +
          "\nend\n/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
          "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> def\n"
          "/CMapName /DocId def /CMapType 1 def\n"
          "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
          "1 begincidrange <0000> <FFFF> 0 endcidrange\n"
          "endcmap CMapName currentdict /CMap defineresource pop end end\n"
          "/KeyedH /DocId [/Keyed /CIDFont findresource] composefont pop\n"
          "/KeyedH findfont 24 scalefont setfont 72 700 moveto <00020001> show\n"
          "/Keyed findfont dup /FontType get 2 ne {stop} if 24 scalefont setfont 72 650 moveto (A) show\n"
          "/Plain findfont 24 scalefont setfont 72 600 moveto (B) show showpage\n");
  const auto run = vorn_test::run_vorn({"--device", "pdf", "--dpi", "72", "doc.ps"}, "", dir.path);
  ASSERT_TRUE(std::filesystem::exists(dir.path + "/doc.pdf")) << run.err;
  const auto c = pdf_check::check_pdf(vorn_test::read_file(dir.path + "/doc.pdf"));
  ASSERT_EQ(c.error, "");
  const auto& objects = c.file.objects;
  const auto with = [&](const std::string& text) {
    std::vector<const pdf_check::PdfObject*> r;
    for (const auto& [n, o] : objects)
      if (o.dict.find(text) != std::string::npos) r.push_back(&o);
    return r;
  };
  const auto& page = objects.at(c.file.page_ids.at(0));
  const std::string content = *objects.at(pdf_check::ref_of(page.body, "Contents")).stream;
  // The CIDs, two bytes each, as visible text: the square is the font's.
  EXPECT_NE(content.find("BT\n/F0 1 Tf\n0 g\n24 0 0 -24 72 92 Tm\n<00020001> Tj\nET\n"), std::string::npos)
      << content;
  EXPECT_EQ(content.find("72 92 m\n"), std::string::npos) << content;
  EXPECT_NE(content.find("3 Tr\n24 0 0 -24 72 142 Tm\n<41> Tj\n0 Tr\n"), std::string::npos) << content;

  const auto type0 = with("/Subtype /Type0\n");
  ASSERT_EQ(type0.size(), 1u);
  EXPECT_TRUE(pdf_check::has_subset_base_font(type0[0]->body, "Keyed")) << type0[0]->body;
  EXPECT_EQ(pdf_check::entry_text(type0[0]->body, "Encoding"), "/Identity-H");
  const auto cidfonts = with("/Subtype /CIDFontType0\n");
  ASSERT_EQ(cidfonts.size(), 1u);
  for (const auto& [n, o] : objects) {
    if (&o == cidfonts[0]) {
      EXPECT_EQ(pdf_check::entry_text(type0[0]->body, "DescendantFonts"), "[" + std::to_string(n) + " 0 R]");
    }
  }
  const std::string& cidfont = cidfonts[0]->body;
  EXPECT_NE(cidfont.find("/CIDSystemInfo <</Registry (Adobe)\n/Ordering (Identity)\n/Supplement 0\n>>"),
            std::string::npos)
      << cidfont;
  // The charset gives CID 1 the empty glyph, CID 2 the square, whose
  // advance is 300 units of the 1000 to the em.
  EXPECT_EQ(pdf_check::entry_text(cidfont, "W"), "[1 [0 300]]") << cidfont;
  // The program: glyph 0 and the glyphs of CIDs 1 and 2, CID-keyed.
  const std::string& desc = objects.at(pdf_check::ref_of(cidfont, "FontDescriptor")).body;
  const auto& file = objects.at(pdf_check::ref_of(desc, "FontFile3"));
  EXPECT_NE(file.dict.find("/Subtype /CIDFontType0C"), std::string::npos) << file.dict;
  ASSERT_TRUE(file.stream);
  const Face f(*file.stream);
  ASSERT_NE(f.face, nullptr);
  EXPECT_EQ(f.face->num_glyphs, 3);
  EXPECT_TRUE(f.all_glyphs_load());
  // Nothing tells these CIDs' characters: they read as unknown ones, not
  // as the control codes their numbers would be.
  const auto& tu = objects.at(pdf_check::ref_of(type0[0]->body, "ToUnicode"));
  ASSERT_TRUE(tu.stream);
  EXPECT_NE(tu.stream->find("<0000> <FFFF>\nendcodespacerange\n2 beginbfchar\n<0001> <FFFD>\n<0002> <FFFD>\nendbfchar"),
            std::string::npos)
      << *tu.stream;

  // The FontType 2 font over CID-keyed data: a reference without program.
  const auto keyed = with("/BaseFont /Keyed\n");
  ASSERT_EQ(keyed.size(), 1u);
  EXPECT_EQ(pdf_check::entry_text(keyed[0]->body, "Subtype"), "/Type1");
  EXPECT_EQ(pdf_check::entry_text(keyed[0]->body, "FontDescriptor"), "") << keyed[0]->body;
  EXPECT_EQ(with("/Subtype /CIDFontType0C").size(), 1u);
  // The plain font of the same set is still embedded, alone.
  std::vector<const pdf_check::PdfObject*> plain;
  for (const auto& [n, o] : objects)
    if (pdf_check::has_subset_base_font(o.body, "Plain")) plain.push_back(&o);
  ASSERT_EQ(plain.size(), 1u);
  const std::string& plain_desc = objects.at(pdf_check::ref_of(plain[0]->body, "FontDescriptor")).body;
  const auto& program = objects.at(pdf_check::ref_of(plain_desc, "FontFile3"));
  EXPECT_NE(program.dict.find("/Subtype /Type1C"), std::string::npos);
}

// Type 1 fonts written in the document with plain charstrings (lenIV -1).
std::string doc_type1(const std::string& subrs, const std::string& notdef = "8B F7 E1 0D 0E") {
  return "%!PS\n/T 10 dict begin /FontType 1 def /FontName /T def /PaintType 0 def "
         "/FontMatrix [0.001 0 0 0.001 0 0] def /FontBBox [0 0 600 700] def "
         "/Encoding 256 array 0 1 255 {1 index exch /.notdef put} for dup 65 /A put def "
         "/Private 4 dict dup begin /lenIV -1 def /Subrs [" + subrs + "] def end def "
         "/CharStrings 2 dict dup begin /.notdef <" + notdef + "> def "
         "/A <8B F8 EC 0D 8B 0A 8B 8B 15 F7 8C 8B 05 8B F7 8C 05 09 0E> def end def "
         "currentdict end definefont pop /T findfont 24 scalefont setfont 72 700 moveto (A) show showpage\n";
}

TEST(PdfFonts, UnencryptedCharstringsStayPlain) {
  // Subr 0 returns at once; subr 1 is never called, but stays with it:
  // Subrs 0 to 3 are the flex and hint replacement mechanism.
  const Embedded e = embedded_font("pdf_fonts_leniv", doc_type1("<0B> <8B 8B 15 0B>"), "T", "FontFile");
  ASSERT_EQ(e.error, "") << e.run_err;
  // The private part is still eexec-encrypted: decrypt it to look inside.
  const std::string priv = private_part(e);
  EXPECT_EQ(priv.substr(0, 4), std::string(4, '\0'));
  EXPECT_NE(priv.find("/lenIV -1 def\n"), std::string::npos);
  EXPECT_NE(priv.find("/Subrs 2 array\ndup 0 1 RD \x0BNP\ndup 1 4 RD \x8B\x8B\x15\x0BNP\nND"), std::string::npos) << priv;
  EXPECT_NE(priv.find("/A 19 RD "), std::string::npos);
  const Face f(e.program);
  ASSERT_NE(f.face, nullptr);
  EXPECT_EQ(f.glyph_names(), (std::set<std::string>{".notdef", "A"}));
  EXPECT_TRUE(f.all_glyphs_load());
  EXPECT_EQ(pdf_check::entry_text(e.font, "Widths"), "[600]");
}

TEST(PdfFonts, SubroutineScanStopsOnAnExponentialFont) {
  // Subr i calls subr i + 1 forty times: past any budget when followed.
  std::string subrs;
  for (int i = 0; i < 12; ++i) {
    subrs += "<";
    if (i < 11)
      for (int k = 0; k < 40; ++k) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%02X 0A ", 139 + i + 1);
        subrs += buf;
      }
    subrs += "0B> ";
  }
  subrs += "<8B 8B 15 0B>";  // subr 12: reached by nothing
  // Only .notdef, which the page never draws, calls subr 0; A calls none.
  std::string ps = doc_type1(subrs, "8B F7 E1 0D 8B 0A 0E");
  const std::string a = "/A <8B F8 EC 0D 8B 0A ";
  ps.replace(ps.find(a), a.size(), "/A <8B F8 EC 0D ");
  // Code 66, between the two shown, is a glyph that calls subr 0 before
  // its width: its width walk gives up rather than running forever.
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"dup 65 /A put", "dup 65 /A put dup 66 /B put dup 67 /A put"},
                                 {"/CharStrings 2 dict dup begin", "/CharStrings 3 dict dup begin /B <8B 0A 8B F8 EC 0D 0E> def"},
                                 {"(A) show", "(AC) show"}})
    ps.replace(ps.find(from), from.size(), to);
  const Embedded e = embedded_font("pdf_fonts_budget", ps, "T", "FontFile");
  ASSERT_EQ(e.error, "") << e.run_err;
  const std::string priv = private_part(e);
  // Every subroutine kept, the unreached one with its own bytes.
  EXPECT_NE(priv.find("/Subrs 13 array\n"), std::string::npos) << priv.substr(0, 400);
  EXPECT_NE(priv.find("dup 12 4 RD \x8B\x8B\x15\x0BNP\n"), std::string::npos);
  EXPECT_EQ(pdf_check::entry_text(e.font, "Widths"), "[600 0 600]");
}

// A document converted by the pdf device and drawn by vorn, and what the
// outside checkers make of the written file: qpdf finds it sound, pdffonts
// lists its fonts, pdftotext reads its text, pdftoppm draws its first page
// (beside vorn's, `strays` of the pixels painted in either without a like
// pixel near them in the other).
struct Checked {
  pdf_check::CheckResult parsed;
  std::vector<pdf_checkers::FontRow> fonts;
  std::string text;
  std::uintmax_t size = 0;
  double strays = 1;
};

Checked convert_and_check(const png_e2e::PngDir& dir, const std::string& ps) {
  vorn_test::write_file(dir.path + "/doc.ps", ps);
  Checked c;
  for (const char* device : {"pdf", "png"}) {
    const auto r = vorn_test::run_vorn({"--device", device, "--dpi", "72", "doc.ps"}, "", dir.path);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ((r.out + r.err).find("rror"), std::string::npos) << r.out << r.err;
  }
  if (!std::filesystem::exists(dir.path + "/doc.pdf")) return c;
  const auto check = pdf_checkers::run_tool("qpdf", {"--check", "doc.pdf"}, dir.path);
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  c.parsed = pdf_check::check_pdf(vorn_test::read_file(dir.path + "/doc.pdf"));
  c.fonts = pdf_checkers::font_rows(pdf_checkers::run_tool("pdffonts", {"doc.pdf"}, dir.path).out);
  c.text = pdf_checkers::run_tool("pdftotext", {"doc.pdf", "-"}, dir.path).out;
  c.size = std::filesystem::file_size(dir.path + "/doc.pdf");
  const auto draw = pdf_checkers::run_tool("pdftoppm", {"-r", "72", "-png", "-singlefile", "doc.pdf", "drawn"}, dir.path);
  EXPECT_EQ(draw.exit_code, 0) << draw.err;
  // A font pdftoppm cannot read is a syntax error it reports.
  EXPECT_EQ(draw.err, "");
  const auto theirs = png_e2e::read_png(dir.path + "/drawn.png");
  const auto ours = png_e2e::read_png(dir.path + "/doc-0001.png");
  if (ours && theirs) {
    const auto d = pdf_checkers::page_difference(*ours, *theirs);
    EXPECT_GT(d.painted, 1000u);
    c.strays = static_cast<double>(d.strays) / static_cast<double>(d.painted);
  }
  return c;
}

// A font file as PDF holds it: the clear text from "%!", the encrypted
// part and the trailer, counted by Length1, Length2 and Length3, with no
// segment headers of the PFB file form, which strict readers reject.
TEST(PdfFonts, BuiltInType1FontFileIsAsPdfHoldsIt) {
  const png_e2e::PngDir dir("pdf_fonts_font_file");
  const Checked c = convert_and_check(
      dir, "%!PS\n/NimbusRoman-Regular findfont 36 scalefont setfont 72 650 moveto (Sphinx of black quartz) show "
           "showpage\n");
  ASSERT_EQ(c.parsed.error, "");
  std::size_t programs = 0;
  EXPECT_EQ(pdf_check::type1_program_fault(c.parsed.file, &programs), "");
  EXPECT_EQ(programs, 1u);
  ASSERT_EQ(c.fonts.size(), 1u);
  EXPECT_TRUE(pdf_check::is_subset_name(c.fonts[0].name, "NimbusRoman-Regular")) << c.fonts[0].name;
  EXPECT_EQ(c.fonts[0].type, "Type 1");
  EXPECT_EQ(c.fonts[0].emb, "yes");
  EXPECT_NE(c.text.find("Sphinx of black quartz"), std::string::npos) << c.text;
  // The nineteen glyphs of the text, not the font's hundreds.
  EXPECT_LT(c.size, 12000u) << c.size;
  EXPECT_LT(c.strays, 0.02);
}

// A font of many subroutines (as TeX's fonts are, hundreds of them for the
// hints of each glyph) shown for a few glyphs: the written program has the
// subroutines those glyphs reach, numbered anew, and readers draw the
// glyphs as the font's own program draws them.
TEST(PdfFonts, SubsetKeepsTheSubroutinesItsGlyphsReach) {
  namespace t1 = type1_test;
  using t1::Cs;
  const auto call = [](int subr) { return Cs().n(subr).op(t1::kCallsubr); };
  const auto hints_from = [](int subr) {
    return Cs().nums({subr, 1, 3}).esc(t1::kCallothersubr).esc(t1::kPop).op(t1::kCallsubr);
  };
  const auto square = [](int x, int y, int side) {
    return Cs().nums({x, y}).op(t1::kRmoveto).n(side).op(t1::kHlineto).n(side).op(t1::kVlineto).n(-side).op(t1::kHlineto)
        .op(t1::kClosepath);
  };
  std::vector<Cs> subrs = {
      Cs().nums({3, 0}).esc(t1::kCallothersubr).esc(t1::kPop).esc(t1::kPop).esc(t1::kSetcurrentpoint).op(t1::kReturn),
      Cs().nums({0, 1}).esc(t1::kCallothersubr).op(t1::kReturn), Cs().nums({0, 2}).esc(t1::kCallothersubr).op(t1::kReturn),
      Cs().op(t1::kReturn),
      // Hint replacement by the index the caller pushed.
      Cs().nums({1, 3}).esc(t1::kCallothersubr).esc(t1::kPop).op(t1::kCallsubr).op(t1::kReturn)};
  for (int k = 5; k < 400; ++k) subrs.push_back(Cs().nums({k, 20}).op(t1::kHstem).op(t1::kReturn));
  subrs[200] = square(0, 0, 700).op(t1::kReturn);
  subrs[300] = square(50, 50, 300).op(t1::kReturn);
  subrs[301] = call(302).op(t1::kReturn);
  subrs[302] = square(100, 450, 200).op(t1::kReturn);
  subrs[390] = Cs().nums({400, 0}).op(t1::kRmoveto).nums({300, 0}).op(t1::kRlineto).nums({-150, 600}).op(t1::kRlineto)
                   .op(t1::kClosepath).op(t1::kReturn);
  const auto hsbw = [] { return Cs().nums({0, 800}).op(t1::kHsbw); };
  const std::vector<std::pair<std::string, Cs>> glyphs = {
      {".notdef", hsbw().op(t1::kEndchar)},
      {"A", hsbw().append(call(300)).nums({350, 4}).op(t1::kCallsubr).append(call(301)).op(t1::kEndchar)},
      {"B", hsbw().append(hints_from(380)).append(call(390)).op(t1::kEndchar)},
      {"C", hsbw().append(call(200)).op(t1::kEndchar)},
  };
  std::string priv =
      "dup /Private 8 dict dup begin\n/RD {string currentfile exch readstring pop} executeonly def\n"
      "/ND {noaccess def} executeonly def\n/NP {noaccess put} executeonly def\n/lenIV 4 def\n/password 5839 def\n"
      "/BlueValues [] def\n/Subrs " + std::to_string(subrs.size()) + " array\n";
  for (std::size_t i = 0; i < subrs.size(); ++i) priv += t1::subr_entry(static_cast<int>(i), t1::encrypt_charstring(subrs[i]));
  priv += "ND\n2 index /CharStrings " + std::to_string(glyphs.size()) + " dict dup begin\n";
  for (const auto& [name, cs] : glyphs) priv += t1::charstring_entry(name, t1::encrypt_charstring(cs));
  priv += "end\nend\nreadonly put\nnoaccess put\ndup /FontName get exch definefont pop\nmark currentfile closefile\n";
  const t1::Bytes font = t1::font_program(
      t1::clear_part("Reach", "/FontType 1 def /PaintType 0 def /FontMatrix [0.001 0 0 0.001 0 0] readonly def\n"
                              "/FontBBox [0 0 800 800] readonly def /Encoding StandardEncoding def\n"),
      priv);

  const png_e2e::PngDir dir("pdf_fonts_subrs_reached");
  const Checked c = convert_and_check(
      dir, t1::to_text(font) + "\n/Reach findfont 100 scalefont setfont 72 600 moveto (ABBA) show showpage\n");
  ASSERT_EQ(c.parsed.error, "");
  EXPECT_EQ(pdf_check::type1_program_fault(c.parsed.file), "");
  ASSERT_EQ(c.fonts.size(), 1u);
  EXPECT_EQ(c.fonts[0].emb, "yes");
  EXPECT_NE(c.text.find("ABBA"), std::string::npos) << c.text;
  EXPECT_LT(c.strays, 0.02);
  std::string program, program_dict;
  for (const auto& [n, o] : c.parsed.file.objects)
    if (const std::uint32_t f = pdf_check::ref_of(o.body, "FontFile")) {
      program = *c.parsed.file.objects.at(f).stream;
      program_dict = c.parsed.file.objects.at(f).dict;
    }
  // Subrs 0 to 3, the hint replacement helper, and 300, 301, 302, 350,
  // 380 and 390: eleven of the font's four hundred.
  const auto written = vorn_fonts::type1_parser::parse_type1(t1::to_bytes(program));
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(written->subrs.size(), 11u);
  // The encrypted part, all but a line of it hints no glyph shown uses.
  EXPECT_LT(int_entry(program_dict, "Length2") * 4, static_cast<std::int64_t>(priv.size())) << program_dict;
  // FreeType replaces hints: it follows the pushed indexes, which must
  // reach the moved hint subroutines, and draws each glyph as the font.
  const Face ours(program), theirs(t1::to_text(font));
  ASSERT_NE(ours.face, nullptr);
  ASSERT_NE(theirs.face, nullptr);
  for (const char* name : {"A", "B"}) {
    SCOPED_TRACE(name);
    std::vector<std::tuple<long, long, char>> outline[2];
    for (int k = 0; k < 2; ++k) {
      const FT_Face face = (k == 0 ? ours : theirs).face;
      ASSERT_EQ(FT_Load_Glyph(face, FT_Get_Name_Index(face, name), FT_LOAD_NO_SCALE), 0);
      const FT_Outline& o = face->glyph->outline;
      for (int i = 0; i < o.n_points; ++i) outline[k].emplace_back(o.points[i].x, o.points[i].y, o.tags[i]);
    }
    EXPECT_FALSE(outline[0].empty());
    EXPECT_EQ(outline[0], outline[1]);
  }
}

// The sfnt file of a FontFile2 stream laid out as written: the header's
// search fields from the table count, records in tag order, each table
// where the one before it ends (rounded up to four bytes), checksums of the
// bytes as written, and a long loca of numGlyphs + 1 entries.
void expect_sfnt_layout(const std::string& program) {
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(program.data()), program.size());
  namespace tt = vorn_fonts::truetype;
  ASSERT_GE(bytes.size(), 12u);
  EXPECT_EQ(tt::read_u32(bytes, 0), 0x00010000u);
  const unsigned n = tt::detail::read_u16(bytes, 4);
  unsigned e = 0;
  while ((2u << e) <= n) ++e;
  EXPECT_EQ(tt::detail::read_u16(bytes, 6), 16u << e);
  EXPECT_EQ(tt::detail::read_u16(bytes, 8), e);
  EXPECT_EQ(tt::detail::read_u16(bytes, 10), n * 16 - (16u << e));
  ASSERT_GE(bytes.size(), 12u + 16 * n);
  std::uint64_t at = 12 + 16 * n;
  std::string previous;
  for (unsigned i = 0; i < n; ++i) {
    const std::size_t rec = 12 + 16 * i;
    const std::string tag(program.substr(rec, 4));
    SCOPED_TRACE(tag);
    EXPECT_LT(previous, tag);
    previous = tag;
    const std::uint32_t offset = tt::read_u32(bytes, rec + 8), length = tt::read_u32(bytes, rec + 12);
    EXPECT_EQ(offset, at);
    ASSERT_LE(std::uint64_t{offset} + length, bytes.size());
    std::uint32_t sum = 0;
    for (std::uint32_t k = 0; k < length; k += 4) {
      std::uint32_t w = 0;
      for (std::uint32_t b = 0; b < 4; ++b) w = (w << 8) | (k + b < length ? bytes[offset + k + b] : 0);
      sum += w;
    }
    EXPECT_EQ(tt::read_u32(bytes, rec + 4), sum);
    at += (length + 3) & ~3u;
  }
  EXPECT_EQ(at, bytes.size());
  const auto head = tt::find_table(bytes, "head");
  ASSERT_TRUE(head);
  EXPECT_EQ(tt::detail::read_u16(bytes, head->offset + 50), 1u);
  EXPECT_EQ(tt::find_table(bytes, "loca")->length, 4u * (tt::get_num_glyphs(bytes) + 1));
}

std::vector<std::uint8_t> dejavu() {
  const std::string s = vorn_test::read_file(VORN_TEST_DEJAVU_SANS);
  return {s.begin(), s.end()};
}

std::int64_t dejavu_width(const std::vector<std::uint8_t>& font, std::uint16_t glyph) {
  return std::llround(*vorn_fonts::truetype::get_advance_width(font, glyph) * 1000.0 /
                      vorn_fonts::truetype::get_units_per_em(font));
}

const std::string kLoadDejaVu = "%!PS\n/DejaVuSans (" VORN_TEST_DEJAVU_SANS ") .loadbinaryfontfile not {stop} if\n"
                                "/DejaVuSans findfont dup /FontType get 42 ne {stop} if\n";

// Which glyphs of a loaded face have outline points.
std::set<std::uint16_t> drawn_glyphs(const Face& f) {
  std::set<std::uint16_t> drawn;
  for (FT_Long i = 0; i < f.face->num_glyphs; ++i)
    if (FT_Load_Glyph(f.face, static_cast<FT_UInt>(i), FT_LOAD_NO_SCALE) == 0 && f.face->glyph->outline.n_points > 0)
      drawn.insert(static_cast<std::uint16_t>(i));
  return drawn;
}

TEST(PdfFonts, Type42FontIsEmbeddedAsASubsetTrueTypeFont) {
  const auto source = dejavu();
  const auto cmap = vorn_fonts::truetype::parse_cmap(source);
  const Embedded e = embedded_font("pdf_fonts_type42", kLoadDejaVu + "20 scalefont setfont 72 700 moveto (So) show showpage\n",
                                   "DejaVuSans", "FontFile2");
  ASSERT_EQ(e.error, "") << e.run_err;
  EXPECT_EQ(pdf_check::entry_text(e.font, "Subtype"), "/TrueType");
  EXPECT_EQ(int_entry(e.font, "FirstChar"), 'S');
  EXPECT_EQ(int_entry(e.font, "LastChar"), 'o');
  // Every code between is measured, used or not.
  std::string widths = "[";
  for (int c = 'S'; c <= 'o'; ++c)
    widths += (c == 'S' ? "" : " ") + std::to_string(dejavu_width(source, *cmap.lookup(static_cast<std::uint32_t>(c))));
  EXPECT_EQ(pdf_check::entry_text(e.font, "Widths"), widths + "]");
  EXPECT_NE(e.font.find("/Differences [83 /S /T /U /V "), std::string::npos) << e.font;
  EXPECT_NE(pdf_check::ref_of(e.font, "ToUnicode"), 0u);
  EXPECT_EQ(pdf_check::entry_text(e.descriptor, "Flags"), "32");
  EXPECT_EQ(int_entry(e.program_dict, "Length1"), static_cast<std::int64_t>(e.program.size()));
  expect_sfnt_layout(e.program);
  const Face f(e.program);
  ASSERT_NE(f.face, nullptr);
  EXPECT_EQ(f.face->num_glyphs, vorn_fonts::truetype::get_num_glyphs(source));
  EXPECT_EQ(drawn_glyphs(f), (std::set<std::uint16_t>{0, *cmap.lookup('S'), *cmap.lookup('o')}));
  // The text is the font's own, no outlines drawn beside it.
  const auto& page = e.file.objects.at(e.file.page_ids.at(0));
  const std::string content = *e.file.objects.at(pdf_check::ref_of(page.body, "Contents")).stream;
  EXPECT_NE(content.find("<536F> Tj\n"), std::string::npos) << content;
  EXPECT_EQ(content.find("Tr\n"), std::string::npos) << content;
  EXPECT_EQ(content.find(" c\n"), std::string::npos) << content;
}

TEST(PdfFonts, CompositeFontOverATrueTypeFontIsACidFontType2) {
  const auto source = dejavu();
  const auto cmap = vorn_fonts::truetype::parse_cmap(source);
  // CIDs are glyph indices: the interpreter draws CID c as glyph c.
  const std::uint16_t s = *cmap.lookup('S'), o = *cmap.lookup('o'), p = *cmap.lookup('p');
  char cids[32];
  std::snprintf(cids, sizeof cids, "%04X%04X%04X", s, o, p);
  const png_e2e::PngDir dir("pdf_fonts_cid_truetype");
  vorn_test::write_file(dir.path + "/doc.ps", kLoadDejaVu + "pop\n"
                                              "/DV-H /Identity-H [/DejaVuSans findfont] composefont 20 scalefont setfont\n"
                                              "72 700 moveto <" + cids + "> show showpage\n");
  const auto run = vorn_test::run_vorn({"--device", "pdf", "--dpi", "72", "doc.ps"}, "", dir.path);
  ASSERT_TRUE(std::filesystem::exists(dir.path + "/doc.pdf")) << run.err;
  EXPECT_EQ(run.err.find("FAILED"), std::string::npos) << run.err;
  const auto c = pdf_check::check_pdf(vorn_test::read_file(dir.path + "/doc.pdf"));
  ASSERT_EQ(c.error, "");
  const pdf_check::PdfObject* type0 = nullptr;
  for (const auto& [n, obj] : c.file.objects)
    if (obj.body.find("/Subtype /Type0\n") != std::string::npos) type0 = &obj;
  ASSERT_NE(type0, nullptr);
  EXPECT_TRUE(pdf_check::has_subset_base_font(type0->body, "DejaVuSans")) << type0->body;
  EXPECT_EQ(pdf_check::entry_text(type0->body, "Encoding"), "/Identity-H");
  const std::string desc_list = pdf_check::entry_text(type0->body, "DescendantFonts");
  const std::string& cidfont = c.file.objects.at(static_cast<std::uint32_t>(std::stoul(desc_list.substr(1)))).body;
  EXPECT_EQ(pdf_check::entry_text(cidfont, "Subtype"), "/CIDFontType2");
  EXPECT_EQ(pdf_check::entry_text(cidfont, "CIDToGIDMap"), "/Identity");
  EXPECT_EQ(int_entry(cidfont, "DW"), dejavu_width(source, 0));
  const auto w = [&](std::uint16_t g) { return std::to_string(dejavu_width(source, g)); };
  EXPECT_EQ(pdf_check::entry_text(cidfont, "W"),
            o + 1 == p ? "[" + std::to_string(s) + " [" + w(s) + "] " + std::to_string(o) + " [" + w(o) + " " + w(p) + "]]"
                       : "unexpected font");
  const auto& tu = c.file.objects.at(pdf_check::ref_of(type0->body, "ToUnicode"));
  ASSERT_TRUE(tu.stream);
  char entries[96];
  std::snprintf(entries, sizeof entries, "3 beginbfchar\n<%04X> <0053>\n<%04X> <006F>\n<%04X> <0070>\nendbfchar", s, o, p);
  EXPECT_NE(tu.stream->find(entries), std::string::npos) << *tu.stream;
  const std::string& desc = c.file.objects.at(pdf_check::ref_of(cidfont, "FontDescriptor")).body;
  EXPECT_EQ(pdf_check::entry_text(desc, "Flags"), "4");
  const auto& file = c.file.objects.at(pdf_check::ref_of(desc, "FontFile2"));
  ASSERT_TRUE(file.stream);
  expect_sfnt_layout(*file.stream);
  const Face f(*file.stream);
  ASSERT_NE(f.face, nullptr);
  EXPECT_EQ(drawn_glyphs(f), (std::set<std::uint16_t>{0, s, o, p}));
  const auto& page = c.file.objects.at(c.file.page_ids.at(0));
  const std::string content = *c.file.objects.at(pdf_check::ref_of(page.body, "Contents")).stream;
  EXPECT_NE(content.find(std::string("<") + cids + "> Tj\n"), std::string::npos) << content;
  EXPECT_EQ(content.find("Tr\n"), std::string::npos) << content;
}

std::string ps_hex(const std::vector<std::uint8_t>& bytes) {
  std::string out = "<";
  char buf[4];
  for (const std::uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    out += buf;
  }
  return out + ">";
}

// Composite fonts over TrueType CIDFonts made in the document: the W array
// and DW from the glyphs of the CIDs, the CIDToGIDMap Identity whatever the
// font holds, and glyf and loca rebuilt from a GlyphDirectory.
TEST(PdfFonts, CidFontType2WidthsAndGlyphMaps) {
  using namespace vorn_fonts_test;
  std::vector<ByteVec> squares;
  for (int i = 0; i < 10; ++i) squares.push_back(simple_glyph({{{0, 0}, {100 + i, 0}, {100 + i, 100}, {0, 100}}}));
  ByteVec hmtx;
  for (unsigned i = 0; i < 10; ++i) {
    put16(hmtx, 500 + i);
    put16(hmtx, 0);
  }
  // Without glyf and loca; the short loca the head names is never read.
  const ByteVec directory_font = build_sfnt(
      {{"head", head_table(2048, false)}, {"hhea", hhea_table(10)}, {"hmtx", hmtx}, {"maxp", maxp_table(10)}});
  std::string directory = "/GlyphDirectory << ";
  for (const int g : {0, 3, 4}) directory += std::to_string(g) + " " + ps_hex(squares[static_cast<std::size_t>(g)]) + " ";
  directory += ">>";
  struct Case {
    const char* name;
    ByteVec font;
    std::string extra;
    std::string cids;
    std::string w;
    std::int64_t dw;
    std::set<std::uint16_t> drawn;
  };
  const std::vector<Case> cases = {
      // 503, 504, 505 and 509 units of 2048 are 245.6, 246.1, 246.6 and
      // 248.5 thousandths; glyph 0's 500, 244.1.
      {"glyf and loca", glyph_font(squares), "", "0003000400050009", "[3 [246 246 247] 9 [249]]", 244, {0, 3, 4, 5, 9}},
      {"a GlyphDirectory", directory_font, directory, "00040003", "[3 [246 246]]", 244, {0, 3, 4}},
      {"unitsPerEm 0, read as 1000", glyph_font(squares, true, 0), "", "00090003", "[3 [503] 9 [509]]", 500, {0, 3, 9}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const png_e2e::PngDir dir("pdf_fonts_cidtype2");
    vorn_test::write_file(dir.path + "/doc.ps",
                          "%!PS\n/CF << /FontType 42 /CIDFontType 2 /CIDFontName /CF /FontMatrix [1 0 0 1 0 0]\n"
                          "  /FontBBox [0 0 1 1] /PaintType 0 /CIDCount 10 /GDBytes 2 /CIDMap 0\n"
                          "  /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>\n"
                          "  /Encoding [] /CharStrings << /.notdef 0 >> /sfnts [" + ps_hex(k.font) + "]\n  " + k.extra +
                              " >> def\n/CFH /Identity-H [CF] composefont 20 scalefont setfont\n"
                              "72 700 moveto <" + k.cids + "> show showpage\n");
    const auto run = vorn_test::run_vorn({"--device", "pdf", "--dpi", "72", "doc.ps"}, "", dir.path);
    ASSERT_TRUE(std::filesystem::exists(dir.path + "/doc.pdf")) << run.out << run.err;
    EXPECT_EQ((run.out + run.err).find("Error"), std::string::npos) << run.out;
    const auto c = pdf_check::check_pdf(vorn_test::read_file(dir.path + "/doc.pdf"));
    ASSERT_EQ(c.error, "");
    const pdf_check::PdfObject* cidfont = nullptr;
    for (const auto& [n, obj] : c.file.objects)
      if (obj.body.find("/Subtype /CIDFontType2\n") != std::string::npos) cidfont = &obj;
    ASSERT_NE(cidfont, nullptr);
    EXPECT_EQ(pdf_check::entry_text(cidfont->body, "W"), k.w);
    EXPECT_EQ(int_entry(cidfont->body, "DW"), k.dw);
    EXPECT_EQ(pdf_check::entry_text(cidfont->body, "CIDToGIDMap"), "/Identity");
    const std::string& desc = c.file.objects.at(pdf_check::ref_of(cidfont->body, "FontDescriptor")).body;
    const auto& file = c.file.objects.at(pdf_check::ref_of(desc, "FontFile2"));
    ASSERT_TRUE(file.stream);
    expect_sfnt_layout(*file.stream);
    const Face f(*file.stream);
    ASSERT_NE(f.face, nullptr);
    EXPECT_EQ(drawn_glyphs(f), k.drawn);
    // Readers measure the glyphs as the widths say.
    EXPECT_EQ(f.face->units_per_EM, k.font == glyph_font(squares, true, 0) ? 1000 : 2048);
  }
}

// A Type 42 font made in the document whose Encoding leaves gaps: every
// code from the first used to the last is measured through the glyph its
// name reaches (.notdef reaching glyph 0), the Differences name the codes
// the Encoding names, and the subset keeps the shown glyphs.
TEST(PdfFonts, Type42WidthsAndDifferencesOverTheCodeRange) {
  using namespace vorn_fonts_test;
  std::vector<ByteVec> squares;
  for (int i = 0; i < 7; ++i) squares.push_back(simple_glyph({{{0, 0}, {100 + i, 0}, {100 + i, 100}, {0, 100}}}));
  const Embedded e = embedded_font(
      "pdf_fonts_t42_doc",
      "%!PS\n/T42 << /FontType 42 /FontName /T42 /FontMatrix [1 0 0 1 0 0] /FontBBox [0 0 1 1] /PaintType 0\n"
      "  /Encoding 256 array 0 1 255 {1 index exch /.notdef put} for\n"
      "    dup 65 /A put dup 66 /B put dup 68 /D put dup 70 /F put\n"
      "  /CharStrings << /.notdef 0 /A 1 /B 2 /D 4 /F 6 >> /sfnts [" + ps_hex(glyph_font(squares)) + "] >>\n"
      "definefont pop /T42 findfont 20 scalefont setfont 72 700 moveto (AF) show showpage\n",
      "T42", "FontFile2");
  ASSERT_EQ(e.error, "") << e.run_err;
  EXPECT_EQ(pdf_check::entry_text(e.font, "Subtype"), "/TrueType");
  EXPECT_EQ(int_entry(e.font, "FirstChar"), 65);
  EXPECT_EQ(int_entry(e.font, "LastChar"), 70);
  // Advances of 500 + glyph in units of 2048.
  EXPECT_EQ(pdf_check::entry_text(e.font, "Widths"), "[245 245 244 246 244 247]");
  EXPECT_NE(e.font.find("/Differences [65 /A /B 68 /D 70 /F]"), std::string::npos) << e.font;
  const auto& tu = e.file.objects.at(pdf_check::ref_of(e.font, "ToUnicode"));
  ASSERT_TRUE(tu.stream);
  EXPECT_NE(tu.stream->find("2 beginbfchar\n<41> <0041>\n<46> <0046>\nendbfchar"), std::string::npos) << *tu.stream;
  expect_sfnt_layout(e.program);
  const Face f(e.program);
  ASSERT_NE(f.face, nullptr);
  EXPECT_EQ(drawn_glyphs(f), (std::set<std::uint16_t>{0, 1, 6}));
}

// A Type 42 font without a cmap (its glyphs reached through CharStrings, as
// drivers write them): the file's program gets a symbolic cmap for the
// codes the page shows, so that another reader finds and draws the glyphs
// and its text extracts.
TEST(PdfFonts, Type42FontWithoutACmapGetsOneForItsCodes) {
  using namespace vorn_fonts_test;
  // Bars of heights that tell the glyphs apart.
  std::vector<ByteVec> bars{simple_glyph({})};
  for (int i = 1; i < 7; ++i) bars.push_back(simple_glyph({{{0, 0}, {400, 0}, {400, 300 + 250 * i}, {0, 300 + 250 * i}}}));
  const ByteVec font = glyph_font(bars);
  ASSERT_FALSE(vorn_fonts::truetype::find_table(font, "cmap"));
  const std::string ps =
      "%!PS\n/T42 << /FontType 42 /FontName /Bars /FontMatrix [1 0 0 1 0 0] /FontBBox [0 0 1 1] /PaintType 0\n"
      "  /Encoding 256 array 0 1 255 {1 index exch /.notdef put} for\n"
      "    dup 65 /A put dup 66 /B put dup 68 /D put dup 70 /F put\n"
      "  /CharStrings << /.notdef 0 /A 1 /B 2 /D 4 /F 6 >> /sfnts [" + ps_hex(font) + "] >>\n"
      "definefont pop /T42 findfont 100 scalefont setfont 72 600 moveto (FADB) show showpage\n";
  const Embedded e = embedded_font("pdf_fonts_t42_no_cmap", ps, "Bars", "FontFile2");
  ASSERT_EQ(e.error, "") << e.run_err;
  EXPECT_EQ(pdf_check::entry_text(e.descriptor, "Flags"), "4");
  expect_sfnt_layout(e.program);
  // The cmap maps each shown code to its glyph, under (1,0) and (3,0).
  const Face f(e.program);
  ASSERT_NE(f.face, nullptr);
  std::set<std::pair<int, int>> maps;
  for (FT_Int i = 0; i < f.face->num_charmaps; ++i) {
    const FT_CharMap m = f.face->charmaps[i];
    maps.emplace(m->platform_id, m->encoding_id);
    ASSERT_EQ(FT_Set_Charmap(f.face, m), 0);
    const FT_ULong base = m->platform_id == 3 ? 0xF000 : 0;
    for (const auto& [code, glyph] : {std::pair{'A', 1u}, {'B', 2u}, {'D', 4u}, {'F', 6u}})
      EXPECT_EQ(FT_Get_Char_Index(f.face, base + static_cast<FT_ULong>(code)), glyph) << m->platform_id << code;
    EXPECT_EQ(FT_Get_Char_Index(f.face, base + 'C'), 0u);
  }
  EXPECT_EQ(maps, (std::set<std::pair<int, int>>{{1, 0}, {3, 0}}));

  const png_e2e::PngDir dir("pdf_fonts_t42_no_cmap_drawn");
  vorn_test::write_file(dir.path + "/doc.ps", ps);
  for (const char* device : {"pdf", "png"}) {
    const auto r = vorn_test::run_vorn({"--device", device, "--dpi", "72", "doc.ps"}, "", dir.path);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  const auto fonts = pdf_checkers::run_tool("pdffonts", {"doc.pdf"}, dir.path);
  const auto rows = pdf_checkers::font_rows(fonts.out);
  ASSERT_EQ(rows.size(), 1u) << fonts.out;
  EXPECT_TRUE(pdf_check::is_subset_name(rows[0].name, "Bars")) << fonts.out;
  EXPECT_EQ(rows[0].emb, "yes");
  const auto text = pdf_checkers::run_tool("pdftotext", {"doc.pdf", "-"}, dir.path);
  EXPECT_NE(text.out.find("FADB"), std::string::npos) << text.out;
  const auto draw =
      pdf_checkers::run_tool("pdftoppm", {"-r", "72", "-png", "-singlefile", "doc.pdf", "drawn"}, dir.path);
  ASSERT_EQ(draw.exit_code, 0) << draw.err;
  EXPECT_EQ(draw.err.find("cmap"), std::string::npos) << draw.err;
  const auto theirs = png_e2e::read_png(dir.path + "/drawn.png");
  const auto ours = png_e2e::read_png(dir.path + "/doc-0001.png");
  ASSERT_TRUE(ours && theirs);
  const auto d = pdf_checkers::page_difference(*ours, *theirs);
  // The bars' edges land a pixel apart here and there; a bar not drawn is
  // a quarter of the ink.
  EXPECT_GT(d.painted, 1000u);
  EXPECT_LT(static_cast<double>(d.strays), 0.03 * static_cast<double>(d.painted)) << d.strays << " of " << d.painted;
}

}  // namespace
