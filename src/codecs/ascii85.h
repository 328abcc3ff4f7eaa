#pragma once
// ASCII base-85 groups: five digits (0 to 84, the characters "!" to "u" less
// 33) make four bytes, most significant first, of their value modulo 2^32.
// The framing rules ("z", "~>", white space, stray bytes) differ between the
// PostScript filter and the PDF reader and stay with each; the arithmetic is
// shared here.

#include <cstddef>
#include <cstdint>

namespace vorn_codecs::ascii85 {

// The four bytes of a complete group.
void decode_group(const std::uint8_t digits[5], std::uint8_t out[4]);

// The bytes of an incomplete final group of 2 to 4 digits: the group is
// completed with the digit 84 and its first (count - 1) bytes kept. Other
// counts give no bytes.
std::size_t decode_partial(const std::uint8_t* digits, std::size_t count, std::uint8_t out[4]);

}  // namespace vorn_codecs::ascii85
