/*
 * Exercises the CFF parser, mostly on fonts assembled in memory. A typical test fills a FontSpec,
 * lets build_cff turn it into bytes, parses those bytes and compares fields of the resulting
 * CffFont. The first tests check the predefined string, charset and encoding tables, which later
 * tests use as a source of expected glyph names. INDEX, DICT, nibble and SID helpers are called
 * directly, without a font around them. Malformed input falls into two groups: errors that end the
 * whole parse with an exact message, and damage that is absorbed by defaults or shortened results.
 */
#include "fonts/cff_parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "fonts/cff_data.h"
#include "fonts/cff_test_builder.h"

namespace {

using cff_test::Bytes;
using cff_test::FdSpec;
using cff_test::FontSpec;
using cff_test::PrivateSpec;
using cff_test::SetSpec;
using cff_test::build_cff;
using cff_test::custom_sid;
using cff_test::endchar_glyphs;
using vorn_fonts::CffFont;
namespace cp = vorn_fonts::cff_parser;
namespace cd = vorn_fonts::cff_data;

// The streamed error() is evaluated only when the expectation fails, so it is not called on a
// successful result.
CffFont parse_one(const Bytes& data) {
  auto fonts = cp::parse_cff(data);
  EXPECT_TRUE(fonts.has_value()) << fonts.error();
  if (!fonts || fonts->size() != 1) {
    // ADD_FAILURE does not stop the test, so the caller goes on with a default font. Tests that
    // index into a vector therefore assert its size first.
    ADD_FAILURE() << "expected one font";
    return {};
  }
  return std::move(fonts->front());
}

// Wraps one font in a set with no global subroutines. The strings fill the String INDEX, where the
// first one has SID 391, right after the standard strings.
CffFont parse_one(const FontSpec& f, std::vector<std::string> strings = {}) {
  return parse_one(build_cff(SetSpec{{f}, std::move(strings), {}}));
}

// The placeholder for a successful parse matches no expected message, so the caller's comparison
// fails with readable text.
std::string parse_error(const Bytes& data) {
  auto fonts = cp::parse_cff(data);
  EXPECT_FALSE(fonts.has_value());
  return fonts ? std::string("(no error)") : fonts.error();
}

// Each value becomes two bytes, high byte first: 500 (0x01F4) gives 0x01, 0xF4.
Bytes be16(std::initializer_list<unsigned> values) {
  Bytes out;
  for (unsigned v : values) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// ---- the predefined data ----

TEST(CffData, StandardStrings) {
  const std::pair<int, const char*> spots[] = {
      {0, ".notdef"},       {1, "space"},         {34, "A"},          {59, "Z"},
      {66, "a"},            {95, "asciitilde"},   {96, "exclamdown"}, {149, "germandbls"},
      {150, "onesuperior"}, {170, "copyright"},   {228, "zcaron"},    {229, "exclamsmall"},
      {274, "Asmall"},      {299, "Zsmall"},      {346, "commainferior"}, {378, "Ydieresissmall"},
      {379, "001.000"},     {382, "001.003"},     {383, "Black"},     {390, "Semibold"},
  };
  for (const auto& [sid, name] : spots) EXPECT_EQ(cd::standard_string(static_cast<std::uint16_t>(sid)), name) << sid;
  // SID 391 is one past the standard strings, and the lookup answers with an empty name.
  EXPECT_EQ(cd::standard_string(391), "");
  // The spot checks above could miss a name entered twice; 391 distinct names for 391 SIDs rule
  // that out.
  std::set<std::string_view> distinct;
  for (std::uint16_t s = 0; s < cd::kStandardStringCount; ++s) {
    EXPECT_FALSE(cd::standard_string(s).empty()) << s;
    distinct.insert(cd::standard_string(s));
  }
  EXPECT_EQ(distinct.size(), 391u);
}

TEST(CffData, PredefinedCharsetsAndEncodings) {
  // The charset tables leave out .notdef, so entry 0 belongs to glyph 1 and entry 164 to glyph
  // 165.
  const auto expert = cd::expert_charset();
  const auto subset = cd::expert_subset_charset();
  ASSERT_EQ(expert.size(), 165u);
  ASSERT_EQ(subset.size(), 86u);
  EXPECT_EQ(cd::standard_string(expert[0]), "space");
  EXPECT_EQ(cd::standard_string(expert[1]), "exclamsmall");
  EXPECT_EQ(cd::standard_string(expert[164]), "Ydieresissmall");
  EXPECT_EQ(cd::standard_string(subset[85]), "commainferior");
  const std::set<std::uint16_t> expert_sids(expert.begin(), expert.end());
  EXPECT_EQ(expert_sids.size(), 165u);
  for (std::uint16_t s : subset) EXPECT_TRUE(expert_sids.count(s)) << s;  // a subset, as the name says

  const auto standard = cd::standard_encoding();
  ASSERT_EQ(standard.size(), 149u);
  std::set<std::uint16_t> standard_sids;
  std::set<int> codes;
  for (const auto& cs : standard) {
    standard_sids.insert(cs.sid);
    codes.insert(cs.code);
  }
  EXPECT_EQ(codes.size(), 149u);
  // A set iterates in ascending order, so its first and last elements are the minimum and maximum.
  // With 149 distinct values between 1 and 149, there is no gap.
  EXPECT_EQ(*standard_sids.begin(), 1);
  EXPECT_EQ(*standard_sids.rbegin(), 149);
  EXPECT_EQ(standard_sids.size(), 149u);  // SIDs 1 to 149, each once
  // Linear search by code. An empty name means the encoding has no entry for that code, as with
  // 176 in the Standard encoding.
  auto sid_at = [](std::span<const vorn_fonts::CffCodeSid> enc, int code) -> std::string_view {
    for (const auto& cs : enc)
      if (cs.code == code) return cd::standard_string(cs.sid);
    return "";
  };
  EXPECT_EQ(sid_at(standard, 65), "A");
  EXPECT_EQ(sid_at(standard, 39), "quoteright");
  EXPECT_EQ(sid_at(standard, 177), "endash");
  EXPECT_EQ(sid_at(standard, 225), "AE");
  EXPECT_EQ(sid_at(standard, 251), "germandbls");
  EXPECT_EQ(sid_at(standard, 176), "");

  const auto exp_enc = cd::expert_encoding();
  ASSERT_EQ(exp_enc.size(), 165u);
  std::set<std::uint16_t> enc_sids;
  for (const auto& cs : exp_enc) enc_sids.insert(cs.sid);
  EXPECT_EQ(enc_sids, expert_sids);  // every Expert glyph has one code
  EXPECT_EQ(sid_at(exp_enc, 97), "Asmall");
  EXPECT_EQ(sid_at(exp_enc, 188), "onequarter");
  EXPECT_EQ(sid_at(exp_enc, 255), "Ydieresissmall");
}

// ---- INDEX, DICT and strings ----

TEST(CffParser, IndexEntriesAndNextOffset) {
  // The empty middle entry makes two neighbouring offsets equal: the offset array is 1, 3, 3, 6.
  const std::vector<Bytes> entries = {{'a', 'b'}, {}, {'c', 'd', 'e'}};
  for (int off_size : {1, 2, 3, 4}) {
    SCOPED_TRACE(off_size);
    // Three bytes in front make the INDEX start at a nonzero position, and one byte behind it
    // shows that next_offset stops at the end of the INDEX, not at the end of the data.
    const Bytes data = cat({{9, 9, 9}, cff_test::make_index(entries, off_size), {7}});
    const auto idx = cp::parse_index(data, 3);
    ASSERT_TRUE(idx.has_value()) << idx.error();
    EXPECT_EQ(idx->entries, entries);
    EXPECT_EQ(idx->next_offset, data.size() - 1);
  }
  // An empty INDEX is its two-byte count and nothing else, so one that starts at 1 ends at 3.
  const Bytes empty = {5, 0, 0};
  const auto idx = cp::parse_index(empty, 1);
  ASSERT_TRUE(idx.has_value());
  EXPECT_TRUE(idx->entries.empty());
  EXPECT_EQ(idx->next_offset, 3u);
  // From position 2 only one byte of the count is left, and position 50 is past the data
  // altogether; both give the same error.
  EXPECT_EQ(cp::parse_index(empty, 2).error(), "INDEX: truncated count");
  EXPECT_EQ(cp::parse_index(empty, 50).error(), "INDEX: truncated count");
}

TEST(CffParser, DictOperandsAndOperators) {
  using E = cp::DictEntry;
  // An expected entry lists the operands, whether the operator was escaped with byte 12, the
  // operator byte, and the byte after the escape, which is 0 when there is none.
  struct Case {
    Bytes bytes;
    std::vector<E> entries;
  };
  // Exponents beyond the range of a double do not fail: nibbles 1 B 9 9 9 F spell 1E999 and give
  // infinity, while 1 C 9 9 9 F spell 1E-999 and give 0. Text that is no number, such as two
  // points or an exponent without digits, also gives 0.
  const double inf = std::numeric_limits<double>::infinity();
  // One-byte integers are the byte minus 139, so 32 is -107. Two-byte ones start at 108: 250, 255
  // is (250 - 247) * 256 + 255 + 108 = 1131, and 254, 255 is its negative. Bytes 22 to 27, 31 and
  // 255 are skipped without disturbing the operands around them. The real 0xE2 0xA2 0x5F reads as
  // minus, 2, point, 2, 5, end.
  const Case cases[] = {
      {{139, 17}, {E{{0}, false, 17, 0}}},
      {{32, 246, 247, 0, 250, 255, 251, 0, 254, 255, 5}, {E{{-107, 107, 108, 1131, -108, -1131}, false, 5, 0}}},
      {{28, 0xFF, 0x38, 29, 0x00, 0x01, 0x00, 0x00, 29, 0xFF, 0xFF, 0xFF, 0xFF, 17},
       {E{{-200, 65536, -1}, false, 17, 0}}},
      {{139, 140, 12, 7, 141, 0}, {E{{0, 1}, true, 12, 7}, E{{2}, false, 0, 0}}},
      {{22, 139, 23, 24, 25, 26, 27, 31, 255, 17}, {E{{0}, false, 17, 0}}},
      // Packed-decimal reals.
      {{30, 0xE2, 0xA2, 0x5F, 17}, {E{{-2.25}, false, 17, 0}}},
      {{30, 0x1A, 0x5C, 0x3F, 17}, {E{{1.5e-3}, false, 17, 0}}},
      {{30, 0x2B, 0x2F, 17}, {E{{200}, false, 17, 0}}},
      {{30, 0x1D, 0x2F, 17}, {E{{12}, false, 17, 0}}},
      {{30, 0xFF, 17}, {E{{0}, false, 17, 0}}},
      {{30, 0xAA, 0xFF, 17}, {E{{0}, false, 17, 0}}},
      {{30, 0x1B, 0xFF, 17}, {E{{0}, false, 17, 0}}},
      {{30, 0x1B, 0x99, 0x9F, 17}, {E{{inf}, false, 17, 0}}},
      {{30, 0xE1, 0xB9, 0x99, 0xF0, 17}, {E{{-inf}, false, 17, 0}}},
      {{30, 0x1C, 0x99, 0x9F, 17}, {E{{0}, false, 17, 0}}},
      // Cut-off tokens end the list; operands with no operator are dropped.
      {{139, 17, 28, 0x01}, {E{{0}, false, 17, 0}}},
      {{139, 17, 29, 0, 0, 0}, {E{{0}, false, 17, 0}}},
      {{139, 17, 247}, {E{{0}, false, 17, 0}}},
      {{139, 17, 139, 12}, {E{{0}, false, 17, 0}}},
      {{139, 17, 139, 140}, {E{{0}, false, 17, 0}}},
      {{30, 0x12}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(cp::parse_dict_data(c.bytes), c.entries);
  }
}

TEST(CffParser, BcdNibbles) {
  // The position in the array is the nibble value. 0xC stands for two characters, and 0xD adds
  // nothing yet does not end the number.
  const char* chars[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ".", "E", "E-", "", "-"};
  for (std::uint8_t n = 0; n < 15; ++n) {
    // Starting from a non-empty string shows that the nibble is appended and earlier text is kept.
    std::string s = "x";
    EXPECT_TRUE(cp::push_bcd_nibble(n, s));
    EXPECT_EQ(s, std::string("x") + chars[n]) << int(n);
  }
  std::string s = "x";
  // 0xF ends the number: the return value turns false and the text stays as it was.
  EXPECT_FALSE(cp::push_bcd_nibble(0xF, s));
  EXPECT_EQ(s, "x");
}

TEST(CffParser, SidStrings) {
  // In the second string 0xC3 opens a two-byte UTF-8 sequence, but 0x28 cannot continue it. Only
  // the 0xC3 is replaced by U+FFFD; the 0x28 stays as an opening parenthesis.
  const std::vector<Bytes> strings = {{'G', 'l', 'y'}, {'b', 0xC3, 0x28, 'x'}};
  EXPECT_EQ(cp::get_sid_string(0, strings), ".notdef");
  EXPECT_EQ(cp::get_sid_string(390, strings), "Semibold");
  EXPECT_EQ(cp::get_sid_string(391, strings), "Gly");
  EXPECT_EQ(cp::get_sid_string(392, strings), "b\xEF\xBF\xBD(x");
  EXPECT_EQ(cp::get_sid_string(393, strings), ".sid393");
  // Twenty strings cover SIDs 391 to 410, so 410 is the last that resolves and 411 the first that
  // falls back to a made-up name.
  const std::vector<Bytes> twenty(20, Bytes{'s'});
  EXPECT_EQ(cp::get_sid_string(500, twenty), ".sid500");
  EXPECT_EQ(cp::get_sid_string(410, twenty), "s");
  EXPECT_EQ(cp::get_sid_string(411, twenty), ".sid411");
}

// ---- error texts ----

TEST(CffParser, HeaderAndIndexErrors) {
  // The third header byte is the header size and says where the Name INDEX starts, so a value of
  // 200 puts it past the data. In the out-of-bounds cases, offsets 1 and 10 claim nine bytes where
  // one exists, and offsets 1, 3, 2 run backwards. The INDEXes are read in the order Name, Top
  // DICT, String, Global Subr, so each needs the ones before it to be valid.
  const std::pair<Bytes, const char*> cases[] = {
      {{}, "CFF data too short for header"},
      {{1, 0, 4}, "CFF data too short for header"},
      {{2, 0, 4, 4}, "Unsupported CFF major version: 2"},
      {{0, 0, 4, 4}, "Unsupported CFF major version: 0"},
      {{1, 0, 4, 4}, "INDEX: truncated count"},
      {{1, 0, 200, 4, 0, 0}, "INDEX: truncated count"},
      {{1, 0, 4, 4, 0}, "INDEX: truncated count"},
      {{1, 0, 4, 4, 0, 1}, "INDEX: truncated offSize"},
      {{1, 0, 4, 4, 0, 1, 5}, "INDEX: invalid offSize 5"},
      {{1, 0, 4, 4, 0, 1, 0}, "INDEX: invalid offSize 0"},
      {{1, 0, 4, 4, 0, 1, 1, 1}, "INDEX: truncated offset"},
      {{1, 0, 4, 4, 0, 1, 2, 0, 1, 0}, "INDEX: truncated offset"},
      {{1, 0, 4, 4, 0, 1, 1, 1, 10, 'A'}, "INDEX: data out of bounds"},
      {{1, 0, 4, 4, 0, 2, 1, 1, 3, 2, 'A', 'B'}, "INDEX: data out of bounds"},
      // A good Name INDEX and nothing after it: the Top DICT INDEX is cut.
      {{1, 0, 4, 4, 0, 1, 1, 1, 2, 'A'}, "INDEX: truncated count"},
      // Top DICT and String INDEXes present, the Global Subr INDEX cut.
      {{1, 0, 4, 4, 0, 1, 1, 1, 2, 'A', 0, 0, 0, 0, 0, 1, 7}, "INDEX: invalid offSize 7"},
  };
  for (const auto& [bytes, error] : cases) {
    SCOPED_TRACE(::testing::PrintToString(bytes));
    EXPECT_EQ(parse_error(bytes), error);
  }
}

// A Top DICT key, written before the others, whose offset lies past the data.
void key_past_data(FontSpec& f, int op) {
  // An offset of 1048576 is far beyond the small fonts this is used with. The key goes into
  // top_prefix, which build_cff writes at the front of the Top DICT.
  cff_test::dict_int(f.top_prefix, 1 << 20);
  cff_test::dict_op(f.top_prefix, op);
}

// A font that parses; each case breaks one part of it.
FontSpec complete_font() {
  FontSpec f;
  f.charstrings = endchar_glyphs(3);
  // A format 0 charset lists no SID for glyph 0, so three glyphs need two SIDs, here those of A
  // and B.
  f.charset = cat({{0}, be16({34, 35})});
  // Format 0 with two codes: 65 goes to glyph 1 and 66 to glyph 2.
  f.encoding = Bytes{0, 2, 65, 66};
  // One subroutine is enough to give the Private DICT a Subrs INDEX, whose offset
  // IndexErrorsOfParts needs.
  f.priv = PrivateSpec{0, 0, {Bytes{11}}};
  return f;
}

TEST(CffParser, PartErrors) {
  struct Case {
    const char* name;
    std::function<void(FontSpec&)> change;
    const char* error;
  };
  // The top bit of the encoding's format byte announces supplements and is masked off before the
  // format is reported, so 0x82 is named as format 2.
  const Case cases[] = {
      {"charset past the data",
       [](FontSpec& f) {
         // Dropping the charset bytes keeps build_cff from writing a second, valid charset key
         // after the bad one.
         f.charset.reset();
         key_past_data(f, 15);
       },
       "charset: offset out of bounds"},
      {"charset format", [](FontSpec& f) { f.charset = Bytes{7, 0, 34}; }, "Unknown charset format: 7"},
      {"encoding past the data",
       [](FontSpec& f) {
         f.encoding.reset();
         key_past_data(f, 16);
       },
       "encoding: offset out of bounds"},
      {"encoding format", [](FontSpec& f) { f.encoding = Bytes{5, 0}; }, "Unknown encoding format: 5"},
      {"encoding format with supplements", [](FontSpec& f) { f.encoding = Bytes{0x82, 0}; },
       "Unknown encoding format: 2"},
      {"FDSelect format 0",
       [](FontSpec& f) {
         // The ROS key makes the font CID-keyed, which is what brings the FDSelect into play.
         f.ros = std::vector<int>{391, 392, 0};
         // Format 0 needs one byte for each glyph after the format byte; here two bytes serve
         // three glyphs.
         f.fd_select = Bytes{0, 0, 0};
       },
       "FDSelect format 0: truncated data"},
      {"FDSelect format 3",
       [](FontSpec& f) {
         f.ros = std::vector<int>{391, 392, 0};
         // Only one byte of the two-byte range count is present.
         f.fd_select = Bytes{3, 0};
       },
       "FDSelect format 3: truncated"},
      {"FDSelect format", [](FontSpec& f) {
         f.ros = std::vector<int>{391, 392, 0};
         // There are enough bytes for three glyphs, so it is the format number and not the length
         // that is rejected.
         f.fd_select = Bytes{2, 0, 0, 0};
       },
       "Unknown FDSelect format: 2"},
  };
  // Proves that the unchanged font parses, so each error below must come from the change its case
  // makes.
  ASSERT_EQ(parse_one(complete_font()).charstrings.size(), 3u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FontSpec f = complete_font();
    c.change(f);
    // The two strings give names to SIDs 391 and 392, which the CID-keyed cases use in their ROS.
    EXPECT_EQ(parse_error(build_cff(SetSpec{{f}, {"Adobe", "Identity"}, {}})), c.error);
  }
  // With fewer than two glyphs a custom charset is not read at all.
  FontSpec one = complete_font();
  one.charstrings = endchar_glyphs(1);
  one.charset.reset();
  key_past_data(one, 15);
  EXPECT_EQ(parse_one(one).glyph_names, std::vector<std::string>{".notdef"});
}

// INDEX errors of the parts a Top DICT points to end the whole parse, also
// when another font of the set is fine.
TEST(CffParser, IndexErrorsOfParts) {
  FontSpec cid = complete_font();
  cid.encoding.reset();
  cid.ros = std::vector<int>{391, 392, 0};
  cid.fd_array = {FdSpec{std::nullopt, PrivateSpec{0, 0, {Bytes{11}}}}};
  const SetSpec set{{FontSpec{}, cid}, {"Adobe", "Identity"}, {}};
  std::vector<cff_test::FontLayout> layout;
  // The layout reports where each part landed, which lets the loop below damage one INDEX without
  // searching the bytes for it.
  const Bytes good = build_cff(set, &layout);
  ASSERT_TRUE(cp::parse_cff(good).has_value());
  const std::size_t at[] = {layout[1].charstrings, layout[1].priv_subrs, layout[1].fd_array};
  for (std::size_t pos : at) {
    // Zero would mean the font lacks this part, and the patch would then hit the file header
    // instead of an INDEX.
    ASSERT_NE(pos, 0u);
    Bytes bad = good;
    // The offset size follows the two-byte count, so it is the third byte of the INDEX. Valid
    // sizes are 1 to 4.
    bad[pos + 2] = 9;  // offSize
    EXPECT_EQ(parse_error(bad), "INDEX: invalid offSize 9");
  }
  // The Private DICT of the font dictionary has its own Subrs INDEX.
  const CffFont font = cp::parse_cff(good)->at(1);
  ASSERT_EQ(font.fd_array.size(), 1u);
  EXPECT_EQ(font.fd_array[0].local_subrs, std::vector<Bytes>{Bytes{11}});
}

// Fonts of a set may share one large part; the copies they ask for are
// limited by the size of the input.
TEST(CffParser, CopiesOfSharedPartsAreLimited) {
  SetSpec set;
  // Each parsed font carries its own copy of the global subroutines. Two hundred fonts would ask
  // for 120,000,000 bytes from a file of little more than 600,000; three fonts ask for 1,800,000
  // and stay within the limit.
  set.global_subrs = {Bytes(600'000, 11)};
  set.fonts.assign(200, FontSpec{});
  EXPECT_EQ(parse_error(build_cff(set)), cp::kErrSetTooLarge);
  set.fonts.resize(3);
  const auto fonts = cp::parse_cff(build_cff(set));
  ASSERT_TRUE(fonts.has_value());
  ASSERT_EQ(fonts->size(), 3u);
  EXPECT_EQ(fonts->at(2).global_subrs, set.global_subrs);
}

// ---- Top DICT keys ----

TEST(CffParser, TopDictDefaultsAndFirstEntryRule) {
  // A font without CharStrings still parses and still gets the name .notdef for glyph 0.
  const CffFont plain = parse_one(FontSpec{});
  EXPECT_EQ(plain.name, "Test");
  EXPECT_EQ(plain.font_matrix, (std::array<double, 6>{0.001, 0, 0, 0.001, 0, 0}));
  EXPECT_EQ(plain.font_bbox, (std::array<double, 4>{0, 0, 0, 0}));
  EXPECT_TRUE(plain.charstrings.empty());
  EXPECT_EQ(plain.glyph_names, std::vector<std::string>{".notdef"});
  EXPECT_FALSE(plain.is_cid);
  EXPECT_FALSE(plain.ros.has_value());

  // Writes the keys in the order given, with every operand as a real. Operators from 1200 up stand
  // for the two-byte form, so 1207 is 12 followed by 7, the FontMatrix.
  auto with_prefix = [](std::initializer_list<std::pair<std::vector<double>, int>> keys) {
    FontSpec f;
    for (const auto& [operands, op] : keys) {
      for (double v : operands) cff_test::dict_real(f.top_prefix, cff_test::number_text(v));
      cff_test::dict_op(f.top_prefix, op);
    }
    return parse_one(f);
  };
  // A FontMatrix needs six operands; with five the default stays.
  EXPECT_EQ(with_prefix({{{0.002, 0, 0, 0.002, 0}, 1207}}).font_matrix,
            (std::array<double, 6>{0.001, 0, 0, 0.001, 0, 0}));
  // When a key appears twice the first one counts.
  EXPECT_EQ(with_prefix({{{0.002, 0, 0.5, 0.002, 1, 2}, 1207}, {{0.5, 0, 0, 0.5, 0, 0}, 1207}}).font_matrix,
            (std::array<double, 6>{0.002, 0, 0.5, 0.002, 1, 2}));
  // The first key counts even when it is unusable: its five operands lead to the default, and the
  // complete second matrix is not a fallback.
  EXPECT_EQ(with_prefix({{{1, 0, 0, 1, 0}, 1207}, {{0.5, 0, 0, 0.5, 0, 0}, 1207}}).font_matrix,
            (std::array<double, 6>{0.001, 0, 0, 0.001, 0, 0}));
  EXPECT_EQ(with_prefix({{{-10, -20, 900, 1000}, 5}}).font_bbox, (std::array<double, 4>{-10, -20, 900, 1000}));
  EXPECT_EQ(with_prefix({{{-10, -20, 900}, 5}}).font_bbox, (std::array<double, 4>{0, 0, 0, 0}));
}

TEST(CffParser, PrivateDict) {
  FontSpec f;
  f.charstrings = endchar_glyphs(2);
  // 250.5 is stored as a real and -12 as an integer, so both operand forms pass through the
  // Private DICT.
  f.priv = PrivateSpec{250.5, -12, {Bytes{1, 2}, Bytes{3}}};
  const CffFont font = parse_one(f);
  EXPECT_EQ(font.default_width_x, 250.5);
  EXPECT_EQ(font.nominal_width_x, -12);
  EXPECT_EQ(font.local_subrs, (std::vector<Bytes>{{1, 2}, {3}}));

  // Sizes and offsets that do not fit mean no Private DICT, quietly.
  for (const char* size_and_offset : {"1E300 10", "10 1E300", "0 10", "10 0", "-5 10", "100000 10"}) {
    SCOPED_TRACE(size_and_offset);
    FontSpec g;
    // The text holds the size and the offset, split at the space. They are written as reals
    // because 1E300 fits no integer operand.
    const std::string text(size_and_offset);
    cff_test::dict_real(g.top_prefix, text.substr(0, text.find(' ')));
    cff_test::dict_real(g.top_prefix, text.substr(text.find(' ') + 1));
    cff_test::dict_op(g.top_prefix, 18);
    g.priv = PrivateSpec{99, 98, {}};  // a second Private key: not looked at
    const CffFont h = parse_one(g);
    // Widths of 99 or 98 here would mean that the second Private key had been used in place of the
    // broken first one.
    EXPECT_EQ(h.default_width_x, 0);
    EXPECT_EQ(h.nominal_width_x, 0);
  }
}

// ---- charsets ----

TEST(CffParser, PredefinedCharsets) {
  FontSpec iso;
  // Without a charset key the ISOAdobe charset applies, where the SID equals the glyph index up to
  // 228. Glyphs beyond it get a name made from their index.
  iso.charstrings = endchar_glyphs(300);
  const CffFont a = parse_one(iso);
  ASSERT_EQ(a.glyph_names.size(), 300u);
  EXPECT_EQ(a.glyph_names[0], ".notdef");
  EXPECT_EQ(a.glyph_names[1], "space");
  EXPECT_EQ(a.glyph_names[228], "zcaron");
  EXPECT_EQ(a.glyph_names[229], ".gid229");
  EXPECT_EQ(a.glyph_names[299], ".gid299");
  for (std::size_t g = 1; g <= 228; ++g) EXPECT_EQ(a.glyph_names[g], cd::standard_string(static_cast<std::uint16_t>(g)));

  struct Case {
    int value;
    std::size_t glyphs;
    std::vector<std::pair<std::size_t, std::string>> names;
  };
  // The Expert charset ends at glyph 165 and the Expert Subset at 86, so each font has a few
  // glyphs more to show the fallback names. The value -1 is neither a predefined charset nor a
  // usable offset, and every glyph but the first gets a fallback name.
  const Case cases[] = {
      {0, 3, {{1, "space"}, {2, "exclam"}}},
      {1, 170, {{1, "space"}, {2, "exclamsmall"}, {165, "Ydieresissmall"}, {166, ".gid166"}, {169, ".gid169"}}},
      {2, 88, {{1, "space"}, {2, "dollaroldstyle"}, {86, "commainferior"}, {87, ".gid87"}}},
      {-1, 4, {{1, ".gid1"}, {3, ".gid3"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    FontSpec f;
    f.charstrings = endchar_glyphs(c.glyphs);
    // Written as the plain operand of the charset key, with no charset bytes in the file.
    f.charset_value = c.value;
    const CffFont font = parse_one(f);
    ASSERT_EQ(font.glyph_names.size(), c.glyphs);
    EXPECT_EQ(font.glyph_names[0], ".notdef");
    for (const auto& [g, name] : c.names) EXPECT_EQ(font.glyph_names[g], name) << g;
  }
}

TEST(CffParser, CustomCharsets) {
  // The name list may be shorter than the glyph count: a charset that ends early adds no fallback
  // names.
  struct Case {
    const char* name;
    Bytes charset;
    std::size_t glyphs;
    std::vector<std::string> names;
  };
  // Format 1 and 2 ranges hold a first SID and the number of SIDs that follow it, so 34 with 2
  // gives 34, 35, 36, or A, B, C. A range of 65535 with 1 more would reach 65536 and is dropped as
  // a whole, without using up a glyph: the next range names glyph 1. A range ending exactly at
  // 65535 is kept.
  const Case cases[] = {
      {"format 0", cat({{0}, be16({34, custom_sid(0), 500})}), 4, {".notdef", "A", "mine", ".sid500"}},
      {"format 0 ends early", cat({{0}, be16({34}), {0}}), 4, {".notdef", "A"}},
      {"format 0 longer than the glyphs", cat({{0}, be16({34, 35, 36})}), 2, {".notdef", "A"}},
      {"format 1", cat({{1}, be16({34}), {2}, be16({66}), {0}}), 5, {".notdef", "A", "B", "C", "a"}},
      {"format 1 range past SID 65535 skipped", cat({{1}, be16({65535}), {1}, be16({66}), {0}}), 2,
       {".notdef", "a"}},
      {"format 1 stops at the glyph count", cat({{1}, be16({34}), {200}}), 3, {".notdef", "A", "B"}},
      {"format 1 partial record", cat({{1}, be16({34}), {0}, be16({66})}), 4, {".notdef", "A"}},
      {"format 2", cat({{2}, be16({1, 300})}), 5, {".notdef", "space", "exclam", "quotedbl", "numbersign"}},
      {"format 2 at SID 65535", cat({{2}, be16({65534, 1, 65535, 0})}), 4, {".notdef", ".sid65534", ".sid65535", ".sid65535"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FontSpec f;
    f.charstrings = endchar_glyphs(c.glyphs);
    f.charset = c.charset;
    // The single string has SID 391, so SID 500 in the first case has no text and is named from
    // its number.
    EXPECT_EQ(parse_one(f, {"mine"}).glyph_names, c.names);
  }
}

// ---- encodings ----

TEST(CffParser, PredefinedEncodings) {
  FontSpec f;
  f.charstrings = endchar_glyphs(4);
  f.charset = cat({{0}, be16({34, 66, 229})});  // A, a, exclamsmall
  // No encoding key means the Standard encoding, matched to glyphs by name. It has no exclamsmall,
  // and its code 33 names a glyph this font lacks, so glyph 3 stays unreachable.
  const CffFont standard = parse_one(f);
  EXPECT_EQ(standard.encoding[65], 1);
  EXPECT_EQ(standard.encoding[97], 2);
  EXPECT_EQ(standard.encoding[33], 0);
  // Counting the mapped codes shows that nothing besides 65 and 97 was filled in.
  int mapped = 0;
  for (std::uint16_t g : standard.encoding) mapped += g != 0;
  EXPECT_EQ(mapped, 2);

  // The value 1 selects the Expert encoding, where code 33 is exclamsmall and so reaches glyph 3.
  f.encoding_value = 1;
  const CffFont expert = parse_one(f);
  EXPECT_EQ(expert.encoding[33], 3);
  EXPECT_EQ(expert.encoding[65], 0);  // 65 is asuperior in the Expert encoding

  // A negative value is neither a predefined encoding nor an offset, and it leaves all codes at
  // glyph 0 without an error.
  f.encoding_value = -4;
  const CffFont none = parse_one(f);
  for (std::uint16_t g : none.encoding) EXPECT_EQ(g, 0);
}

TEST(CffParser, CustomEncodings) {
  struct Case {
    const char* name;
    Bytes encoding;
    std::vector<std::pair<int, int>> code_to_glyph;  // all other codes map to 0
  };
  // Glyph indices are handed out from 1 in the order the codes appear. A format 1 range is a first
  // code and the number of codes after it: 65 with 1 gives glyphs 1 and 2, then 97 with 0 gives
  // glyph 3. A table that is cut off keeps what its complete entries have set.
  const Case cases[] = {
      {"format 0", {0, 3, 70, 71, 65}, {{70, 1}, {71, 2}, {65, 3}}},
      {"format 0 cut off", {0, 5, 70, 71}, {{70, 1}, {71, 2}}},
      {"format 1", {1, 2, 65, 1, 97, 0}, {{65, 1}, {66, 2}, {97, 3}}},
      // Codes past 255 use up glyph indices: code 20 gets glyph 11.
      {"format 1 past 255", {1, 2, 250, 9, 20, 0}, {{250, 1}, {251, 2}, {252, 3}, {253, 4}, {254, 5}, {255, 6}, {20, 11}}},
      {"format 1 cut off", {1, 2, 65, 1, 97}, {{65, 1}, {66, 2}}},
      // Supplements: code 80 to the glyph named B (SID 35), code 81 to a
      // name no glyph has, code 65 again to the glyph named A.
      {"supplements", cat({{0x80, 1, 70, 3, 80}, be16({35}), {81}, be16({300}), {65}, be16({34})}),
       {{70, 1}, {80, 4}, {65, 3}}},
      {"supplements cut off", cat({{0x80, 1, 70, 2, 80}, be16({35}), {81}, {0}}), {{70, 1}, {80, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FontSpec f;
    f.charstrings = endchar_glyphs(5);
    f.charset = cat({{0}, be16({1, 2, 34, 35})});  // space, exclam, A, B
    f.encoding = c.encoding;
    const CffFont font = parse_one(f);
    // Starts at zero for all 256 codes, so the comparison also catches codes that were mapped by
    // mistake.
    std::array<std::uint16_t, 256> want{};
    for (const auto& [code, glyph] : c.code_to_glyph) want[code] = static_cast<std::uint16_t>(glyph);
    EXPECT_EQ(font.encoding, want);
  }
}

TEST(CffParser, EncodingNameTwiceHigherGlyphWins) {
  FontSpec f;
  f.charstrings = endchar_glyphs(4);
  // Glyphs 1 and 3 are both named A, and code 65 can lead to only one of them.
  f.charset = cat({{0}, be16({34, 35, 34})});
  const CffFont font = parse_one(f);
  EXPECT_EQ(font.encoding[65], 3);
  EXPECT_EQ(font.encoding[66], 2);
}

// ---- CID-keyed fonts ----

FontSpec cid_font(std::size_t glyphs, Bytes charset, Bytes fd_select, std::size_t fds = 3) {
  FontSpec f;
  f.name = "CIDTest";
  // Registry and Ordering are the first two custom strings, so callers have to pass two strings
  // along with this font; 6 is the Supplement.
  f.ros = std::vector<int>{custom_sid(0), custom_sid(1), 6};
  f.charstrings = endchar_glyphs(glyphs);
  f.charset = std::move(charset);
  f.fd_select = std::move(fd_select);
  for (std::size_t i = 0; i < fds; ++i)
    f.fd_array.push_back(FdSpec{std::nullopt, PrivateSpec{100.0 + i, 10.0 * i, {Bytes{static_cast<std::uint8_t>(i)}}}});
  return f;
}

TEST(CffParser, CidKeyedFont) {
  // Glyphs 1 to 3 get the CIDs 7, 3 and 900. The FDSelect is format 0, with dictionaries 0, 2, 1,
  // 2 for glyphs 0 to 3.
  FontSpec f = cid_font(4, cat({{0}, be16({7, 3, 900})}), Bytes{0, 0, 2, 1, 2});
  f.fd_array[1].font_matrix = std::vector<double>{0.5, 0, 0, 0.5, 0, 0};
  // With five operands the matrix counts as absent. Unlike the Top DICT, a font dictionary has no
  // default matrix put in its place.
  f.fd_array[2].font_matrix = std::vector<double>{0.5, 0, 0, 0.5, 0};
  f.encoding = Bytes{0, 1, 65};  // not read for a CID-keyed font
  const CffFont font = parse_one(f, {"Adobe", "Japan1"});
  EXPECT_TRUE(font.is_cid);
  ASSERT_TRUE(font.ros.has_value());
  EXPECT_EQ(*font.ros, (vorn_fonts::CffRos{"Adobe", "Japan1", 6}));
  for (std::uint16_t g : font.encoding) EXPECT_EQ(g, 0);
  ASSERT_EQ(font.fd_array.size(), 3u);
  EXPECT_FALSE(font.fd_array[0].font_matrix.has_value());
  EXPECT_EQ(font.fd_array[1].font_matrix, (std::array<double, 6>{0.5, 0, 0, 0.5, 0, 0}));
  EXPECT_FALSE(font.fd_array[2].font_matrix.has_value());
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(font.fd_array[i].default_width_x, 100.0 + i);
    EXPECT_EQ(font.fd_array[i].nominal_width_x, 10.0 * i);
    EXPECT_EQ(font.fd_array[i].local_subrs, std::vector<Bytes>{Bytes{static_cast<std::uint8_t>(i)}});
  }
  EXPECT_EQ(font.fd_select, (std::vector<std::uint8_t>{0, 2, 1, 2}));
  // The map reaches up to the highest CID, hence 901 entries, and 0xFFFF marks a CID without a
  // glyph. Glyph index 0 cannot serve as that mark because CID 0 maps to it.
  std::vector<std::uint16_t> want(901, 0xFFFF);
  want[0] = 0;
  want[7] = 1;
  want[3] = 2;
  want[900] = 3;
  EXPECT_EQ(font.cid_to_gid, want);
}

TEST(CffParser, CidRosVariants) {
  FontSpec bare = cid_font(1, cat({{0}}), Bytes{0, 0});
  bare.ros = std::vector<int>{custom_sid(0), custom_sid(1)};  // too few operands: no ROS, still CID-keyed
  const CffFont b = parse_one(bare, {"Adobe", "Identity"});
  EXPECT_TRUE(b.is_cid);
  EXPECT_FALSE(b.ros.has_value());
  EXPECT_EQ(b.cid_to_gid, std::vector<std::uint16_t>{0});

  // With a predefined charset no CID map is built.
  FontSpec predefined = cid_font(3, {}, Bytes{0, 0, 0, 0});
  // cid_font always stores a charset, even an empty one. Only the reset leaves out the key, so
  // that the default charset applies.
  predefined.charset.reset();
  const CffFont p = parse_one(predefined, {"Adobe", "Identity"});
  EXPECT_TRUE(p.cid_to_gid.empty());
  EXPECT_EQ(p.glyph_names, (std::vector<std::string>{".notdef", "space", "exclam"}));
}

// The CID map comes from the charset alone: it is the same whatever form
// the FDSelect takes, and CID -> glyph -> font dictionary agrees for both.
TEST(CffParser, CidToGidWithEveryFdSelectFormat) {
  // Glyphs 1..6 have CIDs 500, 20, 21, 22, 20, 9000 (glyph 5 repeats CID 20).
  const Bytes charset = cat({{2}, be16({500, 0, 20, 2, 20, 0, 9000, 0})});
  const Bytes format0 = {0, 0, 1, 1, 2, 2, 1, 1};
  // A range holds its first glyph and a dictionary index, and ends where the next one begins.
  // Glyph 0 gets 0, glyphs 1 and 2 get 1, 3 and 4 get 2, 5 and 6 get 1; the closing 7 ends the
  // last range.
  const Bytes format3 = cat({{3}, be16({4, 0}), {0}, be16({1}), {1}, be16({3}), {2}, be16({5}), {1}, be16({7})});
  // The same again, through a first range that the later ones overwrite.
  const Bytes format3_overlapping =
      cat({{3}, be16({5, 0}), {0}, be16({6}), {2}, be16({1}), {1}, be16({3}), {2}, be16({5}), {1}, be16({7})});
  std::vector<std::uint16_t> want_map(9001, 0xFFFF);
  want_map[0] = 0;
  want_map[500] = 1;
  want_map[20] = 5;  // the later glyph wins
  want_map[21] = 3;
  want_map[22] = 4;
  want_map[9000] = 6;
  const std::pair<int, int> cid_fd[] = {{0, 0}, {500, 1}, {20, 1}, {21, 2}, {22, 2}, {9000, 1}};
  // In the overlapping form the first range gives dictionary 0 to glyphs 0 to 5. The ranges
  // starting at 1, 3 and 5 then rewrite glyphs 1 to 6, so the result is the same as for the other
  // two.
  for (const Bytes* sel : {&format0, &format3, &format3_overlapping}) {
    SCOPED_TRACE((*sel)[0] == 0 ? "format 0" : sel == &format3 ? "format 3" : "format 3, overlapping");
    const CffFont font = parse_one(cid_font(7, charset, *sel), {"Adobe", "Identity"});
    EXPECT_EQ(font.cid_to_gid, want_map);
    ASSERT_EQ(font.fd_select.size(), 7u);
    EXPECT_EQ(font.fd_select, (std::vector<std::uint8_t>{0, 1, 1, 2, 2, 1, 1}));
    // Follows the full chain: CID 21 leads to glyph 3, and glyph 3 to dictionary 2.
    for (const auto& [cid, fd] : cid_fd) EXPECT_EQ(font.fd_select[font.cid_to_gid[cid]], fd) << cid;
  }
}

TEST(CffParser, FdSelectFormat3Ranges) {
  struct Case {
    const char* name;
    Bytes sel;
    std::size_t glyphs;
    std::vector<std::uint8_t> fds;
  };
  // Expands pairs of run length and dictionary index, so {10, 1}, {5, 0} is ten ones and then five
  // zeros.
  auto repeat = [](std::initializer_list<std::pair<int, std::uint8_t>> runs) {
    std::vector<std::uint8_t> v;
    for (const auto& [n, fd] : runs) v.insert(v.end(), static_cast<std::size_t>(n), fd);
    return v;
  };
  // Glyphs that no range covers get dictionary 0. Without a sentinel the last range runs to the
  // final glyph, and a sentinel past the glyphs is clipped. A record without its dictionary byte
  // sets nothing, but its first glyph still ends the range before it. In the overlapping case the
  // range from 10 to 5 is empty, and the one from 5 to 8 then overwrites glyphs 5 to 7.
  const Case cases[] = {
      {"sentinel short of the glyphs", cat({{3}, be16({2, 0}), {1}, be16({10}), {2}, be16({20})}), 25,
       repeat({{10, 1}, {10, 2}, {5, 0}})},
      {"sentinel missing", cat({{3}, be16({2, 0}), {1}, be16({10}), {2}}), 25, repeat({{10, 1}, {15, 2}})},
      {"sentinel past the glyphs", cat({{3}, be16({1, 2}), {1}, be16({900})}), 6, repeat({{2, 0}, {4, 1}})},
      {"last record cut", cat({{3}, be16({2, 0}), {1}, be16({3})}), 6, repeat({{3, 1}, {3, 0}})},
      {"count larger than the records", cat({{3}, be16({40, 0}), {1}, be16({4})}), 6, repeat({{4, 1}, {2, 0}})},
      // Later ranges win where a malformed table overlaps.
      {"overlapping", cat({{3}, be16({3, 0}), {1}, be16({10}), {2}, be16({5}), {3}, be16({8})}), 12,
       repeat({{5, 1}, {3, 3}, {2, 1}, {2, 0}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CffFont font = parse_one(cid_font(c.glyphs, cat({{0}}), c.sel), {"Adobe", "Identity"});
    EXPECT_EQ(font.fd_select, c.fds);
  }
}

// A font dictionary index past the FDArray is kept as read; an FDSelect or
// FDArray outside the data is absent.
TEST(CffParser, FdPartsOutsideTheData) {
  FontSpec f = cid_font(3, cat({{0}}), Bytes{0, 7, 0, 0}, 1);
  EXPECT_EQ(parse_one(f, {"A", "B"}).fd_select, (std::vector<std::uint8_t>{7, 0, 0}));
  // Removing both parts stops build_cff from writing its own keys, so the two out-of-range offsets
  // below are the only ones.
  f.fd_select.reset();
  f.fd_array.clear();
  // 1236 is the FDArray key and 1237 the FDSelect key. Offsets past the data are no error here,
  // unlike those of a charset or an encoding.
  for (int op : {1236, 1237}) {
    cff_test::dict_int(f.top_prefix, 1 << 24);
    cff_test::dict_op(f.top_prefix, op);
  }
  const CffFont font = parse_one(f, {"A", "B"});
  EXPECT_TRUE(font.fd_array.empty());
  EXPECT_TRUE(font.fd_select.empty());
}

}  // namespace
