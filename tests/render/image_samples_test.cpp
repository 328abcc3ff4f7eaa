/*
 * Checks the conversion of raw image samples to four-byte RGBA pixels, and the colour-key pass
 * that runs after it. Small hand-written inputs are built with shared parameter and tint-table
 * builders, converted, and compared with exact bytes where the arithmetic is fixed or with bounds
 * where a profile or CIE conversion decides the value. Most cases pass a null profile cache, so
 * CMYK takes the plain formula; the last test loads a profile into a cache and compares the routes
 * that reach it with each other. Truncated data is covered throughout, since its result depends on
 * the colour space.
 */
#include <gtest/gtest.h>

#include <memory>

#include "graphics/icc.h"
#include "graphics/icc_test_profiles.h"
#include "render/image_samples.h"

namespace {

using vorn_graphics::Bytes;
using vorn_graphics::ImageColorSpace;
using vorn_graphics::ImageParams;
using vorn_render::alt_comps_to_rgb;
using vorn_render::apply_mask_color_rgba;
using vorn_render::samples_to_rgba;

ImageParams samples_params(ImageColorSpace cs, std::uint32_t w, std::uint32_t h, std::uint8_t bpc = 8) {
  ImageParams p;
  p.color_space = std::move(cs);
  p.width = w;
  p.height = h;
  p.bits_per_component = bpc;
  return p;
}

// With two grid points per input, the table needs 2^inputs × outputs floats: 2 for one input and
// one output, 16 for two inputs and four outputs. The last input varies fastest, so for two inputs
// the rows are (0,0), (0,1), (1,0), (1,1).
std::shared_ptr<const vorn_graphics::TintLookupTable> samples_tint(std::uint32_t inputs, std::uint32_t outputs,
                                                                   std::vector<float> s) {
  auto t = std::make_shared<vorn_graphics::TintLookupTable>();
  t->inputs = inputs;
  t->outputs = outputs;
  t->grid_points = 2;
  t->samples = std::move(s);
  return t;
}

}  // namespace

TEST(ImageSamples, DeviceSpacesAndDepths) {
  struct Case {
    const char* what;
    ImageParams params;
    Bytes samples;
    Bytes want;
  };
  // The CMYK formula multiplies the two lights: 128, 0, 0, 128 gives red 255 × (127/255) ×
  // (127/255) ≈ 63, while green and blue lose only the black and give 127. The RGBA case returns
  // five bytes for a 2 x 2 image, so a caller can't take width × height × 4 as the result's size
  // for that space.
  const Case cases[] = {
      {"gray 16 takes the high bytes", samples_params(ImageColorSpace::DeviceGray{}, 2, 1, 16), {0x12, 0x34, 0x56, 0x78},
       {0x12, 0x12, 0x12, 255, 0x56, 0x56, 0x56, 255}},
      {"rgb 8", samples_params(ImageColorSpace::DeviceRGB{}, 1, 1), {1, 2, 3}, {1, 2, 3, 255}},
      {"rgb 16", samples_params(ImageColorSpace::DeviceRGB{}, 1, 1, 16), {1, 9, 2, 9, 3, 9}, {1, 2, 3, 255}},
      {"short data reads zeros", samples_params(ImageColorSpace::DeviceRGB{}, 2, 1), {7, 7, 7, 7},
       {7, 7, 7, 255, 7, 0, 0, 255}},
      {"cmyk without profile", samples_params(ImageColorSpace::DeviceCMYK{}, 4, 1),
       {0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 255, 128, 0, 0, 128},
       {255, 255, 255, 255, 0, 255, 255, 255, 0, 0, 0, 255, 63, 127, 127, 255}},
      {"icc without cache as rgb", samples_params(ImageColorSpace::IccBased{nullptr, {}, 3}, 1, 1), {9, 8, 7},
       {9, 8, 7, 255}},
      {"icc n=2 reads three bytes as rgb", samples_params(ImageColorSpace::IccBased{nullptr, {}, 2}, 1, 1), {9, 8, 7},
       {9, 8, 7, 255}},
      {"icc n=1 as gray", samples_params(ImageColorSpace::IccBased{nullptr, {}, 1}, 1, 1), {40}, {40, 40, 40, 255}},
      {"rgba is copied whatever its length", samples_params(ImageColorSpace::Rgba{}, 2, 2), {1, 2, 3, 4, 5},
       {1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(samples_to_rgba(c.samples, c.params, nullptr, false), c.want) << c.what;
  }
  // Overprint mode 1: CMYK without ink is transparent.
  const auto op1 = samples_to_rgba(Bytes{0, 0, 0, 0, 0, 0, 0, 255}, samples_params(ImageColorSpace::DeviceCMYK{}, 2, 1),
                                   nullptr, true);
  // The inkless pixel is zero in all four bytes, not white with zero alpha, while full black stays
  // opaque.
  EXPECT_EQ(op1, (Bytes{0, 0, 0, 0, 0, 0, 0, 255}));
}

TEST(ImageSamples, IndexedStencilAndTintSpaces) {
  ImageColorSpace::Indexed ix;
  ix.base = vorn_common::Box<ImageColorSpace>(ImageColorSpace::DeviceRGB{});
  ix.hival = 1;
  ix.lookup = {10, 20, 30, 40, 50};  // entry 1 is short: its blue reads 0
  // Sample 200 lies above hival 1 and is clamped to the last entry, so it gives the same colour as
  // sample 1 would.
  EXPECT_EQ(samples_to_rgba(Bytes{0, 200}, samples_params(ImageColorSpace(std::move(ix)), 2, 1), nullptr, false),
            (Bytes{10, 20, 30, 255, 40, 50, 0, 255}));

  // A stencil 10 pixels wide uses two bytes a row; the last six bits are
  // padding.
  ImageColorSpace::StencilMask st;
  st.color = vorn_graphics::DeviceColor::from_rgb(1, 0, 0);
  st.polarity = true;
  // The first bit of a byte is its leftmost pixel. The padding of row 0 is set to ones on purpose,
  // and row 1 starts at the third byte. If rows were packed without padding, pixel (8, 1) would
  // read bit 18, a zero, and the check on it below would fail.
  const Bytes bits{0b10000000, 0b01111111, 0b00000000, 0b11000000};
  const auto stencil = samples_to_rgba(bits, samples_params(st, 10, 2), nullptr, false);
  ASSERT_EQ(stencil.size(), 10u * 2 * 4);
  auto painted = [&](int x, int y) { return stencil[(y * 10 + x) * 4 + 3] == 255; };
  EXPECT_TRUE(painted(0, 0));
  EXPECT_FALSE(painted(1, 0));
  EXPECT_TRUE(painted(9, 0));
  EXPECT_FALSE(painted(7, 1));
  EXPECT_TRUE(painted(8, 1));
  EXPECT_EQ((Bytes(stencil.begin(), stencil.begin() + 4)), (Bytes{255, 0, 0, 255}));
  EXPECT_EQ((Bytes(stencil.begin() + 4, stencil.begin() + 8)), (Bytes{0, 0, 0, 0}));
  // Polarity false paints zeros, and where the data ends.
  st.polarity = false;
  // One byte serves two rows of eight: pixel 0 has a zero bit and is painted, pixel 1 has a one
  // and is not. Row 1 has no data and reads as zeros, so its pixel 3 is painted.
  const auto inverse = samples_to_rgba(Bytes{0b01111111}, samples_params(st, 8, 2), nullptr, false);
  EXPECT_EQ(inverse[3], 255);
  EXPECT_EQ(inverse[7], 0);
  EXPECT_EQ(inverse[(8 + 3) * 4 + 3], 255);

  // Separation over gray (tint 1 → 0.5 gray), and over an ICC alternate,
  // which renders black.
  ImageColorSpace::Separation sep;
  sep.alternate = vorn_common::Box<ImageColorSpace>(ImageColorSpace::DeviceGray{});
  // Sample 0 picks 1.0, which is white, and 255 picks 0.5, which is 127.5 and rounds to 128.
  sep.tint = samples_tint(1, 1, {1.0f, 0.5f});
  const auto gray = samples_to_rgba(Bytes{0, 255}, samples_params(sep, 2, 1), nullptr, false);
  EXPECT_EQ(gray, (Bytes{255, 255, 255, 255, 128, 128, 128, 255}));
  sep.alternate = vorn_common::Box<ImageColorSpace>(ImageColorSpace::IccBased{nullptr, {}, 3});
  EXPECT_EQ(samples_to_rgba(Bytes{255}, samples_params(sep, 1, 1), nullptr, false), (Bytes{0, 0, 0, 255}));

  // DeviceN of two inks over CMYK: cyan from input 0, magenta from input 1.
  ImageColorSpace::DeviceN dn;
  dn.alternate = vorn_common::Box<ImageColorSpace>(ImageColorSpace::DeviceCMYK{});
  // Samples 255, 0 select row (1,0), pure cyan, and 255, 255 select row (1,1), cyan with magenta,
  // which gives blue.
  dn.tint = samples_tint(2, 4, {0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0});
  EXPECT_EQ(samples_to_rgba(Bytes{255, 0, 255, 255}, samples_params(dn, 2, 1), nullptr, false),
            (Bytes{0, 255, 255, 255, 0, 0, 255, 255}));

  // CIE-based and Lab spaces give their colours' RGB: white stays white.
  ImageColorSpace::Lab lab;
  EXPECT_GE(samples_to_rgba(Bytes{255, 128, 128}, samples_params(lab, 1, 1), nullptr, false)[0], 250);
  ImageColorSpace::CieBasedA ca{std::make_shared<const vorn_graphics::CieAParams>()};
  EXPECT_EQ(samples_to_rgba(Bytes{0}, samples_params(ca, 1, 1), nullptr, false).size(), 4u);
}

// Components are clamped to 0..1, scaled to 255 and rounded, then packed with red in the low byte.
// For RGB, 0.25, 0.5 and 2.0 become 0x40, 0x80 and 0xFF, hence 0xFF8040. For CMYK, red is 1 −
// (0.25 + 0.25) = 0.5, or 0x80, green is 0.25, or 0x40, and blue is 0 because 2.0 + 0.25 is capped
// at 1. A Lab alternate gives 0.
TEST(ImageSamples, AlternateComponents) {
  const float c[4] = {0.25f, 0.5f, 2.0f, 0.25f};
  EXPECT_EQ(alt_comps_to_rgb(std::span<const float>(c, 1), ImageColorSpace::DeviceGray{}), 0x404040u);
  EXPECT_EQ(alt_comps_to_rgb(std::span<const float>(c, 3), ImageColorSpace::DeviceRGB{}), 0xFF8040u);
  // CMYK is additive here: 1 − min(c + k, 1).
  EXPECT_EQ(alt_comps_to_rgb(c, ImageColorSpace::DeviceCMYK{}), 0x004080u);
  EXPECT_EQ(alt_comps_to_rgb(c, ImageColorSpace::Lab{}), 0u);
}

TEST(ImageSamples, ColourKeys) {
  struct Case {
    const char* what;
    ImageParams params;
    Bytes key;
    Bytes samples;
    std::vector<bool> cleared;
  };
  // A low and high pair for a component is a range that includes both ends, so 10 and 20 are
  // cleared but 9 and 21 are not. A single key for RGB is instead an exact colour, here 10, 0, 0.
  Case cases[] = {
      {"gray range", samples_params(ImageColorSpace::DeviceGray{}, 4, 1), {10, 20}, {9, 10, 20, 21},
       {false, true, true, false}},
      {"rgb exact, missing keys are 0", samples_params(ImageColorSpace::DeviceRGB{}, 2, 1), {10}, {10, 0, 0, 10, 1, 0},
       {true, false}},
      {"a range of one value", samples_params(ImageColorSpace::DeviceGray{}, 2, 1), {3, 3}, {3, 4},
       {true, false}},
      {"16-bit gray compares the high byte", samples_params(ImageColorSpace::DeviceGray{}, 2, 1, 16), {10, 10},
       {10, 99, 11, 0}, {true, false}},
  };
  for (Case& c : cases) {
    c.params.mask_color = c.key;
    auto rgba = samples_to_rgba(c.samples, c.params, nullptr, false);
    // The key pass runs on pixels already converted and changes them in place; it also takes the
    // source samples, since keys are given in the image's own components rather than in RGB.
    apply_mask_color_rgba(rgba, c.samples, c.params);
    for (std::size_t i = 0; i < c.cleared.size(); ++i)
      EXPECT_EQ(rgba[i * 4 + 3] == 0, c.cleared[i]) << c.what << " pixel " << i;
  }
}

// 2^20 by 2^20 is 2^40 pixels, or four tebibytes of RGBA, and the pixel count alone overflows 32
// bits. An empty result marks the refusal, whereas a small image with short data is filled out
// with zeros.
TEST(ImageSamples, HugeImagesWithShortDataAreRefused) {
  // A few bytes must not ask for gigabytes.
  EXPECT_TRUE(samples_to_rgba(Bytes{1, 2, 3}, samples_params(ImageColorSpace::DeviceGray{}, 1u << 20, 1u << 20),
                              nullptr, false)
                  .empty());
}

TEST(ImageSamples, ProfilesConvertInBulk) {
  vorn_graphics::IccCache cache;
  const Bytes profile = vorn_test::make_cmyk_profile();
  cache.load_cmyk_profile_bytes(profile);
  // The key is dereferenced further down, so the test must stop here if the profile did not load.
  ASSERT_TRUE(cache.system_cmyk_key().has_value());
  // Through the profile half cyan leaves linear light in red (lighter than
  // the formula's 127); pixels past the data stay white.
  const Bytes cmyk{0, 0, 0, 0, 128, 0, 0, 0, 0, 0};
  const auto icc = samples_to_rgba(cmyk, samples_params(ImageColorSpace::DeviceCMYK{}, 3, 1), &cache, false);
  EXPECT_GT(icc[0], 245);
  EXPECT_GT(icc[4], 150);
  EXPECT_EQ((Bytes(icc.begin() + 8, icc.end())), (Bytes{255, 255, 255, 255}));
  EXPECT_EQ(samples_to_rgba(cmyk, samples_params(ImageColorSpace::DeviceCMYK{}, 3, 1), nullptr, false)[4], 127);

  // The same profile as an ICC-based image space; overprint mode 1 clears
  // pixels without ink.
  ImageColorSpace::IccBased ib{nullptr, *cache.system_cmyk_key(), 4};
  const auto by_key = samples_to_rgba(Bytes(cmyk.begin(), cmyk.begin() + 8), samples_params(ib, 2, 1), &cache, true);
  EXPECT_EQ((Bytes(by_key.begin(), by_key.begin() + 4)), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(by_key[4], icc[4]);

  // A Separation over CMYK goes through the profile too.
  ImageColorSpace::Separation sep;
  sep.alternate = vorn_common::Box<ImageColorSpace>(ImageColorSpace::DeviceCMYK{});
  sep.tint = samples_tint(1, 4, {0, 0, 0, 0, 1, 0, 0, 0});
  // Tint 128/255 on a straight ramp to full cyan is the same ink as the CMYK byte 128, so its red
  // must equal that of the direct conversion exactly.
  const auto spot = samples_to_rgba(Bytes{128}, samples_params(sep, 1, 1), &cache, false);
  EXPECT_EQ(spot[0], icc[4]);
}
