#pragma once
// ICC profiles made on the fly with the colour engine, so that no profile
// file is committed. The CMYK profiles follow a simple formula: linear RGB
// light = floor + (1 - floor)(1 - strength * ink)(1 - k), taken to CIE Lab
// through the sRGB primaries; their inverse tables undo it with full grey
// replacement.

#include <array>
#include <cstdint>
#include <vector>

namespace vorn_test {

using Bytes = std::vector<std::uint8_t>;

enum class LutKind { Lut16, Lut8, V4 };  // 'mft2', 'mft1', 'mAB '/'mBA '
enum class Pcs { Lab, Xyz };

struct CmykSpec {
  LutKind kind = LutKind::Lut16;
  Pcs pcs = Pcs::Lab;
  double floor = 0.02;  // light of full ink: the profile's black is not black
  // How much of the light a full C, M or Y ink takes (K takes all of it):
  // below 1, a full ink is not the pure colour the plain formula gives.
  double ink_strength = 1.0;
  std::uint32_t a2b_grid = 9;
  std::uint32_t b2a_grid = 17;
  bool a2b0 = true, a2b1 = true;
  bool b2a0 = true, b2a1 = true, b2a2 = false;
  // B2A1 without grey replacement (K stays 0), so that tables differ by intent.
  bool b2a1_no_gcr = false;
  // Store B2A1 as 'mft1' while the others stay as `kind`.
  bool b2a1_as_lut8 = false;
};

Bytes make_cmyk_profile(const CmykSpec& spec = {});
// The formula itself: CMYK to D50 Lab, and D50 Lab to CMYK.
std::array<double, 3> cmyk_formula_lab(double c, double m, double y, double k, double floor,
                                       double ink_strength = 1.0);
std::array<double, 4> lab_formula_cmyk(double l, double a, double b, double floor, bool gcr,
                                       double ink_strength = 1.0);

// The engine's sRGB (colorants and tone curves, no A2B).
Bytes make_srgb_profile();
// sRGB as a v2 profile with a 16-bit A2B0 table to Lab (and no colorants).
Bytes make_rgb_lut_profile();
Bytes make_gray_profile(double gamma = 2.2);
// A gray profile without its tone curve: it parses, but nothing links.
Bytes make_gray_profile_without_trc();
Bytes make_lab_profile();
Bytes make_xyz_profile();

}  // namespace vorn_test
