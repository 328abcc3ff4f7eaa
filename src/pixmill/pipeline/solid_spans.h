#pragma once
// Spans of one solid colour written straight into an RGBA8 target, with
// the 16-bit pipeline's arithmetic: what the pipeline blitter's runs of a
// solid colour without clip mask compute, without a pipeline or a call per
// run. The anti-aliased filler writes its rows through it when the blitter
// offers one.

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pixmill/color.h"
#include "pixmill/pipeline/pipeline.h"

namespace vorn_pixmill {

namespace solid_spans {

// The lane value of each run coverage byte, as the pipeline's float
// coverage (byte × the f32 nearest 1/255) becomes a lane.
extern const std::array<std::uint16_t, 256> kRunLanes;

// The 16-bit lanes' operations on one lane: products and sums wrap at 2^16
// as the lanes do.
constexpr std::uint16_t mul(std::uint16_t a, std::uint16_t b) noexcept {
  return static_cast<std::uint16_t>(std::uint32_t{a} * b);
}
constexpr std::uint16_t add(std::uint16_t a, std::uint16_t b) noexcept { return static_cast<std::uint16_t>(a + b); }
constexpr std::uint16_t div255(std::uint16_t v) noexcept {
  return static_cast<std::uint16_t>(static_cast<std::uint16_t>(v + 255) >> 8);
}

#if defined(__SSE2__)
// The lanes' arithmetic on the four channels of a pixel at once: every
// product and sum stays below 2^16, as in the lanes.
inline __m128i load_pixel(const std::uint8_t* px) noexcept {
  std::int32_t v;
  std::memcpy(&v, px, 4);
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), _mm_setzero_si128());
}
// Each lane's low byte, as the scalar code's narrowing keeps it.
inline void store_pixel(std::uint8_t* px, __m128i lanes) noexcept {
  const __m128i low = _mm_and_si128(lanes, _mm_set1_epi16(0xFF));
  const std::int32_t v = _mm_cvtsi128_si32(_mm_packus_epi16(low, low));
  std::memcpy(px, &v, 4);
}
// Two pixels, eight lanes.
inline __m128i load_pixels2(const std::uint8_t* px) noexcept {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(px)), _mm_setzero_si128());
}
inline void store_pixels2(std::uint8_t* px, __m128i lanes) noexcept {
  const __m128i low = _mm_and_si128(lanes, _mm_set1_epi16(0xFF));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(px), _mm_packus_epi16(low, low));
}
// Four pixels as two halves of eight lanes: one load and one store of 16
// bytes for the lanes of two pairs.
inline void load_pixels4(const std::uint8_t* px, __m128i& first, __m128i& second) noexcept {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));
  first = _mm_unpacklo_epi8(bytes, _mm_setzero_si128());
  second = _mm_unpackhi_epi8(bytes, _mm_setzero_si128());
}
inline void store_pixels4(std::uint8_t* px, __m128i first, __m128i second) noexcept {
  const __m128i mask = _mm_set1_epi16(0xFF);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(px),
                   _mm_packus_epi16(_mm_and_si128(first, mask), _mm_and_si128(second, mask)));
}
// The four lanes of one pixel in both halves.
inline __m128i twice(__m128i lanes) noexcept { return _mm_unpacklo_epi64(lanes, lanes); }
inline __m128i div255_lanes(__m128i v) noexcept { return _mm_srli_epi16(_mm_add_epi16(v, _mm_set1_epi16(255)), 8); }
inline __m128i four_lanes(std::uint16_t r, std::uint16_t g, std::uint16_t b, std::uint16_t a) noexcept {
  return _mm_setr_epi16(static_cast<short>(r), static_cast<short>(g), static_cast<short>(b), static_cast<short>(a),
                        0, 0, 0, 0);
}
#endif

// The colour's four lanes, as the pixel arithmetic takes them.
struct ColorLanes {
  std::array<std::uint16_t, 4> lanes{};
#if defined(__SSE2__)
  __m128i vector = _mm_setzero_si128();
#endif
  explicit ColorLanes(const std::array<std::uint16_t, 4>& s) noexcept : lanes(s) {
#if defined(__SSE2__)
    vector = four_lanes(s[0], s[1], s[2], s[3]);
#endif
  }
};

// uniform_color, load_dst, lerp by coverage c, store over width pixels.
inline void lerp(std::uint8_t* px, std::uint32_t width, const ColorLanes& color, std::uint16_t c) noexcept {
  const std::uint16_t ic = static_cast<std::uint16_t>(255 - c);
#if defined(__SSE2__)
  const __m128i source = _mm_mullo_epi16(color.vector, _mm_set1_epi16(static_cast<short>(c)));
  const __m128i keep = _mm_set1_epi16(static_cast<short>(ic));
  // Four and two pixels at a time in the same lane arithmetic, then the
  // odd one.
  const __m128i source2 = twice(source);
  std::uint32_t i = 0;
  for (; i + 4 <= width; i += 4, px += 16) {
    __m128i first, second;
    load_pixels4(px, first, second);
    store_pixels4(px, div255_lanes(_mm_add_epi16(source2, _mm_mullo_epi16(first, keep))),
                  div255_lanes(_mm_add_epi16(source2, _mm_mullo_epi16(second, keep))));
  }
  for (; i + 2 <= width; i += 2, px += 8) {
    store_pixels2(px, div255_lanes(_mm_add_epi16(source2, _mm_mullo_epi16(load_pixels2(px), keep))));
  }
  if (i < width) store_pixel(px, div255_lanes(_mm_add_epi16(source, _mm_mullo_epi16(load_pixel(px), keep))));
#else
  const auto& s = color.lanes;
  const std::uint16_t sr = mul(s[0], c), sg = mul(s[1], c), sb = mul(s[2], c), sa = mul(s[3], c);
  for (std::uint32_t i = 0; i < width; ++i, px += 4) {
    px[0] = static_cast<std::uint8_t>(div255(add(sr, mul(px[0], ic))));
    px[1] = static_cast<std::uint8_t>(div255(add(sg, mul(px[1], ic))));
    px[2] = static_cast<std::uint8_t>(div255(add(sb, mul(px[2], ic))));
    px[3] = static_cast<std::uint8_t>(div255(add(sa, mul(px[3], ic))));
  }
#endif
}

// uniform_color, scale by coverage c, load_dst, source_over, store.
inline void source_over(std::uint8_t* px, std::uint32_t width, const ColorLanes& color, std::uint16_t c) noexcept {
#if defined(__SSE2__)
  const __m128i source = div255_lanes(_mm_mullo_epi16(color.vector, _mm_set1_epi16(static_cast<short>(c))));
  // 255 − the scaled alpha, in every lane.
  const __m128i keep = _mm_sub_epi16(_mm_set1_epi16(255), _mm_shufflelo_epi16(source, 0xFF));
  // Four and two pixels at a time in the same lane arithmetic, then the
  // odd one.
  const __m128i source2 = twice(source), keep2 = twice(keep);
  std::uint32_t i = 0;
  for (; i + 4 <= width; i += 4, px += 16) {
    __m128i first, second;
    load_pixels4(px, first, second);
    store_pixels4(px, _mm_add_epi16(source2, div255_lanes(_mm_mullo_epi16(first, keep2))),
                  _mm_add_epi16(source2, div255_lanes(_mm_mullo_epi16(second, keep2))));
  }
  for (; i + 2 <= width; i += 2, px += 8) {
    store_pixels2(px, _mm_add_epi16(source2, div255_lanes(_mm_mullo_epi16(load_pixels2(px), keep2))));
  }
  if (i < width) store_pixel(px, _mm_add_epi16(source, div255_lanes(_mm_mullo_epi16(load_pixel(px), keep))));
#else
  const auto& s = color.lanes;
  const std::uint16_t r = div255(mul(s[0], c)), g = div255(mul(s[1], c)), b = div255(mul(s[2], c)),
                      a = div255(mul(s[3], c));
  const std::uint16_t ia = static_cast<std::uint16_t>(255 - a);
  for (std::uint32_t i = 0; i < width; ++i, px += 4) {
    px[0] = static_cast<std::uint8_t>(add(r, div255(mul(px[0], ia))));
    px[1] = static_cast<std::uint8_t>(add(g, div255(mul(px[1], ia))));
    px[2] = static_cast<std::uint8_t>(add(b, div255(mul(px[2], ia))));
    px[3] = static_cast<std::uint8_t>(add(a, div255(mul(px[3], ia))));
  }
#endif
}

// width pixels set to the four bytes of c.
inline void fill(std::uint8_t* row, std::uint32_t width, PremultipliedColorU8 c) noexcept {
  const std::size_t row_bytes = std::size_t{width} * 4;
  if (c.r == c.g && c.g == c.b && c.b == c.a) {
    std::memset(row, c.r, row_bytes);
    return;
  }
  const std::uint8_t px[4] = {c.r, c.g, c.b, c.a};
  std::size_t k = 0;
#if defined(__SSE2__)
  std::uint32_t word;
  std::memcpy(&word, px, 4);
  const __m128i four = _mm_set1_epi32(static_cast<int>(word));
  for (; k + 16 <= row_bytes; k += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(row + k), four);
#endif
  for (; k < row_bytes; k += 4) std::memcpy(row + k, px, 4);
}

}  // namespace solid_spans

// A solid colour drawn without clip mask into an RGBA8 target by Source
// (coverage interpolates between the colour and the destination) or by
// SourceOver (coverage scales the colour, which is then composited).
class SolidSpans {
 public:
  enum class Formula : std::uint8_t { Lerp, SourceOver };

  SolidSpans(DestinationView target, const std::array<std::uint16_t, 4>& lanes,
             std::optional<PremultipliedColorU8> fill, Formula formula) noexcept
      : target_(target), lanes_(lanes), fill_(fill), formula_(formula) {}

  // The pixels of row y from column left up to right, checked once for
  // all the runs a scan converter draws there.
  class Row {
   public:
    // n pixels from column x (left ≤ x, x + n ≤ right) drawn as a run of
    // coverage byte a: nothing for 0; the fill colour for 255 when there
    // is one; otherwise blended with the run lane of a (full coverage
    // without a fill colour composites the colour as the rectangle
    // pipeline's source_over_rgba does).
    void run(std::uint32_t x, std::uint32_t n, std::uint8_t a) const noexcept {
      if (a == 0) return;
      std::uint8_t* px = row_ + std::size_t{x} * 4;
      if (a == 255 && spans_->fill_) {
        solid_spans::fill(px, n, *spans_->fill_);
      } else {
        // The edges crossing this pixel cross the next row near it: its
        // pixels are fetched while the rest of this row is drawn.
        __builtin_prefetch(px + below_, 1);
        spans_->blend_at(px, n, solid_spans::kRunLanes[a]);
      }
    }

   private:
    friend class SolidSpans;
    Row(const SolidSpans* spans, std::uint8_t* row, std::size_t below) noexcept
        : spans_(spans), row_(row), below_(below) {}
    const SolidSpans* spans_;
    std::uint8_t* row_;  // pixel 0 of the row
    std::size_t below_;  // bytes to the pixel below (0 on the last row)
  };

  Row row(std::uint32_t y, std::uint32_t left, std::uint32_t right) const noexcept {
    const std::uint64_t first = std::uint64_t{target_.stride} * y;
    if (left > right || (first + right) * 4 > target_.data.size()) {
      pipeline::internal_error("pipeline access outside the destination");
    }
    const std::size_t row_bytes = std::size_t{target_.stride} * 4;
    const bool last = (first + target_.stride + right) * 4 > target_.data.size();
    return Row(this, target_.data.data() + first * 4, last ? 0 : row_bytes);
  }

  // n pixels from (x, y) drawn as a run of coverage byte a (Row::run).
  void run(std::uint32_t x, std::uint32_t y, std::uint32_t n, std::uint8_t a) const noexcept {
    row(y, x, x + n).run(x, n, a);
  }

  // n pixels from (x, y) blended with the coverage lane c, as the mask
  // pipeline does for a coverage byte c.
  void blend(std::uint32_t x, std::uint32_t y, std::uint32_t n, std::uint16_t c) const noexcept {
    const Row r = row(y, x, x + n);
    blend_at(r.row_ + std::size_t{x} * 4, n, c);
  }

 private:
  void blend_at(std::uint8_t* px, std::uint32_t n, std::uint16_t c) const noexcept {
    if (formula_ == Formula::Lerp) {
      solid_spans::lerp(px, n, lanes_, c);
    } else {
      solid_spans::source_over(px, n, lanes_, c);
    }
  }

  DestinationView target_;
  solid_spans::ColorLanes lanes_;
  std::optional<PremultipliedColorU8> fill_;
  Formula formula_;
};

}  // namespace vorn_pixmill
