#pragma once
// The whole-data image codecs behind the DCT, JPX and JBIG2 filters, and the
// JPEG encoder behind DCTEncode. Each call takes complete data and gives a
// complete result or a message; none prints, exits or throws, whatever the
// data. The codec libraries stay out of this header.
//
// Limits: every decoder refuses, before allocating it, a result of more than
// `max_bytes` bytes (a "too large" message), and keeps the library's own
// working memory bounded too: libjpeg's to `max_bytes`, jbig2dec's through an
// allocator that refuses past `max_bytes`, OpenJPEG's by refusing images of
// more than `max_bytes` samples (it holds four bytes per sample while
// decoding). A progressive JPEG of more than `kMaxJpegScans` scans is refused,
// as each scan may cost a pass over the whole image.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace vorn_codecs {

namespace image_codecs {

inline constexpr std::size_t kMaxDecodedBytes = std::size_t(1) << 30;
inline constexpr int kMaxJpegScans = 500;

// Samples of 8 bits, the components of a pixel together, rows top to
// bottom, no padding.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t components = 0;
  std::vector<std::uint8_t> samples;
};

// A one-bit page: rows of ceil(width / 8) bytes, the leftmost pixel in the
// most significant bit, 0 black and 1 white, the bits after the last pixel
// of a row 1.
struct Bitmap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rows;
};

// Baseline or progressive JPEG. Colour is converted as the data says (YCbCr
// to RGB, YCCK to CMYK); CMYK values come out as stored.
std::expected<Image, std::string> decode_jpeg(std::span<const std::uint8_t> data,
                                              std::size_t max_bytes = kMaxDecodedBytes);

// A JP2 file or a bare JPEG 2000 codestream, told apart by the signature.
// Palette indices are resolved into colours; sYCC data is turned into RGB;
// every component is scaled to 8 bits and brought to the full image size.
std::expected<Image, std::string> decode_jpx(std::span<const std::uint8_t> data,
                                             std::size_t max_bytes = kMaxDecodedBytes);

// Embedded JBIG2 segments (no file header), with the global segments when
// given; the first page.
std::expected<Bitmap, std::string> decode_jbig2(std::span<const std::uint8_t> data,
                                                std::span<const std::uint8_t> globals,
                                                std::size_t max_bytes = kMaxDecodedBytes);

// `samples` holds width x height x components bytes laid out as in `Image`;
// components 1 (grey), 2 (two unnamed channels), 3 (RGB, stored as YCbCr)
// or 4 (CMYK). Quality 1 to 100. The complete JPEG data.
std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(std::span<const std::uint8_t> samples,
                                                                   std::uint16_t width, std::uint16_t height,
                                                                   int components, int quality);

}  // namespace image_codecs
}  // namespace vorn_codecs
