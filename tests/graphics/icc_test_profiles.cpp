/*
 * Builds ICC profiles in memory with Little CMS and returns them as bytes. For the table profiles,
 * the maker sets the header fields, lut() runs a sampler at each grid node, and write_lut() stores
 * the result as a tag. The CMYK samplers turn the engine's 16-bit numbers into plain ones, call
 * the two public formula functions and encode the answer. save() comes last, since it closes the
 * handle.
 */
#include "graphics/icc_test_profiles.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vorn_test {

namespace {

// sRGB primaries adapted to D50, and the inverse.
constexpr double kRgbToXyzD50[9] = {0.4360747, 0.3850649, 0.1430804, 0.2225045, 0.7168786,
                                    0.0606169, 0.0139322, 0.0971045, 0.7141733};
// Must stay the inverse of kRgbToXyzD50: the B2A tables use this matrix to undo what the A2B
// tables do with the other.
constexpr double kXyzD50ToRgb[9] = {3.1338561, -1.6168667, -0.4906146, -0.9787684, 1.9161415,
                                    0.0334540, 0.0719453,  -0.2289914, 1.4052427};
constexpr double kInputGamma = 0.8;  // the A2B input curves are x^0.8

void check(bool ok) {
  if (!ok) std::abort();  // a test fixture that cannot be built is a broken test
}

// Takes over the handle and closes it, so h must not be used afterwards. The first call has no
// buffer and only reports the size; the second fills a buffer of that size.
Bytes save(cmsHPROFILE h) {
  cmsUInt32Number len = 0;
  check(cmsSaveProfileToMem(h, nullptr, &len));
  Bytes out(len);
  check(cmsSaveProfileToMem(h, out.data(), &len));
  cmsCloseProfile(h);
  return out;
}

void describe(cmsHPROFILE h, const char* text) {
  cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(mlu, "en", "US", text);
  cmsWriteTag(h, cmsSigProfileDescriptionTag, mlu);
  cmsMLUfree(mlu);
  cmsWriteTag(h, cmsSigMediaWhitePointTag, cmsD50_XYZ());
}

// Samples x^gamma at 256 points, the curve length that 'mft1' prescribes, so one curve suits each
// table kind.
cmsToneCurve* table_curve(double gamma) {
  cmsUInt16Number t[256];
  for (int i = 0; i < 256; ++i) {
    t[i] = static_cast<cmsUInt16Number>(std::lround(65535.0 * std::pow(i / 255.0, gamma)));
  }
  return cmsBuildTabulatedToneCurve16(nullptr, 256, t);
}

// n may be at most 4, the size of the array. The stage duplicates the curves, so these are freed
// here.
cmsStage* curves_stage(int n, double gamma) {
  cmsToneCurve* c[4];
  for (int i = 0; i < n; ++i) c[i] = table_curve(gamma);
  cmsStage* s = cmsStageAllocToneCurves(nullptr, static_cast<cmsUInt32Number>(n), c);
  for (int i = 0; i < n; ++i) cmsFreeToneCurve(c[i]);
  return s;
}

// Reaches the samplers through the engine's void pointer. It only points at the spec, which
// therefore has to live until lut() has returned.
struct Cargo {
  const CmykSpec* spec;
  bool v4;   // Lab in the version-4 encoding (else the legacy 16-bit one)
  bool gcr;  // inverse tables: grey replacement
};

// The encoding must match the tag the table ends up in: L = 100 is 0xFFFF in the version-4 form
// but 0xFF00 in the legacy one, so a mix-up would shift the lightness.
void encode_pcs(const Cargo& cargo, const std::array<double, 3>& lab, cmsUInt16Number out[]) {
  cmsCIELab l{lab[0], lab[1], lab[2]};
  if (cargo.spec->pcs == Pcs::Xyz) {
    cmsCIEXYZ xyz;
    cmsLab2XYZ(cmsD50_XYZ(), &xyz, &l);
    cmsFloat2XYZEncoded(out, &xyz);
  } else if (cargo.v4) {
    cmsFloat2LabEncoded(out, &l);
  } else {
    cmsFloat2LabEncodedV2(out, &l);
  }
}

std::array<double, 3> decode_pcs(const Cargo& cargo, const cmsUInt16Number in[]) {
  cmsCIELab l;
  if (cargo.spec->pcs == Pcs::Xyz) {
    cmsCIEXYZ xyz;
    cmsXYZEncoded2Float(&xyz, in);
    cmsXYZ2Lab(cmsD50_XYZ(), &l, &xyz);
  } else if (cargo.v4) {
    cmsLabEncoded2Float(&l, in);
  } else {
    cmsLabEncoded2FloatV2(&l, in);
  }
  return {l.L, l.a, l.b};
}

cmsInt32Number sample_a2b(const cmsUInt16Number in[], cmsUInt16Number out[], void* p) {
  const auto& cargo = *static_cast<const Cargo*>(p);
  double ink[4];
  for (int i = 0; i < 4; ++i) ink[i] = std::pow(in[i] / 65535.0, 1.0 / kInputGamma);
  encode_pcs(cargo, cmyk_formula_lab(ink[0], ink[1], ink[2], ink[3], cargo.spec->floor, cargo.spec->ink_strength),
             out);
  return 1;
}

cmsInt32Number sample_b2a(const cmsUInt16Number in[], cmsUInt16Number out[], void* p) {
  const auto& cargo = *static_cast<const Cargo*>(p);
  const auto lab = decode_pcs(cargo, in);
  const auto cmyk = lab_formula_cmyk(lab[0], lab[1], lab[2], cargo.spec->floor, cargo.gcr, cargo.spec->ink_strength);
  for (int i = 0; i < 4; ++i) {
    // Clamp before the cast: a value a little over 1 could otherwise round to 65536 and wrap to 0.
    out[i] = static_cast<cmsUInt16Number>(std::lround(std::clamp(cmyk[i], 0.0, 1.0) * 65535.0));
  }
  return 1;
}

// Input curves, grid, output curves: the stage order the table tags can hold. The sampler has
// finished when this returns, so cargo may be a local of the caller. The pipeline owns its
// inserted stages, and write_lut() frees the pipeline.
cmsPipeline* lut(int in, int out, std::uint32_t grid, double in_gamma, cmsSAMPLER16 sampler,
                 Cargo* cargo, bool as_lut8) {
  cmsPipeline* p = cmsPipelineAlloc(nullptr, static_cast<cmsUInt32Number>(in),
                                    static_cast<cmsUInt32Number>(out));
  check(p != nullptr);
  check(cmsPipelineInsertStage(p, cmsAT_END, curves_stage(in, in_gamma)));
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, grid, static_cast<cmsUInt32Number>(in),
                                          static_cast<cmsUInt32Number>(out), nullptr);
  check(clut && cmsStageSampleCLut16bit(clut, sampler, cargo, 0));
  check(cmsPipelineInsertStage(p, cmsAT_END, clut));
  check(cmsPipelineInsertStage(p, cmsAT_END, curves_stage(out, 1.0)));
  if (as_lut8) cmsPipelineSetSaveAs8bitsFlag(p, TRUE);
  return p;
}

void write_lut(cmsHPROFILE h, cmsTagSignature sig, cmsPipeline* p) {
  check(cmsWriteTag(h, sig, p));
  cmsPipelineFree(p);
}

// Undoes the sRGB curve, so 0.5 becomes 0.214, then goes through XYZ to legacy Lab, as its version
// 2.1 profile needs.
cmsInt32Number sample_srgb_a2b(const cmsUInt16Number in[], cmsUInt16Number out[], void*) {
  double lin[3];
  for (int i = 0; i < 3; ++i) {
    const double v = in[i] / 65535.0;
    lin[i] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  }
  cmsCIEXYZ xyz{kRgbToXyzD50[0] * lin[0] + kRgbToXyzD50[1] * lin[1] + kRgbToXyzD50[2] * lin[2],
                kRgbToXyzD50[3] * lin[0] + kRgbToXyzD50[4] * lin[1] + kRgbToXyzD50[5] * lin[2],
                kRgbToXyzD50[6] * lin[0] + kRgbToXyzD50[7] * lin[1] + kRgbToXyzD50[8] * lin[2]};
  cmsCIELab lab;
  cmsXYZ2Lab(cmsD50_XYZ(), &lab, &xyz);
  cmsFloat2LabEncodedV2(out, &lab);
  return 1;
}

}  // namespace

// Each ink dims one channel and k dims all three. Full C with floor 0.04 and strength 0.85 leaves
// 0.04 + 0.96 × 0.15 = 0.184 of the first channel; k = 1 brings all three down to the floor.
std::array<double, 3> cmyk_formula_lab(double c, double m, double y, double k, double floor, double ink_strength) {
  const double ink[3] = {c, m, y};
  double lin[3];
  for (int i = 0; i < 3; ++i) lin[i] = floor + (1 - floor) * (1 - ink_strength * ink[i]) * (1 - k);
  cmsCIEXYZ xyz{kRgbToXyzD50[0] * lin[0] + kRgbToXyzD50[1] * lin[1] + kRgbToXyzD50[2] * lin[2],
                kRgbToXyzD50[3] * lin[0] + kRgbToXyzD50[4] * lin[1] + kRgbToXyzD50[5] * lin[2],
                kRgbToXyzD50[6] * lin[0] + kRgbToXyzD50[7] * lin[1] + kRgbToXyzD50[8] * lin[2]};
  cmsCIELab lab;
  cmsXYZ2Lab(cmsD50_XYZ(), &lab, &xyz);
  return {lab.L, lab.a, lab.b};
}

// Runs the formula backwards: Lab to XYZ to linear RGB, then to the light each ink takes. floor
// must be below 1 and ink_strength above 0, as both end up in divisors. Colours the inks cannot
// reach are clipped, so they do not survive a round trip.
std::array<double, 4> lab_formula_cmyk(double l, double a, double b, double floor, bool gcr, double ink_strength) {
  cmsCIELab lab{l, a, b};
  cmsCIEXYZ xyz;
  cmsLab2XYZ(cmsD50_XYZ(), &xyz, &lab);
  const double v[3] = {xyz.X, xyz.Y, xyz.Z};
  double ink[3];
  for (int i = 0; i < 3; ++i) {
    const double lin = std::clamp(kXyzD50ToRgb[3 * i] * v[0] + kXyzD50ToRgb[3 * i + 1] * v[1] +
                                      kXyzD50ToRgb[3 * i + 2] * v[2],
                                  floor, 1.0);
    ink[i] = 1 - (lin - floor) / (1 - floor);
  }
  // ink holds the light taken; a weak ink takes it with more of itself,
  // at most all of it.
  const auto amount = [ink_strength](double taken) { return std::min(taken / ink_strength, 1.0); };
  if (!gcr) return {amount(ink[0]), amount(ink[1]), amount(ink[2]), 0};
  // The part common to the three inks moves to K, and the rest is scaled to the light K leaves:
  // taken light 0.5, 0.6, 0.8 at strength 1 becomes inks 0, 0.2, 0.6 with k = 0.5.
  const double k = std::min({ink[0], ink[1], ink[2]});
  // Full black would divide by zero below.
  if (k >= 1 - 1e-9) return {0, 0, 0, 1};
  return {amount((ink[0] - k) / (1 - k)), amount((ink[1] - k) / (1 - k)), amount((ink[2] - k) / (1 - k)), k};
}

Bytes make_cmyk_profile(const CmykSpec& spec) {
  cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
  const bool v4 = spec.kind == LutKind::V4;
  // Set before any tag is written, since the engine picks the tag type by version: 'mft1' or
  // 'mft2' below 4, 'mAB ' or 'mBA ' from 4 on.
  cmsSetProfileVersion(h, v4 ? 4.3 : 2.1);
  cmsSetDeviceClass(h, cmsSigOutputClass);
  cmsSetColorSpace(h, cmsSigCmykData);
  cmsSetPCS(h, spec.pcs == Pcs::Lab ? cmsSigLabData : cmsSigXYZData);
  describe(h, "test CMYK");
  const bool lut8 = spec.kind == LutKind::Lut8;
  Cargo fwd{&spec, v4, true};
  Cargo inv{&spec, v4, true};
  // Serves B2A1 alone, and equals inv unless the spec asks for no grey replacement there.
  Cargo inv_plain{&spec, v4, !spec.b2a1_no_gcr};
  if (spec.a2b0) {
    write_lut(h, cmsSigAToB0Tag,
              lut(4, 3, spec.a2b_grid, kInputGamma, sample_a2b, &fwd, lut8));
  }
  if (spec.a2b1) {
    write_lut(h, cmsSigAToB1Tag,
              lut(4, 3, spec.a2b_grid, kInputGamma, sample_a2b, &fwd, lut8));
  }
  if (spec.b2a0) {
    write_lut(h, cmsSigBToA0Tag, lut(3, 4, spec.b2a_grid, 1.0, sample_b2a, &inv, lut8));
  }
  if (spec.b2a1) {
    write_lut(h, cmsSigBToA1Tag,
              lut(3, 4, spec.b2a_grid, 1.0, sample_b2a, &inv_plain, lut8 || spec.b2a1_as_lut8));
  }
  if (spec.b2a2) {
    write_lut(h, cmsSigBToA2Tag, lut(3, 4, spec.b2a_grid, 1.0, sample_b2a, &inv, lut8));
  }
  return save(h);
}

Bytes make_srgb_profile() { return save(cmsCreate_sRGBProfile()); }

Bytes make_rgb_lut_profile() {
  cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(h, 2.1);
  cmsSetDeviceClass(h, cmsSigDisplayClass);
  cmsSetColorSpace(h, cmsSigRgbData);
  cmsSetPCS(h, cmsSigLabData);
  describe(h, "test RGB table");
  write_lut(h, cmsSigAToB0Tag, lut(3, 3, 17, 1.0, sample_srgb_a2b, nullptr, false));
  return save(h);
}

Bytes make_gray_profile(double gamma) {
  cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
  cmsHPROFILE h = cmsCreateGrayProfile(cmsD50_xyY(), curve);
  cmsFreeToneCurve(curve);
  return save(h);
}

Bytes make_gray_profile_without_trc() {
  cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(h, 2.1);
  cmsSetDeviceClass(h, cmsSigDisplayClass);
  cmsSetColorSpace(h, cmsSigGrayData);
  cmsSetPCS(h, cmsSigXYZData);
  describe(h, "test gray without curve");
  return save(h);
}

Bytes make_lab_profile() { return save(cmsCreateLab4Profile(nullptr)); }

Bytes make_xyz_profile() { return save(cmsCreateXYZProfile()); }

}  // namespace vorn_test
