#pragma once
// The bytes the image operators read, turned into the samples of an Image
// element: unpacked to one byte a sample, planes merged, Decode applied,
// converted to RGBA where the element cannot keep the samples in their own
// space, stencil and colour-key masks applied, the colour space captured,
// and the element appended.
//
// Nothing here reports an error to PostScript: missing data reads as zero.
// Sizes are the caller's to check (image_size); the functions only
// allocate what those sizes allow.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "core/error.h"
#include "graphics/paint_records.h"
#include "ops/op_def.h"

namespace vorn_ops::image_samples {

using vorn_graphics::Bytes;
using vorn_graphics::ImageColorSpace;

// No buffer of an image (packed data, unpacked samples, RGBA) may be
// larger: documents state their sizes, and a few bytes of PostScript could
// otherwise ask for any amount of memory. Larger images answer limitcheck
// before anything is allocated.
inline constexpr std::uint64_t kMaxImageBytes = std::uint64_t{1} << 31;

// rows × ceil(columns × components × bits / 8), in checked 64-bit
// arithmetic; limitcheck when it overflows or exceeds kMaxImageBytes.
// Negative factors count as 0.
std::expected<std::size_t, vorn_core::PsError> image_size(std::int64_t rows, std::int64_t columns,
                                                          std::int64_t components, std::int64_t bits);
// Bytes of one packed row: ceil(columns × components × bits / 8), with the
// same checks.
std::expected<std::size_t, vorn_core::PsError> row_size(std::int64_t columns, std::int64_t components,
                                                        std::int64_t bits);

// One byte a sample, w × h × n of them. 8-bit data comes back as it is,
// padded with zeros when shorter than w × h × n (never cut). Other depths
// scale to 0..255, or keep their raw value when keep_raw (Indexed); 12-bit
// samples keep their top eight bits either way.
Bytes unpack_samples(Bytes data, std::uint32_t w, std::uint32_t h, std::uint32_t bits, std::uint32_t n,
                     bool keep_raw);
// Full sample values of one plane, w × h of them.
std::vector<std::uint16_t> unpack_raw_samples(std::span<const std::uint8_t> plane, std::uint32_t w,
                                              std::uint32_t h, std::uint32_t bits);
// Planes of one component each merged pixel by pixel into rows of
// ceil(w × n × bits / 8) bytes; missing bytes count as 0.
Bytes interleave_components(std::span<const Bytes> planes, std::uint32_t w, std::uint32_t h, std::uint32_t bits,
                            std::uint32_t n);

// Whether the Decode array maps every one of the n components onto itself.
bool decode_is_identity(std::span<const double> decode, std::uint32_t n);
// Every sample of component k through the pair (D[2k], D[2k+1]); entries
// past the end count as 0 and 1.
void apply_decode(std::span<std::uint8_t> samples, std::uint32_t n, std::span<const double> decode);
// The MaskColor values on the scale of the unpacked samples, low eight bits
// each.
Bytes scale_mask_color(std::span<const std::int32_t> values, std::uint32_t bits, bool indexed);

// w × h straight RGBA pixels (alpha 255) of the samples in the current
// colour space. Runs no PostScript.
Bytes samples_to_rgba(Context& ctx, std::span<const std::uint8_t> samples, std::uint32_t w, std::uint32_t h,
                      std::uint32_t n, std::span<const double> decode);
// Every fourth byte dropped.
Bytes rgba_to_rgb(std::span<const std::uint8_t> rgba);
// Pixels whose raw samples match the colour key become (0, 0, 0, 0): 2n
// mask bytes are inclusive ranges, any other length exact values.
void apply_mask_color_raw(std::span<std::uint8_t> rgba, std::span<const std::uint8_t> samples, std::uint32_t w,
                          std::uint32_t h, std::uint32_t n, std::span<const std::uint8_t> mask);
// Pixels whose nearest mask sample masks them out become (0, 0, 0, 0).
void apply_stencil_mask(std::span<std::uint8_t> rgba, std::uint32_t w, std::uint32_t h,
                        std::span<const std::uint8_t> mask, std::uint32_t mw, std::uint32_t mh, std::int64_t mbits,
                        bool zero_paints);

// The space native samples travel with, for the current colour space;
// nothing when they must be converted. May run a tint transform.
std::optional<ImageColorSpace> capture_image_color_space(Context& ctx);

// Bytes an element of the space needs: w × h × its components, ceil(w/8)
// a row for a stencil mask.
std::uint64_t element_sample_bytes(const ImageColorSpace& space, std::uint32_t w, std::uint32_t h);

// Appends the Image element with the paint state of the graphics state to
// the current display list. Samples shorter than the space needs are
// padded with zeros, so that no consumer reads past their end. `jpeg`,
// when given, is the data they were decoded from (jpeg_passthrough.h).
void draw_image_to_device(Context& ctx, Bytes samples, std::uint32_t w, std::uint32_t h, ImageColorSpace space,
                          const vorn_graphics::Matrix6& image_matrix, std::optional<Bytes> mask_color,
                          vorn_graphics::SharedImageJpeg jpeg = nullptr);

// The same for samples of a device space the operator names, painted
// whatever the current colour space is (image with operands, colorimage).
void draw_device_image_to_device(Context& ctx, Bytes samples, std::uint32_t w, std::uint32_t h, ImageColorSpace space,
                                 const vorn_graphics::Matrix6& image_matrix,
                                 vorn_graphics::SharedImageJpeg jpeg = nullptr);

// An imagemask's packed 1-bit samples: a stencil in the current colour, or
// the area a current pattern paints seen through them.
void draw_stencil_to_device(Context& ctx, Bytes samples, std::uint32_t w, std::uint32_t h, bool polarity,
                            const vorn_graphics::Matrix6& image_matrix);

}  // namespace vorn_ops::image_samples
