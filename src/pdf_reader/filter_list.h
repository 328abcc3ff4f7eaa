#pragma once
// The names of the stream filters and a stream's list of them, apart from
// the decode chain in filters.h, so that the resolver and what includes it
// need not see the decoders' machinery.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "codecs/limits.h"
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
inline constexpr std::size_t kMaxDecodedBytes = vorn_codecs::kMaxDecodedBytes;

}  // namespace vorn_pdf_reader
