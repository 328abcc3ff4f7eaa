#pragma once
// Stream filters: the filter list of a stream (or inline-image) dictionary,
// and the decode chain that runs it over the raw bytes. Damaged data is
// decoded as far as it goes; only where nothing at all comes out does a
// stage fail. Every chain is held to a decoded-size limit: a stage that
// reaches it ends there, as damaged data, with one "warning: " line.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codecs/ccitt_fax.h"
#include "codecs/image_codecs.h"
#include "codecs/limits.h"
#include "pdf_reader/error.h"
#include "pdf_reader/filter_list.h"
#include "pdf_reader/objects.h"

namespace vorn_pdf_reader {

namespace filters {

// "FlateDecode", "LZWDecode", ...
std::string_view filter_name(Filter f) noexcept;

// /Filter and /DecodeParms of the dictionary. With `deref`, references in
// /Filter, in /DecodeParms and in the elements of a /DecodeParms array are
// followed; without it they count as absent. The only failure is an
// unknown filter name. CCITTFaxDecode parameters are completed with the
// dictionary's /Width and /Height.
[[nodiscard]] PdfResult<FilterList> parse_filters(const PdfDict& dict, const ObjectDeref* deref);

// Runs the filters in order, each stage's output the next one's input.
// The JBIG2 globals go to every JBIG2Decode stage. An empty list gives a
// copy of the data. `expected_size`, when not 0, is what the caller
// expects the last stage to give (an image's samples): a last Flate stage
// inflates straight into a buffer of that size.
[[nodiscard]] PdfResult<std::vector<std::uint8_t>> decode_stream(
    std::span<const std::uint8_t> data, std::span<const Filter> filters,
    std::span<const std::optional<PdfDict>> params, std::optional<std::span<const std::uint8_t>> jbig2_globals,
    std::size_t max_output = kMaxDecodedBytes, std::size_t expected_size = 0);

// The data with the TIFF (2) or PNG (10 and up) predictor undone, using
// /Colors, /BitsPerComponent and /Columns of `params`. Never fails: other
// predictor values, and parameters that give no usable row, return the data
// unchanged (a PNG row of no bytes gives no data).
std::vector<std::uint8_t> apply_predictor(std::span<const std::uint8_t> data, const PdfDict& params,
                                          std::int64_t predictor);

// Whether the bare-deflate result `raw` replaces the partial zlib result
// `partial` of the same data: it must be longer and begin with `partial`,
// and at least 80 % of the (at most 64) bytes that follow must be printable
// ASCII or white space, so that garbage past a damaged spot is not taken.
bool raw_flate_extends(std::span<const std::uint8_t> partial, std::span<const std::uint8_t> raw);
// At least 80 % of the bytes are printable ASCII or white space other than
// NUL.
bool mostly_text(std::span<const std::uint8_t> bytes);

// One inflation attempt, zlib-wrapped or bare. `clean` is false when the
// decompressor reported an error: the data is then what came out before it,
// or an error when nothing did. `capped` is true when the output reached
// `max_output` and was cut there.
struct FlateAttempt {
  PdfResult<std::vector<std::uint8_t>> data;
  bool clean = false;
  bool capped = false;
};
// `expected_size` (0: unknown) sizes the first output buffer.
FlateAttempt decode_flate_inner(std::span<const std::uint8_t> data, bool zlib_header,
                                std::size_t max_output = kMaxDecodedBytes, std::size_t expected_size = 0);

// ---------------------------------------------------------------------------
// Image codec glue: the DCTDecode, JPXDecode, CCITTFaxDecode and JBIG2Decode
// stages of the chain, and the JPEG and JPEG 2000 operations the image code
// calls directly.

// DCTDecode: the first decoder (strict), then the tolerant one, a height
// taken from a DNL marker, the tolerant one by component count, and an
// end-of-image marker appended. Samples come as the file stores them, after
// the colour transform its Adobe segment names (YCCK to CMYK): CMYK that
// Adobe's writers store inverted is turned round by the image's Decode of
// [1 0 1 0 1 0 1 0], which those writers add, never by guessing here.
[[nodiscard]] PdfResult<std::vector<std::uint8_t>> decode_dct(std::span<const std::uint8_t> jpeg,
                                                              std::size_t max_output = kMaxDecodedBytes);
// The tolerant decoder with the image's own components, and with gray, CMYK
// or RGB chosen by the frame header's component count; nothing when it
// fails.
std::optional<std::vector<std::uint8_t>> decode_dct_alternate(std::span<const std::uint8_t> jpeg,
                                                              std::size_t max_output = kMaxDecodedBytes);
std::optional<std::vector<std::uint8_t>> decode_dct_tolerant(std::span<const std::uint8_t> jpeg,
                                                             std::size_t max_output = kMaxDecodedBytes);

// The decoders of the DCT chain, to drive its steps with stand-ins.
struct DctDecoders {
  using Image = vorn_codecs::image_codecs::Image;
  std::function<std::expected<Image, std::string>(std::span<const std::uint8_t>,
                                                  vorn_codecs::image_codecs::JpegColorOverride)>
      first;
  // The samples as the file stores them, or nothing.
  std::function<std::optional<std::vector<std::uint8_t>>(std::span<const std::uint8_t>,
                                                         vorn_codecs::image_codecs::JpegOutput)>
      second;
};
DctDecoders default_dct_decoders(std::size_t max_output = kMaxDecodedBytes);
[[nodiscard]] PdfResult<std::vector<std::uint8_t>> decode_dct_with(std::span<const std::uint8_t> jpeg,
                                                                   const DctDecoders& decoders);

// Runs `op`; an exception escaping it (the one way a decoder here can end
// abnormally) becomes nothing, and nothing is printed for it.
template <class Op>
auto catch_silent(Op&& op) noexcept -> std::optional<std::invoke_result_t<Op>> {
  try {
    return std::forward<Op>(op)();
  } catch (...) {
    return std::nullopt;
  }
}

// Marker tests that choose the first decoder's colour-transform override.
bool has_adobe_rgb_marker(std::span<const std::uint8_t> jpeg) noexcept;
bool is_raw_rgb_jpeg(std::span<const std::uint8_t> jpeg) noexcept;
bool needs_ycck_override(std::span<const std::uint8_t> jpeg) noexcept;

// Width and height of the first frame header; a height of 0 or 65535 is
// taken from the first DNL marker when there is one.
std::optional<std::pair<std::uint16_t, std::uint16_t>> jpeg_dimensions(std::span<const std::uint8_t> jpeg) noexcept;
// Rewrites the first frame header's height in place.
void patch_jpeg_sof_height(std::span<std::uint8_t> jpeg, std::uint16_t height) noexcept;

// The raw stream bytes with the filters before JPXDecode applied; the raw
// bytes when there are none or they fail.
std::vector<std::uint8_t> decode_pre_jpx(std::span<const std::uint8_t> raw, const PdfDict& stream_dict);
std::optional<std::pair<std::uint32_t, std::uint32_t>> jpx_dimensions(std::span<const std::uint8_t> jpx);
// Palette indices left as they are: the samples (scaled to 8 bits) and the
// first component's bit depth.
[[nodiscard]] PdfResult<std::pair<std::vector<std::uint8_t>, std::uint8_t>> decode_jpx_no_palette(
    std::span<const std::uint8_t> jpx, std::size_t max_output = kMaxDecodedBytes);
// Whether the header says three colour channels and an opacity channel.
bool jpx_is_rgba(std::span<const std::uint8_t> jpx);

// JBIG2Decode runs on a detached worker that owns copies of everything it
// uses; the stage waits `base` + `per_mib` for each whole MiB of input and
// gives up, leaving the worker to finish and its result to be dropped.
// Giving up sets the worker's `stop`, which the decoder heeds: a page of
// such images would otherwise leave one worker per image at work, each
// with up to the decoded-size limit of memory, long after its stage.
struct Jbig2Worker {
  using Bitmap = vorn_codecs::image_codecs::Bitmap;
  // Copied into the worker.
  std::function<std::expected<Bitmap, std::string>(std::span<const std::uint8_t> data,
                                                   std::span<const std::uint8_t> globals,
                                                   const std::atomic<bool>& stop)>
      decode;
  std::chrono::milliseconds base{5000};
  std::chrono::milliseconds per_mib{5000};
};
// `shown_bytes`, when not 0: what the image shows of the page's rows.
Jbig2Worker default_jbig2_worker(std::size_t max_output = kMaxDecodedBytes, std::size_t shown_bytes = 0);
std::chrono::milliseconds jbig2_time_limit(std::size_t input_bytes, const Jbig2Worker& worker);
// Rows of ceil(width / 8) bytes, set pixels 0 and all other bits 1. A part
// the decoder passed over, or data it cannot decode, prints one
// "warning: JBIG2: ..." line.
[[nodiscard]] PdfResult<std::vector<std::uint8_t>> decode_jbig2_stage(
    std::span<const std::uint8_t> data, std::optional<std::span<const std::uint8_t>> globals,
    const Jbig2Worker& worker);

// CCITTFaxDecode: the strict decoder into a CcittByteDecoder; when it
// fails on damaged data (not merely short data), the resynchronising one,
// and the longer result wins. Never fails; one notice per process on
// standard error at the first fallback.
std::vector<std::uint8_t> decode_ccitt_stage(std::span<const std::uint8_t> data, const PdfDict* params,
                                             std::size_t max_output = kMaxDecodedBytes);
// Makes the next fallback print its notice again.
void reset_ccitt_notice_for_tests() noexcept;

}  // namespace filters

// The pixel sink of the strict CCITT decoder: packed rows, most significant
// bit first, each row padded to a whole byte with white.
struct CcittByteDecoder final : vorn_codecs::CcittPixelSink {
  std::vector<std::uint8_t> output;
  bool black_is_1 = false;
  std::uint8_t bits = 0;       // newest pixel in the lowest bit
  std::uint8_t bit_count = 0;  // 0 to 7

  explicit CcittByteDecoder(bool black_is_one) : black_is_1(black_is_one) {}
  void pixel(bool black) override;
  void byte_run(bool black, std::uint32_t bytes) override;
  void end_row() override;
};

}  // namespace vorn_pdf_reader
