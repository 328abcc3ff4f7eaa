// Font resolution: a font dictionary by its /Subtype (composite fonts are
// in type0_fonts.cpp), simple fonts from their widths, encoding and
// program, Type 3 fonts from their glyph procedures, and the font of last
// resort.
#include "pdf_reader/content/font_resolve.h"

#include <algorithm>

#include "fonts/font_probe.h"
#include "fonts/truetype.h"
#include "pdf_reader/content/encoding.h"
#include "pdf_reader/content/glyphs.h"
#include "pdf_reader/content/installed_fonts.h"
#include "pdf_reader/content/simple_fonts.h"
#include "pdf_reader/content/substitute.h"
#include "pdf_reader/content/to_unicode.h"
#include "pdf_reader/resolver.h"

namespace vorn_pdf_reader::font {

namespace {

namespace tt = vorn_fonts::truetype;

namespace font_resolution {

// Simple-font widths: text-space units (divided by 1000) unless `raw`.
struct Widths {
  SimpleWidths widths{};
  // Tells an array of zeros from no array at all; an empty array counts as present.
  bool present = false;
  // Both bounds are kept as the file gives them, unclamped, so they may lie outside 0..255.
  std::int64_t first_char = 0;
  std::int64_t last_char = 255;
};

// Never fails: a missing, unresolvable or non-array /Widths gives all zeros with present false,
// though the two bounds are still read.
Widths read_widths(const Resolver& r, const PdfDict& font, bool raw) {
  Widths w;
  w.first_char = font.get_int("FirstChar").value_or(0);
  w.last_char = font.get_int("LastChar").value_or(255);
  const PdfObj* entry = font.get("Widths");
  if (!entry) return w;
  // Declared out here because arr points into it when the array is reached through a reference; it
  // must live as long as the loop below.
  PdfObj resolved;
  const PdfArray* arr = entry->as_array();
  if (!arr) {
    auto d = r.deref(*entry);
    if (!d || !d->as_array()) return w;
    resolved = std::move(*d);
    arr = resolved.as_array();
  }
  w.present = true;
  for (std::size_t i = 0; i < arr->size(); ++i) {
    // A negative first code wraps to a huge unsigned value and is skipped until the sum comes back
    // to 0: with FirstChar -2, entries 0 and 1 are dropped and entry 2 is the width of code 0.
    // That is why the loop continues here and does not stop.
    const std::uint64_t code = static_cast<std::uint64_t>(w.first_char) + i;
    if (code >= 256) continue;
    std::optional<double> v = (*arr)[i].as_number();
    if (!v) {
      auto d = r.deref((*arr)[i]);
      if (d) v = d->as_number();
    }
    // An entry that is no number, even once resolved, counts as 0. An entry of 500 is stored as
    // 0.5, or as 500 when raw.
    w.widths[code] = raw ? v.value_or(0.0) : v.value_or(0.0) / 1000.0;
  }
  return w;
}

}  // namespace font_resolution
}  // namespace

PdfResult<PdfFont> resolve_type3(const Resolver& r, const PdfDict& font) {
  Type3PdfFont t3;
  t3.widths = font_resolution::read_widths(r, font, true).widths;
  if (const auto fm = font.get_array("FontMatrix")) {
    std::vector<double> nums;
    for (const PdfObj& o : *fm)
      if (const auto v = o.as_number()) nums.push_back(*v);
    // Entries that are not numbers were left out above, so the first six numbers count; with fewer
    // than six the default matrix stays whole.
    if (nums.size() >= 6) std::copy_n(nums.begin(), 6, t3.font_matrix.begin());
  }
  auto enc = encoding::resolve_encoding(font, r);
  if (!enc) return std::unexpected(std::move(enc.error()));
  const PdfObj* cp = font.get("CharProcs");
  if (!cp) return fail("Type3 font missing CharProcs");
  auto procs = r.deref(*cp);
  if (!procs) return std::unexpected(std::move(procs.error()));
  const PdfDict* pd = procs->as_dict();
  if (!pd) return fail("Type3 CharProcs is not a dict");
  if (const PdfObj* res = font.get("Resources")) {
    auto rd = r.deref(*res);
    if (!rd) return std::unexpected(std::move(rd.error()));
    if (const PdfDict* d = rd->as_dict()) t3.resources = *d;
  }
  // Each code goes through its encoding name to a procedure. A code without a name, a procedure or
  // readable stream data just gets no entry and does not fail the font; two codes with one name
  // each hold their own copy of the bytes.
  for (int code = 0; code < 256; ++code) {
    const auto& name = enc->names[code];
    if (!name) continue;
    const PdfObj* proc = pd->get(*name);
    if (!proc) continue;
    if (auto bytes = r.stream_data_from_obj(*proc))
      t3.char_procs.emplace(static_cast<std::uint8_t>(code), std::move(*bytes));
  }
  return PdfFont{std::move(t3)};
}

// Tries sources in a fixed order: the embedded program, a substitute, for TrueType an installed
// font of the same name, and last the plain resolver for the subtype. A font without /Subtype is
// taken as Type1. Errors in the dictionary, encoding or descriptor end the call, while a program
// that fails to load only moves it on.
PdfResult<PdfFont> resolve_font(const PdfObj& font_obj, const Resolver& r, const ResourceLoader* loader) {
  auto resolved = r.deref(font_obj);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  const PdfDict* fp = resolved->dict_or_stream_dict();
  if (!fp) return fail("Font is not a dict");
  const PdfDict& font = *fp;
  const std::string subtype(font.get_name("Subtype").value_or("Type1"));
  if (subtype == "Type0") return resolve_type0(r, font);
  if (subtype == "Type3") return resolve_type3(r, font);

  const font_resolution::Widths w = font_resolution::read_widths(r, font, false);
  SimpleWidths widths = w.widths;
  auto enc = encoding::resolve_encoding(font, r);
  if (!enc) return std::unexpected(std::move(enc.error()));
  auto descriptor = get_font_descriptor(font, r);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  // Fills only codes outside FirstChar..LastChar, and only when the font has widths of its own.
  // With 32, 126 and a MissingWidth of 250, codes 0..31 and 127..255 become 0.25. A short array
  // without LastChar gets nothing filled, as the bound is then 255.
  if (w.present && *descriptor) {
    const double missing = (*descriptor)->get_f64("MissingWidth").value_or(0.0) / 1000.0;
    if (missing != 0)
      for (std::int64_t c = 0; c < 256; ++c)
        if (c < w.first_char || c > w.last_char) widths[c] = missing;
  }
  const SubstituteStyle style = SubstituteStyle::of_descriptor(*descriptor ? &**descriptor : nullptr);
  const std::string base(font.get_name("BaseFont").value_or(""));
  // Captures by reference, so it must run after MissingWidth has been filled in above.
  auto substitute = [&] {
    return substitute_font(base, enc->names, widths, w.present, loader, style, w.first_char, w.last_char);
  };
  if (*descriptor) {
    // The key present picks the parser, whatever /Subtype says: a Type1 font with FontFile2 is
    // read as TrueType. With several keys, this order decides.
    for (const char* key : {"FontFile3", "FontFile2", "FontFile"}) {
      if (!(*descriptor)->get(key)) continue;
      PdfResult<PdfFont> attempt = std::string_view(key) == "FontFile3"
                                       ? resolve_cff(r, *descriptor, enc->names, widths, enc->has_encoding,
                                                     w.present, enc->differences, enc->builtin_base)
                                   : std::string_view(key) == "FontFile2"
                                       ? resolve_truetype(r, *descriptor, enc->names, widths, font)
                                       : resolve_type1(r, *descriptor, enc->names, widths, enc->has_encoding,
                                                       w.present, enc->differences, enc->builtin_base);
      if (attempt) return attempt;
      // A substitute is preferred to the next key's program. Only when there is none does the loop
      // go on, and the error of the failed attempt is dropped.
      if (auto s = substitute()) return std::move(*s);
    }
  }
  if (auto s = substitute()) return std::move(*s);
  if (subtype == "TrueType") {
    // The name is looked up as the file gives it, subset tag included. The span below only views
    // the installed font's bytes, which is why they are copied into font_data before returning.
    if (auto installed = cached_system_truetype_font(base)) {
      const std::span<const std::uint8_t> bytes = (*installed)->bytes();
      TrueTypePdfFont f;
      f.units_per_em = tt::get_units_per_em(bytes);
      // Zero units per em is replaced by 1000, the field's own default.
      if (f.units_per_em == 0) f.units_per_em = 1000;
      auto cmap = tt::parse_cmap_with_info(bytes);
      f.cmap = std::move(cmap.map);
      f.has_unicode_cmap = cmap.is_unicode;
      if (const auto post = vorn_fonts::system_fonts::parse_post_table(bytes))
        for (const auto& [gid, name] : *post) f.glyph_name_to_gid.insert_or_assign(name, gid);
      if (const PdfObj* tu = font.get("ToUnicode"))
        if (auto tb = r.stream_data_from_obj(*tu)) f.to_unicode = parse_to_unicode(*tb);
      f.gid_names_hex = detect_gid_hex(enc->names);
      f.font_data.assign(bytes.begin(), bytes.end());
      f.encoding = enc->names;
      f.widths = widths;
      return PdfFont{std::move(f)};
    }
    return resolve_truetype(r, *descriptor, enc->names, widths, font);
  }
  // Nothing else is left to try, so the outcome here, font or error, is what the caller gets.
  return resolve_type1(r, *descriptor, enc->names, widths, enc->has_encoding, w.present, enc->differences,
                       enc->builtin_base);
}

// Gives none when substitution finds nothing. The zero widths are passed with present false, so
// they are not taken for widths of the input.
std::optional<PdfFont> fallback_font(const ResourceLoader* loader) {
  SimpleEncoding names;
  const encoding::EncodingTable& win_ansi = *encoding::encoding_table_by_name("WinAnsiEncoding");
  for (std::size_t i = 0; i < 256; ++i) names[i] = std::string(win_ansi[i]);
  return substitute_font("Helvetica", names, SimpleWidths{}, false, loader, {}, 0, 255);
}

}  // namespace vorn_pdf_reader::font
