/*
 * Checks the helpers that turn raw PDF image bytes into samples ready to draw, calling them
 * directly on small byte arrays instead of through a page. The tests cover unpacking 1 to 16-bit
 * samples, the size limits, /Mask images, promotion of gray to CMYK, bilinear enlargement, merging
 * colour with a mask, and transfer curves. Expected bytes are worked out by hand, or recomputed by
 * a slow reference loop inside the test. TestDoc supplies indirect objects where a mask has to be
 * resolved; the other tests need no document. Short input is a recurring theme, with each helper's
 * answer to missing bytes pinned down.
 */
#include "pdf_reader/content/image_samples.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "graphics/icc.h"
#include "pdf_reader/test_doc.h"

namespace {

using namespace vorn_pdf_reader;
using namespace vorn_pdf_reader::image_samples;
using vorn_graphics::ImageColorSpace;
using vorn_test::TestDoc;
using Bytes = vorn_graphics::Bytes;

// Takes ints so that values such as 0xA0 can be listed without a narrowing error; the cast keeps
// the low 8 bits.
Bytes B(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
  return b;
}

struct ExpandCase {
  const char* name;
  Bytes data;
  std::uint32_t bits, width, height, comps;
  // True asks for the sample values as stored, false for values stretched to 0..255: a 1-bit
  // sample 1 gives 1 or 255.
  bool raw;
  Bytes want;
};

// Stretching multiplies by 255 / (2^bits - 1), so a 2-bit step is 85 and a 4-bit step 17: 0x1B is
// 00 01 10 11 and gives 0, 85, 170, 255. In 16 bits the stretched form keeps the high byte and the
// raw form the low one. Below 8 bits, missing data is filled with 0 up to the full image size,
// while 8-bit data comes back at its own length: three bytes for a 9 x 9 image stay three.
TEST(ImageSamples, ExpandBits) {
  const ExpandCase cases[] = {
      {"1-bit gray", B({0xA0}), 1, 3, 1, 1, false, B({255, 0, 255})},
      {"1-bit raw", B({0xA0}), 1, 3, 1, 1, true, B({1, 0, 1})},
      // 18 bits of samples a row: each row starts on a fresh byte.
      {"2-bit RGB rows", B({0x1B, 0x1B, 0x00, 0xE4, 0xE4, 0xC0}), 2, 3, 2, 3, false,
       B({0, 85, 170, 255, 0, 85, 170, 255, 0, 255, 170, 85, 0, 255, 170, 85, 0, 255})},
      {"4-bit one byte short", B({0x12}), 4, 4, 1, 1, false, B({17, 34, 0, 0})},
      {"4-bit row padding", B({0x12, 0x34}), 4, 3, 2, 1, false, B({17, 34, 51, 0, 0, 0})},
      {"16-bit", B({0xFF, 0xFF, 0x80, 0x00}), 16, 2, 1, 1, false, B({255, 128})},
      {"16-bit raw", B({0x12, 0x34}), 16, 1, 1, 1, true, B({0x34})},
      // The third 3-bit sample is cut short by the end of the data and keeps
      // the two bits it has, unshifted.
      {"3-bit cut short", B({0b00111101}), 3, 3, 1, 1, true, B({1, 7, 1})},
      {"8-bit copy", B({1, 2, 3}), 8, 9, 9, 1, false, B({1, 2, 3})},
      {"zero components count as one", B({0xF0}), 4, 2, 1, 0, false, B({255, 0})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(expand_bits_to_bytes(c.data, c.bits, c.width, c.height, c.comps, c.raw), c.want) << c.name;
  }
}

TEST(ImageSamples, ExpandWideRowMatchesBitReader) {
  // The table path (1, 2, 4 bits) against the generic reader on the same
  // bits read as raw values: both must agree sample for sample.
  Bytes data(97);
  // 37 is odd, so the values do not repeat within 256 steps and a misplaced byte shows up as a
  // mismatch.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
  // The 39 samples of a row take 5, 10 or 20 bytes. Nine rows need 45 and 90 bytes at 1 and 2
  // bits, but 180 at 4 bits, so the last width also runs past the 97 bytes of data.
  for (std::uint32_t bits : {1u, 2u, 4u}) {
    const std::uint32_t w = 13, h = 9;
    const Bytes got = expand_bits_to_bytes(data, bits, w, h, 3, true);
    const std::size_t row_bytes = (w * 3 * bits + 7) / 8;
    for (std::uint32_t r = 0; r < h; ++r)
      for (std::uint32_t k = 0; k < w * 3; ++k) {
        // Rows start on whole bytes, so the row offset is counted in row_bytes and not in samples.
        const std::size_t bit = r * row_bytes * 8 + k * bits;
        // The high bits come first: at 2 bits, bit offset 4 needs a shift of 8 - 2 - 4 = 2. As 1,
        // 2 and 4 divide 8, no sample straddles two bytes. Past the data the wanted value is 0.
        const std::uint32_t want =
            bit / 8 < data.size() ? (data[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1) : 0;
        ASSERT_EQ(got[r * w * 3 + k], want) << bits << " bits, row " << r << " sample " << k;
      }
  }
}

TEST(ImageSamples, SizeLimits) {
  // Exactly at both limits: 2^28 pixels, and 2^30 bytes with four components. One more column or
  // one more component fails.
  EXPECT_TRUE(checked_image_bytes(16384, 16384, 4).has_value());
  auto too_many = checked_image_bytes(16385, 16384, 1);
  ASSERT_FALSE(too_many.has_value());
  EXPECT_EQ(too_many.error(), PdfError::other("image too large"));
  EXPECT_FALSE(checked_image_bytes(16384, 16384, 5).has_value());  // over 1 GiB of samples
  // The 32-bit product of these wraps to a small number.
  EXPECT_FALSE(checked_image_bytes(65536, 65537, 1).has_value());
  // These two report a refused size by an empty result, not an error. In 32 bits 65536 * 65537
  // would wrap to 65536, so the product has to be taken wider.
  EXPECT_TRUE(expand_bits_to_bytes(B({0}), 1, 65536, 65537, 1, false).empty());
  EXPECT_TRUE(bilinear_upsample_image(B({0}), 1, 1, 65536, 65537, ImageColorSpace::DeviceGray{}).empty());
}

// A stencil bit of 0 paints (255) and a bit of 1 hides (0), so 0x0F gives four 255s and then four
// 0s; Decode [1 0] swaps the two. The result has two levels: the outer one tells whether resolving
// worked, the inner one whether there is a mask to use.
TEST(ImageSamples, ExplicitMask) {
  TestDoc doc;
  doc.stream(1, "/Width 8 /Height 1", std::string(1, '\x0F'));
  doc.stream(2, "/Width 8 /Height 1 /Decode [1 0]", std::string(1, '\x0F'));
  doc.stream(3, "/Width 2 /Height 2", std::string("\x40\x80", 2));  // pixels 255 0 / 0 255
  doc.stream(4, "/Width 4 /Height 4", std::string(4, '\0'));
  doc.stream(5, "/Width 8 /Height 2", std::string("\x0F\xF0", 2));
  doc.stream(6, "/Width 8", std::string(1, '\0'));               // no Height: no mask
  doc.stream(7, "/Width 16 /Height 1", std::string(1, '\xFF'));  // second byte missing
  doc.object(8, "null");
  // w and h are the size of the image being masked, which decides whether the mask is enlarged to
  // fit it.
  auto run = [&](std::uint32_t num, std::uint32_t w, std::uint32_t h) {
    PdfDict d;
    d.insert("Mask", TestDoc::ref(num));
    return resolve_explicit_mask(doc.resolver(), d, w, h);
  };
  auto m1 = run(1, 8, 1);
  ASSERT_TRUE(m1 && *m1);
  EXPECT_EQ((*m1)->data, B({255, 255, 255, 255, 0, 0, 0, 0}));
  auto m2 = run(2, 8, 1);
  ASSERT_TRUE(m2 && *m2);
  EXPECT_EQ((*m2)->data, B({0, 0, 0, 0, 255, 255, 255, 255}));
  auto m3 = run(3, 4, 4);  // averaged up: each mask pixel a 2 x 2 block
  ASSERT_TRUE(m3 && *m3);
  EXPECT_EQ((*m3)->width, 4u);
  EXPECT_EQ((*m3)->data, B({255, 255, 0, 0, 255, 255, 0, 0, 0, 0, 255, 255, 0, 0, 255, 255}));
  auto m4 = run(4, 2, 2);  // larger mask kept at its own size
  ASSERT_TRUE(m4 && *m4);
  EXPECT_EQ((*m4)->width, 4u);
  EXPECT_EQ((*m4)->height, 4u);
  auto m5 = run(5, 4, 4);  // wider but lower: to the image's size
  ASSERT_TRUE(m5 && *m5);
  EXPECT_EQ((*m5)->width, 4u);
  EXPECT_EQ((*m5)->height, 4u);
  EXPECT_EQ((*m5)->data,
            B({255, 255, 0, 0, 255, 255, 0, 0, 0, 0, 255, 255, 0, 0, 255, 255}));
  // A mask without its size is no error: the call succeeds with an empty inner value, and so does
  // the null object below.
  auto m6 = run(6, 8, 1);
  ASSERT_TRUE(m6);
  EXPECT_FALSE(*m6);
  auto m7 = run(7, 16, 1);  // bytes beyond the data paint
  ASSERT_TRUE(m7 && *m7);
  EXPECT_EQ((*m7)->data[0], 0);
  EXPECT_EQ((*m7)->data[15], 255);
  auto m8 = run(8, 8, 1);
  ASSERT_TRUE(m8);
  EXPECT_FALSE(*m8);
  // Unlike a null object, a reference to an object the document does not have is an error at the
  // outer level.
  auto missing = run(99, 8, 1);
  EXPECT_FALSE(missing.has_value());
}

// A /Mask that is an image of gray levels, not a stencil (a colour space
// and no /ImageMask true), shows the image as the levels say: white shown,
// black hidden, whatever its depth, after its Decode; missing samples hide.
TEST(ImageSamples, GrayImageAsExplicitMask) {
  struct Case {
    std::string_view name, dict;
    // Built with an explicit length where the bytes may hold a NUL, which would otherwise end the
    // string early.
    std::string data;
    std::uint32_t w, h;
    Bytes want;
  };
  const std::string half("\x0F", 1);
  const Case cases[] = {
      {"1-bit gray", "/Width 8 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 1", half, 8, 1,
       B({0, 0, 0, 0, 255, 255, 255, 255})},
      {"1-bit gray, Decode [1 0]", "/Width 8 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 1 /Decode [1 0]",
       half, 8, 1, B({255, 255, 255, 255, 0, 0, 0, 0})},
      {"no depth: one bit", "/Width 8 /Height 1 /ColorSpace /DeviceGray", half, 8, 1,
       B({0, 0, 0, 0, 255, 255, 255, 255})},
      {"a stencil however it is coloured",
       "/Width 8 /Height 1 /ImageMask true /ColorSpace /DeviceGray /BitsPerComponent 1", half, 8, 1,
       B({255, 255, 255, 255, 0, 0, 0, 0})},
      {"2-bit gray", "/Width 4 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 2", std::string("\x1B", 1), 4, 1,
       B({0, 85, 170, 255})},
      {"8-bit gray", "/Width 4 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
       std::string("\x00\x80\xFF\x40", 4), 4, 1, B({0, 128, 255, 64})},
      {"16-bit gray", "/Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 16",
       std::string("\xFF\x00\x12\x34", 4), 2, 1, B({255, 0x12})},
      {"short data hides", "/Width 16 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 1",
       std::string("\xFF", 1), 16, 1, B({255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"smaller than the image: averaged up",
       "/Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 1", std::string("\x40\x80", 2), 4, 4,
       B({0, 0, 255, 255, 0, 0, 255, 255, 255, 255, 0, 0, 255, 255, 0, 0})},
  };
  // Gray levels run the other way from stencil bits: with the same 0x0F the gray rows hide the
  // first four pixels and the ImageMask row shows them. Missing samples read as 0 in both, which
  // hides here but paints in a stencil.
  for (const Case& c : cases) {
    TestDoc doc;
    doc.stream(1, std::string(c.dict), c.data);
    PdfDict d;
    d.insert("Mask", TestDoc::ref(1));
    auto m = resolve_explicit_mask(doc.resolver(), d, c.w, c.h);
    ASSERT_TRUE(m && *m) << c.name;
    EXPECT_EQ((*m)->data, c.want) << c.name;
  }
}

TEST(ImageSamples, CmykPromotion) {
  // Gray becomes black ink alone, K = 255 - gray: 200 turns into 0, 0, 0, 55. Kind 2 is
  // DeviceCMYK, kind 0 DeviceGray.
  auto [cs, s] = cmyk_group_promote_image(true, false, ImageColorSpace::DeviceGray{}, B({0, 200, 255}), 3, 1);
  EXPECT_EQ(cs.kind(), 2u);
  EXPECT_EQ(s, B({0, 0, 0, 255, 0, 0, 0, 55, 0, 0, 0, 0}));
  // With the second flag set the image passes through untouched, space and samples alike.
  auto [cs2, s2] = cmyk_group_promote_image(true, true, ImageColorSpace::DeviceGray{}, B({7}), 1, 1);
  EXPECT_EQ(cs2.kind(), 0u);
  EXPECT_EQ(s2, B({7}));
  auto tint = std::make_shared<vorn_graphics::TintLookupTable>();
  // For a Separation the tint table is rewritten, not the samples, as these are positions in the
  // table. Each gray output becomes four CMYK ones: 1.0 gives K 0 and 0.25 gives K 0.75, while the
  // sample 9 stays 9.
  tint->samples = {1.0f, 0.25f};
  tint->outputs = 1;
  ImageColorSpace::Separation sep{"Spot", ImageColorSpace(ImageColorSpace::DeviceGray{}), tint};
  auto [cs3, s3] = cmyk_group_promote_image(true, false, sep, B({9}), 1, 1);
  const auto& out = std::get<ImageColorSpace::Separation>(cs3.v);
  EXPECT_EQ(out.alternate->kind(), 2u);
  EXPECT_EQ(out.tint->outputs, 4u);
  EXPECT_EQ(out.tint->samples, (std::vector<float>{0, 0, 0, 0, 0, 0, 0, 0.75f}));
  EXPECT_EQ(s3, B({9}));
}

TEST(ImageSamples, BilinearUpsample) {
  const ImageColorSpace gray = ImageColorSpace::DeviceGray{};
  // Pixel centres are mapped: target 1 sits at 1.5 * 2 / 4 - 0.5 = 0.25, giving 63.75, rounded to
  // 64. Target 0 falls at -0.25 and is held to 0.
  EXPECT_EQ(bilinear_upsample_image(B({0, 255}), 2, 1, 4, 1, gray), B({0, 64, 191, 255}));
  EXPECT_EQ(bilinear_upsample_image(B({10, 20, 30}), 1, 1, 3, 3, ImageColorSpace::DeviceRGB{}),
            B({10, 20, 30, 10, 20, 30, 10, 20, 30, 10, 20, 30, 10, 20, 30, 10, 20, 30, 10, 20, 30, 10, 20, 30,
               10, 20, 30}));
  // A short source reads its missing samples as 0, without reading past it.
  EXPECT_EQ(bilinear_upsample_image(B({255}), 2, 1, 4, 1, gray), B({255, 191, 64, 0}));
  // A source with no width cannot be sampled, so the bytes come back as they were.
  EXPECT_EQ(bilinear_upsample_image(B({1, 2}), 0, 1, 4, 1, gray), B({1, 2}));
}

TEST(ImageSamples, BilinearMatchesScalarFormula) {
  // Every output byte against the formula written out once per byte.
  const std::uint32_t sw = 7, sh = 5, tw = 23, th = 11, c = 3;
  Bytes src(sw * sh * c);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i * 53 + 7);
  const Bytes got = bilinear_upsample_image(src, sw, sh, tw, th, ImageColorSpace::DeviceRGB{});
  ASSERT_EQ(got.size(), std::size_t{tw} * th * c);
  // Only the index is clamped, not the fraction. At the near edge f goes negative (about -0.35 for
  // 7 to 23), so the blend can leave 0..255 and must be limited afterwards. At the far edge i0
  // equals i1 and the fraction has no effect.
  auto axis = [](std::uint32_t t, std::uint32_t s, std::uint32_t d, std::int64_t& i0, std::int64_t& i1, float& f) {
    const float p = (float(t) + 0.5f) * float(s) / float(d) - 0.5f;
    i0 = std::clamp<std::int64_t>(std::int64_t(std::floor(p)), 0, s - 1);
    i1 = std::min<std::int64_t>(i0 + 1, s - 1);
    f = p - float(i0);
  };
  for (std::uint32_t y = 0; y < th; ++y)
    for (std::uint32_t x = 0; x < tw; ++x)
      for (std::uint32_t k = 0; k < c; ++k) {
        std::int64_t x0, x1, y0, y1;
        float fx, fy;
        axis(x, sw, tw, x0, x1, fx);
        axis(y, sh, th, y0, y1, fy);
        auto p = [&](std::int64_t yy, std::int64_t xx) { return float(src[(yy * sw + xx) * c + k]); };
        const float v = p(y0, x0) * ((1 - fx) * (1 - fy)) + p(y0, x1) * (fx * (1 - fy)) +
                        p(y1, x0) * ((1 - fx) * fy) + p(y1, x1) * (fx * fy) + 0.5f;
        // The 0.5 already added to v makes this truncation round to nearest.
        const int want = v <= 0 ? 0 : v >= 255 ? 255 : int(v);
        ASSERT_EQ(got[(y * tw + x) * c + k], want) << x << "," << y << "," << k;
      }
}

TEST(ImageSamples, MergeWithMask) {
  vorn_graphics::IccCache icc;
  // The result is RGBA with the colour multiplied by alpha: 255 under mask 128 gives 128, and a
  // pixel under mask 0 becomes four zeros.
  EXPECT_EQ(merge_rgb_with_smask(B({255, 0, 0}), B({128}), ImageColorSpace::DeviceRGB{}, 1, 1, icc),
            B({128, 0, 0, 128}));
  // A short mask leaves the remaining pixels opaque.
  EXPECT_EQ(merge_rgb_with_smask(B({10, 20}), B({0}), ImageColorSpace::DeviceGray{}, 2, 1, icc),
            B({0, 0, 0, 0, 20, 20, 20, 255}));
  // CMYK without a profile in the cache: the formula.
  EXPECT_EQ(merge_rgb_with_smask(B({0, 0, 0, 255, 255, 0, 0, 0}), B({255, 255}), ImageColorSpace::DeviceCMYK{}, 2,
                                 1, icc),
            B({0, 0, 0, 255, 0, 255, 255, 255}));
  // Premultiplied RGBA: colour and alpha scale alike (not the CMYK route).
  EXPECT_EQ(merge_rgb_with_smask(B({100, 50, 0, 200, 255, 255, 255, 255}), B({128, 0}), ImageColorSpace::Rgba{}, 2,
                                 1, icc),
            B({50, 25, 0, 100, 0, 0, 0, 0}));
  // Indexed through the palette; an index beyond hival is limited to it.
  ImageColorSpace::Indexed ix{B({255, 0, 0, 0, 0, 255}), ImageColorSpace(ImageColorSpace::DeviceRGB{}), 1};
  EXPECT_EQ(merge_rgb_with_smask(B({0, 7}), B({255, 255}), ix, 2, 1, icc), B({255, 0, 0, 255, 0, 0, 255, 255}));
  // Separation through its table, then the gray alternate.
  auto tint = std::make_shared<vorn_graphics::TintLookupTable>();
  // Sample 255 lands on the last entry, 0.0, which the gray alternate shows as black.
  tint->samples = {1.0f, 0.0f};
  tint->outputs = 1;
  ImageColorSpace::Separation sep{"Spot", ImageColorSpace(ImageColorSpace::DeviceGray{}), tint};
  EXPECT_EQ(merge_rgb_with_smask(B({255}), B({255}), sep, 1, 1, icc), B({0, 0, 0, 255}));
  // An ICC space of two components stays white.
  ImageColorSpace::IccBased odd{nullptr, {}, 2};
  EXPECT_EQ(merge_rgb_with_smask(B({1, 2}), B({255}), odd, 1, 1, icc), B({255, 255, 255, 255}));
}

// A curve maps a byte through entry i of a 256-entry table. In four-component data the fourth byte
// is left alone, even when per_component holds a curve for it, and so are trailing bytes that do
// not fill a pixel.
TEST(ImageSamples, Transfer) {
  auto invert = std::make_shared<std::vector<double>>(256);
  for (int i = 0; i < 256; ++i) (*invert)[i] = 1.0 - i / 255.0;
  vorn_graphics::TransferState t;
  t.single = invert;
  Bytes s = B({0, 10, 255, 77, 1, 2});  // one pixel and a partial one
  apply_transfer_to_image(s, t, 4);
  EXPECT_EQ(s, B({255, 245, 0, 77, 1, 2}));
  // One entry short of 256, the table is ignored as a whole instead of being used for the values
  // it covers.
  auto short_table = std::make_shared<std::vector<double>>(255, 0.0);
  t.single = short_table;
  Bytes s2 = B({5, 6, 7});
  apply_transfer_to_image(s2, t, 3);
  EXPECT_EQ(s2, B({5, 6, 7}));
  vorn_graphics::TransferState per;
  // A null entry means no change for that component: 5 and 7 stay, while 6 becomes 249.
  per.per_component = std::array<vorn_graphics::SharedDoubles, 4>{nullptr, invert, nullptr, invert};
  Bytes s3 = B({5, 6, 7, 8});
  apply_transfer_to_image(s3, per, 4);
  EXPECT_EQ(s3, B({5, 249, 7, 8}));
}

}  // namespace
