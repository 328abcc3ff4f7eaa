#include "pdf_writer/font_refs.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "common/numeric.h"
#include "common/text.h"
#include "fonts/cid_unicode.h"
#include "fonts/glyph_names.h"
#include "graphics/captured_font.h"
#include "pdf_writer/cff_pieces.h"
#include "pdf_writer/cid_cff_fonts.h"
#include "pdf_writer/font_embedder.h"
#include "pdf_writer/font_tracker.h"
#include "pdf_writer/pdf_writer.h"
#include "pdf_writer/procedure_fonts.h"
#include "pdf_writer/truetype_embed.h"

namespace vorn_pdf_writer {

namespace {

using font_embedder::FrozenDict;
using font_embedder::FrozenValue;
using Kind = FrozenValue::Kind;

namespace font_references {

void append(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

std::string hex(std::uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", digits, v);
  return buf;
}

// The glyph name an array encoding gives a code, if it names one.
std::optional<std::string_view> glyph_name(const font_embedder::EncodingRef& encoding, std::uint16_t code) {
  if (!encoding.items || code >= encoding.items->size()) return std::nullopt;
  const FrozenValue& v = (*encoding.items)[code];
  if (!v.is(Kind::Name)) return std::nullopt;
  return v.text();
}

// Characters as the hexadecimal digits of their UTF-16 units; a Latin
// ligature (a glyph named fi, uniFB01, a code the input mapped to U+FB01)
// as the letters it stands for, by which its text is found and copied.
std::string utf16(std::u32string_view text) {
  std::string out;
  for (const char32_t c : text) {
    if (const auto letters = vorn_fonts::agl::ligature_letters(c)) {
      out += utf16(*letters);
      continue;
    }
    if (c <= 0xFFFF || c > 0x10FFFF) {
      out += hex(c & 0xFFFF, 4);
      continue;
    }
    const std::uint32_t v = c - 0x10000;
    out += hex(0xD800 + (v >> 10), 4) + hex(0xDC00 + (v & 0x3FF), 4);
  }
  return out;
}

// The CMap text of both code widths; `trailing_lf` ends the last line too.
Bytes cmap(const font_embedder::UnicodeMap& map, std::string_view font_name, bool two_byte, bool trailing_lf) {
  std::vector<std::string> lines = {"/CIDInit /ProcSet findresource begin", "12 dict begin", "begincmap",
                                    "/CIDSystemInfo <<", "  /Registry (Adobe)", "  /Ordering (UCS)",
                                    "  /Supplement 0", ">> def"};
  const std::string name = vorn_common::lossy_utf8(font_name);
  lines.push_back("/CMapName /" + name + "-UCS def");
  lines.push_back("/CMapType 2 def");
  lines.push_back("1 begincodespacerange");
  lines.push_back(two_byte ? "<0000> <FFFF>" : "<00> <FF>");
  lines.push_back("endcodespacerange");
  std::size_t left = map.size();
  auto it = map.begin();
  while (left > 0) {
    const std::size_t n = std::min<std::size_t>(left, 100);
    lines.push_back(std::to_string(n) + " beginbfchar");
    for (std::size_t i = 0; i < n; ++i, ++it)
      lines.push_back("<" + hex(it->first, two_byte ? 4 : 2) + "> <" + utf16(it->second) + ">");
    lines.push_back("endbfchar");
    left -= n;
  }
  for (const char* l : {"endcmap", "CMapName currentdict /CMap defineresource pop", "end", "end"}) lines.push_back(l);
  Bytes out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    append(out, lines[i]);
  }
  if (trailing_lf) out.push_back('\n');
  return out;
}

const FrozenValue* entry(const FrozenDict* dict, std::string_view key) { return font_embedder::font_entry(dict, key); }

// The characters a font read from a PDF file gives a code (`_Unicodes`):
// one integer, or an array of them; empty when one of them is no
// character.
std::u32string given_characters(const FrozenValue& v) {
  const auto character = [](const FrozenValue& c) -> std::optional<char32_t> {
    if (!c.is(Kind::Integer) || c.integer <= 0 || c.integer > 0x10FFFF) return std::nullopt;
    return static_cast<char32_t>(c.integer);
  };
  if (v.is(Kind::Integer)) {
    const auto c = character(v);
    return c ? std::u32string(1, *c) : std::u32string();
  }
  std::u32string text;
  if (!v.is(Kind::Array) || !v.array) return text;
  for (const FrozenValue& item : *v.array) {
    const auto c = character(item);
    if (!c) return {};
    text.push_back(*c);
  }
  return text;
}

// A font name without the tag of a subset (six capital letters and '+').
std::string_view untagged(std::string_view name) {
  if (name.size() < 8 || name[6] != '+') return name;
  for (std::size_t i = 0; i < 6; ++i)
    if (name[i] < 'A' || name[i] > 'Z') return name;
  return name.substr(7);
}

// A composite font without its program: its codes are the CIDs the
// interpreter decoded, so it is written as Identity-H over a CIDFont that
// names the collection. Shown CIDs whose characters the writer cannot
// know read as U+FFFD, unless readers map the collection themselves: a
// reader left without a map would take the CIDs for character codes.
//
// A font read from a PDF file that only named it brings the kind of its
// CIDFont, its widths and the characters of its CIDs, which are written
// with it.
std::uint32_t type0_reference(PdfWriter& writer, const FontUsage& usage) {
  const FrozenDict* cidfont = font_embedder::get_cidfont_descendant(usage.font());
  const font_embedder::CidCollection coll = font_embedder::cid_collection(cidfont);
  const FrozenValue* kind = cidfont ? cidfont->get("CIDFontType", Kind::Integer) : nullptr;
  const bool truetype = kind ? kind->integer == 2 : cidfont && entry(cidfont, "sfnts") != nullptr;
  const std::array<double, 4> bbox =
      cidfont ? font_embedder::get_font_bbox(cidfont) : std::array<double, 4>{0, 0, 1000, 1000};
  const Bytes name(usage.font_name.begin(), usage.font_name.end());
  const std::uint32_t desc = font_embedder::build_font_descriptor(writer, usage.font_name, bbox, {}, {}, usage.font());
  PdfDictEntries cd;
  push_entry(cd, "Type", PdfObj::name("Font"));
  push_entry(cd, "Subtype", PdfObj::name(truetype ? "CIDFontType2" : "CIDFontType0"));
  push_entry(cd, "BaseFont", PdfObj::name_bytes(name));
  push_entry(cd, "CIDSystemInfo", coll.system_info());
  push_entry(cd, "FontDescriptor", PdfObj::ref(desc));
  if (font_embedder::has_given_widths(usage.font())) {
    font_embedder::CidWidths widths;
    for (const std::uint16_t c : usage.codes)
      if (const auto w = font_embedder::given_width(usage.font(), c)) widths.emplace_back(c, *w);
    if (const FrozenValue* dw = usage.font()->get("_DefaultWidth"); dw && dw->is_number())
      push_entry(cd, "DW", font_embedder::width_number(dw->number()));
    if (!widths.empty()) push_entry(cd, "W", font_embedder::build_w_array(std::move(widths)));
  }
  const std::uint32_t cid_id = writer.alloc_id();
  writer.set_object(cid_id, PdfObj::dict(std::move(cd)));
  const std::optional<std::uint32_t> tounicode = font_embedder::cid_tounicode(writer, usage, coll, {});
  return font_embedder::type0_font_object(writer, font_embedder::font_object_number(writer, usage), name, cid_id,
                                         tounicode);
}

// A simple font read from a PDF file that only named it: its codes are
// the input's, named in an Encoding by the glyphs the input's encoding
// gave them (or under the input's own name of an encoding every reader
// holds), with the input's widths and, for a name not among the
// standard fonts, a descriptor whose flags and box tell a reader what to
// stand in for it.
std::uint32_t given_reference(PdfWriter& writer, const FontUsage& usage, std::optional<std::uint32_t> tounicode) {
  const FrozenDict* font = usage.font();
  const font_embedder::EncodingRef encoding = font_embedder::font_encoding(font);
  if (!tounicode)
    tounicode = font_embedder::font_tounicode(writer, usage, font_embedder::build_tounicode_map(encoding, usage.codes, usage.font_name),
                                              false);
  const auto [first, last] = font_embedder::code_range(usage);
  font_embedder::Widths widths;
  for (std::uint32_t c = first; c <= last; ++c)
    if (const auto w = font_embedder::given_width(font, static_cast<std::uint16_t>(c)))
      widths[static_cast<std::uint16_t>(c)] = *w;
  std::optional<std::uint32_t> descriptor;
  if (!usage.is_standard)
    descriptor =
        font_embedder::build_font_descriptor(writer, usage.font_name, font_embedder::get_font_bbox(font), {}, {}, font);
  const FrozenValue* encoding_name = font ? font->get("_EncodingName") : nullptr;
  const bool named_encoding = encoding_name && encoding_name->is(Kind::Name) && !encoding_name->text().empty();
  const auto differences =
      named_encoding ? std::nullopt : font_embedder::build_encoding_differences_multi({encoding}, first, last);
  PdfDictEntries d;
  push_entry(d, "Type", PdfObj::name("Font"));
  push_entry(d, "Subtype", PdfObj::name("Type1"));
  push_entry(d, "BaseFont", PdfObj::name_bytes(Bytes(usage.font_name.begin(), usage.font_name.end())));
  if (!widths.empty()) {
    push_entry(d, "FirstChar", PdfObj::integer(first));
    push_entry(d, "LastChar", PdfObj::integer(last));
    push_entry(d, "Widths", font_embedder::widths_array(widths, first, last));
  }
  if (descriptor) push_entry(d, "FontDescriptor", PdfObj::ref(*descriptor));
  if (named_encoding) push_entry(d, "Encoding", PdfObj::name(encoding_name->text()));
  else if (differences) push_entry(d, "Encoding", *differences);
  if (tounicode) push_entry(d, "ToUnicode", PdfObj::ref(*tounicode));
  const std::uint32_t id = font_embedder::font_object_number(writer, usage);
  writer.set_object(id, PdfObj::dict(std::move(d)));
  return id;
}

}  // namespace font_references
}  // namespace

namespace font_embedder {

bool CidCollection::readers_know() const {
  const std::string_view r(reinterpret_cast<const char*>(registry.data()), registry.size());
  const std::string_view o(reinterpret_cast<const char*>(ordering.data()), ordering.size());
  return r == "Adobe" && (o == "GB1" || o == "CNS1" || o == "Japan1" || o == "Korea1");
}

PdfObj CidCollection::system_info() const {
  PdfDictEntries info;
  push_entry(info, "Registry", PdfObj::string_bytes(registry));
  push_entry(info, "Ordering", PdfObj::string_bytes(ordering));
  push_entry(info, "Supplement", PdfObj::integer(supplement));
  return PdfObj::dict(std::move(info));
}

CidCollection cid_collection(const FrozenDict* cidfont) {
  CidCollection c;
  const FrozenDict* info = cidfont ? cidfont->dict("CIDSystemInfo") : nullptr;
  if (!info) return c;
  const auto text = [&](std::string_view key, Bytes& out) {
    const FrozenValue* v = info->get(key, Kind::String);
    if (!v) return;
    const std::string_view b = v->text();
    out.assign(b.begin(), b.end());
  };
  text("Registry", c.registry);
  text("Ordering", c.ordering);
  const FrozenValue* sup = info->get("Supplement", Kind::Integer);
  if (sup) c.supplement = sup->integer;
  return c;
}

std::optional<std::uint32_t> cid_tounicode(PdfWriter& writer, const FontUsage& usage, const CidCollection& collection,
                                           UnicodeMap derived) {
  // The CIDs of a collection the program knows read as the characters
  // its tables give them.
  if (derived.empty() && collection.readers_know()) {
    const std::string_view ordering(reinterpret_cast<const char*>(collection.ordering.data()),
                                    collection.ordering.size());
    for (const std::uint16_t c : usage.codes)
      if (const auto u = vorn_fonts::cid_unicode::cid_to_unicode(ordering, c)) derived[c] = *u;
  }
  std::optional<std::uint32_t> tounicode = font_tounicode(writer, usage, std::move(derived), true);
  if (tounicode || collection.readers_know()) return tounicode;
  UnicodeMap map;
  for (const std::uint16_t c : usage.codes) map[c] = 0xFFFD;
  if (map.empty()) return std::nullopt;
  return writer.add_stream({}, generate_cid_tounicode_cmap(map, usage.font_name), true);
}

UnicodeMap build_tounicode_map(const EncodingRef& encoding, const std::set<std::uint16_t>& codes,
                               std::string_view font_name) {
  return build_tounicode_map_multi({encoding}, codes, font_name);
}

UnicodeMap build_tounicode_map_multi(const EncodingList& encodings, const std::set<std::uint16_t>& codes,
                                     std::string_view font_name) {
  const vorn_fonts::agl::GlyphList list = vorn_fonts::agl::glyph_list_for_font(font_name);
  UnicodeMap map;
  for (const EncodingRef& encoding : encodings) {
    if (!encoding.is_array) continue;
    for (const std::uint16_t code : codes) {
      if (code >= 256 || map.contains(code)) continue;
      const auto name = font_references::glyph_name(encoding, code);
      if (!name || !vorn_common::is_valid_utf8(*name) || *name == ".notdef") continue;
      if (const auto text = vorn_fonts::agl::glyph_name_to_text(*name, list); !text.empty())
        map[code] = std::u32string(text.view());
    }
  }
  return map;
}

Bytes generate_tounicode_cmap(const UnicodeMap& map, std::string_view font_name) {
  return font_references::cmap(map, font_name, false, false);
}

Bytes generate_cid_tounicode_cmap(const UnicodeMap& map, std::string_view font_name) {
  return font_references::cmap(map, font_name, true, false);
}

std::optional<std::uint32_t> build_tounicode_for_fallback(PdfWriter& writer, const FontUsage& usage) {
  // A composite font's codes are CIDs, which no Encoding array names.
  if (usage.font_type == 0) return std::nullopt;
  EncodingList list;
  for (const FrozenDict* font : usage.encoded_fonts()) list.push_back(font_encoding(font));
  const UnicodeMap map = build_tounicode_map_multi(list, usage.codes, usage.font_name);
  if (map.empty()) return std::nullopt;
  return writer.add_stream({}, generate_tounicode_cmap(map, usage.font_name), true);
}

std::optional<PdfObj> build_encoding_differences_multi(const EncodingList& encodings, std::uint16_t first,
                                                       std::uint16_t last) {
  if (first > last) return std::nullopt;
  std::vector<PdfObj> diffs;
  bool in_run = false;
  for (std::uint32_t c = first; c <= last; ++c) {
    std::optional<std::string_view> name;
    for (const EncodingRef& e : encodings) {
      if (!e.is_array) continue;
      const auto n = font_references::glyph_name(e, static_cast<std::uint16_t>(c));
      if (n && *n != ".notdef") {
        name = n;
        break;
      }
    }
    if (!name) {
      in_run = false;
      continue;
    }
    if (!in_run) diffs.push_back(PdfObj::integer(c));
    in_run = true;
    diffs.push_back(PdfObj::name(*name));
  }
  if (diffs.empty()) return std::nullopt;
  PdfDictEntries d;
  push_entry(d, "Type", PdfObj::name("Encoding"));
  push_entry(d, "Differences", PdfObj::array(std::move(diffs)));
  return PdfObj::dict(std::move(d));
}

bool font_is_embeddable(const FontUsage& usage) {
  // A Type 3 font's glyphs are its procedures' drawings; a run whose
  // drawings cannot cross is written invisibly run by run.
  if (usage.font_type == 3) return true;
  const FrozenDict* font = usage.font();
  // A font the input only named is named again, its text written visibly.
  if (!font || is_given_reference(usage)) return true;
  switch (usage.font_type) {
    case 1:
    case 2: return charstring_program_embeddable(usage.font_type, font, usage.font_name);
    // TrueType programs, of a Type 42 font or of a composite font's
    // descendant, and the CFF programs of composite fonts' CIDFonts.
    case 42: return has_truetype_program(usage);
    case 0: return has_truetype_program(usage) || has_cid_cff_program(usage);
    default: return false;
  }
}

bool charstring_program_embeddable(std::uint32_t font_type, const FrozenDict* font, std::string_view font_name) {
  const auto has = [&](std::string_view key) { return font_references::entry(font, key) != nullptr; };
  if (font_type == 2) {
    // A CID-keyed program reaches its glyphs by CID, not through the
    // font's one-byte codes: no simple font can carry it.
    const FrozenValue* data = font_references::entry(font, "_CFFData");
    if (data && data->is(Kind::String)) {
      const std::string_view b = data->text();
      if (cff_font_is_cid_keyed({reinterpret_cast<const std::uint8_t*>(b.data()), b.size()}, font_name)) return false;
    }
  }
  return has("CharStrings") || has("CFFData") || has("FontFile");
}

bool charstring_text_always_visible(std::uint32_t font_type, const FrozenDict* font) {
  if (!font || (font_type != 1 && font_type != 2) || font->get("_NotEmbedded")) return false;
  if (font_type == 2) {
    // Whatever name the written font takes, no font of the set may be
    // CID-keyed.
    const FrozenValue* data = font_references::entry(font, "_CFFData");
    if (data && data->is(Kind::String)) {
      const std::string_view b = data->text();
      const std::span<const std::uint8_t> cff(reinterpret_cast<const std::uint8_t*>(b.data()), b.size());
      const auto picked = cff_pieces::pick_cff_font(cff, {});
      if (!picked) return false;
      for (const auto& [offset, length] : picked->tops.items)
        if (offset > cff.size() || length > cff.size() - offset ||
            cff_pieces::dict_has_ros(cff.subspan(offset, length)))
          return false;
    }
  }
  return charstring_program_embeddable(font_type, font, {});
}

bool is_given_reference(const FontUsage& usage) {
  const FrozenValue* v = font_references::entry(usage.font(), "_NotEmbedded");
  return v && v->is(Kind::Boolean) && v->boolean;
}

bool has_given_widths(const FrozenDict* font) { return font && font->dict("_Widths"); }

GivenDescriptor given_descriptor(const FrozenDict* font) {
  GivenDescriptor g;
  const FrozenDict* d = font ? font->dict("_Descriptor") : nullptr;
  if (!d) return g;
  if (const FrozenValue* v = d->get("Flags", Kind::Integer)) g.flags = v->integer;
  const auto number = [&](std::string_view key) -> std::optional<double> {
    const FrozenValue* v = d->get(key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->number();
  };
  g.italic_angle = number("ItalicAngle");
  g.ascent = number("Ascent");
  g.descent = number("Descent");
  g.cap_height = number("CapHeight");
  g.stem_v = number("StemV");
  if (const FrozenArray* box = d->array("FontBBox"); box && box->size() >= 4) {
    std::array<double, 4> b{};
    for (std::size_t i = 0; i < 4; ++i) b[i] = (*box)[i].is_number() ? (*box)[i].number() : 0.0;
    g.bbox = b;
  }
  return g;
}

std::optional<double> given_width(const FrozenDict* font, std::uint16_t code) {
  const FrozenDict* widths = font ? font->dict("_Widths") : nullptr;
  if (!widths) return std::nullopt;
  const FrozenValue* w = widths->get(std::int64_t{code});
  if (!w || !w->is_number()) w = font->get("_DefaultWidth");
  if (!w || !w->is_number()) return std::nullopt;
  return w->number();
}

std::optional<std::uint32_t> font_tounicode(PdfWriter& writer, const FontUsage& usage, UnicodeMap derived,
                                            bool two_byte) {
  const FrozenDict* font = usage.font();
  if (const FrozenValue* cmap = font_references::entry(font, "_ToUnicodeCMap"); cmap && cmap->is(Kind::String)) {
    const std::string_view b = cmap->text();
    // Fonts that share one CMap in the input (a producer writes one map for
    // every font of an encoding) share one stream.
    const PdfWriter::SharingScope sharing(writer);
    return writer.add_stream({}, Bytes(b.begin(), b.end()), true);
  }
  if (const FrozenDict* given = font ? font->dict("_Unicodes") : nullptr)
    for (const std::uint16_t c : usage.codes)
      if (const FrozenValue* v = given->get(std::int64_t{c}))
        if (std::u32string text = font_references::given_characters(*v); !text.empty()) derived[c] = std::move(text);
  if (derived.empty()) return std::nullopt;
  return writer.add_stream({}, font_references::cmap(derived, vorn_common::lossy_utf8(usage.font_name), two_byte, false),
                           true);
}

std::string subset_name(const FontUsage& usage) {
  // FNV-1a over the name and the codes.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  const auto mix = [&](std::uint8_t b) { h = (h ^ b) * 0x100000001b3ULL; };
  for (const char c : usage.font_name) mix(static_cast<std::uint8_t>(c));
  for (const std::uint16_t c : usage.codes) {
    mix(static_cast<std::uint8_t>(c >> 8));
    mix(static_cast<std::uint8_t>(c));
  }
  // Fonts of one name that a PDF file held apart get names apart, and so
  // do the fonts of one name that a PostScript page made of two programs.
  if (const FrozenValue* object = font_references::entry(usage.font(), "_FontObject");
      object && object->is(Kind::Integer))
    for (int k = 0; k < 4; ++k) mix(static_cast<std::uint8_t>(static_cast<std::uint64_t>(object->integer) >> (8 * k)));
  if (usage.name_instance > 0)
    for (int k = 0; k < 4; ++k) mix(static_cast<std::uint8_t>(usage.name_instance >> (8 * k)));
  std::string name;
  for (int i = 0; i < 6; ++i, h /= 26) name.push_back(static_cast<char>('A' + h % 26));
  // A name that already carries a subset's tag (a subset of a PDF file's
  // font) gets this subset's tag in its place.
  return name + "+" + std::string(font_references::untagged(usage.font_name));
}

std::uint32_t font_object_number(PdfWriter& writer, const FontUsage& usage) {
  return usage.object_number ? *usage.object_number : writer.alloc_id();
}

}  // namespace font_embedder

namespace font_refs {

std::uint32_t build_font_reference(PdfWriter& writer, const FontUsage& usage, std::optional<std::uint32_t> tounicode) {
  if (usage.font_type == 0) return font_references::type0_reference(writer, usage);
  if (font_embedder::is_given_reference(usage)) return font_references::given_reference(writer, usage, tounicode);
  if (!tounicode) {
    font_embedder::UnicodeMap map;
    for (const std::uint16_t c : usage.codes)
      if (c >= 0x20 && c <= 0x7E) map[c] = c;
    if (!map.empty()) tounicode = writer.add_stream({}, font_references::cmap(map, usage.font_name, false, true), true);
  }
  PdfDictEntries d;
  push_entry(d, "Type", PdfObj::name("Font"));
  push_entry(d, "Subtype", PdfObj::name("Type1"));
  push_entry(d, "BaseFont", PdfObj::name_bytes(Bytes(usage.font_name.begin(), usage.font_name.end())));
  if (!usage.is_standard) push_entry(d, "Encoding", PdfObj::name("WinAnsiEncoding"));
  if (tounicode) push_entry(d, "ToUnicode", PdfObj::ref(*tounicode));
  const std::uint32_t id = font_embedder::font_object_number(writer, usage);
  writer.set_object(id, PdfObj::dict(std::move(d)));
  return id;
}

void write_fonts(PdfWriter& writer, FontTracker& tracker) {
  for (const FontUsage& u : tracker.fonts()) {
    if (u.procedures && !u.procedures->glyphs.empty()) {
      procedure_fonts::write_procedure_font(writer, u, tracker);
      continue;
    }
    if (font_embedder::is_given_reference(u)) {
      font_refs::build_font_reference(writer, u, std::nullopt);
      continue;
    }
    const bool known_type = u.font_type == 0 || u.font_type == 1 || u.font_type == 2 || u.font_type == 42;
    if (u.font() && (u.embeddable || !known_type))
      if (font_embedder::build_font_resource(writer, u)) continue;
    std::optional<std::uint32_t> tounicode;
    if (u.font()) tounicode = font_embedder::build_tounicode_for_fallback(writer, u);
    font_refs::build_font_reference(writer, u, tounicode);
  }
}

}  // namespace font_refs
}  // namespace vorn_pdf_writer
