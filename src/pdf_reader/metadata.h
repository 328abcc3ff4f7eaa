#pragma once
// PDF text strings as text (UTF-16BE or UTF-8 behind their byte-order
// marks, PDFDocEncoding otherwise), PDF dates, and the document
// information and XMP metadata of a document. Nothing here fails: damaged
// or wrongly typed entries leave fields empty.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pdf_reader/objects.h"

namespace vorn_pdf_reader {

class Resolver;

// A date as written: D:YYYYMMDDHHmmSSOHH'mm', every part after the year
// optional.
struct PdfDate {
  std::int32_t year = 0;
  std::uint8_t month = 1;
  std::uint8_t day = 1;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  // Minutes east of UTC; absent when the text gives no offset.
  std::optional<std::int16_t> tz_offset_minutes;

  static std::optional<PdfDate> parse(std::span<const std::uint8_t> text);

  friend bool operator==(const PdfDate&, const PdfDate&) = default;
};

enum class TrappedFlag : std::uint8_t { True, False, Unknown };

// "True", "False", "Unknown".
std::string_view trapped_flag_name(TrappedFlag f) noexcept;

struct DocumentMetadata {
  std::optional<std::string> title;
  std::optional<std::string> author;
  std::optional<std::string> subject;
  std::optional<std::string> keywords;
  std::optional<std::string> creator;
  std::optional<std::string> producer;
  std::optional<PdfDate> creation_date;
  std::optional<PdfDate> mod_date;
  std::optional<TrappedFlag> trapped;
  std::optional<std::string> xmp;
  // Every other Info entry with a name or string value, by key (in key
  // order, so that a report of them does not vary from run to run).
  std::map<std::string, std::string> custom;
};

namespace metadata {

// Total: every byte sequence gives a text (UTF-8).
std::string decode_pdf_text_string(std::span<const std::uint8_t> bytes);
// A name's bytes or a string's bytes decoded as a text string; nothing for
// any other object (a reference is not followed). The two are the same;
// the other modules call the second.
std::optional<std::string> pdf_string_to_rust(const PdfObj& obj);
std::optional<std::string> pdf_string_to_rust_pub(const PdfObj& obj);
// The dictionary's entry under the key as a text, the same way; nothing
// when the entry is missing.
std::optional<std::string> dict_text(const PdfDict& d, std::string_view key);

// The trailer's /Info dictionary and the catalog's /Metadata stream.
DocumentMetadata parse_document_metadata(const Resolver& resolver);

}  // namespace metadata
}  // namespace vorn_pdf_reader
