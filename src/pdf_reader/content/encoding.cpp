/*
 * Works out a glyph name for each byte code of a font, starting from a whole table and then
 * changing single codes. BaseFont picks the first table, a recognised encoding name may replace
 * it, and Differences are written last because filling from a table overwrites all 256 slots.
 * Symbol and ZapfDingbats keep their own table whatever encoding is named.
 */
#include "pdf_reader/content/encoding.h"

#include "common/text.h"
#include "fonts/encodings.h"
#include "pdf_reader/content/font.h"
#include "pdf_reader/objects.h"
#include "pdf_reader/resolver.h"

namespace vorn_pdf_reader::encoding {

namespace {

namespace fe = vorn_fonts::encoding;

namespace encoding_tables {

// Codes the table maps to .notdef are left without a name, so a reader can tell them from named
// glyphs.
void fill(ResolvedEncoding& out, const EncodingTable& table) {
  for (std::size_t c = 0; c < 256; ++c) {
    if (table[c] == ".notdef") {
      out.names[c].reset();
    } else {
      out.names[c] = std::string(table[c]);
    }
  }
}

}  // namespace encoding_tables
}  // namespace

// The match is exact and case-sensitive; on null the callers keep the table they already have.
const EncodingTable* encoding_table_by_name(std::string_view name) {
  if (name == "StandardEncoding") return &fe::STANDARD_ENCODING;
  if (name == "MacRomanEncoding") return &fe::MACROMAN_ENCODING;
  if (name == "WinAnsiEncoding") return &fe::WINANSI_ENCODING;
  return nullptr;
}

PdfResult<ResolvedEncoding> resolve_encoding(const PdfDict& font, const Resolver& resolver) {
  ResolvedEncoding out;
  const EncodingTable* base = &fe::STANDARD_ENCODING;
  bool symbol = false;
  if (auto bf = font.get_name("BaseFont")) {
    const std::string_view n = vorn_pdf_reader::font::strip_subset_tag(*bf);
    if (n == "Symbol") {
      base = &fe::SYMBOL_ENCODING;
      symbol = true;
    } else if (n == "ZapfDingbats") {
      base = &fe::ZAPFDINGBATS_ENCODING;
      symbol = true;
    }
  }
  const PdfObj* entry = font.get("Encoding");
  if (!entry) {
    encoding_tables::fill(out, *base);
    out.has_encoding = symbol;
    return out;
  }
  auto enc = resolver.deref(*entry);
  if (!enc) return std::unexpected(enc.error());

  if (const Bytes* name = enc->as_name()) {
    bool known = symbol;
    if (!symbol) {
      if (const EncodingTable* t = encoding_table_by_name(name->view())) {
        base = t;
        known = true;
      }
    }
    // An unrecognised name still yields the StandardEncoding names, but has_encoding stays false.
    encoding_tables::fill(out, *base);
    out.has_encoding = known;
    return out;
  }

  if (const PdfDict* dict = enc->as_dict()) {
    bool known = symbol;
    if (!symbol) {
      if (auto be = dict->get_name("BaseEncoding")) {
        if (const EncodingTable* t = encoding_table_by_name(*be)) {
          base = t;
          known = true;
        }
      }
    }
    encoding_tables::fill(out, *base);
    if (const PdfObj* diffs_entry = dict->get("Differences")) {
      auto diffs = resolver.deref(*diffs_entry);
      if (!diffs) return std::unexpected(diffs.error());
      if (const PdfArray* items = diffs->as_array()) {
        std::int64_t code = 0;
        for (const PdfObj& raw : *items) {
          auto resolved = resolver.deref(raw);
          // An element that cannot be resolved stays a reference, neither number nor name, and is
          // skipped without failing the font.
          const PdfObj& item = resolved ? *resolved : raw;
          if (auto i = item.as_int()) {
            code = *i;
          } else if (const Bytes* glyph = item.as_name()) {
            // Checked before the narrowing cast and the indexing. With [255 /a /b], /a takes 255,
            // code becomes 256 and /b is dropped, as is each name until another number sets a
            // valid code.
            if (code < 0 || code > 255) continue;
            std::string text = vorn_common::lossy_utf8(glyph->view());
            if (!known) out.differences.emplace_back(std::uint8_t(code), text);
            out.names[std::size_t(code)] = std::move(text);
            ++code;
          }
        }
      }
    }
    out.has_encoding = true;
    out.builtin_base = !known;
    return out;
  }

  // An Encoding that is neither name nor dictionary is treated as if it were absent.
  encoding_tables::fill(out, *base);
  out.has_encoding = symbol;
  return out;
}

}  // namespace vorn_pdf_reader::encoding
