#include "pdf_reader/content/text_capture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

#include "common/numeric.h"
#include "fonts/glyph_names.h"
#include "graphics/captured_font.h"
#include "graphics/display_list.h"
#include "pdf_reader/content/font.h"
#include "pdf_reader/content/glyphs.h"
#include "pdf_reader/content/interpreter.h"
#include "pdf_reader/content/simple_fonts.h"
#include "pdf_reader/content/substitute.h"
#include "pdf_reader/content/to_unicode.h"
#include "pdf_reader/content/encoding.h"
#include "pdf_reader/resolver.h"

namespace vorn_pdf_reader {

namespace {
namespace font_freezing {

using vorn_graphics::FrozenArray;
using vorn_graphics::FrozenDict;
using vorn_graphics::FrozenValue;
using Kind = FrozenValue::Kind;

FrozenValue text_value(Kind kind, std::string_view bytes) {
  FrozenValue v;
  v.kind = kind;
  v.bytes = std::make_shared<const std::string>(bytes);
  return v;
}
FrozenValue name(std::string_view n) { return text_value(Kind::Name, n); }
FrozenValue string(std::span<const std::uint8_t> b) {
  return text_value(Kind::String, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}
FrozenValue integer(std::int64_t i) {
  FrozenValue v;
  v.kind = Kind::Integer;
  v.integer = i;
  return v;
}
FrozenValue real(double r) {
  FrozenValue v;
  v.kind = Kind::Real;
  v.real = std::isfinite(r) ? r : 0.0;
  return v;
}
FrozenValue boolean(bool b) {
  FrozenValue v;
  v.kind = Kind::Boolean;
  v.boolean = b;
  return v;
}
FrozenValue array(FrozenArray items) {
  FrozenValue v;
  v.kind = Kind::Array;
  v.array = std::make_shared<const FrozenArray>(std::move(items));
  return v;
}
FrozenValue dict(FrozenDict d) {
  FrozenValue v;
  v.kind = Kind::Dict;
  v.dict = std::make_shared<const FrozenDict>(std::move(d));
  return v;
}
template <std::size_t N>
FrozenValue numbers(const std::array<double, N>& values) {
  FrozenArray a;
  for (const double x : values) a.push_back(real(x));
  return array(std::move(a));
}
FrozenValue strings(const std::vector<std::vector<std::uint8_t>>& items) {
  FrozenArray a;
  a.reserve(items.size());
  for (const auto& s : items) a.push_back(string(s));
  return array(std::move(a));
}
FrozenValue encoding(const std::array<std::string, 256>& names) {
  FrozenArray a;
  a.reserve(256);
  for (const std::string& n : names) a.push_back(name(n.empty() ? ".notdef" : std::string_view(n)));
  return array(std::move(a));
}

// The head of a font dictionary of that FontType.
FrozenDict font_head(std::uint32_t font_type, const std::string& font_name) {
  FrozenDict d;
  d.named.emplace("FontType", integer(font_type));
  d.named.emplace("FontName", name(font_name));
  return d;
}

using Result = std::optional<FrozenDict>;
using vorn_geometry::PsPath;

const font::SimpleEncoding* simple_names(const PdfFont& font);

// What the input says of the font beside its program: its dictionary, the
// descriptor (the descendant's for a composite font) and the descendant.
struct Input {
  const PdfDict& font_dict;
  const std::optional<PdfDict>& descriptor;
  const std::optional<PdfDict>& descendant;
  const Resolver& resolver;
};

// The decoded bytes of the font's ToUnicode stream, when it has one.
std::optional<std::vector<std::uint8_t>> to_unicode_stream(const Input& in) {
  const PdfObj* entry = in.font_dict.get("ToUnicode");
  if (!entry) return std::nullopt;
  auto data = in.resolver.stream_data_from_obj(*entry);
  if (!data || data->empty()) return std::nullopt;
  return std::move(*data);
}

// The characters of the codes: the input's ToUnicode map whole, which the
// written file keeps as it is, since the records carry the codes it maps.
void add_to_unicode_map(FrozenDict& d, const Input& in) {
  if (auto cmap = to_unicode_stream(in)) d.named.emplace("_ToUnicodeCMap", string(*cmap));
}

// The advances the input gives the codes of a simple font, in thousandths
// of text space, so that the written text is laid out as the input's.
void add_simple_widths(FrozenDict& d, const PdfFont& font) {
  FrozenDict widths;
  for (std::size_t code = 0; code < 256; ++code)
    widths.numbered.emplace(static_cast<std::int64_t>(code),
                            real(1000.0 * font::glyph_width(font, static_cast<std::uint8_t>(code))));
  d.named.emplace("_Widths", dict(std::move(widths)));
}

// The same for the CIDs of a composite font, and the width of the others
// (which a W array's ranges often repeat for every CID of the font).
void add_cid_widths(FrozenDict& d, const font::CidWidths& cid_widths, double default_width) {
  FrozenDict widths;
  for (const auto& [cid, w] : cid_widths)
    if (w != default_width) widths.numbered.emplace(cid, real(1000.0 * w));
  d.named.emplace("_Widths", dict(std::move(widths)));
  d.named.emplace("_DefaultWidth", real(1000.0 * default_width));
}

// Whether a composite font's codes are its CIDs: an Identity encoding,
// or a CMap without mappings.
bool codes_are_cids(const Input& in, const std::unordered_map<std::uint32_t, std::uint32_t>& code_to_cid) {
  const auto encoding = in.font_dict.get_name("Encoding");
  return code_to_cid.empty() || encoding == "Identity-H" || encoding == "Identity-V";
}

// The characters of a composite font's CIDs: its ToUnicode map whole when
// its codes are the CIDs, else the map's characters by the CID each code
// decodes to (the smallest code's, for a CID that several codes show).
void add_cid_unicodes(FrozenDict& d, const Input& in, const PdfFont& font,
                      const std::unordered_map<std::uint32_t, std::uint32_t>& to_unicode,
                      const std::unordered_map<std::uint32_t, std::uint32_t>& code_to_cid) {
  if (codes_are_cids(in, code_to_cid)) {
    add_to_unicode_map(d, in);
    return;
  }
  const std::map<std::uint32_t, std::uint32_t> by_code(to_unicode.begin(), to_unicode.end());
  FrozenDict unicodes;
  for (const auto& [code, unicode] : by_code) {
    const std::uint32_t cid = font::resolve_code_to_cid(font, code);
    if (cid <= 0xFFFF && unicode != 0 && unicode <= 0x10FFFF) unicodes.numbered.emplace(cid, integer(unicode));
  }
  if (unicodes.size()) d.named.emplace("_Unicodes", dict(std::move(unicodes)));
}

// What the input's descriptor tells of the font's metrics and kind: the
// written descriptor repeats it, so that a reader measures the text's
// lines (and picks a stand-in for a font only named) as the input's.
void add_descriptor(FrozenDict& d, const Input& in) {
  if (!in.descriptor) return;
  FrozenDict given;
  if (const auto flags = in.descriptor->get_int("Flags")) given.named.emplace("Flags", integer(*flags));
  for (const char* key : {"ItalicAngle", "Ascent", "Descent", "CapHeight", "StemV"})
    if (const auto v = in.descriptor->get_f64(key); v && std::isfinite(*v)) given.named.emplace(key, real(*v));
  if (const auto box = in.descriptor->get_array("FontBBox"); box && box->size() >= 4) {
    std::array<double, 4> b{};
    for (std::size_t i = 0; i < 4; ++i) b[i] = (*box)[i].as_number().value_or(0.0);
    given.named.emplace("FontBBox", numbers(b));
  }
  if (given.size()) d.named.emplace("_Descriptor", dict(std::move(given)));
}

Result type1(const font::Type1PdfFont& f, const std::string& font_name, std::string& why) {
  const vorn_fonts::Type1Font& p = f.program;
  // An instance of a multiple-master font is the blend the interpreter
  // draws, which no single program holds.
  if (f.weight_vector || p.paint_type == 2) {
    why = f.weight_vector ? "a multiple-master font" : "a stroked font";
    return std::nullopt;
  }
  // Each code names the glyph the page draws for it.
  std::array<std::string, 256> names;
  for (std::size_t code = 0; code < 256; ++code) {
    const auto& n = f.encoding[code];
    if (n && p.charstrings.contains(std::string_view(*n))) names[code] = *n;
    else if (f.builtin_encoding_fallback && p.encoding[code] != ".notdef") names[code] = p.encoding[code];
  }
  FrozenDict d = font_head(1, font_name);
  FrozenDict charstrings;
  for (const auto& [glyph, bytes] : p.charstrings) charstrings.named.emplace(glyph, string(bytes));
  FrozenDict priv;
  priv.named.emplace("lenIV", integer(p.len_iv));
  priv.named.emplace("Subrs", strings(p.subrs));
  // The hints go along, so that the written program is drawn as this one.
  for (const auto& [key, value] : p.private_numbers) {
    if (key != "ForceBold") priv.named.emplace(key, real(value));
    else priv.named.emplace(key, boolean(value != 0));
  }
  for (const auto& [key, values] : p.private_arrays) {
    FrozenArray a;
    for (const double v : values) a.push_back(real(v));
    priv.named.emplace(key, array(std::move(a)));
  }
  d.named.emplace("Encoding", encoding(names));
  d.named.emplace("CharStrings", dict(std::move(charstrings)));
  d.named.emplace("Private", dict(std::move(priv)));
  d.named.emplace("FontMatrix", numbers(p.font_matrix));
  d.named.emplace("FontBBox", numbers(p.font_bbox));
  return d;
}

// Type 1 charstrings of the outlines the reader draws, for a font whose
// own program cannot be written again (an instance of a multiple-master
// font is its blend; a CID-keyed program is reached by no name).
namespace outline_programs {

enum Op : std::uint8_t { kClosePath = 9, kRLineTo = 5, kRRCurveTo = 8, kHsbw = 13, kEndChar = 14, kRMoveTo = 21 };

void number(std::vector<std::uint8_t>& out, std::int32_t v) {
  if (v >= -107 && v <= 107) {
    out.push_back(static_cast<std::uint8_t>(v + 139));
  } else if (v >= 108 && v <= 1131) {
    out.push_back(static_cast<std::uint8_t>(247 + (v - 108) / 256));
    out.push_back(static_cast<std::uint8_t>((v - 108) % 256));
  } else if (v >= -1131 && v <= -108) {
    out.push_back(static_cast<std::uint8_t>(251 + (-v - 108) / 256));
    out.push_back(static_cast<std::uint8_t>((-v - 108) % 256));
  } else {
    const auto u = static_cast<std::uint32_t>(v);
    out.push_back(255);
    for (int k = 3; k >= 0; --k) out.push_back(static_cast<std::uint8_t>(u >> (8 * k)));
  }
}

// The path in whole glyph units, each point rounded where it lies so that
// the rounding does not add up along the path.
std::vector<std::uint8_t> charstring(const PsPath& path, double width, std::array<double, 4>& box, bool& boxed) {
  std::vector<std::uint8_t> out;
  const auto whole = [](double v) { return vorn_common::sat_cast<std::int32_t>(std::round(v)); };
  number(out, 0);
  number(out, whole(width));
  out.push_back(kHsbw);
  std::int32_t x = 0, y = 0;
  const auto to = [&](double px, double py) {
    const std::int32_t nx = whole(px), ny = whole(py);
    number(out, nx - x);
    number(out, ny - y);
    x = nx;
    y = ny;
    box = boxed ? std::array<double, 4>{std::min(box[0], px), std::min(box[1], py), std::max(box[2], px),
                                        std::max(box[3], py)}
                : std::array<double, 4>{px, py, px, py};
    boxed = true;
  };
  for (const auto& segment : path) {
    if (const auto* m = std::get_if<vorn_geometry::MoveTo>(&segment)) {
      to(m->x, m->y);
      out.push_back(kRMoveTo);
    } else if (const auto* l = std::get_if<vorn_geometry::LineTo>(&segment)) {
      to(l->x, l->y);
      out.push_back(kRLineTo);
    } else if (const auto* c = std::get_if<vorn_geometry::CurveTo>(&segment)) {
      to(c->x1, c->y1);
      to(c->x2, c->y2);
      to(c->x3, c->y3);
      out.push_back(kRRCurveTo);
    } else {
      out.push_back(kClosePath);
    }
  }
  out.push_back(kEndChar);
  return out;
}

}  // namespace outline_programs

// A Type 1 font of the outlines the reader draws for the codes, named as
// the input's encoding names them (or by their code), in the font's glyph
// space.
Result outline_type1(const PdfFont& font, const std::string& font_name, const font::FontMatrix& matrix) {
  const font::SimpleEncoding* given = simple_names(font);
  std::array<std::string, 256> names;
  FrozenDict charstrings;
  std::array<double, 4> box{};
  bool boxed = false;
  const double scale = std::fabs(matrix[0]) > 1e-9 ? matrix[0] : 0.001;
  for (std::size_t code = 0; code < 256; ++code) {
    const auto path = font::glyph_path(font, static_cast<std::uint8_t>(code));
    const auto& n = given ? (*given)[code] : std::nullopt;
    if (!path && !n) continue;
    std::string name = n && !n->empty() && *n != ".notdef" ? *n : "c" + std::to_string(code);
    // A name of two glyphs (a name the input gives two codes drawn apart)
    // is the first's; the second goes by its code.
    if (charstrings.get(name)) name = "c" + std::to_string(code);
    const double width = font::glyph_width(font, static_cast<std::uint8_t>(code)) / scale;
    const auto bytes = outline_programs::charstring(path.value_or(PsPath{}), width, box, boxed);
    charstrings.named.emplace(name, string(bytes));
    names[code] = name;
  }
  if (!charstrings.size()) return std::nullopt;
  charstrings.named.emplace(".notdef", string(outline_programs::charstring(PsPath{}, 0, box, boxed)));
  FrozenDict d = font_head(1, font_name);
  FrozenDict priv;
  priv.named.emplace("lenIV", integer(-1));
  priv.named.emplace("Subrs", array({}));
  d.named.emplace("Encoding", encoding(names));
  d.named.emplace("CharStrings", dict(std::move(charstrings)));
  d.named.emplace("Private", dict(std::move(priv)));
  d.named.emplace("FontMatrix", numbers(matrix));
  d.named.emplace("FontBBox", numbers(box));
  return d;
}

// The CFF program of an embedded font as the file holds it: FontFile3, or
// a FontFile2 that is OpenType or bare CFF; the CFF table of an OpenType
// wrapper.
std::optional<std::vector<std::uint8_t>> cff_program(const PdfDict& descriptor, const Resolver& resolver) {
  const PdfObj* entry = descriptor.get("FontFile3");
  if (!entry) entry = descriptor.get("FontFile2");
  if (!entry) return std::nullopt;
  auto data = resolver.stream_data_from_obj(*entry);
  if (!data) return std::nullopt;
  if (data->size() >= 4 && std::memcmp(data->data(), "OTTO", 4) == 0) {
    const auto table = font::sfnt_cff_table(*data);
    if (!table) return std::nullopt;
    return std::vector<std::uint8_t>(table->begin(), table->end());
  }
  return std::move(*data);
}

Result cff(const font::CffPdfFont& f, const std::string& font_name, const PdfDict& descriptor,
           const Resolver& resolver, std::string& why) {
  const vorn_fonts::CffFont& c = f.cff;
  if (c.is_cid) {
    why = "a CID-keyed CFF program behind one-byte codes";
    return std::nullopt;
  }
  std::unordered_map<std::string_view, std::uint16_t> by_name;
  for (std::size_t gid = 0; gid < c.glyph_names.size() && gid < c.charstrings.size(); ++gid)
    by_name.emplace(c.glyph_names[gid], static_cast<std::uint16_t>(gid));
  // Each code names the glyph the page draws for it: the glyph of its name
  // in the input's encoding, else the one the program's own encoding puts
  // there. The writer names them in the font's Encoding, so that codes
  // reach them wherever the program's own encoding has them.
  std::array<std::string, 256> names;
  for (std::size_t code = 0; code < 256; ++code) {
    const auto& n = f.encoding[code];
    if (!n) continue;
    if (by_name.contains(*n)) {
      names[code] = *n;
    } else if (const std::uint16_t own = c.encoding[code]; own != 0 && own < c.charstrings.size() &&
                                                           own < c.glyph_names.size()) {
      names[code] = c.glyph_names[own];
    }
  }
  auto program = cff_program(descriptor, resolver);
  if (!program) {
    why = "a CFF program that cannot be read again";
    return std::nullopt;
  }
  FrozenDict d = font_head(2, font_name);
  FrozenDict charstrings;
  for (const auto& [glyph, gid] : by_name) charstrings.named.emplace(std::string(glyph), string(c.charstrings[gid]));
  FrozenDict priv;
  priv.named.emplace("defaultWidthX", real(c.default_width_x));
  priv.named.emplace("nominalWidthX", real(c.nominal_width_x));
  priv.named.emplace("Subrs", strings(c.local_subrs));
  d.named.emplace("Encoding", encoding(names));
  d.named.emplace("CharStrings", dict(std::move(charstrings)));
  d.named.emplace("Private", dict(std::move(priv)));
  d.named.emplace("_cff_global_subrs", strings(c.global_subrs));
  d.named.emplace("_CFFData", string(*program));
  d.named.emplace("FontMatrix", numbers(c.font_matrix));
  d.named.emplace("FontBBox", numbers(c.font_bbox));
  return d;
}

// The sfnt data as one sfnts string; the strings of an sfnts array are
// read without an odd last byte, so such data gets a pad byte.
FrozenValue sfnts(const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> padded = data;
  if (padded.size() % 2) padded.push_back(0);
  return array({string(padded)});
}

// The characters a simple TrueType font's glyph stands for when the input
// gives no ToUnicode map: its glyph name's, all of them (a ligature's, a
// uni name of several), else the one the font's own Unicode cmap reaches
// it by (not the private codes symbol fonts use). Empty for none.
std::u32string truetype_glyph_text(const font::TrueTypePdfFont& f, std::size_t code, std::uint16_t gid,
                                   bool names_count, const std::map<std::uint16_t, std::uint32_t>& by_glyph) {
  if (names_count)
    if (const auto& n = f.encoding[code]; n && *n != ".notdef")
      if (const auto text = vorn_fonts::agl::glyph_name_to_text(*n); !text.empty())
        return std::u32string(text.view());
  const auto it = by_glyph.find(gid);
  if (it != by_glyph.end()) return std::u32string(1, static_cast<char32_t>(it->second));
  return {};
}

// A code's characters as `_Unicodes` holds them: one as an integer,
// several as an array of integers.
FrozenValue characters(std::u32string_view text) {
  if (text.size() == 1) return integer(text.front());
  FrozenArray items;
  items.reserve(text.size());
  for (const char32_t c : text) items.push_back(integer(c));
  return array(std::move(items));
}

Result truetype(const font::TrueTypePdfFont& f, const std::string& font_name, const Input& in, std::string& why) {
  // The written font is symbolic: its cmap takes each code to the glyph
  // the page draws for it, whatever names or cmap the input reached it by.
  FrozenDict glyphs;
  for (std::size_t code = 0; code < 256; ++code)
    if (const auto gid = font::char_code_to_gid(f, static_cast<std::uint8_t>(code)); gid && *gid != 0)
      glyphs.numbered.emplace(static_cast<std::int64_t>(code), integer(*gid));
  if (!glyphs.size()) {
    why = "a TrueType font whose codes reach no glyphs";
    return std::nullopt;
  }
  FrozenDict d = font_head(42, font_name);
  FrozenDict charstrings;
  charstrings.named.emplace(".notdef", integer(0));
  d.named.emplace("CharStrings", dict(std::move(charstrings)));
  d.named.emplace("sfnts", sfnts(f.font_data));
  d.named.emplace("FontMatrix", numbers(std::array<double, 6>{1, 0, 0, 1, 0, 0}));
  if (to_unicode_stream(in)) {
    add_to_unicode_map(d, in);
  } else {
    // Names of a symbolic font without an Encoding are the reader's
    // defaults, not the font's.
    const std::int64_t flags = in.descriptor ? in.descriptor->get_int("Flags").value_or(0) : 0;
    const bool names_count = in.font_dict.get("Encoding") || !(flags & 4);
    std::map<std::uint16_t, std::uint32_t> by_glyph;
    if (f.has_unicode_cmap)
      for (const auto& [unicode, gid] : f.cmap)
        if (!(unicode >= 0xF000 && unicode <= 0xF0FF)) by_glyph.try_emplace(gid, unicode);
    FrozenDict unicodes;
    for (const auto& [code, gid] : glyphs.numbered)
      if (const std::u32string text = truetype_glyph_text(f, static_cast<std::size_t>(code),
                                                          static_cast<std::uint16_t>(gid.integer), names_count,
                                                          by_glyph);
          !text.empty())
        unicodes.numbered.emplace(code, characters(text));
    if (unicodes.size()) d.named.emplace("_Unicodes", dict(std::move(unicodes)));
  }
  d.named.emplace("_CodeGlyphs", dict(std::move(glyphs)));
  return d;
}

// The glyph of every CID as two big-endian bytes, up to the last CID with
// a glyph; nothing when each CID is its own glyph. The CIDs with glyphs
// are those of the input's CIDToGIDMap, or else those of the font's cmap
// the reader looks CIDs up in.
std::optional<std::vector<std::uint8_t>> cid_glyph_map(const font::CidTrueTypePdfFont& f) {
  std::vector<std::uint16_t> cids;
  const bool by_cmap = !f.cmap.empty() && ((f.ucs2 && f.code_to_cid.empty()) || !f.identity);
  if (f.cid_to_gid) {
    for (std::size_t cid = 0; cid < f.cid_to_gid->size() && cid <= 0xFFFF; ++cid)
      cids.push_back(static_cast<std::uint16_t>(cid));
  } else if (by_cmap) {
    for (const auto& [code, gid] : f.cmap)
      if (code <= 0xFFFF) cids.push_back(static_cast<std::uint16_t>(code));
    std::sort(cids.begin(), cids.end());
  } else {
    return std::nullopt;
  }
  std::vector<std::uint8_t> map;
  for (const std::uint16_t cid : cids) {
    const std::uint16_t gid = font::cid_to_gid(f, cid).value_or(0);
    if (gid == 0) continue;
    if (map.size() < 2 * (std::size_t{cid} + 1)) map.resize(2 * (std::size_t{cid} + 1), 0);
    map[2 * std::size_t{cid}] = static_cast<std::uint8_t>(gid >> 8);
    map[2 * std::size_t{cid} + 1] = static_cast<std::uint8_t>(gid & 0xFF);
  }
  return map;
}

// The head of a composite font over one CIDFont.
FrozenDict composite_head(const std::string& font_name, FrozenDict cidfont) {
  FrozenDict d = font_head(0, font_name);
  d.named.emplace("FMapType", integer(9));
  d.named.emplace("FDepVector", array({dict(std::move(cidfont))}));
  d.named.emplace("FontMatrix", numbers(std::array<double, 6>{1, 0, 0, 1, 0, 0}));
  return d;
}

Result cid_truetype(const font::CidTrueTypePdfFont& f, const std::string& font_name, const Input& in,
                    const PdfFont& font) {
  FrozenDict cidfont;
  cidfont.named.emplace("FontType", integer(42));
  cidfont.named.emplace("CIDFontName", name(font_name));
  cidfont.named.emplace("CIDFontType", integer(2));
  cidfont.named.emplace("sfnts", sfnts(f.font_data));
  if (auto map = cid_glyph_map(f)) cidfont.named.emplace("_CIDToGIDMap", string(*map));
  FrozenDict d = composite_head(font_name, std::move(cidfont));
  add_cid_widths(d, f.widths, f.default_width);
  add_cid_unicodes(d, in, font, f.to_unicode, f.code_to_cid);
  return d;
}

// The glyph names a simple font gives its codes.
const font::SimpleEncoding* simple_names(const PdfFont& font) {
  if (const auto* t1 = std::get_if<font::Type1PdfFont>(&font.value)) return &t1->encoding;
  if (const auto* tt = std::get_if<font::TrueTypePdfFont>(&font.value)) return &tt->encoding;
  if (const auto* c = std::get_if<font::CffPdfFont>(&font.value)) return &c->encoding;
  return nullptr;
}

// A simple font the input only names: named again, its codes kept, each
// named in the written Encoding by the glyph the input's encoding gives it.
Result simple_reference(const PdfFont& font, const std::string& font_name, const Input& in, std::string& why) {
  const font::SimpleEncoding* given = simple_names(font);
  if (!given) {
    why = "a font without its program whose codes name no glyphs";
    return std::nullopt;
  }
  std::array<std::string, 256> names;
  for (std::size_t code = 0; code < 256; ++code)
    if (const auto& n = (*given)[code]) names[code] = *n;
  FrozenDict d = font_head(1, font_name);
  d.named.emplace("Encoding", encoding(names));
  d.named.emplace("_NotEmbedded", boolean(true));
  // An encoding every reader holds is named again rather than spelt out.
  if (const PdfObj* entry = in.font_dict.get("Encoding"))
    if (const auto value = in.resolver.deref(*entry); value && value->as_name()) {
      const Bytes& given_name = *value->as_name();
      const std::string_view n(reinterpret_cast<const char*>(given_name.data()), given_name.size());
      if (n == "WinAnsiEncoding" || n == "MacRomanEncoding" || n == "MacExpertEncoding")
        d.named.emplace("_EncodingName", name(n));
    }
  add_descriptor(d, in);
  add_simple_widths(d, font);
  add_to_unicode_map(d, in);
  return d;
}

// A composite font the input only names (or whose program the reader
// replaced with a stand-in): named again over a CIDFont of the input's
// collection, its CIDs kept.
// The character collection the input's CIDFont names.
void add_cid_system_info(FrozenDict& cidfont, const Input& in) {
  if (!in.descendant) return;
  const PdfObj* info_entry = in.descendant->get("CIDSystemInfo");
  if (!info_entry) return;
  auto info = in.resolver.deref(*info_entry);
  if (!info || !info->dict_or_stream_dict()) return;
  FrozenDict system;
  for (const char* key : {"Registry", "Ordering"}) {
    const PdfObj* v = info->dict_or_stream_dict()->get(key);
    const Bytes* b = v ? (v->as_string() ? v->as_string() : v->as_name()) : nullptr;
    if (b) system.named.emplace(key, string(std::span<const std::uint8_t>(b->data(), b->size())));
  }
  if (const auto s = info->dict_or_stream_dict()->get_int("Supplement")) system.named.emplace("Supplement", integer(*s));
  cidfont.named.emplace("CIDSystemInfo", dict(std::move(system)));
}

// The widths and characters of a CFF CIDFont's CIDs. The reader keeps the
// characters of such a font only for a stand-in reached through them; its
// ToUnicode map is read again.
void add_cid_cff_metrics(FrozenDict& d, const Input& in, const PdfFont& font, const font::CidCffPdfFont& c) {
  add_cid_widths(d, c.widths, c.default_width);
  if (codes_are_cids(in, c.code_to_cid)) {
    add_to_unicode_map(d, in);
  } else if (auto bytes = to_unicode_stream(in)) {
    std::unordered_map<std::uint32_t, std::uint32_t> to_unicode;
    for (const auto& [k, v] : font::parse_to_unicode(*bytes)) to_unicode.emplace(k, v);
    add_cid_unicodes(d, in, font, to_unicode, c.code_to_cid);
  }
}

Result composite_reference(const PdfFont& font, const std::string& font_name, const Input& in) {
  FrozenDict cidfont;
  const std::string_view subtype = in.descendant ? in.descendant->get_name("Subtype").value_or("") : "";
  cidfont.named.emplace("CIDFontName", name(font_name));
  cidfont.named.emplace("CIDFontType", integer(subtype == "CIDFontType2" ? 2 : 0));
  add_cid_system_info(cidfont, in);
  FrozenDict d = composite_head(font_name, std::move(cidfont));
  d.named.emplace("_NotEmbedded", boolean(true));
  add_descriptor(d, in);
  if (const auto* tt = std::get_if<font::CidTrueTypePdfFont>(&font.value)) {
    add_cid_widths(d, tt->widths, tt->default_width);
    add_cid_unicodes(d, in, font, tt->to_unicode, tt->code_to_cid);
  } else if (const auto* c = std::get_if<font::CidCffPdfFont>(&font.value)) {
    add_cid_cff_metrics(d, in, font, *c);
  }
  return d;
}

// A composite font over a CIDFont of a CFF program (FontFile3, CID-keyed
// or not, bare or in an OpenType wrapper): the program whole, which the
// writer cuts to the CIDs shown, named in it by its own name.
Result cid_cff(const font::CidCffPdfFont& c, const std::string& font_name, const Input& in, const PdfFont& font,
               std::string& why) {
  auto program = in.descriptor ? cff_program(*in.descriptor, in.resolver) : std::nullopt;
  if (!program || c.cff->charstrings.empty()) {
    why = "a CIDFont program of Type 1 charstrings";
    return std::nullopt;
  }
  FrozenDict cidfont;
  cidfont.named.emplace("FontType", integer(2));
  cidfont.named.emplace("CIDFontType", integer(0));
  cidfont.named.emplace("CIDFontName", name(font_name));
  cidfont.named.emplace("FontName", name(c.cff->name));
  cidfont.named.emplace("_CFFData", string(*program));
  add_cid_system_info(cidfont, in);
  FrozenDict d = composite_head(font_name, std::move(cidfont));
  add_cid_cff_metrics(d, in, font, c);
  return d;
}

bool has_program(const PdfDict& descriptor) {
  return descriptor.get("FontFile") || descriptor.get("FontFile2") || descriptor.get("FontFile3");
}

// The descendant of a composite font.
std::optional<PdfDict> descendant_font(const PdfDict& font_dict, const Resolver& resolver) {
  const PdfObj* kids = font_dict.get("DescendantFonts");
  if (!kids) return std::nullopt;
  auto arr = resolver.deref(*kids);
  if (!arr || !arr->as_array() || arr->as_array()->empty()) return std::nullopt;
  auto kid = resolver.deref(arr->as_array()->front());
  if (!kid || !kid->dict_or_stream_dict()) return std::nullopt;
  return *kid->dict_or_stream_dict();
}

// The name the font is written under: its BaseFont without a subset tag.
// Two fonts of one name stay two fonts of the written file.
std::string written_name(std::string_view base_font) {
  std::string name(font::strip_subset_tag(base_font));
  return name.empty() ? std::string("Font") : name;
}

// A Type 3 font: the device makes its glyphs again from what their
// procedures paint, and needs of the font only its glyph names, their
// characters and its matrix.
TextFont type3(TextFontStore& store, const font::Type3PdfFont& t3, const PdfDict& font_dict,
               const Resolver& resolver, std::optional<std::uint32_t> number) {
  TextFont text;
  std::string named(font_dict.get_name("Name").value_or(font_dict.get_name("BaseFont").value_or("")));
  text.name = written_name(named.empty() ? std::string("Type3") : named);
  text.font_type = 3;
  text.glyph_names.assign(256, std::string());
  text.unicodes.assign(256, 0);
  std::array<std::string, 256> names;
  if (auto enc = encoding::resolve_encoding(font_dict, resolver))
    for (std::size_t code = 0; code < 256; ++code)
      if (enc->names[code]) names[code] = text.glyph_names[code] = *enc->names[code];
  if (const PdfObj* tu = font_dict.get("ToUnicode"))
    if (auto bytes = resolver.stream_data_from_obj(*tu))
      for (const auto& [code, unicode] : font::parse_to_unicode(*bytes))
        if (code < 256) text.unicodes[code] = unicode;
  FrozenDict d = font_head(3, text.name);
  d.named.emplace("Encoding", encoding(names));
  d.named.emplace("FontMatrix", numbers(t3.font_matrix));
  // Two Type 3 fonts of the input are two fonts, whatever their names.
  d.named.emplace("_FontObject", integer(number.value_or(0)));
  if (const auto base = font_dict.get_name("BaseFont"); base && !font::strip_subset_tag(*base).empty())
    d.named.emplace("_BaseFont", name(font::strip_subset_tag(*base)));
  auto captured = std::make_shared<vorn_graphics::CapturedFont>();
  captured->id = store.next_id++;
  captured->dict = std::make_shared<const vorn_graphics::FrozenDict>(std::move(d));
  text.id = captured->id;
  text.capture = captured;
  if (store.captures) store.captures->by_id.emplace(captured->id, captured);
  return text;
}

}  // namespace font_freezing
}  // namespace

namespace text_capture {

const TextFont* text_font(TextFontStore& store, std::optional<std::uint32_t> number, const PdfObj& font_obj,
                          const PdfFont& font, const Resolver& resolver, std::string& why) {
  std::optional<TextFont>* slot_at = nullptr;
  if (number) {
    if (const auto it = store.by_object.find(*number); it != store.by_object.end()) {
      // Why a font cannot cross is told once, when it is first captured.
      if (!it->second) why.clear();
      return it->second ? &*it->second : nullptr;
    }
    slot_at = &store.by_object[*number];
  } else {
    slot_at = &store.direct.emplace_back();
  }
  std::optional<TextFont>& slot = *slot_at;
  auto resolved = resolver.deref(font_obj);
  const PdfDict* font_dict = resolved ? resolved->dict_or_stream_dict() : nullptr;
  if (!font_dict) {
    why = "a font that is not a dictionary";
    return nullptr;
  }
  if (const auto* t3 = std::get_if<font::Type3PdfFont>(&font.value)) {
    slot = font_freezing::type3(store, *t3, *font_dict, resolver, number);
    return &*slot;
  }
  const std::string base_font(font_dict->get_name("BaseFont").value_or(""));
  const auto* cid_truetype = std::get_if<font::CidTrueTypePdfFont>(&font.value);
  const bool composite = cid_truetype || std::holds_alternative<font::CidCffPdfFont>(font.value);
  std::optional<PdfDict> descendant;
  std::optional<PdfDict> descriptor;
  if (composite) {
    descendant = font_freezing::descendant_font(*font_dict, resolver);
    if (descendant)
      if (auto d = font::get_font_descriptor(*descendant, resolver)) descriptor = std::move(*d);
  } else if (auto d = font::get_font_descriptor(*font_dict, resolver)) {
    descriptor = std::move(*d);
  }
  const font_freezing::Input in{*font_dict, descriptor, descendant, resolver};
  // A font the input names without its program is named again: the
  // reader that opens the written file finds it as this one did. So is
  // a composite font whose program the reader replaced with a stand-in.
  const bool embedded = descriptor && font_freezing::has_program(*descriptor);
  const bool reference = !embedded || (cid_truetype && cid_truetype->substitute);

  TextFont text;
  font_freezing::Result frozen;
  if (reference) {
    // "Times,Bold" is the standard Times-Bold.
    std::string named(font::strip_subset_tag(base_font));
    if (!composite && font::is_standard_14_alias(named))
      for (char& ch : named)
        if (ch == ',') ch = '-';
    text.name = font_freezing::written_name(named);
    if (composite) {
      frozen = font_freezing::composite_reference(font, text.name, in);
      text.font_type = 0;
    } else {
      frozen = font_freezing::simple_reference(font, text.name, in, why);
      text.font_type = 1;
    }
  } else {
    text.name = font_freezing::written_name(base_font);
    if (const auto* t1 = std::get_if<font::Type1PdfFont>(&font.value)) {
      frozen = font_freezing::type1(*t1, text.name, why);
      text.font_type = 1;
    } else if (const auto* c = std::get_if<font::CffPdfFont>(&font.value)) {
      frozen = font_freezing::cff(*c, text.name, *descriptor, resolver, why);
      text.font_type = 2;
    } else if (const auto* tt = std::get_if<font::TrueTypePdfFont>(&font.value)) {
      frozen = font_freezing::truetype(*tt, text.name, in, why);
      text.font_type = 42;
    } else if (cid_truetype) {
      frozen = font_freezing::cid_truetype(*cid_truetype, text.name, in, font);
      text.font_type = 0;
    } else if (const auto* cid_cff = std::get_if<font::CidCffPdfFont>(&font.value)) {
      frozen = font_freezing::cid_cff(*cid_cff, text.name, in, font, why);
      text.font_type = 0;
    }
    // A simple font whose program cannot be written again is written as
    // the outlines the reader draws for it.
    const auto* t1 = std::get_if<font::Type1PdfFont>(&font.value);
    const auto* c = std::get_if<font::CffPdfFont>(&font.value);
    if (!frozen && ((t1 && t1->weight_vector && t1->program.paint_type != 2) || c))
      if ((frozen = font_freezing::outline_type1(font, text.name, t1 ? t1->font_matrix : c->font_matrix))) {
        text.font_type = 1;
        why.clear();
      }
    // The characters and widths of a simple font's codes, whatever its
    // program.
    if (frozen && text.font_type != 0) {
      if (!frozen->get("_ToUnicodeCMap") && !frozen->get("_Unicodes")) font_freezing::add_to_unicode_map(*frozen, in);
      font_freezing::add_simple_widths(*frozen, font);
    }
    if (frozen) font_freezing::add_descriptor(*frozen, in);
  }
  if (!frozen && !reference) {
    // The glyphs stay outlines; the text goes out above them, in a font
    // named as the input's.
    text.name = font_freezing::written_name(base_font);
    text.outlines = true;
    if (composite) {
      frozen = font_freezing::composite_reference(font, text.name, in);
      text.font_type = 0;
    } else {
      std::string unused;
      frozen = font_freezing::simple_reference(font, text.name, in, unused);
      text.font_type = 1;
    }
  }
  if (!frozen) return nullptr;
  auto plain = std::make_shared<const vorn_graphics::FrozenDict>(*frozen);
  const std::uint64_t digest = vorn_graphics::frozen_values::FrozenDigests().of(*plain);
  for (auto [it, end] = store.by_content.equal_range(digest); it != end; ++it)
    if (it->second.text->outlines == text.outlines && it->second.text->font_type == text.font_type &&
        vorn_graphics::frozen_values::same(*it->second.dict, *plain)) {
      slot = *it->second.text;
      return &*slot;
    }
  frozen->named.emplace("_FontObject", font_freezing::integer(number.value_or(0)));
  auto captured = std::make_shared<vorn_graphics::CapturedFont>();
  captured->id = store.next_id++;
  captured->dict = std::make_shared<const vorn_graphics::FrozenDict>(std::move(*frozen));
  text.id = captured->id;
  text.capture = captured;
  if (store.captures) store.captures->by_id.emplace(captured->id, captured);
  slot = std::move(text);
  store.by_content.emplace(digest, TextFontStore::Frozen{std::move(plain), &*slot});
  return &*slot;
}

std::optional<std::size_t> push_type3_glyph_text(ContentInterpreter& in, const TextFont& font, std::uint8_t code,
                                                 const Matrix6& glyph, double width, bool invisible) {
  const std::size_t at = in.element_count();
  // The record's text matrix is a thousand glyph spaces, as the PostScript
  // text operators make it for a Type 3 font.
  push_glyph_text(in, font, std::string(1, static_cast<char>(code)),
                  Matrix6{glyph[0] * 1000, glyph[1] * 1000, glyph[2] * 1000, glyph[3] * 1000, glyph[4], glyph[5]},
                  invisible);
  if (in.element_count() != at + 1) return std::nullopt;
  auto* t = in.display_list.elements[at].get_if<vorn_graphics::DisplayElement::Text>();
  if (!t) return std::nullopt;
  vorn_graphics::ProcedureGlyph g;
  if (code < font.glyph_names.size()) g.name = font.glyph_names[code];
  if (code < font.unicodes.size()) g.unicode = font.unicodes[code];
  g.origin = {glyph[4], glyph[5]};
  g.width = {width, 0};
  t->params->glyph_parts_to_set().procedure_glyphs.push_back(std::move(g));
  return at;
}

void finish_type3_glyph_text(ContentInterpreter& in, std::size_t text_at) {
  if (text_at >= in.element_count()) return;
  auto* t = in.display_list.elements[text_at].get_if<vorn_graphics::DisplayElement::Text>();
  if (!t || t->params->procedure_glyphs().size() != 1) return;
  t->params->glyph_parts->procedure_glyphs.front().elements = static_cast<std::uint32_t>(in.element_count() - text_at - 1);
}

void push_glyph_text(ContentInterpreter& in, const TextFont& font, std::string codes, const Matrix6& glyph,
                     bool invisible) {
  const PdfGraphicsState& gs = in.gstate;
  vorn_graphics::FillParams fill = gs.fill_params(vorn_graphics::kNonZero);
  vorn_graphics::TextParams t;
  t.color = std::move(fill.color);
  t.spot = std::move(fill.spot);
  if (fill.transfer.per_component || fill.transfer.single || fill.halftone.per_colorant || fill.halftone.screen ||
      fill.bg_ucr.black_generation || fill.bg_ucr.undercolor_removal)
    t.paint_states = vorn_graphics::TextPaintStates{std::move(fill.transfer), std::move(fill.halftone),
                                                    std::move(fill.bg_ucr)};
  t.codes = std::move(codes);
  t.font_name = font.name;
  t.origin = {glyph[4], glyph[5]};
  // The records are in device space: the glyph matrix is the font
  // matrix, the CTM the identity.
  t.font_matrix = {glyph[0], glyph[1], glyph[2], glyph[3], 0, 0};
  t.ctm = vorn_graphics::kIdentity6;
  t.font_size = std::sqrt(std::fabs(glyph[0] * glyph[3] - glyph[1] * glyph[2]));
  t.fill_alpha = fill.alpha;
  t.stroke_alpha = gs.stroke_alpha;
  t.font_dict = font.id;
  t.font_type = font.font_type;
  t.alpha_is_shape = fill.alpha_is_shape;
  t.rendering_intent = fill.rendering_intent;
  t.overprint = fill.overprint;
  t.blend_mode = fill.blend_mode;
  t.invisible = invisible;
  in.push_kind(vorn_graphics::DisplayElement::Text{std::move(t)});
}

}  // namespace text_capture
}  // namespace vorn_pdf_reader
