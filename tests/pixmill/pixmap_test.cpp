// Pixmaps, their views, masks and pixel rectangles.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "pixmill/log.h"
#include "pixmill/mask.h"
#include "pixmill/pixel_rect.h"
#include "pixmill/pixmap.h"

using vorn_pixmill::Color;
using vorn_pixmill::Mask;
using vorn_pixmill::MaskRef;
using vorn_pixmill::PixelRect;
using vorn_pixmill::Pixmap;
using vorn_pixmill::PixmapMut;
using vorn_pixmill::PixmapRef;
using vorn_pixmill::PremultipliedColorU8;
using vorn_pixmill_path::IntRect;
using vorn_pixmill_path::IntSize;

TEST(Pixmap, SizeLimits) {
  EXPECT_FALSE(Pixmap::make(0, 10));
  EXPECT_FALSE(Pixmap::make(10, 0));
  // A row would take 536870912 * 4 = 2147483648 bytes, one more than a signed 32-bit integer can
  // hold.
  EXPECT_FALSE(Pixmap::make(536870912, 1));
  const auto one = Pixmap::make(1, 1);
  ASSERT_TRUE(one);
  EXPECT_EQ(std::vector<std::uint8_t>(one->data().begin(), one->data().end()),
            (std::vector<std::uint8_t>{0, 0, 0, 0}));
  const auto p = Pixmap::make(3, 2);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->data().size(), 24u);
  EXPECT_EQ(p->size(), *IntSize::from_wh(3, 2));
}

TEST(Pixmap, FillBytes) {
  struct Case {
    Color color;
    PremultipliedColorU8 bytes;
  };
  // Colours go in unpremultiplied, and each channel is multiplied by alpha before rounding. In the
  // second case red is 1.0 * 0.5 * 255 = 127.5, stored as 128, and green is 0.5 * 0.5 * 255 =
  // 63.75, stored as 64. In the last case blue is 0.6 * 0.8 * 255 = 122.4, stored as 122.
  const Case cases[] = {
      {{0.3f, 0.7f, 1.0f, 0.0f}, {0, 0, 0, 0}},         // alpha 0 clears whatever the colour
      {{1.0f, 0.5f, 0.0f, 0.5f}, {128, 64, 0, 128}},    // premultiplied, rounded half up
      {{1.0f, 0.0f, 0.0f, 1.0f}, {255, 0, 0, 255}},
      {{1.0f, 1.0f, 1.0f, 1.0f}, {255, 255, 255, 255}},
      {{0.2f, 0.4f, 0.6f, 0.8f}, {41, 82, 122, 204}},
  };
  for (const Case& c : cases) {
    auto p = Pixmap::make(3, 2);
    p->fill(c.color);
    for (std::uint32_t y = 0; y < 2; ++y) {
      for (std::uint32_t x = 0; x < 3; ++x) {
        EXPECT_EQ(p->pixel(x, y), c.bytes) << c.color.r << " " << c.color.a;
      }
    }
  }
}

TEST(Pixmap, FromVec) {
  // The vector has to be exactly 3 * 2 * 4 = 24 bytes. One byte less fails, and so does one whole
  // pixel more, unlike in PixmapRef::from_bytes, which accepts a longer slice.
  EXPECT_TRUE(Pixmap::from_vec(std::vector<std::uint8_t>(24), *IntSize::from_wh(3, 2)));
  EXPECT_FALSE(Pixmap::from_vec(std::vector<std::uint8_t>(23), *IntSize::from_wh(3, 2)));
  EXPECT_FALSE(Pixmap::from_vec(std::vector<std::uint8_t>(28), *IntSize::from_wh(3, 2)));
  auto p = Pixmap::from_vec({1, 2, 3, 4}, *IntSize::from_wh(1, 1));
  EXPECT_EQ(p->pixel(0, 0), (PremultipliedColorU8{1, 2, 3, 4}));
  // take() needs an rvalue and hands the buffer back out of the pixmap, so it comes after the last
  // read of p.
  EXPECT_EQ(std::move(*p).take().size(), 4u);
}

TEST(PixmapRef, FromBytes) {
  // The 7 extra bytes are not a whole number of pixels, so a longer slice is accepted whatever its
  // remainder.
  const std::vector<std::uint8_t> bytes(4 * 3 * 2 + 7, 9);
  const std::span<const std::uint8_t> all(bytes);
  EXPECT_FALSE(PixmapRef::from_bytes(all.first(23), 3, 2));  // one byte short
  const auto exact = PixmapRef::from_bytes(all.first(24), 3, 2);
  ASSERT_TRUE(exact);
  const auto longer = PixmapRef::from_bytes(all, 3, 2);
  ASSERT_TRUE(longer);
  EXPECT_EQ(longer->data().size(), bytes.size());  // keeps the whole slice
  // The stride is counted in pixels, not bytes: 3, not 12.
  EXPECT_EQ(longer->stride(), 3u);
  EXPECT_FALSE(PixmapRef::from_bytes(all, 0, 2));
  EXPECT_FALSE(PixmapRef::from_bytes(all, 3, 0));
  // Zero height makes the total size zero, but the result is still nothing.
  EXPECT_FALSE(PixmapRef::from_bytes(all, 536870912, 0));
}

TEST(PixmapViews, SubpixmapKeepsStride) {
  auto p = Pixmap::make(4, 3);
  auto data = p->data_mut();
  // Every byte gets its own index, at most 47, so no two pixels are equal and a view with a wrong
  // offset or stride can't match by chance.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  const PixmapMut whole = p->as_mut();
  const auto sub = whole.subpixmap(*IntRect::from_xywh(1, 1, 2, 2));
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->width(), 2u);
  EXPECT_EQ(sub->height(), 2u);
  EXPECT_EQ(sub->stride(), 4u);
  // Pixel (0, 0) of the view is pixel (1, 1) of the parent, at byte (1 * 4 + 1) * 4 = 20. Pixel
  // (1, 1) checks the step to the next row, which must use the parent's width of 4 and not the
  // view's 2.
  EXPECT_EQ(sub->as_ref().pixel(0, 0), p->pixel(1, 1));
  EXPECT_EQ(sub->as_ref().pixel(1, 1), p->pixel(2, 2));
  // The view shares the parent's memory, so a write to its first byte changes the red of the
  // parent's pixel (1, 1).
  sub->data()[0] = 200;
  EXPECT_EQ(p->pixel(1, 1).r, 200);

  // A rectangle partly outside is cut to the pixmap; one wholly outside
  // gives nothing.
  const auto edge = p->as_ref().subpixmap(*IntRect::from_xywh(3, 2, 5, 5));
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->width(), 1u);
  EXPECT_EQ(edge->height(), 1u);
  EXPECT_EQ(edge->pixel(0, 0), p->pixel(3, 2));
  // Right and bottom sides are exclusive. A rectangle starting at x = 4 begins just past the last
  // column, and one from -2 with width 2 ends at 0, so both only touch the pixmap.
  EXPECT_FALSE(p->as_ref().subpixmap(*IntRect::from_xywh(4, 0, 1, 1)));
  EXPECT_FALSE(p->as_ref().subpixmap(*IntRect::from_xywh(-2, 0, 2, 1)));
}

TEST(Mask, MakeAndViews) {
  const auto m = Mask::make(3, 2);
  ASSERT_TRUE(m);
  EXPECT_EQ(std::vector<std::uint8_t>(m->data().begin(), m->data().end()),
            (std::vector<std::uint8_t>(6, 0)));
  EXPECT_FALSE(Mask::make(0, 5));
  EXPECT_FALSE(Mask::make(5, 0));

  auto big = Mask::from_vec({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, *IntSize::from_wh(4, 3));
  ASSERT_TRUE(big);
  // A mask has one byte per pixel, and here each holds its index. View pixel (0, 0) is parent byte
  // 1 * 4 + 1 = 5, and (1, 1) is 2 * 4 + 2 = 10.
  const auto sub = big->as_ref().submask(*IntRect::from_xywh(1, 1, 2, 2));
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->stride(), 4u);
  EXPECT_EQ(sub->value(0, 0), 5);
  EXPECT_EQ(sub->value(1, 1), 10);
  // The parent has a 7 at this place, so the 0 shows that value() checks the view's own width and
  // not just the buffer.
  EXPECT_EQ(sub->value(2, 0), 0);  // outside the view
  // Pixel (3, 2) is byte 2 * 4 + 3 = 11, the last one, and the write through the view reaches the
  // parent.
  big->as_mut().submask(*IntRect::from_xywh(3, 2, 1, 1))->data()[0] = 99;
  EXPECT_EQ(big->data()[11], 99);
  EXPECT_FALSE(Mask::from_vec({1, 2, 3}, *IntSize::from_wh(2, 2)));
  const std::uint8_t bytes[5] = {};
  // Five bytes are too few for 3 * 2 = 6 but enough for 2 * 2 = 4, since a borrowed mask may have
  // bytes left over.
  EXPECT_FALSE(MaskRef::from_bytes(bytes, 3, 2));
  EXPECT_TRUE(MaskRef::from_bytes(bytes, 2, 2));
}

// Pixmap and mask views cut the same part of a rectangle, at the same
// first pixel and with the parent's stride, and neither gives a part of a
// rectangle that misses the view.
TEST(RasterViews, PixmapAndMaskPartsAgree) {
  // x and y are signed because a rectangle may start left of or above the view. The last four
  // fields give the expected part and stay zero where meets is false.
  struct Case {
    const char* name;
    int x, y;
    std::uint32_t w, h;
    bool meets;
    std::uint32_t part_w, part_h, first_x, first_y;
  };
  // The views are 5 by 4. The top-left case spans x from -2 to 1 and y from -1 to 2, which leaves
  // 1 by 2 pixels at (0, 0).
  const Case cases[] = {
      {"inside", 1, 1, 2, 2, true, 2, 2, 1, 1},
      {"whole", 0, 0, 5, 4, true, 5, 4, 0, 0},
      {"over the right and bottom edges", 3, 2, 9, 9, true, 2, 2, 3, 2},
      {"over the top-left corner", -2, -1, 3, 3, true, 1, 2, 0, 0},
      {"one pixel in the last row", 4, 3, 1, 1, true, 1, 1, 4, 3},
      {"beside the right edge", 5, 0, 1, 1, false, 0, 0, 0, 0},
      {"above", 0, -3, 2, 3, false, 0, 0, 0, 0},
  };
  auto pixmap = Pixmap::make(5, 4);
  auto mask = Mask::make(5, 4);
  ASSERT_TRUE(pixmap && mask);
  const PixmapRef pixels = pixmap->as_ref();
  const MaskRef coverage = mask->as_ref();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const IntRect rect = *IntRect::from_xywh(c.x, c.y, c.w, c.h);
    const auto p = pixels.subpixmap(rect);
    const auto m = coverage.submask(rect);
    // These checks have to stop the test on failure, because p and m are dereferenced below and
    // may be empty.
    ASSERT_EQ(p.has_value(), c.meets);
    ASSERT_EQ(m.has_value(), c.meets);
    if (!c.meets) continue;
    EXPECT_EQ(p->width(), c.part_w);
    EXPECT_EQ(p->height(), c.part_h);
    EXPECT_EQ(p->stride(), 5u);
    EXPECT_EQ(m->width(), c.part_w);
    EXPECT_EQ(m->height(), c.part_h);
    EXPECT_EQ(m->stride(), 5u);
    // The index of the part's first pixel in the parent. For (4, 3) it is 3 * 5 + 4 = 19, which is
    // byte 76 in the pixmap with its four bytes a pixel, and byte 19 in the mask.
    const std::size_t first = std::size_t{c.first_y} * 5 + c.first_x;
    EXPECT_EQ(p->data().data(), pixels.data().data() + first * 4);
    EXPECT_EQ(m->data().data(), coverage.data().data() + first);
  }
}

TEST(PixelRect, Rules) {
  EXPECT_FALSE(PixelRect::from_xywh(0, 0, 0, 1));
  EXPECT_FALSE(PixelRect::from_xywh(0, 0, 1, 0));
  // The right side, x + width, must fit a signed 32-bit integer. 0x7fffffff + 1 doesn't, while
  // 0x7ffffffe + 1 is exactly the largest value.
  EXPECT_FALSE(PixelRect::from_xywh(0x7fffffff, 0, 1, 1));
  EXPECT_TRUE(PixelRect::from_xywh(0x7ffffffe, 0, 1, 1));
  const auto r = PixelRect::from_xywh(2, 3, 4, 5);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->right(), 6u);
  EXPECT_EQ(r->bottom(), 8u);
  EXPECT_EQ(r->to_int_rect(), *IntRect::from_xywh(2, 3, 4, 5));
  // An IntRect may have a negative origin but a PixelRect may not, so the conversion can fail.
  EXPECT_FALSE(PixelRect::from_int_rect(*IntRect::from_xywh(-1, 0, 4, 5)));
  EXPECT_EQ(*PixelRect::from_size(*IntSize::from_wh(7, 9)), *PixelRect::from_xywh(0, 0, 7, 9));
}

TEST(Log, WarningsReachAnInstalledSinkOnly) {
  vorn_pixmill::log::warn("vorn_pixmill::painter", "discarded");  // no sink: nothing happens
  std::string seen;
  // The sink is shared by the whole process and captures seen by reference, so it has to be
  // removed before this test ends.
  vorn_pixmill::log::set_sink([&](std::string_view target, std::string_view message) {
    seen = std::string(target) + ": " + std::string(message);
  });
  vorn_pixmill::log::warn("vorn_pixmill::mask", "path coordinates are too big");
  // An empty function uninstalls the sink. If it stayed, the next warning would overwrite seen and
  // the final comparison would fail.
  vorn_pixmill::log::set_sink({});
  vorn_pixmill::log::warn("vorn_pixmill::mask", "after removal");
  EXPECT_EQ(seen, "vorn_pixmill::mask: path coordinates are too big");
}
