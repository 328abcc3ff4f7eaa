// Images of PDF pages through the executable: a photograph (DCT), CMYK
// photographs as Adobe's writers store them, a soft-masked logo and a fax
// scan (CCITT, as an image and as inline stencils), written by the tests and
// rendered to PNG.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "codecs/fax_test_encoder.h"
#include "codecs/image_test_fixtures.h"
#include "codecs/jbig2_test_encoder.h"
#include "e2e/png_e2e_util.h"
#include "pdf_reader/pdf_fixture.h"

namespace {

using png_e2e::png_px;
using png_e2e::PngDir;
using png_e2e::Px;

std::string str(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

// A one-page file of w x h points: `xobjects` are the page's image
// resources (objects from 10 on, in order), `extra` more objects,
// `page_keys` more entries of the page and `resources` of its resources.
std::string one_page_pdf(int w, int h, const std::string& content,
                         const std::vector<std::pair<std::string, std::string>>& images,
                         const std::vector<std::pair<std::string, std::string>>& extra = {},
                         const std::string& page_keys = "", const std::string& resources = "") {
  vorn_test::PdfFixture f;
  f.header();
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  std::string xobjects;
  for (std::size_t i = 0; i < images.size(); ++i)
    xobjects += "/Im" + std::to_string(i + 1) + " " + std::to_string(10 + i) + " 0 R ";
  f.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(w) + " " + std::to_string(h) +
                  "] " + page_keys + " /Resources << /XObject << " + xobjects + ">> " + resources +
                  " >> /Contents 4 0 R >>");
  f.stream(4, "", content);
  std::uint32_t last = 4;
  for (std::size_t i = 0; i < images.size(); ++i) {
    f.stream(10 + i, "/Type /XObject /Subtype /Image " + images[i].first, images[i].second);
    last = 10 + i;
  }
  for (std::size_t i = 0; i < extra.size(); ++i) {
    f.stream(30 + i, extra[i].first, extra[i].second);
    last = 30 + i;
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sub{{0, last + 1}};
  const auto xref = f.classic_xref(sub, "/Size " + std::to_string(last + 1) + " /Root 1 0 R");
  f.startxref(xref);
  return f.bytes;
}

render_test::PngPicture render_page(const PngDir& dir, const std::string& pdf) {
  const std::string file = dir.add("page.pdf", pdf);
  const auto r = png_e2e::png_run(dir, {"--device", "png", "--dpi", "72", file});
  auto pic = render_test::read_png(dir.path + "/page.png");
  EXPECT_TRUE(pic) << r.err;
  if (pic) png_e2e::expect_reference(*pic);
  return pic ? *pic : render_test::PngPicture{};
}

bool near(const Px& a, const Px& b, int tol) {
  return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}

TEST(PdfImagePng, Photograph) {
  PngDir dir("pdf_image_photo");
  const std::uint32_t w = 64, h = 48;
  const auto samples = vorn_test::gradient(w, h, 3);  // 20 + 2x + 2y + 25c
  const auto jpeg = vorn_test::make_jpeg(w, h, 3, samples);
  const auto pic = render_page(
      dir, one_page_pdf(
               64, 48, "q 64 0 0 48 0 0 cm /Im1 Do Q",
               {{"/Width 64 /Height 48 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode", str(jpeg)}}));
  ASSERT_EQ(pic.width, 64u);
  ASSERT_EQ(pic.height, 48u);
  for (auto [x, y] : {std::pair{2u, 2u}, {30u, 20u}, {50u, 30u}, {10u, 40u}}) {
    const Px want{int(20 + 2 * x + 2 * y), int(45 + 2 * x + 2 * y), int(70 + 2 * x + 2 * y), 255};
    EXPECT_TRUE(near(png_px(pic, x, y), want, 10))
        << x << "," << y << ": " << png_px(pic, x, y).r << " " << png_px(pic, x, y).g << " " << png_px(pic, x, y).b;
  }
}

// Red on the left half, white on the right, as the rendering shows them
// (a CMYK profile, when the machine has one, shifts them a little).
void expect_red_and_white(const render_test::PngPicture& pic, const std::string& name) {
  ASSERT_EQ(pic.width, 32u) << name;
  const Px red = png_px(pic, 6, 8), white = png_px(pic, 26, 8);
  EXPECT_TRUE(red.r > 200 && red.g < 90 && red.b < 90) << name << ": " << red;
  EXPECT_TRUE(white.r > 240 && white.g > 240 && white.b > 240) << name << ": " << white;
}

TEST(PdfImagePng, CmykPhotographPaintsAsItsDecodeSays) {
  // A DCT image's samples are what its JPEG stores, after the colour
  // transform its Adobe segment names (transform 0 CMYK, 2 YCCK); the
  // image's Decode alone turns them round. Adobe's writers store CMYK
  // inverted (255 is no ink) and write [1 0 1 0 1 0 1 0] for it, as img2pdf
  // does; other writers store plain CMYK with the same Adobe segment and no
  // Decode. Both paint red on the left and white on the right.
  struct Stored {
    std::string name;
    std::array<std::uint8_t, 4> red, white;  // as the JPEG stores them
    std::string decode;
  };
  const Stored ways[] = {
      {"inverted", {255, 0, 0, 255}, {255, 255, 255, 255}, "[1 0 1 0 1 0 1 0]"},
      {"plain", {0, 255, 255, 0}, {0, 0, 0, 0}, ""},
  };
  for (const Stored& way : ways) {
    std::vector<std::uint8_t> stored;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x) {
        const auto& px = x < 8 ? way.red : way.white;
        stored.insert(stored.end(), px.begin(), px.end());
      }
    for (const auto stored_as : {vorn_test::JpegStored::Default, vorn_test::JpegStored::Ycck}) {
      const std::string jpeg = str(vorn_test::make_jpeg(16, 8, 4, stored, false, stored_as));
      ASSERT_EQ(jpeg.substr(2, 2), "\xFF\xEE");
      const std::string name =
          way.name + " " + (stored_as == vorn_test::JpegStored::Ycck ? "ycck" : "cmyk");
      const std::string decode = way.decode.empty() ? "" : "/Decode " + way.decode;
      for (const std::string& filter : {std::string("/DCTDecode"), std::string("[/DCTDecode]")}) {
        PngDir dir("pdf_image_cmyk_photo");
        const std::string file = dir.add(
            "page.pdf", one_page_pdf(32, 16, "q 32 0 0 16 0 0 cm /Im1 Do Q",
                                     {{"/Width 16 /Height 8 /ColorSpace /DeviceCMYK /BitsPerComponent 8 /Filter " +
                                           filter + " " + decode,
                                       jpeg}}));
        const auto r = png_e2e::png_run(dir, {"--device", "png", "--dpi", "72", file});
        const auto pic = render_test::read_png(dir.path + "/page.png");
        ASSERT_TRUE(pic) << name << ": " << r.err;
        expect_red_and_white(*pic, name + " " + filter);
      }
      // The same photograph as an inline image.
      PngDir dir("pdf_image_cmyk_photo_inline");
      const std::string file = dir.add(
          "page.pdf", one_page_pdf(32, 16,
                                   "q 32 0 0 16 0 0 cm BI /W 16 /H 8 /CS /CMYK /BPC 8 /F /DCT " +
                                       (way.decode.empty() ? std::string() : "/D " + way.decode) + " ID " + jpeg +
                                       "\nEI Q",
                                   {}));
      const auto r = png_e2e::png_run(dir, {"--device", "png", "--dpi", "72", file});
      const auto pic = render_test::read_png(dir.path + "/page.png");
      ASSERT_TRUE(pic) << r.err;
      expect_red_and_white(*pic, "inline " + name);
    }
  }
}

TEST(PdfImagePng, SoftMaskedLogo) {
  PngDir dir("pdf_image_logo");
  // A red logo whose mask is opaque, opaque, half and clear in four columns.
  std::string logo;
  for (int i = 0; i < 16; ++i) logo += std::string("\xFF\x00\x00", 3);
  std::string mask;
  for (int y = 0; y < 4; ++y) mask += std::string("\xFF\xFF\x80\x00", 4);
  const auto pic = render_page(
      dir, one_page_pdf(40, 40, "q 40 0 0 40 0 0 cm /Im1 Do Q",
                        {{"/Width 4 /Height 4 /ColorSpace /DeviceRGB /BitsPerComponent 8 /SMask 30 0 R", logo}},
                        {{"/Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceGray "
                          "/BitsPerComponent 8",
                          mask}}));
  ASSERT_EQ(pic.width, 40u);
  EXPECT_TRUE(near(png_px(pic, 5, 20), Px{255, 0, 0, 255}, 2));
  EXPECT_TRUE(near(png_px(pic, 15, 20), Px{255, 0, 0, 255}, 2));
  // Half and clear, as they show over white.
  EXPECT_TRUE(near(png_e2e::over_white(png_px(pic, 25, 20)), Px{255, 127, 127, 255}, 4));
  EXPECT_TRUE(near(png_e2e::over_white(png_px(pic, 35, 20)), Px{255, 255, 255, 255}, 2));
}

// Images under soft masks of their own size drawn at their own size, three
// of them one over the other, the last through a clip: the pixels of the
// same images under the same masks given as the graphics state's soft
// masks (a group drawing the mask image), which mix through a rendered
// mask; an image's soft mask is mixed straight from its samples. (The
// group's mask leaves the page's last column and bottom row out, which are
// not compared.)
TEST(PdfImagePng, ImagesUnderTheirSoftMasksMixAsUnderGroupMasks) {
  std::vector<std::pair<std::string, std::string>> images, masks;
  for (int k = 0; k < 3; ++k) {
    std::string rgb, gray;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) {
        rgb += {char((x * 6 + k * 70) & 255), char((y * 5 + k * 40) & 255), char(((x + y) * 3 + k * 90) & 255)};
        gray += char(((x * (k + 2) + y * (3 - k)) * 4 + k * 30) & 255);
      }
    images.push_back({"/Width 40 /Height 40 /ColorSpace /DeviceRGB /BitsPerComponent 8", rgb});
    masks.push_back({"/Type /XObject /Subtype /Image /Width 40 /Height 40 /ColorSpace /DeviceGray /BitsPerComponent 8",
                     gray});
  }
  const std::string clip = "q 5 5 m 35 8 l 20 38 l h W n ";
  // Objects 30 to 32: the masks; 33 to 35: forms drawing them.
  std::vector<std::pair<std::string, std::string>> extra = masks;
  for (int k = 0; k < 3; ++k)
    extra.push_back({"/Type /XObject /Subtype /Form /BBox [0 0 40 40] /Group << /S /Transparency /CS /DeviceGray >> "
                     "/Resources << /XObject << /M " + std::to_string(30 + k) + " 0 R >> >>",
                     "q 40 0 0 40 0 0 cm /M Do Q"});
  std::vector<std::pair<std::string, std::string>> own = images;
  for (int k = 0; k < 3; ++k) own[k].first += " /SMask " + std::to_string(30 + k) + " 0 R";
  std::string gs = "/ExtGState << ";
  for (int k = 0; k < 3; ++k)
    gs += "/G" + std::to_string(k) + " << /SMask << /S /Luminosity /G " + std::to_string(33 + k) + " 0 R >> >> ";
  gs += ">>";
  const std::string drawn = "q 40 0 0 40 0 0 cm /Im1 Do Q q 40 0 0 40 0 0 cm /Im2 Do Q " + clip +
                            "q 40 0 0 40 0 0 cm /Im3 Do Q Q";
  const std::string through_groups = "q /G0 gs 40 0 0 40 0 0 cm /Im1 Do Q q /G1 gs 40 0 0 40 0 0 cm /Im2 Do Q " + clip +
                                     "q /G2 gs 40 0 0 40 0 0 cm /Im3 Do Q Q";
  std::vector<render_test::PngPicture> pages;
  for (const auto& [content, with] : {std::pair{drawn, own}, std::pair{through_groups, images}}) {
    PngDir dir("pdf_image_own_soft_masks");
    const std::string file = dir.add("page.pdf", one_page_pdf(40, 40, content, with, extra, "", gs));
    const auto r = png_e2e::png_run(dir, {"--device", "png", "--dpi", "72", file});
    const auto pic = render_test::read_png(dir.path + "/page.png");
    ASSERT_TRUE(pic) << r.err;
    pages.push_back(*pic);
  }
  ASSERT_EQ(pages[0].width, 40u);
  std::size_t differ = 0, painted = 0;
  for (std::uint32_t y = 0; y < 39; ++y)
    for (std::uint32_t x = 0; x < 39; ++x) {
      if (!near(png_px(pages[0], x, y), png_px(pages[1], x, y), 1) ||
          std::abs(png_px(pages[0], x, y).a - png_px(pages[1], x, y).a) > 1)
        ++differ;
      if (png_px(pages[0], x, y).a != 0) ++painted;
    }
  EXPECT_EQ(differ, 0u);
  EXPECT_GT(painted, 1000u);
}

// A red photograph under a fine 1-bit soft mask: 6000 x 6000 mask pixels,
// one-pixel lines in every third column, shown on 100 x 100 page pixels.
// Each page pixel shows a third of the red, as the mask's coverage there is
// a third; picking one mask pixel per page pixel missed every line and left
// the image almost invisible.
TEST(PdfImagePng, FineOneBitSoftMaskKeepsItsCoverage) {
  PngDir dir("pdf_image_fine_mask");
  const std::uint32_t mw = 6000;
  std::string row((mw + 7) / 8, '\0');
  for (std::uint32_t x = 2; x < mw; x += 3) row[x >> 3] = static_cast<char>(row[x >> 3] | (0x80 >> (x & 7)));
  std::string mask;
  mask.reserve(row.size() * mw);
  for (std::uint32_t y = 0; y < mw; ++y) mask += row;
  std::vector<std::uint8_t> red;
  for (int i = 0; i < 100 * 100; ++i) red.insert(red.end(), {255, 0, 0});
  const std::string jpeg = str(vorn_test::make_jpeg(100, 100, 3, red));
  const auto pic = render_page(
      dir, one_page_pdf(100, 100, "q 100 0 0 100 0 0 cm /Im1 Do Q",
                        {{"/Width 100 /Height 100 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode "
                          "/SMask 30 0 R",
                          jpeg}},
                        {{"/Type /XObject /Subtype /Image /Width 6000 /Height 6000 /ColorSpace /DeviceGray "
                          "/BitsPerComponent 1",
                          mask}}));
  ASSERT_EQ(pic.width, 100u);
  for (auto [x, y] : {std::pair{50u, 50u}, {5u, 90u}, {93u, 7u}}) {
    const Px shown = png_e2e::over_white(png_px(pic, x, y));
    EXPECT_TRUE(near(shown, Px{255, 170, 170, 255}, 4)) << x << "," << y << ": " << shown;
  }
}

// A photograph under a /Mask whose left half is 0 and right half 1. A
// stencil (/ImageMask true) shows it where its samples are 0; a mask that
// writers give as a 1-bit gray image (a colour space, no /ImageMask) shows
// it as its gray says, where it is white, as a soft mask of the same
// samples does. The gray one showed the image where it was black.
TEST(PdfImagePng, MaskImagesShowThePhotographWhereTheySay) {
  std::vector<std::uint8_t> red;
  for (int i = 0; i < 8 * 8; ++i) red.insert(red.end(), {255, 0, 0});
  const std::string jpeg = str(vorn_test::make_jpeg(8, 8, 3, red));
  const std::string halves(8, '\x0F');
  struct Case {
    std::string name, key, mask;
    bool right_shown;
  };
  const Case cases[] = {
      {"stencil", "/Mask", "/ImageMask true", false},
      {"stencil, Decode [1 0]", "/Mask", "/ImageMask true /Decode [1 0]", true},
      {"gray image", "/Mask", "/ColorSpace /DeviceGray /BitsPerComponent 1", true},
      {"gray image, Decode [1 0]", "/Mask", "/ColorSpace /DeviceGray /BitsPerComponent 1 /Decode [1 0]", false},
      {"soft mask", "/SMask", "/ColorSpace /DeviceGray /BitsPerComponent 1", true},
  };
  for (const Case& c : cases) {
    PngDir dir("pdf_image_mask_images");
    const std::string file = dir.add(
        "page.pdf",
        one_page_pdf(32, 32, "q 32 0 0 32 0 0 cm /Im1 Do Q",
                     {{"/Width 8 /Height 8 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode " + c.key +
                           " 30 0 R",
                       jpeg}},
                     {{"/Type /XObject /Subtype /Image /Width 8 /Height 8 " + c.mask, halves}}));
    const auto r = png_e2e::png_run(dir, {"--device", "png", "--dpi", "72", file});
    const auto pic = render_test::read_png(dir.path + "/page.png");
    ASSERT_TRUE(pic) << c.name << ": " << r.err;
    ASSERT_EQ(pic->width, 32u) << c.name;
    const Px red_px{255, 0, 0, 255}, white{255, 255, 255, 255};
    for (std::uint32_t y : {4u, 16u, 28u}) {
      const Px left = png_e2e::over_white(png_px(*pic, 6, y)), right = png_e2e::over_white(png_px(*pic, 26, y));
      EXPECT_TRUE(near(left, c.right_shown ? white : red_px, 8)) << c.name << " left " << y << ": " << left;
      EXPECT_TRUE(near(right, c.right_shown ? red_px : white, 8)) << c.name << " right " << y << ": " << right;
    }
  }
}

// JBIG2 scans through the executable. A generic region kept as an
// intermediate bitmap and refined onto the page (segments 36 and 42) shows
// as the same region drawn at once and refined in place, without a word;
// it was a blank page. A segment the decoder passes over is said, once.
TEST(PdfImagePng, Jbig2RefinementAndSkippedSegments) {
  const vorn_test::FaxImage rows = vorn_test::image_from_text(std::vector<std::string>(16, "####....##..#.#."));
  const std::vector<std::uint8_t> immediate = vorn_test::jbig2_mmr_page(rows, 16);
  std::vector<std::uint8_t> refinement = {0, 0, 0, 16, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0x01};
  for (int i = 0; i < 40; ++i) refinement.push_back(std::uint8_t(i * 37 + 11));
  auto with_refinement = [&](bool intermediate) {
    std::vector<std::uint8_t> s = immediate;
    if (intermediate) s[30 + 4] = 36;
    const std::vector<std::uint8_t> head = intermediate ? std::vector<std::uint8_t>{0, 0, 0, 2, 42, 1 << 5, 1, 1}
                                                        : std::vector<std::uint8_t>{0, 0, 0, 2, 42, 0, 1};
    s.insert(s.end(), head.begin(), head.end());
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(std::uint8_t(refinement.size() >> shift));
    s.insert(s.end(), refinement.begin(), refinement.end());
    return s;
  };
  auto render = [](const std::vector<std::uint8_t>& jbig2, std::string& err) {
    PngDir dir("pdf_image_jbig2");
    const std::string file = dir.add(
        "page.pdf", one_page_pdf(32, 32, "q 32 0 0 32 0 0 cm /Im1 Do Q",
                                 {{"/Width 16 /Height 16 /ColorSpace /DeviceGray /BitsPerComponent 1 "
                                   "/Filter /JBIG2Decode",
                                   str(jbig2)}}));
    const auto r = png_e2e::png_run(dir, {"--device", "png", "--dpi", "72", file});
    err = r.err;
    auto pic = render_test::read_png(dir.path + "/page.png");
    EXPECT_TRUE(pic) << r.err;
    return pic ? *pic : render_test::PngPicture{};
  };
  std::string err_in_place, err_refined;
  const auto in_place = render(with_refinement(false), err_in_place);
  const auto refined = render(with_refinement(true), err_refined);
  ASSERT_EQ(refined.width, 32u);
  EXPECT_EQ(refined.rgba, in_place.rgba);
  EXPECT_NE(std::count(refined.rgba.begin(), refined.rgba.end(), std::uint8_t{0}), 0);
  EXPECT_EQ(err_refined.find("warning"), std::string::npos) << err_refined;
  // An unknown segment (type 41) after the region: the region shows, and
  // the page says what was passed over.
  std::vector<std::uint8_t> skipped = immediate;
  const std::vector<std::uint8_t> unknown = {0, 0, 0, 2, 41, 0, 1, 0, 0, 0, 4, 1, 2, 3, 4};
  skipped.insert(skipped.end(), unknown.begin(), unknown.end());
  std::string err;
  const auto shown = render(skipped, err);
  EXPECT_NE(err.find("warning: JBIG2: unknown segment type 41"), std::string::npos) << err;
  ASSERT_EQ(shown.width, 32u);
  EXPECT_EQ(png_px(shown, 2, 2), (Px{0, 0, 0, 255}));
  // An intermediate region that nothing refines is kept aside: the image
  // is drawn blank, without a word.
  std::vector<std::uint8_t> alone = immediate;
  alone[30 + 4] = 36;
  const auto blank = render(alone, err);
  EXPECT_EQ(err.find("warning"), std::string::npos) << err;
  ASSERT_EQ(blank.width, 32u);
  EXPECT_EQ(png_px(blank, 2, 2), (Px{255, 255, 255, 255}));
  EXPECT_EQ(png_px(blank, 20, 20), (Px{255, 255, 255, 255}));
}

// JBIG2 images the library does not decode, made by the tests' encoder and
// drawn one pixel per image pixel: a generic region refined in place; an
// intermediate region refined twice and put onto a black page with XNOR;
// a Huffman-coded text region whose symbols come from the globals, one of
// them refined. Every pixel is the one the segments say.
TEST(PdfImagePng, Jbig2RefinementByPixels) {
  using vorn_test::Jbig2Bytes;
  using vorn_test::TestBitmap;
  const std::uint32_t w = 48, h = 40;
  const auto touched = [](TestBitmap b, std::size_t every) {
    for (std::size_t i = 0; i < b.pixels.size(); i += every) b.pixels[i] ^= 1;
    return b;
  };
  const auto shapes = [](std::uint32_t bw, std::uint32_t bh, std::uint32_t seed) {
    TestBitmap b{bw, bh, {}};
    for (std::uint32_t y = 0; y < bh; ++y)
      for (std::uint32_t x = 0; x < bw; ++x) b.pixels.push_back((x / 6 + y / 5 + seed) % 3 == 0 || x == y);
    return b;
  };
  const auto put = [](TestBitmap& page, const TestBitmap& b, std::uint32_t x0, std::uint32_t y0, int op) {
    for (std::uint32_t y = 0; y < b.height; ++y)
      for (std::uint32_t x = 0; x < b.width; ++x) {
        std::uint8_t& d = page.pixels[(y0 + y) * page.width + x0 + x];
        const std::uint8_t v = std::uint8_t(b.at(x, y));
        d = op == 0 ? std::uint8_t(d | v) : op == 3 ? std::uint8_t(!(d ^ v)) : v;
      }
  };
  const auto append = [](Jbig2Bytes& a, const Jbig2Bytes& b) { a.insert(a.end(), b.begin(), b.end()); };
  const auto page_info = [](std::uint32_t pw, std::uint32_t ph, std::uint8_t flags) {
    return vorn_test::jbig2_segment_referring(0, 48, {}, vorn_test::jbig2_page_information(pw, ph, flags));
  };
  struct Case {
    const char* name;
    Jbig2Bytes data;
    Jbig2Bytes globals;
    TestBitmap want;
  };
  std::vector<Case> cases;
  {
    const TestBitmap g = shapes(w, h, 0), refined = touched(g, 7);
    Case c{"generic region refined in place", page_info(w, h, 0), {},
           TestBitmap{w, h, std::vector<std::uint8_t>(w * h, 0)}};
    append(c.data, vorn_test::jbig2_segment_referring(1, 38, {}, vorn_test::generic_region_arith(g, 0, 0, 0)));
    append(c.data, vorn_test::jbig2_segment_referring(
                       2, 43, {}, vorn_test::refinement_region_arith(refined, g, 0, 0, 4, 0, true)));
    put(c.want, refined, 0, 0, 4);
    cases.push_back(std::move(c));
  }
  {
    const TestBitmap a = shapes(32, 24, 1), a1 = touched(a, 5), a2 = touched(a1, 3);
    Case c{"intermediate region composed with XNOR and refined", page_info(w, h, 4 | 0x40), {},
           TestBitmap{w, h, std::vector<std::uint8_t>(w * h, 1)}};
    append(c.data, vorn_test::jbig2_segment_referring(1, 36, {}, vorn_test::generic_region_arith(a, 8, 4, 3)));
    append(c.data, vorn_test::jbig2_segment_referring(
                       2, 40, {1}, vorn_test::refinement_region_arith(a1, a, 8, 4, 3, 1, false)));
    append(c.data, vorn_test::jbig2_segment_referring(
                       3, 42, {2}, vorn_test::refinement_region_arith(a2, a1, 8, 4, 3, 0, false)));
    put(c.want, a2, 8, 4, 3);
    cases.push_back(std::move(c));
  }
  {
    const std::vector<TestBitmap> glyphs = {vorn_test::bitmap_from_rows({".##.", "#..#", "####", "#..#"}),
                                            vorn_test::bitmap_from_rows({"###.", "#..#", "###.", "###."}),
                                            vorn_test::bitmap_from_rows({"######", "..##..", "..##..", "..##.."})};
    std::vector<vorn_test::TextInstance> line = {{0, 2, 3, {}}, {1, 9, 3, {}}, {2, 20, 3, {}}, {0, 30, 3, {}},
                                                 {2, 4, 20, {}}};
    line[1].refined = touched(shapes(7, 9, 2), 4);
    line[4].refined = touched(glyphs[2], 3);
    Case c{"Huffman-coded text region with a refined symbol", page_info(w, h, 0),
           vorn_test::jbig2_segment_referring(1, 0, {}, vorn_test::symbol_dictionary_huffman(glyphs), 0),
           TestBitmap{w, h, std::vector<std::uint8_t>(w * h, 0)}};
    Jbig2Bytes text = vorn_test::jbig2_region_info(40, 32, 4, 2, 0);
    append(text, vorn_test::text_region_huffman(glyphs, line, true, 2));
    append(c.data, vorn_test::jbig2_segment_referring(2, 6, {1}, text));
    for (const auto& i : line)
      put(c.want, i.refined ? *i.refined : glyphs[i.id], 4 + std::uint32_t(i.s), 2 + std::uint32_t(i.t), 0);
    cases.push_back(std::move(c));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PngDir dir("pdf_image_jbig2_pixels");
    const std::string image = "/Width 48 /Height 40 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode" +
                              std::string(c.globals.empty() ? "" : " /DecodeParms << /JBIG2Globals 30 0 R >>");
    std::vector<std::pair<std::string, std::string>> extra;
    if (!c.globals.empty()) extra.push_back({"", str(c.globals)});
    const std::string file = dir.add("page.pdf", one_page_pdf(48, 40, "q 48 0 0 40 0 0 cm /Im1 Do Q",
                                                             {{image, str(c.data)}}, extra));
    const auto r = png_e2e::png_run(dir, {"--device", "png", "--dpi", "72", file});
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    const auto pic = render_test::read_png(dir.path + "/page.png");
    ASSERT_TRUE(pic) << r.err;
    ASSERT_EQ(pic->width, w);
    ASSERT_EQ(pic->height, h);
    std::size_t wrong = 0;
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        const Px want = c.want.at(x, y) ? Px{0, 0, 0, 255} : Px{255, 255, 255, 255};
        if (png_px(*pic, x, y) != want) ++wrong;
      }
    EXPECT_EQ(wrong, 0u);
  }
}

// JBIG2 streams that ask for more work than the decoders' budget from a
// few bytes: a text region of four billion instances (minutes of work for
// the library, which bounds only its memory), and a generic region of
// 4.9 billion pixels. The image is not drawn, and the run says why, at
// once; through PostScript's JBIG2Decode filter the image's data source
// fails with ioerror and the job goes on.
TEST(PdfImagePng, Jbig2OverTheWorkBudget) {
  using vorn_test::Jbig2Bytes;
  const auto append = [](Jbig2Bytes& a, const Jbig2Bytes& b) { a.insert(a.end(), b.begin(), b.end()); };
  const vorn_test::TestBitmap glyph = vorn_test::bitmap_from_rows({"#..#", ".##.", "#..#"});
  Jbig2Bytes instances = vorn_test::jbig2_segment_referring(0, 48, {}, vorn_test::jbig2_page_information(16, 16, 0));
  append(instances, vorn_test::jbig2_segment_referring(1, 0, {}, vorn_test::symbol_dictionary_arith({glyph}, 0)));
  Jbig2Bytes text = vorn_test::jbig2_region_info(16, 16, 0, 0, 0);
  append(text, Jbig2Bytes{0x00, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0});
  append(instances, vorn_test::jbig2_segment_referring(2, 6, {1}, text));
  Jbig2Bytes pixels = vorn_test::jbig2_segment_referring(0, 48, {}, vorn_test::jbig2_page_information(16, 16, 0));
  Jbig2Bytes region = vorn_test::jbig2_region_info(70000, 70000, 0, 0, 0);
  append(region, Jbig2Bytes{0, 3, 0xFF, 0xFD, 0xFF, 2, 0xFE, 0xFE, 0xFE, 0x12, 0x34});
  append(pixels, vorn_test::jbig2_segment_referring(1, 38, {}, region));
  const Px red{255, 0, 0, 255};
  for (const Jbig2Bytes& stream : {instances, pixels}) {
    {
      PngDir dir("pdf_image_jbig2_budget");
      const std::string file =
          dir.add("page.pdf", one_page_pdf(32, 32, "1 0 0 rg 0 0 32 32 re f q 32 0 0 32 0 0 cm /Im1 Do Q",
                                           {{"/Width 16 /Height 16 /ColorSpace /DeviceGray /BitsPerComponent 1 "
                                             "/Filter /JBIG2Decode",
                                             str(stream)}}));
      const auto r = png_e2e::png_run(dir, {"--device", "png", "--dpi", "72", file});
      EXPECT_NE(r.err.find("warning: JBIG2: the decode needs more than its work budget of 4294967296 decoded "
                           "pixels; the image is not drawn"),
                std::string::npos)
          << r.err;
      const auto pic = render_test::read_png(dir.path + "/page.png");
      ASSERT_TRUE(pic) << r.err;
      EXPECT_EQ(png_px(*pic, 16, 16), red);
    }
    {
      PngDir dir("ps_image_jbig2_budget");
      std::string hex;
      for (std::uint8_t b : stream) {
        static const char* const kDigits = "0123456789abcdef";
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
      }
      const std::string file =
          dir.add("page.ps", "%!PS\n<< /PageSize [32 32] >> setpagedevice\n1 0 0 setrgbcolor 0 0 32 32 rectfill\n"
                             "/data <" + hex + "> def\n"
                                 "gsave { 32 32 scale 16 16 1 [16 0 0 -16 0 16] data /JBIG2Decode filter image } "
                                 "stopped { $error /errorname get == } if grestore\n(after) =\nshowpage\n");
      const auto r = png_e2e::png_run(dir, {"--device", "png", "--dpi", "72", file});
      const std::size_t error = r.out.find("/ioerror");
      EXPECT_NE(error, std::string::npos) << r.out << r.err;
      EXPECT_NE(r.out.find("after\n", error), std::string::npos) << r.out;
      const auto pic = render_test::read_png(dir.path + "/page-0001.png");
      ASSERT_TRUE(pic) << r.err;
      EXPECT_EQ(png_px(*pic, 16, 16), red);
    }
  }
}

// A JBIG2 image whose decode runs past the reader's time limit (4,000
// regions of a million pixels coded by their headers alone, within the
// work budget of a PDF image and half a minute of work), drawn three
// times: the run says so once, and the page is drawn without it. Each use
// decoded the image again, silently, for the whole limit.
TEST(PdfImagePng, Jbig2PastItsTimeLimitIsTriedOnce) {
  using vorn_test::Jbig2Bytes;
  Jbig2Bytes busy = vorn_test::jbig2_segment_referring(0, 48, {}, vorn_test::jbig2_page_information(1024, 1024, 0));
  Jbig2Bytes region = vorn_test::jbig2_region_info(1024, 1024, 0, 0, 0);
  region.insert(region.end(), {0, 0, 3, 0xFF, 0xFD, 0xFF, 2, 0xFE, 0xFE, 0xFE});
  for (std::uint32_t i = 1; i <= 4000; ++i) {
    const Jbig2Bytes segment = vorn_test::jbig2_segment_referring(i, 38, {}, region);
    busy.insert(busy.end(), segment.begin(), segment.end());
  }
  PngDir dir("pdf_image_jbig2_time_limit");
  const std::string file = dir.add(
      "page.pdf", one_page_pdf(32, 32,
                               "1 0 0 rg 0 0 32 32 re f q 32 0 0 32 0 0 cm /Im1 Do Q q 16 0 0 16 0 0 cm /Im1 Do Q "
                               "q 8 0 0 8 0 0 cm /Im1 Do Q",
                               {{"/Width 16 /Height 16 /ColorSpace /DeviceGray /BitsPerComponent 1 "
                                 "/Filter /JBIG2Decode",
                                 str(busy)}}));
  const auto r = png_e2e::png_run(dir, {"--device", "png", "--dpi", "72", file});
  const std::string warning =
      "warning: JBIG2: the decode ran past its time limit of 5 s; the image is not drawn\n";
  const std::size_t at = r.err.find(warning);
  EXPECT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("JBIG2", at + warning.size()), std::string::npos) << r.err;
  const auto pic = render_test::read_png(dir.path + "/page.png");
  ASSERT_TRUE(pic) << r.err;
  EXPECT_EQ(png_px(*pic, 4, 4), (Px{255, 0, 0, 255}));
}

// A JBIG2 image of 16 rows whose page 2,000 stripes of 32,767 rows grow to
// 8 GB: the image is the page's first 16 rows, drawn as the same page of 16
// rows draws, without a word. The page was decoded to the decoder's memory
// budget of 1 GiB, taking 2 GB, and the image was not drawn.
TEST(PdfImagePng, Jbig2PageGrownPastItsImage) {
  using vorn_test::Jbig2Bytes;
  const auto append = [](Jbig2Bytes& a, const Jbig2Bytes& b) { a.insert(a.end(), b.begin(), b.end()); };
  vorn_test::TestBitmap drawing{1000, 16, {}};
  for (std::uint32_t y = 0; y < 16; ++y)
    for (std::uint32_t x = 0; x < 1000; ++x) drawing.pixels.push_back((x / 50 + y / 4) % 2);
  const Jbig2Bytes region = vorn_test::jbig2_segment_referring(1, 38, {}, vorn_test::generic_region_arith(drawing, 0, 0, 0));
  Jbig2Bytes plain = vorn_test::jbig2_segment_referring(0, 48, {}, vorn_test::jbig2_page_information(1000, 16, 0));
  append(plain, region);
  Jbig2Bytes info = vorn_test::jbig2_page_information(1000, 0xFFFFFFFF, 0);
  info[17] = 0xFF;  // striped, stripes of at most 32,767 rows
  info[18] = 0xFF;
  Jbig2Bytes grown = vorn_test::jbig2_segment_referring(0, 48, {}, info);
  append(grown, region);
  for (std::uint32_t i = 0; i < 2000; ++i) {
    Jbig2Bytes end;
    vorn_test::put_u32(end, 32767 * (i + 1) - 1);
    append(grown, vorn_test::jbig2_segment_referring(2 + i, 50, {}, end));
  }
  std::vector<render_test::PngPicture> pages;
  for (const Jbig2Bytes& stream : {plain, grown}) {
    PngDir dir("pdf_image_jbig2_grown");
    const std::string file =
        dir.add("page.pdf", one_page_pdf(250, 16, "q 250 0 0 16 0 0 cm /Im1 Do Q",
                                         {{"/Width 1000 /Height 16 /ColorSpace /DeviceGray /BitsPerComponent 1 "
                                           "/Filter /JBIG2Decode",
                                           str(stream)}}));
    const auto r = png_e2e::png_run(dir, {"--device", "png", "--dpi", "72", file});
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    const auto pic = render_test::read_png(dir.path + "/page.png");
    ASSERT_TRUE(pic) << r.err;
    pages.push_back(*pic);
  }
  EXPECT_EQ(pages[0].rgba, pages[1].rgba);
  EXPECT_EQ(png_px(pages[1], 5, 2), (Px{255, 255, 255, 255}));
  EXPECT_EQ(png_px(pages[1], 18, 2), (Px{0, 0, 0, 255}));
}

TEST(PdfImagePng, FaxScan) {
  PngDir dir("pdf_image_fax");
  // Sixteen columns, eight rows: black on the left half of the top rows.
  std::vector<std::string> text;
  for (int y = 0; y < 8; ++y) text.push_back(y < 4 ? "########........" : "................");
  const auto rows = vorn_test::image_from_text(text);
  vorn_test::FaxEncodeOptions opt;
  opt.k = -1;
  opt.columns = 16;
  const std::string g4 = str(vorn_test::fax_encode(rows, opt));
  const std::string params = "/DecodeParms << /K -1 /Columns 16 /Rows 8 >>";
  // The scan as a gray image on the left; the same as an inline stencil
  // in blue on the right.
  const std::string content = "q 32 0 0 16 0 0 cm /Im1 Do Q 0 0 1 rg q 32 0 0 16 32 0 cm BI /W 16 /H 8 /IM true "
                              "/F /CCF /DP << /K -1 /Columns 16 /Rows 8 >> ID " + g4 + "\nEI Q";
  const auto pic = render_page(
      dir,
      one_page_pdf(
          64, 16, content,
          {{"/Width 16 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode " + params, g4}}));
  ASSERT_EQ(pic.width, 64u);
  ASSERT_EQ(pic.height, 16u);
  EXPECT_TRUE(near(png_px(pic, 4, 2), Px{0, 0, 0, 255}, 2));
  EXPECT_TRUE(near(png_px(pic, 24, 2), Px{255, 255, 255, 255}, 2));
  EXPECT_TRUE(near(png_px(pic, 4, 12), Px{255, 255, 255, 255}, 2));
  // The stencil paints its black pixels (samples of 0) in blue; the rest
  // of it shows the page.
  EXPECT_TRUE(near(png_px(pic, 36, 2), Px{0, 0, 255, 255}, 2));
  EXPECT_TRUE(near(png_px(pic, 56, 2), Px{255, 255, 255, 255}, 2));
  EXPECT_TRUE(near(png_px(pic, 36, 12), Px{255, 255, 255, 255}, 2));
}

// Images of a PDF page draw the same in bands as in one: each case on a
// page too narrow to be cut into bands (96 x 792 points at 150 dpi) and on
// a Letter page of seven bands gives the same pixels in the narrow page's
// columns. An 8 x 8 image scaled over every band (sampled nearest),
// rotated, interpolated, a stencil mask and an inline image; and the same
// overprinted under overprint mode 1 on a cyan page of a CMYK group, which
// the CMYK side buffer draws sample by sample, their samples of magenta and
// yellow alone leaving the page's cyan.
TEST(PdfImagePng, ImagesDrawTheSameInBandsAsInOne) {
  PngDir dir("pdf_image_bands");
  auto hex_of = [](const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char b : bytes) {
      hex += kDigits[(static_cast<unsigned char>(b) >> 4) & 15];
      hex += kDigits[static_cast<unsigned char>(b) & 15];
    }
    return hex;
  };
  std::string rgb(192, '\0');
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<char>((i * 37 + 11) & 255);
  std::string bits(8, '\0');
  for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<char>((i * 53 + 29) & 255);
  // Magenta and yellow only, no cyan or black.
  std::string cmyk(256, '\0');
  for (std::size_t i = 0; i < cmyk.size(); ++i)
    cmyk[i] = static_cast<char>(i % 4 == 0 || i % 4 == 3 ? 0 : (i * 37 + 11) & 255);
  const std::string color = "/Width 8 /Height 8 /ColorSpace /DeviceRGB /BitsPerComponent 8";
  const std::string process = "/Width 8 /Height 8 /ColorSpace /DeviceCMYK /BitsPerComponent 8";
  const std::string cyan_page = "0.6 0 0 0 k 0 0 612 792 re f /Over gs ";
  const struct {
    const char* name;
    std::string content;
    std::pair<std::string, std::string> image;
    bool overprinted = false;
  } cases[] = {
      {"scaled", "q 90.1 0 0 779.3 2.3 6.7 cm /Im1 Do Q", {color, rgb}},
      {"rotated", "q 29.96 1.57 -36.6 699 48 40 cm /Im1 Do Q", {color, rgb}},
      {"interpolated", "q 70 0 0 720 10 30 cm /Im1 Do Q", {color + " /Interpolate true", rgb}},
      {"stencil", "0.8 0.1 0.2 rg q 80.3 0 0 760.7 6.1 12.3 cm /Im1 Do Q",
       {"/Width 8 /Height 8 /ImageMask true /BitsPerComponent 1", bits}},
      {"inline", "q 70.3 0 2.5 720.9 10.2 30.4 cm BI /W 8 /H 8 /CS /RGB /BPC 8 /F /AHx ID " + hex_of(rgb) + "> EI Q",
       {color, rgb}},
      {"overprinted_rotated", cyan_page + "q 29.96 1.57 -36.6 699 48 40 cm /Im1 Do Q", {process, cmyk}, true},
      {"overprinted_interpolated", cyan_page + "q 70 0 0 720 10 30 cm /Im1 Do Q",
       {process + " /Interpolate true", cmyk}, true},
      {"overprinted_stencil", cyan_page + "0 1 0 0 k q 20.1 -0.9 2.7 760.3 40.4 4.2 cm /Im1 Do Q",
       {"/Width 8 /Height 8 /ImageMask true /BitsPerComponent 1", bits}, true},
      {"overprinted_inline", cyan_page + "q 70.3 0 2.5 720.9 10.2 30.4 cm BI /W 8 /H 8 /CS /CMYK /BPC 8 /F /AHx ID " +
                                 hex_of(cmyk) + "> EI Q",
       {process, cmyk}, true},
  };
  for (const auto& c : cases) {
    auto page = [&](const std::string& name, int width) {
      const std::string file = dir.add(
          name + ".pdf", c.overprinted ? one_page_pdf(width, 792, c.content, {c.image}, {},
                                                      "/Group << /S /Transparency /CS /DeviceCMYK >>",
                                                      "/ExtGState << /Over << /OP true /op true /OPM 1 >> >>")
                                       : one_page_pdf(width, 792, c.content, {c.image}));
      png_e2e::png_run(dir, {"--device", "png", "--dpi", "150", file});
      return render_test::read_png(dir.path + "/" + name + ".png");
    };
    const auto one = page(std::string(c.name) + "_narrow", 96);
    const auto bands = page(std::string(c.name) + "_letter", 612);
    ASSERT_TRUE(one && bands) << c.name;
    ASSERT_EQ(one->width, 200u);
    ASSERT_EQ(one->height, bands->height);
    // Painted: not the white page; the cyan kept under the image's own inks.
    const auto [painted, both_inks] =
        png_e2e::count_inks(*one, [](const Px& p) { return p != Px{255, 255, 255, 255}; });
    EXPECT_EQ(png_e2e::pixels_unlike_the_narrow_page(*one, *bands), 0u)
        << c.name << ": pixels the banded page draws otherwise";
    EXPECT_GT(painted, 50000u) << c.name << ": the image is drawn";
    if (c.overprinted) {
      EXPECT_GT(both_inks, 20000u) << c.name << ": the image is overprinted";
    }
  }
}

// An overprinted image of a PDF page on the white paper of a CMYK group,
// where overprint changes nothing, gives the pixels of the same image drawn
// without overprint: a CMYK image of magenta and yellow samples under
// overprint mode 1 and a curved, a rectangular and a rotated rectangular
// clip path inks none of the paper just outside the clip, and one with a
// colour-key /Mask paints nothing where its samples match the key. Its
// samples are ten pixels square on whole pixels.
TEST(PdfImagePng, OverprintedImagesOnPaperAreTheImagesDrawnPlain) {
  PngDir dir("pdf_image_overprint_plain");
  std::string cmyk(256, '\0');
  for (std::size_t i = 0; i < cmyk.size(); ++i)
    cmyk[i] = static_cast<char>(i % 4 == 0 || i % 4 == 3 ? 0 : std::max<std::size_t>((i * 37 + 11) & 255, 40));
  const std::string image = "/Width 8 /Height 8 /ColorSpace /DeviceCMYK /BitsPerComponent 8";
  // A circle of radius 33.3 about (50, 50) in four Bezier quarters.
  const std::string circle = "83.3 50 m 83.3 68.39 68.39 83.3 50 83.3 c 31.61 83.3 16.7 68.39 16.7 50 c "
                             "16.7 31.61 31.61 16.7 50 16.7 c 68.39 16.7 83.3 31.61 83.3 50 c h W n ";
  const struct {
    const char* name;
    std::string clip, image;
  } cases[] = {
      {"circle", circle, image},
      {"rectangle", "20.4 15.6 55.3 61.7 re W n ", image},
      {"rotated_rectangle", "30.309 15.803 m 86.972 36.427 l 69.837 83.505 l 13.173 62.881 l h W n ", image},
      // Without a clip, keyed out where the magenta lies in 40 to 120.
      {"color_key", "", image + " /Mask [0 0 40 120 0 255 0 0]"},
  };
  for (const auto& c : cases) {
    auto page = [&](const std::string& name, const std::string& overprint) {
      const std::string file = dir.add(
          name + ".pdf",
          one_page_pdf(100, 100, c.clip + overprint + "q 80 0 0 80 10 10 cm /Im1 Do Q",
                       {{c.image, cmyk}}, {},
                       "/Group << /S /Transparency /CS /DeviceCMYK >>",
                       "/ExtGState << /Over << /OP true /op true /OPM 1 >> >>"));
      png_e2e::png_run(dir, {"--device", "png", "--dpi", "72", "--no-icc", file});
      return render_test::read_png(dir.path + "/" + name + ".png");
    };
    const auto over = page(std::string(c.name) + "_over", "/Over gs ");
    const auto plain = page(std::string(c.name) + "_plain", "");
    ASSERT_TRUE(over && plain) << c.name;
    std::size_t inked = 0;
    for (std::uint32_t y = 0; y < plain->height; ++y)
      for (std::uint32_t x = 0; x < plain->width; ++x)
        if (png_e2e::over_white(png_px(*plain, x, y)) != Px{255, 255, 255, 255}) ++inked;
    EXPECT_GT(inked, 2000u) << c.name << ": the image is drawn";
    const png_e2e::PictureDifference d = png_e2e::picture_difference(*over, *plain, 2);
    EXPECT_EQ(d.inked_on_paper, 0u) << c.name << ": overprinted pixels outside the clip";
    EXPECT_EQ(d.differ, 0u) << c.name << ": pixels unlike the image drawn without overprint";
  }
}

// One image shown many times on a page, at two sizes, on whole and on
// fractional points, among others that show different samples or the same
// samples in another colour: each copy draws the pixels the image drawn
// alone in its place draws (its samples are converted and resampled once
// for each size on the device, and shared by every copy of that size).
TEST(PdfImagePng, ImageShownManyTimesDrawsAsShownAlone) {
  PngDir dir("pdf_image_reused");
  std::string rgb;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 60; ++x) rgb += {char((x * 9) & 255), char((y * 7) & 255), char(((x ^ y) * 5) & 255)};
  std::string other = rgb;
  std::reverse(other.begin(), other.end());
  std::string bits(60 * 8, '\0');
  for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = char((i * 53 + 29) & 255);
  const std::vector<std::pair<std::string, std::string>> images = {
      {"/Width 60 /Height 60 /ColorSpace /DeviceRGB /BitsPerComponent 8", rgb},
      {"/Width 60 /Height 60 /ColorSpace /DeviceRGB /BitsPerComponent 8", other},
      {"/Width 60 /Height 60 /ImageMask true /BitsPerComponent 1", bits}};
  struct Place {
    int image;
    double x, y, side;
    std::string colour;  // of a stencil
  };
  std::vector<Place> places;
  for (int i = 0; i < 40; ++i) places.push_back({1, 4.0 + (i % 10) * 12.25, 4.0 + (i / 10) * 12.5, 11, ""});
  for (int i = 0; i < 6; ++i) places.push_back({i % 2 ? 1 : 2, 4.0 + i * 25, 60, 23, ""});
  places.push_back({3, 160, 60, 23, "1 0 0 rg"});
  places.push_back({3, 160, 90, 23, "0 0 1 rg"});
  places.push_back({3, 4, 90, 11, "0 0 1 rg"});
  auto draw = [](const Place& p) {
    return p.colour + " q " + std::to_string(p.side) + " 0 0 " + std::to_string(p.side) + " " + std::to_string(p.x) +
           " " + std::to_string(p.y) + " cm /Im" + std::to_string(p.image) + " Do Q\n";
  };
  std::string all;
  for (const Place& p : places) all += draw(p);
  auto render = [&](const std::string& name, const std::string& content) {
    const std::string file = dir.add(name + ".pdf", one_page_pdf(200, 120, content, images));
    const auto r = png_e2e::png_run(dir, {"--device", "png", "--dpi", "150", file});
    auto pic = render_test::read_png(dir.path + "/" + name + ".png");
    EXPECT_TRUE(pic) << r.err;
    return pic ? *pic : render_test::PngPicture{};
  };
  const auto page = render("all", all);
  ASSERT_EQ(page.width, 417u);
  for (const std::size_t k : {std::size_t{0}, std::size_t{13}, std::size_t{39}, std::size_t{40}, std::size_t{41},
                              std::size_t{46}, std::size_t{47}, std::size_t{48}}) {
    const Place& p = places[k];
    const auto alone = render("alone", draw(p));
    ASSERT_EQ(alone.width, page.width);
    const std::uint32_t x0 = std::uint32_t(p.x * 150 / 72), x1 = std::uint32_t((p.x + p.side) * 150 / 72);
    const std::uint32_t y1 = 250 - std::uint32_t(p.y * 150 / 72), y0 = 250 - std::uint32_t((p.y + p.side) * 150 / 72);
    std::size_t differ = 0, inked = 0;
    for (std::uint32_t y = y0 + 1; y + 1 < y1; ++y)
      for (std::uint32_t x = x0 + 1; x + 1 < x1; ++x) {
        if (png_px(page, x, y) != png_px(alone, x, y)) ++differ;
        if (png_px(alone, x, y) != Px{255, 255, 255, 255}) ++inked;
      }
    EXPECT_EQ(differ, 0u) << "copy " << k;
    EXPECT_GT(inked, 100u) << "copy " << k;
  }
}

// Images in spaces whose colour depends on one sample or one palette entry
// (a calibrated gray, a spot colour, one colourant of several, an indexed
// palette over a spot colour or over two colourants): the colours of more
// than 256 pixels, converted once for each value or palette entry, are
// those of the same samples in an image of 256 pixels, converted pixel by
// pixel.
TEST(PdfImagePng, ColoursByValueAndByPaletteAreThoseOfEachPixel) {
  const std::string spot = "/Separation /Spot /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [1 0.2 0.5] "
                           "/C1 [0 0.9 0.3] /N 1.7 >>";
  const std::string pair = "/DeviceN [/A /B] /DeviceRGB 30 0 R";
  const std::string pair_function = "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]";
  const std::string pair_program = "{ 2 copy mul 3 1 roll exch 0.5 mul exch }";
  std::string palette;  // 200 entries of two components
  for (int i = 0; i < 200; ++i) palette += {char((i * 37) & 255), char((i * 11 + 7) & 255)};
  std::string spot_palette;
  for (int i = 0; i < 200; ++i) spot_palette += char((i * 91 + 3) & 255);
  auto hex_of = [](const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex = "<";
    for (const char b : bytes) {
      hex += kDigits[(static_cast<unsigned char>(b) >> 4) & 15];
      hex += kDigits[static_cast<unsigned char>(b) & 15];
    }
    return hex + ">";
  };
  struct Case {
    std::string name, space, direct_space;
    int components;  // of the direct image
    std::string lookup;  // empty: not indexed
    // Levels apart: an image of two colourants is converted by its
    // function when it is read, a palette over them through the function's
    // sampled table, a level apart at a few points.
    int tolerance = 0;
  };
  const Case cases[] = {
      {"calibrated gray", "[/CalGray << /WhitePoint [0.9505 1 1.089] /Gamma 1.8 >>]", "", 1, ""},
      {"spot colour", "[" + spot + "]", "", 1, ""},
      {"one colourant", "[/DeviceN [/Spot] /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [0.1 0.2 0.3] "
                        "/C1 [1 0.5 0] /N 0.6 >>]",
       "", 1, ""},
      {"palette over a spot colour", "[/Indexed [" + spot + "] 199 " + hex_of(spot_palette) + "]", "[" + spot + "]", 1,
       spot_palette},
      {"palette over two colourants", "[/Indexed [" + pair + "] 199 " + hex_of(palette) + "]", "[" + pair + "]", 2,
       palette, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The large image is four copies of the small one's samples, side by
    // side and one above the other.
    auto sample = [&](int i) { return c.lookup.empty() ? (i * 7 + 3) & 255 : (i * 13 + 5) % 200; };
    std::string large;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) large += char(sample((y % 16) * 16 + x % 16));
    std::string small;
    for (int i = 0; i < 256; ++i) {
      const int v = sample(i);
      small += c.lookup.empty() ? std::string(1, char(v)) : c.lookup.substr(std::size_t(v) * c.components, c.components);
    }
    const std::string direct = c.direct_space.empty() ? c.space : c.direct_space;
    PngDir dir("pdf_image_by_value");
    const std::string file = dir.add(
        "page.pdf",
        one_page_pdf(64, 32, "q 32 0 0 32 0 0 cm /Im1 Do Q q 16 0 0 16 40 16 cm /Im2 Do Q",
                     {{"/Width 32 /Height 32 /BitsPerComponent 8 /ColorSpace " + c.space, large},
                      {"/Width 16 /Height 16 /BitsPerComponent 8 /ColorSpace " + direct, small}},
                     {{pair_function, pair_program}}));
    const auto r = png_e2e::png_run(dir, {"--device", "png", "--dpi", "72", file});
    const auto pic = render_test::read_png(dir.path + "/page.png");
    ASSERT_TRUE(pic) << r.err;
    ASSERT_EQ(pic->width, 64u);
    std::size_t differ = 0;
    for (std::uint32_t y = 0; y < 16; ++y)
      for (std::uint32_t x = 0; x < 16; ++x)
        if (!near(png_px(*pic, x, y), png_px(*pic, 40 + x, y), c.tolerance)) ++differ;
    EXPECT_EQ(differ, 0u) << png_px(*pic, 3, 3) << " " << png_px(*pic, 43, 3);
    EXPECT_NE(png_px(*pic, 3, 3), png_px(*pic, 9, 3));
  }
}

}  // namespace
