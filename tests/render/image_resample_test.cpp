#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "pixmill/blend_mode.h"
#include "pixmill/pixmap.h"
#include "pixmill/shaders.h"
#include "render/image_resample.h"
#include "render/image_samples.h"
#include "render/prepared_image.h"
#include "render/render_picture.h"

namespace {

using vorn_graphics::Bytes;
using vorn_graphics::ImageColorSpace;
using vorn_graphics::ImageParams;
using vorn_pixmill::FilterQuality;
using vorn_pixmill_path::Transform;
using vorn_render_test::pixel_at;
namespace pd = vorn_render;

Transform draw_scale(float sx, float sy, float kx = 0, float ky = 0) { return Transform{sx, kx, ky, sy, 0, 0}; }

Bytes draw_opaque(std::uint32_t w, std::uint32_t h) {
  Bytes b(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
    b[i * 4] = static_cast<std::uint8_t>(i * 37);
    b[i * 4 + 1] = static_cast<std::uint8_t>(i * 11);
    b[i * 4 + 2] = 200;
    b[i * 4 + 3] = 255;
  }
  return b;
}

bool draw_premultiplied(const Bytes& px) {
  for (std::size_t i = 0; i + 3 < px.size(); i += 4)
    if (px[i] > px[i + 3] || px[i + 1] > px[i + 3] || px[i + 2] > px[i + 3]) return false;
  return true;
}

}  // namespace

TEST(ImageDraw, ThinImagesAreThickened) {
  struct Case {
    const char* what;
    std::uint32_t w, h;
    Transform t;
    Transform want;
  };
  const Case cases[] = {
      {"1000 x 1 at 500 x 0.2", 1000, 1, draw_scale(0.5f, 0.2f), draw_scale(0.5f, 1.0f)},
      {"2 x 2 at 1.5 x 0.5 (ratio 3)", 2, 2, draw_scale(0.75f, 0.25f), draw_scale(0.75f, 0.5f)},
      {"2 x 2 at 0.5 x 0.5 stays small", 2, 2, draw_scale(0.25f, 0.25f), draw_scale(0.25f, 0.25f)},
      {"large images are left alone", 10, 10, draw_scale(2, 3), draw_scale(2, 3)},
  };
  for (const Case& c : cases) {
    Transform t = c.t;
    t.translate_x = 7;
    const Transform r = pd::enforce_min_image_size(t, c.w, c.h);
    EXPECT_EQ(r, t) << c.what;
    EXPECT_FLOAT_EQ(t.scale_x, c.want.scale_x) << c.what;
    EXPECT_FLOAT_EQ(t.scale_y, c.want.scale_y) << c.what;
    EXPECT_EQ(t.translate_x, 7.0f) << c.what;
  }
}

TEST(ImageDraw, PrescaleChoices) {
  const Bytes big = draw_opaque(400, 300);
  // Axis-aligned shrink: area average to the device size.
  auto a = pd::prescale_image(big, 400, 300, draw_scale(0.25f, 0.25f), false);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->width, 100u);
  EXPECT_EQ(a->height, 75u);
  EXPECT_FLOAT_EQ(a->transform.scale_x, 1.0f);
  EXPECT_FLOAT_EQ(a->transform.scale_y, 1.0f);
  // Rotated: integer box of 3, the last column dropped.
  const float c = 0.3f * std::cos(0.5f), s = 0.3f * std::sin(0.5f);
  auto b = pd::prescale_image(big, 400, 300, Transform{c, -s, s, c, 5, 6}, false);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->width, 133u);
  EXPECT_EQ(b->height, 100u);
  EXPECT_FLOAT_EQ(b->transform.scale_x, 3 * c);
  EXPECT_EQ(b->transform.translate_x, 5.0f);
  // Enlarging only when asked to interpolate.
  const Bytes small = draw_opaque(10, 10);
  EXPECT_FALSE(pd::prescale_image(small, 10, 10, draw_scale(2, 2), false));
  auto e = pd::prescale_image(small, 10, 10, draw_scale(2, 2), true);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->width, 20u);
  EXPECT_EQ(e->height, 20u);
  EXPECT_FALSE(pd::prescale_image(small, 10, 10, draw_scale(1.02f, 1.02f), true));
  // A huge enlargement is not resampled (it would need gigabytes): drawn as
  // it is, bilinear.
  const Transform huge = draw_scale(100000, 100000);
  EXPECT_FALSE(pd::prescale_image(small, 10, 10, huge, true));
  EXPECT_EQ(pd::image_filter_quality(huge, true), FilterQuality::Bilinear);
}

TEST(ImageDraw, FilterQuality) {
  const float r = std::cos(0.3f), q = std::sin(0.3f);
  struct Case {
    Transform t;
    bool interpolate;
    FilterQuality want;
  };
  const Case cases[] = {
      {draw_scale(1.005f, 1), true, FilterQuality::Nearest},
      {draw_scale(1.02f, 1.02f), false, FilterQuality::Nearest},
      {draw_scale(2, 2), false, FilterQuality::Nearest},
      {draw_scale(2, 2), true, FilterQuality::Bilinear},
      {Transform{0.9f * r, -0.9f * q, 0.9f * q, 0.9f * r, 0, 0}, false, FilterQuality::Bilinear},
      {Transform{0.96f * r, -0.96f * q, 0.96f * q, 0.96f * r, 0, 0}, false, FilterQuality::Nearest},
  };
  for (const Case& c : cases) EXPECT_EQ(pd::image_filter_quality(c.t, c.interpolate), c.want);
  // An axis-aligned 100 x 100 image at 0.9 is averaged to 90 x 90 and then
  // drawn nearest at scale 1; at 0.903 and 0.907 to the nearest size, 90
  // and 91, drawn nearest at scales within half a pixel of their footprint.
  for (const auto& [scale, side] : {std::pair{0.9f, 90u}, {0.903f, 90u}, {0.907f, 91u}}) {
    auto a = pd::prescale_image(draw_opaque(100, 100), 100, 100, draw_scale(scale, scale), false);
    ASSERT_TRUE(a) << scale;
    EXPECT_EQ(a->width, side) << scale;
    EXPECT_EQ(a->height, side) << scale;
    EXPECT_EQ(pd::image_filter_quality(a->transform, false), FilterQuality::Nearest) << scale;
  }
}

TEST(ImageDraw, ResamplersKeepColoursWithinAlpha) {
  // Black, white, then transparent: the cubic's negative lobe lowers alpha
  // below the white's colour next to the edge.
  const Bytes row{0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0};
  Bytes img = row;
  img.insert(img.end(), row.begin(), row.end());
  auto r = pd::prescale_image(img, 4, 2, draw_scale(4, 4), true);
  ASSERT_TRUE(r);
  EXPECT_TRUE(draw_premultiplied(r->rgba));
  // Bilinear extrapolation at the edges likewise.
  const Bytes two{200, 200, 200, 200, 0, 0, 0, 255};
  const Bytes up = pd::bilinear_prescale(two, 2, 1, 4, 1);
  EXPECT_TRUE(draw_premultiplied(up));
  EXPECT_EQ(up[3], 186);  // 1.25 × 200 − 0.25 × 255
  EXPECT_EQ(up[0], 186);
  // One pixel to 3 x 3: nine copies.
  const Bytes one{1, 2, 3, 4};
  const Bytes nine = pd::bilinear_prescale(one, 1, 1, 3, 3);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(Bytes(nine.begin() + i * 4, nine.begin() + i * 4 + 4), one);
}

namespace {

struct DrawSpaceCase {
  std::string name;
  ImageColorSpace space;
  std::uint8_t bpc;
  Bytes samples;
};

std::shared_ptr<const vorn_graphics::TintLookupTable> draw_tint(std::uint32_t inputs, std::uint32_t outputs,
                                                                std::vector<float> s) {
  auto t = std::make_shared<vorn_graphics::TintLookupTable>();
  t->inputs = inputs;
  t->outputs = outputs;
  t->grid_points = 2;
  t->samples = std::move(s);
  return t;
}

// A 4 x 2 image in every supported colour space and depth.
std::vector<DrawSpaceCase> draw_space_cases() {
  std::vector<DrawSpaceCase> v;
  auto ramp = [](std::size_t n, int step) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * step);
    return b;
  };
  v.push_back({"gray8", ImageColorSpace::DeviceGray{}, 8, ramp(8, 32)});
  v.push_back({"gray16", ImageColorSpace::DeviceGray{}, 16, ramp(16, 16)});
  v.push_back({"rgb8", ImageColorSpace::DeviceRGB{}, 8, ramp(24, 11)});
  v.push_back({"rgb16", ImageColorSpace::DeviceRGB{}, 16, ramp(48, 5)});
  v.push_back({"cmyk8", ImageColorSpace::DeviceCMYK{}, 8, ramp(32, 7)});
  v.push_back({"icc3", ImageColorSpace::IccBased{nullptr, {}, 3}, 8, ramp(24, 9)});
  ImageColorSpace::Indexed ix;
  ix.base = vorn_common::Box<ImageColorSpace>(ImageColorSpace::DeviceRGB{});
  ix.hival = 7;
  ix.lookup = ramp(24, 10);
  v.push_back({"indexed", ImageColorSpace(std::move(ix)), 8, ramp(8, 1)});
  v.push_back({"ciea", ImageColorSpace::CieBasedA{std::make_shared<const vorn_graphics::CieAParams>()}, 8,
               ramp(8, 30)});
  v.push_back({"cieabc", ImageColorSpace::CieBasedAbc{std::make_shared<const vorn_graphics::CieAbcParams>()}, 8,
               ramp(24, 10)});
  v.push_back({"lab", ImageColorSpace::Lab{}, 8, ramp(24, 10)});
  ImageColorSpace::Separation sep;
  sep.alternate = vorn_common::Box<ImageColorSpace>(ImageColorSpace::DeviceCMYK{});
  sep.tint = draw_tint(1, 4, {0, 0, 0, 0, 0, 1, 0.5f, 0});
  v.push_back({"separation", ImageColorSpace(std::move(sep)), 8, ramp(8, 36)});
  ImageColorSpace::DeviceN dn;
  dn.alternate = vorn_common::Box<ImageColorSpace>(ImageColorSpace::DeviceRGB{});
  dn.tint = draw_tint(2, 3, {0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1, 1});
  v.push_back({"devicen", ImageColorSpace(std::move(dn)), 8, ramp(16, 17)});
  Bytes rgba = ramp(32, 8);
  for (int i = 0; i < 8; ++i) rgba[i * 4 + 3] = 255;
  v.push_back({"rgba", ImageColorSpace::Rgba{}, 8, rgba});
  ImageColorSpace::StencilMask st;
  st.color = vorn_graphics::DeviceColor::from_rgb(0.1, 0.4, 0.8);
  st.polarity = true;
  v.push_back({"stencil", ImageColorSpace(std::move(st)), 1, Bytes{0xC0, 0xC0}});
  return v;
}

// The image's 4 x 2 samples cover device pixels [x0, x0 + 40) × [y0, y0 + 20).
ImageParams draw_placed(ImageColorSpace space, std::uint8_t bpc, double x0, double y0, bool interpolate) {
  ImageParams p;
  p.color_space = std::move(space);
  p.bits_per_component = bpc;
  p.width = 4;
  p.height = 2;
  p.image_matrix = {4, 0, 0, 2, 0, 0};
  p.ctm = {40, 0, 0, 20, x0, y0};
  p.interpolate = interpolate;
  return p;
}

// Every pixel of the box painted opaque, the ring around it untouched.
void draw_expect_box(const vorn_pixmill::Pixmap& px, std::uint32_t x0, std::uint32_t y0, std::uint32_t w,
                     std::uint32_t h, const std::string& what) {
  int wrong_inside = 0, wrong_outside = 0;
  for (std::uint32_t y = y0 - 1; y <= y0 + h; ++y) {
    for (std::uint32_t x = x0 - 1; x <= x0 + w; ++x) {
      const bool inside = x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
      const auto a = vorn_render_test::pixel_at(px, x, y)[3];
      if (inside && a != 255) ++wrong_inside;
      if (!inside && a != 0) ++wrong_outside;
    }
  }
  EXPECT_EQ(wrong_inside, 0) << what;
  EXPECT_EQ(wrong_outside, 0) << what;
}

}  // namespace

TEST(ImagePicture, EveryColourSpaceLandsOnItsPixelBox) {
  const auto cases = draw_space_cases();
  auto page = vorn_pixmill::Pixmap::make(2 * 48 + 8, static_cast<std::uint32_t>(cases.size()) * 28 + 8);
  ASSERT_TRUE(page);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    for (int interp = 0; interp < 2; ++interp) {
      const std::uint32_t x0 = 4 + interp * 48, y0 = 4 + static_cast<std::uint32_t>(i) * 28;
      const auto& c = cases[i];
      const ImageParams p = draw_placed(c.space, c.bpc, x0, y0, interp == 1);
      pd::draw_image(*page, p, c.samples, nullptr, vorn_render::ImageTarget{}, vorn_pixmill::BlendMode::SourceOver,
                     std::nullopt);
      if (c.name == "stencil" && interp == 1) {
        // Smoothed edges stay within the image's box.
        EXPECT_EQ(pixel_at(*page, x0 + 5, y0 + 10)[3], 255);
        EXPECT_EQ(pixel_at(*page, x0 + 35, y0 + 10)[3], 0);
        EXPECT_EQ(pixel_at(*page, x0 - 1, y0 + 10)[3], 0);
        EXPECT_EQ(pixel_at(*page, x0 + 5, y0 - 1)[3], 0);
        EXPECT_EQ(pixel_at(*page, x0 + 5, y0 + 20)[3], 0);
      } else if (c.name == "stencil") {
        // Only the painted half of each row: the first two columns.
        draw_expect_box(*page, x0, y0, 20, 20, c.name);
      } else {
        draw_expect_box(*page, x0, y0, 40, 20, c.name + (interp ? " interpolated" : ""));
      }
      if (interp == 0) {
        // Drawn nearest: the first sample's colour fills the first 10 x 10.
        const auto conv = pd::samples_to_rgba(c.samples, p, nullptr, false);
        const auto got = vorn_render_test::pixel_at(*page, x0 + 9, y0 + 9);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(got[k], conv[k]) << c.name;
      }
    }
  }
  EXPECT_TRUE(vorn_render_test::write_picture("images_colour_spaces.png", *page));
}

// A gray image of 250 columns, black then white from column 125, shrunk
// onto 101.25 pixels from x = 70: its edge lies at x = 120.625, so pixel
// 120 is five eighths black (96). Averaged to the nearest size, 101
// columns, and drawn nearest, the edge stays within a quarter pixel of its
// place (the half-black column lands on pixel 120); averaged to 102, the
// middle of the picture lay up to half a pixel left of its place, pixel
// 120 black.
TEST(ImagePicture, ShrunkImageKeepsItsPlace) {
  ImageParams p;
  p.color_space = ImageColorSpace::DeviceGray{};
  p.width = 250;
  p.height = 4;
  p.image_matrix = {250, 0, 0, 4, 0, 0};
  p.ctm = {101.25, 0, 0, 4, 70, 2};
  Bytes gray(250 * 4, 255);
  for (std::size_t y = 0; y < 4; ++y)
    for (std::size_t x = 0; x < 125; ++x) gray[y * 250 + x] = 0;
  auto drawn = vorn_pixmill::Pixmap::make(200, 8);
  auto prepared_page = vorn_pixmill::Pixmap::make(200, 8);
  ASSERT_TRUE(drawn && prepared_page);
  pd::draw_image(*drawn, p, gray, nullptr, vorn_render::ImageTarget{}, vorn_pixmill::BlendMode::SourceOver,
                 std::nullopt);
  auto prepared = pd::prepare_image_pixels(p, gray, nullptr);
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->width, 101u);
  pd::draw_prepared_image(*prepared_page, p, *prepared, vorn_render::ImageTarget{},
                          vorn_pixmill::BlendMode::SourceOver, std::nullopt);
  for (const auto* page : {&*drawn, &*prepared_page}) {
    for (std::uint32_t y : {3u, 4u}) {
      EXPECT_EQ(pixel_at(*page, 100, y)[0], 0);
      EXPECT_LE(pixel_at(*page, 119, y)[0], 2);
      EXPECT_NEAR(pixel_at(*page, 120, y)[0], 96, 40);
      EXPECT_GE(pixel_at(*page, 121, y)[0], 253);
      EXPECT_EQ(pixel_at(*page, 150, y)[0], 255);
      EXPECT_EQ(pixel_at(*page, 120, y)[3], 255);
    }
  }
}

TEST(ImagePicture, MasksKeysShrinksAndClips) {
  auto page = vorn_pixmill::Pixmap::make(160, 100);
  ASSERT_TRUE(page);
  // An image mask: a 4 x 2 checkerboard stencil, painted squares only.
  ImageColorSpace::StencilMask st;
  st.color = vorn_graphics::DeviceColor::from_rgb(0.8, 0.1, 0.1);
  st.polarity = true;
  ImageParams mask = draw_placed(st, 1, 4, 4, false);
  pd::draw_image(*page, mask, Bytes{0b10100000, 0b01010000}, nullptr, vorn_render::ImageTarget{},
                 vorn_pixmill::BlendMode::SourceOver, std::nullopt);
  EXPECT_EQ(vorn_render_test::pixel_at(*page, 5, 5), (std::array<std::uint8_t, 4>{204, 26, 26, 255}));
  EXPECT_EQ(vorn_render_test::pixel_at(*page, 15, 5)[3], 0);
  EXPECT_EQ(vorn_render_test::pixel_at(*page, 15, 15)[3], 255);
  EXPECT_EQ(vorn_render_test::pixel_at(*page, 5, 15)[3], 0);

  // Colour keys: gray samples 100..150 are left out.
  ImageParams keyed = draw_placed(ImageColorSpace::DeviceGray{}, 8, 52, 4, false);
  keyed.mask_color = Bytes{100, 150};
  const Bytes gray{0, 120, 255, 150, 99, 151, 100, 60};
  pd::draw_image(*page, keyed, gray, nullptr, vorn_render::ImageTarget{}, vorn_pixmill::BlendMode::SourceOver,
                 std::nullopt);
  const bool kept[8] = {true, false, true, false, true, true, false, true};
  for (int i = 0; i < 8; ++i) {
    const auto px = vorn_render_test::pixel_at(*page, 52 + (i % 4) * 10 + 5, 4 + (i / 4) * 10 + 5);
    EXPECT_EQ(px[3], kept[i] ? 255 : 0) << "sample " << i;
  }

  // A 400 x 300 image shrunk onto a 40 x 30 box, at a band's offset and
  // through a clip mask that lets only the left half through.
  ImageParams big;
  big.color_space = ImageColorSpace::DeviceRGB{};
  big.width = 400;
  big.height = 300;
  big.image_matrix = {400, 0, 0, 300, 0, 0};
  big.ctm = {40, 0, 0, 30, 104, 1000 + 4};
  Bytes rgb(400 * 300 * 3, 90);
  auto clip = vorn_pixmill::Mask::make(160, 100);
  ASSERT_TRUE(clip);
  for (std::uint32_t y = 0; y < 100; ++y)
    for (std::uint32_t x = 0; x < 124; ++x) clip->data_mut()[y * 160 + x] = 255;
  vorn_render::ImageTarget band;
  band.offset_y = 1000;
  pd::draw_image(*page, big, rgb, nullptr, band, vorn_pixmill::BlendMode::SourceOver, clip->as_ref());
  draw_expect_box(*page, 104, 4, 20, 30, "shrunk and clipped");
  EXPECT_EQ(vorn_render_test::pixel_at(*page, 110, 10), (std::array<std::uint8_t, 4>{90, 90, 90, 255}));

  // The same image prepared once for the page draws the same pixels.
  auto again = vorn_pixmill::Pixmap::make(160, 100);
  auto prepared = pd::prepare_image_pixels(big, rgb, nullptr);
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->width, 40u);
  EXPECT_FALSE(prepared->smooth);
  pd::draw_prepared_image(*again, big, *prepared, band, vorn_pixmill::BlendMode::SourceOver, clip->as_ref());
  draw_expect_box(*again, 104, 4, 20, 30, "prepared");

  // Singular image matrices and short data draw nothing.
  ImageParams singular = draw_placed(ImageColorSpace::DeviceGray{}, 8, 4, 60, false);
  singular.image_matrix = {0, 0, 0, 0, 0, 0};
  pd::draw_image(*page, singular, gray, nullptr, {}, vorn_pixmill::BlendMode::SourceOver, std::nullopt);
  EXPECT_EQ(vorn_render_test::pixel_at(*page, 10, 65)[3], 0);
  ImageParams short_rgba = draw_placed(ImageColorSpace::Rgba{}, 8, 4, 60, false);
  pd::draw_image(*page, short_rgba, Bytes(31, 255), nullptr, {}, vorn_pixmill::BlendMode::SourceOver, std::nullopt);
  EXPECT_EQ(vorn_render_test::pixel_at(*page, 10, 65)[3], 0);
  EXPECT_TRUE(vorn_render_test::write_picture("images_masks_keys.png", *page));
}

// An opaque gray or RGB image of 8-bit samples drawn at its own size on
// whole pixels is written straight from its samples: the pixels are those
// of its converted copy put down (the road a given copy takes), over a
// backdrop, wherever the image lands, partly off the raster included; at
// half opacity both take the general road.
TEST(ImageDraw, SamplesOnWholePixelsGoStraightIntoTheRaster) {
  struct Case {
    bool rgb;
    double x, y, alpha;
  };
  const Case cases[] = {{false, 3, 2, 1}, {true, 3, 2, 1}, {true, -2, -1, 1}, {false, 30, 5, 1},
                        {true, 0, 0, 1},  {true, 3, 2, 0.5}, {true, 2.5, 2, 1}};
  for (const Case& c : cases) {
    ImageParams p;
    p.color_space =
        c.rgb ? ImageColorSpace(ImageColorSpace::DeviceRGB{}) : ImageColorSpace(ImageColorSpace::DeviceGray{});
    p.width = 9;
    p.height = 7;
    p.alpha = c.alpha;
    p.image_matrix = {9, 0, 0, 7, 0, 0};
    p.ctm = {9, 0, 0, 7, c.x, c.y};
    Bytes samples(std::size_t{9} * 7 * (c.rgb ? 3 : 1));
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(i * 53 + 7);
    auto straight = vorn_pixmill::Pixmap::make(34, 12), converted = vorn_pixmill::Pixmap::make(34, 12);
    ASSERT_TRUE(straight && converted);
    for (auto* page : {&*straight, &*converted})
      for (std::size_t i = 0; i < page->data().size(); ++i)
        page->data_mut()[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 200 : i % 97);
    pd::draw_image(*straight, p, samples, nullptr, vorn_render::ImageTarget{}, vorn_pixmill::BlendMode::SourceOver,
                   std::nullopt);
    const std::vector<std::uint8_t> rgba = pd::samples_to_rgba(samples, p, nullptr, false);
    pd::draw_image(*converted, p, samples, &rgba, vorn_render::ImageTarget{}, vorn_pixmill::BlendMode::SourceOver,
                   std::nullopt);
    EXPECT_TRUE(std::equal(straight->data().begin(), straight->data().end(), converted->data().begin()))
        << c.rgb << " at " << c.x << "," << c.y << " alpha " << c.alpha;
  }
}
