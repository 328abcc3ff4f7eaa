/*
 * Reads single facts straight out of font bytes, testing ranges before the reads that depend on
 * them and giving nullopt when the data falls short. The two name-table probes share one record
 * walker, which passes them the PostScript-name strings that lie inside the table and stops when
 * they have what they want; they differ in the platforms they accept and in how strictly they
 * decode. The cmap and post probes find their table in the whole file and build a map from it. No
 * state is kept between calls, and the strings returned are copies, not views of the input.
 */
#include "fonts/font_probe.h"

#include "common/text.h"
#include "fonts/cff_parser.h"
#include "fonts/glyph_names.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

namespace vorn_fonts::system_fonts {

namespace {

namespace name_text {

using Bytes = std::span<const std::uint8_t>;
constexpr auto fits = truetype::detail::fits;
constexpr auto u16 = truetype::detail::read_u16;

// --- text -------------------------------------------------------------------

std::string_view chars(Bytes b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// A white-space character at s[i]; len is set to the bytes it (or the
// ill-formed stretch there) takes.
bool space_at(std::string_view s, std::size_t i, std::size_t& len) {
  const Bytes bytes = vorn_common::text_bytes(s);
  const auto cp = vorn_common::decode_utf8(bytes, i);
  // An ill-formed stretch still gets a length, so a caller stepping by len moves past it; it never
  // counts as white space.
  len = cp ? cp->second : vorn_common::utf8_step(bytes, i).length;
  return cp && vorn_common::is_unicode_white_space(cp->first);
}

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0, len = 0;
  while (i < s.size() && space_at(s, i, len)) i += len;
  return s.substr(i);
}

// Scans forward instead of back from the end, because a character is decoded from its first byte.
// `end` stays just past the last character that is not white space, so a string of nothing but
// spaces gives an empty view.
std::string_view trim(std::string_view s) {
  s = trim_start(s);
  std::size_t end = 0, len = 0;
  for (std::size_t i = 0; i < s.size(); i += len) {
    if (!space_at(s, i, len)) end = i + len;
  }
  return s.substr(0, end);
}

// Big-endian UTF-16 with surrogate pairs; an unpaired surrogate fails.
std::optional<std::string> utf16_strict(Bytes b) {
  std::string out;
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
    const char32_t u = u16(b, i);
    // A low surrogate seen here has no high one before it, since the pair branch below steps over
    // the low half it uses.
    if (u >= 0xDC00 && u <= 0xDFFF) return std::nullopt;
    if (u >= 0xD800 && u <= 0xDBFF) {
      // The high surrogate is the last whole unit, so its partner is cut off.
      if (i + 3 >= b.size()) return std::nullopt;
      const char32_t lo = u16(b, i + 2);
      if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      vorn_common::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
      i += 2;
      continue;
    }
    vorn_common::append_utf8(out, u);
  }
  return out;
}

// Big-endian UTF-16 units taken one by one: surrogates are dropped, an odd
// last byte is ignored.
std::string utf16_units(Bytes b) {
  std::string out;
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
    const char32_t u = u16(b, i);
    if (u < 0xD800 || u > 0xDFFF) vorn_common::append_utf8(out, u);
  }
  return out;
}

std::string latin1(Bytes b) {
  std::string out;
  // A Latin-1 byte is its own code point, so bytes from 0x80 up become two bytes of UTF-8: 0xE9 is
  // written as C3 A9.
  for (const std::uint8_t c : b) vorn_common::append_utf8(out, c);
  return out;
}

// --- name tables --------------------------------------------------------------

// Calls f(platform, encoding, string bytes) for each PostScript-name record
// whose string lies inside the table, in order, while f returns true. The
// table holds at least 6 bytes.
template <class F>
void ps_name_records(Bytes table, F&& f) {
  const std::size_t count = u16(table, 2);
  const std::size_t strings = u16(table, 4);
  // The stated count is cut to the 12-byte records that fit after the 6-byte header: a 30-byte
  // table holds at most (30 - 6) / 12 = 2, whatever it claims. This keeps the record reads below
  // in range.
  const std::size_t records = std::min(count, (table.size() - 6) / 12);
  for (std::size_t i = 0; i < records; ++i) {
    const std::size_t rec = 6 + 12 * i;
    if (u16(table, rec + 6) != 6) continue;
    const std::size_t length = u16(table, rec + 8);
    // String offsets count from the start of the string storage, not of the table.
    const std::size_t at = strings + u16(table, rec + 10);
    if (!fits(table, at, length)) continue;
    if (!f(u16(table, rec), u16(table, rec + 2), table.subspan(at, length))) return;
  }
}

}  // namespace name_text
}  // namespace

std::optional<std::string> parse_fontname_line(std::string_view line) {
  const std::string_view s = name_text::trim(line);
  constexpr std::string_view kKey = "/FontName";
  if (!s.starts_with(kKey)) return std::nullopt;
  // No space is needed between key and name, so "/FontName/Foo" is accepted; "/FontNameX /Foo" is
  // not, as what follows the key then starts with X.
  const std::string_view rest = name_text::trim_start(s.substr(kKey.size()));
  if (rest.size() < 2 || rest[0] != '/') return std::nullopt;
  std::size_t i = 1, len = 0;
  for (; i < rest.size(); i += len) {
    // This call also sets len, which the loop step uses, so it has to run before the delimiter
    // test. For "/Foo def" the loop stops at i = 4 and the name is the three characters after the
    // slash.
    if (name_text::space_at(rest, i, len)) break;
    const char c = rest[i];
    if (c == '(' || c == '/' || c == '{') break;
  }
  // A slash with nothing after it is not a name.
  if (i == 1) return std::nullopt;
  return std::string(rest.substr(1, i - 1));
}

std::optional<std::string> extract_ps_name_from_name_table(std::span<const std::uint8_t> file) {
  const auto t = truetype::find_table(file, "name");
  if (!t || t->length < 6 || !name_text::fits(file, t->offset, t->length)) return std::nullopt;
  const name_text::Bytes table = file.subspan(t->offset, t->length);
  if (name_text::u16(table, 2) == 0) return std::nullopt;
  std::optional<std::string> windows, mac;
  name_text::ps_name_records(table, [&](std::uint16_t platform, std::uint16_t encoding, name_text::Bytes s) {
    if (platform == 3 && encoding == 1 && !windows) {
      // A string of odd length or with a broken surrogate leaves `windows` unset, so a later
      // Windows record can still supply the name.
      if (s.size() % 2 == 0) windows = name_text::utf16_strict(s);
    } else if (platform == 1 && encoding == 0 && !mac) {
      mac = name_text::latin1(s);
    }
    // A Macintosh name does not end the walk, because a Windows record further on takes precedence
    // over it.
    return !windows;
  });
  return windows ? windows : mac;
}

std::optional<std::string> extract_ps_name_from_name_table_data(
    std::span<const std::uint8_t> table) {
  if (table.size() < 6 || name_text::u16(table, 2) == 0) return std::nullopt;
  std::optional<std::string> name;
  name_text::ps_name_records(table, [&](std::uint16_t platform, std::uint16_t, name_text::Bytes s) {
    // Platforms 0 and 3 store UTF-16; strings of other platforms are taken as UTF-8 with repairs.
    // Text that ends up empty, for example from surrogates alone, sends the walk on to the next
    // record.
    std::string text = (platform == 3 || platform == 0) ? name_text::utf16_units(s) : vorn_common::lossy_utf8(s);
    if (text.empty()) return true;
    name = std::move(text);
    return false;
  });
  return name;
}

std::optional<std::string> extract_ps_name_from_cff_table(std::span<const std::uint8_t> cff,
                                                          CffNameUtf8 mode) {
  // Only the first name matters here, so damage further on in the INDEX
  // does not hide it.
  if (cff.size() < 4) return std::nullopt;
  // Byte 2 of the CFF header is the header's own size, and the Name INDEX starts right behind it.
  const auto first = cff_parser::index_entry(cff, cff[2], 0);
  if (!first || first->empty()) return std::nullopt;
  const name_text::Bytes name = *first;
  if (mode == CffNameUtf8::ReplaceInvalid) return vorn_common::lossy_utf8(name);
  if (!vorn_common::is_valid_utf8(name)) return std::nullopt;
  return std::string(name_text::chars(name));
}

std::optional<CharacterMap> parse_cmap_table(std::span<const std::uint8_t> file) {
  const auto t = truetype::find_table(file, "cmap");
  if (!t || !name_text::fits(file, t->offset, t->length)) return std::nullopt;
  const std::size_t len = t->length;
  if (len < 12) return std::nullopt;  // not one encoding record
  // Subtables are read up to the end of the data, not of the table.
  const name_text::Bytes room = file.subspan(t->offset);
  const std::size_t num_tables = name_text::u16(room, 2);
  std::optional<std::size_t> format12, format4;
  for (std::size_t i = 0; i < num_tables; ++i) {
    const std::size_t rec = 4 + 8 * i;
    if (rec + 8 > len) break;
    const std::uint64_t sub = truetype::read_u32(room, rec + 4);
    // The two bytes of the subtable's format must lie inside the table; len is at least 12 here,
    // so the subtraction cannot wrap.
    if (sub > len - 2 || name_text::u16(room, rec) != 3) continue;
    const std::uint16_t encoding = name_text::u16(room, rec + 2);
    const std::uint16_t format = name_text::u16(room, sub);
    // Among several matching subtables the last format 12 one is kept, but the first format 4 one.
    if (encoding == 10 && format == 12) {
      format12 = sub;
    } else if (encoding == 1 && format == 4 && !format4) {
      format4 = sub;
    }
  }
  if (format12 && name_text::fits(room, *format12, 16)) {
    const std::uint32_t groups = truetype::read_u32(room, *format12 + 12);
    // The group count is 32 bits wide, so the size is worked out in 64 bits to keep the product
    // from wrapping. A format 12 subtable that does not fit is passed over and format 4 gets its
    // turn.
    if (name_text::fits(room, *format12 + 16, 12 * std::uint64_t{groups})) {
      truetype::detail::CmapEntries entries;
      truetype::detail::read_cmap_format12(room, *format12, groups, true, entries);
      return CharacterMap(std::move(entries));
    }
  }
  if (!format4 || !name_text::fits(room, *format4, 14)) return std::nullopt;
  const std::size_t seg_x2 = name_text::u16(room, *format4 + 6);
  // The size covers the 14-byte header, four arrays of seg_x2 bytes and two bytes of padding: for
  // two segments seg_x2 is 4 and 16 + 16 = 32 bytes are needed.
  if (!name_text::fits(room, *format4, 16 + 4 * std::uint64_t{seg_x2})) return std::nullopt;
  truetype::detail::CmapEntries entries;
  truetype::detail::read_cmap_format4(room, *format4, seg_x2, seg_x2 / 2, entries);
  return CharacterMap(std::move(entries));
}

std::optional<PostGlyphNames> parse_post_table(std::span<const std::uint8_t> file) {
  const auto t = truetype::find_table(file, "post");
  // 34 bytes are the 32-byte header and the glyph count after it.
  if (!t || t->length < 34 || !name_text::fits(file, t->offset, t->length)) return std::nullopt;
  const name_text::Bytes table = file.subspan(t->offset, t->length);
  if (std::memcmp(table.data(), "\x00\x02\x00\x00", 4) != 0) return std::nullopt;
  const std::size_t num_glyphs = name_text::u16(table, 32);
  if (table.size() < 34 + 2 * num_glyphs) return std::nullopt;

  std::vector<std::string> extra;
  for (std::size_t p = 34 + 2 * num_glyphs; p < table.size();) {
    const std::size_t n = table[p];
    // A name running past the table ends the list, but those before it are still used.
    if (!name_text::fits(table, p + 1, n)) break;
    // Empty names are stored too, since glyphs refer to these strings by position and a gap would
    // shift the later ones.
    extra.push_back(vorn_common::lossy_utf8(table.subspan(p + 1, n)));
    p += 1 + n;
  }

  PostGlyphNames names;
  for (std::size_t g = 0; g < num_glyphs; ++g) {
    const std::size_t k = name_text::u16(table, 34 + 2 * g);
    std::string_view name;
    if (k < MAC_STANDARD_GLYPH_NAMES.size()) {
      name = MAC_STANDARD_GLYPH_NAMES[k];
    } else if (k - MAC_STANDARD_GLYPH_NAMES.size() < extra.size()) {
      // Indices continue after the 258 standard names, so 258 is the first string of the table
      // itself and 260 the third. An index beyond the strings read leaves the glyph without an
      // entry.
      name = extra[k - MAC_STANDARD_GLYPH_NAMES.size()];
    } else {
      continue;
    }
    if (name != ".notdef") names.emplace(static_cast<std::uint16_t>(g), std::string(name));
  }
  return names;
}

}  // namespace vorn_fonts::system_fonts
