// Image XObjects, soft masks, stencil masks and inline images through the
// content interpreter: the elements they leave in the page's list.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "codecs/image_test_fixtures.h"
#include "graphics/display_list.h"
#include "graphics/icc.h"
#include "pdf_reader/content/image_cache.h"
#include "pdf_reader/content/image_samples.h"
#include "pdf_reader/content/image_xobject.h"
#include "pdf_reader/content/inline_image.h"
#include "pdf_reader/content/interpreter.h"
#include "pdf_reader/resolver.h"
#include "pdf_reader/test_doc.h"

namespace image_xobject_test {
namespace {

using namespace vorn_pdf_reader;
using vorn_graphics::DisplayElement;
using vorn_graphics::ImageColorSpace;
using vorn_test::TestDoc;
using Bytes = vorn_graphics::Bytes;

// A view, not a copy: the string must outlive the use of the span.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes B(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
  return b;
}

// A page over a document of image objects; resources name /Im1 ... /Im9
// as objects 1 ... 9 unless given.
struct Page {
  TestDoc doc;
  vorn_graphics::IccCache icc;
  std::unordered_set<std::uint32_t> off;
  // Declared after doc, icc and off, which are handed to it, so it is destroyed before them.
  std::unique_ptr<ContentInterpreter> in;
  // Read once, when the first run() builds the interpreter. A test that wants other resources must
  // set this before then.
  std::string resources =
      "<< /XObject << /Im1 1 0 R /Im2 2 0 R /Im3 3 0 R /Im4 4 0 R /Im5 5 0 R /Im6 6 0 R /Im7 7 0 R "
      "/Im8 8 0 R /Im9 9 0 R >> >>";

  // Later calls go on with the same interpreter, so the graphics state, the display list and the
  // image cache carry over from one call to the next. Tests use run("") to have the interpreter
  // built, then change its state by hand before painting.
  ContentInterpreter& run(std::string_view content) {
    if (!in) {
      PdfObj r = TestDoc::parse(resources);
      in = std::make_unique<ContentInterpreter>(doc.resolver(), r.as_dict() ? *r.as_dict() : PdfDict{},
                                                kIdentityMatrix, icc, true, off);
    }
    // An error is recorded as a test failure but does not stop the test. Streams that are meant to
    // fail must call interpret_stream directly.
    EXPECT_TRUE(in->interpret_stream(bytes_of(content)).has_value()) << content;
    return *in;
  }
  const std::vector<DisplayElement>& elements() const { return in->display_list.elements; }
  // An index beyond the list throws from at(). An element of another kind fails the test and
  // yields an empty image, so that the caller's further checks do not go through a null pointer.
  const DisplayElement::Image& image(std::size_t i = 0) const {
    const auto* im = elements().at(i).get_if<DisplayElement::Image>();
    EXPECT_NE(im, nullptr);
    static const DisplayElement::Image none;
    return im ? *im : none;
  }
};

struct SampleCase {
  const char* name;
  std::string dict;
  Bytes data;
  // The number of the colour space the element ends up with: 0 gray, 1 RGB, 2 CMYK, 4 Indexed, 7
  // Lab.
  std::size_t kind;
  Bytes want;
};

// Each image is 3 x 1. Samples come out as one byte per component with Decode already applied: [1
// 0] turns 10 into 245. Indexed samples stay palette positions and are not stretched, so [15 0]
// turns 15, 0, 1 into 0, 15, 14. Without a colour space the data length decides: 3 bytes for 3
// pixels is gray, 12 bytes is CMYK.
TEST(ImageXObject, SamplesInEverySpaceAndDepth) {
  const SampleCase cases[] = {
      {"1-bit gray", "/ColorSpace /DeviceGray /BitsPerComponent 1", B({0xA0}), 0, B({255, 0, 255})},
      {"2-bit gray", "/ColorSpace /DeviceGray /BitsPerComponent 2", B({0x1B}), 0, B({0, 85, 170})},
      {"4-bit RGB", "/ColorSpace /DeviceRGB /BitsPerComponent 4", B({0xF0, 0x80, 0x0F, 0x08, 0x00}), 1,
       B({255, 0, 136, 0, 0, 255, 0, 136, 0})},
      {"8-bit CMYK", "/ColorSpace /DeviceCMYK /BitsPerComponent 8", B({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), 2,
       B({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})},
      {"16-bit gray keeps the high bytes", "/ColorSpace /DeviceGray /BitsPerComponent 16",
       B({0x12, 0x34, 0xAB, 0xCD, 0xFF, 0x00}), 0, B({0x12, 0xAB, 0xFF})},
      {"identity Decode", "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Decode [0 1 0 1 0 1]",
       B({10, 20, 30, 40, 50, 60, 70, 80, 90}), 1, B({10, 20, 30, 40, 50, 60, 70, 80, 90})},
      {"inverting Decode", "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Decode [1 0 1 0 1 0]",
       B({10, 20, 30, 40, 50, 60, 70, 80, 90}), 1, B({245, 235, 225, 215, 205, 195, 185, 175, 165})},
      {"Indexed 4-bit Decode [15 0]", "/ColorSpace [/Indexed /DeviceGray 15 <00112233445566778899AABBCCDDEEFF>] "
       "/BitsPerComponent 4 /Decode [15 0]", B({0xF0, 0x10}), 4, B({0, 15, 14})},
      {"no colour space, one byte a pixel", "/BitsPerComponent 8", B({1, 2, 3}), 0, B({1, 2, 3})},
      {"no colour space, four bytes a pixel", "/BitsPerComponent 8", B({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), 2,
       B({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})},
      {"Lab", "/ColorSpace [/Lab << /WhitePoint [0.95 1 1.09] >>] /BitsPerComponent 8",
       B({1, 2, 3, 4, 5, 6, 7, 8, 9}), 7, B({1, 2, 3, 4, 5, 6, 7, 8, 9})},
  };
  for (const auto& c : cases) {
    Page p;
    p.doc.stream(1, "/Type /XObject /Subtype /Image /Width 3 /Height 1 " + c.dict, str(c.data));
    p.run("/Im1 Do");
    ASSERT_EQ(p.elements().size(), 1u) << c.name;
    const auto& im = p.image();
    EXPECT_EQ(im.params.color_space.kind(), c.kind) << c.name;
    EXPECT_EQ(*im.samples, c.want) << c.name;
    // The depth after unpacking, not the one in the dictionary.
    EXPECT_EQ(im.params.bits_per_component, 8) << c.name;
    EXPECT_EQ(im.params.width, 3u) << c.name;
    // Takes the unit square to pixels with y turned over: the top left corner (0, 1) goes to (0,
    // 0) and the bottom right (1, 0) to (3, 1).
    EXPECT_EQ(im.params.image_matrix, (vorn_graphics::Matrix6{3, 0, 0, -1, 0, 1})) << c.name;
  }
}

TEST(ImageXObject, DictionaryErrorsAndLimits) {
  Page p;
  // Serves as the indirect /Width of image 1, which has to be followed before the size is known.
  p.doc.object(9, "3");
  p.doc.stream(1, "/Subtype /Image /Width 9 0 R /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
               "abc");
  // A real number is not taken as a width, even a whole one, so the error is the same as for an
  // absent key.
  p.doc.stream(2, "/Subtype /Image /Width 100.0 /Height 1 /ColorSpace /DeviceGray", "abc");
  p.doc.stream(3, "/Subtype /Image /Width 3 /ColorSpace /DeviceGray", "abc");
  // The product is 2^32 + 65536, which would pass for a small image if it were computed in 32
  // bits.
  p.doc.stream(4, "/Subtype /Image /Width 65536 /Height 65537 /ColorSpace /DeviceGray", "abc");
  // 2^28 pixels pass, five bytes each are over the byte limit.
  p.doc.stream(5, "/Subtype /Image /Width 16384 /Height 16384 /ColorSpace [/DeviceN [/A /B /C /D /E] /DeviceCMYK "
                  "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0 0 1] /N 1 >>]", "abc");
  ImageCache cache;
  ImageContext cx{p.doc.resolver(), p.icc, cache};
  // Calls the handler directly so that its error can be compared; in a page, an image that fails
  // to draw does not fail the stream. The object must exist, as obj is dereferenced unchecked.
  auto draw = [&](std::uint32_t num) {
    auto obj = p.doc.resolver().resolve(num, 0);
    vorn_graphics::DisplayList out;
    auto r = image_xobject::handle_image_xobject(cx, ImagePaintState{}, TestDoc::ref(num),
                                                 *obj->dict_or_stream_dict(), out);
    // A failed image leaves nothing behind in the output list.
    EXPECT_EQ(out.size(), r ? 1u : 0u) << num;
    return r;
  };
  EXPECT_TRUE(draw(1).has_value());
  EXPECT_EQ(draw(2).error(), PdfError::other("image missing Width"));
  EXPECT_EQ(draw(3).error(), PdfError::other("image missing Height"));
  EXPECT_EQ(draw(4).error(), PdfError::other("image too large"));
  EXPECT_EQ(draw(5).error(), PdfError::other("image too large"));
}

TEST(ImageXObject, DecodedOncePerPageAndSharedBetweenUses) {
  Page p;
  p.doc.stream(1, "/Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8", "abcdef");
  p.resources = "<< /XObject << /Im1 1 0 R /Direct << >> >> >>";
  p.run("/Im1 Do 0.5 0 0 0.5 10 10 cm /Im1 Do");
  ASSERT_EQ(p.elements().size(), 2u);
  // Compares the pointers, not the bytes: both elements must hold the same buffer.
  EXPECT_EQ(p.image(0).samples.get(), p.image(1).samples.get());
  // The samples are shared but the placement is not; each element has the matrix in force when it
  // was painted.
  EXPECT_EQ(p.image(1).params.ctm, (vorn_graphics::Matrix6{0.5, 0, 0, 0.5, 10, 10}));
  EXPECT_EQ(p.in->image_cache.size(), 1u);
  // Counts real decoding work, so a cache that stored the image but decoded it again would be
  // caught here.
  EXPECT_EQ(p.doc.resolver().stats().streams_decoded, 1u);
}

// The samples do not depend on the intent: every painting shares them and
// takes the intent in force, or the image's own /Intent when it names one.
TEST(ImageXObject, EveryUseTakesItsOwnIntent) {
  Page p;
  const std::string image = "/Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8";
  p.doc.stream(1, image, "abcdef");
  p.doc.stream(2, image + " /Intent /Saturation", "abcdef");
  p.doc.stream(3, image + " /Intent /Unknown", "abcdef");
  // Two rounds over the three images under different intents, then image 1 once more. The second
  // round finds the images already cached, which is where an intent stored with the samples would
  // go stale.
  p.run("/Perceptual ri /Im1 Do /Im2 Do /Im3 Do /AbsoluteColorimetric ri /Im1 Do /Im2 Do /Im3 Do /Im1 Do");
  using vorn_graphics::kIntentAbsoluteColorimetric, vorn_graphics::kIntentPerceptual, vorn_graphics::kIntentSaturation;
  // Image 2 keeps Saturation in both rounds. Images 1 and 3 follow the ri operator, because
  // /Unknown names no intent and falls back to the current one.
  const std::uint8_t want[] = {kIntentPerceptual,           kIntentSaturation,           kIntentPerceptual,
                               kIntentAbsoluteColorimetric, kIntentSaturation,           kIntentAbsoluteColorimetric,
                               kIntentAbsoluteColorimetric};
  // For each painting, the index of the first painting of the same image, whose buffer it must
  // share.
  const std::size_t first_use[] = {0, 1, 2, 0, 1, 2, 0};
  ASSERT_EQ(p.elements().size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE("painting " + std::to_string(i));
    EXPECT_EQ(p.image(i).params.rendering_intent, want[i]);
    EXPECT_EQ(p.image(i).samples.get(), p.image(first_use[i]).samples.get());
  }
  // Seven paintings but three objects: the intent is not part of what tells cache entries apart.
  EXPECT_EQ(p.in->image_cache.size(), 3u);
  EXPECT_EQ(p.doc.resolver().stats().streams_decoded, 3u);
}

TEST(ImageXObject, ColourKeyAndExplicitMasks) {
  Page p;
  p.doc.stream(1, "/Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Mask [10 20]",
               "a");
  p.doc.stream(2, "/Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                  "/Mask [1000 1200]", "a");
  // A red 2 x 1 image under an 8 x 1 stencil mask: upsampled to the mask.
  p.doc.stream(3, "/Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Mask 4 0 R",
               std::string("\xFF\x00\x00\xFF\x00\x00", 6));
  p.doc.stream(4, "/Subtype /Image /ImageMask true /Width 8 /Height 1", std::string(1, '\x0F'));
  p.run("/Im1 Do /Im2 Do /Im3 Do");
  ASSERT_EQ(p.elements().size(), 3u);
  EXPECT_EQ(p.image(0).params.mask_color, B({10, 20}));
  // Colour key bounds keep their low byte: 1000 is 3 * 256 + 232 and 1200 is 4 * 256 + 176.
  EXPECT_EQ(p.image(1).params.mask_color, B({232, 176}));
  const auto& merged = p.image(2);
  // Kind 11 is RGBA with the colour multiplied by alpha. The stencil 0x0F paints its first four
  // pixels, which stay opaque red; the hidden four are zero in all four bytes, colour included.
  EXPECT_EQ(merged.params.color_space.kind(), 11u);
  EXPECT_EQ(merged.params.width, 8u);
  EXPECT_EQ(*merged.samples, B({255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 0, 0, 0, 0,
                                0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// Like Page::image, but for an element that pairs a mask list with a content list; a wrong kind
// fails the test and gives an empty element.
const DisplayElement::SoftMasked& soft(const Page& p, std::size_t i = 0) {
  const auto* sm = p.elements().at(i).get_if<DisplayElement::SoftMasked>();
  EXPECT_NE(sm, nullptr);
  static const DisplayElement::SoftMasked none;
  return sm ? *sm : none;
}

TEST(ImageXObject, SoftMasks) {
  Page p;
  // The names skip the objects that serve as masks, so /Im2 is object 3, /Im3 object 5, and so on.
  p.resources = "<< /XObject << /Im1 1 0 R /Im2 3 0 R /Im3 5 0 R /Im4 7 0 R /Im5 8 0 R /Im6 9 0 R >> >>";
  // 4 x 4 image with a 8 x 2 mask: the target is 8 x 4.
  p.doc.stream(1, "/Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8 /SMask 2 0 R",
               std::string(16, '\x80'));
  // Wider than its image but lower. The target takes the larger of each side, so the image is
  // widened and the mask's rows are doubled.
  p.doc.stream(2, "/Subtype /Image /Width 8 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8",
               "ABCDEFGHabcdefgh");
  // Matte [1 1 1]: 215 under mask 51 becomes 55; Decode [0 0.5] halves the mask.
  p.doc.stream(3, "/Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 /SMask 4 0 R",
               std::string("\xD7\xD7\xD7\xD7\xD7\xD7", 6));
  // Decode is applied before the matte is undone: 128 * 0.4 gives 51 and 255 * 0.4 gives 102.
  // Those alphas, 0.2 and 0.4, are then used to recover the colour.
  p.doc.stream(4, "/Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                  "/Matte [1 1 1] /Decode [0 0.4]", std::string("\x80\xFF", 2));
  // An SMask that resolves to null: drawn without one.
  p.doc.stream(5, "/Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /SMask 6 0 R", "a");
  p.doc.object(6, "null");
  // A 1-bit mask with Decode [1 0].
  p.doc.stream(7, "/Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray /SMask 10 0 R", "ab");
  // 0x80 holds the bits 1, 0, which the reversed Decode turns into 0 and 255.
  p.doc.stream(10, "/Width 2 /Height 1 /BitsPerComponent 1 /Decode [1 0]", std::string(1, '\x80'));
  // An SMask pointing to a missing object fails the image.
  p.doc.stream(8, "/Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /SMask 99 0 R", "a");
  // Matte on a gray image changes nothing.
  p.doc.stream(9, "/Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /SMask 11 0 R", "\x10");
  p.doc.stream(11, "/Width 1 /Height 1 /Matte [1]", "\x33");
  // Drawn large: no mask is finer than the page shows it.
  p.run("1000 0 0 1000 0 0 cm /Im1 Do /Im2 Do /Im3 Do /Im4 Do /Im5 Do /Im6 Do /Im1 Do");
  // Seven paintings leave six elements, as /Im5 fails without ending the stream. From there on
  // indices shift by one: 4 is /Im6 and 5 is the second /Im1.
  ASSERT_EQ(p.elements().size(), 6u);

  const auto& a = soft(p, 0);
  ASSERT_EQ(a.mask.size(), 1u);
  ASSERT_EQ(a.content.size(), 1u);
  const auto* mi = a.mask.elements[0].get_if<DisplayElement::Image>();
  const auto* ci = a.content.elements[0].get_if<DisplayElement::Image>();
  ASSERT_TRUE(mi && ci);
  EXPECT_EQ(ci->params.width, 8u);
  EXPECT_EQ(ci->params.height, 4u);
  EXPECT_EQ(ci->samples->size(), 32u);
  EXPECT_EQ(mi->params.color_space.kind(), 0u);
  EXPECT_EQ(str(*mi->samples), "ABCDEFGHABCDEFGHabcdefghabcdefgh");  // rows repeated
  EXPECT_TRUE(a.params.luminosity);

  const auto& b = soft(p, 1);
  const auto* bm = b.mask.elements[0].get_if<DisplayElement::Image>();
  const auto* bc = b.content.elements[0].get_if<DisplayElement::Image>();
  EXPECT_EQ(*bm->samples, B({51, 102}));
  // Undoing the white matte: 255 + (215 - 255) / 0.2 = 55.
  EXPECT_EQ((*bc->samples)[0], 55);
  EXPECT_EQ((*bc->samples)[3], 155);  // round(255 + (215 - 255) / 0.4)

  // A null SMask leaves a plain image element instead of a masked one.
  EXPECT_NE(p.elements()[2].get_if<DisplayElement::Image>(), nullptr);
  const auto& d = soft(p, 3);
  EXPECT_EQ(*d.mask.elements[0].get_if<DisplayElement::Image>()->samples, B({0, 255}));
  const auto& e = soft(p, 4);  // the missing SMask drew nothing: this is Im6
  // A one-entry Matte is not undone on a gray image: 0x10 comes back as it was, although the mask
  // value is 0x33.
  EXPECT_EQ(*e.content.elements[0].get_if<DisplayElement::Image>()->samples, B({0x10}));
  // The cached image keeps its mask.
  const auto& again = soft(p, 5);
  // The widened samples are what the cache holds, so the second painting does not enlarge the
  // image again.
  EXPECT_EQ(again.content.elements[0].get_if<DisplayElement::Image>()->samples.get(), ci->samples.get());
}

TEST(ImageXObject, SoftMaskTargetIsLimited) {
  Page p;
  // 4000 x 4000 image, 5000 x 5000 mask: the image keeps its size and the
  // mask is brought down to it.
  p.doc.stream(1, "/Subtype /Image /Width 4000 /Height 4000 /ColorSpace /DeviceGray /BitsPerComponent 1 "
                  "/SMask 2 0 R", "");
  p.doc.stream(2, "/Width 5000 /Height 5000 /BitsPerComponent 1", "");
  // The large matrix keeps the page resolution above the mask's, so the reduction to 4000 comes
  // from the image size and not from how small it is drawn.
  p.run("10000 0 0 10000 0 0 cm /Im1 Do");
  const auto& sm = soft(p);
  const auto* ci = sm.content.elements[0].get_if<DisplayElement::Image>();
  const auto* mi = sm.mask.elements[0].get_if<DisplayElement::Image>();
  EXPECT_EQ(ci->params.width, 4000u);
  EXPECT_EQ(mi->params.width, 4000u);
  // One byte per pixel at the full target size, although the stream holds no data at all.
  EXPECT_EQ(mi->samples->size(), 16'000'000u);
}

// A mask finer than the page shows it is brought down to the page's
// resolution as it is unpacked, each device pixel the mean of the mask
// pixels under it (not one of them picked, which would drop fine lines);
// the image keeps its own samples. A later draw that shows more of it
// makes it again from the file.
TEST(ImageXObject, SoftMaskAtThePagesResolution) {
  Page p;
  p.resources = "<< /XObject << /Im1 1 0 R >> >>";
  p.doc.stream(1, "/Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 /SMask 2 0 R",
               "abcd");
  // 8 x 4, one-pixel vertical lines in every other column: a half.
  p.doc.stream(2, "/Width 8 /Height 4 /BitsPerComponent 1", std::string(4, '\xAA'));
  // The first painting covers 4 x 2 device pixels and the second 8 x 4, the mask's own size. The
  // order matters: the small mask is made first and must not be reused for the larger one.
  p.run("q 4 0 0 2 0 0 cm /Im1 Do Q q 8 0 0 4 0 0 cm /Im1 Do Q");
  ASSERT_EQ(p.elements().size(), 2u);
  const auto& small = soft(p, 0);
  const auto* ci = small.content.elements[0].get_if<DisplayElement::Image>();
  const auto* mi = small.mask.elements[0].get_if<DisplayElement::Image>();
  ASSERT_TRUE(ci && mi);
  EXPECT_EQ(ci->params.width, 2u);
  EXPECT_EQ(str(*ci->samples), "abcd");
  EXPECT_EQ(mi->params.width, 4u);
  EXPECT_EQ(mi->params.height, 2u);
  // Each device pixel covers a 2 x 2 block with two white and two black mask pixels: the mean,
  // 127.5, rounds to 128. Picking single pixels would give 0 or 255.
  EXPECT_EQ(*mi->samples, Bytes(8, 128));
  // Each draws over the same unit square at its own size.
  EXPECT_EQ(mi->params.image_matrix, (vorn_graphics::Matrix6{4, 0, 0, -2, 0, 2}));
  // The image keeps its 2 x 2 samples, so its matrix differs from the mask's although both fill
  // the same square.
  EXPECT_EQ(ci->params.image_matrix, (vorn_graphics::Matrix6{2, 0, 0, -2, 0, 2}));
  const auto* full = soft(p, 1).mask.elements[0].get_if<DisplayElement::Image>();
  ASSERT_TRUE(full);
  EXPECT_EQ(full->params.width, 8u);
  EXPECT_EQ(full->params.width, 8u);
  // In a tiling pattern's cell the CTM is the cell's, not the page's: the
  // mask keeps its size there.
  Page cell;
  cell.resources = "<< /Pattern << /P 3 0 R >> >>";
  cell.doc.stream(1, "/Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 /SMask 2 0 R",
                  "abcd");
  cell.doc.stream(2, "/Width 8 /Height 4 /BitsPerComponent 1", std::string(4, '\xAA'));
  // The cell paints the image at 4 x 2 units, the size that halves the mask when it is painted
  // straight on the page.
  cell.doc.stream(3, "/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 4 2] /XStep 4 /YStep 2 "
                     "/Resources << /XObject << /Im1 1 0 R >> >>",
                  "q 4 0 0 2 0 0 cm /Im1 Do Q");
  cell.run("/Pattern cs /P scn 0 0 40 40 re f");
  ASSERT_EQ(cell.elements().size(), 1u);
  const auto* pf = cell.elements()[0].get_if<DisplayElement::PatternFill>();
  ASSERT_TRUE(pf);
  ASSERT_EQ(pf->params.cell.size(), 1u);
  const auto* in_cell = pf->params.cell.elements[0].get_if<DisplayElement::SoftMasked>();
  ASSERT_TRUE(in_cell);
  // All 8 columns are kept, unlike the same painting on the page, which left 4.
  EXPECT_EQ(in_cell->mask.elements[0].get_if<DisplayElement::Image>()->params.width, 8u);
  std::string columns;
  // Sixteen pairs are the 32 pixels of the 8 x 4 mask. With the alternation intact, the second
  // painting was made from the file and not enlarged from the reduced mask.
  for (int i = 0; i < 16; ++i) columns += std::string("\xFF\x00", 2);
  EXPECT_EQ(str(*full->samples), columns);
}

TEST(ImageXObject, Stencils) {
  Page p;
  // The BitsPerComponent of 8 is ignored: a stencil has one bit per pixel, as the check on
  // bits_per_component below confirms.
  p.doc.stream(1, "/Subtype /Image /ImageMask true /Width 8 /Height 1 /BitsPerComponent 8 /Decode [0 1]",
               std::string(1, '\x0F'));
  p.doc.stream(2, "/Subtype /Image /ImageMask true /Width 8 /Height 1 /Decode [1 0]", std::string(1, '\x0F'));
  p.run("1 0 0 rg /Im1 Do 0 0 1 rg /Im1 Do /Im2 Do");
  ASSERT_EQ(p.elements().size(), 3u);
  const auto& red = p.image(0);
  const auto* st = std::get_if<ImageColorSpace::StencilMask>(&red.params.color_space.v);
  ASSERT_NE(st, nullptr);
  // Decode is not applied to the bits but carried along as polarity: false for [0 1], true for [1
  // 0].
  EXPECT_FALSE(st->polarity);
  EXPECT_EQ(st->color.rgb, (vorn_graphics::Rgb{1, 0, 0}));
  EXPECT_EQ(red.params.bits_per_component, 1);
  EXPECT_EQ(*red.samples, B({0x0F}));  // packed as it came
  const auto* blue = std::get_if<ImageColorSpace::StencilMask>(&p.image(1).params.color_space.v);
  // The fill colour is read at painting time, so the same stencil object appears once in red and
  // once in blue.
  EXPECT_EQ(blue->color.rgb, (vorn_graphics::Rgb{0, 0, 1}));
  EXPECT_TRUE(std::get<ImageColorSpace::StencilMask>(p.image(2).params.color_space.v).polarity);
  // Stencils bypass the cache, unlike images with samples of their own.
  EXPECT_TRUE(p.in->image_cache.empty());

  Page q;
  q.doc.stream(1, "/Subtype /Image /ImageMask true /Width 8 /Height 1", std::string(1, '\x0F'));
  q.run("");
  // With overprint on and mode 1, zero CMYK components leave the inks beneath alone. A fill of 0 0
  // 0 0 k therefore paints nothing and adds no element, while a K of 0.1 is enough to bring it
  // back.
  q.in->gstate.overprint_mode = 1;
  q.in->gstate.fill_overprint = true;
  q.run("0 0 0 0 k /Im1 Do");
  EXPECT_TRUE(q.elements().empty());
  q.run("0 0 0 0.1 k /Im1 Do");
  EXPECT_EQ(q.elements().size(), 1u);
}

TEST(ImageXObject, StencilsWithPatternPaint) {
  Page p;
  p.doc.stream(1, "/Subtype /Image /ImageMask true /Width 8 /Height 1 /Decode [1 0]", std::string(1, '\x0F'));
  p.run("");
  auto shading = std::make_shared<ShadingPatternDL>();
  // The erase-page element is just a marker that is easy to recognise when it turns up in the
  // content list.
  shading->list.push(DisplayElement::ErasePage{});
  // The pattern is put straight into the graphics state, which needs the interpreter that the
  // empty run above has built.
  p.in->gstate.fill_shading = shading;
  p.run("100 0 0 10 5 5 cm /Im1 Do");
  ASSERT_EQ(p.elements().size(), 1u);
  const auto& s = soft(p);
  ASSERT_EQ(s.content.size(), 1u);
  EXPECT_EQ(s.content.elements[0].kind(), DisplayElement::kErasePage);
  // With a pattern the stencil is unpacked to one byte per pixel to serve as a mask. Decode [1 0]
  // makes the 1 bits of 0x0F paint, so the last four pixels are 255.
  EXPECT_EQ(*s.mask.elements[0].get_if<DisplayElement::Image>()->samples, B({0, 0, 0, 0, 255, 255, 255, 255}));
  // The unit square under the matrix 100 0 0 10 5 5: from (5, 5) to (105, 15).
  EXPECT_EQ(s.params.bbox, (vorn_graphics::Rect4{5, 5, 105, 15}));

  // A tiling pattern: one pattern fill over the image's box, under the mask.
  p.in->gstate.fill_shading.reset();
  auto tiling = std::make_shared<TilingPattern>();
  tiling->cell.push(DisplayElement::ErasePage{});
  tiling->x_step = tiling->y_step = 4;
  p.in->gstate.fill_pattern = tiling;
  // No cm here: the matrix of the previous run is still in force, so the box is the same as
  // before.
  p.run("/Im1 Do");
  ASSERT_EQ(p.elements().size(), 2u);
  const auto& t = soft(p, 1);
  ASSERT_EQ(t.content.size(), 1u);
  const auto* pf = t.content.elements[0].get_if<DisplayElement::PatternFill>();
  ASSERT_NE(pf, nullptr);
  // The cell is stored once, with its steps, and not repeated across the box.
  EXPECT_EQ(pf->params.cell.size(), 1u);
  EXPECT_EQ(pf->params.x_step, 4);
  EXPECT_EQ(pf->params.path.size(), 5u);
  EXPECT_EQ(vorn_graphics::Rect4(graphics_state::path_bbox(pf->params.path)),
            (vorn_graphics::Rect4{5, 5, 105, 15}));
}

TEST(ImageXObject, DeviceNIndexedTransferAndChannels) {
  Page p;
  // Two colorants over RGB: the first to red, the second to green.
  p.doc.stream(1, "/Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace [/DeviceN [/A /B] /DeviceRGB "
                  "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1 0 0] /N 1 >>]",
               std::string("\xFF\x00\x80\x00", 4));
  // Both palette entries have ink in K alone, which lets the set of painted channels be found from
  // the palette.
  p.doc.stream(2, "/Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 "
                  "/ColorSpace [/Indexed /DeviceCMYK 1 <00000080 000000FF>]",
               std::string("\x00\x01", 2));
  p.doc.stream(3, "/Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray", "\x10");
  p.doc.stream(4, "/Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB", "\x10\x20\x30");
  p.run("/Im1 Do /Im2 Do");
  ASSERT_EQ(p.elements().size(), 2u);
  // DeviceN samples are converted at this stage: the first colorant's 0xFF and 0x80 become red 255
  // and 128, with alpha 255.
  EXPECT_EQ(p.image(0).params.color_space.kind(), 11u);
  EXPECT_EQ(*p.image(0).samples, B({255, 0, 0, 255, 128, 0, 0, 255}));
  // One bit per ink, C in bit 0 to K in bit 3, so 8 stands for K alone.
  EXPECT_EQ(p.image(1).params.painted_channels, 8);

  auto invert = std::make_shared<std::vector<double>>(256);
  for (int i = 0; i < 256; ++i) (*invert)[i] = 1.0 - i / 255.0;
  // Set after the first two paintings, so it affects the elements added from here on.
  p.in->gstate.transfer.single = invert;
  p.run("/Im3 Do /Im4 Do");
  // The gray image keeps its samples under the transfer curve, while the RGB one has its own
  // inverted: 0x10 becomes 0xEF.
  EXPECT_EQ(*p.image(2).samples, B({0x10}));
  EXPECT_EQ(*p.image(3).samples, B({0xEF, 0xDF, 0xCF}));
}

TEST(ImageXObject, DctHeightPatchAndJpegSize) {
  const auto samples = vorn_test::gradient(8, 24, 1);
  // The same file is used under both dictionaries, so the different results come from /Height
  // alone: 24 is more than twice 8 but not more than twice 16.
  const auto tall = vorn_test::make_jpeg(8, 24, 1, samples);  // frame says 24 rows
  Page p;
  // /Height 8: the frame's 24 rows are more than twice that, cut to 8.
  p.doc.stream(1, "/Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                  "/Filter /DCTDecode", str(tall));
  // /Height 16: 24 rows stay, and the element has them.
  p.doc.stream(2, "/Subtype /Image /Width 8 /Height 16 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                  "/Filter /DCTDecode", str(tall));
  p.run("/Im1 Do /Im2 Do");
  ASSERT_EQ(p.elements().size(), 2u);
  EXPECT_EQ(p.image(0).params.height, 8u);
  EXPECT_EQ(p.image(0).samples->size(), 64u);
  // The element reports the rows really decoded, not the 16 of the dictionary; otherwise height
  // and sample count would disagree.
  EXPECT_EQ(p.image(1).params.height, 24u);
  EXPECT_EQ(p.image(1).samples->size(), 192u);
}

TEST(ImageXObject, JpxAlpha) {
  Bytes rgba;
  // Alpha rises from 0 to 255 in steps of 85 while the colour stays the same, so any change in the
  // colour bytes comes from alpha.
  for (int i = 0; i < 4; ++i) rgba.insert(rgba.end(), {200, 100, 50, static_cast<std::uint8_t>(i * 85)});
  const auto cs = vorn_test::make_j2k(2, 2, 4, rgba);
  const auto jp2 = vorn_test::make_jp2(2, 2, 4, 8, cs, {}, 3);
  Page p;
  // The same file three ways: with a colour space and SMaskInData 1 the alpha becomes a soft mask,
  // with 0 it is dropped, and without a colour space it stays in the samples as RGBA.
  p.doc.stream(1, "/Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /SMaskInData 1 /Filter /JPXDecode",
               str(jp2));
  p.doc.stream(2, "/Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /SMaskInData 0 /Filter /JPXDecode",
               str(jp2));
  p.doc.stream(3, "/Subtype /Image /Width 2 /Height 2 /SMaskInData 1 /Filter /JPXDecode", str(jp2));
  p.run("/Im1 Do /Im2 Do /Im3 Do");
  ASSERT_EQ(p.elements().size(), 3u);
  const auto& sm = soft(p, 0);
  EXPECT_EQ(*sm.mask.elements[0].get_if<DisplayElement::Image>()->samples, B({0, 85, 170, 255}));
  // Four pixels of three bytes: the alpha has been taken out of the colour data.
  EXPECT_EQ(sm.content.elements[0].get_if<DisplayElement::Image>()->samples->size(), 12u);
  EXPECT_EQ(p.image(1).samples->size(), 12u);
  const auto& premul = p.image(2);
  EXPECT_EQ(premul.params.color_space.kind(), 11u);
  EXPECT_EQ(B({(*premul.samples)[0], (*premul.samples)[1], (*premul.samples)[2], (*premul.samples)[3]}),
            B({0, 0, 0, 0}));
  // The second pixel has alpha 85, so red is 200 * 85 / 255, about 66.7. Adding 127 before the
  // integer division rounds it to 67.
  EXPECT_EQ((*premul.samples)[4], (200 * 85 + 127) / 255);
}

// ---- inline images ----

TEST(InlineImage, EndOfDataRules) {
  // Unfiltered data is measured from width, height and depth, not searched for EI, which is why
  // samples may hold those letters. One white space after ID is skipped, with CR LF taken as one,
  // and a TAB is not skipped. Filtered data has no length known beforehand and ends at its own
  // marker or before EI.
  struct Case {
    const char* name;
    std::string content;
    Bytes want;
  };
  const Case cases[] = {
      {"white space around the data", "BI /W 2 /H 2 /CS /G /BPC 8 ID abcd EI", B({'a', 'b', 'c', 'd'})},
      {"EI right after the data", "BI /W 2 /H 2 /CS /G /BPC 8 ID abcdEI", B({'a', 'b', 'c', 'd'})},
      {"E, I and a space inside the data", "BI /W 2 /H 2 /CS /G /BPC 8 ID E I EI", B({'E', ' ', 'I', ' '})},
      {"data holding EI", "BI /W 4 /H 1 /CS /G /BPC 8 ID EI x EI", B({'E', 'I', ' ', 'x'})},
      {"CR LF after ID", "BI /W 2 /H 1 /CS /G ID\r\nab EI", B({'a', 'b'})},
      {"TAB after ID is data", "BI /W 2 /H 1 /CS /G ID\tb EI", B({'\t', 'b'})},
      {"first of two keys", "BI /W 2 /W 5 /H 1 /CS /G ID ab EI", B({'a', 'b'})},
      {"ASCII85 to ~> and a newline",
       "BI /W 2 /H 1 /CS /G /F /A85 ID 9jqo^~>\nEI", B({'M', 'a', 'n', ' '})},
      {"filtered data ends at white space before EI",
       "BI /W 2 /H 1 /CS /G /F /AHx ID 4142> EI", B({'A', 'B'})},
      {"unknown colour space name is gray", "BI /W 2 /H 1 /CS /Nope ID ab EI", B({'a', 'b'})},
      {"1-bit expanded", "BI /W 3 /H 1 /CS /G /BPC 1 ID \xA0 EI", B({255, 0, 255})},
      {"Decode applies", "BI /W 2 /H 1 /CS /G /D [1 0] ID \x01\xFE EI", B({254, 1})},
  };
  for (const auto& c : cases) {
    Page p;
    // The fill after EI checks that reading resumes at the right place: if the data ended too
    // early or too late, it would be lost or misread.
    p.run(c.content + " 0 0 10 10 re f");
    ASSERT_EQ(p.elements().size(), 2u) << c.name;
    EXPECT_EQ(*p.image().samples, c.want) << c.name;
    EXPECT_EQ(p.image().params.color_space.kind(), 0u) << c.name;
    EXPECT_EQ(p.elements()[1].kind(), DisplayElement::kFill) << c.name;
  }
}

TEST(InlineImage, OddStreams) {
  {
    Page p;  // at the very end without EI: the data runs to two bytes before the end
    p.run("BI /W 2 /H 2 /CS /G /F /AHx ID 414243");
    ASSERT_EQ(p.elements().size(), 1u);
    // Two bytes short of the end leaves 4142 of 414243, which decodes to A and B.
    EXPECT_EQ(*p.image().samples, B({'A', 'B'}));
  }
  {
    Page p;  // the stream ends before ID: nothing, and no error
    p.run("0 0 1 1 re f BI /W 2 /H 2");
    // The one element is the fill before BI.
    EXPECT_EQ(p.elements().size(), 1u);
  }
  {
    Page p;  // ID where a value is expected: null, and the data bytes (and all
             // that follows) read as tokens of the dictionary
    p.run("BI /W 1 /H 1 /CS ID a EI 0 0 1 1 re f");
    // The fill at the end is swallowed along with the rest, so the list stays empty.
    EXPECT_TRUE(p.elements().empty());
  }
  {
    Page p;  // inside a text object culled by skip_text: still painted
    p.run("");
    p.in->skip_text = true;
    p.run("BI /W 1 /H 1 /CS /G ID a EI");
    EXPECT_EQ(p.elements().size(), 1u);
  }
  {
    Page p;  // a broken array in the dictionary ends the stream with its error
    p.run("");
    // Goes round run(), which would report the expected error as a failure.
    EXPECT_FALSE(p.in->interpret_stream(bytes_of("BI /D [1 (abc ID a EI 0 0 1 1 re f")).has_value());
  }
}

TEST(InlineImage, StencilsAndSpaces) {
  Page p;
  // An inline image may name a colour space from the page's resources instead of one of the short
  // built-in names.
  p.resources = "<< /ColorSpace << /CS0 [/Indexed /DeviceRGB 1 <FF000000FF00>] >> >>";
  // A hex escape in C++ takes in all the hex digits that follow, so the space before EI is also
  // what keeps the E out of \x0F and \x40.
  p.run("0 1 0 rg BI /IM true /W 8 /H 1 /D [1 0] ID \x0F EI BI /W 2 /H 1 /CS /CS0 /BPC 1 ID \x40 EI");
  ASSERT_EQ(p.elements().size(), 2u);
  const auto& st = std::get<ImageColorSpace::StencilMask>(p.image(0).params.color_space.v);
  EXPECT_TRUE(st.polarity);
  EXPECT_EQ(st.color.rgb, (vorn_graphics::Rgb{0, 1, 0}));
  EXPECT_EQ(*p.image(0).samples, B({0x0F}));
  EXPECT_EQ(p.image(1).params.color_space.kind(), 4u);
  // 0x40 begins with the bits 0, 1. Stretching them to 0 and 255 would point far outside the
  // two-entry palette.
  EXPECT_EQ(*p.image(1).samples, B({0, 1}));  // palette indices, unscaled

  // Under a tiling pattern the stencil paints the pattern, as XObject stencils do.
  auto tiling = std::make_shared<TilingPattern>();
  p.in->gstate.fill_pattern = tiling;
  p.run("BI /IM true /W 8 /H 1 ID \x0F EI");
  // The list goes on growing across runs, so the new stencil is the third element.
  ASSERT_EQ(p.elements().size(), 3u);
  // The tiling's cell is empty, yet the pattern fill is still recorded under the stencil's mask.
  EXPECT_EQ(soft(p, 2).content.elements[0].kind(), DisplayElement::kPatternFill);
}

}  // namespace
}  // namespace image_xobject_test
