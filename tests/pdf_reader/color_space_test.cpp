// PDF colour spaces: every family from names, arrays and resources, the
// recursion limit however a space is reached, the per-entry cache, colour conversion
// with and without a colour-management cache, painted channels, alternate
// components to bytes, and image colour spaces with their tint tables.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "graphics/icc.h"
#include "graphics/icc_test_profiles.h"
#include "graphics/paint_records.h"
#include "pdf_reader/color_space.h"
#include "pdf_reader/test_doc.h"

namespace {

using namespace vorn_pdf_reader;
using vorn_graphics::DeviceColor;
using vorn_graphics::IccCache;
using vorn_graphics::ImageColorSpace;
using vorn_test::TestDoc;
using RCS = ResolvedColorSpace;
namespace cs = color_space;

// Positions of the families in the resolved variant, as family() reports them. They are a
// different numbering from kind() on image colour spaces: CalRGB is 8 here but 5 there, and
// CalGray is 7 here but 6 there, so the two must not be mixed.
constexpr std::size_t kGray = 0, kRgb = 1, kCmyk = 2, kIcc = 3, kIndexed = 4, kSeparation = 5, kDeviceN = 6,
                      kCalGray = 7, kCalRgb = 8, kLab = 9, kPattern = 10;

// Profiles are binary and TestDoc::stream takes text, so the bytes are copied by range, which
// keeps zero bytes that a C-string constructor would stop at.
std::string profile_text(const std::vector<std::uint8_t>& p) { return std::string(p.begin(), p.end()); }

// Starts at depth 0, so a test gets the full nesting allowance and the counts of 16 in the
// recursion tests are measured from the outermost space.
PdfResult<RCS> resolve(TestDoc& d, const PdfObj& obj) { return cs::resolve_color_space_obj_depth(obj, d.resolver(), 0); }
PdfResult<RCS> resolve(TestDoc& d, std::string_view text) { return resolve(d, TestDoc::parse(text)); }

// Unwraps a result that should be good. A failure is recorded with its message but does not end
// the test; a default space is returned instead, and a later std::get for a family it does not
// hold throws rather than reading wrong data.
RCS must(PdfResult<RCS> r) {
  EXPECT_TRUE(r) << (r ? "" : r.error().message());
  return r ? std::move(*r) : RCS{};
}

// Gives both outcomes as one string, so a case that should fail but resolves shows up as
// "resolved" against the wanted message, and error() is not called on a good result.
std::string failure(const PdfResult<RCS>& r) { return r ? "resolved" : r.error().message(); }

// The ASSERT guards the dereference and leaves this helper alone, not the calling test. Channels
// are compared with a tolerance because mixing such as 1 - (1 - 0.3) does not give back 0.3 to the
// last bit.
void expect_cmyk(const std::optional<vorn_graphics::Cmyk>& got, const vorn_graphics::Cmyk& want) {
  ASSERT_TRUE(got);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR((*got)[i], want[i], 1e-12) << "channel " << i;
}

// The default tolerance covers rounding in sums such as 1 - 0.8. Colours that went through an ICC
// transform need a wider eps from the caller.
void expect_rgb(const DeviceColor& c, double r, double g, double b, double eps = 1e-9) {
  EXPECT_NEAR(c.rgb[0], r, eps);
  EXPECT_NEAR(c.rgb[1], g, eps);
  EXPECT_NEAR(c.rgb[2], b, eps);
}

// Short form for the conversion under test. Components are taken by value so a call can pass a
// braced list, and leaving out the cache selects the path without colour management.
DeviceColor convert(const RCS& s, std::vector<double> comps, IccCache* icc = nullptr, std::uint8_t intent = 0) {
  return cs::components_to_device_color_icc_with_intent(s, comps, icc, intent);
}

// ---------------------------------------------------------------------------
// Resolution

TEST(PdfColorSpace, NamesAndArrays) {
  TestDoc d;
  // A bare name behind a reference, used both as a whole space (3 0 R) and as the first element of
  // an array ([3 0 R]).
  d.object(3, "/DeviceCMYK");
  // The short names G, RGB and CMYK count as device spaces when they stand alone. Extra array
  // elements after a device family, as in [/DeviceRGB 1 2], are ignored.
  const struct {
    const char* obj;
    std::size_t family;
  } ok[] = {
      {"/G", kGray},          {"/DeviceGray", kGray}, {"/RGB", kRgb},
      {"/DeviceRGB", kRgb},   {"/CMYK", kCmyk},       {"/DeviceCMYK", kCmyk},
      {"/Pattern", kPattern}, {"3 0 R", kCmyk},       {"[/Pattern /DeviceRGB]", kPattern},
      {"[/DeviceRGB 1 2]", kRgb}, {"[/DeviceGray]", kGray}, {"[3 0 R]", kCmyk},
  };
  // [3 0 R]: the family name is dereferenced, /DeviceCMYK as an array family.
  for (const auto& c : ok) EXPECT_EQ(must(resolve(d, c.obj)).family(), c.family) << c.obj;
  // The short device names are refused as array families, although they are accepted as bare
  // names. The messages tell the cases apart: a bare name is "unknown", an array family is
  // "unsupported", and an object of the wrong shape is printed back.
  const struct {
    const char* obj;
    const char* message;
  } bad[] = {
      {"/Foo", "unknown color space name: /Foo"},
      {"[/RGB]", "unsupported color space: /RGB"},
      {"[/G]", "unsupported color space: /G"},
      {"[/Bogus 1]", "unsupported color space: /Bogus"},
      {"[]", "cannot resolve color space from: []"},
      {"7", "cannot resolve color space from: 7"},
      {"[5 /DeviceRGB]", "color space array[0] is not a name"},
      {"9 0 R", "object 9 0 not found"},
  };
  for (const auto& c : bad) EXPECT_EQ(failure(resolve(d, c.obj)), c.message) << c.obj;
  // /I is accepted for Indexed, and the base /RGB is resolved as a bare name, so its short form
  // works inside the array. The six lookup bytes are two RGB entries, for indexes 0 and hival 1.
  const RCS ix = must(resolve(d, "[/I /RGB 1 (abcdef)]"));
  const auto& i = std::get<RCS::Indexed>(ix.v);
  EXPECT_EQ(i.base->family(), kRgb);
  EXPECT_EQ(i.hival, 1);
  EXPECT_EQ(std::string(i.lookup.begin(), i.lookup.end()), "abcdef");
}

TEST(PdfColorSpace, CieFamilies) {
  TestDoc d;
  d.object(2, "[0.5 1 0.5]");
  // An empty dictionary, no dictionary and a number in its place give the same defaults. With no
  // gamma the decode tables are absent, which stands for identity.
  for (const char* text : {"[/CalRGB << >>]", "[/CalRGB]", "[/CalRGB 5]"}) {
    const auto p = std::get<RCS::CalRGB>(must(resolve(d, text)).v).params;
    EXPECT_FALSE(p.decode_abc) << text;
    EXPECT_FALSE(p.decode_lmn);
    EXPECT_EQ(p.matrix_abc, (std::array<double, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(p.white_point, (std::array<double, 3>{0.9505, 1.0, 1.089}));
    // The upper limit for the first component is 1 although the default white point has 0.9505
    // there, while the third rises to 1.089 with the white point.
    EXPECT_EQ(p.range_lmn, (std::array<double, 6>{0, 1, 0, 1, 0, 1.089}));
    EXPECT_EQ(p.range_abc, (std::array<double, 6>{0, 1, 0, 1, 0, 1}));
  }
  // A gamma 0.0000005 away from 1 counts as 1, so no tables are built for it.
  EXPECT_FALSE(std::get<RCS::CalRGB>(must(resolve(d, "[/CalRGB << /Gamma [1 1 1.0000005] >>]")).v).params.decode_abc);
  // One gamma other than 1 is enough to build tables for the three channels. The tenth matrix
  // number is dropped.
  const auto g = std::get<RCS::CalRGB>(must(resolve(d, "[/CalRGB << /Gamma [1 1 2.2] /Matrix [1 2 3 4 5 6 7 8 9 10] >>]")).v)
                     .params;
  ASSERT_TRUE(g.decode_abc);
  EXPECT_EQ((*g.decode_abc)[0].size(), 256u);
  // Entry i of a table holds (i / 255) raised to the channel's gamma: the first channel has gamma
  // 1 and keeps 128 / 255, the third is raised to 2.2.
  EXPECT_DOUBLE_EQ((*g.decode_abc)[0][128], 128 / 255.0);
  EXPECT_DOUBLE_EQ((*g.decode_abc)[2][128], std::pow(128 / 255.0, 2.2));
  EXPECT_EQ(g.matrix_abc, (std::array<double, 9>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // A short white point, or one by reference, is the default.
  for (const char* text : {"[/CalGray << /WhitePoint [0.9 1] >>]", "[/CalGray << /WhitePoint 2 0 R >>]"})
    EXPECT_EQ(std::get<RCS::CalGray>(must(resolve(d, text)).v).params.white_point,
              (std::array<double, 3>{0.9505, 1.0, 1.089}));
  // An integer gamma works as well as a real one. Entry 51 is 51 / 255 = 0.2, squared 0.04. The
  // white point also serves as the matrix that spreads the single decoded value over three
  // components.
  const auto gray =
      std::get<RCS::CalGray>(must(resolve(d, "[/CalGray << /Gamma 2 /WhitePoint [0.9642 1 0.8249] >>]")).v).params;
  ASSERT_TRUE(gray.decode_a);
  EXPECT_DOUBLE_EQ((*gray.decode_a)[51], 0.04);
  EXPECT_EQ(gray.matrix_a, (std::array<double, 3>{0.9642, 1, 0.8249}));
  EXPECT_EQ(gray.range_lmn, (std::array<double, 6>{0, 1, 0, 1, 0, 1}));
  // A gamma that is not a number is ignored and the space still resolves, without a table.
  EXPECT_FALSE(std::get<RCS::CalGray>(must(resolve(d, "[/CalGray << /Gamma /Two >>]")).v).params.decode_a);
  EXPECT_EQ(std::get<RCS::Lab>(must(resolve(d, "[/Lab << >>]")).v).range, (std::array<double, 4>{-100, 100, -100, 100}));
  // Range needs at least four numbers: a fifth is dropped here, while the three-number array below
  // is ignored as a whole and the default of -100 to 100 stays.
  const auto lab = std::get<RCS::Lab>(must(resolve(d, "[/Lab << /Range [-50 50 -60 60 9] /WhitePoint [1 2 3] >>]")).v);
  EXPECT_EQ(lab.range, (std::array<double, 4>{-50, 50, -60, 60}));
  EXPECT_EQ(lab.white_point, (std::array<double, 3>{1, 2, 3}));
  EXPECT_EQ(std::get<RCS::Lab>(must(resolve(d, "[/Lab << /Range [1 2 3] >>]")).v).range,
            (std::array<double, 4>{-100, 100, -100, 100}));
}

TEST(PdfColorSpace, IccBased) {
  // In an ICC header the data colour space is the four bytes at offset 16, so sixteen filler bytes
  // and "Lab " are just enough for a profile to be recognised as Lab.
  const std::string lab_head = std::string(16, 'x') + "Lab ";
  TestDoc d;
  d.stream(1, "/N 3", lab_head + "rest of the profile");
  d.stream(2, "/N 3", std::string(16, 'x') + "Lab");  // 19 bytes
  // The filter fails on this data. The space must still resolve, but with neither profile nor
  // hash, which later sends conversion to the fallbacks.
  d.stream(3, "/N 3 /Filter /FlateDecode", "not deflate at all");
  // A real number is not accepted as the component count, even when its value is whole; the error
  // is the same as for a missing /N.
  d.stream(4, "/N 3.0", "abc");
  d.stream(5, "/N 4 /Alternate /DeviceCMYK", "abc");
  d.stream(6, "/N 4 /Alternate /Nonsense", "abc");
  d.stream(7, "/N 1 /Alternate [/ICCBased 7 0 R]", "abc");
  // With no /Alternate in the dictionary, the Lab signature in the profile supplies one, with the
  // range -128 to 127 rather than the -100 to 100 that a plain /Lab array gets by default.
  const auto a = std::get<RCS::IccBased>(must(resolve(d, "[/ICCBased 1 0 R]")).v);
  ASSERT_TRUE(a.alternate);
  const auto& alt = std::get<RCS::Lab>((**a.alternate).v);
  EXPECT_EQ(alt.range, (std::array<double, 4>{-128, 127, -128, 127}));
  EXPECT_EQ(a.n, 3u);
  ASSERT_TRUE(a.profile && a.profile_hash);
  // The stored hash must be the one IccCache computes, since it is the key under which the profile
  // is later looked up.
  EXPECT_EQ(*a.profile_hash, IccCache::hash_profile(*a.profile));
  // One byte short of a full signature: the profile is not read past its end and no alternate is
  // made up.
  EXPECT_FALSE(std::get<RCS::IccBased>(must(resolve(d, "[/ICCBased 2 0 R]")).v).alternate);
  const auto undecodable = std::get<RCS::IccBased>(must(resolve(d, "[/ICCBased 3 0 R]")).v);
  EXPECT_FALSE(undecodable.profile);
  EXPECT_FALSE(undecodable.profile_hash);
  EXPECT_EQ(failure(resolve(d, "[/ICCBased 4 0 R]")), "ICCBased missing /N");
  EXPECT_EQ(failure(resolve(d, "[/ICCBased]")), "ICCBased missing stream ref");
  EXPECT_EQ(failure(resolve(d, "[/ICCBased 5]")), "ICCBased stream is not a dict/stream");
  EXPECT_EQ((**std::get<RCS::IccBased>(must(resolve(d, "[/ICCBased 5 0 R]")).v).alternate).family(), kCmyk);
  // An alternate that cannot be resolved is dropped and the ICC space itself stays good. This is
  // also what ends the self-referring chain below.
  EXPECT_FALSE(std::get<RCS::IccBased>(must(resolve(d, "[/ICCBased 6 0 R]")).v).alternate);
  // An alternate that is the space itself: the chain stops at the depth
  // limit, with no alternate at the bottom.
  const RCS self = must(resolve(d, "[/ICCBased 7 0 R]"));
  // Walks the alternates from the outside in, counting spaces. The attempt at depth 16 fails, so
  // the space at depth 15 is left without an alternate and the pointer becomes null.
  int levels = 0;
  for (const RCS* s = &self; s; ++levels) {
    const auto* icc = std::get_if<RCS::IccBased>(&s->v);
    ASSERT_TRUE(icc);
    s = icc->alternate ? icc->alternate->get() : nullptr;
  }
  EXPECT_EQ(levels, 16);  // depths 0 to 15
}

TEST(PdfColorSpace, IndexedSeparationDeviceN) {
  TestDoc d;
  d.stream(1, "", "\x01\x02\x03");
  d.object(2, "[/Cyan 5 /Magenta]");
  d.object(3, "<< /FunctionType 2 /Domain [0 1] /N 1 /C0 [0] /C1 [1] >>");
  // Neither hival nor the table is adjusted on resolving: 300 is stored although a byte index
  // stops at 255, and three bytes stay three although 301 entries are announced. Conversion deals
  // with the missing ones.
  const auto ix = std::get<RCS::Indexed>(must(resolve(d, "[/Indexed /DeviceGray 300 1 0 R]")).v);
  EXPECT_EQ(ix.hival, 300);
  EXPECT_EQ(ix.lookup, (std::vector<std::uint8_t>{1, 2, 3}));
  // A null lookup is an empty table, unlike the number 5 in the list below, which is an error.
  EXPECT_TRUE(std::get<RCS::Indexed>(must(resolve(d, "[/Indexed /DeviceGray 1 null]")).v).lookup.empty());
  // The argument counts in these messages leave out the family name, so [/Indexed /DeviceGray 1]
  // has two of its three. A base that fails makes the Indexed space fail with the base's own
  // message.
  const struct {
    const char* obj;
    const char* message;
  } bad[] = {
      {"[/Indexed /DeviceGray 1]", "Indexed color space needs 3 args"},
      {"[/Indexed /DeviceGray 1.0 (ab)]", "Indexed hival not int"},
      {"[/Indexed /DeviceGray 1 5]", "Indexed lookup not string or stream"},
      {"[/Indexed /Nope 1 (ab)]", "unknown color space name: /Nope"},
      {"[/Separation /Spot]", "Separation needs at least 2 args"},
      {"[/Separation (Spot) /DeviceGray]", "Separation name not a name"},
      {"[/DeviceN [/A]]", "DeviceN needs at least 2 args"},
      {"[/DeviceN /A /DeviceGray]", "DeviceN names not an array"},
  };
  for (const auto& c : bad) EXPECT_EQ(failure(resolve(d, c.obj)), c.message) << c.obj;
  // Unlike an Indexed base, an alternate that fails does not fail the space: /Unknown is replaced
  // by DeviceGray, and the name and tint transform are kept.
  const auto sep = std::get<RCS::Separation>(must(resolve(d, "[/Separation /Spot /Unknown 3 0 R]")).v);
  EXPECT_EQ(sep.name, "Spot");
  EXPECT_EQ(sep.alternate->family(), kGray);
  EXPECT_TRUE(sep.tint_transform);
  // A missing tint transform and one that is not a function both leave the member empty;
  // conversion then works from the tint itself.
  EXPECT_FALSE(std::get<RCS::Separation>(must(resolve(d, "[/Separation /Spot /DeviceCMYK]")).v).tint_transform);
  EXPECT_FALSE(std::get<RCS::Separation>(must(resolve(d, "[/Separation /Spot /DeviceCMYK 5]")).v).tint_transform);
  // The number between the names is skipped, and the component count follows the names that were
  // kept, so it is 2 and not 3. The attributes dictionary at the end does not disturb resolving.
  const auto dn = std::get<RCS::DeviceN>(must(resolve(d, "[/DeviceN 2 0 R /DeviceCMYK 3 0 R << >>]")).v);
  EXPECT_EQ(dn.names, (std::vector<std::string>{"Cyan", "Magenta"}));
  EXPECT_EQ(dn.alternate->family(), kCmyk);
  EXPECT_EQ(RCS(dn).num_components(), 2u);
}

TEST(PdfColorSpace, RecursionLimitHoweverReached) {
  // Wraps DeviceRGB in n Indexed spaces, which puts DeviceRGB at depth n. So nest(15) reaches
  // depth 15 and resolves, and nest(16) goes one too deep.
  auto nest = [](int n) {
    std::string s = "/DeviceRGB";
    for (int i = 0; i < n; ++i) s = "[/Indexed " + s + " 0 <>]";
    return s;
  };
  TestDoc d;
  // Three objects that contain themselves. Without the limit, resolving them would not end. They
  // differ in what a failure at the bottom does: Indexed passes it up, Separation and DeviceN
  // replace it.
  d.object(1, "[/Indexed 1 0 R 0 <>]");
  d.object(2, "[/Separation /S 2 0 R]");
  d.object(3, "[/DeviceN [/A] [/Indexed 3 0 R 0 <>]]");
  EXPECT_EQ(failure(resolve(d, nest(15))), "resolved");
  EXPECT_EQ(failure(resolve(d, nest(16))), "color space recursion limit exceeded");
  EXPECT_EQ(failure(resolve(d, "1 0 R")), "color space recursion limit exceeded");
  // Spot alternates that fail become DeviceGray, so these resolve, bounded.
  const RCS sep = must(resolve(d, "2 0 R"));
  // Separations stand at depths 0 to 15 and the failed attempt at depth 16 has become DeviceGray,
  // where get_if returns null and the loop ends.
  int levels = 0;
  for (const RCS* s = &sep; const auto* p = std::get_if<RCS::Separation>(&s->v); ++levels) s = p->alternate.get();
  EXPECT_EQ(levels, 16);
  // DeviceN and Indexed take turns here. The failure at the limit passes up through the Indexed
  // space at depth 15 and is replaced in the DeviceN at depth 14, so the outermost space still
  // resolves.
  EXPECT_EQ(must(resolve(d, "3 0 R")).family(), kDeviceN);
  // Through the resources the limit is the same.
  PdfDict res;
  // Looking up the name must not use up a level: an entry with 15 wrappers resolves here just as
  // it does directly.
  res.insert("ColorSpace", TestDoc::parse("<< /Deep " + nest(16) + " /Ok " + nest(15) + " >>"));
  EXPECT_EQ(failure(cs::resolve_color_space(ColorSpaceRef::named("Deep"), res, d.resolver())),
            "color space recursion limit exceeded");
  EXPECT_EQ(failure(cs::resolve_color_space(ColorSpaceRef::named("Ok"), res, d.resolver())), "resolved");
}

TEST(PdfColorSpace, FromResources) {
  TestDoc d;
  // The entry named RGB is DeviceGray on purpose: if the resources were consulted for a built-in
  // name, the test would see gray instead of RGB.
  d.object(1, "<< /Spot [/Separation /Spot /DeviceCMYK] /RGB /DeviceGray >>");
  d.object(2, "[/CalRGB << >>]");
  PdfDict direct, by_ref, wrong;
  // CS0 appears twice, first as CalRGB by reference and then as Lab, so the family found tells
  // which entry was used.
  direct.insert("ColorSpace", TestDoc::parse("<< /CS0 2 0 R /CS1 /DeviceCMYK /CS0 [/Lab] >>"));
  by_ref.insert("ColorSpace", TestDoc::parse("1 0 R"));
  // An array where a dictionary belongs. Device kinds and built-in names resolve in spite of it,
  // and for other names it counts as holding no entry rather than giving an error of its own.
  wrong.insert("ColorSpace", TestDoc::parse("[/CS0]"));
  const auto& r = d.resolver();
  using K = ColorSpaceRef::Kind;
  EXPECT_EQ(cs::resolve_color_space({K::DeviceGray, ""}, wrong, r)->family(), kGray);
  EXPECT_EQ(cs::resolve_color_space({K::DeviceRGB, ""}, wrong, r)->family(), kRgb);
  EXPECT_EQ(cs::resolve_color_space({K::DeviceCMYK, ""}, wrong, r)->family(), kCmyk);
  // The last entry with the key; built-in names never consult the resources.
  EXPECT_EQ(cs::resolve_color_space(ColorSpaceRef::named("CS0"), direct, r)->family(), kLab);
  EXPECT_EQ(cs::resolve_color_space(ColorSpaceRef::named("CS1"), direct, r)->family(), kCmyk);
  EXPECT_EQ(cs::resolve_color_space(ColorSpaceRef::named("Spot"), by_ref, r)->family(), kSeparation);
  EXPECT_EQ(cs::resolve_color_space(ColorSpaceRef::named("RGB"), by_ref, r)->family(), kRgb);
  EXPECT_EQ(cs::resolve_color_space(ColorSpaceRef::named("Pattern"), wrong, r)->family(), kPattern);
  for (const PdfDict* res : {&direct, &wrong})
    EXPECT_EQ(failure(cs::resolve_color_space(ColorSpaceRef::named("Nope"), *res, r)),
              "color space /Nope not found in resources");
  // The byte FF is not valid UTF-8, so the message carries the replacement character, EF BF BD, in
  // its place.
  EXPECT_EQ(failure(cs::resolve_color_space(ColorSpaceRef::named("\xFF"), wrong, r)),
            "color space /\xEF\xBF\xBD not found in resources");
}

TEST(PdfColorSpace, CacheKeepsOneResolutionPerEntry) {
  TestDoc d;
  d.object(1, "[/Separation /Spot /DeviceCMYK 2 0 R]");
  d.object(2, "<< /FunctionType 2 /Domain [0 1] /N 1 /C0 [0 0 0 0] /C1 [1 0 0 0] >>");
  PdfDict res, other;
  // A and B refer to the same object under two names, while C and Bad are written directly in the
  // dictionary. The cache has to tell both sorts apart.
  res.insert("ColorSpace", TestDoc::parse("<< /A 1 0 R /B 1 0 R /C [/Indexed /DeviceRGB 0 <FF0000>] /Bad [/Bogus] >>"));
  other.insert("ColorSpace", TestDoc::parse("<< /A [/Indexed /DeviceRGB 0 <00FF00>] >>"));
  ColorSpaceCache cache;
  const auto& r = d.resolver();
  auto a = cache.resolve(ColorSpaceRef::named("A"), res, r);
  auto b = cache.resolve(ColorSpaceRef::named("B"), res, r);
  auto a2 = cache.resolve(ColorSpaceRef::named("A"), res, r);
  ASSERT_TRUE(a && b && a2);
  // Compares addresses, not values: two equal but separately resolved spaces would not pass. The
  // key follows the object referred to, not the resource name, which is why three calls leave one
  // entry.
  EXPECT_EQ(a->get(), b->get());  // one object, one resolution
  EXPECT_EQ(a->get(), a2->get());
  EXPECT_EQ(cache.size(), 1u);
  // Same name, other resources: another entry with its own result.
  auto c1 = cache.resolve(ColorSpaceRef::named("C"), res, r);
  // A key made from the name alone would return the Separation cached above. Here the second byte
  // of the green palette shows that the other dictionary was read.
  auto c2 = cache.resolve(ColorSpaceRef::named("A"), other, r);
  ASSERT_TRUE(c1 && c2);
  EXPECT_EQ(std::get<RCS::Indexed>((*c1)->v).lookup[0], 0xFF);
  EXPECT_EQ(std::get<RCS::Indexed>((*c2)->v).lookup[1], 0xFF);
  EXPECT_EQ(cache.size(), 3u);
  // Failures are kept too and give the same message.
  EXPECT_EQ(cache.resolve(ColorSpaceRef::named("Bad"), res, r).error().message(), "unsupported color space: /Bogus");
  EXPECT_EQ(cache.resolve(ColorSpaceRef::named("Bad"), res, r).error().message(), "unsupported color space: /Bogus");
  // Two lookups of Bad add one entry, to the three for object 1, C and the other dictionary's A.
  EXPECT_EQ(cache.size(), 4u);
  EXPECT_EQ(cache.resolve(ColorSpaceRef::named("Gone"), res, r).error().message(),
            "color space /Gone not found in resources");
  EXPECT_EQ((*cache.resolve({ColorSpaceRef::Kind::DeviceCMYK, ""}, res, r))->family(), kCmyk);
  // The cached space converts as a fresh one.
  const RCS fresh = must(cs::resolve_color_space(ColorSpaceRef::named("A"), res, r));
  // Exact equality on purpose: caching may save work but must not change the colour.
  EXPECT_EQ(convert(**a, {0.4}), convert(fresh, {0.4}));
  // Direct palettes whose bytes read as the same lossy text (three
  // replacement characters each) are two entries with their own colours.
  PdfDict palettes;
  palettes.insert("ColorSpace",
                  TestDoc::parse("<< /P [/Indexed /DeviceRGB 0 <FF8080>] /Q [/Indexed /DeviceRGB 0 <8080FF>] >>"));
  // Taken here because the lookups of Gone and of the device kind above are not pinned down as to
  // whether they add entries; the check below is on the difference.
  const std::size_t before = cache.size();
  auto p = cache.resolve(ColorSpaceRef::named("P"), palettes, r);
  auto q = cache.resolve(ColorSpaceRef::named("Q"), palettes, r);
  ASSERT_TRUE(p && q);
  EXPECT_EQ(std::get<RCS::Indexed>((*p)->v).lookup[0], 0xFF);
  EXPECT_EQ(std::get<RCS::Indexed>((*q)->v).lookup[0], 0x80);
  EXPECT_EQ(std::get<RCS::Indexed>((*q)->v).lookup[2], 0xFF);
  EXPECT_EQ(cache.size(), before + 2);
}

// ---------------------------------------------------------------------------
// Conversion

TEST(PdfColorConvert, DeviceAndIndexed) {
  TestDoc d;
  IccCache icc;
  // The cast gives both list elements the same type, without which the loop's list cannot be
  // deduced. These families use no ICC profile, so the results must not depend on the cache.
  for (IccCache* c : {static_cast<IccCache*>(nullptr), &icc}) {
    SCOPED_TRACE(c ? "with cache" : "without cache");
    // Gray is passed on unclamped, so 1.5 stays 1.5 in the three channels; whoever needs the range
    // 0 to 1 has to clamp later.
    const DeviceColor g = convert(RCS{RCS::DeviceGray{}}, {1.5}, c);
    expect_rgb(g, 1.5, 1.5, 1.5);
    EXPECT_FALSE(g.cmyk);
    // A missing component counts as 0 and is not read past the end of the list.
    expect_rgb(convert(RCS{RCS::DeviceRGB{}}, {0.1, 0.2}, c), 0.1, 0.2, 0);
    // The plain formula is 1 - min(1, ink + black): 0.5 + 0.7 is over 1 and gives 0, and the other
    // two give 1 - 0.7 = 0.3. The inks themselves are carried along unchanged.
    const DeviceColor k = convert(RCS{RCS::DeviceCMYK{}}, {0.5, 0, 0, 0.7}, c);
    expect_rgb(k, 0, 0.3, 0.3);
    EXPECT_EQ(k.cmyk, (vorn_graphics::Cmyk{0.5, 0, 0, 0.7}));
    EXPECT_FALSE(k.reserved_cmyk);
    const RCS ix = must(resolve(d, "[/Indexed /DeviceRGB 3 <000000 111111 222222 333333>]"));
    // The index is rounded, not cut off: 2.5 goes to entry 3 and 2.4 to entry 2. Negative values
    // and NaN go to entry 0, so NaN is not cast to an integer.
    expect_rgb(convert(ix, {2.5}, c), 0x33 / 255.0, 0x33 / 255.0, 0x33 / 255.0);
    expect_rgb(convert(ix, {2.4}, c), 0x22 / 255.0, 0x22 / 255.0, 0x22 / 255.0);
    expect_rgb(convert(ix, {-1}, c), 0, 0, 0);
    expect_rgb(convert(ix, {NAN}, c), 0, 0, 0);
    // The table has three entries but hival is 1, so index 7 stops at entry 1 and not at the last
    // one stored.
    const RCS low = must(resolve(d, "[/Indexed /DeviceRGB 1 <102030 405060 708090>]"));
    expect_rgb(convert(low, {7}, c), 0x40 / 255.0, 0x50 / 255.0, 0x60 / 255.0);
    // Five bytes are one full entry and two thirds of another. Entry 1 gets 0 for its missing
    // blue, and index 4, within hival but past the data, is black.
    const RCS shortt = must(resolve(d, "[/Indexed /DeviceRGB 5 <102030 4050>]"));
    expect_rgb(convert(shortt, {1}, c), 0x40 / 255.0, 0x50 / 255.0, 0);
    expect_rgb(convert(shortt, {4}, c), 0, 0, 0);
    // The native CMYK comes through the palette: byte FF is 255 / 255 = 1 in cyan.
    const DeviceColor ik = convert(must(resolve(d, "[/Indexed /DeviceCMYK 0 <FF000000>]")), {0}, c);
    EXPECT_EQ(ik.cmyk, (vorn_graphics::Cmyk{1, 0, 0, 0}));
    expect_rgb(convert(RCS{RCS::Pattern{}}, {1, 1, 1}, c), 0, 0, 0);
  }
}

TEST(PdfColorConvert, SeparationAndDeviceN) {
  TestDoc d;
  d.object(1, "<< /FunctionType 2 /Domain [0 1] /N 1 /C0 [0 0 0 0] /C1 [0.8 0.1 0 0] >>");
  d.object(2, "<< /FunctionType 2 /Domain [0 1] /N 1 /C0 [1 1 1] /C1 [0 0.5 1] >>");
  d.stream(3, "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1]", "{ add 2 div }");
  IccCache icc;
  for (IccCache* c : {static_cast<IccCache*>(nullptr), &icc}) {
    SCOPED_TRACE(c ? "with cache" : "without cache");
    // None marks nothing: the transform is not used, the colour is white, and both CMYK values
    // stay absent rather than zero.
    const DeviceColor none = convert(must(resolve(d, "[/Separation /None /DeviceCMYK 1 0 R]")), {0.5}, c);
    expect_rgb(none, 1, 1, 1);
    EXPECT_FALSE(none.cmyk);
    EXPECT_FALSE(none.reserved_cmyk);
    // Cyan over CMYK with a tint: the alternate's CMYK stays, overprint
    // puts t' in cyan.
    const DeviceColor cyan = convert(must(resolve(d, "[/Separation /Cyan /DeviceCMYK 1 0 R]")), {1.5}, c);
    EXPECT_EQ(cyan.cmyk, (vorn_graphics::Cmyk{0.8, 0.1, 0, 0}));
    EXPECT_EQ(cyan.reserved_cmyk, (vorn_graphics::Cmyk{1, 0, 0, 0}));
    expect_rgb(cyan, 0.2, 0.9, 1);
    // A spot over RGB without tint: 1 - t, no CMYK, overprint zero.
    const DeviceColor spot = convert(must(resolve(d, "[/Separation /Spot /DeviceRGB]")), {0.25}, c);
    expect_rgb(spot, 0.75, 0.75, 0.75);
    EXPECT_FALSE(spot.cmyk);
    EXPECT_EQ(spot.reserved_cmyk, (vorn_graphics::Cmyk{0, 0, 0, 0}));
    // Without tint over CMYK: the tint in black.
    const DeviceColor black = convert(must(resolve(d, "[/Separation /Spot /DeviceCMYK]")), {1.25}, c);
    expect_rgb(black, 0, 0, 0);
    EXPECT_EQ(black.cmyk, (vorn_graphics::Cmyk{0, 0, 0, 1.25}));
    // A process name over RGB gets its channel as CMYK; All gets zeros and
    // no overprint amounts.
    const DeviceColor mag = convert(must(resolve(d, "[/Separation /Magenta /DeviceRGB 2 0 R]")), {0.5}, c);
    expect_rgb(mag, 0.5, 0.75, 1);
    EXPECT_EQ(mag.cmyk, (vorn_graphics::Cmyk{0, 0.5, 0, 0}));
    EXPECT_EQ(mag.reserved_cmyk, (vorn_graphics::Cmyk{0, 0.5, 0, 0}));
    const DeviceColor all = convert(must(resolve(d, "[/Separation /All /DeviceRGB 2 0 R]")), {0.5}, c);
    EXPECT_EQ(all.cmyk, (vorn_graphics::Cmyk{0, 0, 0, 0}));
    EXPECT_FALSE(all.reserved_cmyk);

    // The transform averages its inputs, (0.5 + 0.3) / 2 = 0.4, while the overprint amounts come
    // from the names and the components as given.
    const RCS dn = must(resolve(d, "[/DeviceN [/Cyan /Magenta] /DeviceGray 3 0 R]"));
    const DeviceColor two = convert(dn, {0.5, 0.3}, c);
    expect_rgb(two, 0.4, 0.4, 0.4);
    expect_cmyk(two.reserved_cmyk, {0.5, 0.3, 0, 0});
    // Three components for two names cannot be matched up, so no overprint amounts are given.
    EXPECT_FALSE(convert(dn, {0.5, 0.5, 0.5}, c).reserved_cmyk);
    // All puts 0.5 into the four channels, Spot adds nothing, and Black joins the 0.5 already in
    // black as 1 - (1 - 0.5) * (1 - 0.5) = 0.75, not as a sum of 1.
    const DeviceColor plain = convert(must(resolve(d, "[/DeviceN [/All /Spot /Black] /DeviceGray]")), {0.5, 1, 0.5}, c);
    expect_rgb(plain, 0.5, 0.5, 0.5);
    expect_cmyk(plain.reserved_cmyk, {0.5, 0.5, 0.5, 0.75});
  }
}

// A spot colour made from tint outputs the caller has (a shading's stop)
// is the colour the space makes of its components, to the bit, with and
// without a colour cache: spaces with and without tint transforms, over
// CMYK, RGB and gray, None, a process name, and components short of the
// space's count.
TEST(PdfColorConvert, SpotColoursFromGivenTintOutputsAreTheSpacesOwn) {
  TestDoc d;
  d.object(1, "<< /FunctionType 2 /Domain [0 1] /N 1 /C0 [0 0 0 0] /C1 [0.8 0.1 0 0.3] >>");
  d.stream(2, "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1]", "{ 2 copy add 2 div 0.5 mul exch }");
  d.stream(3, "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1]", "{ add 2 div }");
  const char* const spaces[] = {
      "[/Separation /Spot /DeviceCMYK 1 0 R]",  "[/Separation /Cyan /DeviceCMYK 1 0 R]",
      "[/Separation /None /DeviceCMYK 1 0 R]",  "[/Separation /Spot /DeviceCMYK]",
      "[/DeviceN [/Spot /Magenta] /DeviceCMYK 2 0 R]", "[/DeviceN [/A /B] /DeviceGray 3 0 R]",
      "/DeviceRGB"};
  // The two-component and empty lists make the inputs too long, too short or just right depending
  // on the space; both routes must treat them alike.
  const std::vector<std::vector<double>> inputs = {{0}, {0.35}, {1}, {0.2, 0.7}, {}};
  IccCache icc;
  for (IccCache* c : {static_cast<IccCache*>(nullptr), &icc}) {
    for (const char* text : spaces) {
      const RCS space = must(resolve(d, text));
      // Null means the family has no tint member at all, as with DeviceRGB. A non-null pointer to
      // an empty optional means a spot space without a transform. Both leave the alternate list
      // empty below.
      const std::optional<PdfFunction>* tint = nullptr;
      if (const auto* sep = std::get_if<RCS::Separation>(&space.v)) tint = &sep->tint_transform;
      if (const auto* dn = std::get_if<RCS::DeviceN>(&space.v)) tint = &dn->tint_transform;
      for (const auto& in : inputs) {
        SCOPED_TRACE(std::string(text) + " with " + std::to_string(in.size()) + " components" +
                     (c ? ", cached" : ""));
        const bool separation = std::holds_alternative<RCS::Separation>(space.v);
        if (separation && in.size() != 1) continue;  // a Separation's transform takes its one component
        std::vector<double> alternate;
        if (tint && *tint) alternate = (*tint)->evaluate(in);
        // One call lets the space evaluate its transform, the other is handed the outputs.
        // Comparing with EXPECT_EQ instead of a tolerance catches even a different order of
        // arithmetic.
        const DeviceColor want = convert(space, in, c);
        const DeviceColor got = cs::spot_components_to_device_color(space, in, alternate, c, 0);
        EXPECT_EQ(got.rgb, want.rgb);
        EXPECT_EQ(got.cmyk, want.cmyk);
        EXPECT_EQ(got.reserved_cmyk, want.reserved_cmyk);
      }
    }
    // The outputs given are the ones used.
    const RCS spot = must(resolve(d, "[/Separation /Spot /DeviceCMYK 1 0 R]"));
    // The space's own transform would give 0.4 cyan, 0.05 magenta and 0.15 black at 0.5, so pure
    // black in the result can come only from the list passed in.
    const std::vector<double> half{0.5}, black{0, 0, 0, 1};
    EXPECT_EQ(cs::spot_components_to_device_color(spot, half, black, c, 0).cmyk, (vorn_graphics::Cmyk{0, 0, 0, 1}));
  }
}

TEST(PdfColorConvert, CieFamiliesMatchTheGraphicsModel) {
  TestDoc d;
  IccCache icc;
  const RCS cg = must(resolve(d, "[/CalGray << /Gamma 2.2 /WhitePoint [0.9505 1 1.089] >>]"));
  const RCS cr = must(resolve(d, "[/CalRGB << /Gamma [1.8 1.8 1.8] /WhitePoint [0.9642 1 0.8249] >>]"));
  const RCS lab = must(resolve(d, "[/Lab << /Range [-50 50 -50 50] >>]"));
  const RCS rev = must(resolve(d, "[/Lab << /Range [50 -50 50 -50] >>]"));
  for (IccCache* c : {static_cast<IccCache*>(nullptr), &icc}) {
    // The expected values come from the graphics library with the resolved parameters, so this
    // checks that components and parameters arrive unchanged, not the CIE arithmetic itself.
    EXPECT_EQ(convert(cg, {0.5}, c), DeviceColor::from_cie_a(std::get<RCS::CalGray>(cg.v).params, 0.5));
    EXPECT_EQ(convert(cr, {0.2, 0.4, 0.6}, c),
              DeviceColor::from_cie_abc(std::get<RCS::CalRGB>(cr.v).params, 0.2, 0.4, 0.6));
    // No output intent is prepared: no CMYK.
    EXPECT_EQ(convert(lab, {60, 80, -80}, c), DeviceColor::from_lab({-50, 50, -50, 50}, 60, 80, -80));
    // A reversed range is taken in order.
    EXPECT_EQ(convert(rev, {60, 80, -80}, c), convert(lab, {60, 80, -80}, c));
  }
  std::vector<float> out;
  // The float route used for bulk data leaves three values for one colour, and they must agree
  // with the single-colour conversion to float precision.
  cs::push_cie_converted(cr, std::vector<double>{0.2, 0.4, 0.6}, out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_FLOAT_EQ(out[1], float(convert(cr, {0.2, 0.4, 0.6}).rgb[1]));
}

TEST(PdfColorConvert, IccBasedWithAndWithoutCache) {
  const auto srgb = vorn_test::make_srgb_profile();
  const auto cmyk = vorn_test::make_cmyk_profile();
  TestDoc d;
  // The alternate is gray although the profile is RGB, so the result shows which path ran: the
  // profile gives three different channels, the alternate repeats the first component, 0.2.
  d.stream(1, "/N 3 /Alternate /DeviceGray", profile_text(srgb));
  d.stream(2, "/N 4", profile_text(cmyk));
  d.stream(3, "/N 4", "not a profile at all, long enough to be read");
  d.stream(4, "/N 3 /Alternate /DeviceGray", "not a profile at all, long enough to be read");
  d.stream(5, "/N 3", profile_text(cmyk));  // the count does not match
  const RCS rgb_space = must(resolve(d, "[/ICCBased 1 0 R]"));
  const RCS cmyk_space = must(resolve(d, "[/ICCBased 2 0 R]"));
  IccCache icc;
  // sRGB through the cache is (nearly) the components themselves.
  const DeviceColor via = convert(rgb_space, {0.2, 0.5, 0.8}, &icc);
  expect_rgb(via, 0.2, 0.5, 0.8, 0.01);
  EXPECT_FALSE(via.cmyk);  // no output intent
  // Conversion registers the profile in the cache as a side effect, under the hash kept in the
  // space; no separate registering call was made before.
  ASSERT_TRUE(icc.has_profile(*std::get<RCS::IccBased>(rgb_space.v).profile_hash));
  // Rendering intents in PDF run from 0 to 3. The value 7 lies outside them and must still give a
  // usable colour, not an index past a table.
  for (std::uint8_t intent : {1, 2, 3, 7}) expect_rgb(convert(rgb_space, {0.2, 0.5, 0.8}, &icc, intent), 0.2, 0.5, 0.8, 0.02);
  // Without a cache: the alternate.
  expect_rgb(convert(rgb_space, {0.2, 0.5, 0.8}), 0.2, 0.2, 0.2);
  // CMYK: the components are the native CMYK; the RGB comes from the profile.
  const DeviceColor k = convert(cmyk_space, {0, 0, 0, 1}, &icc);
  EXPECT_EQ(k.cmyk, (vorn_graphics::Cmyk{0, 0, 0, 1}));
  // A loose bound, because the black of a CMYK profile need not be exactly 0 as the plain formula
  // would make it.
  EXPECT_LT(k.rgb[0], 0.3);
  // Profiles that do not register fall back: no alternate and n 4 is the
  // naive CMYK formula; with an alternate, the alternate.
  for (IccCache* c : {static_cast<IccCache*>(nullptr), &icc}) {
    const DeviceColor bad = convert(must(resolve(d, "[/ICCBased 3 0 R]")), {0.5, 0, 0, 0.7}, c);
    expect_rgb(bad, 0, 0.3, 0.3);
    EXPECT_EQ(bad.cmyk, (vorn_graphics::Cmyk{0.5, 0, 0, 0.7}));
    expect_rgb(convert(must(resolve(d, "[/ICCBased 4 0 R]")), {0.4, 1, 1}, c), 0.4, 0.4, 0.4);
  }
  // A profile whose count is not /N is refused: the space falls back by n.
  IccCache fresh;
  expect_rgb(convert(must(resolve(d, "[/ICCBased 5 0 R]")), {0.1, 0.2, 0.3}, &fresh), 0.1, 0.2, 0.3);
  EXPECT_FALSE(cs::register_icc_profile(fresh, must(resolve(d, "[/ICCBased 5 0 R]"))));
  // register_icc_profile: the key for an ICC space with a profile only.
  EXPECT_EQ(cs::register_icc_profile(icc, cmyk_space), std::get<RCS::IccBased>(cmyk_space.v).profile_hash);
  EXPECT_FALSE(cs::register_icc_profile(icc, RCS{RCS::DeviceRGB{}}));
}

TEST(PdfColorConvert, PaintedChannelsAndAlternateBytes) {
  TestDoc d;
  d.stream(1, "/N 4", "abc");
  d.stream(2, "/N 3", "abc");
  // Bit 0 is cyan, bit 1 magenta, bit 2 yellow and bit 3 black: Yellow alone is 4, Cyan with Black
  // is 1 + 8 = 9, and All is 15. ICC spaces go by their component count, Indexed by its innermost
  // base, and spot names add nothing even over CMYK.
  const struct {
    const char* space;
    std::uint8_t mask;
  } masks[] = {
      {"/DeviceCMYK", 15},
      {"/DeviceRGB", 0},
      {"/DeviceGray", 0},
      {"[/ICCBased 1 0 R]", 15},
      {"[/ICCBased 2 0 R]", 0},
      {"[/Indexed [/Indexed /DeviceCMYK 0 <>] 0 <>]", 15},
      {"[/Separation /Yellow /DeviceRGB]", 4},
      {"[/Separation /All /DeviceRGB]", 15},
      {"[/Separation /Spot /DeviceCMYK]", 0},
      {"[/DeviceN [/Cyan /Black /Spot] /DeviceCMYK]", 9},
      {"[/DeviceN [] /DeviceCMYK]", 0},
      {"[/Lab]", 0},
  };
  for (const auto& m : masks) EXPECT_EQ(cs::painted_channels_for_cs(must(resolve(d, m.space))), m.mask) << m.space;
  using B = std::array<std::uint8_t, 3>;
  // Bytes are rounded: 0.5 * 255 = 127.5 becomes 128.
  EXPECT_EQ(cs::alt_comps_to_rgb_f64(std::vector<double>{0.5}, RCS{RCS::DeviceGray{}}), (B{128, 128, 128}));
  EXPECT_EQ(cs::alt_comps_to_rgb_f64(std::vector<double>{0, 0, 0, 1}, RCS{RCS::DeviceCMYK{}}), (B{0, 0, 0}));
  // Missing inks count as 0: 1 - 0.2 gives 204, 1 - 0.4 gives 153, and the absent yellow leaves
  // 255.
  EXPECT_EQ(cs::alt_comps_to_rgb_f64(std::vector<double>{0.2, 0.4}, RCS{RCS::DeviceCMYK{}}), (B{204, 153, 255}));
  // Values are held to 0 to 1 before they become bytes, and NaN becomes 0, since casting either
  // kind directly would be undefined.
  EXPECT_EQ(cs::alt_comps_to_rgb_f64(std::vector<double>{1.5, -1, NAN}, RCS{RCS::DeviceRGB{}}), (B{255, 0, 0}));
  EXPECT_EQ(cs::alt_comps_to_rgb_f64(std::vector<double>{50, 0, 0}, RCS{RCS::Lab{}}), (B{0, 0, 0}));
}

// ---------------------------------------------------------------------------
// Image colour spaces

const vorn_graphics::TintLookupTable& table_of(const ImageColorSpace& s) {
  if (const auto* sep = std::get_if<ImageColorSpace::Separation>(&s.v)) return *sep->tint;
  return *std::get<ImageColorSpace::DeviceN>(s.v).tint;
}

TEST(PdfImageColorSpace, Families) {
  const auto srgb = vorn_test::make_srgb_profile();
  TestDoc d;
  d.stream(1, "/N 3", profile_text(srgb));
  d.stream(2, "/N 3 /Alternate [/Lab]", "x");
  // One byte is not valid deflate data, so this space has no profile and its image space is chosen
  // by the count: 4 gives CMYK.
  d.stream(3, "/N 4 /Filter /FlateDecode", "x");
  d.stream(4, "/N 2 /Alternate /DeviceCMYK /Filter /FlateDecode", "x");
  auto image = [&](std::string_view text) { return cs::to_image_color_space(must(resolve(d, text))); };
  EXPECT_EQ(image("/DeviceGray").kind(), 0u);
  EXPECT_EQ(image("/DeviceRGB").kind(), 1u);
  EXPECT_EQ(image("/DeviceCMYK").kind(), 2u);
  // An image cannot be painted in Pattern; it is mapped to RGB instead of being refused.
  EXPECT_EQ(image("/Pattern").kind(), 1u);
  const ImageColorSpace icc = image("[/ICCBased 1 0 R]");
  const auto& i = std::get<ImageColorSpace::IccBased>(icc.v);
  EXPECT_EQ(i.n, 3u);
  EXPECT_EQ(*i.profile, srgb);
  EXPECT_EQ(i.key, IccCache::hash_profile(srgb));
  // A profile "x" is kept (it is data); the CIE alternate serves only without one.
  EXPECT_EQ(image("[/ICCBased 2 0 R]").kind(), 3u);
  EXPECT_EQ(image("[/ICCBased 3 0 R]").kind(), 2u);
  EXPECT_EQ(image("[/ICCBased 4 0 R]").kind(), 1u);  // a device alternate is not used
  TestDoc d2;
  // The filter is there to make decoding fail. Without a profile the Lab alternate is taken over,
  // along with its own range.
  d2.stream(1, "/N 3 /Alternate [/Lab << /Range [-10 10 -20 20] >>] /Filter /FlateDecode", "x");
  const ImageColorSpace lab = cs::to_image_color_space(must(resolve(d2, "[/ICCBased 1 0 R]")));
  const auto& l = std::get<ImageColorSpace::Lab>(lab.v);
  EXPECT_EQ(l.range.a_min, -10);
  EXPECT_EQ(l.range.b_max, 20);
  // The base is converted too, so the CalGray decode table must survive inside the Indexed image
  // space. The palette bytes stay indexes into that base and are not converted here.
  const ImageColorSpace ix = image("[/Indexed [/CalGray << /Gamma 2 >>] 2 <000102>]");
  const auto& x = std::get<ImageColorSpace::Indexed>(ix.v);
  EXPECT_EQ(x.hival, 2u);
  EXPECT_EQ(x.lookup, (vorn_graphics::Bytes{0, 1, 2}));
  ASSERT_EQ(x.base->kind(), 6u);
  EXPECT_TRUE(std::get<ImageColorSpace::CieBasedA>(x.base->v).params->decode_a);
  EXPECT_EQ(image("[/CalRGB]").kind(), 5u);
  // Without a tint transform no table can be built, and the image space falls back to gray,
  // whatever the alternate is.
  EXPECT_EQ(image("[/Separation /Spot /DeviceCMYK]").kind(), 0u);
  EXPECT_EQ(image("[/DeviceN [/A /B] /DeviceCMYK]").kind(), 0u);
}

TEST(PdfImageColorSpace, TintTables) {
  TestDoc d;
  d.object(1, "<< /FunctionType 2 /Domain [0 1] /N 1 /C0 [0 0 0 0] /C1 [1 0.5 0 0] >>");
  d.stream(2, "/FunctionType 4 /Domain [0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1] /Range [0 1]", "{ pop }");
  d.object(3, "<< /FunctionType 2 /Domain [0 1] /N 1 /C0 [0 0 0] /C1 [1 1 1] >>");
  d.stream(4, "/N 3 /Alternate [/CalRGB << /Gamma [2 2 2] >>] /Filter /FlateDecode", "x");
  d.stream(5, "/N 4 /Alternate /DeviceRGB", "any bytes");
  d.object(6, "<< /FunctionType 2 /Domain [0 1] /N 1 /C0 [0] /C1 [1] >>");
  const ImageColorSpace sep = cs::to_image_color_space(must(resolve(d, "[/Separation /Spot /DeviceCMYK 1 0 R]")));
  const auto& s = std::get<ImageColorSpace::Separation>(sep.v);
  EXPECT_EQ(s.name, "Spot");
  EXPECT_EQ(s.alternate->kind(), 2u);
  const auto& t = *s.tint;
  EXPECT_EQ(t.inputs, 1u);
  EXPECT_EQ(t.outputs, 4u);
  EXPECT_EQ(t.grid_points, 256u);
  // Samples are stored point by point with the outputs side by side, so output c of point p is at
  // p * outputs + c. Point 51 is the tint 51 / 255 = 0.2, which gives 0.2 cyan and 0.1 magenta.
  ASSERT_EQ(t.samples.size(), 256u * 4);
  EXPECT_FLOAT_EQ(t.samples[51 * 4 + 0], 0.2f);
  EXPECT_FLOAT_EQ(t.samples[51 * 4 + 1], 0.1f);
  EXPECT_FLOAT_EQ(t.samples[255 * 4 + 1], 0.5f);

  // Points per input by colorant count, lowered to fit the cap.
  const struct {
    int names;
    std::uint32_t grid;
    std::size_t points;
  } grids[] = {{1, 256, 256}, {2, 64, 4096}, {3, 17, 4913}, {4, 9, 6561}, {6, 9, 531441}, {7, 7, 823543}};
  for (const auto& g : grids) {
    std::string names;
    for (int i = 0; i < g.names; ++i) names += "/N" + std::to_string(i) + " ";
    const ImageColorSpace dn = cs::to_image_color_space(must(resolve(d, "[/DeviceN [" + names + "] /DeviceGray 2 0 R]")));
    const auto& table = table_of(dn);
    EXPECT_EQ(table.grid_points, g.grid) << g.names;
    EXPECT_EQ(table.inputs, std::uint32_t(g.names));
    EXPECT_EQ(table.samples.size(), g.points) << g.names;
    EXPECT_EQ(cs::devicen_grid_points(g.names), g.grid);
  }
  // Twenty inputs at 2 points make 1048576 and still fit; 21 would make 2097152. Since 2 is the
  // smallest grid that can interpolate, the answer is then 0, meaning no table, and the image
  // space below becomes gray.
  EXPECT_EQ(cs::devicen_grid_points(20), 2u);
  EXPECT_EQ(cs::devicen_grid_points(21), 0u);
  EXPECT_EQ(cs::devicen_grid_points(0), 9u);
  std::string many;
  for (int i = 0; i < 21; ++i) many += "/N" + std::to_string(i) + " ";
  EXPECT_EQ(cs::to_image_color_space(must(resolve(d, "[/DeviceN [" + many + "] /DeviceGray 2 0 R]"))).kind(), 0u);
  // The last input varies fastest: "{ pop }" leaves the first input.
  const ImageColorSpace two = cs::to_image_color_space(must(resolve(d, "[/DeviceN [/A /B] /DeviceGray 2 0 R]")));
  const auto& tt = table_of(two);
  // With 64 points per input, sample 1 has moved the second input and leaves the first at 0.
  // Sample 64 is the first step of the first input, 1 / 63, and the last sample has both at 1.
  EXPECT_FLOAT_EQ(tt.samples[1], 0.0f);
  EXPECT_FLOAT_EQ(tt.samples[64], float(1.0 / 63));
  EXPECT_FLOAT_EQ(tt.samples[64 * 64 - 1], 1.0f);
  // An ICC alternate with a CalRGB alternate: an RGB table through CalRGB.
  const RCS cie_sep = must(resolve(d, "[/Separation /Spot [/ICCBased 4 0 R] 3 0 R]"));
  const ImageColorSpace rgb = cs::to_image_color_space(cie_sep);
  const auto& rt = table_of(rgb);
  EXPECT_EQ(std::get<ImageColorSpace::Separation>(rgb.v).alternate->kind(), 1u);
  EXPECT_EQ(rt.outputs, 3u);
  // Unwraps Separation, ICC and CalRGB to get the parameters the table should have used. The
  // transform returns its tint three times, so point 128 has v in each component.
  const auto& cal = std::get<RCS::CalRGB>((**std::get<RCS::IccBased>(std::get<RCS::Separation>(cie_sep.v).alternate->v)
                                               .alternate)
                                              .v);
  const double v = 128 / 255.0;
  EXPECT_FLOAT_EQ(rt.samples[128 * 3 + 1], float(DeviceColor::from_cie_abc(cal.params, v, v, v).rgb[1]));
  // An ICC alternate with a profile and n 4: a CMYK image alternate, four
  // outputs per point (missing outputs 0).
  const ImageColorSpace k = cs::to_image_color_space(must(resolve(d, "[/Separation /Spot [/ICCBased 5 0 R] 6 0 R]")));
  const auto& kt = table_of(k);
  EXPECT_EQ(std::get<ImageColorSpace::Separation>(k.v).alternate->kind(), 2u);
  EXPECT_EQ(kt.outputs, 4u);
  EXPECT_FLOAT_EQ(kt.samples[255 * 4 + 0], 1.0f);
  EXPECT_FLOAT_EQ(kt.samples[255 * 4 + 3], 0.0f);
}

}  // namespace
