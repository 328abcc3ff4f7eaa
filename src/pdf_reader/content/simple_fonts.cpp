/*
 * Turns the font program embedded in a simple font's descriptor into a PdfFont, with a glyph name
 * and a width for each code where one can be found. The Type 1, CFF and TrueType entry points load
 * the stream, normalise its bytes (PFB segments joined, truncated sfnt data inflated again), parse
 * them and settle the encoding before measuring widths, since widths are looked up by glyph name.
 * Control can cross formats: Type 1 and TrueType resolvers hand over to the CFF code when the data
 * turns out to be CFF. Failures come back as errors, and no state is kept between calls.
 */
#include "pdf_reader/content/simple_fonts.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "fonts/cff_data.h"
#include "fonts/cff_parser.h"
#include "fonts/font_probe.h"
#include "fonts/truetype.h"
#include "fonts/type1_charstring.h"
#include "fonts/type1_font.h"
#include "fonts/type2_charstring.h"
#include "pdf_reader/content/glyphs.h"
#include "pdf_reader/content/to_unicode.h"
#include "pdf_reader/filters.h"
#include "pdf_reader/objects.h"
#include "pdf_reader/resolver.h"

namespace vorn_pdf_reader::font {

namespace {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;
namespace tt = vorn_fonts::truetype;
using tt::detail::fits;
using tt::detail::read_u16;

// The inflation of the truncation repair never goes past this.
constexpr std::uint64_t kMaxRepairedFontBytes = std::uint64_t(256) << 20;

bool starts_with(ByteSpan d, std::string_view tag) {
  return d.size() >= tag.size() && std::memcmp(d.data(), tag.data(), tag.size()) == 0;
}

// /Flags as a direct integer; 0 when absent.
std::int64_t descriptor_flags(const PdfDict& descriptor) { return descriptor.get_int("Flags").value_or(0); }

// The Symbolic bit of /Flags, bit position 3 when counted from 1 as the PDF specification does.
constexpr std::int64_t kSymbolicFlag = 4;

// One record for a CFF program, whichever entry it came in by; the font
// matrix is the program's own.
PdfFont cff_pdf_font(vorn_fonts::CffFont cff, SimpleEncoding names, const SimpleWidths& widths) {
  CffPdfFont font;
  // Read before the move on the next line, after which cff should no longer be relied on.
  font.font_matrix = cff.font_matrix;
  font.cff = std::move(cff);
  font.encoding = std::move(names);
  font.widths = widths;
  return PdfFont{std::move(font)};
}

// The first font of a CFF FontSet, or the program's bytes from an OpenType
// wrapper first.
PdfResult<vorn_fonts::CffFont> first_cff_font(ByteSpan program) {
  if (starts_with(program, "OTTO")) {
    const auto table = sfnt_cff_table(program);
    if (!table) return fail("OpenType font has no CFF table");
    // Narrows the view to the table, so wrapped and bare programs take the same path from here.
    program = *table;
  }
  auto set = vorn_fonts::cff_parser::parse_cff(program);
  if (!set) return fail("CFF parse error: " + set.error());
  if (set->empty()) return fail("CFF contains no fonts");
  return std::move(set->front());
}

// Glyph name to glyph index over all names, the first or the last of two
// equal names winning.
std::unordered_map<std::string_view, std::uint16_t> cff_name_map(const vorn_fonts::CffFont& cff, bool last_wins) {
  // The keys are views into the font's names, so the map must not outlive cff or any change to its
  // glyph_names.
  std::unordered_map<std::string_view, std::uint16_t> map;
  // Stops at 65536 entries so that every index fits the 16-bit value; the largest stored is 65535.
  const std::size_t n = std::min<std::size_t>(cff.glyph_names.size(), 65536);
  for (std::size_t gid = 0; gid < n; ++gid) {
    // With "A" at glyphs 3 and 7, insert_or_assign leaves 7 in the map, while emplace keeps 3.
    if (last_wins) {
      map.insert_or_assign(cff.glyph_names[gid], std::uint16_t(gid));
    } else {
      map.emplace(cff.glyph_names[gid], std::uint16_t(gid));
    }
  }
  return map;
}

// The largest offset + length over the directory's first `count` records
// that lie inside the data; nothing when the directory has no record there.
std::uint64_t directory_extent(ByteSpan d, std::uint32_t count) {
  std::uint64_t end = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Records of 16 bytes follow a 12-byte header, so record 2 starts at byte 44; its offset field
    // is at +8 and its length at +12.
    const std::uint64_t rec = 12 + 16 * std::uint64_t{i};
    if (!fits(d, rec, 16)) break;
    // Summed in 64 bits: two 32-bit fields near their maximum would otherwise wrap to a small
    // extent and hide a truncation.
    end = std::max(end, std::uint64_t{tt::read_u32(d, std::size_t(rec + 8))} + tt::read_u32(d, std::size_t(rec + 12)));
  }
  return end;
}

// The table's record when its bytes lie inside the data.
std::optional<vorn_fonts::SfntTable> table_inside(ByteSpan d, std::string_view tag) {
  const auto t = tt::find_table(d, tag);
  // A directory record can point anywhere, so finding the tag is not enough; callers take a
  // subspan on the strength of this check.
  if (!t || !fits(d, t->offset, t->length)) return std::nullopt;
  return t;
}

// Major 1, minor 0, a header of at least 4 bytes and an offset size of 1
// to 4.
bool is_bare_cff(ByteSpan d) { return d.size() >= 5 && d[0] == 1 && d[1] == 0 && d[2] >= 4 && d[3] >= 1 && d[3] <= 4; }

}  // namespace

std::vector<std::uint8_t> join_pfb_segments(ByteSpan data) {
  if (data.size() < 2 || data[0] != 0x80) return Bytes(data.begin(), data.end());
  Bytes out;
  std::size_t at = 0;
  // Since take is clamped below, at never passes data.size() and the subtraction cannot wrap. The
  // loop ends at type 3, the end-of-file segment, at a header cut short, or at the first byte that
  // is not a marker; whatever follows is dropped.
  while (data.size() - at >= 6 && data[at] == 0x80 && data[at + 1] != 3) {
    // Little-endian: the bytes 00 10 00 00 give 4096.
    const std::uint64_t length = std::uint64_t{data[at + 2]} | std::uint64_t{data[at + 3]} << 8 |
                                 std::uint64_t{data[at + 4]} << 16 | std::uint64_t{data[at + 5]} << 24;
    at += 6;
    // A segment claiming 100 bytes with only 40 left contributes those 40, so a cut file still
    // yields its beginning.
    const std::size_t take = std::size_t(std::min<std::uint64_t>(length, data.size() - at));
    out.insert(out.end(), data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + take));
    at += take;
  }
  return out;
}

std::optional<std::span<const std::uint8_t>> sfnt_cff_table(ByteSpan sfnt) {
  const auto t = table_inside(sfnt, "CFF ");
  if (!t) return std::nullopt;
  // The result is a view into sfnt, not a copy, so the caller must keep those bytes alive while
  // using it.
  return sfnt.subspan(t->offset, t->length);
}

SimpleEncoding cff_builtin_encoding(const vorn_fonts::CffFont& cff) {
  SimpleEncoding names;
  const std::size_t glyphs = cff.charstrings.size();
  for (std::size_t code = 0; code < 256; ++code) {
    const std::uint16_t gid = cff.encoding[code];
    // Glyph 0 is .notdef, and an index without both a charstring and a name cannot be drawn by
    // name; such codes stay empty so that the steps below may fill them.
    if (gid == 0 || gid >= glyphs || gid >= cff.glyph_names.size() || cff.glyph_names[gid] == ".notdef") continue;
    names[code] = cff.glyph_names[gid];
  }
  const auto by_name = cff_name_map(cff, true);
  const auto has_glyph = [&](std::string_view name) {
    const auto it = by_name.find(name);
    return it != by_name.end() && it->second > 0;
  };
  if (by_name.contains("Asmall")) {
    // A small-capitals font whose encoding leaves codes open: the Expert
    // Encoding names what such fonts put there.
    for (const vorn_fonts::CffCodeSid& e : vorn_fonts::cff_data::expert_encoding()) {
      // Names from the font's own encoding take precedence; only open codes are filled.
      if (names[e.code]) continue;
      std::string name = vorn_fonts::cff_parser::get_sid_string(e.sid, {});
      if (has_glyph(name)) names[e.code] = std::move(name);
    }
    // Runs after the Expert Encoding, so it only reaches letters still open: code 97, 'a', becomes
    // "Asmall" if the font has that glyph.
    for (char c = 'a'; c <= 'z'; ++c) {
      auto& slot = names[std::size_t(c)];
      if (slot) continue;
      std::string name = std::string(1, char(c - 'a' + 'A')) + "small";
      if (has_glyph(name)) slot = std::move(name);
    }
  }
  return names;
}

// The caller's names survive only when has_encoding is set, builtin_base is not and differences is
// empty. Otherwise the program's own encoding replaces them, with any differences laid on top.
// This is settled first because the measured widths below depend on the final names.
PdfResult<PdfFont> build_cff_font(ByteSpan program, SimpleEncoding names, SimpleWidths widths, bool has_encoding,
                                  bool has_widths, const EncodingDifferences& differences, bool builtin_base) {
  auto cff = first_cff_font(program);
  if (!cff) return std::unexpected(std::move(cff.error()));
  if (builtin_base || !differences.empty()) {
    names = cff_builtin_encoding(*cff);
    // Applied in order, so the later of two pairs for the same code wins.
    for (const auto& [code, name] : differences) names[code] = name;
  } else if (!has_encoding) {
    names = cff_builtin_encoding(*cff);
  }
  if (!has_widths) {
    widths = {};
    // Here the first of two equally named glyphs is measured, unlike in cff_builtin_encoding,
    // where the last one is looked up.
    const auto first_by_name = cff_name_map(*cff, false);
    for (std::size_t code = 0; code < 256; ++code) {
      const std::string_view glyph = names[code] ? std::string_view(*names[code]) : std::string_view(".notdef");
      const auto it = first_by_name.find(glyph);
      // Glyph 0 is skipped along with unknown names, so codes that lead to .notdef get no measured
      // width.
      if (it == first_by_name.end() || it->second == 0 || it->second >= cff->charstrings.size()) continue;
      const auto run = vorn_fonts::type2_charstring::execute_type2_charstring(
          cff->charstrings[it->second], cff->local_subrs, cff->global_subrs, cff->default_width_x,
          cff->nominal_width_x, true);
      // Scales glyph units to text space: an advance of 500 with a matrix entry of 0.001 gives
      // 0.5. A charstring that fails to run leaves its code without a width and does not fail the
      // font.
      if (run) widths[code] = run->width.x * cff->font_matrix[0];
    }
  }
  return cff_pdf_font(std::move(*cff), std::move(names), widths);
}

PdfResult<PdfFont> resolve_cff(const Resolver& resolver, const std::optional<PdfDict>& descriptor,
                               SimpleEncoding names, SimpleWidths widths, bool has_encoding, bool has_widths,
                               const EncodingDifferences& differences, bool builtin_base) {
  if (!descriptor) return fail("CFF font missing FontDescriptor");
  const PdfObj* entry = descriptor->get("FontFile3");
  if (entry == nullptr) return fail("CFF font missing FontFile3");
  auto data = resolver.stream_data_from_obj(*entry);
  if (!data) return std::unexpected(std::move(data.error()));
  return build_cff_font(*data, std::move(names), widths, has_encoding, has_widths, differences, builtin_base);
}

PdfResult<PdfFont> resolve_type1(const Resolver& resolver, const std::optional<PdfDict>& descriptor,
                                 SimpleEncoding names, SimpleWidths widths, bool has_encoding, bool has_widths,
                                 const EncodingDifferences& differences, bool builtin_base) {
  if (!descriptor) return fail("Type1 font missing FontDescriptor");
  // /FontFile3 is looked at first, but taken as CFF only when its /Subtype says so; otherwise
  // /FontFile is preferred below and /FontFile3 is parsed as Type 1 only in its absence.
  if (const PdfObj* ff3 = descriptor->get("FontFile3")) {
    auto stream = resolver.deref(*ff3);
    if (!stream) return std::unexpected(std::move(stream.error()));
    const PdfDict* dict = stream->dict_or_stream_dict();
    const auto subtype = dict ? dict->get_name("Subtype") : std::nullopt;
    if (subtype && (*subtype == "Type1C" || *subtype == "CIDFontType0C" || *subtype == "OpenType")) {
      auto data = resolver.stream_data_from_obj(*ff3);
      if (!data) return std::unexpected(std::move(data.error()));
      auto cff = first_cff_font(*data);
      if (!cff) return std::unexpected(std::move(cff.error()));
      return cff_pdf_font(std::move(*cff), std::move(names), widths);
    }
  }
  const PdfObj* entry = descriptor->get("FontFile");
  if (entry == nullptr) entry = descriptor->get("FontFile3");
  if (entry == nullptr) return fail("Type1 font missing FontFile");
  auto data = resolver.stream_data_from_obj(*entry);
  if (!data) return std::unexpected(std::move(data.error()));
  // Segment headers sit between the parts of a PFB program and are not part of it, so they are
  // removed before parsing.
  auto parsed = vorn_fonts::type1_parser::parse_type1(join_pfb_segments(*data));
  if (!parsed) return fail("Type1 parse error: " + parsed.error());

  Type1PdfFont font;
  font.program = std::move(*parsed);
  // Bound to font.program after the move, so it stays valid until font itself is moved at the
  // return; the lambdas below capture it by reference.
  const vorn_fonts::Type1Font& p = font.program;
  const bool symbolic = (descriptor_flags(*descriptor) & kSymbolicFlag) != 0;
  const auto own_names = [&p] {
    SimpleEncoding own;
    for (std::size_t code = 0; code < 256; ++code)
      if (p.encoding[code] != ".notdef") own[code] = p.encoding[code];
    return own;
  };
  if (builtin_base) {
    names = own_names();
    for (const auto& [code, name] : differences) names[code] = name;
  } else if (!has_encoding && symbolic) {
    // Replaces the incoming names as a whole: a code the program leaves at .notdef ends up empty
    // here, where the next branch keeps the incoming name.
    names = own_names();
  } else if (!has_encoding) {
    // Without an /Encoding the codes are the program's own, symbolic or
    // not: its names hold wherever they are glyphs of it, and the standard
    // names (the encoding a font program of this kind most often carries)
    // are kept only for the codes it leaves without one.
    for (std::size_t code = 0; code < 256; ++code)
      if (const std::string& own = p.encoding[code]; own != ".notdef" && p.charstrings.contains(own))
        names[code] = own;
  }

  const bool own_encoding_used = std::any_of(p.encoding.begin(), p.encoding.end(),
                                             [](const std::string& n) { return n != ".notdef"; });
  bool printable_names_found = false;
  for (std::size_t code = 32; code <= 126 && !printable_names_found; ++code)
    printable_names_found = names[code] && p.charstrings.contains(std::string_view(*names[code]));
  // Judged on the final names, so it must follow the encoding choice. One code from 32 to 126
  // whose name has a charstring is enough to keep the flag off.
  font.builtin_encoding_fallback = symbolic && own_encoding_used && !printable_names_found;

  if (!has_widths) {
    widths = {};
    // An accented glyph can be composed of two others by seac, so measuring it may need their
    // charstrings, found here by name.
    const vorn_fonts::SeacLookup seac = [&p](std::string_view glyph) -> std::optional<std::vector<std::uint8_t>> {
      const auto it = p.charstrings.find(glyph);
      if (it == p.charstrings.end()) return std::nullopt;
      return it->second;
    };
    for (std::size_t code = 0; code < 256; ++code) {
      if (!names[code] || *names[code] == ".notdef") continue;
      const auto it = p.charstrings.find(std::string_view(*names[code]));
      if (it == p.charstrings.end()) continue;
      const auto run =
          vorn_fonts::charstring::execute_charstring_mm(it->second, p.subrs, p.len_iv, true, &seac, p.weight_vector);
      if (run) widths[code] = run->width.x * p.font_matrix[0];
    }
  }
  font.encoding = std::move(names);
  font.weight_vector = p.weight_vector;
  font.widths = widths;
  font.font_matrix = p.font_matrix;
  font.stretch_to_widths = false;
  return PdfFont{std::move(font)};
}

std::vector<std::uint8_t> repair_truncated_sfnt(std::vector<std::uint8_t> data,
                                                std::optional<std::span<const std::uint8_t>> raw_stream) {
  // The sfnt header takes 12 bytes; anything shorter has no directory to judge.
  if (data.size() <= 11) return data;
  const std::uint32_t count = read_u16(data, 4);
  if (count == 0) return data;
  const std::uint64_t extent = directory_extent(data, count);
  // Every readable record ends inside the data, so nothing is missing. An extent of 50000 over
  // 32768 bytes goes on to the repair.
  if (extent <= data.size()) return data;
  if (!raw_stream || raw_stream->size() <= 2) return data;
  const ByteSpan raw = *raw_stream;
  // A zlib header: deflate (method 8) with a window of at most 32 KiB,
  // which takes in 0x78, the header nearly every writer puts there.
  if (!(raw[0] < 0x80 && (raw[0] & 0x0F) == 8)) return data;
  // The font cannot need much more than its directory says; a stream that
  // inflates past that is cut there, and what came before is judged.
  const std::uint64_t cap = std::min(kMaxRepairedFontBytes, 2 * extent);
  // Skips the two zlib header bytes and inflates the rest as bare deflate. An extent of 300 KiB
  // caps the output at 600 KiB, one of 200 MiB at 256 MiB.
  auto inflated = filters::decode_flate_inner(raw.subspan(2), false, std::size_t(cap));
  if (!inflated.data) return data;
  Bytes& whole = *inflated.data;
  if (whole.size() <= data.size()) return data;
  // The full directory must be present first, because directory_extent stops at the first record
  // outside the data and would report too small an extent.
  if (!fits(whole, 0, 12 + 16 * std::uint64_t{count})) return data;
  if (directory_extent(whole, count) > whole.size()) return data;
  if (tt::get_units_per_em(whole) == 0) return data;
  // whole is a reference into inflated, so without the explicit move the return would copy the
  // font.
  return std::move(whole);
}

PdfResult<PdfFont> resolve_truetype(const Resolver& resolver, const std::optional<PdfDict>& descriptor,
                                    SimpleEncoding names, SimpleWidths widths, const PdfDict& font_dict) {
  if (!descriptor) return fail("TrueType font missing FontDescriptor");
  const PdfObj* entry = descriptor->get("FontFile2");
  if (entry == nullptr) return fail("TrueType font missing FontFile2");
  auto decoded = resolver.stream_data_from_obj(*entry);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  // Repaired before any table is looked up, since everything below reads from this buffer.
  Bytes data = repair_truncated_sfnt(std::move(*decoded), resolver.raw_stream_bytes(*entry));

  // A directory entry is enough for glyf, while glyx must also have its bytes inside the data.
  const bool has_glyf = tt::find_table(data, "glyf").has_value() || table_inside(data, "glyx").has_value();
  if (!has_glyf) {
    if (starts_with(data, "OTTO") || is_bare_cff(data)) {
      return build_cff_font(data, std::move(names), widths, font_dict.get("Encoding") != nullptr,
                            font_dict.get("Widths") != nullptr, {}, false);
    }
    return fail("TrueType font has no usable glyph outline data");
  }
  if (const auto head = tt::find_table(data, "head"); head && !fits(data, head->offset, 54))
    return fail("TrueType font head table is out of bounds (truncated data)");
  const std::uint16_t units_per_em = tt::get_units_per_em(data);
  // 16 is the smallest unitsPerEm the OpenType specification allows; the test also keeps out zero.
  if (units_per_em < 16) return fail("TrueType font has degenerate unitsPerEm (placeholder outlines)");

  TrueTypePdfFont font;
  auto cmap = tt::parse_cmap_with_info(data);
  font.cmap = std::move(cmap.map);
  font.has_unicode_cmap = cmap.is_unicode;
  if (const auto post = vorn_fonts::system_fonts::parse_post_table(data))
    for (const auto& [gid, name] : *post) font.glyph_name_to_gid.insert_or_assign(name, gid);
  font.symbolic_direct = font.has_unicode_cmap && font_dict.get("Encoding") == nullptr &&
                         (descriptor_flags(*descriptor) & kSymbolicFlag) != 0;
  // Must come before names is moved into font.encoding below.
  font.gid_names_hex = detect_gid_hex(names);
  if (const PdfObj* tu = font_dict.get("ToUnicode"))
    if (auto bytes = resolver.stream_data_from_obj(*tu)) font.to_unicode = parse_to_unicode(*bytes);
  // Moved only now, after cmap and post have been read from data.
  font.font_data = std::move(data);
  font.encoding = std::move(names);
  font.widths = widths;
  font.units_per_em = units_per_em;
  return PdfFont{std::move(font)};
}

bool is_cff_cid_keyed(ByteSpan sfnt) {
  const auto table = sfnt_cff_table(sfnt);
  if (!table) return false;
  const auto set = vorn_fonts::cff_parser::parse_cff(*table);
  // Only the first font of the set decides; a set that fails to parse or is empty counts as not
  // CID-keyed.
  return set && !set->empty() && set->front().is_cid;
}

void sanitize_index_to_loc_format(std::span<std::uint8_t> sfnt) {
  const auto head = tt::find_table(sfnt, "head");
  // The field occupies bytes 50 and 51 of head, so 52 bytes must be there before it is read or
  // written.
  if (!head || !fits(sfnt, head->offset, 52)) return;
  const std::size_t at = std::size_t(head->offset) + 50;
  const std::uint16_t format = read_u16(sfnt, at);
  if (format == 0 || format == 1) return;
  const auto loca = tt::find_table(sfnt, "loca");
  const auto maxp = tt::find_table(sfnt, "maxp");
  // Long offsets are assumed when loca or maxp cannot be consulted.
  std::uint16_t fixed = 1;
  if (loca && maxp && fits(sfnt, maxp->offset, 6)) {
    const std::uint64_t glyphs = read_u16(sfnt, std::size_t(maxp->offset) + 4);
    // loca has one entry more than there are glyphs. With 100 glyphs, a length of 404 means 4-byte
    // entries and format 1; any other length, such as 202, gives format 0.
    fixed = loca->length == glyphs * 4 + 4 ? 1 : 0;
  }
  // sfnt fields are big-endian, so the high byte comes first and is zero for both formats.
  sfnt[at] = 0;
  sfnt[at + 1] = std::uint8_t(fixed);
}

}  // namespace vorn_pdf_reader::font
