#pragma once
// The 256 glyph names of a simple font from its /Encoding and /BaseFont,
// with the two facts the program resolvers need to decide whether the
// program's own encoding is the starting point.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf_reader/error.h"

namespace vorn_pdf_reader {

class PdfDict;
class Resolver;

struct ResolvedEncoding {
  // Only when builtin_base holds: the /Differences pairs in array order.
  std::vector<std::pair<std::uint8_t, std::string>> differences;
  std::array<std::optional<std::string>, 256> names;
  // A known named encoding, any /Encoding dictionary, or the built-in
  // encoding of Symbol or ZapfDingbats.
  bool has_encoding = false;
  // A dictionary without a usable base on a non-symbol font: its
  // differences apply to the program's own encoding.
  bool builtin_base = false;
};

namespace encoding {

using EncodingTable = std::array<std::string_view, 256>;

// StandardEncoding, MacRomanEncoding and WinAnsiEncoding; nothing else.
const EncodingTable* encoding_table_by_name(std::string_view name);

// Fails only when /Encoding or /Differences cannot be resolved.
[[nodiscard]] PdfResult<ResolvedEncoding> resolve_encoding(const PdfDict& font, const Resolver& resolver);

}  // namespace encoding
}  // namespace vorn_pdf_reader
