// Sampled images through the vorn executable: one page of small images at
// every depth, from string, file and procedure sources, in operand and
// dictionary forms, with stencil and colour-key masks and a DCT-encoded
// image, rendered to PNG and read back at the middle of every sample.

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "codecs/image_codecs.h"
#include "e2e/png_e2e_util.h"

namespace {
namespace image_pages {

using namespace png_e2e;

// Samples packed most significant bit first, rows starting on a byte.
std::string pack(const std::vector<int>& values, int w, int h, int n, int bits) {
  const int row_bytes = (w * n * bits + 7) / 8;
  std::string out(static_cast<std::size_t>(row_bytes * h), '\0');
  for (int r = 0; r < h; ++r)
    for (int i = 0; i < w * n; ++i) {
      const int v = values[static_cast<std::size_t>(r * w * n + i)];
      for (int b = 0; b < bits; ++b)
        if ((v >> (bits - 1 - b)) & 1) {
          const int bit = r * row_bytes * 8 + i * bits + b;
          out[static_cast<std::size_t>(bit / 8)] |= static_cast<char>(0x80 >> (bit % 8));
        }
    }
  return out;
}

std::string hex(const std::string& bytes) {
  std::string out;
  char buf[4];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", c);
    out += buf;
  }
  return out;
}

// The three kinds of source for the same bytes, as PostScript: a hex
// string, a decode filter (a file), and a procedure giving one row a call.
enum class Source { String, File, Procedure };

std::string source_text(const std::string& bytes, int rows, Source s) {
  if (s == Source::String) return "<" + hex(bytes) + ">";
  if (s == Source::File) return "(" + hex(bytes) + ">) /ASCIIHexDecode filter";
  const std::size_t row = bytes.size() / static_cast<std::size_t>(rows);
  std::string list;
  for (int r = 0; r < rows; ++r) list += "<" + hex(bytes.substr(r * row, row)) + "> ";
  return "{/r r 1 add def [" + list + "] r get}";
}

const char* source_name(Source s) { return s == Source::String ? "string" : s == Source::File ? "file" : "procedure"; }

// One image of 2 x 2 samples painted in a 40-point square, rows top down,
// with the colours expected at the middle of its four samples (top left,
// top right, bottom left, bottom right); alpha 0 where nothing is painted.
struct Square {
  std::string what;
  std::string paint;  // draws the unit-square image
  std::vector<Px> want;
  int tol = 2;
};

constexpr int kSide = 40;
constexpr int kPerRow = 13;

std::string place(const Square& q, int index) {
  const int x = 10 + (index % kPerRow) * (kSide + 6), y = 740 - (index / kPerRow) * (kSide + 6);
  return "gsave 1 dict begin /r -1 def " + std::to_string(x) + " " + std::to_string(y) + " translate " +
         std::to_string(kSide) + " dup scale\n" + q.paint + "\nend grestore\n";
}

Px at(const PngPicture& pic, int index, int sample) {
  const int x = 10 + (index % kPerRow) * (kSide + 6), y = 740 - (index / kPerRow) * (kSide + 6);
  const int cx = x + (sample % 2 == 0 ? kSide / 4 : 3 * kSide / 4);
  const int cy = y + (sample < 2 ? 3 * kSide / 4 : kSide / 4);
  return png_px(pic, static_cast<std::uint32_t>(cx), png_row(cy));
}

Px gray(int g) { return Px{g, g, g, 255}; }
const Px kNone{255, 255, 255, 0};

constexpr const char* kTopDown = "[2 0 0 -2 0 2]";

std::vector<Square> squares() {
  std::vector<Square> out;
  // Gray at every depth: the values scale to 0, 85, 170 and 255 (1 bit:
  // 0 and 255).
  struct Depth {
    int bits;
    std::vector<int> values;
    std::vector<int> grays;
  };
  const Depth depths[] = {
      {1, {0, 1, 1, 0}, {0, 255, 255, 0}},
      {2, {0, 1, 2, 3}, {0, 85, 170, 255}},
      {4, {0, 5, 10, 15}, {0, 85, 170, 255}},
      {8, {0, 85, 170, 255}, {0, 85, 170, 255}},
      {12, {0, 0x555, 0xAAA, 0xFFF}, {0, 85, 170, 255}},
  };
  for (const Depth& d : depths)
    for (Source s : {Source::String, Source::File, Source::Procedure}) {
      const std::string bytes = pack(d.values, 2, 2, 1, d.bits);
      const std::string b = std::to_string(d.bits);
      std::vector<Px> want;
      for (int g : d.grays) want.push_back(gray(g));
      out.push_back({"image " + b + " bits " + source_name(s),
                     "2 2 " + b + " " + kTopDown + " " + source_text(bytes, 2, s) + " image", want});
      // The dictionary form, with a Decode that inverts.
      std::vector<Px> inverted;
      for (int g : d.grays) inverted.push_back(gray(255 - g));
      out.push_back({"image dictionary " + b + " bits " + source_name(s),
                     "/DeviceGray setcolorspace << /ImageType 1 /Width 2 /Height 2 /BitsPerComponent " + b +
                         " /Decode [1 0] /ImageMatrix " + kTopDown + " /DataSource " + source_text(bytes, 2, s) +
                         " >> image",
                     inverted});
    }
  // colorimage at every depth: red, green, blue, white.
  const std::vector<Px> rgbw{{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
  for (int bits : {1, 2, 4, 8, 12}) {
    const int m = (1 << bits) - 1;
    const std::vector<int> v{m, 0, 0, 0, m, 0, 0, 0, m, m, m, m};
    const std::string bytes = pack(v, 2, 2, 3, bits);
    const std::string b = std::to_string(bits);
    for (Source s : {Source::String, Source::File, Source::Procedure})
      out.push_back({"colorimage " + b + " bits " + source_name(s),
                     "2 2 " + b + " " + kTopDown + " " + source_text(bytes, 2, s) + " false 3 colorimage", rgbw});
    // One source per component.
    std::vector<std::string> planes;
    for (int j = 0; j < 3; ++j) {
      std::vector<int> p;
      for (int i = 0; i < 4; ++i) p.push_back(v[static_cast<std::size_t>(i * 3 + j)]);
      planes.push_back(pack(p, 2, 2, 1, bits));
    }
    out.push_back({"colorimage " + b + " bits, string planes",
                   "2 2 " + b + " " + kTopDown + " <" + hex(planes[0]) + "> <" + hex(planes[1]) + "> <" +
                       hex(planes[2]) + "> true 3 colorimage",
                   rgbw});
    const std::size_t row = planes[0].size() / 2;
    auto proc = [&](int j) {
      return "{/r" + std::to_string(j) + " r" + std::to_string(j) + " 1 add def [<" + hex(planes[j].substr(0, row)) +
             "> <" + hex(planes[j].substr(row)) + ">] r" + std::to_string(j) + " get}";
    };
    out.push_back({"colorimage " + b + " bits, procedure planes",
                   "/r0 -1 def /r1 -1 def /r2 -1 def 2 2 " + b + " " + kTopDown + " " + proc(0) + " " + proc(1) + " " +
                       proc(2) + " true 3 colorimage",
                   rgbw});
  }
  // CMYK: white, cyan, black, yellow (no colour management).
  out.push_back({"colorimage CMYK", std::string("2 2 8 ") + kTopDown + " <00000000 FF000000 000000FF 0000FF00> false 4 colorimage",
                 {{255, 255, 255, 255}, {0, 255, 255, 255}, {0, 0, 0, 255}, {255, 255, 0, 255}}});
  // Stencil masks in the current colour, both polarities and the dictionary.
  out.push_back({"imagemask true", std::string("0 0 1 setrgbcolor 2 2 true ") + kTopDown + " <40 80> imagemask",
                 {kNone, {0, 0, 255, 255}, {0, 0, 255, 255}, kNone}});
  out.push_back({"imagemask false", std::string("1 0 0 setrgbcolor 2 2 false ") + kTopDown + " {<40>} imagemask",
                 {{255, 0, 0, 255}, kNone, {255, 0, 0, 255}, kNone}});
  out.push_back({"imagemask dictionary",
                 std::string("0 1 0 setrgbcolor << /Width 2 /Height 2 /ImageMatrix ") + kTopDown +
                     " /Decode [1 0] /DataSource (40C0>) /ASCIIHexDecode filter >> imagemask",
                 {kNone, {0, 255, 0, 255}, {0, 255, 0, 255}, {0, 255, 0, 255}}});
  // An Indexed dictionary image at 4 bits.
  out.push_back({"Indexed",
                 std::string("[/Indexed /DeviceRGB 3 <FF0000 00FF00 0000FF FFFFFF>] setcolorspace << /ImageType 1 "
                             "/Width 2 /Height 2 /BitsPerComponent 4 /ImageMatrix ") +
                     kTopDown + " /DataSource <01 23> >> image",
                 rgbw});
  // ImageType 4: a colour key of ranges and of exact values.
  const std::string type4 = std::string("/DeviceRGB setcolorspace << /ImageType 4 /Width 2 /Height 2 "
                                        "/BitsPerComponent 8 /ImageMatrix ") +
                            kTopDown;
  out.push_back({"ImageType 4 ranges",
                 type4 + " /MaskColor [250 255 0 0 0 0] /DataSource <FF0000 00FF00 0000FF FA0000> >> image",
                 {kNone, {0, 255, 0, 255}, {0, 0, 255, 255}, kNone}});
  out.push_back({"ImageType 4 exact, decoded",
                 type4 + " /MaskColor [0 255 0] /Decode [1 0 1 0 1 0] /DataSource <FF0000 00FF00 0000FF 000000> >> image",
                 {{0, 255, 255, 255}, kNone, {255, 255, 0, 255}, {255, 255, 255, 255}}});
  // ImageType 3 in every interleave: the default mask Decode paints where
  // the mask samples are 0.
  const std::string data = std::string("/DataDict << /Width 2 /Height 2 /BitsPerComponent 8 /ImageMatrix ") + kTopDown;
  out.push_back({"ImageType 3 interleave 1",
                 "/DeviceRGB setcolorspace << /ImageType 3 /InterleaveType 1 " + data +
                     " /DataSource <00FF0000 FF00FF00 000000FF 00FFFFFF> >> /MaskDict << /Width 2 /Height 2 "
                     "/BitsPerComponent 8 >> >> image",
                 {{255, 0, 0, 255}, kNone, {0, 0, 255, 255}, {255, 255, 255, 255}}});
  out.push_back({"ImageType 3 interleave 2",
                 "/DeviceRGB setcolorspace << /ImageType 3 /InterleaveType 2 " + data +
                     " /DataSource <80 FF000000FF00 40 0000FFFFFFFF> >> /MaskDict << /Width 2 /Height 2 >> >> image",
                 {kNone, {0, 255, 0, 255}, {0, 0, 255, 255}, kNone}});
  out.push_back({"ImageType 3 interleave 3",
                 "/DeviceRGB setcolorspace << /ImageType 3 /InterleaveType 3 " + data +
                     " /DataSource {<FF000000FF00 0000FFFFFFFF>} >> /MaskDict << /Width 1 /Height 2 "
                     "/DataSource (00 80>) /ASCIIHexDecode filter >> >> image",
                 {{255, 0, 0, 255}, {0, 255, 0, 255}, kNone, kNone}});
  return out;
}

TEST(ImagePng, EveryFormDepthAndSource) {
  PngDir dir("image-png");
  const std::vector<Square> all = squares();
  std::string body;
  for (std::size_t i = 0; i < all.size(); ++i) body += place(all[i], static_cast<int>(i));
  const PngPicture pic = png_render(dir, body, {"--dpi", "72", "--no-icc"});
  ASSERT_EQ(pic.width, 612u);
  for (std::size_t i = 0; i < all.size(); ++i)
    for (int s = 0; s < 4; ++s) {
      const Px got = at(pic, static_cast<int>(i), s), want = all[i].want[static_cast<std::size_t>(s)];
      const std::string where = all[i].what + ", sample " + std::to_string(s);
      EXPECT_EQ(got.a, want.a) << where;
      if (want.a == 0) continue;
      EXPECT_NEAR(got.r, want.r, all[i].tol) << where;
      EXPECT_NEAR(got.g, want.g, all[i].tol) << where;
      EXPECT_NEAR(got.b, want.b, all[i].tol) << where;
    }
}

// An image read straight from the program file: binary bytes after the
// operator, more than one read of the file's buffer; then the program goes
// on.
TEST(ImagePng, BinaryDataFromTheProgramFile) {
  PngDir dir("image-png-raw");
  constexpr int kW = 200, kH = 200;
  std::string data;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) data += {static_cast<char>(x), static_cast<char>(y), static_cast<char>(99)};
  const std::string body = "gsave 100 300 translate 200 200 scale 200 200 8 [200 0 0 -200 0 200] currentfile "
                           "false 3 colorimage\n" +
                           data + "\ngrestore 1 0 0 setrgbcolor 400 100 50 50 rectfill";
  const PngPicture pic = png_render(dir, body, {"--dpi", "72"});
  for (auto [x, y] : {std::pair{0, 0}, {150, 20}, {37, 199}, {199, 199}}) {
    const Px got = png_px(pic, static_cast<std::uint32_t>(100 + x), png_row(500 - y - 0.5));
    EXPECT_NEAR(got.r, x, 1) << x << "," << y;
    EXPECT_NEAR(got.g, y, 1) << x << "," << y;
    EXPECT_NEAR(got.b, 99, 1) << x << "," << y;
  }
  EXPECT_EQ(png_px(pic, 425, png_row(125)), (Px{255, 0, 0, 255}));
}

// A JPEG made here, decoded by /DCTDecode filter as the data source.
TEST(ImagePng, DctEncodedImage) {
  // Quadrants of 16 samples: whole blocks even for subsampled chroma.
  constexpr int kW = 32, kH = 32;
  std::vector<std::uint8_t> rgb;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const bool left = x < 16, top = y < 16;
      const std::uint8_t c[3] = {static_cast<std::uint8_t>(top && left ? 255 : !top && !left ? 255 : 0),
                                 static_cast<std::uint8_t>(top && !left ? 255 : !top && !left ? 255 : 0),
                                 static_cast<std::uint8_t>(!top && left ? 255 : !top && !left ? 255 : 0)};
      rgb.insert(rgb.end(), c, c + 3);
    }
  auto jpeg = vorn_codecs::image_codecs::encode_jpeg(rgb, kW, kH, 3, 95);
  ASSERT_TRUE(jpeg) << jpeg.error();
  PngDir dir("image-png-dct");
  const std::string body = "/DeviceRGB setcolorspace 100 400 translate 160 160 scale << /ImageType 1 /Width 32 "
                           "/Height 32 /BitsPerComponent 8 /ImageMatrix [32 0 0 -32 0 32] /DataSource currentfile "
                           "/ASCIIHexDecode filter /DCTDecode filter >> image\n" +
                           hex(std::string(jpeg->begin(), jpeg->end())) + ">\n";
  const PngPicture pic = png_render(dir, body, {"--dpi", "72"});
  struct Probe {
    int x, y;
    Px want;
  };
  const Probe probes[] = {{140, 520, {255, 0, 0, 255}},
                          {220, 520, {0, 255, 0, 255}},
                          {140, 440, {0, 0, 255, 255}},
                          {220, 440, {255, 255, 255, 255}}};
  for (const Probe& p : probes) {
    const Px got = png_px(pic, static_cast<std::uint32_t>(p.x), png_row(p.y));
    EXPECT_NEAR(got.r, p.want.r, 12) << p.x << "," << p.y;
    EXPECT_NEAR(got.g, p.want.g, 12) << p.x << "," << p.y;
    EXPECT_NEAR(got.b, p.want.b, 12) << p.x << "," << p.y;
  }
}

// JPEG data read straight from the program file by DCTDecode: the filter
// reads the file to the end of the data, and the program goes on after it,
// on this page and the next.
TEST(ImagePng, ProgramGoesOnAfterJpegData) {
  constexpr int kW = 32, kH = 16;
  const std::vector<std::uint8_t> green = [] {
    std::vector<std::uint8_t> s;
    for (int i = 0; i < kW * kH; ++i) s.insert(s.end(), {0, 200, 0});
    return s;
  }();
  auto jpeg = vorn_codecs::image_codecs::encode_jpeg(green, kW, kH, 3, 95);
  ASSERT_TRUE(jpeg) << jpeg.error();
  PngDir dir("image-png-dct-raw");
  const std::string file = dir.add(
      "doc.ps", "%!PS\n/DeviceRGB setcolorspace gsave 100 400 translate 160 80 scale << /ImageType 1 /Width 32 "
                "/Height 16 /BitsPerComponent 8 /ImageMatrix [32 0 0 -16 0 16] /DataSource currentfile /DCTDecode "
                "filter >> image\n" +
                    std::string(jpeg->begin(), jpeg->end()) +
                    "\ngrestore 1 0 0 setrgbcolor 300 100 50 50 rectfill showpage\n0 0 1 setrgbcolor 10 10 50 50 "
                    "rectfill showpage\n");
  png_run(dir, {"--device", "png", "--dpi", "72", file});
  const auto first = read_png(dir.path + "/doc-0001.png");
  const auto second = read_png(dir.path + "/doc-0002.png");
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(nearly_equal(png_px(*first, 180, png_row(440)), Px{0, 200, 0, 255}, 12))
      << png_px(*first, 180, png_row(440));
  EXPECT_EQ(png_px(*first, 325, png_row(125)), (Px{255, 0, 0, 255}));
  EXPECT_EQ(png_px(*second, 35, png_row(35)), (Px{0, 0, 255, 255}));
}

}  // namespace image_pages
}  // namespace
