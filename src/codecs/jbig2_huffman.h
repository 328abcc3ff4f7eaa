#pragma once
// Huffman coding of the JBIG2 decoder (jbig2_segments.h): the bit reader
// of the Huffman-coded forms, the code tables built from their lines (the
// fifteen standard tables and those of code table segments) and the
// decoding of one value.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vorn_codecs {

// Most significant bit first.
class Jbig2BitReader {
 public:
  explicit Jbig2BitReader(std::span<const std::uint8_t> data) : data_(data) {}
  // `count` of at most 32 bits; nothing when the data ends first.
  std::optional<std::uint32_t> bits(unsigned count);
  // To the next byte boundary.
  void align() { bit_ = (bit_ + 7) & ~std::uint64_t(7); }
  // The bytes from the next byte boundary on.
  std::span<const std::uint8_t> rest() const;
  // Past `count` bytes from the next byte boundary; false when they are
  // not all there.
  bool skip_bytes(std::size_t count);

 private:
  std::span<const std::uint8_t> data_;
  std::uint64_t bit_ = 0;
};

struct Jbig2HuffmanLine {
  enum class Kind : std::uint8_t { Normal, Lower, Upper, OutOfBand };
  // 0: a line no code stands for.
  std::uint8_t prefix_length = 0;
  std::uint8_t range_length = 0;
  std::int64_t range_low = 0;
  Kind kind = Kind::Normal;
};

class Jbig2HuffmanTable {
 public:
  Jbig2HuffmanTable() = default;
  // The canonical codes of the lines in their order; fails on prefixes of
  // more than 32 bits, ranges of more than 32 bits, or more codes of a
  // length than there is room for.
  static std::expected<Jbig2HuffmanTable, std::string> make(std::span<const Jbig2HuffmanLine> lines);
  // The value, nothing for the out-of-band value, or why none could be read.
  std::expected<std::optional<std::int64_t>, std::string> decode(Jbig2BitReader& bits) const;
  bool has_out_of_band() const { return has_out_of_band_; }

 private:
  // The lines that have codes, by code.
  std::vector<Jbig2HuffmanLine> lines_;
  std::array<std::uint32_t, 33> first_code_{};
  std::array<std::uint32_t, 33> count_{};
  std::array<std::uint32_t, 33> first_line_{};
  unsigned longest_ = 0;
  bool has_out_of_band_ = false;
};

namespace jbig2 {

// Standard table B.`number`, 1 to 15.
const Jbig2HuffmanTable& standard_table(int number);
// The table of a code table segment's data.
std::expected<Jbig2HuffmanTable, std::string> read_table_segment(std::span<const std::uint8_t> data);

}  // namespace jbig2
}  // namespace vorn_codecs
