// PDF files converted by the pdf device keep their images as they are
// encoded and write their forms, patterns and shadings once: the written
// file passes qpdf, pdfimages finds each image in its own encoding with
// the bytes of the input, every form or pattern the pages use is one
// object painted by reference, pdftoppm draws each page as vorn draws the
// input, and the file stays about the input's size. An image that cannot
// cross as it is encoded is written decoded, with one warning a reason.

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "codecs/fax_test_encoder.h"
#include "codecs/image_test_fixtures.h"
#include "e2e/pdf_checkers.h"
#include "e2e/png_e2e_util.h"
#include "e2e/run_vorn.h"
#include "pdf_reader/pdf_fixture.h"
#include "pdf_writer/pdf_check.h"

namespace {
namespace pdf_input_images {

using pdf_checkers::run_tool;
using pdf_checkers::ToolRun;
using png_e2e::PngDir;

std::string str(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

// Pages of 200 x 200 points; the caller's objects and streams are numbered
// from 100 on.
struct Doc {
  struct Page {
    std::string content;
    std::string resources;
  };
  std::vector<Page> pages;
  std::vector<std::pair<std::uint32_t, std::string>> objects;
  std::vector<std::tuple<std::uint32_t, std::string, std::string>> streams;
  // The pages' contents deflated, as writers store them.
  bool deflate_contents = false;
};

std::string pdf_of(const Doc& d) {
  vorn_test::PdfFixture f;
  f.header("1.7");
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (std::size_t i = 0; i < d.pages.size(); ++i) kids += std::to_string(10 + 2 * i) + " 0 R ";
  f.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(d.pages.size()) + " >>");
  for (std::size_t i = 0; i < d.pages.size(); ++i) {
    const auto page = static_cast<std::uint32_t>(10 + 2 * i);
    f.object(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << " + d.pages[i].resources +
                       " >> /Contents " + std::to_string(page + 1) + " 0 R >>");
    if (d.deflate_contents) f.flate_stream(page + 1, "", d.pages[i].content);
    else f.stream(page + 1, "", d.pages[i].content);
  }
  return f.finish_with(99, d.objects, d.streams);
}

std::string deflated(const std::string& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
            static_cast<uLong>(data.size()), 9);
  out.resize(size);
  return out;
}

// The objects of the written file whose dictionary says `what`.
std::vector<std::uint32_t> objects_with(const pdf_check::PdfFile& file, const std::string& what) {
  std::vector<std::uint32_t> found;
  for (const auto& [number, object] : file.objects)
    if (object.dict.find(what) != std::string::npos) found.push_back(number);
  return found;
}

using pdf_checkers::image_rows;
using pdf_checkers::ImageRow;

struct Converted {
  vorn_test::RunResult run;
  std::size_t input_size = 0;
  std::size_t output_size = 0;
  pdf_check::PdfFile file;
  std::vector<ImageRow> images;
  // The written file.
  std::string output;
};

// The document converted to PDF: the run ends well, qpdf finds nothing
// wrong, and pdftoppm draws every page as vorn draws the input's
// (`share`: the part of the painted pixels that may differ).
Converted convert(const PngDir& dir, const Doc& doc, double share = 0.02) {
  const std::string input = pdf_of(doc);
  vorn_test::write_file(dir.path + "/in.pdf", input);
  Converted c;
  c.input_size = input.size();
  c.run = vorn_test::run_vorn({"--device", "pdf", "in.pdf"}, "", dir.path);
  EXPECT_EQ(c.run.exit_code, 0) << c.run.err;
  const std::string output = vorn_test::read_file(dir.path + "/in.pdf.pdf");
  c.output_size = output.size();
  c.output = output;
  const pdf_check::CheckResult check = pdf_check::check_pdf(output);
  EXPECT_EQ(check.error, "");
  c.file = check.file;
  const ToolRun qpdf = run_tool("qpdf", {"--check", "in.pdf.pdf"}, dir.path);
  EXPECT_EQ(qpdf.exit_code, 0) << qpdf.out << qpdf.err;
  const ToolRun list = run_tool("pdfimages", {"-list", "in.pdf.pdf"}, dir.path);
  EXPECT_EQ(list.exit_code, 0) << list.err;
  c.images = image_rows(list.out);
  const auto png = vorn_test::run_vorn({"--device", "png", "--dpi", "72", "in.pdf"}, "", dir.path);
  EXPECT_EQ(png.exit_code, 0) << png.err;
  const ToolRun draw = run_tool("pdftoppm", {"-r", "72", "-png", "in.pdf.pdf", "drawn"}, dir.path);
  EXPECT_EQ(draw.exit_code, 0) << draw.err;
  EXPECT_EQ(draw.err, "");
  for (std::size_t p = 1; p <= doc.pages.size(); ++p) {
    SCOPED_TRACE("page " + std::to_string(p));
    char ours_name[32], theirs_name[32];
    if (doc.pages.size() == 1) {
      std::snprintf(ours_name, sizeof ours_name, "in.png");
    } else {
      std::snprintf(ours_name, sizeof ours_name, "in-%03zu.png", p);
    }
    std::snprintf(theirs_name, sizeof theirs_name, "drawn-%zu.png", p);
    const auto ours = png_e2e::read_png(dir.path + "/" + ours_name);
    const auto theirs = png_e2e::read_png(dir.path + "/" + theirs_name);
    EXPECT_TRUE(ours && theirs);
    if (ours && theirs) {
      const auto d = pdf_checkers::page_difference(*ours, *theirs);
      EXPECT_GT(d.painted, 500u);
      EXPECT_LE(static_cast<double>(d.strays), share * static_cast<double>(d.painted))
          << d.strays << " of " << d.painted;
    }
  }
  for (const auto& e : std::filesystem::directory_iterator(dir.path)) std::filesystem::remove(e.path());
  return c;
}

// The lines of the written content of page `p` (from 0) that select a
// rendering intent, in order.
std::vector<std::string> intent_lines(const Converted& c, std::size_t p) {
  const std::string& page = c.file.objects.at(c.file.page_ids.at(p)).body;
  const std::string& content = *c.file.objects.at(pdf_check::ref_of(page, "Contents")).stream;
  std::vector<std::string> intents;
  std::istringstream lines(content);
  for (std::string line; std::getline(lines, line);)
    if (line.size() > 3 && line.compare(line.size() - 3, 3, " ri") == 0) intents.push_back(line);
  return intents;
}

// What a written file of these pages takes beside the input's own bytes:
// the document's and the pages' own objects.
constexpr std::size_t kOwnObjects = 1500;

// The written file of a 200 x 200 point page drawn at 72 dpi by pdftoppm
// and by vorn, by name; `pixel_offset` gives the byte of page space
// x .. x + 1, y .. y + 1 in either.
std::vector<std::pair<std::string, render_test::PngPicture>> drawings_of(const PngDir& dir, const std::string& pdf) {
  vorn_test::write_file(dir.path + "/marks.pdf", pdf);
  const ToolRun draw = run_tool("pdftoppm", {"-r", "72", "-png", "marks.pdf", "drawn"}, dir.path);
  EXPECT_EQ(draw.exit_code, 0) << draw.err;
  const auto ours = vorn_test::run_vorn({"--device", "png", "--dpi", "72", "marks.pdf"}, "", dir.path);
  EXPECT_EQ(ours.exit_code, 0) << ours.err;
  std::vector<std::pair<std::string, render_test::PngPicture>> out;
  for (const char* name : {"drawn-1.png", "marks.png"}) {
    auto picture = png_e2e::read_png(dir.path + "/" + name);
    EXPECT_TRUE(picture) << name;
    if (!picture) continue;
    EXPECT_EQ(picture->width, 200u) << name;
    EXPECT_EQ(picture->height, 200u) << name;
    if (picture->width == 200 && picture->height == 200) out.emplace_back(name, std::move(*picture));
  }
  EXPECT_EQ(out.size(), 2u);
  return out;
}

std::size_t pixel_offset(int x, int y) {
  return (static_cast<std::size_t>(199 - y) * 200 + static_cast<std::size_t>(x)) * 4;
}

// Rows of `w` gray samples, each row through the PNG Up predictor.
std::string up_predicted(std::uint32_t w, std::uint32_t h) {
  std::string rows;
  for (std::uint32_t y = 0; y < h; ++y) {
    rows.push_back(y == 0 ? '\0' : '\2');
    for (std::uint32_t x = 0; x < w; ++x) rows.push_back(y == 0 ? char(x * 8) : char(y == 1 ? 0 : 4));
  }
  return rows;
}

TEST(PdfInputImages, EncodedImagesCrossAsTheyAre) {
  const PngDir dir("pdf_input_images_encoded");
  const std::uint32_t w = 32, h = 24;
  const std::string jpeg = str(vorn_test::make_jpeg(w, h, 3, vorn_test::gradient(w, h, 3)));
  const std::string gray_jpeg = str(vorn_test::make_jpeg(w, h, 1, vorn_test::gradient(w, h, 1)));
  const std::string jpx = str(vorn_test::make_jp2(w, h, 3, 8, vorn_test::make_j2k(w, h, 3, vorn_test::gradient(w, h, 3)), {}));
  std::vector<std::string> text;
  for (std::uint32_t y = 0; y < 16; ++y) text.push_back(y < 8 ? "####....##..#.#." : "..##..##....####");
  const auto rows = vorn_test::image_from_text(text);
  const std::string jbig2 = str(vorn_test::jbig2_mmr_page(rows, 16));
  // A symbol-free globals stream: a comment the decoder reads past.
  std::vector<std::uint8_t> comment;
  vorn_test::put32(comment, 0x20000000);
  for (const char ch : std::string("Title\0fixture\0\0", 15)) comment.push_back(static_cast<std::uint8_t>(ch));
  const std::string globals = str(vorn_test::jbig2_segment(0, 62, comment, 0));
  const std::string fax = str(vorn_test::fax_encode(rows, vorn_test::FaxEncodeOptions{.k = -1, .columns = 16}));
  const std::string predicted = deflated(up_predicted(w, h));
  struct Case {
    const char* what;
    std::string dict;
    std::string data;
    std::string encoding;
    std::vector<std::tuple<std::uint32_t, std::string, std::string>> more = {};
  };
  const std::string image = "/Type /XObject /Subtype /Image ";
  const std::string size = "/Width " + std::to_string(w) + " /Height " + std::to_string(h) + " ";
  const std::vector<Case> cases = {
      {"a JPEG photograph", image + size + "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode", jpeg,
       "jpeg"},
      {"a gray JPEG under a soft mask",
       image + size + "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode /SMask 101 0 R", gray_jpeg,
       "jpeg",
       {{101, image + size + "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
         deflated(std::string(w * h, '\x80'))}}},
      {"a JPEG 2000 picture", image + size + "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /JPXDecode", jpx,
       "jpx"},
      {"a JBIG2 scan with its globals",
       image + "/Width 16 /Height 16 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode "
               "/DecodeParms << /JBIG2Globals 101 0 R >>",
       jbig2, "jbig2", {{101, "", globals}}},
      {"a CCITT fax scan",
       image + "/Width 16 /Height 16 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode "
               "/DecodeParms << /K -1 /Columns 16 /Rows 16 >>",
       fax, "ccitt"},
      {"Flate with a PNG predictor",
       image + size + "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode /DecodeParms << /Predictor "
                      "12 /Columns " + std::to_string(w) + " >>",
       predicted, "image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Doc doc;
    doc.pages = {{"0 0 1 rg 10 10 180 180 re f q 160 0 0 120 20 40 cm /Im1 Do Q", "/XObject << /Im1 100 0 R >>"}};
    doc.streams = {{100, c.dict, c.data}};
    doc.streams.insert(doc.streams.end(), c.more.begin(), c.more.end());
    const Converted r = convert(dir, doc);
    EXPECT_EQ(r.run.err.find("warning"), std::string::npos) << r.run.err;
    ASSERT_FALSE(r.images.empty());
    EXPECT_EQ(r.images[0].encoding, c.encoding);
    // The samples as the input encoded them; a Flate stream is inflated
    // by the checker, so its predicted rows are compared.
    const auto& written = r.file.objects.at(r.images[0].object);
    ASSERT_TRUE(written.stream);
    EXPECT_EQ(*written.stream, c.encoding == "image" ? up_predicted(w, h) : c.data);
    if (c.encoding == "image") {
      EXPECT_NE(written.dict.find("/Predictor 12"), std::string::npos) << written.dict;
    }
    if (c.encoding == "jbig2") {
      const std::uint32_t g = pdf_check::ref_of(written.dict, "JBIG2Globals");
      ASSERT_NE(g, 0u) << written.dict;
      EXPECT_EQ(r.file.objects.at(g).stream, globals);
    }
    EXPECT_LE(r.output_size, r.input_size + kOwnObjects);
  }
}

TEST(PdfInputImages, AnImageUsedOnSeveralPagesIsWrittenOnce) {
  const PngDir dir("pdf_input_images_shared");
  const std::uint32_t w = 32, h = 24;
  const std::string jpeg = str(vorn_test::make_jpeg(w, h, 3, vorn_test::gradient(w, h, 3)));
  Doc doc;
  const std::string res = "/XObject << /Im1 100 0 R >>";
  doc.pages = {{"q 80 0 0 60 10 10 cm /Im1 Do Q q 80 0 0 60 100 100 cm /Im1 Do Q", res},
               {"q 0 80 -60 0 150 20 cm /Im1 Do Q", res}};
  doc.streams = {{100, "/Type /XObject /Subtype /Image /Width 32 /Height 24 /ColorSpace /DeviceRGB "
                       "/BitsPerComponent 8 /Filter /DCTDecode",
                  jpeg}};
  const Converted r = convert(dir, doc);
  EXPECT_EQ(objects_with(r.file, "/Subtype /Image").size(), 1u);
  ASSERT_EQ(r.images.size(), 3u);
  for (const ImageRow& row : r.images) {
    EXPECT_EQ(row.encoding, "jpeg");
    EXPECT_EQ(row.object, r.images[0].object);
  }
  EXPECT_LE(r.output_size, r.input_size + 2 * kOwnObjects);
}

TEST(PdfInputImages, FormsAndPatternsAreWrittenOncePaintedByReference) {
  const PngDir dir("pdf_input_images_forms");
  Doc doc;
  const std::string res =
      "/XObject << /Fm1 100 0 R /Fm2 101 0 R >> /Pattern << /P1 102 0 R /P2 103 0 R >> "
      "/ExtGState << /Half << /ca 0.5 >> >>";
  // A form painted twice on the first page and once on the second, a
  // transparency group painted at half opacity on both, and two tiling
  // patterns side by side (which must not become one), the first on both
  // pages. The fill and stroke of B stay one path.
  doc.pages = {{"q 1 0 0 1 10 110 cm /Fm1 Do Q q 0.5 0 0 0.5 110 110 cm /Fm1 Do Q "
                "q /Half gs 1 0 0 1 10 10 cm /Fm2 Do Q "
                "/Pattern cs /P1 scn 110 10 40 40 re f /P2 scn 150 10 40 40 re f "
                "0 1 0 rg 0 0 0 RG 4 w 120 60 60 30 re B",
                res},
               {"q 2 0 0 2 10 10 cm /Fm1 Do Q q /Half gs 1 0 0 1 100 100 cm /Fm2 Do Q "
                "/Pattern cs /P1 scn 110 10 80 80 re f",
                res}};
  doc.streams = {
      {100, "/Type /XObject /Subtype /Form /BBox [0 0 80 80]", "1 0 0 rg 0 0 80 80 re f 0 0 1 rg 20 20 40 40 re f"},
      {101, "/Type /XObject /Subtype /Form /BBox [0 0 80 80] /Group << /S /Transparency /I true >>",
       "0 0 1 rg 0 0 60 60 re f 1 0 0 rg 20 20 60 60 re f"},
      {102, "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /Resources << >>",
       "1 0 0 rg 0 0 5 5 re f"},
      {103, "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /Resources << >>",
       "0 0 1 rg 0 0 10 4 re f"},
  };
  const Converted r = convert(dir, doc);
  const auto forms = objects_with(r.file, "/Subtype /Form");
  ASSERT_EQ(forms.size(), 2u);
  const auto groups = objects_with(r.file, "/S /Transparency");
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_NE(std::find(forms.begin(), forms.end(), groups[0]), forms.end());
  EXPECT_EQ(objects_with(r.file, "/PatternType 1").size(), 2u);
  for (const std::uint32_t page : r.file.page_ids) {
    const std::uint32_t contents = pdf_check::ref_of(r.file.objects.at(page).body, "Contents");
    ASSERT_TRUE(r.file.objects.at(contents).stream);
    const std::string& content = *r.file.objects.at(contents).stream;
    EXPECT_NE(content.find(" Do"), std::string::npos) << content;
  }
  EXPECT_LE(r.output_size, r.input_size + 2 * kOwnObjects);
}

// A plot's marker: one form that sets no colour, painted under each
// point's fill and stroke colour (a Separation space too). It is one form
// of the written file, its points set their colours before its Do, and
// pdftoppm and vorn draw each point of the written file in its colours.
TEST(PdfInputImages, AMarkerPaintedInManyColoursIsOneForm) {
  const PngDir dir("pdf_input_images_marker");
  struct Point {
    int x, y;
    std::array<int, 3> fill, stroke;
  };
  std::vector<Point> points;
  std::string content;
  for (int i = 0; i < 70; ++i) {
    Point p{10 + (i % 10) * 18, 10 + (i / 10) * 18, {}, {}};
    std::string colours;
    if (i < 60) {
      p.fill = {i * 37 % 100, i * 53 % 100, i * 71 % 100};
      p.stroke = {p.fill[2], 100 - p.fill[0], p.fill[1]};
      const auto rgb = [](const std::array<int, 3>& c) {
        return std::to_string(c[0] / 100.0) + " " + std::to_string(c[1] / 100.0) + " " + std::to_string(c[2] / 100.0);
      };
      colours = rgb(p.fill) + " rg " + rgb(p.stroke) + " RG ";
    } else {
      // Tints of a red ink whose alternate is DeviceRGB, stroked in blue.
      const int tint = (i - 59) * 10;
      p.fill = {100, 100 - tint, 100 - tint};
      p.stroke = {0, 0, 100};
      colours = "/Red cs " + std::to_string(tint / 100.0) + " scn 0 0 1 RG ";
    }
    content += "q " + colours + "1 0 0 1 " + std::to_string(p.x) + " " + std::to_string(p.y) + " cm /M0 Do Q\n";
    points.push_back(p);
  }
  Doc doc;
  doc.pages = {{content, "/XObject << /M0 100 0 R >> /ColorSpace << /Red [/Separation /Red /DeviceRGB 101 0 R] >>"}};
  doc.objects = {{101, "<< /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [1 0 0] /N 1 >>"}};
  doc.streams = {{100, "/Type /XObject /Subtype /Form /BBox [-2 -2 14 14]", "2 w 0 0 m 12 0 l 12 12 l 0 12 l h B"}};
  doc.deflate_contents = true;
  const Converted r = convert(dir, doc);
  EXPECT_EQ(objects_with(r.file, "/Subtype /Form").size(), 1u);
  EXPECT_LE(r.output_size, r.input_size * 13 / 10 + kOwnObjects) << r.input_size;
  for (const auto& [name, picture] : drawings_of(dir, r.output)) {
    SCOPED_TRACE(name);
    const auto expect_colour = [&](int x, int y, const std::array<int, 3>& c) {
      const std::size_t at = pixel_offset(x, y);
      for (std::size_t k = 0; k < 3; ++k)
        EXPECT_NEAR(picture.rgba[at + k], c[k] * 255 / 100.0, 3) << "at " << x << " " << y << " component " << k;
    };
    for (std::size_t i = 0; i < points.size(); i += 3) {
      SCOPED_TRACE("point " + std::to_string(i));
      const Point& p = points[i];
      expect_colour(p.x + 6, p.y + 6, p.fill);
      expect_colour(p.x, p.y + 6, p.stroke);
    }
  }
}

// The same marker painted under the alpha, blend mode, line width and
// dashes each point sets before its Do, as a plot with translucent points
// writes it: one form of the written file however many of each there are,
// a file of about the input's size, and every point drawn by pdftoppm and
// by vorn with its colours seen through its alphas. A translucent path
// that the marker fills and strokes with one operator is one such form
// too.
TEST(PdfInputImages, AMarkerUnderManyAlphasAndLineWidthsIsOneForm) {
  struct Case {
    const char* name;
    const char* paint;  // the marker's painting operator
  };
  const Case cases[] = {{"fill", "f"}, {"stroke", "S"}, {"fill and stroke", "B"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PngDir dir(std::string("pdf_input_images_alpha_") + c.paint);
    const bool fills = c.paint != std::string("S"), strokes = c.paint != std::string("f");
    struct Point {
      int x, y;
      std::array<int, 3> fill, stroke;
      double fill_alpha, stroke_alpha;
    };
    std::vector<Point> points;
    std::string content, states;
    for (int k = 0; k < 5; ++k) {
      const std::string n = std::to_string(k);
      states += "/A" + n + " << /ca " + std::to_string(0.2 + 0.15 * k) + " /CA " + std::to_string(1 - 0.15 * k) +
                (k == 4 ? " /BM /Multiply" : "") + " >> ";
    }
    for (int i = 0; i < 40; ++i) {
      const int k = i % 5;
      Point p{10 + (i % 8) * 22, 10 + (i / 8) * 22, {i * 37 % 100, i * 53 % 100, i * 71 % 100}, {}, 0.2 + 0.15 * k,
              1 - 0.15 * k};
      p.stroke = {p.fill[2], 100 - p.fill[0], p.fill[1]};
      const auto rgb = [](const std::array<int, 3>& v) {
        return std::to_string(v[0] / 100.0) + " " + std::to_string(v[1] / 100.0) + " " + std::to_string(v[2] / 100.0);
      };
      // Widths of 2 and 4 and dashes whose first dash runs past the left
      // side, where the stroke is looked at.
      content += "q " + rgb(p.fill) + " rg " + rgb(p.stroke) + " RG /A" + std::to_string(k) + " gs " +
                 (i % 3 == 1 ? "4" : "2") + " w " + (i % 4 == 3 ? "[60 2] 0 d " : "") + "1 0 0 1 " +
                 std::to_string(p.x) + " " + std::to_string(p.y) + " cm /M0 Do Q\n";
      points.push_back(p);
    }
    Doc doc;
    doc.pages = {{content, "/XObject << /M0 100 0 R >> /ExtGState << " + states + ">>"}};
    doc.streams = {{100, "/Type /XObject /Subtype /Form /BBox [-3 -3 15 15]",
                    std::string("0 0 m 12 0 l 12 12 l 0 12 l h ") + c.paint}};
    doc.deflate_contents = true;
    const Converted r = convert(dir, doc);
    EXPECT_EQ(objects_with(r.file, "/Subtype /Form").size(), 1u);
    EXPECT_LE(r.output_size, r.input_size * 13 / 10 + kOwnObjects) << r.input_size;
    for (const auto& [name, picture] : drawings_of(dir, r.output)) {
      SCOPED_TRACE(name);
      // On white: a colour seen through its alpha.
      const auto expect_colour = [&](int x, int y, const std::array<int, 3>& c, double alpha) {
        const std::size_t at = pixel_offset(x, y);
        const double a = picture.rgba[at + 3] / 255.0;
        for (std::size_t k = 0; k < 3; ++k)
          EXPECT_NEAR(picture.rgba[at + k] * a + 255 * (1 - a), 255 * (1 - alpha) + c[k] * 255 / 100.0 * alpha, 4)
              << "at " << x << " " << y << " component " << k;
      };
      for (std::size_t i = 0; i < points.size(); i += 3) {
        SCOPED_TRACE("point " + std::to_string(i));
        const Point& p = points[i];
        // Inside the fill, clear of the stroke; outside it, the stroke alone.
        expect_colour(p.x + 6, p.y + 6, fills ? p.fill : std::array<int, 3>{100, 100, 100}, fills ? p.fill_alpha : 0);
        expect_colour(p.x - 1, p.y + 6, strokes ? p.stroke : std::array<int, 3>{100, 100, 100},
                      strokes ? p.stroke_alpha : 0);
      }
    }
  }
}

// The same marker painted under the overprint flag, rendering intent,
// transfer function and halftone each point's ExtGState sets before its
// Do: one form of the written file that selects none of them (nor clips
// to its box, as its BBox does), its points selecting their states before
// it, and every point drawn by pdftoppm and by vorn in its colours. (The
// transfer function gives each value back, so that readers that do not
// apply one draw the same.)
TEST(PdfInputImages, AMarkerUnderManyPaintStatesIsOneForm) {
  const PngDir dir("pdf_input_images_paint_states");
  const std::vector<std::string> states = {"<< /OP false >>", "<< /OP true /op true /OPM 1 >>",
                                           "<< /RI /Saturation >>", "<< /RI /Perceptual /OP true >>",
                                           "<< /TR 101 0 R >>",
                                           "<< /HT << /Type /Halftone /HalftoneType 1 /Frequency 60 /Angle 45 "
                                           "/SpotFunction /Round >> >>"};
  std::string content, resources;
  for (std::size_t k = 0; k < states.size(); ++k) resources += "/S" + std::to_string(k) + " " + states[k] + " ";
  struct Point {
    int x, y;
    std::array<int, 3> fill;
  };
  std::vector<Point> points;
  for (int i = 0; i < 40; ++i) {
    const std::size_t k = static_cast<std::size_t>(i) % states.size();
    Point p{10 + (i % 8) * 22, 10 + (i / 8) * 22, {i * 37 % 100, i * 53 % 100, i * 71 % 100}};
    content += "q " + std::to_string(p.fill[0] / 100.0) + " " + std::to_string(p.fill[1] / 100.0) + " " +
               std::to_string(p.fill[2] / 100.0) + " rg /S" + std::to_string(k) + " gs 1 0 0 1 " +
               std::to_string(p.x) + " " + std::to_string(p.y) + " cm /M0 Do Q\n";
    points.push_back(p);
  }
  Doc doc;
  doc.pages = {{content, "/XObject << /M0 100 0 R >> /ExtGState << " + resources + ">>"}};
  doc.objects = {{101, "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>"}};
  doc.streams = {{100, "/Type /XObject /Subtype /Form /BBox [-3 -3 15 15]", "0 0 m 12 0 l 12 12 l 0 12 l h f"}};
  doc.deflate_contents = true;
  const Converted r = convert(dir, doc);
  const auto forms = objects_with(r.file, "/Subtype /Form");
  ASSERT_EQ(forms.size(), 1u);
  ASSERT_TRUE(r.file.objects.at(forms[0]).stream);
  EXPECT_EQ(r.file.objects.at(forms[0]).stream->find(" gs"), std::string::npos) << *r.file.objects.at(forms[0]).stream;
  EXPECT_EQ(r.file.objects.at(forms[0]).stream->find(" ri"), std::string::npos) << *r.file.objects.at(forms[0]).stream;
  // Nor clips to its box, which its BBox does.
  EXPECT_EQ(r.file.objects.at(forms[0]).stream->find("W n"), std::string::npos) << *r.file.objects.at(forms[0]).stream;
  // Each change of intent from point to point, on the page.
  std::size_t changes = 0;
  std::string intent = "/RelativeColorimetric";
  for (int i = 0; i < 40; ++i) {
    const std::string& state = states[static_cast<std::size_t>(i) % states.size()];
    const std::size_t ri = state.find("/RI ");
    const std::string own = ri == std::string::npos ? "/RelativeColorimetric" : state.substr(ri + 4, state.find(' ', ri + 4) - ri - 4);
    changes += own != intent;
    intent = own;
  }
  EXPECT_EQ(intent_lines(r, 0).size(), changes);
  EXPECT_LE(r.output_size, r.input_size * 13 / 10 + kOwnObjects) << r.input_size;
  for (const auto& [name, picture] : drawings_of(dir, r.output)) {
    SCOPED_TRACE(name);
    for (std::size_t i = 0; i < points.size(); ++i) {
      SCOPED_TRACE("point " + std::to_string(i));
      const Point& p = points[i];
      const std::size_t at = pixel_offset(p.x + 6, p.y + 6);
      for (std::size_t c = 0; c < 3; ++c)
        EXPECT_NEAR(picture.rgba[at + c], p.fill[c] * 255 / 100.0, 3) << "component " << c;
    }
  }
}

// A document of bitmap glyphs, as TeX writes one with packed fonts: a
// Type 3 font whose every glyph procedure paints an inline image mask,
// shown word by word with TJ. The written file holds its glyphs' images
// inline as the input does (an image object a glyph would cost more than
// its bits), and each word is one string of its TJ array.
TEST(PdfInputImages, ABitmapFontDocumentStaysSmall) {
  const PngDir dir("pdf_input_images_bitmap_font");
  const std::string letters = "abcdefghijklmnop";
  Doc doc;
  std::string char_procs, widths, differences;
  for (std::size_t i = 0; i < letters.size(); ++i) {
    const int width = 40 + static_cast<int>(i) * 3, columns = width - 6, rows = 50;
    // Bars ten rows high, a glyph's own.
    std::string bits;
    for (int row = 0; row < rows; ++row)
      bits += std::string((columns + 7) / 8, (row / 10 + static_cast<int>(i)) % 2 ? '\xFF' : '\x0F');
    const std::string proc = std::to_string(width) + " 0 1 -1 " + std::to_string(columns + 1) + " 49 d1\nq " +
                             std::to_string(columns) + " 0 0 50 1 -1 cm\nBI /W " + std::to_string(columns) +
                             " /H 50 /IM true /BPC 1 /D [1 0] ID " + bits + "\nEI Q";
    const auto number = static_cast<std::uint32_t>(200 + i);
    doc.streams.emplace_back(number, "/Filter /FlateDecode", deflated(proc));
    char_procs += "/" + letters.substr(i, 1) + " " + std::to_string(number) + " 0 R ";
    widths += std::to_string(width) + " ";
    differences += "/" + letters.substr(i, 1) + " ";
  }
  doc.objects = {{100, "<< /Type /Font /Subtype /Type3 /FontBBox [1 -1 70 49] /FontMatrix [0.01 0 0 0.01 0 0] "
                       "/Resources << >> /FirstChar 97 /LastChar 112 /Widths [" + widths +
                       "] /Encoding << /Type /Encoding /Differences [97 " + differences + "] >> /CharProcs << " +
                       char_procs + ">> >>"}};
  const std::vector<std::string> words = {"bad", "face", "hide", "jig", "cafe", "badge", "ace", "pole", "moon"};
  std::string text = "BT /F1 12 Tf 12 TL 10 180 Td\n";
  for (int line = 0; line < 14; ++line) {
    text += "[";
    for (int w = 0; w < 4; ++w) text += "(" + words[(line * 5 + w * 7) % words.size()] + ") -250 ";
    text += "] TJ T*\n";
  }
  doc.pages = {{text + "ET", "/Font << /F1 100 0 R >>"}};
  doc.deflate_contents = true;
  const Converted r = convert(dir, doc, 0.05);
  EXPECT_TRUE(objects_with(r.file, "/Subtype /Image").empty());
  const std::string& page = r.file.objects.at(r.file.page_ids.at(0)).body;
  const std::string& content = *r.file.objects.at(pdf_check::ref_of(page, "Contents")).stream;
  EXPECT_EQ(content.find("><"), std::string::npos) << content;
}

TEST(PdfInputImages, ShadingsKeepTheirFunctions) {
  const PngDir dir("pdf_input_images_shadings");
  Doc doc;
  const std::string res = "/Shading << /Sh1 100 0 R /Sh2 102 0 R >> /Pattern << /P1 101 0 R >>";
  // An axial shading painted with sh and as a pattern, and a shading of a
  // calculator function, on both pages.
  const std::string content = "q 10 10 180 80 re W n /Sh1 sh Q /Pattern cs /P1 scn 10 100 85 90 re f "
                              "q 100 100 90 90 re W n 90 0 0 90 100 100 cm /Sh2 sh Q";
  doc.pages = {{content, res}, {content, res}};
  doc.objects = {
      {100, "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [10 0 190 0] /Function 103 0 R /Extend [true true] >>"},
      {101, "<< /PatternType 2 /Shading 100 0 R >>"},
      {102, "<< /ShadingType 1 /ColorSpace /DeviceRGB /Function 104 0 R >>"},
      {103, "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>"},
  };
  doc.streams = {{104, "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]", "{ 0.5 }"}};
  const Converted r = convert(dir, doc, 0.05);
  EXPECT_EQ(r.run.err.find("warning"), std::string::npos) << r.run.err;
  EXPECT_TRUE(r.images.empty());
  EXPECT_EQ(objects_with(r.file, "/ShadingType 2").size(), 1u);
  EXPECT_EQ(objects_with(r.file, "/ShadingType 1").size(), 1u);
  EXPECT_EQ(objects_with(r.file, "/FunctionType 2").size(), 1u);
  EXPECT_EQ(objects_with(r.file, "/FunctionType 4").size(), 1u);
  // No function is sampled anew.
  EXPECT_TRUE(objects_with(r.file, "/FunctionType 0").empty());
}

TEST(PdfInputImages, WhatCannotCrossIsWrittenDecodedWithOneWarningAReason) {
  const PngDir dir("pdf_input_images_decoded");
  const std::uint32_t w = 32, h = 24;
  const std::string jpeg = str(vorn_test::make_jpeg(w, h, 3, vorn_test::gradient(w, h, 3)));
  Doc doc;
  // Two images drawn under a transfer function, and a JPEG whose
  // dictionary gives it twice its height.
  doc.pages = {{"q /Inverted gs 80 0 0 60 10 10 cm /Im1 Do Q q /Inverted gs 80 0 0 60 100 10 cm /Im2 Do Q "
                "q 80 0 0 60 10 100 cm /Im3 Do Q",
                "/XObject << /Im1 100 0 R /Im2 101 0 R /Im3 102 0 R >> /ExtGState << /Inverted << /TR 103 0 R >> >>"}};
  const std::string dict = "/Type /XObject /Subtype /Image /Width 32 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                           "/Filter /DCTDecode /Height ";
  doc.streams = {{100, dict + "24", jpeg}, {101, dict + "24 /Interpolate true", jpeg}, {102, dict + "12", jpeg}};
  doc.objects = {{103, "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>"}};
  const Converted r = convert(dir, doc, 0.05);
  const auto count = [&](const std::string& s) {
    std::size_t n = 0;
    for (std::size_t at = r.run.err.find(s); at != std::string::npos; at = r.run.err.find(s, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("warning: "), 2u) << r.run.err;
  EXPECT_EQ(count("warning: an image is written decoded, not as its file encodes it (a transfer function changes "
                  "its colours)"), 1u) << r.run.err;
  EXPECT_EQ(count("warning: an image is written decoded, not as its file encodes it (its data gives it another "
                  "size than its dictionary)"), 1u) << r.run.err;
  ASSERT_EQ(r.images.size(), 3u);
  for (const ImageRow& row : r.images) EXPECT_EQ(row.encoding, "image");
}

TEST(PdfInputImages, BrokenImageObjectsAreWrittenDecodedOrAsTheyReferToEachOther) {
  const PngDir dir("pdf_input_images_broken");
  const std::uint32_t w = 32, h = 24;
  const std::string jpeg = str(vorn_test::make_jpeg(w, h, 3, vorn_test::gradient(w, h, 3)));
  Doc doc;
  // An image whose soft mask names the image as its own mask, and one
  // whose colour space is an object the file lacks.
  doc.pages = {{"q 80 0 0 60 10 10 cm /Im1 Do Q q 80 0 0 60 100 100 cm /Im2 Do Q",
                "/XObject << /Im1 100 0 R /Im2 102 0 R >>"}};
  const std::string image = "/Type /XObject /Subtype /Image /Width 32 /Height 24 /BitsPerComponent 8 ";
  doc.streams = {{100, image + "/ColorSpace /DeviceRGB /Filter /DCTDecode /SMask 101 0 R", jpeg},
                 {101, image + "/ColorSpace /DeviceGray /SMask 100 0 R", std::string(w * h, '\xC0')},
                 {102, image + "/ColorSpace 90 0 R /Filter /DCTDecode", jpeg}};
  const Converted r = convert(dir, doc, 0.05);
  EXPECT_NE(r.run.err.find("warning: an image is written decoded, not as its file encodes it (its colour space "
                           "cannot be read)"),
            std::string::npos)
      << r.run.err;
  ASSERT_EQ(r.images.size(), 3u);  // the first image, its mask, and the second image decoded
  EXPECT_EQ(r.images[0].encoding, "jpeg");
}


// The marks of a plot, each drawn under a translation of its own, and a
// soft-masked fill inside a clip of many marks: the written file keeps
// the input's size, as each mark is written from its first point (the same
// text each time) and the mask does not repeat the clip around it.
TEST(PdfInputImages, MarksAndMasksStayAboutTheInputsSize) {
  const PngDir dir("pdf_input_images_marks");
  const std::string mark = "0 0 m 4 0 l 4 4 l 2 5 l 0 4 l h f\n";
  std::string marks, clip;
  for (int i = 0; i < 900; ++i) {
    const int x = 10 + (i % 30) * 6, y = 10 + (i / 30) * 6;
    marks += "q 1 0 0 1 " + std::to_string(x) + " " + std::to_string(y) + " cm " + mark + "Q\n";
    // Each rectangle followed by a moveto, as some writers end each part
    // of a clip.
    clip += std::to_string(x) + " " + std::to_string(y) + " 4 4 re " + std::to_string(x) + " " + std::to_string(y) +
            " m ";
  }
  Doc doc;
  doc.pages = {{"0 0 0.6 rg " + marks, ""},
               {"q " + clip + "W n q /Masked gs 1 0 0 rg 0 0 200 200 re f Q Q", "/ExtGState << /Masked 100 0 R >>"}};
  doc.objects = {{100, "<< /SMask << /S /Luminosity /G 101 0 R >> >>"}};
  doc.streams = {{101, "/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Group << /S /Transparency /CS /DeviceRGB >>",
                  "q 0 0 100 200 re W n 0.5 g 0 0 200 200 re f Q 1 g 100 0 100 200 re f"}};
  doc.deflate_contents = true;
  const Converted r = convert(dir, doc, 0.05);
  EXPECT_LE(r.output_size, r.input_size * 13 / 10 + 2 * kOwnObjects) << r.input_size;
  // The marks of the first page and the clip of the second, each once.
  std::size_t moves = 0;
  for (const auto& [number, object] : r.file.objects)
    for (std::size_t at = object.stream ? object.stream->find(" m\n") : std::string::npos; at != std::string::npos;
         at = object.stream->find(" m\n", at + 1))
      ++moves;
  EXPECT_GE(moves, 1800u);
  EXPECT_LT(moves, 1900u);
}

// An image written decoded (an inline image) composites with the alpha in
// force, as it does on the page; it was written opaque.
TEST(PdfInputImages, AnImageWrittenDecodedKeepsItsOpacity) {
  const PngDir dir("pdf_input_images_opacity");
  std::string red;
  for (int i = 0; i < 16; ++i) red += std::string("\xFF\x00\x00", 3);
  Doc doc;
  doc.pages = {{"0 0 1 rg 0 0 200 100 re f q /Half gs 160 0 0 160 20 20 cm BI /W 4 /H 4 /CS /RGB /BPC 8 ID " + red +
                    "\nEI Q",
                "/ExtGState << /Half << /ca 0.5 >> >>"}};
  (void)convert(dir, doc, 0.05);
}

// The data in hexadecimal, as ASCIIHexDecode reads it.
std::string hex_of(const std::string& data) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : data) {
    out.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    out.push_back(kDigits[static_cast<unsigned char>(c) & 15]);
  }
  return out + ">";
}

// Inline images cross as image XObjects of their data as the content
// stream encodes it, with their abbreviated keys, filters and colour spaces
// spelt out and a colour space the resources name taken from there.
TEST(PdfInputImages, InlineImagesCrossAsTheContentEncodesThem) {
  const PngDir dir("pdf_input_images_inline");
  const std::uint32_t w = 32, h = 24;
  const std::string jpeg = str(vorn_test::make_jpeg(w, h, 3, vorn_test::gradient(w, h, 3)));
  std::vector<std::string> text;
  for (std::uint32_t y = 0; y < 16; ++y) text.push_back(y < 8 ? "####....##..#.#." : "..##..##....####");
  const std::string fax = str(vorn_test::fax_encode(vorn_test::image_from_text(text),
                                                    vorn_test::FaxEncodeOptions{.k = -1, .columns = 16}));
  // Two colours, a bit a sample, in rows of two bytes.
  std::string two_colours;
  for (std::uint32_t y = 0; y < 16; ++y) two_colours += y % 4 < 2 ? std::string("\xF0\x0F") : std::string("\x33\xCC");
  std::string palette;
  for (int i = 0; i < 256; ++i) palette += {char(i), char(255 - i), char(i / 2)};
  const std::string size = "/W " + std::to_string(w) + " /H " + std::to_string(h) + " ";
  struct Case {
    const char* what;
    // The page's painting of the image, its resources, and the objects
    // they refer to.
    std::string paint;
    std::string resources;
    std::vector<std::tuple<std::uint32_t, std::string, std::string>> streams;
    std::vector<std::pair<std::uint32_t, std::string>> objects;
    // What pdfimages finds, the written stream's data (inflated when it
    // is Flate) and what the written dictionary holds.
    std::string type, encoding, written;
    std::vector<std::string> dictionary;
  };
  const std::vector<Case> cases = {
      {"a JPEG photograph",
       "BI " + size + "/CS /RGB /BPC 8 /F /DCT ID\n" + jpeg + "\nEI",
       "",
       {},
       {},
       "image",
       "jpeg",
       jpeg,
       {"/ColorSpace /DeviceRGB", "/Filter /DCTDecode", "/Width 32", "/Height 24", "/BitsPerComponent 8"}},
      {"predicted Flate rows in a colour space the resources name",
       "BI " + size + "/CS /Palette /BPC 8 /F /Fl /DP << /Predictor 12 /Columns 32 >> ID\n" +
           deflated(up_predicted(w, h)) + "\nEI",
       "/ColorSpace << /Palette 100 0 R >>",
       {{101, "", palette}},
       {{100, "[/Indexed /DeviceRGB 255 101 0 R]"}},
       "image",
       "image",
       up_predicted(w, h),
       {"/Filter /FlateDecode", "/Predictor 12", "/Columns 32"}},
      {"a fax scan painted as a stencil mask",
       "0 0.5 0 rg BI /IM true /W 16 /H 16 /F /CCF /DP << /K -1 /Columns 16 >> ID " + fax + "\nEI",
       "",
       {},
       {},
       "stencil",
       "ccitt",
       fax,
       {"/ImageMask true", "/Filter /CCITTFaxDecode", "/K -1"}},
      {"hexadecimal Flate, the filters abbreviated in an array",
       "BI /W 16 /H 16 /CS /G /BPC 1 /F [/AHx /Fl] ID\n" + hex_of(deflated(two_colours)) + "\nEI",
       "",
       {},
       {},
       "image",
       "image",
       two_colours,
       {"/Filter /FlateDecode", "/ColorSpace /DeviceGray", "/BitsPerComponent 1"}},
      {"a JPEG in a form",
       "/Fm Do",
       "/XObject << /Fm 100 0 R >>",
       {{100, "/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "BI " + size + "/CS /RGB /BPC 8 /F /DCT ID\n" + jpeg +
                                                                  "\nEI"}},
       {},
       "image",
       "jpeg",
       jpeg,
       {"/ColorSpace /DeviceRGB", "/Filter /DCTDecode"}},
      // (pdfimages lists no image of a pattern.)
      {"predicted Flate rows in a tiling pattern's cell, in a colour space of the cell's resources",
       "/Pattern cs /P scn 0 0 1 1 re f",
       "/Pattern << /P 102 0 R >>",
       {{101, "", palette},
        {102, "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 40 30] /XStep 40 /YStep 30 "
              "/Resources << /ColorSpace << /Ink 100 0 R >> >>",
         "q 40 0 0 30 0 0 cm BI " + size + "/CS /Ink /BPC 8 /F /Fl /DP << /Predictor 12 /Columns 32 >> ID\n" +
             deflated(up_predicted(w, h)) + "\nEI Q"}},
       {{100, "[/Indexed /DeviceRGB 255 101 0 R]"}},
       "",
       "",
       up_predicted(w, h),
       {"/Filter /FlateDecode", "/Predictor 12"}},
      {"unfiltered samples in an abbreviated indexed space",
       "BI /W 16 /H 16 /CS [/I /RGB 1 <FF0000 0000FF>] /BPC 1 ID " + two_colours + " EI",
       "",
       {},
       {},
       "image",
       "image",
       two_colours,
       {"/ColorSpace [/Indexed /DeviceRGB 1 "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Doc doc;
    doc.pages = {{"0 0 1 rg 10 10 180 180 re f q 160 0 0 120 20 40 cm " + c.paint + " Q", c.resources}};
    doc.streams = c.streams;
    doc.objects = c.objects;
    const Converted r = convert(dir, doc);
    EXPECT_EQ(r.run.err.find("warning"), std::string::npos) << r.run.err;
    const auto images = objects_with(r.file, "/Subtype /Image");
    ASSERT_EQ(images.size(), 1u);
    if (c.type.empty()) {
      EXPECT_TRUE(r.images.empty());
    } else {
      ASSERT_EQ(r.images.size(), 1u);
      EXPECT_EQ(r.images[0].type, c.type);
      EXPECT_EQ(r.images[0].encoding, c.encoding);
      EXPECT_EQ(r.images[0].object, images[0]);
    }
    const auto& written = r.file.objects.at(images[0]);
    ASSERT_TRUE(written.stream);
    EXPECT_EQ(*written.stream, c.written);
    for (const std::string& entry : c.dictionary) EXPECT_NE(written.dict.find(entry), std::string::npos) << written.dict;
    if (!c.objects.empty()) {
      // The resources' colour space, by reference, with its palette.
      const std::uint32_t space = pdf_check::ref_of(written.dict, "ColorSpace");
      ASSERT_NE(space, 0u) << written.dict;
      EXPECT_EQ(r.file.objects.at(space).body.rfind("[/Indexed /DeviceRGB 255 ", 0), 0u) << r.file.objects.at(space).body;
    }
    EXPECT_LE(r.output_size, r.input_size + kOwnObjects);
  }
}

// One inline image painted twice on a page and again on the next is one
// image object of the written file.
TEST(PdfInputImages, AnInlineImagePaintedOftenIsWrittenOnce) {
  const PngDir dir("pdf_input_images_inline_shared");
  const std::uint32_t w = 32, h = 24;
  const std::string image = "BI /W 32 /H 24 /CS /RGB /BPC 8 /F /DCT ID\n" +
                            str(vorn_test::make_jpeg(w, h, 3, vorn_test::gradient(w, h, 3))) + "\nEI";
  Doc doc;
  doc.pages = {{"q 80 0 0 60 10 10 cm " + image + " Q q 80 0 0 60 100 100 cm " + image + " Q", ""},
               {"q 0 80 -60 0 150 20 cm " + image + " Q", ""}};
  const Converted r = convert(dir, doc);
  EXPECT_EQ(objects_with(r.file, "/Subtype /Image").size(), 1u);
  ASSERT_EQ(r.images.size(), 3u);
  for (const ImageRow& row : r.images) {
    EXPECT_EQ(row.encoding, "jpeg");
    EXPECT_EQ(row.object, r.images[0].object);
  }
  // The first page names it once, and paints it twice.
  ASSERT_FALSE(r.file.page_ids.empty());
  const std::uint32_t contents = pdf_check::ref_of(r.file.objects.at(r.file.page_ids[0]).body, "Contents");
  ASSERT_TRUE(r.file.objects.at(contents).stream);
  const std::string& content = *r.file.objects.at(contents).stream;
  EXPECT_NE(content.find("/Ix0 Do"), content.rfind("/Ix0 Do")) << content;
  EXPECT_EQ(content.find("/Ix1"), std::string::npos) << content;
  EXPECT_LE(r.output_size, r.input_size + 2 * kOwnObjects - image.size());
}

// Glyphs of a Type 3 font drawn as inline image masks, as bitmap fonts
// are: each glyph is one procedure however often the pages show it, which
// holds its bitmap inline as the input's does (an image object a glyph
// would cost more than its bits).
TEST(PdfInputImages, Type3GlyphsOfInlineBitmapsAreOneProcedureEach) {
  const PngDir dir("pdf_input_images_inline_glyphs");
  const auto glyph = [](const std::string& rows, const std::string& decode) {
    return "1000 0 0 0 1000 1000 d1 1000 0 0 1000 0 0 cm BI /IM true /W 16 /H 8 /BPC 1 " + decode + "ID " + rows +
           " EI";
  };
  std::string bars, checks;
  for (int y = 0; y < 8; ++y) {
    bars += std::string("\xF0\x0F");
    checks += y % 2 ? std::string("\x3C\x3C") : std::string("\xC3\xC3");
  }
  Doc doc;
  const std::string res = "/Font << /F1 100 0 R >>";
  doc.pages = {{"BT /F1 40 Tf 10 120 Td (ABAB) Tj ET 0 0 1 rg BT /F1 30 Tf 10 40 Td (BAB) Tj ET", res},
               {"BT /F1 50 Tf 10 80 Td (AABB) Tj ET", res}};
  doc.objects = {{100, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
                       "/CharProcs << /a 101 0 R /b 102 0 R >> /Encoding << /Type /Encoding /Differences [65 /a /b] >> "
                       "/FirstChar 65 /LastChar 66 /Widths [1000 1000] /Resources << >> >>"}};
  doc.streams = {{101, "", glyph(bars, "")}, {102, "", glyph(checks, "/D [1 0] ")}};
  const Converted r = convert(dir, doc, 0.05);
  EXPECT_EQ(r.run.err.find("warning"), std::string::npos) << r.run.err;
  const auto fonts = objects_with(r.file, "/Subtype /Type3");
  ASSERT_EQ(fonts.size(), 1u);
  const std::string& font = r.file.objects.at(fonts[0]).body;
  const std::size_t procs = font.find("/CharProcs");
  ASSERT_NE(procs, std::string::npos) << font;
  const std::string listed = font.substr(procs, font.find(">>", procs) - procs);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), 'R'), 2) << listed;
  EXPECT_TRUE(objects_with(r.file, "/Subtype /Image").empty());
  std::vector<std::string> bitmaps;
  for (const auto& [number, object] : r.file.objects) {
    if (!object.stream || object.stream->find(" d1\n") == std::string::npos) continue;
    const std::string& proc = *object.stream;
    const std::size_t begin = proc.find("BI "), data = proc.find(" ID\n"), end = proc.rfind("\nEI");
    ASSERT_TRUE(begin != std::string::npos && data != std::string::npos && end != std::string::npos) << proc;
    EXPECT_NE(proc.find("/ImageMask true", begin), std::string::npos) << proc;
    bitmaps.push_back(proc.substr(data + 4, end - data - 4));
  }
  std::sort(bitmaps.begin(), bitmaps.end());
  std::vector<std::string> drawn = {bars, checks};
  std::sort(drawn.begin(), drawn.end());
  EXPECT_EQ(bitmaps, drawn);
}

// Inline images that cannot cross as they are encoded are written
// decoded, with one warning a reason.
TEST(PdfInputImages, InlineImagesThatCannotCrossAreWrittenDecoded) {
  const PngDir dir("pdf_input_images_inline_decoded");
  const std::uint32_t w = 32, h = 24;
  const std::string jpeg = str(vorn_test::make_jpeg(w, h, 3, vorn_test::gradient(w, h, 3)));
  std::string stencil;
  for (std::uint32_t y = 0; y < 16; ++y) stencil += y % 4 < 2 ? std::string("\xF0\x0F") : std::string("\x33\xCC");
  Doc doc;
  // A JPEG whose dictionary gives it half its height, an image whose
  // colour space the resources lack, and a stencil mask painted with a
  // tiling pattern.
  doc.pages = {{"q 80 0 0 60 10 10 cm BI /W 32 /H 12 /CS /RGB /BPC 8 /F /DCT ID\n" + jpeg +
                    "\nEI Q q 80 0 0 60 100 10 cm BI /W 16 /H 16 /CS /Missing /BPC 1 ID " + stencil +
                    " EI Q q /Pattern cs /P1 scn 80 0 0 60 10 100 cm BI /IM true /W 16 /H 16 ID " + stencil + " EI Q",
                "/Pattern << /P1 100 0 R >>"}};
  doc.streams = {{100, "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /Resources << >>",
                  "1 0 0 rg 0 0 5 5 re f"}};
  const Converted r = convert(dir, doc, 0.05);
  const auto count = [&](const std::string& s) {
    std::size_t n = 0;
    for (std::size_t at = r.run.err.find(s); at != std::string::npos; at = r.run.err.find(s, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("warning: "), 3u) << r.run.err;
  for (const char* why : {"its data gives it another size than its dictionary", "its colour space cannot be read",
                          "a stencil mask painted with a pattern"})
    EXPECT_EQ(count(std::string("warning: an image is written decoded, not as its file encodes it (") + why + ")"), 1u)
        << r.run.err;
  for (const ImageRow& row : r.images) EXPECT_EQ(row.encoding, "image");
}

// An inline image is painted under the rendering intent in force, written
// decoded or as the content encodes it.
TEST(PdfInputImages, InlineImagesTakeTheIntentInForce) {
  const PngDir dir("pdf_input_images_inline_intent");
  std::string stencil;
  for (std::uint32_t y = 0; y < 16; ++y) stencil += y % 4 < 2 ? std::string("\xF0\x0F") : std::string("\x33\xCC");
  Doc doc;
  // An image whose colour space the resources lack (written decoded), a
  // fill, and an image mask that crosses as it is.
  doc.pages = {{"/Saturation ri q 80 0 0 60 10 10 cm BI /W 16 /H 16 /CS /Missing /BPC 1 ID " + stencil +
                    " EI Q 0 0 1 rg 100 100 50 50 re f q 80 0 0 60 100 10 cm BI /IM true /W 16 /H 16 ID " + stencil +
                    " EI Q",
                ""}};
  const Converted r = convert(dir, doc, 0.05);
  ASSERT_FALSE(r.file.page_ids.empty());
  const std::string& page = r.file.objects.at(r.file.page_ids[0]).body;
  const std::string& content = *r.file.objects.at(pdf_check::ref_of(page, "Contents")).stream;
  // One intent, selected before the first image.
  const std::size_t first = content.find(" ri\n");
  EXPECT_NE(content.find("/Saturation ri\nq "), std::string::npos) << content;
  EXPECT_EQ(content.find(" ri\n", first + 1), std::string::npos) << content;
  EXPECT_NE(content.find("/Im0 Do"), std::string::npos) << content;
}

// A page that never sets a rendering intent is drawn under PDF's default
// and written without one, so that every reader draws it under the same
// default (a written Perceptual would draw it otherwise); a page that sets
// one, by ri or by an ExtGState, keeps it.
TEST(PdfInputImages, OnlyThePagesThatSetAnIntentAreWrittenWithOne) {
  const PngDir dir("pdf_input_images_default_intent");
  const std::string paint = "0 0 1 rg 20 20 100 100 re f q 60 0 0 60 100 100 cm /Im Do Q";
  const std::string resources = "/XObject << /Im 100 0 R >> /ExtGState << /Sat << /RI /Saturation >> >>";
  Doc doc;
  doc.pages = {{paint, resources},
               {"q " + paint + " Q", resources},
               {"/Perceptual ri " + paint, resources},
               {"/Sat gs " + paint, resources},
               {"/RelativeColorimetric ri " + paint + " /AbsoluteColorimetric ri 150 20 30 30 re f", resources}};
  doc.streams = {{100, "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                  std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\xFF\xFF\x00", 12)}};
  const Converted r = convert(dir, doc);
  ASSERT_EQ(r.file.page_ids.size(), doc.pages.size());
  const std::vector<std::vector<std::string>> written = {
      {}, {}, {"/Perceptual ri"}, {"/Saturation ri"}, {"/AbsoluteColorimetric ri"}};
  for (std::size_t p = 0; p < doc.pages.size(); ++p) {
    SCOPED_TRACE("page " + std::to_string(p + 1));
    EXPECT_EQ(intent_lines(r, p), written[p]);
  }
}

// An image painted again under another intent is written under the intent
// of each painting, whether it crosses as its file encodes it or is
// written decoded (a transfer function in force); the decoded one was
// written twice under the intent of its first painting.
TEST(PdfInputImages, AnImagePaintedAgainIsWrittenUnderTheIntentOfEachPainting) {
  const PngDir dir("pdf_input_images_repainted_intent");
  const std::string paint =
      "/Perceptual ri q 60 0 0 60 10 10 cm /Im Do Q /RelativeColorimetric ri q 60 0 0 60 100 10 cm /Im Do Q";
  const std::string resources = "/XObject << /Im 100 0 R >> /ExtGState << /Tr << /TR 101 0 R >> >>";
  Doc doc;
  doc.pages = {{paint, resources}, {"/Tr gs " + paint, resources}};
  doc.objects = {{101, "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>"}};
  doc.streams = {{100, "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                  std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\xFF\xFF\x00", 12)}};
  const Converted r = convert(dir, doc);
  EXPECT_NE(r.run.err.find("warning: an image is written decoded, not as its file encodes it (a transfer function "
                           "changes its colours)"),
            std::string::npos)
      << r.run.err;
  ASSERT_EQ(r.file.page_ids.size(), doc.pages.size());
  for (std::size_t p = 0; p < doc.pages.size(); ++p) {
    SCOPED_TRACE(p == 0 ? "as encoded" : "decoded");
    EXPECT_EQ(intent_lines(r, p), (std::vector<std::string>{"/Perceptual ri", "/RelativeColorimetric ri"}));
  }
}

// A stroke painted with a shading pattern, on the page and in a form drawn
// at two sizes, is stroked with the shading as a pattern; it was written
// as a clip of its path, unstroked and out of place.
TEST(PdfInputImages, AStrokePaintedWithAShadingIsStrokedWithIt) {
  const PngDir dir("pdf_input_images_shaded_stroke");
  Doc doc;
  const std::string stroke = "/Pattern CS /S SCN 12 w 20 20 m 120 120 l 120 20 l S";
  doc.pages = {{"q 1 0 0 1 10 10 cm /Fm Do Q q 0.5 0 0 0.5 100 60 cm /Fm Do Q 1 0 0 1 60 0 cm " + stroke,
                "/XObject << /Fm 101 0 R >> /Pattern << /S 100 0 R >>"}};
  doc.objects = {{100, "<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 200 0] "
                       "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> >>"}};
  doc.streams = {{101, "/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << /Pattern << /S 100 0 R >> >>",
                  stroke}};
  const Converted r = convert(dir, doc, 0.05);
  // One pattern: the page and the form place it alike, each in its own
  // space.
  EXPECT_EQ(objects_with(r.file, "/PatternType 2").size(), 1u);
  EXPECT_EQ(objects_with(r.file, "/ShadingType 2").size(), 1u);
}

// A path stroked with a tiling pattern, coloured or uncoloured, is stroked
// with it (in the stroke's own space, the pattern in the page's), under the
// overprint and rendering intent of its paint; a fill with a pattern takes
// its own.
TEST(PdfInputImages, AStrokePaintedWithATilingPatternIsStrokedWithIt) {
  const PngDir dir("pdf_input_images_pattern_stroke");
  Doc doc;
  doc.pages = {{"0 0 1 rg 0 0 50 50 re f "
                "q /Over gs /Saturation ri /Pattern CS /P1 SCN 8 w 20 180 m 180 180 l S Q "
                "/Pcs CS 0 0.6 0 /P2 SCN 6 w 20 120 m 180 120 l S "
                "/Pattern cs /P1 scn 120 20 60 60 re f",
                "/Pattern << /P1 100 0 R /P2 101 0 R >> /ExtGState << /Over << /OP true /op false >> >> "
                "/ColorSpace << /Pcs [/Pattern /DeviceRGB] >>"}};
  doc.streams = {
      {100, "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /Resources << >>",
       "1 0 0 rg 0 0 5 5 re f"},
      {101, "/PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /Resources << >>",
       "0 0 6 6 re f"},
  };
  const Converted r = convert(dir, doc);
  ASSERT_FALSE(r.file.page_ids.empty());
  const std::string& page = r.file.objects.at(r.file.page_ids[0]).body;
  const std::string& content = *r.file.objects.at(pdf_check::ref_of(page, "Contents")).stream;
  std::size_t at = 0;
  for (const std::string part :
       {"/Saturation ri\n/GS0 gs\nq\n", "8 w\n", "/Pattern CS\n/P0 SCN\n", "S\nQ\n", "/RelativeColorimetric ri\n/GS1 gs\nq\n",
        "/CSP1 CS\n0 0.6 0 /P1 SCN\n", "S\nQ\n/Pattern cs\n/P0 scn\n", "h\nf\n"}) {
    at = content.find(part, at);
    ASSERT_NE(at, std::string::npos) << part << " in\n" << content;
    at += part.size();
  }
  // The stroke's overprint is written for strokes and fills alike, and
  // ends where the input's ends.
  const auto states = objects_with(r.file, "/Type /ExtGState");
  ASSERT_EQ(states.size(), 2u);
  std::vector<std::string> flags;
  for (const std::uint32_t id : states) {
    const std::string& d = r.file.objects.at(id).dict;
    EXPECT_EQ(pdf_check::entry_text(d, "OP"), pdf_check::entry_text(d, "op")) << d;
    flags.push_back(pdf_check::entry_text(d, "OP"));
  }
  std::sort(flags.begin(), flags.end());
  EXPECT_EQ(flags, (std::vector<std::string>{"false", "true"}));
}

// A tiling pattern after a fill or stroke of another alpha is painted
// whole, as the page draws it: the alpha of the paint before it, which the
// input's Q took away, does not reach it.
TEST(PdfInputImages, ATilingPatternTakesNoAlphaOfThePaintBeforeIt) {
  const PngDir dir("pdf_input_images_pattern_alpha");
  Doc doc;
  doc.pages = {{"q /Half gs 1 0 0 rg 0 0 1 RG 10 10 80 80 re f 6 w 10 150 m 90 150 l S Q "
                "/Pattern cs /P1 scn 100 10 80 80 re f /Pattern CS /P1 SCN 8 w 100 150 m 180 150 l S",
                "/Pattern << /P1 100 0 R >> /ExtGState << /Half << /ca 0.5 /CA 0.5 >> >>"}};
  doc.streams = {
      {100, "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /Resources << >>",
       "0 0 1 rg 0 0 10 5 re f"},
  };
  (void)convert(dir, doc);
}

// A transfer function of the input's ExtGState, an inverting calculator
// or sampled one, goes into the colours of a fill, a stroke and an RGB
// image as vorn draws the page, and the written file carries them so
// transferred without a transfer of its own: with one (/TR2) readers
// inverted them again, the converted page drawn as the input was not.
TEST(PdfInputImages, ATransferFunctionIsAppliedOnceThroughTheConversion) {
  const std::vector<std::tuple<std::string, std::string, std::string>> functions = {
      {"calculator", "/FunctionType 4 /Domain [0 1] /Range [0 1]", "{ 1 exch sub }"},
      {"sampled", "/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8", std::string("\xFF\x00", 2)},
  };
  for (const auto& [kind, function, program] : functions) {
    SCOPED_TRACE(kind);
    const PngDir dir("pdf_input_images_transfer_" + kind);
    Doc doc;
    doc.pages = {{"/Inverted gs 0.8 0.2 0.2 rg 10 10 60 60 re f 0.2 0.2 0.8 RG 12 w 100 40 m 190 40 l S "
                  "q 80 0 0 80 10 110 cm /Im Do Q",
                  "/XObject << /Im 100 0 R >> /ExtGState << /Inverted << /TR 101 0 R >> >>"}};
    doc.streams = {{100, "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                    std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\xFF\xFF\xFF", 12)},
                   {101, function, program}};
    const Converted r = convert(dir, doc);
    EXPECT_TRUE(objects_with(r.file, "/TR").empty());
    // Each inverted: the fill, the stroke, then the image's red, green,
    // blue and white samples.
    const struct {
      int x, y;
      std::array<int, 3> colour;
    } places[] = {{40, 40, {51, 204, 204}},  {145, 40, {204, 204, 51}}, {30, 170, {0, 255, 255}},
                  {70, 170, {255, 0, 255}}, {30, 130, {255, 255, 0}},  {70, 130, {0, 0, 0}}};
    for (const auto& [name, picture] : drawings_of(dir, r.output)) {
      SCOPED_TRACE(name);
      for (const auto& p : places) {
        SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
        const std::size_t at = pixel_offset(p.x, p.y);
        for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(picture.rgba[at + c], p.colour[c], 3) << "component " << c;
      }
    }
  }
}

}  // namespace pdf_input_images
}  // namespace
