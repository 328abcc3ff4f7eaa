/*
 * Reads a CFF font set from memory into self-contained CffFont values, one for each entry of the
 * Name INDEX. parse_cff checks the header and walks four INDEXes that lie back to back (names, top
 * DICTs, strings, global subroutines), then calls read_font for each name. read_font follows the
 * offsets in the top DICT to the glyph programs, charset, encoding, private data and font
 * dictionaries. One CffSetBudget is created per set and passed by reference through the readers
 * that copy data, so the limit covers all fonts together. Errors travel up as strings, and the
 * first one ends the whole set.
 */
#include "fonts/cff_parser.h"

#include <charconv>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "common/numeric.h"
#include "common/text.h"
#include "fonts/cff_data.h"

namespace vorn_fonts::cff_parser {

namespace {

using Data = std::span<const std::uint8_t>;
using vorn_common::sat_cast;

// Fonts of one set may all point at the same CharStrings, Subrs or
// FDArray, and every font carries its own copy of the global subroutines:
// a small file could otherwise ask for gigabytes. Every copy the set makes
// is counted against a limit that grows with the input.
constexpr std::size_t kCffSetBaseBytes = std::size_t{64} << 20;
// With the base above, a 1 MiB file may use up to 64 + 8 = 72 MiB.
constexpr std::size_t kCffSetBytesPerInputByte = 8;
// What a copied entry costs beyond its bytes (the vector and the heap block).
constexpr std::size_t kCffEntryCost = 32;

// What may still be copied for the current set. Nothing is given back, so the order of the calls
// does not matter to the total.
struct CffSetBudget {
  std::size_t left;
  // A refused request leaves the balance as it was, and comparing before subtracting keeps `left`
  // from wrapping below zero.
  bool take(std::size_t n) {
    if (n > left) return false;
    left -= n;
    return true;
  }
};

// Big-endian number of n bytes, at most 4; 01 02 reads as 258. There is no bounds check here, so
// the caller must have made sure that at + n lies within the data.
std::uint32_t cff_be(Data d, std::size_t at, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | d[at + i];
  return v;
}

// DICT operands are held as doubles and may be negative, huge or infinite. A plain cast of such a
// value to an integer type is undefined behaviour, hence sat_cast in these three.
std::uint64_t as_offset(double v) { return sat_cast<std::uint64_t>(v); }
std::int32_t as_int(double v) { return sat_cast<std::int32_t>(v); }
std::uint16_t as_sid(double v) { return sat_cast<std::uint16_t>(v); }

// Copies all entries of the INDEX at `o` and reports where the data after it starts. A null budget
// means that the copy is not counted.
std::expected<IndexData, std::string> read_index(Data d, std::size_t o, CffSetBudget* budget) {
  const std::size_t n = d.size();
  if (o > n || n - o < 2) return std::unexpected("INDEX: truncated count");
  const std::uint32_t count = cff_be(d, o, 2);
  // An empty INDEX is the two count bytes alone, with no offSize or offsets after them.
  if (count == 0) return IndexData{{}, o + 2};
  if (n - o < 3) return std::unexpected("INDEX: truncated offSize");
  const std::uint8_t off_size = d[o + 2];
  if (off_size < 1 || off_size > 4) return std::unexpected("INDEX: invalid offSize " + std::to_string(off_size));
  // There is one offset more than there are entries, since the last one marks the end of the data.
  const std::size_t offsets_len = (std::size_t{count} + 1) * off_size;
  if (n - o - 3 < offsets_len) return std::unexpected("INDEX: truncated offset");
  // Offsets count from 1, so the base is the byte before the data. With o = 0, two entries and
  // one-byte offsets, the offsets lie at 3 to 5, the base is 5, and offset 1 points to byte 6.
  const std::size_t base = o + 2 + offsets_len;
  auto offset_at = [&](std::size_t i) -> std::uint64_t {
    return std::uint64_t{base} + cff_be(d, o + 3 + i * off_size, off_size);
  };
  // Bounds and cost first, so that nothing is copied from a bad INDEX.
  std::size_t cost = 0;
  // An entry ends where the next begins, and none may run backwards, so the lengths together
  // cannot exceed the input size.
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t start = offset_at(i), end = offset_at(i + 1);
    if (end > n || start > end) return std::unexpected("INDEX: data out of bounds");
    cost += static_cast<std::size_t>(end - start) + kCffEntryCost;
  }
  if (budget != nullptr && !budget->take(cost)) return std::unexpected(kErrSetTooLarge);
  IndexData out;
  out.entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    out.entries.emplace_back(d.begin() + static_cast<std::ptrdiff_t>(offset_at(i)),
                             d.begin() + static_cast<std::ptrdiff_t>(offset_at(i + 1)));
  // The final offset is one past the last entry; parse_cff relies on it to find the next INDEX.
  out.next_offset = static_cast<std::size_t>(offset_at(count));
  return out;
}

// Characters of a packed-decimal real as a number; 0 when they do not read.
double read_bcd_text(const std::string& s) {
  double v = 0;
  const char* end = s.data() + s.size();
  const auto r = std::from_chars(s.data(), end, v);
  // The whole text has to be used up: "1.5E" stops before the E and gives 0.
  if (r.ptr != end) return 0;
  // from_chars reports too large and too small with the same code and leaves v unchanged, so the
  // sign of the exponent decides: "1E-999" becomes 0 and "-1E999" becomes negative infinity.
  if (r.ec == std::errc::result_out_of_range) {
    const std::size_t e = s.find('E');
    const bool tiny = e != std::string::npos && e + 1 < s.size() && s[e + 1] == '-';
    const bool negative = !s.empty() && s[0] == '-';
    if (tiny) return negative ? -0.0 : 0.0;
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  // Reached for an empty text, where the end pointer alone looks like success.
  if (r.ec != std::errc{}) return 0;
  return v;
}

// The first match wins when a key is repeated. Escaped operators are compared by their second
// byte, because the first is 12 for all of them.
const DictEntry* find_key(const std::vector<DictEntry>& dict, std::uint8_t op, bool escaped = false) {
  for (const DictEntry& e : dict) {
    if (e.escaped != escaped) continue;
    if ((escaped ? e.op2 : e.op) == op) return &e;
  }
  return nullptr;
}

// The first entry of the key when it has at least `min_operands`.
const DictEntry* find_key_with(const std::vector<DictEntry>& dict, std::uint8_t op, bool escaped,
                               std::size_t min_operands) {
  // A first entry with too few operands counts as absent; a later duplicate is not tried.
  const DictEntry* e = find_key(dict, op, escaped);
  return e != nullptr && e->operands.size() >= min_operands ? e : nullptr;
}

// Any count other than six gives no matrix, so the caller keeps its default or leaves the field
// unset.
std::optional<std::array<double, 6>> six_operands(const DictEntry* e) {
  if (e == nullptr || e->operands.size() != 6) return std::nullopt;
  std::array<double, 6> m;
  for (std::size_t i = 0; i < 6; ++i) m[i] = e->operands[i];
  return m;
}

struct PrivateData {
  double default_width_x = 0;
  double nominal_width_x = 0;
  std::vector<CffBytes> subrs;
};

// `owner` is a top DICT or an FDArray font DICT whose operator 18 holds size and offset. A missing
// or out-of-range Private DICT is tolerated and yields zero widths and no subroutines, but a
// broken subroutine INDEX is an error.
std::expected<PrivateData, std::string> read_private(Data d, const std::vector<DictEntry>& owner,
                                                     CffSetBudget& budget) {
  PrivateData out;
  const DictEntry* key = find_key_with(owner, 18, false, 2);
  if (key == nullptr) return out;
  const std::uint64_t size = as_offset(key->operands[0]);
  const std::uint64_t offset = as_offset(key->operands[1]);
  // The offset is checked first so that the subtraction cannot wrap.
  if (size == 0 || offset == 0 || offset > d.size() || size > d.size() - offset) return out;
  const std::vector<DictEntry> dict = parse_dict_data(d.subspan(offset, size));
  if (const DictEntry* e = find_key_with(dict, 20, false, 1)) out.default_width_x = e->operands[0];
  if (const DictEntry* e = find_key_with(dict, 21, false, 1)) out.nominal_width_x = e->operands[0];
  if (const DictEntry* e = find_key_with(dict, 19, false, 1)) {
    // Counted from the start of the Private DICT, not of the file: with the DICT at 1000, an
    // operand of 50 means an INDEX at 1050.
    const std::uint64_t rel = as_offset(e->operands[0]);
    if (rel < d.size() - offset) {
      auto subrs = read_index(d, static_cast<std::size_t>(offset + rel), &budget);
      if (!subrs) return std::unexpected(std::move(subrs.error()));
      out.subrs = std::move(subrs->entries);
    }
  }
  return out;
}

// The values a custom charset gives glyphs 1 on (SIDs, or CIDs in a
// CID-keyed font), at most glyph_count - 1 of them.
std::expected<std::vector<std::uint16_t>, std::string> read_charset_values(Data d, std::uint64_t off,
                                                                           std::size_t glyph_count) {
  std::vector<std::uint16_t> values;
  if (glyph_count < 2) return values;
  if (off >= d.size()) return std::unexpected("charset: offset out of bounds");
  // Glyph 0 is .notdef and is not stored in the charset.
  const std::size_t want = glyph_count - 1;
  values.reserve(want);
  const std::uint8_t format = d[off];
  std::size_t p = static_cast<std::size_t>(off) + 1;
  if (format == 0) {
    // Data that ends early gives a shorter list, not an error. p cannot pass d.size() here, so the
    // subtraction holds.
    while (values.size() < want && d.size() - p >= 2) {
      values.push_back(static_cast<std::uint16_t>(cff_be(d, p, 2)));
      p += 2;
    }
    return values;
  }
  if (format != 1 && format != 2) return std::unexpected("Unknown charset format: " + std::to_string(format));
  // The formats differ only in the width of the count of values after the first: first 10 with 2
  // left gives 10, 11 and 12.
  const std::size_t left_size = format == 1 ? 1 : 2;
  while (values.size() < want && d.size() - p >= 2 + left_size) {
    const std::uint32_t first = cff_be(d, p, 2);
    const std::uint32_t left = cff_be(d, p + 2, left_size);
    p += 2 + left_size;
    // A range that would go past 65535 is dropped whole, and its glyphs are not counted.
    if (first + left > 0xFFFF) continue;
    for (std::uint32_t v = first; v <= first + left && values.size() < want; ++v)
      values.push_back(static_cast<std::uint16_t>(v));
  }
  return values;
}

std::vector<std::string> predefined_charset_names(std::int32_t which, std::size_t glyph_count) {
  std::vector<std::string> names{".notdef"};
  std::span<const std::uint16_t> sids;
  // Owns the SIDs that `sids` views in the first case, so it has to live as long as the loop
  // below.
  std::vector<std::uint16_t> iso;
  if (which == 0) {
    for (std::uint16_t s = 1; s <= cff_data::kIsoAdobeLastSid; ++s) iso.push_back(s);
    sids = iso;
  } else if (which == 1) {
    sids = cff_data::expert_charset();
  } else if (which == 2) {
    sids = cff_data::expert_subset_charset();
  }
  // Glyphs beyond the charset still get a name from their number: with `which` 0, glyph 229
  // becomes ".gid229". A negative `which` selects no charset, so every glyph after 0 is named this
  // way.
  for (std::size_t g = 1; g < glyph_count; ++g) {
    if (g - 1 < sids.size()) names.emplace_back(cff_data::standard_string(sids[g - 1]));
    else names.push_back(".gid" + std::to_string(g));
  }
  return names;
}

using NameToGlyph = std::unordered_map<std::string_view, std::uint16_t>;

// A name that no glyph bears maps to glyph 0.
std::uint16_t glyph_of_sid(const NameToGlyph& by_name, std::uint16_t sid, std::span<const CffBytes> strings) {
  const std::string name = get_sid_string(sid, strings);
  const auto it = by_name.find(name);
  return it == by_name.end() ? 0 : it->second;
}

std::expected<void, std::string> read_encoding(Data d, std::int32_t value, std::span<const CffBytes> strings,
                                               CffFont& font) {
  if (value < 0) return {};
  // The keys are views into font.glyph_names, which must not change while the map is in use. If
  // two glyphs share a name, the later one wins.
  NameToGlyph by_name;
  for (std::size_t g = 0; g < font.glyph_names.size(); ++g)
    by_name[font.glyph_names[g]] = static_cast<std::uint16_t>(g);
  // Values 0 and 1 name the predefined encodings; larger ones are offsets into the file.
  if (value == 0 || value == 1) {
    for (const CffCodeSid& cs : value == 0 ? cff_data::standard_encoding() : cff_data::expert_encoding())
      font.encoding[cs.code] = glyph_of_sid(by_name, cs.sid, strings);
    return {};
  }
  const std::size_t n = d.size();
  const auto off = static_cast<std::size_t>(value);
  if (off >= n) return std::unexpected("encoding: offset out of bounds");
  // The low seven bits hold the format; the top bit announces the supplement read at the end.
  const std::uint8_t format = d[off] & 0x7F;
  if (format > 1) return std::unexpected("Unknown encoding format: " + std::to_string(format));
  std::size_t p = off + 1;
  if (p < n) {
    const std::size_t count = d[p++];
    // Encodings start with glyph 1, as glyph 0 has no entry.
    std::uint32_t gid = 1;
    if (format == 0) {
      for (std::size_t i = 0; i < count && p < n; ++i, ++p) font.encoding[d[p]] = static_cast<std::uint16_t>(gid++);
    } else {
      for (std::size_t i = 0; i < count && n - p >= 2; ++i, p += 2) {
        const std::uint32_t first = d[p], left = d[p + 1];
        // The glyph number advances even for codes above 255, which are not stored, so that later
        // ranges stay aligned. First 65 with 2 left gives codes 65 to 67 to three consecutive
        // glyphs.
        for (std::uint32_t c = first; c <= first + left; ++c, ++gid)
          if (c < 256) font.encoding[c] = static_cast<std::uint16_t>(gid);
      }
    }
  }
  // The supplement starts where the main table stopped, so p must come out of the loops above
  // unchanged. Its records are a code and a two-byte SID, and they override what was set before.
  if ((d[off] & 0x80) != 0 && p < n) {
    const std::size_t count = d[p++];
    for (std::size_t i = 0; i < count && n - p >= 3; ++i, p += 3)
      font.encoding[d[p]] = glyph_of_sid(by_name, static_cast<std::uint16_t>(cff_be(d, p + 1, 2)), strings);
  }
  return {};
}

// Glyphs first to end (exclusive) use font dictionary fd.
struct FdRange {
  std::uint32_t first, end;
  std::uint8_t fd;
};

// Later ranges win where ranges overlap (only a malformed table has them).
// Painting from the last range back, each glyph is written once, so a
// zig-zag table costs no more than a sorted one.
std::vector<std::uint8_t> paint_fd_ranges(const std::vector<FdRange>& ranges, std::size_t glyph_count) {
  // Glyphs that no range covers stay with dictionary 0.
  std::vector<std::uint8_t> fd(glyph_count, 0);
  // next_free[g]: a glyph at or after g not yet painted (path-halved).
  std::vector<std::uint32_t> next_free(glyph_count + 1);
  // The extra slot at glyph_count is not painted and keeps pointing to itself, so each search ends
  // there at the latest. This needs range ends no greater than glyph_count.
  for (std::size_t g = 0; g <= glyph_count; ++g) next_free[g] = static_cast<std::uint32_t>(g);
  auto find = [&](std::uint32_t g) {
    while (next_free[g] != g) {
      next_free[g] = next_free[next_free[g]];
      g = next_free[g];
    }
    return g;
  };
  // With {0, 10, fd 1} followed by {5, 8, fd 2}, glyphs 5 to 7 are painted with 2 first; the
  // earlier range then fills 0 to 4, jumps from 5 to 8 and fills 8 and 9.
  for (auto r = ranges.rbegin(); r != ranges.rend(); ++r) {
    for (std::uint32_t g = find(r->first); g < r->end; g = find(g)) {
      fd[g] = r->fd;
      next_free[g] = g + 1;
    }
  }
  return fd;
}

// Returns one dictionary number per glyph. The caller must have checked that `off` lies inside the
// data, as the format byte is read at once.
std::expected<std::vector<std::uint8_t>, std::string> read_fd_select(Data d, std::uint64_t off,
                                                                     std::size_t glyph_count) {
  const std::size_t n = d.size();
  const std::uint8_t format = d[off];
  const std::size_t p0 = static_cast<std::size_t>(off) + 1;
  if (format == 0) {
    if (n - p0 < glyph_count) return std::unexpected("FDSelect format 0: truncated data");
    return std::vector<std::uint8_t>(d.begin() + static_cast<std::ptrdiff_t>(p0),
                                     d.begin() + static_cast<std::ptrdiff_t>(p0 + glyph_count));
  }
  if (format != 3) return std::unexpected("Unknown FDSelect format: " + std::to_string(format));
  if (n - p0 < 2) return std::unexpected("FDSelect format 3: truncated");
  const std::uint32_t range_count = cff_be(d, p0, 2);
  std::vector<FdRange> ranges;
  for (std::uint32_t i = 0; i < range_count; ++i) {
    // A record is a two-byte first glyph and a one-byte dictionary number; the first glyph of the
    // next record closes the range.
    const std::size_t p = p0 + 2 + std::size_t{i} * 3;
    if (p + 2 >= n) break;
    const std::uint32_t first = cff_be(d, p, 2);
    // When no following glyph number fits in the data, the last range runs to the end of the font.
    const std::uint32_t next = p + 4 < n ? cff_be(d, p + 3, 2) : static_cast<std::uint32_t>(glyph_count);
    // Clamping here keeps the bound that paint_fd_ranges depends on; empty and backward ranges are
    // dropped next.
    const std::uint32_t end = std::min<std::uint32_t>(next, static_cast<std::uint32_t>(glyph_count));
    if (first < end) ranges.push_back({first, end, d[p + 2]});
  }
  return paint_fd_ranges(ranges, glyph_count);
}

std::size_t names_cost(const std::vector<std::string>& names) {
  std::size_t cost = 0;
  for (const std::string& s : names) cost += s.size() + kCffEntryCost;
  return cost;
}

std::expected<void, std::string> read_charset(Data d, const std::vector<DictEntry>& top,
                                              std::span<const CffBytes> strings, CffFont& font) {
  const std::size_t glyph_count = font.charstrings.size();
  const DictEntry* key = find_key_with(top, 15, false, 1);
  // Without a charset key the value is 0, the ISOAdobe charset. Values below 3 are predefined, and
  // 3 and up are file offsets.
  const std::int32_t value = key != nullptr ? as_int(key->operands[0]) : 0;
  if (value < 3) {
    font.glyph_names = predefined_charset_names(value, glyph_count);
    return {};
  }
  auto values = read_charset_values(d, static_cast<std::uint64_t>(value), glyph_count);
  if (!values) return std::unexpected(std::move(values.error()));
  font.glyph_names.reserve(values->size() + 1);
  font.glyph_names.emplace_back(".notdef");
  for (std::uint16_t sid : *values) font.glyph_names.push_back(get_sid_string(sid, strings));
  if (font.is_cid && glyph_count >= 1) {
    // CIDs 5 and 9 for glyphs 1 and 2 give ten slots: 0 maps to 0, 5 to 1, 9 to 2, and the rest
    // hold 0xFFFF for no glyph.
    std::uint16_t highest = 0;
    for (std::uint16_t cid : *values) highest = std::max(highest, cid);
    font.cid_to_gid.assign(std::size_t{highest} + 1, 0xFFFF);
    font.cid_to_gid[0] = 0;
    // If a CID occurs twice, the later glyph keeps the slot.
    for (std::size_t g = 0; g < values->size(); ++g)
      font.cid_to_gid[(*values)[g]] = static_cast<std::uint16_t>(g + 1);
  }
  return {};
}

std::expected<CffFont, std::string> read_font(Data d, std::span<const std::uint8_t> name,
                                              std::span<const std::uint8_t> top_bytes,
                                              std::span<const CffBytes> strings,
                                              const std::vector<CffBytes>& global_subrs,
                                              std::size_t global_subrs_cost, CffSetBudget& budget) {
  const std::size_t n = d.size();
  CffFont font;
  font.name = vorn_common::lossy_utf8(name);
  // Charged before the global subroutines are copied, so a set with many names is refused without
  // making the copy.
  if (!budget.take(sizeof(CffFont) + font.name.size() + global_subrs_cost))
    return std::unexpected(kErrSetTooLarge);
  font.global_subrs = global_subrs;
  const std::vector<DictEntry> top = parse_dict_data(top_bytes);

  if (auto m = six_operands(find_key(top, 7, true))) font.font_matrix = *m;
  if (const DictEntry* e = find_key(top, 5); e != nullptr && e->operands.size() == 4)
    for (std::size_t i = 0; i < 4; ++i) font.font_bbox[i] = e->operands[i];
  // The mere presence of this key makes the font CID-keyed, even if its operands are too few for
  // `ros`. The flag must be set before read_charset, which builds cid_to_gid only for such fonts.
  if (const DictEntry* e = find_key(top, 30, true)) {
    font.is_cid = true;
    if (e->operands.size() >= 3)
      font.ros = CffRos{get_sid_string(as_sid(e->operands[0]), strings),
                        get_sid_string(as_sid(e->operands[1]), strings), as_int(e->operands[2])};
  }
  // The glyph count rules the charset and FDSelect: CharStrings first.
  if (const DictEntry* e = find_key_with(top, 17, false, 1)) {
    const std::uint64_t off = as_offset(e->operands[0]);
    // An offset of zero or outside the data leaves the font without glyphs instead of failing.
    if (off != 0 && off < n) {
      auto cs = read_index(d, static_cast<std::size_t>(off), &budget);
      if (!cs) return std::unexpected(std::move(cs.error()));
      font.charstrings = std::move(cs->entries);
    }
  }
  if (auto r = read_charset(d, top, strings, font); !r) return std::unexpected(std::move(r.error()));
  // Charged after the fact, which is bounded: the INDEX count is 16 bits wide, so there are at
  // most 65535 glyphs to name, and cid_to_gid has at most 65536 slots.
  if (!budget.take(names_cost(font.glyph_names) + font.cid_to_gid.size() * 2))
    return std::unexpected(kErrSetTooLarge);
  // CID-keyed fonts have no encoding of character codes. For others a missing key means 0, the
  // Standard encoding, and the names read above are needed to resolve it.
  if (!font.is_cid) {
    const DictEntry* e = find_key_with(top, 16, false, 1);
    if (auto r = read_encoding(d, e != nullptr ? as_int(e->operands[0]) : 0, strings, font); !r)
      return std::unexpected(std::move(r.error()));
  }
  auto priv = read_private(d, top, budget);
  if (!priv) return std::unexpected(std::move(priv.error()));
  font.default_width_x = priv->default_width_x;
  font.nominal_width_x = priv->nominal_width_x;
  font.local_subrs = std::move(priv->subrs);
  if (!font.is_cid) return font;

  if (const DictEntry* e = find_key_with(top, 36, true, 1)) {
    const std::uint64_t off = as_offset(e->operands[0]);
    if (off < n) {
      auto fds = read_index(d, static_cast<std::size_t>(off), &budget);
      if (!fds) return std::unexpected(std::move(fds.error()));
      if (!budget.take(fds->entries.size() * sizeof(FdEntry))) return std::unexpected(kErrSetTooLarge);
      font.fd_array.reserve(fds->entries.size());
      // The order has to be kept, because the values in fd_select are positions in this array.
      for (const CffBytes& fd_bytes : fds->entries) {
        const std::vector<DictEntry> fd_dict = parse_dict_data(fd_bytes);
        FdEntry fd;
        fd.font_matrix = six_operands(find_key(fd_dict, 7, true));
        auto fd_priv = read_private(d, fd_dict, budget);
        if (!fd_priv) return std::unexpected(std::move(fd_priv.error()));
        fd.default_width_x = fd_priv->default_width_x;
        fd.nominal_width_x = fd_priv->nominal_width_x;
        fd.local_subrs = std::move(fd_priv->subrs);
        font.fd_array.push_back(std::move(fd));
      }
    }
  }
  if (const DictEntry* e = find_key_with(top, 37, true, 1)) {
    const std::uint64_t off = as_offset(e->operands[0]);
    if (off < n) {
      // One byte per glyph, taken before the table is built.
      if (!budget.take(font.charstrings.size())) return std::unexpected(kErrSetTooLarge);
      auto sel = read_fd_select(d, off, font.charstrings.size());
      if (!sel) return std::unexpected(std::move(sel.error()));
      font.fd_select = std::move(*sel);
    }
  }
  return font;
}

}  // namespace

std::expected<IndexData, std::string> parse_index(std::span<const std::uint8_t> data, std::size_t offset) {
  return read_index(data, offset, nullptr);
}

// Finds one entry without copying or checking the others. The result is a view into `data` and
// lasts only as long as that buffer.
std::optional<std::span<const std::uint8_t>> index_entry(std::span<const std::uint8_t> data, std::size_t offset,
                                                        std::size_t index) {
  const std::size_t n = data.size();
  if (offset > n || n - offset < 3) return std::nullopt;
  const std::uint32_t count = cff_be(data, offset, 2);
  const std::uint8_t off_size = data[offset + 2];
  if (index >= count || off_size < 1 || off_size > 4) return std::nullopt;
  const std::size_t at = offset + 3 + index * off_size;
  // Entry `index` needs offsets 0 to index + 1, hence index + 2 of them: entry 0 with two-byte
  // offsets needs 4 bytes.
  if (n - offset - 3 < (index + 2) * off_size) return std::nullopt;
  // Offsets count from 1, from the byte before the INDEX data.
  const std::uint64_t base = std::uint64_t{offset} + 2 + (std::uint64_t{count} + 1) * off_size;
  const std::uint64_t start = base + cff_be(data, at, off_size), end = base + cff_be(data, at + off_size, off_size);
  if (start > end || end > n) return std::nullopt;
  return data.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

// Adds one nibble of a packed real and returns false only at the end mark 0xF. The bytes E2 A2 5F
// spell "-2.25"; the nibble 0xD adds nothing.
bool push_bcd_nibble(std::uint8_t nibble, std::string& chars) {
  switch (nibble) {
    case 0xA: chars += '.'; return true;
    case 0xB: chars += 'E'; return true;
    case 0xC: chars += "E-"; return true;
    case 0xD: return true;
    case 0xE: chars += '-'; return true;
    case 0xF: return false;
    default: chars += static_cast<char>('0' + (nibble & 0x0F)); return true;
  }
}

// Operands come before their operator, so numbers pile up until an operator byte takes them all.
// Data cut off inside an item ends the loop, and the entries completed so far are returned.
std::vector<DictEntry> parse_dict_data(std::span<const std::uint8_t> d) {
  std::vector<DictEntry> out;
  std::vector<double> operands;
  const std::size_t n = d.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t b = d[i];
    if (b <= 21) {
      DictEntry e;
      e.op = b;
      if (b == 12) {
        if (i + 1 >= n) break;
        e.escaped = true;
        e.op2 = d[i + 1];
        i += 2;
      } else {
        ++i;
      }
      e.operands = std::move(operands);
      // A moved-from vector has no promised content, so it is emptied explicitly before the next
      // key.
      operands.clear();
      out.push_back(std::move(e));
    } else if (b == 28) {
      if (n - i < 3) break;
      // The narrowing cast restores the sign: FF FE becomes -2.
      operands.push_back(static_cast<std::int16_t>(cff_be(d, i + 1, 2)));
      i += 3;
    } else if (b == 29) {
      if (n - i < 5) break;
      operands.push_back(static_cast<std::int32_t>(cff_be(d, i + 1, 4)));
      i += 5;
    } else if (b == 30) {
      std::string chars;
      ++i;
      bool ended = false;
      while (i < n && !ended) {
        const std::uint8_t byte = d[i++];
        // The high nibble comes first; if it is the end mark, the low one is not looked at.
        ended = !push_bcd_nibble(byte >> 4, chars) || !push_bcd_nibble(byte & 0x0F, chars);
      }
      operands.push_back(read_bcd_text(chars));
    } else if (b >= 32 && b <= 246) {
      // One byte covers -107 to 107, with 139 standing for 0.
      operands.push_back(static_cast<int>(b) - 139);
      ++i;
    } else if (b >= 247 && b <= 254) {
      if (n - i < 2) break;
      const int w = d[i + 1];
      // Two bytes continue on both sides: 247 0 is 108, 250 255 is 1131, and 254 255 is -1131.
      operands.push_back(b <= 250 ? (b - 247) * 256 + w + 108 : -(b - 251) * 256 - w - 108);
      i += 2;
    } else {
      ++i;  // 22 to 27, 31 and 255 are reserved
    }
  }
  return out;
}

// SIDs from 391 on index the set's own strings, so 391 is strings[0]. A SID beyond those gets a
// made-up name such as ".sid500".
std::string get_sid_string(std::uint16_t sid, std::span<const CffBytes> strings) {
  if (sid < cff_data::kStandardStringCount) return std::string(cff_data::standard_string(sid));
  const std::size_t idx = sid - cff_data::kStandardStringCount;
  if (idx < strings.size()) return vorn_common::lossy_utf8(strings[idx]);
  return ".sid" + std::to_string(sid);
}

std::expected<std::vector<CffFont>, std::string> parse_cff(std::span<const std::uint8_t> data) {
  if (data.size() < 4) return std::unexpected("CFF data too short for header");
  if (data[0] != 1) return std::unexpected("Unsupported CFF major version: " + std::to_string(data[0]));
  const std::size_t n = data.size();
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  // The division tests for overflow before the multiplication is done; an input that large gets
  // the maximum.
  CffSetBudget budget{n > (kMax - kCffSetBaseBytes) / kCffSetBytesPerInputByte
                          ? kMax
                          : kCffSetBaseBytes + n * kCffSetBytesPerInputByte};
  // The third header byte is the header's size and thus the offset of the Name INDEX.
  auto names = read_index(data, data[2], &budget);
  if (!names) return std::unexpected(std::move(names.error()));
  auto tops = read_index(data, names->next_offset, &budget);
  if (!tops) return std::unexpected(std::move(tops.error()));
  auto strings = read_index(data, tops->next_offset, &budget);
  if (!strings) return std::unexpected(std::move(strings.error()));
  auto gsubrs = read_index(data, strings->next_offset, &budget);
  if (!gsubrs) return std::unexpected(std::move(gsubrs.error()));
  // The cost of one copy of the global subroutines, worked out once and charged again by read_font
  // for each font.
  std::size_t gsubrs_cost = 0;
  for (const CffBytes& s : gsubrs->entries) gsubrs_cost += s.size() + kCffEntryCost;

  std::vector<CffFont> fonts;
  fonts.reserve(names->entries.size());
  for (std::size_t i = 0; i < names->entries.size(); ++i) {
    // A name without a matching top DICT is read with an empty one and ends up with default values
    // and no glyphs.
    const std::span<const std::uint8_t> top =
        i < tops->entries.size() ? std::span<const std::uint8_t>(tops->entries[i]) : std::span<const std::uint8_t>{};
    auto font = read_font(data, names->entries[i], top, strings->entries, gsubrs->entries, gsubrs_cost, budget);
    if (!font) return std::unexpected(std::move(font.error()));
    fonts.push_back(std::move(*font));
  }
  return fonts;
}

}  // namespace vorn_fonts::cff_parser
