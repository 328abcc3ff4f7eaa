/*
 * Parses a Type 1 font program into a Type1Font by searching its text for known keys rather than
 * by running PostScript. parse_type1 splits the program at the eexec marker, reads name, matrix,
 * box, paint type and encoding from the clear part, then decodes and decrypts the rest and reads
 * the glyph charstrings, Subrs and hint values from it. Charstrings and Subrs are stored as found,
 * still under their own encryption, with len_iv kept beside them for whoever runs them. Only a
 * missing marker or font name is an error; other absent entries leave defaults or empty values.
 */
#include "fonts/type1_font.h"

#include <algorithm>

#include "common/number_text.h"
#include "common/text.h"
#include "fonts/encodings.h"

namespace vorn_fonts {

namespace {

namespace font_program_text {

constexpr std::string_view kEexecMarker = "currentfile eexec";
// White space between words of the clear text and of number lists.
constexpr std::string_view kSpace = " \t\n\v\f\r";
// White space around the fields of a CharStrings or Subrs entry.
constexpr std::string_view kEntrySpace = " \t\n\f\r";

// A view, not a copy: the bytes must outlive it and everything cut from it.
std::string_view bytes_as_text(std::span<const std::uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Text of the program with every maximal invalid UTF-8 subpart replaced by
// one U+FFFD.
std::string lossy_text(std::string_view s) { return vorn_common::lossy_utf8(s); }

bool valid_utf8(std::string_view s) { return vorn_common::is_valid_utf8(s); }

// Returns the size of s when nothing but characters of the set follows, so callers compare the
// result with the size before they index.
std::size_t skip(std::string_view s, std::size_t pos, std::string_view set) {
  while (pos < s.size() && set.find(s[pos]) != std::string_view::npos) ++pos;
  return pos;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The run of decimal digits at pos (pos moves past it); nothing when there
// are none or the value overflows.
std::optional<std::size_t> read_digits(std::string_view s, std::size_t& pos) {
  std::size_t end = pos;
  while (end < s.size() && is_digit(s[end])) ++end;
  if (end == pos) return std::nullopt;
  const auto v = vorn_common::parse_int<std::size_t>(s.substr(pos, end - pos));
  pos = end;
  return v;
}

std::vector<double> numbers(std::string_view s);

// The numbers of the first bracketed list after key.
std::optional<std::vector<double>> number_list(std::string_view text, std::string_view key) {
  // The key is a plain substring search and its first match counts. For "/FontBBox {0 -200 1000
  // 900} readonly def" the opener is a brace, so the list runs to the next closing brace and gives
  // four numbers.
  const std::size_t at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t open = text.find_first_of("[{(", at + key.size());
  if (open == std::string_view::npos) return std::nullopt;
  const char closer = text[open] == '[' ? ']' : text[open] == '{' ? '}' : ')';
  const std::size_t close = text.find(closer, open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return numbers(text.substr(open + 1, close - open - 1));
}

// The hint entries of a Private dictionary's text.
void read_private_hints(std::string_view priv, Type1Font& font) {
  // The slash put before each key matters: without it "OtherBlues" would also match inside
  // "FamilyOtherBlues". Keys with no list in the text get no entry.
  for (const std::string_view key : {"BlueValues", "OtherBlues", "FamilyBlues", "FamilyOtherBlues", "StdHW", "StdVW",
                                     "StemSnapH", "StemSnapV"})
    if (auto v = number_list(priv, "/" + std::string(key))) font.private_arrays.emplace(key, std::move(*v));
  for (const std::string_view key : {"BlueFuzz", "BlueScale", "BlueShift", "LanguageGroup", "ExpansionFactor",
                                     "ForceBold"}) {
    const std::string slash = "/" + std::string(key);
    const std::size_t at = priv.find(slash);
    if (at == std::string_view::npos) continue;
    const std::size_t p = skip(priv, at + slash.size(), kSpace);
    std::size_t end = priv.find_first_of(kSpace, p);
    if (end == std::string_view::npos) end = priv.size();
    const std::string_view word = priv.substr(p, end - p);
    // The one boolean among these keys is stored as 1.0 or 0.0 to fit the number map; another word
    // leaves it unset.
    if (key == "ForceBold") {
      if (word == "true" || word == "false") font.private_numbers.emplace(key, word == "true" ? 1.0 : 0.0);
    } else if (auto v = vorn_common::parse_real(word)) {
      font.private_numbers.emplace(key, *v);
    }
  }
}

// Numbers among the white-space separated words of s.
std::vector<double> numbers(std::string_view s) {
  // Words that do not parse are passed over, so "0.5 abc 2" gives two numbers. Callers that need a
  // fixed count must check the size.
  std::vector<double> out;
  std::size_t pos = 0;
  while (true) {
    pos = skip(s, pos, kSpace);
    if (pos >= s.size()) break;
    std::size_t end = s.find_first_of(kSpace, pos);
    if (end == std::string_view::npos) end = s.size();
    if (auto v = vorn_common::parse_real(s.substr(pos, end - pos))) out.push_back(*v);
    pos = end;
  }
  return out;
}

// The rest of a CharStrings or Subrs entry after its byte count n: white
// space, the binary token ("RD" or "-|") and one separator byte, then the n
// bytes. On Ok pos moves past the data; when the token is not there pos
// moves one byte on, so the search for the next entry starts after it.
enum class EntryData { Ok, NotAToken, Truncated };

// The data may hold any byte values, even ones that look like a slash or "dup ", so a complete
// entry is jumped over by its count and never searched. With the token at 10 and n = 5, the data
// starts at 13 and pos becomes 18. data is set only on Ok.
EntryData entry_data(std::string_view s, std::size_t& pos, std::size_t n, std::string_view& data) {
  pos = skip(s, pos, kEntrySpace);
  if (s.size() - pos < 3) return EntryData::Truncated;
  const std::string_view token = s.substr(pos, 2);
  if (token != "RD" && token != "-|") {
    ++pos;
    return EntryData::NotAToken;
  }
  const std::size_t start = pos + 3;
  // Compared with what is left rather than as start + n, which could wrap around for a huge count.
  if (n > s.size() - start) return EntryData::Truncated;
  data = s.substr(start, n);
  pos = start + n;
  return EntryData::Ok;
}

// The font needs bytes of its own, since the decrypted buffer these views point into ends with
// parse_type1.
std::vector<std::uint8_t> copy(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()),
          reinterpret_cast<const std::uint8_t*>(s.data()) + s.size()};
}

// A "256 array" in the clear text means the font lists its own encoding, so the predefined names
// are looked for only without one. In a list, "dup 65 /A put" sets code 65 to "A", codes not
// listed stay ".notdef", and a later entry for the same code wins.
void read_encoding(std::string_view clear, std::array<std::string, 256>& enc) {
  for (auto& n : enc) n = ".notdef";
  const bool has_array = clear.find("256 array") != std::string_view::npos;
  if (!has_array && clear.find("StandardEncoding") != std::string_view::npos) {
    for (std::size_t c = 0; c < 256; ++c) enc[c] = encoding::STANDARD_ENCODING[c];
    return;
  }
  if (!has_array && clear.find("ISOLatin1Encoding") != std::string_view::npos) {
    for (std::size_t c = 0; c < 256; ++c) enc[c] = encoding::ISO_LATIN1_ENCODING[c];
    return;
  }
  std::size_t pos = clear.find("/Encoding");
  if (pos == std::string_view::npos) return;
  while ((pos = clear.find("dup ", pos)) != std::string_view::npos) {
    pos += 4;
    std::size_t p = pos;
    const auto code = read_digits(clear, p);
    // pos is already past this "dup ", so a malformed entry is skipped and the search moves on.
    if (!code || *code > 255) continue;
    p = skip(clear, p, kSpace);
    if (p >= clear.size() || clear[p] != '/') continue;
    ++p;
    std::size_t end = clear.find_first_of(" \t\n\f\r/", p);
    if (end == std::string_view::npos) end = clear.size();
    if (end == p) continue;
    enc[*code] = lossy_text(clear.substr(p, end - p));
    pos = end;
  }
}

// The search begins at the key itself. In "/CharStrings 100 dict dup begin" the name and the
// digits 100 are read like an entry, but "di" is no data token, so nothing is stored and the scan
// goes on to the next slash. Glyphs read before a truncated entry are kept, and a repeated name
// takes the later data.
void read_charstrings(std::string_view priv, Type1Font& font) {
  std::size_t pos = priv.find("/CharStrings");
  if (pos == std::string_view::npos) return;
  while (true) {
    const std::size_t slash = priv.find('/', pos);
    if (slash == std::string_view::npos) return;
    const std::size_t name_end = priv.find_first_of(" \t\n\r", slash + 1);
    if (name_end == std::string_view::npos) return;
    const std::string_view name = priv.substr(slash + 1, name_end - slash - 1);
    pos = name_end;
    // pos has already moved to the end of the name, so leaving out the glyph cannot loop on the
    // same slash.
    if (!valid_utf8(name)) continue;
    pos = skip(priv, pos, kEntrySpace);
    const auto n = read_digits(priv, pos);
    if (!n) continue;
    std::string_view data;
    const EntryData got = entry_data(priv, pos, *n, data);
    if (got == EntryData::Truncated) return;
    if (got == EntryData::Ok) font.charstrings.insert_or_assign(std::string(name), copy(data));
  }
}

void read_subrs(std::string_view priv, Type1Font& font) {
  const std::size_t at = priv.find("/Subrs");
  if (at == std::string_view::npos) return;
  // 6 is the length of "/Subrs"; the word after it is the declared count, taken as 0 when it does
  // not parse.
  std::size_t p = skip(priv, at + 6, kSpace);
  std::size_t word_end = priv.find_first_of(kSpace, p);
  if (word_end == std::string_view::npos) word_end = priv.size();
  std::size_t count = vorn_common::parse_int<std::size_t>(priv.substr(p, word_end - p)).value_or(0);
  // A declared count is only a promise: no program can define more Subrs
  // than it has bytes, and a huge count must not become a huge list.
  count = std::min(count, priv.size());
  // Every slot exists from the start, so Subrs may come in any order and keep their numbers; those
  // never defined stay empty.
  font.subrs.assign(count, {});

  std::size_t pos = at;
  while (priv.size() - pos >= 4) {
    const std::size_t dup = priv.find("dup ", pos);
    if (dup == std::string_view::npos) return;
    // A "dup" with /CharStrings close behind it belongs to the glyph dictionary, so the list of
    // Subrs is over. The 20-byte window keeps the test to that one entry.
    if (priv.substr(dup, 20).find("/CharStrings") != std::string_view::npos) return;
    pos = skip(priv, dup + 4, kEntrySpace);
    const auto index = read_digits(priv, pos);
    if (!index) continue;
    pos = skip(priv, pos, kEntrySpace);
    const auto n = read_digits(priv, pos);
    if (!n) continue;
    std::string_view data;
    const EntryData got = entry_data(priv, pos, *n, data);
    if (got == EntryData::Truncated) return;
    // An index at or past the count is read over but not stored, which keeps the write inside the
    // list.
    if (got == EntryData::Ok && *index < count) font.subrs[*index] = copy(data);
  }
}

int hex_value(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace font_program_text
}  // namespace

namespace type1_parser {

// Characters that are not hex digits, such as line breaks, are skipped even between the two digits
// of a byte, and a lone last digit is dropped: "4 1 7" gives the single byte 0x41.
std::vector<std::uint8_t> decode_hex(std::span<const std::uint8_t> text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  int high = -1;
  for (std::uint8_t c : text) {
    const int v = font_program_text::hex_value(c);
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return out;
}

// The same cipher as for charstrings with another start key, and always four lead bytes. These are
// dropped from the output but must still run through the key, as each key follows from the cipher
// bytes before it.
std::vector<std::uint8_t> decrypt_eexec(std::span<const std::uint8_t> cipher) {
  if (cipher.size() <= 4) return {};
  std::vector<std::uint8_t> out;
  out.reserve(cipher.size() - 4);
  std::uint32_t key = 55665;
  for (std::size_t i = 0; i < cipher.size(); ++i) {
    const std::uint8_t c = cipher[i];
    const auto plain = static_cast<std::uint8_t>(c ^ (key >> 8));
    key = ((c + key) * 52845u + 22719u) & 0xFFFFu;
    if (i >= 4) out.push_back(plain);
  }
  return out;
}

std::optional<std::int32_t> parse_int_value(std::string_view text, std::string_view key) {
  const std::size_t at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t p = font_program_text::skip(text, at + key.size(), font_program_text::kSpace);
  std::size_t end = text.find_first_of(font_program_text::kSpace, p);
  if (end == std::string_view::npos) end = text.size();
  return vorn_common::parse_int<std::int32_t>(text.substr(p, end - p));
}

// All or nothing: with fewer than count numbers the result is empty and the caller keeps its
// default, while extra numbers are cut off.
std::optional<std::vector<double>> parse_number_array(std::string_view text, std::string_view key,
                                                      std::size_t count) {
  auto v = font_program_text::number_list(text, key);
  if (!v || v->size() < count) return std::nullopt;
  v->resize(count);
  return v;
}

// Takes square brackets only. A list without numbers counts as absent, so parse_type1 goes on to
// look in the Private part.
std::optional<std::vector<double>> parse_weight_vector(std::span<const std::uint8_t> bytes) {
  const std::string_view text = font_program_text::bytes_as_text(bytes);
  const std::size_t at = text.find("/WeightVector");
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t open = text.find('[', at);
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = text.find(']', open);
  if (close == std::string_view::npos) return std::nullopt;
  std::vector<double> v = font_program_text::numbers(text.substr(open + 1, close - open - 1));
  if (v.empty()) return std::nullopt;
  return v;
}

// The clear part and the decrypted Private part are searched as bytes: every
// key and delimiter is ASCII, so only the texts taken out (the font name and
// the encoding's glyph names) need the lossy conversion.
std::expected<Type1Font, std::string> parse_type1(std::span<const std::uint8_t> program) {
  const std::string_view all = font_program_text::bytes_as_text(program);
  const std::size_t marker = all.find(font_program_text::kEexecMarker);
  if (marker == std::string_view::npos) return std::unexpected("Missing 'currentfile eexec' marker");
  const std::string_view clear = all.substr(0, marker);

  Type1Font font;
  const std::size_t fn = clear.find("/FontName");
  if (fn == std::string_view::npos) return std::unexpected("Missing /FontName in font header");
  std::size_t p = font_program_text::skip(clear, fn + 9, font_program_text::kSpace);
  // The value must be a literal name, as in "/FontName /Foo def", which gives "Foo".
  if (p >= clear.size() || clear[p] != '/') return std::unexpected("Missing /FontName in font header");
  ++p;
  std::size_t name_end = clear.find_first_of(font_program_text::kSpace, p);
  if (name_end == std::string_view::npos) name_end = clear.size();
  font.font_name = font_program_text::lossy_text(clear.substr(p, name_end - p));

  if (auto m = parse_number_array(clear, "/FontMatrix", 6)) std::copy_n(m->begin(), 6, font.font_matrix.begin());
  if (auto b = parse_number_array(clear, "/FontBBox", 4)) std::copy_n(b->begin(), 4, font.font_bbox.begin());
  font.paint_type = parse_int_value(clear, "/PaintType").value_or(0);
  font_program_text::read_encoding(clear, font.encoding);

  std::size_t s = marker + font_program_text::kEexecMarker.size();
  while (s < all.size() && (all[s] == ' ' || all[s] == '\t')) ++s;
  // Takes one line end at most (LF, CR or CR LF), because the byte after it may already be cipher.
  if (s < all.size() && all[s] == '\n') {
    ++s;
  } else if (s < all.size() && all[s] == '\r') {
    ++s;
    if (s < all.size() && all[s] == '\n') ++s;
  }
  const std::span<const std::uint8_t> section = program.subspan(s);
  // The section counts as hex when its first 40 bytes, or all of a shorter one, hold only hex
  // digits and white space, with at least five digits. One other byte is enough to make it binary.
  const std::size_t probe = std::min<std::size_t>(40, section.size());
  std::size_t hex_digits = 0;
  bool hex = true;
  for (std::size_t i = 0; i < probe; ++i) {
    const std::uint8_t c = section[i];
    if (font_program_text::hex_value(c) >= 0) {
      ++hex_digits;
    } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      hex = false;
      break;
    }
  }
  hex = hex && hex_digits > 4;
  const std::vector<std::uint8_t> priv_bytes = hex ? decrypt_eexec(decode_hex(section)) : decrypt_eexec(section);
  const std::string_view priv = font_program_text::bytes_as_text(priv_bytes);

  // Any negative value becomes -1, which the charstring code takes as not encrypted. Without the
  // key, len_iv keeps its default.
  if (auto v = parse_int_value(priv, "/lenIV")) font.len_iv = *v < 0 ? -1 : *v;
  // These readers each search priv from its start and fill different fields, so none relies on
  // another having run.
  font_program_text::read_charstrings(priv, font);
  font_program_text::read_subrs(priv, font);
  font_program_text::read_private_hints(priv, font);

  // The clear part comes first; the decrypted part is searched only when that gives no usable
  // vector.
  font.weight_vector = parse_weight_vector(program.first(marker));
  if (!font.weight_vector) font.weight_vector = parse_weight_vector(priv_bytes);
  return font;
}

}  // namespace type1_parser

}  // namespace vorn_fonts
