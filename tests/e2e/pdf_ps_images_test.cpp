// PostScript images read through DCTDecode, converted by the pdf device:
// where nothing between the JPEG data and the page changes the samples,
// the image is written as the data came (pdfimages lists it as jpeg, its
// stream holds the bytes of the JPEG); where something does, it is written
// decoded. Either way the file passes qpdf and pdftoppm draws it as vorn
// draws the program.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/image_test_fixtures.h"
#include "e2e/pdf_checkers.h"
#include "e2e/png_e2e_util.h"
#include "e2e/run_vorn.h"
#include "pdf_writer/pdf_check.h"

namespace {
namespace ps_jpeg {

using pdf_checkers::ImageRow;
using pdf_checkers::run_tool;
using pdf_checkers::ToolRun;
using png_e2e::PngDir;
using png_e2e::PngPicture;

// The images are JPEGs of 32 x 24 pixels, painted over most of a page of
// 200 x 200 points.
constexpr std::uint32_t kW = 32, kH = 24;

std::string str(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

std::string hex(const std::string& bytes) {
  std::string out;
  char buf[4];
  for (const unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", c);
    out += buf;
  }
  return out;
}

std::string jpeg_of(int comps, bool progressive = false,
                    vorn_test::JpegStored stored = vorn_test::JpegStored::Default) {
  return str(vorn_test::make_jpeg(kW, kH, comps, vorn_test::gradient(kW, kH, static_cast<std::uint32_t>(comps)),
                                  progressive, stored));
}

// An image dictionary of the JPEG's size, with the entries given.
std::string image_dict(const std::string& entries) {
  return "<< /ImageType 1 /Width 32 /Height 24 /BitsPerComponent 8 /ImageMatrix [32 0 0 -24 0 24] " + entries +
         " >> image\n";
}

std::string page(const std::string& body) {
  return "%!PS\n<< /PageSize [200 200] >> setpagedevice\n10 10 translate 180 180 scale\n" + body +
         "\nshowpage\n";
}

struct Written {
  std::vector<ImageRow> images;
  pdf_check::PdfFile file;
  PngPicture drawn;  // by pdftoppm, from the written file
  PngPicture ours;   // by vorn, from the program
};

// The program converted: the run ends well, qpdf and the structural checks
// find nothing wrong, and pdftoppm draws the written page as vorn draws the
// program's.
Written convert(const PngDir& dir, const std::string& program) {
  Written w;
  dir.add("prog.ps", program);
  const auto pdf = vorn_test::run_vorn({"--device", "pdf", "prog.ps"}, "", dir.path);
  EXPECT_EQ(pdf.exit_code, 0) << pdf.err;
  EXPECT_EQ(pdf.err.find("rror"), std::string::npos) << pdf.out << pdf.err;
  const pdf_check::CheckResult check = pdf_check::check_pdf(vorn_test::read_file(dir.path + "/prog.pdf"));
  EXPECT_EQ(check.error, "");
  w.file = check.file;
  const ToolRun qpdf = run_tool("qpdf", {"--check", "prog.pdf"}, dir.path);
  EXPECT_EQ(qpdf.exit_code, 0) << qpdf.out << qpdf.err;
  const ToolRun list = run_tool("pdfimages", {"-list", "prog.pdf"}, dir.path);
  EXPECT_EQ(list.exit_code, 0) << list.err;
  w.images = pdf_checkers::image_rows(list.out);
  const ToolRun draw = run_tool("pdftoppm", {"-r", "72", "-png", "prog.pdf", "drawn"}, dir.path);
  EXPECT_EQ(draw.exit_code, 0) << draw.err;
  EXPECT_EQ(draw.err, "");
  const auto png = vorn_test::run_vorn({"--device", "png", "--dpi", "72", "prog.ps"}, "", dir.path);
  EXPECT_EQ(png.exit_code, 0) << png.err;
  auto drawn = png_e2e::read_png(dir.path + "/drawn-1.png");
  auto ours = png_e2e::read_png(dir.path + "/prog-0001.png");
  EXPECT_TRUE(drawn && ours);
  if (drawn && ours) {
    w.drawn = std::move(*drawn);
    w.ours = std::move(*ours);
    const auto d = pdf_checkers::page_difference(w.ours, w.drawn);
    EXPECT_GT(d.painted, 20000u);
    EXPECT_LE(static_cast<double>(d.strays), 0.02 * static_cast<double>(d.painted))
        << d.strays << " of " << d.painted;
  }
  for (const auto& e : std::filesystem::directory_iterator(dir.path))
    if (e.path().extension() != ".jpg") std::filesystem::remove(e.path());
  return w;
}

// The largest difference of a colour channel between the two drawings
// inside the image, away from its edges, where the renderers' resampling
// meets the page.
int largest_inner_difference(const PngPicture& a, const PngPicture& b) {
  if (a.width != b.width || a.height != b.height || a.width < 200 || a.height < 200) return 256;
  int most = 0;
  for (std::uint32_t y = 20; y < 180; ++y)
    for (std::uint32_t x = 20; x < 180; ++x) {
      const png_e2e::Px p = png_e2e::png_px(a, x, y), q = png_e2e::png_px(b, x, y);
      most = std::max({most, std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
    }
  return most;
}

// The image streams of the written file that hold JPEG data.
std::vector<const pdf_check::PdfObject*> jpeg_streams(const pdf_check::PdfFile& file) {
  std::vector<const pdf_check::PdfObject*> found;
  for (const auto& [number, object] : file.objects)
    if (object.stream && object.dict.find("/Filter /DCTDecode") != std::string::npos) found.push_back(&object);
  return found;
}

struct PassedCase {
  const char* what;
  std::string program;
  std::string jpeg;                      // the data the stream holds
  std::vector<std::string> dict_has;     // in the image's dictionary
  std::vector<std::string> dict_lacks;
  std::size_t images = 1;                // pdfimages rows, all of the one stream
  int tolerance = 16;
};

TEST(PdfPostScriptJpeg, ImagesWrittenAsTheirDataCame) {
  const PngDir dir("pdf-ps-jpeg");
  const std::string rgb = jpeg_of(3), grey = jpeg_of(1), progressive = jpeg_of(3, true), cmyk = jpeg_of(4);
  // RGB stored as it is, without the Adobe and JFIF segments that would
  // tell readers so: the decoder goes by the components' names, readers
  // need a ColorTransform of 0.
  auto raw = vorn_test::make_jpeg(kW, kH, 3, vorn_test::gradient(kW, kH, 3), false, vorn_test::JpegStored::Rgb);
  vorn_test::remove_segments(raw, 0xEE);
  vorn_test::remove_segments(raw, 0xE0);
  const std::string raw_rgb = str(raw);
  vorn_test::write_file(dir.path + "/cmyk.jpg", cmyk);
  // The data in pieces that a procedure gives one by one.
  const std::size_t half = rgb.size() / 2;
  const std::string pieces = "/pieces [<" + hex(rgb.substr(0, half)) + "> <" + hex(rgb.substr(half)) + "> ()] def /i -1 def\n";

  const PassedCase cases[] = {
      {"currentfile, the dictionary form, RGB",
       page("/DeviceRGB setcolorspace " + image_dict("/DataSource currentfile /DCTDecode filter") + rgb),
       rgb,
       {"/ColorSpace /DeviceRGB", "/BitsPerComponent 8"},
       {"/Decode", "/DecodeParms"}},
      {"a string, the operand form of image, grey",
       page("32 24 8 [32 0 0 -24 0 24] <" + hex(grey) + "> /DCTDecode filter image"),
       grey,
       {"/ColorSpace /DeviceGray"},
       {"/Decode", "/DecodeParms"}},
      {"colorimage through ASCIIHexDecode, progressive",
       page("32 24 8 [32 0 0 -24 0 24] currentfile /ASCIIHexDecode filter /DCTDecode filter false 3 colorimage\n" +
            hex(progressive) + ">"),
       progressive,
       {"/ColorSpace /DeviceRGB"},
       {"/Decode"}},
      {"a file opened by name, Adobe's inverted CMYK",
       page("/DeviceCMYK setcolorspace " +
            image_dict("/Decode [1 0 1 0 1 0 1 0] /DataSource (cmyk.jpg) (r) file /DCTDecode filter")),
       cmyk,
       {"/ColorSpace /DeviceCMYK", "/Decode [1 0 1 0 1 0 1 0]"},
       {"/DecodeParms"},
       1,
       24},
      {"RGB whose segments do not say so",
       page("/DeviceRGB setcolorspace " + image_dict("/DataSource currentfile /DCTDecode filter") + raw_rgb),
       raw_rgb,
       {"/DecodeParms <</ColorTransform 0"},
       {"/Decode "}},
      {"a procedure as the filter's source",
       page(pieces + "/DeviceRGB setcolorspace " +
            image_dict("/DataSource { /i i 1 add def pieces i get } /DCTDecode filter")),
       rgb,
       {"/ColorSpace /DeviceRGB"},
       {}},
      {"one JPEG painted twice",
       page("/DeviceGray setcolorspace /g <" + hex(grey) + "> def\n" + image_dict("/DataSource g /DCTDecode filter") +
            image_dict("/DataSource g /DCTDecode filter")),
       grey,
       {"/ColorSpace /DeviceGray"},
       {},
       2},
  };
  for (const PassedCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Written w = convert(dir, c.program);
    ASSERT_EQ(w.images.size(), c.images);
    for (const ImageRow& row : w.images) {
      EXPECT_EQ(row.encoding, "jpeg");
      EXPECT_EQ(row.object, w.images.front().object);
    }
    const auto streams = jpeg_streams(w.file);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_TRUE(*streams.front()->stream == c.jpeg) << "the stream is not the JPEG's data";
    for (const std::string& has : c.dict_has) EXPECT_NE(streams.front()->dict.find(has), std::string::npos) << has;
    for (const std::string& lacks : c.dict_lacks)
      EXPECT_EQ(streams.front()->dict.find(lacks), std::string::npos) << lacks;
    EXPECT_LE(largest_inner_difference(w.ours, w.drawn), c.tolerance);
  }
}

struct DecodedCase {
  const char* what;
  std::string program;
};

TEST(PdfPostScriptJpeg, ImagesWrittenDecoded) {
  const PngDir dir("pdf-ps-jpeg-decoded");
  const std::string rgb = jpeg_of(3), grey = jpeg_of(1);
  const std::string dct = "currentfile /DCTDecode filter";
  const DecodedCase cases[] = {
      {"a Decode array", page("/DeviceRGB setcolorspace " +
                              image_dict("/Decode [1 0 1 0 1 0] /DataSource " + dct) + rgb)},
      {"a transfer function",
       page("{ 0.5 mul } settransfer /DeviceRGB setcolorspace " + image_dict("/DataSource " + dct) + rgb)},
      {"a byte read before the image",
       page("/DeviceRGB setcolorspace /f " + dct + " def f read\n" + rgb + "\npop pop " +
            image_dict("/DataSource f"))},
      {"an image that takes less than the data decodes to",
       page("/DeviceRGB setcolorspace << /ImageType 1 /Width 32 /Height 20 /BitsPerComponent 8 /ImageMatrix [32 0 0 "
            "-20 0 20] /DataSource " + dct + " >> image\n" + rgb)},
      {"a procedure that reads the filter",
       page("/DeviceRGB setcolorspace /f " + dct + " def " + image_dict("/DataSource { f 96 string readstring pop }") +
            rgb)},
      {"a filter between the data and the image",
       page("/DeviceRGB setcolorspace " + image_dict("/DataSource " + dct + " 2304 () /SubFileDecode filter") + rgb)},
      {"an Indexed colour space",
       page("[/Indexed /DeviceRGB 255 <" + [] {
         std::string lookup;
         for (int i = 0; i < 256; ++i) lookup += {static_cast<char>(i), static_cast<char>(255 - i), '\x40'};
         return hex(lookup);
       }() + ">] setcolorspace " + image_dict("/DataSource " + dct) + grey)},
      {"a colour-key mask",
       page("/DeviceRGB setcolorspace << /ImageType 4 /MaskColor [0 60 0 60 0 60] /Width 32 /Height 24 "
            "/BitsPerComponent 8 /ImageMatrix [32 0 0 -24 0 24] /DataSource " + dct + " >> image\n" + rgb)},
      {"a ColorTransform the decoder does not follow",
       page("/DeviceRGB setcolorspace " +
            image_dict("/DataSource currentfile << /ColorTransform 0 >> /DCTDecode filter") + rgb)},
  };
  for (const DecodedCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Written w = convert(dir, c.program);
    ASSERT_EQ(w.images.size(), 1u);
    EXPECT_EQ(w.images.front().encoding, "image");
    EXPECT_TRUE(jpeg_streams(w.file).empty());
    EXPECT_LE(largest_inner_difference(w.ours, w.drawn), 16);
  }
}

// Samples written from the program's own data are deflated with their
// rows through the PNG predictors where that pays (a photograph's smooth
// shades with grain), and as they are where it does not (noise).
TEST(PdfPostScriptJpeg, SamplesThroughThePredictorsWhereTheyPay) {
  const PngDir dir("pdf-ps-predicted");
  for (const bool smooth : {true, false}) {
    SCOPED_TRACE(smooth ? "smooth shades" : "noise");
    // Noise in samples of several pixels, which the renderers resample
    // alike.
    const std::uint32_t kSide = smooth ? 160 : 40;
    std::string samples;
    std::uint32_t seed = 5;
    for (std::uint32_t y = 0; y < kSide; ++y)
      for (std::uint32_t x = 0; x < kSide; ++x)
        for (std::uint32_t c = 0; c < 3; ++c) {
          seed = seed * 1103515245u + 12345u;
          const std::uint32_t grain = (seed >> 16) % 5;
          samples.push_back(static_cast<char>(smooth ? 30 + x + (y * (c + 1)) / 2 + grain : seed >> 24));
        }
    const std::string side = std::to_string(kSide);
    const Written w = convert(dir, page("/DeviceRGB setcolorspace << /ImageType 1 /Width " + side + " /Height " +
                                        side + " /BitsPerComponent 8 /ImageMatrix [" + side + " 0 0 -" + side +
                                        " 0 " + side + "] /DataSource currentfile /ASCIIHexDecode filter >> image\n" +
                                        hex(samples) + ">"));
    ASSERT_EQ(w.images.size(), 1u);
    const pdf_check::PdfObject* image = nullptr;
    for (const auto& [number, object] : w.file.objects)
      if (object.dict.find("/Subtype /Image") != std::string::npos) image = &object;
    ASSERT_TRUE(image && image->stream);
    EXPECT_TRUE(pdf_check::decoded_data(*image) == samples);
    EXPECT_EQ(image->dict.find("/Predictor 15") != std::string::npos, smooth) << image->dict;
  }
}

}  // namespace ps_jpeg
}  // namespace
