/*
 * Turns image and mask data into byte samples and reworks them: unpacking, decode arrays,
 * resizing, transfer curves, promotion of gray to CMYK and merging into premultiplied RGBA. The
 * functions keep no state between calls; the caller passes samples, size and colour space along
 * from step to step. Explicit masks take the longest path, being read through the resolver,
 * unpacked or decoded to levels, and averaged to the image's size when they are too small. Size
 * limits are tested before large buffers are made, and a breach gives either an error or an empty
 * result, depending on the function. Data shorter than the size calls for is mostly read as zeros.
 */
#include "pdf_reader/content/image_samples.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "common/numeric.h"
#include "common/to_byte.h"
#include "graphics/icc.h"
#include "graphics/image_sample_rules.h"
#include "pdf_reader/resolver.h"

namespace vorn_pdf_reader::image_samples {

using vorn_common::byte_round;
using vorn_common::byte_trunc;
using vorn_common::unit_byte_round_half_up;
using vorn_graphics::ImageColorSpace;
namespace sample_rules = vorn_graphics::image_sample_rules;

namespace {
namespace sample_processing {

// Merges through Indexed bases and spot alternates nest no deeper than
// their producers made them; deeper chains stay white.
constexpr int kMergeMaxNesting = 16;

// Reads past the end give 0, so the loops below can run over the full pixel count even when the
// data is short.
std::uint8_t byte_at(std::span<const std::uint8_t> s, std::size_t i) { return i < s.size() ? s[i] : 0; }

// Overlap of [a, a + 1) with [lo, hi).
float overlap(float a, float lo, float hi) {
  // For the cell at 2 and the range 1.5 to 2.25 this is 2.25 - 2 = 0.25. Ranges that do not meet
  // give a negative difference, which becomes 0.
  const float v = std::min(a + 1.0f, hi) - std::max(a, lo);
  return v > 0.0f ? v : 0.0f;
}

// The source cells one output cell touches, as whole indexes from first up to but not including
// end, with the exact edges lo and hi for weighing the partly covered ones.
struct Span1 {
  std::uint32_t first = 0, end = 0;
  float lo = 0, hi = 0;
};

// Needs a source of at least 1, since source - 1 would wrap at 0. Going from 5 cells to 2, the
// scale is 2.5 and output cell 1 spans 2.5 to 5: first is 2, end is 5, and cell 2 counts by half.
Span1 average_span(std::uint32_t i, float scale, std::uint32_t source) {
  Span1 s;
  s.lo = float(i) * scale;
  s.hi = float(i + 1) * scale;
  s.first = std::min(vorn_common::sat_cast<std::uint32_t>(s.lo), source - 1);
  s.end = std::min(vorn_common::sat_cast<std::uint32_t>(std::ceil(s.hi)), source);
  return s;
}

// A spot table with one gray output rewritten to (0, 0, 0, 1 − gray).
vorn_graphics::SharedTint gray_tint_to_cmyk(const vorn_graphics::TintLookupTable& t) {
  // Builds a new table because the old one is shared. The grid stays the same and each stored
  // value grows into four in place, so lookups keep their positions; a gray of 0.25 becomes (0, 0,
  // 0, 0.75).
  auto out = std::make_shared<vorn_graphics::TintLookupTable>();
  out->inputs = t.inputs;
  out->grid_points = t.grid_points;
  out->outputs = 4;
  out->samples.reserve(t.samples.size() * 4);
  for (float g : t.samples) {
    out->samples.insert(out->samples.end(), {0.0f, 0.0f, 0.0f, std::clamp(1.0f - g, 0.0f, 1.0f)});
  }
  return out;
}

// The rewrite to CMYK takes each stored value as one gray level, so it fits only a table with a
// single output over a gray alternate.
bool gray_alternate_one_output(const ImageColorSpace& alt, const vorn_graphics::SharedTint& tint) {
  return alt.kind() == 0 && tint && tint->outputs == 1;
}

// Adding 127 rounds to the nearest: 201 at alpha 128 gives 25855 / 255, so 101. The result cannot
// exceed the alpha, as a colour of 255 gives exactly the alpha.
std::uint8_t premultiply(std::uint8_t c, std::uint8_t a) {
  return static_cast<std::uint8_t>((std::uint32_t{c} * a + 127) / 255);
}

// Resolves one layer of colour space per call, writing samples for the underlying space and
// calling itself with those. The mask is handed down untouched and applied once, when a space with
// direct colours is reached.
Bytes merge_in(std::span<const std::uint8_t> samples, std::span<const std::uint8_t> mask,
               const ImageColorSpace& space, std::uint32_t width, std::uint32_t height,
               const vorn_graphics::IccCache& icc, int depth) {
  if (!image_size_ok(width, height, 4)) return {};
  const std::size_t P = std::size_t{width} * height;
  if (depth > kMergeMaxNesting) return Bytes(P * 4, 255);
  switch (space.kind()) {
    case 8: {  // Separation: through the tint table, then in the alternate
      const auto& sep = std::get<ImageColorSpace::Separation>(space.v);
      // Without a tint table there are no outputs, so the buffer stays empty and the alternate is
      // given no samples.
      const std::uint32_t outs = sep.tint ? sep.tint->outputs : 0;
      if (!image_size_ok(width, height, std::max<std::uint32_t>(outs, 1))) return {};
      Bytes buf(P * outs, 0);
      // The lookup buffer holds four floats, so at most four outputs are copied; further ones stay
      // 0 in the wider buffer.
      const std::uint32_t m = std::min<std::uint32_t>(outs, 4);
      float o[4] = {0, 0, 0, 0};
      for (std::size_t i = 0; i < P && m; ++i) {
        sep.tint->lookup_1d(byte_at(samples, i) / 255.0f, o);
        for (std::uint32_t k = 0; k < m; ++k) buf[i * outs + k] = unit_byte_round_half_up<float>(o[k]);
      }
      return merge_in(buf, mask, *sep.alternate, width, height, icc, depth + 1);
    }
    case 9: {  // DeviceN
      const auto& dn = std::get<ImageColorSpace::DeviceN>(space.v);
      const std::uint32_t ins = dn.tint ? dn.tint->inputs : 0;
      const std::uint32_t outs = dn.tint ? dn.tint->outputs : 0;
      if (!image_size_ok(width, height, std::max<std::uint32_t>(outs, 1))) return {};
      Bytes buf(P * outs, 0);
      std::vector<float> in(ins), o(outs);
      for (std::size_t i = 0; i < P && outs; ++i) {
        // Samples are interleaved, so pixel i starts at i * ins. Bytes become fractions for the
        // lookup, and its outputs return to bytes for the alternate.
        for (std::uint32_t k = 0; k < ins; ++k) in[k] = byte_at(samples, i * ins + k) / 255.0f;
        dn.tint->lookup_nd(in, o);
        for (std::uint32_t k = 0; k < outs; ++k) buf[i * outs + k] = unit_byte_round_half_up<float>(o[k]);
      }
      return merge_in(buf, mask, *dn.alternate, width, height, icc, depth + 1);
    }
    case 4: {  // Indexed: through the palette, then in the base
      const auto& ix = std::get<ImageColorSpace::Indexed>(space.v);
      const std::uint32_t nb = vorn_graphics::image_component_count(*ix.base);
      if (!image_size_ok(width, height, std::max<std::uint32_t>(nb, 1))) return {};
      Bytes buf(P * nb, 0);
      for (std::size_t i = 0; i < P; ++i) {
        // An index beyond the palette takes its last entry. With hival 3 and a base of three
        // components, sample 9 becomes index 3 and reads lookup bytes 9 to 11; a palette that is
        // too short gives zeros.
        const std::size_t index = std::min<std::size_t>(byte_at(samples, i), ix.hival);
        for (std::uint32_t k = 0; k < nb; ++k) buf[i * nb + k] = byte_at(ix.lookup, index * nb + k);
      }
      return merge_in(buf, mask, *ix.base, width, height, icc, depth + 1);
    }
    default: break;
  }
  // Starts as opaque white, which is what remains for a space none of the branches below knows.
  Bytes out(P * 4, 255);
  // Pixels beyond the mask's data count as opaque, so an empty mask leaves the image fully
  // visible.
  auto mask_at = [&](std::size_t i) -> std::uint8_t { return i < mask.size() ? mask[i] : 255; };
  if (space.kind() == 11) {
    // Premultiplied already: the mask scales colour and alpha alike, so
    // every channel stays at or below the alpha.
    for (std::size_t i = 0; i < P; ++i) {
      const std::uint8_t a = mask_at(i);
      for (int k = 0; k < 4; ++k) out[i * 4 + k] = premultiply(byte_at(samples, i * 4 + k), a);
    }
    return out;
  }
  std::uint32_t n = 0;
  switch (space.kind()) {
    case 0: case 6: case 10: n = 1; break;
    case 1: case 5: case 7: n = 3; break;
    case 2: n = 4; break;
    case 3: {
      // ICC samples are taken by their component count alone: one as gray, three as RGB, four as
      // CMYK. Other counts give 0 and leave the pixels white.
      const std::uint32_t in = std::get<ImageColorSpace::IccBased>(space.v).n;
      n = (in == 1 || in == 3 || in == 4) ? in : 0;
      break;
    }
    default: break;
  }
  if (n == 1) {
    for (std::size_t i = 0; i < P; ++i) out[i * 4] = out[i * 4 + 1] = out[i * 4 + 2] = byte_at(samples, i);
  } else if (n == 3) {
    for (std::size_t i = 0; i < P; ++i)
      for (int k = 0; k < 3; ++k) out[i * 4 + k] = byte_at(samples, i * 3 + k);
  } else if (n == 4) {
    bool done = false;
    if (auto key = icc.system_cmyk_key()) {
      // Surplus data is cut off so that the converter sees no more than the image's pixels. A
      // result too short for all of them is not used, and the formula below takes over.
      const std::size_t take = std::min<std::size_t>(samples.size(), P * 4);
      if (auto rgb = icc.convert_image_8bit(*key, samples.first(take), P); rgb && rgb->size() >= P * 3) {
        for (std::size_t i = 0; i < P; ++i)
          for (int k = 0; k < 3; ++k) out[i * 4 + k] = (*rgb)[i * 3 + k];
        done = true;
      }
    }
    if (!done) {
      for (std::size_t i = 0; i < P; ++i) {
        const double k = byte_at(samples, i * 4 + 3) / 255.0;
        for (int c = 0; c < 3; ++c) {
          // Ink reduces light, and black reduces it again. With cyan and black both at 51, or 0.2,
          // red is 0.8 * 0.8 * 255 = 163.2, which gives 163.
          out[i * 4 + c] = vorn_common::byte_round_half_up((1.0 - byte_at(samples, i * 4 + c) / 255.0) * (1.0 - k) * 255.0);
        }
      }
    }
  }
  // Colours are premultiplied here, after conversion, since converting already scaled values would
  // shift them. Alpha 255 changes nothing and is skipped.
  for (std::size_t i = 0; i < P; ++i) {
    const std::uint8_t a = mask_at(i);
    std::uint8_t* px = &out[i * 4];
    if (a == 255) continue;
    px[0] = premultiply(px[0], a);
    px[1] = premultiply(px[1], a);
    px[2] = premultiply(px[2], a);
    px[3] = a;
  }
  return out;
}

}  // namespace sample_processing
}  // namespace

// The pixel count is formed in 64 bits: 65536 by 65536 gives 4294967296, where 32 bits would wrap
// to 0 and pass. A component count of 0 is taken as 1.
PdfResult<std::size_t> checked_image_bytes(std::uint32_t width, std::uint32_t height, std::uint32_t components) {
  const std::uint64_t pixels = std::uint64_t{width} * height;
  const std::uint64_t bytes = pixels * std::max<std::uint32_t>(components, 1);
  if (pixels > vorn_graphics::kMaxImagePixels || bytes > vorn_graphics::kMaxImageSampleBytes)
    return pdf_fail(PdfError::other("image too large"));
  return static_cast<std::size_t>(bytes);
}

// The same limits as checked_image_bytes, for functions that answer with empty bytes instead of an
// error.
bool image_size_ok(std::uint32_t width, std::uint32_t height, std::uint32_t components) {
  const std::uint64_t pixels = std::uint64_t{width} * height;
  return pixels <= vorn_graphics::kMaxImagePixels &&
         pixels * std::max<std::uint32_t>(components, 1) <= vorn_graphics::kMaxImageSampleBytes;
}

Bytes expand_bits_to_bytes(std::span<const std::uint8_t> data, std::uint32_t bits_per_component,
                           std::uint32_t width, std::uint32_t height, std::uint32_t components, bool raw) {
  // Data of 8 bits is copied as it is, with no size check and no padding, so the result may be
  // shorter or longer than the image. Other depths give exactly width * components * height bytes.
  if (bits_per_component == 8 || bits_per_component == 0) return Bytes(data.begin(), data.end());
  const std::uint32_t c = components ? components : 1;
  if (!image_size_ok(width, height, c)) return {};
  const std::uint64_t per_row = std::uint64_t{width} * c;
  Bytes out(static_cast<std::size_t>(per_row * height), 0);
  // Wide samples scale to a byte (raw: their low eight bits), and one cut
  // short by the end of the data keeps the bits it has.
  const sample_rules::UnpackRules rules{raw, sample_rules::WideSample::scaled_to_byte,
                                        sample_rules::CutSample::keeps_bits_read};
  sample_rules::unpack_to_bytes(data, bits_per_component, per_row, height, rules, out);
  return out;
}

// Shrinks while unpacking, holding one source row and one row of sums at a time, so a huge
// one-component image never exists in full as bytes. Target sizes above the source's are lowered
// to it; this never enlarges.
Bytes unpack_reduced(std::span<const std::uint8_t> data, std::uint32_t bits, std::uint32_t width,
                     std::uint32_t height, std::uint32_t to_width, std::uint32_t to_height) {
  to_width = std::min(to_width, width);
  to_height = std::min(to_height, height);
  if (!to_width || !to_height || !image_size_ok(to_width, to_height, 1)) return {};
  const bool wide = bits == 16;
  const std::uint32_t unpacked_bits = wide ? 8 : bits;
  // Rows start on whole bytes: 10 samples of 1 bit take (10 + 7) / 8 = 2 bytes.
  const std::uint64_t row_bytes = (std::uint64_t{width} * bits + 7) / 8;
  // Source column x falls in output column x * to_width / width.
  std::vector<std::uint32_t> column_of(width);
  std::vector<std::uint32_t> per_column(to_width, 0);
  for (std::uint32_t x = 0; x < width; ++x) {
    // Going from 5 columns to 2, source columns 0 to 2 fall in output 0 and columns 3 and 4 in
    // output 1, so the counts are 3 and 2. As the target is no wider than the source, no output
    // column is left without a source.
    column_of[x] = static_cast<std::uint32_t>(std::uint64_t{x} * to_width / width);
    ++per_column[column_of[x]];
  }
  const sample_rules::UnpackRules rules{false, sample_rules::WideSample::scaled_to_byte,
                                        sample_rules::CutSample::keeps_bits_read};
  Bytes row(width), high;
  std::vector<std::uint64_t> sums(to_width, 0);
  Bytes out(std::size_t{to_width} * to_height, 0);
  std::uint32_t out_row = 0, rows_in = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint64_t at = std::uint64_t{y} * row_bytes;
    std::span<const std::uint8_t> src;
    if (at < data.size()) src = data.subspan(std::size_t(at), std::size_t(std::min<std::uint64_t>(row_bytes, data.size() - at)));
    // Cleared for each row, as a row cut short by the end of the data would otherwise keep the
    // tail of the row before it.
    std::fill(row.begin(), row.end(), std::uint8_t{0});
    if (wide) {
      high.assign(std::size_t{width}, 0);
      // PDF stores 16-bit samples with the high byte first, so every second byte is the sample's
      // top eight bits.
      for (std::size_t i = 0; i < width && 2 * i < src.size(); ++i) high[i] = src[2 * i];
      std::copy(high.begin(), high.end(), row.begin());
    } else if (unpacked_bits == 8) {
      std::copy(src.begin(), src.end(), row.begin());
    } else {
      sample_rules::unpack_to_bytes(src, unpacked_bits, width, 1, rules, row);
    }
    for (std::uint32_t x = 0; x < width; ++x) sums[column_of[x]] += row[x];
    ++rows_in;
    // An output row is written once the next source row belongs to another one. From 5 rows to 2,
    // next is 0, 0, 1, 1, 2, so output row 0 averages three source rows and row 1 averages two.
    const std::uint32_t next = static_cast<std::uint32_t>(std::uint64_t{y + 1} * to_height / height);
    if (next == out_row && y + 1 < height) continue;
    std::uint8_t* dst = out.data() + std::size_t{out_row} * to_width;
    for (std::uint32_t c = 0; c < to_width; ++c) {
      const std::uint64_t n = std::uint64_t{per_column[c]} * rows_in;
      // Half the count is added to round to the nearest: a sum of 10 over 4 samples gives 12 / 4 =
      // 3.
      dst[c] = n ? static_cast<std::uint8_t>((sums[c] + n / 2) / n) : 0;
    }
    std::fill(sums.begin(), sums.end(), std::uint64_t{0});
    rows_in = 0;
    out_row = next;
    if (out_row >= to_height) break;
  }
  return out;
}

// One byte a pixel comes out, showing whether it paints. The value in missing stands in where the
// data ends early, so callers choose it to match their polarity.
Bytes unpack_stencil(std::span<const std::uint8_t> data, std::uint32_t width, std::uint32_t height,
                     bool ones_paint, std::uint8_t missing) {
  if (!image_size_ok(width, height, 1)) return {};
  Bytes out(std::size_t{width} * height);
  sample_rules::unpack_stencil(data, width, height, ones_paint, missing, out);
  return out;
}

bool decode_inverts_stencil(const PdfObj* decode) {
  const PdfArray* a = decode ? decode->as_array() : nullptr;
  if (!a) return false;
  const std::vector<double> d = objects::array_numbers(*a);
  // Only the first number decides: [1 0] inverts and [0 1] does not. An array with fewer than two
  // numbers counts as not inverting.
  return d.size() >= 2 && d[0] > 0.5;
}

Bytes high_bytes(std::span<const std::uint8_t> samples) {
  // Rounds up for an odd length: 5 bytes give 3 levels, the last from byte 4, which has no low
  // byte.
  Bytes out((samples.size() + 1) / 2);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = samples[i * 2];
  return out;
}

// Depths other than 16 and 0 to 7 pass through as bytes already. The length is not made to fit the
// size in each case, so resolve_explicit_mask resizes the result.
Bytes gray_mask_levels(Bytes data, std::int64_t bits, std::uint32_t width, std::uint32_t height) {
  if (bits == 16) return high_bytes(data);
  if (bits >= 0 && bits <= 7)
    return expand_bits_to_bytes(data, static_cast<std::uint32_t>(bits), width, height, 1, false);
  return data;
}

// Handles [1 0] by plain inversion, leaves [0 1] alone and sends other ranges through a table.
// Entries that are not numbers fall back to 0 and 1.
void apply_mask_decode(Bytes& levels, const PdfDict& mask) {
  const auto decode = mask.get_array("Decode");
  if (!decode || decode->size() < 2) return;
  const double d0 = (*decode)[0].as_number().value_or(0.0);
  const double d1 = (*decode)[1].as_number().value_or(1.0);
  if (std::fabs(d0 - 1) < 1e-6 && std::fabs(d1) < 1e-6) {
    for (auto& b : levels) b = static_cast<std::uint8_t>(255 - b);
  } else if (std::fabs(d0) > 1e-6 || std::fabs(d1 - 1) > 1e-6) {
    std::array<std::uint8_t, 256> t;
    // With [0.2 0.8], level 0 becomes 51 and level 255 becomes 204. The table covers all byte
    // values, so the formula runs 256 times whatever the mask's size.
    for (int v = 0; v < 256; ++v) t[v] = vorn_common::byte_round((v / 255.0 * (d1 - d0) + d0) * 255.0);
    for (auto& b : levels) b = t[b];
  }
}

// Each output pixel is the mean of the mask area beneath it, with partly covered samples weighted
// by their share. It works for shrinking and enlarging, on each axis by itself.
Bytes area_average_mask(std::span<const std::uint8_t> mask, std::uint32_t mask_width, std::uint32_t mask_height,
                        std::uint32_t width, std::uint32_t height) {
  using namespace sample_processing;
  if (!image_size_ok(width, height, 1)) return {};
  Bytes out(std::size_t{width} * height, 0);
  if (!mask_width || !mask_height || !width || !height) return out;
  const float sx = float(mask_width) / float(width);
  const float sy = float(mask_height) / float(height);
  std::vector<Span1> cols(width);
  for (std::uint32_t i = 0; i < width; ++i) cols[i] = average_span(i, sx, mask_width);
  for (std::uint32_t j = 0; j < height; ++j) {
    const Span1 rs = average_span(j, sy, mask_height);
    if (rs.first >= rs.end) continue;
    for (std::uint32_t i = 0; i < width; ++i) {
      const Span1& cs = cols[i];
      if (cs.first >= cs.end) continue;
      double sum = 0, weights = 0;
      for (std::uint32_t y = rs.first; y < rs.end; ++y) {
        const float wy = overlap(float(y), rs.lo, rs.hi);
        for (std::uint32_t x = cs.first; x < cs.end; ++x) {
          const double w = double(wy) * overlap(float(x), cs.lo, cs.hi);
          sum += byte_at(mask, std::size_t{y} * mask_width + x) * w;
          weights += w;
        }
      }
      // Adding 0.5 before truncation rounds to the nearest. Shrinking a row of 5 to 2, the first
      // pixel over levels 100, 200, 200 is (100 + 200 + 0.5 * 200) / 2.5 = 160.
      if (weights > 0) out[std::size_t{j} * width + i] = byte_trunc(std::clamp(sum / weights + 0.5, 0.0, 255.0));
    }
  }
  return out;
}

// Gives no mask when /Mask is absent, is not a stream or dictionary, lacks a height or has a zero
// dimension. A failed lookup, an excessive size or unreadable data is an error instead.
PdfResult<std::optional<AlphaMask>> resolve_explicit_mask(const Resolver& resolver, const PdfDict& image_dict,
                                                          std::uint32_t width, std::uint32_t height) {
  const PdfObj* value = image_dict.get("Mask");
  if (!value) return std::nullopt;
  auto obj = resolver.deref(*value);
  if (!obj) return pdf_fail(std::move(obj.error()));
  const PdfDict* md = obj->dict_or_stream_dict();
  // A colour-key array also sits under /Mask; it has no dictionary and so ends here with no mask.
  if (!md) return std::nullopt;
  const std::uint32_t mw = static_cast<std::uint32_t>(md->get_int("Width").value_or(0));
  const auto mh64 = md->get_int("Height");
  if (!mh64) return std::nullopt;
  const std::uint32_t mh = static_cast<std::uint32_t>(*mh64);
  if (mw == 0 || mh == 0) return std::nullopt;
  if (auto ok = checked_image_bytes(mw, mh, 1); !ok) return pdf_fail(std::move(ok.error()));
  auto data = resolver.stream_data_from_obj(*value);
  if (!data) return pdf_fail(std::move(data.error()));
  Bytes bytes;
  // A mask with a colour space that is not marked as a stencil is read as gray levels, giving
  // partial transparency rather than on and off.
  if (md->get_bool("ImageMask") != true && md->get("ColorSpace")) {
    bytes = gray_mask_levels(std::move(*data), md->get_int("BitsPerComponent").value_or(1), mw, mh);
    apply_mask_decode(bytes, *md);
    // Comes after the decode so that the padding stays 0, fully transparent, even when the decode
    // inverts the levels. Surplus bytes are dropped.
    bytes.resize(std::size_t{mw} * mh, 0);
  } else {
    // In an explicit mask a 0 sample lets the image show and a 1 hides it, unless the decode swaps
    // them. Samples past the data act as 0 samples: 255 normally, 0 when inverted.
    const bool inverted = decode_inverts_stencil(md->get("Decode"));
    bytes = unpack_stencil(*data, mw, mh, inverted, inverted ? 0 : 255);
  }
  if (mw == width && mh == height) return AlphaMask{std::move(bytes), mw, mh};
  // A mask smaller on either axis is resampled to the image's size: for a 100 by 100 image, 200 by
  // 50 becomes 100 by 100, but 200 by 200 keeps its detail. Callers must therefore use the size
  // returned with the mask.
  if (mw < width || mh < height) {
    if (auto ok = checked_image_bytes(width, height, 1); !ok) return pdf_fail(std::move(ok.error()));
    return AlphaMask{area_average_mask(bytes, mw, mh, width, height), width, height};
  }
  return AlphaMask{std::move(bytes), mw, mh};
}

// Gives back space and samples as a pair, since gray images change both while spot spaces change
// only their table and alternate. What needs no change, or would grow too large, is moved through
// as it came.
std::pair<ImageColorSpace, Bytes> cmyk_group_promote_image(bool gray_as_cmyk, bool in_soft_mask,
                                                           ImageColorSpace space, Bytes samples,
                                                           std::uint32_t width, std::uint32_t height) {
  if (!gray_as_cmyk || in_soft_mask) return {std::move(space), std::move(samples)};
  switch (space.kind()) {
    case 0: {
      if (!image_size_ok(width, height, 4)) break;
      const std::size_t P = std::size_t{width} * height;
      Bytes cmyk(P * 4, 0);
      const std::size_t n = std::min(P, samples.size());
      // Gray counts light and black counts ink, so 55 becomes K 200. Pixels past the data keep
      // four zeros, which is no ink.
      for (std::size_t i = 0; i < n; ++i) cmyk[i * 4 + 3] = static_cast<std::uint8_t>(255 - samples[i]);
      return {ImageColorSpace::DeviceCMYK{}, std::move(cmyk)};
    }
    case 8: {
      auto& sep = std::get<ImageColorSpace::Separation>(space.v);
      if (!sample_processing::gray_alternate_one_output(*sep.alternate, sep.tint)) break;
      // Table and alternate must change together: the new table gives four outputs, which a gray
      // alternate could not take. The samples are still tints and stay as they are.
      sep.tint = sample_processing::gray_tint_to_cmyk(*sep.tint);
      sep.alternate = ImageColorSpace(ImageColorSpace::DeviceCMYK{});
      break;
    }
    case 9: {
      auto& dn = std::get<ImageColorSpace::DeviceN>(space.v);
      if (!sample_processing::gray_alternate_one_output(*dn.alternate, dn.tint)) break;
      dn.tint = sample_processing::gray_tint_to_cmyk(*dn.tint);
      dn.alternate = ImageColorSpace(ImageColorSpace::DeviceCMYK{});
      break;
    }
    default: break;
  }
  return {std::move(space), std::move(samples)};
}

// Blends the four nearest source samples for each target pixel and component. A zero dimension
// returns the source unchanged, and a size over the limits returns nothing.
Bytes bilinear_upsample_image(std::span<const std::uint8_t> source, std::uint32_t source_width,
                              std::uint32_t source_height, std::uint32_t target_width, std::uint32_t target_height,
                              const ImageColorSpace& space) {
  const std::uint32_t c = vorn_graphics::image_component_count(space);
  if (!target_width || !target_height || !source_width || !source_height || !c)
    return Bytes(source.begin(), source.end());
  if (!image_size_ok(target_width, target_height, c) || !image_size_ok(source_width, source_height, c)) return {};
  const std::size_t need = std::size_t{source_width} * source_height * c;
  Bytes padded;
  // Short data is padded with zeros so that the row pointers below stay inside the buffer. The
  // padded copy must outlive the loops, because source then refers to it.
  if (source.size() < need) {
    padded.assign(need, 0);
    std::copy(source.begin(), source.end(), padded.begin());
    source = padded;
  }
  struct Tap {
    std::size_t i0, i1;
    float f;
  };
  auto tap = [](std::uint32_t t, std::uint32_t src, std::uint32_t dst) {
    // Lines up pixel centres rather than corners. From 2 columns to 4, target column 1 lands at
    // 1.5 * 2 / 4 - 0.5 = 0.25, taking three quarters of sample 0 and one quarter of sample 1.
    const float s = (float(t) + 0.5f) * float(src) / float(dst) - 0.5f;
    const std::int64_t lo = std::clamp<std::int64_t>(vorn_common::sat_cast<std::int32_t>(std::floor(s)), 0,
                                                     std::int64_t{src} - 1);
    const std::size_t i0 = static_cast<std::size_t>(lo);
    // At the far edge there is no next sample, so both taps take the last one.
    const std::size_t i1 = std::min<std::size_t>(i0 + 1, src - 1);
    return Tap{i0, i1, s - float(lo)};
  };
  std::vector<Tap> cols(target_width);
  for (std::uint32_t x = 0; x < target_width; ++x) {
    cols[x] = tap(x, source_width, target_width);
    // Column taps become byte offsets here, once, while row taps stay row numbers and are
    // multiplied by the row length in the loop.
    cols[x].i0 *= c;
    cols[x].i1 *= c;
  }
  const std::size_t src_row = std::size_t{source_width} * c;
  const std::size_t dst_row = std::size_t{target_width} * c;
  Bytes out(dst_row * target_height, 0);
  std::vector<float> w(std::size_t{target_width} * 4);
  for (std::uint32_t y = 0; y < target_height; ++y) {
    const Tap r = tap(y, source_height, target_height);
    const std::uint8_t* row0 = source.data() + r.i0 * src_row;
    const std::uint8_t* row1 = source.data() + r.i1 * src_row;
    const float fy = r.f;
    for (std::uint32_t x = 0; x < target_width; ++x) {
      const float fx = cols[x].f;
      w[x * 4 + 0] = (1.0f - fx) * (1.0f - fy);
      w[x * 4 + 1] = fx * (1.0f - fy);
      w[x * 4 + 2] = (1.0f - fx) * fy;
      w[x * 4 + 3] = fx * fy;
    }
    std::uint8_t* dst = out.data() + y * dst_row;
    for (std::uint32_t x = 0; x < target_width; ++x) {
      const float* wx = &w[x * 4];
      const std::uint8_t* a = row0 + cols[x].i0;
      const std::uint8_t* b = row0 + cols[x].i1;
      const std::uint8_t* d = row1 + cols[x].i0;
      const std::uint8_t* e = row1 + cols[x].i1;
      for (std::uint32_t k = 0; k < c; ++k) {
        const float v = float(a[k]) * wx[0] + float(b[k]) * wx[1] + float(d[k]) * wx[2] + float(e[k]) * wx[3] + 0.5f;
        dst[x * c + k] = byte_trunc<float>(v);
      }
    }
  }
  return out;
}

// Expects one byte a component and a mask of the image's own size. The result is premultiplied
// RGBA, or empty when the size is over the limits.
Bytes merge_rgb_with_smask(std::span<const std::uint8_t> samples, std::span<const std::uint8_t> mask,
                           const ImageColorSpace& space, std::uint32_t width, std::uint32_t height,
                           const vorn_graphics::IccCache& icc) {
  return sample_processing::merge_in(samples, mask, space, width, height, icc, 0);
}

void apply_transfer_to_image(std::span<std::uint8_t> samples, const vorn_graphics::TransferState& transfer,
                             std::size_t components) {
  std::array<const vorn_graphics::SharedDoubles*, 3> src{};
  // Separate curves take precedence over a single one, and with neither the samples are left
  // alone.
  if (transfer.per_component) {
    for (int k = 0; k < 3; ++k) src[k] = &(*transfer.per_component)[k];
  } else if (transfer.single) {
    src = {&transfer.single, &transfer.single, &transfer.single};
  } else {
    return;
  }
  std::array<std::array<std::uint8_t, 256>, 3> tables;
  for (int k = 0; k < 3; ++k) {
    const vorn_graphics::SharedDoubles& f = *src[k];
    for (int i = 0; i < 256; ++i) {
      // A curve that is absent or does not have 256 entries acts as the identity, so one such
      // component does not disturb the others.
      tables[k][i] = f && f->size() == 256
                         ? unit_byte_round_half_up(vorn_common::clamp01((*f)[i]))
                         : static_cast<std::uint8_t>(i);
    }
  }
  // Images with fewer than three components stay unchanged, which also keeps 0 out of the division
  // below. With four, the last is left as it is.
  if (components < 3) return;
  const std::size_t pixels = samples.size() / components;
  for (std::size_t p = 0; p < pixels; ++p) {
    std::uint8_t* px = samples.data() + p * components;
    px[0] = tables[0][px[0]];
    px[1] = tables[1][px[1]];
    px[2] = tables[2][px[2]];
  }
}

// Changes the samples in place and expects them as bytes already, since each value indexes a table
// of 256. A decode array with fewer than two numbers a component is ignored.
void apply_decode(Bytes& s, const std::vector<double>& d, const ImageColorSpace& cs, std::uint32_t n,
                  double index_max) {
  if (n == 0 || d.size() < std::size_t{2} * n) return;
  std::array<std::uint8_t, 256> table;
  if (cs.kind() == 4) {
    // Indexed samples are palette positions, not intensities, so their neutral range ends at
    // index_max instead of 1: with 4-bit indexes and an index_max of 15, [0 15] changes nothing.
    if (d.size() == 2 && std::fabs(d[0]) < 1e-6 && std::fabs(d[1] - index_max) < 1e-6) return;
    sample_rules::index_decode_table(d[0], d[1], index_max, table);
    for (auto& b : s) b = table[b];
    return;
  }
  // Within 1e-6 of (0, 1), exclusive.
  if (sample_rules::decode_is_identity(d, std::nextafter(1e-6, 0.0))) return;
  std::vector<std::array<std::uint8_t, 256>> tables(n);
  for (std::uint32_t c = 0; c < n; ++c)
    sample_rules::decode_table(d[2 * c], d[2 * c + 1], sample_rules::DecodeRounding::half_up, tables[c]);
  // Samples are interleaved without gaps between rows, so the position alone tells the component:
  // with n = 3, byte 7 is component 1 of pixel 2.
  for (std::size_t k = 0; k < s.size(); ++k) s[k] = tables[k % n][s[k]];
}

}  // namespace vorn_pdf_reader::image_samples
