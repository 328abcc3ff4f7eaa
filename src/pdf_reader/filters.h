#pragma once
// Stream filters: the filter list of a stream (or inline-image) dictionary,
// and the decode chain that runs it over the raw bytes. Damaged data is
// decoded as far as it goes; only where nothing at all comes out does a
// stage fail. Every chain is held to a decoded-size limit: a stage that
// reaches it ends there, as damaged data, with one "warning: " line.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "pdf_reader/error.h"
#include "pdf_reader/objects.h"

namespace vorn_pdf_reader {

// X(filter): the filters in their fixed order.
#define VORN_PDF_FILTERS(X) \
  X(FlateDecode)            \
  X(LZWDecode)              \
  X(ASCIIHexDecode)         \
  X(ASCII85Decode)          \
  X(RunLengthDecode)        \
  X(DCTDecode)              \
  X(CCITTFaxDecode)         \
  X(JPXDecode)              \
  X(JBIG2Decode)

enum class Filter : std::uint8_t {
#define VORN_PDF_FILTER_KIND(f) f,
  VORN_PDF_FILTERS(VORN_PDF_FILTER_KIND)
#undef VORN_PDF_FILTER_KIND
};

// The filters of a stream with their decode parameters: params[i] belongs
// to filters[i]; params is at least as long as filters.
struct FilterList {
  std::vector<Filter> filters;
  std::vector<std::optional<PdfDict>> params;
};

// Follows an indirect reference: the object it names, or nothing when it
// cannot be resolved. The resolver supplies it.
using ObjectDeref = std::function<std::optional<PdfObj>(const PdfObj&)>;

// Most bytes one decode chain produces unless the caller knows a tighter
// size (an image its samples).
inline constexpr std::size_t kMaxDecodedBytes = std::size_t(1) << 30;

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
// copy of the data.
[[nodiscard]] PdfResult<std::vector<std::uint8_t>> decode_stream(
    std::span<const std::uint8_t> data, std::span<const Filter> filters,
    std::span<const std::optional<PdfDict>> params, std::optional<std::span<const std::uint8_t>> jbig2_globals,
    std::size_t max_output = kMaxDecodedBytes);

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

// One inflation attempt, zlib-wrapped or bare. `clean` is false when the
// decompressor reported an error: the data is then what came out before it,
// or an error when nothing did. `capped` is true when the output reached
// `max_output` and was cut there.
struct FlateAttempt {
  PdfResult<std::vector<std::uint8_t>> data;
  bool clean = false;
  bool capped = false;
};
FlateAttempt decode_flate_inner(std::span<const std::uint8_t> data, bool zlib_header,
                                std::size_t max_output = kMaxDecodedBytes);

}  // namespace filters
}  // namespace vorn_pdf_reader
