#pragma once
// One deflate stream made of pieces compressed apart (on several threads):
// each piece is a whole raw deflate stream of its own, compressed in one
// call; every piece but the last is then opened at its end, its final
// block made an ordinary one and followed by an empty stored block, which
// ends it on a byte boundary as a sync flush does. Pieces opened so join
// into one stream by plain concatenation. libdeflate stays out of this
// header.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vorn_codecs {

namespace deflate_pieces {

// Where a raw deflate stream's final block begins and where it ends (bit
// offsets from the first byte, least significant bit first), and how many
// bytes the stream decodes to.
struct StreamEnd {
  std::uint64_t final_header_bit = 0;
  std::uint64_t end_bit = 0;
  std::uint64_t decoded_length = 0;
};

// Walks the blocks of `stream` (stored blocks skipped, Huffman blocks
// decoded symbol by symbol without producing their data) up to its final
// block's end. None when the bytes are no complete, valid deflate stream,
// a back reference reaches before its start, or it holds more than
// `max_decoded` bytes.
std::optional<StreamEnd> find_stream_end(std::span<const std::uint8_t> stream,
                                         std::uint64_t max_decoded = UINT64_MAX);

// The same for a stream of libdeflate's making that is one final dynamic
// block, found from its last set bit (the compressor pads with zeros) and
// the end-of-block code its header gives, without walking its symbols.
// None for a stream of other blocks or one whose end-of-block code is all
// zeros; the decoded length is not counted and stays 0.
std::optional<StreamEnd> find_single_block_end(std::span<const std::uint8_t> stream);

// Makes a complete raw deflate stream a piece that another can follow (see
// above); the bytes after the final block's end are dropped. False, with
// the bytes as they were, when they are no valid stream.
bool open_stream_end(std::vector<std::uint8_t>& stream);

// Appends `input`, compressed whole as raw deflate at `level` (0 .. 12; 0
// stores), to `out`, opened at its end unless `last`. False, with `out` as
// it was, when the compressor cannot be had or the result does not walk
// back to `input`'s length.
bool append_piece(std::span<const std::uint8_t> input, int level, bool last, std::vector<std::uint8_t>& out);

// Appends `input` compressed whole as one raw deflate stream at `level`
// (0 .. 12), written straight into `out`: for large buffers compressed
// once, which the scratch of the pieces would go on holding. False, with
// `out` as it was, when the compressor cannot be had.
bool append_whole(std::span<const std::uint8_t> input, int level, std::vector<std::uint8_t>& out);

// The Adler-32 check of `bytes` continued from `adler` (1 to begin).
std::uint32_t adler32(std::uint32_t adler, std::span<const std::uint8_t> bytes);

}  // namespace deflate_pieces
}  // namespace vorn_codecs
