/*
 * Blends one solid colour into an RGBA8 target through a coverage mask. make decides whether the
 * paint, clip and target suit this path, picks one of two formulas and stores the colour both as
 * 16-bit lanes and as bytes. draw cuts the coverage to the target and walks it row by row, four
 * pixels at a time with SSE2 and singly for the rest. The scalar and vector helpers have to give
 * the same integers, since a pixel's column decides which loop reaches it, so change them
 * together.
 */
#include "pixmill/coverage_blit.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pixmill/painter.h"
#include "pixmill/pipeline/pipeline.h"
#include "pixmill/pipeline/solid_spans.h"

namespace vorn_pixmill {

namespace {
namespace coverage_blending {

// The lanes' division by 255 on one value below 2^16 - 255.
constexpr std::uint32_t div255(std::uint32_t v) noexcept { return (v + 255) >> 8; }

// One pixel, in the arithmetic of the pipeline's lanes (no product or sum
// of these reaches 2^16, so plain integers give the lanes' values).
inline void lerp_pixel(std::uint8_t* px, const std::array<std::uint16_t, 4>& s, std::uint32_t c) noexcept {
  // The two weights add up to 255, which keeps the sum within 255 · 255 for byte-sized inputs.
  // With s = 200, px = 100 and c = 128 it is 25600 + 12700 = 38300, and div255 gives 150.
  const std::uint32_t ic = 255 - c;
  for (int k = 0; k < 4; ++k) px[k] = static_cast<std::uint8_t>(div255(s[k] * c + px[k] * ic));
}

inline void source_over_pixel(std::uint8_t* px, const std::array<std::uint16_t, 4>& s, std::uint32_t c,
                              std::uint32_t m, bool clipped) noexcept {
  // All four scaled channels are worked out before any is written, because the weight of the
  // destination depends on the scaled alpha v[3]. The clip is applied and rounded before the
  // coverage; the vector path rounds twice in the same order, and merging the two products would
  // change results.
  std::uint32_t v[4];
  for (int k = 0; k < 4; ++k) {
    const std::uint32_t masked = clipped ? div255(s[k] * m) : s[k];
    v[k] = div255(masked * c);
  }
  const std::uint32_t keep = 255 - v[3];
  for (int k = 0; k < 4; ++k) px[k] = static_cast<std::uint8_t>(v[k] + div255(px[k] * keep));
}

#if defined(__SSE2__)
// Four coverage bytes as the lanes of two pixel pairs: [c0 ×4, c1 ×4] and
// [c2 ×4, c3 ×4].
inline void spread(std::uint32_t bytes, __m128i& first, __m128i& second) noexcept {
  // Widening gives the words c0 c1 c2 c3; the first unpack doubles each one, and the 32-bit
  // unpacks double the pairs again, so that every channel of a pixel meets that pixel's coverage.
  const __m128i words = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(bytes)), _mm_setzero_si128());
  const __m128i pairs = _mm_unpacklo_epi16(words, words);
  first = _mm_unpacklo_epi32(pairs, pairs);
  second = _mm_unpackhi_epi32(pairs, pairs);
}

inline __m128i div255(__m128i v) noexcept { return _mm_srli_epi16(_mm_add_epi16(v, _mm_set1_epi16(255)), 8); }

inline __m128i lerp_lanes(__m128i color, __m128i c, __m128i d) noexcept {
  const __m128i ic = _mm_sub_epi16(_mm_set1_epi16(255), c);
  return div255(_mm_add_epi16(_mm_mullo_epi16(color, c), _mm_mullo_epi16(d, ic)));
}

// s + div255(d · (255 − s's alpha)), each pixel by its own alpha.
inline __m128i over_lanes(__m128i s, __m128i d) noexcept {
  // 0xFF selects word 3 in each half of the register, which copies each pixel's alpha over its
  // four lanes.
  const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xFF), 0xFF);
  return _mm_add_epi16(s, div255(_mm_mullo_epi16(d, _mm_sub_epi16(_mm_set1_epi16(255), alpha))));
}
#endif

}  // namespace coverage_blending
}  // namespace

std::optional<CoverageBlit> CoverageBlit::make(const Paint& paint, std::optional<MaskRef> clip,
                                               PixmapMut target) noexcept {
  // The coverage bytes are taken as the lanes of the pipeline's run
  // coverage, which each is (byte × the f32 nearest 1/255, to a lane).
  static const bool bytes_are_lanes = [] {
    // The shortcut holds only if the table maps each byte to itself, as draw multiplies by raw
    // coverage bytes. The result is kept in a static, so the table is scanned on the first call
    // alone.
    for (std::size_t a = 0; a < solid_spans::kRunLanes.size(); ++a) {
      if (solid_spans::kRunLanes[a] != a) return false;
    }
    return true;
  }();
  const auto* solid = paint.shader.get_if<Shader::SolidColor>();
  if (!bytes_are_lanes || !solid || paint.force_high_precision || target.width() > painter::kMaxTileSize ||
      target.height() > painter::kMaxTileSize) {
    return std::nullopt;
  }
  // draw indexes the clip with the target's row and column, without any offset or bounds test of
  // its own, so the sizes must be equal.
  if (clip && (clip->width() != target.width() || clip->height() != target.height())) return std::nullopt;
  // The blitter's choice: an opaque colour over what it covers, unclipped,
  // is drawn by Source.
  BlendMode mode = paint.blend_mode;
  // This must come before the formula is chosen. An opaque SourceOver paint thereby ends up as
  // Lerp when unclipped, but stays SourceOver under a clip; Source with a clip is refused below.
  if (!clip && solid->color.a == 1.0f && mode == BlendMode::SourceOver) mode = BlendMode::Source;
  CoverageBlit out(target, clip);
  if (mode == BlendMode::Source && !clip) {
    out.formula_ = Formula::Lerp;
  } else if (mode == BlendMode::SourceOver) {
    out.formula_ = Formula::SourceOver;
  } else {
    return std::nullopt;
  }
  const SolidColorCtx lanes = SolidColorCtx::of(solid->color);
  out.lanes_ = lanes.rgba;
  out.fill_ = solid->color.premultiply().to_color_u8();
  // The lanes and the bytes come from separate conversions and may differ. Where they agree,
  // blending at coverage 255 already yields the fill: for a lane of 77, (77 · 255 + 255) >> 8 is
  // 77.
  out.fill_is_lanes_ = out.fill_.r == lanes.rgba[0] && out.fill_.g == lanes.rgba[1] && out.fill_.b == lanes.rgba[2] &&
                       out.fill_.a == lanes.rgba[3];
  return out;
}

void CoverageBlit::draw(std::int32_t x, std::int32_t y, MaskRef coverage) const noexcept {
  using namespace coverage_blending;
  // The sums are made in 64 bits so that a position near the i32 limit cannot overflow. A coverage
  // 10 wide at x = -3 gives left 0 and right 7, and reading starts at its column 3.
  const std::int64_t left = std::max<std::int64_t>(x, 0), top = std::max<std::int64_t>(y, 0);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{x} + coverage.width(), target_.width());
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{y} + coverage.height(), target_.height());
  if (left >= right || top >= bottom) return;
  const std::span<std::uint8_t> out = target_.data();
  const std::size_t stride = target_.stride();
  // The last byte written lies inside the target's bytes.
  if ((static_cast<std::size_t>(bottom - 1) * stride + static_cast<std::size_t>(right)) * 4 > out.size()) {
    pipeline::internal_error("coverage drawn outside its target");
  }
  const auto n = static_cast<std::size_t>(right - left);
  const std::array<std::uint16_t, 4>& s = lanes_;
  const bool clipped = clip_.has_value();
  const PremultipliedColorU8 fill = fill_;
#if defined(__SSE2__)
  const __m128i color = _mm_setr_epi16(static_cast<short>(s[0]), static_cast<short>(s[1]), static_cast<short>(s[2]),
                                       static_cast<short>(s[3]), static_cast<short>(s[0]), static_cast<short>(s[1]),
                                       static_cast<short>(s[2]), static_cast<short>(s[3]));
  std::uint32_t fill_word;
  const std::uint8_t fill_bytes[4] = {fill.r, fill.g, fill.b, fill.a};
  std::memcpy(&fill_word, fill_bytes, 4);
  const __m128i fill4 = _mm_set1_epi32(static_cast<int>(fill_word));
  const __m128i zero = _mm_setzero_si128();
#endif
  for (std::int64_t row = top; row < bottom; ++row) {
    // c[k], d[k · 4] and m[k] are the coverage, pixel and clip value of
    // column left + k.
    const std::uint8_t* c = coverage.data().data() + static_cast<std::size_t>(row - y) * coverage.stride() +
                            static_cast<std::size_t>(left - x);
    std::uint8_t* d = out.data() + (static_cast<std::size_t>(row) * stride + static_cast<std::size_t>(left)) * 4;
    // The clip lies on the target's grid and is addressed by row and left directly, whereas the
    // coverage is addressed relative to (x, y).
    const std::uint8_t* m = clipped ? clip_->data().data() + static_cast<std::size_t>(row) * clip_->stride() +
                                          static_cast<std::size_t>(left)
                                    : nullptr;
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4) {
      std::uint32_t cover;
      std::memcpy(&cover, c + i, 4);
      // Skipping changes no result: at coverage 0 both formulas reduce to div255(d · 255), which
      // is d for every byte value.
      if (cover == 0) continue;
      std::uint8_t* px = d + i * 4;
      __m128i first_c, second_c;
      spread(cover, first_c, second_c);
      if (formula_ == Formula::Lerp) {
        // Four fully covered pixels need no read of the destination and take the stored bytes
        // directly.
        if (cover == 0xFFFFFFFFu) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(px), fill4);
          continue;
        }
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));
        const __m128i first = lerp_lanes(color, first_c, _mm_unpacklo_epi8(bytes, zero));
        const __m128i second = lerp_lanes(color, second_c, _mm_unpackhi_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(px), _mm_packus_epi16(first, second));
        // In a group of mixed coverage the blend leaves the lane values in the fully covered
        // pixels. Where those differ from the fill bytes they are overwritten, to match what the
        // scalar loop writes at 255.
        if (!fill_is_lanes_) {
          for (std::size_t k = 0; k < 4; ++k) {
            if (c[i + k] == 255) std::memcpy(px + k * 4, fill_bytes, 4);
          }
        }
        continue;
      }
      __m128i first_s, second_s;
      if (clipped) {
        std::uint32_t clip_bytes;
        std::memcpy(&clip_bytes, m + i, 4);
        // A zero clip scales the colour to nothing, so the destination would come out unchanged,
        // as with zero coverage.
        if (clip_bytes == 0) continue;
        __m128i first_m, second_m;
        spread(clip_bytes, first_m, second_m);
        first_s = div255(_mm_mullo_epi16(div255(_mm_mullo_epi16(color, first_m)), first_c));
        second_s = div255(_mm_mullo_epi16(div255(_mm_mullo_epi16(color, second_m)), second_c));
      } else {
        first_s = div255(_mm_mullo_epi16(color, first_c));
        second_s = div255(_mm_mullo_epi16(color, second_c));
      }
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));
      const __m128i first = over_lanes(first_s, _mm_unpacklo_epi8(bytes, zero));
      const __m128i second = over_lanes(second_s, _mm_unpackhi_epi8(bytes, zero));
      // Packing saturates while the scalar code truncates. The two agree as long as no colour lane
      // exceeds the alpha lane, because the sum is then at most alpha + (255 - alpha) = 255.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(px), _mm_packus_epi16(first, second));
    }
#endif
    // Takes the last zero to three pixels of the row after the vector loop, or the whole row when
    // SSE2 is not compiled in.
    for (; i < n; ++i) {
      const std::uint32_t a = c[i];
      if (a == 0) continue;
      std::uint8_t* px = d + i * 4;
      if (formula_ == Formula::Lerp) {
        if (a == 255) {
          px[0] = fill.r, px[1] = fill.g, px[2] = fill.b, px[3] = fill.a;
        } else {
          lerp_pixel(px, s, a);
        }
      } else {
        source_over_pixel(px, s, a, clipped ? m[i] : 255, clipped);
      }
    }
  }
}

}  // namespace vorn_pixmill
