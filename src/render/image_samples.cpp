/*
 * Turns an image's stored samples into four-byte RGBA pixels, and applies or tests its colour key.
 * samples_to_rgba hands the colour space to convert, which branches on the space's kind. Indexed
 * spaces, ICC spaces that could not be converted, and larger images of certain one-component
 * spaces call convert again with a simpler space or a short row of entries. Separation and DeviceN
 * samples pass through their tint, then through tint_to_rgb into the alternate space. Colour keys
 * compare the stored samples, not the converted colours, so that step needs both arrays and stays
 * apart from the conversion.
 */
#include "render/image_samples.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "common/to_byte.h"
#include "graphics/icc.h"
#include "graphics/image_sample_rules.h"

namespace vorn_render {

using vorn_common::unit_byte_round;
using vorn_graphics::Bytes;
using vorn_graphics::ImageColorSpace;
using vorn_graphics::ImageParams;
namespace sample_rules = vorn_graphics::image_sample_rules;

namespace {
namespace rgba_conversion {

// Indexed bases nest only as deep as their producers made them; deeper
// chains (never produced) stay white.
constexpr int kMaxNesting = 16;
// No colour space has more components than this.
constexpr std::size_t kMaxComponents = 64;

// Reads past the end give 0, so truncated data needs no check at each use: a missing sample is
// black in gray or RGB and no ink in CMYK.
struct SampleView {
  std::span<const std::uint8_t> s;
  std::uint8_t operator[](std::size_t i) const { return i < s.size() ? s[i] : 0; }
};

// Red sits in the low byte, the layout alt_comps_to_rgb packs. Alpha is left alone, so the caller
// must have set it.
void put_rgb(std::vector<std::uint8_t>& out, std::size_t i, std::uint32_t packed) {
  out[i * 4] = packed & 0xFF;
  out[i * 4 + 1] = (packed >> 8) & 0xFF;
  out[i * 4 + 2] = (packed >> 16) & 0xFF;
}

// Each channel is (1 - ink) * (1 - k): with c = 0 and k = 128, red is 127. Pixels past the data
// read as no ink and come out white.
void cmyk_formula(std::vector<std::uint8_t>& out, SampleView sv, std::size_t P) {
  for (std::size_t i = 0; i < P; ++i) {
    const double c = sv[4 * i] / 255.0, m = sv[4 * i + 1] / 255.0, y = sv[4 * i + 2] / 255.0,
                 k = sv[4 * i + 3] / 255.0;
    out[i * 4] = unit_byte_round((1 - c) * (1 - k));
    out[i * 4 + 1] = unit_byte_round((1 - m) * (1 - k));
    out[i * 4 + 2] = unit_byte_round((1 - y) * (1 - k));
  }
}

// Triplets into the first pixels; the others stay as they are.
void copy_triplets(std::vector<std::uint8_t>& out, const Bytes& rgb, std::size_t n) {
  // Bounded by the triplets really returned, so a shorter conversion result is not read past its
  // end.
  const std::size_t count = std::min(n, rgb.size() / 3);
  for (std::size_t i = 0; i < count; ++i) {
    out[i * 4] = rgb[i * 3];
    out[i * 4 + 1] = rgb[i * 3 + 1];
    out[i * 4 + 2] = rgb[i * 3 + 2];
  }
}

// Makes pixels with all four inks at zero fully transparent, so what lies beneath shows through.
// It tests the stored samples rather than the converted colours, as a profile need not map zero
// ink to pure white. Pixels wholly past the data count as no ink too.
void clear_no_ink(std::vector<std::uint8_t>& out, SampleView sv, std::size_t P) {
  for (std::size_t i = 0; i < P; ++i) {
    if (sv[4 * i] == 0 && sv[4 * i + 1] == 0 && sv[4 * i + 2] == 0 && sv[4 * i + 3] == 0) {
      out[i * 4] = out[i * 4 + 1] = out[i * 4 + 2] = out[i * 4 + 3] = 0;
    }
  }
}

// Callers dereference system_cmyk_key() only after this returned true.
bool has_system_cmyk(const vorn_graphics::IccCache* icc) { return icc && icc->system_cmyk_key().has_value(); }

// Tint outputs (n a pixel) to RGB for the alternate space.
void tint_to_rgb(std::vector<std::uint8_t>& out, const std::vector<float>& outs, std::uint32_t n, std::size_t P,
                 const ImageColorSpace& alternate, const vorn_graphics::IccCache* icc) {
  // Inks the tint does not supply are 0: with n = 1 only cyan is filled. If the profile conversion
  // gives nothing, control falls through to the per-pixel formula below.
  if (alternate.kind() == 2 && has_system_cmyk(icc)) {
    Bytes cmyk(P * 4);
    for (std::size_t i = 0; i < P; ++i)
      for (std::uint32_t k = 0; k < 4; ++k) cmyk[i * 4 + k] = k < n ? unit_byte_round<float>(outs[i * n + k]) : 0;
    if (auto rgb = icc->convert_image_8bit(*icc->system_cmyk_key(), cmyk, P)) {
      copy_triplets(out, *rgb, P);
      return;
    }
  }
  for (std::size_t i = 0; i < P; ++i)
    put_rgb(out, i, alt_comps_to_rgb(std::span<const float>(outs.data() + i * n, n), alternate));
}

// Declared ahead because convert and convert_entries call each other.
std::vector<std::uint8_t> convert(std::span<const std::uint8_t> samples, const ImageParams& params,
                                  const ImageColorSpace& space, std::uint8_t bpc, const vorn_graphics::IccCache* icc,
                                  bool op1, int depth);

// `count` pixels of 8-bit samples in the space (a palette, or every value
// of a component), converted as a row of an image of the params.
std::vector<std::uint8_t> convert_entries(std::span<const std::uint8_t> samples, std::size_t count,
                                          const ImageParams& params, const ImageColorSpace& space,
                                          const vorn_graphics::IccCache* icc, bool op1, int depth) {
  // Only the size and depth change in the copy; the rendering intent must carry over, so that a
  // palette in an ICC space converts as direct pixels would.
  ImageParams row = params;
  row.width = static_cast<std::uint32_t>(count);
  row.height = 1;
  row.bits_per_component = 8;
  return convert(samples, row, space, 8, icc, op1, depth);
}

// A space of one 8-bit component whose pixel is a function of its sample
// alone: the 256 values are converted once and each pixel takes its value's
// colour, instead of a curve, a tint transform or a conversion per pixel
// (a scan of millions of pixels has two values).
std::vector<std::uint8_t> convert_by_value(std::span<const std::uint8_t> samples, std::size_t P,
                                           const ImageParams& params, const ImageColorSpace& space,
                                           const vorn_graphics::IccCache* icc, bool op1, int depth) {
  std::array<std::uint8_t, 256> values;
  for (std::size_t v = 0; v < 256; ++v) values[v] = static_cast<std::uint8_t>(v);
  const std::vector<std::uint8_t> colours = convert_entries(values, 256, params, space, icc, op1, depth);
  std::vector<std::uint8_t> out(P * 4);
  const std::size_t whole = std::min(P, samples.size());
  // A pixel without a sample takes the colour of value 0, the same as SampleView would give it.
  for (std::size_t i = 0; i < P; ++i) std::memcpy(&out[i * 4], &colours[(i < whole ? samples[i] : 0) * 4], 4);
  return out;
}

std::vector<std::uint8_t> convert(std::span<const std::uint8_t> samples, const ImageParams& params,
                                  const ImageColorSpace& space, std::uint8_t bpc, const vorn_graphics::IccCache* icc,
                                  bool op1, int depth) {
  // Widened before multiplying, since the product of two 32-bit sizes may not fit in 32 bits.
  const std::uint64_t P64 = std::uint64_t{params.width} * params.height;
  // Passed through unconverted and ahead of the pixel limit: the result has the length of the
  // input, whatever width and height say.
  if (space.kind() == 11) return std::vector<std::uint8_t>(samples.begin(), samples.end());
  // Too many pixels give an empty vector, so callers must check the size before indexing.
  if (P64 > kMaxImagePixels) return {};
  const std::size_t P = static_cast<std::size_t>(P64);
  const SampleView sv{samples};
  // The samples only say where to paint: covered pixels take the stencil's colour at full alpha,
  // the others stay (0, 0, 0, 0). Hence the zeroed vector here, against the opaque white one used
  // for the other spaces.
  if (space.kind() == 10) {  // StencilMask
    std::vector<std::uint8_t> out(P * 4, 0);
    const auto& st = std::get<ImageColorSpace::StencilMask>(space.v);
    const std::uint8_t R = unit_byte_round(st.color.rgb[0]), G = unit_byte_round(st.color.rgb[1]),
                       B = unit_byte_round(st.color.rgb[2]);
    // Bytes past the data read as zero bits.
    Bytes coverage(P);
    sample_rules::unpack_stencil(samples, params.width, params.height, st.polarity, st.polarity ? 0 : 255, coverage);
    for (std::size_t i = 0; i < P; ++i) {
      if (!coverage[i]) continue;
      std::uint8_t* d = &out[i * 4];
      d[0] = R;
      d[1] = G;
      d[2] = B;
      d[3] = 255;
    }
    return out;
  }
  // Opaque white to begin with: the branches that write only RGB rely on this alpha, and those
  // that give up leave white pixels.
  std::vector<std::uint8_t> out(P * 4, 255);
  // Depth grows by one for each Indexed base and each ICC fallback; 16 still converts, 17 returns
  // white.
  if (depth > kMaxNesting) return out;
  switch (space.kind()) {
    case 0: {  // DeviceGray
      // The pixels whose samples are all there, straight from the bytes.
      const std::size_t whole = bpc == 16 ? std::min(P, samples.size() / 2) : std::min(P, samples.size());
      const std::uint8_t* in = samples.data();
      // A 16-bit sample counts by its first byte alone: the bytes 80 FF give 80. Any other depth
      // is read as one byte a sample.
      const std::size_t step = bpc == 16 ? 2 : 1;
      for (std::size_t i = 0; i < whole; ++i) out[i * 4] = out[i * 4 + 1] = out[i * 4 + 2] = in[i * step];
      // Also picks up a 16-bit sample cut in half: with 5 bytes for 3 pixels, whole is 2 and the
      // third pixel still takes byte 4.
      for (std::size_t i = whole; i < P; ++i) {
        const std::uint8_t v = bpc == 16 ? sv[2 * i] : sv[i];
        out[i * 4] = out[i * 4 + 1] = out[i * 4 + 2] = v;
      }
      break;
    }
    case 1: {  // DeviceRGB
      // step is the bytes of a pixel and lane the distance between its components, so 16-bit RGB
      // reads bytes 0, 2 and 4 of every 6.
      const std::size_t step = bpc == 16 ? 6 : 3, lane = bpc == 16 ? 2 : 1;
      const std::size_t whole = std::min(P, samples.size() / step);
      const std::uint8_t* in = samples.data();
      std::uint8_t* o = out.data();
      for (std::size_t i = 0; i < whole; ++i, in += step, o += 4) {
        o[0] = in[0];
        o[1] = in[lane];
        o[2] = in[2 * lane];
      }
      // A pixel cut short keeps the components it has: 4 bytes for two 8-bit pixels give the
      // second one its red, with green and blue 0.
      for (std::size_t i = whole; i < P; ++i) {
        for (int k = 0; k < 3; ++k) out[i * 4 + k] = bpc == 16 ? sv[6 * i + 2 * k] : sv[3 * i + k];
      }
      break;
    }
    case 2: {  // DeviceCMYK
      bool done = false;
      if (has_system_cmyk(icc)) {
        // Only complete pixels go to the profile. The rest stay white, as the formula would make
        // them without ink.
        const std::size_t n = std::min(P, samples.size() / 4);
        if (n > 0) {
          if (auto rgb = icc->convert_image_8bit(*icc->system_cmyk_key(), samples, n)) {
            copy_triplets(out, *rgb, n);
            done = true;
          }
        }
      }
      if (!done) cmyk_formula(out, sv, P);
      // Has to follow the conversion, which would otherwise write colour into the cleared pixels.
      if (op1) clear_no_ink(out, sv, P);
      break;
    }
    case 3: {  // IccBased
      const auto& ib = std::get<ImageColorSpace::IccBased>(space.v);
      if (icc && icc->has_profile(ib.key)) {
        const std::uint8_t ri = params.rendering_intent;
        // Intents outside 1 to 3 are taken as 0.
        const auto intent = vorn_graphics::icc_intent_from_paint(ri >= 1 && ri <= 3 ? ri : 0);
        if (auto rgb = icc->convert_image_8bit_with_intent(ib.key, samples, P, intent)) {
          copy_triplets(out, *rgb, P);
          if (op1 && ib.n == 4) clear_no_ink(out, sv, P);
          break;
        }
      }
      // Without the profile, or when its conversion fails, the component count picks a device
      // space: 1 is gray, 4 is CMYK, anything else RGB. The CMYK fallback may still use the system
      // profile.
      ImageColorSpace fallback;
      if (ib.n == 1) fallback = ImageColorSpace::DeviceGray{};
      else if (ib.n == 4) fallback = ImageColorSpace::DeviceCMYK{};
      else fallback = ImageColorSpace::DeviceRGB{};
      return convert(samples, params, fallback, 8, icc, op1, depth + 1);
    }
    case 4: {  // Indexed
      const auto& ix = std::get<ImageColorSpace::Indexed>(space.v);
      const ImageColorSpace& base = *ix.base;
      const std::size_t nb = image_component_count(base);
      // Keeps the palette small: at most 256 entries of 64 components.
      if (nb > kMaxComponents) return out;
      // The palette is converted once, entry by entry, and each pixel takes
      // its entry's colour: converting the looked-up components of every
      // pixel ran a tint transform or a colour conversion per pixel.
      const std::size_t entries = std::min<std::size_t>(ix.hival, 255) + 1;
      std::vector<std::uint8_t> palette(entries * nb);
      for (std::size_t index = 0; index < entries; ++index) {
        for (std::size_t j = 0; j < nb; ++j) {
          const std::size_t at = index * nb + j;
          // Entries missing from a short lookup table read as zero components.
          palette[index * nb + j] = at < ix.lookup.size() ? ix.lookup[at] : 0;
        }
      }
      const std::vector<std::uint8_t> colours = convert_entries(palette, entries, params, base, icc, op1, depth + 1);
      const std::size_t whole = std::min(P, samples.size());
      for (std::size_t i = 0; i < P; ++i) {
        // Indices above hival take the last entry: with hival 15, a sample of 200 becomes 15. This
        // also keeps the read within colours.
        const std::size_t index = std::min<std::size_t>(ix.hival, i < whole ? samples[i] : 0);
        // Alpha is copied along with the colour: under op1 a no-ink entry of a CMYK base is
        // transparent, and so is every pixel using it.
        std::memcpy(&out[i * 4], &colours[index * 4], 4);
      }
      break;
    }
    case 5: {  // CieBasedAbc
      const auto& p = std::get<ImageColorSpace::CieBasedAbc>(space.v).params;
      const vorn_graphics::CieAbcParams defaults;
      // A space without parameters uses the default-constructed ones.
      const auto& cp = p ? *p : defaults;
      for (std::size_t i = 0; i < P; ++i) {
        const auto c = vorn_graphics::DeviceColor::from_cie_abc(cp, sv[3 * i] / 255.0, sv[3 * i + 1] / 255.0,
                                                                sv[3 * i + 2] / 255.0);
        for (int k = 0; k < 3; ++k) out[i * 4 + k] = unit_byte_round(c.rgb[k]);
      }
      break;
    }
    case 6: {  // CieBasedA
      // The test must stay strictly greater: convert_by_value calls convert again with exactly 256
      // pixels at the same depth, and only this comparison sends that call to the direct loop
      // below. The Separation and DeviceN branches depend on the same limit.
      if (P > 256) return convert_by_value(samples, P, params, space, icc, op1, depth);
      const auto& p = std::get<ImageColorSpace::CieBasedA>(space.v).params;
      const vorn_graphics::CieAParams defaults;
      const auto& cp = p ? *p : defaults;
      for (std::size_t i = 0; i < P; ++i) {
        const auto c = vorn_graphics::DeviceColor::from_cie_a(cp, sv[i] / 255.0);
        for (int k = 0; k < 3; ++k) out[i * 4 + k] = unit_byte_round(c.rgb[k]);
      }
      break;
    }
    case 7: {  // Lab
      const auto& r = std::get<ImageColorSpace::Lab>(space.v).range;
      const std::array<double, 4> range{r.a_min, r.a_max, r.b_min, r.b_max};
      for (std::size_t i = 0; i < P; ++i) {
        const double L = sv[3 * i] / 255.0 * 100.0;
        // Bytes spread linearly over the range: for -100 to 100, a byte of 128 gives about 0.39,
        // and 0 and 255 give the two ends.
        const double a = sv[3 * i + 1] / 255.0 * (r.a_max - r.a_min) + r.a_min;
        const double b = sv[3 * i + 2] / 255.0 * (r.b_max - r.b_min) + r.b_min;
        const auto c = vorn_graphics::DeviceColor::from_lab(range, L, a, b);
        for (int k = 0; k < 3; ++k) out[i * 4 + k] = unit_byte_round(c.rgb[k]);
      }
      break;
    }
    case 8: {  // Separation
      if (P > 256) return convert_by_value(samples, P, params, space, icc, op1, depth);
      const auto& sep = std::get<ImageColorSpace::Separation>(space.v);
      // At most four outputs are used, which is what o and the CMYK buffer in tint_to_rgb hold.
      // Without a tint n is 0 and every alternate component reads as 0.
      const std::uint32_t n = sep.tint ? std::min<std::uint32_t>(sep.tint->outputs, 4) : 0;
      // Packed n floats a pixel, the stride tint_to_rgb expects; n must be the same in both
      // places.
      std::vector<float> outs(P * std::max<std::uint32_t>(n, 1), 0.0f);
      if (n > 0) {
        float o[4] = {0, 0, 0, 0};
        for (std::size_t i = 0; i < P; ++i) {
          sep.tint->lookup_1d(static_cast<float>(sv[i]) / 255.0f, o);
          for (std::uint32_t k = 0; k < n; ++k) outs[i * n + k] = o[k];
        }
      }
      tint_to_rgb(out, outs, n, P, *sep.alternate, icc);
      break;
    }
    case 9: {  // DeviceN
      const auto& dn = std::get<ImageColorSpace::DeviceN>(space.v);
      const std::uint32_t m = dn.tint ? dn.tint->inputs : 1;
      // Only a single input makes the colour a function of one byte; with more, each pixel has to
      // be looked up on its own.
      if (m == 1 && P > 256) return convert_by_value(samples, P, params, space, icc, op1, depth);
      // Leaves the image white and bounds the input buffer.
      if (m > kMaxComponents) break;
      const std::uint32_t n = dn.tint ? std::min<std::uint32_t>(dn.tint->outputs, 4) : 0;
      std::vector<float> outs(P * std::max<std::uint32_t>(n, 1), 0.0f);
      if (n > 0) {
        std::vector<float> in(m);
        float o[4] = {0, 0, 0, 0};
        for (std::size_t i = 0; i < P; ++i) {
          // Components are interleaved: with m = 3, pixel 2 takes bytes 6 to 8.
          for (std::uint32_t j = 0; j < m; ++j) in[j] = static_cast<float>(sv[i * m + j]) / 255.0f;
          dn.tint->lookup_nd(in, std::span<float>(o, 4));
          for (std::uint32_t k = 0; k < n; ++k) outs[i * n + k] = o[k];
        }
      }
      tint_to_rgb(out, outs, n, P, *dn.alternate, icc);
      break;
    }
    default:
      break;
  }
  return out;
}

}  // namespace rgba_conversion
}  // namespace

// Starts the nesting count at 0. The colour key in params is not applied here:
// apply_mask_color_rgba does that on the result, given the same samples.
std::vector<std::uint8_t> samples_to_rgba(std::span<const std::uint8_t> samples, const ImageParams& params,
                                          const vorn_graphics::IccCache* icc, bool overprint_mode_1) {
  return rgba_conversion::convert(samples, params, params.color_space, params.bits_per_component, icc, overprint_mode_1,
                                  0);
}

// Converts one pixel's tint outputs to RGB packed with red in the low byte, as put_rgb unpacks it.
// Components are clamped to 0..1 and missing ones count as 0, so an empty span is black for gray
// and RGB but white for CMYK.
std::uint32_t alt_comps_to_rgb(std::span<const float> components, const ImageColorSpace& alternate) {
  auto comp = [&](std::size_t k) { return k < components.size() ? std::clamp(components[k], 0.0f, 1.0f) : 0.0f; };
  auto pack = [](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return std::uint32_t{r} | (std::uint32_t{g} << 8) | (std::uint32_t{b} << 16);
  };
  switch (alternate.kind()) {
    case 0: {
      const std::uint8_t g = unit_byte_round<float>(comp(0));
      return pack(g, g, g);
    }
    case 1:
      return pack(unit_byte_round<float>(comp(0)), unit_byte_round<float>(comp(1)), unit_byte_round<float>(comp(2)));
    case 2: {
      const float k = comp(3);
      // Black is added to each ink, unlike the product in cmyk_formula: c = 0.25 with k = 0.5
      // leaves red at 0.25. The sum stops at 1, so c = 0.7 with k = 0.6 gives 0 and not a negative
      // value.
      return pack(unit_byte_round<float>(1.0f - std::min(comp(0) + k, 1.0f)),
                  unit_byte_round<float>(1.0f - std::min(comp(1) + k, 1.0f)),
                  unit_byte_round<float>(1.0f - std::min(comp(2) + k, 1.0f)));
    }
    // Alternates other than the three device spaces give black, whatever the components.
    default:
      return 0;
  }
}

namespace {
namespace color_keys {

// Keys are 8-bit: 16-bit gray and RGB samples compare by their high byte.
std::uint32_t bytes_per_sample(const ImageParams& params) {
  // Must match convert, which steps two bytes a sample only for 16-bit gray and RGB; otherwise
  // keys would be compared with the wrong pixels.
  const bool wide = params.bits_per_component == 16 &&
                    (params.color_space.kind() == 0 || params.color_space.kind() == 1);
  return wide ? 2 : 1;
}

}  // namespace color_keys
}  // namespace

// Works from the stored samples, so they must be the ones rgba was made from, in the same pixel
// order. Without a key or without pixels, rgba is left as it is.
void apply_mask_color_rgba(std::span<std::uint8_t> rgba, std::span<const std::uint8_t> samples,
                           const ImageParams& params) {
  if (!params.mask_color) return;
  const std::uint64_t P = std::uint64_t{params.width} * params.height;
  if (P == 0) return;
  const Bytes& key = *params.mask_color;
  const std::size_t nc = image_component_count(params.color_space);
  sample_rules::clear_color_key(rgba, samples, P, static_cast<std::uint32_t>(nc), color_keys::bytes_per_sample(params),
                                key);
}

// Tests one pixel without converting anything. Component count and sample width are derived just
// as in apply_mask_color_rgba; change both together, or the two would disagree on which pixels are
// masked.
bool masked_by_color_key(std::span<const std::uint8_t> samples, const ImageParams& params, std::uint64_t pixel) {
  if (!params.mask_color) return false;
  return sample_rules::color_key_matches(samples, pixel,
                                         static_cast<std::uint32_t>(image_component_count(params.color_space)),
                                         color_keys::bytes_per_sample(params), *params.mask_color);
}

}  // namespace vorn_render
