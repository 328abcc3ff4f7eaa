/*
 * Builds the ToUnicode maps of fonts, judges whether a font's program can be embedded, and writes
 * a plain font dictionary that refers to a font by name. Glyph names from a font's Encoding array
 * are turned into Unicode values, gathered in a map from code to value, and printed as CMap text
 * for a stream. A nullopt from build_tounicode_for_fallback can go straight into
 * build_font_reference, which then makes a map of its own from the printable ASCII codes. The
 * functions keep no state: they read the Context, and their results go to the caller or the
 * PdfWriter.
 */
#include "pdf/font_refs.h"

#include <cstdio>

#include "common/text.h"
#include "core/context.h"
#include "fonts/glyph_names.h"
#include "pdf/font_tracker.h"
#include "pdf/pdf_writer.h"

namespace vorn_pdf {

namespace {

using vorn_core::Context;
using vorn_core::EntityId;
using vorn_core::ObjType;
using vorn_core::PsObject;
using vorn_core::WellKnown;

void fr_append(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

// Pads with zeros on the left to the given width, so 0x41 with 4 digits gives "0041".
std::string fr_hex(std::uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", digits, v);
  return buf;
}

// The glyph name an array encoding gives a code, if it names one.
std::optional<std::string_view> fr_glyph_name(const Context& ctx, const font_embedder::EncodingRef& encoding,
                                              std::uint16_t code) {
  // Offset and length select the encoding's part of the array, so the code counts from the start
  // of that part and not of the whole array.
  const std::span<const PsObject> items = ctx.arrays.get(EntityId{encoding.entity}, encoding.offset, encoding.length);
  // The size test must come first, as a code past the end has no item to look at.
  if (code >= items.size() || !items[code].is(ObjType::Name)) return std::nullopt;
  return ctx.names.bytes(items[code].as_name());
}

// The CMap text of both code widths; `trailing_lf` ends the last line too.
Bytes fr_cmap(const font_embedder::UnicodeMap& map, std::string_view font_name, bool two_byte, bool trailing_lf) {
  std::vector<std::string> lines = {"/CIDInit /ProcSet findresource begin", "12 dict begin", "begincmap",
                                    "/CIDSystemInfo <<", "  /Registry (Adobe)", "  /Ordering (UCS)",
                                    "  /Supplement 0", ">> def"};
  // The font name is raw bytes, while the CMap is put together as text.
  const std::string name = vorn_common::lossy_utf8(font_name);
  lines.push_back("/CMapName /" + name + "-UCS def");
  lines.push_back("/CMapType 2 def");
  lines.push_back("1 begincodespacerange");
  // The width of the code space must match the hex digits of the source codes below: two digits
  // for one byte, four for two.
  lines.push_back(two_byte ? "<0000> <FFFF>" : "<00> <FF>");
  lines.push_back("endcodespacerange");
  std::size_t left = map.size();
  auto it = map.begin();
  while (left > 0) {
    // A bfchar block may hold at most 100 entries, so a map of 250 codes goes out as blocks of
    // 100, 100 and 50. An empty map gives no block.
    const std::size_t n = std::min<std::size_t>(left, 100);
    lines.push_back(std::to_string(n) + " beginbfchar");
    for (std::size_t i = 0; i < n; ++i, ++it)
      lines.push_back("<" + fr_hex(it->first, two_byte ? 4 : 2) + "> <" + fr_hex(it->second, 4) + ">");
    lines.push_back("endbfchar");
    left -= n;
  }
  // The two "end" lines close the two "begin" lines at the top, first the CMap's own dictionary
  // and then CIDInit.
  for (const char* l : {"endcmap", "CMapName currentdict /CMap defineresource pop", "end", "end"}) lines.push_back(l);
  Bytes out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    fr_append(out, lines[i]);
  }
  if (trailing_lf) out.push_back('\n');
  return out;
}

// A key that the name table does not know cannot be in a dictionary, so the lookup stops there
// without adding the name.
std::optional<PsObject> fr_entry(const Context& ctx, std::uint32_t dict, std::string_view key) {
  const auto name = ctx.names.find(key);
  if (!name) return std::nullopt;
  return ctx.dicts.get(EntityId{dict}, *name);
}

}  // namespace

namespace font_embedder {

UnicodeMap build_tounicode_map(const Context& ctx, const EncodingRef& encoding, const std::set<std::uint16_t>& codes) {
  return build_tounicode_map_multi(ctx, {encoding}, codes);
}

// Earlier encodings win: a code already mapped is skipped. A code that one encoding leaves without
// a usable name stays open, and the next encoding may still supply it.
UnicodeMap build_tounicode_map_multi(const Context& ctx, const EncodingList& encodings,
                                     const std::set<std::uint16_t>& codes) {
  UnicodeMap map;
  for (const EncodingRef& encoding : encodings) {
    if (!encoding.is_array) continue;
    for (const std::uint16_t code : codes) {
      // Codes from 256 up do not fit the one-byte codes of a simple font.
      if (code >= 256 || map.contains(code)) continue;
      const auto name = fr_glyph_name(ctx, encoding, code);
      if (!name || !vorn_common::is_valid_utf8(*name) || *name == ".notdef") continue;
      if (const auto u = vorn_fonts::agl::glyph_name_to_unicode(*name)) map[code] = *u;
    }
  }
  return map;
}

Bytes generate_tounicode_cmap(const UnicodeMap& map, std::string_view font_name) {
  return fr_cmap(map, font_name, false, false);
}

Bytes generate_cid_tounicode_cmap(const UnicodeMap& map, std::string_view font_name) {
  return fr_cmap(map, font_name, true, false);
}

// Collects the Encoding of every font entity in the usage, in the order of its entities, which
// decides who wins when two name the same code differently. Returns nullopt without writing a
// stream when no code gets a Unicode value.
std::optional<std::uint32_t> build_tounicode_for_fallback(PdfWriter& writer, const FontUsage& usage,
                                                          const Context& ctx) {
  EncodingList list;
  for (const std::uint32_t e : usage.entities) {
    const auto enc = ctx.dicts.get(EntityId{e}, ctx.well_known(WellKnown::Encoding));
    if (enc && enc->is(ObjType::Array))
      list.push_back({true, enc->entity().raw, enc->view_offset(), enc->view_length()});
    else
      list.push_back({});
  }
  const UnicodeMap map = build_tounicode_map_multi(ctx, list, usage.codes);
  if (map.empty()) return std::nullopt;
  return writer.add_stream({}, generate_tounicode_cmap(map, usage.font_name), true);
}

// Looks only for the presence of the entries that carry glyph data, not at their contents. Without
// a Context nothing can be looked up, and every type but 3 counts as embeddable.
bool font_is_embeddable(const Context* ctx, const FontUsage& usage) {
  if (usage.font_type == 3) return false;
  if (!ctx) return true;
  const auto has = [&](std::uint32_t dict, std::string_view key) { return fr_entry(*ctx, dict, key).has_value(); };
  switch (usage.font_type) {
    case 1:
    case 2: return has(usage.entity, "CharStrings") || has(usage.entity, "CFFData") || has(usage.entity, "FontFile");
    case 42: return has(usage.entity, "sfnts");
    case 0: {
      // A composite font has its glyph data in its descendants, and the first one answers for the
      // whole font. The length test keeps the access to element 0 within the array.
      const auto fdep = fr_entry(*ctx, usage.entity, "FDepVector");
      if (!fdep || !fdep->is(ObjType::Array) || fdep->view_length() == 0) return false;
      const PsObject first = ctx->arrays.view(*fdep)[0];
      if (!first.is(ObjType::Dict)) return false;
      const std::uint32_t d = first.entity().raw;
      return has(d, "sfnts") || has(d, "GlyphDirectory");
    }
    default: return false;
  }
}

}  // namespace font_embedder

namespace font_refs {

std::uint32_t build_font_reference(PdfWriter& writer, const FontUsage& usage, std::optional<std::uint32_t> tounicode) {
  if (!tounicode) {
    // With no map given, the printable ASCII codes stand for themselves: code 0x41 becomes "<41>
    // <0041>". Codes outside 0x20 to 0x7E get no entry, and if none is left the font goes without
    // ToUnicode.
    font_embedder::UnicodeMap map;
    for (const std::uint16_t c : usage.codes)
      if (c >= 0x20 && c <= 0x7E) map[c] = c;
    if (!map.empty()) tounicode = writer.add_stream({}, fr_cmap(map, usage.font_name, false, true), true);
  }
  PdfDictEntries d;
  push_entry(d, "Type", PdfObj::name("Font"));
  push_entry(d, "Subtype", PdfObj::name("Type1"));
  push_entry(d, "BaseFont", PdfObj::name_bytes(Bytes(usage.font_name.begin(), usage.font_name.end())));
  // A standard font keeps its built-in encoding; other fonts name theirs here.
  if (!usage.is_standard) push_entry(d, "Encoding", PdfObj::name("WinAnsiEncoding"));
  if (tounicode) push_entry(d, "ToUnicode", PdfObj::ref(*tounicode));
  const std::uint32_t id = writer.alloc_id();
  writer.set_object(id, PdfObj::dict(std::move(d)));
  return id;
}

}  // namespace font_refs
}  // namespace vorn_pdf
