// The text tables of PDF fonts: simple-font encodings, ToUnicode maps, CID
// metrics, and the built-in CID and GID Unicode tables.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/text.h"
#include "fonts/encodings.h"
#include "pdf_reader/content/cid_metrics.h"
#include "fonts/cid_unicode.h"
#include "pdf_reader/content/encoding.h"
#include "pdf_reader/content/font.h"
#include "pdf_reader/content/gid_maps.h"
#include "pdf_reader/content/to_unicode.h"
#include "pdf_reader/lexer.h"
#include "pdf_reader/pdf_fixture.h"
#include "pdf_reader/resolver.h"
#include "pdf_reader/test_doc.h"
#include "pdf_reader/zlib_test_data.h"

namespace {

using namespace vorn_pdf_reader;
using vorn_test::PdfFixture;

// A file with the given objects, and a dictionary parsed from text that may
// refer to them.
struct Doc {
  // Declared before the resolver, which is built from a span over this fixture's bytes, so the
  // bytes are destroyed after it.
  PdfFixture f;
  std::unique_ptr<Resolver> resolver;

  // Writes the header and the objects, then fills the xref table from the places the fixture
  // recorded while writing, so the objects must be written before that loop runs. With no objects
  // the table stays empty and a reference in a test dictionary has nothing to find.
  explicit Doc(const std::vector<std::pair<std::uint32_t, std::string>>& objects = {}) {
    f.header();
    for (const auto& [n, body] : objects) f.object(n, body);
    XrefTable t;
    for (const auto& [n, e] : f.placed) t.set(n, e);
    resolver = std::make_unique<Resolver>(f.span(), t);
  }
  // Returns a copy because the parsed object dies with this call. Text that fails to parse records
  // a test failure and yields an empty dictionary, so the caller runs on; text that parses to
  // something other than a dictionary yields an empty one with no failure recorded here.
  static PdfDict dict(std::string_view text) {
    Lexer lx(vorn_common::text_bytes(text));
    auto obj = parse_object(lx);
    EXPECT_TRUE(obj.has_value()) << text;
    const PdfDict* d = obj ? obj->as_dict() : nullptr;
    return d ? *d : PdfDict{};
  }
};

// ---------------------------------------------------------------------------
// Simple-font encodings

std::string name_at(const ResolvedEncoding& e, std::size_t code) { return e.names[code].value_or("<none>"); }

TEST(PdfSimpleEncoding, NamedTables) {
  namespace fe = vorn_fonts::encoding;
  // Compares addresses: the lookup hands back the shared table itself, and null for a name it does
  // not support. Names match by exact case, as the lower-case spelling below shows.
  EXPECT_EQ(encoding::encoding_table_by_name("WinAnsiEncoding"), &fe::WINANSI_ENCODING);
  EXPECT_EQ(encoding::encoding_table_by_name("MacRomanEncoding"), &fe::MACROMAN_ENCODING);
  EXPECT_EQ(encoding::encoding_table_by_name("StandardEncoding"), &fe::STANDARD_ENCODING);
  EXPECT_EQ(encoding::encoding_table_by_name("MacExpertEncoding"), nullptr);
  EXPECT_EQ(encoding::encoding_table_by_name("winansiencoding"), nullptr);

  Doc doc;
  struct Case {
    const char* font;
    std::vector<std::pair<std::size_t, const char*>> names;
    // True when the names come from a recognised table name or from a symbol font's own table,
    // false when the standard table merely stood in.
    bool has_encoding;
  };
  // Codes are picked where the tables differ: 0x27 is quotesingle in WinAnsi but quoteright in the
  // standard table, and 0xE9 is eacute against Oslash. A missing, unsupported or wrongly typed
  // Encoding therefore shows up as the standard names, not as an error.
  const Case cases[] = {
      {"<< /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
       {{0x80, "Euro"}, {0x27, "quotesingle"}, {0xE9, "eacute"}, {0x41, "A"}, {0x81, "<none>"}},
       true},
      {"<< /BaseFont /Helvetica >>", {{0x27, "quoteright"}, {0xE9, "Oslash"}, {0xE0, "<none>"}, {0xA1, "exclamdown"}}, false},
      {"<< /BaseFont /Helvetica /Encoding /MacExpertEncoding >>", {{0x27, "quoteright"}}, false},
      {"<< /BaseFont /Symbol >>", {{0x61, "alpha"}, {0x41, "Alpha"}}, true},
      // The symbol font's own table, whatever the font dictionary names.
      {"<< /BaseFont /ABCDEF+Symbol /Encoding /WinAnsiEncoding >>", {{0x61, "alpha"}, {0x80, "<none>"}}, true},
      {"<< /BaseFont /ZapfDingbats >>", {{0x21, "a1"}}, true},
      {"<< /BaseFont /ABCDE+Symbol >>", {{0x61, "a"}}, false},  // no subset prefix: not the symbol font
      {"<< /BaseFont /Helvetica /Encoding 5 >>", {{0x27, "quoteright"}}, false},
  };
  for (const Case& c : cases) {
    auto e = encoding::resolve_encoding(Doc::dict(c.font), *doc.resolver);
    ASSERT_TRUE(e.has_value()) << c.font;
    for (const auto& [code, want] : c.names) EXPECT_EQ(name_at(*e, code), want) << c.font << " code " << code;
    EXPECT_EQ(e->has_encoding, c.has_encoding) << c.font;
    // These two fields report on an Encoding dictionary that names no base. No case here has one,
    // so they keep their empty state.
    EXPECT_FALSE(e->builtin_base) << c.font;
    EXPECT_TRUE(e->differences.empty()) << c.font;
  }
}

TEST(PdfSimpleEncoding, Differences) {
  // A chain of references: the encoding is object 7, its Differences array is object 8, and that
  // array's second name is object 9. All three steps must be followed for code 66 to become Beta.
  Doc doc({{7, "<< /BaseEncoding /WinAnsiEncoding /Differences 8 0 R >>"}, {8, "[65 /Alpha 9 0 R]"}, {9, "/Beta"}});
  // No BaseEncoding and no symbol font, so the base is unknown. The names are laid over the
  // standard table, but builtin_base is set and the differences are also listed apart, which lets
  // a caller tell them from the assumed names.
  auto plain = encoding::resolve_encoding(
      Doc::dict("<< /BaseFont /F /Encoding << /Differences [65 /Alpha /Beta] >> >>"), *doc.resolver);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(name_at(*plain, 65), "Alpha");
  EXPECT_EQ(name_at(*plain, 66), "Beta");
  // The run started at 65 covers two names, so 67 keeps the name from the base table.
  EXPECT_EQ(name_at(*plain, 67), "C");
  EXPECT_EQ(name_at(*plain, 0x27), "quoteright");
  EXPECT_TRUE(plain->has_encoding);
  EXPECT_TRUE(plain->builtin_base);
  EXPECT_EQ(plain->differences,
            (std::vector<std::pair<std::uint8_t, std::string>>{{65, "Alpha"}, {66, "Beta"}}));

  // A known base, and the dictionary and its elements by reference.
  auto based = encoding::resolve_encoding(Doc::dict("<< /BaseFont /F /Encoding 7 0 R >>"), *doc.resolver);
  ASSERT_TRUE(based.has_value());
  EXPECT_EQ(name_at(*based, 65), "Alpha");
  EXPECT_EQ(name_at(*based, 66), "Beta");
  // Tells the bases apart: WinAnsi has quotesingle here where the standard table has quoteright.
  EXPECT_EQ(name_at(*based, 0x27), "quotesingle");
  EXPECT_TRUE(based->has_encoding);
  EXPECT_FALSE(based->builtin_base);
  // With a known base the names already hold the full answer, so the separate list stays empty.
  EXPECT_TRUE(based->differences.empty());

  struct Case {
    const char* diffs;
    std::vector<std::pair<std::size_t, const char*>> names;
  };
  // A number sets the next code and each name takes that code and moves it on by one. After 255
  // the name b falls off the end and does not wrap to 0; names placed at -1 or 300 are dropped;
  // the string (s) is passed over without using up a code, so z lands at 41; a name before any
  // number starts at 0.
  const Case cases[] = {
      {"[255 /a /b]", {{255, "a"}, {0, "<none>"}}},
      {"[-1 /a 66 /b]", {{66, "b"}, {0, "<none>"}, {65, "A"}}},
      {"[300 /x 40 /y (s) /z]", {{40, "y"}, {41, "z"}}},
      {"[/first 1 /second]", {{0, "first"}, {1, "second"}}},
  };
  for (const Case& c : cases) {
    auto e = encoding::resolve_encoding(
        Doc::dict(std::string("<< /Encoding << /BaseEncoding /StandardEncoding /Differences ") + c.diffs + " >> >>"),
        *doc.resolver);
    ASSERT_TRUE(e.has_value()) << c.diffs;
    for (const auto& [code, want] : c.names) EXPECT_EQ(name_at(*e, code), want) << c.diffs << " code " << code;
  }

  // A symbol font keeps its table under the differences and counts as known.
  auto sym = encoding::resolve_encoding(
      Doc::dict("<< /BaseFont /Symbol /Encoding << /Differences [65 /x] >> >>"), *doc.resolver);
  ASSERT_TRUE(sym.has_value());
  EXPECT_EQ(name_at(*sym, 65), "x");
  EXPECT_EQ(name_at(*sym, 66), "Beta");
  // The symbol table counts as a known base, so the differences are merged into the names and not
  // listed apart, unlike the plain font above.
  EXPECT_FALSE(sym->builtin_base);
  EXPECT_TRUE(sym->differences.empty());
}

TEST(PdfSimpleEncoding, UnresolvableEncodingFailsTheFont) {
  // Object 7 exists but its Differences point to an object that does not. A dangling reference at
  // either level gives no result at all, whereas an Encoding of the wrong type, such as the number
  // 5 above, falls back to the standard table.
  Doc doc({{7, "<< /Differences 99 0 R >>"}});
  EXPECT_FALSE(encoding::resolve_encoding(Doc::dict("<< /Encoding 50 0 R >>"), *doc.resolver).has_value());
  EXPECT_FALSE(encoding::resolve_encoding(Doc::dict("<< /Encoding 7 0 R >>"), *doc.resolver).has_value());
}

// ---------------------------------------------------------------------------
// ToUnicode maps

font::ToUnicodeMap tu(std::string_view text) { return font::parse_to_unicode(vorn_common::text_bytes(text)); }

// Gives nullopt for an absent code, so a test can tell an unmapped code from one mapped to 0.
std::optional<std::uint32_t> at(const font::ToUnicodeMap& m, std::uint16_t code) {
  auto it = m.find(code);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

TEST(PdfToUnicode, Destinations) {
  struct Case {
    // The raw bytes of the destination string, two to a UTF-16 unit with the high byte first, so
    // 0x20 0xAC is U+20AC.
    std::vector<std::uint8_t> units;
    std::optional<std::uint32_t> want;
  };
  // The letter sequences of the Latin ligatures fold into one code point: f, f, i gives U+FB03.
  // The whole text must match, so f, i and one stray byte gives the first unit, 0x66. A single
  // byte stands for its own value and an empty text has no destination.
  const Case cases[] = {
      {{0x00, 0x66, 0x00, 0x66}, 0xFB00},
      {{0x00, 0x66, 0x00, 0x69}, 0xFB01},
      {{0x00, 0x66, 0x00, 0x6C}, 0xFB02},
      {{0x00, 0x66, 0x00, 0x66, 0x00, 0x69}, 0xFB03},
      {{0x00, 0x66, 0x00, 0x66, 0x00, 0x6C}, 0xFB04},
      {{0x01, 0x7F, 0x00, 0x74}, 0xFB05},
      {{0x00, 0x73, 0x00, 0x74}, 0xFB06},
      {{0x00, 0x41, 0x00, 0x42}, 0x41},  // the first unit of other texts
      {{0x00, 0x66, 0x00, 0x69, 0x00}, 0x66},
      {{0xD8, 0x35, 0xDC, 0x00}, 0xD835},
      {{0x41}, 0x41},
      {{0x20, 0xAC}, 0x20AC},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(font::destination_unicode(c.units), c.want) << c.units.size();
}

TEST(PdfToUnicode, Sections) {
  // The counts before the begin keywords are deliberately not those of the entries that follow, so
  // a parser that trusted them would lose some. The last line has the shape of an entry but lies
  // after endbfrange and must add nothing.
  const auto m = tu(
      "/CIDInit /ProcSet findresource begin\n"
      "2 beginbfchar\n<0003> <0041>\n<0004> <00410042>\n<0005> <00660069>\n<0006> <0007> <0008> <0009>\n"
      "<00010041> <0061>\n<000000000042> <0062>\nendbfchar\n"
      "2 beginbfrange\n<0020> <0022> <0041>\n<0030> <0032> [<0061> <00660069>]\n<0050> <004F> <0041>\n"
      "endbfrange\n"
      "<0060> <0062>\n");
  EXPECT_EQ(at(m, 3), 0x41u);
  EXPECT_EQ(at(m, 4), 0x41u);
  EXPECT_EQ(at(m, 5), 0xFB01u);
  EXPECT_EQ(at(m, 6), 7u);
  EXPECT_EQ(at(m, 8), 9u);  // a line holds as many entries as it writes
  EXPECT_EQ(at(m, 0x41), 0x61u);  // the code keeps its low 16 bits
  EXPECT_EQ(at(m, 0x42), std::nullopt);  // a code of more than four bytes is none
  EXPECT_EQ(at(m, 0x20), 0x41u);
  // A range adds the distance from its first code to the destination: 0x41 + 2 = 0x43.
  EXPECT_EQ(at(m, 0x22), 0x43u);
  EXPECT_EQ(at(m, 0x30), 0x61u);
  // In the array form each code takes its own element, and each element is a full destination, so
  // the text f, i becomes the ligature here too.
  EXPECT_EQ(at(m, 0x31), 0xFB01u);
  // The range covers three codes but its array has two elements; the code left over stays
  // unmapped.
  EXPECT_EQ(at(m, 0x32), std::nullopt);
  // The range from 0x50 down to 0x4F is reversed and maps neither end.
  EXPECT_EQ(at(m, 0x4F), std::nullopt);
  EXPECT_EQ(at(m, 0x50), std::nullopt);
  EXPECT_EQ(at(m, 0x60), std::nullopt);  // outside the sections

  // No end keyword: the section runs to the end, operators passed over.
  const auto open = tu("beginbfchar\n<01> <41>\nfoo\n<02> <42>");
  EXPECT_EQ(at(open, 1), 0x41u);
  EXPECT_EQ(at(open, 2), 0x42u);
  EXPECT_TRUE(tu("no sections at all").empty());
}

// What compact producers write: the whole map on one line, or its entries
// run together with no white space between them, as many as fit to a line.
TEST(PdfToUnicode, MapsWrittenWithoutLineBreaks) {
  // Three spellings of one map: codes 1 and 2 singly, 3 to 5 as a range from 0x61, 6 and 7 through
  // an array. They differ in what separates the tokens: spaces, carriage returns, tabs, form feeds
  // or nothing.
  const char* const programs[] = {
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CIDSystemInfo << /Registry (Adobe) /Ordering "
      "(UCS) /Supplement 0 >> def /CMapName /Adobe-Identity-UCS def /CMapType 2 def 1 begincodespacerange <00> <FF> "
      "endcodespacerange 2 beginbfchar <01> <0048> <02> <0069> endbfchar 1 beginbfrange <03> <05> <0061> endbfrange "
      "1 beginbfrange <06> <07> [<00660069> <0041>] endbfrange endcmap CMapName currentdict /CMap defineresource pop "
      "end end",
      "1 begincodespacerange\r<00><FF>\rendcodespacerange\r2 beginbfchar\r<01><0048><02><0069>\rendbfchar\r"
      "2 beginbfrange\r<03><05><0061><06><07>[<00660069><0041>]\rendbfrange\r",
      "beginbfchar<01><0048>\t<02><0069>endbfchar beginbfrange<03><05><0061>\f<06><07>[<00660069>\n<0041>]endbfrange",
  };
  for (const char* program : programs) {
    const auto m = tu(program);
    // 2 + 3 + 2 entries. The code space pair <00> <FF> in the first two programs must not be read
    // as a mapping, or code 0 would make it eight.
    EXPECT_EQ(m.size(), 7u) << program;
    EXPECT_EQ(at(m, 1), 0x48u) << program;
    EXPECT_EQ(at(m, 2), 0x69u) << program;
    EXPECT_EQ(at(m, 3), 0x61u) << program;
    EXPECT_EQ(at(m, 5), 0x63u) << program;
    EXPECT_EQ(at(m, 6), 0xFB01u) << program;
    EXPECT_EQ(at(m, 7), 0x41u) << program;
  }
}

TEST(PdfToUnicode, HugeRangeKeepsTheLastCodeOfEachKey) {
  // Keys are the low 16 bits of a code, so 2^32 codes fall on 65536 keys and the last code to
  // reach a key decides its value. Key 0x1234 is last reached by code 0xFFFF1234, and with
  // destination 0 that is also its value.
  const auto m = tu("beginbfrange\n<00000000> <FFFFFFFF> <0000>\nendbfrange\n");
  EXPECT_EQ(m.size(), 65536u);
  EXPECT_EQ(at(m, 0x0000), 0xFFFF0000u);
  EXPECT_EQ(at(m, 0xFFFF), 0xFFFFFFFFu);
  EXPECT_EQ(at(m, 0x1234), 0xFFFF1234u);
  // Just past one full turn: the same rule as walking it code by code.
  const auto n = tu("beginbfrange\n<00000005> <00010005> <0100>\nendbfrange\n");
  EXPECT_EQ(n.size(), 65536u);
  // The range holds 0x10001 codes, so key 5 alone is met twice: first at offset 0, then at offset
  // 0x10000, which wins. Key 6 is met once at offset 1, and key 4 at code 0x10004, offset 0xFFFF.
  EXPECT_EQ(at(n, 5), 0x100u + 0x10000u);
  EXPECT_EQ(at(n, 6), 0x101u);
  EXPECT_EQ(at(n, 4), 0x100u + 0xFFFFu);
}

TEST(PdfToUnicode, ManyHugeRangesCostTheirLineCount) {
  std::string text = "beginbfrange\n";
  // Each line spans all 2^32 codes, so walking the ranges code by code would not finish in a
  // useful time. The work for a line has to stay independent of how many codes it names.
  for (int i = 0; i < 20000; ++i) text += "<00000000> <FFFFFFFF> <1000>\n";
  // A last full range, then a short array range and a single code, check that whatever shortcut
  // serves the huge ranges still respects the order of entries.
  text += "<00000000> <FFFFFFFF> <2000>\n<0010> <0011> [<0061> <0062>]\nendbfrange\nbeginbfchar\n<0005> <0041>\nendbfchar\n";
  const auto m = tu(text);
  EXPECT_EQ(m.size(), 65536u);
  EXPECT_EQ(at(m, 5), 0x41u);
  EXPECT_EQ(at(m, 0x10), 0x61u);
  EXPECT_EQ(at(m, 0x11), 0x62u);
  // The last code with key 0 is 0xFFFF0000, and that offset is added to 0x2000.
  EXPECT_EQ(at(m, 0), 0x2000u + 0xFFFF0000u);
  EXPECT_EQ(at(m, 0xFFFF), 0x1FFFu);  // 0x2000 + 0xFFFFFFFF in 32 bits

  // Later entries replace earlier ones, ranges and single codes alike, and
  // a range that wraps the key space lands on both ends.
  const auto w = tu(
      "beginbfrange\n<0000> <0003> <0100>\n<0002> <0004> <0200>\n<0000FFFE> <00010001> <0300>\nendbfrange\n"
      "beginbfchar\n<0003> <0041>\nendbfchar\nbeginbfrange\n<0000> <0000> <0500>\nendbfrange\n");
  // The final one-code range replaces 0x302, which the wrapping range had put here through code
  // 0x10000, which in turn had replaced 0x100.
  EXPECT_EQ(at(w, 0), 0x500u);
  // Code 0x10001 is at offset 3 of the wrapping range and has key 1, so 0x303 replaces the 0x101
  // of the first range.
  EXPECT_EQ(at(w, 1), 0x303u);
  EXPECT_EQ(at(w, 2), 0x200u);
  // Written three times: 0x103, then 0x201, then the single code's 0x41.
  EXPECT_EQ(at(w, 3), 0x41u);
  EXPECT_EQ(at(w, 4), 0x202u);
  EXPECT_EQ(at(w, 0xFFFE), 0x300u);
  EXPECT_EQ(at(w, 0xFFFF), 0x301u);
  // Keys 0 to 4 and the two at the top of the key space.
  EXPECT_EQ(w.size(), 7u);
}

// ---------------------------------------------------------------------------
// CID metrics

TEST(PdfCidMetrics, Widths) {
  Doc doc({{5, "[1 [500 6 0 R]]"}, {6, "600"}, {7, "750"}});
  struct Case {
    const char* w;
    std::vector<std::pair<std::uint16_t, double>> widths;
    // The size of the whole map, which catches CIDs that were added beyond those listed in widths.
    std::size_t count;
  };
  // W mixes two forms: a first CID with an array of widths, and first, last and one width for all.
  // Widths are thousandths, so 500 is 0.5. The first case has 2 CIDs from the array and 11 from 10
  // to 20, hence 13. A non-number as a width counts as 0 and still uses up a CID; where a first
  // CID is expected it ends the parse, so /y hides CID 10. CIDs keep their low 16 bits: 65537
  // becomes 1.
  const Case cases[] = {
      {"[1 [500 600] 10 20 700]", {{1, 0.5}, {2, 0.6}, {10, 0.7}, {20, 0.7}}, 13},
      {"[1 [500 /x 600]]", {{1, 0.5}, {2, 0.0}, {3, 0.6}}, 3},
      {"[5 3 100]", {}, 0},
      {"[1 2]", {{1, 0.0}, {2, 0.0}}, 2},
      {"[1.0 [500]]", {}, 0},
      {"[65535 [500 600]]", {{65535, 0.5}, {0, 0.6}}, 2},
      {"[3 5.0 250]", {{3, 0.25}}, 1},
      {"[65537 65538 300]", {{1, 0.3}, {2, 0.3}}, 2},
      {"[1 [100] 2 3 /x 9 [200] /y 10 [300]]", {{1, 0.1}, {2, 0.0}, {3, 0.0}, {9, 0.2}}, 4},
      {"5 0 R", {{1, 0.5}, {2, 0.6}}, 2},
      {"[4 4 7 0 R]", {{4, 0.75}}, 1},
      {"[0 65535 1000]", {{0, 1.0}, {65535, 1.0}}, 65536},
      // Entries that overlap: each CID takes the last entry that covers
      // it, whatever the order of their first CIDs.
      {"[32 [719] 0 180 719 181 [878]]", {{0, 0.719}, {32, 0.719}, {42, 0.719}, {180, 0.719}, {181, 0.878}}, 182},
      {"[0 180 719 32 [500] 40 50 600]", {{31, 0.719}, {32, 0.5}, {39, 0.719}, {45, 0.6}, {51, 0.719}}, 181},
      {"/NotAnArray", {}, 0},
  };
  for (const Case& c : cases) {
    const auto m = font::parse_cid_widths(Doc::dict(std::string("<< /W ") + c.w + " >>"), *doc.resolver);
    EXPECT_EQ(m.size(), c.count) << c.w;
    for (const auto& [cid, want] : c.widths) {
      auto it = m.find(cid);
      // Must stop the test here, since the next line dereferences the iterator.
      ASSERT_NE(it, m.end()) << c.w << " CID " << cid;
      EXPECT_DOUBLE_EQ(it->second, want) << c.w << " CID " << cid;
    }
  }
  EXPECT_TRUE(font::parse_cid_widths(Doc::dict("<< >>"), *doc.resolver).empty());
  // A dangling W gives an empty map, not a failure, unlike a dangling Encoding of a simple font.
  EXPECT_TRUE(font::parse_cid_widths(Doc::dict("<< /W 99 0 R >>"), *doc.resolver).empty());
}

TEST(PdfCidMetrics, VerticalMetrics) {
  Doc doc;
  using T = std::array<double, 3>;
  // Each metric is the vertical displacement followed by the x and y of the position vector, left
  // in thousandths, whereas the widths above are scaled to 1.
  struct Case {
    const char* w2;
    std::vector<std::pair<std::uint16_t, T>> metrics;
    std::size_t count;
  };
  // The two forms treat a non-number differently. In a range it takes the default of its place,
  // -1000, 0 or 880, so -900 /b /c gives -900, 0, 880. In an array it is skipped and the numbers
  // close up, so -1000 /x 500 880 is still one triple. An incomplete triple is dropped in both
  // forms.
  const Case cases[] = {
      {"[1 [-1000 500 880 -900 500 880 7]]", {{1, {-1000, 500, 880}}, {2, {-900, 500, 880}}}, 2},
      {"[10 20 -1000 500 880]", {{10, {-1000, 500, 880}}, {20, {-1000, 500, 880}}}, 11},
      {"[10 20 -1000 500]", {}, 0},
      {"[10 20 /a 500 880]", {{10, {-1000, 500, 880}}}, 11},
      {"[10 10 -900 /b /c]", {{10, {-900, 0, 880}}}, 1},
      {"[1 [-1000 /x 500 880]]", {{1, {-1000, 500, 880}}}, 1},
      {"[1 [-1000 /x 500 880 1 2]]", {{1, {-1000, 500, 880}}}, 1},
      {"[20 10 -1000 500 880]", {}, 0},
  };
  for (const Case& c : cases) {
    const auto m = font::parse_cid_w2(Doc::dict(std::string("<< /W2 ") + c.w2 + " >>"), *doc.resolver);
    EXPECT_EQ(m.size(), c.count) << c.w2;
    for (const auto& [cid, want] : c.metrics) {
      auto it = m.find(cid);
      ASSERT_NE(it, m.end()) << c.w2 << " CID " << cid;
      EXPECT_EQ(it->second, want) << c.w2 << " CID " << cid;
    }
  }
}

TEST(PdfCidMetrics, Defaults) {
  EXPECT_DOUBLE_EQ(font::cid_default_width(Doc::dict("<< /DW 500 >>")), 0.5);
  EXPECT_DOUBLE_EQ(font::cid_default_width(Doc::dict("<< /DW 250.5 >>")), 0.2505);
  EXPECT_DOUBLE_EQ(font::cid_default_width(Doc::dict("<< >>")), 1.0);
  // These functions take no resolver, so a reference counts as absent and the default of 1000
  // thousandths applies.
  EXPECT_DOUBLE_EQ(font::cid_default_width(Doc::dict("<< /DW 4 0 R >>")), 1.0);
  using V = std::array<double, 2>;
  // The order is position first and displacement second, in thousandths.
  EXPECT_EQ(font::cid_default_vertical(Doc::dict("<< >>")), (V{880, -1000}));
  EXPECT_EQ(font::cid_default_vertical(Doc::dict("<< /DW2 [900] >>")), (V{880, -1000}));
  // Non-numbers are skipped before counting, which leaves one number here. Fewer than two give the
  // whole default pair, never a mix; in the case with 4 0 R below, the two numbers after the
  // reference are used.
  EXPECT_EQ(font::cid_default_vertical(Doc::dict("<< /DW2 [/a 900] >>")), (V{880, -1000}));
  EXPECT_EQ(font::cid_default_vertical(Doc::dict("<< /DW2 [900 -1100 5] >>")), (V{900, -1100}));
  EXPECT_EQ(font::cid_default_vertical(Doc::dict("<< /DW2 [4 0 R 900 -1100] >>")), (V{900, -1100}));
  EXPECT_EQ(font::cid_default_vertical(Doc::dict("<< /DW2 4 0 R >>")), (V{880, -1000}));
}

// ---------------------------------------------------------------------------
// CID and GID Unicode tables

TEST(PdfCidUnicode, ForwardTables) {
  using vorn_fonts::cid_unicode::cid_to_unicode;
  EXPECT_EQ(cid_to_unicode("Japan1", 1), 0xA0u);
  EXPECT_EQ(cid_to_unicode("Japan1", 0), std::nullopt);
  EXPECT_EQ(cid_to_unicode("Japan1", 34), 0x41u);
  EXPECT_EQ(cid_to_unicode("Korea1", 34), 0x41u);
  EXPECT_EQ(cid_to_unicode("GB1", 34), 0x41u);
  EXPECT_EQ(cid_to_unicode("CNS1", 34), 0x41u);
  // The lookup wants the bare ordering, without the registry in front, and in exact case. The next
  // line asks for a CID that does have a value under plain GB1.
  EXPECT_EQ(cid_to_unicode("Adobe-Japan1", 1), std::nullopt);
  EXPECT_EQ(cid_to_unicode("Adobe-GB1", 814), std::nullopt);
  EXPECT_EQ(cid_to_unicode("Identity", 34), std::nullopt);
  EXPECT_EQ(cid_to_unicode("japan1", 1), std::nullopt);
  EXPECT_EQ(cid_to_unicode("Japan1", 65535), std::nullopt);
  // Every collection's table is there and sizeable.
  for (const char* o : {"GB1", "CNS1", "Japan1", "Korea1"}) {
    EXPECT_GT(vorn_fonts::cid_unicode::load_table(vorn_fonts::cid_unicode::builtin_table(o)).size(), 10000u) << o;
  }
  // An ordering with no table of its own gives empty data, not an error.
  EXPECT_TRUE(vorn_fonts::cid_unicode::builtin_table("Identity").empty());
}

TEST(PdfCidUnicode, ComputedLatinRanges) {
  using vorn_fonts::cid_unicode::cid_to_unicode;
  struct Range {
    const char* ordering;
    std::uint16_t first, last;
    std::int32_t offset;
  };
  // Each range covers 94 CIDs that run parallel to ASCII, so the value is the CID plus a fixed
  // offset. GB1 goes from 814 - 781 = 0x21 to 907 - 781 = 0x7E; the other three go from 0x20 to
  // 0x7D.
  const Range ranges[] = {
      {"GB1", 814, 907, -781}, {"CNS1", 1, 94, 31}, {"Korea1", 1, 94, 31}, {"Japan1", 231, 324, -199}};
  for (const Range& r : ranges) {
    const auto table = vorn_fonts::cid_unicode::load_table(vorn_fonts::cid_unicode::builtin_table(r.ordering));
    for (std::uint32_t c = r.first; c <= r.last; ++c) {
      const auto got = cid_to_unicode(r.ordering, std::uint16_t(c));
      // The computed value fills gaps: a CID the table lists keeps the table's value even inside
      // the range.
      if (auto it = table.find(std::uint16_t(c)); it != table.end()) {
        EXPECT_EQ(got, it->second) << r.ordering << " " << c;  // the table wins
      } else {
        EXPECT_EQ(got, std::uint32_t(std::int32_t(c) + r.offset)) << r.ordering << " " << c;
      }
    }
  }
  EXPECT_EQ(cid_to_unicode("GB1", 814), 0x21u);
  EXPECT_EQ(cid_to_unicode("GB1", 907), 0x7Eu);
}

TEST(PdfCidUnicode, ReverseTables) {
  using vorn_fonts::cid_unicode::unicode_to_cid;
  EXPECT_EQ(unicode_to_cid("Korea1", 0x41), 34);
  EXPECT_EQ(unicode_to_cid("Japan1", 0xA0), 1);
  EXPECT_EQ(unicode_to_cid("Japan1", 0x3042), 843);  // HIRAGANA LETTER A
  EXPECT_EQ(unicode_to_cid("Adobe-Korea1", 0x41), std::nullopt);
  EXPECT_EQ(unicode_to_cid("Korea1", 0x10FFFF), std::nullopt);
  EXPECT_EQ(unicode_to_cid("Korea1", 0x1F600), std::nullopt);  // beyond the BMP: not kept
  // Every value of a forward table leads back to its CID.
  for (const char* o : {"GB1", "CNS1", "Japan1", "Korea1"}) {
    const auto fwd = vorn_fonts::cid_unicode::load_table(vorn_fonts::cid_unicode::builtin_table(o));
    const auto rev = vorn_fonts::cid_unicode::invert_table(vorn_fonts::cid_unicode::builtin_table(o));
    // Equal sizes mean that no two CIDs of a table share a value; a shared one would collapse into
    // a single entry on inversion.
    EXPECT_EQ(rev.size(), fwd.size()) << o;
    for (const auto& [cid, u] : fwd) {
      // Stops at the first mismatch, as one fault could otherwise be reported for thousands of
      // CIDs.
      ASSERT_EQ(unicode_to_cid(o, u), cid) << o << " U+" << std::hex << u;
    }
  }
}

TEST(PdfCidUnicode, LoadTableRecordsAndDamage) {
  // CID 1 -> U+00A0, CID 0x1234 -> U+3042, then two stray bytes.
  const std::vector<std::uint8_t> raw{0x01, 0x00, 0xA0, 0x00, 0x34, 0x12, 0x42, 0x30, 0x99, 0x98};
  const auto z = vorn_test::zlib_compress(raw);
  const auto fwd = vorn_fonts::cid_unicode::load_table(z);
  // Records are four bytes, CID then value, each low byte first, so 0x34 0x12 is 0x1234. The two
  // bytes left at the end are too few for a record and are ignored.
  EXPECT_EQ(fwd, (vorn_fonts::cid_unicode::CidToUnicode{{1, 0xA0}, {0x1234, 0x3042}}));
  EXPECT_EQ(vorn_fonts::cid_unicode::invert_table(z), (vorn_fonts::cid_unicode::UnicodeToCid{{0xA0, 1}, {0x3042, 0x1234}}));
  auto broken = z;
  // Damages the middle of the stream and also its last byte, which belongs to the checksum that
  // ends zlib data. A damaged or cut table must come out empty, not partly filled.
  broken[broken.size() / 2] ^= 0xFF;
  broken.back() ^= 0xFF;
  EXPECT_TRUE(vorn_fonts::cid_unicode::load_table(broken).empty());
  EXPECT_TRUE(vorn_fonts::cid_unicode::load_table(std::span(z).first(z.size() - 3)).empty());
  EXPECT_TRUE(vorn_fonts::cid_unicode::load_table({}).empty());
}

TEST(PdfGidMaps, CommonOrderAndAmendments) {
  using gid_maps::get_gid_to_unicode_map;
  // This name, arial and an unknown name share one map, so an unrecognised font gets a usable
  // guess instead of an empty map.
  const auto common = get_gid_to_unicode_map("timesnewroman");
  EXPECT_EQ(get_gid_to_unicode_map("nosuchfont"), common);
  EXPECT_EQ(get_gid_to_unicode_map("arial"), common);
  // Most of these follow GID = code - 29, as 36 = 0x41 - 29 does. GID 30 breaks the rule with
  // 0x37E where it would give 0x3B, and so does 108.
  const std::pair<std::uint16_t, std::uint32_t> pairs[] = {
      {3, 0x20}, {4, 0x21}, {36, 0x41}, {68, 0x61}, {30, 0x37E}, {29, 0x3A}, {93, 0x7A}, {96, 0x7D}, {108, 0xE4}};
  for (const auto& [g, u] : pairs) {
    ASSERT_TRUE(common.contains(g)) << g;
    EXPECT_EQ(common.at(g), u) << g;
  }
  EXPECT_FALSE(common.contains(0));
  EXPECT_FALSE(common.contains(1));

  auto black = get_gid_to_unicode_map("arial black");
  EXPECT_EQ(black, get_gid_to_unicode_map("arialblack"));
  // Amendments laid over the common map; GID 36 below still has its common value.
  EXPECT_EQ(black.at(227), 0x142u);
  EXPECT_EQ(black.at(264), 0x105u);
  EXPECT_EQ(black.at(291), 0x15Au);
  EXPECT_EQ(black.at(36), 0x41u);
  // Font names must arrive in lower case: this spelling gets a map without the amendments.
  EXPECT_FALSE(get_gid_to_unicode_map("Arial Black").contains(291));

  auto calibri = get_gid_to_unicode_map("calibri");
  // Calibri has an order of its own: A is GID 4 here and GID 36 in the common map.
  EXPECT_EQ(calibri.at(1), 0x20u);
  EXPECT_EQ(calibri.at(4), 0x41u);
  EXPECT_EQ(calibri.at(5), 0xC0u);
  // Each call gives the caller its own map.
  calibri[7] = 1;
  EXPECT_NE(get_gid_to_unicode_map("calibri").at(7), 1u);
}

}  // namespace

namespace {

TEST(PdfFontDescriptor, ResolvesToADictionaryOrNone) {
  vorn_test::TestDoc doc;
  doc.object(1, "<< /Type /FontDescriptor /Flags 32 >>");
  // A stream may stand where a dictionary is expected; its dictionary then serves as the
  // descriptor.
  doc.stream(2, "/Flags 4", "x");
  doc.object(3, "[1 2 3]");
  struct Case {
    const char* font;
    // Empty where no descriptor is expected, which is a successful answer and not an error.
    std::optional<int> flags;
  };
  const Case cases[] = {
      {"<< /FontDescriptor 1 0 R >>", 32},
      {"<< /FontDescriptor 2 0 R >>", 4},
      {"<< /FontDescriptor << /Flags 6 >> >>", 6},
      {"<< /FontDescriptor 3 0 R >>", std::nullopt},
      {"<< /BaseFont /Helvetica >>", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.font);
    const auto font = vorn_test::TestDoc::parse(c.font);
    const auto got = font::get_font_descriptor(*font.as_dict(), doc.resolver());
    // The result has two layers: the outer tells whether the lookup succeeded, the inner whether
    // there is a descriptor. A reference to an array passes the first and is empty in the second.
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->has_value(), c.flags.has_value());
    if (c.flags) {
      EXPECT_EQ((*got)->get("Flags")->as_int(), *c.flags);
    }
  }
}

TEST(PdfFontDescriptor, OutlivesTheDocument) {
  // Nothing in a font refers back to the file: a copy taken from a document
  // stays valid after the document is gone.
  PdfFontRef kept;
  {
    // Lives in the inner block so that the document, its resolver and the parsed font are all
    // destroyed before the checks below.
    vorn_test::TestDoc doc;
    doc.object(1, "<< /Flags 32 >>");
    const auto font = vorn_test::TestDoc::parse("<< /FontDescriptor 1 0 R >>");
    auto d = font::get_font_descriptor(*font.as_dict(), doc.resolver());
    ASSERT_TRUE(d && *d);
    font::Type3PdfFont t3;
    // Copies the dictionary out of the lookup result; the resources field simply serves as a place
    // in a font that can hold one.
    t3.resources = **d;
    kept = std::make_shared<const PdfFont>(PdfFont{std::move(t3)});
  }
  const auto& t3 = std::get<font::Type3PdfFont>(kept->value);
  EXPECT_EQ(t3.resources.get("Flags")->as_int(), 32);
  // Pins the position of the Type 3 alternative in the variant, so reordering the alternatives
  // fails here even though the std::get above would still work.
  EXPECT_EQ(kept->value.index(), 5u);
}

}  // namespace
