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

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codecs/limits.h"

namespace vorn_codecs {

namespace image_codecs {

inline constexpr std::size_t kMaxDecodedBytes = vorn_codecs::kMaxDecodedBytes;
inline constexpr int kMaxJpegScans = 500;

// Samples of 8 bits, the components of a pixel together, rows top to
// bottom, no padding.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t components = 0;
  // Bits of the first component as stored, before scaling to 8.
  std::uint8_t depth = 8;
  // JPEG: whether the stored components were a colour transform's (YCbCr
  // or YCCK) that the decode undid, and whether an Adobe segment said so.
  bool color_transformed = false;
  bool adobe_segment = false;
  std::vector<std::uint8_t> samples;
};

// A one-bit page: rows of ceil(width / 8) bytes, the leftmost pixel in the
// most significant bit, 0 black and 1 white, the bits after the last pixel
// of a row 1.
struct Bitmap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rows;
  // The decoder's first warning, when it passed over something it could not
  // decode (a segment of a kind it does not know, damaged region data): the
  // page may miss what that held.
  std::string warning;
};

// How the stored components are to be read, whatever the markers say: Rgb
// takes three components as R, G and B (no YCbCr conversion), Ycck takes
// four as YCCK. An override that does not fit the component count is
// ignored.
enum class JpegColorOverride : std::uint8_t { None, Rgb, Ycck };
// The colour space asked of the decoder; Native keeps the image's own
// components (converted as the data says).
enum class JpegOutput : std::uint8_t { Native, Gray, Rgb, Cmyk };

struct JpegOptions {
  // Strict: anything the library would step over as damaged (a corrupt
  // segment, data that ends early) fails the decode. Tolerant: it is
  // stepped over silently and missing rows are left grey or black.
  bool strict = false;
  JpegColorOverride color = JpegColorOverride::None;
  JpegOutput output = JpegOutput::Native;
  std::size_t max_bytes = kMaxDecodedBytes;
};

// Baseline or progressive JPEG. Colour is converted as the data says (YCbCr
// to RGB, YCCK to CMYK) unless the options say otherwise; CMYK values come
// out as stored.
std::expected<Image, std::string> decode_jpeg(std::span<const std::uint8_t> data, const JpegOptions& options);
// Tolerant, native colour.
std::expected<Image, std::string> decode_jpeg(std::span<const std::uint8_t> data,
                                              std::size_t max_bytes = kMaxDecodedBytes);

// Where JPEG data ends, just past its end-of-image marker, found as its
// bytes arrive, so that a reader of the data can stop there: marker
// segments are stepped over by their lengths, and the entropy-coded data
// after a scan header up to the next marker that is no restart marker and
// no stuffed zero. Data that does not begin with a start-of-image marker,
// or holds a segment too short for its length field, has no end it can
// tell.
class JpegEnd {
 public:
  // Looks at the next bytes of the data: how many of them belong to it
  // once its end is among them, nothing before (and nothing ever after it
  // cannot tell).
  std::optional<std::size_t> feed(std::span<const std::uint8_t> bytes);

 private:
  enum class Step : std::uint8_t {
    SoiFirst, SoiSecond, Between, MarkerCode, LengthHigh, LengthLow, Segment, Entropy, EntropyMarker, Found, Lost
  };
  // The state after the code of a marker outside a segment.
  Step after_marker(std::uint8_t code);

  Step step_ = Step::SoiFirst;
  std::uint8_t marker_ = 0;
  std::uint8_t length_high_ = 0;
  std::uint32_t left_ = 0;  // bytes of the segment still to step over
};

struct JpxOptions {
  // Off: a palette image comes out as its indices, one component scaled to
  // 8 bits (`Image::depth` gives the index precision back).
  bool resolve_palette = true;
  std::size_t max_bytes = kMaxDecodedBytes;
};

// A JP2 file or a bare JPEG 2000 codestream, told apart by the signature.
// Palette indices are resolved into colours unless the options say not;
// sYCC data is turned into RGB; every component is scaled to 8 bits and
// brought to the full image size.
std::expected<Image, std::string> decode_jpx(std::span<const std::uint8_t> data, const JpxOptions& options);
std::expected<Image, std::string> decode_jpx(std::span<const std::uint8_t> data,
                                             std::size_t max_bytes = kMaxDecodedBytes);

// What the header alone says (palette resolved): the channels a decode
// gives and whether one of them is opacity (a JP2 channel definition).
struct JpxHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t channels = 0;
  bool has_alpha = false;
  std::uint8_t depth = 8;  // of the first component
};
std::expected<JpxHeader, std::string> read_jpx_header(std::span<const std::uint8_t> data);

// Embedded JBIG2 segments (no file header), with the global segments when
// given; the first page. Streams that hold refinement or intermediate
// regions, or symbols refined in text regions and symbol dictionaries, and
// streams that ask for more work than the budget, go to the program's own
// decoder (jbig2_segments.h), whose memory is bounded by `max_bytes` and
// whose work by four decoded pixels per byte of it; the others to the
// library, whose memory alone is bounded. Once `stop` is set the decode
// ends with an error: the own decoder within a few rows, the library at
// its next allocation. `max_work`, when given, is the work budget in
// place of the one of `max_bytes` (`jbig2::work_for_input` for a decode
// that nothing stops). `shown_bytes`, when not 0, is what the caller shows
// of the page's rows: the page comes with those rows alone.
std::expected<Bitmap, std::string> decode_jbig2(std::span<const std::uint8_t> data,
                                                std::span<const std::uint8_t> globals,
                                                std::size_t max_bytes = kMaxDecodedBytes,
                                                const std::atomic<bool>* stop = nullptr,
                                                std::optional<std::uint64_t> max_work = std::nullopt,
                                                std::size_t shown_bytes = 0);

// `samples` holds width x height x components bytes laid out as in `Image`;
// components 1 (grey), 2 (two unnamed channels), 3 (RGB, stored as YCbCr)
// or 4 (CMYK). Quality 1 to 100. The complete JPEG data.
std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(std::span<const std::uint8_t> samples,
                                                                   std::uint16_t width, std::uint16_t height,
                                                                   int components, int quality);

}  // namespace image_codecs
}  // namespace vorn_codecs
