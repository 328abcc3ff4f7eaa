#pragma once
// A raw deflate encoder for bytes that are mostly runs, as the filtered PNG
// rows of white areas and text pages are: it finds runs of one byte and
// repeats of one four-byte pixel with word compares, and codes each block
// with a Huffman code of the block's own symbol counts: on such rows several
// times as fast as a general encoder's fastest level, for files no larger.

#include <cstdint>
#include <span>
#include <vector>

namespace vorn_codecs {

// Where the bytes given to one call end.
enum class RunDeflateEnd : std::uint8_t {
  More,   // the piece goes on with the next call's bytes
  Piece,  // the piece ends on a byte boundary, with an empty stored block, so that another piece can follow
  Stream  // the stream ends: the last block is the final one, padded to a byte
};

// One piece of a raw deflate stream, given in parts. Matches reach back
// only within one call's bytes, so the parts need not be kept.
class RunDeflate {
 public:
  // Appends to `out` the blocks that encode `input`, and the piece's end as
  // `end` says.
  void append(std::span<const std::uint8_t> input, RunDeflateEnd end, std::vector<std::uint8_t>& out);

 private:
  // The bits written after the last whole byte appended, fewer than eight.
  std::uint64_t pending_bits_ = 0;
  unsigned pending_count_ = 0;
};

namespace run_deflate {

// The code lengths of a prefix code for symbols of these counts that
// minimises the coded size with no code longer than `max_length` bits
// (package merge); 0 for symbols of count 0. `lengths` has a slot per
// count, and there are at most 2^max_length symbols of nonzero count. A
// single symbol gets length 1; two or more get a complete code.
void limited_code_lengths(std::span<const std::uint32_t> counts, unsigned max_length, std::span<std::uint8_t> lengths);

}  // namespace run_deflate
}  // namespace vorn_codecs
