#pragma once
// Small sfnt fonts built byte by byte for the TrueType reader and probe tests,
// built once in the font tests' support library.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "geometry/geometry.h"

namespace vorn_fonts_test {

using ByteVec = std::vector<std::uint8_t>;

void put8(ByteVec& v, unsigned x);
void put16(ByteVec& v, unsigned x);
void put32(ByteVec& v, std::uint32_t x);
void put_tag(ByteVec& v, const char* tag);
void append(ByteVec& v, std::span<const std::uint8_t> more);
void append(ByteVec& v, std::initializer_list<std::uint8_t> more);
void set16(ByteVec& v, std::size_t at, unsigned x);
void set32(ByteVec& v, std::size_t at, std::uint32_t x);

ByteVec bytes_of(std::string_view s);

ByteVec read_file(const std::string& path);

struct Table {
  std::string tag;
  ByteVec data;
};

// A font with the tables in the given order, each 4-byte aligned, after a
// directory of as many records.
ByteVec build_sfnt(const std::vector<Table>& tables);

ByteVec head_table(unsigned units_per_em, bool long_loca);

ByteVec maxp_table(unsigned num_glyphs);

ByteVec hhea_table(unsigned num_long_metrics);

ByteVec hmtx_table(std::initializer_list<unsigned> advances);

struct Pt {
  int x, y;
  bool on = true;
};

// A simple glyph with 16-bit coordinate deltas and no repeat flags.
ByteVec simple_glyph(const std::vector<std::vector<Pt>>& contours);

// One component record: flags (bit 5, more components, is set for all but
// the last by composite_glyph), glyph, the argument bytes and transform bytes.
struct Component {
  unsigned flags;
  unsigned glyph;
  ByteVec rest;
};

ByteVec composite_glyph(const std::vector<Component>& parts);

// A component with 16-bit signed offsets (dx, dy) and no transform.
Component offset_component(unsigned glyph, int dx, int dy);

// head, maxp, hhea, hmtx, loca and glyf for the glyphs; an empty entry is an
// empty glyph.
ByteVec glyph_font(const std::vector<ByteVec>& glyphs, bool long_loca = true, unsigned units_per_em = 2048);

// One record of a name table: the string's bytes as stored.
struct NameRecord {
  unsigned platform, encoding, name_id;
  ByteVec text;
};

ByteVec utf16(std::u16string_view s);

ByteVec name_table(const std::vector<NameRecord>& records);

// A collection ("ttcf") of the fonts, each font's table offsets moved to
// count from the start of the collection.
ByteVec build_collection(const std::vector<ByteVec>& fonts);

// A cmap table of encoding records (platform, encoding, subtable); records
// with equal subtables share one copy.
struct CmapRecord {
  unsigned platform, encoding;
  ByteVec subtable;
};

ByteVec cmap_table(const std::vector<CmapRecord>& records);

struct Segment {
  unsigned start, end, delta, range_offset = 0;
};

// Format 4 with the given segments (the caller adds the 0xFFFF segment when
// wanted) followed by the glyph-index array.
ByteVec format4(const std::vector<Segment>& segs, const std::vector<unsigned>& glyph_ids = {});

struct Group {
  std::uint32_t start, end, glyph;
};

ByteVec format12(const std::vector<Group>& groups);

// Counts of a path's MoveTo and ClosePath segments, and whether every
// MoveTo but the first follows a ClosePath and the path ends with one.
struct PathShape {
  std::size_t moves = 0, closes = 0;
  bool closed = true;
};

PathShape path_shape(const vorn_geometry::PsPath& p);

}  // namespace vorn_fonts_test
