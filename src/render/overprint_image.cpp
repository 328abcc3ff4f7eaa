/*
 * Paints images whose samples can be read as CMYK inks into a band that keeps a CMYK side buffer,
 * and keeps that buffer in step for images drawn elsewhere. Both entry points walk the clipped
 * pixels, map each pixel centre back to one image sample, turn the sample into four inks and merge
 * them into band.cmyk, which holds four floats per pixel in raster order. render_overprint_image
 * then derives the pixel's colour from the result. update_cmyk_buffer_for_image has to run after
 * the image is in the raster, because it reads the drawn colour wherever a sample yields no inks.
 */
#include "render/overprint_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/to_byte.h"
#include "graphics/icc.h"
#include "render/element_render.h"
#include "render/image_resample.h"
#include "render/image_samples.h"
#include "render/transparency_group.h"

namespace vorn_render {

using vorn_graphics::ImageColorSpace;

namespace {

namespace overprint_samples {

using Inks = std::array<double, 4>;

bool process_name(const std::string& n) { return vorn_graphics::cmyk_channel_for_name(n) != 0; }

// The bytes of such a space are taken directly as inks, value / 255, so a four-component ICC space
// is read without going through its profile.
bool cmyk_like(const ImageColorSpace& s) {
  if (s.kind() == 2) return true;
  const auto* icc = std::get_if<ImageColorSpace::IccBased>(&s.v);
  return icc && icc->n == 4;
}

// Looks through Indexed spaces to the colours their palettes hold. The count of 64 ends the walk
// even if the bases form a cycle, and an Indexed space without a base is returned itself. The
// result refers into `s` and must not outlive it.
const ImageColorSpace& effective(const ImageColorSpace& s) {
  const ImageColorSpace* p = &s;
  for (int guard = 0; guard < 64; ++guard) {
    const auto* ix = std::get_if<ImageColorSpace::Indexed>(&p->v);
    if (!ix || !ix->base.get()) break;
    p = ix->base.get();
  }
  return *p;
}

// The pointer is borrowed from the space; it is null for a space of another type as well as for
// one that has no alternate.
const ImageColorSpace* alternate(const ImageColorSpace& s) {
  if (const auto* sep = std::get_if<ImageColorSpace::Separation>(&s.v)) return sep->alternate.get();
  if (const auto* dn = std::get_if<ImageColorSpace::DeviceN>(&s.v)) return dn->alternate.get();
  return nullptr;
}

bool alt_cmyk_like(const ImageColorSpace& s) {
  const ImageColorSpace* a = alternate(s);
  return a && cmyk_like(*a);
}

// A CMYK alternate takes precedence over the name: the tint transform then decides the inks even
// for a process colorant. Only without such an alternate does the name choose the channel, and a
// name with no channel gives no value. With a CMYK alternate but no tint transform the result is
// four zero inks, not an empty optional.
std::optional<Inks> separation(const ImageColorSpace::Separation& sep, std::uint8_t byte) {
  const float t = byte / 255.0f;
  if (sep.alternate.get() && cmyk_like(*sep.alternate)) {
    float out[4] = {0, 0, 0, 0};
    if (sep.tint) sep.tint->lookup_1d(t, out);
    // A transform with fewer than four outputs leaves the remaining inks at zero, and outputs
    // beyond the fourth are ignored.
    const std::uint32_t n = sep.tint ? std::min<std::uint32_t>(sep.tint->outputs, 4) : 0;
    Inks r{0, 0, 0, 0};
    for (std::uint32_t k = 0; k < n; ++k) r[k] = out[k];
    return r;
  }
  const std::uint8_t mask = vorn_graphics::cmyk_channel_for_name(sep.name);
  if (mask == 0) return std::nullopt;
  Inks r{0, 0, 0, 0};
  // Bit k of the mask stands for ink k, in the order C, M, Y, K. Mask 8 with byte 51 gives 0, 0,
  // 0, 0.2.
  for (int k = 0; k < 4; ++k) {
    if ((mask >> k) & 1) r[k] = t;
  }
  return r;
}

// As for a Separation, a CMYK alternate goes first, but here a missing tint transform means no
// value. Otherwise one process name among the colorants is enough for a result, and the colorants
// without a channel are dropped from it.
std::optional<Inks> devicen(const ImageColorSpace::DeviceN& dn, std::span<const std::uint8_t> v) {
  if (dn.alternate.get() && cmyk_like(*dn.alternate)) {
    if (!dn.tint) return std::nullopt;
    std::vector<float> in(v.size());
    for (std::size_t k = 0; k < v.size(); ++k) in[k] = v[k] / 255.0f;
    float out[4] = {0, 0, 0, 0};
    dn.tint->lookup_nd(in, std::span<float>(out, 4));
    return Inks{out[0], out[1], out[2], out[3]};
  }
  if (std::none_of(dn.names.begin(), dn.names.end(), process_name)) return std::nullopt;
  return devicen_named_cmyk(dn.names, v);
}

// The raster-to-image mapping of one call.
struct SampleMap {
  // Takes page coordinates to sample coordinates, columns along u and rows along v. The target's
  // scale and offset are not part of it; sample_at undoes those first.
  vorn_geometry::Matrix to_image;
  // An elongated image thinner than a pixel is drawn a pixel wide along
  // its thin axis, from its origin corner on: the image coordinates along
  // an axis so widened are divided by its factor.
  double stretch_u = 1, stretch_v = 1;
  // Stays false when the image matrix or the combined placement cannot be inverted. The other
  // fields are then still defaults, so callers test this before they sample.
  bool ok = false;
};

// The image matrix leads from user space to samples, so its inverse followed by the CTM places
// samples on the page, and inverting that gives the way back. For a 100 x 50 image drawn 200 x 100
// units large, `place` scales by 2 and `to_image` by 0.5, so page x 50.5 falls at u 25.25, column
// 25.
SampleMap map(const vorn_graphics::ImageParams& p, const RenderContext& ctx) {
  SampleMap m;
  const auto& im = p.image_matrix;
  const vorn_geometry::Matrix imm{im[0], im[1], im[2], im[3], im[4], im[5]};
  const std::optional<vorn_geometry::Matrix> inv = imm.invert();
  if (!inv) return m;
  const auto& c = p.ctm;
  const vorn_geometry::Matrix place = vorn_geometry::Matrix{c[0], c[1], c[2], c[3], c[4], c[5]}.multiply(*inv);
  const std::optional<vorn_geometry::Matrix> d = place.invert();
  if (!d) return m;
  m.to_image = *d;
  // Whether an image is thinner than a pixel depends on the target's resolution, so the scale
  // enters the stretch computation although `to_image` is kept free of it.
  ImageTarget scale;
  scale.scale_x = ctx.scale_x;
  scale.scale_y = ctx.scale_y;
  const std::array<float, 2> k = min_image_size_stretch(
      image_target_transform({place.a, place.b, place.c, place.d, place.tx, place.ty}, scale), p.width, p.height);
  m.stretch_u = k[0];
  m.stretch_v = k[1];
  m.ok = true;
  return m;
}

// The sample under raster pixel (x, y), or false outside the image.
bool sample_at(const SampleMap& m, const RenderContext& ctx, const vorn_graphics::ImageParams& p, std::uint32_t x,
               std::uint32_t y, std::uint32_t& col, std::uint32_t& row) {
  // Samples at the pixel's centre, in page units. With scale 2 and offset 10, pixel 3 lies at 3.5
  // / 2 + 10 = 11.75.
  const double dx = (x + 0.5) / ctx.scale_x + ctx.offset_x;
  const double dy = (y + 0.5) / ctx.scale_y + ctx.offset_y;
  double u = m.to_image.a * dx + m.to_image.c * dy + m.to_image.tx;
  double v = m.to_image.b * dx + m.to_image.d * dy + m.to_image.ty;
  // Brings the widened extent back onto the real samples. A one-column image stretched by 4 covers
  // u from 0 to 4, and u 3.2 becomes 0.8, still column 0.
  if (m.stretch_u != 1) u /= m.stretch_u;
  if (m.stretch_v != 1) v /= m.stretch_v;
  // The comparisons are negated so that a NaN coordinate is rejected too. Both tests must come
  // before the casts, since converting a negative, too large or NaN double to an unsigned integer
  // is undefined. Using floor keeps -0.2 outside, where truncation would move it into column 0.
  if (!(std::floor(u) >= 0) || !(std::floor(v) >= 0)) return false;
  if (!(std::floor(u) < p.width) || !(std::floor(v) < p.height)) return false;
  col = static_cast<std::uint32_t>(std::floor(u));
  row = static_cast<std::uint32_t>(std::floor(v));
  return true;
}

// Rows are padded to whole bytes and the leftmost pixel is the highest bit. At width 10 a row
// takes 2 bytes, so row 1, column 9 is bit 6 of byte 3.
bool stencil_painted(std::span<const std::uint8_t> samples, const ImageColorSpace::StencilMask& st, std::uint32_t width,
                     std::uint32_t row, std::uint32_t col) {
  const std::size_t stride = (std::size_t{width} + 7) / 8;
  const std::size_t bi = row * stride + col / 8;
  // Missing data counts as zero bits: unpainted when polarity is set, painted when it is not.
  if (bi >= samples.size()) return !st.polarity;
  const bool bit = (samples[bi] >> (7 - (col % 8))) & 1;
  return st.polarity ? bit : !bit;
}

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

}  // namespace overprint_samples
}  // namespace

// Judges an Indexed image by the base of its palette. Separation and DeviceN qualify through a
// CMYK alternate or through a process colorant, the two ways in which their samples can be turned
// into inks.
bool image_supports_overprint(const ImageColorSpace& space) {
  const ImageColorSpace& s = overprint_samples::effective(space);
  // The kind numbers have to agree with the alternatives fetched in the cases, because std::get
  // throws when the variant holds another one.
  switch (s.kind()) {
    case 2:
    case 10: return true;
    case 3: return std::get<ImageColorSpace::IccBased>(s.v).n == 4;
    case 8: {
      const auto& sep = std::get<ImageColorSpace::Separation>(s.v);
      return overprint_samples::alt_cmyk_like(s) || overprint_samples::process_name(sep.name);
    }
    case 9: {
      const auto& dn = std::get<ImageColorSpace::DeviceN>(s.v);
      return overprint_samples::alt_cmyk_like(s) ||
             std::any_of(dn.names.begin(), dn.names.end(), overprint_samples::process_name);
    }
    default: return false;
  }
}

// Names without a process channel are skipped, a name without a value counts as zero, and of two
// names for the same channel the later one wins. Names with masks 1, 0 and 8 and values 255, 128
// and 51 give 1, 0, 0, 0.2.
std::array<double, 4> devicen_named_cmyk(std::span<const std::string> names, std::span<const std::uint8_t> values) {
  overprint_samples::Inks r{0, 0, 0, 0};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::uint8_t mask = vorn_graphics::cmyk_channel_for_name(names[i]);
    if (mask == 0) continue;
    const double v = i < values.size() ? values[i] / 255.0 : 0.0;
    for (int k = 0; k < 4; ++k) {
      if ((mask >> k) & 1) r[k] = v;
    }
  }
  return r;
}

// Expects one byte per component, interleaved and without row padding. An empty result means that
// the space has no reading as inks or that the data ends before this pixel. Stencil masks are not
// read here; both callers handle their packed bits beforehand.
std::optional<std::array<double, 4>> sample_pixel_cmyk(std::span<const std::uint8_t> samples,
                                                       const ImageColorSpace& space, std::uint32_t width,
                                                       std::uint32_t row, std::uint32_t column) {
  // Widened before multiplying, so that a large image does not wrap around in 32 bits.
  const std::size_t i = std::size_t{row} * width + column;
  if (overprint_samples::cmyk_like(space)) {
    if (i * 4 + 4 > samples.size()) return std::nullopt;
    return overprint_samples::Inks{samples[i * 4] / 255.0, samples[i * 4 + 1] / 255.0, samples[i * 4 + 2] / 255.0,
                                   samples[i * 4 + 3] / 255.0};
  }
  if (const auto* sep = std::get_if<ImageColorSpace::Separation>(&space.v)) {
    if (i >= samples.size()) return std::nullopt;
    return overprint_samples::separation(*sep, samples[i]);
  }
  if (const auto* dn = std::get_if<ImageColorSpace::DeviceN>(&space.v)) {
    // The tint transform, where there is one, fixes how many bytes a pixel has; otherwise the list
    // of names does. With 3 components pixel 5 occupies bytes 15 to 17.
    const std::size_t m = dn->tint ? dn->tint->inputs : dn->names.size();
    if (m == 0 || (i + 1) * m > samples.size()) return std::nullopt;
    return overprint_samples::devicen(*dn, samples.subspan(i * m, m));
  }
  if (const auto* ix = std::get_if<ImageColorSpace::Indexed>(&space.v)) {
    if (i >= samples.size() || !ix->base.get()) return std::nullopt;
    const ImageColorSpace& base = *ix->base;
    // An index above hival uses the last palette entry: with hival 3 and a four-component base,
    // sample 9 reads the entry at byte 12. Only one Indexed level is resolved, so a base that is
    // itself Indexed ends in an empty result.
    const std::size_t idx = std::min<std::size_t>(ix->hival, samples[i]);
    const std::size_t nb = image_component_count(base);
    const std::size_t e = idx * nb;
    if (overprint_samples::cmyk_like(base)) {
      if (e + 4 > ix->lookup.size()) return std::nullopt;
      return overprint_samples::Inks{ix->lookup[e] / 255.0, ix->lookup[e + 1] / 255.0, ix->lookup[e + 2] / 255.0,
                                     ix->lookup[e + 3] / 255.0};
    }
    if (e + nb > ix->lookup.size()) return std::nullopt;
    const std::span<const std::uint8_t> entry(ix->lookup.data() + e, nb);
    if (const auto* s2 = std::get_if<ImageColorSpace::Separation>(&base.v))
      return overprint_samples::separation(*s2, entry[0]);
    if (const auto* d2 = std::get_if<ImageColorSpace::DeviceN>(&base.v)) return overprint_samples::devicen(*d2, entry);
    return std::nullopt;
  }
  return std::nullopt;
}

// Draws the image completely, both raster and side buffer, and does nothing if either is too small
// for the target or the placement cannot be inverted.
void render_overprint_image(std::span<std::uint8_t> raster, BandState& band, std::span<const std::uint8_t> samples,
                            const vorn_graphics::ImageParams& p, const RenderContext& ctx) {
  const std::uint32_t W = ctx.width, H = ctx.height;
  if (W == 0 || H == 0 || !band.cmyk || band.cmyk->size() < std::size_t{W} * H * 4 ||
      raster.size() < std::size_t{W} * H * 4) {
    return;
  }
  const overprint_samples::SampleMap map = overprint_samples::map(p, ctx);
  if (!map.ok) return;
  std::vector<float>& cm = *band.cmyk;
  // A record that names no channels is treated as painting all four on the ordinary route. The
  // spot route further down tests p.painted_channels itself instead.
  const std::uint8_t S = p.painted_channels == 0 ? 15 : p.painted_channels;
  const auto* stencil = std::get_if<ImageColorSpace::StencilMask>(&p.color_space.v);
  overprint_samples::Inks stencil_inks{0, 0, 0, 0};
  if (stencil) {
    const auto& c = stencil->color;
    // Without a CMYK colour the inks are the complement of RGB with no black, so pure red becomes
    // 0, 1, 1, 0.
    stencil_inks = c.cmyk ? *c.cmyk : overprint_samples::Inks{1 - c.rgb[0], 1 - c.rgb[1], 1 - c.rgb[2], 0};
  }
  const ImageColorSpace& E = overprint_samples::effective(p.color_space);
  // Set for spaces that have a colorant outside the process inks but whose samples still convert
  // to inks. A DeviceN space made up of process names alone stays on the ordinary route.
  bool through_spot_inks = false;
  if (const auto* sep = std::get_if<ImageColorSpace::Separation>(&E.v)) {
    through_spot_inks = !overprint_samples::process_name(sep->name) && overprint_samples::alt_cmyk_like(E);
  } else if (const auto* dn = std::get_if<ImageColorSpace::DeviceN>(&E.v)) {
    const bool all = std::all_of(dn->names.begin(), dn->names.end(), overprint_samples::process_name);
    const bool any = std::any_of(dn->names.begin(), dn->names.end(), overprint_samples::process_name);
    through_spot_inks = !all && (overprint_samples::alt_cmyk_like(E) || any);
  }
  // With `skip` set the side buffer is left as it is, and a visible pixel is darkened by the inks
  // instead of being recomputed from the buffer. It matters only on the ordinary route.
  bool skip = false;
  if (p.painted_channels == 0) {
    if (E.kind() == 2) skip = false;
    else if (const auto* icc = std::get_if<ImageColorSpace::IccBased>(&E.v)) skip = icc->n != 4;
    else if (stencil) skip = stencil->color.cmyk.has_value();
    else skip = true;
  }
  // Tests the image's own space, not the resolved `E`, so a palette image over CMYK does not get
  // the zero-ink rule of mode 1.
  const bool own_cmyk_space = p.color_space.kind() == 2 || p.color_space.kind() == 10 ||
                              (p.color_space.kind() == 3 && std::get<ImageColorSpace::IccBased>(p.color_space.v).n == 4);
  // The clip the other image roads draw through: no pixel outside it.
  const ClipResolution clip = resolve_clip_mask(band.clip, band.rect_scratch, W, H);
  if (clip.kind == ClipResolution::kNothing) return;
  // Taken after the last early return, so that the buffers are handed back at the end on every
  // path that took them.
  auto [scratch_rgba, scratch_mask] = band.take_op_buffers(W, H);
  for (std::uint32_t y = clip.bounds.y0; y < clip.bounds.y1; ++y) {
    for (std::uint32_t x = clip.bounds.x0; x < clip.bounds.x1; ++x) {
      // The mask acts as a yes or no here: a pixel with any non-zero value is painted in full.
      if (clip.mask && clip.mask->value(x, y) == 0) continue;
      std::uint32_t col = 0, row = 0;
      if (!overprint_samples::sample_at(map, ctx, p, x, y, col, row)) continue;
      // A sample the colour key masks out paints nothing, as it is drawn
      // transparent on the other image roads.
      if (masked_by_color_key(samples, p, std::uint64_t{row} * p.width + col)) continue;
      overprint_samples::Inks ink;
      if (stencil) {
        if (!overprint_samples::stencil_painted(samples, *stencil, p.width, row, col)) continue;
        ink = stencil_inks;
      } else {
        const std::optional<overprint_samples::Inks> s = sample_pixel_cmyk(samples, p.color_space, p.width, row, col);
        if (!s) continue;
        ink = *s;
      }
      const std::size_t i = std::size_t{y} * W + x;
      std::uint8_t* px = &raster[i * 4];
      const overprint_samples::Inks old{cm[i * 4], cm[i * 4 + 1], cm[i * 4 + 2], cm[i * 4 + 3]};
      const bool old_empty = old[0] == 0 && old[1] == 0 && old[2] == 0 && old[3] == 0;
      // Near-white counts as bare paper: a pixel of 252, 252, 252 is not visible, while one
      // component below 250 is enough to make it so.
      const bool visible = px[3] != 0 && (px[0] < 250 || px[1] < 250 || px[2] < 250);
      std::array<double, 3> rgb;
      if (!through_spot_inks) {
        std::uint8_t set = S;
        // In overprint mode 1 a zero ink leaves its channel alone. Ink 0, 0.5, 0, 0 gives set 2,
        // so old inks 0.3, 0.1, 0, 0 become 0.3, 0.5, 0, 0. A record that names only some channels
        // keeps its own set.
        if (own_cmyk_space && p.overprint_mode == 1 && S == 15) {
          set = 0;
          for (int k = 0; k < 4; ++k) {
            if (ink[k] != 0) set |= static_cast<std::uint8_t>(1u << k);
          }
        }
        overprint_samples::Inks nw = old;
        for (int k = 0; k < 4; ++k) {
          if ((set >> k) & 1) nw[k] = ink[k];
        }
        if (!skip) {
          for (int k = 0; k < 4; ++k) cm[i * 4 + k] = static_cast<float>(nw[k]);
        }
        // A visible pixel with an empty buffer carries colour the buffer knows nothing about, and
        // recomputing from inks would erase it. The new inks are therefore multiplied onto the
        // raster as filters: red 200 under half cyan and no black becomes 100. Channels outside
        // the set filter nothing.
        if (visible && (skip || old_empty)) {
          auto t = [&](int k) { return (set >> k) & 1 ? 1 - ink[k] : 1.0; };
          rgb = {overprint_samples::clamp01(px[0] / 255.0 * t(0) * t(3)),
                 overprint_samples::clamp01(px[1] / 255.0 * t(1) * t(3)),
                 overprint_samples::clamp01(px[2] / 255.0 * t(2) * t(3))};
        } else {
          rgb = side_inks_to_rgb(ctx.icc, nw[0], nw[1], nw[2], nw[3]);
        }
      } else {
        overprint_samples::Inks nw = old;
        // On an empty pixel all converted inks go in, whichever channels the record names. Over
        // existing inks only the named channels change, and in mode 1 only those whose new ink is
        // not zero.
        if (old_empty) {
          nw = ink;
        } else {
          for (int k = 0; k < 4; ++k) {
            if (((p.painted_channels >> k) & 1) && !(p.overprint_mode == 1 && ink[k] == 0)) nw[k] = ink[k];
          }
        }
        for (int k = 0; k < 4; ++k) cm[i * 4 + k] = static_cast<float>(nw[k]);
        rgb = side_inks_to_rgb(ctx.icc, nw[0], nw[1], nw[2], nw[3]);
        const ImageColorSpace* alt = overprint_samples::alternate(E);
        const auto* tint_sep = std::get_if<ImageColorSpace::Separation>(&E.v);
        const auto* tint_dn = std::get_if<ImageColorSpace::DeviceN>(&E.v);
        // One of the two pointers is set, since through_spot_inks becomes true only when `E` is a
        // Separation or a DeviceN.
        const vorn_graphics::SharedTint& tint = tint_sep ? tint_sep->tint : tint_dn->tint;
        // Reached only by DeviceN, because a Separation needs a CMYK alternate to take this route.
        // Its inks came from the process names alone, so a colour made from them would lack the
        // spot colorants. Over existing inks the merged result is kept, as the tint transform
        // knows nothing of what lies beneath.
        if (alt && !overprint_samples::cmyk_like(*alt) && old_empty && tint) {
          // The image's own appearance through its tint transform.
          std::vector<std::uint8_t> tints;
          const std::size_t m = tint->inputs;
          const std::size_t si = std::size_t{row} * p.width + col;
          // The transform needs the raw colorant bytes, which for a palette image are in the
          // lookup table and not in the samples. Bytes past the end of either count as zero.
          if (const auto* ix = std::get_if<ImageColorSpace::Indexed>(&p.color_space.v)) {
            const std::size_t idx = std::min<std::size_t>(ix->hival, si < samples.size() ? samples[si] : 0);
            for (std::size_t k = 0; k < m; ++k) {
              const std::size_t at = idx * m + k;
              tints.push_back(at < ix->lookup.size() ? ix->lookup[at] : 0);
            }
          } else {
            for (std::size_t k = 0; k < m; ++k) {
              const std::size_t at = si * m + k;
              tints.push_back(at < samples.size() ? samples[at] : 0);
            }
          }
          float out[4] = {0, 0, 0, 0};
          if (m == 1) {
            tint->lookup_1d(tints.empty() ? 0.0f : tints[0] / 255.0f, out);
          } else {
            std::vector<float> in(m);
            for (std::size_t k = 0; k < m; ++k) in[k] = tints[k] / 255.0f;
            tint->lookup_nd(in, std::span<float>(out, 4));
          }
          const std::uint32_t packed =
              alt_comps_to_rgb(std::span<const float>(out, std::min<std::uint32_t>(tint->outputs, 4)), *alt);
          // The packed colour has red in its lowest byte, then green, then blue.
          rgb = {(packed & 0xff) / 255.0, ((packed >> 8) & 0xff) / 255.0, ((packed >> 16) & 0xff) / 255.0};
        }
      }
      // Keeps the pixel as it was before it is overwritten. The mask prevents a later paint from
      // replacing a copy already saved, and fully transparent pixels are not saved.
      if (scratch_mask[i] == 0 && px[3] != 0) {
        std::memcpy(&scratch_rgba[i * 4], px, 4);
        scratch_mask[i] = 1;
      }
      px[0] = vorn_common::unit_byte_round(rgb[0]);
      px[1] = vorn_common::unit_byte_round(rgb[1]);
      px[2] = vorn_common::unit_byte_round(rgb[2]);
      px[3] = 255;
    }
  }
  band.restore_op_buffers(std::move(scratch_rgba), std::move(scratch_mask));
}

// For an ordinary image only the side buffer changes. A selective overprint also rewrites raster
// pixels where the image lies over existing inks.
void update_cmyk_buffer_for_image(std::span<std::uint8_t> raster, BandState& band,
                                  std::span<const std::uint8_t> samples, const vorn_graphics::ImageParams& p,
                                  const RenderContext& ctx) {
  const std::uint32_t W = ctx.width, H = ctx.height;
  if (W == 0 || H == 0 || !band.cmyk || band.cmyk->size() < std::size_t{W} * H * 4 ||
      raster.size() < std::size_t{W} * H * 4 || p.width == 0 || p.height == 0) {
    return;
  }
  const auto* stencil = std::get_if<ImageColorSpace::StencilMask>(&p.color_space.v);
  // The buffer stays untouched for a stencil whose colour has no CMYK; the dereference in the loop
  // relies on this return.
  if (stencil && !stencil->color.cmyk) return;
  const overprint_samples::SampleMap map = overprint_samples::map(p, ctx);
  if (!map.ok) return;
  std::vector<float>& cm = *band.cmyk;
  const ClipResolution clip = resolve_clip_mask(band.clip, band.rect_scratch, W, H);
  if (clip.kind == ClipResolution::kNothing) return;
  // An image drawn as colours (a function-based shading's) whose record
  // names some process channels only, or none beside a spot colorant:
  // under overprint it puts those inks and leaves the others as they were,
  // as a shading of its space does.
  const bool selective = p.overprint && (p.cmyk_source || (p.painted_channels != 0 && p.painted_channels != 15));
  for (std::uint32_t y = clip.bounds.y0; y < clip.bounds.y1; ++y) {
    for (std::uint32_t x = clip.bounds.x0; x < clip.bounds.x1; ++x) {
      if (clip.mask && clip.mask->value(x, y) == 0) continue;
      const std::size_t i = std::size_t{y} * W + x;
      std::uint32_t col = 0, row = 0;
      if (!overprint_samples::sample_at(map, ctx, p, x, y, col, row)) continue;
      // Nothing was drawn where the colour key masks the image out.
      if (masked_by_color_key(samples, p, std::uint64_t{row} * p.width + col)) continue;
      std::optional<overprint_samples::Inks> ink;
      if (stencil) {
        if (!overprint_samples::stencil_painted(samples, *stencil, p.width, row, col)) continue;
        ink = *stencil->color.cmyk;
      } else {
        ink = sample_pixel_cmyk(samples, p.color_space, p.width, row, col);
      }
      // No inks can be read from the sample, so they are derived from the colour the raster now
      // shows, through the ICC cache if it offers a conversion and otherwise as the RGB complement
      // without black. A transparent pixel received nothing and is left out.
      if (!ink) {
        const std::uint8_t* px = &raster[i * 4];
        if (px[3] == 0) continue;
        const double r = px[0] / 255.0, g = px[1] / 255.0, b = px[2] / 255.0;
        std::optional<vorn_graphics::Cmyk> c;
        if (ctx.icc) c = ctx.icc->convert_rgb_to_cmyk_readonly(r, g, b);
        ink = c ? *c
                : overprint_samples::Inks{overprint_samples::clamp01(1 - r), overprint_samples::clamp01(1 - g),
                                          overprint_samples::clamp01(1 - b), 0};
      }
      if (selective) {
        float* inks = &cm[i * 4];
        // Must be evaluated before the inks are written. On a pixel that was empty the raster
        // already shows the image's own colour and is kept; elsewhere it is recomputed so that the
        // inks left in place show through. The pixel's alpha does not change.
        const bool was_empty = inks[0] == 0 && inks[1] == 0 && inks[2] == 0 && inks[3] == 0;
        for (int k = 0; k < 4; ++k)
          if ((p.painted_channels >> k) & 1) inks[k] = static_cast<float>((*ink)[k]);
        if (was_empty) continue;
        const std::array<double, 3> rgb = side_inks_to_rgb(ctx.icc, inks[0], inks[1], inks[2], inks[3]);
        std::uint8_t* px = &raster[i * 4];
        for (int c = 0; c < 3; ++c) px[c] = vorn_common::unit_byte_round(rgb[c]);
        continue;
      }
      // Without selective overprint the image replaces all four inks, zeros included, so whatever
      // lay beneath is knocked out.
      for (int k = 0; k < 4; ++k) cm[i * 4 + k] = static_cast<float>((*ink)[k]);
    }
  }
}

}  // namespace vorn_render
