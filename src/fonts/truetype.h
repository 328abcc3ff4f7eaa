#pragma once
// TrueType and OpenType font data in the sfnt layout: the table directory,
// the few header values the rest of the system reads, glyph outlines through
// the index-to-location table, the character map, and Type 42 sfnts strings.
//
// Every reader takes the whole font as a byte slice and never fails: missing,
// short or malformed data gives a default, nothing, an empty or a partial
// result. Nothing is read outside the slice, no state is kept between calls,
// and every size and count taken from the data is bounded, so the readers may
// run on any thread over untrusted bytes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "geometry/geometry.h"

namespace vorn_fonts {

// One outline point in font units.
struct GlyfPoint {
  double x = 0;
  double y = 0;
  bool on_curve = false;  // false: a quadratic control point
  bool operator==(const GlyfPoint&) const = default;
};

using GlyfContour = std::vector<GlyfPoint>;
// Contours in outline order; a contour may be empty.
using GlyfContours = std::vector<GlyfContour>;

// Supplies a composite glyph's components: the data of a glyph index, or
// nothing. Called on the caller's thread during the parse.
using GlyphLookup = std::function<std::optional<std::vector<std::uint8_t>>(std::uint16_t)>;

// Character code -> glyph index, held sorted by code with one entry per
// code (fonts map tens of thousands of codes, and a map node per code costs
// more than the parse). Glyph 0 is never entered.
class CharacterMap {
 public:
  using value_type = std::pair<std::uint32_t, std::uint16_t>;
  using const_iterator = std::vector<value_type>::const_iterator;

  CharacterMap() = default;
  // Entries in the order they were entered: of a code entered twice the
  // later glyph stays.
  explicit CharacterMap(std::vector<value_type> entries);
  CharacterMap(std::initializer_list<value_type> entries)
      : CharacterMap(std::vector<value_type>(entries)) {}

  const_iterator find(std::uint32_t code) const;
  std::optional<std::uint16_t> lookup(std::uint32_t code) const;
  bool contains(std::uint32_t code) const { return find(code) != end(); }

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  bool operator==(const CharacterMap&) const = default;

 private:
  std::vector<value_type> entries_;
};

// A table directory record as stored: offset from the start of the font data
// and recorded length, neither checked against the data.
struct SfntTable {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  bool operator==(const SfntTable&) const = default;
};

struct CmapWithInfo {
  CharacterMap map;
  // The chosen subtable is Unicode: platform 0, or platform 3 encoding 1 or 10.
  bool is_unicode = false;
};

namespace truetype {

// unitsPerEm when the font has no readable head table.
inline constexpr std::uint16_t kDefaultUnitsPerEm = 1000;

// Bounds on one glyph's work. A self-referencing composite, or one that names
// a large component thousands of times at every level, would otherwise take
// exponential time and memory; no real font comes near any of them. A
// component beyond a bound adds nothing, like a component without data.
inline constexpr int kMaxComponentDepth = 16;                            // nesting levels
inline constexpr std::size_t kMaxGlyphPoints = std::size_t{1} << 18;     // all contours
inline constexpr std::size_t kMaxGlyphComponents = 4096;                 // lookups, all levels
inline constexpr std::size_t kMaxComponentBytes = std::size_t{1} << 24;  // looked-up data

// Bounds on one character-map subtable: codes beyond Unicode are not
// entered, and at most this many codes are visited (a format 12 group may
// span 2^32 codes, overlapping format 4 segments 2^31).
inline constexpr std::uint32_t kMaxCharCode = 0x10FFFF;
inline constexpr std::size_t kMaxCmapCodes = std::size_t{1} << 20;

// Big-endian reads; the bytes must lie within the slice (callers check first).
std::int16_t read_i16(std::span<const std::uint8_t> bytes, std::size_t offset);
std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t offset);

// The first directory record with the 4-byte tag, of the font or of the first
// font of a "ttcf" collection.
std::optional<SfntTable> find_table(std::span<const std::uint8_t> data, std::string_view tag);

// maxp numGlyphs; 0 without a readable maxp.
std::uint16_t get_num_glyphs(std::span<const std::uint8_t> data);

// head unitsPerEm as stored (0 included); kDefaultUnitsPerEm without a
// readable head.
std::uint16_t get_units_per_em(std::span<const std::uint8_t> data);

// unitsPerEm for use as a divisor: a stored 0 is taken as kDefaultUnitsPerEm,
// like a missing head table. Every caller that scales by 1/unitsPerEm uses
// this rather than get_units_per_em.
std::uint16_t units_per_em_for_scaling(std::span<const std::uint8_t> data);

// hmtx advance in font units; glyphs past numberOfHMetrics take the last one.
std::optional<std::uint16_t> get_advance_width(std::span<const std::uint8_t> data,
                                               std::uint16_t glyph);

// A copy of the glyph's entry in the glyph table; nothing for an empty glyph.
std::optional<std::vector<std::uint8_t>> get_glyf_data(std::span<const std::uint8_t> data,
                                                       std::uint16_t glyph);

// A lookup that answers from the same font's glyph table. The data must
// outlive every call of the lookup.
GlyphLookup glyf_lookup(std::span<const std::uint8_t> data);

// Glyph data to contours; components come from the lookup (an empty lookup
// supplies none).
GlyfContours parse_glyf_to_contours(std::span<const std::uint8_t> glyph, const GlyphLookup& lookup);

// Glyph data to a path in font units, quadratic segments as cubic curves,
// every non-empty contour closed.
vorn_geometry::PsPath parse_glyf_to_path(std::span<const std::uint8_t> glyph,
                                         const GlyphLookup& lookup);

// The character map of the best subtable: (3,10), (3,1), (0,*), (1,0), (3,0).
CmapWithInfo parse_cmap_with_info(std::span<const std::uint8_t> data);
CharacterMap parse_cmap(std::span<const std::uint8_t> data);

// Type 42 sfnts strings joined into one font: each string contributes its
// length rounded down to even.
std::vector<std::uint8_t> concatenate_sfnts(std::span<const std::span<const std::uint8_t>> strings);

namespace detail {
// True when n bytes from pos lie within the data. Positions are formed in 64
// bits from 32-bit fields, so they cannot wrap.
inline bool fits(std::span<const std::uint8_t> d, std::uint64_t pos, std::uint64_t n) {
  return pos <= d.size() && n <= d.size() - pos;
}

// Big-endian; the 2 bytes must lie within the data.
inline std::uint16_t read_u16(std::span<const std::uint8_t> d, std::size_t pos) {
  return static_cast<std::uint16_t>((d[pos] << 8) | d[pos + 1]);
}

// Subtable walks shared with the font probes; `sub` is the subtable's offset
// in the data, the caller has checked the header. Each visits at most
// kMaxCmapCodes codes and appends what it enters, in entry order.
using CmapEntries = std::vector<CharacterMap::value_type>;

//
// Format 4 with the four arrays `stride` bytes apart (endCode at sub + 14,
// startCode at sub + 16 + stride, ...) and segCount segments.
void read_cmap_format4(std::span<const std::uint8_t> data, std::size_t sub, std::size_t stride,
                       std::size_t seg_count, CmapEntries& out);
// Format 12 groups at sub + 16. wrap16: glyph = (startGlyphID + code - start)
// modulo 65536; otherwise modulo 2^32, entered only when at most 65535.
void read_cmap_format12(std::span<const std::uint8_t> data, std::size_t sub, std::uint32_t groups,
                        bool wrap16, CmapEntries& out);
}  // namespace detail

}  // namespace truetype
}  // namespace vorn_fonts
