/*
 * Turns a document's Info entries and XMP stream into UTF-8 text, dates and a trapped flag.
 * parse_document_metadata starts at the trailer, sorts the Info entries into fields, then picks a
 * catalog and reads its Metadata stream. Names and strings pass through pdf_string_to_rust to
 * decode_pdf_text_string, which chooses the encoding from the leading bytes; dates go to
 * PdfDate::parse as raw bytes, without that decoding. No state is kept between calls.
 */
#include "pdf_reader/metadata.h"

#include "common/text.h"
#include "pdf_reader/catalog.h"
#include "pdf_reader/resolver.h"

namespace vorn_pdf_reader {

namespace {

// Writes one code point as UTF-8: the lead byte takes the top bits and each later byte six more,
// so U+20AC becomes E2 82 AC. Surrogates are not checked here; the UTF-16 branch replaces unpaired
// ones before calling.
void append_code_point(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// PDFDocEncoding from 0x80 to 0xA0; 0x9F is undefined.
// PDFDocEncoding's codes 18 to 1F: breve, caron, circumflex, dot accent,
// double acute, ogonek, ring and small tilde.
constexpr char16_t kPdfDocAccents[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};

// Indexed by the byte less 0x80, so the last entry, for 0xA0, is the euro sign, and 0x9F lands on
// U+FFFD.
constexpr char16_t kPdfDocHigh[33] = {
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A, 0x2212,
    0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141,
    0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0xFFFD, 0x20AC,
};

// Whether the bytes are valid UTF-8 and an optional sign (when `sign`)
// followed by digits only; their value.
std::optional<std::int64_t> date_number(std::span<const std::uint8_t> b, bool sign) {
  if (b.empty() || !vorn_common::is_valid_utf8(b)) return std::nullopt;
  std::size_t i = 0;
  bool negative = false;
  // A plus is taken whatever `sign` says, so a month written "+5" reads as 5; `sign` only admits
  // the minus.
  if (b[0] == '+' || (sign && b[0] == '-')) {
    negative = b[0] == '-';
    i = 1;
  }
  if (i == b.size()) return std::nullopt;
  std::int64_t v = 0;
  for (; i < b.size(); ++i) {
    if (b[i] < '0' || b[i] > '9') return std::nullopt;
    // Cannot overflow, as the callers pass two or four bytes.
    v = v * 10 + (b[i] - '0');
  }
  return negative ? -v : v;
}

// A two-byte field at `at` when the text holds at least `need` bytes, in
// [lo, hi], else `fallback`.
std::uint8_t date_field(std::span<const std::uint8_t> t, std::size_t at, std::int64_t lo, std::int64_t hi,
                        std::uint8_t fallback) {
  if (t.size() < at + 2) return fallback;
  const auto v = date_number(t.subspan(at, 2), false);
  // Only this field falls back: month "13" becomes 1 and the day after it is still read.
  if (!v || *v < lo || *v > hi) return fallback;
  return std::uint8_t(*v);
}

std::optional<std::string> text_of(const PdfObj& v) { return metadata::pdf_string_to_rust(v); }

}  // namespace

std::string_view trapped_flag_name(TrappedFlag f) noexcept {
  switch (f) {
    case TrappedFlag::True: return "True";
    case TrappedFlag::False: return "False";
    case TrappedFlag::Unknown: return "Unknown";
  }
  // Reached only by a value outside the enumerators.
  return "Unknown";
}

std::optional<PdfDate> PdfDate::parse(std::span<const std::uint8_t> text) {
  if (text.size() >= 2 && text[0] == 'D' && text[1] == ':') text = text.subspan(2);
  if (text.size() < 4) return std::nullopt;
  // The year is the one required part; without it there is no date at all.
  const auto year = date_number(text.first(4), true);
  if (!year) return std::nullopt;
  PdfDate d;
  d.year = std::int32_t(*year);
  // The fields sit at fixed offsets once the prefix is gone. The day is not checked against the
  // month, and second 60 leaves room for a leap second.
  d.month = date_field(text, 4, 1, 12, 1);
  d.day = date_field(text, 6, 1, 31, 1);
  d.hour = date_field(text, 8, 0, 23, 0);
  d.minute = date_field(text, 10, 0, 59, 0);
  d.second = date_field(text, 12, 0, 60, 0);
  const std::size_t n = text.size();
  // 17 bytes are the 14 of the date and time, the sign and two hour digits.
  if (n > 14 && (text[14] == '+' || text[14] == '-') && n >= 17) {
    const auto hours = date_number(text.subspan(15, 2), true);
    if (!hours) return d;
    std::int64_t minutes = 0;
    std::optional<std::span<const std::uint8_t>> mins;
    // Length 19 is the form without an apostrophe, +0130. From 20 on, byte 17 tells +01'30 from
    // +0130 with more text behind it. Lengths 17 and 18 give hours only.
    if (n == 19) {
      mins = text.subspan(17, 2);
    } else if (n >= 20) {
      mins = text[17] == '\'' ? text.subspan(18, 2) : text.subspan(17, 2);
    }
    if (mins) {
      if (!vorn_common::is_valid_utf8(*mins)) return d;
      // Minutes that are no number count as 0 and keep the hours, whereas invalid UTF-8 above
      // drops the whole offset.
      minutes = date_number(*mins, true).value_or(0);
    }
    // The sign applies to the sum, so -05'30 gives -(5 * 60 + 30) = -330. Two characters per part
    // keep it within 99 * 60 + 99 = 6039, which fits 16 bits.
    std::int64_t offset = *hours * 60 + minutes;
    if (text[14] == '-') offset = -offset;
    d.tz_offset_minutes = std::int16_t(offset);
  }
  return d;
}

namespace metadata {

std::string decode_pdf_text_string(std::span<const std::uint8_t> b) {
  std::string out;
  // A byte-order mark says UTF-16 in either byte order; writers that are
  // not PDF-aware put the little-endian one.
  const bool big_endian = b.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF;
  const bool little_endian = b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE;
  if (big_endian || little_endian) {
    // Rounds down, so an odd last byte is dropped.
    const std::size_t units = (b.size() - 2) / 2;
    auto unit = [&](std::size_t k) {
      const std::uint8_t first = b[2 + 2 * k];
      const std::uint8_t second = b[3 + 2 * k];
      return big_endian ? char16_t(first << 8 | second) : char16_t(second << 8 | first);
    };
    for (std::size_t k = 0; k < units; ++k) {
      const char16_t u = unit(k);
      if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units && unit(k + 1) >= 0xDC00 && unit(k + 1) <= 0xDFFF) {
        // Each surrogate carries ten bits above 0x10000: D83D DE00 gives 0x10000 + (0x3D << 10) +
        // 0x200 = 0x1F600. The extra step skips the low half.
        append_code_point(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (unit(k + 1) - 0xDC00));
        ++k;
      } else if (u >= 0xD800 && u <= 0xDFFF) {
        append_code_point(out, 0xFFFD);
      } else {
        append_code_point(out, u);
      }
    }
    return out;
  }
  if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return vorn_common::lossy_utf8(b.subspan(3));
  out.reserve(b.size());
  for (const std::uint8_t c : b) {
    if (c >= 0x18 && c <= 0x1F) {
      append_code_point(out, kPdfDocAccents[c - 0x18]);
    } else if (c < 0x80) {
      out += char(c);
    } else if (c <= 0xA0) {
      append_code_point(out, kPdfDocHigh[c - 0x80]);
    } else {
      // Above 0xA0 the byte value is used directly as the code point.
      append_code_point(out, c);
    }
  }
  return out;
}

std::optional<std::string> pdf_string_to_rust(const PdfObj& obj) {
  if (const Bytes* n = obj.as_name()) return decode_pdf_text_string(n->span());
  if (const Bytes* s = obj.as_string()) return decode_pdf_text_string(s->span());
  return std::nullopt;
}

std::optional<std::string> pdf_string_to_rust_pub(const PdfObj& obj) { return pdf_string_to_rust(obj); }

std::optional<std::string> dict_text(const PdfDict& d, std::string_view key) {
  const PdfObj* v = d.get(key);
  return v ? pdf_string_to_rust(*v) : std::nullopt;
}

DocumentMetadata parse_document_metadata(const Resolver& resolver) {
  DocumentMetadata m;
  const PdfDict& trailer = resolver.xref().trailer;
  if (const PdfObj* info_entry = trailer.get("Info")) {
    auto info = resolver.deref(*info_entry);
    const PdfDict* d = info ? info->dict_or_stream_dict() : nullptr;
    if (d) {
      for (const PdfDictEntry& e : d->entries) {
        const std::string_view key = e.key.view();
        std::optional<std::string>* field = key == "Title"      ? &m.title
                                            : key == "Author"   ? &m.author
                                            : key == "Subject"  ? &m.subject
                                            : key == "Keywords" ? &m.keywords
                                            : key == "Creator"  ? &m.creator
                                            : key == "Producer" ? &m.producer
                                                                : nullptr;
        // Assigned even when the value is no text, so the last duplicate decides: a later Title
        // holding a number clears an earlier one.
        if (field) {
          *field = text_of(e.value);
        } else if (key == "CreationDate" || key == "ModDate") {
          // A value that is not a string leaves the date alone, but a string that does not parse
          // clears it.
          if (const Bytes* s = e.value.as_string()) (key == "ModDate" ? m.mod_date : m.creation_date) = PdfDate::parse(s->span());
        } else if (key == "Trapped") {
          const Bytes* n = e.value.as_name();
          // Cleared first, so an unknown name or another kind of value does not leave an earlier
          // duplicate's flag standing.
          m.trapped.reset();
          if (n && *n == "True") m.trapped = TrappedFlag::True;
          if (n && *n == "False") m.trapped = TrappedFlag::False;
          if (n && *n == "Unknown") m.trapped = TrappedFlag::Unknown;
        } else if (auto text = text_of(e.value)) {
          // Keys are made valid UTF-8, so two damaged keys may become the same text; the later
          // entry then wins.
          m.custom.insert_or_assign(vorn_common::lossy_utf8(e.key.span()), std::move(*text));
        }
      }
    }
  }

  std::optional<PdfDict> cat;
  if (const auto root = trailer.get_ref("Root")) {
    auto obj = resolver.resolve(root->num, root->gen);
    // A Root without the right Type still counts if it has Pages or Metadata. The dictionary is
    // copied because `obj` ends with this block.
    if (obj)
      if (const PdfDict* d = obj->dict_or_stream_dict())
        if (d->get_name("Type") == "Catalog" || d->get("Pages") || d->get("Metadata")) cat = *d;
  }
  // Runs when Root is missing, is not a reference, does not resolve or does not look like a
  // catalog.
  if (!cat) cat = catalog::find_catalog(resolver);
  if (cat)
    if (const PdfObj* md = cat->get("Metadata"))
      if (auto data = resolver.stream_data_from_obj(*md)) m.xmp = vorn_common::lossy_utf8(*data);
  return m;
}

}  // namespace metadata
}  // namespace vorn_pdf_reader
