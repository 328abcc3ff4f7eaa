#pragma once
// Image fixtures made in the tests: JPEGs written with libjpeg, JPEG 2000
// codestreams written with OpenJPEG's encoder and JP2 boxes put around them
// by hand, and JBIG2 segments assembled by hand (a generic region coded
// with MMR, from the fax test encoder).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codecs/fax_test_encoder.h"

namespace vorn_test {

using ImageBytes = std::vector<std::uint8_t>;

// Samples of 20 + 2x + 2y + 25c.
ImageBytes gradient(std::uint32_t w, std::uint32_t h, std::uint32_t comps);

enum class JpegStored : std::uint8_t { Default, Rgb, Ycck };

// `samples` interleaved, 1, 3 or 4 components (4: CMYK). `stored` picks
// the colour space written (Default: YCbCr for 3 components, CMYK as given
// for 4); `restart_rows`, when not 0, puts a restart marker after every so
// many rows of blocks.
ImageBytes make_jpeg(std::uint32_t w, std::uint32_t h, int comps, const ImageBytes& samples,
                     bool progressive = false, JpegStored stored = JpegStored::Default, int restart_rows = 0);

// Offset of the first FF `second` at or after `from`, or npos.
std::size_t find_marker(const ImageBytes& b, std::uint8_t second, std::size_t from = 0);
// Removes every segment with this marker before the scan.
void remove_segments(ImageBytes& jpeg, std::uint8_t marker);

void put32(ImageBytes& b, std::uint32_t v);
void put16(ImageBytes& b, std::uint32_t v);
void set16(ImageBytes& b, std::size_t at, std::uint32_t v);
void set32(ImageBytes& b, std::size_t at, std::uint32_t v);

// One component of a codestream: its samples at its own resolution (every
// `step`-th pixel each way), precision and sign.
struct J2kPlane {
  std::uint32_t step = 1;
  std::uint32_t prec = 8;
  bool sgnd = false;
  std::vector<int> samples;
};
// A lossless codestream; `gray` picks the colour space given to the encoder
// (else sRGB).
ImageBytes make_j2k_planes(std::uint32_t w, std::uint32_t h, const std::vector<J2kPlane>& planes, bool gray);
// Interleaved 8-bit samples at full resolution.
ImageBytes make_j2k(std::uint32_t w, std::uint32_t h, std::uint32_t comps, const ImageBytes& samples);

ImageBytes jp2_box(const char* type, const ImageBytes& body);
// A JP2 file around a codestream of `comps` components: with a palette
// (RGB entries, applied to component 0) and, when `opacity_channel` is set,
// a channel definition that marks that channel as opacity.
ImageBytes make_jp2(std::uint32_t w, std::uint32_t h, std::uint32_t comps, std::uint32_t prec,
                    const ImageBytes& codestream, const std::vector<std::array<std::uint8_t, 3>>& palette,
                    std::optional<std::uint32_t> opacity_channel = std::nullopt);

ImageBytes jbig2_segment(std::uint32_t number, std::uint8_t type, const ImageBytes& data, std::uint8_t page = 1);
ImageBytes jbig2_page_info(std::uint32_t w, std::uint32_t h);
// Page information and an immediate generic region covering the page,
// coded with MMR.
ImageBytes jbig2_mmr_page(const FaxImage& rows, std::uint32_t w);

}  // namespace vorn_test
