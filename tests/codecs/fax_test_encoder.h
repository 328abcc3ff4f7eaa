#pragma once
// A small facsimile encoder for making test fixtures (and benchmark input):
// Group 4, Group 3 one-dimensional and Group 3 mixed, with optional
// end-of-line codes, byte alignment and end marks.

#include <cstdint>
#include <string>
#include <vector>

namespace vorn_test {

struct FaxEncodeOptions {
  int k = -1;
  uint32_t columns = 8;
  bool end_of_line = false;
  bool byte_align = false;
  bool end_of_block = false;  // end with the end-of-block / return-to-control mark
};

// One row per entry; a pixel is black when its byte is non-zero. Each row
// must hold exactly `columns` pixels.
using FaxImage = std::vector<std::vector<uint8_t>>;

std::vector<uint8_t> fax_encode(const FaxImage& rows, const FaxEncodeOptions& opt);
// The same as a string of '0' and '1', without the final padding.
std::string fax_encode_bits(const FaxImage& rows, const FaxEncodeOptions& opt);

// Packs rows as a decoder delivers them: ceil(columns / 8) bytes, leftmost
// pixel in the top bit, black 0 (1 with black_is_1), padding white.
std::vector<uint8_t> pack_image(const FaxImage& rows, uint32_t columns, bool black_is_1 = false);

// Rows from strings of '#' (black) and '.' (white).
FaxImage image_from_text(const std::vector<std::string>& lines);

// Bits from a string of '0' and '1' (other characters are skipped), padded
// with 0 to whole bytes.
std::vector<uint8_t> bits_to_bytes(const std::string& bits);

}  // namespace vorn_test
