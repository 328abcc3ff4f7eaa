// The CIDFont program builders and the choice of CJK fallback fonts.

#include <gtest/gtest.h>

#include <map>

#include <string>
#include <vector>

#include "fonts/cff_test_builder.h"
#include "fonts/system_fonts.h"
#include "fonts/test_font_index.h"
#include "fonts/truetype_test_fonts.h"
#include "fonts/type1_test_util.h"
#include "pdf_reader/content/cid_programs.h"
#include "pdf_reader/content/cjk_fallback.h"
#include "pdf_reader/content/glyphs.h"

namespace {

// Nothing here may reach the machine's fonts.
[[maybe_unused]] const bool kNoFonts = vorn_test::use_no_system_fonts();

using namespace vorn_pdf_reader;
using namespace vorn_pdf_reader::font;
using type1_test::Cs;
using Bytes = std::vector<std::uint8_t>;

// The reference points into the result, so the result must outlive it; calling this on a temporary
// is fine only within the same full expression. std::get throws when the font is of another kind.
const CidCffPdfFont& cid_cff(const PdfResult<PdfFont>& r) { return std::get<CidCffPdfFont>(r->value); }

// Success gives an empty string, so comparing with an expected message also fails when a build
// that should fail succeeds.
std::string error_of(const PdfResult<PdfFont>& r) { return r ? "" : r.error().message(); }

// A plain box charstring of width w: hsbw, a move and a line.
Bytes box(int w) {
  using namespace type1_test;
  // The outline's second element is the line to (w, 0), which is what width_of reads back. A
  // different w for each glyph therefore shows which charstring drew a CID.
  return Cs().nums({0, w}).op(kHsbw).nums({0, 0}).op(kRmoveto).nums({w, 0}).op(kRlineto).op(kClosepath).op(kEndchar);
}

// ---- CFF programs ----

// An installed program standing in for several fonts is parsed once: they
// share its CFF font and cmap, and get what the program's bytes give.
TEST(CidPrograms, AnInstalledProgramIsParsedOnceForTheFontsItServes) {
  using namespace vorn_fonts_test;
  cff_test::FontSpec spec;
  spec.charstrings = cff_test::endchar_glyphs(3);
  const Bytes cff = cff_test::build_cff({{spec}, {}, {}});
  // Format 4 adds the delta modulo 65536: for 0x41 the delta is 0xFFC0, and 0x41 + 0xFFC0 =
  // 0x10001, which leaves glyph 1. The segment at 0xFFFF is the terminator the format requires.
  const auto cmap = cmap_table({{3, 1, format4({{0x41, 0x41, (1 - 0x41) & 0xFFFF}, {0xFFFF, 0xFFFF, 1}})}});
  const Bytes otf = build_sfnt({{"CFF ", cff}, {"cmap", cmap}});
  const SharedProgram program = std::make_shared<const HeldProgram>(otf);
  // The bytes are equal but the holder is not. The later check that a and c have different CFF
  // fonts shows that sharing goes by the held program and not by its content.
  const SharedProgram again = std::make_shared<const HeldProgram>(otf);
  const CidCffMapping mapping{{'J', 'a', 'p', 'a', 'n', '1'}, std::nullopt, false, true};
  CidFontCommon narrow, wide;
  narrow.widths = {{1, 0.5}};
  wide.widths = {{1, 1.0}};
  const auto a = create_cid_cff_from_installed(program, mapping, narrow);
  const auto b = create_cid_cff_from_installed(program, mapping, wide);
  const auto c = create_cid_cff_from_installed(again, mapping, narrow);
  // Built straight from the bytes with no shared program, as the reference the shared parse is
  // compared with.
  const auto own = create_cid_cff_from_otf(otf, mapping, narrow);
  ASSERT_TRUE(a && b && c && own);
  EXPECT_EQ(cid_cff(a).cff, cid_cff(b).cff);
  EXPECT_EQ(cid_cff(a).unicode_cmap, cid_cff(b).unicode_cmap);
  EXPECT_NE(cid_cff(a).cff, cid_cff(c).cff) << "another program";
  // Only the parsed program is shared: the widths come from each PDF font's own W and must not
  // leak from one font to the other.
  EXPECT_EQ(cid_cff(a).widths, narrow.widths);
  EXPECT_EQ(cid_cff(b).widths, wide.widths);
  EXPECT_TRUE(cid_cff(a).substitute);
  EXPECT_EQ(cid_cff(a).cff->charstrings, cid_cff(own).cff->charstrings);
  EXPECT_EQ(cid_cff(a).unicode_cmap->lookup(0x41), cid_cff(own).unicode_cmap->lookup(0x41));
  // A program that is no OpenType font fails for each font alike.
  const SharedProgram bad = std::make_shared<const HeldProgram>(Bytes{'O', 'T', 'T', 'O', 0, 0});
  const auto failed = create_cid_cff_from_installed(bad, mapping, narrow);
  ASSERT_FALSE(failed.has_value());
  // Both fonts must get the same message, so the outcome may depend on the program alone and not
  // on the widths of whichever font asked first.
  EXPECT_EQ(failed.error().message(), create_cid_cff_from_installed(bad, mapping, wide).error().message());
}

TEST(CidPrograms, OpenTypeAndRawCff) {
  using namespace vorn_fonts_test;
  cff_test::FontSpec spec;
  spec.charstrings = cff_test::endchar_glyphs(2);
  const Bytes cff = cff_test::build_cff({{spec}, {}, {}});
  const auto cmap = cmap_table({{3, 1, format4({{0x41, 0x41, (1 - 0x41) & 0xFFFF}, {0xFFFF, 0xFFFF, 1}})}});
  // The map swaps glyphs 0 and 1, so a mapping that was dropped or replaced by the identity would
  // show in the comparison below.
  CidCffMapping mapping{{'J', 'a', 'p', 'a', 'n', '1'}, std::vector<std::uint16_t>{1, 0}, true};
  CidFontCommon common;
  common.widths = {{1, 0.5}};
  common.wmode = 1;

  const auto otf = create_cid_cff_from_otf(build_sfnt({{"CFF ", cff}, {"cmap", cmap}}), mapping, common);
  ASSERT_TRUE(otf.has_value()) << error_of(otf);
  const CidCffPdfFont& f = cid_cff(otf);
  EXPECT_EQ(f.cff->charstrings.size(), 2u);
  EXPECT_EQ(f.ordering, mapping.ordering);
  EXPECT_EQ(f.cid_to_gid, mapping.cid_to_gid);
  EXPECT_TRUE(f.identity);
  EXPECT_EQ(f.widths, common.widths);
  EXPECT_EQ(f.wmode, 1);
  EXPECT_EQ(f.font_matrix, f.cff->font_matrix);
  ASSERT_TRUE(f.unicode_cmap);
  EXPECT_EQ(f.unicode_cmap->lookup(0x41), 1);
  // Outlines are prepared while building only for the Type 1 and PostScript CIDFont programs
  // tested further down; a CFF font leaves the optional empty.
  EXPECT_FALSE(f.prepared_outlines.has_value());

  // The cmap table is optional: without it the font still builds and only lacks a Unicode map. A
  // raw CFF program has no table directory to hold one, so it ends up the same way.
  const auto no_cmap = create_cid_cff_from_otf(build_sfnt({{"CFF ", cff}}), mapping, common);
  ASSERT_TRUE(no_cmap.has_value());
  EXPECT_FALSE(cid_cff(no_cmap).unicode_cmap);
  const auto raw = create_cid_cff_from_raw(cff, mapping, common);
  ASSERT_TRUE(raw.has_value());
  EXPECT_FALSE(cid_cff(raw).unicode_cmap);

  EXPECT_EQ(error_of(create_cid_cff_from_otf(build_sfnt({{"cmap", cmap}}), mapping, common)),
            "OpenType font has no CFF table");
  Bytes cut = build_sfnt({{"CFF ", cff}});
  // Eight bytes are more than padding to a four-byte boundary could account for, so the table's
  // directory entry now reaches past the end of the data. Such a table counts as absent, hence the
  // same message as for a font without one.
  cut.resize(cut.size() - 8);
  EXPECT_EQ(error_of(create_cid_cff_from_otf(cut, mapping, common)), "OpenType font has no CFF table");
  // The three bytes are the start of a CFF header that ends before its fourth byte. Only the
  // prefix is compared, as the rest of the message belongs to the CFF parser.
  EXPECT_TRUE(error_of(create_cid_cff_from_raw(Bytes{1, 0, 4}, mapping, common)).starts_with("CFF parse error: "));
}

// ---- Type 1 programs ----

// Subrs 0 to 8 each call the next one 10 times: a glyph calling Subr 0
// spends its whole operator budget and fails.
std::vector<Bytes> fanout_subrs() {
  using namespace type1_test;
  std::vector<Bytes> subrs;
  // Subr i runs 10^i times for one call of Subr 0, so the last one, Subr 9, would run 10^9 times.
  // A few hundred bytes are thus enough to use up a glyph's budget.
  for (int i = 0; i < 9; ++i) {
    Cs s;
    for (int k = 0; k < 10; ++k) s.n(i + 1).op(kCallsubr);
    subrs.push_back(encrypt_charstring(s.op(kReturn)));
  }
  // The innermost Subr returns at once. It has to exist, since Subr 8 calls it by number.
  subrs.push_back(encrypt_charstring(Cs().op(kReturn)));
  return subrs;
}

Bytes fanout_glyph() {
  using namespace type1_test;
  return Cs().nums({0, 500}).op(kHsbw).n(0).op(kCallsubr).op(kEndchar);
}

// With the fan-out Subrs, .notdef a bomb.
Bytes type1_program(std::string_view encoding, bool bomb = false) {
  using namespace type1_test;
  std::string subrs = "/Subrs 0 array\n";
  if (bomb) {
    const auto fanout = fanout_subrs();
    subrs = "/Subrs " + std::to_string(fanout.size()) + " array\n";
    // The index must equal the position in the vector, because the fan-out charstrings call each
    // other by number.
    for (std::size_t i = 0; i < fanout.size(); ++i) subrs += subr_entry(static_cast<int>(i), fanout[i]);
  }
  // The three boxes are 250, 600 and 700 units wide, so under a matrix of 0.001 an outline of 0.25
  // is .notdef, 0.6 is A and 0.7 is B. With the bomb, .notdef fails and leaves no outline, while A
  // and B stay cheap.
  return font_program(clear_part("T", encoding),
                      "dup /Private 8 dict dup begin\n/RD{string currentfile exch readstring pop}executeonly def\n"
                      "/ND{noaccess def}executeonly def\n/NP{noaccess put}executeonly def\n" + subrs + "ND\n"
                      "2 index /CharStrings 4 dict dup begin\n" +
                          charstring_entry(".notdef", encrypt_charstring(bomb ? fanout_glyph() : box(250))) +
                          charstring_entry("A", encrypt_charstring(box(600))) +
                          charstring_entry("B", encrypt_charstring(box(700))) +
                          "end\nend\nreadonly put\nnoaccess put\n");
}

// How often the text appears in the captured standard error.
std::size_t count_of(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Returns -1 when the CID has no outline. Otherwise it takes the x of the second path element,
// which has to be a line: it suits only glyphs drawn as box draws them, a move followed by a line.
double width_of(const CidCffPdfFont& f, std::uint16_t cid) {
  const auto p = glyph_path_cid(f, cid);
  if (!p) return -1;
  return std::get<vorn_geometry::LineTo>((*p)[1]).x;
}

TEST(CidPrograms, Type1ProgramOutlines) {
  CidFontCommon common;
  // CID 65 gets A through the encoding. CID 300 lies beyond the 256 codes and falls to .notdef;
  // its outline is 250 * 0.001 = 0.25 although W says 0.5, so outlines are not scaled to W. CID 66
  // is not in W and the encoding gives it only .notdef, so nothing is built for it.
  common.widths = {{65, 0.6}, {300, 0.5}};
  const auto own = create_cid_from_type1(
      type1_program("/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\ndup 65 /A put\nreadonly def\n"),
      common);
  ASSERT_TRUE(own.has_value()) << error_of(own);
  const CidCffPdfFont& f = cid_cff(own);
  EXPECT_DOUBLE_EQ(width_of(f, 65), 0.6) << "A, mapped by the FontMatrix";
  EXPECT_DOUBLE_EQ(width_of(f, 300), 0.25) << ".notdef";
  EXPECT_EQ(width_of(f, 66), -1);
  EXPECT_TRUE(f.identity);
  EXPECT_EQ(f.cff->name, "T");
  EXPECT_FALSE(f.cff->is_cid);
  EXPECT_EQ(f.font_matrix, kDefaultFontMatrix);

  // With no W at all, the encoding alone decides what is built. StandardEncoding names many
  // glyphs, but the program has only A and B of them, hence exactly two outlines.
  const auto standard = create_cid_from_type1(type1_program("/Encoding StandardEncoding def\n"), {});
  ASSERT_TRUE(standard.has_value());
  const CidCffPdfFont& s = cid_cff(standard);
  EXPECT_DOUBLE_EQ(width_of(s, 65), 0.6);
  EXPECT_DOUBLE_EQ(width_of(s, 66), 0.7);
  EXPECT_EQ(s.prepared_outlines->size(), 2u);
  EXPECT_EQ(width_of(s, 1000), -1);
  EXPECT_TRUE(error_of(create_cid_from_type1(type1_test::to_bytes("%!\n/FontName /X def\n"), {}))
                  .starts_with("Type1 parse error: "));
}

// Every glyph of a font built at once shares one budget: a font whose W
// lists 65,280 CIDs, all drawn by a .notdef that spends a glyph's whole
// budget, stops after the font's budget instead of running for minutes.
TEST(CidPrograms, FontWideCharstringBudget) {
  CidFontCommon common;
  common.widths = {{65, 0.6}};
  // The counter is 32 bits wide because a 16-bit one would wrap from 65535 to 0 and the loop would
  // never end; the cast back is exact for each value used.
  for (std::uint32_t cid = 256; cid <= 65535; ++cid) common.widths.emplace(static_cast<std::uint16_t>(cid), 1);
  // B is encoded but CID 66 is not in W, so only the pass over the encoding, which runs after the
  // one over W, can build it. That makes it the probe for work left undone.
  const std::string encoding = "/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\n"
                               "dup 65 /A put\ndup 66 /B put\nreadonly def\n";
  // The warning goes to standard error, so it is captured around the build alone.
  testing::internal::CaptureStderr();
  const auto built = create_cid_from_type1(type1_program(encoding, true), common);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(built.has_value()) << error_of(built);
  const CidCffPdfFont& f = cid_cff(built);
  EXPECT_DOUBLE_EQ(width_of(f, 65), 0.6) << "the lowest CID runs first";
  EXPECT_EQ(width_of(f, 66), -1) << "the encoding's pass comes after the budget is spent";
  // A glyph that fails or is never run leaves no entry; CID 65, run before the bombs, is the only
  // one.
  EXPECT_EQ(f.prepared_outlines->size(), 1u);
  // One warning in all: neither the glyphs that used up their own budget nor the thousands skipped
  // afterwards add a line. The next check shows that this one line is the font-wide limit.
  EXPECT_EQ(count_of(err, "warning: "), 1u) << err;
  EXPECT_EQ(count_of(err, "CIDFont T: charstring work reached the limit of 64000000 operations; the remaining "
                          "glyphs have no outline"),
            1u)
      << err;

  // The same font with a W the budget allows builds every glyph, silently.
  common.widths = {{65, 0.6}, {300, 1}};
  // Reading the captured text ended the first capture, so a new one is needed.
  testing::internal::CaptureStderr();
  const auto small = create_cid_from_type1(type1_program(encoding, true), common);
  // CID 300 is still drawn by the bomb and fails, but a single glyph's failure is not reported,
  // and it leaves enough of the font's budget for the encoding's pass to reach B.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_DOUBLE_EQ(width_of(cid_cff(small), 66), 0.7);
}

// ---- PostScript CIDFont programs ----

struct PsCidFont {
  // Extra PostScript text, placed after the generated entries and before the binary data.
  std::string settings;
  std::vector<Bytes> glyphs;  // by CID, encrypted with lenIV 4
  std::vector<Bytes> subrs;
  // Bytes per field in the maps: the font dictionary index, the glyph offset and the Subr offset.
  // Two-byte offsets limit the binary part to 65535 bytes, since put_be drops higher bits without
  // notice.
  std::size_t fd_bytes = 1, gd_bytes = 2, sd_bytes = 2;
  int cut = 0;  // bytes dropped from the end of the binary part
};

// Writes the highest byte first: 0x0123 in two bytes gives 01 23. A width of 0 writes nothing, and
// a width above 8 must not be passed, as it would shift by more than the value's 64 bits.
void put_be(Bytes& b, std::uint64_t v, std::size_t width) {
  for (std::size_t k = width; k-- > 0;) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

// CIDMap, then the SubrMap, then the Subrs and the charstrings.
Bytes ps_cidfont(const PsCidFont& p) {
  const std::size_t n = p.glyphs.size();
  // There is one entry more than there are glyphs, because a glyph ends where the next entry's
  // offset begins. Three glyphs with 1 + 2 bytes an entry take 4 * 3 = 12 bytes.
  const std::size_t map = (n + 1) * (p.fd_bytes + p.gd_bytes);
  const std::size_t subr_map = p.subrs.empty() ? 0 : (p.subrs.size() + 1) * p.sd_bytes;
  Bytes data;
  // Offsets count from the start of the binary part, so the first body byte comes after both maps.
  // The sizes of the maps must therefore be known before any entry is written.
  std::size_t at = map + subr_map;
  Bytes body;
  std::vector<std::size_t> subr_at, glyph_at;
  for (const Bytes& s : p.subrs) {
    subr_at.push_back(at + body.size());
    body.insert(body.end(), s.begin(), s.end());
  }
  // The end of the last Subr, the closing entry its length is taken from; the charstrings start at
  // the same place.
  subr_at.push_back(at + body.size());
  for (const Bytes& g : p.glyphs) {
    glyph_at.push_back(at + body.size());
    body.insert(body.end(), g.begin(), g.end());
  }
  glyph_at.push_back(at + body.size());
  // Runs to n inclusive to write the closing entry. Each glyph uses font dictionary 0.
  for (std::size_t i = 0; i <= n; ++i) {
    put_be(data, 0, p.fd_bytes);
    put_be(data, glyph_at[i], p.gd_bytes);
  }
  if (!p.subrs.empty())
    for (std::size_t at_i : subr_at) put_be(data, at_i, p.sd_bytes);
  data.insert(data.end(), body.begin(), body.end());
  // The cut comes before the length is written into the text below, so StartData announces the
  // shortened size and the test meets the check on the map, not a mismatch of lengths.
  data.resize(data.size() - p.cut);
  std::string text = "%!PS-Adobe-3.0 Resource-CIDFont\n/CIDFontName /Test def\n/CIDCount " + std::to_string(n) +
                     " def\n/FDBytes " + std::to_string(p.fd_bytes) + " def\n/GDBytes " + std::to_string(p.gd_bytes) +
                     " def\n/SubrMapOffset " + std::to_string(map) + "\n/SDBytes " + std::to_string(p.sd_bytes) +
                     "\n/SubrCount " + std::to_string(p.subrs.size()) + "\n" + p.settings +
                     "%%BeginData: binary\n(Binary) " + std::to_string(data.size()) + " StartData \r\n";
  Bytes out(text.begin(), text.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes enc(const Bytes& plain) { return type1_test::encrypt_charstring(plain); }

TEST(CidPrograms, PostScriptCidFontOutlines) {
  using namespace type1_test;
  PsCidFont p;
  // CID 2 sets its width and leaves the move and the 300-unit line to Subr 0. Its outline has the
  // right size only if the SubrMap was read correctly: 300 * 0.002 = 0.6.
  p.glyphs = {enc(box(100)), enc(box(200)), enc(Cs().nums({0, 300}).op(kHsbw).nums({0}).op(kCallsubr).op(kEndchar))};
  p.subrs = {enc(Cs().nums({0, 0}).op(kRmoveto).nums({300, 0}).op(kRlineto).op(kReturn))};
  p.settings = "/FontMatrix [0.002 0 0 0.002 0 0] def\n/lenIV -1 def\n";
  CidFontCommon common;
  // CID 7 lies beyond the program's three glyphs and gets no outline, and CID 1 is in the program
  // but not here. That leaves the two outlines counted below.
  common.widths = {{0, 1}, {2, 1}, {7, 1}};
  const auto built = create_cid_from_ps_cidfont(ps_cidfont(p), common);
  ASSERT_TRUE(built.has_value()) << error_of(built);
  const CidCffPdfFont& f = cid_cff(built);
  EXPECT_DOUBLE_EQ(width_of(f, 0), 0.2) << "mapped by the FontMatrix; lenIV -1 reads as 4";
  EXPECT_EQ(width_of(f, 1), -1) << "not in W";
  EXPECT_DOUBLE_EQ(width_of(f, 2), 0.6) << "the last CID, with a Subr";
  EXPECT_EQ(f.prepared_outlines->size(), 2u);
  EXPECT_TRUE(f.cff->is_cid);
  EXPECT_EQ(f.font_matrix, (FontMatrix{0.002, 0, 0, 0.002, 0, 0}));

  // A matrix needs six numbers. With five the default is used, so CID 0 measures 100 * 0.001 = 0.1
  // instead of 0.2.
  p.settings = "/FontMatrix [0.002 0 0 0.002 0] def\n";
  const auto five = create_cid_from_ps_cidfont(ps_cidfont(p), common);
  EXPECT_EQ(cid_cff(five).font_matrix, kDefaultFontMatrix) << "five numbers";
  EXPECT_DOUBLE_EQ(width_of(cid_cff(five), 0), 0.1);

  // These programs have no encoding to fall back on, unlike Type 1 programs, so without W there is
  // nothing to build.
  const auto none = create_cid_from_ps_cidfont(ps_cidfont(p), {});
  EXPECT_TRUE(cid_cff(none).prepared_outlines->empty()) << "empty W";
}

TEST(CidPrograms, PostScriptCidFontBudget) {
  using namespace type1_test;
  // 100 bomb glyphs in CID order, then a box: the budget is spent on the
  // first 64 and the box is never run.
  PsCidFont p;
  p.settings = "/lenIV 4 def\n";
  p.subrs = fanout_subrs();
  // CIDs 0 to 99 are bombs and CID 100 is the box. Stopping after 64 glyphs at a limit of 64000000
  // operations means 1000000 for each bomb.
  p.glyphs.assign(100, enc(fanout_glyph()));
  p.glyphs.push_back(enc(box(100)));
  CidFontCommon common;
  for (std::uint16_t cid = 0; cid <= 100; ++cid) common.widths.emplace(cid, 1);
  testing::internal::CaptureStderr();
  const auto built = create_cid_from_ps_cidfont(ps_cidfont(p), common);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(built.has_value()) << error_of(built);
  // The bombs fail and the box is not reached, yet the font itself is still built: running out of
  // budget costs outlines, not the font.
  EXPECT_TRUE(cid_cff(built).prepared_outlines->empty());
  EXPECT_EQ(count_of(err, "warning: CIDFont Test: charstring work reached the limit"), 1u) << err;
  // With only the box in W the bombs are never run, so the budget is spent on listed CIDs alone
  // and the box is drawn.
  common.widths = {{100, 1}};
  EXPECT_DOUBLE_EQ(width_of(cid_cff(create_cid_from_ps_cidfont(ps_cidfont(p), common)), 100), 0.1);
}

TEST(CidPrograms, PostScriptCidFontSizes) {
  PsCidFont p;
  p.glyphs = {Bytes{}, Bytes{}, Bytes{}};  // CIDCount 3, FDBytes 1, GDBytes 2: 12 map bytes
  EXPECT_TRUE(create_cid_from_ps_cidfont(ps_cidfont(p), {}).has_value()) << "exactly the map";
  // Leaves 11 of the 12 bytes the map needs.
  p.cut = 1;
  EXPECT_EQ(error_of(create_cid_from_ps_cidfont(ps_cidfont(p), {})), "PS CIDFont: binary data too short for CID map");
  EXPECT_EQ(error_of(create_cid_from_ps_cidfont(type1_test::to_bytes("/CIDCount 3"), {})),
            "PS CIDFont: no StartData found");
  // Counts far beyond the data, with entries of no bytes: nothing is read
  // for them, and nothing overflows.
  CidFontCommon common;
  // Both CIDs are below the huge counts, so a reader that trusted the count would look them up;
  // 65535 is the highest CID there is.
  common.widths = {{5, 1}, {65535, 1}};
  const std::string huge[] = {
      "/CIDCount 4294967295 /FDBytes 0 /GDBytes 0 /SubrCount 4294967295 /SDBytes 0 StartData x",
      "/CIDCount 4294967295 /FDBytes 4294967295 /GDBytes 4294967295 StartData x",
      "/CIDCount 1 /FDBytes 0 /GDBytes 0 /SubrCount 4294967295 /SDBytes 4294967295 /SubrMapOffset 4294967295 "
      "StartData x",
  };
  // Entries of no bytes make the whole map 0 bytes long, so the single data byte is enough for the
  // size check. The font builds, and both CIDs come out without an outline.
  EXPECT_TRUE(cid_cff(create_cid_from_ps_cidfont(type1_test::to_bytes(huge[0]), common)).prepared_outlines->empty());
  // The map's size is about 2^65 bytes, more than 64 bits hold, and in 32 bits CIDCount + 1 alone
  // would wrap to 0 and make the map look empty. The size must still come out as too large.
  EXPECT_EQ(error_of(create_cid_from_ps_cidfont(type1_test::to_bytes(huge[1]), common)),
            "PS CIDFont: binary data too short for CID map");
  // The SubrMap starts far behind the end of the data. That costs the font its Subrs but does not
  // make it fail.
  EXPECT_TRUE(create_cid_from_ps_cidfont(type1_test::to_bytes(huge[2]), common).has_value());
}

TEST(CidPrograms, IntegerSettings) {
  using cid_programs::read_setting;
  // White space before the number may be line ends, tabs or the ideographic space U+3000, written
  // here as three UTF-8 bytes, and a plus sign is allowed. No value results from a negative
  // number, a sign without digits, a number run into a letter, or 4294967296, one more than 32
  // bits hold. In the last case the longer name /CIDCountX is met first and the search does not go
  // on to the real entry.
  const struct {
    const char* text;
    std::optional<std::uint32_t> value;
  } cases[] = {
      {"/CIDCount 12 def", 12},      {"/CIDCount\n\t+7", 7},        {"/CIDCount\xE3\x80\x80 9 def", 9},
      {"/CIDCount -1 def", {}},      {"/CIDCount + def", {}},       {"/CIDCount 12x", {}},
      {"/CIDCount 4294967296", {}},  {"/CIDCount", {}},             {"CIDCount 5", {}},
      {"/CIDCountX 5 /CIDCount 6", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_setting(c.text, "CIDCount"), c.value) << c.text;
}

// ---- CJK fallback fonts ----

// An index that knows every name and a reader that reads none, noting the
// names asked; or reads the one named.
struct FakeFonts {
  vorn_fonts::SystemFontCache index;
  // Names in the order they were read, failed reads included, so tests can check the sequence of
  // attempts and not just its result.
  std::vector<std::string> asked;
  std::string readable;

  explicit FakeFonts(std::vector<std::string> known, std::string readable = "") : readable(std::move(readable)) {
    // The path is derived from the name so that the reader can check that it was given the file
    // belonging to the name.
    for (const std::string& name : known) index.fonts[name] = "/fonts/" + name + ".otf";
  }
  // The returned function keeps a pointer to this object, which must stay alive and in place while
  // the function is used.
  FontFileReader reader() {
    return [this](const std::filesystem::path& file, const std::string& name) -> std::optional<Bytes> {
      EXPECT_EQ(file, "/fonts/" + name + ".otf");
      asked.push_back(name);
      if (name != readable) return std::nullopt;
      // The font's bytes are simply its name, which lets a test tell which face was returned.
      return Bytes(name.begin(), name.end());
    };
  }
};

// Four Latin faces and 2 * 5 * 3 = 30 Noto CJK faces. As the index knows them all, the sequence
// asked for is not shortened by missing names.
std::vector<std::string> every_candidate() {
  std::vector<std::string> names{"LiberationSans", "LiberationSans-Bold", "DejaVuSans", "DejaVuSans-Bold"};
  for (const char* s : {"Sans", "Serif"})
    for (const char* r : {"sc", "tc", "kr", "hk", "jp"})
      for (const char* w : {"Regular", "Bold", "Black"})
        names.push_back(std::string("Noto") + s + "CJK" + r + "-" + w);
  return names;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The region's face in the style the name (or the serif flag) asks for,
// the nearer weight, the other style, then the Japanese faces.
TEST(CjkFallback, CandidateSequences) {
  // For SimSun-Bold in GB1 the name asks for a serif face: Serif sc, then Sans sc, then the same
  // two in jp, all Bold. In Japan1 the region's faces are the Japanese ones already, so nothing is
  // asked twice. Heavy tries Black and then Bold within a style before changing style. With
  // Identity the name alone chooses: MS-Gothic goes to the Japanese faces, the others to the Latin
  // ones. AdobeHeitiStd has the serif flag set but its name wins.
  const struct {
    const char* ordering;
    const char* name;
    std::optional<std::int64_t> flags;
    // Only the beginning of the sequence; further faces may be asked for after these.
    std::vector<std::string> asked;
    // Null where the message is not checked.
    const char* error;
  } cases[] = {
      {"Japan1", "MS-Mincho", {}, {"NotoSerifCJKjp-Regular", "NotoSansCJKjp-Regular"},
       "CJK fallback font not found on system for 'MS-Mincho'"},
      {"GB1", "SimSun-Bold", {},
       {"NotoSerifCJKsc-Bold", "NotoSansCJKsc-Bold", "NotoSerifCJKjp-Bold", "NotoSansCJKjp-Bold"}, nullptr},
      {"Korea1", "HYGothic-Medium", {},
       {"NotoSansCJKkr-Regular", "NotoSerifCJKkr-Regular", "NotoSansCJKjp-Regular", "NotoSerifCJKjp-Regular"},
       nullptr},
      {"Identity", "Arial-BoldMT", {}, {"LiberationSans-Bold", "DejaVuSans-Bold"},
       "Latin fallback font not found for 'Arial-BoldMT'"},
      {"Identity", "MS-Gothic", {}, {"NotoSansCJKjp-Regular", "NotoSerifCJKjp-Regular"}, nullptr},
      {"Identity", "Kozuka-Heavy", {}, {"LiberationSans", "DejaVuSans"}, nullptr},
      {"Japan1", "KozGoPr6N-Heavy", {},
       {"NotoSansCJKjp-Black", "NotoSansCJKjp-Bold", "NotoSerifCJKjp-Black", "NotoSerifCJKjp-Bold"}, nullptr},
      {"CNS1", "PMingLiU", {},
       {"NotoSerifCJKtc-Regular", "NotoSansCJKtc-Regular", "NotoSerifCJKjp-Regular", "NotoSansCJKjp-Regular"},
       nullptr},
      {"Japan1", "Ryumin-Light", {}, {"NotoSerifCJKjp-Regular", "NotoSansCJKjp-Regular"}, nullptr},
      {"GB1", "AdobeHeitiStd-Regular", {kSerifFlag},
       {"NotoSansCJKsc-Regular", "NotoSerifCJKsc-Regular", "NotoSansCJKjp-Regular", "NotoSerifCJKjp-Regular"},
       nullptr},
      // A name that says neither: the descriptor's serif flag decides.
      {"Korea1", "VornPlain", {kSerifFlag | 4},
       {"NotoSerifCJKkr-Regular", "NotoSansCJKkr-Regular", "NotoSerifCJKjp-Regular", "NotoSansCJKjp-Regular"},
       nullptr},
      {"Korea1", "VornPlain", {4},
       {"NotoSansCJKkr-Regular", "NotoSerifCJKkr-Regular", "NotoSansCJKjp-Regular", "NotoSerifCJKjp-Regular"},
       nullptr},
  };
  for (const auto& c : cases) {
    // A new set for each case, so the names asked start out empty. No read succeeds, which makes
    // the loader go through its whole sequence.
    FakeFonts fonts(every_candidate());
    const auto r = load_cjk_fallback_font(text(c.ordering), c.name, fonts.index, fonts.reader(), c.flags);
    // Then a few other CJK faces of the index, none of which covers the
    // collection here.
    ASSERT_GE(fonts.asked.size(), c.asked.size()) << c.ordering << " " << c.name;
    EXPECT_EQ(std::vector<std::string>(fonts.asked.begin(), fonts.asked.begin() + std::ptrdiff_t(c.asked.size())),
              c.asked)
        << c.ordering << " " << c.name;
    // Bounds the extra search: at most six more files are read, however many faces are installed.
    EXPECT_LE(fonts.asked.size(), c.asked.size() + 6) << c.ordering << " " << c.name;
    ASSERT_FALSE(r.has_value());
    if (c.error) {
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

// Without a Noto face of the collection, another installed CJK face serves
// when its character map covers the collection: the Korean collection asks
// for Hangul, which a Japanese-only face lacks.
TEST(CjkFallback, AnotherFaceThatCoversTheCollection) {
  using namespace vorn_fonts_test;
  // A font with nothing but a cmap that maps one code to glyph 1, which is enough for a choice
  // made by coverage. For 0x3042 the delta is 0xCFBF, and the sum 0x10001 wraps to 1.
  const auto face = [](unsigned code) {
    return build_sfnt({{"cmap", cmap_table({{3, 1, format4({{code, code, (1 - code) & 0xFFFF}, {0xFFFF, 0xFFFF, 1}})}})}});
  };
  // 0x3042 is a Hiragana letter and 0xD55C a Hangul syllable. DejaVuSans covers the Hangul one
  // too, so passing it over cannot be put down to its character map.
  const std::map<std::string, Bytes> faces{{"IPAGothic", face(0x3042)}, {"NanumGothic", face(0xD55C)},
                                           {"DejaVuSans", face(0xD55C)}};
  vorn_fonts::SystemFontCache index;
  std::vector<std::string> asked;
  for (const auto& [name, bytes] : faces) index.fonts[name] = "/fonts/" + name;
  const FontFileReader read = [&](const std::filesystem::path&, const std::string& name) -> std::optional<Bytes> {
    asked.push_back(name);
    return faces.at(name);
  };
  const auto korean = load_cjk_fallback_font(text("Korea1"), "HYSMyeongJo-Medium", index, read);
  ASSERT_TRUE(korean.has_value());
  EXPECT_EQ(*korean, faces.at("NanumGothic"));
  // IPAGothic is read and rejected for its lack of Hangul, then NanumGothic is accepted. No Noto
  // name appears, since names the index lacks are never passed to the reader.
  EXPECT_EQ(asked, (std::vector<std::string>{"IPAGothic", "NanumGothic"})) << "a Latin face is not tried";
  asked.clear();
  const auto japanese = load_cjk_fallback_font(text("Japan1"), "Ryumin-Light", index, read);
  ASSERT_TRUE(japanese.has_value());
  EXPECT_EQ(*japanese, faces.at("IPAGothic"));
}

TEST(CjkFallback, OrderingOfPredefinedCMapNames) {
  // Part of a name can mislead: EUC-V is Japanese, but GBK-EUC-H and KSC-EUC-H belong to the
  // Chinese and Korean collections, and HKscs-B5-H to CNS1. Identity-H and unknown names give an
  // empty ordering, which the loader refuses.
  const struct {
    const char* cmap;
    const char* ordering;
  } cases[] = {
      {"UniJIS-UCS2-H", "Japan1"}, {"90ms-RKSJ-H", "Japan1"}, {"83pv-RKSJ-H", "Japan1"}, {"H", "Japan1"},
      {"EUC-V", "Japan1"},         {"GBK-EUC-H", "GB1"},      {"UniGB-UTF16-V", "GB1"}, {"ETen-B5-H", "CNS1"},
      {"UniCNS-UCS2-H", "CNS1"},   {"HKscs-B5-H", "CNS1"},    {"KSC-EUC-H", "Korea1"},  {"UniKS-UCS2-H", "Korea1"},
      {"Adobe-Japan1-6", "Japan1"}, {"Identity-H", ""},       {"Custom", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cjk_ordering_of_cmap(c.cmap), c.ordering) << c.cmap;
}

TEST(CjkFallback, FirstFoundAndReadableWins) {
  // Names the index lacks are not read.
  FakeFonts some({"NotoSansCJKjp-Bold", "NotoSansCJKsc-Bold"}, "NotoSansCJKjp-Bold");
  // Of the four candidates the two Serif faces are not in the index and are skipped unread. The
  // Simplified Chinese Sans face is known but cannot be read, so the search goes on to the
  // Japanese one.
  const auto r = load_cjk_fallback_font(text("GB1"), "SimSun-Bold", some.index, some.reader());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, text("NotoSansCJKjp-Bold"));
  EXPECT_EQ(some.asked, (std::vector<std::string>{"NotoSansCJKsc-Bold", "NotoSansCJKjp-Bold"}));

  FakeFonts latin({"DejaVuSans"}, "DejaVuSans");
  const auto l = load_cjk_fallback_font(text("Identity"), "Helvetica", latin.index, latin.reader());
  ASSERT_TRUE(l.has_value());
  EXPECT_EQ(*l, text("DejaVuSans"));

  FakeFonts empty({});
  // Without an ordering the loader fails before asking for any font, even for a name like
  // MS-Mincho. An ordering of Identity is different: there the name is used to choose.
  const auto none = load_cjk_fallback_font({}, "MS-Mincho", empty.index, empty.reader());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "no CJK ordering for fallback");
  EXPECT_TRUE(empty.asked.empty());
}

}  // namespace
