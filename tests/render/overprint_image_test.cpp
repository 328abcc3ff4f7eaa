/*
 * Checks how images take part in overprinting. CMYK and RGB images are drawn on a target that
 * keeps ink amounts beside its pixels, and samples of named colour spaces are converted to CMYK
 * without drawing. The drawing tests stretch two samples over the target and read one pixel in
 * each half, comparing the recorded inks with the visible colour. The conversion test pins which
 * colorant names map to process inks and when no CMYK value is given.
 */
#include "render/overprint_image.h"

#include <gtest/gtest.h>

#include "transparency_test_util.h"

namespace {

using namespace vorn_render;
using namespace vorn_render;
using render_test::rect_path;
using render_test::Rgba8;
using transparency_test::cmyk_fill;
using transparency_test::Target;
using vorn_graphics::DisplayElement;
using vorn_graphics::ImageColorSpace;

// A 2 x 1 image over the device square (0, 0) - (10, 10).
DisplayElement image(ImageColorSpace space, std::vector<std::uint8_t> samples, bool overprint, std::uint32_t mode) {
  DisplayElement::Image im;
  im.params.color_space = std::move(space);
  im.params.width = 2;
  im.params.height = 1;
  // Maps device positions to samples: x = 2.5 gives 2.5 * 0.2 = 0.5, the left sample, and x = 7.5
  // gives 1.5, the right one. The pixels read at x = 2 and x = 7 rely on this.
  im.params.image_matrix = {0.2, 0, 0, 0.1, 0, 0};
  im.params.overprint = overprint;
  im.params.overprint_mode = mode;
  im.samples = std::make_shared<const vorn_graphics::Bytes>(std::move(samples));
  return im;
}

void op_image_expect_inks(const std::array<float, 4>& got, const std::array<float, 4>& want) {
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], 1e-6) << "channel " << k;
}

TEST(OverprintImage, CmykImageOverMagentaByMode) {
  // Left sample cyan 0.5 (128 / 255), right sample without ink.
  const std::vector<std::uint8_t> samples{128, 0, 0, 0, 0, 0, 0, 0};
  Target one(10, 10, true);
  one.draw(cmyk_fill(rect_path(0, 0, 10, 10), 0, 1, 0, 0));
  one.draw(image(ImageColorSpace::DeviceCMYK{}, samples, true, 1));
  op_image_expect_inks(one.inks(2, 5), {128 / 255.0f, 1, 0, 0});
  // In mode 1 a zero component leaves the ink below, so the empty sample keeps the magenta. Mode 0
  // replaces all four inks, and the same place turns white.
  op_image_expect_inks(one.inks(7, 5), {0, 1, 0, 0});
  EXPECT_EQ(one.at(7, 5), (Rgba8{255, 0, 255, 255}));
  Target zero(10, 10, true);
  zero.draw(cmyk_fill(rect_path(0, 0, 10, 10), 0, 1, 0, 0));
  zero.draw(image(ImageColorSpace::DeviceCMYK{}, samples, true, 0));
  op_image_expect_inks(zero.inks(2, 5), {128 / 255.0f, 0, 0, 0});
  op_image_expect_inks(zero.inks(7, 5), {0, 0, 0, 0});
  EXPECT_EQ(zero.at(7, 5), (Rgba8{255, 255, 255, 255}));
}

TEST(OverprintImage, RgbImageIsDrawnAndRecorded) {
  EXPECT_FALSE(image_supports_overprint(ImageColorSpace::DeviceRGB{}));
  Target t(10, 10, true);
  t.draw(image(ImageColorSpace::DeviceRGB{}, {255, 0, 0, 0, 0, 255}, true, 0));
  EXPECT_EQ(t.at(2, 5), (Rgba8{255, 0, 0, 255}));
  // RGB is recorded as its complement without black: red (1, 0, 0) becomes (0, 1, 1, 0).
  op_image_expect_inks(t.inks(2, 5), {0, 1, 1, 0});
  op_image_expect_inks(t.inks(7, 5), {1, 1, 0, 0});
}

TEST(OverprintImage, SeparationAndDeviceNSamples) {
  auto tint = std::make_shared<vorn_graphics::TintLookupTable>();
  tint->samples = {1, 1, 1, 0, 0, 0};  // to RGB: 1 - t
  tint->outputs = 3;
  ImageColorSpace::Separation cyan;
  cyan.name = "Cyan";
  cyan.alternate = vorn_common::Box<ImageColorSpace>(ImageColorSpace::DeviceRGB{});
  cyan.tint = tint;
  const ImageColorSpace cyan_space(cyan);
  EXPECT_TRUE(image_supports_overprint(cyan_space));
  // The tint is 51 / 255 = 0.2 and goes to the cyan channel by the colorant's name; the tint table
  // would give a neutral gray instead.
  const auto s = sample_pixel_cmyk(std::vector<std::uint8_t>{51}, cyan_space, 1, 0, 0);
  ASSERT_TRUE(s);
  EXPECT_NEAR((*s)[0], 0.2, 1e-6);
  EXPECT_EQ((*s)[1], 0);
  // Only the name differs from the cyan space, so the refusal cannot come from the tint table or
  // the alternate space.
  ImageColorSpace::Separation gold = cyan;
  gold.name = "Gold";
  EXPECT_FALSE(image_supports_overprint(ImageColorSpace(gold)));
  EXPECT_FALSE(sample_pixel_cmyk(std::vector<std::uint8_t>{51}, ImageColorSpace(gold), 1, 0, 0));
  const std::vector<std::string> names{"Cyan", "Gold", "Black"};
  const auto n = devicen_named_cmyk(names, std::vector<std::uint8_t>{255, 128, 51});
  EXPECT_EQ(n, (std::array<double, 4>{1, 0, 0, 0.2}));
  const std::vector<std::string> all{"All", "Cyan"};
  // One byte serves two names: All sets the four inks to 1, then Cyan, left without a byte, counts
  // as 0 and overwrites its channel.
  EXPECT_EQ(devicen_named_cmyk(all, std::vector<std::uint8_t>{255}), (std::array<double, 4>{0, 1, 1, 1}));
  // Three bytes cannot fill a pixel of four components, so there is no result.
  EXPECT_FALSE(sample_pixel_cmyk(std::vector<std::uint8_t>{1, 2, 3}, ImageColorSpace::DeviceCMYK{}, 1, 0, 0));
}

}  // namespace
