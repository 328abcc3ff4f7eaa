#include "render/cmyk_blend.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using vorn_render::blend_cmyk_nonseparable;
using vorn_render::blend_cmyk_separable_channel;
using vorn_render::CmykInks;

TEST(CmykBlend, SeparableModesOnInks) {
  struct Case {
    std::uint8_t mode;
    double backdrop, source, want;
  };
  const Case cases[] = {
      {1, 0.5, 0.5, 0.75},      // Multiply
      {2, 0.5, 0.5, 0.25},      // Screen
      {0, 0.5, 0.5, 0.5},       // Normal
      {4, 0.2, 0.7, 0.7},       // Darken keeps the larger ink
      {5, 0.2, 0.7, 0.2},       // Lighten
      {10, 0.5, 0.5, 1.0},      // Difference of equal inks
      {6, 1.0, 0.0, 0.0},       // ColorDodge, s = 1
      {6, 0.5, 0.5, 0.0},
      {7, 0.5, 0.5, 1.0},       // ColorBurn
      {7, 0.2, 0.7, 2.0 / 3.0},
      {9, 0.9, 0.2, 0.7824},    // SoftLight, polynomial branch
      {3, 0.2, 0.7, 0.28},      // Overlay, b = 0.8 > 0.5: 1 - 2 (0.7)(0.2) = 0.72
      {8, 0.2, 0.7, 0.52},      // HardLight, s = 0.3: 2 (0.8)(0.3) = 0.48
      {11, 0.5, 0.5, 0.5},      // Exclusion: 0.5 + 0.5 - 0.5
      {200, 0.3, 0.6, 0.6},     // unknown codes act as Normal
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(blend_cmyk_separable_channel(c.mode, c.backdrop, c.source), c.want, 1e-9) << int{c.mode};
  }
}

TEST(CmykBlend, SeparableResultsStayInRange) {
  for (std::uint8_t mode = 0; mode < 16; ++mode) {
    for (double b : {-3.0, -0.5, 0.0, 0.5, 1.0, 1.5, 7.0}) {
      for (double s : {-2.0, 0.0, 0.3, 1.0, 4.0}) {
        const double r = blend_cmyk_separable_channel(mode, b, s);
        EXPECT_TRUE(r >= 0.0 && r <= 1.0) << int{mode} << " " << b << " " << s << " -> " << r;
      }
    }
  }
}

TEST(CmykBlend, NonSeparableModes) {
  // Color of pure cyan over a backdrop of K only keeps the backdrop's lightness.
  CmykInks r = blend_cmyk_nonseparable({0, 0, 0, 0.5}, {1, 0, 0, 0}, 14);
  EXPECT_NEAR(r[0], 0, 1e-9);
  EXPECT_NEAR(r[1], 0, 1e-9);
  EXPECT_NEAR(r[2], 0, 1e-9);
  EXPECT_EQ(r[3], 0.5);
  // Luminosity takes the source's K.
  r = blend_cmyk_nonseparable({0, 0, 0, 0.5}, {1, 0, 0, 0.25}, 15);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(r[k], 0.3, 1e-9);
  EXPECT_EQ(r[3], 0.25);
  // Hue with a grey source gives a grey of the backdrop's luminosity.
  r = blend_cmyk_nonseparable({0.2, 0.4, 0.6, 0.1}, {0.5, 0.5, 0.5, 0.3}, 12);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(r[k], 0.362, 1e-9);
  EXPECT_EQ(r[3], 0.1);
  // Saturation of a grey source makes the backdrop grey at its luminosity.
  r = blend_cmyk_nonseparable({0.2, 0.4, 0.6, 0.1}, {0.5, 0.5, 0.5, 0.3}, 13);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(r[k], 0.362, 1e-9);
}

}  // namespace
