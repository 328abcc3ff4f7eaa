#pragma once
// The sample-level routines of the PDF image path: bit expansion, explicit
// (stencil) /Mask images, CMYK promotion of gray images, bilinear
// upsampling, merging with an alpha mask and transfer functions on image
// samples. Samples are one byte a component, pixels adjacent, rows without
// padding; every routine tolerates short input, reading missing bytes as
// the rule of each routine says (0 in general).
//
// Sizes come from files: callers check them with `checked_image_bytes`
// before calling, and the routines give an empty result for sizes beyond
// the limits rather than allocate.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "graphics/paint_records.h"
#include "pdf_reader/error.h"
#include "pdf_reader/objects.h"

namespace vorn_graphics {
class IccCache;
}

namespace vorn_pdf_reader {

class Resolver;

// One byte a pixel: 255 where the image shows, 0 where it is masked out.
struct AlphaMask {
  std::vector<std::uint8_t> data;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

namespace image_samples {

using vorn_graphics::Bytes;

// width × height × max(components, 1) in 64-bit arithmetic, or
// Other("image too large") beyond kMaxImagePixels pixels or
// kMaxImageSampleBytes bytes.
[[nodiscard]] PdfResult<std::size_t> checked_image_bytes(std::uint32_t width, std::uint32_t height,
                                                         std::uint32_t components);
// The same as a test.
bool image_size_ok(std::uint32_t width, std::uint32_t height, std::uint32_t components);

// Packed samples to one byte each; rows start on byte boundaries, samples
// most significant bit first. raw (Indexed): the value's low eight bits;
// otherwise scaled to 0..255. 8 and 0 bits give a copy.
Bytes expand_bits_to_bytes(std::span<const std::uint8_t> data, std::uint32_t bits_per_component,
                           std::uint32_t width, std::uint32_t height, std::uint32_t components, bool raw);

// One-component samples of `bits` (1 to 8, or 16: the high byte) a sample,
// rows of `width` packed as the data holds them, scaled to bytes and
// brought down to `to_width` x `to_height` (at most the source's size) by
// averaging the source pixels that fall in each output pixel, a row at a
// time: a mask far larger than the page shows it is never unpacked whole.
// Samples beyond the data read as 0.
Bytes unpack_reduced(std::span<const std::uint8_t> data, std::uint32_t bits, std::uint32_t width,
                     std::uint32_t height, std::uint32_t to_width, std::uint32_t to_height);

// 16-bit samples by their high byte; a final odd byte is kept.
Bytes high_bytes(std::span<const std::uint8_t> samples);

// Packed 1-bit stencil rows (ceil(width / 8) bytes) to one byte a pixel:
// painting samples (0, or 1 when `ones_paint`) give 255, others 0; a byte
// beyond the data reads as `missing`.
Bytes unpack_stencil(std::span<const std::uint8_t> data, std::uint32_t width, std::uint32_t height,
                     bool ones_paint, std::uint8_t missing);

// The samples of a gray mask image (a soft mask, or a /Mask that is an
// image rather than a stencil) as one byte a pixel, 0 hidden to 255 shown:
// 16 bits by their high byte, 0 to 7 bits scaled to bytes (rows of width
// samples), any other depth taken as bytes already.
Bytes gray_mask_levels(Bytes data, std::int64_t bits, std::uint32_t width, std::uint32_t height);
// The /Decode of a gray mask image's dictionary on those bytes: [1 0]
// inverts them, another pair maps 0..255 onto its range; no array of two,
// or [0 1], changes nothing.
void apply_mask_decode(Bytes& levels, const PdfDict& mask);

// Whether a /Decode value inverts a stencil: an array of at least two
// numbers whose first is greater than 0.5.
bool decode_inverts_stencil(const PdfObj* decode);

// Area-averages an alpha mask to width × height.
Bytes area_average_mask(std::span<const std::uint8_t> mask, std::uint32_t mask_width, std::uint32_t mask_height,
                        std::uint32_t width, std::uint32_t height);

// The image's /Mask when it is an image (not a colour-key array), at the
// image's size when it is smaller in either direction, else at its own. A
// stencil (/ImageMask true, or no /ColorSpace) shows the image where its
// samples paint; an image of gray levels, as writers also give, shows it as
// its levels say, white shown and black hidden, as a soft mask would. Only
// the mask's dereference and decoding fail.
[[nodiscard]] PdfResult<std::optional<AlphaMask>> resolve_explicit_mask(const Resolver& resolver,
                                                                        const PdfDict& image_dict,
                                                                        std::uint32_t width, std::uint32_t height);

// On pages that composite in CMYK with an output intent (and outside soft
// masks), gray images and one-output gray-alternate spot images become
// CMYK ones that paint only black.
std::pair<vorn_graphics::ImageColorSpace, Bytes> cmyk_group_promote_image(bool gray_as_cmyk, bool in_soft_mask,
                                                                          vorn_graphics::ImageColorSpace space,
                                                                          Bytes samples, std::uint32_t width,
                                                                          std::uint32_t height);

// Bilinear resampling (single precision, neighbours clamped at the edges)
// to target_width × target_height × components bytes; missing source bytes
// read as 0. A zero size anywhere gives a copy of the source.
Bytes bilinear_upsample_image(std::span<const std::uint8_t> source, std::uint32_t source_width,
                              std::uint32_t source_height, std::uint32_t target_width, std::uint32_t target_height,
                              const vorn_graphics::ImageColorSpace& space);

// The image (8 bits a component) with an alpha mask of its size as
// premultiplied RGBA; mask bytes beyond the mask are opaque.
Bytes merge_rgb_with_smask(std::span<const std::uint8_t> samples, std::span<const std::uint8_t> mask,
                           const vorn_graphics::ImageColorSpace& space, std::uint32_t width, std::uint32_t height,
                           const vorn_graphics::IccCache& icc);

// A /Decode array's numbers on samples of n components, one byte each.
// Indexed samples map [0, index_max] to the array's first pair; other
// spaces map each component through its pair. Arrays shorter than 2n,
// and the identity, change nothing.
void apply_decode(Bytes& samples, const std::vector<double>& decode, const vorn_graphics::ImageColorSpace& space,
                  std::uint32_t n, double index_max);

// The transfer tables on the first three bytes of every whole pixel.
void apply_transfer_to_image(std::span<std::uint8_t> samples, const vorn_graphics::TransferState& transfer,
                             std::size_t components);

}  // namespace image_samples
}  // namespace vorn_pdf_reader
