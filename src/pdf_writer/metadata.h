#pragma once
// Document-level descriptions: the ViewerPreferences dictionary, the names
// the catalog accepts for PageMode and PageLayout, the XMP metadata stream,
// and the dates of the document information dictionary.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pdf_writer/pdf_objects.h"

namespace vorn_graphics {
struct ViewerPrefsRecord;
}

namespace vorn_pdf_writer {
class PdfWriter;
}

namespace vorn_pdf_writer::metadata {

// Takes a number only when the dictionary has an entry.
std::optional<std::uint32_t> write_viewer_prefs(PdfWriter& writer, const vorn_graphics::ViewerPrefsRecord& prefs);
// Never compressed; the payload is written as given.
std::uint32_t write_xmp_metadata(PdfWriter& writer, std::span<const std::uint8_t> payload);
std::optional<std::string> validated_page_mode(std::string_view name);
std::optional<std::string> validated_page_layout(std::string_view name);
void push_validated_name(PdfDictEntries& entries, std::string_view key, const std::optional<std::string>& value,
                         std::span<const std::string_view> allowed);
void push_bool(PdfDictEntries& entries, std::string_view key, std::optional<bool> value);

// A text-string value: pure ASCII as it is; any other text is UTF-8 and
// becomes UTF-16BE behind a byte-order mark, so that readers do not take
// it for PDFDocEncoding. Text that already carries the mark is kept.
PdfObj text_string(std::string_view utf8);

// Whole seconds since 1970 as "D:YYYYMMDDHHMMSSZ" in the proleptic
// Gregorian calendar; negative values count as 0.
std::string pdf_date_utc(std::int64_t seconds);

}  // namespace vorn_pdf_writer::metadata
