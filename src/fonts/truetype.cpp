/*
 * Decodes raw sfnt font bytes into table positions, header values, glyph outlines and a character
 * map. Callers pass the whole font; find_table locates a table, and each reader then tests its own
 * positions with fits before using the unchecked big-endian reads. An outline goes from
 * get_glyf_data through parse_glyph, which recurses through a GlyphLookup for composites and
 * charges one shared GlyphBudget, and parse_glyf_to_path turns the resulting contours into moves,
 * lines and cubic curves. A character map goes from the choice of one encoding record to a walk of
 * its format, and CharacterMap then sorts the collected entries and drops duplicates. Malformed
 * input ends a step early and leaves a default, empty or partial result.
 */
#include "fonts/truetype.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

namespace vorn_fonts::truetype {

namespace {

namespace sfnt_tables {

using Bytes = std::span<const std::uint8_t>;
constexpr auto fits = detail::fits;
constexpr auto u16 = detail::read_u16;

// Does no bounds check of its own: the caller must already know that four bytes from pos lie
// within d.
std::uint32_t u32(Bytes d, std::size_t pos) {
  return (std::uint32_t{d[pos]} << 24) | (std::uint32_t{d[pos + 1]} << 16) |
         (std::uint32_t{d[pos + 2]} << 8) | std::uint32_t{d[pos + 3]};
}

// The table's offset when at least `need` bytes from it lie within the data.
std::optional<std::size_t> table_with(Bytes d, std::string_view tag, std::uint64_t need) {
  const auto t = find_table(d, tag);
  // The test is against the end of the data, not the record's length, so a table with a wrong
  // recorded length can still be read.
  if (!t || !fits(d, t->offset, need)) return std::nullopt;
  return t->offset;
}

// What one glyph may still spend, over all its nesting levels.
struct GlyphBudget {
  std::size_t points = kMaxGlyphPoints;
  std::size_t components = kMaxGlyphComponents;
  std::size_t bytes = kMaxComponentBytes;
};

void parse_glyph(Bytes d, const GlyphLookup& lookup, int depth, GlyphBudget& budget, GlyfContours& out);

// Decodes flags, then x, then y into local vectors, and touches out and the point budget only once
// everything has been read. Truncated data therefore adds no contours rather than half a glyph.
// The caller passes n of at least 1, which keeps 2 * (n - 1) from wrapping.
void parse_simple(Bytes d, std::size_t n, GlyphBudget& budget, GlyfContours& out) {
  // the end points and the instruction length
  if (d.size() < 12 + 2 * n) return;
  // The last end point is the index of the last point: end points 3 and 7 mean 8 points. The count
  // is at most 65536.
  const std::size_t count = std::size_t{u16(d, 10 + 2 * (n - 1))} + 1;
  if (count > budget.points) {
    // Zeroing the budget, rather than just returning, also makes every enclosing parse_composite
    // stop at its next component.
    budget.points = 0;
    return;
  }
  // Steps over the instructions. Their length is unchecked, so p may now lie past the end; the
  // reads below test for that.
  std::size_t p = 12 + 2 * n + u16(d, 10 + 2 * n);

  std::vector<std::uint8_t> flags;
  // A repeat may overshoot the count: from count - 1 flags, one more plus 255 copies gives count +
  // 255. The surplus is never read.
  flags.reserve(count + 255);
  while (flags.size() < count) {
    if (p >= d.size()) return;
    const std::uint8_t f = d[p++];
    flags.push_back(f);
    // The next byte tells how many further copies of this flag follow: flag 0x09 and then 3 stands
    // for four points.
    if (f & 0x08) {
      if (p >= d.size()) return;
      flags.insert(flags.end(), d[p++], f);
    }
  }

  GlyfContour pts(count);
  // short-vector bit, same-or-positive bit, then the field to set.
  auto coords = [&](std::uint8_t short_bit, std::uint8_t same_bit, double GlyfPoint::*field) {
    std::int32_t v = 0;  // |sum| <= 65536 * 32768: no overflow
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t f = flags[i];
      // A short delta is one unsigned byte, with same_bit as its sign (set is positive). Without
      // short_bit, same_bit means an unchanged coordinate that takes no bytes, and otherwise a
      // signed 16-bit delta follows.
      if (f & short_bit) {
        if (p >= d.size()) return false;
        const std::int32_t b = d[p++];
        v += (f & same_bit) ? b : -b;
      } else if (!(f & same_bit)) {
        if (!fits(d, p, 2)) return false;
        v += static_cast<std::int16_t>(u16(d, p));
        p += 2;
      }
      // The data holds differences, so the running sum is stored: deltas 10, 5, -3 give 10, 15,
      // 12.
      pts[i].*field = v;
    }
    return true;
  };
  // All x values come before the first y value and both passes advance the same p, so this order
  // is essential.
  if (!coords(0x02, 0x10, &GlyfPoint::x) || !coords(0x04, 0x20, &GlyfPoint::y)) return;
  for (std::size_t i = 0; i < count; ++i) pts[i].on_curve = (flags[i] & 0x01) != 0;
  budget.points -= count;

  out.reserve(out.size() + n);
  std::size_t start = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t end = u16(d, 10 + 2 * k);
    GlyfContour& c = out.emplace_back();
    if (end >= start) {
      // An earlier end point may exceed the last one, which set the count, so it is clamped to the
      // points that exist. With end points 5, 3, 7 the contours take points 0 to 5, none, and 6 to
      // 7.
      const std::size_t last = std::min(end, count - 1);
      if (last >= start) c.assign(pts.begin() + start, pts.begin() + last + 1);
    }
    // End points that fall back would start the next contour inside this
    // one and take its points again, as often as there are contours.
    start = std::max(start, end + 1);
  }
}

// Reads component records one after another, parses each component through parse_glyph and appends
// its transformed contours. A malformed record or a spent budget ends the loop but keeps the
// components already added.
void parse_composite(Bytes d, const GlyphLookup& lookup, int depth, GlyphBudget& budget, GlyfContours& out) {
  // Components of a glyph at the deepest level would lie beyond it.
  if (d.size() < 14 || depth >= kMaxComponentDepth) return;
  std::size_t p = 10;
  for (;;) {
    const std::uint8_t flags = d[p + 1];  // the low byte of the 16-bit field
    const std::uint16_t index = u16(d, p + 2);
    double dx = 0, dy = 0;
    std::size_t q = p + 4;
    // Bit 0x01 selects 16-bit offsets over 8-bit ones, and bit 0x02 makes them signed: the byte
    // 0xFF is -1 with it and 255 without.
    if (flags & 0x01) {
      if (!fits(d, q, 4)) return;
      const std::uint16_t u1 = u16(d, q), u2 = u16(d, q + 2);
      dx = (flags & 0x02) ? static_cast<std::int16_t>(u1) : u1;
      dy = (flags & 0x02) ? static_cast<std::int16_t>(u2) : u2;
      q += 4;
    } else {
      if (!fits(d, q, 2)) return;
      dx = (flags & 0x02) ? static_cast<std::int8_t>(d[q]) : d[q];
      dy = (flags & 0x02) ? static_cast<std::int8_t>(d[q + 1]) : d[q + 1];
      q += 2;
    }
    // Signed fixed point with 14 fraction bits: 0x4000 is 1.0 and 0xC000 is -1.0.
    auto f2dot14 = [&](std::size_t at) { return static_cast<std::int16_t>(u16(d, at)) / 16384.0; };
    double a = 1, b = 0, c = 0, dd = 1;
    // One scale for both axes, one for each axis, or a full 2x2 matrix. If several bits are set
    // the first test wins, which also decides how many bytes the record takes.
    if (flags & 0x08) {
      if (!fits(d, q, 2)) return;
      a = dd = f2dot14(q);
      q += 2;
    } else if (flags & 0x40) {
      if (!fits(d, q, 4)) return;
      a = f2dot14(q);
      dd = f2dot14(q + 2);
      q += 4;
    } else if (flags & 0x80) {
      if (!fits(d, q, 8)) return;
      a = f2dot14(q);
      b = f2dot14(q + 2);
      c = f2dot14(q + 4);
      dd = f2dot14(q + 6);
      q += 8;
    }

    // Once a bound is reached every later component adds nothing.
    if (budget.components == 0 || budget.points == 0 || budget.bytes == 0 || !lookup) return;
    // Charged before the lookup, so components without data count too and a glyph that names
    // itself runs out.
    --budget.components;
    if (auto sub = lookup(index); sub && sub->size() >= 2) {
      if (sub->size() > budget.bytes) {
        // An oversized component spends the whole byte budget, which ends the glyph at all nesting
        // levels and not just here.
        budget.bytes = 0;
        return;
      }
      budget.bytes -= sub->size();
      // A separate list confines this component's transform to its own points. Nested components
      // come back already transformed by the inner level, so the transforms combine from the
      // inside out.
      GlyfContours parts;
      parse_glyph(*sub, lookup, depth + 1, budget, parts);
      for (GlyfContour& part : parts) {
        for (GlyfPoint& pt : part) {
          // Both old coordinates are copied first because the new y also depends on the old x.
          // With a = dd = 0.5, b = c = 0, dx = 100 and dy = 0, the point (200, 40) becomes (200,
          // 20).
          const double x = pt.x, y = pt.y;
          pt.x = a * x + c * y + dx;
          pt.y = b * x + dd * y + dy;
        }
        out.push_back(std::move(part));
      }
    }

    // Bit 0x20 announces another record. Its flags and index are read unchecked at the top of the
    // loop, so those four bytes are tested here; the size test at entry does the same for the
    // first record.
    if (!(flags & 0x20) || !fits(d, q, 4)) return;
    p = q;
  }
}

// The sign of the leading contour count picks the decoder: positive is a simple glyph, negative a
// composite, and zero adds nothing. The depth is only passed on here; parse_composite enforces its
// limit.
void parse_glyph(Bytes d, const GlyphLookup& lookup, int depth, GlyphBudget& budget, GlyfContours& out) {
  if (d.size() < 10) return;
  const std::int16_t n = read_i16(d, 0);
  if (n > 0) {
    parse_simple(d, static_cast<std::size_t>(n), budget, out);
  } else if (n < 0) {
    parse_composite(d, lookup, depth, budget, out);
  }
}

struct Point {
  double x, y;
};

Point midpoint(const GlyfPoint& p, const GlyfPoint& q) { return {(p.x + q.x) / 2, (p.y + q.y) / 2}; }

// Raises a quadratic curve to the same curve in cubic form by placing each control point two
// thirds of the way from an end to c. From (0, 0) over (30, 60) to (60, 0) they are (20, 40) and
// (40, 40).
void quad_to(vorn_geometry::PsPath& path, Point p0, const GlyfPoint& c, Point p2) {
  constexpr double k = 2.0 / 3.0;
  path.emplace_back(vorn_geometry::CurveTo{p0.x + k * (c.x - p0.x), p0.y + k * (c.y - p0.y),
                                           p2.x + k * (c.x - p2.x), p2.y + k * (c.y - p2.y), p2.x,
                                           p2.y});
}

// Cmap subtable reads: the codes visited so far, against kMaxCmapCodes.
struct CmapVisits {
  std::size_t left = kMaxCmapCodes;
  bool take() {
    if (left == 0) return false;
    --left;
    return true;
  }
};

// Central filter that keeps glyph 0 out of the map. The narrowing loses nothing as long as callers
// pass glyphs of at most 65535, as all the walks here do.
void put(detail::CmapEntries& map, std::uint32_t code, std::uint32_t glyph) {
  if (glyph != 0) map.emplace_back(code, static_cast<std::uint16_t>(glyph));
}

void cmap_format0(Bytes d, std::size_t s, detail::CmapEntries& map) {
  // Six header bytes and one glyph byte for each of the 256 codes.
  if (!fits(d, s, 262)) return;
  for (std::uint32_t code = 0; code < 256; ++code) put(map, code, d[s + 6 + code]);
}

void cmap_format2(Bytes d, std::size_t s, detail::CmapEntries& map) {
  // Six header bytes, 256 two-byte keys and the first eight-byte subHeader, which is read below
  // without another check.
  if (!fits(d, s, 526)) return;
  CmapVisits visits;
  // high byte (0 for the one-byte codes) and the subHeader's position
  auto read_sub = [&](std::uint32_t high, std::size_t sh) {
    const std::uint32_t first = u16(d, sh);
    const std::uint32_t count = u16(d, sh + 2);
    const std::uint16_t delta = u16(d, sh + 4);
    const std::size_t ro_pos = sh + 6;
    // The range offset counts from its own field: a field at 524 holding 2 puts the entries at
    // 526.
    const std::size_t entries = ro_pos + u16(d, ro_pos);
    for (std::uint32_t j = 0; j < count; ++j) {
      if (!visits.take()) return;
      const std::size_t at = entries + 2 * std::size_t{j};
      if (!fits(d, at, 2)) return;
      const std::uint16_t v = u16(d, at);
      // A stored 0 means no glyph, and adding the delta would turn it into a real one.
      if (v == 0) continue;
      // The cast makes the sum wrap modulo 65536, so a delta of 0xFFFE acts as -2. High byte 0x81
      // with first 0x40 and j = 2 gives code 0x8142.
      put(map, (high << 8) | (first + j), static_cast<std::uint16_t>(v + delta));
    }
  };
  read_sub(0, s + 518);
  for (std::uint32_t h = 1; h < 256; ++h) {
    const std::uint16_t key = u16(d, s + 6 + 2 * h);
    // Keys below 8 point at the first subHeader, already read above for the one-byte codes.
    if (key < 8) continue;
    // A key is a byte offset into eight-byte subHeaders, so its low three bits are cleared: key 16
    // is the third one, at s + 534.
    const std::size_t sh = s + 518 + (key & ~std::uint16_t{7});
    if (!fits(d, sh, 8) || u16(d, sh + 2) == 0) continue;
    read_sub(h, sh);
  }
}

void cmap_format6(Bytes d, std::size_t s, detail::CmapEntries& map) {
  if (!fits(d, s, 10)) return;
  const std::uint32_t first = u16(d, s + 6);
  const std::uint32_t count = u16(d, s + 8);
  // All or nothing: if the glyph array is cut short, no code is entered.
  if (!fits(d, s + 10, 2 * std::uint64_t{count})) return;
  for (std::uint32_t j = 0; j < count; ++j) put(map, first + j, u16(d, s + 10 + 2 * j));
}

// Priority of an encoding record; 0 is never chosen.
int cmap_priority(std::uint16_t platform, std::uint16_t encoding) {
  // The values 3 and above are the Unicode subtables. parse_cmap_with_info derives is_unicode from
  // that threshold, so the two must change together.
  if (platform == 3 && encoding == 10) return 5;
  if (platform == 3 && encoding == 1) return 4;
  if (platform == 0) return 3;
  if (platform == 1 && encoding == 0) return 2;
  if (platform == 3 && encoding == 0) return 1;
  return 0;
}

}  // namespace sfnt_tables
}  // namespace
}  // namespace vorn_fonts::truetype

namespace vorn_fonts {

// Establishes the order and uniqueness that find relies on. The sort has to be stable, since the
// position among equal codes is what tells which entry came last.
CharacterMap::CharacterMap(std::vector<value_type> entries) : entries_(std::move(entries)) {
  auto by_code = [](const value_type& a, const value_type& b) { return a.first < b.first; };
  // Subtables list their codes in order, so this is usually one pass.
  if (!std::is_sorted(entries_.begin(), entries_.end(), by_code))
    std::stable_sort(entries_.begin(), entries_.end(), by_code);
  // Of each run of equal codes the last entered stays.
  std::size_t kept = 0;
  // Compacts in place; kept never passes i, so no unread entry is overwritten. (65, 3), (65, 7),
  // (66, 4) becomes (65, 7), (66, 4).
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (i + 1 < entries_.size() && entries_[i + 1].first == entries_[i].first) continue;
    entries_[kept++] = entries_[i];
  }
  entries_.resize(kept);
}

CharacterMap::const_iterator CharacterMap::find(std::uint32_t code) const {
  // The binary search gives the first entry not below the code, which may be a higher code, hence
  // the equality test after it.
  const auto it =
      std::lower_bound(entries_.begin(), entries_.end(), code,
                       [](const value_type& e, std::uint32_t c) { return e.first < c; });
  return it != entries_.end() && it->first == code ? it : entries_.end();
}

std::optional<std::uint16_t> CharacterMap::lookup(std::uint32_t code) const {
  const auto it = find(code);
  if (it == end()) return std::nullopt;
  return it->second;
}

}  // namespace vorn_fonts

namespace vorn_fonts::truetype {

std::int16_t read_i16(std::span<const std::uint8_t> bytes, std::size_t offset) {
  assert(sfnt_tables::fits(bytes, offset, 2));
  // When assertions are compiled out, a read outside the slice yields 0.
  if (!sfnt_tables::fits(bytes, offset, 2)) return 0;
  return static_cast<std::int16_t>(sfnt_tables::u16(bytes, offset));
}

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  assert(sfnt_tables::fits(bytes, offset, 4));
  if (!sfnt_tables::fits(bytes, offset, 4)) return 0;
  return sfnt_tables::u32(bytes, offset);
}

std::optional<SfntTable> find_table(std::span<const std::uint8_t> data, std::string_view tag) {
  // The comparisons below read four bytes from both sides, which these sizes guarantee.
  if (data.size() < 12 || tag.size() != 4) return std::nullopt;
  std::uint64_t dir = 0;
  // In a collection the first font's directory offset is at byte 12. Only the directory moves:
  // table offsets still count from the start of the data.
  if (data.size() >= 16 && std::memcmp(data.data(), "ttcf", 4) == 0) dir = sfnt_tables::u32(data, 12);
  if (!sfnt_tables::fits(data, dir, 12)) return std::nullopt;
  const std::uint32_t num_tables = sfnt_tables::u16(data, dir + 4);
  for (std::uint32_t i = 0; i < num_tables; ++i) {
    const std::uint64_t rec = dir + 12 + 16 * std::uint64_t{i};
    // Later records lie even further out, so the search can end here.
    if (!sfnt_tables::fits(data, rec, 16)) return std::nullopt;
    if (std::memcmp(data.data() + rec, tag.data(), 4) == 0)
      return SfntTable{sfnt_tables::u32(data, rec + 8), sfnt_tables::u32(data, rec + 12)};
  }
  return std::nullopt;
}

std::uint16_t get_num_glyphs(std::span<const std::uint8_t> data) {
  const auto maxp = sfnt_tables::table_with(data, "maxp", 6);
  return maxp ? sfnt_tables::u16(data, *maxp + 4) : 0;
}

std::uint16_t get_units_per_em(std::span<const std::uint8_t> data) {
  const auto head = sfnt_tables::table_with(data, "head", 20);
  return head ? sfnt_tables::u16(data, *head + 18) : kDefaultUnitsPerEm;
}

std::uint16_t units_per_em_for_scaling(std::span<const std::uint8_t> data) {
  const std::uint16_t u = get_units_per_em(data);
  return u == 0 ? kDefaultUnitsPerEm : u;
}

std::optional<std::uint16_t> get_advance_width(std::span<const std::uint8_t> data,
                                               std::uint16_t glyph) {
  const auto hhea = sfnt_tables::table_with(data, "hhea", 36);
  // Only the record is looked up, because the position needed depends on the glyph; it is checked
  // once it is known.
  const auto hmtx = find_table(data, "hmtx");
  if (!hhea || !hmtx) return std::nullopt;
  const std::uint32_t n = sfnt_tables::u16(data, *hhea + 34);
  std::uint64_t at;
  if (glyph < n) {
    at = hmtx->offset + 4 * std::uint64_t{glyph};
  } else {
    if (n == 0) return std::nullopt;
    // Each record takes four bytes, with the advance first. With n = 3, glyph 10 uses the third
    // record, at offset 8.
    at = hmtx->offset + 4 * std::uint64_t{n} - 4;
  }
  if (!sfnt_tables::fits(data, at, 2)) return std::nullopt;
  return sfnt_tables::u16(data, at);
}

std::optional<std::vector<std::uint8_t>> get_glyf_data(std::span<const std::uint8_t> data,
                                                       std::uint16_t glyph) {
  // 52 bytes reach just past the field at offset 50 that selects short or long index entries.
  const auto head = sfnt_tables::table_with(data, "head", 52);
  if (!head) return std::nullopt;
  const auto loca_table = find_table(data, "loca");
  const auto loca = loca_table ? loca_table : find_table(data, "locx");
  auto glyf = find_table(data, "glyf");
  if (!glyf) glyf = find_table(data, "glyx");
  if (!loca || !glyf) return std::nullopt;

  // "locx" always has long entries counted from the start of the data.
  const bool long_entries = !loca_table || read_i16(data, *head + 50) != 0;
  // Entries of "loca" count from the start of the glyph table, so its offset is added to them
  // later; bound is in the same units as the entries.
  const std::uint64_t base = loca_table ? glyf->offset : 0;
  const std::uint64_t bound = loca_table ? glyf->length : data.size();

  const std::uint64_t entry_size = long_entries ? 4 : 2;
  auto entry = [&](std::uint64_t i) -> std::optional<std::uint64_t> {
    const std::uint64_t at = loca->offset + entry_size * i;
    if (!sfnt_tables::fits(data, at, entry_size)) return std::nullopt;
    // Short entries hold half the offset: a stored 150 means byte 300.
    return long_entries ? std::uint64_t{sfnt_tables::u32(data, at)} : 2 * std::uint64_t{sfnt_tables::u16(data, at)};
  };
  // Covers this glyph's entry and the next one, so both dereferences below have a value.
  if (!sfnt_tables::fits(data, loca->offset + entry_size * glyph, 2 * entry_size)) return std::nullopt;
  const std::uint64_t start = *entry(glyph);
  std::uint64_t end = *entry(std::uint64_t{glyph} + 1);
  if (start == end) return std::nullopt;
  if (end < start) {
    // A disordered index table: the glyph ends where the next glyph above it
    // starts, or at the end of the glyph table.
    std::optional<std::uint64_t> next;
    const std::uint32_t num_glyphs = get_num_glyphs(data);
    // Runs through num_glyphs inclusive because the index has one entry more than there are
    // glyphs. With entries 0, 400, 100, 900, glyph 1 starts at 400 and its end of 100 is replaced
    // by 900.
    for (std::uint64_t i = 0; i <= num_glyphs; ++i) {
      const auto e = entry(i);
      if (e && *e > start && (!next || *e < *next)) next = e;
    }
    end = (next && *next <= bound) ? *next : bound;
  }
  // An ordered entry is held only to the end of the data, so a glyph that passes the recorded
  // table length is still returned.
  if (start + base >= data.size() || end <= start || end + base > data.size()) return std::nullopt;
  return std::vector<std::uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(start + base),
                                   data.begin() + static_cast<std::ptrdiff_t>(end + base));
}

GlyphLookup glyf_lookup(std::span<const std::uint8_t> data) {
  // Captures the span and not the bytes, so copying the lookup is cheap; each successful call
  // returns a fresh copy of one glyph.
  return [data](std::uint16_t glyph) { return get_glyf_data(data, glyph); };
}

GlyfContours parse_glyf_to_contours(std::span<const std::uint8_t> glyph,
                                    const GlyphLookup& lookup) {
  GlyfContours out;
  // A fresh budget for each call, so one costly glyph does not shrink the next.
  sfnt_tables::GlyphBudget budget;
  sfnt_tables::parse_glyph(glyph, lookup, 0, budget, out);
  return out;
}

vorn_geometry::PsPath parse_glyf_to_path(std::span<const std::uint8_t> glyph,
                                         const GlyphLookup& lookup) {
  using namespace vorn_geometry;
  PsPath path;
  const GlyfContours contours = parse_glyf_to_contours(glyph, lookup);
  // Each point gives at most one segment, and each contour a move and a
  // close: sized once, a glyph of many points is not copied as it grows.
  std::size_t elements = 0;
  for (const GlyfContour& c : contours)
    if (!c.empty()) elements += c.size() + 2;
  path.reserve(elements);
  for (const GlyfContour& c : contours) {
    const std::size_t b = c.size();
    if (b == 0) continue;
    sfnt_tables::Point cur;
    std::size_t i = 0;
    // The path must start on the curve: at the first point, else at the last, else midway between
    // the two. Only the first case moves i on, as that point is then already the start.
    if (c[0].on_curve) {
      cur = {c[0].x, c[0].y};
      i = 1;
    } else if (c[b - 1].on_curve) {
      cur = {c[b - 1].x, c[b - 1].y};
    } else {
      cur = sfnt_tables::midpoint(c[b - 1], c[0]);
    }
    path.emplace_back(MoveTo{cur.x, cur.y});
    // Counts points, not segments, while i wraps round. Starting at c[0], the walk ends by drawing
    // back to it: four on-curve points give a move, four lines and a close, the six elements
    // reserved.
    for (std::size_t consumed = 0; consumed < b;) {
      const GlyfPoint& p = c[i % b];
      if (p.on_curve) {
        path.emplace_back(LineTo{p.x, p.y});
        cur = {p.x, p.y};
        consumed += 1;
        i += 1;
        continue;
      }
      const GlyfPoint& next = c[(i + 1) % b];
      // Two control points in a row imply a curve point halfway between them: (10, 0) and (20, 10)
      // meet at (15, 5).
      const sfnt_tables::Point end =
          next.on_curve ? sfnt_tables::Point{next.x, next.y} : sfnt_tables::midpoint(p, next);
      sfnt_tables::quad_to(path, cur, p, end);
      cur = end;
      // An on-curve next point was used up as the end of this curve; an implied midpoint is not in
      // the data, so next is still to come as a control point.
      const std::size_t step = next.on_curve ? 2 : 1;
      consumed += step;
      i += step;
    }
    path.emplace_back(ClosePath{});
  }
  return path;
}

namespace detail {

void read_cmap_format4(std::span<const std::uint8_t> data, std::size_t sub, std::size_t stride,
                       std::size_t seg_count, CmapEntries& map) {
  sfnt_tables::CmapVisits visits;
  for (std::size_t i = 0; i < seg_count; ++i) {
    const std::uint32_t end = sfnt_tables::u16(data, sub + 14 + 2 * i);
    // The extra two bytes, 16 rather than 14, skip a padding field between the end codes and the
    // start codes.
    const std::uint32_t start = sfnt_tables::u16(data, sub + 16 + stride + 2 * i);
    const std::uint16_t delta = sfnt_tables::u16(data, sub + 16 + 2 * stride + 2 * i);
    const std::size_t ro_pos = sub + 16 + 3 * stride + 2 * i;
    const std::uint16_t ro = sfnt_tables::u16(data, ro_pos);
    // A start of 0xFFFF marks the closing segment, and nothing after it is read.
    if (start == 0xFFFF) return;
    if (start > end) continue;
    // c is 32 bits wide, so a segment ending at 0xFFFF terminates; a 16-bit counter would wrap to
    // 0.
    for (std::uint32_t c = start; c <= end; ++c) {
      if (!visits.take()) return;
      if (ro == 0) {
        // Addition modulo 65536 lets a delta be negative: code 65 with delta 0xFFE3 gives glyph
        // 36.
        sfnt_tables::put(map, c, static_cast<std::uint16_t>(c + delta));
        continue;
      }
      // The offset counts from the segment's own range-offset field, which is why ro_pos is kept:
      // ro = 4 and the third code read 8 bytes after it.
      const std::size_t at = ro_pos + ro + 2 * std::size_t{c - start};
      if (!sfnt_tables::fits(data, at, 2)) continue;
      const std::uint16_t v = sfnt_tables::u16(data, at);
      if (v != 0) sfnt_tables::put(map, c, static_cast<std::uint16_t>(v + delta));
    }
  }
}

void read_cmap_format12(std::span<const std::uint8_t> data, std::size_t sub, std::uint32_t groups,
                        bool wrap16, CmapEntries& map) {
  sfnt_tables::CmapVisits visits;
  for (std::uint64_t gi = 0; gi < groups && visits.left > 0; ++gi) {
    const std::size_t at = sub + 16 + 12 * gi;
    const std::uint64_t start = sfnt_tables::u32(data, at);
    // Clamping the end also drops a group that starts beyond the limit, as its start then exceeds
    // its end.
    const std::uint64_t end = std::min<std::uint64_t>(sfnt_tables::u32(data, at + 4), kMaxCharCode);
    const std::uint64_t first_glyph = sfnt_tables::u32(data, at + 8);
    if (start > end) continue;
    const std::uint64_t span = end - start;  // code = start + k, k in [0, span]
    // This branch spends a visit on each code, even one whose glyph is 0. The other computes the
    // usable range first and spends visits only on codes it enters.
    if (wrap16) {
      for (std::uint64_t k = 0; k <= span; ++k) {
        if (!visits.take()) return;
        sfnt_tables::put(map, static_cast<std::uint32_t>(start + k), static_cast<std::uint16_t>(first_glyph + k));
      }
      continue;
    }
    // glyph = (first_glyph + k) mod 2^32 must lie in [1, 65535]: the k for
    // which first_glyph + k lies in [1, 65535] or in [2^32 + 1, 2^32 + 65535].
    for (const std::uint64_t wrap : {std::uint64_t{0}, std::uint64_t{1} << 32}) {
      // Without this skip the unsigned subtraction for k_hi would wrap. For first_glyph 0xFFFFFFFE
      // the first pass is skipped, and the second starts at k = 3, which gives glyph 1.
      if (wrap + 65535 < first_glyph) continue;
      const std::uint64_t k_lo = wrap + 1 > first_glyph ? wrap + 1 - first_glyph : 0;
      const std::uint64_t k_hi = std::min(span, wrap + 65535 - first_glyph);
      for (std::uint64_t k = k_lo; k <= k_hi; ++k) {
        if (!visits.take()) return;
        sfnt_tables::put(map, static_cast<std::uint32_t>(start + k),
                         static_cast<std::uint32_t>(first_glyph + k - wrap));
      }
    }
  }
}

}  // namespace detail

// Picks one encoding record by priority and decodes that subtable alone. If its format is unknown
// or its data too short, the map stays empty and no other record is tried, though is_unicode still
// describes the choice.
CmapWithInfo parse_cmap_with_info(std::span<const std::uint8_t> data) {
  CmapWithInfo out;
  const auto cmap = find_table(data, "cmap");
  if (!cmap || !sfnt_tables::fits(data, cmap->offset, 4)) return out;
  std::uint64_t t = cmap->offset;
  const std::uint64_t len = cmap->length;
  const std::uint32_t num_tables = sfnt_tables::u16(data, t + 2);
  // The number of eight-byte records that the recorded length holds after the four-byte header: 28
  // bytes hold 3.
  const std::uint64_t fit = len < 4 ? 0 : (len - 4) / 8;
  std::uint64_t count = std::min<std::uint64_t>(num_tables, fit);
  // A table recorded one byte past its start: its version's high byte sits
  // just before the recorded offset.
  if (t != 0 && fit < num_tables && data[t - 1] == 0 && data[t] == 0) {
    // With the offset one byte late, a true count of 3 is misread as 0x0300, or 768, when the next
    // byte is 0. The real count starts at t + 1, and is accepted only if it fits.
    const std::uint32_t shifted = sfnt_tables::u16(data, t + 1);
    if (shifted != 0 && shifted <= fit) {
      // Record positions and subtable offsets are all taken from t, so this one step corrects
      // both.
      t -= 1;
      count = shifted;
    }
  }
  if (count == 0) return out;

  int best = 0;
  std::uint64_t best_offset = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t rec = t + 4 + 8 * i;
    if (!sfnt_tables::fits(data, rec, 8)) break;
    const std::uint64_t off = sfnt_tables::u32(data, rec + 4);
    // A record whose subtable has no room for its format number is passed over, leaving a
    // lower-priority one free to win.
    if (off + 2 > len || !sfnt_tables::fits(data, t + off, 2)) continue;
    const int prio = sfnt_tables::cmap_priority(sfnt_tables::u16(data, rec), sfnt_tables::u16(data, rec + 2));
    // The strict comparison keeps the first of equally ranked records, such as several of platform
    // 0.
    if (prio > best) {
      best = prio;
      best_offset = off;
    }
  }
  out.is_unicode = best >= 3;
  if (best == 0) return out;
  const std::uint64_t s = t + best_offset;
  if (!sfnt_tables::fits(data, s, 2)) return out;
  detail::CmapEntries entries;
  switch (sfnt_tables::u16(data, s)) {
    case 0:
      sfnt_tables::cmap_format0(data, s, entries);
      break;
    case 2:
      sfnt_tables::cmap_format2(data, s, entries);
      break;
    case 4: {
      if (!sfnt_tables::fits(data, s, 14)) break;
      // The field holds twice the segment count, which is the byte size of each array; clearing
      // the low bit keeps it whole segments.
      const std::uint64_t w = sfnt_tables::u16(data, s + 6) & ~1u;
      // Covers the 14-byte header, four arrays of w bytes and the two padding bytes. Glyph entries
      // behind them are checked one by one in the walk.
      if (!sfnt_tables::fits(data, s, 16 + 4 * w)) break;
      detail::read_cmap_format4(data, s, w, w / 2, entries);
      break;
    }
    case 6:
      sfnt_tables::cmap_format6(data, s, entries);
      break;
    case 12: {
      if (!sfnt_tables::fits(data, s, 16)) break;
      const std::uint32_t groups = sfnt_tables::u32(data, s + 12);
      // The 64-bit product cannot wrap for any stored group count, so the walk may read its group
      // records unchecked.
      if (!sfnt_tables::fits(data, s + 16, 12 * std::uint64_t{groups})) break;
      detail::read_cmap_format12(data, s, groups, false, entries);
      break;
    }
    default:
      break;
  }
  out.map = CharacterMap(std::move(entries));
  return out;
}

CharacterMap parse_cmap(std::span<const std::uint8_t> data) {
  return parse_cmap_with_info(data).map;
}

std::vector<std::uint8_t> concatenate_sfnts(
    std::span<const std::span<const std::uint8_t>> strings) {
  std::size_t total = 0;
  // Clearing the low bit drops the odd last byte: strings of 5 and 8 bytes give 12. Keeping it
  // would shift all later bytes against the offsets in the table directory.
  for (const auto& s : strings) total += s.size() & ~std::size_t{1};
  std::vector<std::uint8_t> out;
  out.reserve(total);
  for (const auto& s : strings)
    out.insert(out.end(), s.begin(), s.begin() + (s.size() & ~std::size_t{1}));
  return out;
}

}  // namespace vorn_fonts::truetype
