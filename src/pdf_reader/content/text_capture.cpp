#include "pdf_reader/content/text_capture.h"

#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>
#include <utility>
#include <variant>

#include "graphics/captured_font.h"
#include "fonts/encodings.h"
#include "graphics/display_list.h"
#include "pdf_reader/content/font.h"
#include "pdf_reader/content/glyphs.h"
#include "pdf_reader/content/interpreter.h"
#include "pdf_reader/content/simple_fonts.h"
#include "pdf_reader/content/substitute.h"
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

Result type1(const font::Type1PdfFont& f, const std::string& font_name, std::string& why) {
  const vorn_fonts::Type1Font& p = f.program;
  // An instance of a multiple-master font is the blend the interpreter
  // draws, which no single program holds.
  if (f.weight_vector || p.paint_type == 2) {
    why = f.weight_vector ? "a multiple-master font" : "a stroked font";
    return std::nullopt;
  }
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
    if (key != "ForceBold") {
      priv.named.emplace(key, real(value));
      continue;
    }
    FrozenValue b;
    b.kind = Kind::Boolean;
    b.boolean = value != 0;
    priv.named.emplace(key, b);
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
  // The written font keeps the program's own encoding: a file whose
  // Encoding puts other glyphs at the program's codes cannot be carried.
  const font::SimpleEncoding builtin = font::cff_builtin_encoding(c);
  std::unordered_map<std::string_view, std::uint16_t> by_name;
  for (std::size_t gid = 0; gid < c.glyph_names.size() && gid < c.charstrings.size(); ++gid)
    by_name.emplace(c.glyph_names[gid], static_cast<std::uint16_t>(gid));
  std::array<std::string, 256> names;
  for (std::size_t code = 0; code < 256; ++code) {
    const auto& n = f.encoding[code];
    const bool drawn = n && *n != ".notdef" && by_name.contains(*n);
    if (drawn && builtin[code] != n) {
      why = "an Encoding that moves the CFF program's glyphs";
      return std::nullopt;
    }
    if (builtin[code]) names[code] = *builtin[code];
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

Result truetype(const font::TrueTypePdfFont& f, const std::string& font_name, std::string& why) {
  // The written font reaches its glyphs by the names of its Encoding
  // through its own cmap: every code that shows a glyph needs a name.
  std::array<std::string, 256> names;
  FrozenDict charstrings;
  charstrings.named.emplace(".notdef", integer(0));
  for (std::size_t code = 0; code < 256; ++code) {
    const auto gid = font::char_code_to_gid(f, static_cast<std::uint8_t>(code));
    if (!gid || *gid == 0) continue;
    const auto& n = f.encoding[code];
    if (!n || *n == ".notdef") {
      // Control codes reach the glyphs some fonts keep for them, which
      // no text shows.
      if (code < 32) continue;
      why = "a symbolic TrueType font whose codes name no glyphs";
      return std::nullopt;
    }
    const auto [it, fresh] = charstrings.named.emplace(*n, integer(*gid));
    if (!fresh && it->second.integer != *gid) {
      why = "a TrueType font that shows two glyphs under one name";
      return std::nullopt;
    }
    names[code] = *n;
  }
  FrozenDict d = font_head(42, font_name);
  d.named.emplace("Encoding", encoding(names));
  d.named.emplace("CharStrings", dict(std::move(charstrings)));
  d.named.emplace("sfnts", sfnts(f.font_data));
  d.named.emplace("FontMatrix", numbers(std::array<double, 6>{1, 0, 0, 1, 0, 0}));
  return d;
}

Result cid_truetype(const font::CidTrueTypePdfFont& f, const std::string& font_name) {
  FrozenDict cidfont;
  cidfont.named.emplace("FontType", integer(42));
  cidfont.named.emplace("CIDFontName", name(font_name));
  cidfont.named.emplace("CIDFontType", integer(2));
  cidfont.named.emplace("sfnts", sfnts(f.font_data));
  // The written font's codes are glyph indices: the characters of the
  // file's ToUnicode go along by glyph, the smallest code's for a glyph
  // that several codes show.
  std::map<std::uint32_t, std::uint32_t> by_code(f.to_unicode.begin(), f.to_unicode.end());
  FrozenDict unicodes;
  for (const auto& [code, unicode] : by_code) {
    const auto mapped = f.code_to_cid.find(code);
    const std::uint32_t cid = mapped == f.code_to_cid.end() ? code : mapped->second;
    if (cid > 0xFFFF || unicode == 0 || unicode > 0xFFFF) continue;
    if (const auto gid = font::cid_to_gid(f, static_cast<std::uint16_t>(cid)); gid && *gid != 0)
      unicodes.numbered.emplace(*gid, integer(unicode));
  }
  if (unicodes.size()) cidfont.named.emplace("_GlyphUnicodes", dict(std::move(unicodes)));
  FrozenDict d = font_head(0, font_name);
  d.named.emplace("FMapType", integer(9));
  d.named.emplace("FDepVector", array({dict(std::move(cidfont))}));
  d.named.emplace("FontMatrix", numbers(std::array<double, 6>{1, 0, 0, 1, 0, 0}));
  return d;
}

// The glyph names a simple font gives its codes.
const font::SimpleEncoding* simple_names(const PdfFont& font) {
  if (const auto* t1 = std::get_if<font::Type1PdfFont>(&font.value)) return &t1->encoding;
  if (const auto* tt = std::get_if<font::TrueTypePdfFont>(&font.value)) return &tt->encoding;
  if (const auto* c = std::get_if<font::CffPdfFont>(&font.value)) return &c->encoding;
  return nullptr;
}

// A reference to a standard font is read in the font's own encoding (the
// Standard Encoding of the text fonts), one to any other name in
// WinAnsiEncoding: each code goes to the code of its glyph there.
std::array<std::int16_t, 256> reference_codes(const font::SimpleEncoding& names, std::string_view font_name,
                                              bool standard) {
  namespace encoding = vorn_fonts::encoding;
  const auto& target = !standard                     ? encoding::WINANSI_ENCODING
                       : font_name == "Symbol"       ? encoding::SYMBOL_ENCODING
                       : font_name == "ZapfDingbats" ? encoding::ZAPFDINGBATS_ENCODING
                                                     : encoding::STANDARD_ENCODING;
  std::array<std::int16_t, 256> out;
  out.fill(-1);
  for (std::size_t code = 0; code < 256; ++code) {
    const auto& n = names[code];
    if (!n || *n == ".notdef") continue;
    // The code itself when it has the glyph there, else the first that does.
    if (target[code] == *n) {
      out[code] = static_cast<std::int16_t>(code);
      continue;
    }
    for (std::size_t t = 0; t < 256; ++t)
      if (target[t] == *n) {
        out[code] = static_cast<std::int16_t>(t);
        break;
      }
  }
  return out;
}

bool has_program(const PdfDict& descriptor) {
  return descriptor.get("FontFile") || descriptor.get("FontFile2") || descriptor.get("FontFile3");
}

// The descendant's descriptor of a composite font.
std::optional<PdfDict> descendant_descriptor(const PdfDict& font_dict, const Resolver& resolver) {
  const PdfObj* kids = font_dict.get("DescendantFonts");
  if (!kids) return std::nullopt;
  auto arr = resolver.deref(*kids);
  if (!arr || !arr->as_array() || arr->as_array()->empty()) return std::nullopt;
  auto kid = resolver.deref(arr->as_array()->front());
  if (!kid || !kid->dict_or_stream_dict()) return std::nullopt;
  auto d = font::get_font_descriptor(*kid->dict_or_stream_dict(), resolver);
  if (!d) return std::nullopt;
  return std::move(*d);
}

// The name the font is written under: its BaseFont without a subset tag,
// unless another font took that name; then with its tag, or numbered.
std::string unique_name(TextFontStore& store, std::string_view base_font) {
  std::string wanted(font::strip_subset_tag(base_font));
  if (wanted.empty()) wanted = "Font";
  std::string chosen = wanted;
  if (store.names.contains(chosen)) chosen = std::string(base_font);
  for (std::uint32_t n = 2; chosen.empty() || store.names.contains(chosen); ++n)
    chosen = wanted + "-" + std::to_string(n);
  store.names.insert(chosen);
  return chosen;
}

}  // namespace font_freezing
}  // namespace

namespace text_capture {

const TextFont* text_font(TextFontStore& store, std::uint32_t number, const PdfObj& font_obj, const PdfFont& font,
                          const Resolver& resolver, std::string& why) {
  if (const auto it = store.by_object.find(number); it != store.by_object.end()) {
    // Why a font cannot cross is told once, when it is first captured.
    if (!it->second) why.clear();
    return it->second ? &*it->second : nullptr;
  }
  std::optional<TextFont>& slot = store.by_object[number];
  auto resolved = resolver.deref(font_obj);
  const PdfDict* font_dict = resolved ? resolved->dict_or_stream_dict() : nullptr;
  if (!font_dict) {
    why = "a font that is not a dictionary";
    return nullptr;
  }
  const std::string base_font(font_dict->get_name("BaseFont").value_or(""));
  const bool composite = std::holds_alternative<font::CidTrueTypePdfFont>(font.value) ||
                         std::holds_alternative<font::CidCffPdfFont>(font.value);
  std::optional<PdfDict> descriptor;
  if (composite) {
    descriptor = font_freezing::descendant_descriptor(*font_dict, resolver);
  } else if (auto d = font::get_font_descriptor(*font_dict, resolver)) {
    descriptor = std::move(*d);
  }
  const bool embedded = descriptor && font_freezing::has_program(*descriptor);
  if (std::holds_alternative<font::Type3PdfFont>(font.value)) {
    why = "a Type 3 font";
    return nullptr;
  }

  TextFont text;
  if (!embedded) {
    // A font the input names without its program is named again: the
    // reader that opens the written file finds it as this one did.
    const font::SimpleEncoding* names = font_freezing::simple_names(font);
    if (composite || !names) {
      why = "a composite font without its program";
      return nullptr;
    }
    // "Times,Bold" is the standard Times-Bold.
    std::string named(font::strip_subset_tag(base_font));
    const bool standard = font::is_standard_14_alias(named);
    if (standard)
      for (char& ch : named)
        if (ch == ',') ch = '-';
    text.name = font_freezing::unique_name(store, named);
    text.recode = font_freezing::reference_codes(*names, text.name, standard);
    text.id = store.next_id++;
    slot = std::move(text);
    return &*slot;
  }
  text.name = font_freezing::unique_name(store, base_font);
  font_freezing::Result frozen;
  if (const auto* t1 = std::get_if<font::Type1PdfFont>(&font.value)) {
    frozen = font_freezing::type1(*t1, text.name, why);
    text.font_type = 1;
  } else if (const auto* c = std::get_if<font::CffPdfFont>(&font.value)) {
    frozen = font_freezing::cff(*c, text.name, *descriptor, resolver, why);
    text.font_type = 2;
  } else if (const auto* tt = std::get_if<font::TrueTypePdfFont>(&font.value)) {
    frozen = font_freezing::truetype(*tt, text.name, why);
    text.font_type = 42;
  } else if (const auto* cid = std::get_if<font::CidTrueTypePdfFont>(&font.value)) {
    if (cid->substitute) why = "a composite font drawn with a substitute";
    else if (cid->wmode != 0) why = "a vertical composite font";
    else frozen = font_freezing::cid_truetype(*cid, text.name);
    text.font_type = 0;
  } else {
    why = "a CID-keyed CFF font";
  }
  if (!frozen) {
    store.names.erase(text.name);
    return nullptr;
  }
  auto captured = std::make_shared<vorn_graphics::CapturedFont>();
  captured->id = store.next_id++;
  captured->dict = std::make_shared<const vorn_graphics::FrozenDict>(std::move(*frozen));
  text.id = captured->id;
  text.capture = captured;
  if (store.captures) store.captures->by_id.emplace(captured->id, captured);
  slot = std::move(text);
  return &*slot;
}

void push_glyph_text(ContentInterpreter& in, const TextFont& font, std::string codes, const Matrix6& glyph) {
  const PdfGraphicsState& gs = in.gstate;
  vorn_graphics::FillParams fill = gs.fill_params(vorn_graphics::kNonZero);
  vorn_graphics::TextParams t;
  t.color = std::move(fill.color);
  t.transfer = std::move(fill.transfer);
  t.halftone = std::move(fill.halftone);
  t.spot = std::move(fill.spot);
  t.bg_ucr = std::move(fill.bg_ucr);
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
  t.blend_mode = fill.blend_mode;
  t.invisible = (gs.render_mode & 3) == 3;
  in.push_kind(vorn_graphics::DisplayElement::Text{std::move(t)});
}

}  // namespace text_capture
}  // namespace vorn_pdf_reader
