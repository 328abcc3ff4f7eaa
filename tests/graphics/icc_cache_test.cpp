// The colour-management cache: registration, conversions, output-intent
// chains, the system-profile search and the table verification.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/scoped_environment.h"
#include "graphics/icc.h"
#include "graphics/icc_bpc.h"
#include "graphics/icc_perceptual.h"
#include "graphics/icc_test_profiles.h"

using namespace vorn_graphics;
using vorn_test::ScopedEnvironment;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// The profile is built on the first call and lives until the process ends, so callers may keep the
// reference. A static local is initialised once even when several threads arrive together.
const Bytes& cmyk_bytes() {
  static const Bytes b = vorn_test::make_cmyk_profile();
  return b;
}
const Bytes& srgb_bytes() {
  static const Bytes b = vorn_test::make_srgb_profile();
  return b;
}

// Counts the lines of text that start with prefix. A match in the middle of a line is skipped, so
// a message quoting the prefix is not counted twice. The prefix must not be empty, because the
// search moves on by its length.
int count_lines(const std::string& text, const std::string& prefix) {
  int n = 0;
  for (std::size_t at = 0; (at = text.find(prefix, at)) != std::string::npos; at += prefix.size()) {
    if (at == 0 || text[at - 1] == '\n') ++n;
  }
  return n;
}

// The ASSERT ends this helper only, not the test that called it. It keeps the loop from reading an
// empty optional; the caller goes on with its next statement after a failure.
void expect_rgb_near(const std::optional<Rgb>& got, const Rgb& want, double tol,
                     const char* what = "") {
  ASSERT_TRUE(got) << what;
  for (int c = 0; c < 3; ++c) EXPECT_NEAR((*got)[c], want[c], tol) << what << " channel " << c;
}

// The sRGB of a CMYK colour under the test formula (relative colorimetric).
Rgb formula_srgb(double c, double m, double y, double k, double floor = 0.02) {
  const double ink[3] = {c, m, y};
  Rgb out;
  for (int i = 0; i < 3; ++i) {
    // Each channel is worked out as linear light first and encoded last. For ink 0.2 with black
    // 0.3 and the default floor this gives 0.02 + 0.98 * 0.8 * 0.7 = 0.5688. With full ink or full
    // black the product is 0, so the floor alone remains: the device's darkest colour is not zero.
    out[i] = icc::bpc::srgb_encode(floor + (1 - floor) * (1 - ink[i]) * (1 - k));
  }
  return out;
}

// A folder of its own for each test that needs files. The destructor removes it with everything in
// it, so the paths handed out are good only while the object lives.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place, so the template has to be a writable string
    // and not a literal.
    std::string tmpl = (std::filesystem::temp_directory_path() / "vorn-icc-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string file(const std::string& name, const Bytes& bytes) const {
    const std::string p = (path_ / name).string();
    // The stream is a temporary, closed at the end of this statement. The content is therefore on
    // disk before the path is returned and a profile search can read it at once.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  // Names a file without creating it. The search tests use this for candidates that must be
  // missing and for patterns.
  std::string path(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace

// ---- registration ----

TEST(IccRegistration, CmykProfileBakesItsTable) {
  // With VORN_ICC_VERIFY set, baking a table prints a line to stderr, as the IccVerify tests show.
  // This test compares the captured text with an empty string, so it does not leave the variable
  // to the surroundings.
  ScopedEnvironment no_verify("VORN_ICC_VERIFY", nullptr);
  IccCache cache;
  CaptureStderr();
  auto key = cache.register_profile(cmyk_bytes());
  EXPECT_EQ(GetCapturedStderr(), "");
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, IccCache::hash_profile(cmyk_bytes()));
  const CachedTransform& ct = cache.transforms.at(*key);
  EXPECT_EQ(ct.channels, 4u);
  EXPECT_FALSE(ct.is_lab);
  // Reading clut is what makes the table; registering has left that work undone. The checks below
  // rely on this read having succeeded.
  ASSERT_TRUE(ct.clut);
  EXPECT_EQ(ct.clut->grid, 17);
  // A grid of 17 points on each of four ink axes with three output bytes per point: 17 * 17 * 17 *
  // 17 = 83521 points, times 3 is 250563 bytes.
  EXPECT_EQ(ct.clut->data->size(), 250563u);
  EXPECT_FALSE(ct.bpc);  // the profile's own table was baked: no stored parameters
  // Corners give the table's first and last entries exactly.
  const auto img = cache.convert_image_8bit(*key, Bytes{0, 0, 0, 0, 255, 255, 255, 255}, 2);
  ASSERT_TRUE(img);
  const Bytes& t = *ct.clut->data;
  // No ink falls on the first grid point and full ink on the last, whose three bytes begin at
  // 250560. No interpolation takes part in either, so the comparison can be exact.
  EXPECT_EQ(*img, (Bytes{t[0], t[1], t[2], t[t.size() - 3], t[t.size() - 2], t[t.size() - 1]}));
  // Colours follow the profile's formula.
  const double v[4] = {0.2, 0.5, 0.1, 0.3};
  expect_rgb_near(cache.convert_color(*key, v), formula_srgb(0.2, 0.5, 0.1, 0.3), 0.02);
}

// The key is the hash of the bytes, so identical bytes lead to the record that is already there.
TEST(IccRegistration, SameBytesGiveOneKeyAndNoRebuild) {
  IccCache cache;
  auto first = cache.register_profile(cmyk_bytes());
  ASSERT_TRUE(first);
  // The address of the transform object serves as its identity. A second registration that built
  // the transform again would put another object in the record.
  const auto* exec = cache.transforms.at(*first).transform_8bit.get();
  // Even a different expected count finds the registered key.
  auto again = cache.register_profile_with_n(cmyk_bytes(), 3);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(cache.transforms.at(*first).transform_8bit.get(), exec);
  EXPECT_EQ(cache.transforms.size(), 1u);
}

// Asking for a component count the profile does not have is a plain refusal, unlike a profile that
// cannot be read, which is reported on stderr.
TEST(IccRegistration, ExpectedCountMismatchIsSilent) {
  IccCache cache;
  CaptureStderr();
  EXPECT_FALSE(cache.register_profile_with_n(cmyk_bytes(), 3));
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_FALSE(cache.has_profile(IccCache::hash_profile(cmyk_bytes())));
  // The bytes are kept although the profile was refused, so has_profile and get_profile_bytes can
  // disagree about one key. Code that wants to convert has to ask has_profile.
  EXPECT_TRUE(cache.get_profile_bytes(IccCache::hash_profile(cmyk_bytes())));
  // The refusal above is not remembered: the same cache takes the same bytes once the count is
  // right.
  EXPECT_TRUE(cache.register_profile_with_n(cmyk_bytes(), 4));
  EXPECT_TRUE(cache.register_profile_with_n(srgb_bytes(), 3));
  EXPECT_FALSE(cache.register_profile_with_n(vorn_test::make_gray_profile(), 3));
}

TEST(IccRegistration, FailuresPrintTheirReasonAndKeepTheBytes) {
  const struct {
    const char* what;
    Bytes bytes;
    const char* message;
  } cases[] = {
      {"garbage", Bytes(300, 0x41), "[ICC] Failed to parse profile: "},
      {"empty", Bytes{}, "[ICC] Failed to parse profile: "},
      {"truncated", Bytes(cmyk_bytes().begin(), cmyk_bytes().begin() + 200),
       "[ICC] Failed to parse profile: "},
      {"XYZ data", vorn_test::make_xyz_profile(), "[ICC] Unsupported profile color space: Xyz\n"},
  };
  // Each case gets a fresh cache, so nothing kept from one failing profile can influence the next.
  for (const auto& c : cases) {
    IccCache cache;
    CaptureStderr();
    EXPECT_FALSE(cache.register_profile(c.bytes)) << c.what;
    const std::string err = GetCapturedStderr();
    // rfind with position 0 looks at the start of the string alone, which makes it a test for a
    // prefix. The parse cases give just the fixed part of the message, as the reason after it
    // depends on the input.
    EXPECT_EQ(err.rfind(c.message, 0), 0u) << c.what << ": " << err;
    EXPECT_EQ(count_lines(err, "[ICC]"), 1) << c.what << ": " << err;
    // The one subtracted lets the colour space message pass: it is given complete with its
    // newline, so the captured text is exactly as long as the expected one.
    EXPECT_GT(err.size(), std::string(c.message).size() - 1) << c.what;  // a reason follows
    const ProfileKey key = IccCache::hash_profile(c.bytes);
    ASSERT_TRUE(cache.get_profile_bytes(key)) << c.what;
    EXPECT_EQ(*cache.get_profile_bytes(key), c.bytes) << c.what;
    // Keeping the bytes must not make the profile count as registered, or a conversion would look
    // for transforms that were not made.
    EXPECT_FALSE(cache.has_profile(key)) << c.what;
    const double v[1] = {0.5};
    EXPECT_FALSE(cache.convert_color(key, v)) << c.what;
  }
}

TEST(IccRegistration, GrayWithoutCurveBecomesIdentity) {
  IccCache cache;
  auto key = cache.register_profile(vorn_test::make_gray_profile_without_trc());
  ASSERT_TRUE(key);
  EXPECT_EQ(cache.transforms.at(*key).channels, 1u);
  const double v[1] = {0.3};
  // Without a tone curve the component is copied to all three channels unchanged, which explains
  // the tiny tolerance. The image path does the same with bytes: 7 becomes 7, 7, 7.
  expect_rgb_near(cache.convert_color(*key, v), {0.3, 0.3, 0.3}, 1e-12);
  EXPECT_EQ(*cache.convert_image_8bit(*key, Bytes{7, 200}, 2), (Bytes{7, 7, 7, 200, 200, 200}));
  // A real gray profile goes through its tone curve instead.
  auto curved = cache.register_profile(vorn_test::make_gray_profile(1.0));
  ASSERT_TRUE(curved);
  const auto rgb = cache.convert_color(*curved, v);
  ASSERT_TRUE(rgb);
  // A linear 0.3 encodes to about 0.584, far enough from 0.3 to tell the tone curve from the
  // identity above.
  EXPECT_NEAR((*rgb)[0], icc::bpc::srgb_encode(0.3), 0.01);  // linear gray to sRGB
}

// Components of a Lab profile are passed as L from 0 to 100 with signed a and b, not scaled to
// [0,1] as for the other profiles here. The is_lab flag in the record marks this difference.
TEST(IccRegistration, LabProfileTakesComponentsInLabUnits) {
  IccCache cache;
  auto key = cache.register_profile(vorn_test::make_lab_profile());
  ASSERT_TRUE(key);
  EXPECT_TRUE(cache.transforms.at(*key).is_lab);
  const double full[3] = {50, 0, 0};
  const double only_l[1] = {50};
  const auto a = cache.convert_color(*key, full);
  ASSERT_TRUE(a);
  // L = 50 means a luminance of ((50 + 16) / 116) cubed, about 0.184, and the sRGB curve turns
  // that into 0.4663. With a and b at zero the channels must also be nearly equal.
  EXPECT_NEAR((*a)[0], 0.4663, 0.01);
  EXPECT_NEAR((*a)[1], (*a)[0], 0.005);
  // Components that are not given count as zero, so L alone is the neutral colour. The comparison
  // is exact and also shows that the read-only path gives the same result as the caching one.
  EXPECT_EQ(cache.convert_color_readonly(*key, only_l), a);
  const double red[3] = {50, 80, 0};
  const auto r = cache.convert_color(*key, red);
  ASSERT_TRUE(r);
  EXPECT_GT((*r)[0], 0.8);
  EXPECT_LT((*r)[1], 0.1);
}

TEST(IccRegistration, EightBitAndDoubleTransformsAgree) {
  // The double path takes components in [0,1] (not ink percentages): both
  // transforms of each profile must give the same colours.
  IccCache cache;
  const Bytes cmyk_no_table = vorn_test::make_cmyk_profile({.kind = vorn_test::LutKind::V4});
  const struct {
    const char* what;
    Bytes bytes;
    std::uint32_t n;
  } cases[] = {{"cmyk", cmyk_bytes(), 4},
               {"cmyk v4", cmyk_no_table, 4},
               {"rgb", srgb_bytes(), 3},
               {"rgb table", vorn_test::make_rgb_lut_profile(), 3},
               {"gray", vorn_test::make_gray_profile(), 1}};
  for (const auto& c : cases) {
    auto key = cache.register_profile(c.bytes);
    ASSERT_TRUE(key) << c.what;
    // The transforms are run directly from the record, past the colour cache and the baked table,
    // so a difference found here lies in the transforms themselves.
    const CachedTransform& ct = cache.transforms.at(*key);
    for (int i = 0; i < 20; ++i) {
      Bytes px(c.n);
      std::vector<double> in(c.n);
      for (std::uint32_t ch = 0; ch < c.n; ++ch) {
        // Spreads the components over the byte range with a different offset for each channel:
        // pixel 1, channel 2 is 53 + 194 = 247. The double input is made from the same byte, so
        // both paths start from one colour.
        px[ch] = static_cast<std::uint8_t>((i * 53 + ch * 97) % 256);
        in[ch] = px[ch] / 255.0;
      }
      Bytes out8(3);
      double out64[3];
      ASSERT_TRUE(ct.transform_8bit->run_u8(px, out8));
      ASSERT_TRUE(ct.transform_f64->run_f64(in, out64));
      for (int ch = 0; ch < 3; ++ch) {
        // The double result is scaled to byte steps before the comparison. Two steps of leeway
        // cover the rounding of the 8-bit path.
        EXPECT_NEAR(out8[ch], out64[ch] * 255.0, 2.0) << c.what << " pixel " << i;
      }
    }
  }
}

// A CMYK profile whose own table cannot be used still gets a baked table, this time sampled from
// the engine's transform. Black-point compensation then has to be applied in the bake, so its
// parameters stay in the record, and with the mode Off there are none.
TEST(IccRegistration, CmykWithoutSuitableTableBakesFromTheTransform) {
  const Bytes v4 = vorn_test::make_cmyk_profile({.kind = vorn_test::LutKind::V4, .floor = 0.05});
  IccCache on = IccCache::new_with_options({std::nullopt, BpcMode::Auto});
  auto key = on.register_profile(v4);
  ASSERT_TRUE(key);
  const CachedTransform& ct = on.transforms.at(*key);
  ASSERT_TRUE(ct.clut);
  ASSERT_TRUE(ct.bpc);  // the fallback bake keeps its parameters
  const double ink[4] = {1, 1, 1, 1};
  const auto black = on.convert_color(*key, ink);
  ASSERT_TRUE(black);
  // The profile's darkest ink keeps 5% light, which would show as about 0.25. Values near zero
  // prove that the compensation was applied.
  for (double v : *black) EXPECT_LT(v, 0.01);

  IccCache off = IccCache::new_with_options({std::nullopt, BpcMode::Off});
  auto key_off = off.register_profile(v4);
  ASSERT_TRUE(key_off);
  EXPECT_FALSE(off.transforms.at(*key_off).bpc);
  const auto grey = off.convert_color(*key_off, ink);
  ASSERT_TRUE(grey);
  // Without compensation the 5% floor stays visible: its sRGB encoding is about 0.248.
  EXPECT_NEAR((*grey)[1], icc::bpc::srgb_encode(0.05), 0.02);
}

// Here the profile carries a usable table of its own, so this covers compensation on the other
// bake path. Auto has to behave like On for it.
TEST(IccRegistration, CompensationFollowsTheMode) {
  const Bytes light = vorn_test::make_cmyk_profile({.floor = 0.05});
  const double ink[4] = {1, 1, 1, 1};
  for (BpcMode mode : {BpcMode::On, BpcMode::Auto}) {
    IccCache cache = IccCache::new_with_options({light, mode});
    ASSERT_TRUE(cache.system_cmyk_key());
    // This call takes no key: it converts through the cache's system CMYK profile, the one given
    // in the options.
    const auto black = cache.convert_cmyk_readonly(1, 1, 1, 1);
    ASSERT_TRUE(black);
    for (double v : *black) EXPECT_LT(v, 0.01);
  }
  IccCache off = IccCache::new_with_options({light, BpcMode::Off});
  const auto grey = off.convert_color(*off.system_cmyk_key(), ink);
  ASSERT_TRUE(grey);
  // The 5% floor encodes to about 0.248, so 0.2 separates an uncompensated black clearly from the
  // values below 0.01 above.
  EXPECT_GT((*grey)[0], 0.2);
}

// ---- conversions ----

TEST(IccConversion, UnregisteredKeysGiveNothing) {
  IccCache cache;
  // Nothing is registered in this cache, so any key would do. One byte is set to keep it apart
  // from a default key of zeros.
  ProfileKey key{};
  key[0] = 1;
  const double v[4] = {0.1, 0.2, 0.3, 0.4};
  EXPECT_FALSE(cache.has_profile(key));
  EXPECT_FALSE(cache.convert_color(key, v));
  EXPECT_FALSE(cache.convert_color_readonly(key, v));
  EXPECT_FALSE(cache.convert_color_with_intent(key, v, IccIntent::Saturation));
  EXPECT_FALSE(cache.convert_color_readonly_with_intent(key, v, IccIntent::Saturation));
  // Twelve bytes are enough for three pixels of three or of four channels, so the length cannot be
  // what makes the call fail.
  EXPECT_FALSE(cache.convert_image_8bit(key, Bytes(12), 3));
  EXPECT_FALSE(cache.convert_image_8bit_with_intent(key, Bytes(12), 3, IccIntent::Perceptual));
  EXPECT_FALSE(cache.convert_to_oi_cmyk(key, v, IccIntent::Perceptual));
  EXPECT_FALSE(cache.convert_cmyk_readonly(0, 0, 0, 1));
  EXPECT_FALSE(cache.round_trip_rgb_via_cmyk(1, 1, 1));
  EXPECT_FALSE(cache.convert_lab_to_oi_cmyk(IccIntent::Perceptual, 50, 0, 0));
  // Failed conversions must leave no entry behind; otherwise an unknown key could be answered from
  // the cache later.
  EXPECT_TRUE(cache.color_cache.empty());
}

TEST(IccConversion, QuantisedCacheSharesEntriesBelowHalfAStep) {
  IccCache cache;
  auto key = cache.register_profile(srgb_bytes());
  ASSERT_TRUE(key);
  // The cache key holds each component as a 16-bit level. 16384.4 rounds to level 16384 and shares
  // the entry of this colour, while 16384.6 rounds to 16385 and gets one of its own.
  const double a[3] = {16384 / 65535.0, 0.5, 0.75};
  const double near[3] = {16384.4 / 65535, 0.5, 0.75};
  const double apart[3] = {16384.6 / 65535, 0.5, 0.75};
  const auto first = cache.convert_color(*key, a);
  ASSERT_TRUE(first);
  EXPECT_EQ(cache.color_cache.size(), 1u);
  // The result equals the first one exactly because it is the stored one. Whichever colour comes
  // first within a level decides what the later ones receive.
  EXPECT_EQ(cache.convert_color(*key, near), first);
  EXPECT_EQ(cache.color_cache.size(), 1u);
  EXPECT_TRUE(cache.convert_color(*key, apart));
  EXPECT_EQ(cache.color_cache.size(), 2u);
  // Values are clamped before they are quantised; extra values are ignored.
  const double out_of_range[4] = {-3, 0.5, 0.75, 9};
  const double clamped[3] = {0, 0.5, 0.75};
  // -3 is treated as 0 and the fourth value is dropped, as the profile has three channels. The
  // read-only call confirms the colour without going through the stored entry.
  EXPECT_EQ(cache.convert_color(*key, out_of_range), cache.convert_color_readonly(*key, clamped));
}

TEST(IccConversion, CacheStopsGrowingAtItsBound) {
  IccCache cache;
  // Gray identity converts fast and exactly: every 16-bit level is one entry.
  auto key = cache.register_profile(vorn_test::make_gray_profile_without_trc());
  ASSERT_TRUE(key);
  // Each i / 65535.0 falls exactly on a level, so the loop offers 65536 different colours, and the
  // size check after it needs a limit no larger than that.
  for (int i = 0; i < 65536; ++i) {
    const double v[1] = {i / 65535.0};
    ASSERT_TRUE(cache.convert_color(*key, v));
  }
  EXPECT_EQ(cache.color_cache.size(), kColorCacheLimit);
  // A second profile's colours still convert but are not stored.
  auto other = cache.register_profile(srgb_bytes());
  ASSERT_TRUE(other);
  const double rgb[3] = {1, 0, 0};
  expect_rgb_near(cache.convert_color(*other, rgb), {1, 0, 0}, 0.002);
  EXPECT_EQ(cache.color_cache.size(), kColorCacheLimit);
  // Earlier entries keep being returned: a stored result comes back even
  // after the cache's map is tampered with to show it is a lookup.
  ColorCacheKey ck{};
  // The tag is made of the first eight key bytes with byte 0 lowest: going from 7 down to 0, each
  // step shifts the earlier bytes up. It must match the way the cache packs its own keys, or the
  // entry written below would not be found.
  for (int i = 7; i >= 0; --i) ck.tag = (ck.tag << 8) | (*key)[i];
  // The levels of unused channels are zero, so a gray colour fills the first place alone.
  ck.q = {1000, 0, 0, 0};
  cache.color_cache[ck] = Rgb{0.9, 0.8, 0.7};
  const double v[1] = {1000 / 65535.0};
  // The identity would give about 0.0153 in each channel. Getting the planted colour back proves
  // that the lookup comes before the conversion, even with the cache full.
  EXPECT_EQ(cache.convert_color(*key, v), (Rgb{0.9, 0.8, 0.7}));
}

TEST(IccConversion, IntentsAndTheirCaches) {
  IccCache cache;
  auto key = cache.register_profile(srgb_bytes());
  ASSERT_TRUE(key);
  const double v[3] = {0.2, 0.4, 0.6};
  // Perceptual is the default intent and shares color_cache with convert_color. The other intents
  // are kept in intent_color_cache, where the intent is part of what tells entries apart.
  const auto base = cache.convert_color_with_intent(*key, v, IccIntent::Perceptual);
  EXPECT_EQ(cache.color_cache.size(), 1u);
  EXPECT_TRUE(cache.intent_color_cache.empty());
  // Without output-intent chains every intent gives the same colour.
  for (IccIntent i : {IccIntent::RelativeColorimetric, IccIntent::Saturation,
                      IccIntent::AbsoluteColorimetric}) {
    EXPECT_EQ(cache.convert_color_with_intent(*key, v, i), base);
    EXPECT_EQ(cache.convert_color_readonly_with_intent(*key, v, i), base);
  }
  // One entry for each of the three other intents. The read-only calls in the loop have added
  // nothing to either cache.
  EXPECT_EQ(cache.intent_color_cache.size(), 3u);
  EXPECT_EQ(cache.color_cache.size(), 1u);
}

TEST(IccConversion, ImagesCheckTheirLength) {
  IccCache cache;
  auto rgb = cache.register_profile(srgb_bytes());
  auto cmyk = cache.register_profile(cmyk_bytes());
  ASSERT_TRUE(rgb && cmyk);
  // Two RGB pixels need 6 bytes and two CMYK pixels need 8. One byte too few gives no result
  // instead of a partly converted image.
  EXPECT_FALSE(cache.convert_image_8bit(*rgb, Bytes(5), 2));
  EXPECT_FALSE(cache.convert_image_8bit(*cmyk, Bytes(7), 2));
  // Zero pixels is valid input: the result is present and empty, which callers must tell apart
  // from a failed conversion.
  EXPECT_EQ(*cache.convert_image_8bit(*rgb, Bytes{}, 0), Bytes{});
  // Extra bytes are ignored; sRGB to sRGB keeps the values.
  const auto out = cache.convert_image_8bit(*rgb, Bytes{10, 120, 250, 0, 255, 0, 99}, 2);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 6u);
  const Bytes want = {10, 120, 250, 0, 255, 0};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR((*out)[i], want[i], 1);
  // CMYK images go through the baked table, whatever the intent.
  const Bytes px = {10, 200, 30, 40, 255, 0, 128, 0};
  const auto table = cache.convert_image_8bit(*cmyk, px, 2);
  // Calling the table lookup directly with the same grid size must give identical bytes, which
  // shows that the image path adds nothing of its own.
  EXPECT_EQ(table, icc::apply_clut4_cmyk_to_rgb(*cache.transforms.at(*cmyk).clut->data, 17, px, 2));
  EXPECT_EQ(cache.convert_image_8bit_with_intent(*cmyk, px, 2, IccIntent::Saturation), table);
}

TEST(IccConversion, ReverseCmykNeedsPreparing) {
  IccCache cache = IccCache::new_with_options({cmyk_bytes(), BpcMode::Off});
  ASSERT_TRUE(cache.system_cmyk_key());
  // The read-only conversion cannot build the reverse transform itself, so it gives nothing until
  // prepare_reverse_cmyk has run on the cache.
  EXPECT_FALSE(cache.convert_rgb_to_cmyk_readonly(0.5, 0.5, 0.5));
  cache.prepare_reverse_cmyk();
  ASSERT_TRUE(cache.reverse_cmyk);
  const auto black = cache.convert_rgb_to_cmyk_readonly(0, 0, 0);
  ASSERT_TRUE(black);
  EXPECT_GT((*black)[3], 0.9);
  const auto white = cache.convert_rgb_to_cmyk_readonly(1, 1, 1);
  ASSERT_TRUE(white);
  for (double v : *white) EXPECT_LT(v, 0.02);
  const auto red = cache.convert_rgb_to_cmyk_readonly(1, 0, 0);
  ASSERT_TRUE(red);
  EXPECT_LT((*red)[0], 0.05);
  // Red is printed with magenta and yellow and without cyan, so a mix-up of the ink channels would
  // show here.
  EXPECT_GT((*red)[1], 0.9);
  // Paper white and the darkest black, as the device reproduces them.
  expect_rgb_near(cache.round_trip_rgb_via_cmyk(1, 1, 1), {1, 1, 1}, 0.02, "white");
  const auto dark = cache.round_trip_rgb_via_cmyk(0, 0, 0);
  ASSERT_TRUE(dark);
  // Compensation is off, so black comes back as the device's darkest colour: 2% light, about 0.152
  // in sRGB, not zero.
  EXPECT_NEAR((*dark)[0], icc::bpc::srgb_encode(0.02), 0.02);
}

TEST(IccConversion, RoundTripBuildsTheReverseTransformOnDemand) {
  IccCache cache = IccCache::new_with_options({cmyk_bytes(), BpcMode::Off});
  EXPECT_FALSE(cache.reverse_cmyk);
  // Unlike the read-only conversions this one may change the cache and builds the missing reverse
  // transform itself, as the two checks of reverse_cmyk around it show.
  const auto mid = cache.round_trip_rgb_via_cmyk(0.5, 0.5, 0.5);
  ASSERT_TRUE(mid);
  EXPECT_TRUE(cache.reverse_cmyk);
  EXPECT_NEAR((*mid)[0], 0.5, 0.03);
  // Without a CMYK profile there is nothing to round-trip through.
  IccCache none;
  EXPECT_FALSE(none.ensure_reverse_cmyk_transform());
  EXPECT_FALSE(none.round_trip_rgb_via_cmyk(0.5, 0.5, 0.5));
}

TEST(IccConversion, LabToOutputIntentCmyk) {
  IccCache cache = IccCache::new_with_options({cmyk_bytes(), BpcMode::Auto});
  EXPECT_FALSE(cache.convert_lab_to_oi_cmyk(IccIntent::Perceptual, 50, 0, 0));
  cache.prepare_lab_to_oi_cmyk();
  for (const auto& slot : cache.lab_to_oi) EXPECT_TRUE(slot);
  // A mid grey becomes black ink only (full grey replacement in the table).
  const auto lab = vorn_test::cmyk_formula_lab(0, 0, 0, 0.5, 0.02);
  const auto cmyk = cache.convert_lab_to_oi_cmyk(IccIntent::RelativeColorimetric, lab[0], lab[1],
                                                 lab[2]);
  ASSERT_TRUE(cmyk);
  EXPECT_NEAR((*cmyk)[3], 0.5, 0.03);
  for (int i = 0; i < 3; ++i) EXPECT_LT((*cmyk)[i], 0.03);
}

TEST(IccConversion, LabSlotsFallBackToPerceptual) {
  // B2A1 is stored as an 8-bit table: the relative and absolute slots stay
  // empty and use slot 0.
  const Bytes mixed = vorn_test::make_cmyk_profile({.b2a1_no_gcr = true, .b2a1_as_lut8 = true});
  IccCache cache = IccCache::new_with_options({mixed, BpcMode::Off});
  cache.prepare_lab_to_oi_cmyk();
  // The slots follow the engine's intent numbers: 0 perceptual, 1 relative, 2 saturation, 3
  // absolute. An empty slot is allowed and must be handled by whoever reads the array.
  EXPECT_TRUE(cache.lab_to_oi[0]);
  EXPECT_FALSE(cache.lab_to_oi[1]);
  EXPECT_TRUE(cache.lab_to_oi[2]);
  EXPECT_FALSE(cache.lab_to_oi[3]);
  // B2A1 is made without grey replacement and B2A0 with it, so the two tables would give different
  // inks. Equal results therefore show that slot 0 answered for the empty slot 1.
  EXPECT_EQ(cache.convert_lab_to_oi_cmyk(IccIntent::RelativeColorimetric, 40, 10, -10),
            cache.convert_lab_to_oi_cmyk(IccIntent::Perceptual, 40, 10, -10));
  // All tables unsuitable: no slot and no result.
  IccCache eight = IccCache::new_with_options(
      {vorn_test::make_cmyk_profile({.kind = vorn_test::LutKind::Lut8}), BpcMode::Off});
  // The profile itself is usable and becomes the system profile. What is missing is a table for
  // the way from Lab to ink, so preparing leaves every slot empty and the fallback to slot 0 finds
  // nothing either.
  ASSERT_TRUE(eight.system_cmyk_key());
  eight.prepare_lab_to_oi_cmyk();
  EXPECT_FALSE(eight.convert_lab_to_oi_cmyk(IccIntent::Perceptual, 50, 0, 0));
}

TEST(IccConversion, ReadOnlyConversionsAreSafeAcrossThreads) {
  IccCache cache;
  auto rgb = cache.register_profile(vorn_test::make_rgb_lut_profile());
  auto cmyk = cache.register_profile(cmyk_bytes());
  ASSERT_TRUE(rgb && cmyk);
  Bytes img(3 * 4096);
  for (std::size_t i = 0; i < img.size(); ++i) img[i] = static_cast<std::uint8_t>(i * 31 + i / 7);
  // The reference is made before any thread starts, so a disturbance between the threads cannot
  // also spoil the expected bytes.
  const Bytes expected = *cache.convert_image_8bit(*rgb, img, 4096);
  std::vector<std::thread> workers;
  // One int per thread and not a vector of bool: that one packs several flags into a word, and
  // threads writing neighbouring flags would race.
  std::vector<int> ok(4, 0);
  for (int w = 0; w < 4; ++w) {
    // The worker number is captured by value because the loop changes it while the thread runs.
    // The rest is captured by reference and outlives the threads, which are joined below.
    workers.emplace_back([&, w] {
      bool same = true;
      for (int rep = 0; rep < 8; ++rep) {
        same = same && cache.convert_image_8bit(*rgb, img, 4096) == expected;
        const double v[3] = {0.1 * w, 0.5, 0.9};
        same = same && cache.convert_color_readonly(*rgb, v).has_value();
        // A CMYK profile is registered here but not set as the system one, and registering alone
        // does not do that. The call without a key must therefore keep returning nothing.
        same = same && cache.convert_cmyk_readonly(0.1, 0.2, 0.3, 0.4) == std::nullopt;
      }
      ok[w] = same;
    });
  }
  for (auto& t : workers) t.join();
  for (int w = 0; w < 4; ++w) EXPECT_TRUE(ok[w]) << w;
}

// ---- output intent ----

namespace {
// Installs an output intent the way the PDF document does.
void install_output_intent(IccCache& cache, const Bytes& oi) {
  const ProfileKey key = IccCache::hash_profile(oi);
  // The system profile and the flag are set before registering. The output intent must
  // nevertheless get its own table and not a chain through itself, which the registration can tell
  // by comparing keys.
  cache.set_system_cmyk(oi, key);
  cache.output_intent_active = true;
  if (cache.register_profile(oi)) {
    // Both conversions go from another colour space to the output intent's inks, so they can be
    // prepared once its registration has succeeded.
    cache.prepare_reverse_cmyk();
    cache.prepare_lab_to_oi_cmyk();
  } else {
    // If the profile cannot be registered, later profiles must not be chained through it. The flag
    // is taken back, while the system profile set above stays as it is.
    cache.output_intent_active = false;
  }
}
}  // namespace

TEST(IccOutputIntent, LaterRgbProfilesChainThroughTheCmykProfile) {
  IccCache cache = IccCache::new_with_options({std::nullopt, BpcMode::Off});
  const Bytes lut_rgb = vorn_test::make_rgb_lut_profile();
  // Registered before the output intent exists, this profile keeps its plain transforms. The chain
  // is decided at registration, so the order of the calls in this test matters.
  auto before = cache.register_profile(lut_rgb);
  ASSERT_TRUE(before);
  install_output_intent(cache, cmyk_bytes());
  ASSERT_TRUE(cache.output_intent_active);
  const ProfileKey oi_key = *cache.system_cmyk_key();
  EXPECT_TRUE(cache.transforms.at(oi_key).clut);  // never chained through itself

  auto after = cache.register_profile(srgb_bytes());
  ASSERT_TRUE(after);
  const CachedTransform& ct = cache.transforms.at(*after);
  // A chained profile holds one first stage, from the source to ink, and one complete 8-bit chain
  // for each of the four intents.
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(ct.oi_stage1[i]) << i;
    EXPECT_TRUE(ct.intent_8bit[i]) << i;
  }
  // The default transform is the perceptual chain itself, shared and not built a second time. The
  // comparison is between pointers.
  EXPECT_EQ(ct.transform_8bit, ct.intent_8bit[0]);
  // Pure blue cannot be printed: through the CMYK device it comes out duller
  // than the plain transform of the profile registered before.
  const double blue[3] = {0, 0, 1};
  const auto chained = cache.convert_color(*after, blue);
  const auto plain = cache.convert_color(*before, blue);
  ASSERT_TRUE(chained && plain);
  EXPECT_NEAR((*plain)[2], 1.0, 0.02);
  // The formula's darkest ink keeps 2% light: blue's red and green channels
  // rise to at least that.
  EXPECT_GT((*chained)[0], 0.1);
  // Native CMYK of the output intent only for the chained profile.
  const auto ink = cache.convert_to_oi_cmyk(*after, blue, IccIntent::Perceptual);
  ASSERT_TRUE(ink);
  // Blue is printed with full cyan and magenta and no yellow. These are the inks of the first
  // stage, before they are turned back into RGB.
  EXPECT_GT((*ink)[0], 0.9);
  EXPECT_GT((*ink)[1], 0.9);
  EXPECT_LT((*ink)[2], 0.05);
  // The profile registered earlier has no first stage to ink, so there is no native CMYK for it
  // even though an output intent is now active.
  EXPECT_FALSE(cache.convert_to_oi_cmyk(*before, blue, IccIntent::Perceptual));
  // Image and colour paths agree.
  const auto img = cache.convert_image_8bit(*after, Bytes{0, 0, 255}, 1);
  ASSERT_TRUE(img);
  // Images run through the 8-bit chain and single colours through the double one, so three byte
  // steps are allowed between them.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR((*img)[c], (*chained)[c] * 255.0, 3.0);
}

TEST(IccOutputIntent, OtherSourcesChainThroughTheEngine) {
  IccCache cache = IccCache::new_with_options({std::nullopt, BpcMode::Off});
  install_output_intent(cache, cmyk_bytes());
  // A second CMYK profile: chained, therefore no table of its own.
  auto other = cache.register_profile(vorn_test::make_cmyk_profile({.floor = 0.1}));
  ASSERT_TRUE(other);
  // A table describes the direct way from this profile's inks to sRGB and would bypass the output
  // intent, so a chained CMYK profile must do without one.
  EXPECT_FALSE(cache.transforms.at(*other).clut);
  // Gray: no hand-built stage, but a chain made by the engine.
  auto gray = cache.register_profile(vorn_test::make_gray_profile());
  ASSERT_TRUE(gray);
  const CachedTransform& g = cache.transforms.at(*gray);
  // An empty first stage does not mean that the profile is unchained. The colour check below is
  // what shows that gray passes through the output intent.
  EXPECT_FALSE(g.oi_stage1[0]);
  const double zero[1] = {0};
  const auto black = cache.convert_color(*gray, zero);
  ASSERT_TRUE(black);
  // Black through a device whose darkest ink keeps 2% light.
  EXPECT_NEAR((*black)[1], icc::bpc::srgb_encode(0.02), 0.03);
}

TEST(IccOutputIntent, ChainStageTablesByIntent) {
  // B2A0 uses grey replacement, B2A1 does not: intent 3 takes B2A1 like 1.
  const Bytes oi = vorn_test::make_cmyk_profile({.b2a1_no_gcr = true});
  IccCache cache = IccCache::new_with_options({std::nullopt, BpcMode::Off});
  install_output_intent(cache, oi);
  auto key = cache.register_profile(srgb_bytes());
  ASSERT_TRUE(key);
  const double grey[3] = {0.5, 0.5, 0.5};
  const auto p = cache.convert_to_oi_cmyk(*key, grey, IccIntent::Perceptual);
  const auto r = cache.convert_to_oi_cmyk(*key, grey, IccIntent::RelativeColorimetric);
  const auto a = cache.convert_to_oi_cmyk(*key, grey, IccIntent::AbsoluteColorimetric);
  ASSERT_TRUE(p && r && a);
  // Exact equality is expected because both intents read the same table; nothing else differs
  // between the two conversions.
  EXPECT_EQ(*r, *a);
  // The same grey is split differently by the two tables: with replacement part of it is printed
  // in black ink, without it the coloured inks carry all of it. This shows which table each intent
  // has used.
  EXPECT_GT((*p)[3], 0.2);   // black ink
  EXPECT_NEAR((*r)[3], 0.0, 1e-6);  // coloured inks only
  EXPECT_GT((*r)[0], 0.2);
}

// ---- cloning ----

TEST(IccClone, ClonesAreIndependent) {
  IccCache cache = IccCache::new_with_options({cmyk_bytes(), BpcMode::Auto});
  const double v[4] = {0.1, 0.2, 0.3, 0.4};
  // Puts one entry into the colour cache, so that the sizes compared further down start from 1.
  ASSERT_TRUE(cache.convert_color(*cache.system_cmyk_key(), v));
  IccCache copy = cache.clone();
  EXPECT_EQ(copy.color_cache, cache.color_cache);
  const CachedTransform* copied = copy.find_transform(*copy.system_cmyk_key());
  const CachedTransform* original = cache.find_transform(*cache.system_cmyk_key());
  ASSERT_TRUE(copied && original && copied->clut && original->clut);
  // The comparison is between pointers: the table is large and does not change after the bake, so
  // a clone shares it instead of copying it.
  EXPECT_EQ(copied->clut->data, original->clut->data);  // shared table
  const double w[4] = {0.5, 0.5, 0.5, 0.5};
  // A colour not yet stored. It adds an entry to the clone alone, giving 2 there against 1 in the
  // cache it came from.
  ASSERT_TRUE(copy.convert_color(*copy.system_cmyk_key(), w));
  auto rgb = copy.register_profile(srgb_bytes());
  ASSERT_TRUE(rgb);
  ASSERT_TRUE(copy.srgb);
  EXPECT_NE(copy.srgb, cache.srgb);
  EXPECT_EQ(copy.color_cache.size(), 2u);
  EXPECT_EQ(cache.color_cache.size(), 1u);
  // Neither the transforms nor the bytes registered in the clone may reach the cache it was made
  // from.
  EXPECT_FALSE(cache.has_profile(*rgb));
  EXPECT_FALSE(cache.get_profile_bytes(*rgb));
  // The clone's own sRGB profile builds transforms.
  const double red[3] = {1, 0, 0};
  expect_rgb_near(copy.convert_color(*rgb, red), {1, 0, 0}, 0.002);
}

// A cache is made for every page: the sRGB profile (whose curves cost a
// page of text a percent) is made only once a transform needs it, and a copy
// never takes the original's.
TEST(IccClone, SrgbProfileIsMadeForTheFirstTransformOnly) {
  IccCache cache;
  IccCache unused = cache.clone();
  EXPECT_FALSE(cache.srgb);
  EXPECT_FALSE(unused.srgb);
  const auto rgb = cache.register_profile(srgb_bytes());
  ASSERT_TRUE(rgb);
  ASSERT_TRUE(cache.srgb);
  // Keeping a reference of its own holds the first object alive, so a newly made profile could not
  // appear at the same address and pass the comparison.
  const auto made = cache.srgb;
  ASSERT_TRUE(cache.register_profile(vorn_test::make_gray_profile()));
  EXPECT_EQ(cache.srgb, made);
  IccCache copy = cache.clone();
  // The clone starts without an sRGB profile although its source has one. Converting through the
  // transforms it received does not need one, as the next check shows.
  EXPECT_FALSE(copy.srgb);
  const double red[3] = {1, 0, 0};
  expect_rgb_near(copy.convert_color(*rgb, red), {1, 0, 0}, 0.002);
  // The gray profile registered earlier came along with the clone, and registering it again would
  // build nothing. Another tone curve means other bytes, another key and so a new transform.
  ASSERT_TRUE(copy.register_profile(vorn_test::make_gray_profile(1.0)));
  ASSERT_TRUE(copy.srgb);
  EXPECT_NE(copy.srgb, cache.srgb);
}

// ---- system profile search ----

TEST(IccSystemProfile, NothingFoundMeansNoProfileAndNoMessage) {
  TempDir dir;
  const SystemProfileCandidates none{{dir.path("a.icc"), dir.path("b.icc")},
                                     dir.path("SWOP*.icc")};
  // Neither the listed files nor the pattern matches anything in the new, empty folder. This is an
  // ordinary outcome, so nothing is printed about it.
  EXPECT_FALSE(icc::find_system_cmyk_profile(none));
  EXPECT_FALSE(icc::find_system_cmyk_profile_bytes(none));
  IccCache cache;
  CaptureStderr();
  cache.search_system_cmyk_profile(none);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_FALSE(cache.system_cmyk_key());
}

// The search looks for the first file that can be read, not for the first that is a valid profile.
// The good second file is deliberately not tried, and the failure of the first one is reported.
TEST(IccSystemProfile, InvalidFirstFileEndsTheSearch) {
  TempDir dir;
  const SystemProfileCandidates c{
      {dir.file("default_cmyk.icc", Bytes(64, 'x')), dir.file("ps_cmyk.icc", cmyk_bytes())},
      dir.path("SWOP*.icc")};
  IccCache cache;
  CaptureStderr();
  cache.search_system_cmyk_profile(c);
  const std::string err = GetCapturedStderr();
  EXPECT_EQ(err.rfind("[ICC] Failed to parse profile: ", 0), 0u) << err;
  EXPECT_EQ(err.find("Loaded"), std::string::npos);
  EXPECT_FALSE(cache.system_cmyk_key());
  // A failed load must leave no bytes behind, or the cache would appear to have a system profile
  // without a key.
  EXPECT_FALSE(cache.system_cmyk_bytes);
}

TEST(IccSystemProfile, SkipsUnreadableFilesAndTakesPatternMatchesInOrder) {
  TempDir dir;
  const Bytes second = vorn_test::make_cmyk_profile({.floor = 0.1});
  // A folder that matches the pattern cannot be read as a file.
  std::filesystem::create_directory(dir.path("SWOP0.icc"));
  // The files are written in the opposite order to their names, so taking them as they were
  // created would give the wrong one. SWOP1 has to win over SWOP2 by name.
  dir.file("SWOP2.icc", second);
  dir.file("SWOP1.icc", cmyk_bytes());
  const SystemProfileCandidates c{{dir.path("missing.icc")}, dir.path("SWOP*.icc")};
  auto found = icc::find_system_cmyk_profile(c);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, cmyk_bytes());
  IccCache cache;
  CaptureStderr();
  cache.search_system_cmyk_profile(c);
  EXPECT_EQ(GetCapturedStderr(), "[ICC] Loaded system CMYK profile\n");
  ASSERT_TRUE(cache.system_cmyk_key());
  EXPECT_EQ(*cache.system_cmyk_key(), IccCache::hash_profile(cmyk_bytes()));
  EXPECT_EQ(*cache.system_cmyk_bytes, cmyk_bytes());
  // Device colour now goes through the profile.
  const DeviceColor dc = DeviceColor::from_cmyk_icc(cache, 0, 0, 0, 1);
  // The default cache compensates, so full black ink is expected at zero and not at the 0.152 that
  // the profile's 2% floor would give.
  EXPECT_NEAR(dc.rgb[0], icc::bpc::srgb_encode(0.0), 0.01);  // compensated black
}

TEST(IccSystemProfile, StandardListIsTheWellKnownFiles) {
  const auto& s = SystemProfileCandidates::standard();
  ASSERT_EQ(s.files.size(), 3u);
  EXPECT_EQ(s.files[0], "/usr/share/color/icc/ghostscript/default_cmyk.icc");
  EXPECT_EQ(s.pattern, "/usr/share/color/icc/colord/SWOP*.icc");
  // The same names below a folder of one's own, whose name is no pattern.
  const auto own = SystemProfileCandidates::below("/p[1]/");
  EXPECT_EQ(own.files, (std::vector<std::string>{"/p[1]/ghostscript/default_cmyk.icc", "/p[1]/ghostscript/ps_cmyk.icc",
                                                 "/p[1]/colord/FOGRA39L_coated.icc"}));
  // The opening bracket is escaped in the pattern alone. Unescaped, [1] would be read as a set of
  // characters and the pattern would look in /p1 instead. The file list holds literal paths and
  // stays as it is, apart from the slash at the end.
  EXPECT_EQ(own.pattern, "/p\\[1]/colord/SWOP*.icc");
}

// ---- a loaded CMYK profile ----

namespace {

// A cache whose CMYK profile is registered at once, by hand, as a point of
// comparison for one that loaded it.
IccCache registered_at_once(const Bytes& profile, BpcMode mode) {
  // Built without a profile in the options, so that registration happens in the next statement and
  // not at a later first use.
  IccCache cache = IccCache::new_with_options({std::nullopt, mode});
  const auto key = cache.register_profile(profile);
  // Set after registering and without activating an output intent, so the profile gets its own
  // table. If registration fails, the cache is returned without a system profile.
  if (key) cache.set_system_cmyk(profile, *key);
  return cache;
}

}  // namespace

TEST(IccLoadedProfile, GivesWhatRegisteringAtOnceGives) {
  const Bytes v4 = vorn_test::make_cmyk_profile({.kind = vorn_test::LutKind::V4, .floor = 0.05});
  const struct {
    const char* what;
    // A reference is enough, because both the shared bytes and v4 outlive the table of cases.
    const Bytes& profile;
    BpcMode mode;
  } cases[] = {{"own table", cmyk_bytes(), BpcMode::Auto},
               {"own table, uncompensated", cmyk_bytes(), BpcMode::Off},
               {"table baked from the transform", v4, BpcMode::On}};
  Bytes pixels;
  // 64 bytes make 16 CMYK pixels. The shifted term changes the steps slightly: i = 5 gives 185 + 1
  // = 186.
  for (int i = 0; i < 64; ++i) pixels.push_back(static_cast<std::uint8_t>(i * 37 + (i >> 2)));
  for (const auto& c : cases) {
    IccCache want = registered_at_once(c.profile, c.mode);
    IccCache got = IccCache::new_with_options({c.profile, c.mode});
    const ProfileKey key = IccCache::hash_profile(c.profile);
    ASSERT_EQ(got.system_cmyk_key(), key) << c.what;
    EXPECT_TRUE(got.has_profile(key)) << c.what;
    ASSERT_TRUE(got.get_profile_bytes(key)) << c.what;
    EXPECT_EQ(*got.get_profile_bytes(key), c.profile) << c.what;
    // Results are compared exactly here and below. Putting the registration off may change when
    // the work is done but not a single bit of the outcome.
    EXPECT_EQ(got.convert_cmyk_readonly(0.1, 0.6, 0.3, 0.2), want.convert_cmyk_readonly(0.1, 0.6, 0.3, 0.2))
        << c.what;
    const double ink[4] = {0.7, 0.2, 0.05, 0.4};
    EXPECT_EQ(got.convert_color(key, ink), want.convert_color(key, ink)) << c.what;
    EXPECT_EQ(got.convert_image_8bit(key, pixels, pixels.size() / 4),
              want.convert_image_8bit(key, pixels, pixels.size() / 4))
        << c.what;
    EXPECT_EQ(got.round_trip_rgb_via_cmyk(0.2, 0.5, 0.8), want.round_trip_rgb_via_cmyk(0.2, 0.5, 0.8)) << c.what;
    got.prepare_lab_to_oi_cmyk();
    want.prepare_lab_to_oi_cmyk();
    EXPECT_EQ(got.convert_lab_to_oi_cmyk(IccIntent::Perceptual, 60, 20, -30),
              want.convert_lab_to_oi_cmyk(IccIntent::Perceptual, 60, 20, -30))
        << c.what;
    // Registering the same bytes again finds the loaded profile.
    EXPECT_EQ(got.register_profile_with_n(c.profile, 3), key) << c.what;
  }
}

TEST(IccLoadedProfile, BadProfilesAreReportedWhenLoaded) {
  // Without A2B0 and A2B1 the profile can be parsed but offers no way from ink to colour, so the
  // failure comes from creating the transform and has its own message.
  const Bytes no_forward_table = vorn_test::make_cmyk_profile({.a2b0 = false, .a2b1 = false});
  const struct {
    const char* what;
    Bytes bytes;
    const char* message;  // what loading prints first; empty: nothing
    bool taken;
  } cases[] = {
      {"cmyk", cmyk_bytes(), "", true},
      {"garbage", Bytes(300, 0x41), "[ICC] Failed to parse profile: ", false},
      {"empty", Bytes{}, "[ICC] Failed to parse profile: ", false},
      {"truncated", Bytes(cmyk_bytes().begin(), cmyk_bytes().begin() + 200), "[ICC] Failed to parse profile: ",
       false},
      {"no forward table", no_forward_table, "[ICC] Failed to create 8-bit transform (cs=Cmyk)\n", false},
      {"XYZ data", vorn_test::make_xyz_profile(), "[ICC] Unsupported profile color space: Xyz\n", false},
      {"rgb in the CMYK place", srgb_bytes(), "", true},
  };
  for (const auto& c : cases) {
    IccCache cache;
    CaptureStderr();
    EXPECT_EQ(cache.load_cmyk_profile(std::make_shared<const Bytes>(c.bytes)), c.taken) << c.what;
    const std::string err = GetCapturedStderr();
    // An empty expected message matches at position 0 of any text, so for the silent cases the
    // count of lines below does the checking.
    EXPECT_EQ(err.rfind(c.message, 0), 0u) << c.what << ": " << err;
    EXPECT_EQ(count_lines(err, "[ICC]"), *c.message ? 1 : 0) << c.what << ": " << err;
    EXPECT_EQ(cache.system_cmyk_bytes != nullptr, c.taken) << c.what;
    // Using the profile afterwards prints nothing more.
    CaptureStderr();
    // Asking for the key and converting are what use the profile. Loading has already reported the
    // failure, so a second capture must stay empty for the good and the bad profiles alike.
    EXPECT_EQ(cache.system_cmyk_key().has_value(), c.taken) << c.what;
    (void)cache.convert_cmyk_readonly(0.2, 0.2, 0.2, 0.2);
    EXPECT_EQ(GetCapturedStderr(), "") << c.what;
  }
}

TEST(IccLoadedProfile, KeepsTheLoadedBytes) {
  const auto bytes = std::make_shared<const Bytes>(cmyk_bytes());
  IccCache cache;
  ASSERT_TRUE(cache.load_cmyk_profile(bytes));
  // Compares the pointers, not the bytes: the cache keeps the buffer it was given, and its
  // registry of profiles refers to the same one.
  EXPECT_EQ(cache.system_cmyk_bytes, bytes);
  const auto key = cache.system_cmyk_key();
  ASSERT_TRUE(key);
  EXPECT_EQ(cache.get_profile_bytes(*key), bytes);
  // The options' bytes are moved in, not copied: one buffer serves.
  IccCache from_options = IccCache::new_with_options({cmyk_bytes(), BpcMode::Auto});
  ASSERT_TRUE(from_options.system_cmyk_bytes);
  EXPECT_EQ(from_options.get_profile_bytes(*key), from_options.system_cmyk_bytes);
}

TEST(IccLoadedProfile, StaysRegisteredWhenAnotherCmykProfileTakesOver) {
  const Bytes other = vorn_test::make_cmyk_profile({.floor = 0.1});
  const ProfileKey loaded = IccCache::hash_profile(cmyk_bytes());
  const ProfileKey oi = IccCache::hash_profile(other);
  {
    // An output intent installed over the loaded profile.
    IccCache cache = IccCache::new_with_options({cmyk_bytes(), BpcMode::Auto});
    install_output_intent(cache, other);
    ASSERT_TRUE(cache.output_intent_active);
    EXPECT_EQ(cache.system_cmyk_key(), oi);
    // The loaded profile, registered before the output intent, never chains.
    EXPECT_EQ(cache.register_profile(cmyk_bytes()), loaded);
    const CachedTransform* ct = cache.find_transform(loaded);
    ASSERT_TRUE(ct);
    EXPECT_TRUE(ct->clut);
    EXPECT_FALSE(ct->intent_8bit[0]);
  }
  {
    // A second load registers at once; a failing one keeps the profile.
    IccCache cache = IccCache::new_with_options({cmyk_bytes(), BpcMode::Auto});
    CaptureStderr();
    EXPECT_FALSE(cache.load_cmyk_profile(std::make_shared<const Bytes>(Bytes(64, 'x'))));
    EXPECT_EQ(GetCapturedStderr().rfind("[ICC] Failed to parse profile: ", 0), 0u);
    // The failed load has not touched the system profile. The cache changes over to a new one once
    // that has loaded successfully.
    EXPECT_EQ(cache.system_cmyk_key(), loaded);
    EXPECT_TRUE(cache.load_cmyk_profile(std::make_shared<const Bytes>(other)));
    EXPECT_TRUE(cache.has_profile(oi));
    EXPECT_EQ(cache.system_cmyk_key(), oi);
    // Taking over the place of the system profile does not remove the earlier one, so colours
    // already tied to its key can still be converted.
    EXPECT_TRUE(cache.has_profile(loaded));
  }
}

TEST(IccLoadedProfile, ThreadsAndCopiesRegisterItOnce) {
  const double ink[4] = {0.25, 0.5, 0.75, 0.1};
  const IccCache at_once = registered_at_once(cmyk_bytes(), BpcMode::Auto);
  const auto want = at_once.convert_cmyk_readonly(ink[0], ink[1], ink[2], ink[3]);
  ASSERT_TRUE(want);
  const IccCache cache = IccCache::new_with_options({cmyk_bytes(), BpcMode::Auto});
  // Copies made before the registration share it.
  std::vector<IccCache> copies(4, cache);
  std::vector<const CachedTransform*> seen(8, nullptr);
  std::vector<std::optional<Rgb>> colours(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      // Odd numbers use the cache itself and even ones the four copies: 0, 2, 4 and 6 take copies
      // 0, 1, 2 and 3. Each thread writes to its own elements, so no lock is needed.
      const IccCache& c = i % 2 ? cache : copies[i / 2];
      colours[i] = c.convert_cmyk_readonly(ink[0], ink[1], ink[2], ink[3]);
      // The address of the record shows who made it. Separate registrations would give different
      // addresses for the cache and its copies.
      if (const auto key = c.system_cmyk_key()) seen[i] = c.find_transform(*key);
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(colours[i], want) << i;
    ASSERT_TRUE(seen[i]) << i;
    EXPECT_EQ(seen[i], seen[0]) << i;  // one registration for the cache and its copies
  }
}

// ---- verification ----

TEST(IccVerify, OneLinePerBakedTable) {
  const Bytes v4 = vorn_test::make_cmyk_profile({.kind = vorn_test::LutKind::V4});
  {
    // An empty value is enough to turn the verification on: what counts is that the variable is
    // set.
    ScopedEnvironment verify("VORN_ICC_VERIFY", "");
    const double ink[4] = {0.1, 0.2, 0.3, 0.4};
    IccCache cache;
    CaptureStderr();
    const auto key = cache.register_profile(cmyk_bytes());
    ASSERT_TRUE(key);
    ASSERT_TRUE(cache.register_profile(cmyk_bytes()));  // already there: no new table
    ASSERT_TRUE(cache.register_profile(srgb_bytes()));  // no table for RGB
    // Registering bakes nothing: the table is made by the first conversion.
    EXPECT_EQ(GetCapturedStderr(), "");
    CaptureStderr();
    ASSERT_TRUE(cache.convert_color_readonly(*key, ink));
    // The second conversion finds the table ready, so it must not print another line.
    ASSERT_TRUE(cache.convert_color_readonly(*key, ink));
    {
      // Another cache of the process takes the same table.
      IccCache other;
      ASSERT_TRUE(other.register_profile(cmyk_bytes()));
      ASSERT_TRUE(other.convert_color_readonly(*key, ink));
    }
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(count_lines(err, "[ICC VERIFY] "), 1) << err;
    EXPECT_EQ(err.rfind("[ICC VERIFY] N=17 CLUT vs direct lcms2 (sRGB u8): median=", 0), 0u)
        << err;
    EXPECT_NE(err.find(", max_per_channel="), std::string::npos);
    CaptureStderr();
    const auto v4_key = cache.register_profile(v4);
    ASSERT_TRUE(v4_key);
    // The line appears while this conversion runs, not at registration, so the capture has to stay
    // open until after it.
    ASSERT_TRUE(cache.convert_color_readonly(*v4_key, ink));  // the fallback bake is verified too
    EXPECT_EQ(count_lines(GetCapturedStderr(), "[ICC VERIFY] "), 1);
  }
  ScopedEnvironment unset("VORN_ICC_VERIFY", nullptr);
  IccCache cache;
  CaptureStderr();
  ASSERT_TRUE(cache.register_profile(v4));
  EXPECT_EQ(GetCapturedStderr(), "");
}

TEST(IccVerify, ReportsSmallDistancesForAGoodTable) {
  auto median_of = [](const std::string& line) {
    // The start value lies far above the limit of 3, so a line that cannot be read also fails the
    // comparison. ADD_FAILURE is used because ASSERT macros cannot leave a lambda that returns a
    // value.
    double median = 99;
    if (std::sscanf(line.c_str(), "[ICC VERIFY] N=17 CLUT vs direct lcms2 (sRGB u8): median=%lf",
                    &median) != 1) {
      ADD_FAILURE() << line;
    }
    return median;
  };
  // The profile's own table, uncompensated, against the engine.
  IccCache off = IccCache::new_with_options({std::nullopt, BpcMode::Off});
  auto key = off.register_profile(cmyk_bytes());
  ASSERT_TRUE(key);
  const CachedTransform& ct = off.transforms.at(*key);
  CaptureStderr();
  // Called directly, the check prints its line without needing the variable. Passing no
  // compensation parameters fits the mode Off; a compensated table would have to be compared with
  // its own parameters.
  icc::verify_clut4(*ct.clut->data, 17, *ct.transform_8bit, std::nullopt);
  EXPECT_LT(median_of(GetCapturedStderr()), 3.0);
  // A compensated table baked from the transform is compared with the
  // compensated reference.
  ScopedEnvironment verify("VORN_ICC_VERIFY", "1");
  IccCache on = IccCache::new_with_options({std::nullopt, BpcMode::On});
  CaptureStderr();
  const auto on_key =
      on.register_profile(vorn_test::make_cmyk_profile({.kind = vorn_test::LutKind::V4, .floor = 0.05}));
  ASSERT_TRUE(on_key);
  ASSERT_TRUE(on.transforms.at(*on_key).clut);  // reading the table bakes it
  EXPECT_LT(median_of(GetCapturedStderr()), 3.0);
}

TEST(IccIntentNumbering, PaintRecordBytesMapToEngineIntents) {
  // The numbering of paint records differs from the engine's, where perceptual comes first, so a
  // plain cast would pick the wrong intent. Values outside 0 to 3, such as 200, become relative
  // colorimetric.
  EXPECT_EQ(icc_intent_from_paint(0), IccIntent::RelativeColorimetric);
  EXPECT_EQ(icc_intent_from_paint(1), IccIntent::AbsoluteColorimetric);
  EXPECT_EQ(icc_intent_from_paint(2), IccIntent::Perceptual);
  EXPECT_EQ(icc_intent_from_paint(3), IccIntent::Saturation);
  EXPECT_EQ(icc_intent_from_paint(200), IccIntent::RelativeColorimetric);
  EXPECT_STREQ(icc_intent_name(IccIntent::Saturation), "Saturation");
}

// ---- the deferred, shared bake ----

TEST(IccSharedBake, CachesOfTheProcessShareOneTablePerProfileAndSetting) {
  IccCache a = IccCache::new_with_options({cmyk_bytes(), BpcMode::Auto});
  IccCache b = IccCache::new_with_options({cmyk_bytes(), BpcMode::On});
  IccCache off = IccCache::new_with_options({cmyk_bytes(), BpcMode::Off});
  const CachedTransform* ca = a.find_transform(*a.system_cmyk_key());
  const CachedTransform* cb = b.find_transform(*b.system_cmyk_key());
  const CachedTransform* coff = off.find_transform(*off.system_cmyk_key());
  ASSERT_TRUE(ca && cb && coff);
  // References to the deferred tables. Testing them in the ASSERT below bakes each one, after
  // which the data pointers can be compared.
  const auto& ta = ca->clut;
  const auto& tb = cb->clut;
  const auto& toff = coff->clut;
  ASSERT_TRUE(ta && tb && toff);
  EXPECT_EQ(ta->data, tb->data);     // on and auto compensate alike
  EXPECT_NE(ta->data, toff->data);   // another setting, another table
  // Different pointers alone could still mean two equal tables. The contents must differ as well,
  // because compensation moves the dark colours.
  EXPECT_NE(*ta->data, *toff->data);
}

TEST(IccSharedBake, ThreadsConvertingAtOnceSeeOneTable) {
  const double ink[4] = {0.3, 0.1, 0.7, 0.2};
  std::optional<vorn_graphics::Rgb> serial;
  {
    // The braces end this cache before the next one is made, so it no longer holds the table when
    // the threads start.
    IccCache one = IccCache::new_with_options({cmyk_bytes(), BpcMode::Auto});
    serial = one.convert_cmyk_readonly(ink[0], ink[1], ink[2], ink[3]);
  }
  ASSERT_TRUE(serial);
  // A fresh cache, so that the first conversions race for the bake.
  const IccCache cache = IccCache::new_with_options({cmyk_bytes(), BpcMode::Auto});
  std::vector<std::optional<vorn_graphics::Rgb>> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = cache.convert_cmyk_readonly(ink[0], ink[1], ink[2], ink[3]); });
  }
  for (auto& t : threads) t.join();
  for (const auto& rgb : seen) EXPECT_EQ(rgb, serial);
}

// The raster device's cache and the interpreter's load the run's profile
// each: the engine's transforms are made once for both, per setting.
TEST(IccSharedBake, CachesLoadingOneProfileShareItsTransforms) {
  const double ink[4] = {0.6, 0.2, 0.1, 0.4};
  IccCache first = IccCache::new_with_options({cmyk_bytes(), BpcMode::Auto});
  IccCache second = IccCache::new_with_options({cmyk_bytes(), BpcMode::Auto});
  IccCache off = IccCache::new_with_options({cmyk_bytes(), BpcMode::Off});
  const CachedTransform* a = first.find_transform(*first.system_cmyk_key());
  const CachedTransform* b = second.find_transform(*second.system_cmyk_key());
  const CachedTransform* c = off.find_transform(*off.system_cmyk_key());
  ASSERT_TRUE(a && b && c);
  EXPECT_NE(a, b);  // each cache keeps its own record
  // Equal pointers mean that the engine has built the transform once for both caches. Compensation
  // is part of what is shared, which is why the cache with the mode Off has another one.
  EXPECT_EQ(a->transform_8bit, b->transform_8bit);
  EXPECT_EQ(a->transform_f64, b->transform_f64);
  EXPECT_NE(a->transform_8bit, c->transform_8bit);
  EXPECT_EQ(first.convert_cmyk_readonly(ink[0], ink[1], ink[2], ink[3]),
            second.convert_cmyk_readonly(ink[0], ink[1], ink[2], ink[3]));
}

// A loaded profile makes its 8-bit transform at its first run: the same
// bytes as the transform made at once.
TEST(IccLoadedProfile, TheEightBitTransformMadeOnFirstUseIsTheEngines) {
  const IccCache want = registered_at_once(cmyk_bytes(), BpcMode::Off);
  const IccCache got = IccCache::new_with_options({cmyk_bytes(), BpcMode::Off});
  const CachedTransform* w = want.find_transform(*want.system_cmyk_key());
  const CachedTransform* g = got.find_transform(*got.system_cmyk_key());
  ASSERT_TRUE(w && g && w->transform_8bit && g->transform_8bit);
  Bytes pixels;
  // 97 pixels of four bytes, 388 in all, with the shifted term varying the pattern. The two
  // outputs need three bytes for each pixel.
  for (int i = 0; i < 4 * 97; ++i) pixels.push_back(static_cast<std::uint8_t>(i * 53 + (i >> 3)));
  Bytes a(97 * 3), b(97 * 3);
  ASSERT_TRUE(w->transform_8bit->run_u8(pixels, a));
  // This run is what makes the loaded profile's transform, so the output covers the first use and
  // not a transform already prepared.
  ASSERT_TRUE(g->transform_8bit->run_u8(pixels, b));
  EXPECT_EQ(a, b);
}

// The conversions to the CMYK profile made on demand, from band threads,
// are those prepared at once; unprepared, there are none.
TEST(IccConversion, CmykConversionsOnDemandAreThosePreparedAtOnce) {
  IccCache at_once = IccCache::new_with_options({cmyk_bytes(), BpcMode::Off});
  at_once.prepare_reverse_cmyk();
  at_once.prepare_lab_to_oi_cmyk();
  IccCache registered = registered_at_once(cmyk_bytes(), BpcMode::Off);
  IccCache loaded = IccCache::new_with_options({cmyk_bytes(), BpcMode::Off});
  EXPECT_FALSE(loaded.convert_rgb_to_cmyk_readonly(0.2, 0.4, 0.6));
  EXPECT_FALSE(loaded.convert_lab_to_oi_cmyk(IccIntent::Perceptual, 50, 10, 10));
  // Covers a profile registered by hand as well as one loaded through the options, since their
  // records are made at different times.
  for (IccCache* cache : {&registered, &loaded}) {
    cache->prepare_cmyk_conversions_on_demand();
    // Asking for conversions on demand builds nothing yet. The member stays empty, and the work
    // falls to the first conversion that needs it.
    EXPECT_FALSE(cache->reverse_cmyk);
    // Copied after the request, so the copy carries it too. Being const, it leaves the threads
    // with the read-only conversions alone.
    const IccCache copy = *cache;
    std::vector<int> same(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        const double v = 0.2 * t;
        // Two missing results would also compare equal, so the last condition requires that a
        // value is really there.
        same[t] = copy.convert_rgb_to_cmyk_readonly(v, 0.5, 1 - v) == at_once.convert_rgb_to_cmyk_readonly(v, 0.5, 1 - v) &&
                  copy.convert_lab_to_oi_cmyk(IccIntent::RelativeColorimetric, 60, 10 * t, -20) ==
                      at_once.convert_lab_to_oi_cmyk(IccIntent::RelativeColorimetric, 60, 10 * t, -20) &&
                  copy.convert_rgb_to_cmyk_readonly(v, 0.5, 1 - v).has_value();
      });
    }
    for (auto& t : threads) t.join();
    for (int t = 0; t < 4; ++t) EXPECT_TRUE(same[t]) << t;
    // The cache itself sees what its copy made, and round-trips through it.
    EXPECT_EQ(cache->convert_rgb_to_cmyk_readonly(1, 0, 0), at_once.convert_rgb_to_cmyk_readonly(1, 0, 0));
    EXPECT_EQ(cache->round_trip_rgb_via_cmyk(0.3, 0.6, 0.2), at_once.round_trip_rgb_via_cmyk(0.3, 0.6, 0.2));
  }
  IccCache none;
  // Asking is harmless without a CMYK profile: there is still no conversion afterwards.
  none.prepare_cmyk_conversions_on_demand();
  EXPECT_FALSE(none.convert_rgb_to_cmyk_readonly(0.2, 0.4, 0.6));
}

namespace {
namespace anticipation {
std::atomic<int> jobs{0};
// Counts the job before starting it, so the count is right as soon as the call returns. The thread
// is detached, hence icc::wait_for_background_work is what the tests use to know that the job has
// ended. Returning true means that the job was taken.
bool run_on_a_thread(std::function<void()> job) {
  ++jobs;
  std::thread(std::move(job)).detach();
  return true;
}
// Stands for a runner that cannot take the work. The caller then has to do without it and make the
// table at the first conversion.
bool refuse(std::function<void()>) { return false; }
// Jobs kept to be run when the test says.
std::vector<std::function<void()>> held;
// Reports the job as taken although it has not run, which holds the cache in the state where its
// table is still being made. The list has no lock, so conversions that may start a job belong on
// the test's own thread.
bool hold(std::function<void()> job) {
  held.push_back(std::move(job));
  return true;
}
}  // namespace anticipation
}  // namespace

// A CMYK colour space announced before its colours: the profile's transforms
// and table are made beside the caller, once for the cache and its copies,
// and converting gives what it gives without the announcement. Without a
// runner, or with one that cannot run it, nothing is started.
TEST(IccAnticipation, TheTableIsMadeBesideTheCallerOnce) {
  const double ink[4] = {0.2, 0.7, 0.1, 0.3};
  // Profiles of their own, so that no other test baked their tables.
  const Bytes first = vorn_test::make_cmyk_profile({.floor = 0.031});
  const Bytes second = vorn_test::make_cmyk_profile({.floor = 0.037});
  const Bytes third = vorn_test::make_cmyk_profile({.floor = 0.043});
  icc::set_background_runner(&anticipation::run_on_a_thread);
  const IccCache loaded = IccCache::new_with_options({first, BpcMode::Auto});
  const IccCache copy = loaded;
  loaded.anticipate_cmyk_conversions();
  // The copy shares the registration of the cache it was made from, so this second announcement
  // starts nothing. Together with the profile announced twice below that makes two jobs for four
  // calls.
  copy.anticipate_cmyk_conversions();
  IccCache registered = registered_at_once(second, BpcMode::Auto);
  registered.anticipate_cmyk_conversions();
  registered.anticipate_cmyk_conversions();
  // Waits for the detached jobs before the runner is exchanged further down.
  icc::wait_for_background_work();
  EXPECT_EQ(anticipation::jobs.load(), 2);
  EXPECT_EQ(copy.convert_cmyk_readonly(ink[0], ink[1], ink[2], ink[3]),
            registered_at_once(first, BpcMode::Auto).convert_cmyk_readonly(ink[0], ink[1], ink[2], ink[3]));
  EXPECT_TRUE(registered.convert_cmyk_readonly(ink[0], ink[1], ink[2], ink[3]));
  icc::set_background_runner(&anticipation::refuse);
  const IccCache refused = IccCache::new_with_options({third, BpcMode::Auto});
  refused.anticipate_cmyk_conversions();
  icc::wait_for_background_work();  // nothing to wait for
  icc::set_background_runner(nullptr);
  // No runner is set at this point, and the following line has no profile either. Both
  // announcements must do nothing, which the unchanged count of 2 confirms.
  IccCache(IccCache::new_with_options({third, BpcMode::Off})).anticipate_cmyk_conversions();
  IccCache().anticipate_cmyk_conversions();
  EXPECT_EQ(anticipation::jobs.load(), 2);
  // The refused announcement costs nothing but time: the conversion makes the table itself.
  EXPECT_TRUE(refused.convert_cmyk_readonly(ink[0], ink[1], ink[2], ink[3]));
}

// While the table is baked beside them, single colours are made from the
// entries of the table they need, each as the bake makes it: the colours
// are those of the table, whenever it is ready. Both bakes, from the
// profile's own table and from the engine's transform, with and without
// compensation.
TEST(IccAnticipation, ColoursConvertedWhileTheTableIsBakedAreTheTables) {
  // On an axis of 17 evenly spaced points, 0, 0.5 and 1 are the points 0, 8 and 16 and need no
  // neighbours. Values such as 0.3, at 4.8, lie between points and have to be interpolated from
  // several entries.
  const std::vector<std::array<double, 4>> inks = {
      {0, 0, 0, 0}, {1, 1, 1, 1}, {0.3, 0.7, 0.1, 0.2}, {0.5, 0.5, 0.5, 0.5}, {0.06, 0.94, 0.5, 0}, {1, 0, 0.25, 0.8}};
  const struct {
    const char* what;
    Bytes profile;
    BpcMode mode;
  } cases[] = {{"own table", vorn_test::make_cmyk_profile({.floor = 0.051}), BpcMode::Auto},
               {"own table, uncompensated", vorn_test::make_cmyk_profile({.floor = 0.053}), BpcMode::Off},
               {"from the transform", vorn_test::make_cmyk_profile({.kind = vorn_test::LutKind::V4, .floor = 0.055}),
                BpcMode::On}};
  for (const auto& c : cases) {
    // Set before the cache is made, so the bake is handed to hold and stays undone during the
    // conversions that follow.
    icc::set_background_runner(&anticipation::hold);
    IccCache cache = IccCache::new_with_options({c.profile, c.mode});
    const ProfileKey key = *cache.system_cmyk_key();
    std::vector<std::optional<Rgb>> early, early_color;
    for (const auto& ink : inks) {
      // The table does not exist yet, so these colours come from entries made singly. The pair
      // covers both the path by system profile and the one by key.
      early.push_back(cache.convert_cmyk_readonly(ink[0], ink[1], ink[2], ink[3]));
      early_color.push_back(cache.convert_color(key, ink));
    }
    icc::set_background_runner(nullptr);
    // One job for all the conversions of the case: the first one starts the bake and the later
    // ones see that it is under way.
    EXPECT_EQ(anticipation::held.size(), 1u) << c.what;
    // The held jobs have to run before the wait, because no other thread would carry them out.
    for (auto& job : anticipation::held) job();
    anticipation::held.clear();
    icc::wait_for_background_work();
    const IccCache want = registered_at_once(c.profile, c.mode);
    for (std::size_t i = 0; i < inks.size(); ++i) {
      const auto& ink = inks[i];
      ASSERT_TRUE(early[i]) << c.what << " " << i;
      // Exact equality is needed, as a page may have some colours converted before the table is
      // ready and others after it. The same ink must not change in between, so the next check
      // repeats it on the cache whose table is now complete.
      EXPECT_EQ(early[i], want.convert_cmyk_readonly(ink[0], ink[1], ink[2], ink[3])) << c.what << " " << i;
      EXPECT_EQ(early[i], cache.convert_cmyk_readonly(ink[0], ink[1], ink[2], ink[3])) << c.what << " " << i;
      EXPECT_EQ(early_color[i], early[i]) << c.what << " " << i;
    }
  }
}
