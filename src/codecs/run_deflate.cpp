#include "codecs/run_deflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorn_codecs {

namespace {
namespace run_coding {

constexpr unsigned kMinMatch = 3;
constexpr unsigned kMaxMatch = 258;
constexpr unsigned kLitLenSymbols = 286;
constexpr unsigned kDistanceSymbols = 30;
constexpr unsigned kCodeLengthSymbols = 19;
constexpr unsigned kEndOfBlock = 256;
constexpr unsigned kMaxCodeBits = 15;
constexpr unsigned kMaxCodeLengthBits = 7;
constexpr std::size_t kMaxStoredBytes = 65535;
// A block ends after this many symbols: its code then follows the counts of
// a part of the input small enough to differ from the next part's, and the
// symbols stay in the cache.
constexpr std::size_t kBlockSymbols = std::size_t{1} << 15;
// A run at distance 1 at least this long is taken without trying the pixel
// before: runs of white rows are the bulk of such input.
constexpr unsigned kLongRun = 32;
// The bytes whose symbols are found together, and the most symbols they
// make.
constexpr std::size_t kWindow = 32;

// What the encoder finds: a literal byte (0-255), or a match of a length
// at distance 1 (256 + 2 * (length - 3)) or 4 (one more).
using Symbol = std::uint16_t;
constexpr unsigned kFoundSymbols = 256 + 2 * (kMaxMatch - kMinMatch + 1);

Symbol match_symbol(unsigned length, unsigned distance) {
  return static_cast<Symbol>(256 + 2 * (length - kMinMatch) + (distance == 4 ? 1 : 0));
}

// The deflate length symbol of a match length, and its extra bits.
unsigned length_symbol(unsigned length) {
  const unsigned x = length - kMinMatch;
  if (length == kMaxMatch) return 285;
  if (x < 8) return 257 + x;
  const unsigned bits = static_cast<unsigned>(std::bit_width(x)) - 3;
  return 257 + 4 * (bits + 1) + ((x >> bits) & 3);
}

unsigned length_extra_bits(unsigned symbol) {
  const unsigned i = symbol - 257;
  return i < 8 || i == 28 ? 0 : (i - 4) / 4;
}

unsigned length_extra_value(unsigned length) {
  const unsigned bits = length_extra_bits(length_symbol(length));
  return (length - kMinMatch) & ((1u << bits) - 1);
}

// Distances 1 and 4 are the codes 0 and 3, without extra bits.
unsigned distance_code(Symbol s) { return (s & 1) ? 3 : 0; }
unsigned match_length_of(Symbol s) { return kMinMatch + (s - 256u) / 2; }

// Each match symbol's deflate length symbol, extra bits and distance
// code, made once: every block's code table is built from them.
struct MatchCode {
  std::uint16_t symbol = 0;
  std::uint8_t extra_bits = 0;
  std::uint8_t extra_value = 0;
  std::uint8_t distance = 0;
};
const std::array<MatchCode, kFoundSymbols - 256> kMatchCodes = [] {
  std::array<MatchCode, kFoundSymbols - 256> t{};
  for (unsigned s = 256; s < kFoundSymbols; ++s) {
    const unsigned length = match_length_of(static_cast<Symbol>(s));
    const unsigned symbol = length_symbol(length);
    t[s - 256] = {static_cast<std::uint16_t>(symbol), static_cast<std::uint8_t>(length_extra_bits(symbol)),
                  static_cast<std::uint8_t>(length_extra_value(length)),
                  static_cast<std::uint8_t>(distance_code(static_cast<Symbol>(s)))};
  }
  return t;
}();

std::uint64_t load_word(const std::uint8_t* at) {
  std::uint64_t v;
  std::memcpy(&v, at, 8);
  return v;
}

// How many bytes from `at` equal those `distance` before, up to `limit`,
// given that the first `known` do: eight at a time, the first that differs
// found from the lowest set bit of the difference.
unsigned extend_match(const std::uint8_t* at, unsigned distance, unsigned known, unsigned limit) {
  const std::uint8_t* before = at - distance;
  unsigned k = known;
#if defined(__SSE2__)
  for (; k + 32 <= limit; k += 32) {
    const auto load = [](const std::uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
    const unsigned low = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(load(at + k), load(before + k))));
    const unsigned high =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(load(at + k + 16), load(before + k + 16))));
    if (const unsigned differ = ~(low | high << 16)) return k + static_cast<unsigned>(std::countr_zero(differ));
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    for (; k + 8 <= limit; k += 8) {
      if (const std::uint64_t x = load_word(at + k) ^ load_word(before + k))
        return k + static_cast<unsigned>(std::countr_zero(x)) / 8;
    }
  }
  while (k < limit && at[k] == before[k]) ++k;
  return k;
}

// Bits least significant first into memory sized beforehand, with eight
// bytes to spare past the last whole byte. Fewer than 8 bits are held
// between calls, so one add of up to 56 bits and a flush always fit.
class BitSink {
 public:
  BitSink(std::uint8_t* at, std::uint64_t bits, unsigned count) : at_(at), bits_(bits), count_(count) {}
  void add(std::uint64_t value, unsigned count) {
    bits_ |= value << count_;
    count_ += count;
  }
  void flush() {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(at_, &bits_, 8);
    } else {
      for (int i = 0; i < 8; ++i) at_[i] = static_cast<std::uint8_t>(bits_ >> (8 * i));
    }
    at_ += count_ >> 3;
    bits_ >>= count_ & ~7u;
    count_ &= 7;
  }
  void put(std::uint64_t value, unsigned count) {
    add(value, count);
    flush();
  }
  // Zeros to the next byte boundary.
  void align() {
    count_ = (count_ + 7) & ~7u;
    flush();
  }
  void bytes(const std::uint8_t* data, std::size_t n) {
    std::memcpy(at_, data, n);
    at_ += n;
  }
  std::uint8_t* at() const { return at_; }
  std::uint64_t bits() const { return bits_; }
  unsigned count() const { return count_; }

 private:
  std::uint8_t* at_;
  std::uint64_t bits_;
  unsigned count_;
};

// Canonical codes from code lengths, bit-reversed for writing first bit
// first.
void canonical_codes(const std::uint8_t* lengths, unsigned n, std::uint16_t* codes) {
  std::array<std::uint16_t, kMaxCodeBits + 2> count{}, next{};
  for (unsigned s = 0; s < n; ++s) ++count[lengths[s]];
  count[0] = 0;
  for (unsigned len = 1; len <= kMaxCodeBits; ++len)
    next[len + 1] = static_cast<std::uint16_t>((next[len] + count[len]) << 1);
  for (unsigned s = 0; s < n; ++s) {
    const unsigned len = lengths[s];
    if (len == 0) continue;
    const unsigned code = next[len]++;
    unsigned reversed = 0;
    for (unsigned b = 0; b < len; ++b) reversed |= ((code >> b) & 1) << (len - 1 - b);
    codes[s] = static_cast<std::uint16_t>(reversed);
  }
}

// At least two symbols of nonzero count, so that every code is complete (a
// code of one symbol is not, and decoders differ on what they take).
template <std::size_t N>
std::array<std::uint32_t, N> with_two_symbols(const std::array<std::uint32_t, N>& counts) {
  std::array<std::uint32_t, N> c = counts;
  unsigned used = 0;
  for (const std::uint32_t v : c) used += v != 0;
  for (std::size_t s = 0; used < 2 && s < N; ++s)
    if (c[s] == 0) c[s] = 1, ++used;
  return c;
}

thread_local std::vector<Symbol> block_symbols;

// The code-length sequence of a dynamic header: symbols 0-18 with their
// extra bits (bits 5 and up).
unsigned code_length_symbols(const std::uint8_t* lengths, unsigned n, std::uint16_t* out) {
  unsigned count = 0;
  for (unsigned i = 0; i < n;) {
    const std::uint8_t v = lengths[i];
    unsigned run = 1;
    while (i + run < n && lengths[i + run] == v) ++run;
    i += run;
    if (v == 0) {
      while (run >= 11) {
        const unsigned r = std::min(run, 138u);
        out[count++] = static_cast<std::uint16_t>(18 | (r - 11) << 5);
        run -= r;
      }
      if (run >= 3) {
        out[count++] = static_cast<std::uint16_t>(17 | (run - 3) << 5);
        run = 0;
      }
    } else {
      out[count++] = v;
      --run;
      while (run >= 3) {
        const unsigned r = std::min(run, 6u);
        out[count++] = static_cast<std::uint16_t>(16 | (r - 3) << 5);
        run -= r;
      }
    }
    for (; run > 0; --run) out[count++] = v;
  }
  return count;
}

constexpr std::array<std::uint8_t, kCodeLengthSymbols> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};
constexpr std::array<std::uint8_t, kCodeLengthSymbols> kCodeLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                           0, 0, 0, 0, 0, 0, 2, 3, 7};

std::uint8_t fixed_litlen_length(unsigned s) { return s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8; }

// Room for `bits` more bits at the end of `out`, with the slack the sink
// needs; the sink that writes there.
BitSink sink_at_end(std::vector<std::uint8_t>& out, std::uint64_t bits, std::uint64_t pending, unsigned count) {
  const std::size_t used = out.size();
  out.resize(used + static_cast<std::size_t>(bits / 8) + 16);
  return BitSink(out.data() + used, pending, count);
}

void finish_sink(std::vector<std::uint8_t>& out, const BitSink& sink, std::uint64_t& pending, unsigned& count) {
  out.resize(static_cast<std::size_t>(sink.at() - out.data()));
  pending = sink.bits();
  count = sink.count();
}

// The block's symbols coded with the code of these lengths, its end code
// last: one look-up per symbol in a table of each symbol's bits (the
// match's length code, extra bits and distance code together), the
// length of those in the top byte.
void write_symbols(BitSink& out, std::span<const Symbol> symbols, const std::uint8_t* litlen_lengths,
                   const std::uint16_t* litlen_codes, const std::uint8_t* distance_lengths,
                   const std::uint16_t* distance_codes) {
  // A copy of the sink, which stays in registers.
  BitSink sink = out;
  std::array<std::uint64_t, kFoundSymbols> coded;
  for (unsigned s = 0; s < 256; ++s) coded[s] = litlen_codes[s] | std::uint64_t{litlen_lengths[s]} << 56;
  for (unsigned s = 256; s < kFoundSymbols; ++s) {
    const MatchCode& m = kMatchCodes[s - 256];
    const unsigned length_bits = litlen_lengths[m.symbol];
    const unsigned bits = length_bits + m.extra_bits + distance_lengths[m.distance];
    coded[s] = (litlen_codes[m.symbol] | std::uint64_t{m.extra_value} << length_bits |
                std::uint64_t{distance_codes[m.distance]} << (length_bits + m.extra_bits)) |
               std::uint64_t{bits} << 56;
  }
  constexpr std::uint64_t kBits = (std::uint64_t{1} << 56) - 1;
  // Two symbols to a flush where their bits fit together.
  std::size_t k = 0;
  for (; k + 2 <= symbols.size(); k += 2) {
    const std::uint64_t a = coded[symbols[k]], b = coded[symbols[k + 1]];
    const unsigned a_bits = static_cast<unsigned>(a >> 56), b_bits = static_cast<unsigned>(b >> 56);
    sink.add(a & kBits, a_bits);
    if (a_bits + b_bits > 56) sink.flush();
    sink.put(b & kBits, b_bits);
  }
  if (k < symbols.size()) sink.put(coded[symbols[k]] & kBits, static_cast<unsigned>(coded[symbols[k]] >> 56));
  sink.put(litlen_codes[kEndOfBlock], litlen_lengths[kEndOfBlock]);
  out = sink;
}

// One block of the symbols found for `raw`: dynamic, fixed or stored,
// whichever is smallest.
void write_block(std::span<const Symbol> symbols, std::span<const std::uint8_t> raw, bool final,
                 std::vector<std::uint8_t>& out, std::uint64_t& pending, unsigned& pending_count) {
  // Two tables of counts, so that a run of one symbol does not wait on
  // its own count.
  std::array<std::uint32_t, kFoundSymbols> found{}, found_odd{};
  std::size_t k = 0;
  for (; k + 2 <= symbols.size(); k += 2) {
    ++found[symbols[k]];
    ++found_odd[symbols[k + 1]];
  }
  if (k < symbols.size()) ++found[symbols[k]];
  std::array<std::uint32_t, kLitLenSymbols> litlen{};
  std::array<std::uint32_t, kDistanceSymbols> distance{};
  for (unsigned s = 0; s < 256; ++s) litlen[s] = found[s] + found_odd[s];
  litlen[kEndOfBlock] = 1;
  std::uint64_t extra_bits = 0;
  for (unsigned s = 256; s < kFoundSymbols; ++s) {
    const std::uint32_t c = found[s] + found_odd[s];
    if (c == 0) continue;
    const unsigned symbol = length_symbol(match_length_of(static_cast<Symbol>(s)));
    litlen[symbol] += c;
    distance[distance_code(static_cast<Symbol>(s))] += c;
    extra_bits += std::uint64_t{c} * length_extra_bits(symbol);
  }

  std::array<std::uint8_t, kLitLenSymbols + kDistanceSymbols> lengths{};
  run_deflate::limited_code_lengths(with_two_symbols(litlen), kMaxCodeBits, std::span(lengths).first(kLitLenSymbols));
  run_deflate::limited_code_lengths(with_two_symbols(distance), kMaxCodeBits,
                                    std::span(lengths).subspan(kLitLenSymbols));
  unsigned hlit = kLitLenSymbols;
  while (hlit > 257 && lengths[hlit - 1] == 0) --hlit;
  unsigned hdist = kDistanceSymbols;
  while (hdist > 1 && lengths[kLitLenSymbols + hdist - 1] == 0) --hdist;
  // The two codes' lengths as one sequence, which repeats may cross.
  std::array<std::uint8_t, kLitLenSymbols + kDistanceSymbols> sequence{};
  std::copy_n(lengths.begin(), hlit, sequence.begin());
  std::copy_n(lengths.begin() + kLitLenSymbols, hdist, sequence.begin() + hlit);
  std::array<std::uint16_t, kLitLenSymbols + kDistanceSymbols> header{};
  const unsigned header_count = code_length_symbols(sequence.data(), hlit + hdist, header.data());
  std::array<std::uint32_t, kCodeLengthSymbols> header_counts{};
  for (unsigned i = 0; i < header_count; ++i) ++header_counts[header[i] & 31];
  std::array<std::uint8_t, kCodeLengthSymbols> header_lengths{};
  run_deflate::limited_code_lengths(with_two_symbols(header_counts), kMaxCodeLengthBits, header_lengths);
  unsigned hclen = kCodeLengthSymbols;
  while (hclen > 4 && header_lengths[kCodeLengthOrder[hclen - 1]] == 0) --hclen;

  std::uint64_t dynamic_bits = 3 + 14 + 3 * hclen + extra_bits;
  for (unsigned s = 0; s < kCodeLengthSymbols; ++s)
    dynamic_bits += std::uint64_t{header_counts[s]} * (header_lengths[s] + kCodeLengthExtra[s]);
  std::uint64_t fixed_bits = 3 + extra_bits;
  for (unsigned s = 0; s < kLitLenSymbols; ++s) {
    dynamic_bits += std::uint64_t{litlen[s]} * lengths[s];
    fixed_bits += std::uint64_t{litlen[s]} * fixed_litlen_length(s);
  }
  for (unsigned c = 0; c < kDistanceSymbols; ++c) {
    dynamic_bits += std::uint64_t{distance[c]} * lengths[kLitLenSymbols + c];
    fixed_bits += std::uint64_t{distance[c]} * 5;
  }
  const std::uint64_t stored_blocks = std::max<std::uint64_t>(1, (raw.size() + kMaxStoredBytes - 1) / kMaxStoredBytes);
  const std::uint64_t stored_bits = stored_blocks * (3 + 7 + 32) + 8 * std::uint64_t{raw.size()};

  if (stored_bits < std::min(dynamic_bits, fixed_bits)) {
    BitSink sink = sink_at_end(out, stored_bits, pending, pending_count);
    std::size_t at = 0;
    do {
      const std::size_t n = std::min(kMaxStoredBytes, raw.size() - at);
      sink.put(final && at + n == raw.size() ? 1 : 0, 3);
      sink.align();
      sink.put(n | (~n & 0xFFFF) << 16, 32);
      sink.bytes(raw.data() + at, n);
      at += n;
    } while (at < raw.size());
    finish_sink(out, sink, pending, pending_count);
    return;
  }
  std::array<std::uint16_t, kLitLenSymbols> litlen_codes{};
  std::array<std::uint16_t, kDistanceSymbols> distance_codes{};
  BitSink sink = sink_at_end(out, std::min(dynamic_bits, fixed_bits), pending, pending_count);
  if (fixed_bits <= dynamic_bits) {
    std::array<std::uint8_t, 288> fixed_lengths{};
    for (unsigned s = 0; s < 288; ++s) fixed_lengths[s] = fixed_litlen_length(s);
    std::array<std::uint16_t, 288> fixed_codes{};
    canonical_codes(fixed_lengths.data(), 288, fixed_codes.data());
    std::array<std::uint8_t, kDistanceSymbols> five{};
    five.fill(5);
    canonical_codes(five.data(), kDistanceSymbols, distance_codes.data());
    sink.put(final ? 3 : 2, 3);
    write_symbols(sink, symbols, fixed_lengths.data(), fixed_codes.data(), five.data(), distance_codes.data());
    finish_sink(out, sink, pending, pending_count);
    return;
  }
  std::array<std::uint16_t, kCodeLengthSymbols> header_codes{};
  canonical_codes(header_lengths.data(), kCodeLengthSymbols, header_codes.data());
  canonical_codes(lengths.data(), kLitLenSymbols, litlen_codes.data());
  canonical_codes(lengths.data() + kLitLenSymbols, kDistanceSymbols, distance_codes.data());
  sink.put((final ? 5 : 4) | (hlit - 257) << 3 | (hdist - 1) << 8 | (hclen - 4) << 13, 17);
  for (unsigned i = 0; i < hclen; ++i) sink.put(header_lengths[kCodeLengthOrder[i]], 3);
  for (unsigned i = 0; i < header_count; ++i) {
    const unsigned s = header[i] & 31;
    sink.add(header_codes[s], header_lengths[s]);
    sink.put(header[i] >> 5, kCodeLengthExtra[s]);
  }
  write_symbols(sink, symbols, lengths.data(), litlen_codes.data(), lengths.data() + kLitLenSymbols,
                distance_codes.data());
  finish_sink(out, sink, pending, pending_count);
}

// The longest match at `i` at distance 1 or 4 (a length below kMinMatch
// for none), and its distance: one word compare at each distance settles
// most positions, without branches that the data decides.
struct Match {
  unsigned length = 0, distance = 1;
};

Match find_match(const std::uint8_t* p, std::size_t i, std::size_t n) {
  const unsigned limit = static_cast<unsigned>(std::min<std::size_t>(kMaxMatch, n - i));
  if (std::endian::native == std::endian::little && i >= 4 && limit >= 8) {
    const std::uint64_t here = load_word(p + i);
    const std::uint64_t run = here ^ load_word(p + i - 1);
    const std::uint64_t pixel = here ^ load_word(p + i - 4);
    const unsigned by_run = run ? static_cast<unsigned>(std::countr_zero(run)) / 8 : 8;
    const unsigned by_pixel = pixel ? static_cast<unsigned>(std::countr_zero(pixel)) / 8 : 8;
    if (by_run < 8 && by_pixel < 8) return by_pixel > by_run ? Match{by_pixel, 4} : Match{by_run, 1};
    if (by_run < 8) return {extend_match(p + i, 4, 8, limit), 4};
    Match m{extend_match(p + i, 1, 8, limit), 1};
    if (m.length < kLongRun && by_pixel == 8) {
      const unsigned longer = extend_match(p + i, 4, 8, limit);
      if (longer > m.length) m = {longer, 4};
    }
    return m;
  }
  Match m;
  if (i == 0 || limit < kMinMatch) return m;
  m.length = extend_match(p + i, 1, 0, limit);
  if (i >= 4 && m.length < kLongRun) {
    const unsigned by_pixel = extend_match(p + i, 4, 0, limit);
    if (by_pixel > m.length) m = {by_pixel, 4};
  }
  return m;
}

#if defined(__SSE2__)
// The symbols of the window of kWindow bytes at `i` (at least 4 bytes
// in, and the window within the input), and where the next window starts;
// `next` has room for kWindow symbols and 8 more.
// Which bytes equal the one before and the one four before is found for
// the whole window at once; the symbols then follow from those two masks
// with bit operations alone, and only a match that runs out of the window
// is followed further in memory.
std::size_t parse_window(const std::uint8_t* p, std::size_t i, std::size_t n, Symbol*& next) {
  const auto load = [](const std::uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
  const auto equal = [](__m128i a, __m128i b) {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
  };
  const __m128i low = load(p + i), high = load(p + i + 16);
  // The window's bytes as literal symbols, to be copied eight at a time.
  alignas(16) std::array<Symbol, kWindow + 8> literal{};
  const __m128i zero = _mm_setzero_si128();
  const auto store = [](Symbol* at, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v); };
  store(literal.data(), _mm_unpacklo_epi8(low, zero));
  store(literal.data() + 8, _mm_unpackhi_epi8(low, zero));
  store(literal.data() + 16, _mm_unpacklo_epi8(high, zero));
  store(literal.data() + 24, _mm_unpackhi_epi8(high, zero));
  const std::uint32_t run = equal(low, load(p + i - 1)) | equal(high, load(p + i + 15)) << 16;
  const std::uint32_t pixel = equal(low, load(p + i - 4)) | equal(high, load(p + i + 12)) << 16;
  // Where a match of three starts inside the window; the last two places
  // cannot say, and are left to the next window.
  const std::uint32_t starts = (run & run >> 1 & run >> 2) | (pixel & pixel >> 1 & pixel >> 2);
  constexpr unsigned kKnown = kWindow - 2;
  unsigned k = 0;
  while (k < kKnown) {
    const std::uint32_t ahead = starts >> k;
    const unsigned literals = ahead ? static_cast<unsigned>(std::countr_zero(ahead)) : kKnown - k;
    for (unsigned j = 0; j < literals; j += 8)
      store(next + j, _mm_loadu_si128(reinterpret_cast<const __m128i*>(literal.data() + k + j)));
    next += literals;
    k += literals;
    if (k >= kKnown) break;
    const unsigned by_run = static_cast<unsigned>(std::countr_zero(~(run >> k)));
    const unsigned by_pixel = static_cast<unsigned>(std::countr_zero(~(pixel >> k)));
    Match m = by_run >= by_pixel ? Match{by_run, 1} : Match{by_pixel, 4};
    if (k + m.length == kWindow) {
      // The match goes on past the window.
      const std::size_t at = i + k;
      const unsigned limit = static_cast<unsigned>(std::min<std::size_t>(kMaxMatch, n - at));
      m.length = extend_match(p + at, m.distance, m.length, limit);
      if (m.distance == 1 && m.length < kLongRun && by_pixel == by_run) {
        const unsigned longer = extend_match(p + at, 4, by_pixel, limit);
        if (longer > m.length) m = {longer, 4};
      }
    }
    *next++ = match_symbol(m.length, m.distance);
    k += m.length;
  }
  return i + k;
}
#endif

}  // namespace run_coding
}  // namespace

void RunDeflate::append(std::span<const std::uint8_t> input, RunDeflateEnd end, std::vector<std::uint8_t>& out) {
  using namespace run_coding;
  std::vector<Symbol>& symbols = block_symbols;
  // A window's literals are copied eight at a time, past the last.
  symbols.resize(kBlockSymbols + 8);
  Symbol* next = symbols.data();
  Symbol* const full = symbols.data() + kBlockSymbols;
  const std::uint8_t* p = input.data();
  const std::size_t n = input.size();
  std::size_t block_start = 0;
  bool wrote_final = false;
  for (std::size_t i = 0; i < n;) {
    if (full - next < static_cast<std::ptrdiff_t>(kWindow)) {
      write_block(std::span(symbols.data(), next), input.subspan(block_start, i - block_start), false, out,
                  pending_bits_, pending_count_);
      block_start = i;
      next = symbols.data();
    }
#if defined(__SSE2__)
    if (i >= 4 && n - i >= kWindow) {
      i = parse_window(p, i, n, next);
      continue;
    }
#endif
    const Match m = find_match(p, i, n);
    const bool match = m.length >= kMinMatch;
    *next++ = match ? match_symbol(m.length, m.distance) : p[i];
    i += match ? m.length : 1;
  }
  if (next != symbols.data()) {
    wrote_final = end == RunDeflateEnd::Stream;
    write_block(std::span(symbols.data(), next), input.subspan(block_start), wrote_final, out, pending_bits_,
                pending_count_);
  }
  if (end == RunDeflateEnd::More) return;
  // 3 bits of block header, up to 7 of padding, the end code or the stored
  // block's lengths.
  BitSink sink = sink_at_end(out, 48, pending_bits_, pending_count_);
  if (end == RunDeflateEnd::Piece) {
    sink.put(0, 3);
    sink.align();
    sink.put(0xFFFF0000u, 32);
  } else {
    // An empty final block (fixed codes, the end code's seven zero bits)
    // when the last bytes did not end in one.
    if (!wrote_final) sink.put(3, 10);
    sink.align();
  }
  finish_sink(out, sink, pending_bits_, pending_count_);
}

namespace run_deflate {

namespace {
namespace code_building {

// Most symbols a code of one of the encoder's blocks has, and the longest
// code it asks for: its arrays then live on the stack, a block's three
// codes being made thousands of times a page.
constexpr std::size_t kMostSymbols = 288;
constexpr unsigned kMostBits = 15;

// The symbols of nonzero count by count, then by symbol, as keys count << 32
// | symbol; n of them. Counts below 2^16 (a block's) are sorted by two
// passes of a byte each, which keep the symbols' order among equal counts.
void sorted_keys(std::span<const std::uint32_t> counts, std::uint64_t* keys, std::size_t& n) {
  std::array<std::uint64_t, kMostSymbols> unsorted;
  n = 0;
  bool small = true;
  for (std::size_t s = 0; s < counts.size(); ++s) {
    if (counts[s] == 0) continue;
    small = small && counts[s] < (1u << 16);
    unsorted[n++] = std::uint64_t{counts[s]} << 32 | s;
  }
  if (!small) {
    std::copy_n(unsorted.begin(), n, keys);
    std::sort(keys, keys + n);
    return;
  }
  std::array<std::uint64_t, kMostSymbols> between;
  const auto pass = [n](const std::uint64_t* from, std::uint64_t* to, unsigned shift) {
    std::array<std::uint32_t, 257> start{};
    for (std::size_t k = 0; k < n; ++k) ++start[((from[k] >> shift) & 0xFF) + 1];
    for (std::size_t d = 1; d < start.size(); ++d) start[d] += start[d - 1];
    for (std::size_t k = 0; k < n; ++k) to[start[(from[k] >> shift) & 0xFF]++] = from[k];
  };
  pass(unsorted.data(), between.data(), 32);
  pass(between.data(), keys, 40);
}

// limited_code_lengths with every array sized for at most kMostSymbols
// symbols of nonzero count and kMostBits bits, or, for larger codes, held
// in `storage`.
template <std::size_t Symbols, unsigned Bits>
struct Arrays {
  std::array<std::uint64_t, Symbols> keys;
  std::array<std::uint64_t, 2 * Symbols> node_weight, previous, current;
  std::array<std::uint32_t, 2 * Symbols> parent, depth;
  std::array<std::uint8_t, Bits * 2 * Symbols> is_package;
};

}  // namespace code_building
}  // namespace

void limited_code_lengths(std::span<const std::uint32_t> counts, unsigned max_length, std::span<std::uint8_t> lengths) {
  std::fill(lengths.begin(), lengths.end(), std::uint8_t{0});
  std::size_t used = 0;
  for (const std::uint32_t c : counts) used += c != 0;
  if (used == 0) return;
  // The arrays: on the stack for a block's codes, else on the heap.
  using Small = code_building::Arrays<code_building::kMostSymbols, code_building::kMostBits>;
  const bool small = used <= code_building::kMostSymbols && max_length <= code_building::kMostBits;
  Small on_stack;
  std::vector<std::uint64_t> keys_heap, weights_heap, previous_heap, current_heap;
  std::vector<std::uint32_t> parent_heap, depth_heap;
  std::vector<std::uint8_t> packages_heap;
  std::uint64_t *keys, *node_weight, *previous, *current;
  std::uint32_t *parent, *depth;
  std::uint8_t* is_package;
  std::size_t n = 0;
  if (small) {
    keys = on_stack.keys.data(), node_weight = on_stack.node_weight.data(), previous = on_stack.previous.data();
    current = on_stack.current.data(), parent = on_stack.parent.data(), depth = on_stack.depth.data();
    is_package = on_stack.is_package.data();
    code_building::sorted_keys(counts, keys, n);
  } else {
    keys_heap.reserve(used);
    for (std::size_t s = 0; s < counts.size(); ++s)
      if (counts[s] != 0) keys_heap.push_back(std::uint64_t{counts[s]} << 32 | s);
    std::sort(keys_heap.begin(), keys_heap.end());
    n = keys_heap.size();
    weights_heap.resize(2 * n), previous_heap.resize(2 * n), current_heap.resize(2 * n);
    parent_heap.resize(2 * n), depth_heap.resize(2 * n), packages_heap.resize(std::size_t{max_length} * (2 * n));
    keys = keys_heap.data(), node_weight = weights_heap.data(), previous = previous_heap.data();
    current = current_heap.data(), parent = parent_heap.data(), depth = depth_heap.data();
    is_package = packages_heap.data();
  }
  if (n == 1) {
    lengths[keys[0] & 0xFFFFFFFF] = 1;
    return;
  }
  auto weight = [&](std::size_t leaf) { return keys[leaf] >> 32; };
  auto symbol = [&](std::size_t leaf) { return static_cast<std::size_t>(keys[leaf] & 0xFFFFFFFF); };

  // A Huffman code first, by two queues: the leaves in order, and the
  // nodes made from them, which come out in order too. Most counts give
  // one within the limit.
  std::size_t leaf = 0, inner = n;
  auto smallest = [&](std::size_t made) {
    if (leaf < n && (inner == made || weight(leaf) <= node_weight[inner])) return leaf++;
    return inner++;
  };
  for (std::size_t made = n; made < 2 * n - 1; ++made) {
    const std::size_t a = smallest(made);
    const std::size_t b = smallest(made);
    node_weight[made] = (a < n ? weight(a) : node_weight[a]) + (b < n ? weight(b) : node_weight[b]);
    parent[a] = parent[b] = static_cast<std::uint32_t>(made);
  }
  depth[2 * n - 2] = 0;
  std::uint32_t deepest = 0;
  for (std::size_t k = 2 * n - 2; k-- > 0;) {
    depth[k] = depth[parent[k]] + 1;
    if (k < n) deepest = std::max(deepest, depth[k]);
  }
  if (deepest <= max_length) {
    for (std::size_t k = 0; k < n; ++k) lengths[symbol(k)] = static_cast<std::uint8_t>(depth[k]);
    return;
  }

  // Too deep: package merge, which gives the best code within the limit.
  // List j holds the leaves and the pairs of list j-1 merged in order of
  // weight. The first 2n-2 items of the last list are chosen; the packages
  // among them choose as many pairs of the list before, a prefix of it. A
  // symbol's length is the number of lists whose chosen prefix holds its
  // leaf, so only which items are packages is kept.
  std::size_t previous_size = n, current_size = 0;
  for (std::size_t k = 0; k < n; ++k) previous[k] = weight(k);
  // List 0 is the leaves alone: no item of it is a package.
  std::fill_n(is_package, 2 * n, std::uint8_t{0});
  for (unsigned j = 1; j < max_length; ++j) {
    current_size = 0;
    std::uint8_t* flags = is_package + std::size_t{j} * 2 * n;
    std::size_t next_leaf = 0, pair = 0;
    const std::size_t pairs = previous_size / 2;
    while (next_leaf < n || pair < pairs) {
      const std::uint64_t package = pair < pairs ? previous[2 * pair] + previous[2 * pair + 1] : 0;
      const bool take_pair = pair < pairs && (next_leaf == n || package < weight(next_leaf));
      flags[current_size] = take_pair;
      if (take_pair) {
        current[current_size++] = package;
        ++pair;
      } else {
        current[current_size++] = weight(next_leaf++);
      }
    }
    std::swap(previous, current);
    previous_size = current_size;
  }
  std::size_t chosen = std::min(2 * n - 2, previous_size);
  for (unsigned j = max_length; j-- > 0;) {
    const std::uint8_t* flags = is_package + std::size_t{j} * 2 * n;
    std::size_t packages = 0;
    for (std::size_t k = 0; k < chosen; ++k) packages += flags[k];
    for (std::size_t k = 0; k < chosen - packages; ++k) ++lengths[symbol(k)];
    chosen = 2 * packages;
  }
}

}  // namespace run_deflate
}  // namespace vorn_codecs
