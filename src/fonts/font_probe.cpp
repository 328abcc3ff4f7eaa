#include "fonts/font_probe.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

namespace vorn_fonts::system_fonts {

namespace {

using ProbeBytes = std::span<const std::uint8_t>;
constexpr auto probe_fits = truetype::detail::fits;
constexpr auto probe_u16 = truetype::detail::read_u16;

// The 258 glyph names of the standard Macintosh order that post tables
// refer to by index.
// TODO(merge): one copy with the glyph-name tables (MAC_STANDARD_GLYPH_NAMES).
// clang-format off
constexpr std::array<std::string_view, 258> kProbeMacGlyphOrder = {
    ".notdef", ".null", "nonmarkingreturn", "space", "exclam", "quotedbl", "numbersign", "dollar",
    "percent", "ampersand", "quotesingle", "parenleft", "parenright", "asterisk", "plus", "comma",
    "hyphen", "period", "slash", "zero", "one", "two", "three", "four", "five", "six", "seven",
    "eight", "nine", "colon", "semicolon", "less", "equal", "greater", "question", "at", "A", "B",
    "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T", "U",
    "V", "W", "X", "Y", "Z", "bracketleft", "backslash", "bracketright", "asciicircum",
    "underscore", "grave", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n",
    "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "braceleft", "bar", "braceright",
    "asciitilde", "Adieresis", "Aring", "Ccedilla", "Eacute", "Ntilde", "Odieresis", "Udieresis",
    "aacute", "agrave", "acircumflex", "adieresis", "atilde", "aring", "ccedilla", "eacute",
    "egrave", "ecircumflex", "edieresis", "iacute", "igrave", "icircumflex", "idieresis",
    "ntilde", "oacute", "ograve", "ocircumflex", "odieresis", "otilde", "uacute", "ugrave",
    "ucircumflex", "udieresis", "dagger", "degree", "cent", "sterling", "section", "bullet",
    "paragraph", "germandbls", "registered", "copyright", "trademark", "acute", "dieresis",
    "notequal", "AE", "Oslash", "infinity", "plusminus", "lessequal", "greaterequal", "yen", "mu",
    "partialdiff", "summation", "product", "pi", "integral", "ordfeminine", "ordmasculine",
    "Omega", "ae", "oslash", "questiondown", "exclamdown", "logicalnot", "radical", "florin",
    "approxequal", "Delta", "guillemotleft", "guillemotright", "ellipsis", "nonbreakingspace",
    "Agrave", "Atilde", "Otilde", "OE", "oe", "endash", "emdash", "quotedblleft", "quotedblright",
    "quoteleft", "quoteright", "divide", "lozenge", "ydieresis", "Ydieresis", "fraction",
    "currency", "guilsinglleft", "guilsinglright", "fi", "fl", "daggerdbl", "periodcentered",
    "quotesinglbase", "quotedblbase", "perthousand", "Acircumflex", "Ecircumflex", "Aacute",
    "Edieresis", "Egrave", "Iacute", "Icircumflex", "Idieresis", "Igrave", "Oacute",
    "Ocircumflex", "apple", "Ograve", "Uacute", "Ucircumflex", "Ugrave", "dotlessi", "circumflex",
    "tilde", "macron", "breve", "dotaccent", "ring", "cedilla", "hungarumlaut", "ogonek", "caron",
    "Lslash", "lslash", "Scaron", "scaron", "Zcaron", "zcaron", "brokenbar", "Eth", "eth",
    "Yacute", "yacute", "Thorn", "thorn", "minus", "multiply", "onesuperior", "twosuperior",
    "threesuperior", "onehalf", "onequarter", "threequarters", "franc", "Gbreve", "gbreve",
    "Idotaccent", "Scedilla", "scedilla", "Cacute", "cacute", "Ccaron", "ccaron", "dcroat"
};
// clang-format on

// --- text -------------------------------------------------------------------
// TODO(merge): the UTF-8 rules below belong to the shared text helpers.

struct ProbeUtf8Step {
  char32_t cp;
  std::size_t len;  // bytes taken: the character, or one maximal invalid subpart
  bool valid;
};

ProbeUtf8Step probe_utf8_step(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0xFFFD, 1, false};
  }
  for (std::size_t j = 1; j <= need; ++j) {
    if (i + j >= s.size()) return {0xFFFD, j, false};
    const auto b = static_cast<unsigned char>(s[i + j]);
    if (b < lo || b > hi) return {0xFFFD, j, false};
    cp = (cp << 6) | (b & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  return {cp, need + 1, true};
}

std::string_view probe_chars(ProbeBytes b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

void probe_append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Invalid sequences become U+FFFD, one per maximal subpart.
std::string probe_lossy_utf8(ProbeBytes b) {
  const std::string_view s = probe_chars(b);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const ProbeUtf8Step st = probe_utf8_step(s, i);
    if (st.valid) {
      out.append(s.substr(i, st.len));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += st.len;
  }
  return out;
}

bool probe_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const ProbeUtf8Step st = probe_utf8_step(s, i);
    if (!st.valid) return false;
    i += st.len;
  }
  return true;
}

// Unicode White_Space.
bool probe_is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool probe_space_at(std::string_view s, std::size_t i, std::size_t& len) {
  const ProbeUtf8Step st = probe_utf8_step(s, i);
  len = st.len;
  return st.valid && probe_is_space(st.cp);
}

std::string_view probe_trim_start(std::string_view s) {
  std::size_t i = 0, len = 0;
  while (i < s.size() && probe_space_at(s, i, len)) i += len;
  return s.substr(i);
}

std::string_view probe_trim(std::string_view s) {
  s = probe_trim_start(s);
  std::size_t end = 0, len = 0;
  for (std::size_t i = 0; i < s.size(); i += len) {
    if (!probe_space_at(s, i, len)) end = i + len;
  }
  return s.substr(0, end);
}

// Big-endian UTF-16 with surrogate pairs; an unpaired surrogate fails.
std::optional<std::string> probe_utf16_strict(ProbeBytes b) {
  std::string out;
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
    const char32_t u = probe_u16(b, i);
    if (u >= 0xDC00 && u <= 0xDFFF) return std::nullopt;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 3 >= b.size()) return std::nullopt;
      const char32_t lo = probe_u16(b, i + 2);
      if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
      probe_append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
      i += 2;
      continue;
    }
    probe_append_utf8(out, u);
  }
  return out;
}

// Big-endian UTF-16 units taken one by one: surrogates are dropped, an odd
// last byte is ignored.
std::string probe_utf16_units(ProbeBytes b) {
  std::string out;
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
    const char32_t u = probe_u16(b, i);
    if (u < 0xD800 || u > 0xDFFF) probe_append_utf8(out, u);
  }
  return out;
}

std::string probe_latin1(ProbeBytes b) {
  std::string out;
  for (const std::uint8_t c : b) probe_append_utf8(out, c);
  return out;
}

// --- name tables --------------------------------------------------------------

// Calls f(platform, encoding, string bytes) for each PostScript-name record
// whose string lies inside the table, in order, while f returns true. The
// table holds at least 6 bytes.
template <class F>
void probe_ps_name_records(ProbeBytes table, F&& f) {
  const std::size_t count = probe_u16(table, 2);
  const std::size_t strings = probe_u16(table, 4);
  const std::size_t records = std::min(count, (table.size() - 6) / 12);
  for (std::size_t i = 0; i < records; ++i) {
    const std::size_t rec = 6 + 12 * i;
    if (probe_u16(table, rec + 6) != 6) continue;
    const std::size_t length = probe_u16(table, rec + 8);
    const std::size_t at = strings + probe_u16(table, rec + 10);
    if (!probe_fits(table, at, length)) continue;
    if (!f(probe_u16(table, rec), probe_u16(table, rec + 2), table.subspan(at, length))) return;
  }
}

}  // namespace

std::optional<std::string> parse_fontname_line(std::string_view line) {
  const std::string_view s = probe_trim(line);
  constexpr std::string_view kKey = "/FontName";
  if (!s.starts_with(kKey)) return std::nullopt;
  const std::string_view rest = probe_trim_start(s.substr(kKey.size()));
  if (rest.size() < 2 || rest[0] != '/') return std::nullopt;
  std::size_t i = 1, len = 0;
  for (; i < rest.size(); i += len) {
    if (probe_space_at(rest, i, len)) break;
    const char c = rest[i];
    if (c == '(' || c == '/' || c == '{') break;
  }
  if (i == 1) return std::nullopt;
  return std::string(rest.substr(1, i - 1));
}

std::optional<std::string> extract_ps_name_from_name_table(std::span<const std::uint8_t> file) {
  const auto t = truetype::find_table(file, "name");
  if (!t || t->length < 6 || !probe_fits(file, t->offset, t->length)) return std::nullopt;
  const ProbeBytes table = file.subspan(t->offset, t->length);
  if (probe_u16(table, 2) == 0) return std::nullopt;
  std::optional<std::string> windows, mac;
  probe_ps_name_records(table, [&](std::uint16_t platform, std::uint16_t encoding, ProbeBytes s) {
    if (platform == 3 && encoding == 1 && !windows) {
      if (s.size() % 2 == 0) windows = probe_utf16_strict(s);
    } else if (platform == 1 && encoding == 0 && !mac) {
      mac = probe_latin1(s);
    }
    return !windows;
  });
  return windows ? windows : mac;
}

std::optional<std::string> extract_ps_name_from_name_table_data(
    std::span<const std::uint8_t> table) {
  if (table.size() < 6 || probe_u16(table, 2) == 0) return std::nullopt;
  std::optional<std::string> name;
  probe_ps_name_records(table, [&](std::uint16_t platform, std::uint16_t, ProbeBytes s) {
    std::string text =
        (platform == 3 || platform == 0) ? probe_utf16_units(s) : probe_lossy_utf8(s);
    if (text.empty()) return true;
    name = std::move(text);
    return false;
  });
  return name;
}

std::optional<std::string> extract_ps_name_from_cff_table(std::span<const std::uint8_t> cff,
                                                          CffNameUtf8 mode) {
  // TODO(merge): the Name INDEX is read here without the CFF reader; fold
  // into it.
  if (cff.size() < 4) return std::nullopt;
  const std::uint64_t hdr = cff[2];
  if (!probe_fits(cff, hdr, 3)) return std::nullopt;
  const std::uint64_t count = probe_u16(cff, hdr);
  const std::uint64_t off_size = cff[hdr + 2];
  if (count == 0 || off_size < 1 || off_size > 4) return std::nullopt;
  const std::uint64_t offsets = hdr + 3;
  if (!probe_fits(cff, offsets, 2 * off_size)) return std::nullopt;
  auto offset = [&](std::uint64_t at) {
    std::uint64_t v = 0;
    for (std::uint64_t k = 0; k < off_size; ++k) v = (v << 8) | cff[at + k];
    return v;
  };
  const std::uint64_t first = offset(offsets), second = offset(offsets + off_size);
  if (second <= first) return std::nullopt;
  // Offsets count from 1, from the byte before the INDEX data.
  const std::uint64_t data = offsets + (count + 1) * off_size - 1;
  const std::uint64_t begin = data + first, end = data + second;
  if (end > cff.size()) return std::nullopt;
  const ProbeBytes name = cff.subspan(begin, end - begin);
  if (mode == CffNameUtf8::ReplaceInvalid) return probe_lossy_utf8(name);
  if (!probe_valid_utf8(probe_chars(name))) return std::nullopt;
  return std::string(probe_chars(name));
}

std::optional<CharacterMap> parse_cmap_table(std::span<const std::uint8_t> file) {
  const auto t = truetype::find_table(file, "cmap");
  if (!t || !probe_fits(file, t->offset, t->length)) return std::nullopt;
  const std::size_t len = t->length;
  if (len < 12) return std::nullopt;  // not one encoding record
  // Subtables are read up to the end of the data, not of the table.
  const ProbeBytes room = file.subspan(t->offset);
  const std::size_t num_tables = probe_u16(room, 2);
  std::optional<std::size_t> format12, format4;
  for (std::size_t i = 0; i < num_tables; ++i) {
    const std::size_t rec = 4 + 8 * i;
    if (rec + 8 > len) break;
    const std::uint64_t sub = truetype::read_u32(room, rec + 4);
    if (sub > len - 2 || probe_u16(room, rec) != 3) continue;
    const std::uint16_t encoding = probe_u16(room, rec + 2);
    const std::uint16_t format = probe_u16(room, sub);
    if (encoding == 10 && format == 12) {
      format12 = sub;
    } else if (encoding == 1 && format == 4 && !format4) {
      format4 = sub;
    }
  }
  if (format12 && probe_fits(room, *format12, 16)) {
    const std::uint32_t groups = truetype::read_u32(room, *format12 + 12);
    if (probe_fits(room, *format12 + 16, 12 * std::uint64_t{groups})) {
      truetype::detail::CmapEntries entries;
      truetype::detail::read_cmap_format12(room, *format12, groups, true, entries);
      return CharacterMap(std::move(entries));
    }
  }
  if (!format4 || !probe_fits(room, *format4, 14)) return std::nullopt;
  const std::size_t seg_x2 = probe_u16(room, *format4 + 6);
  if (!probe_fits(room, *format4, 16 + 4 * std::uint64_t{seg_x2})) return std::nullopt;
  truetype::detail::CmapEntries entries;
  truetype::detail::read_cmap_format4(room, *format4, seg_x2, seg_x2 / 2, entries);
  return CharacterMap(std::move(entries));
}

std::optional<PostGlyphNames> parse_post_table(std::span<const std::uint8_t> file) {
  const auto t = truetype::find_table(file, "post");
  if (!t || t->length < 34 || !probe_fits(file, t->offset, t->length)) return std::nullopt;
  const ProbeBytes table = file.subspan(t->offset, t->length);
  if (std::memcmp(table.data(), "\x00\x02\x00\x00", 4) != 0) return std::nullopt;
  const std::size_t num_glyphs = probe_u16(table, 32);
  if (table.size() < 34 + 2 * num_glyphs) return std::nullopt;

  std::vector<std::string> extra;
  for (std::size_t p = 34 + 2 * num_glyphs; p < table.size();) {
    const std::size_t n = table[p];
    if (!probe_fits(table, p + 1, n)) break;
    extra.push_back(probe_lossy_utf8(table.subspan(p + 1, n)));
    p += 1 + n;
  }

  PostGlyphNames names;
  for (std::size_t g = 0; g < num_glyphs; ++g) {
    const std::size_t k = probe_u16(table, 34 + 2 * g);
    std::string_view name;
    if (k < kProbeMacGlyphOrder.size()) {
      name = kProbeMacGlyphOrder[k];
    } else if (k - kProbeMacGlyphOrder.size() < extra.size()) {
      name = extra[k - kProbeMacGlyphOrder.size()];
    } else {
      continue;
    }
    if (name != ".notdef") names.emplace(static_cast<std::uint16_t>(g), std::string(name));
  }
  return names;
}

}  // namespace vorn_fonts::system_fonts
