#pragma once
// A small JBIG2 encoder for the tests: the MQ arithmetic encoder, the
// context models of generic and generic refinement regions, the integer
// and symbol ID encoders, and segment headers with referred-to segments.
// Written straight from the coding rules, pixel by pixel, so that the
// decoder's faster bookkeeping is checked against known pixels.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorn_test {

using Jbig2Bytes = std::vector<std::uint8_t>;

class MqEncoder {
 public:
  MqEncoder();
  void encode(std::uint8_t& context, int bit);
  // The coded bytes, flushed, with the end marker 0xFF 0xAC.
  Jbig2Bytes finish();

 private:
  void byte_out();
  void renormalise();
  std::uint32_t a_ = 0x8000;
  std::uint32_t c_ = 0;
  int ct_ = 12;
  // The bytes out so far; the first is a placeholder a carry could reach.
  Jbig2Bytes out_;
};

// One byte a pixel, 1 black.
struct TestBitmap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
  int at(std::int64_t x, std::int64_t y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    return pixels[std::size_t(y) * width + std::size_t(x)];
  }
};

// '#' black, anything else white.
TestBitmap bitmap_from_rows(const std::vector<std::string>& rows);
// Rows of ceil(width / 8) bytes, 1 black, the bits after the last pixel 0.
Jbig2Bytes packed_black_rows(const TestBitmap& b);
// A bitmap of pseudo-random pixels, the same for the same seed.
TestBitmap noise_bitmap(std::uint32_t width, std::uint32_t height, std::uint32_t seed);

void encode_generic(MqEncoder& e, std::vector<std::uint8_t>& contexts, const TestBitmap& b, int template_id,
                    bool typical_prediction, const std::array<int, 8>& adaptive);
// `b` refined from `reference`, whose pixel (x - dx, y - dy) stands for (x, y).
void encode_refinement(MqEncoder& e, std::vector<std::uint8_t>& contexts, const TestBitmap& b,
                       const TestBitmap& reference, int dx, int dy, int template_id, bool typical_prediction,
                       const std::array<int, 4>& adaptive);
// Nothing: the out-of-band value.
void encode_integer(MqEncoder& e, std::array<std::uint8_t, 512>& contexts, std::optional<std::int64_t> value);
void encode_symbol_id(MqEncoder& e, std::vector<std::uint8_t>& contexts, unsigned code_length, std::uint32_t id);

// Huffman coding: a most-significant-bit-first writer and the canonical
// codes of a table's lines, as the code table rules assign them.
class Jbig2BitWriter {
 public:
  void put(std::uint64_t value, unsigned bits);
  void align() { count_ = 0; }
  Jbig2Bytes& bytes() { return out_; }

 private:
  Jbig2Bytes out_;
  unsigned count_ = 0;  // bits used of the last byte, 0 when it is full
};

struct HuffmanTestLine {
  int prefix_length;
  int range_length;
  std::int64_t range_low;
  enum class Kind { Normal, Lower, Upper, OutOfBand } kind = Kind::Normal;
};

class HuffmanTestTable {
 public:
  explicit HuffmanTestTable(std::vector<HuffmanTestLine> lines);
  // Standard table B.`number`, for the ones the tests use (1, 2, 4, 6, 8,
  // 11, 14, 15).
  static HuffmanTestTable standard(int number);
  // Nothing: the out-of-band value.
  void encode(Jbig2BitWriter& w, std::optional<std::int64_t> value) const;

 private:
  std::vector<HuffmanTestLine> lines_;
  std::vector<std::uint32_t> codes_;
};

// A symbol dictionary's data, arithmetic coding, no refinement: the
// symbols in height classes of equal heights (in the order given, each
// class's symbols one after another), all exported; generic template
// `template_id` with its nominal adaptive pixels.
Jbig2Bytes symbol_dictionary_arith(const std::vector<TestBitmap>& symbols, int template_id);
// The same, Huffman-coded with tables B.4, B.2 and B.1; each height
// class's symbols in one uncompressed collective bitmap.
Jbig2Bytes symbol_dictionary_huffman(const std::vector<TestBitmap>& symbols);

// A symbol instance of a text region (reference corner top left, one
// strip, not transposed): symbol `id` with its top left pixel at (s, t);
// `refined` replaces it through refinement by (rdw, rdh, rdx, rdy).
struct TextInstance {
  std::uint32_t id = 0;
  std::int64_t s = 0;
  std::int64_t t = 0;
  std::optional<TestBitmap> refined;
  std::int64_t rdx = 0;
  std::int64_t rdy = 0;
};

// The coders of the arithmetic text region form, shared by a symbol
// dictionary and the aggregates it codes as text regions.
struct TextTestCoders {
  std::array<std::uint8_t, 512> dt{}, fs{}, ds{}, it{}, ri{}, rdw{}, rdh{}, rdx{}, rdy{};
  std::vector<std::uint8_t> id;
  std::vector<std::uint8_t> refinement = std::vector<std::uint8_t>(8192);
};

// The instances (sorted by t, then s) of a text region, arithmetic form,
// into `e`. `refine`: the region codes refinement flags.
void encode_text_instances(MqEncoder& e, TextTestCoders& c, const std::vector<TestBitmap>& symbols,
                           const std::vector<TextInstance>& instances, unsigned code_length, bool refine,
                           int refinement_template, const std::array<int, 4>& refinement_adaptive);
// A whole text region segment's data (after the region information),
// arithmetic form; `op` the region's own combination operator.
Jbig2Bytes text_region_arith(const std::vector<TestBitmap>& symbols, const std::vector<TextInstance>& instances,
                             bool refine, int refinement_template, std::uint8_t op);
// The same, Huffman form: tables B.6, B.8, B.11, B.15 for the refinement
// sizes and offsets and B.1 for the refinement data size; every symbol ID
// code `code_length` bits long.
Jbig2Bytes text_region_huffman(const std::vector<TestBitmap>& symbols, const std::vector<TextInstance>& instances,
                               bool refine, unsigned code_length);

// A pattern dictionary's data (arithmetic, template 0) of patterns
// `width` x `height`, and a halftone region's data after the region
// information (arithmetic, template 0, no skipping, grid cells of the
// pattern size from (0, 0)) choosing pattern `values[m * columns + n]` for
// cell (m, n).
Jbig2Bytes pattern_dictionary_arith(const std::vector<TestBitmap>& patterns);
Jbig2Bytes halftone_region_arith(std::uint32_t columns, std::uint32_t rows, std::uint32_t cell_size,
                                 std::uint32_t pattern_count, const std::vector<std::uint32_t>& values,
                                 std::uint8_t op);

// A generic region segment's data: region information (`op` the
// combination operator), template 0 with its nominal adaptive pixels,
// arithmetic coding.
Jbig2Bytes generic_region_arith(const TestBitmap& b, std::uint32_t x, std::uint32_t y, std::uint8_t op);
// A refinement region segment's data refining `reference` into `b` (the
// reference not moved), template 0 with adaptive pixels (-1, -1) or
// template 1.
Jbig2Bytes refinement_region_arith(const TestBitmap& b, const TestBitmap& reference, std::uint32_t x,
                                   std::uint32_t y, std::uint8_t op, int template_id, bool typical_prediction);

// A segment header (one-byte page association) and its data.
Jbig2Bytes jbig2_segment_referring(std::uint32_t number, std::uint8_t type, const std::vector<std::uint32_t>& referred,
                                   const Jbig2Bytes& data, std::uint8_t page = 1);
// The region segment information field; `op` the combination operator.
Jbig2Bytes jbig2_region_info(std::uint32_t width, std::uint32_t height, std::uint32_t x, std::uint32_t y,
                             std::uint8_t op);
// The page information segment's data; `flags` its flags byte (4: the
// default pixel is black).
Jbig2Bytes jbig2_page_information(std::uint32_t width, std::uint32_t height, std::uint8_t flags);
void put_u32(Jbig2Bytes& out, std::uint32_t v);

}  // namespace vorn_test
