/*
 * Blends ink values with formulas meant for light: the inks are turned into complements on entry,
 * blended, and turned back and clamped on return. A separable mode needs one component at a time,
 * while the other kind works on the first three together and passes the fourth through from one
 * side. That kind first gives a colour the spread it should have and then shifts it to the
 * luminosity wanted, in that order, because changing the spread changes the luminosity too.
 */
#include "render/cmyk_blend.h"

#include <algorithm>
#include <cmath>

namespace vorn_render {

namespace {

namespace luminosity_terms {

using CmykTriple = std::array<double, 3>;

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

double luminosity(const CmykTriple& c) { return 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2]; }

double saturation(const CmykTriple& c) { return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}); }

// The weights of luminosity add up to 1, so adding d to all three lands on l. Values that leave 0
// .. 1 are then drawn towards lp, which keeps the luminosity: {1, 0, 0} with l = 0.5 becomes {1.2,
// 0.2, 0.2} and then about {1, 0.286, 0.286}.
CmykTriple set_luminosity(const CmykTriple& c, double l) {
  const double d = l - luminosity(c);
  CmykTriple r{c[0] + d, c[1] + d, c[2] + d};
  const double lp = luminosity(r);
  const double n = std::min({r[0], r[1], r[2]});
  const double x = std::max({r[0], r[1], r[2]});
  if (n < 0) {
    for (double& v : r) v = lp + (v - lp) * lp / (lp - n);
  }
  if (x > 1) {
    for (double& v : r) v = lp + (v - lp) * (1 - lp) / (x - lp);
  }
  return r;
}

// The smallest component goes to 0, the largest to s and the middle one keeps its relative place:
// {0.2, 0.8, 0.5} with s = 0.4 gives {0, 0.4, 0.2}. A grey has no spread to scale and gives zeros.
CmykTriple set_saturation(const CmykTriple& c, double s) {
  // Indices ordered largest, middle, smallest.
  std::array<int, 3> idx{0, 1, 2};
  std::sort(idx.begin(), idx.end(), [&](int a, int b) { return c[a] > c[b]; });
  const double hi = c[idx[0]], mid = c[idx[1]], lo = c[idx[2]];
  CmykTriple r{0, 0, 0};
  if (hi > lo) {
    r[idx[1]] = (mid - lo) * s / (hi - lo);
    r[idx[0]] = s;
    r[idx[2]] = 0;
  }
  return r;
}

}  // namespace luminosity_terms
}  // namespace

double blend_cmyk_separable_channel(std::uint8_t mode, double backdrop, double source) {
  const double b = 1 - backdrop;
  const double s = 1 - source;
  double r = s;
  switch (mode) {
    case 1: r = b * s; break;
    case 2: r = b + s - b * s; break;
    case 3: r = b > 0.5 ? 1 - 2 * (1 - s) * (1 - b) : 2 * b * s; break;
    case 4: r = std::min(b, s); break;
    case 5: r = std::max(b, s); break;
    // At s = 1 the quotient would divide by 0, so the result is fixed at 1, even for b = 0; the
    // next mode is guarded at s = 0 likewise.
    case 6: r = s < 1 ? std::min(1.0, b / (1 - s)) : 1.0; break;
    case 7: r = s > 0 ? 1 - std::min(1.0, (1 - b) / s) : 0.0; break;
    case 8: r = s > 0.5 ? 1 - 2 * (1 - s) * (1 - b) : 2 * b * s; break;
    case 9:
      if (s > 0.5) {
        const double d = b <= 0.25 ? ((16 * b - 12) * b + 4) * b : std::sqrt(b);
        r = b + (2 * s - 1) * (d - b);
      } else {
        r = b - (1 - 2 * s) * b * (1 - b);
      }
      break;
    case 10: r = std::fabs(b - s); break;
    case 11: r = b + s - 2 * b * s; break;
    default: break;
  }
  // A NaN from inputs far outside 0 .. 1 must not leave the range either.
  if (std::isnan(r)) r = 0;
  return 1 - luminosity_terms::clamp01(r);
}

CmykInks blend_cmyk_nonseparable(const CmykInks& backdrop, const CmykInks& source, std::uint8_t mode) {
  const luminosity_terms::CmykTriple cb{1 - backdrop[0], 1 - backdrop[1], 1 - backdrop[2]};
  const luminosity_terms::CmykTriple cs{1 - source[0], 1 - source[1], 1 - source[2]};
  luminosity_terms::CmykTriple r;
  double k = backdrop[3];
  switch (mode) {
    case 12:
      r = luminosity_terms::set_luminosity(luminosity_terms::set_saturation(cs, luminosity_terms::saturation(cb)),
                                           luminosity_terms::luminosity(cb));
      break;
    case 13:
      r = luminosity_terms::set_luminosity(luminosity_terms::set_saturation(cb, luminosity_terms::saturation(cs)),
                                           luminosity_terms::luminosity(cb));
      break;
    case 14:
      r = luminosity_terms::set_luminosity(cs, luminosity_terms::luminosity(cb));
      break;
    default:
      r = luminosity_terms::set_luminosity(cb, luminosity_terms::luminosity(cs));
      k = source[3];
      break;
  }
  return {luminosity_terms::clamp01(1 - r[0]), luminosity_terms::clamp01(1 - r[1]), luminosity_terms::clamp01(1 - r[2]),
          k};
}

}  // namespace vorn_render
