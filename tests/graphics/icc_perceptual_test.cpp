// The hand-built samplers of 16-bit ICC lookup tables and the RGB
// output-intent stage made from them.

#include <gtest/gtest.h>

#include <cmath>

#include "graphics/icc.h"
#include "graphics/icc_engine.h"
#include "graphics/icc_perceptual.h"
#include "graphics/icc_test_profiles.h"

using namespace vorn_graphics;
namespace perceptual = vorn_graphics::icc::perceptual;

namespace {

// Parses a fixture profile, or records a test failure and returns null. ADD_FAILURE is used
// because the fatal ASSERT macros only work in functions that return void.
SharedProfile parse_profile(const Bytes& b) {
  auto p = icc::engine::parse_profile(b);
  if (!p) ADD_FAILURE() << p.error();
  return p ? *p : nullptr;
}

// Returns the undecoded bytes of one tag, so the table parsers get the tag from its type signature
// onwards. A tag that can't be read is reported as a failure and gives empty bytes.
Bytes raw(const Bytes& profile, cmsTagSignature sig) {
  SharedProfile p = parse_profile(profile);
  auto tag = icc::engine::read_raw_tag(*p, sig);
  if (!tag) ADD_FAILURE() << "tag missing";
  return tag ? *tag : Bytes{};
}

// Lab in the samplers' encoding: legacy 16-bit, normalised.
std::array<float, 3> encode_lab(const std::array<double, 3>& lab) {
  // L 100 maps to 65280 (0xFF00), not 65535, so white encodes as about 0.9961. For a and b, one
  // unit is 256 steps after an offset of 128: a = 0 gives 32768 / 65535, about 0.5.
  return {static_cast<float>(lab[0] / 100 * 65280 / 65535),
          static_cast<float>((lab[1] + 128) * 256 / 65535),
          static_cast<float>((lab[2] + 128) * 256 / 65535)};
}

// The static local builds the profile once, on first use. Tests share it by const reference, so
// one that wants damaged bytes has to work on a copy.
const Bytes& cmyk() {
  static const Bytes b = vorn_test::make_cmyk_profile();
  return b;
}

}  // namespace

// Each damaged tag starts from a fresh copy of a good one and breaks a single thing, so a refusal
// can be traced to that change.
TEST(Mft2, ParsesShapeAndRefusesDamagedTags) {
  const Bytes b2a = raw(cmyk(), cmsSigBToA0Tag);
  auto v = perceptual::parse_mft2(b2a);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->inputs, 3u);
  EXPECT_EQ(v->outputs, 4u);
  EXPECT_EQ(v->grid, 17u);
  EXPECT_EQ(v->input_entries, 256u);
  // The table is kept as bytes: 17 grid points on each of 3 inputs, 4 outputs per point and 2
  // bytes per value, which makes 39304.
  EXPECT_EQ(v->clut.size(), 2u * 17 * 17 * 17 * 4);

  Bytes shortened = b2a;
  // Header 52, input curves 1536, grid 39304 and output curves 2048 add up to 42940 bytes. Cutting
  // to 42939 leaves the last output entry one byte short.
  shortened.resize(52 + 2 * 3 * 256 + 2 * 17 * 17 * 17 * 4 + 2 * 4 * 256 - 1);
  // resize would also grow a shorter tag by padding it with zeros, so this checks that the line
  // above did not lengthen it.
  ASSERT_LT(shortened.size(), b2a.size() + 1);
  EXPECT_FALSE(perceptual::parse_mft2(shortened));
  Bytes wrong_sig = b2a;
  wrong_sig[3] = '1';  // 'mft1'
  EXPECT_FALSE(perceptual::parse_mft2(wrong_sig));
  Bytes one_point = b2a;
  // Byte 10 holds the number of grid points per input. A single point leaves no cell to
  // interpolate across.
  one_point[10] = 1;
  EXPECT_FALSE(perceptual::parse_mft2(one_point));
  Bytes one_entry = b2a;
  // Bytes 48 and 49 hold the input curve length, high byte first, so this sets it to 1, too few
  // for a curve segment.
  one_entry[48] = 0, one_entry[49] = 1;
  EXPECT_FALSE(perceptual::parse_mft2(one_entry));
  // One byte less than the 52-byte header, so the counts can't all be read.
  EXPECT_FALSE(perceptual::parse_mft2(Bytes(51, 0)));
  // A grid larger than the tag holds is refused, not read past the end.
  Bytes huge_grid = b2a;
  // 255 points on 3 inputs with 4 two-byte outputs would need 132651000 bytes of grid.
  huge_grid[10] = 255;
  EXPECT_FALSE(perceptual::parse_mft2(huge_grid));
}

TEST(Mft2, SamplersRefuseOtherTableTypesAndShapes) {
  // Same profile builder with different table kinds, so these tags fail on their type and not on
  // missing data.
  const Bytes lut8 = vorn_test::make_cmyk_profile({.kind = vorn_test::LutKind::Lut8});
  const Bytes v4 = vorn_test::make_cmyk_profile({.kind = vorn_test::LutKind::V4});
  EXPECT_FALSE(OwnedLutSampler::from_warehouse(raw(lut8, cmsSigBToA0Tag), 4));
  EXPECT_FALSE(OwnedLutSampler::from_warehouse(raw(v4, cmsSigBToA0Tag), 4));
  EXPECT_FALSE(SampledLut::from_mft2(raw(lut8, cmsSigAToB1Tag)));
  EXPECT_FALSE(SampledLut::from_mft2(raw(v4, cmsSigAToB1Tag)));
  // Wrong numbers of inputs or outputs.
  EXPECT_FALSE(OwnedLutSampler::from_warehouse(raw(cmyk(), cmsSigBToA0Tag), 3));
  // The output count of 3 matches here; the refusal comes from the device-side table having 4
  // inputs where 3 are needed.
  EXPECT_FALSE(OwnedLutSampler::from_warehouse(raw(cmyk(), cmsSigAToB0Tag), 3));
  EXPECT_FALSE(SampledLut::from_mft2(raw(cmyk(), cmsSigBToA0Tag)));
  // The accepted pairings, which show that the refusals above are not caused by the fixture
  // itself.
  EXPECT_TRUE(OwnedLutSampler::from_warehouse(raw(cmyk(), cmsSigBToA0Tag), 4));
  EXPECT_TRUE(SampledLut::from_mft2(raw(cmyk(), cmsSigAToB1Tag)));
}

TEST(Mft2, CurveLookupInterpolatesAndClamps) {
  // Uneven steps make a wrong segment visible. Three entries span two segments, so 0.75 lands at
  // position 1.5, halfway between 0.5 and 0.6, giving 0.55.
  const float curve[3] = {0.0f, 0.5f, 0.6f};
  EXPECT_FLOAT_EQ(perceptual::curve_lookup(curve, 3, 0.25f), 0.25f);
  EXPECT_FLOAT_EQ(perceptual::curve_lookup(curve, 3, 0.75f), 0.55f);
  // Exactly 1.0 falls on the last entry, which has no right-hand neighbour to blend with.
  EXPECT_FLOAT_EQ(perceptual::curve_lookup(curve, 3, 1.0f), 0.6f);
  EXPECT_FLOAT_EQ(perceptual::curve_lookup(curve, 3, 7.0f), 0.6f);
  EXPECT_FLOAT_EQ(perceptual::curve_lookup(curve, 3, -1.0f), 0.0f);
  // NaN compares false with everything, so a plain range check could let it through to the index;
  // the expected result is the first entry.
  EXPECT_FLOAT_EQ(perceptual::curve_lookup(curve, 3, std::nanf("")), 0.0f);
}

TEST(Mft2, DeviceToLabTableFollowsTheProfileFormula) {
  auto lut = SampledLut::from_mft2(raw(cmyk(), cmsSigAToB1Tag));
  ASSERT_TRUE(lut);
  const double cases[][4] = {{0, 0, 0, 0}, {1, 1, 1, 1}, {0.3, 0.6, 0.1, 0.2}, {0, 0, 0, 0.5},
                             {0.9, 0.1, 0.4, 0}};
  for (const auto& c : cases) {
    const auto lab = vorn_test::cmyk_formula_lab(c[0], c[1], c[2], c[3], 0.02);
    const auto got = lut->sample(static_cast<float>(c[0]), static_cast<float>(c[1]),
                                 static_cast<float>(c[2]), static_cast<float>(c[3]));
    // Output in the encoding where 1.0 means L 100.
    EXPECT_NEAR(got[0] * 100, lab[0], 1.5) << c[0] << " " << c[1] << " " << c[2] << " " << c[3];
    // Here a and b span 255 units from -128, unlike the 256-step scale of encode_lab, so the two
    // encodings must not be mixed.
    EXPECT_NEAR(got[1] * 255 - 128, lab[1], 2.5);
    EXPECT_NEAR(got[2] * 255 - 128, lab[2], 2.5);
  }
}

TEST(Mft2, LabToCmykTableInvertsTheFormula) {
  auto lut = perceptual::lab_to_cmyk_sampler(*parse_profile(cmyk()), IccIntent::Perceptual);
  ASSERT_TRUE(lut);
  // Neutrals take black ink only.
  for (double k : {0.0, 0.5, 0.9}) {
    // The formula turns a known black amount into Lab, and the table has to find that amount
    // again.
    const auto ink = lut->sample_pcs_lab(encode_lab(vorn_test::cmyk_formula_lab(0, 0, 0, k, 0.02)));
    EXPECT_NEAR(ink[3], k, 0.02) << k;
    for (int i = 0; i < 3; ++i) EXPECT_LT(ink[i], 0.02) << k;
  }
  // Chromatic colours: the inks found reproduce the colour (grey
  // replacement has kinks, so compare colours, not inks).
  const double cases[][4] = {{0.7, 0.2, 0, 0.1}, {0, 0.8, 0.5, 0}, {0.3, 0.3, 0.9, 0.2}};
  for (const auto& c : cases) {
    const auto lab = vorn_test::cmyk_formula_lab(c[0], c[1], c[2], c[3], 0.02);
    const auto ink = lut->sample_pcs_lab(encode_lab(lab));
    const auto back = vorn_test::cmyk_formula_lab(ink[0], ink[1], ink[2], ink[3], 0.02);
    // Straight-line distance in Lab between the requested colour and the one the found inks print.
    const double de = std::hypot(back[0] - lab[0], back[1] - lab[1], back[2] - lab[2]);
    EXPECT_LT(de, 3.0) << c[0] << " " << c[1] << " " << c[2] << " " << c[3];
  }
}

TEST(Mft2, LabSamplerNeedsALabConnectedCmykProfile) {
  const Bytes xyz = vorn_test::make_cmyk_profile({.pcs = vorn_test::Pcs::Xyz});
  // This profile has the right device space but the wrong connection space; the sRGB one below is
  // not CMYK at all.
  EXPECT_FALSE(perceptual::lab_to_cmyk_sampler(*parse_profile(xyz), IccIntent::Perceptual));
  EXPECT_FALSE(perceptual::lab_to_cmyk_sampler(*parse_profile(vorn_test::make_srgb_profile()),
                                               IccIntent::Perceptual));
}

TEST(ChainStage, MatrixAndTableSourcesAgree) {
  SharedProfile dest = parse_profile(cmyk());
  SharedProfile matrix = parse_profile(vorn_test::make_srgb_profile());
  SharedProfile table = parse_profile(vorn_test::make_rgb_lut_profile());
  auto a = HandRolledChainStage1Rgb::make(*matrix, *dest, IccIntent::Perceptual);
  auto b = HandRolledChainStage1Rgb::make(*table, *dest, IccIntent::Perceptual);
  ASSERT_TRUE(a && b);
  // Confirms that the two profiles really take different paths; otherwise the comparison below
  // would test one sampler against itself.
  EXPECT_TRUE(std::holds_alternative<SourceA2BSampler::MatrixCurves>(a->source.v));
  EXPECT_TRUE(std::holds_alternative<OwnedLutSampler>(b->source.v));
  const float colours[][3] = {{1, 1, 1}, {0, 0, 0}, {1, 0, 0}, {0.2f, 0.7f, 0.4f}, {0.5f, 0.5f, 0.5f}};
  for (const auto& c : colours) {
    const auto la = a->source.sample_pcs_lab(c[0], c[1], c[2]);
    const auto lb = b->source.sample_pcs_lab(c[0], c[1], c[2]);
    // In this encoding 0.01 is about 1 unit of L or 2.6 units of a or b.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(la[i], lb[i], 0.01) << c[0] << c[1] << c[2];
  }
  // White is L 100, a = b = 0 in the legacy encoding.
  const auto white = a->source.sample_pcs_lab(1, 1, 1);
  EXPECT_NEAR(white[0], 65280.0 / 65535, 1e-3);
  EXPECT_NEAR(white[1], 32768.0 / 65535, 2e-3);
  // White paper takes no ink; a mid grey is black ink only.
  const auto paper = a->convert(1, 1, 1);
  for (float v : paper) EXPECT_LT(v, 0.02f);
  const auto grey = a->convert(0.5f, 0.5f, 0.5f);
  EXPECT_GT(grey[3], 0.3f);
  EXPECT_LT(grey[0], 0.03f);
}

TEST(ChainStage, RefusesUnsuitableProfiles) {
  SharedProfile rgb = parse_profile(vorn_test::make_srgb_profile());
  SharedProfile good = parse_profile(cmyk());
  // In each row only one side is unsuitable, so the refusal can be put down to it. The CMYK
  // source, for instance, is the same profile that serves as a good destination.
  const struct {
    const char* what;
    SharedProfile src, dest;
  } cases[] = {
      {"gray source", parse_profile(vorn_test::make_gray_profile()), good},
      {"cmyk source", good, good},
      {"rgb destination", rgb, rgb},
      {"XYZ-connected destination", rgb,
       parse_profile(vorn_test::make_cmyk_profile({.pcs = vorn_test::Pcs::Xyz}))},
      {"8-bit destination tables", rgb,
       parse_profile(vorn_test::make_cmyk_profile({.kind = vorn_test::LutKind::Lut8}))},
      {"version-4 destination tables", rgb,
       parse_profile(vorn_test::make_cmyk_profile({.kind = vorn_test::LutKind::V4}))},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(HandRolledChainStage1Rgb::make(*c.src, *c.dest, IccIntent::Perceptual)) << c.what;
  }
}

TEST(ChainStage, EightBitFormReadsThreeAndWritesFour) {
  SharedProfile rgb = parse_profile(vorn_test::make_srgb_profile());
  auto stage = HandRolledChainStage1Rgb::make(*rgb, *parse_profile(cmyk()), IccIntent::Perceptual);
  ASSERT_TRUE(stage);
  // Two RGB pixels, which need 8 bytes of CMYK output. The 0xEE filler helps to show up bytes that
  // were never written.
  const Bytes src = {255, 255, 255, 0, 128, 255};
  Bytes dst(8, 0xEE);
  ASSERT_TRUE(stage->run_u8(src, dst));
  const double fsrc[6] = {1, 1, 1, 0, 128 / 255.0, 1};
  double fdst[8];
  ASSERT_TRUE(stage->run_f64(fsrc, fdst));
  for (int i = 0; i < 8; ++i) {
    // The 8-bit form must equal the floating-point result scaled by 255 and rounded to nearest,
    // with no tolerance.
    EXPECT_EQ(dst[i], static_cast<int>(std::lround(fdst[i] * 255))) << i;
  }
  // A destination for one pixel takes only the first.
  Bytes one(4, 0xEE);
  // The destination size limits the pixel count, and a source with pixels left over still counts
  // as success.
  ASSERT_TRUE(stage->run_u8(src, one));
  EXPECT_EQ(one, Bytes(dst.begin(), dst.begin() + 4));
}

TEST(Mft2, DamagedTagsNeverReadOutOfBounds) {
  // Headers of real tags with their counts and lengths damaged: parsing must
  // refuse or stay inside the tag, and accepted tables sample into [0,1].
  const Bytes tags[] = {raw(cmyk(), cmsSigBToA0Tag), raw(cmyk(), cmsSigAToB1Tag)};
  std::uint32_t state = 12345;
  // A fixed seed and wrapping 32-bit arithmetic give the same damage on every run. The low bits of
  // such a generator repeat quickly, which is why replacement bytes come from bits 16 and up.
  auto next = [&] { return state = state * 1103515245u + 12345u; };
  for (const Bytes& tag : tags) {
    for (int round = 0; round < 300; ++round) {
      Bytes t = tag;
      const int edits = 1 + static_cast<int>(next() % 3);
      for (int e = 0; e < edits; ++e) {
        // Hits offsets 8 to 51. The type signature in the first bytes stays intact, so parsing
        // gets past that check and reaches the damaged counts.
        t[8 + next() % 44] = static_cast<std::uint8_t>(next() >> 16);  // counts and matrix
      }
      // Also cuts some tags to a random shorter length, possibly zero.
      if (next() % 4 == 0) t.resize(next() % t.size());
      if (auto s = OwnedLutSampler::from_warehouse(t, 4)) {
        const float in[3] = {0.3f, 0.9f, 0.1f};
        float out[4];
        s->sample(in, out);
        // Written as two comparisons so that NaN fails as well.
        for (float v : out) EXPECT_TRUE(v >= 0.0f && v <= 1.0f);
      }
      if (auto s = SampledLut::from_mft2(t)) {
        for (float v : s->sample(1, 0.5f, 0.25f, 0)) EXPECT_TRUE(v >= 0.0f && v <= 1.0f);
      }
    }
  }
}

TEST(ChainStage, DamagedSourceProfilesAreRefusedOrUsable) {
  // Registering damaged RGB profiles while an output intent is active runs
  // the stage builder over their damaged tables.
  const Bytes good = vorn_test::make_rgb_lut_profile();
  IccCache cache = IccCache::new_with_options({std::nullopt, BpcMode::Off});
  const ProfileKey oi = IccCache::hash_profile(cmyk());
  // The output intent is set and switched on before the damaged profiles are registered, because
  // registration is what triggers the stage builder.
  cache.set_system_cmyk(cmyk(), oi);
  cache.output_intent_active = true;
  ASSERT_TRUE(cache.register_profile(cmyk()));
  std::uint32_t state = 777;
  auto next = [&] { return state = state * 1103515245u + 12345u; };
  // Keeps messages about refused profiles out of the test log. It starts after the last ASSERT,
  // since an early return would leave the capture open, and googletest allows only one at a time.
  testing::internal::CaptureStderr();
  for (int round = 0; round < 40; ++round) {
    Bytes b = good;
    // Damage the header, the tag directory or the start of the table.
    const std::size_t limit = std::min<std::size_t>(b.size(), 128 + 12 * 4 + 64 + 52);
    for (int e = 0; e < 2; ++e) b[next() % limit] = static_cast<std::uint8_t>(next() >> 16);
    // Refusing the profile is a valid outcome. If it is accepted, colours must convert into range,
    // while the output-intent conversion only has to return.
    if (auto key = cache.register_profile(b)) {
      const double v[3] = {0.2, 0.5, 0.8};
      if (auto rgb = cache.convert_color(*key, v)) {
        for (double c : *rgb) EXPECT_TRUE(c >= 0.0 && c <= 1.0);
      }
      (void)cache.convert_to_oi_cmyk(*key, v, IccIntent::Perceptual);
    }
  }
  testing::internal::GetCapturedStderr();
}
