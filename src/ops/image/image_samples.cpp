/*
 * Sizes, unpacks and converts image sample data, then wraps it with a snapshot of the graphics
 * state as an element of the current display list. Callers size their buffers first, because the
 * unpacking and interleaving functions expect dimensions that already passed the limit check.
 * Samples travel as interleaved 8-bit values, and on the RGBA path colour conversion comes before
 * the masks, which clear finished pixels. The colour space is read from the graphics state, and
 * capturing it may run a PostScript tint transform that changes that same state. Short data reads
 * as zero samples instead of failing.
 */
#include "ops/image/image_samples.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "common/to_byte.h"
#include "core/graphics_state.h"
#include "graphics/display_list.h"
#include "graphics/icc.h"
#include "graphics/image_sample_rules.h"
#include "ops/color/tint_sampling.h"
#include "ops/graphics/graphics_state_ops.h"
#include "ops/graphics/paint_ops.h"
#include "ops/op_helpers.h"

namespace vorn_ops::image_samples {

using vorn_common::unit_byte_round;
using vorn_core::ColorSpace;
using vorn_graphics::DeviceColor;
namespace sample_rules = vorn_graphics::image_sample_rules;

namespace {
namespace image_conversion {

// Values of ColorSpace::kind() for the three device spaces. The device branches below compare
// against these, so they must match the numbering kind() uses.
constexpr std::size_t kGray = 0, kRgb = 1, kCmyk = 2;

// a × b, or nothing when it overflows.
std::optional<std::uint64_t> multiply(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// A negative dimension counts as zero, so it yields an empty size instead of wrapping to a huge
// unsigned number.
std::uint64_t nonnegative(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

// The decode range of component k. A missing lower bound is 0 and a missing upper bound is 1, so
// an empty array means 0 to 1 for each component, and a lone entry 0.2 gives component 0 the range
// 0.2 to 1.
std::pair<double, double> pair(std::span<const double> d, std::size_t k) {
  return {2 * k < d.size() ? d[2 * k] : 0.0, 2 * k + 1 < d.size() ? d[2 * k + 1] : 1.0};
}

// The decoded value of every 8-bit sample of one component.
std::array<double, 256> decode_values(std::span<const double> d, std::size_t k) {
  // Computing the 256 possible results up front turns the work per pixel into a table lookup.
  const auto [lo, hi] = pair(d, k);
  std::array<double, 256> t{};
  for (int s = 0; s < 256; ++s) t[s] = sample_rules::decoded_value(static_cast<std::uint8_t>(s), lo, hi);
  return t;
}

// A device variant of the image colour space for a device ColorSpace.
ImageColorSpace device_variant(const ColorSpace& cs) {
  // A kind other than gray and RGB comes out as CMYK, so the result is meaningful for device
  // spaces only.
  if (cs.kind() == kGray) return ImageColorSpace::DeviceGray{};
  if (cs.kind() == kRgb) return ImageColorSpace::DeviceRGB{};
  return ImageColorSpace::DeviceCMYK{};
}

// Copies by length, so a zero byte inside a name does not end it.
std::string text(const vorn_graphics::Bytes& b) { return std::string(b.begin(), b.end()); }

// Reading past the end gives 0, which lets the conversion loops run over the full pixel count even
// when the data is short.
std::uint8_t sample(std::span<const std::uint8_t> s, std::size_t i) { return i < s.size() ? s[i] : 0; }

// Rule 4 of the RGBA conversion: by the colour space, the components
// decoded and clamped.
void formula_rgba(const ColorSpace& cs, vorn_graphics::IccCache& icc, std::span<const std::uint8_t> samples,
                  std::uint64_t pixels, std::uint32_t n, std::span<const double> decode, std::uint8_t* out) {
  // No branch below uses more than four components, so further ones get no table. The sample index
  // still steps by the full n per pixel.
  std::vector<std::array<double, 256>> tables;
  tables.reserve(std::min<std::uint32_t>(n, 4));
  for (std::uint32_t k = 0; k < std::min<std::uint32_t>(n, 4); ++k) tables.push_back(decode_values(decode, k));
  auto comp = [&](std::uint64_t p, std::uint32_t k) { return tables[k][sample(samples, p * n + k)]; };
  auto put = [&](std::uint64_t p, double r, double g, double b) {
    // Writes the three colour bytes and leaves the fourth alone, so alpha keeps the 255 that
    // samples_to_rgba filled in.
    out[p * 4] = unit_byte_round(r), out[p * 4 + 1] = unit_byte_round(g), out[p * 4 + 2] = unit_byte_round(b);
  };
  auto put_color = [&](std::uint64_t p, const DeviceColor& c) { put(p, c.rgb[0], c.rgb[1], c.rgb[2]); };
  // Each CIE branch needs its parameters and a fitting component count. When either is missing
  // control falls through to the switch, so a CIEBasedABC space without parameters and with n = 3
  // is painted as plain RGB.
  if (const auto* abc = std::get_if<ColorSpace::CIEBasedABC>(&cs.v); abc && abc->params && n == 3) {
    for (std::uint64_t p = 0; p < pixels; ++p)
      put_color(p, DeviceColor::from_cie_abc(*abc->params, comp(p, 0), comp(p, 1), comp(p, 2)));
    return;
  }
  if (const auto* a = std::get_if<ColorSpace::CIEBasedA>(&cs.v); a && a->params && n >= 1) {
    for (std::uint64_t p = 0; p < pixels; ++p) put_color(p, DeviceColor::from_cie_a(*a->params, comp(p, 0)));
    return;
  }
  if (const auto* def = std::get_if<ColorSpace::CIEBasedDEF>(&cs.v); def && def->params && n == 3) {
    for (std::uint64_t p = 0; p < pixels; ++p)
      put_color(p, DeviceColor::from_cie_def(*def->params, comp(p, 0), comp(p, 1), comp(p, 2)));
    return;
  }
  if (const auto* defg = std::get_if<ColorSpace::CIEBasedDEFG>(&cs.v); defg && defg->params && n == 4) {
    for (std::uint64_t p = 0; p < pixels; ++p)
      put_color(p, DeviceColor::from_cie_defg(*defg->params, comp(p, 0), comp(p, 1), comp(p, 2), comp(p, 3)));
    return;
  }
  // From here the component count alone picks the conversion, whatever the space is. A count with
  // no case leaves the pixels as the caller filled them.
  switch (n) {
    case 1:
      for (std::uint64_t p = 0; p < pixels; ++p) {
        const double g = comp(p, 0);
        put(p, g, g, g);
      }
      return;
    case 3:
      for (std::uint64_t p = 0; p < pixels; ++p) put(p, comp(p, 0), comp(p, 1), comp(p, 2));
      return;
    case 4:
      for (std::uint64_t p = 0; p < pixels; ++p)
        put_color(p, DeviceColor::from_cmyk_icc(icc, comp(p, 0), comp(p, 1), comp(p, 2), comp(p, 3)));
      return;
    default: return;  // opaque white
  }
}

// The samples decoded for a colour-managed conversion (a copy only when the
// Decode changes them).
std::span<const std::uint8_t> managed_input(std::span<const std::uint8_t> samples, std::uint32_t n,
                                            std::span<const double> decode, Bytes& scratch) {
  // An empty array is tested separately because decode_is_identity wants two entries per component
  // and so rejects it. The result may view scratch, which therefore has to outlive it.
  if (decode.empty() || decode_is_identity(decode, n)) return samples;
  scratch.assign(samples.begin(), samples.end());
  apply_decode(scratch, n, decode);
  return scratch;
}

// Copies packed RGB into RGBA without touching alpha. A buffer that is too short is refused before
// the first write, so the caller can fall back to the formula conversion with its output still
// untouched.
bool fill_from_rgb(std::span<const std::uint8_t> rgb, std::uint64_t pixels, std::uint8_t* out) {
  if (rgb.size() < pixels * 3) return false;
  for (std::uint64_t p = 0; p < pixels; ++p) {
    out[p * 4] = rgb[p * 3];
    out[p * 4 + 1] = rgb[p * 3 + 1];
    out[p * 4 + 2] = rgb[p * 3 + 2];
  }
  return true;
}

}  // namespace image_conversion
}  // namespace

// Bytes in one packed row, padded to a whole byte: 10 columns of 3 components at 1 bit are 30
// bits, hence 4 bytes. Both an overflowing product and a row above the limit are limitcheck.
std::expected<std::size_t, PsError> row_size(std::int64_t columns, std::int64_t components, std::int64_t bits) {
  using namespace image_conversion;
  const auto cb = multiply(nonnegative(columns), nonnegative(components));
  const auto total_bits = cb ? multiply(*cb, nonnegative(bits)) : std::nullopt;
  if (!total_bits) return std::unexpected(PsError::LimitCheck);
  // Rounding up through the remainder cannot overflow, while adding 7 before the division could
  // near the top of the 64-bit range.
  const std::uint64_t bytes = *total_bits / 8 + (*total_bits % 8 != 0);
  if (bytes > kMaxImageBytes) return std::unexpected(PsError::LimitCheck);
  return static_cast<std::size_t>(bytes);
}

// Multiplies the padded row size, not the raw bit count, because each row starts on a byte
// boundary. Five rows of 30 bits take 5 × 4 = 20 bytes, although 150 bits alone would fit in 19.
std::expected<std::size_t, PsError> image_size(std::int64_t rows, std::int64_t columns, std::int64_t components,
                                               std::int64_t bits) {
  auto row = row_size(columns, components, bits);
  if (!row) return row;
  using namespace image_conversion;
  const auto total = multiply(nonnegative(rows), *row);
  if (!total || *total > kMaxImageBytes) return std::unexpected(PsError::LimitCheck);
  return static_cast<std::size_t>(*total);
}

// Expands packed rows to one byte per sample. Data that is already 8-bit is handed back in the
// same buffer, zero-filled if short and left longer if it has extra bytes, so a caller must not
// take its size as exactly w × n × h.
Bytes unpack_samples(Bytes data, std::uint32_t w, std::uint32_t h, std::uint32_t bits, std::uint32_t n,
                     bool keep_raw) {
  // Widening w first keeps the product out of 32-bit arithmetic. There is no limit check here: the
  // dimensions must already have passed one such as image_size.
  const std::size_t total = std::size_t{w} * n * h;
  if (bits == 8) {
    if (data.size() < total) data.resize(total, 0);
    return data;
  }
  Bytes out(total, 0);
  // 12-bit samples keep their top eight bits, and one cut short by the end
  // of the data reads 0.
  const sample_rules::UnpackRules rules{keep_raw, sample_rules::WideSample::keeps_top_eight_bits,
                                        sample_rules::CutSample::reads_zero};
  sample_rules::unpack_to_bytes(data, bits, std::uint64_t{w} * n, h, rules, out);
  return out;
}

// Reads a single-component plane at its original depth, without scaling to 8 bits, so that
// interleave_components can write the same values back at the same depth.
std::vector<std::uint16_t> unpack_raw_samples(std::span<const std::uint8_t> plane, std::uint32_t w,
                                              std::uint32_t h, std::uint32_t bits) {
  std::vector<std::uint16_t> out(std::size_t{w} * h, 0);
  // The size is dereferenced without a test, so w and bits must already have been accepted by
  // row_size.
  const std::size_t stride = *row_size(w, 1, bits);
  for (std::size_t r = 0; r < h; ++r) {
    // Rows begin at a byte boundary. With w = 3 and 4-bit samples the stride is 2 bytes, so row 1
    // starts at bit 16 and not at bit 12.
    const std::uint64_t row_bit = std::uint64_t{r} * stride * 8;
    for (std::size_t x = 0; x < w; ++x)
      out[r * w + x] = static_cast<std::uint16_t>(sample_rules::packed_sample(
          plane, row_bit + std::uint64_t{x} * bits, bits, sample_rules::CutSample::reads_zero));
  }
  return out;
}

// Merges one plane per component into pixel order at unchanged depth. A plane that is missing or
// too short contributes zeros.
Bytes interleave_components(std::span<const Bytes> planes, std::uint32_t w, std::uint32_t h, std::uint32_t bits,
                            std::uint32_t n) {
  const std::size_t pixels = std::size_t{w} * h;
  if (bits == 8) {
    Bytes out(pixels * n, 0);
    // Component j of pixel i lands at i × n + j: with n = 3, pixel 2 of plane 1 goes to byte 7.
    for (std::uint32_t j = 0; j < n && j < planes.size(); ++j) {
      const Bytes& p = planes[j];
      const std::size_t m = std::min(pixels, p.size());
      for (std::size_t i = 0; i < m; ++i) out[i * n + j] = p[i];
    }
    return out;
  }
  // The output stride covers n components and differs from that of a plane. For w = 3, n = 3 and 4
  // bits a plane row takes 2 bytes and an output row 36 bits, so 5 bytes.
  const std::size_t stride = *row_size(w, n, bits);
  Bytes out(stride * h, 0);
  std::vector<std::vector<std::uint16_t>> raw;
  raw.reserve(n);
  // An empty vector stands for an absent plane and is read as 0 below, which keeps the later
  // components at their right positions.
  for (std::uint32_t j = 0; j < n; ++j)
    raw.push_back(j < planes.size() ? unpack_raw_samples(planes[j], w, h, bits) : std::vector<std::uint16_t>());
  for (std::size_t r = 0; r < h; ++r) {
    // The bit position is set anew for each row, which skips the padding bits at the end of the
    // row before.
    std::uint64_t bit = std::uint64_t{r} * stride * 8;
    for (std::size_t x = 0; x < w; ++x)
      for (std::uint32_t j = 0; j < n; ++j, bit += bits) {
        const std::uint32_t v = raw[j].empty() ? 0 : raw[j][r * w + x];
        // Bits go out most significant first, and just the ones are written because out starts
        // zeroed. The 4-bit value 5 at bit 4 sets bits 5 and 7, adding 0x04 and 0x01 to byte 0.
        for (std::uint32_t i = 0; i < bits; ++i)
          if ((v >> (bits - 1 - i)) & 1u) out[(bit + i) >> 3] |= static_cast<std::uint8_t>(0x80u >> ((bit + i) & 7));
      }
  }
  return out;
}

// The array must hold exactly two entries per component. One that is longer or shorter is not an
// identity, even if its leading pairs are.
bool decode_is_identity(std::span<const double> decode, std::uint32_t n) {
  constexpr double kEps = 2.220446049250313e-16;
  return decode.size() == std::size_t{n} * 2 && sample_rules::decode_is_identity(decode, kEps);
}

// Decodes in place through one table per component. The table is picked by i % n, so the samples
// must be interleaved bytes without row padding.
void apply_decode(std::span<std::uint8_t> samples, std::uint32_t n, std::span<const double> decode) {
  // Without components the modulo below would divide by zero.
  if (n == 0) return;
  std::vector<std::array<std::uint8_t, 256>> tables(n);
  for (std::uint32_t k = 0; k < n; ++k) {
    const auto [lo, hi] = image_conversion::pair(decode, k);
    sample_rules::decode_table(lo, hi, sample_rules::DecodeRounding::nearest_half_away, tables[k]);
  }
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = tables[i % n][samples[i]];
}

// Brings the mask values to the scale of the unpacked samples so the two can be compared byte for
// byte.
Bytes scale_mask_color(std::span<const std::int32_t> values, std::uint32_t bits, bool indexed) {
  Bytes out;
  out.reserve(values.size());
  for (std::int32_t v : values) {
    std::int64_t s = v;
    if (bits == 12) {
      // Matches unpack_samples, which keeps the top eight of 12 bits: 0xABC becomes 0xAB. This
      // test precedes the one for indexed, so it applies to Indexed images too.
      s = v >> 4;
    } else if (bits != 8 && !indexed) {
      // Stretches the range to 0 to 255: at 4 bits the value 7 becomes 7 × 255 / 15 = 119. Indexed
      // values are palette positions and must stay unscaled.
      const double max = static_cast<double>((1u << bits) - 1);
      s = static_cast<std::int64_t>(std::llround(static_cast<double>(v) * 255.0 / max));
    }
    // Values outside a byte wrap and are not clamped: at 8 bits 256 becomes 0 and -1 becomes 255.
    out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(s) & 0xFF));
  }
  return out;
}

// Converts by the current colour space, trying a managed profile or the palette first and the
// formulas last. A failed profile conversion is not an error, it just falls through to
// formula_rgba.
Bytes samples_to_rgba(Context& ctx, std::span<const std::uint8_t> samples, std::uint32_t w, std::uint32_t h,
                      std::uint32_t n, std::span<const double> decode) {
  const std::uint64_t pixels = std::uint64_t{w} * h;
  // Starts opaque white. Later steps write the colour bytes only, so alpha stays 255 until a mask
  // clears it.
  Bytes out(pixels * 4, 255);
  std::uint8_t* o = out.data();
  const ColorSpace& cs = ctx.gstate.color_space;
  Bytes scratch;
  // If this conversion fails, the other branches of the chain are skipped and the formula works
  // from the component count.
  if (const auto* icc = std::get_if<ColorSpace::ICCBased>(&cs.v); icc && icc->profile) {
    const auto in = image_conversion::managed_input(samples, n, decode, scratch);
    if (auto rgb = ctx.icc.convert_image_8bit(*icc->profile, in, pixels);
        rgb && image_conversion::fill_from_rgb(*rgb, pixels, o))
      return out;
  } else if (const auto* idx = std::get_if<ColorSpace::Indexed>(&cs.v)) {
    // The kind of the base space tells how many lookup bytes make up one palette entry.
    const std::size_t base = idx->base->kind();
    const std::size_t c = base == image_conversion::kRgb ? 3 : base == image_conversion::kCmyk ? 4 : 1;
    // One colour per index, at most 256 of them.
    std::array<std::array<std::uint8_t, 3>, 256> colors{};
    // Building the palette once avoids a colour conversion per pixel. Indices above hival use the
    // last entry: with hival 3 and an RGB base, index 200 reads lookup bytes 9 to 11.
    for (std::uint32_t i = 0; i < 256; ++i) {
      const std::size_t at = std::min<std::uint32_t>(i, idx->hival) * c;
      auto v = [&](std::size_t k) { return image_conversion::sample(idx->lookup, at + k) / 255.0; };
      DeviceColor col = c == 1   ? DeviceColor::from_gray(v(0))
                        : c == 3 ? DeviceColor::from_rgb(v(0), v(1), v(2))
                                 : DeviceColor::from_cmyk_icc(ctx.icc, v(0), v(1), v(2), v(3));
      colors[i] = {unit_byte_round(col.rgb[0]), unit_byte_round(col.rgb[1]), unit_byte_round(col.rgb[2])};
    }
    // The samples serve directly as indices, and decode plays no part in this branch.
    for (std::uint64_t p = 0; p < pixels; ++p) {
      const auto& col = colors[image_conversion::sample(samples, p * n)];
      o[p * 4] = col[0], o[p * 4 + 1] = col[1], o[p * 4 + 2] = col[2];
    }
    // Needs both four components and an installed system profile. Without either, CMYK is left to
    // the formula path.
    return out;
  } else if (cs.kind() == image_conversion::kCmyk && n == 4 && ctx.icc.system_cmyk_key()) {
    const auto in = image_conversion::managed_input(samples, n, decode, scratch);
    if (auto rgb = ctx.icc.convert_image_8bit(*ctx.icc.system_cmyk_key(), in, pixels);
        rgb && image_conversion::fill_from_rgb(*rgb, pixels, o))
      return out;
  }
  image_conversion::formula_rgba(cs, ctx.icc, samples, pixels, n, decode, o);
  return out;
}

// Drops alpha without blending. Bytes after the last whole pixel are ignored, so 10 bytes give 2
// pixels.
Bytes rgba_to_rgb(std::span<const std::uint8_t> rgba) {
  const std::size_t pixels = rgba.size() / 4;
  Bytes out(pixels * 3);
  for (std::size_t p = 0; p < pixels; ++p) {
    out[p * 3] = rgba[p * 4];
    out[p * 3 + 1] = rgba[p * 4 + 1];
    out[p * 3 + 2] = rgba[p * 4 + 2];
  }
  return out;
}

// The key is tested against the image's own samples, not the converted colours, so samples must
// hold w × h pixels of n interleaved bytes. Only rgba is modified.
void apply_mask_color_raw(std::span<std::uint8_t> rgba, std::span<const std::uint8_t> samples, std::uint32_t w,
                          std::uint32_t h, std::uint32_t n, std::span<const std::uint8_t> mask) {
  sample_rules::clear_color_key(rgba, samples, std::uint64_t{w} * h, n, 1, mask);
}

// Clears the pixels of rgba that the mask hides. The mask may have a size of its own: each image
// pixel takes the mask sample found by scaling its position and rounding down, so over a 4-wide
// image a 2-wide mask gives columns 0, 0, 1, 1.
void apply_stencil_mask(std::span<std::uint8_t> rgba, std::uint32_t w, std::uint32_t h,
                        std::span<const std::uint8_t> mask, std::uint32_t mw, std::uint32_t mh, std::int64_t mbits,
                        bool zero_paints) {
  const std::uint64_t bits = image_conversion::nonnegative(mbits);
  const auto row = row_size(mw, 1, static_cast<std::int64_t>(bits));
  const std::uint64_t stride = row ? *row : 0;
  // The 64-bit counters keep r × mh and c × mw from overflowing, since both factors fit in 32
  // bits.
  for (std::uint64_t r = 0; r < h; ++r) {
    const std::uint64_t my = mh == h ? r : r * mh / h;
    for (std::uint64_t c = 0; c < w; ++c) {
      const std::uint64_t p = r * w + c;
      // Positions only grow, so once a pixel no longer fits in the buffer none of the later ones
      // can, and the whole walk ends.
      if (p * 4 + 3 >= rgba.size()) return;
      const std::uint64_t mx = mw == w ? c : c * mw / w;
      std::uint32_t sample = 0;
      // Rows of an 8-bit mask have no padding, so mw serves as the stride.
      if (bits == 8) {
        sample = image_conversion::sample(mask, my * mw + mx);
      } else if (bits > 0) {
        // The low eight bits of the sample: its last min(bits, 8) bits.
        const std::uint32_t take = static_cast<std::uint32_t>(std::min<std::uint64_t>(bits, 8));
        // Rows start at multiples of the padded stride. For 12-bit samples take is 8 and the read
        // starts 4 bits into the sample; for 1-bit samples it is that single bit.
        sample = static_cast<std::uint32_t>(sample_rules::packed_sample(
            mask, my * stride * 8 + mx * bits + (bits - take), take, sample_rules::CutSample::pads_with_zero_bits));
      }
      // All four bytes are cleared, so a hidden pixel is transparent black and keeps no colour.
      // With zero_paints set the nonzero samples hide, otherwise the zero ones do.
      if (zero_paints ? sample != 0 : sample == 0) std::memset(&rgba[p * 4], 0, 4);
    }
  }
}

// Builds a record of the current space for a display element. Nothing is returned when the space
// cannot be recorded, so the caller needs another route for such images, such as converting the
// samples.
std::optional<ImageColorSpace> capture_image_color_space(Context& ctx) {
  // Read in place: a tint transform below runs PostScript, which may set
  // another space, so what the record takes of the space is copied out
  // before it runs.
  const ColorSpace& cs = ctx.gstate.color_space;
  switch (cs.kind()) {
    case image_conversion::kGray:
    case image_conversion::kRgb:
    case image_conversion::kCmyk:
      return image_conversion::device_variant(cs);
    default: break;
  }
  if (const auto* idx = std::get_if<ColorSpace::Indexed>(&cs.v)) {
    ImageColorSpace::Indexed out;
    out.base = image_conversion::device_variant(*idx->base);
    out.hival = idx->hival;
    out.lookup = idx->lookup;
    return ImageColorSpace{std::move(out)};
  }
  if (const auto* abc = std::get_if<ColorSpace::CIEBasedABC>(&cs.v))
    return ImageColorSpace{ImageColorSpace::CieBasedAbc{abc->params}};
  if (const auto* a = std::get_if<ColorSpace::CIEBasedA>(&cs.v))
    return ImageColorSpace{ImageColorSpace::CieBasedA{a->params}};
  if (const auto* icc = std::get_if<ColorSpace::ICCBased>(&cs.v)) {
    // Without a usable profile the component count picks a device space: 1 is gray, 4 is CMYK, and
    // any other count is RGB.
    if (!icc->profile) {
      if (icc->n == 1) return ImageColorSpace{ImageColorSpace::DeviceGray{}};
      if (icc->n == 4) return ImageColorSpace{ImageColorSpace::DeviceCMYK{}};
      return ImageColorSpace{ImageColorSpace::DeviceRGB{}};
    }
    // The profile must be held in a string object; a data source of another type cannot be
    // captured.
    const auto source = ctx.dicts.get(icc->dict, ctx.names, "DataSource");
    if (!source || !source->is(ObjType::String)) return std::nullopt;
    const auto bytes = ctx.strings.view(*source);
    ImageColorSpace::IccBased out;
    // The view points into string storage, so the bytes are copied into a buffer the record owns
    // jointly with its copies.
    out.profile = std::make_shared<const Bytes>(bytes.begin(), bytes.end());
    out.key = *icc->profile;
    out.n = icc->n;
    return ImageColorSpace{std::move(out)};
  }
  if (const auto* sep = std::get_if<ColorSpace::Separation>(&cs.v)) {
    ImageColorSpace::Separation out;
    out.name = image_conversion::text(sep->name);
    out.alternate = image_conversion::device_variant(*sep->alternate);
    // The sampling call may replace the space that sep points into, so sep must not be read after
    // it.
    const PsObject transform = sep->tint_transform;
    const std::uint32_t outputs = sep->alt_components;
    out.tint = tint_sampling::sample_tint_transform(ctx, transform, 1, outputs);
    if (!out.tint) return std::nullopt;
    return ImageColorSpace{std::move(out)};
  }
  if (const auto* dn = std::get_if<ColorSpace::DeviceN>(&cs.v)) {
    // Refused before the transform is sampled, so no PostScript runs for a space with too many
    // colorants.
    if (dn->components > 8) return std::nullopt;
    ImageColorSpace::DeviceN out;
    for (const auto& name : dn->names) out.names.push_back(image_conversion::text(name));
    out.alternate = image_conversion::device_variant(*dn->alternate);
    const PsObject transform = dn->tint_transform;
    const std::uint32_t inputs = dn->components, outputs = dn->alt_components;
    out.tint = tint_sampling::sample_tint_transform(ctx, transform, inputs, outputs);
    if (!out.tint) return std::nullopt;
    return ImageColorSpace{std::move(out)};
  }
  return std::nullopt;  // CIEBasedDEF and CIEBasedDEFG
}

// Bytes an element must carry for w × h pixels. Samples take one byte per component, except in a
// stencil, whose rows stay packed at one bit per pixel: 10 × 3 needs 6 bytes as a stencil and 120
// as CMYK.
std::uint64_t element_sample_bytes(const ImageColorSpace& space, std::uint32_t w, std::uint32_t h) {
  using S = ImageColorSpace;
  const std::uint64_t pixels = std::uint64_t{w} * h;
  if (std::holds_alternative<S::DeviceRGB>(space.v) || std::holds_alternative<S::CieBasedAbc>(space.v) ||
      std::holds_alternative<S::Lab>(space.v))
    return pixels * 3;
  if (std::holds_alternative<S::DeviceCMYK>(space.v) || std::holds_alternative<S::Rgba>(space.v)) return pixels * 4;
  if (const auto* icc = std::get_if<S::IccBased>(&space.v)) return pixels * icc->n;
  if (const auto* n = std::get_if<S::DeviceN>(&space.v)) return pixels * n->names.size();
  if (std::holds_alternative<S::StencilMask>(space.v)) return std::uint64_t{(w + 7u) / 8u} * h;
  return pixels;  // gray, Indexed, CIEBasedA, Separation
}

namespace {
namespace image_elements {

// Freezes the graphics state of this moment into the element, so later changes to the state do not
// affect it. Alpha is a parameter because the callers take it from different places.
vorn_graphics::DisplayElement::Image image_element(Context& ctx, Bytes samples, std::uint32_t w, std::uint32_t h,
                                                   ImageColorSpace space, const vorn_graphics::Matrix6& image_matrix,
                                                   std::optional<Bytes> mask_color, double alpha,
                                                   vorn_graphics::SharedImageJpeg jpeg = nullptr) {
  // Must be computed before space is moved into the parameters below. Short samples are then
  // padded with zeros, while surplus bytes are kept.
  const std::uint64_t need = element_sample_bytes(space, w, h);
  if (samples.size() < need) samples.resize(static_cast<std::size_t>(need), 0);
  const auto& gs = ctx.gstate;
  vorn_graphics::ImageParams p;
  p.color_space = std::move(space);
  p.mask_color = std::move(mask_color);
  p.ctm = {gs.ctm.a, gs.ctm.b, gs.ctm.c, gs.ctm.d, gs.ctm.tx, gs.ctm.ty};
  p.image_matrix = image_matrix;
  p.alpha = alpha;
  p.width = w;
  p.height = h;
  p.alpha_is_shape = gs.alpha_is_shape;
  p.bits_per_component = 8;
  p.overprint = gs.overprint;
  p.blend_mode = gs.blend_mode;
  p.rendering_intent = gs.rendering_intent;
  // The samples go into a shared immutable buffer, so copying the element does not copy the
  // pixels.
  return vorn_graphics::DisplayElement::Image{std::move(p), std::make_shared<const Bytes>(std::move(samples)),
                                              std::move(jpeg)};
}

}  // namespace image_elements
}  // namespace

// Appends an image that follows the fill settings: its alpha comes from fill_alpha, and it records
// the painted channels.
void draw_image_to_device(Context& ctx, Bytes samples, std::uint32_t w, std::uint32_t h, ImageColorSpace space,
                          const vorn_graphics::Matrix6& image_matrix, std::optional<Bytes> mask_color,
                          vorn_graphics::SharedImageJpeg jpeg) {
  auto image = image_elements::image_element(ctx, std::move(samples), w, h, std::move(space), image_matrix,
                                             std::move(mask_color), paint_ops::fill_alpha(ctx.gstate), std::move(jpeg));
  // Under overprint an image or stencil in a Separation or DeviceN space
  // puts down the process inks its colorants name, as a fill does.
  image.params.painted_channels = paint_ops::painted_channels(ctx.gstate);
  paint_ops::append_kind(ctx, std::move(image));
}

// Differs from draw_image_to_device in taking fill_opacity directly, in leaving painted_channels
// at its default, and in accepting no colour key.
void draw_device_image_to_device(Context& ctx, Bytes samples, std::uint32_t w, std::uint32_t h, ImageColorSpace space,
                                 const vorn_graphics::Matrix6& image_matrix, vorn_graphics::SharedImageJpeg jpeg) {
  paint_ops::append_kind(ctx, image_elements::image_element(ctx, std::move(samples), w, h, std::move(space),
                                                           image_matrix, std::nullopt, ctx.gstate.fill_opacity,
                                                           std::move(jpeg)));
}

// A plain colour goes into the element together with the still packed samples. A pattern has no
// single colour to store, so it becomes a filled square under a soft mask.
void draw_stencil_to_device(Context& ctx, Bytes samples, std::uint32_t w, std::uint32_t h, bool polarity,
                            const vorn_graphics::Matrix6& image_matrix) {
  if (!paint_ops::paints_with_pattern(ctx)) {
    draw_image_to_device(ctx, std::move(samples), w, h, ImageColorSpace::StencilMask{ctx.gstate.color, polarity},
                         image_matrix, std::nullopt);
    return;
  }
  // The pattern paints the image's unit square, seen through a mask of the
  // samples that is white where the stencil paints.
  Bytes coverage = unpack_samples(std::move(samples), w, h, 1, 1, false);
  // With polarity false the 0 samples are the painting ones, so the bytes are inverted to make
  // those white.
  if (!polarity)
    for (std::uint8_t& b : coverage) b = static_cast<std::uint8_t>(255 - b);
  vorn_graphics::DisplayElement::SoftMasked masked;
  masked.params.luminosity = true;
  // The mask image is opaque, with alpha 1.0, so that its brightness alone decides how much of the
  // pattern shows.
  auto mask = image_elements::image_element(ctx, std::move(coverage), w, h, ImageColorSpace::DeviceGray{},
                                            image_matrix, std::nullopt, 1.0);
  // image_element copied these from the current state. They are reset because the mask describes
  // coverage and must not blend or overprint by itself.
  mask.params.blend_mode = vorn_graphics::kBlendNormal;
  mask.params.overprint = false;
  mask.params.rendering_intent = 0;
  masked.mask.push(std::move(mask));
  const vorn_geometry::Matrix& m = ctx.gstate.ctm;
  vorn_geometry::PsPath square;
  // Starts inverted, so the first corner sets all four bounds.
  double box[4] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  const double corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  // All four corners count because the matrix may rotate. A quarter turn at scale 100 sends them
  // to (0, 0), (0, 100), (-100, 100) and (-100, 0), giving the box -100, 0, 0, 100.
  for (const auto& c : corners) {
    double x = 0, y = 0;
    m.apply(c[0], c[1], x, y);
    if (square.empty()) square.emplace_back(vorn_geometry::MoveTo{x, y});
    else square.emplace_back(vorn_geometry::LineTo{x, y});
    box[0] = std::min(box[0], x), box[1] = std::min(box[1], y);
    box[2] = std::max(box[2], x), box[3] = std::max(box[3], y);
  }
  square.emplace_back(vorn_geometry::ClosePath{});
  masked.params.bbox = {box[0], box[1], box[2], box[3]};
  auto& list = graphics_state_ops::current_display_list(ctx);
  // The fill appends to the current list like any other. The length before it marks where its
  // elements begin, so they can be cut off again and moved under the mask.
  const std::size_t start = list.size();
  (void)paint_ops::push_fill_element(ctx, std::move(square), vorn_graphics::kNonZero);
  // The list is fetched again after the fill instead of relying on the earlier reference. A fill
  // that added nothing leaves the content empty, and the masked element is still appended.
  masked.content = graphics_state_ops::current_display_list(ctx).split_off(start);
  paint_ops::append_kind(ctx, std::move(masked));
}

}  // namespace vorn_ops::image_samples
