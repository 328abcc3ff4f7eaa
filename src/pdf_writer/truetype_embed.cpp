#include "pdf_writer/truetype_embed.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "common/numeric.h"
#include "common/text.h"
#include "fonts/truetype.h"
#include "graphics/captured_font.h"
#include "pdf_writer/font_embedder.h"
#include "pdf_writer/font_tracker.h"
#include "pdf_writer/pdf_writer.h"

namespace vorn_pdf_writer {

namespace {

using font_embedder::ByteVec;
using font_embedder::FrozenArray;
using font_embedder::FrozenDict;
using font_embedder::FrozenValue;
using font_embedder::GlyphSet;
using font_embedder::TableList;
using Kind = FrozenValue::Kind;
namespace tt = vorn_fonts::truetype;
namespace truetype_subset {

std::uint16_t u16(std::span<const std::uint8_t> d, std::size_t at) { return tt::detail::read_u16(d, at); }

void put16(ByteVec& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void put32(ByteVec& out, std::uint32_t v) {
  put16(out, v >> 16);
  put16(out, v & 0xFFFF);
}

// Where a table's bytes start, when at least `need` of them lie inside the
// font.
std::optional<std::size_t> table(std::span<const std::uint8_t> font, std::string_view tag, std::size_t need) {
  const auto t = tt::find_table(font, tag);
  if (!t || !tt::detail::fits(font, t->offset, need)) return std::nullopt;
  return t->offset;
}

// numGlyphs, when maxp holds it.
std::optional<std::uint16_t> glyph_count(std::span<const std::uint8_t> font) {
  const auto maxp = table(font, "maxp", 6);
  if (!maxp) return std::nullopt;
  return u16(font, *maxp + 4);
}

// Every table of the font but the skipped ones, byte for byte, those that
// run past the font left out; head says its loca is long, and its
// unitsPerEm is never 0.
//
// Tables of a sound font do not overlap, so together they are no larger
// than the font; a directory whose tables add up to more (thousands of
// records naming the same bytes) gives nothing rather than that many
// copies.
std::optional<TableList> copy_tables(std::span<const std::uint8_t> font, std::initializer_list<std::string_view> skip) {
  TableList out;
  if (font.size() < 6) return out;
  std::uint64_t copied = 0;
  const std::uint16_t n = u16(font, 4);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t rec = 12 + 16 * i;
    if (!tt::detail::fits(font, rec, 16)) break;
    const std::string_view tag(reinterpret_cast<const char*>(font.data() + rec), 4);
    if (std::find(skip.begin(), skip.end(), tag) != skip.end()) continue;
    const std::uint32_t off = tt::read_u32(font, rec + 8), len = tt::read_u32(font, rec + 12);
    if (!tt::detail::fits(font, off, len)) continue;
    copied += len;
    if (copied > font.size()) return std::nullopt;
    ByteVec bytes(font.begin() + off, font.begin() + off + len);
    if (tag == "head" && bytes.size() >= 52) {
      bytes[50] = 0;
      bytes[51] = 1;
      // The interpreter scales a stored 0 as 1000 units, and so do the
      // widths written for the font; readers must too (most refuse 0).
      if (bytes[18] == 0 && bytes[19] == 0) {
        bytes[18] = tt::kDefaultUnitsPerEm >> 8;
        bytes[19] = tt::kDefaultUnitsPerEm & 0xFF;
      }
    }
    out.emplace_back(font_embedder::sfnt_tag(tag), std::move(bytes));
  }
  return out;
}

// The copied tables with the new glyf and loca, in tag order.
ByteVec finish(TableList tables, ByteVec glyf, const std::vector<std::uint32_t>& offsets) {
  ByteVec loca;
  loca.reserve(4 * offsets.size());
  for (const std::uint32_t o : offsets) put32(loca, o);
  tables.emplace_back(font_embedder::sfnt_tag("glyf"), std::move(glyf));
  tables.emplace_back(font_embedder::sfnt_tag("loca"), std::move(loca));
  std::stable_sort(tables.begin(), tables.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return font_embedder::assemble_truetype(tables);
}

void append_glyph(ByteVec& glyf, std::span<const std::uint8_t> glyph) {
  glyf.insert(glyf.end(), glyph.begin(), glyph.end());
  if (glyf.size() % 2) glyf.push_back(0);
}

// A rebuilt glyf table's bound. Glyph data of real fonts come to a few
// megabytes; one long string named by every key of a GlyphDirectory would
// otherwise be copied 65535 times.
constexpr std::size_t kMaxRebuiltGlyf = std::size_t{1} << 28;

std::span<const std::uint8_t> bytes(const FrozenValue& v) {
  const std::string_view t = v.text();
  return {reinterpret_cast<const std::uint8_t*>(t.data()), t.size()};
}

std::int32_t i32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// The glyph a Type 42 font's code reaches: Encoding names it, CharStrings
// holds the name with an integer; or, for a font read from a PDF file,
// the glyph it brought for the code.
struct Type42Glyphs {
  font_embedder::EncodingRef encoding;
  const font_embedder::FrozenDict* char_strings = nullptr;
  const font_embedder::FrozenDict* given = nullptr;

  explicit Type42Glyphs(const font_embedder::FrozenDict* font) : encoding(font_embedder::font_encoding(font)) {
    if (font) char_strings = font->dict("CharStrings");
    if (font) given = font->dict("_CodeGlyphs");
  }
  bool names_usable() const { return encoding.is_array && encoding.items && char_strings; }
  std::optional<std::uint16_t> glyph(std::uint16_t code) const {
    if (given) {
      const font_embedder::FrozenValue* v = given->get(std::int64_t{code});
      if (!v || !v->is(Kind::Integer)) return std::nullopt;
      return static_cast<std::uint16_t>(v->integer & 0xFFFF);
    }
    if (!names_usable() || code >= encoding.items->size()) return std::nullopt;
    const font_embedder::FrozenValue& name = (*encoding.items)[code];
    if (!name.is(Kind::Name)) return std::nullopt;
    const font_embedder::FrozenValue* v = char_strings->get(name.text(), Kind::Integer);
    if (!v) return std::nullopt;
    return static_cast<std::uint16_t>(v->integer & 0xFFFF);
  }
};

// A cmap for a symbolic font: (1,0) format 6 over the codes from the first
// to the last, and (3,0) format 4 with each code at 0xF000 + code, one
// segment per code; codes not in the map reach glyph 0.
ByteVec symbolic_cmap(const std::map<std::uint16_t, std::uint16_t>& glyphs) {
  const std::uint16_t first = glyphs.begin()->first, last = glyphs.rbegin()->first;
  ByteVec mac;
  put16(mac, 6);
  put16(mac, 10 + 2 * (last - first + 1));
  put16(mac, 0);
  put16(mac, first);
  put16(mac, last - first + 1);
  for (std::uint32_t c = first; c <= last; ++c) {
    const auto it = glyphs.find(static_cast<std::uint16_t>(c));
    put16(mac, it == glyphs.end() ? 0 : it->second);
  }
  const std::size_t segments = glyphs.size() + 1;
  ByteVec win;
  put16(win, 4);
  put16(win, static_cast<std::uint32_t>(16 + 8 * segments));
  put16(win, 0);
  put16(win, static_cast<std::uint32_t>(2 * segments));
  std::uint32_t power = 1, log = 0;
  while (power * 2 <= segments) power *= 2, ++log;
  put16(win, 2 * power);
  put16(win, log);
  put16(win, static_cast<std::uint32_t>(2 * segments - 2 * power));
  for (const auto& [code, glyph] : glyphs) put16(win, 0xF000u + code);
  put16(win, 0xFFFF);
  put16(win, 0);  // reservedPad
  for (const auto& [code, glyph] : glyphs) put16(win, 0xF000u + code);
  put16(win, 0xFFFF);
  for (const auto& [code, glyph] : glyphs) put16(win, (glyph - 0xF000u - code) & 0xFFFF);
  put16(win, 1);
  for (std::size_t i = 0; i < segments; ++i) put16(win, 0);
  ByteVec cmap;
  put16(cmap, 0);
  put16(cmap, 2);
  put16(cmap, 1);
  put16(cmap, 0);
  put32(cmap, 20);
  put16(cmap, 3);
  put16(cmap, 0);
  put32(cmap, static_cast<std::uint32_t>(20 + mac.size()));
  cmap.insert(cmap.end(), mac.begin(), mac.end());
  cmap.insert(cmap.end(), win.begin(), win.end());
  return cmap;
}

// The font with the symbolic cmap added, for a Type 42 font that has no
// cmap of its own: a reader finds its glyphs only through one. Nothing
// when the font's tables cannot be read.
std::optional<ByteVec> with_symbolic_cmap(std::span<const std::uint8_t> font,
                                          const std::map<std::uint16_t, std::uint16_t>& glyphs) {
  auto tables = copy_tables(font, {"cmap"});
  if (!tables || tables->empty() || glyphs.empty()) return std::nullopt;
  tables->emplace_back(font_embedder::sfnt_tag("cmap"), symbolic_cmap(glyphs));
  std::stable_sort(tables->begin(), tables->end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return font_embedder::assemble_truetype(*tables);
}

std::uint32_t font_file(PdfWriter& writer, std::span<const std::uint8_t> bytes) {
  PdfDictEntries d;
  push_entry(d, "Length1", PdfObj::integer(static_cast<std::int64_t>(bytes.size())));
  return writer.add_stream(std::move(d), bytes, true);
}

// A font read from a PDF file brings the box and metrics of its input's
// descriptor, and its flags but for the symbolic and nonsymbolic ones,
// which tell how the written font's cmap is read.
std::uint32_t descriptor(PdfWriter& writer, const Bytes& font_name, std::span<const std::uint8_t> bytes, double scale,
                         int flags, std::uint32_t font_file, const font_embedder::FrozenDict* given) {
  const font_embedder::GivenDescriptor g = font_embedder::given_descriptor(given);
  const auto bbox = g.bbox.value_or(font_embedder::get_truetype_bbox(bytes, scale));
  const auto [ascent, descent] = font_embedder::get_truetype_ascent_descent(bytes, scale);
  const std::int64_t written_flags = g.flags ? (*g.flags & ~std::int64_t{4 | 32}) | flags : flags;
  PdfDictEntries d;
  push_entry(d, "Type", PdfObj::name("FontDescriptor"));
  push_entry(d, "FontName", PdfObj::name_bytes(font_name));
  push_entry(d, "Flags", PdfObj::integer(written_flags));
  std::vector<PdfObj> box;
  for (const double v : bbox) box.push_back(PdfObj::real(v));
  push_entry(d, "FontBBox", PdfObj::array(std::move(box)));
  push_entry(d, "Ascent", PdfObj::real(g.ascent.value_or(ascent)));
  push_entry(d, "Descent", PdfObj::real(g.descent.value_or(descent)));
  push_entry(d, "StemV", g.stem_v ? PdfObj::real(*g.stem_v) : PdfObj::integer(80));
  push_entry(d, "ItalicAngle", g.italic_angle ? PdfObj::real(*g.italic_angle) : PdfObj::integer(0));
  push_entry(d, "CapHeight", g.cap_height ? PdfObj::real(*g.cap_height) : PdfObj::integer(700));
  push_entry(d, "FontFile2", PdfObj::ref(font_file));
  const std::uint32_t id = writer.alloc_id();
  writer.set_object(id, PdfObj::dict(std::move(d)));
  return id;
}

// The subset of the glyphs, or the whole font when it cannot be cut.
ByteVec cut(ByteVec bytes, const GlyphSet& glyphs) {
  if (auto sub = font_embedder::subset_truetype(bytes, font_embedder::compute_used_gids(bytes, glyphs)))
    return std::move(*sub);
  return bytes;
}

std::optional<std::uint32_t> build_type42(PdfWriter& writer, const FontUsage& u) {
  auto bytes = font_embedder::concatenate_sfnts(u.font());
  if (!bytes) return std::nullopt;
  const double scale = font_embedder::truetype_scale(*bytes);
  const Type42Glyphs glyphs(u.font());
  const auto [first, last] = font_embedder::code_range(u);
  font_embedder::Widths widths;
  for (std::uint32_t c = first; c <= last; ++c) {
    const auto code = static_cast<std::uint16_t>(c);
    if (const auto w = font_embedder::given_width(u.font(), code)) widths[code] = *w;
    else if (const auto g = glyphs.glyph(code))
      if (const auto tw = font_embedder::truetype_width(*bytes, *g, scale)) widths[code] = i32(*tw);
  }
  const auto tounicode =
      font_embedder::font_tounicode(writer, u, font_embedder::build_tounicode_map(glyphs.encoding, u.codes, u.font_name), false);
  GlyphSet used;
  std::map<std::uint16_t, std::uint16_t> code_glyphs;
  for (const std::uint16_t c : u.codes)
    if (c < 256)
      if (const auto g = glyphs.glyph(c)) {
        used.insert(*g);
        code_glyphs[c] = *g;
      }
  // Without the glyphs of the codes, nothing tells what may be left out.
  if (!used.empty()) *bytes = cut(std::move(*bytes), used);
  // A Type 42 font reaches its glyphs through CharStrings and needs no
  // cmap; a PDF reader needs one, which maps the codes the pages show to
  // their glyphs, and the font is then symbolic.
  //
  // A font read from a PDF file is always written so: its codes show the
  // glyphs the input's encoding, cmap and names led to, which its own
  // cmap and names need not tell again.
  int flags = 32;
  if (glyphs.given || !tt::find_table(*bytes, "cmap"))
    if (auto mapped = with_symbolic_cmap(*bytes, code_glyphs)) {
      *bytes = std::move(*mapped);
      flags = 4;
    }
  const std::string subset = used.empty() ? u.font_name : font_embedder::subset_name(u);
  const Bytes name(subset.begin(), subset.end());
  const std::uint32_t file = font_file(writer, *bytes);
  const std::uint32_t desc = descriptor(writer, name, *bytes, scale, flags, file, u.font());
  const auto encoding = flags == 4 && glyphs.given
                            ? std::nullopt
                            : font_embedder::build_encoding_differences_multi({glyphs.encoding}, first, last);
  PdfDictEntries d;
  push_entry(d, "Type", PdfObj::name("Font"));
  push_entry(d, "Subtype", PdfObj::name("TrueType"));
  push_entry(d, "BaseFont", PdfObj::name_bytes(name));
  push_entry(d, "FirstChar", PdfObj::integer(first));
  push_entry(d, "LastChar", PdfObj::integer(last));
  push_entry(d, "Widths", font_embedder::widths_array(widths, first, last));
  push_entry(d, "FontDescriptor", PdfObj::ref(desc));
  if (encoding) push_entry(d, "Encoding", *encoding);
  if (tounicode) push_entry(d, "ToUnicode", PdfObj::ref(*tounicode));
  const std::uint32_t id = font_embedder::font_object_number(writer, u);
  writer.set_object(id, PdfObj::dict(std::move(d)));
  return id;
}

// The glyph index of a CID of a TrueType CIDFont: the CID itself, or for
// a font read from a PDF file whose CIDs are not its glyphs, the glyph
// its map gives (0 past the map's end).
struct CidGlyphs {
  const font_embedder::FrozenValue* map = nullptr;

  explicit CidGlyphs(const font_embedder::FrozenDict* cidfont)
      : map(cidfont ? cidfont->get("_CIDToGIDMap", Kind::String) : nullptr) {}
  std::uint16_t glyph(std::uint16_t cid) const {
    if (!map) return cid;
    const std::string_view b = map->text();
    const std::size_t at = 2 * std::size_t{cid};
    if (at + 1 >= b.size()) return 0;
    return static_cast<std::uint16_t>((static_cast<std::uint8_t>(b[at]) << 8) | static_cast<std::uint8_t>(b[at + 1]));
  }
};

// The CIDToGIDMap stream of the used CIDs, each at its glyph, up to the
// last of them; the CIDs the pages do not show are glyph 0.
std::uint32_t cid_to_gid_stream(PdfWriter& writer, const CidGlyphs& glyphs, const std::set<std::uint16_t>& cids) {
  ByteVec map(cids.empty() ? 0 : 2 * (std::size_t{*cids.rbegin()} + 1), 0);
  for (const std::uint16_t c : cids) {
    const std::uint16_t g = glyphs.glyph(c);
    map[2 * std::size_t{c}] = static_cast<std::uint8_t>(g >> 8);
    map[2 * std::size_t{c} + 1] = static_cast<std::uint8_t>(g & 0xFF);
  }
  return writer.add_stream({}, map, true);
}

// The composite form. The interpreter draws CID c of a TrueType CIDFont
// as glyph c (and GlyphDirectory entry c), after decoding the shown bytes
// through the Type 0 font's CMap; the used codes are those CIDs, so the
// glyphs map through Identity and are measured as glyph c. A font read
// from a PDF file brings the glyph of each CID where they differ, and its
// CIDs' widths.
std::optional<std::uint32_t> build_type0(PdfWriter& writer, const FontUsage& u,
                                         const font_embedder::FrozenDict* cidfont) {
  auto bytes = font_embedder::concatenate_sfnts(cidfont);
  if (!bytes) return std::nullopt;
  if (!tt::find_table(*bytes, "glyf") || !tt::find_table(*bytes, "loca"))
    if (auto rebuilt = font_embedder::reconstruct_truetype(cidfont, *bytes)) bytes = std::move(rebuilt);
  const double scale = font_embedder::truetype_scale(*bytes);
  const CidGlyphs glyphs(cidfont);
  GlyphSet used;
  font_embedder::CidWidths cid_widths;
  for (const std::uint16_t c : u.codes) {
    used.insert(glyphs.glyph(c));
    if (const auto w = font_embedder::given_width(u.font(), c)) cid_widths.emplace_back(c, *w);
    else if (const auto tw = font_embedder::truetype_width(*bytes, glyphs.glyph(c), scale))
      cid_widths.emplace_back(c, static_cast<double>(*tw));
  }
  const PdfObj w_array = font_embedder::build_w_array(std::move(cid_widths));
  const font_embedder::FrozenValue* given_dw = u.font() ? u.font()->get("_DefaultWidth") : nullptr;
  const PdfObj dw = given_dw && given_dw->is_number()
                        ? font_embedder::width_number(given_dw->number())
                        : PdfObj::integer(font_embedder::truetype_width(*bytes, 0, scale).value_or(1000));
  *bytes = cut(std::move(*bytes), used);
  const std::string subset = font_embedder::subset_name(u);
  const Bytes name(subset.begin(), subset.end());
  const std::uint32_t file = font_file(writer, *bytes);
  const std::uint32_t desc = descriptor(writer, name, *bytes, scale, 4, file, u.font());
  std::optional<std::uint32_t> map_stream;
  if (glyphs.map) map_stream = cid_to_gid_stream(writer, glyphs, u.codes);
  PdfDictEntries info;
  push_entry(info, "Registry", PdfObj::string("Adobe"));
  push_entry(info, "Ordering", PdfObj::string("Identity"));
  push_entry(info, "Supplement", PdfObj::integer(0));
  PdfDictEntries cd;
  push_entry(cd, "Type", PdfObj::name("Font"));
  push_entry(cd, "Subtype", PdfObj::name("CIDFontType2"));
  push_entry(cd, "BaseFont", PdfObj::name_bytes(name));
  push_entry(cd, "CIDSystemInfo", PdfObj::dict(std::move(info)));
  push_entry(cd, "FontDescriptor", PdfObj::ref(desc));
  push_entry(cd, "DW", dw);
  push_entry(cd, "CIDToGIDMap", map_stream ? PdfObj::ref(*map_stream) : PdfObj::name("Identity"));
  if (!std::get<std::vector<PdfObj>>(w_array.v).empty()) push_entry(cd, "W", w_array);
  const std::uint32_t cid_id = writer.alloc_id();
  writer.set_object(cid_id, PdfObj::dict(std::move(cd)));
  // The characters of the glyphs by the font's own cmap, where the input
  // brought none.
  const font_embedder::UnicodeMap by_glyph = font_embedder::build_cid_unicode_map(*bytes, used);
  font_embedder::UnicodeMap map;
  for (const std::uint16_t c : u.codes)
    if (const auto it = by_glyph.find(glyphs.glyph(c)); it != by_glyph.end()) map[c] = it->second;
  const std::optional<std::uint32_t> tounicode = font_embedder::font_tounicode(writer, u, std::move(map), true);
  return font_embedder::type0_font_object(writer, font_embedder::font_object_number(writer, u), name, cid_id,
                                         tounicode);
}

}  // namespace truetype_subset
}  // namespace

namespace font_embedder {

SfntTag sfnt_tag(std::string_view four) {
  SfntTag t{' ', ' ', ' ', ' '};
  for (std::size_t i = 0; i < 4 && i < four.size(); ++i) t[i] = static_cast<std::uint8_t>(four[i]);
  return t;
}

std::optional<ByteVec> concatenate_sfnts(const FrozenDict* font) {
  const FrozenArray* sfnts = font ? font->array("sfnts") : nullptr;
  if (!sfnts) return std::nullopt;
  std::vector<std::span<const std::uint8_t>> parts;
  for (const FrozenValue& item : *sfnts)
    if (item.is(Kind::String)) parts.push_back(truetype_subset::bytes(item));
  if (parts.empty()) return std::nullopt;
  return tt::concatenate_sfnts(parts);
}

std::optional<ByteVec> reconstruct_truetype(const FrozenDict* cidfont, std::span<const std::uint8_t> font) {
  const FrozenDict* dir = cidfont ? cidfont->dict("GlyphDirectory") : nullptr;
  if (!dir) return std::nullopt;
  const auto n = truetype_subset::glyph_count(font);
  if (!n || *n == 0 || font.size() < 6) return std::nullopt;
  ByteVec glyf;
  std::vector<std::uint32_t> offsets;
  offsets.reserve(std::size_t{*n} + 1);
  for (std::uint32_t i = 0; i < *n; ++i) {
    offsets.push_back(static_cast<std::uint32_t>(glyf.size()));
    const FrozenValue* v = dir->get(static_cast<std::int64_t>(i));
    if (!v || !v->is(Kind::String)) continue;
    const auto g = truetype_subset::bytes(*v);
    if (glyf.size() + g.size() + 1 > truetype_subset::kMaxRebuiltGlyf) return std::nullopt;
    truetype_subset::append_glyph(glyf, g);
  }
  offsets.push_back(static_cast<std::uint32_t>(glyf.size()));
  auto tables = truetype_subset::copy_tables(font, {"loca", "glyf", "gdir"});
  if (!tables) return std::nullopt;
  return truetype_subset::finish(std::move(*tables), std::move(glyf), offsets);
}

GlyphSet compute_used_gids(std::span<const std::uint8_t> font, const GlyphSet& glyphs) {
  GlyphSet set = glyphs;
  set.insert(0);
  std::vector<std::uint16_t> work(set.begin(), set.end());
  while (!work.empty()) {
    const std::uint16_t g = work.back();
    work.pop_back();
    const auto data = tt::get_glyf_data(font, g);
    if (!data || data->size() < 10 || !((*data)[0] & 0x80)) continue;
    const std::span<const std::uint8_t> b(*data);
    std::size_t at = 10;
    while (at + 4 <= b.size()) {
      const std::uint16_t flags = truetype_subset::u16(b, at);
      const std::uint16_t component = truetype_subset::u16(b, at + 2);
      if (set.insert(component).second) work.push_back(component);
      at += 4 + ((flags & 0x0001) ? 4 : 2);
      if (flags & 0x0008)
        at += 2;
      else if (flags & 0x0040)
        at += 4;
      else if (flags & 0x0080)
        at += 8;
      if (!(flags & 0x0020)) break;
    }
  }
  return set;
}

std::optional<ByteVec> subset_truetype(std::span<const std::uint8_t> font, const GlyphSet& glyphs) {
  const auto n = truetype_subset::glyph_count(font);
  const auto source_glyf = tt::find_table(font, "glyf");
  if (!n || !source_glyf || !tt::find_table(font, "loca")) return std::nullopt;
  const std::uint64_t glyf_limit = std::uint64_t{source_glyf->length} + *n + 1;
  ByteVec glyf;
  std::vector<std::uint32_t> offsets;
  offsets.reserve(std::size_t{*n} + 1);
  for (std::uint32_t j = 0; j < *n; ++j) {
    offsets.push_back(static_cast<std::uint32_t>(glyf.size()));
    if (!glyphs.contains(static_cast<std::uint16_t>(j))) continue;
    const auto data = tt::get_glyf_data(font, static_cast<std::uint16_t>(j));
    if (!data) continue;
    // Kept glyphs of a sound font lie apart in its glyf table, so they
    // fill no more than it (and a padding byte each); loca entries that
    // name the same bytes many times over give no subset.
    if (glyf.size() + data->size() + 1 > glyf_limit) return std::nullopt;
    truetype_subset::append_glyph(glyf, *data);
  }
  offsets.push_back(static_cast<std::uint32_t>(glyf.size()));
  auto tables = truetype_subset::copy_tables(font, {"loca", "glyf"});
  if (!tables) return std::nullopt;
  return truetype_subset::finish(std::move(*tables), std::move(glyf), offsets);
}

ByteVec assemble_truetype(const TableList& tables) {
  const std::size_t n = tables.size();
  std::uint32_t e = 0;
  while (n > 0 && (std::size_t{2} << e) <= n) ++e;
  const std::uint32_t search_range = 16u << e;
  ByteVec out;
  truetype_subset::put32(out, 0x00010000);
  truetype_subset::put16(out, static_cast<std::uint32_t>(n));
  truetype_subset::put16(out, search_range);
  truetype_subset::put16(out, e);
  truetype_subset::put16(out, static_cast<std::uint32_t>(n * 16 - search_range) & 0xFFFF);
  std::uint64_t offset = 12 + 16 * static_cast<std::uint64_t>(n);
  for (const auto& [tag, bytes] : tables) {
    out.insert(out.end(), tag.begin(), tag.end());
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
      std::uint32_t word = 0;
      for (std::size_t k = 0; k < 4; ++k) word = (word << 8) | (i + k < bytes.size() ? bytes[i + k] : 0);
      sum += word;
    }
    truetype_subset::put32(out, sum);
    truetype_subset::put32(out, static_cast<std::uint32_t>(offset));
    truetype_subset::put32(out, static_cast<std::uint32_t>(bytes.size()));
    offset += (bytes.size() + 3) & ~std::uint64_t{3};
  }
  for (const auto& [tag, bytes] : tables) {
    out.insert(out.end(), bytes.begin(), bytes.end());
    while (out.size() % 4) out.push_back(0);
  }
  return out;
}

std::array<double, 4> get_truetype_bbox(std::span<const std::uint8_t> font, double scale) {
  const auto head = truetype_subset::table(font, "head", 44);
  if (!head) return {0, -200, 1000, 800};
  std::array<double, 4> box{};
  for (std::size_t i = 0; i < 4; ++i) box[i] = tt::read_i16(font, *head + 36 + 2 * i) * scale;
  return box;
}

std::pair<double, double> get_truetype_ascent_descent(std::span<const std::uint8_t> font, double scale) {
  const auto hhea = truetype_subset::table(font, "hhea", 8);
  if (!hhea) return {800, -200};
  return {tt::read_i16(font, *hhea + 4) * scale, tt::read_i16(font, *hhea + 6) * scale};
}

double truetype_scale(std::span<const std::uint8_t> font) {
  return 1000.0 / tt::units_per_em_for_scaling(font);
}

std::optional<std::int64_t> truetype_width(std::span<const std::uint8_t> font, std::uint16_t glyph, double scale) {
  const auto advance = tt::get_advance_width(font, glyph);
  if (!advance) return std::nullopt;
  return vorn_common::sat_cast<std::int64_t>(std::round(*advance * scale));
}

PdfObj build_w_array(CidWidths widths) {
  std::stable_sort(widths.begin(), widths.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<PdfObj> out;
  std::size_t i = 0;
  while (i < widths.size()) {
    std::vector<PdfObj> run{font_embedder::width_number(widths[i].second)};
    std::size_t j = i + 1;
    while (j < widths.size() && widths[j].first == static_cast<std::uint16_t>(widths[j - 1].first + 1))
      run.push_back(font_embedder::width_number(widths[j++].second));
    out.push_back(PdfObj::integer(widths[i].first));
    out.push_back(PdfObj::array(std::move(run)));
    i = j;
  }
  return PdfObj::array(std::move(out));
}

UnicodeMap build_cid_unicode_map(std::span<const std::uint8_t> font, const std::set<std::uint16_t>& cids) {
  std::map<std::uint16_t, std::uint16_t> reverse;
  const vorn_fonts::CmapWithInfo cmap = tt::parse_cmap_with_info(font);
  // Entries come sorted by code: the first one of a glyph is its smallest.
  if (cmap.is_unicode)
    for (const auto& [code, glyph] : cmap.map)
      if (code <= 0xFFFF) reverse.try_emplace(glyph, static_cast<std::uint16_t>(code));
  UnicodeMap map;
  for (const std::uint16_t c : cids) {
    const auto it = reverse.find(c);
    map[c] = it == reverse.end() ? 0xFFFD : it->second;
  }
  return map;
}

const FrozenDict* get_cidfont_descendant(const FrozenDict* font) {
  const FrozenArray* fdep = font ? font->array("FDepVector") : nullptr;
  if (!fdep || fdep->empty() || !fdep->front().is(Kind::Dict)) return nullptr;
  return fdep->front().dict.get();
}

bool has_truetype_program(const FontUsage& usage) {
  const FrozenDict* cidfont = get_cidfont_descendant(usage.font());
  const FrozenDict* font = cidfont ? cidfont : usage.font();
  const FrozenArray* sfnts = font ? font->array("sfnts") : nullptr;
  if (!sfnts) return false;
  return std::any_of(sfnts->begin(), sfnts->end(), [](const FrozenValue& o) { return o.is(Kind::String); });
}

std::optional<std::uint32_t> build_cid_font(PdfWriter& writer, const FontUsage& usage) {
  if (const FrozenDict* cidfont = get_cidfont_descendant(usage.font()))
    return truetype_subset::build_type0(writer, usage, cidfont);
  return truetype_subset::build_type42(writer, usage);
}

WidthTable truetype_code_widths(const FrozenDict* font, const std::set<std::uint16_t>& codes) {
  WidthTable out;
  const FrozenDict* cidfont = get_cidfont_descendant(font);
  const auto bytes = concatenate_sfnts(cidfont ? cidfont : font);
  if (!bytes || bytes->size() < 20) return out;
  const double scale = truetype_scale(*bytes);
  if (cidfont) {
    const truetype_subset::CidGlyphs glyphs(cidfont);
    for (const std::uint16_t c : codes)
      if (const auto w = truetype_width(*bytes, glyphs.glyph(c), scale)) out[c] = truetype_subset::i32(*w);
    return out;
  }
  const truetype_subset::Type42Glyphs glyphs(font);
  for (const std::uint16_t c : codes)
    if (const auto g = glyphs.glyph(c))
      if (const auto w = truetype_width(*bytes, *g, scale)) out[c] = truetype_subset::i32(*w);
  return out;
}

}  // namespace font_embedder
}  // namespace vorn_pdf_writer
