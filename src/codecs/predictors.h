#pragma once
// The row predictors of the Flate and LZW filters, undone one row at a time:
// the PNG filters (a type byte per row) and the TIFF horizontal difference.
// Pure functions over caller-owned rows, shared by the PostScript filters
// and the PDF reader.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vorn_codecs {

// Row length ceil(columns * colors * bits / 8) and pixel distance
// ceil(colors * bits / 8) in bytes.
struct PredictorGeometry {
  std::uint64_t row_length = 0;
  std::uint64_t pixel_distance = 0;
};

namespace predictors {

// The geometry, or nothing when a product overflows 64 bits.
std::optional<PredictorGeometry> predictor_geometry(std::uint64_t columns, std::uint64_t colors,
                                                    std::uint64_t bits_per_component);

// Undoes the PNG filter of one row in place. `row` is the n filtered bytes
// after the type byte; `prev` the previous decoded row (n bytes), or empty
// for a row of zeros. Types 1 Sub, 2 Up, 3 Average, 4 Paeth; every other
// type leaves the row as it is.
void apply_png_predictor(std::uint8_t type, std::span<std::uint8_t> row, std::span<const std::uint8_t> prev,
                         std::size_t pixel_distance);

// Codes rows of `row_length` bytes (a last partial row as far as it goes)
// with the PNG filters, appending each row's type byte and its bytes less
// their prediction to `out`. Each row takes the filter (None, Sub, Up,
// Average or Paeth) whose coded bytes, read as signed, have the smallest
// sum of magnitudes: the choice that deflates well over photographs and
// flat drawings alike. `prev` is the row before the first (empty for a
// row of zeros).
void encode_png_rows(std::span<const std::uint8_t> rows, std::size_t row_length, std::size_t pixel_distance,
                     std::span<const std::uint8_t> prev, std::vector<std::uint8_t>& out);

// Undoes the TIFF predictor of one row in place: each sample becomes itself
// plus the decoded sample of the same component one pixel to the left,
// modulo its range. Below 8 bits the samples are packed most significant bit
// first; 16-bit samples are big-endian; every other depth works byte by byte
// with the pixel distance ceil(bits * colors / 8). A row shorter than the
// geometry is undone as far as it goes. The parameters must be non-zero and
// their product must not overflow (see `predictor_geometry`).
void apply_tiff_predictor(std::span<std::uint8_t> row, std::uint64_t columns, std::uint64_t colors,
                          std::uint64_t bits_per_component);

}  // namespace predictors
}  // namespace vorn_codecs
