// PDF text to PNG through the executable: every font kind (a substitute
// for a non-embedded Helvetica, embedded Type 1, CFF and TrueType, Type 3,
// Identity-H and -V TrueType CID fonts), an embedded Type 1 program's own
// encoding, substitutes in the style their descriptors give, the render
// modes and the text clip, the CMap rule of non-embedded composite fonts,
// the font warnings, and TJ, Tw and Tf, checked by where the ink lands.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "e2e/pdf_checkers.h"
#include "e2e/png_e2e_util.h"
#include "pdf_reader/pdf_fixture.h"

namespace {
namespace pdf_text_pages {

using png_e2e::PngDir;
using png_e2e::png_px;
using png_e2e::read_png;
using render_test::PngPicture;
using vorn_test::PdfFixture;
using vorn_test::run_vorn;

const std::string kDejaVu = VORN_TEST_DEJAVU_SANS;
const std::string kNimbusT1 = std::string(VORN_URW_T1_DIR) + "/NimbusSans-Regular.t1";
const std::string kNimbusOtf = VORN_URW_OTF;

std::string file_bytes(const std::string& path) { return vorn_test::read_file(path); }

// Numbered objects of one page beyond the catalog, pages and page: the
// font resources (entries of /Font) and the objects they refer to.
struct TextPage {
  std::string content;
  std::string fonts;  // e.g. "/F1 20 0 R"
  std::vector<std::pair<std::uint32_t, std::string>> objects;
  // Streams: number, dictionary entries, data.
  std::vector<std::tuple<std::uint32_t, std::string, std::string>> streams;
  std::string ext_gstates = {};  // entries of /ExtGState
};

std::string pdf_of(const TextPage& p) {
  PdfFixture f;
  f.header("1.7");
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
  f.object(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << " + p.fonts +
                   " >> /ExtGState << " + p.ext_gstates + " >> >> /Contents 11 0 R >>");
  f.stream(11, "", p.content);
  return f.finish_with(11, p.objects, p.streams);
}

struct Rendered {
  PngPicture pic;
  vorn_test::RunResult run;
};

Rendered render(const PngDir& dir, const TextPage& page, std::vector<std::string> env_args = {}) {
  vorn_test::write_file(dir.path + "/text.pdf", pdf_of(page));
  std::filesystem::remove(dir.path + "/text.png");
  std::vector<std::string> args = std::move(env_args);
  for (const char* a : {"--device", "png", "--dpi", "72", "text.pdf"}) args.emplace_back(a);
  Rendered r;
  r.run = run_vorn(args, "", dir.path);
  EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
  auto pic = read_png(dir.path + "/text.png");
  EXPECT_TRUE(pic.has_value()) << r.run.err;
  if (pic) png_e2e::expect_reference(*pic);
  if (pic) r.pic = std::move(*pic);
  else r.pic = PngPicture{612, 792, 6, 8, std::vector<std::uint8_t>(612 * 792 * 4, 255)};
  return r;
}

// Pixels darker than mid-grey in the box given in PDF points (y up).
int ink(const PngPicture& pic, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = 792 - y1; y < 792 - y0; ++y)
    for (int x = x0; x < x1; ++x) {
      if (x < 0 || y < 0 || x >= static_cast<int>(pic.width) || y >= static_cast<int>(pic.height)) continue;
      const auto p = png_px(pic, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
      if (p.a > 0 && p.r + p.g + p.b < 3 * 128) ++n;
    }
  return n;
}

int red(const PngPicture& pic, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = 792 - y1; y < 792 - y0; ++y)
    for (int x = x0; x < x1; ++x) {
      const auto p = png_px(pic, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
      if (p.r > 200 && p.g < 60 && p.b < 60) ++n;
    }
  return n;
}

const std::string kDescriptor =
    "<< /Type /FontDescriptor /FontName /X /Flags 32 /FontBBox [0 -200 1000 900] /ItalicAngle 0 /Ascent 900 "
    "/Descent -200 /CapHeight 700 /StemV 80";

// "HHHH" at 48 points from (100, 600): ink over the letters, none beside.
void expect_text_row(const Rendered& r, const std::string& what) {
  EXPECT_GT(ink(r.pic, 100, 600, 220, 640), 800) << what << "\n" << r.run.err;
  EXPECT_EQ(ink(r.pic, 300, 500, 612, 792), 0) << what;
  EXPECT_EQ(ink(r.pic, 0, 0, 612, 590), 0) << what;
}

TEST(PdfTextPng, EveryFontKindDrawsItsGlyphs) {
  const PngDir dir("pdf_text_kinds");
  const std::string show = "BT /F1 48 Tf 100 600 Td (HHHH) Tj ET";
  struct Case {
    const char* name;
    std::string font;
    std::string descriptor_entry;  // "/FontFile 22 0 R" or empty
    std::string program;
    std::string program_dict;
  };
  const std::vector<Case> cases = {
      {"substitute Helvetica", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", "", "", ""},
      {"embedded Type 1",
       "<< /Type /Font /Subtype /Type1 /BaseFont /NimbusSans-Regular /FontDescriptor 21 0 R >>",
       "/FontFile 22 0 R", file_bytes(kNimbusT1), ""},
      {"embedded CFF (OpenType)",
       "<< /Type /Font /Subtype /Type1 /BaseFont /NimbusSans-Regular /FontDescriptor 21 0 R >>",
       "/FontFile3 22 0 R", file_bytes(kNimbusOtf), "/Subtype /OpenType"},
      {"embedded TrueType",
       "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /Encoding /WinAnsiEncoding /FirstChar 72 "
       "/LastChar 72 /Widths [752] /FontDescriptor 21 0 R >>",
       "/FontFile2 22 0 R", file_bytes(kDejaVu), ""},
  };
  for (const Case& c : cases) {
    TextPage p{show, "/F1 20 0 R", {{20, c.font}}, {}};
    if (!c.descriptor_entry.empty()) {
      p.objects.emplace_back(21, kDescriptor + " " + c.descriptor_entry + " >>");
      p.streams.emplace_back(22, c.program_dict, c.program);
    }
    const Rendered r = render(dir, p);
    expect_text_row(r, c.name);
    EXPECT_EQ(r.run.err.find("warning"), std::string::npos) << c.name << r.run.err;
  }
}

// An embedded Type 1 program whose own Encoding names, beside the glyphs
// StandardEncoding leaves out (emdash at 0x8A, fi at 0x8C), another glyph
// than StandardEncoding at 0x42 (C), and nothing at 0x41. A nonsymbolic
// font without /Encoding shows the program's glyphs, StandardEncoding's
// only where the program names none: the page is the one drawn through an
// explicit /Encoding of those names.
TEST(PdfTextPng, EmbeddedType1WithoutEncodingShowsItsOwn) {
  const PngDir dir("pdf_text_builtin_encoding");
  std::string program = file_bytes(std::string(VORN_URW_T1_DIR) + "/NimbusRoman-Regular.t1");
  const std::string standard = "/Encoding StandardEncoding def";
  const std::size_t at = program.find(standard);
  ASSERT_NE(at, std::string::npos);
  program.replace(at, standard.size(),
                  "/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\ndup 66 /C put\n"
                  "dup 138 /emdash put\ndup 140 /fi put\nreadonly def");
  const auto page = [&](const std::string& encoding) {
    return TextPage{"BT /F1 48 Tf 100 600 Td <41428A8C> Tj ET",
                    "/F1 20 0 R",
                    {{20, "<< /Type /Font /Subtype /Type1 /BaseFont /NimbusRoman-Regular " + encoding +
                              "/FontDescriptor 21 0 R >>"},
                     {21, kDescriptor + " /FontFile 22 0 R >>"}},
                    {{22, "", program}}};
  };
  const Rendered own = render(dir, page(""));
  const Rendered named =
      render(dir, page("/Encoding << /BaseEncoding /StandardEncoding /Differences [66 /C 138 /emdash 140 /fi] >> "));
  EXPECT_TRUE(own.pic.rgba == named.pic.rgba) << "the page differs from the named one\n" << own.run.err;
  EXPECT_EQ(own.run.err.find("warning"), std::string::npos) << own.run.err;
  // A (722), C (667), the em dash (1000) at 0.22 to 0.26 em, fi (556).
  EXPECT_GT(ink(own.pic, 100, 600, 130, 630), 100) << "A";
  EXPECT_GT(ink(own.pic, 136, 600, 165, 630), 100) << "C";
  EXPECT_GT(ink(own.pic, 170, 611, 212, 612), 35) << "the em dash";
  EXPECT_EQ(ink(own.pic, 170, 600, 212, 609), 0) << "the em dash";
  EXPECT_GT(ink(own.pic, 216, 600, 240, 630), 50) << "fi";
  EXPECT_EQ(ink(own.pic, 243, 0, 612, 792), 0);
}

// A font that is not embedded and whose name says nothing of its look is
// drawn with the built-in face its descriptor describes: serif or not, or
// of fixed pitch, by its flags; italic by its flag or its ItalicAngle; bold
// by force-bold, FontWeight or, without one, StemV. Each page is the one
// the named standard font gives.
TEST(PdfTextPng, SubstituteStyleFromTheDescriptor) {
  const PngDir dir("pdf_text_substitute_style");
  const auto page = [](const std::string& base, const std::string& descriptor) {
    TextPage p{"BT /F1 48 Tf 100 600 Td (Hamburg) Tj ET",
               "/F1 20 0 R",
               {{20, "<< /Type /Font /Subtype /Type1 /BaseFont /" + base + " /Encoding /WinAnsiEncoding" +
                         (descriptor.empty() ? "" : " /FontDescriptor 21 0 R") + " >>"}},
               {}};
    if (!descriptor.empty())
      p.objects.emplace_back(21, "<< /Type /FontDescriptor /FontName /" + base + " " + descriptor +
                                     " /FontBBox [-200 -300 1000 900] /Ascent 700 /Descent -200 /CapHeight 650 >>");
    return p;
  };
  const struct {
    const char* descriptor;
    const char* standard;
  } cases[] = {
      {"/Flags 98 /ItalicAngle -21 /StemV 56", "Times-Italic"},
      {"/Flags 34 /ItalicAngle -12 /StemV 56", "Times-Italic"},
      {"/Flags 34 /ItalicAngle 0 /StemV 56", "Times-Roman"},
      {"/Flags 34 /ItalicAngle 0 /FontWeight 700 /StemV 56", "Times-Bold"},
      {"/Flags 32 /ItalicAngle -12 /StemV 140", "Helvetica-BoldOblique"},
      {"/Flags 262176 /ItalicAngle 0", "Helvetica-Bold"},
      {"/Flags 33 /ItalicAngle 0 /StemV 56", "Courier"},
  };
  for (const auto& c : cases) {
    const Rendered drawn = render(dir, page("VornPlainFace", c.descriptor));
    const Rendered standard = render(dir, page(c.standard, ""));
    EXPECT_GT(ink(drawn.pic, 100, 590, 400, 640), 800) << c.descriptor << "\n" << drawn.run.err;
    EXPECT_TRUE(drawn.pic.rgba == standard.pic.rgba) << c.descriptor << " is not drawn as " << c.standard;
  }
}

// A font that is not embedded, named by the FontName URW's earlier releases
// gave one of the built-in faces, is drawn in that face, as the standard
// name of the face draws; the converted file keeps the font under its name,
// and vorn draws that file alike.
TEST(PdfTextPng, EarlierUrwNamesDrawTheirFaces) {
  const PngDir dir("pdf_text_earlier_urw_names");
  const auto page = [](const std::string& base) {
    return TextPage{"BT /F1 36 Tf 72 600 Td (Hamburg Quiz) Tj ET",
                    "/F1 20 0 R",
                    {{20, "<< /Type /Font /Subtype /Type1 /BaseFont /" + base + " /Encoding /WinAnsiEncoding >>"}},
                    {}};
  };
  // Drawn without the stored references: the standard name's page is the
  // reference here.
  const auto draw = [&](const std::string& pdf) {
    std::filesystem::remove(dir.path + "/" + pdf.substr(0, pdf.size() - 4) + ".png");
    const auto run = run_vorn({"--device", "png", "--dpi", "72", pdf}, "", dir.path);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    auto pic = read_png(dir.path + "/" + pdf.substr(0, pdf.size() - 4) + ".png");
    EXPECT_TRUE(pic.has_value()) << pdf << run.err;
    return pic ? *pic : PngPicture{};
  };
  const struct {
    const char* earlier;
    const char* standard;
  } cases[] = {
      {"URWPalladioL-Roma", "Palatino-Roman"},
      {"NimbusRomNo9L-Regu", "Times-Roman"},
      {"NimbusMonL-Bold", "Courier-Bold"},
      {"CenturySchL-Ital", "NewCenturySchlbk-Italic"},
      {"URWBookmanL-DemiBold", "Bookman-Demi"},
      {"URWGothicL-BookObli", "AvantGarde-BookOblique"},
      {"URWChanceryL-MediItal", "ZapfChancery-MediumItalic"},
      {"NimbusSanL-BoldCond", "Helvetica-Narrow-Bold"},
      {"ABCDEF+NimbusSanL-ReguItal", "Helvetica-Oblique"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.earlier);
    vorn_test::write_file(dir.path + "/earlier.pdf", pdf_of(page(c.earlier)));
    vorn_test::write_file(dir.path + "/standard.pdf", pdf_of(page(c.standard)));
    const PngPicture earlier = draw("earlier.pdf");
    const PngPicture standard = draw("standard.pdf");
    EXPECT_GT(ink(earlier, 72, 590, 400, 640), 500);
    EXPECT_TRUE(earlier.rgba == standard.rgba) << c.earlier << " is not drawn as " << c.standard;
  }
  // The converted file names the font as the input did.
  vorn_test::write_file(dir.path + "/earlier.pdf", pdf_of(page("URWPalladioL-Roma")));
  const auto run = run_vorn({"--device", "pdf", "earlier.pdf"}, "", dir.path);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto listing = pdf_checkers::run_tool("pdffonts", {"earlier.pdf.pdf"}, dir.path);
  ASSERT_EQ(listing.exit_code, 0) << listing.err;
  const auto rows = pdf_checkers::font_rows(listing.out);
  ASSERT_EQ(rows.size(), 1u) << listing.out;
  EXPECT_EQ(rows[0].name, "URWPalladioL-Roma");
  EXPECT_EQ(rows[0].type, "Type 1");
  std::filesystem::rename(dir.path + "/earlier.pdf.pdf", dir.path + "/converted.pdf");
  vorn_test::write_file(dir.path + "/standard.pdf", pdf_of(page("Palatino-Roman")));
  EXPECT_TRUE(draw("converted.pdf").rgba == draw("standard.pdf").rgba);
}

// A Type 3 font whose glyph "a" is a filled square of 0.5 em.
TextPage type3_page(const std::string& content) {
  return TextPage{content,
                  "/F1 20 0 R",
                  {{20, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
                        "/CharProcs << /a 21 0 R >> /Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 "
                        "/Widths [1000] >>"}},
                  {{21, "", "1000 0 0 0 500 500 d1 0 0 500 500 re f"}}};
}

TEST(PdfTextPng, Type3ProceduresAndInvisibleAdvance) {
  const PngDir dir("pdf_text_type3");
  // Two squares of 20 points, 40 apart.
  Rendered r = render(dir, type3_page("BT /F1 40 Tf 100 600 Td (aa) Tj ET"));
  EXPECT_GT(ink(r.pic, 102, 602, 118, 618), 200) << r.run.err;
  EXPECT_GT(ink(r.pic, 142, 602, 158, 618), 200);
  EXPECT_EQ(ink(r.pic, 122, 600, 138, 640), 0);
  EXPECT_EQ(ink(r.pic, 162, 500, 612, 792), 0);
  // Mode 3 runs no procedure and still advances: the visible square is the third.
  r = render(dir, type3_page("BT /F1 40 Tf 100 600 Td 3 Tr (aa) Tj 0 Tr (a) Tj ET"));
  EXPECT_EQ(ink(r.pic, 100, 600, 180, 640), 0);
  EXPECT_GT(ink(r.pic, 182, 602, 198, 618), 200);
}

// An uncoloured Type 3 glyph that puts a luminosity soft mask of 0.6 gray
// in force with gs: each of three squares shows the text's red at 60 %
// opacity, and what the page paints after the text is not masked. The mask
// outlived its glyph, so that only the last glyph showed (twice masked),
// and the glyph's skipped colour operators left the group painting in the
// text's red.
TEST(PdfTextPng, Type3GlyphSoftMaskEndsWithItsGlyph) {
  const PngDir dir("pdf_text_type3_mask");
  const TextPage page{
      "1 0 0 rg BT /F1 40 Tf 100 600 Td (aaa) Tj ET 0 0 1 rg 300 600 20 20 re f",
      "/F1 20 0 R",
      {{20, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
            "/CharProcs << /a 21 0 R >> /Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 "
            "/Widths [1000] /Resources << /ExtGState << /G1 22 0 R >> >> >>"},
       {22, "<< /Type /ExtGState /SMask << /Type /Mask /S /Luminosity /G 23 0 R >> >>"}},
      {{21, "", "1000 0 0 0 500 500 d1 /G1 gs 0 0 500 500 re f"},
       {23, "/Type /XObject /Subtype /Form /BBox [0 0 500 500] /Group << /S /Transparency /CS /DeviceGray >>",
        "0.6 g 0 0 500 500 re f"}}};
  const Rendered r = render(dir, page);
  for (int x : {110, 150, 190}) {
    const auto shown = png_e2e::over_white(png_px(r.pic, std::uint32_t(x), 792 - 610));
    EXPECT_EQ(shown.r, 255) << x << ": " << shown;
    EXPECT_NEAR(shown.g, 102, 3) << x << ": " << shown;
    EXPECT_NEAR(shown.b, 102, 3) << x << ": " << shown;
  }
  EXPECT_EQ(png_px(r.pic, 310, 792 - 610), (png_e2e::Px{0, 0, 255, 255}));
}

// A Type 0 font over DejaVuSans as an Identity CIDFontType2.
TextPage cid_page(const std::string& content, const std::string& encoding) {
  return TextPage{content,
                  "/F1 20 0 R",
                  {{20, "<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSans /Encoding /" + encoding +
                            " /DescendantFonts [23 0 R] >>"},
                   {23, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSans /CIDSystemInfo << /Registry "
                        "(Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 21 0 R /CIDToGIDMap /Identity "
                        "/DW 1000 >>"},
                   {21, kDescriptor + " /FontFile2 22 0 R >>"}},
                  {{22, "", file_bytes(kDejaVu)}}};
}

TEST(PdfTextPng, IdentityCidFontsHorizontalAndVertical) {
  const PngDir dir("pdf_text_cid");
  // GID 43 is "H" in DejaVuSans; DW 1000 puts the glyphs 48 points apart.
  Rendered r = render(dir, cid_page("BT /F1 48 Tf 100 600 Td <002B002B> Tj ET", "Identity-H"));
  EXPECT_GT(ink(r.pic, 100, 600, 140, 640), 200) << r.run.err;
  EXPECT_GT(ink(r.pic, 148, 600, 188, 640), 200);
  EXPECT_EQ(ink(r.pic, 200, 0, 612, 792), 0);
  EXPECT_EQ(ink(r.pic, 0, 0, 612, 590), 0);
  // Vertical: the second glyph lies one em (DW2 -1000) below the first,
  // both shifted left by half the width (vx = 500) and down by vy = 880.
  r = render(dir, cid_page("BT /F1 48 Tf 300 600 Td <002B002B> Tj ET", "Identity-V"));
  EXPECT_GT(ink(r.pic, 276, 558, 316, 600), 200) << r.run.err;
  EXPECT_GT(ink(r.pic, 276, 510, 316, 552), 200);
  EXPECT_EQ(ink(r.pic, 330, 0, 612, 792), 0);
  EXPECT_EQ(ink(r.pic, 0, 602, 612, 792), 0);
  // An embedded program without a glyph for any CID of W is a placeholder:
  // the installed font of the name draws instead.
  TextPage stub = cid_page("BT /F1 48 Tf 100 600 Td <002B> Tj ET", "Identity-H");
  stub.objects[1].second.replace(stub.objects[1].second.find("/DW 1000"), 8, "/DW 1000 /W [43 [722]]");
  std::get<2>(stub.streams[0]) = std::string("\0\1\0\0\0\0\0\0\0\0\0\0", 12);
  r = render(dir, stub);
  EXPECT_GT(ink(r.pic, 100, 600, 140, 640), 200) << r.run.err;
}

// As PostScript text does, PDF text has its upright baselines on the
// nearest whole device pixel (an embedded font's glyphs, cached, and those of its
// substitute, too large for the cache, and text filled and stroked, its
// outline stroked where its fill went); rotated and tiny text keeps the
// quarter pixels of its origins.
TEST(PdfTextPng, UprightBaselinesLieOnTheNearestWholePixel) {
  const PngDir dir("pdf_text_baselines");
  std::string content = "BT /F1 12 Tf ";
  for (const auto& [k, y] : {std::pair{0, 700.0}, {1, 700.25}, {2, 699.75}, {3, 700.5}, {4, 699.5}})
    content += "1 0 0 1 " + std::to_string(50 + 100 * k) + " " + std::to_string(y) + " Tm (Hag) Tj ";
  content += "/F2 200 Tf 1 0 0 1 50 450 Tm (l) Tj 1 0 0 1 150 449.625 Tm (l) Tj /F1 12 Tf ";
  for (const auto& [x, y] : {std::pair{100, 250.0}, {200, 249.5}, {300, 249.0}})
    content += "0.866 0.5 -0.5 0.866 " + std::to_string(x) + " " + std::to_string(y) + " Tm (Hag) Tj ";
  content += "/F1 5 Tf 1 0 0 1 50 100 Tm (Hag) Tj 1 0 0 1 100 99.5 Tm (Hag) Tj ";
  content += "/F1 7 Tf 1 0 0 1 150 100 Tm (Hag) Tj 1 0 0 1 200 99.625 Tm (Hag) Tj ";
  content += "/F1 12 Tf 2 Tr 0.6 w 1 0 0 1 50 300 Tm (Hag) Tj 1 0 0 1 150 300.375 Tm (Hag) Tj 0 Tr ET";
  const Rendered r = render(
      dir, TextPage{content, "/F1 20 0 R /F2 30 0 R",
                    {{20, "<< /Type /Font /Subtype /Type1 /BaseFont /NimbusSans /FontDescriptor 21 0 R >>"},
                     {21, "<< /Type /FontDescriptor /FontName /NimbusSans /Flags 32 /FontBBox [0 -200 1000 900] "
                          "/ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 /FontFile 22 0 R >>"},
                     {30, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}},
                    {{22, "", file_bytes(kNimbusT1)}}});
  const auto word = [&](std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t up) {
    return png_e2e::png_alpha_box(r.pic, x - 2, y - up, width, up + 6);
  };
  const auto inked = [](const std::vector<std::uint8_t>& alpha) {
    std::size_t n = 0;
    for (const std::uint8_t a : alpha) n += a > 0;
    return n;
  };
  const auto first = word(50, 92, 30, 14);
  EXPECT_GT(inked(first), 50u) << r.run.err;
  for (const std::uint32_t x : {150u, 250u, 350u}) EXPECT_EQ(word(x, 92, 30, 14), first) << "the word at " << x;
  EXPECT_EQ(word(450, 93, 30, 14), first) << "half a pixel below";
  const auto large = word(50, 342, 40, 150);
  EXPECT_GT(inked(large), 1000u);
  EXPECT_EQ(word(150, 342, 40, 150), large);
  const auto rotated = word(100, 542, 40, 30);
  EXPECT_GT(inked(rotated), 50u);
  EXPECT_NE(word(200, 542, 40, 30), rotated);
  EXPECT_EQ(word(300, 543, 40, 30), rotated);
  const auto small = word(50, 692, 16, 6);
  EXPECT_GT(inked(small), 10u);
  EXPECT_NE(word(100, 692, 16, 6), small);
  const auto seven = word(150, 692, 20, 8);
  EXPECT_EQ(word(200, 692, 20, 8), seven);
  const auto stroked = word(50, 492, 30, 14);
  EXPECT_GT(inked(stroked), inked(first));
  EXPECT_EQ(word(150, 492, 30, 14), stroked);
}

// The PDF road places glyphs as the PostScript road does: lines of Times,
// Helvetica and Courier raised by every eighth of a pixel end solid on the
// pixel edge nearest their baseline, with no ink below it; so do lines
// turned a quarter, on the nearest column.
TEST(PdfTextPng, BaselinesAtEveryEighthOfAPixelLieOnTheNearestEdge) {
  const PngDir dir("pdf_text_baseline_eighths");
  std::string content = "BT ";
  for (int f = 0; f < 3; ++f) {
    content += "/F" + std::to_string(f + 1) + " 12 Tf ";
    for (int k = 0; k < 8; ++k)
      content += "1 0 0 1 " + std::to_string(40 + 70 * k) + " " + std::to_string(700 - 60 * f + k / 8.0) +
                 " Tm (HHH) Tj ";
  }
  content += "/F2 12 Tf ";
  for (int k = 0; k < 8; ++k) content += "0 1 -1 0 " + std::to_string(60 + 40 * k + k / 8.0) + " 300 Tm (HHH) Tj ";
  content += "ET";
  const Rendered r = render(dir, TextPage{content, "/F1 20 0 R /F2 21 0 R /F3 22 0 R",
                                          {{20, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>"},
                                           {21, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
                                           {22, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"}},
                                          {}});
  png_e2e::expect_runs_on_their_nearest_edges(r.pic);
}

TEST(PdfTextPng, RenderModesAndTheTextClip) {
  const PngDir dir("pdf_text_modes");
  const std::string font = "/F1 20 0 R";
  const std::vector<std::pair<std::uint32_t, std::string>> helv = {
      {20, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}};
  auto page = [&](const std::string& c) { return TextPage{c, font, helv, {}}; };
  // Modes 0 to 7 each over one "H" a row; the clip modes then paint red.
  std::string content = "1 0 0 RG 1 0 0 rg 2 w ";
  for (int m = 0; m < 8; ++m)
    content += "q BT /F1 60 Tf " + std::to_string(m) + " Tr 50 " + std::to_string(700 - 90 * m) +
               " Td (H) Tj ET 0 0 1 rg 40 " + std::to_string(690 - 90 * m) + " 100 80 re f Q ";
  const Rendered r = render(dir, page(content));
  for (int m = 0; m < 8; ++m) {
    const int y = 700 - 90 * m;
    // The blue box is drawn after the text: over all of it without a
    // clip, through the glyph's outline alone with one.
    int blue = 0;
    for (int yy = 792 - (y + 45); yy < 792 - y; ++yy)
      for (int xx = 40; xx < 140; ++xx) {
        const auto p = png_px(r.pic, static_cast<std::uint32_t>(xx), static_cast<std::uint32_t>(yy));
        if (p.b > 200 && p.r < 60) ++blue;
      }
    if (m & 4) {
      EXPECT_GT(blue, 100) << "mode " << m;
      EXPECT_LT(blue, 2500) << "mode " << m;
    } else {
      EXPECT_GT(blue, 4000) << "mode " << m;
    }
  }
  // Without the blue box: modes 0 to 2 and 4 to 6 paint red, 3 and 7 nothing.
  std::string bare = "1 0 0 RG 1 0 0 rg 2 w ";
  for (int m = 0; m < 8; ++m)
    bare += "q BT /F1 60 Tf " + std::to_string(m) + " Tr 50 " + std::to_string(700 - 90 * m) + " Td (H) Tj ET Q ";
  const Rendered b = render(dir, page(bare));
  for (int m = 0; m < 8; ++m) {
    const int y = 700 - 90 * m;
    if ((m & 3) == 3) EXPECT_EQ(red(b.pic, 40, y - 10, 140, y + 70), 0) << "mode " << m;
    else EXPECT_GT(red(b.pic, 40, y - 10, 140, y + 70), 150) << "mode " << m;
  }
  // Mode 1 strokes: the outline of a thick stem, its inside not painted.
  const Rendered s = render(dir, page("BT /F1 200 Tf 1 Tr 2 w 100 400 Td (l) Tj ET"));
  EXPECT_GT(ink(s.pic, 100, 400, 150, 540), 100);
  EXPECT_EQ(ink(s.pic, 120, 450, 124, 500), 0);
  // Mode 3 paints nothing.
  const Rendered n = render(dir, page("BT /F1 60 Tf 3 Tr 100 600 Td (HHH) Tj ET"));
  EXPECT_EQ(ink(n.pic, 0, 0, 612, 792), 0);
}

TEST(PdfTextPng, PositioningOperators) {
  const PngDir dir("pdf_text_position");
  const std::vector<std::pair<std::uint32_t, std::string>> t3 = type3_page("").objects;
  const auto streams = type3_page("").streams;
  struct Case {
    const char* what;
    std::string content;
    int square_x;  // where the last square begins
  };
  // Squares of 20 points at size 40, each advancing 40.
  const std::vector<Case> cases = {
      {"TJ number moves back", "BT /F1 40 Tf 100 600 Td [(a) -500 (a)] TJ ET", 160},
      {"Tw applies to code 32 only", "BT /F1 40 Tf 100 600 Td 30 Tw (a) Tj ( ) Tj 0 Tw (a) Tj ET", 170},
      {"Tc applies to every glyph", "BT /F1 40 Tf 100 600 Td 10 Tc (aa) Tj ET", 150},
      {"Tz scales the advance", "BT /F1 40 Tf 50 Tz 100 600 Td (aa) Tj ET", 120},
      {"Tf with a name for size gives 12", "BT /F1 /F1 Tf 100 600 Td (aaa) Tj ET", 124},
      {"T* after TD", "BT /F1 40 Tf 100 650 TD 0 -50 TD T* (a) Tj ET", 100},
  };
  for (const Case& c : cases) {
    const Rendered r = render(dir, TextPage{c.content, "/F1 20 0 R", t3, streams});
    EXPECT_GT(ink(r.pic, c.square_x + 2, 0, c.square_x + 6, 792), 10) << c.what << r.run.err;
    EXPECT_EQ(ink(r.pic, c.square_x + 26, 0, 612, 792), 0) << c.what;
  }
}

TEST(PdfTextPng, FontWarningsOncePerMessage) {
  const PngDir dir("pdf_text_warn");
  // A broken font twice under one name, and once under another: two lines,
  // the glyphs still drawn in the fallback font.
  TextPage p{"BT /F1 48 Tf 100 600 Td (HH) Tj /F1 48 Tf (H) Tj /F2 48 Tf (H) Tj ET",
             "/F1 20 0 R /F2 20 0 R",
             {{20, "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H >>"}},
             {}};
  const Rendered r = render(dir, p);
  const std::string line1 = "warning: font /F1: Type0 font missing DescendantFonts\n";
  const std::string line2 = "warning: font /F2: Type0 font missing DescendantFonts\n";
  EXPECT_NE(r.run.err.find(line1), std::string::npos) << r.run.err;
  EXPECT_EQ(r.run.err.find(line1), r.run.err.rfind(line1)) << r.run.err;
  EXPECT_NE(r.run.err.find(line2), std::string::npos) << r.run.err;
  EXPECT_GT(ink(r.pic, 100, 600, 220, 640), 800);
}

// A font set by an ExtGState that cannot be had is stood in for as one set
// by Tf is: the glyphs drawn in the fallback font, the warning told once.
TEST(PdfTextPng, AnExtGStatesFontThatCannotBeHadIsStoodIn) {
  const PngDir dir("pdf_text_gs_stand_in");
  const struct {
    const char* what;
    std::string font;
    std::string message;
  } fonts[] = {
      {"a composite font without its CIDFont", "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H >>",
       "Type0 font missing DescendantFonts"},
      {"a Type 3 font without glyph procedures",
       "<< /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000] "
       "/Encoding << /Differences [72 /H] >> >>",
       "Type3 font missing CharProcs"},
  };
  const struct {
    const char* what;
    std::string content, ext_gstates, shown;
  } roads[] = {
      {"Tf", "BT /F1 48 Tf 100 600 Td (HH) Tj /F1 48 Tf (HH) Tj ET", "", "font /F1"},
      {"gs by reference", "/G1 gs BT 100 600 Td (HH) Tj /G1 gs (HH) Tj ET", "/G1 << /Font [20 0 R 48] >>",
       "ExtGState Font"},
      {"gs after another font", "BT /F2 10 Tf /G1 gs 100 600 Td (HH) Tj /G1 gs (HH) Tj ET",
       "/G1 << /Font [20 0 R 48] >>", "ExtGState Font"},
  };
  for (const auto& f : fonts) {
    std::optional<PngPicture> by_tf;
    for (const auto& road : roads) {
      SCOPED_TRACE(std::string(f.what) + " set by " + road.what);
      TextPage page{road.content, "/F1 20 0 R /F2 30 0 R",
                    {{20, f.font}, {30, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>"}}, {},
                    road.ext_gstates};
      const Rendered r = render(dir, page);
      const std::string line = "warning: " + road.shown + ": " + f.message + "\n";
      EXPECT_NE(r.run.err.find(line), std::string::npos) << r.run.err;
      EXPECT_EQ(r.run.err.find(line), r.run.err.rfind(line)) << r.run.err;
      expect_text_row(r, road.what);
      if (!by_tf) by_tf = r.pic;
      else EXPECT_TRUE(r.pic.rgba == by_tf->rgba) << "not drawn as the font Tf sets";
    }
  }
}

// The font an ExtGState sets is part of the state: after its Q the text is
// drawn in the font Tf set before, not in the one the state set.
TEST(PdfTextPng, AnExtGStatesFontEndsWithItsState) {
  const PngDir dir("pdf_text_gs_font_state");
  const std::vector<std::pair<std::uint32_t, std::string>> fonts = {
      {20, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
      {30, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"}};
  const Rendered plain = render(dir, TextPage{"BT /F1 48 Tf 100 600 Td (HHHH) Tj ET", "/F1 20 0 R", fonts, {}});
  expect_text_row(plain, "set by Tf");
  const Rendered after_state =
      render(dir, TextPage{"BT /F1 48 Tf ET q /G1 gs Q BT 100 600 Td (HHHH) Tj ET", "/F1 20 0 R", fonts, {},
                           "/G1 << /Font [30 0 R 24] >>"});
  EXPECT_TRUE(after_state.pic.rgba == plain.pic.rgba) << "not drawn in the font Tf set";
}

// Font dictionaries written directly, which have no object number, each
// draw their own glyphs: two ExtGState fonts of one page, and a font of a
// Type 3 glyph's resources beside the page's font of the same name. Every
// font is a Type 3 font whose glyph `a` fills a box of its own: a square
// (1000 x 1000 units) or a bar (1000 x 200).
TEST(PdfTextPng, DirectFontDictionariesDrawTheirOwnGlyphs) {
  const PngDir dir("pdf_text_direct_fonts");
  const auto type3 = [](std::uint32_t proc, const std::string& more = "") {
    return "<< /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000] "
           "/FirstChar 97 /LastChar 98 /Widths [1000 1000] /Encoding << /Differences [97 /a /b] >> "
           "/CharProcs << /a " +
           std::to_string(proc) + " 0 R /b " + std::to_string(proc) + " 0 R >> " + more + ">>";
  };
  const std::string square = type3(40), bar = type3(41);
  const std::vector<std::tuple<std::uint32_t, std::string, std::string>> procs = {
      {40, "", "1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f"},
      {41, "", "1000 0 0 0 1000 1000 d1 0 0 1000 200 re f"},
      // Its one glyph shows `a` of the font /F1 of its own resources.
      {42, "", "1000 0 0 0 1000 1000 d1 BT /F1 1000 Tf (a) Tj ET"}};
  const std::pair<std::uint32_t, std::string> shows_its_f1 = {
      30, "<< /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000] "
          "/FirstChar 98 /LastChar 98 /Widths [1000] /Encoding << /Differences [98 /b] >> /CharProcs << /b 42 0 R >> "
          "/Resources << /Font << /F1 " + bar + " >> >> >>"};
  const struct {
    const char* what;
    TextPage page;
    bool left_square, right_square;
  } cases[] = {
      {"two states' fonts",
       {"/G1 gs BT 100 600 Td (a) Tj ET /G2 gs BT 300 600 Td (a) Tj ET", "", {}, procs,
        "/G1 << /Font [" + square + " 100] >> /G2 << /Font [" + bar + " 100] >>"},
       true, false},
      {"two states' fonts, the bar first",
       {"/G2 gs BT 100 600 Td (a) Tj ET /G1 gs BT 300 600 Td (a) Tj ET", "", {}, procs,
        "/G1 << /Font [" + square + " 100] >> /G2 << /Font [" + bar + " 100] >>"},
       false, true},
      {"one font set by two states",
       {"/G1 gs BT 100 600 Td (a) Tj ET /G2 gs BT 300 600 Td (a) Tj ET", "", {}, procs,
        "/G1 << /Font [" + square + " 100] >> /G2 << /Font [" + square + " 100] >>"},
       true, true},
      {"a glyph's /F1 before the page's",
       {"BT /T 100 Tf 100 600 Td (b) Tj ET BT /F1 100 Tf 300 600 Td (a) Tj ET", "/F1 " + square + " /T 30 0 R",
        {shows_its_f1}, procs},
       false, true},
      {"the page's /F1 before a glyph's",
       {"BT /F1 100 Tf 300 600 Td (a) Tj ET BT /T 100 Tf 100 600 Td (b) Tj ET", "/F1 " + square + " /T 30 0 R",
        {shows_its_f1}, procs},
       false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Rendered r = render(dir, c.page);
    EXPECT_EQ(r.run.err.find("warning"), std::string::npos) << r.run.err;
    // Each glyph fills the bottom fifth of its box, a square the rest too.
    for (const auto& [x, square_there] : {std::pair{100, c.left_square}, std::pair{300, c.right_square}}) {
      EXPECT_GT(ink(r.pic, x + 5, 605, x + 95, 615), 800) << "at " << x;
      if (square_there) EXPECT_GT(ink(r.pic, x + 5, 630, x + 95, 695), 5000) << "at " << x;
      else EXPECT_EQ(ink(r.pic, x + 5, 625, x + 95, 700), 0) << "at " << x;
    }
  }
}

// A non-embedded CIDFontType0 over UniJIS-UCS2-H: the ASCII codes of the
// CMap (or of the UCS-2 fallback) reach the substitute's glyphs.
TextPage ucs2_page(const std::string& cmap) {
  return TextPage{"BT /F1 48 Tf 100 600 Td <00480048> Tj ET",
                  "/F1 20 0 R",
                  {{20, "<< /Type /Font /Subtype /Type0 /BaseFont /VornNoSuchMincho /Encoding /" + cmap +
                            " /DescendantFonts [23 0 R] >>"},
                   {23, "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /VornNoSuchMincho /CIDSystemInfo << "
                        "/Registry (Adobe) /Ordering (Japan1) /Supplement 2 >> /FontDescriptor 21 0 R >>"},
                   {21, kDescriptor + " >>"}},
                  {}};
}

TEST(PdfTextPng, PredefinedCMapFoundAndMissing) {
  const PngDir dir("pdf_text_cmap");
  const std::string warning = "warning: predefined CMap '";
  // With the installed CMap data: no CMap warning.
  Rendered r = render(dir, ucs2_page("UniJIS-UCS2-H"));
  EXPECT_EQ(r.run.err.find(warning), std::string::npos) << r.run.err;
  EXPECT_GT(ink(r.pic, 100, 600, 200, 640), 400) << r.run.err;
  // A CMap found nowhere: one warning for the one resolution of the page,
  // the identity map, and the UCS-2 fallback for the ASCII codes.
  r = render(dir, ucs2_page("VornMissing-UCS2-H"));
  const std::string line =
      "warning: predefined CMap 'VornMissing-UCS2-H' not found; set VORN_CMAP_DIR or install poppler-data for CJK "
      "support\n";
  EXPECT_NE(r.run.err.find(line), std::string::npos) << r.run.err;
  EXPECT_EQ(r.run.err.find(line), r.run.err.rfind(line)) << r.run.err;
  EXPECT_GT(ink(r.pic, 100, 600, 200, 640), 400);
}

}  // namespace pdf_text_pages
}  // namespace
