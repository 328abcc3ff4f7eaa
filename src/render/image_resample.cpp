/*
 * Turns an image's samples into pixels on a raster: converts them to RGBA, resamples them close to
 * the drawn size, then paints them with the scale that is left. The minimum-size adjustment must
 * come before prescale_image, and the transform that prescale_image returns fits only its
 * resampled pixels. draw_image tries the cheapest route first: samples written straight, then
 * pixels kept from an earlier draw, then pixels made for this draw alone. Kept pixels sit in one
 * process-wide store behind a mutex, keyed by the conversion's inputs and the linear part of the
 * transform.
 */
#include "render/image_resample.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "common/numeric.h"
#include "common/to_byte.h"
#include "geometry/geometry.h"
#include "pixmill/painter.h"
#include "pixmill/pixmap.h"
#include "render/image_samples.h"
#include "render/prepared_image.h"

namespace vorn_render {

using vorn_pixmill::FilterQuality;
using vorn_pixmill_path::Transform;

namespace {

namespace resample_taps {

// Length on the target of one step along the image's x axis; sy does the same for y. Taking the
// length of the transform's column keeps the measure right for rotated and mirrored images, where
// scale_x alone could be 0 or negative.
float sx(const Transform& t) { return std::sqrt(t.scale_x * t.scale_x + t.skew_y * t.skew_y); }
float sy(const Transform& t) { return std::sqrt(t.skew_x * t.skew_x + t.scale_y * t.scale_y); }

// Overshoot of a resampler must not leave a colour above its alpha: the
// pixels are premultiplied, and the 16-bit pipeline would wrap.
void clamp_to_alpha(std::vector<std::uint8_t>& px) {
  // For example, a red of 210 over an alpha of 200 comes down to 200. Alpha itself is left as it
  // is.
  for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
    const std::uint8_t a = px[i + 3];
    px[i] = std::min(px[i], a);
    px[i + 1] = std::min(px[i + 1], a);
    px[i + 2] = std::min(px[i + 2], a);
  }
}

// Weight of a sample at distance x, which must not be negative; callers pass fabs. It is 1 at 0
// and 0 at 1 and 2, so an output centre that falls exactly on a source sample returns that sample
// unchanged.
float keys_cubic(float x) {
  if (x < 1.0f) return 1.5f * x * x * x - 2.5f * x * x + 1.0f;
  if (x < 2.0f) return -0.5f * x * x * x + 2.5f * x * x - 4.0f * x + 2.0f;
  return 0.0f;
}

// The four source positions that feed one output position along an axis, with their weights.
struct CubicTaps {
  std::uint32_t index[4];
  float weight[4];
};

std::vector<CubicTaps> cubic_taps(std::uint32_t src, std::uint32_t dst) {
  std::vector<CubicTaps> taps(dst);
  const float L = static_cast<float>(src), Lp = static_cast<float>(dst);
  for (std::uint32_t i = 0; i < dst; ++i) {
    // Maps the centre of output i to source coordinates, where sample centres are whole numbers.
    // From 4 to 8, output 0 gives 0.5 * 4 / 8 - 0.5 = -0.25, so b is -1 and t is 0.75. This is why
    // b has to be signed.
    const float s = (static_cast<float>(i) + 0.5f) * L / Lp - 0.5f;
    const std::int32_t b = vorn_common::sat_cast<std::int32_t>(std::floor(s));
    const float t = s - static_cast<float>(b);
    const float w[4] = {keys_cubic(std::fabs(t + 1.0f)), keys_cubic(std::fabs(t)), keys_cubic(std::fabs(1.0f - t)),
                        keys_cubic(std::fabs(2.0f - t))};
    for (int k = 0; k < 4; ++k) {
      // Taps beyond an edge repeat the edge sample and keep their weight, so the weights still add
      // up to 1. In the 4 to 8 case, output 0 asks for -2, -1, 0, 1 and reads 0, 0, 0, 1.
      const std::int64_t at = std::clamp<std::int64_t>(std::int64_t{b} - 1 + k, 0, std::int64_t{src} - 1);
      taps[i].index[k] = static_cast<std::uint32_t>(at);
      taps[i].weight[k] = w[k];
    }
  }
  return taps;
}

// Separable Catmull-Rom. The horizontal pass of a source row is made when
// the vertical pass first needs it and kept in a ring of four rows (output
// rows use source rows in increasing order).
std::vector<std::uint8_t> catmull_rom(std::span<const std::uint8_t> src, std::uint32_t w, std::uint32_t h,
                                      std::uint32_t w2, std::uint32_t h2) {
  const auto tx = cubic_taps(w, w2);
  const auto ty = cubic_taps(h, h2);
  const std::size_t row_len = static_cast<std::size_t>(w2) * 4;
  std::vector<float> ring(row_len * 4);
  std::int64_t ring_row[4] = {-1, -1, -1, -1};
  auto hrow = [&](std::uint32_t y) -> const float* {
    // The slot is the row number modulo 4. The taps of one output row lie within four consecutive
    // source rows, so two different rows among them cannot claim the same slot, and the pointers
    // collected for that output row stay good until it is written.
    float* r = &ring[(y % 4) * row_len];
    if (ring_row[y % 4] == y) return r;
    const std::uint8_t* s = src.data() + static_cast<std::size_t>(y) * w * 4;
    for (std::uint32_t o = 0; o < w2; ++o) {
      for (int c = 0; c < 4; ++c) {
        float sum = 0.0f;
        for (int k = 0; k < 4; ++k) sum += tx[o].weight[k] * static_cast<float>(s[tx[o].index[k] * 4 + c]);
        r[o * 4 + c] = sum;
      }
    }
    ring_row[y % 4] = y;
    return r;
  };
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w2) * h2 * 4);
  for (std::uint32_t y = 0; y < h2; ++y) {
    // Taps of one output row are at most four distinct, increasing rows;
    // equal (clamped) rows share a ring slot.
    const float* rows[4];
    // Enlarging makes neighbouring output rows share most of their source rows, so most of these
    // calls return a row already in the ring.
    for (int k = 0; k < 4; ++k) rows[k] = hrow(ty[y].index[k]);
    std::uint8_t* d = &out[static_cast<std::size_t>(y) * row_len];
    for (std::size_t i = 0; i < row_len; ++i) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += ty[y].weight[k] * rows[k][i];
      d[i] = vorn_common::byte_round<float>(sum);
    }
  }
  // The cubic has negative weights and can overshoot at sharp edges, separately in each channel,
  // so colour may end above alpha until this step.
  clamp_to_alpha(out);
  return out;
}

// One source position and the length of it that an output pixel covers, in source pixels.
struct AreaTap {
  std::uint32_t index;
  float weight;
};

// The source intervals of each output index along one axis.
std::vector<std::vector<AreaTap>> area_taps(std::uint32_t src, std::uint32_t dst, std::vector<float>& norm) {
  std::vector<std::vector<AreaTap>> taps(dst);
  norm.resize(dst);
  const float scale = static_cast<float>(src) / static_cast<float>(dst);
  for (std::uint32_t o = 0; o < dst; ++o) {
    // Output o covers the source interval from u to t. From 5 to 2 the scale is 2.5: output 0
    // covers 0 to 2.5 with weights 1, 1, 0.5, and output 1 covers 2.5 to 5 with weights 0.5, 1, 1.
    // Sample 2 is shared half and half.
    const float u = static_cast<float>(o) * scale, t = static_cast<float>(o + 1) * scale;
    // Float rounding can push the interval slightly past the last sample, so both ends are held
    // inside the source.
    const std::uint32_t first = std::min(src - 1, vorn_common::sat_cast<std::uint32_t>(std::floor(u)));
    const std::uint32_t end = std::min(src, vorn_common::sat_cast<std::uint32_t>(std::ceil(t)));
    for (std::uint32_t i = first; i < end; ++i) {
      const float wgt = std::min(t, static_cast<float>(i + 1)) - std::max(u, static_cast<float>(i));
      taps[o].push_back({i, wgt});
    }
    // The divisor is the interval's length, 2.5 in that case. On an axis that is enlarged it is
    // below 1, and the average then comes from one or two samples.
    norm[o] = t - u;
  }
  return taps;
}

// Averages along x into a float buffer, then along y. The buffer is w2 by h, wide as the output
// but tall as the source, which is why prescale_image also checks that product against its cap.
// Keeping floats between the passes means each value is rounded only once.
std::vector<std::uint8_t> area_average(std::span<const std::uint8_t> src, std::uint32_t w, std::uint32_t h,
                                       std::uint32_t w2, std::uint32_t h2) {
  std::vector<float> nx, ny;
  const auto tx = area_taps(w, w2, nx);
  const auto ty = area_taps(h, h2, ny);
  std::vector<float> mid(static_cast<std::size_t>(w2) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* s = src.data() + static_cast<std::size_t>(y) * w * 4;
    float* d = &mid[static_cast<std::size_t>(y) * w2 * 4];
    for (std::uint32_t o = 0; o < w2; ++o) {
      for (int c = 0; c < 4; ++c) {
        float sum = 0.0f;
        for (const AreaTap& tp : tx[o]) sum += tp.weight * static_cast<float>(s[tp.index * 4 + c]);
        d[o * 4 + c] = sum / nx[o];
      }
    }
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w2) * h2 * 4);
  const std::size_t row_len = static_cast<std::size_t>(w2) * 4;
  for (std::uint32_t y = 0; y < h2; ++y) {
    std::uint8_t* d = &out[y * row_len];
    for (std::size_t i = 0; i < row_len; ++i) {
      float sum = 0.0f;
      for (const AreaTap& tp : ty[y]) sum += tp.weight * mid[tp.index * row_len + i];
      // Adding 0.5 before the cast rounds to nearest, as the cast alone would drop the fraction.
      const float v = std::clamp(sum / ny[y] + 0.5f, 0.0f, 255.0f);
      d[i] = static_cast<std::uint8_t>(v);
    }
  }
  return out;
}

// Averages whole n by n blocks. The caller passes w2 = w / n and h2 = h / n rounded down, so
// leftover columns and rows are not read: a width of 10 with n = 3 gives 3 outputs and leaves out
// column 9.
std::vector<std::uint8_t> integer_box(std::span<const std::uint8_t> src, std::uint32_t w, std::uint32_t n,
                                      std::uint32_t w2, std::uint32_t h2) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w2) * h2 * 4);
  const std::uint64_t n2 = std::uint64_t{n} * n;
  for (std::uint32_t y = 0; y < h2; ++y) {
    for (std::uint32_t x = 0; x < w2; ++x) {
      std::uint64_t sum[4] = {0, 0, 0, 0};
      for (std::uint32_t yy = y * n; yy < y * n + n; ++yy) {
        const std::uint8_t* s = src.data() + (static_cast<std::size_t>(yy) * w + static_cast<std::size_t>(x) * n) * 4;
        for (std::uint32_t xx = 0; xx < n; ++xx)
          for (int c = 0; c < 4; ++c) sum[c] += s[xx * 4 + c];
      }
      std::uint8_t* d = &out[(static_cast<std::size_t>(y) * w2 + x) * 4];
      // Half the divisor is added to round to nearest. With n = 2 and a sum of 43, (43 + 2) / 4
      // gives 11 for a true mean of 10.75.
      for (int c = 0; c < 4; ++c) d[c] = static_cast<std::uint8_t>((sum[c] + n2 / 2) / n2);
    }
  }
  return out;
}

// The device size of an image's side, to the nearest pixel. The resampled
// image is drawn nearest when its scale comes out close to 1: one pixel
// more than its footprint (rounding up) slid the middle of the picture up
// to half a pixel from its place, where rounding keeps it within a quarter.
std::uint32_t target_side(float v) {
  // The lower limit of 1 keeps a side that rounds to 0 from giving an empty image and a division
  // by 0 in the new scale.
  return std::max<std::uint32_t>(vorn_common::sat_cast<std::uint32_t>(std::round(v)), 1);
}

}  // namespace resample_taps
}  // namespace

// Factors that widen a thin image to one pixel on its short side, so that a hairline drawn as an
// image does not vanish. An image of 50 by 0.25 pixels gets {1, 4}. A small dot of 0.5 by 0.4 has
// a ratio of only 1.25 and keeps its size.
std::array<float, 2> min_image_size_stretch(const Transform& t, std::uint32_t width, std::uint32_t height) {
  std::array<float, 2> k{1.0f, 1.0f};
  const float ex = static_cast<float>(width) * resample_taps::sx(t);
  const float ey = static_cast<float>(height) * resample_taps::sy(t);
  if (ex >= 1.0f && ey >= 1.0f) return k;
  const float ratio = std::max(ex, ey) / std::max(std::min(ex, ey), 0.001f);
  // Written as a negation so that a NaN ratio also returns the neutral factors.
  if (!(ratio >= 3.0f)) return k;
  // Sides of 0.001 pixel or less are left alone, which bounds the factor to below 1000 and avoids
  // dividing by 0.
  if (ex > 0.001f && ex < 1.0f) k[0] = 1.0f / ex;
  if (ey > 0.001f && ey < 1.0f) k[1] = 1.0f / ey;
  return k;
}

// Changes t in place as well as returning it, and most callers here use only the change. Each
// factor scales one whole column of the transform, so the direction of a rotated side is kept. The
// translation is untouched: the image grows away from its origin pixel.
Transform enforce_min_image_size(Transform& t, std::uint32_t width, std::uint32_t height) {
  const std::array<float, 2> k = min_image_size_stretch(t, width, height);
  if (k[0] != 1.0f) {
    t.scale_x *= k[0];
    t.skew_y *= k[0];
  }
  if (k[1] != 1.0f) {
    t.skew_x *= k[1];
    t.scale_y *= k[1];
  }
  return t;
}

// Resamples to near the drawn size and returns the pixels with a transform adjusted to them. An
// empty result is not a failure for the caller, as it means the original pixels are to be drawn
// with the original transform. The smaller of the two scales picks the branch: above 1.05 enlarge
// if asked to, from 0.95 to 1.05 leave alone, below that shrink.
std::optional<ResampledImage> prescale_image(std::span<const std::uint8_t> rgba, std::uint32_t w, std::uint32_t h,
                                             const Transform& t, bool interpolate) {
  if (w == 0 || h == 0 || rgba.size() < std::uint64_t{w} * h * 4) return std::nullopt;
  const float sx = resample_taps::sx(t), sy = resample_taps::sy(t);
  const float m = std::min(sx, sy);
  const bool axis_aligned = std::fabs(t.skew_x) < 1e-4f && std::fabs(t.skew_y) < 1e-4f;
  // Both factors come from 32-bit sizes, so the 64-bit product cannot overflow.
  auto too_big = [](std::uint64_t a, std::uint64_t b) { return a * b > kMaxPrescalePixels; };
  if (m > 1.05f) {
    if (!interpolate || !axis_aligned || w < 2 || h < 2) return std::nullopt;
    const std::uint32_t w2 = resample_taps::target_side(std::fabs(t.scale_x) * static_cast<float>(w));
    const std::uint32_t h2 = resample_taps::target_side(std::fabs(t.scale_y) * static_cast<float>(h));
    if (!(w2 > w || h2 > h)) return std::nullopt;
    // Past the cap the image is drawn as it is, with bilinear sampling.
    if (too_big(w2, h2)) return std::nullopt;
    ResampledImage r{resample_taps::catmull_rom(rgba, w, h, w2, h2), w2, h2, t};
    // The scale that rounding left over. For 100 pixels at 0.333, the side 33.3 rounds to 33 and
    // the new scale is about 1.009, close enough to 1 for nearest sampling. The sign of t.scale_x
    // carries through, so a mirrored image stays mirrored.
    r.transform.scale_x = t.scale_x * static_cast<float>(w) / static_cast<float>(w2);
    r.transform.scale_y = t.scale_y * static_cast<float>(h) / static_cast<float>(h2);
    return r;
  }
  if (m >= 0.95f) return std::nullopt;
  // A NaN fails both comparisons above and would otherwise reach the size arithmetic below.
  if (std::isnan(m)) return std::nullopt;
  if (axis_aligned && w >= 2 && h >= 2) {
    const std::uint32_t w2 = resample_taps::target_side(std::fabs(t.scale_x) * static_cast<float>(w));
    const std::uint32_t h2 = resample_taps::target_side(std::fabs(t.scale_y) * static_cast<float>(h));
    // One shrinking side is enough, even if the other one grows; the area average handles both.
    if (w2 < w || h2 < h) {
      if (too_big(w2, h2) || too_big(w2, h)) return std::nullopt;
      ResampledImage r{resample_taps::area_average(rgba, w, h, w2, h2), w2, h2, t};
      r.transform.scale_x = t.scale_x * static_cast<float>(w) / static_cast<float>(w2);
      r.transform.scale_y = t.scale_y * static_cast<float>(h) / static_cast<float>(h2);
      return r;
    }
  }
  // Rotated and skewed images have no whole target size per axis, so they shrink by a whole factor
  // and the painter does the rest. A smallest scale of 0.3 gives n = 3 and leaves 0.9. Between 0.5
  // and 0.95 n is 1, and the image is drawn as it is.
  const std::uint32_t n = vorn_common::sat_cast<std::uint32_t>(std::floor(1.0f / m));
  if (n < 2 || w < n || h < n) return std::nullopt;
  const std::uint32_t w2 = w / n, h2 = h / n;
  ResampledImage r{resample_taps::integer_box(rgba, w, n, w2, h2), w2, h2, t};
  const float fn = static_cast<float>(n);
  // The blocks are n source pixels wide, so the whole linear part grows by n while the translation
  // stays.
  r.transform.scale_x *= fn;
  r.transform.skew_x *= fn;
  r.transform.skew_y *= fn;
  r.transform.scale_y *= fn;
  return r;
}

// Expects the transform that goes with the pixels to be drawn, so after a resample it must get the
// new one. Scales within 0.01 of 1 on both axes sample nearest, to keep the pixels sharp. An
// enlarged image that does not ask for interpolation is nearest too and shows its samples as
// blocks.
FilterQuality image_filter_quality(const Transform& t, bool interpolate) {
  const float sx = resample_taps::sx(t), sy = resample_taps::sy(t);
  if (std::fabs(sx - 1.0f) < 0.01f && std::fabs(sy - 1.0f) < 0.01f) return FilterQuality::Nearest;
  const float m = std::min(sx, sy);
  // The negated comparison sends a NaN scale to bilinear.
  if (interpolate || !(m >= 0.95f)) return FilterQuality::Bilinear;
  return FilterQuality::Nearest;
}

// The result has the size asked for whatever the input: when the source is empty or too short, its
// bytes are all 0, which is transparent.
std::vector<std::uint8_t> bilinear_prescale(std::span<const std::uint8_t> rgba, std::uint32_t w, std::uint32_t h,
                                            std::uint32_t w2, std::uint32_t h2) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w2) * h2 * 4, 0);
  if (w2 == 0 || h2 == 0 || w == 0 || h == 0 || rgba.size() < std::uint64_t{w} * h * 4) return out;
  struct Axis {
    std::uint32_t i0, i1;
    float frac;
  };
  auto axis = [](std::uint32_t src, std::uint32_t dst) {
    std::vector<Axis> a(dst);
    for (std::uint32_t o = 0; o < dst; ++o) {
      // Going from 2 to 4, output 1 gives 1.5 * 2 / 4 - 0.5 = 0.25, a mix of samples 0 and 1 with
      // a quarter of the latter. Output 3 gives 1.25, where i0 and i1 are both held at sample 1.
      const double f = (o + 0.5) * src / dst - 0.5;
      const std::uint32_t i0 = std::min(vorn_common::sat_cast<std::uint32_t>(std::floor(f)), src - 1);
      a[o] = {i0, std::min(i0 + 1, src - 1), static_cast<float>(f - i0)};
    }
    return a;
  };
  const auto ax = axis(w, w2), ay = axis(h, h2);
  for (std::uint32_t y = 0; y < h2; ++y) {
    const float dy = ay[y].frac;
    const std::uint8_t* r0 = rgba.data() + static_cast<std::size_t>(ay[y].i0) * w * 4;
    const std::uint8_t* r1 = rgba.data() + static_cast<std::size_t>(ay[y].i1) * w * 4;
    for (std::uint32_t x = 0; x < w2; ++x) {
      const float dx = ax[x].frac;
      const std::size_t a0 = static_cast<std::size_t>(ax[x].i0) * 4, a1 = static_cast<std::size_t>(ax[x].i1) * 4;
      std::uint8_t* d = &out[(static_cast<std::size_t>(y) * w2 + x) * 4];
      for (int c = 0; c < 4; ++c) {
        const float v = r0[a0 + c] * (1 - dx) * (1 - dy) + r0[a1 + c] * dx * (1 - dy) + r1[a0 + c] * (1 - dx) * dy +
                        r1[a1 + c] * dx * dy;
        d[c] = vorn_common::byte_round<float>(v);
      }
    }
  }
  resample_taps::clamp_to_alpha(out);
  return out;
}

// Undoes the image matrix, which takes pixels back to the unit square, then applies the ctm. With
// a 100 pixel wide image and a ctm 200 wide, the x scale comes out as 2. A singular image matrix
// has no inverse, and such an image is not drawn.
std::optional<vorn_graphics::Matrix6> image_to_device(const vorn_graphics::ImageParams& params) {
  const auto& im = params.image_matrix;
  const vorn_geometry::Matrix imm{im[0], im[1], im[2], im[3], im[4], im[5]};
  const auto inv = imm.invert();
  if (!inv) return std::nullopt;
  const auto& c = params.ctm;
  const vorn_geometry::Matrix ctm{c[0], c[1], c[2], c[3], c[4], c[5]};
  const vorn_geometry::Matrix m = ctm.multiply(*inv);
  return vorn_graphics::Matrix6{m.a, m.b, m.c, m.d, m.tx, m.ty};
}

Transform image_target_transform(const vorn_graphics::Matrix6& m, const ImageTarget& tg) {
  const auto a = static_cast<float>(m[0]), b = static_cast<float>(m[1]);
  const auto c = static_cast<float>(m[2]), d = static_cast<float>(m[3]);
  const auto e = static_cast<float>(m[4]), f = static_cast<float>(m[5]);
  // The offset comes off before scaling, so it is in device units and not in target pixels.
  return Transform{a * tg.scale_x, c * tg.scale_x, b * tg.scale_y, d * tg.scale_y, (e - tg.offset_x) * tg.scale_x,
                   (f - tg.offset_y) * tg.scale_y};
}

namespace {
namespace image_reuse {

// The image's pixels for a draw whose linear part (after the minimum-size
// adjustment) is t's: converted, colour-keyed and resampled; none when the
// samples give too few pixels.
std::optional<PreprocessedImage> make_prepared(const vorn_graphics::ImageParams& params,
                                               std::span<const std::uint8_t> samples, const vorn_graphics::IccCache* icc,
                                               bool overprint_mode_1, Transform t) {
  std::vector<std::uint8_t> rgba = samples_to_rgba(samples, params, icc, overprint_mode_1);
  // The key is matched against the original samples, pixel by pixel, so this has to run before
  // resampling changes the size.
  if (params.mask_color) apply_mask_color_rgba(rgba, samples, params);
  if (rgba.size() < std::uint64_t{params.width} * params.height * 4) return std::nullopt;
  PreprocessedImage out;
  out.width = params.width;
  out.height = params.height;
  if (auto r = prescale_image(rgba, params.width, params.height, t, params.interpolate)) {
    out.rgba = std::move(r->rgba);
    out.width = r->width;
    out.height = r->height;
    t = r->transform;
  } else {
    out.rgba = std::move(rgba);
  }
  // The order is scale_x, skew_y, skew_x, scale_y. draw_image and draw_prepared_image read it back
  // by position and must be changed together with it.
  out.matrix = {t.scale_x, t.skew_y, t.skew_x, t.scale_y};
  // Judged from the transform after resampling, as that is the scale the painter will see.
  out.smooth = image_filter_quality(t, params.interpolate) == FilterQuality::Bilinear;
  return out;
}

// The linear part of an image's draw in the page's pixels, adjusted to
// the minimum size; none for a singular image matrix.
std::optional<Transform> page_linear_part(const vorn_graphics::ImageParams& params) {
  const auto m = image_to_device(params);
  if (!m) return std::nullopt;
  // Neither the target's scale nor its offset enters here, so pixels prepared this way suit
  // targets at scale 1, wherever their bands start. The translation can be 0 because the
  // resampling does not depend on it.
  Transform t{static_cast<float>((*m)[0]), static_cast<float>((*m)[2]), static_cast<float>((*m)[1]),
              static_cast<float>((*m)[3]), 0.0f, 0.0f};
  enforce_min_image_size(t, params.width, params.height);
  return t;
}

}  // namespace image_reuse
}  // namespace

std::optional<PreprocessedImage> prepare_image_pixels(const vorn_graphics::ImageParams& params,
                                                        std::span<const std::uint8_t> samples,
                                                        const vorn_graphics::IccCache* icc) {
  // Overprinted images are left out, and a draw then finds no entry and falls back to the samples.
  if (params.width == 0 || params.height == 0 || params.overprint) return std::nullopt;
  const std::optional<Transform> t = image_reuse::page_linear_part(params);
  if (!t) return std::nullopt;
  return image_reuse::make_prepared(params, samples, icc, false, *t);
}

namespace {

namespace resample_taps {

// t is the draw in the target's pixels, m the image's matrix on the device.
void draw_pixels(vorn_pixmill::Pixmap& raster, std::span<const std::uint8_t> rgba, std::uint32_t w, std::uint32_t h,
                 const vorn_graphics::ImageParams& params, const Transform& t, FilterQuality quality,
                 vorn_pixmill::BlendMode blend, std::optional<vorn_pixmill::MaskRef> mask,
                 const vorn_graphics::Matrix6& m, const ImageTarget& target) {
  // Bytes that do not make a pixmap of this size draw nothing.
  const auto ref = vorn_pixmill::PixmapRef::from_bytes(rgba, w, h);
  if (!ref) return;
  vorn_pixmill::PixmapPaint paint;
  paint.opacity = static_cast<float>(params.alpha);
  paint.blend_mode = blend;
  paint.quality = quality;
  // Samples that land on whole pixels, one a pixel (an image drawn at its
  // own size into a soft mask's raster a pixel off the page's), are put
  // down as a pixmap at that offset, which takes each sample as it is
  // without a pipeline run for every eight pixels.
  constexpr float kWholePixelReach = 16777216.0f;
  if (t.scale_x == 1.0f && t.scale_y == 1.0f && !t.has_skew() && t.translate_x >= 0.0f && t.translate_y >= 0.0f &&
      t.translate_x < kWholePixelReach && t.translate_y < kWholePixelReach &&
      t.translate_x == std::floor(t.translate_x) && t.translate_y == std::floor(t.translate_y)) {
    raster.draw_pixmap(static_cast<std::int32_t>(t.translate_x), static_cast<std::int32_t>(t.translate_y), *ref, paint,
                       Transform::identity(), mask);
    return;
  }
  if (target.rows) {
    // The same map with the page's own translation: the band's offset
    // taken out of it would round each sample's place otherwise in every
    // band.
    Transform on_page = t;
    // Only the y translation is replaced, by the unshifted one on the device; the band's place is
    // given by target.rows instead.
    on_page.translate_y = static_cast<float>(m[5]);
    raster.draw_pixmap(0, 0, *ref, paint, on_page, mask, target.rows);
    return;
  }
  raster.draw_pixmap(0, 0, *ref, paint, t, mask);
}

}  // namespace resample_taps
}  // namespace

namespace {
namespace image_reuse {

// Whether two colour spaces convert the same samples to the same pixels:
// the same kind with the same tables (tint tables and CIE parameters by
// their shared records).
bool same_conversion(const vorn_graphics::ImageColorSpace& a, const vorn_graphics::ImageColorSpace& b) {
  using CS = vorn_graphics::ImageColorSpace;
  // Must come first: std::get below throws if b holds another alternative than a.
  if (a.kind() != b.kind()) return false;
  return std::visit(
      [&](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        const T& y = std::get<T>(b.v);
        if constexpr (std::is_same_v<T, CS::IccBased>) {
          return x.key == y.key && x.n == y.n;
        } else if constexpr (std::is_same_v<T, CS::Indexed>) {
          // A missing base counts as different. The cost is a conversion that could have been
          // shared, where a wrong match would show wrong colours. Nested spaces are compared by
          // the same function.
          return x.hival == y.hival && x.lookup == y.lookup && x.base.get() && y.base.get() &&
                 same_conversion(*x.base, *y.base);
        } else if constexpr (std::is_same_v<T, CS::CieBasedAbc> || std::is_same_v<T, CS::CieBasedA>) {
          return x.params == y.params;
        } else if constexpr (std::is_same_v<T, CS::Lab>) {
          return x.range.a_min == y.range.a_min && x.range.a_max == y.range.a_max && x.range.b_min == y.range.b_min &&
                 x.range.b_max == y.range.b_max;
        } else if constexpr (std::is_same_v<T, CS::Separation> || std::is_same_v<T, CS::DeviceN>) {
          return x.tint == y.tint && x.alternate.get() && y.alternate.get() &&
                 same_conversion(*x.alternate, *y.alternate);
        } else if constexpr (std::is_same_v<T, CS::StencilMask>) {
          return x.color.rgb == y.color.rgb && x.polarity == y.polarity;
        } else {
          // Kinds that reach this branch are taken as equal on their kind alone. A kind added
          // later with parameters of its own needs a branch above, or images with different
          // parameters would share pixels.
          return true;
        }
      },
      a.v);
}

// What makes two draws of the same samples come out the same: the
// conversion's inputs that are not in the samples, and the linear part of
// the draw transform (the place of the draw is not: an image shown many
// times at one size is converted and resampled once).
struct Key {
  // An address only, which does not keep the samples alive; find checks Entry::source before
  // trusting a match. Opacity and blend mode are not part of the key because draw_pixels applies
  // them at each draw.
  const void* data = nullptr;
  std::size_t size = 0;
  const vorn_graphics::IccCache* icc = nullptr;
  std::uint32_t width = 0, height = 0;
  // Compared exactly, so the smallest change of scale or angle makes a separate entry.
  std::array<float, 4> linear{};
  vorn_graphics::ImageColorSpace space;
  std::optional<vorn_graphics::Bytes> mask_color;
  std::uint8_t bits = 0, intent = 0, channels = 0;
  bool interpolate = false, overprint_mode_1 = false;
  bool operator==(const Key& o) const {
    return data == o.data && size == o.size && icc == o.icc && width == o.width && height == o.height &&
           linear == o.linear && bits == o.bits && intent == o.intent && channels == o.channels &&
           interpolate == o.interpolate && overprint_mode_1 == o.overprint_mode_1 && mask_color == o.mask_color &&
           same_conversion(space, o.space);
  }
};

// The owner must not be null. The colour space and mask colour are copied because an entry can
// outlive the params it was made from.
Key key_of(const vorn_graphics::ImageParams& params, const vorn_graphics::SharedBytes& owner,
           const vorn_graphics::IccCache* icc, const Transform& t, bool overprint_mode_1) {
  Key key;
  key.data = owner->data();
  key.size = owner->size();
  key.icc = icc;
  key.width = params.width;
  key.height = params.height;
  key.linear = {t.scale_x, t.skew_x, t.skew_y, t.scale_y};
  key.space = params.color_space;
  key.mask_color = params.mask_color;
  key.bits = params.bits_per_component;
  key.intent = params.rendering_intent;
  key.channels = params.painted_channels;
  key.interpolate = params.interpolate;
  key.overprint_mode_1 = overprint_mode_1;
  return key;
}

struct Entry {
  Key key;
  // The samples stay the same object while this is alive: a freed block
  // whose address comes back is never taken for them.
  std::weak_ptr<const vorn_graphics::Bytes> source;
  std::shared_ptr<const PreprocessedImage> drawn;
  // The bytes are this entry's share of Store::bytes, and used is the store's clock at its last
  // use, which decides what is dropped first.
  std::uint64_t bytes = 0, used = 0;
};

// The lock guards everything else here. The byte total must equal the sum over the entries, so
// each insertion and removal changes both.
struct Store {
  std::mutex lock;
  std::vector<Entry> entries;
  std::uint64_t bytes = 0, clock = 0;
};

Store& store() {
  // One store for the process, built on first use; the language makes that first call thread-safe.
  static Store s;
  return s;
}

std::shared_ptr<const PreprocessedImage> find(const Key& key, const vorn_graphics::SharedBytes& owner) {
  Store& s = store();
  std::lock_guard guard(s.lock);
  for (Entry& e : s.entries) {
    if (!(e.key == key)) continue;
    const auto alive = e.source.lock();
    // An expired source yields null, which differs from the live owner, so an entry left by freed
    // samples at the same address is passed over.
    if (alive.get() != owner.get()) continue;
    e.used = ++s.clock;
    // The caller gets shared ownership, so the pixels last through its draw even if another thread
    // drops the entry meanwhile.
    return e.drawn;
  }
  return nullptr;
}

void keep(Key key, const vorn_graphics::SharedBytes& owner, std::shared_ptr<const PreprocessedImage> drawn) {
  const std::uint64_t bytes = drawn->rgba.size() + sizeof(PreprocessedImage);
  // What the pixels cost to make: their samples' conversion and
  // resampling, not only their own size (an image drawn into a square of
  // a few pixels, many times).
  const std::uint64_t made_from = std::uint64_t{key.width} * key.height * 4;
  // One image may take a quarter of the budget at most. The lower limit looks at the work as well
  // as the result: a 1000 by 1000 image drawn into 4 by 4 holds 64 bytes but came from 4,000,000,
  // so it counts as 4,000,000.
  if (bytes > kMaxReusedImageBytes / 4 || std::max<std::uint64_t>(drawn->rgba.size(), made_from) < kMinReusedImageBytes)
    return;
  Store& s = store();
  std::lock_guard guard(s.lock);
  // Entries whose samples are gone cannot match again, so they go first, before any that are still
  // of use.
  std::erase_if(s.entries, [&](const Entry& e) {
    if (!e.source.expired()) return false;
    s.bytes -= e.bytes;
    return true;
  });
  // Drops the least recently used entries until both the byte and the count limit have room. As
  // the new entry is at most a quarter of the budget, the byte limit is met at the latest when the
  // store is empty.
  while (!s.entries.empty() && (s.bytes + bytes > kMaxReusedImageBytes || s.entries.size() >= kMaxReusedImages)) {
    auto oldest = std::min_element(s.entries.begin(), s.entries.end(),
                                   [](const Entry& a, const Entry& b) { return a.used < b.used; });
    s.bytes -= oldest->bytes;
    s.entries.erase(oldest);
  }
  s.entries.push_back(Entry{std::move(key), owner, std::move(drawn), bytes, ++s.clock});
  s.bytes += bytes;
}

// The pixels for a draw of the element's samples whose linear part is t's:
// those kept from an earlier draw of the same samples at that size, else
// made now and kept.
std::shared_ptr<const PreprocessedImage> shared_prepared(const vorn_graphics::ImageParams& params,
                                                         const vorn_graphics::SharedBytes& owner,
                                                         const vorn_graphics::IccCache* icc, bool overprint_mode_1,
                                                         const Transform& t) {
  Key key = key_of(params, owner, icc, t, overprint_mode_1);
  // The lock is not held during the conversion, so other threads can use the store meanwhile. Two
  // threads that miss together each make the pixels and add an entry, and later lookups take the
  // first one.
  if (std::shared_ptr<const PreprocessedImage> kept = find(key, owner)) return kept;
  std::optional<PreprocessedImage> made = make_prepared(params, *owner, icc, overprint_mode_1, t);
  // A failed conversion is not kept, so it is tried again on the next draw.
  if (!made) return nullptr;
  auto drawn = std::make_shared<const PreprocessedImage>(std::move(*made));
  keep(std::move(key), owner, drawn);
  return drawn;
}

}  // namespace image_reuse
}  // namespace

std::shared_ptr<const PreprocessedImage> prepare_shared_image_pixels(const vorn_graphics::ImageParams& params,
                                                                     const vorn_graphics::SharedBytes& samples,
                                                                     const vorn_graphics::IccCache* icc) {
  // The key and the conversion both read through the handle, so null samples stop here.
  if (params.width == 0 || params.height == 0 || params.overprint || !samples) return nullptr;
  const std::optional<Transform> t = image_reuse::page_linear_part(params);
  if (!t) return nullptr;
  return image_reuse::shared_prepared(params, samples, icc, false, *t);
}

namespace {
namespace straight_samples {

// The image's pixel (0, 0) on the raster when its samples land one a pixel
// on whole pixels; none otherwise.
std::optional<std::array<std::int64_t, 2>> whole_pixel_place(const Transform& t) {
  constexpr float kReach = 16777216.0f;
  // The range tests are negated so that a NaN translation is rejected before the casts. Negative
  // places are allowed, since the callers cut the image to the raster. A mirrored image has a
  // scale of -1 and does not qualify.
  if (t.scale_x != 1.0f || t.scale_y != 1.0f || t.has_skew() || !(std::fabs(t.translate_x) < kReach) ||
      !(std::fabs(t.translate_y) < kReach) || t.translate_x != std::floor(t.translate_x) ||
      t.translate_y != std::floor(t.translate_y)) {
    return std::nullopt;
  }
  return std::array<std::int64_t, 2>{static_cast<std::int64_t>(t.translate_x),
                                     static_cast<std::int64_t>(t.translate_y)};
}

// An opaque image of 8-bit gray or RGB samples put down at its own size on
// whole pixels by source-over at full opacity without a clip mask comes out
// as its samples: they are written straight into the raster, without the
// converted copy of them and the pass that puts it down. False when the
// image is not such a one.
bool draw(vorn_pixmill::Pixmap& raster, const vorn_graphics::ImageParams& params,
          std::span<const std::uint8_t> samples, const Transform& t, vorn_pixmill::BlendMode blend,
          const std::optional<vorn_pixmill::MaskRef>& mask) {
  const std::size_t kind = params.color_space.kind();
  if ((kind != 0 && kind != 1) || params.bits_per_component != 8 || params.mask_color || params.alpha != 1.0 ||
      blend != vorn_pixmill::BlendMode::SourceOver || mask) {
    return false;
  }
  const std::size_t channels = kind == 0 ? 1 : 3;
  const std::size_t w = params.width, h = params.height;
  // Short data is left to the other routes, which decide what to do with it, so the loops below
  // can read without further checks.
  if (samples.size() < w * h * channels) return false;
  const std::optional<std::array<std::int64_t, 2>> at = whole_pixel_place(t);
  if (!at) return false;
  // The visible part of the image on the raster. A 10 wide image at x = -3 starts at column 0 with
  // its sample 3 and ends before column 7.
  const std::int64_t x0 = std::max<std::int64_t>((*at)[0], 0), y0 = std::max<std::int64_t>((*at)[1], 0);
  const std::int64_t x1 = std::min<std::int64_t>((*at)[0] + static_cast<std::int64_t>(w), raster.width());
  const std::int64_t y1 = std::min<std::int64_t>((*at)[1] + static_cast<std::int64_t>(h), raster.height());
  const std::span<std::uint8_t> out = raster.data_mut();
  for (std::int64_t y = y0; y < y1; ++y) {
    const std::uint8_t* in = samples.data() + (static_cast<std::size_t>(y - (*at)[1]) * w +
                                               static_cast<std::size_t>(x0 - (*at)[0])) * channels;
    std::uint8_t* o = out.data() + (static_cast<std::size_t>(y) * raster.width() + static_cast<std::size_t>(x0)) * 4;
    for (std::int64_t x = x0; x < x1; ++x, in += channels, o += 4) {
      o[0] = in[0];
      o[1] = in[channels == 1 ? 0 : 1];
      o[2] = in[channels == 1 ? 0 : 2];
      o[3] = 255;
    }
  }
  // Also returned when the image lies wholly off the raster, since there is nothing left for
  // another route to draw.
  return true;
}

}  // namespace straight_samples
}  // namespace

// Builds the transform in the same steps as draw_image, minimum size included, so the place it
// reports is the one a draw would use.
std::optional<std::array<std::int64_t, 2>> image_whole_pixel_place(const vorn_graphics::ImageParams& params,
                                                                   const ImageTarget& target) {
  const auto m = image_to_device(params);
  if (!m) return std::nullopt;
  Transform t = image_target_transform(*m, target);
  enforce_min_image_size(t, params.width, params.height);
  return straight_samples::whole_pixel_place(t);
}

// A given rgba must be the full-size conversion with the colour key already applied, and it
// switches off the first two routes. A given owner must hold the same bytes as samples: the reuse
// route converts what the owner holds and does not look at samples.
void draw_image(vorn_pixmill::Pixmap& raster, const vorn_graphics::ImageParams& params,
                std::span<const std::uint8_t> samples, const std::vector<std::uint8_t>* rgba,
                const ImageTarget& target, vorn_pixmill::BlendMode blend, std::optional<vorn_pixmill::MaskRef> mask,
                const vorn_graphics::SharedBytes* owner) {
  if (params.width == 0 || params.height == 0) return;
  const auto m = image_to_device(params);
  if (!m) return;
  if (!rgba) {
    Transform t = image_target_transform(*m, target);
    enforce_min_image_size(t, params.width, params.height);
    if (straight_samples::draw(raster, params, samples, t, blend, mask)) return;
  }
  if (!rgba && owner && *owner) {
    Transform t = image_target_transform(*m, target);
    enforce_min_image_size(t, params.width, params.height);
    const std::shared_ptr<const PreprocessedImage> drawn =
        image_reuse::shared_prepared(params, *owner, target.icc, target.overprint_mode_1, t);
    if (!drawn) return;
    // The translation is this draw's own and the linear part belongs to the kept pixels, which is
    // how one entry serves an image shown in many places.
    Transform d = t;
    d.scale_x = drawn->matrix[0];
    d.skew_y = drawn->matrix[1];
    d.skew_x = drawn->matrix[2];
    d.scale_y = drawn->matrix[3];
    resample_taps::draw_pixels(raster, drawn->rgba, drawn->width, drawn->height, params, d,
                               drawn->smooth ? FilterQuality::Bilinear : FilterQuality::Nearest, blend, mask, *m,
                               target);
    return;
  }
  // Declared outside the block because rgba points into it until the last draw below.
  std::vector<std::uint8_t> own;
  if (!rgba) {
    own = samples_to_rgba(samples, params, target.icc, target.overprint_mode_1);
    if (params.mask_color) apply_mask_color_rgba(own, samples, params);
    rgba = &own;
  }
  // Checked for cached and fresh pixels alike, so an image with too little data draws nothing.
  if (rgba->size() < std::uint64_t{params.width} * params.height * 4) return;
  Transform t = image_target_transform(*m, target);
  enforce_min_image_size(t, params.width, params.height);
  if (auto r = prescale_image(*rgba, params.width, params.height, t, params.interpolate)) {
    resample_taps::draw_pixels(raster, r->rgba, r->width, r->height, params, r->transform,
                               image_filter_quality(r->transform, params.interpolate), blend, mask, *m, target);
    return;
  }
  resample_taps::draw_pixels(raster, *rgba, params.width, params.height, params, t,
                             image_filter_quality(t, params.interpolate), blend, mask, *m, target);
}

void draw_prepared_image(vorn_pixmill::Pixmap& raster, const vorn_graphics::ImageParams& params,
                         const PreprocessedImage& prepared, const ImageTarget& target,
                         vorn_pixmill::BlendMode blend, std::optional<vorn_pixmill::MaskRef> mask) {
  if (params.width == 0 || params.height == 0) return;
  const auto m = image_to_device(params);
  if (!m) return;
  // Only the translation of this transform survives. The minimum size is not applied again,
  // because the prepared matrix already includes it.
  Transform t = image_target_transform(*m, target);
  t.scale_x = prepared.matrix[0];
  t.skew_y = prepared.matrix[1];
  t.skew_x = prepared.matrix[2];
  t.scale_y = prepared.matrix[3];
  resample_taps::draw_pixels(raster, prepared.rgba, prepared.width, prepared.height, params, t,
                             prepared.smooth ? FilterQuality::Bilinear : FilterQuality::Nearest, blend, mask, *m,
                             target);
}

}  // namespace vorn_render
