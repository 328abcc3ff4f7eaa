// Image samples: unpacking at every depth, planes merged, Decode, the
// masks, the checked sizes, and the colour space an image element takes
// from each current colour space.

#include "core/context.h"
#include "ops/image/image_samples.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/display_list.h"
#include "graphics/icc.h"
#include "graphics/icc_test_profiles.h"
#include "ops/ps_test_util.h"

namespace {

using namespace vorn_core;
using namespace vorn_ops::image_samples;
using vorn_graphics::DisplayElement;
using vorn_test::Ps;

std::vector<int> ints(const Bytes& b) { return std::vector<int>(b.begin(), b.end()); }

std::string hex_of(const Bytes& b) {
  std::string s;
  for (const std::uint8_t byte : b) {
    s += "0123456789ABCDEF"[byte >> 4];
    s += "0123456789ABCDEF"[byte & 15];
  }
  return s;
}

TEST(ImageSamples, UnpackingAtEveryDepth) {
  struct Case {
    Bytes data;
    std::uint32_t w, h, bits, n;
    bool raw;
    std::vector<int> want;
  };
  const Case cases[] = {
      // 4 bits: 0xF is 255, 0x8 is 136; kept raw for Indexed.
      {{0xF8}, 2, 1, 4, 1, false, {255, 136}},
      {{0xF8}, 2, 1, 4, 1, true, {15, 8}},
      {{0xB4}, 4, 1, 2, 1, false, {170, 255, 85, 0}},
      {{0xA0, 0x80}, 3, 2, 1, 1, false, {255, 0, 255, 255, 0, 0}},
      // Each row starts on a byte: 3 pixels of 4 bits take two bytes.
      {{0x12, 0x30, 0x45, 0x60}, 3, 2, 4, 1, true, {1, 2, 3, 4, 5, 6}},
      // 12 bits: the top eight bits, also under Indexed.
      {{0xAB, 0xCD, 0xEF}, 2, 1, 12, 1, false, {0xAB, 0xDE}},
      {{0xAB, 0xCD, 0xEF}, 2, 1, 12, 1, true, {0xAB, 0xDE}},
      // A 12-bit sample whose second byte is missing is 0.
      {{0xAB, 0xCD, 0xEF, 0x12}, 3, 1, 12, 1, false, {0xAB, 0xDE, 0}},
      // Short data reads as zeros at every depth; 8-bit data is padded.
      {{0xFF}, 4, 2, 2, 1, false, {255, 255, 255, 255, 0, 0, 0, 0}},
      {{7, 8}, 2, 2, 8, 1, false, {7, 8, 0, 0}},
      // Longer 8-bit data is left as it is.
      {{1, 2, 3}, 1, 1, 8, 1, false, {1, 2, 3}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ints(unpack_samples(c.data, c.w, c.h, c.bits, c.n, c.raw)), c.want) << c.bits << " bits";
}

TEST(ImageSamples, PlanesMergeAtTheirDepth) {
  const std::vector<Bytes> eight{{1, 2}, {3}, {}};
  EXPECT_EQ(ints(interleave_components(eight, 2, 1, 8, 3)), (std::vector<int>{1, 3, 0, 2, 0, 0}));
  // 12-bit planes: two values packed in three bytes, big-endian.
  const std::vector<Bytes> twelve{{0xAB, 0xC0}, {0x12, 0x30}};
  EXPECT_EQ(ints(interleave_components(twelve, 1, 1, 12, 2)), (std::vector<int>{0xAB, 0xC1, 0x23}));
  const std::vector<Bytes> one{{0x80}, {0x40}, {0xC0}};
  EXPECT_EQ(ints(interleave_components(one, 2, 1, 1, 3)), (std::vector<int>{0xAC}));
  EXPECT_EQ(unpack_raw_samples(Bytes{0xAB, 0xCD, 0xEF}, 2, 1, 12), (std::vector<std::uint16_t>{0xABC, 0xDEF}));
}

TEST(ImageSamples, DecodeAndItsIdentity) {
  EXPECT_TRUE(decode_is_identity(std::vector<double>{0, 1, 0, 1}, 2));
  EXPECT_TRUE(decode_is_identity(std::vector<double>{2e-16, 1 - 1e-16}, 1));
  EXPECT_FALSE(decode_is_identity(std::vector<double>{0, 1}, 2));
  EXPECT_FALSE(decode_is_identity(std::vector<double>{1, 0}, 1));
  Bytes s{0, 128, 255, 10, 20, 30};
  apply_decode(s, 3, std::vector<double>{1, 0, 0, 0.5});  // the third pair is (0, 1)
  EXPECT_EQ(ints(s), (std::vector<int>{255, 64, 255, 245, 10, 30}));
  // Decoded values are clamped to [0, 1].
  Bytes t{0, 255};
  apply_decode(t, 1, std::vector<double>{-1, 2});
  EXPECT_EQ(ints(t), (std::vector<int>{0, 255}));
}

TEST(ImageSamples, MaskColourScale) {
  EXPECT_EQ(ints(scale_mask_color(std::vector<std::int32_t>{3, 1}, 2, false)), (std::vector<int>{255, 85}));
  EXPECT_EQ(ints(scale_mask_color(std::vector<std::int32_t>{3, 1}, 2, true)), (std::vector<int>{3, 1}));
  EXPECT_EQ(ints(scale_mask_color(std::vector<std::int32_t>{0xABC}, 12, false)), (std::vector<int>{0xAB}));
  EXPECT_EQ(ints(scale_mask_color(std::vector<std::int32_t>{300, -1}, 8, false)), (std::vector<int>{44, 255}));
}

TEST(ImageSamples, ColourKeysAndStencils) {
  // Exact values; a component past the key matches only 0.
  Bytes rgba(3 * 4, 9);
  apply_mask_color_raw(rgba, Bytes{5, 0, 5, 1, 6, 0}, 3, 1, 2, Bytes{5});
  EXPECT_EQ(ints(rgba), (std::vector<int>{0, 0, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9}));
  // A 2 x 2 mask over a 4 x 4 image: each sample covers a 2 x 2 block.
  Bytes img(16 * 4, 200);
  apply_stencil_mask(img, 4, 4, Bytes{0x40, 0x80}, 2, 2, 1, true);
  std::string shape;
  for (std::size_t p = 0; p < 16; ++p) shape += img[p * 4 + 3] ? '#' : '.';
  EXPECT_EQ(shape, "##..##....##..##");
  // Four-bit mask samples; zero_paints false paints where they are not 0.
  Bytes four(2 * 4, 200);
  apply_stencil_mask(four, 2, 1, Bytes{0x0A}, 2, 1, 4, false);
  EXPECT_EQ(four[3], 0);
  EXPECT_EQ(four[7], 200);
}

TEST(ImageSamples, SizesAreCheckedIn64Bits) {
  EXPECT_EQ(image_size(3, 5, 3, 4), 3 * 8u);
  EXPECT_EQ(row_size(5, 3, 4), 8u);
  EXPECT_EQ(image_size(1, std::int64_t{1} << 31, 1, 8), std::size_t{1} << 31);  // at the cap
  EXPECT_EQ(image_size(3, std::int64_t{1} << 30, 1, 8).error(), PsError::LimitCheck);
  EXPECT_EQ(image_size(0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF).error(), PsError::LimitCheck);
  EXPECT_EQ(image_size(-1, 5, 1, 8), 0u);
}

// The element of a 1 x 1 image dictionary under each current colour space.
struct Choice {
  std::string setup;    // sets the colour space
  const char* decode;   // Decode entry, or ""
  const char* samples;  // DataSource
  std::size_t kind;     // ImageColorSpace variant of the element
  std::vector<int> bytes;
  const char* left = "";  // what procedures left on the stack
  Bytes profile = {};     // the ICC profile the element carries
};

TEST(ImageSamples, TheColourSpaceAnElementTakes) {
  constexpr std::size_t kGray = 0, kRgb = 1, kCmyk = 2, kIcc = 3, kIndexed = 4, kAbc = 5, kA = 6, kSep = 8,
                        kDevN = 9, kRgba = 11;
  const Bytes gray_profile = vorn_test::make_gray_profile();
  const Choice cases[] = {
      {"/DeviceGray setcolorspace", "", "<40>", kGray, {0x40}},
      {"/DeviceRGB setcolorspace", "", "<102030>", kRgb, {0x10, 0x20, 0x30}},
      {"/DeviceCMYK setcolorspace", "", "<10203040>", kCmyk, {0x10, 0x20, 0x30, 0x40}},
      // Indexed keeps the index and ignores Decode.
      {"[/Indexed /DeviceRGB 1 <FF0000 0000FF>] setcolorspace", "/Decode [1 0]", "<01>", kIndexed, {1}},
      {"[/CIEBasedABC << /WhitePoint [0.9505 1 1.089] >>] setcolorspace", "", "<102030>", kAbc, {0x10, 0x20, 0x30}},
      {"[/CIEBasedA << /WhitePoint [0.9505 1 1.089] >>] setcolorspace", "", "<40>", kA, {0x40}},
      // DEF is converted; a table of zeros gives black.
      {"[/CIEBasedDEF << /WhitePoint [0.9505 1 1.089] /Table [2 2 2 [<000000000000000000000000> <000000000000000000000000>]] >>] setcolorspace",
       "", "<FFFFFF>", kRgb, {0, 0, 0}},
      // DEFG likewise, through the nearest table entry: the samples pick the
      // first, black; the second entry, or the samples read as CMYK, would
      // not be black.
      {"[/CIEBasedDEFG << /WhitePoint [0.9505 1 1.089] /Table [1 1 1 2 [[<000000FFFFFF>]]] >>] setcolorspace", "",
       "<00000000>", kRgb, {0, 0, 0}},
      // A profile that registers: native samples, carrying the profile.
      {"[/ICCBased << /N 1 /DataSource <" + hex_of(gray_profile) + "> >>] setcolorspace", "", "<40>", kIcc, {0x40},
       "", gray_profile},
      {"[/ICCBased << /N 1 >>] setcolorspace", "", "<40>", kGray, {0x40}},
      {"[/ICCBased << /N 4 >>] setcolorspace", "", "<01020304>", kCmyk, {1, 2, 3, 4}},
      {"[/ICCBased << /N 3 >>] setcolorspace", "", "<010203>", kRgb, {1, 2, 3}},
      {"[/Separation /Spot /DeviceGray {1 exch sub}] setcolorspace", "", "<40>", kSep, {0x40}},
      {"[/DeviceN [/A /B] /DeviceGray {pop}] setcolorspace", "", "<4050>", kDevN, {0x40, 0x50}},
      // A failing tint transform makes no table: converted as gray, so a
      // tint of 1 comes out white.
      {"[/Separation /Spot /DeviceGray {pop 1 0 div}] setcolorspace", "", "<FF>", kRgb, {255, 255, 255},
       "1 0 /div 1 0 /div"},
      // Nine colorants are not sampled: converted by their count, white.
      // (The transform leaves eight values a call, so that setcolorspace's
      // own sampling ends at once with a full stack.)
      {"[/DeviceN [/A /B /C /D /E /F /G /H /I] /DeviceGray {}] setcolorspace clear", "",
       "<010203040506070809>", kRgb, {255, 255, 255}},
      // Decode on native samples is applied to them.
      {"/DeviceRGB setcolorspace", "/Decode [1 0 0 1 0 1]", "<102030>", kRgb, {0xEF, 0x20, 0x30}},
      // Decode with a colour key: RGBA.
      {"/DeviceGray setcolorspace", "/Decode [1 0] /ImageType 4 /MaskColor [9]", "<40>", kRgba,
       {0xBF, 0xBF, 0xBF, 255}},
  };
  for (const Choice& c : cases) {
    // With the '{stop}' handlers, so that a failing tint transform stops.
    Ps ps(Ps::Options{.keep_errordict = true});
    const std::string program = c.setup + " << /ImageType 1 /Width 1 /Height 1 /BitsPerComponent 8 " +
                                "/ImageMatrix [1 0 0 1 0 0] " + c.decode + " /DataSource " + c.samples + " >> image";
    ASSERT_EQ(ps.result(program), c.left) << program;
    ASSERT_FALSE(ps.ctx().display_list.empty()) << program;
    const auto* im = ps.ctx().display_list.elements.back().get_if<DisplayElement::Image>();
    ASSERT_TRUE(im) << program;
    EXPECT_EQ(im->params.color_space.kind(), c.kind) << program;
    EXPECT_EQ(std::vector<int>(im->samples->begin(), im->samples->end()), c.bytes) << program;
    if (const auto* icc = std::get_if<vorn_graphics::ImageColorSpace::IccBased>(&im->params.color_space.v)) {
      ASSERT_TRUE(icc->profile) << program;
      EXPECT_EQ(*icc->profile, c.profile) << program;
      EXPECT_EQ(icc->key, vorn_graphics::IccCache::hash_profile(c.profile)) << program;
      EXPECT_EQ(icc->n, 1u) << program;
    }
  }
}

TEST(ImageSamples, RgbaConversionByColourSpace) {
  Ps ps;
  // An Indexed sample beyond hival shows the last entry.
  ASSERT_EQ(ps.result("[/Indexed /DeviceRGB 3 <000000 111111 222222 FF8000>] setcolorspace"), "");
  EXPECT_EQ(ints(samples_to_rgba(ps.ctx(), Bytes{9, 1}, 2, 1, 1, {})),
            (std::vector<int>{255, 128, 0, 255, 0x11, 0x11, 0x11, 255}));
  ASSERT_EQ(ps.result("/DeviceCMYK setcolorspace"), "");
  EXPECT_EQ(ints(samples_to_rgba(ps.ctx(), Bytes{255, 0, 0, 0}, 1, 1, 4, std::vector<double>{0, 1, 0, 1, 0, 1, 0, 1})),
            (std::vector<int>{0, 255, 255, 255}));
  // Missing samples count as 0; a component count of no family stays white.
  ASSERT_EQ(ps.result("/DeviceGray setcolorspace"), "");
  EXPECT_EQ(ints(samples_to_rgba(ps.ctx(), Bytes{}, 1, 1, 1, std::vector<double>{0, 1})),
            (std::vector<int>{0, 0, 0, 255}));
  EXPECT_EQ(ints(samples_to_rgba(ps.ctx(), Bytes{1, 2}, 1, 1, 2, {})), (std::vector<int>{255, 255, 255, 255}));
  EXPECT_EQ(ints(rgba_to_rgb(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9})), (std::vector<int>{1, 2, 3, 5, 6, 7}));
}

}  // namespace
