// Annotations on PDF pages to PNG through the executable: appearance
// streams fitted to their rectangles (also under a turning matrix), the
// state an /AS names, hidden ones, the appearances made for annotations
// without one, appearance streams of an encrypted file, and appearances
// drawn in a state of their own whatever the page's content left set.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "e2e/pdf_checkers.h"
#include "e2e/png_e2e_util.h"
#include "e2e/run_vorn.h"
#include "pdf_reader/pdf_encryptor.h"
#include "pdf_reader/pdf_fixture.h"

namespace {
namespace annotation_pages {

using png_e2e::png_px;
using png_e2e::PngDir;
using png_e2e::Px;
using vorn_test::PdfFixture;

struct Stream {
  std::uint32_t num;
  std::string dict;
  std::string data;
};

// One Letter page: the content, the annotations (objects 100 on, in
// /Annots order) and the streams they name.
std::string annotated_pdf(const std::string& content, const std::vector<std::string>& annots,
                          const std::vector<Stream>& streams, const vorn_test::PdfEncryptor* enc = nullptr,
                          const std::string& page_extra = "") {
  PdfFixture f;
  f.header("1.7");
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  std::string refs;
  for (std::size_t i = 0; i < annots.size(); ++i) refs += std::to_string(100 + i) + " 0 R ";
  f.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Annots [" + refs + "] " +
                    page_extra + " >>");
  f.stream(4, "", enc ? enc->stream(4, content) : content);
  for (std::size_t i = 0; i < annots.size(); ++i)
    f.object(static_cast<std::uint32_t>(100 + i), "<< /Type /Annot " + annots[i] + " >>");
  for (const Stream& s : streams) f.stream(s.num, s.dict, enc ? enc->stream(s.num, s.data) : s.data);
  std::string trailer = "/Size 301 /Root 1 0 R";
  if (enc) {
    f.object(300, enc->dict());
    trailer += " /Encrypt 300 0 R " + enc->id_entry();
  }
  const auto x = f.classic_xref({{0, 301}}, trailer);
  f.startxref(x);
  return f.bytes;
}

// The page at 72 dpi, read back; (x, y) in the page's user space.
struct Page {
  render_test::PngPicture pic;
  Px at(double x, double y) const {
    return png_px(pic, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(792 - y));
  }
};

Page render(const PngDir& d, const std::string& name, const std::string& bytes,
            std::vector<std::string> extra_args = {}) {
  d.add(name + ".pdf", bytes);
  auto pic = png_e2e::render_pdf(d, name, extra_args).pic;
  if (pic) png_e2e::expect_reference(*pic);
  return Page{pic ? std::move(*pic) : render_test::PngPicture{}};
}

const Px kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kBlack{0, 0, 0, 255};
// Nothing painted: the renderer's transparent white.
const Px kNothing{255, 255, 255, 0};

using png_e2e::nearly_equal;

const std::vector<Stream> kAppearances{
    {200, "/BBox [0 0 10 10]", "1 0 0 rg 0 0 10 10 re f"},
    // Only the half of the box below y 5, which the matrix turns to the
    // right-hand half of the rectangle.
    {201, "/BBox [0 0 20 10] /Matrix [0 1 -1 0 0 0]", "0 0 1 rg 0 0 20 5 re f"},
    {202, "/BBox [0 0 1 1]", "0 1 0 rg 0 0 1 1 re f"},
    {203, "/BBox [0 0 1 1]", "0 0 1 rg 0 0 1 1 re f"},
    // Leaves a clip, a colour and an unbalanced q behind.
    {204, "/BBox [0 0 10 10]", "q 0 0 5 5 re W n 0 1 0 rg 0 0 10 10 re f q 0 0 1 rg"},
    // Draws a form of its own resources.
    {205, "/BBox [0 0 10 10] /Resources << /XObject << /Fm 206 0 R >> >>", "/Fm Do"},
    {206, "/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 1 0 rg 0 0 10 10 re f"},
};

TEST(AnnotationPng, AppearanceStreamsStatesAndHiddenOnes) {
  PngDir d("annotpng_ap");
  const std::string states = "/AP << /N << /Off 202 0 R /On 203 0 R >> >>";
  const auto page = render(d, "ap",
                           annotated_pdf("", {
                                                 "/Subtype /Stamp /Rect [100 100 120 110] /AP << /N 200 0 R >>",
                                                 "/Subtype /Stamp /Rect [200 220 210 200] /AP << /N 201 0 R >>",
                                                 "/Subtype /Widget /Rect [300 100 320 120] /AS /On " + states,
                                                 "/Subtype /Widget /Rect [300 200 320 220] /AS /Gone " + states,
                                                 "/Subtype /Stamp /Rect [300 300 320 320] /AS /Gone " + states,
                                                 "/Subtype /Stamp /F 2 /Rect [400 100 420 120] /AP << /N 200 0 R >>",
                                                 "/Subtype /Stamp /F 4 /Rect [400 200 420 220] /AP << /N 200 0 R >>",
                                                 "/Subtype /Stamp /Rect [500 100 510 110] /AP << /N 204 0 R >>",
                                                 "/Subtype /Stamp /Rect [500 200 520 220] /AP << /N 200 0 R >>",
                                                 "/Subtype /Stamp /Rect [100 300 120 310] /AP << /N 205 0 R >>",
                                             },
                                         kAppearances));
  struct Probe {
    double x, y;
    Px want;
    const char* what;
  };
  const Probe probes[] = {
      {101, 101, kRed, "box 10 x 10 on a rect 20 x 10: scaled 2 in x"},
      {118, 108, kRed, "box scaled to the far corner"},
      {122, 105, kNothing, "right of the rect"},
      {110, 112, kNothing, "above the rect"},
      {208, 202, kBlue, "turned box, its painted half on the right"},
      {208, 218, kBlue, "turned box, painted along the whole height"},
      {202, 210, kNothing, "turned box, unpainted half on the left"},
      {310, 110, kBlue, "widget draws the state /AS names"},
      {310, 210, kNothing, "widget whose state is missing draws nothing"},
      {310, 310, kGreen, "other annotation whose state is missing draws the first state"},
      {410, 110, kNothing, "hidden"},
      {410, 210, kRed, "print flag alone draws"},
      {502, 102, kGreen, "appearance clipped inside itself"},
      {508, 108, kNothing, "outside the appearance's own clip"},
      {518, 218, kRed, "the next annotation is not clipped by the one before"},
      {118, 308, kGreen, "a form drawn by the appearance, under its placement"},
      {122, 305, kNothing, "right of the form's annotation"},
  };
  for (const Probe& p : probes) EXPECT_EQ(page.at(p.x, p.y), p.want) << p.what;
}

TEST(AnnotationPng, GeneratedAppearances) {
  PngDir d("annotpng_gen");
  const auto page = render(
      d, "gen",
      annotated_pdf(
          // A dark backdrop under one highlight, white paper under the other.
          "0.25 g 0 500 250 100 re f 1 g 420 380 160 90 re f",
          {
              "/Subtype /Square /Rect [50 50 100 100] /IC [1 0 0] /Border [0 0 0]",
              "/Subtype /Square /Rect [150 50 200 100] /C [0 0 1] /BS << /W 4 >>",
              "/Subtype /Square /Rect [150 120 200 170] /Border [0 0 0]",
              "/Subtype /Circle /Rect [250 50 350 100] /C [0 0 1] /BS << /W 6 >>",
              "/Subtype /Line /Rect [50 190 250 210] /L [50 200 250 200] /C [0 1 0] /Border [0 0 6]",
              "/Subtype /Ink /Rect [300 190 400 210] /InkList [[300 200 400 200 999]] /C [1 0 0] /BS << /W 6 >>",
              "/Subtype /Polygon /Rect [450 150 550 250] /Vertices [450 150 550 150 500 250] /IC [1 0 0] "
              "/Border [0 0 4]",
              "/Subtype /Highlight /Rect [50 520 150 580] /QuadPoints [50 580 150 580 50 520 150 520] /C [1 1 0]",
              "/Subtype /Highlight /Rect [450 400 550 450] /QuadPoints [450 450 550 450 450 400 550 400] /C [1 1 0]",
              "/Subtype /StrikeOut /Rect [300 520 400 580] /QuadPoints [300 580 400 580 300 520 400 520] "
              "/C [1 0 0] /BS << /W 4 >>",
              "/Subtype /Underline /Rect [450 520 550 580] /QuadPoints [450 580 550 580 450 520 550 520] "
              "/C [0 0 1] /BS << /W 4 >>",
              "/Subtype /Link /Rect [0 700 612 792] /C [1 0 0]",
              "/Subtype /Square /F 2 /Rect [400 300 450 350] /IC [0 1 0]",
              "/Subtype /Square /Rect [50 300 100 350] /C [0 0 0 1] /CA 0.5 /BS << /W 4 >>",
          },
          {}));
  struct Probe {
    double x, y;
    Px want;
    const char* what;
  };
  const Probe probes[] = {
      {75, 75, kRed, "square interior"},
      {50, 75, kRed, "square without a border: no black stroke on its edge"},
      {151, 75, kBlue, "square stroke inside the rectangle's edge"},
      {149, 75, kNothing, "square stroke not outside the rectangle"},
      {175, 75, kNothing, "square without /IC is not filled"},
      {150, 145, kNothing, "square without /IC and with width 0 draws nothing"},
      {348, 75, kBlue, "circle stroke at its rightmost point"},
      {300, 98, kBlue, "circle stroke at its top"},
      {300, 75, kNothing, "circle centre"},
      {252, 52, kNothing, "circle leaves the rectangle's corner"},
      {150, 200, kGreen, "line"},
      {350, 200, kRed, "ink"},
      {500, 151, kBlack, "polygon edge"},
      {500, 180, kRed, "polygon filled with /IC"},
      {510, 230, kBlack, "polygon closed"},
      {350, 550, kRed, "strike-out through the middle"},
      {350, 575, kNothing, "strike-out only in the middle"},
      {500, 521, kBlue, "underline along p3 to p4"},
      {300, 750, kNothing, "link without appearance"},
      {425, 325, kNothing, "hidden square"},
  };
  for (const Probe& p : probes) EXPECT_EQ(page.at(p.x, p.y), p.want) << p.what;
  // A highlight multiplies: a quarter gray stays a quarter of the yellow,
  // and on white paper the mark is the yellow itself.
  EXPECT_TRUE(nearly_equal(page.at(100, 550), Px{64, 64, 0, 255}, 3))
      << page.at(100, 550).r << " " << page.at(100, 550).g << " " << page.at(100, 550).b;
  EXPECT_TRUE(nearly_equal(page.at(500, 425), Px{255, 255, 0, 255}, 1))
      << page.at(500, 425).r << " " << page.at(500, 425).g << " " << page.at(500, 425).b;
  // CMYK black at half alpha: straight black, shown over white as a half
  // gray.
  const Px half = page.at(50, 325);
  EXPECT_TRUE(nearly_equal(half, Px{0, 0, 0, 128}, 3)) << half.r << " " << half.g << " " << half.b << " " << half.a;
  EXPECT_TRUE(nearly_equal(png_e2e::over_white(half), Px{128, 128, 128, 255}, 3));
}

// Shapes without an appearance stream paint what their entries say: the
// interior colour inside polygons, squares, circles and the closed line
// endings, the border in /C (an empty /C is no border), its width and
// dashes, and /CA over the whole mark.
TEST(AnnotationPng, GeneratedInteriorsBordersAndOpacity) {
  PngDir d("annotpng_shapes");
  const auto page = render(
      d, "shapes",
      annotated_pdf(
          "",
          {
              "/Subtype /Polygon /Rect [50 50 150 150] /Vertices [50 50 150 50 100 150] /IC [1 0 0] /C [0 0 1] "
              "/CA 0.5 /BS << /W 4 >>",
              "/Subtype /PolyLine /Rect [200 50 300 150] /Vertices [200 60 300 60 300 150] /IC [1 0 0] /C [0 0 1] "
              "/BS << /W 2 >> /LE [/ClosedArrow /None]",
              "/Subtype /Square /Rect [350 50 410 100] /IC [0 0 1] /C [1 0 0] /BS << /W 6 >>",
              "/Subtype /Circle /Rect [450 50 550 100] /IC [0 1 0] /C [] /BS << /W 6 >>",
              "/Subtype /Square /Rect [350 150 410 200] /IC [] /C [0 1 0] /Border [0 0 2]",
              "/Subtype /Line /Rect [50 300 250 320] /L [50 310 250 310] /C [0 0 1] /Border [0 0 4 [10 10]]",
              "/Subtype /Ink /Rect [300 300 400 320] /InkList [[300 310 400 310]] /C [1 0 0] "
              "/BS << /W 6 /S /D /D [3 9] >> /CA 0.5",
          },
          {}));
  struct Probe {
    double x, y;
    Px want;
    const char* what;
  };
  const Px half_red{255, 0, 0, 128};
  // Blue at half over red at half.
  const Px blue_over_red{85, 0, 170, 191};
  const Probe probes[] = {
      {100, 90, half_red, "polygon interior at /CA"},
      {100, 51, blue_over_red, "polygon border over its interior, each at /CA"},
      {40, 50, kNothing, "outside the polygon"},
      {270, 100, kNothing, "a polyline is not filled"},
      {250, 60, kBlue, "polyline"},
      {205, 60, kRed, "closed arrow at the first point filled with /IC"},
      {352, 75, kRed, "square border inside the rectangle"},
      {348, 75, kNothing, "nothing outside the square's rectangle"},
      {380, 75, kBlue, "square interior"},
      {451, 75, kGreen, "circle with an empty /C: no border, the interior to the edge"},
      {460, 75, kGreen, "circle interior"},
      {380, 175, kNothing, "square with an empty /IC: not filled"},
      {351, 175, kGreen, "its border"},
      {55, 310, kBlue, "dashed line: a dash"},
      {65, 310, kNothing, "dashed line: a gap"},
      {302, 310, Px{255, 0, 0, 128}, "dashed ink at /CA: a dash"},
      {307, 310, kNothing, "dashed ink with round caps: a gap"},
  };
  for (const Probe& p : probes)
    EXPECT_TRUE(nearly_equal(page.at(p.x, p.y), p.want, 2))
        << p.what << ": " << page.at(p.x, p.y).r << " " << page.at(p.x, p.y).g << " " << page.at(p.x, p.y).b << " "
        << page.at(p.x, p.y).a;
}

// Form fields whose appearance streams leave out what they should say:
// the colour numbers of a space never set or not defined give their
// device family by their count, a pattern that cannot be found paints
// nothing, a stream without /BBox is drawn from its rectangle's corner,
// and what an appearance draws outside its box is not seen. None of them
// comes out as a black bar.
TEST(AnnotationPng, FieldAppearancesThatLeaveThingsOut) {
  PngDir d("annotpng_fields");
  struct Case {
    std::string stream_dict;
    std::string content;
    Px want;
    const char* what;
    // Entries of the widget beside its /AP.
    std::string entries = "";
  };
  const Px lavender{230, 230, 255, 255};
  const std::vector<Case> cases = {
      {"/BBox [0 0 100 20]", "0.9 0.9 1 sc 0 0 100 20 re f", lavender, "three numbers for sc, no colour space set"},
      {"/BBox [0 0 100 20]", "0.9 0.9 1 scn 0 0 100 20 re f", lavender, "three numbers for scn, no colour space set"},
      {"/BBox [0 0 100 20] /Resources << >>", "/CS0 cs 0.9 0.9 1 sc 0 0 100 20 re f", lavender,
       "a colour space the resources do not define"},
      {"/BBox [0 0 100 20] /Resources << /ColorSpace << /CS0 [/ICCBased 90 0 R] >> >>",
       "/CS0 cs 0.9 0.9 1 sc 0 0 100 20 re f", lavender, "a profile that is not a stream"},
      {"/BBox [0 0 100 20] /Resources << >>", "/CS0 cs 0 0 1 0 sc 0 0 100 20 re f", Px{255, 255, 0, 255},
       "four numbers: CMYK"},
      {"/BBox [0 0 100 20] /Resources << >>", "/Pattern cs /P0 scn 0 0 100 20 re f", kNothing,
       "a pattern that is not there paints nothing"},
      {"/Resources << >>", "0.9 0.9 1 rg 0 0 100 20 re f", lavender, "no /BBox: drawn from the rectangle's corner"},
      {"/BBox [0 0 10 2]", "0.9 0.9 1 rg 0 0 10 2 re f 0 g 10 0 300 2 re f 0 2 10 300 re f -300 0 300 2 re f", lavender,
       "a small box scaled to the rectangle clips what lies beyond it"},
      // The widget's own colours are for making an appearance; the one it
      // has is drawn as it is.
      {"/BBox [0 0 100 20]", "0.9 0.9 1 rg 0 0 100 20 re f", lavender, "an appearance beside black /MK colours",
       "/MK << /BG [0] /BC [0] >> /DA (/Helv 0 Tf)"},
  };
  std::vector<std::string> annots;
  std::vector<Stream> streams;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const int y = 700 - 50 * static_cast<int>(i);
    annots.push_back("/Subtype /Widget /FT /Tx /T (f" + std::to_string(i) + ") /Rect [100 " + std::to_string(y) +
                     " 200 " + std::to_string(y + 20) + "] /AP << /N " + std::to_string(200 + i) + " 0 R >> " +
                     cases[i].entries);
    streams.push_back({static_cast<std::uint32_t>(200 + i), "/Type /XObject /Subtype /Form " + cases[i].stream_dict,
                       cases[i].content});
  }
  streams.push_back({90, "", ""});
  const auto page = render(d, "fields", annotated_pdf("", annots, streams));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const double y = 700 - 50 * static_cast<double>(i);
    const Px got = page.at(150, y + 10);
    EXPECT_TRUE(nearly_equal(got, cases[i].want, 1))
        << cases[i].what << ": " << got.r << " " << got.g << " " << got.b << " " << got.a;
    EXPECT_EQ(page.at(150, y + 25), kNothing) << cases[i].what << ": above the field";
    EXPECT_EQ(page.at(95, y + 10), kNothing) << cases[i].what << ": left of the field";
  }
}

TEST(AnnotationPng, RotatedPagesTurnTheirAnnotations) {
  PngDir d("annotpng_rot");
  // /Rotate 90 puts the page's x along the image's rows from the top and
  // its y along the columns from the left.
  const auto page = render(d, "rot",
                           annotated_pdf("",
                                         {"/Subtype /Square /Rect [0 0 100 20] /IC [1 0 0] /Border [0 0 0]",
                                          "/Subtype /Stamp /Rect [200 0 300 20] /AP << /N 201 0 R >>"},
                                         kAppearances, nullptr, "/Rotate 90"));
  ASSERT_EQ(page.pic.width, 792u);
  EXPECT_EQ(png_px(page.pic, 10, 80), kRed);
  EXPECT_EQ(png_px(page.pic, 80, 10), kNothing);
  // The turned appearance paints the half of its rectangle nearer x 300.
  EXPECT_EQ(png_px(page.pic, 10, 290), kBlue);
  EXPECT_EQ(png_px(page.pic, 10, 210), kNothing);
}

TEST(AnnotationPng, AppearanceStreamsOfAnEncryptedFileAreDeciphered) {
  PngDir d("annotpng_enc");
  vorn_test::EncryptMode mode;
  mode.v = 2;
  mode.r = 3;
  mode.length_bits = 128;
  const vorn_test::PdfEncryptor enc(mode, "pw", "0123456789abcdef");
  const std::string states = "/AP << /N << /Off 202 0 R /On 203 0 R >> >>";
  const auto page =
      render(d, "enc",
             annotated_pdf("", {"/Subtype /Stamp /Rect [100 100 120 110] /AP << /N 200 0 R >>",
                                "/Subtype /Widget /Rect [300 100 320 120] /AS /On " + states},
                           kAppearances, &enc),
             {"--password", "pw"});
  EXPECT_EQ(page.at(110, 105), kRed);
  EXPECT_EQ(page.at(310, 110), kBlue);
}

TEST(AnnotationPng, AppearancesAreNotDrawnInTheStateTheContentLeft) {
  PngDir d("annotpng_state");
  // The content sets a dash, a wide line, red and half opacity outside any
  // q and leaves them set; the field's appearance strokes its border and
  // fills a box without setting any of them.
  const std::string content = "/Half gs [6 4] 0 d 10 w 1 0 0 RG 1 0 0 rg 50 600 m 150 600 l S";
  const std::string bytes = annotated_pdf(
      content, {"/Subtype /Widget /FT /Tx /T (f) /Rect [200 300 300 400] /AP << /N 200 0 R >>"},
      {{200, "/Type /XObject /Subtype /Form /BBox [0 0 100 100]", "0.5 0.5 99 99 re S 40 40 20 20 re f"}}, nullptr,
      "/Resources << /ExtGState << /Half << /CA 0.5 /ca 0.5 >> >> >>");
  // Solid, black, opaque, one unit wide: every pixel along two edges, and
  // none beside them inside the field.
  const auto expect_default_state = [](const Page& page, const char* who, bool with_alpha) {
    SCOPED_TRACE(who);
    int off_border = 0;
    for (int i = 1; i < 99; ++i) {
      const Px bottom = page.at(200.5 + i, 300.5), left = page.at(200.5, 300.5 + i);
      if (bottom != kBlack && off_border++ == 0) ADD_FAILURE() << "bottom edge at x " << 200 + i << ": " << bottom;
      if (left != kBlack && off_border++ == 0) ADD_FAILURE() << "left edge at y " << 300 + i << ": " << left;
    }
    EXPECT_EQ(off_border, 0) << "border pixels not solid black";
    EXPECT_EQ(page.at(250.5, 350.5), kBlack) << "the box filled";
    if (!with_alpha) return;
    EXPECT_EQ(page.at(250.5, 302.5), kNothing) << "inside the border";
    EXPECT_EQ(page.at(202.5, 350.5), kNothing) << "inside the border";
  };
  const auto page = render(d, "state", bytes);
  // The content itself was drawn in the state it set.
  EXPECT_TRUE(nearly_equal(page.at(52, 600), Px{255, 0, 0, 128}, 2)) << page.at(52, 600);
  EXPECT_EQ(page.at(57, 600), kNothing) << "a gap of the content's dash";
  expect_default_state(page, "png device", true);

  // The pdf device's file of the same page, drawn by vorn and by pdftoppm.
  const auto r = vorn_test::run_vorn({"--device", "pdf", "state.pdf"}, "", d.path);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::ifstream in(d.path + "/state.pdf.pdf", std::ios::binary);
  const std::string written{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(written.empty()) << r.err;
  expect_default_state(render(d, "written", written), "the written file", true);
  const auto drawn = pdf_checkers::run_tool("pdftoppm", {"-r", "72", "-png", "-singlefile", "written.pdf", "drawn"},
                                            d.path);
  ASSERT_EQ(drawn.exit_code, 0) << drawn.err;
  const auto theirs = png_e2e::read_png(d.path + "/drawn.png");
  ASSERT_TRUE(theirs);
  expect_default_state(Page{*theirs}, "the written file by pdftoppm", false);
}

}  // namespace annotation_pages
}  // namespace
