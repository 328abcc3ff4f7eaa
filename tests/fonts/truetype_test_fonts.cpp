/*
 * Builds TrueType fonts, collections and single tables in memory as byte vectors, and sums up the
 * shape of a glyph path. The put functions append big-endian values, while the set functions
 * overwrite bytes that already exist. Table builders return unpadded bytes; build_sfnt lays those
 * out behind a directory and pads them, and build_collection then shifts the finished fonts'
 * offsets to fit a shared file. glyph_font ties these steps together for a list of glyph outlines.
 */
#include "fonts/truetype_test_fonts.h"

#include <fstream>
#include <iterator>

namespace vorn_fonts_test {

void put8(ByteVec& v, unsigned x) { v.push_back(static_cast<std::uint8_t>(x)); }

void put16(ByteVec& v, unsigned x) {
  put8(v, (x >> 8) & 0xFF);
  put8(v, x & 0xFF);
}

void put32(ByteVec& v, std::uint32_t x) {
  put16(v, x >> 16);
  put16(v, x & 0xFFFF);
}

// Copies exactly four characters and no terminator, so the tag must have at least four readable
// bytes.
void put_tag(ByteVec& v, const char* tag) { v.insert(v.end(), tag, tag + 4); }

void append(ByteVec& v, std::span<const std::uint8_t> more) { v.insert(v.end(), more.begin(), more.end()); }

void append(ByteVec& v, std::initializer_list<std::uint8_t> more) { v.insert(v.end(), more.begin(), more.end()); }

// Patches in place without growing the vector, so at + 1 must already be a valid index.
void set16(ByteVec& v, std::size_t at, unsigned x) {
  v[at] = static_cast<std::uint8_t>(x >> 8);
  v[at + 1] = static_cast<std::uint8_t>(x);
}

void set32(ByteVec& v, std::size_t at, std::uint32_t x) {
  set16(v, at, x >> 16);
  set16(v, at + 2, x & 0xFFFF);
}

ByteVec bytes_of(std::string_view s) { return ByteVec(s.begin(), s.end()); }

// A file that can't be opened gives an empty vector, not an error. Binary mode stops newline
// translation from altering the bytes.
ByteVec read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return ByteVec(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ByteVec build_sfnt(const std::vector<Table>& tables) {
  ByteVec out;
  put32(out, 0x00010000);
  put16(out, static_cast<unsigned>(tables.size()));
  // The three binary search fields of the header stay zero, as do the table checksums below.
  put16(out, 0);
  put16(out, 0);
  put16(out, 0);
  // Table data begins after the 12-byte header and one 16-byte record per table. With two tables
  // that is 44; if the first holds 54 bytes, it is rounded up to 56 and the second starts at 100.
  std::size_t at = 12 + 16 * tables.size();
  for (const Table& t : tables) {
    put_tag(out, t.tag.c_str());
    put32(out, 0);
    put32(out, static_cast<std::uint32_t>(at));
    put32(out, static_cast<std::uint32_t>(t.data.size()));
    at += (t.data.size() + 3) & ~std::size_t{3};
  }
  // Must run in the same order and with the same rounding as the directory loop, or the recorded
  // offsets miss their data. The directory records the unpadded length.
  for (const Table& t : tables) {
    append(out, t.data);
    while (out.size() % 4) out.push_back(0);
  }
  return out;
}

ByteVec head_table(unsigned units_per_em, bool long_loca) {
  ByteVec h(54, 0);
  set32(h, 0, 0x00010000);
  set16(h, 18, units_per_em);
  set16(h, 50, long_loca ? 1 : 0);
  return h;
}

ByteVec maxp_table(unsigned num_glyphs) {
  ByteVec m;
  // Version 0.5, the short form that ends after the glyph count.
  put32(m, 0x00005000);
  put16(m, num_glyphs);
  return m;
}

ByteVec hhea_table(unsigned num_long_metrics) {
  ByteVec h(36, 0);
  set32(h, 0, 0x00010000);
  set16(h, 34, num_long_metrics);
  return h;
}

ByteVec hmtx_table(std::initializer_list<unsigned> advances) {
  ByteVec h;
  for (unsigned a : advances) {
    put16(h, a);
    put16(h, 0);
  }
  return h;
}

ByteVec simple_glyph(const std::vector<std::vector<Pt>>& contours) {
  ByteVec g;
  put16(g, static_cast<unsigned>(contours.size()));
  for (int i = 0; i < 4; ++i) put16(g, 0);
  unsigned end = 0;
  std::vector<Pt> all;
  for (const auto& c : contours) {
    end += static_cast<unsigned>(c.size());
    // Stores the index of the contour's last point, counted across the whole glyph: contours of 4
    // and 3 points give 3 and 6.
    put16(g, end - 1);
    all.insert(all.end(), c.begin(), c.end());
  }
  put16(g, 0);  // no instructions
  // Just the on-curve bit is set, with no short or repeat bits, so each coordinate below takes a
  // full 16-bit delta.
  for (const Pt& p : all) put8(g, p.on ? 1 : 0);
  int prev = 0;
  for (const Pt& p : all) {
    // Deltas wrap to two's complement: going from x = 100 to x = 40 stores -60 as 0xFFC4.
    put16(g, static_cast<unsigned>(p.x - prev) & 0xFFFF);
    prev = p.x;
  }
  prev = 0;
  for (const Pt& p : all) {
    put16(g, static_cast<unsigned>(p.y - prev) & 0xFFFF);
    prev = p.y;
  }
  return g;
}

ByteVec composite_glyph(const std::vector<Component>& parts) {
  ByteVec g;
  put16(g, 0xFFFF);  // numberOfContours -1
  for (int i = 0; i < 4; ++i) put16(g, 0);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Bit 0x20 says another component follows. It is worked out from the position, so whatever the
    // caller set there is ignored.
    unsigned flags = parts[i].flags & ~0x20u;
    if (i + 1 < parts.size()) flags |= 0x20;
    put16(g, flags);
    put16(g, parts[i].glyph);
    append(g, parts[i].rest);
  }
  return g;
}

Component offset_component(unsigned glyph, int dx, int dy) {
  ByteVec r;
  put16(r, static_cast<unsigned>(dx) & 0xFFFF);
  put16(r, static_cast<unsigned>(dy) & 0xFFFF);
  // The flags say that both arguments are 16-bit words and that they are x and y offsets, not
  // point numbers.
  return {0x0003, glyph, r};
}

ByteVec glyph_font(const std::vector<ByteVec>& glyphs, bool long_loca, unsigned units_per_em) {
  ByteVec loca, glyf;
  for (const ByteVec& g : glyphs) {
    // Short entries hold half the byte offset, which loses nothing because glyphs are padded to 4
    // bytes: after a 14-byte glyph the next starts at 16, stored as 8. An empty glyph gets the
    // same offset as its successor.
    if (long_loca)
      put32(loca, static_cast<std::uint32_t>(glyf.size()));
    else
      put16(loca, static_cast<unsigned>(glyf.size() / 2));
    append(glyf, g);
    while (glyf.size() % 4) glyf.push_back(0);
  }
  // The extra closing entry marks where the last glyph ends.
  if (long_loca)
    put32(loca, static_cast<std::uint32_t>(glyf.size()));
  else
    put16(loca, static_cast<unsigned>(glyf.size() / 2));
  ByteVec hmtx;
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    // Advances count up from 500, so a glyph's width tells which index was looked up.
    put16(hmtx, static_cast<unsigned>(500 + i));
    put16(hmtx, 0);
  }
  return build_sfnt({{"head", head_table(units_per_em, long_loca)},
                     {"maxp", maxp_table(static_cast<unsigned>(glyphs.size()))},
                     {"hhea", hhea_table(static_cast<unsigned>(glyphs.size()))},
                     {"hmtx", hmtx},
                     {"loca", loca},
                     {"glyf", glyf}});
}

ByteVec utf16(std::u16string_view s) {
  ByteVec v;
  for (char16_t c : s) put16(v, c);
  return v;
}

ByteVec name_table(const std::vector<NameRecord>& records) {
  ByteVec t;
  put16(t, 0);
  put16(t, static_cast<unsigned>(records.size()));
  put16(t, static_cast<unsigned>(6 + 12 * records.size()));
  ByteVec strings;
  for (const NameRecord& r : records) {
    put16(t, r.platform);
    put16(t, r.encoding);
    put16(t, 0);
    put16(t, r.name_id);
    put16(t, static_cast<unsigned>(r.text.size()));
    // String offsets count from the start of the string storage, not from the start of the table.
    put16(t, static_cast<unsigned>(strings.size()));
    append(strings, r.text);
  }
  append(t, strings);
  return t;
}

ByteVec build_collection(const std::vector<ByteVec>& fonts) {
  ByteVec out;
  put_tag(out, "ttcf");
  put32(out, 0x00010000);
  put32(out, static_cast<std::uint32_t>(fonts.size()));
  std::size_t at = 12 + 4 * fonts.size();
  ByteVec body;
  for (const ByteVec& f : fonts) {
    const auto base = static_cast<std::uint32_t>(at + body.size());
    put32(out, base);
    ByteVec moved = f;
    // Reads the table count from the font's own header, so the input must be a complete font with
    // its whole directory present.
    const unsigned tables = (moved[4] << 8) | moved[5];
    for (unsigned i = 0; i < tables; ++i) {
      const std::size_t rec = 12 + 16 * i + 8;
      const std::uint32_t off = (std::uint32_t{moved[rec]} << 24) | (std::uint32_t{moved[rec + 1]} << 16) |
                                (std::uint32_t{moved[rec + 2]} << 8) | moved[rec + 3];
      // Table offsets in a collection count from the start of the whole file. With two fonts the
      // first has base 20, so its table at 44 moves to 64.
      set32(moved, rec, off + base);
    }
    append(body, moved);
  }
  append(out, body);
  return out;
}

ByteVec cmap_table(const std::vector<CmapRecord>& records) {
  ByteVec t;
  put16(t, 0);
  put16(t, static_cast<unsigned>(records.size()));
  std::size_t at = 4 + 8 * records.size();
  std::vector<std::pair<const ByteVec*, std::size_t>> placed;
  ByteVec body;
  for (const CmapRecord& r : records) {
    std::size_t off = 0;
    bool found = false;
    // Records with byte-identical subtables share one stored copy and offset. The pointers in
    // placed stay valid because records isn't changed here.
    for (auto& [sub, o] : placed) {
      if (*sub == r.subtable) {
        off = o;
        found = true;
      }
    }
    if (!found) {
      off = at + body.size();
      placed.emplace_back(&r.subtable, off);
      append(body, r.subtable);
    }
    put16(t, r.platform);
    put16(t, r.encoding);
    put32(t, static_cast<std::uint32_t>(off));
  }
  append(t, body);
  return t;
}

ByteVec format4(const std::vector<Segment>& segs, const std::vector<unsigned>& glyph_ids) {
  ByteVec s;
  const unsigned n = static_cast<unsigned>(segs.size());
  put16(s, 4);
  put16(s, 0);  // length, unused
  put16(s, 0);
  put16(s, 2 * n);
  put16(s, 0);
  put16(s, 0);
  put16(s, 0);
  for (const Segment& g : segs) put16(s, g.end);
  put16(s, 0);
  for (const Segment& g : segs) put16(s, g.start);
  for (const Segment& g : segs) put16(s, g.delta);
  // A nonzero range offset counts bytes from its own slot, so the glyph ids must directly follow
  // this array. With two segments, 4 in the first slot reaches glyph_ids[0].
  for (const Segment& g : segs) put16(s, g.range_offset);
  for (unsigned id : glyph_ids) put16(s, id);
  return s;
}

ByteVec format12(const std::vector<Group>& groups) {
  ByteVec s;
  put16(s, 12);
  put16(s, 0);
  put32(s, static_cast<std::uint32_t>(16 + 12 * groups.size()));
  put32(s, 0);
  put32(s, static_cast<std::uint32_t>(groups.size()));
  for (const Group& g : groups) {
    put32(s, g.start);
    put32(s, g.end);
    put32(s, g.glyph);
  }
  return s;
}

// Treats variant index 0 as a move and 3 as a close. The closed flag is cleared when a later move
// or the path's end doesn't directly follow a close; an empty path leaves the defaults.
PathShape path_shape(const vorn_geometry::PsPath& p) {
  PathShape s;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i].index() == 0) {
      ++s.moves;
      if (i > 0 && p[i - 1].index() != 3) s.closed = false;
    }
    s.closes += p[i].index() == 3;
  }
  if (!p.empty() && p.back().index() != 3) s.closed = false;
  return s;
}

}  // namespace vorn_fonts_test
