// Points, rectangles, sizes, transforms and the ulps comparison.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pixmill_path/point.h"
#include "pixmill_path/rect.h"
#include "pixmill_path/scalar.h"
#include "pixmill_path/size.h"
#include "pixmill_path/transform.h"

using vorn_pixmill_path::IntRect;
using vorn_pixmill_path::IntSize;
using vorn_pixmill_path::Point;
using vorn_pixmill_path::Rect;
using vorn_pixmill_path::Transform;
namespace scalar = vorn_pixmill_path::scalar;

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr std::int32_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kI32Min = std::numeric_limits<std::int32_t>::min();

// Takes the values in the field order of Transform's braces. EXPECT_FLOAT_EQ allows 4 ulps, so
// results that were rounded on the way still match.
void expect_transform(const Transform& t, float sx, float kx, float ky, float sy, float tx, float ty) {
  EXPECT_FLOAT_EQ(t.scale_x, sx);
  EXPECT_FLOAT_EQ(t.skew_x, kx);
  EXPECT_FLOAT_EQ(t.skew_y, ky);
  EXPECT_FLOAT_EQ(t.scale_y, sy);
  EXPECT_FLOAT_EQ(t.translate_x, tx);
  EXPECT_FLOAT_EQ(t.translate_y, ty);
}

}  // namespace

// set_length() and normalize() report failure for vectors without a usable direction: zero, NaN or
// infinite.
TEST(Point, SetLength) {
  Point zero{0, 0};
  EXPECT_FALSE(zero.set_length(10));
  EXPECT_EQ(zero, (Point{0, 0}));

  Point p{3, 4};
  EXPECT_TRUE(p.set_length(10));
  // The length is 5, so both coordinates are scaled by 10 / 5 = 2.
  EXPECT_EQ(p, (Point{6, 8}));

  // The length is taken in f64: in f32 the squared length of this vector
  // underflows to 0 and it could not be normalised.
  Point tiny{1e-30f, 0};
  EXPECT_TRUE(tiny.normalize());
  EXPECT_EQ(tiny, (Point{1, 0}));
  // ... and here it would overflow.
  // (The factor is rounded to f32, where it is subnormal.)
  Point huge{3e38f, 0};
  EXPECT_TRUE(huge.normalize());
  // The factor 1 / 3e38 is about 3.3e-39, below the smallest normal float, and has fewer
  // significant bits. Hence a tolerance and not equality.
  EXPECT_NEAR(huge.x, 1.0f, 1e-6);

  Point bad{kNaN, 1};
  EXPECT_FALSE(bad.normalize());
  // A failed normalize() also overwrites the point with zero, so the old NaN does not linger.
  EXPECT_EQ(bad, (Point{0, 0}));
  Point inf{kInf, 0};
  EXPECT_FALSE(inf.normalize());
}

TEST(Point, LengthFallsBackToDoubleOnOverflow) {
  EXPECT_FLOAT_EQ((Point{3, 4}).length(), 5.0f);
  // The squares, 9e60 and 1.6e61, do not fit a float although the length 5e30 does.
  EXPECT_FLOAT_EQ((Point{3e30f, 4e30f}).length(), 5e30f);
}

TEST(Rect, FromLtrb) {
  struct Case {
    float l, t, r, b;
    bool valid;
  };
  // Zero width and height are allowed, inverted edges are not. Finite edges are not enough: from
  // -3e38 to 3e38 the width would be 6e38, which overflows, while 2e38 still fits.
  const Case cases[] = {
      {0, 0, 0, 0, true},         {1, 2, 3, 4, true},           {1, 0, 0, 1, false},
      {0, 1, 1, 0, false},        {kInf, 0, kInf, 1, false},    {0, 0, kInf, 1, false},
      {kNaN, 0, 1, 1, false},     {0, 0, 1, kNaN, false},       {-3e38f, 0, 3e38f, 1, false},
      {0, -3e38f, 1, 3e38f, false}, {-1e38f, 0, 1e38f, 1, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Rect::from_ltrb(c.l, c.t, c.r, c.b).has_value(), c.valid)
        << c.l << " " << c.t << " " << c.r << " " << c.b;
  }
}

TEST(Rect, FromPoints) {
  const Point one[] = {{3, -2}};
  const auto r = Rect::from_points(one);
  ASSERT_TRUE(r);
  // A single point gives a valid rectangle of zero size.
  EXPECT_EQ(*r, *Rect::from_ltrb(3, -2, 3, -2));

  const Point several[] = {{1, 5}, {-2, 3}, {4, -1}};
  EXPECT_EQ(*Rect::from_points(several), *Rect::from_ltrb(-2, -1, 4, 5));

  // The NaN sits in the last point, so it must be noticed even after good points have set the
  // extremes.
  const Point with_nan[] = {{1, 5}, {-2, 3}, {4, kNaN}};
  EXPECT_FALSE(Rect::from_points(with_nan));
  const Point with_inf[] = {{kInf, 5}, {-2, 3}};
  EXPECT_FALSE(Rect::from_points(with_inf));
  EXPECT_FALSE(Rect::from_points({}));
}

TEST(Rect, OutsetAndIntersect) {
  const Rect a = *Rect::from_ltrb(0, 0, 10, 10);
  EXPECT_EQ(*a.outset(1, 2), *Rect::from_ltrb(-1, -2, 11, 12));
  // A negative outset shrinks: the left edge moves to 6 and the right one to 4.
  EXPECT_FALSE(a.outset(-6, 0));  // inverted
  // The result takes the larger left and top, max(0, 5) and max(0, -5), and the smaller right and
  // bottom, min(10, 20) and min(10, 5).
  EXPECT_EQ(*a.intersect(*Rect::from_ltrb(5, -5, 20, 5)), *Rect::from_ltrb(5, 0, 10, 5));
  // Touching rectangles meet in a zero-width rectangle.
  const auto touch = a.intersect(*Rect::from_ltrb(10, 0, 20, 10));
  ASSERT_TRUE(touch);
  EXPECT_EQ(touch->width(), 0.0f);
  EXPECT_FALSE(a.intersect(*Rect::from_ltrb(11, 0, 20, 10)));
}

TEST(Rect, Round) {
  // floor, + 0.5, truncate: 2.7 -> 2, -1.3 -> -1, -2.0 -> -1.
  struct Case {
    float l, t, r, b;
    std::int32_t x, y;
    std::uint32_t w, h;
  };
  // The size is rounded from the extent, not from the rounded edges: 5.2 - 2.7 = 2.5 gives 2,
  // whereas the edges 5 and 2 would give 3.
  const Case cases[] = {
      {2.7f, -1.3f, 5.2f, 1.0f, 2, -1, 2, 2},
      {-2.0f, 0.0f, 1.0f, 0.4f, -1, 0, 3, 1},  // a height rounding to 0 becomes 1
      {0.0f, 0.0f, 0.0f, 0.0f, 0, 0, 1, 1},
  };
  for (const Case& c : cases) {
    const auto r = Rect::from_ltrb(c.l, c.t, c.r, c.b)->round();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, *IntRect::from_xywh(c.x, c.y, c.w, c.h)) << c.l << " " << c.t;
  }
  // Beyond the i32 range the edges saturate and the far edge overflows.
  EXPECT_FALSE(Rect::from_ltrb(1000, 0, 3e9f, 1)->round());
}

TEST(Rect, RoundOut) {
  // A rectangle without area still covers one pixel, as the extent is raised to at least 1.
  EXPECT_EQ(*Rect::from_ltrb(0.2f, 0.2f, 0.2f, 0.2f)->round_out(), *IntRect::from_xywh(0, 0, 1, 1));
  // The width is 1 and the left edge floors to -1, so the result ends at 0 and not at 1.
  EXPECT_EQ(*Rect::from_ltrb(-0.5f, 0, 0.5f, 1)->round_out(), *IntRect::from_xywh(-1, 0, 1, 1));
  // The extent is ceil(width), not ceil(right) - floor(left).
  EXPECT_EQ(*Rect::from_ltrb(0.5f, 0, 1.5f, 1)->round_out(), *IntRect::from_xywh(0, 0, 1, 1));
  // The extents 2.1 and 1.5 are raised to 3 and 2, starting from the floored corner (1, 2).
  EXPECT_EQ(*Rect::from_ltrb(1.5f, 2.5f, 3.6f, 4.0f)->round_out(), *IntRect::from_xywh(1, 2, 3, 2));
}

TEST(IntRect, ConstructionRules) {
  EXPECT_TRUE(IntRect::from_xywh(-5, -5, 10, 10));
  EXPECT_FALSE(IntRect::from_xywh(0, 0, 0, 10));
  EXPECT_FALSE(IntRect::from_xywh(0, 0, 10, 0));
  EXPECT_FALSE(IntRect::from_xywh(0, 0, 0x80000000u, 1));  // negative as i32
  // The right edge must fit i32 as well: it would be 5 past the maximum here, while the next case
  // ends exactly on it.
  EXPECT_FALSE(IntRect::from_xywh(kI32Max - 5, 0, 10, 1));
  EXPECT_TRUE(IntRect::from_xywh(kI32Max - 10, 0, 10, 1));

  EXPECT_FALSE(IntRect::from_ltrb(5, 5, 5, 10));
  EXPECT_FALSE(IntRect::from_ltrb(5, 5, 4, 10));
  // Both edges fit, but their distance is 2^32 - 1.
  EXPECT_FALSE(IntRect::from_ltrb(kI32Min, 0, kI32Max, 1));  // width overflows
  const auto r = IntRect::from_ltrb(-3, 2, 7, 12);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->x(), -3);
  EXPECT_EQ(r->width(), 10u);
  EXPECT_EQ(r->right(), 7);
  EXPECT_EQ(r->bottom(), 12);
}

TEST(IntRect, IntersectOutsetInset) {
  const IntRect a = *IntRect::from_xywh(0, 0, 10, 10);
  // Unlike Rect, an IntRect cannot be empty, so a shared edge gives no intersection.
  EXPECT_FALSE(a.intersect(*IntRect::from_xywh(10, 0, 10, 10)));  // touching only
  EXPECT_EQ(*a.intersect(*IntRect::from_xywh(5, -5, 10, 10)), *IntRect::from_xywh(5, 0, 5, 5));

  EXPECT_EQ(*a.make_outset(2, 3), *IntRect::from_ltrb(-2, -3, 12, 13));
  // Near the limits the edges clamp instead of wrapping.
  const IntRect low = *IntRect::from_xywh(kI32Min + 5, 0, 10, 1);
  // The left edge would be 5 below the minimum and stops there; the right edge, at minimum + 15,
  // moves the full 10.
  EXPECT_EQ(*low.make_outset(10, 0), *IntRect::from_ltrb(kI32Min, 0, kI32Min + 25, 1));
  // A result wider than i32 is refused.
  EXPECT_FALSE(IntRect::from_xywh(-1000, 0, 2000, 1)->make_outset(kI32Max, 0));

  EXPECT_EQ(*a.inset(2, 3), *IntRect::from_ltrb(2, 3, 8, 7));
  // The inset applies to both sides, so 5 from each leaves nothing of a width of 10.
  EXPECT_FALSE(a.inset(5, 0));   // empty
  EXPECT_FALSE(a.inset(6, 0));   // inverted
  EXPECT_EQ(*a.inset(-1, -1), *IntRect::from_ltrb(-1, -1, 11, 11));
}

TEST(IntRect, ToRectAndSize) {
  const Rect r = IntRect::from_xywh(-3, 4, 5, 6)->to_rect();
  EXPECT_EQ(r, *Rect::from_ltrb(-3, 4, 2, 10));
  EXPECT_FALSE(IntSize::from_wh(0, 1));
  EXPECT_FALSE(IntSize::from_wh(1, 0));
  EXPECT_EQ(IntSize::from_wh(7, 8)->to_int_rect(2, 3), *IntRect::from_xywh(2, 3, 7, 8));
}

// A singular or non-finite transform has no inverse. In the skewed case below the determinant is
// 1e-12, under the threshold of about 1.46e-11.
TEST(Transform, Invert) {
  // The translation is negated and divided by the scale: -1 / 2 and -1 / 4.
  expect_transform(*Transform{2, 0, 0, 4, 1, 1}.invert(), 0.5f, 0, 0, 0.25f, -0.5f, -0.25f);
  EXPECT_FALSE(Transform({0, 0, 0, 1, 0, 0}).invert());
  EXPECT_FALSE(Transform({1, 1, 1, 1, 0, 0}).invert());  // determinant 0
  expect_transform(*Transform::from_translate(3, -4).invert(), 1, 0, 0, 1, -3, 4);
  EXPECT_EQ(*Transform::identity().invert(), Transform::identity());
  // A skewed transform whose determinant is below (1/4096)^3 is singular...
  EXPECT_FALSE(Transform({1e-6f, 1e-7f, 0, 1e-6f, 0, 0}).invert());
  // ... while the scale-only inverse has no such threshold.
  EXPECT_TRUE(Transform({1e-6f, 0, 0, 1e-6f, 0, 0}).invert());
  EXPECT_FALSE(Transform({kNaN, 0, 0, 1, 0, 0}).invert());

  // General inverse: the product with the original is the identity.
  const Transform t{0.8f, -0.6f, 0.6f, 0.8f, 10, -20};
  const Transform p = Transform::concat(t, *t.invert());
  EXPECT_NEAR(p.scale_x, 1, 1e-6);
  EXPECT_NEAR(p.skew_x, 0, 1e-6);
  EXPECT_NEAR(p.skew_y, 0, 1e-6);
  EXPECT_NEAR(p.scale_y, 1, 1e-6);
  // The translation gets a wider tolerance because rounding errors of the matrix are multiplied by
  // offsets of 10 and 20.
  EXPECT_NEAR(p.translate_x, 0, 1e-5);
  EXPECT_NEAR(p.translate_y, 0, 1e-5);
}

TEST(Transform, ConcatOrder) {
  // concat(a, b) applies b first.
  const Transform a = Transform::from_translate(10, 0);
  const Transform b = Transform::from_scale(2, 2);
  // Scaling first gives (2, 2), then the shift gives (12, 2). In the other order (11, 1) is
  // doubled to (22, 2).
  EXPECT_EQ(Transform::concat(a, b).map_point({1, 1}), (Point{12, 2}));
  EXPECT_EQ(Transform::concat(b, a).map_point({1, 1}), (Point{22, 2}));
  EXPECT_EQ(a.pre_concat(b), Transform::concat(a, b));
  EXPECT_EQ(a.post_concat(b), Transform::concat(b, a));

  // The translation is scaled too.
  expect_transform(Transform{1, 0, 0, 1, 5, 7}.post_scale(2, 3), 2, 0, 0, 3, 10, 21);
  // A translation applied last is kept as given; one applied first, as in the next line, goes
  // through the scale: 2·5 and 3·7.
  expect_transform(Transform{2, 0, 0, 3, 0, 0}.post_translate(5, 7), 2, 0, 0, 3, 5, 7);
  expect_transform(Transform{2, 0, 0, 3, 0, 0}.pre_translate(5, 7), 2, 0, 0, 3, 10, 21);

  // A rotation by 90° after a translation.
  const Transform rot{0, -1, 1, 0, 0, 0};
  EXPECT_EQ(Transform::concat(rot, Transform::from_translate(5, 0)).map_point({0, 0}), (Point{0, 5}));
}

TEST(Transform, ConcatSumsSkewedProductsInDouble) {
  // 4097² = 16785409 is not an f32; the two products cancel to 1 only when
  // they are summed before rounding.
  const Transform a{4097, 1, 0, 1, 0, 0};
  const Transform b{4097, 0, -16785408, 1, 0, 0};
  // Above 2^24 floats are 2 apart, so 4097² rounded early would become 16785408 and the sum 0.
  EXPECT_EQ(Transform::concat(a, b).scale_x, 1.0f);
}

// The calls work in place and build on each other: the first point goes (1, 2), (2, 3), (4, -3),
// (3, 6).
TEST(Transform, MapPoints) {
  Point pts[] = {{1, 2}, {-3, 4}};
  Transform::identity().map_points(pts);
  EXPECT_EQ(pts[0], (Point{1, 2}));
  Transform::from_translate(1, 1).map_points(pts);
  EXPECT_EQ(pts[1], (Point{-2, 5}));
  Transform::from_scale(2, -1).map_points(pts);
  EXPECT_EQ(pts[0], (Point{4, -3}));
  Transform{1, 2, 3, 4, 5, 6}.map_points(pts);
  // (1·4 + 2·-3 + 5, 3·4 + 4·-3 + 6)
  EXPECT_EQ(pts[0], (Point{3, 6}));
  Point big[] = {{3e38f, 0}};
  Transform::from_scale(10, 1).map_points(big);
  // An overflow shows up as a non-finite coordinate, which is_finite() reveals afterwards.
  EXPECT_FALSE(big[0].is_finite());
}

TEST(Transform, IsIdentity) {
  EXPECT_TRUE(Transform::identity().is_identity());
  // The comparison is exact: even a shift of 1e-30 counts as a change.
  EXPECT_FALSE(Transform::from_translate(0, 1e-30f).is_identity());
  EXPECT_FALSE(Transform({kNaN, 0, 0, 1, 0, 0}).is_identity());
}

// Fixes the limit from both sides: floats 15 steps apart are almost equal, 16 steps apart are not,
// and swapping the arguments makes no difference.
TEST(Scalar, AlmostDequalUlps) {
  float up15 = 1.0f, up16 = 1.0f;
  for (int i = 0; i < 15; ++i) up15 = std::nextafter(up15, 2.0f);
  up16 = std::nextafter(up15, 2.0f);
  // Checks the stepping itself: just above 1 a step is 2^-23, and 15 of them are about 1.788e-6.
  EXPECT_EQ(up15, 1.0000017881393433f);
  EXPECT_TRUE(scalar::almost_dequal_ulps(1.0f, up15));
  EXPECT_TRUE(scalar::almost_dequal_ulps(up15, 1.0f));
  EXPECT_FALSE(scalar::almost_dequal_ulps(1.0f, up16));
  EXPECT_TRUE(scalar::almost_dequal_ulps(-0.0f, 0.0f));
  EXPECT_FALSE(scalar::almost_dequal_ulps(-1.0f, 1.0f));
  // Around zero the mapping is monotonic: the smallest subnormals of both
  // signs are close.
  EXPECT_TRUE(scalar::almost_dequal_ulps(-1e-45f, 1e-45f));
  EXPECT_TRUE(scalar::is_finite(3.4e38f));
  EXPECT_FALSE(scalar::is_finite(kInf));
  EXPECT_FALSE(scalar::is_finite(-kNaN));
}
