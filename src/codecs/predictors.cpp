#include "codecs/predictors.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorn_codecs::predictors {

std::optional<PredictorGeometry> predictor_geometry(std::uint64_t columns, std::uint64_t colors,
                                                    std::uint64_t bits_per_component) {
  std::uint64_t pixel_bits = 0, row_bits = 0;
  if (__builtin_mul_overflow(colors, bits_per_component, &pixel_bits)) return std::nullopt;
  if (__builtin_mul_overflow(pixel_bits, columns, &row_bits)) return std::nullopt;
  PredictorGeometry g;
  // (x + 7) / 8 without the addition that could overflow.
  g.row_length = row_bits / 8 + (row_bits % 8 != 0);
  g.pixel_distance = pixel_bits / 8 + (pixel_bits % 8 != 0);
  return g;
}

void apply_png_predictor(std::uint8_t type, std::span<std::uint8_t> row, std::span<const std::uint8_t> prev,
                         std::size_t d) {
  const std::size_t n = row.size();
  const bool has_prev = prev.size() >= n;
  std::uint8_t* x = row.data();
  switch (type) {
    case 1:
      for (std::size_t i = d; i < n; ++i) x[i] = std::uint8_t(x[i] + x[i - d]);
      break;
    case 2:
      if (has_prev)
        for (std::size_t i = 0; i < n; ++i) x[i] = std::uint8_t(x[i] + prev[i]);
      break;
    case 3:
      for (std::size_t i = 0; i < n; ++i) {
        const unsigned left = i >= d ? x[i - d] : 0;
        const unsigned up = has_prev ? prev[i] : 0;
        x[i] = std::uint8_t(x[i] + ((left + up) >> 1));
      }
      break;
    case 4:
      for (std::size_t i = 0; i < n; ++i) {
        const int a = i >= d ? x[i - d] : 0;
        const int b = has_prev ? prev[i] : 0;
        const int c = (has_prev && i >= d) ? prev[i - d] : 0;
        const int p = a + b - c;
        const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        const int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        x[i] = std::uint8_t(x[i] + pred);
      }
      break;
    default: break;
  }
}

namespace {
namespace png_coding {

// The magnitude of a coded byte read as signed.
unsigned magnitude(int coded) {
  const int r = static_cast<std::int8_t>(coded);
  return static_cast<unsigned>(r < 0 ? -r : r);
}

// The five codings of one row, and the sum of the magnitudes of each.
struct Candidates {
  std::vector<std::uint8_t> rows[5];
  std::uint64_t sums[5] = {};
};

// Bytes [from, to) of the row `x` coded by each filter over the row `up`
// above it, byte by byte; a, b and c are the left, upper and upper-left
// neighbours.
void code_bytes(const std::uint8_t* x, const std::uint8_t* up, std::size_t from, std::size_t to, std::size_t d,
                Candidates& out) {
  for (std::size_t i = from; i < to; ++i) {
    const int v = x[i], a = i >= d ? x[i - d] : 0, b = up[i], c = i >= d ? up[i - d] : 0;
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    const int paeth = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
    const int coded[5] = {v, v - a, v - b, v - ((a + b) >> 1), v - paeth};
    for (int t = 0; t < 5; ++t) {
      out.rows[t][i] = static_cast<std::uint8_t>(coded[t]);
      out.sums[t] += magnitude(coded[t]);
    }
  }
}

#if defined(__SSE2__)
// Sixteen bytes at a time from `d` on, as code_bytes codes them; the
// index of the first byte left to code.
std::size_t code_blocks(const std::uint8_t* x, const std::uint8_t* up, std::size_t n, std::size_t d,
                        Candidates& out) {
  const __m128i zero = _mm_setzero_si128();
  __m128i sums[5] = {zero, zero, zero, zero, zero};
  const auto load = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  // Paeth over eight 16-bit lanes: the neighbour nearest a + b - c.
  const auto paeth = [](__m128i a, __m128i b, __m128i c) {
    const __m128i to_b = _mm_sub_epi16(b, c), to_a = _mm_sub_epi16(a, c);
    const auto abs16 = [](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); };
    const __m128i pa = abs16(to_b), pb = abs16(to_a), pc = abs16(_mm_add_epi16(to_b, to_a));
    // a where pa <= pb and pa <= pc; else b where pb <= pc; else c.
    const __m128i take_a = _mm_andnot_si128(_mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc)),
                                            _mm_set1_epi16(-1));
    const __m128i take_b = _mm_andnot_si128(_mm_or_si128(take_a, _mm_cmpgt_epi16(pb, pc)), _mm_set1_epi16(-1));
    const __m128i take_c = _mm_andnot_si128(_mm_or_si128(take_a, take_b), _mm_set1_epi16(-1));
    return _mm_or_si128(_mm_or_si128(_mm_and_si128(take_a, a), _mm_and_si128(take_b, b)), _mm_and_si128(take_c, c));
  };
  std::size_t i = d;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = load(x + i), a = load(x + i - d), b = load(up + i), c = load(up + i - d);
    // The floor of (a + b) / 2: the rounded-up mean less the odd bit.
    const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
    const __m128i nearest = _mm_packus_epi16(
        paeth(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero)),
        paeth(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero)));
    const __m128i coded[5] = {v, _mm_sub_epi8(v, a), _mm_sub_epi8(v, b), _mm_sub_epi8(v, mean),
                              _mm_sub_epi8(v, nearest)};
    for (int t = 0; t < 5; ++t) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out.rows[t].data() + i), coded[t]);
      // |r| as a signed byte is the lesser of r and -r unsigned.
      const __m128i size = _mm_min_epu8(coded[t], _mm_sub_epi8(zero, coded[t]));
      sums[t] = _mm_add_epi64(sums[t], _mm_sad_epu8(size, zero));
    }
  }
  for (int t = 0; t < 5; ++t) {
    std::uint64_t halves[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), sums[t]);
    out.sums[t] += halves[0] + halves[1];
  }
  return i;
}
#endif

}  // namespace png_coding
}  // namespace

void encode_png_rows(std::span<const std::uint8_t> rows, std::size_t row_length, std::size_t d,
                     std::span<const std::uint8_t> prev, std::vector<std::uint8_t>& out) {
  if (row_length == 0) return;
  d = std::max<std::size_t>(d, 1);
  png_coding::Candidates candidates;
  for (auto& row : candidates.rows) row.resize(row_length);
  // The row above the first: zeros unless given.
  const std::vector<std::uint8_t> zeros(prev.size() >= row_length ? 0 : row_length, 0);
  const std::uint8_t* up = prev.size() >= row_length ? prev.data() : zeros.data();
  for (std::size_t at = 0; at < rows.size(); at += row_length) {
    const std::size_t n = std::min(row_length, rows.size() - at);
    const std::uint8_t* x = rows.data() + at;
    std::fill(std::begin(candidates.sums), std::end(candidates.sums), 0);
    std::size_t done = std::min(d, n);
    png_coding::code_bytes(x, up, 0, done, d, candidates);
#if defined(__SSE2__)
    if (n > d) done = png_coding::code_blocks(x, up, n, d, candidates);
#endif
    png_coding::code_bytes(x, up, done, n, d, candidates);
    // The first of the smallest: None before the others where they tie.
    const auto type = static_cast<std::size_t>(
        std::min_element(std::begin(candidates.sums), std::end(candidates.sums)) - std::begin(candidates.sums));
    out.push_back(static_cast<std::uint8_t>(type));
    out.insert(out.end(), candidates.rows[type].begin(), candidates.rows[type].begin() + static_cast<std::ptrdiff_t>(n));
    up = x;
  }
}

namespace {

// Sample i of `bits` bits (1 to 7), most significant bit first.
unsigned tiff_sample(const std::uint8_t* row, std::uint64_t i, unsigned bits) {
  unsigned v = 0;
  for (std::uint64_t b = i * bits, end = b + bits; b < end; ++b) v = (v << 1) | ((row[b >> 3] >> (7 - (b & 7))) & 1u);
  return v;
}

void tiff_set_sample(std::uint8_t* row, std::uint64_t i, unsigned bits, unsigned v) {
  for (std::uint64_t k = 0, b = i * bits; k < bits; ++k, ++b) {
    const unsigned bit = (v >> (bits - 1 - k)) & 1u;
    const std::uint8_t mask = std::uint8_t(0x80u >> (b & 7));
    row[b >> 3] = bit ? std::uint8_t(row[b >> 3] | mask) : std::uint8_t(row[b >> 3] & ~mask);
  }
}

}  // namespace

void apply_tiff_predictor(std::span<std::uint8_t> row, std::uint64_t columns, std::uint64_t colors,
                          std::uint64_t bits) {
  std::uint8_t* x = row.data();
  const std::uint64_t n = row.size();
  // columns * colors * bits does not overflow, so neither does this.
  const std::uint64_t samples = columns * colors;
  if (bits < 8) {
    const unsigned b = unsigned(bits);
    const std::uint64_t count = std::min(samples, n * 8 / b);
    const unsigned mask = (1u << b) - 1;
    for (std::uint64_t i = colors; i < count; ++i)
      tiff_set_sample(x, i, b, (tiff_sample(x, i, b) + tiff_sample(x, i - colors, b)) & mask);
    return;
  }
  if (bits == 16) {
    const std::uint64_t count = std::min(samples, n / 2);
    for (std::uint64_t i = colors; i < count; ++i) {
      const unsigned v = ((unsigned(x[2 * i]) << 8) | x[2 * i + 1]) +
                         ((unsigned(x[2 * (i - colors)]) << 8) | x[2 * (i - colors) + 1]);
      x[2 * i] = std::uint8_t(v >> 8);
      x[2 * i + 1] = std::uint8_t(v);
    }
    return;
  }
  const std::uint64_t pixel_bits = colors * bits;
  const std::uint64_t d = pixel_bits / 8 + (pixel_bits % 8 != 0);
  for (std::uint64_t i = d; i < n; ++i) x[i] = std::uint8_t(x[i] + x[i - d]);
}

}  // namespace vorn_codecs::predictors
