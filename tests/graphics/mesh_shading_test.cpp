/*
 * Tests the decoding of mesh shadings from packed bit streams and from plain number arrays.
 * BitWriter and put_patch build the streams; the parse functions map each raw field onto its
 * Decode range, while the build functions take the numbers as they are. In the results the
 * components keep their numbers and the colours are clamped to 0..1. The stream parsers take the
 * widths in the order coordinate, component, flag (type 5 has no flag), although the flag comes
 * first in the data.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "graphics/mesh_shading.h"

using namespace vorn_graphics;
using namespace vorn_graphics::mesh_shading;

namespace {

// Packs values MSB first at the given widths (a small writer for fixtures).
struct BitWriter {
  std::vector<uint8_t> bytes;
  uint64_t bits = 0;
  // w must be at most 32, and bits of v above w are dropped. A new byte starts at zero, so an
  // unfinished one is padded with zero bits: put(1, 3) on an empty writer leaves 0x20.
  void put(uint32_t v, unsigned w) {
    for (unsigned i = 0; i < w; ++i) {
      if (bits % 8 == 0) bytes.push_back(0);
      const unsigned bit = (v >> (w - 1 - i)) & 1u;
      bytes.back() |= static_cast<uint8_t>(bit << (7 - bits % 8));
      ++bits;
    }
  }
};

using Pt = std::array<double, 2>;
std::vector<Pt> points(const ShadingTriangle& t) {
  return {t.vertices[0].point, t.vertices[1].point, t.vertices[2].point};
}

}  // namespace

// A read that does not fit, or is wider than 32 bits, fails without moving pos, so a narrower one
// can still succeed. Zero bits read as 0 even at the end of the data. The last read takes 32 bits
// from mid-byte and so touches five bytes.
TEST(BitReader, WidthsAndEnd) {
  const uint8_t d[] = {0xA5, 0x0F};
  BitReader r(d);
  EXPECT_EQ(r.read(4), 10u);
  EXPECT_EQ(r.read(4), 5u);
  EXPECT_EQ(r.read(8), 15u);
  EXPECT_EQ(r.read(0), 0u);
  EXPECT_FALSE(r.read(1).has_value());
  EXPECT_EQ(r.pos, 16u);
  const uint8_t ff[] = {0xFF};
  BitReader q(ff);
  EXPECT_FALSE(q.read(33).has_value());
  EXPECT_EQ(q.read(8), 255u);
  const uint8_t four[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
  BitReader w(four);
  EXPECT_EQ(w.read(4), 1u);
  EXPECT_EQ(w.read(32), 0x23456789u);
}

TEST(ComponentsToColor, ByCount) {
  auto [k, kc] = components_to_color(std::vector<double>{0.5, 0, 0, 0.8});
  ASSERT_TRUE(k.cmyk.has_value());
  EXPECT_EQ(*k.cmyk, (Cmyk{0.5, 0, 0, 0.8}));
  EXPECT_NEAR(k.rgb[0], 0.0, 1e-12);
  EXPECT_NEAR(k.rgb[1], 0.2, 1e-12);
  EXPECT_NEAR(k.rgb[2], 0.2, 1e-12);
  auto [g, gc] = components_to_color(std::vector<double>{1.5});
  EXPECT_EQ(g.rgb, (Rgb{1, 1, 1}));
  EXPECT_EQ(gc, std::vector<double>{1.5});
  EXPECT_EQ(components_to_color(std::vector<double>{0.3, 0.4}).first.rgb, (Rgb{0, 0, 0}));
  EXPECT_EQ(components_to_color(std::vector<double>{}).first.rgb, (Rgb{0, 0, 0}));
  EXPECT_EQ(components_to_color(std::vector<double>{0.1, 2, -1, 0.9, 0.9}).first.rgb, (Rgb{0.1, 1, 0}));
  EXPECT_FALSE(components_to_color(std::vector<double>{0.1, 0.2, 0.3}).first.cmyk.has_value());
}

TEST(Type4Mesh, StreamFormationWithFlags) {
  BitWriter w;
  auto vertex = [&](uint32_t f, uint32_t x, uint32_t y, uint32_t c) {
    w.put(f, 8); w.put(x, 8); w.put(y, 8); w.put(c, 8);
  };
  vertex(0, 0, 0, 0);
  vertex(0, 255, 0, 255);
  vertex(0, 0, 255, 128);
  const std::vector<double> decode{0, 255, 0, 255, 0, 1};
  auto one = parse_type4_mesh(w.bytes, 8, 8, 8, decode, 1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(points(one[0]), (std::vector<Pt>{{0, 0}, {255, 0}, {0, 255}}));
  EXPECT_EQ(one[0].vertices[1].color.rgb[0], 1.0);
  EXPECT_DOUBLE_EQ(one[0].vertices[2].color.rgb[0], 128.0 / 255.0);
  // Flag 2 keeps the first and last vertex of the triangle before: here (0, 0) and (0, 255), then
  // (0, 0) and (255, 255).
  vertex(2, 255, 255, 0);
  vertex(2, 128, 128, 0);
  auto three = parse_type4_mesh(w.bytes, 8, 8, 8, decode, 1);
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(points(three[1]), (std::vector<Pt>{{0, 0}, {0, 255}, {255, 255}}));
  EXPECT_EQ(points(three[2]), (std::vector<Pt>{{0, 0}, {255, 255}, {128, 128}}));
  // Trailing bits that do not make a vertex are ignored.
  w.put(1, 3);
  EXPECT_EQ(parse_type4_mesh(w.bytes, 8, 8, 8, decode, 1).size(), 3u);
}

// Each vertex has x = y, so x alone tells which one was used. 4, 9 and 10 form the first triangle;
// flag 1 then reuses 9 and 10 and adds 11.
TEST(Type4Mesh, LeadingContinuationsAndOtherFlagsAreSkipped) {
  BitWriter w;
  auto vertex = [&](uint32_t f, uint32_t x) { w.put(f, 4); w.put(x, 4); w.put(x, 4); };
  vertex(1, 1);
  vertex(2, 2);
  vertex(7, 3);  // never starts a triangle
  vertex(0, 4);
  vertex(9, 9);  // flags of ve and vf are ignored
  vertex(9, 10);
  vertex(5, 1);  // skipped; state kept
  vertex(1, 11);
  auto t = parse_type4_mesh(w.bytes, 4, 8, 4, std::vector<double>{0, 15, 0, 15}, 0);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].vertices[0].point[0], 4.0);
  EXPECT_EQ(t[1].vertices[0].point[0], 9.0);
  EXPECT_EQ(t[1].vertices[2].point[0], 11.0);
}

// Array numbers skip Decode. The flag is cut to a whole number, so 2.9 means 2.
TEST(Type4Mesh, ArrayFormMatchesStream) {
  const std::vector<double> a{0, 0, 0, 0,   0, 255, 0, 255, 0, 0, 255, 128,
                              2, 255, 255, 0, 2.9, 128, 128, 0};
  auto t = build_type4_from_array(a, 1);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(points(t[2]), (std::vector<Pt>{{0, 0}, {255, 255}, {128, 128}}));
  EXPECT_EQ(t[0].vertices[1].color.rgb[0], 1.0);  // 255 clamped
  EXPECT_EQ(t[0].vertices[1].components, std::vector<double>{255});
  // Flag 0.9 and -2 are flag 0; with fewer than two whole vertices left no triangle forms.
  EXPECT_EQ(build_type4_from_array(std::vector<double>{0.9, 0, 0, -2, 1, 1, 0, 2, 2}, 0).size(), 1u);
  // The third vertex lacks its y.
  EXPECT_TRUE(build_type4_from_array(std::vector<double>{0, 0, 0, 0, 1, 1, 0, 2}, 0).empty());
  EXPECT_TRUE(build_type4_from_array(std::vector<double>{0, 0}, 0).empty());
}

// Seven vertices in rows of three make two whole rows, and the seventh is left over. Two rows have
// two cells of two triangles each, hence four. One column has no cells, and 15 numbers are five
// vertices, less than two rows.
TEST(Type5Mesh, LatticeRows) {
  std::vector<double> a;
  for (int i = 0; i < 7; ++i) { a.push_back(i % 3); a.push_back(i / 3); a.push_back(0.5); }
  auto t = build_type5_from_array(a, 1, 3);
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(points(t[0]), (std::vector<Pt>{{0, 0}, {1, 0}, {0, 1}}));
  EXPECT_EQ(points(t[1]), (std::vector<Pt>{{1, 0}, {1, 1}, {0, 1}}));
  EXPECT_TRUE(build_type5_from_array(a, 1, 1).empty());
  EXPECT_TRUE(build_type5_from_array(std::vector<double>(a.begin(), a.begin() + 15), 1, 3).empty());
  BitWriter w;
  // A vertex takes 10 bits and nothing pads it to a whole byte, so the later ones start mid-byte.
  // The fourth has the component 3 × 60 = 180.
  for (int i = 0; i < 4; ++i) { w.put(i % 2, 1); w.put(i / 2, 1); w.put(i * 60, 8); }
  auto s = parse_type5_mesh(w.bytes, 1, 8, std::vector<double>{0, 10, 0, 10, 0, 255}, 1, 2);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(points(s[1]), (std::vector<Pt>{{10, 0}, {10, 10}, {0, 10}}));
  EXPECT_EQ(s[1].vertices[1].components, std::vector<double>{180});
}

TEST(MeshDecoders, DegenerateInputsTerminate) {
  const std::vector<uint8_t> data(64, 0xAB);
  // Nothing consumes data: each loop ends after one pass.
  EXPECT_LE(parse_type4_mesh(data, 0, 0, 0, std::vector<double>{0, 1, 0, 1}, 0).size(), 1u);
  EXPECT_TRUE(parse_type5_mesh(data, 0, 8, std::vector<double>{0, 1, 0, 1}, 0, 2).empty());
  EXPECT_LE(parse_type6_patches(data, 0, 0, 0, std::vector<double>{0, 1, 0, 1}, 0).size(), 1u);
  EXPECT_LE(parse_type7_patches(data, 0, 8, 0, std::vector<double>{0, 1, 0, 1}, 0).size(), 1u);
  // Short Decode arrays give nothing rather than reading past them.
  EXPECT_TRUE(parse_type4_mesh(data, 8, 8, 8, std::vector<double>{0, 1, 0}, 1).empty());
  EXPECT_TRUE(parse_type6_patches(data, 8, 8, 8, std::vector<double>{}, 1).empty());
  // Widths above 32 make every read fail.
  EXPECT_TRUE(parse_type4_mesh(data, 33, 8, 8, std::vector<double>{0, 1, 0, 1}, 1).empty());
  EXPECT_TRUE(parse_type6_patches(data, 8, 8, 33, std::vector<double>{0, 1, 0, 1}, 1).empty());
  EXPECT_TRUE(parse_type4_mesh({}, 8, 8, 8, std::vector<double>{0, 1, 0, 1}, 1).empty());
}

namespace {
// A type 6/7 stream writer: flag, points as (x, y), colours of n values.
void put_patch(BitWriter& w, unsigned bpf, unsigned bpc, unsigned bcomp, uint32_t flag,
               const std::vector<uint32_t>& coords, const std::vector<uint32_t>& colors) {
  // No padding follows a patch, so the next one may start mid-byte.
  w.put(flag, bpf);
  for (uint32_t c : coords) w.put(c, bpc);
  for (uint32_t c : colors) w.put(c, bcomp);
}
std::vector<uint32_t> seq(uint32_t from, size_t count) {
  std::vector<uint32_t> v;
  // Modulo 16 keeps the values within four-bit fields.
  for (size_t i = 0; i < count; ++i) v.push_back((from + static_cast<uint32_t>(i)) % 16);
  return v;
}
}  // namespace

TEST(PatchMesh, StreamPatchesAndContinuations) {
  const std::vector<double> decode{0, 255, 0, 255, 0, 1};
  BitWriter w;
  put_patch(w, 8, 8, 8, 0, std::vector<uint32_t>(24, 255), {255, 0, 51, 102});
  // One flag byte, 24 coordinates and 4 colours.
  EXPECT_EQ(w.bytes.size(), 29u);
  auto p = parse_type6_patches(w.bytes, 8, 8, 8, decode, 1);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].points.size(), 12u);
  EXPECT_EQ(p[0].points[5], (Pt{255, 255}));
  EXPECT_EQ(p[0].colors[0].rgb[0], 1.0);
  EXPECT_DOUBLE_EQ(p[0].components[2][0], 0.2);

  // Mid-byte starts: flag 2 bits, coordinates and components 4 bits.
  BitWriter m;
  // A full patch takes 2 + 96 + 16 = 114 bits, so the second starts two bits into a byte. A
  // continuation brings only 8 points and 2 colours, as the rest comes from the patch before.
  put_patch(m, 2, 4, 4, 0, seq(0, 24), {1, 2, 3, 4});
  for (uint32_t flag : {1u, 2u, 3u}) put_patch(m, 2, 4, 4, flag, seq(flag * 3, 16), {9, 10});
  const std::vector<double> d4{0, 15, 0, 15, 0, 15};
  auto q = parse_type6_patches(m.bytes, 4, 4, 2, d4, 1);
  ASSERT_EQ(q.size(), 4u);
  // Flag 1 takes points 3-6 and c2, c3 of the patch before.
  EXPECT_EQ(q[1].points[0], q[0].points[3]);
  EXPECT_EQ(q[1].points[3], q[0].points[6]);
  EXPECT_EQ(q[1].components[0], q[0].components[1]);
  EXPECT_EQ(q[1].components[1], q[0].components[2]);
  EXPECT_EQ(q[1].components[2], std::vector<double>{9});
  // Flag 2 takes 6-9 and c3, c4; flag 3 takes 9, 10, 11, 0 and c4, c1.
  EXPECT_EQ(q[2].points[0], q[1].points[6]);
  EXPECT_EQ(q[2].components[1], q[1].components[3]);
  EXPECT_EQ(q[3].points[3], q[2].points[0]);
  EXPECT_EQ(q[3].points[1], q[2].points[10]);
  EXPECT_EQ(q[3].components[0], q[2].components[3]);
  EXPECT_EQ(q[3].components[1], q[2].components[0]);
}

// A continuation with no patch before it yields nothing. Flag 5 or a patch cut short adds no
// patch, and the two whole ones before it are kept.
TEST(PatchMesh, StreamEndings) {
  const std::vector<double> d{0, 15, 0, 15};
  BitWriter first1;
  put_patch(first1, 8, 4, 4, 1, seq(0, 16), {});
  EXPECT_TRUE(parse_type6_patches(first1.bytes, 4, 4, 8, d, 0).empty());
  BitWriter w;
  put_patch(w, 8, 4, 4, 0, seq(0, 24), {});
  put_patch(w, 8, 4, 4, 0, seq(1, 24), {});
  BitWriter five = w;
  put_patch(five, 8, 4, 4, 5, seq(0, 16), {});  // not read as flag 1
  EXPECT_EQ(parse_type6_patches(five.bytes, 4, 4, 8, d, 0).size(), 2u);
  BitWriter cut = w;
  put_patch(cut, 8, 4, 4, 0, seq(2, 10), {});  // third patch stops midway
  EXPECT_EQ(parse_type6_patches(cut.bytes, 4, 4, 8, d, 0).size(), 2u);
  // Exactly four Decode numbers with n = 3: colours use 0..1; reversed pairs invert.
  BitWriter c;
  put_patch(c, 8, 8, 8, 0, std::vector<uint32_t>(24, 0), {255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // The pair 1, 0 turns x = 0 into 1, while 0, 1 leaves y at 0. With no pairs left for colour, the
  // byte 255 becomes 1.
  auto p = parse_type6_patches(c.bytes, 8, 8, 8, std::vector<double>{1, 0, 0, 1}, 3);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].components[0], (std::vector<double>{1, 1, 1}));
  EXPECT_EQ(p[0].points[0], (Pt{1, 0}));
}

TEST(PatchMesh, TensorPatchKeepsSixteenPointsInDataOrder) {
  BitWriter w;
  std::vector<uint32_t> coords;
  // Each point is (i, 100 + i), so a point names its own place in the data.
  for (uint32_t i = 0; i < 16; ++i) { coords.push_back(i); coords.push_back(100 + i); }
  put_patch(w, 8, 8, 8, 0, coords, {1, 2, 3, 4});
  auto p = parse_type7_patches(w.bytes, 8, 8, 8, std::vector<double>{0, 255, 0, 255, 0, 255}, 1);
  ASSERT_EQ(p.size(), 1u);
  ASSERT_EQ(p[0].points.size(), 16u);
  EXPECT_EQ(p[0].points[12], (Pt{12, 112}));
  EXPECT_EQ(p[0].points[15], (Pt{15, 115}));
}

TEST(PatchMesh, ArrayForms) {
  // One flag and 24 coordinates, with no colour components; one number fewer makes no patch.
  std::vector<double> a(25, 1.0);
  a[0] = 0;
  EXPECT_EQ(build_type6_from_array(a, 0).size(), 1u);
  EXPECT_TRUE(build_type6_from_array(std::vector<double>(a.begin(), a.end() - 1), 0).empty());
  // Flag 2.7 reads as 2, -1 and NaN as 0.
  std::vector<double> b;
  auto patch0 = [&](double flag, double base) {
    b.push_back(flag);
    for (int i = 0; i < 24; ++i) b.push_back(base + i);
    for (int c = 0; c < 4; ++c) b.push_back(c * 0.25 + 2);  // out of range, kept
  };
  // Three patches of 29, 19 and 29 numbers: the middle one has flag 2 and so brings 8 points and 2
  // colours. Its first four points are points 6 to 9 of the patch before, and its own begin at
  // index 4 with (50, 51).
  patch0(-1, 0);
  b.push_back(2.7);
  for (int i = 0; i < 16; ++i) b.push_back(50 + i);
  b.push_back(0.1);
  b.push_back(0.2);
  patch0(NAN, 100);
  auto p = build_type6_from_array(b, 1);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[1].points[0], p[0].points[6]);
  EXPECT_EQ(p[1].points[4], (Pt{50, 51}));
  EXPECT_EQ(p[1].components[0], p[0].components[2]);
  EXPECT_EQ(p[0].components[3], std::vector<double>{2.75});
  EXPECT_EQ(p[0].colors[3].rgb[0], 1.0);
  EXPECT_EQ(p[2].points[0], (Pt{100, 101}));
  // One flag and 16 points of two numbers.
  std::vector<double> t(33, 0.0);
  EXPECT_EQ(build_type7_from_array(t, 0).size(), 1u);
  EXPECT_EQ(build_type7_from_array(t, 0)[0].points.size(), 16u);
}
