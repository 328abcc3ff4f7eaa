// The TrueType reader and the probes on installed fonts: DejaVu Sans (a
// TrueType font) and the URW OpenType fonts, whole, cut short at many
// lengths, and with hostile values written over their fields.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "fonts/font_probe.h"
#include "fonts/truetype.h"
#include "fonts/truetype_test_fonts.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define VORN_TEST_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define VORN_TEST_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
// Without the sanitizer the arguments are still evaluated, so the variables passed in count as
// used.
#define VORN_TEST_POISON(p, n) ((void)(p), (void)(n))
#define VORN_TEST_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

using namespace vorn_fonts;
using namespace vorn_fonts_test;
namespace tt = vorn_fonts::truetype;
namespace sf = vorn_fonts::system_fonts;
using Span = std::span<const std::uint8_t>;

// Read once per process and shared by the tests, so a test that changes bytes works on its own
// copy.
const ByteVec& dejavu() {
  static const ByteVec font = read_file(VORN_TEST_DEJAVU_SANS);
  return font;
}

// Glyph indices of DejaVu Sans used below.
constexpr std::uint16_t kGlyphA = 36;        // 'A', simple
constexpr std::uint16_t kGlyphAacute = 131;  // U+00C1, composite
constexpr std::uint16_t kGlyphSmp = 5920;    // U+1F643, only in the (3,10) subtable
constexpr std::uint16_t kLastGlyph = 6252;   // past numberOfHMetrics (6238)

TEST(TrueTypeRealFont, DejaVuSansTables) {
  const ByteVec& f = dejavu();
  ASSERT_GT(f.size(), 100000u) << VORN_TEST_DEJAVU_SANS;
  EXPECT_EQ(tt::get_units_per_em(f), 2048);
  EXPECT_EQ(tt::get_num_glyphs(f), 6253);

  const CmapWithInfo info = tt::parse_cmap_with_info(f);
  EXPECT_TRUE(info.is_unicode);
  ASSERT_TRUE(info.map.contains('A'));
  EXPECT_EQ(info.map.lookup('A'), kGlyphA);
  EXPECT_EQ(info.map.lookup(0xC1), kGlyphAacute);
  // A code above U+FFFF: the map came from (3,10), not (3,1).
  ASSERT_TRUE(info.map.contains(0x1F643));
  EXPECT_EQ(info.map.lookup(0x1F643), kGlyphSmp);
  // The probe reads the character map through its own entry point and has to agree with the
  // reader, mapping for mapping.
  const auto windows = sf::parse_cmap_table(f);
  ASSERT_TRUE(windows);
  EXPECT_EQ(*windows, info.map);

  EXPECT_EQ(tt::get_advance_width(f, 0), 1229);
  EXPECT_EQ(tt::get_advance_width(f, kGlyphA), 1401);
  // 6237 is the last glyph with a width of its own, as the 6238 metrics count from 0. Glyph 6252
  // lies past them and repeats that last width, 1508.
  EXPECT_EQ(tt::get_advance_width(f, 6237), 1508);
  EXPECT_EQ(tt::get_advance_width(f, kLastGlyph), 1508);

  const auto post = sf::parse_post_table(f);
  ASSERT_TRUE(post);
  EXPECT_EQ(post->at(kGlyphA), "A");
  const std::pair<std::uint32_t, const char*> names[] = {{'a', "a"},
                                                         {'0', "zero"},
                                                         {0xE9, "eacute"},
                                                         {0xC1, "Aacute"},
                                                         {0x2030, "perthousand"},
                                                         {0x107, "cacute"},
                                                         {0x111, "dcroat"},
                                                         {0xA0, "nonbreakingspace"}};
  // Each name is reached in two steps, code to glyph through the character map and glyph to name
  // through post, so a shifted index in either reader shows as a wrong name.
  for (const auto& [code, name] : names) {
    ASSERT_TRUE(info.map.contains(code)) << code;
    const auto glyph = info.map.lookup(code);
    ASSERT_TRUE(glyph && post->contains(*glyph)) << code;
    EXPECT_EQ(post->at(*glyph), name) << code;
  }
  EXPECT_FALSE(post->contains(0)) << ".notdef is left out";

  EXPECT_EQ(sf::extract_ps_name_from_name_table(f), "DejaVuSans");
  const auto name = tt::find_table(f, "name");
  ASSERT_TRUE(name);
  // This variant gets the bytes of the name table alone, so its offsets count from the start of
  // the table and not of the font.
  EXPECT_EQ(sf::extract_ps_name_from_name_table_data(Span(f).subspan(name->offset, name->length)),
            "DejaVuSans");
}

TEST(TrueTypeRealFont, DejaVuSansOutlines) {
  const ByteVec& f = dejavu();
  const GlyphLookup lookup = tt::glyf_lookup(f);

  const auto a = tt::get_glyf_data(f, kGlyphA);
  ASSERT_TRUE(a);
  const vorn_geometry::PsPath path = tt::parse_glyf_to_path(*a, lookup);
  ASSERT_FALSE(path.empty());
  // Alternative 3 of a path segment is the close, and glyph data begins with its contour count, so
  // 'A' must give one close per contour.
  EXPECT_EQ(std::count_if(path.begin(), path.end(), [](const auto& s) { return s.index() == 3; }),
            tt::read_i16(*a, 0));

  // The points fill their glyph's bounding box (to the unit: the font's
  // boxes are sometimes one unit wider): the coordinates are decoded right.
  std::size_t simple = 0, composite = 0;
  for (std::uint32_t g = 0; g < tt::get_num_glyphs(f); ++g) {
    const auto data = tt::get_glyf_data(f, static_cast<std::uint16_t>(g));
    // Glyphs without an outline, such as a space, have no data and are passed over; the totals
    // after the loop make sure that not too many are.
    if (!data) continue;
    const int n = tt::read_i16(*data, 0);
    // The header holds the contour count, then the box as x min, y min, x max, y max. A count that
    // is not positive is taken as a composite below.
    const int box[4] = {tt::read_i16(*data, 2), tt::read_i16(*data, 4), tt::read_i16(*data, 6),
                        tt::read_i16(*data, 8)};
    const GlyfContours contours = tt::parse_glyf_to_contours(*data, lookup);
    // The start values lie far outside the 16-bit coordinate range, so the first point replaces
    // all four.
    double lo_x = 1e9, lo_y = 1e9, hi_x = -1e9, hi_y = -1e9;
    std::size_t non_empty = 0;
    for (const auto& c : contours) {
      non_empty += !c.empty();
      for (const GlyfPoint& p : c) {
        lo_x = std::min(lo_x, p.x);
        lo_y = std::min(lo_y, p.y);
        hi_x = std::max(hi_x, p.x);
        hi_y = std::max(hi_y, p.y);
      }
    }
    ASSERT_GT(non_empty, 0u) << g;
    // A simple glyph must touch its box to within one unit and never leave it: with a left edge of
    // 100, the smallest x may be 100 or 101. A composite is only held to at most two units outside
    // the box, so 98 passes there, and points well inside it pass too.
    if (n > 0) {
      ++simple;
      ASSERT_EQ(contours.size(), static_cast<std::size_t>(n)) << g;
      EXPECT_TRUE(lo_x >= box[0] && lo_x <= box[0] + 1) << g;
      EXPECT_TRUE(lo_y >= box[1] && lo_y <= box[1] + 1) << g;
      EXPECT_TRUE(hi_x <= box[2] && hi_x >= box[2] - 1) << g;
      EXPECT_TRUE(hi_y <= box[3] && hi_y >= box[3] - 1) << g;
    } else {
      ++composite;
      EXPECT_GE(lo_x, box[0] - 2) << g;
      EXPECT_GE(lo_y, box[1] - 2) << g;
      EXPECT_LE(hi_x, box[2] + 2) << g;
      EXPECT_LE(hi_y, box[3] + 2) << g;
    }
    const vorn_geometry::PsPath p = tt::parse_glyf_to_path(*data, lookup);
    const PathShape shape = path_shape(p);
    // Ties the path to the contours parsed above: an empty contour adds no segments, and each of
    // the others gives one move and one close.
    EXPECT_EQ(shape.moves, non_empty) << g;
    EXPECT_EQ(shape.closes, non_empty) << g;
    EXPECT_TRUE(shape.closed) << g;
  }
  // Guards against a run that passes because nearly every glyph was skipped.
  EXPECT_GT(simple, 3000u);
  EXPECT_GT(composite, 1000u);
}

// The expected PostScript name is the file's own stem, so each font in the folder checks itself
// without a list of names.
TEST(TrueTypeRealFont, UrwOpenTypeNamesFromTheirCffTables) {
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(VORN_TEST_URW_OTF_DIR)) {
    if (entry.path().extension() != ".otf") continue;
    ++files;
    const ByteVec f = read_file(entry.path().string());
    const std::string stem = entry.path().stem().string();
    const auto cff = tt::find_table(f, "CFF ");
    ASSERT_TRUE(cff) << stem;
    // Both fields are 32 bits wide, so the sum is taken in 64 bits to keep it from wrapping. It
    // must hold before subspan, which does not check its range.
    ASSERT_LE(std::uint64_t{cff->offset} + cff->length, f.size()) << stem;
    const Span table = Span(f).subspan(cff->offset, cff->length);
    EXPECT_EQ(sf::extract_ps_name_from_cff_table(table), stem);
    EXPECT_EQ(sf::extract_ps_name_from_cff_table(table, CffNameUtf8::ReplaceInvalid), stem);
    // Not TrueType outlines: no glyph data, but a Unicode character map.
    EXPECT_FALSE(tt::get_glyf_data(f, 1)) << stem;
    EXPECT_FALSE(tt::parse_cmap(f).empty()) << stem;
  }
  // The exact count makes an empty or incomplete folder fail, where the loop alone would check
  // nothing and pass.
  EXPECT_EQ(files, 35u);
}

// --- cut fonts -----------------------------------------------------------------

// Prefixes of one buffer; under the address sanitizer the bytes past the
// prefix are poisoned, so that any read beyond it is reported. Only the
// bytes between one prefix and the next change state.
class PrefixView {
 public:
  // Works on its own copy, so the shared font is never poisoned. poisoned_from_ takes its value
  // from bytes_, which must therefore stay declared before it.
  explicit PrefixView(const ByteVec& full) : bytes_(full), poisoned_from_(bytes_.size()) {}
  // Lifts the poison while bytes_ is still alive, so that its memory goes back to the allocator in
  // the normal state.
  ~PrefixView() { prefix(bytes_.size()); }
  // A copy would own another buffer, and its poisoned_from_ would describe the state of the first
  // one.
  PrefixView(const PrefixView&) = delete;
  PrefixView& operator=(const PrefixView&) = delete;

  // Moves the border to n, which must not exceed the size of the font. Going from 100 to 60
  // poisons bytes 60 to 99, and then going to 80 frees 60 to 79 again. A span from an earlier call
  // may reach into poisoned bytes after a later, shorter one.
  Span prefix(std::size_t n) {
    if (n > poisoned_from_) {
      VORN_TEST_UNPOISON(bytes_.data() + poisoned_from_, n - poisoned_from_);
    } else if (n < poisoned_from_) {
      VORN_TEST_POISON(bytes_.data() + n, poisoned_from_ - n);
    }
    poisoned_from_ = n;
    return Span(bytes_.data(), n);
  }

 private:
  ByteVec bytes_;
  // Bytes from here to the end are poisoned; it equals the size when none are.
  std::size_t poisoned_from_;
};

// A directory record with its position, which decides how long a prefix must be to hold the
// record.
struct Record {
  std::string tag;
  std::size_t index;
  SfntTable table;
};

// Reads the record count at byte 4 and the 16-byte records after the 12-byte header; record 2 has
// its tag at bytes 44 to 47. The data must hold the whole directory. Tables are looked up by tag,
// so index and table belong together only while no tag occurs twice.
std::vector<Record> directory(const ByteVec& f) {
  std::vector<Record> out;
  const std::size_t n = (std::size_t{f[4]} << 8) | f[5];
  for (std::size_t i = 0; i < n; ++i) {
    const std::string tag(f.begin() + 12 + 16 * i, f.begin() + 16 + 16 * i);
    out.push_back({tag, i, *tt::find_table(f, tag)});
  }
  return out;
}

// Bits for the costly reads, joined with | when several ranges ask for the same cut.
enum : unsigned { kWithCmap = 1, kWithPost = 2 };

// The tables the readers look into.
bool read_table(const std::string& tag) {
  for (const char* t : {"cmap", "glyf", "head", "hhea", "hmtx", "loca", "maxp", "name", "post"}) {
    if (tag == t) return true;
  }
  return false;
}

// Everything the readers can be asked of a prefix of the font, checked
// against the whole font: what lies within the prefix reads the same,
// what does not gives the defaults.
class PrefixChecker {
 public:
  // Takes the expected glyphs, paths and maps from the same readers run on the whole font. The
  // checks thus compare a cut with the whole, while DejaVuSansTables and DejaVuSansOutlines check
  // the values themselves.
  explicit PrefixChecker(const ByteVec& full) : full_(full), dir_(directory(full)) {
    for (const std::uint16_t g : kGlyphs) {
      // Stored even when the glyph has no data, so that glyph_.at() finds an entry for every glyph
      // in kGlyphs.
      glyph_[g] = tt::get_glyf_data(full, g);
      if (glyph_[g]) path_[g] = tt::parse_glyf_to_path(*glyph_[g], tt::glyf_lookup(full));
    }
    cmap_ = tt::parse_cmap_with_info(full).map;
    post_size_ = sf::parse_post_table(full)->size();
  }

  // The assertions here only leave this function, so the caller has to wrap the call to stop at
  // the first failing cut.
  void check(Span p, unsigned heavy) const {
    const std::size_t n = p.size();
    for (const Record& r : dir_) {
      const auto t = tt::find_table(p, r.tag);
      // A record is found as soon as its own 16 bytes are there, even if its table lies past the
      // cut: record 0 from length 28 on.
      ASSERT_EQ(t.has_value(), record_in(r, n)) << r.tag << " at " << n;
      if (t) {
        ASSERT_EQ(*t, r.table);
      }
    }
    // The two fields end at byte 20 of head and byte 6 of maxp. One byte less gives the defaults,
    // 1000 units and no glyphs.
    ASSERT_EQ(tt::get_units_per_em(p), has("head", 20, n) ? 2048 : 1000) << n;
    ASSERT_EQ(tt::get_num_glyphs(p), has("maxp", 6, n) ? 6253 : 0) << n;
    for (const std::uint16_t g : kGlyphs) {
      // Each metric takes four bytes, the width first, and glyphs past 6237 share the last one.
      // Glyph 6252 thus reads at 4 * 6237 = 24948 and needs 24950 bytes of hmtx.
      const std::uint64_t at = 4 * std::uint64_t{std::min<std::uint16_t>(g, 6237)};
      const bool width =
          has("hhea", 36, n) && record_in(get("hmtx"), n) && get("hmtx").table.offset + at + 2 <= n;
      ASSERT_EQ(tt::get_advance_width(p, g), width ? tt::get_advance_width(full_, g) : std::nullopt)
          << g << " at " << n;

      const auto data = tt::get_glyf_data(p, g);
      const auto& whole = glyph_.at(g);
      ASSERT_EQ(data.has_value(), glyph_in(g, n)) << g << " at " << n;
      if (!data) continue;
      ASSERT_EQ(*data, *whole);
      const auto path = tt::parse_glyf_to_path(*data, tt::glyf_lookup(p));
      // A simple glyph depends on its own data alone. Components of a composite may lie past the
      // cut, so its path is parsed for the sake of the reads but not compared.
      if (tt::read_i16(*data, 0) > 0) {
        ASSERT_EQ(path, path_.at(g)) << g;
      }
    }
    const bool name = has("name", get("name").table.length, n);
    ASSERT_EQ(sf::extract_ps_name_from_name_table(p),
              name ? std::optional<std::string>("DejaVuSans") : std::nullopt)
        << n;
    if (heavy & kWithCmap) {
      const bool cmap = has("cmap", get("cmap").table.length, n);
      const CmapWithInfo info = tt::parse_cmap_with_info(p);
      // For a cut table the result of this reader is left open, whereas the probe below must give
      // a map exactly when the whole table is there.
      if (cmap) {
        ASSERT_EQ(info.map, cmap_) << n;
      }
      const auto windows = sf::parse_cmap_table(p);
      ASSERT_EQ(windows.has_value(), cmap) << n;
      if (windows) {
        ASSERT_EQ(*windows, cmap_) << n;
      }
    }
    if (heavy & kWithPost) {
      const auto post = sf::parse_post_table(p);
      ASSERT_EQ(post.has_value(), has("post", get("post").table.length, n)) << n;
      if (post) {
        ASSERT_EQ(post->size(), post_size_);
      }
    }
  }

  static constexpr std::uint16_t kGlyphs[] = {0, kGlyphA, kGlyphAacute, kGlyphSmp, kLastGlyph};

 private:
  // The tag must be in the directory, as the search result is dereferenced unchecked.
  const Record& get(std::string_view tag) const {
    return *std::find_if(dir_.begin(), dir_.end(), [&](const Record& r) { return r.tag == tag; });
  }
  static bool record_in(const Record& r, std::size_t n) { return 12 + 16 * (r.index + 1) <= n; }
  // True if the prefix holds the table's record and the first `bytes` bytes of the table.
  bool has(std::string_view tag, std::uint64_t bytes, std::size_t n) const {
    const Record& r = get(tag);
    return record_in(r, n) && r.table.offset + bytes <= n;
  }
  // Follows what a glyph needs in turn: head through its index format field at byte 50, both
  // directory records, the glyph's two index entries, and its data up to the end offset.
  bool glyph_in(std::uint16_t g, std::size_t n) const {
    if (!glyph_.at(g)) return false;
    const Record& loca = get("loca");
    const Record& glyf = get("glyf");
    if (!has("head", 52, n) || !record_in(loca, n) || !record_in(glyf, n)) return false;
    // Entries g and g + 1 give start and end, four bytes each in this font: glyph 36 needs the
    // first 4 * 36 + 8 = 152 bytes of loca.
    if (loca.table.offset + 4 * std::uint64_t{g} + 8 > n) return false;
    const std::uint32_t end = tt::read_u32(full_, loca.table.offset + 4 * std::size_t{g} + 4);
    return glyf.table.offset + std::uint64_t{end} <= n;
  }

  // Held by reference, so the font must outlive the checker.
  const ByteVec& full_;
  std::vector<Record> dir_;
  std::map<std::uint16_t, std::optional<ByteVec>> glyph_;
  std::map<std::uint16_t, vorn_geometry::PsPath> path_;
  CharacterMap cmap_;
  std::size_t post_size_ = 0;
};

TEST(TrueTypeRealFont, EveryCutOfTheDirectoryAndAroundEveryTable) {
  const ByteVec& f = dejavu();
  const PrefixChecker checker(f);
  // Which prefixes, and whether the character maps and glyph names (the
  // costly reads) are checked there: every length through the directory
  // and around the start and the end of every table that is read, a step
  // through the rest, and the whole font.
  std::map<std::size_t, unsigned> cuts;
  for (std::size_t n = 0; n <= 1024; ++n) cuts[n] |= kWithCmap | kWithPost;
  for (const Record& r : directory(f)) {
    if (!read_table(r.tag)) continue;
    const unsigned heavy = r.tag == "cmap"   ? unsigned{kWithCmap}
                           : r.tag == "post" ? unsigned{kWithPost}
                                             : 0u;
    const std::size_t start = r.table.offset, end = start + r.table.length;
    // For a table from 1000 to 1600 the two loops cover lengths 999 to 1256 and 1344 to 1601.
    // start - 1 cannot wrap, since the directory comes before every table.
    for (std::size_t n = start - 1; n <= std::min(end, start + 256); ++n) cuts[n] |= heavy;
    for (std::size_t n = std::max(start, end - 256); n <= std::min(end + 1, f.size()); ++n)
      cuts[n] |= heavy;
  }
  // The maps of whole tables read the same at every cut, so the step reads
  // them only up to a little past the character map.
  const std::size_t cmap_end =
      tt::find_table(f, "cmap")->offset + tt::find_table(f, "cmap")->length;
  // The step is no multiple of 4, so successive cuts fall at different alignments.
  for (std::size_t n = 0; n < f.size(); n += 4093)
    cuts[n] |= n < cmap_end + 40000 ? unsigned{kWithCmap} : 0u;
  cuts[f.size()] |= kWithCmap | kWithPost;

  PrefixView view(f);
  // The map yields the lengths in rising order, so after the first prefix, of length 0, each step
  // only frees the bytes up to the next cut.
  for (const auto& [n, heavy] : cuts) {
    ASSERT_NO_FATAL_FAILURE(checker.check(view.prefix(n), heavy)) << n;
  }
}

// --- hostile values ----------------------------------------------------------

// Runs every reader over the font; the font is an exactly sized buffer, so a
// read past its end is a sanitizer fault.
void read_everything(const ByteVec& f) {
  const GlyphLookup lookup = tt::glyf_lookup(f);
  // After the glyphs used above come 6253, the first index past the last glyph, and 65535, the
  // largest possible.
  for (const std::uint32_t g : {0u, 36u, 131u, 5920u, 6252u, 6253u, 65535u}) {
    const auto glyph = static_cast<std::uint16_t>(g);
    (void)tt::get_advance_width(f, glyph);
    // Results are dropped here, because finishing without a fault is the whole check.
    if (const auto data = tt::get_glyf_data(f, glyph)) (void)tt::parse_glyf_to_path(*data, lookup);
  }
  (void)tt::get_units_per_em(f);
  (void)tt::parse_cmap_with_info(f);
  (void)sf::parse_cmap_table(f);
  (void)sf::parse_post_table(f);
  (void)sf::extract_ps_name_from_name_table(f);
}

TEST(TrueTypeRealFont, HostileFieldValues) {
  const ByteVec& base = dejavu();
  const auto dir = directory(base);
  // Offsets come from the unchanged font, so a mutation writes to the right place whatever it does
  // to the directory. The tag must exist.
  auto table = [&](std::string_view tag) {
    return std::find_if(dir.begin(), dir.end(), [&](const Record& r) { return r.tag == tag; })
        ->table.offset;
  };
  const std::size_t head = table("head"), loca = table("loca"), cmap = table("cmap"),
                    name = table("name"), post = table("post"), maxp = table("maxp"),
                    hhea = table("hhea"), glyf = table("glyf");
  // Places of the format 12 and format 4 subtables in this very font. The second follows directly
  // on the 4-byte header and five 8-byte records: 4 + 5 * 8 = 44.
  const std::size_t cmap12 = cmap + 3146, cmap4 = cmap + 44;
  const std::uint32_t aacute = tt::read_u32(base, loca + 4 * kGlyphAacute);

  // One damaged font: apply changes a fresh copy, and expect, which may be empty, checks the
  // outcome once every reader has run over it.
  struct Mutation {
    std::string what;
    std::function<void(ByteVec&)> apply;
    std::function<void(const ByteVec&)> expect;
  };
  std::vector<Mutation> mutations = {
      {"numTables 0xFFFF", [](ByteVec& f) { set16(f, 4, 0xFFFF); },
       [](const ByteVec& f) { EXPECT_TRUE(tt::find_table(f, "prep")); }},
      {"every index entry 0xFFFFFFFF",
       [&](ByteVec& f) {
         // The bound is inclusive because the index has one entry more than there are glyphs, the
         // end of the last one.
         for (std::size_t g = 0; g <= 6253; ++g) set32(f, loca + 4 * g, 0xFFFFFFFFu);
       },
       [](const ByteVec& f) { EXPECT_FALSE(tt::get_glyf_data(f, kGlyphA)); }},
      {"index entries past the glyph table",
       [&](ByteVec& f) { set32(f, loca + 4 * (kGlyphA + 1), 0x7FFFFFF0u); },
       [](const ByteVec& f) { EXPECT_FALSE(tt::get_glyf_data(f, kGlyphA)); }},
      {"a disordered index entry", [&](ByteVec& f) { set32(f, loca + 4 * (kGlyphA + 1), 0); },
       [&](const ByteVec& f) {
         // It runs on to the next entry above its start: through glyph 37.
         const auto d = tt::get_glyf_data(f, kGlyphA);
         const auto a = tt::get_glyf_data(base, kGlyphA);
         const auto b = tt::get_glyf_data(base, kGlyphA + 1);
         ASSERT_TRUE(d && a && b);
         // Entry 37, the end of 'A', is now 0 and entry 38 is the next above the start, so the
         // data of glyphs 36 and 37 comes back to back.
         EXPECT_EQ(d->size(), a->size() + b->size());
         EXPECT_TRUE(std::equal(a->begin(), a->end(), d->begin()));
       }},
      {"short index entries over a long table", [&](ByteVec& f) { set16(f, head + 50, 0); }, {}},
      {"numGlyphs and numberOfHMetrics 0xFFFF",
       [&](ByteVec& f) {
         set16(f, maxp + 4, 0xFFFF);
         set16(f, hhea + 34, 0xFFFF);
       },
       {}},
      {"a composite that names itself",
       [&](ByteVec& f) { set16(f, glyf + aacute + 12, kGlyphAacute); },
       [](const ByteVec& f) {
         const auto d = tt::get_glyf_data(f, kGlyphAacute);
         ASSERT_TRUE(d);
         // The write at byte 12 replaced the glyph index of the first component, after the 10-byte
         // header and the flags. Nesting ends at the depth limit, and the remaining components
         // still give contours.
         EXPECT_FALSE(tt::parse_glyf_to_contours(*d, tt::glyf_lookup(f)).empty());
       }},
      {"cmap numTables 0xFFFF", [&](ByteVec& f) { set16(f, cmap + 2, 0xFFFF); }, {}},
      {"cmap subtable offsets 0xFFFFFFFF",
       [&](ByteVec& f) {
         // Overwrites the offset field in each of the five records, at bytes 8, 16 and so on.
         for (std::size_t i = 0; i < 5; ++i) set32(f, cmap + 8 + 8 * i, 0xFFFFFFFFu);
       },
       [](const ByteVec& f) {
         EXPECT_TRUE(tt::parse_cmap(f).empty());
         EXPECT_FALSE(sf::parse_cmap_table(f));
       }},
      {"format 12 nGroups 0xFFFFFFFF", [&](ByteVec& f) { set32(f, cmap12 + 12, 0xFFFFFFFFu); },
       [](const ByteVec& f) {
         // The chosen subtable gives nothing; the probe falls back to format 4.
         const CmapWithInfo info = tt::parse_cmap_with_info(f);
         EXPECT_TRUE(info.map.empty());
         // The flag follows from the record that was chosen, not from whether its subtable could
         // be read.
         EXPECT_TRUE(info.is_unicode);
         const auto windows = sf::parse_cmap_table(f);
         ASSERT_TRUE(windows);
         EXPECT_EQ(windows->lookup('A'), kGlyphA);
       }},
      {"format 4 segCountX2 0xFFFE", [&](ByteVec& f) { set16(f, cmap4 + 6, 0xFFFE); }, {}},
      {"name count and string offset 0xFFFF",
       [&](ByteVec& f) {
         set16(f, name + 2, 0xFFFF);
         set16(f, name + 4, 0xFFFF);
       },
       [](const ByteVec& f) { EXPECT_FALSE(sf::extract_ps_name_from_name_table(f)); }},
      {"post numGlyphs 0xFFFF", [&](ByteVec& f) { set16(f, post + 32, 0xFFFF); },
       [](const ByteVec& f) { EXPECT_FALSE(sf::parse_post_table(f)); }},
  };
  // Damages each table's directory record in three ways. For record 2 the offset field is at 12 +
  // 32 + 8 = 52 and the length field at 56. The lambdas may hold r by reference because it refers
  // to an element of dir, which outlives them.
  for (const Record& r : dir) {
    if (!read_table(r.tag)) continue;
    mutations.push_back({r.tag + " offset 0xFFFFFFF0",
                         [&r](ByteVec& f) { set32(f, 12 + 16 * r.index + 8, 0xFFFFFFF0u); },
                         {}});
    mutations.push_back({r.tag + " length 0xFFFFFFFF",
                         [&r](ByteVec& f) { set32(f, 12 + 16 * r.index + 12, 0xFFFFFFFFu); },
                         {}});
    mutations.push_back({r.tag + " offset at the end of the data",
                         [&r](ByteVec& f) {
                           // The table now starts on the last byte, so any field of two bytes or
                           // more crosses the end of the data.
                           set32(f, 12 + 16 * r.index + 8,
                                 static_cast<std::uint32_t>(f.size() - 1));
                         },
                         {}});
  }
  for (const Mutation& m : mutations) {
    SCOPED_TRACE(m.what);
    // A new copy each time, so that the damage does not add up from one mutation to the next.
    ByteVec f = base;
    m.apply(f);
    read_everything(f);
    if (m.expect) m.expect(f);
  }
}

}  // namespace
