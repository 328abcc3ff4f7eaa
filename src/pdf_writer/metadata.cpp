/*
 * Builds the document-level values of a PDF file: text strings, viewer preferences, the XMP
 * stream, catalog names and dates. Viewer preferences are gathered through push_bool and
 * push_validated_name, which leave out absent values, and become an object only if something was
 * gathered. Names are matched against fixed lists by in_list, so an unknown name is dropped and
 * does not reach the file. The functions share no changing state; what they store goes to the
 * caller's PdfWriter.
 */
#include "pdf_writer/metadata.h"

#include <algorithm>
#include <cstdio>

#include "common/text.h"
#include "graphics/pdfmark_document.h"
#include "pdf_writer/pdf_writer.h"

namespace vorn_pdf_writer::metadata {

PdfObj text_string(std::string_view utf8) {
  bool ascii = true;
  // The cast matters where char is signed: the byte 0xC3 would compare as a negative number and
  // pass for ASCII.
  for (const char c : utf8) ascii = ascii && static_cast<std::uint8_t>(c) < 0x80;
  if (ascii || (utf8.size() >= 2 && static_cast<std::uint8_t>(utf8[0]) == 0xFE &&
                static_cast<std::uint8_t>(utf8[1]) == 0xFF))
    return PdfObj::string(utf8);
  const std::string text = vorn_common::lossy_utf8(utf8);
  const auto bytes = vorn_common::text_bytes(text);
  Bytes out{0xFE, 0xFF};
  // Two bytes for the mark and at most two for each input byte: one ASCII byte gives one unit, and
  // four bytes of UTF-8 give a pair of units, so the estimate is an upper bound.
  out.reserve(2 + 2 * text.size());
  const auto unit = [&out](std::uint32_t u) {
    out.push_back(static_cast<std::uint8_t>(u >> 8));
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
  };
  for (std::size_t i = 0; i < bytes.size();) {
    const auto d = vorn_common::decode_utf8(bytes, i);
    if (!d) break;  // cannot happen after the lossy pass
    const char32_t cp = d->first;
    i += d->second;
    if (cp >= 0x10000) {
      // Code points above 0xFFFF need a surrogate pair. U+1F600 leaves 0xF600 after the
      // subtraction; its upper bits, 0x3D, give 0xD83D and its lower ten bits, 0x200, give 0xDE00.
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return PdfObj::string_bytes(std::move(out));
}


namespace {
namespace metadata_values {

constexpr std::string_view kNonFullScreenModes[] = {"UseNone", "UseOutlines", "UseThumbs", "UseOC"};
constexpr std::string_view kDirections[] = {"L2R", "R2L"};
constexpr std::string_view kPageModes[] = {"UseNone", "UseOutlines", "UseThumbs",
                                           "FullScreen", "UseOC", "UseAttachments"};
constexpr std::string_view kPageLayouts[] = {"SinglePage", "OneColumn", "TwoColumnLeft",
                                             "TwoColumnRight", "TwoPageLeft", "TwoPageRight"};

// The comparison is exact, including case; the result is a copy, so it does not depend on the
// lifetime of the name passed in.
std::optional<std::string> in_list(std::string_view name, std::span<const std::string_view> allowed) {
  if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) return std::nullopt;
  return std::string(name);
}

}  // namespace metadata_values
}  // namespace

std::optional<std::uint32_t> write_viewer_prefs(PdfWriter& writer, const vorn_graphics::ViewerPrefsRecord& prefs) {
  PdfDictEntries e;
  push_bool(e, "HideToolbar", prefs.hide_toolbar);
  push_bool(e, "HideMenubar", prefs.hide_menubar);
  push_bool(e, "HideWindowUI", prefs.hide_window_ui);
  push_bool(e, "FitWindow", prefs.fit_window);
  push_bool(e, "CenterWindow", prefs.center_window);
  push_bool(e, "DisplayDocTitle", prefs.display_doc_title);
  push_validated_name(e, "NonFullScreenPageMode", prefs.non_full_screen_page_mode,
                      metadata_values::kNonFullScreenModes);
  push_validated_name(e, "Direction", prefs.direction, metadata_values::kDirections);
  if (e.empty()) return std::nullopt;
  const std::uint32_t id = writer.alloc_id();
  writer.set_object(id, PdfObj::dict(std::move(e)));
  return id;
}

std::uint32_t write_xmp_metadata(PdfWriter& writer, std::span<const std::uint8_t> payload) {
  PdfDictEntries e;
  push_entry(e, "Type", PdfObj::name("Metadata"));
  push_entry(e, "Subtype", PdfObj::name("XML"));
  return writer.add_stream(std::move(e), payload, false);
}

std::optional<std::string> validated_page_mode(std::string_view name) {
  return metadata_values::in_list(name, metadata_values::kPageModes);
}

std::optional<std::string> validated_page_layout(std::string_view name) {
  return metadata_values::in_list(name, metadata_values::kPageLayouts);
}

void push_validated_name(PdfDictEntries& entries, std::string_view key, const std::optional<std::string>& value,
                         std::span<const std::string_view> allowed) {
  // An absent value and an unlisted one end the same way: no entry and no report to the caller.
  if (!value || !metadata_values::in_list(*value, allowed)) return;
  push_entry(entries, key, PdfObj::name(*value));
}

void push_bool(PdfDictEntries& entries, std::string_view key, std::optional<bool> value) {
  // A value of false is still written; only an unset one leaves the key out.
  if (value) push_entry(entries, key, PdfObj::boolean(*value));
}

std::string pdf_date_utc(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  const std::int64_t days = seconds / 86400;
  const std::int64_t rest = seconds % 86400;
  // Civil date from a day count (era-based, exact for every day).
  const std::int64_t z = days + 719468;
  const std::int64_t era = z / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes the leap days out of the day within the 400-year era before dividing, which gives a year
  // from 0 to 399.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0. For 1970-01-01 the day of the year is 306, so mp is 1532 / 153 =
  // 10, which is January; day comes out as 1, and the year gains 1 because January belongs to the
  // March year before.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char buf[64];
  std::snprintf(buf, sizeof buf, "D:%04lld%02lld%02lld%02lld%02lld%02lldZ", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  return buf;
}

}  // namespace vorn_pdf_writer::metadata
