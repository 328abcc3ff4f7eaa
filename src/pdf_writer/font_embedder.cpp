/*
 * Turns the record of how a font was used into the PDF objects that describe and embed it.
 * build_font_resource chooses a builder by font type. The builders for one-byte fonts find the
 * range of used codes, collect encodings, charstrings and subroutines from the captured
 * dictionaries, work out widths and a ToUnicode map, write the font program and its descriptor,
 * and finish with the font dictionary. For CFF data, one font is first cut out of the set and its
 * unused glyphs are then emptied. extract_widths measures codes with the same helpers but writes
 * nothing.
 */
#include "pdf_writer/font_embedder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/numeric.h"
#include "common/text.h"
#include "fonts/encodings.h"
#include "fonts/type2_charstring.h"
#include "graphics/captured_font.h"
#include "pdf_writer/cff_pieces.h"
#include "pdf_writer/cid_cff_fonts.h"
#include "pdf_writer/font_tracker.h"
#include "pdf_writer/pdf_writer.h"
#include "pdf_writer/truetype_embed.h"

namespace vorn_pdf_writer {

namespace {

using font_embedder::ByteVec;
using font_embedder::EncodingList;
using font_embedder::EncodingRef;
using font_embedder::FrozenArray;
using font_embedder::FrozenDict;
using font_embedder::FrozenValue;
using font_embedder::Widths;
using Kind = FrozenValue::Kind;

namespace font_programs {

using cff_pieces::CffIndex;
using cff_pieces::CffPick;
using cff_pieces::pick_cff_font;
using cff_pieces::picked_is_cid_keyed;
using cff_pieces::put_int5;
using cff_pieces::read_dict;
using cff_pieces::read_index;
using cff_pieces::write_index;

const FrozenValue* entry(const FrozenDict* dict, std::string_view key) { return font_embedder::font_entry(dict, key); }

const FrozenDict* subdict(const FrozenDict* dict, std::string_view key) { return dict ? dict->dict(key) : nullptr; }

EncodingRef encoding(const FrozenDict* dict) { return font_embedder::font_encoding(dict); }

// The span points into the value's own text, so the value must outlive it.
std::span<const std::uint8_t> bytes(const FrozenValue& v) {
  const std::string_view t = v.text();
  return {reinterpret_cast<const std::uint8_t*>(t.data()), t.size()};
}

// Decrypts each string when given a lenIV, as Type 1 programs need, and copies it unchanged
// without one, as for Type 2 charstrings.
std::vector<ByteVec> string_list(const FrozenValue& arr, std::optional<std::int64_t> len_iv) {
  std::vector<ByteVec> out;
  if (!arr.is(Kind::Array) || !arr.array) return out;
  out.reserve(arr.array->size());
  for (const FrozenValue& it : *arr.array) {
    if (!it.is(Kind::String)) {
      // Subroutines are called by their number, so an element that is not a string leaves an empty
      // entry; skipping it would shift all that follow.
      out.emplace_back();
      continue;
    }
    const auto b = bytes(it);
    out.push_back(len_iv ? font_embedder::decrypt_charstring(b, *len_iv) : ByteVec(b.begin(), b.end()));
  }
  return out;
}

struct PrivateDict {
  const FrozenDict* dict = nullptr;
  // 4 is the Type 1 default for fonts that do not state lenIV.
  std::int64_t len_iv = 4;
  std::vector<ByteVec> subrs;
};

// Takes the first font that has a Private dictionary and ignores the others, so lenIV and Subrs
// come from the same place.
PrivateDict private_dict(std::span<const FrozenDict* const> fonts) {
  PrivateDict p;
  for (const FrozenDict* e : fonts) {
    const FrozenDict* d = subdict(e, "Private");
    if (!d) continue;
    p.dict = d;
    const FrozenValue* l = entry(d, "lenIV");
    // Must come before Subrs is read, since lenIV tells how many leading bytes decryption drops
    // from each subroutine.
    if (l && l->is(Kind::Integer)) p.len_iv = l->integer;
    if (const FrozenValue* s = entry(d, "Subrs")) p.subrs = string_list(*s, p.len_iv);
    break;
  }
  return p;
}

std::vector<const FrozenDict*> fonts_of(const FontUsage& u) { return u.encoded_fonts(); }

std::pair<std::uint16_t, std::uint16_t> range(const FontUsage& u) { return font_embedder::code_range(u); }

double number_or_zero(const FrozenValue* v) { return v && v->is_number() ? v->number() : 0.0; }

// What is needed to run a CFF font's charstrings. The encoding is set only when the font has it as
// an array; without it no code can be traced to a glyph.
struct CffParts {
  std::optional<EncodingRef> encoding;
  const FrozenDict* charstrings = nullptr;
  // A Type 2 charstring leaves out a width equal to default_w and otherwise gives the difference
  // from nominal_w: with a nominal width of 500, a stored 56 means 556.
  double default_w = 0, nominal_w = 0;
  std::vector<ByteVec> local, global;
};

CffParts cff_inputs(const FrozenDict* font) {
  CffParts f;
  const EncodingRef e = encoding(font);
  if (e.is_array) f.encoding = e;
  f.charstrings = subdict(font, "CharStrings");
  if (const FrozenDict* p = subdict(font, "Private")) {
    f.default_w = number_or_zero(entry(p, "defaultWidthX"));
    f.nominal_w = number_or_zero(entry(p, "nominalWidthX"));
    if (const FrozenValue* s = entry(p, "Subrs")) f.local = string_list(*s, std::nullopt);
  }
  if (const FrozenValue* g = entry(font, "_cff_global_subrs")) f.global = string_list(*g, std::nullopt);
  return f;
}

// Goes from code to glyph name to charstring and runs that for its width. A miss at any step gives
// no width rather than zero, so the caller can tell the two apart.
std::optional<std::int32_t> cff_width(const CffParts& f, std::uint16_t code) {
  if (!f.encoding || !f.charstrings) return std::nullopt;
  const auto name = font_embedder::encoded_glyph_name(*f.encoding, code);
  if (!name) return std::nullopt;
  const auto cs = font_embedder::raw_charstring(std::span(&f.charstrings, 1), *name);
  if (!cs) return std::nullopt;
  const auto r = vorn_fonts::type2_charstring::execute_type2_charstring(*cs, f.local, f.global, f.default_w,
                                                                        f.nominal_w, false);
  if (!r) return std::nullopt;
  return vorn_common::sat_cast<std::int32_t>(r->width.x);
}

// Serves both the Type 1 and the CFF builder: the subtype is Type1 for either, and the descriptor
// tells which kind of program is embedded.
std::uint32_t font_dict(PdfWriter& writer, const FontUsage& u, std::string_view base_font, std::uint16_t first,
                        std::uint16_t last, const Widths& widths, std::uint32_t descriptor,
                        std::optional<std::uint32_t> tounicode, std::optional<PdfObj> encoding = std::nullopt) {
  PdfDictEntries d;
  push_entry(d, "Type", PdfObj::name("Font"));
  push_entry(d, "Subtype", PdfObj::name("Type1"));
  push_entry(d, "BaseFont", PdfObj::name_bytes(Bytes(base_font.begin(), base_font.end())));
  push_entry(d, "FirstChar", PdfObj::integer(first));
  push_entry(d, "LastChar", PdfObj::integer(last));
  // Must cover exactly FirstChar to LastChar, as a reader finds a width by subtracting FirstChar
  // from the code.
  push_entry(d, "Widths", font_embedder::widths_array(widths, first, last));
  push_entry(d, "FontDescriptor", PdfObj::ref(descriptor));
  if (encoding) push_entry(d, "Encoding", std::move(*encoding));
  if (tounicode) push_entry(d, "ToUnicode", PdfObj::ref(*tounicode));
  const std::uint32_t id = font_embedder::font_object_number(writer, u);
  writer.set_object(id, PdfObj::dict(std::move(d)));
  return id;
}

std::optional<std::uint32_t> to_unicode(PdfWriter& w, const font_embedder::UnicodeMap& map, const FontUsage& u) {
  return font_embedder::tounicode_stream(w, map, u);
}

// The widths a font read from a PDF file brought for the codes from first
// to last, when it brought them.
std::optional<Widths> given_widths(const FontUsage& u, std::uint16_t first, std::uint16_t last) {
  if (!font_embedder::has_given_widths(u.font())) return std::nullopt;
  Widths widths;
  // The counter is wider than the codes so that the loop also ends when last is 65535. Codes
  // without a given width stay out of the map, and widths_array writes them as 0.
  for (std::uint32_t c = first; c <= last; ++c)
    if (const auto w = font_embedder::given_width(u.font(), static_cast<std::uint16_t>(c)))
      widths[static_cast<std::uint16_t>(c)] = *w;
  return widths;
}

// One usage can stand for several encoded fonts, so encodings and CharStrings are pooled from all
// of them. The order matters: the inputs must be complete before widths are measured, and the
// program must be written before the descriptor that refers to it.
std::uint32_t build_type1(PdfWriter& writer, const FontUsage& u) {
  const auto [first, last] = range(u);
  font_embedder::Type1Inputs in;
  const std::vector<const FrozenDict*> fonts = font_programs::fonts_of(u);
  for (const FrozenDict* e : fonts) {
    in.encodings.push_back(encoding(e));
    const FrozenDict* cs = subdict(e, "CharStrings");
    // Fonts that differ only in encoding can share one CharStrings dictionary; comparing pointers
    // lists it once.
    if (cs && std::find(in.charstring_dicts.begin(), in.charstring_dicts.end(), cs) == in.charstring_dicts.end())
      in.charstring_dicts.push_back(cs);
  }
  // The largest dictionary comes first, so a glyph found in several is taken from the fullest one.
  // The stable sort keeps the fonts' order among equals.
  std::stable_sort(in.charstring_dicts.begin(), in.charstring_dicts.end(),
                   [](const FrozenDict* a, const FrozenDict* b) { return a->size() > b->size(); });
  PrivateDict p = private_dict(fonts);
  in.private_dict = p.dict;
  in.len_iv = p.len_iv;
  in.subrs = std::move(p.subrs);

  // Widths a font read from a PDF file brought leave no code to measure.
  Widths widths = given_widths(u, first, last).value_or(Widths{});
  // The first dictionary that holds the glyph decides. If no width can be read from its
  // charstring, the others are not tried and the code stays without one.
  const auto measure = [&](std::uint16_t code, const std::string& name) {
    for (const FrozenDict* d : in.charstring_dicts) {
      const FrozenValue* v = d->get(name, Kind::String);
      if (!v) continue;
      const ByteVec plain = font_embedder::decrypt_charstring(bytes(*v), in.len_iv);
      if (const auto w = font_embedder::extract_charstring_width(plain, in.subrs))
        widths[code] = vorn_common::sat_cast<std::int32_t>(*w);
      break;
    }
  };
  for (const EncodingRef& e : in.encodings) {
    if (!e.is_array) continue;
    for (std::uint32_t c = first; c <= last; ++c) {
      const auto code = static_cast<std::uint16_t>(c);
      // Given widths and those found through an earlier encoding stand; later encodings only fill
      // gaps.
      if (widths.contains(code)) continue;
      const auto name = font_embedder::encoded_glyph_name(e, code);
      if (name && *name != ".notdef") measure(code, *name);
    }
  }
  // A code shown as .notdef advances by that glyph's width, as the show
  // did and as the content's text adjustments take the reader to do (the
  // program's own encoding, a reader's base, leaves the code to .notdef).
  for (const std::uint16_t code : u.codes)
    if (code >= first && code <= last && !widths.contains(code))
      for (const EncodingRef& e : in.encodings)
        if (const auto name = font_embedder::encoded_glyph_name(e, code)) {
          // The first encoding that names the code settles it. If that name is another glyph whose
          // width could not be read, the code does not get the .notdef width instead.
          if (*name == ".notdef") measure(code, *name);
          break;
        }
  const auto tounicode =
      font_embedder::font_tounicode(writer, u, font_embedder::build_tounicode_map_multi(in.encodings, u.codes, u.font_name), false);
  std::optional<std::uint32_t> file;
  // The base fonts are built in, so their programs go into the file like
  // any other: a reader's substitute would not match the page.
  const std::string subset = font_embedder::subset_name(u);
  // Without charstrings no program is embedded, so the font keeps its plain name and not the
  // subset one. This is only a view, so both strings must outlive it.
  const std::string_view base_font = in.charstring_dicts.empty() ? std::string_view(u.font_name) : subset;
  if (!in.charstring_dicts.empty()) {
    const font_embedder::Type1Program prog = font_embedder::build_type1_font_file(u, in);
    PdfDictEntries d;
    // A reader needs the lengths of the program's three parts: the clear text, the encrypted part
    // and the closing zeros.
    push_entry(d, "Length1", PdfObj::integer(static_cast<std::int64_t>(prog.length1)));
    push_entry(d, "Length2", PdfObj::integer(static_cast<std::int64_t>(prog.length2)));
    push_entry(d, "Length3", PdfObj::integer(static_cast<std::int64_t>(prog.length3)));
    file = writer.add_stream(std::move(d), prog.bytes, true);
  }
  const std::uint32_t desc =
      font_embedder::build_font_descriptor(writer, base_font, font_embedder::get_font_bbox(u.font()), file, {},
                                           u.font());
  // The program's own encoding names the same glyphs, but a reader takes
  // a nonsymbolic font's codes by the standard encoding unless told.
  return font_dict(writer, u, base_font, first, last, widths, desc, tounicode,
                   font_embedder::build_encoding_differences_multi(in.encodings, first, last));
}

// The charstrings of the glyphs a CFF font's used codes show, with the
// base and accent glyphs of those that are built by an accent endchar.
std::vector<ByteVec> cff_used_charstrings(const CffParts& f, const FontUsage& u) {
  std::vector<ByteVec> out;
  if (!f.encoding || !f.charstrings) return out;
  // Holds each name ever queued, so a glyph is handled once and accents that refer back to each
  // other cannot loop forever.
  std::set<std::string> names;
  std::vector<std::string> work;
  // Codes from 256 up cannot occur in a font of one-byte codes and are passed over.
  for (const std::uint16_t c : u.codes)
    if (c < 256)
      if (auto n = font_embedder::encoded_glyph_name(*f.encoding, c); n && names.insert(*n).second) work.push_back(*n);
  while (!work.empty()) {
    const std::string name = std::move(work.back());
    work.pop_back();
    auto cs = font_embedder::raw_charstring(std::span(&f.charstrings, 1), name);
    if (!cs) continue;
    const auto r = vorn_fonts::type2_charstring::execute_type2_charstring(*cs, f.local, f.global, f.default_w,
                                                                          f.nominal_w, true);
    // An accented glyph names its parts by their StandardEncoding codes, whatever the font's own
    // encoding: 65 and 193 mean A and grave. The parts must be kept too, or the accented glyph
    // would lose its pieces.
    if (r && r->seac)
      for (const std::uint8_t code : {r->seac->bchar, r->seac->achar}) {
        const std::string part(vorn_fonts::encoding::STANDARD_ENCODING[code]);
        if (!part.empty() && names.insert(part).second) work.push_back(part);
      }
    // Moved only here because the run above still reads it.
    out.push_back(std::move(*cs));
  }
  return out;
}

// The result can lack an embedded program: when there is no CFF data, or the data is CID-keyed,
// the descriptor is written without a font file.
std::uint32_t build_cff(PdfWriter& writer, const FontUsage& u) {
  const auto [first, last] = range(u);
  const CffParts f = cff_inputs(u.font());
  Widths widths;
  // Given widths replace measuring altogether; a code they miss is not measured from its
  // charstring.
  if (auto given = given_widths(u, first, last)) {
    widths = std::move(*given);
  } else {
    for (std::uint32_t c = first; c <= last; ++c)
      if (const auto w = cff_width(f, static_cast<std::uint16_t>(c))) widths[static_cast<std::uint16_t>(c)] = *w;
  }
  const auto tounicode = font_embedder::font_tounicode(
      writer, u, font_embedder::build_tounicode_map(f.encoding.value_or(EncodingRef{}), u.codes, u.font_name), false);
  std::optional<std::uint32_t> file;
  bool subset = false;
  if (const FrozenValue* data = entry(u.font(), "_CFFData"); data && data->is(Kind::String)) {
    const auto bytes = font_programs::bytes(*data);
    bool cid = false;
    const ByteVec one = font_embedder::cff_single_font(bytes, u.font_name, cid);
    // A CID-keyed program cannot stand behind a font of one-byte codes;
    // such fonts are not embedded (see font_is_embeddable).
    if (!cid) {
      // The used glyphs are handed over as charstring bytes, not as numbers, and cff_keep_glyphs
      // finds them by comparing contents. If it declines, the whole single font is embedded.
      auto cut = font_embedder::cff_keep_glyphs(one, font_programs::cff_used_charstrings(f, u));
      if (cut) subset = true;
      PdfDictEntries d;
      // FontFile3 can hold several formats, and this subtype tells the reader that the stream is
      // bare CFF.
      push_entry(d, "Subtype", PdfObj::name("Type1C"));
      file = writer.add_stream(std::move(d), cut ? *cut : one, true);
    }
  }
  // The subset name goes only with a program that was cut; a font embedded whole or not at all
  // keeps its own name.
  const std::string name = subset ? font_embedder::subset_name(u) : u.font_name;
  const std::uint32_t desc =
      font_embedder::build_font_descriptor(writer, name, font_embedder::get_font_bbox(u.font()), {}, file, u.font());
  // The program keeps its own encoding: the codes reach their glyphs by
  // the names of the font's Encoding, wherever the program puts them.
  std::optional<PdfObj> differences;
  if (f.encoding) differences = font_embedder::build_encoding_differences_multi({*f.encoding}, first, last);
  return font_dict(writer, u, name, first, last, widths, desc, tounicode, std::move(differences));
}

}  // namespace font_programs
}  // namespace

namespace font_embedder {

// A null dictionary reads as one without the key, which lets callers chain lookups without testing
// each step.
const FrozenValue* font_entry(const FrozenDict* dict, std::string_view key) {
  return dict ? dict->get(key) : nullptr;
}

// Anything but an array, such as an encoding given by name, comes back as an empty reference;
// callers test is_array before using it.
EncodingRef font_encoding(const FrozenDict* dict) {
  const FrozenValue* enc = font_entry(dict, "Encoding");
  if (!enc || !enc->is(Kind::Array) || !enc->array) return {};
  return {true, enc->array};
}

// Relies on the codes coming in ascending order: the first below 256 is the low end and the last
// is the high end. Codes 65, 70 and 300 give 65 to 70. With none below 256 the range is 0 to 0,
// which still yields one width.
std::pair<std::uint16_t, std::uint16_t> code_range(const FontUsage& u) {
  std::optional<std::uint16_t> lo, hi;
  for (const std::uint16_t c : u.codes) {
    if (c >= 256) continue;
    if (!lo) lo = c;
    hi = c;
  }
  if (!lo) return {0, 0};
  return {*lo, *hi};
}

// Whole widths are written as integers, so 500.0 becomes 500 while 500.5 stays real. Infinity
// equals its own floor, so the finite test is what keeps it from being cast.
PdfObj width_number(double width) {
  if (std::isfinite(width) && std::floor(width) == width) return PdfObj::integer(vorn_common::sat_cast<std::int64_t>(width));
  return PdfObj::real(width);
}

// Entry n belongs to code first + n, so a code without a width must be filled with 0 and cannot be
// skipped.
PdfObj widths_array(const Widths& w, std::uint16_t first, std::uint16_t last) {
  std::vector<PdfObj> a;
  for (std::uint32_t c = first; c <= last; ++c) {
    const auto it = w.find(static_cast<std::uint16_t>(c));
    a.push_back(width_number(it == w.end() ? 0.0 : it->second));
  }
  return PdfObj::array(std::move(a));
}

std::optional<std::uint32_t> tounicode_stream(PdfWriter& w, const UnicodeMap& map, const FontUsage& u) {
  if (map.empty()) return std::nullopt;
  return w.add_stream({}, generate_tounicode_cmap(map, vorn_common::lossy_utf8(u.font_name)), true);
}

// Gives nothing for a code past the end of the array or an element that is not a name. A result of
// ".notdef" is still a name, and callers that want a real glyph must test for it.
std::optional<std::string> encoded_glyph_name(const EncodingRef& e, std::uint16_t code) {
  if (!e.is_array || !e.items || code >= e.items->size()) return std::nullopt;
  const FrozenValue& v = (*e.items)[code];
  if (!v.is(Kind::Name)) return std::nullopt;
  return vorn_common::lossy_utf8(v.text());
}

// The first dictionary with a string under the name wins, and null dictionaries are passed over.
// The bytes come back as stored, so a Type 1 caller must still decrypt them.
std::optional<ByteVec> raw_charstring(std::span<const FrozenDict* const> dicts, std::string_view name) {
  for (const FrozenDict* d : dicts) {
    const FrozenValue* v = d ? d->get(name, Kind::String) : nullptr;
    if (v) {
      const auto b = font_programs::bytes(*v);
      return ByteVec(b.begin(), b.end());
    }
  }
  return std::nullopt;
}

// Goes through write_real so that numbers in font programs are formatted as they are in the rest
// of the PDF.
std::string format_float(double v) {
  Bytes text;
  write_real(text, v);
  return std::string(text.begin(), text.end());
}

// A missing box or one with fewer than four elements becomes 0 0 1000 1000. In a longer array the
// rest is ignored, and an element that is not a number counts as 0.
std::array<double, 4> get_font_bbox(const FrozenDict* font) {
  const FrozenValue* b = font_programs::entry(font, "FontBBox");
  if (!b || !b->is(Kind::Array) || !b->array || b->array->size() < 4) return {0, 0, 1000, 1000};
  const FrozenArray& items = *b->array;
  std::array<double, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) out[i] = items[i].is_number() ? items[i].number() : 0.0;
  return out;
}

// The caller supplies the object number, so it can be referred to before this is called.
// Identity-H reads two bytes for each code and uses the value directly as the CID, so text shown
// in this font must be written that way.
std::uint32_t type0_font_object(PdfWriter& writer, std::uint32_t number, const Bytes& base_font,
                                std::uint32_t descendant, std::optional<std::uint32_t> tounicode) {
  PdfDictEntries d;
  push_entry(d, "Type", PdfObj::name("Font"));
  push_entry(d, "Subtype", PdfObj::name("Type0"));
  push_entry(d, "BaseFont", PdfObj::name_bytes(base_font));
  push_entry(d, "Encoding", PdfObj::name("Identity-H"));
  push_entry(d, "DescendantFonts", PdfObj::array({PdfObj::ref(descendant)}));
  if (tounicode) push_entry(d, "ToUnicode", PdfObj::ref(*tounicode));
  writer.set_object(number, PdfObj::dict(std::move(d)));
  return number;
}

// Values the font brought with it take precedence; the fallbacks below apply one by one, so a
// partly filled descriptor keeps what it has.
std::uint32_t build_font_descriptor(PdfWriter& writer, std::string_view font_name, const std::array<double, 4>& bbox,
                                    std::optional<std::uint32_t> font_file,
                                    std::optional<std::uint32_t> cff_font_file, const FrozenDict* given) {
  const GivenDescriptor g = given_descriptor(given);
  const std::array<double, 4> box = g.bbox.value_or(bbox);
  PdfDictEntries d;
  push_entry(d, "Type", PdfObj::name("FontDescriptor"));
  push_entry(d, "FontName", PdfObj::name_bytes(Bytes(font_name.begin(), font_name.end())));
  // 32 is the Nonsymbolic flag of the PDF font descriptor.
  push_entry(d, "Flags", PdfObj::integer(g.flags.value_or(32)));
  std::vector<PdfObj> entries;
  for (const double v : box) entries.push_back(PdfObj::real(v));
  push_entry(d, "FontBBox", PdfObj::array(std::move(entries)));
  // The fallback only widens the usual 800 and -200: a box from -250 to 900 gives 900 and -250,
  // while one from -100 to 700 gives 800 and -200.
  push_entry(d, "Ascent", PdfObj::real(g.ascent.value_or(box[3] > 800 ? box[3] : 800)));
  push_entry(d, "Descent", PdfObj::real(g.descent.value_or(box[1] < -200 ? box[1] : -200)));
  push_entry(d, "StemV", g.stem_v ? PdfObj::real(*g.stem_v) : PdfObj::integer(80));
  push_entry(d, "ItalicAngle", g.italic_angle ? PdfObj::real(*g.italic_angle) : PdfObj::integer(0));
  push_entry(d, "CapHeight", g.cap_height ? PdfObj::real(*g.cap_height) : PdfObj::integer(700));
  // The key depends on the kind of program: FontFile is for Type 1 and FontFile3 for CFF. The
  // builders here pass at most one of them.
  if (font_file) push_entry(d, "FontFile", PdfObj::ref(*font_file));
  if (cff_font_file) push_entry(d, "FontFile3", PdfObj::ref(*cff_font_file));
  const std::uint32_t id = writer.alloc_id();
  writer.set_object(id, PdfObj::dict(std::move(d)));
  return id;
}

// False also means that no font could be picked from the data, not only that the font is keyed by
// name.
bool cff_font_is_cid_keyed(std::span<const std::uint8_t> cff, std::string_view font_name) {
  const auto p = font_programs::pick_cff_font(cff, font_name);
  return p && font_programs::picked_is_cid_keyed(cff, *p);
}

// Reduces a CFF set to the one font that is wanted. Where the set cannot be taken apart, the
// result is the whole input, so callers get bytes in every case.
ByteVec cff_single_font(std::span<const std::uint8_t> cff, std::string_view font_name, bool& cid_keyed) {
  cid_keyed = false;
  const ByteVec whole(cff.begin(), cff.end());
  const auto picked = font_programs::pick_cff_font(cff, font_name);
  if (!picked) return whole;
  const auto& [hdr, names, tops, pick] = *picked;
  const auto [top_off, top_len] = tops.items[pick];
  // Set before the returns below, so that the answer also holds when the data comes back whole. It
  // stays false when no font was picked.
  cid_keyed = font_programs::picked_is_cid_keyed(cff, *picked);
  if (names.items.size() == 1) return whole;
  const auto strings = font_programs::read_index(cff, tops.end);
  if (!strings) return whole;
  const auto gsubrs = font_programs::read_index(cff, strings->end);
  if (!gsubrs) return whole;
  // Everything past the Global Subr INDEX is found by absolute offsets;
  // the shorter front is padded so that they all stay right.
  ByteVec out(cff.begin(), cff.begin() + static_cast<std::ptrdiff_t>(hdr));
  const auto [name_off, name_len] = names.items[pick];
  font_programs::write_index(out, {cff.subspan(name_off, name_len)});
  font_programs::write_index(out, {cff.subspan(top_off, top_len)});
  // The String and Global Subr INDEXes are shared by the set and are copied unchanged, so string
  // numbers and subroutine numbers keep their meaning.
  out.insert(out.end(), cff.begin() + static_cast<std::ptrdiff_t>(tops.end),
             cff.begin() + static_cast<std::ptrdiff_t>(gsubrs->end));
  // Padding can only make up for a front that became shorter. If dropping the other fonts saves 40
  // bytes, 40 zeros follow the Global Subr INDEX and the next byte keeps its old offset.
  if (out.size() > gsubrs->end) return whole;
  out.resize(gsubrs->end, 0);
  out.insert(out.end(), cff.begin() + static_cast<std::ptrdiff_t>(gsubrs->end), cff.end());
  return out;
}

// Given widths shut out measuring here as well: a code they lack is missing from the result. A
// font type without a branch below gives an empty map.
Widths extract_widths(std::uint32_t font_type, const FrozenDict* e, const std::set<std::uint16_t>& codes) {
  Widths w;
  if (has_given_widths(e)) {
    for (const std::uint16_t c : codes)
      if (const auto v = given_width(e, c)) w[c] = *v;
    return w;
  }
  if (font_type == 1) {
    const font_programs::PrivateDict p = font_programs::private_dict(std::span(&e, 1));
    const EncodingRef enc = font_programs::encoding(e);
    const FrozenDict* cs = font_programs::subdict(e, "CharStrings");
    if (!enc.is_array || !cs) return w;
    for (const std::uint16_t c : codes) {
      if (c >= 256) continue;
      const auto name = encoded_glyph_name(enc, c);
      if (!name) continue;
      const auto raw = font_embedder::raw_charstring(std::span(&cs, 1), *name);
      if (!raw) continue;
      // The stored charstring is still encrypted, and the width may be set inside a subroutine, so
      // both lenIV and Subrs are needed.
      if (const auto v = extract_charstring_width(decrypt_charstring(*raw, p.len_iv), p.subrs))
        w[c] = vorn_common::sat_cast<std::int32_t>(*v);
    }
  } else if (font_type == 2) {
    const font_programs::CffParts f = font_programs::cff_inputs(e);
    for (const std::uint16_t c : codes)
      if (c < 256)
        if (const auto v = font_programs::cff_width(f, c)) w[c] = *v;
  } else if (font_type == 42 || font_type == 0) {
    // The TrueType reading is tried first for both types; only a type 0 font that yields no width
    // at all is tried as CID-keyed CFF. Codes of 256 and above count here, unlike in the branches
    // above.
    w = truetype_code_widths(e, codes);
    if (w.empty() && font_type == 0) w = cid_cff_code_widths(e, codes);
  }
  return w;
}

// Empties the glyphs not in keep without removing them, so glyph numbers stay the same and the
// charset and encoding tables remain valid. Gives nothing when the layout is one it cannot move,
// and the caller then embeds the font whole.
std::optional<ByteVec> cff_keep_glyphs(std::span<const std::uint8_t> cff, std::span<const ByteVec> keep) {
  const auto p = font_programs::pick_cff_font(cff, "");
  if (!p || p->names.items.size() != 1) return std::nullopt;
  const auto strings = font_programs::read_index(cff, p->tops.end);
  if (!strings) return std::nullopt;
  const auto gsubrs = font_programs::read_index(cff, strings->end);
  if (!gsubrs) return std::nullopt;
  const auto [top_off, top_len] = p->tops.items[0];
  const auto top = font_programs::read_dict(cff.subspan(top_off, top_len));
  if (!top) return std::nullopt;
  std::optional<std::size_t> cs_at;
  std::optional<std::pair<std::size_t, std::size_t>> priv;  // size, offset
  // Two-byte operators appear as 1200 plus their second byte, so 1230, 1236 and 1237 are ROS,
  // FDArray and FDSelect.
  for (const auto& e : *top) {
    // CID-keyed fonts and fonts with a dictionary of their own for
    // several parts are left whole.
    if (e.op == 1230 || e.op == 1236 || e.op == 1237) return std::nullopt;
    // Operator 17 is CharStrings, and 18 is Private with its size before its offset. Negative
    // operands are raised to 0 first, since casting them to an unsigned type is undefined.
    if (e.op == 17 && e.operands.size() == 1) cs_at = static_cast<std::size_t>(std::max(0.0, e.operands[0]));
    if (e.op == 18 && e.operands.size() == 2)
      priv = std::pair{static_cast<std::size_t>(std::max(0.0, e.operands[0])),
                       static_cast<std::size_t>(std::max(0.0, e.operands[1]))};
  }
  // The output copies everything from the String INDEX up to the CharStrings as one block, so the
  // CharStrings must start after the Global Subr INDEX.
  if (!cs_at || *cs_at < gsubrs->end) return std::nullopt;
  const auto charstrings = font_programs::read_index(cff, *cs_at);
  if (!charstrings || charstrings->items.empty()) return std::nullopt;
  const std::size_t cs_end = charstrings->end;
  // The Private DICT and its Subrs move together: both before the
  // CharStrings or both after them.
  if (priv) {
    // Comparing with the room left after the offset avoids adding two large numbers, which could
    // wrap around.
    if (priv->second > cff.size() || priv->first > cff.size() - priv->second) return std::nullopt;
    const auto pd = font_programs::read_dict(cff.subspan(priv->second, priv->first));
    if (!pd) return std::nullopt;
    for (const auto& e : *pd)
      if (e.op == 19 && e.operands.size() == 1) {
        // The Subrs offset counts from the start of the Private DICT and is not rewritten, so it
        // holds only if both move by the same amount. With Private at 900, Subrs at 1000 and
        // CharStrings at 950, the font is refused.
        const double subrs = static_cast<double>(priv->second) + e.operands[0];
        if ((priv->second < *cs_at) != (subrs < static_cast<double>(*cs_at))) return std::nullopt;
      }
    // A Private DICT that overlaps the CharStrings would be partly replaced, so that layout is
    // refused as well.
    if (priv->second < cs_end && priv->second + priv->first > *cs_at) return std::nullopt;
  }

  // A lone endchar is a complete charstring that draws nothing, which makes it the filler for
  // unused glyphs.
  static constexpr std::uint8_t kEndchar[] = {14};
  std::vector<std::span<const std::uint8_t>> glyphs;
  glyphs.reserve(charstrings->items.size());
  std::size_t kept = 0;
  for (std::size_t g = 0; g < charstrings->items.size(); ++g) {
    const auto [o, n] = charstrings->items[g];
    const auto bytes = cff.subspan(o, n);
    // Glyph 0 is .notdef, which a CFF font must have, so it stays whether used or not. Glyphs with
    // identical charstrings cannot be told apart and are all kept when one is used.
    const bool used = g == 0 || std::any_of(keep.begin(), keep.end(), [&](const ByteVec& k) {
                        return k.size() == bytes.size() && std::equal(k.begin(), k.end(), bytes.begin());
                      });
    glyphs.push_back(used ? bytes : std::span<const std::uint8_t>(kEndchar));
    kept += used;
  }
  // Every glyph is used: the font is its own subset.
  if (kept == charstrings->items.size()) return ByteVec(cff.begin(), cff.end());
  ByteVec new_cs;
  font_programs::write_index(new_cs, glyphs);

  // The new Top DICT writes every offset as a five-byte number, so that
  // its size does not depend on where things land.
  const auto rebuilt_top = [&](std::int64_t front_shift) {
    ByteVec d;
    // Data behind the CharStrings also moves by their change in size. If they shrink from 4000
    // bytes at 1000 to 1500 and the front grows by 10, offset 6000 becomes 3510, while 800 becomes
    // 810.
    const auto moved = [&](double v) {
      const auto at = static_cast<std::int64_t>(v);
      const std::int64_t shift = at >= static_cast<std::int64_t>(cs_end)
                                     ? front_shift + static_cast<std::int64_t>(new_cs.size()) -
                                           static_cast<std::int64_t>(cs_end - *cs_at)
                                     : front_shift;
      return at + shift;
    };
    for (const auto& e : *top) {
      // Small operands of charset and Encoding select predefined tables and are not offsets, so
      // only values above 2 are moved.
      const bool offset_op = (e.op == 15 || e.op == 16) && e.operands.size() == 1 && e.operands[0] > 2;
      if (e.op == 17) {
        // The CharStrings start moves with the front alone, as their own change in size only
        // affects what follows them.
        font_programs::put_int5(d, static_cast<std::int64_t>(*cs_at) + front_shift);
        d.push_back(17);
      } else if (offset_op) {
        font_programs::put_int5(d, moved(e.operands[0]));
        d.push_back(static_cast<std::uint8_t>(e.op));
      } else if (e.op == 18 && priv) {
        // The Private DICT is copied unchanged, so its size stays and only its offset is
        // recomputed.
        font_programs::put_int5(d, static_cast<std::int64_t>(priv->first));
        font_programs::put_int5(d, moved(static_cast<double>(priv->second)));
        d.push_back(18);
      } else {
        // Other entries are copied with their original bytes, which avoids any change from
        // encoding their numbers again.
        d.insert(d.end(), cff.begin() + static_cast<std::ptrdiff_t>(top_off + e.start),
                 cff.begin() + static_cast<std::ptrdiff_t>(top_off + e.end));
      }
    }
    return d;
  };
  // The header and the Name INDEX stay as they are.
  ByteVec front(cff.begin(), cff.begin() + static_cast<std::ptrdiff_t>(p->names.end));
  // The shift depends on the size of the new Top DICT, and that DICT contains shifted offsets. A
  // trial run with shift 0 breaks the circle by giving the size first.
  const ByteVec probe = rebuilt_top(0);
  ByteVec top_index;
  font_programs::write_index(top_index, {std::span<const std::uint8_t>(probe)});
  // Measures the header and names, the new Top DICT INDEX, and the two INDEXes after it at their
  // old length. If the old end was 400 and the new one is 412, the shift is 12.
  const std::size_t new_gsubrs_end =
      front.size() + top_index.size() + (gsubrs->end - p->tops.end);
  const std::int64_t shift = static_cast<std::int64_t>(new_gsubrs_end) - static_cast<std::int64_t>(gsubrs->end);
  const ByteVec final_top = rebuilt_top(shift);
  // The shift was computed from the trial's size, so a final DICT of another size would make every
  // offset wrong.
  if (final_top.size() != probe.size()) return std::nullopt;
  ByteVec out = std::move(front);
  font_programs::write_index(out, {std::span<const std::uint8_t>(final_top)});
  // This block runs up to the CharStrings and so takes along any charset, encoding or Private DICT
  // placed before them.
  out.insert(out.end(), cff.begin() + static_cast<std::ptrdiff_t>(p->tops.end),
             cff.begin() + static_cast<std::ptrdiff_t>(*cs_at));
  out.insert(out.end(), new_cs.begin(), new_cs.end());
  // The rest follows the new CharStrings directly, which is the position moved() computed for
  // offsets past their old end.
  out.insert(out.end(), cff.begin() + static_cast<std::ptrdiff_t>(cs_end), cff.end());
  return out;
}

// Types 1 and 2 give a font object in every case. A type 0 font with a CFF program falls back to
// build_cid_font when its own builder gives nothing.
std::optional<std::uint32_t> build_font_resource(PdfWriter& writer, const FontUsage& usage) {
  if (usage.font_type == 1) return font_programs::build_type1(writer, usage);
  if (usage.font_type == 2) return font_programs::build_cff(writer, usage);
  if (usage.font_type == 0 && has_cid_cff_program(usage))
    if (const auto id = build_cid_cff_font(writer, usage)) return id;
  if (usage.font_type == 0 || usage.font_type == 42)
    if (const auto id = build_cid_font(writer, usage)) return id;
  const std::string line = "[font_embedder] FAILED type=" + std::to_string(usage.font_type) +
                           " name=" + vorn_common::lossy_utf8(usage.font_name) + " entity=EntityId(" +
                           std::to_string(usage.entity) + ") codes=" + std::to_string(usage.codes.size()) + "\n";
  // Written by length and not as a C string, because the font name could contain a zero byte. The
  // caller gets no number and has to deal with a font that has no object.
  std::fwrite(line.data(), 1, line.size(), stderr);
  return std::nullopt;
}

}  // namespace font_embedder
}  // namespace vorn_pdf_writer
