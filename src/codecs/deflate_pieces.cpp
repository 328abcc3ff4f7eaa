#include "codecs/deflate_pieces.h"

#include <libdeflate.h>

#include <array>
#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <utility>

namespace vorn_codecs::deflate_pieces {

namespace {
namespace deflate_walk {

constexpr unsigned kMaxCodeBits = 15;
// Codes up to this length are found by one table look-up, longer ones (rare
// in practice) bit by bit.
constexpr unsigned kFastBits = 10;
constexpr unsigned kMaxLitLenSymbols = 288;

// Bits least significant first, as deflate packs them; reads past the end
// see zeros and are caught by `overrun`.
class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> bytes)
      : data_(bytes.data()), size_(bytes.size()), total_bits_(std::uint64_t{bytes.size()} * 8) {}

  // At least 57 bits from the current position.
  std::uint64_t peek() const {
    const std::size_t byte = static_cast<std::size_t>(pos_ >> 3);
    std::uint64_t v = 0;
    if (byte < size_ && size_ - byte >= 8) {
      if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&v, data_ + byte, 8);
      } else {
        for (std::size_t i = 0; i < 8; ++i) v |= std::uint64_t{data_[byte + i]} << (8 * i);
      }
    } else {
      for (std::size_t i = 0; byte + i < size_; ++i) v |= std::uint64_t{data_[byte + i]} << (8 * i);
    }
    return v >> (pos_ & 7);
  }
  void skip(std::uint64_t bits) { pos_ += bits; }
  void align() { pos_ = (pos_ + 7) & ~std::uint64_t{7}; }
  std::uint64_t position() const { return pos_; }
  bool overrun() const { return pos_ > total_bits_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::uint64_t total_bits_;
  std::uint64_t pos_ = 0;
};

std::uint32_t reverse_bits(std::uint32_t code, unsigned len) {
  std::uint32_t r = 0;
  for (unsigned i = 0; i < len; ++i, code >>= 1) r = (r << 1) | (code & 1);
  return r;
}

// A canonical Huffman code from its code lengths.
class HuffmanCode {
 public:
  // False for an over-subscribed set of lengths; an incomplete one is
  // taken, its unused codes failing when met.
  bool build(const std::uint8_t* lengths, unsigned n) {
    count_.fill(0);
    for (unsigned i = 0; i < n; ++i) ++count_[lengths[i]];
    count_[0] = 0;
    int left = 1;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
      left = (left << 1) - count_[len];
      if (left < 0) return false;
    }
    std::array<std::uint16_t, kMaxCodeBits + 2> offset{};
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) offset[len + 1] = offset[len] + count_[len];
    for (unsigned s = 0; s < n; ++s)
      if (lengths[s] != 0) sorted_[offset[lengths[s]]++] = static_cast<std::uint16_t>(s);
    fast_.fill(0);
    std::uint32_t code = 0;
    unsigned index = 0;
    for (unsigned len = 1; len <= kFastBits; ++len) {
      for (unsigned k = 0; k < count_[len]; ++k, ++code) {
        const std::uint16_t entry = static_cast<std::uint16_t>(sorted_[index++] << 4 | len);
        // The code's bits arrive first bit first: the table is indexed by
        // them reversed, with every value of the bits that follow.
        const std::uint32_t reversed = reverse_bits(code, len);
        for (std::uint32_t r = reversed; r < (1u << kFastBits); r += 1u << len) fast_[r] = entry;
      }
      code <<= 1;
    }
    return true;
  }

  // The next symbol, or -1 for a code the set does not have.
  int decode(BitReader& in) const {
    const std::uint64_t bits = in.peek();
    const std::uint16_t entry = fast_[bits & ((1u << kFastBits) - 1)];
    if (entry != 0) {
      in.skip(entry & 15);
      return entry >> 4;
    }
    int code = 0, first = 0, index = 0;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
      code |= static_cast<int>((bits >> (len - 1)) & 1);
      const int c = count_[len];
      if (code - c < first) {
        in.skip(len);
        return sorted_[static_cast<std::size_t>(index + code - first)];
      }
      index += c;
      first = (first + c) << 1;
      code <<= 1;
    }
    return -1;
  }

 private:
  std::array<std::uint16_t, 1u << kFastBits> fast_{};  // symbol << 4 | length; 0 for longer codes
  std::array<std::uint16_t, kMaxCodeBits + 1> count_{};
  std::array<std::uint16_t, kMaxLitLenSymbols> sorted_{};  // by length, then by value
};

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,
                                                        15, 17, 19, 23, 27, 31, 35, 43, 51,  59,
                                                        67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistanceBase = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                                         33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                                         1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

struct FixedCodes {
  HuffmanCode litlen, distance;
  FixedCodes() {
    std::array<std::uint8_t, kMaxLitLenSymbols> lengths{};
    for (unsigned s = 0; s < kMaxLitLenSymbols; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    (void)litlen.build(lengths.data(), kMaxLitLenSymbols);
    lengths.fill(5);
    (void)distance.build(lengths.data(), 32);
  }
};

std::uint64_t low_bits(std::uint64_t v, unsigned n) { return v & ((std::uint64_t{1} << n) - 1); }

// The code lengths of a dynamic block's header: `hlit` literal/length
// ones, then the distance ones.
bool read_dynamic_lengths(BitReader& in, std::array<std::uint8_t, 286 + 30>& lengths, unsigned& hlit, unsigned& hdist) {
  std::uint64_t v = in.peek();
  hlit = static_cast<unsigned>(low_bits(v, 5)) + 257;
  hdist = static_cast<unsigned>(low_bits(v >> 5, 5)) + 1;
  const unsigned hclen = static_cast<unsigned>(low_bits(v >> 10, 4)) + 4;
  in.skip(14);
  if (hlit > 286 || hdist > 30) return false;
  static constexpr std::array<std::uint8_t, 19> kOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                                          11, 4,  12, 3, 13, 2, 14, 1, 15};
  std::array<std::uint8_t, 19> length_code_lengths{};
  v = in.peek();
  for (unsigned i = 0; i < hclen; ++i) length_code_lengths[kOrder[i]] = static_cast<std::uint8_t>(low_bits(v >> (3 * i), 3));
  in.skip(3 * hclen);
  HuffmanCode length_code;
  if (!length_code.build(length_code_lengths.data(), 19)) return false;
  lengths.fill(0);
  const unsigned n = hlit + hdist;
  for (unsigned i = 0; i < n;) {
    if (in.overrun()) return false;
    const int symbol = length_code.decode(in);
    if (symbol < 0) return false;
    if (symbol < 16) {
      lengths[i++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    const std::uint64_t e = in.peek();
    unsigned repeat = 0;
    std::uint8_t value = 0;
    if (symbol == 16) {
      if (i == 0) return false;
      value = lengths[i - 1];
      repeat = 3 + static_cast<unsigned>(low_bits(e, 2));
      in.skip(2);
    } else if (symbol == 17) {
      repeat = 3 + static_cast<unsigned>(low_bits(e, 3));
      in.skip(3);
    } else {
      repeat = 11 + static_cast<unsigned>(low_bits(e, 7));
      in.skip(7);
    }
    if (repeat > n - i) return false;
    for (unsigned k = 0; k < repeat; ++k) lengths[i++] = value;
  }
  // A block without an end-of-block code could never end.
  return lengths[256] != 0;
}

// The code lengths of a dynamic block's header, turned into its codes.
bool read_dynamic_codes(BitReader& in, HuffmanCode& litlen, HuffmanCode& distance) {
  std::array<std::uint8_t, 286 + 30> lengths;
  unsigned hlit = 0, hdist = 0;
  if (!read_dynamic_lengths(in, lengths, hlit, hdist)) return false;
  return litlen.build(lengths.data(), hlit) && distance.build(lengths.data() + hlit, hdist);
}

// The canonical code of the end-of-block symbol among `n` literal/length
// code lengths, and its length; none for an over-subscribed set.
std::optional<std::pair<std::uint32_t, unsigned>> end_of_block_code(const std::uint8_t* lengths, unsigned n) {
  std::array<std::uint16_t, kMaxCodeBits + 1> count{};
  for (unsigned i = 0; i < n; ++i) ++count[lengths[i]];
  count[0] = 0;
  const unsigned length = lengths[256];
  std::uint32_t code = 0;
  int left = 1;
  for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
    left = (left << 1) - count[len];
    if (left < 0) return std::nullopt;
    if (len < length) code = (code + count[len]) << 1;
  }
  // Symbols of the same length take their codes in the order of their values.
  for (unsigned s = 0; s < 256; ++s) code += lengths[s] == length;
  return std::pair{code, length};
}

// The symbols of one Huffman block up to its end-of-block code, counting
// the bytes they stand for into `produced`.
bool walk_symbols(BitReader& in, const HuffmanCode& litlen, const HuffmanCode& distance, std::uint64_t& produced,
                  std::uint64_t max_decoded) {
  for (;;) {
    // Every symbol takes at least one bit: past the end, the walk stops.
    if (in.overrun()) return false;
    const int symbol = litlen.decode(in);
    if (symbol < 0) return false;
    if (symbol < 256) {
      ++produced;
      continue;
    }
    if (symbol == 256) return produced <= max_decoded;
    const unsigned l = static_cast<unsigned>(symbol) - 257;
    if (l >= kLengthBase.size()) return false;
    const std::uint64_t length = kLengthBase[l] + low_bits(in.peek(), kLengthExtra[l]);
    in.skip(kLengthExtra[l]);
    const int d = distance.decode(in);
    if (d < 0 || static_cast<unsigned>(d) >= kDistanceBase.size()) return false;
    const std::uint64_t back = kDistanceBase[static_cast<unsigned>(d)] + low_bits(in.peek(), kDistanceExtra[static_cast<unsigned>(d)]);
    in.skip(kDistanceExtra[static_cast<unsigned>(d)]);
    if (back > produced) return false;
    produced += length;
    if (produced > max_decoded) return false;
  }
}

}  // namespace deflate_walk

namespace piece_ends {

// One compressor per thread and level, kept for the thread's next piece:
// making one costs more than compressing a small piece.
struct CompressorSlot {
  libdeflate_compressor* compressor = nullptr;
  int level = -1;
  ~CompressorSlot() {
    if (compressor) libdeflate_free_compressor(compressor);
  }
  libdeflate_compressor* get(int wanted) {
    if (compressor && level == wanted) return compressor;
    if (compressor) libdeflate_free_compressor(compressor);
    compressor = libdeflate_alloc_compressor(wanted);
    level = compressor ? wanted : -1;
    return compressor;
  }
};

// Where a piece is compressed before it is appended: memory of the
// thread's, reused, and never cleared, as only what the compressor writes
// is read.
struct OutputScratch {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t capacity = 0;
  std::uint8_t* room(std::size_t n) {
    if (n > capacity) {
      bytes.reset(new std::uint8_t[n]);
      capacity = n;
    }
    return bytes.get();
  }
};

thread_local CompressorSlot compressor_slot;
thread_local OutputScratch output_scratch;

// The length of the stream opened at its end: its final block made an
// ordinary one and the bits after its end cleared, with an empty stored
// block after it (three header bits, not final and stored, zeros to the
// byte boundary, then LEN 0 and NLEN 0xFFFF) written into the room of at
// least five bytes past the end.
std::size_t open_at(std::uint8_t* stream, const StreamEnd& end) {
  stream[end.final_header_bit >> 3] &= static_cast<std::uint8_t>(~(1u << (end.final_header_bit & 7)));
  const std::uint64_t e = end.end_bit;
  if (e % 8 != 0) stream[e / 8] &= static_cast<std::uint8_t>((1u << (e % 8)) - 1);
  std::size_t size = static_cast<std::size_t>((e + 7) / 8);
  if ((e + 3 + 7) / 8 > size) stream[size++] = 0;
  for (const std::uint8_t b : {0x00, 0x00, 0xFF, 0xFF}) stream[size++] = b;
  return size;
}

// The size of the parts a piece is compressed in. At the fastest level
// libdeflate ends a block at 64 KiB, rarely before: parts of that size
// come out as one dynamic block each, whose end `find_single_block_end`
// finds from the last set bit without walking the symbols, which took
// more than half as long as compressing them. The parts lose each other's
// window, which makes vector art pages about 0.5 % larger. At the slower
// levels blocks end where the data changes, a piece stays whole, and its
// end is mostly walked.
std::size_t part_bytes(int level, std::size_t size) {
  constexpr std::size_t kFastestLevelPart = std::size_t{64} << 10;
  return level == 1 ? kFastestLevelPart : std::max<std::size_t>(size, 1);
}

// Compresses `input` whole and appends it to `out`, opened at its end when
// `open`. False, with `out` in any state, when the compressor fails or the
// stream opened does not walk back to the input's length.
bool append_part(libdeflate_compressor* compressor, std::span<const std::uint8_t> input, bool open,
                 std::vector<std::uint8_t>& out) {
  // Room for the empty stored block an opened piece ends with.
  const std::size_t room = libdeflate_deflate_compress_bound(compressor, input.size()) + 5;
  std::uint8_t* scratch = output_scratch.room(room);
  std::size_t size = libdeflate_deflate_compress(compressor, input.data(), input.size(), scratch, room - 5);
  if (size == 0) return false;
  if (open) {
    const std::span<const std::uint8_t> stream(scratch, size);
    std::optional<StreamEnd> end = find_single_block_end(stream);
    if (!end) {
      end = find_stream_end(stream, input.size());
      if (!end || end->decoded_length != input.size()) return false;
    }
    size = open_at(scratch, *end);
  }
  out.insert(out.end(), scratch, scratch + size);
  return true;
}

}  // namespace piece_ends
}  // namespace

std::optional<StreamEnd> find_single_block_end(std::span<const std::uint8_t> stream) {
  using namespace deflate_walk;
  if (stream.empty() || (stream[0] & 7) != 5) return std::nullopt;  // final, dynamic
  BitReader in(stream);
  in.skip(3);
  std::array<std::uint8_t, 286 + 30> lengths;
  unsigned hlit = 0, hdist = 0;
  if (!read_dynamic_lengths(in, lengths, hlit, hdist) || in.overrun()) return std::nullopt;
  const auto eob = end_of_block_code(lengths.data(), hlit);
  // A code of all zeros leaves no set bit to find its end by.
  if (!eob || eob->first == 0) return std::nullopt;
  std::size_t last = stream.size();
  while (last > 0 && stream[last - 1] == 0) --last;
  if (last == 0) return std::nullopt;
  // The code goes most significant bit first: its zero bits at the low end
  // are the last it sends, after its last set bit.
  const std::uint64_t last_set_bit =
      std::uint64_t{last - 1} * 8 + 7 - static_cast<unsigned>(std::countl_zero(stream[last - 1]));
  const std::uint64_t end_bit = last_set_bit + 1 + static_cast<unsigned>(std::countr_zero(eob->first));
  // The end lies past the header and the code itself, within the stream's
  // last byte.
  if (end_bit < in.position() + eob->second || (end_bit + 7) / 8 != stream.size()) return std::nullopt;
  // And the bits it ends with are the end-of-block code.
  BitReader code(stream);
  code.skip(end_bit - eob->second);
  if (reverse_bits(static_cast<std::uint32_t>(low_bits(code.peek(), eob->second)), eob->second) != eob->first)
    return std::nullopt;
  return StreamEnd{0, end_bit, 0};
}

std::optional<StreamEnd> find_stream_end(std::span<const std::uint8_t> stream, std::uint64_t max_decoded) {
  using namespace deflate_walk;
  static const FixedCodes fixed;
  BitReader in(stream);
  HuffmanCode litlen, distance;
  std::uint64_t produced = 0;
  for (;;) {
    const std::uint64_t header_bit = in.position();
    const std::uint64_t header = in.peek();
    in.skip(3);
    if (in.overrun()) return std::nullopt;
    const bool final = (header & 1) != 0;
    const unsigned type = static_cast<unsigned>((header >> 1) & 3);
    if (type == 0) {
      in.align();
      const std::uint64_t v = in.peek();
      in.skip(32);
      const std::uint64_t len = low_bits(v, 16), nlen = low_bits(v >> 16, 16);
      if (len != (~nlen & 0xFFFF)) return std::nullopt;
      in.skip(8 * len);
      produced += len;
      if (in.overrun() || produced > max_decoded) return std::nullopt;
    } else if (type == 1) {
      if (!walk_symbols(in, fixed.litlen, fixed.distance, produced, max_decoded)) return std::nullopt;
    } else if (type == 2) {
      if (!read_dynamic_codes(in, litlen, distance)) return std::nullopt;
      if (!walk_symbols(in, litlen, distance, produced, max_decoded)) return std::nullopt;
    } else {
      return std::nullopt;
    }
    if (in.overrun()) return std::nullopt;
    if (final) return StreamEnd{header_bit, in.position(), produced};
  }
}

bool open_stream_end(std::vector<std::uint8_t>& stream) {
  const auto end = find_stream_end(stream);
  if (!end) return false;
  stream.resize(static_cast<std::size_t>((end->end_bit + 7) / 8) + 5);
  stream.resize(piece_ends::open_at(stream.data(), *end));
  return true;
}

bool append_piece(std::span<const std::uint8_t> input, int level, bool last, std::vector<std::uint8_t>& out) {
  libdeflate_compressor* compressor = piece_ends::compressor_slot.get(level);
  if (!compressor) return false;
  const std::size_t old_size = out.size();
  const std::size_t part = piece_ends::part_bytes(level, input.size());
  std::size_t at = 0;
  do {
    const std::size_t n = std::min(part, input.size() - at);
    if (!piece_ends::append_part(compressor, input.subspan(at, n), !last || at + n < input.size(), out)) {
      out.resize(old_size);
      return false;
    }
    at += n;
  } while (at < input.size());
  return true;
}

bool append_whole(std::span<const std::uint8_t> input, int level, std::vector<std::uint8_t>& out) {
  libdeflate_compressor* compressor = piece_ends::compressor_slot.get(level);
  if (!compressor) return false;
  const std::size_t at = out.size();
  out.resize(at + libdeflate_deflate_compress_bound(compressor, input.size()));
  const std::size_t size =
      libdeflate_deflate_compress(compressor, input.data(), input.size(), out.data() + at, out.size() - at);
  out.resize(size == 0 ? at : at + size);
  return size != 0;
}

std::uint32_t adler32(std::uint32_t adler, std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint32_t>(libdeflate_adler32(adler, bytes.data(), bytes.size()));
}

}  // namespace vorn_codecs::deflate_pieces
