// The pieces of font embedding that need no interpreter: number text, the
// two ciphers, the charstring width rule, the used-subroutine scan and the
// CFF set cutter's handling of data it cannot read, and which fonts' text
// is always written visibly.
#include "pdf_writer/font_embedder.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fonts/type1_charstring.h"
#include "fonts/type1_font.h"
#include "fonts/type1_test_util.h"
#include "graphics/captured_font.h"
#include "pdf_writer/font_refs.h"
#include "pdf_writer/font_tracker.h"

namespace {

using vorn_pdf_writer::font_embedder::ByteVec;
namespace fe = vorn_pdf_writer::font_embedder;

TEST(FontEmbedder, FormatFloat) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<double, std::string>> cases = {
      {16.0, "16"}, {0.0, "0"}, {-3.0, "-3"}, {0.039625, "0.039625"}, {0.001, "0.001"},
      {0.5, "0.5"}, {1e-7, "0"}, {-1e-7, "-0"}, {1e9, "1000000000"},
      // A font program has no text for these: 0, as every number writer.
      {std::numeric_limits<double>::quiet_NaN(), "0"}, {-std::numeric_limits<double>::quiet_NaN(), "0"},
      {kInf, "0"}, {-kInf, "0"}};
  for (const auto& [v, text] : cases) EXPECT_EQ(fe::format_float(v), text) << v;
  // The largest values are clamped as in every other number the file has.
  EXPECT_EQ(fe::format_float(1e300), "2147483647");
  EXPECT_EQ(fe::format_float(-1e300), "-2147483647");
}

TEST(FontEmbedder, CharstringCipherRoundTripsAndDropsLeadBytes) {
  const ByteVec plain = {0x8B, 0xF8, 0xEC, 0x0D, 0x0E};
  const ByteVec enc = fe::charstring_encrypt(plain, 4);
  EXPECT_EQ(enc.size(), plain.size() + 4);
  EXPECT_EQ(fe::decrypt_charstring(enc, 4), plain);
  // Too short for its lead bytes: empty.
  EXPECT_TRUE(fe::decrypt_charstring(ByteVec{1, 2, 3}, 4).empty());
  // Negative lenIV: plain both ways, no lead bytes.
  EXPECT_EQ(fe::charstring_encrypt(plain, -1), plain);
  EXPECT_EQ(fe::decrypt_charstring(plain, -1), plain);
  const ByteVec ee = fe::eexec_encrypt(ByteVec{'a'});
  EXPECT_EQ(ee.size(), 5u);
}

TEST(FontEmbedder, CharstringWidths) {
  const std::vector<ByteVec> subrs = {{0xF8, 0xEC, 0x0D}};  // 600 hsbw, in a subroutine
  const std::vector<std::pair<ByteVec, std::optional<double>>> cases = {
      {{0x8B, 0xF8, 0xEC, 0x0D, 0x0E}, 600},           // hsbw
      {{0x8B, 0x8B, 0xF7, 0x8C, 0x8B, 0x0C, 0x07}, 248},  // sbw
      {{0x8B, 0x8B, 0x0A}, 600},                       // through callsubr
      {{0x8B, 0x0E}, std::nullopt},                    // endchar first
      {{0x0D}, std::nullopt},                          // hsbw on an empty stack
      {{0xF7}, std::nullopt},                          // number cut short
  };
  for (const auto& [cs, w] : cases) EXPECT_EQ(fe::extract_charstring_width(cs, subrs), w);
}

namespace subr_closure {

namespace t1 = type1_test;
using t1::Cs;

Cs call(int subr) { return Cs().n(subr).op(t1::kCallsubr); }
// Hint replacement as the glyph writes it: the index of the Subr of new
// hints through othersubr 3.
Cs hints_from(int subr) { return Cs().nums({subr, 1, 3}).esc(t1::kCallothersubr).esc(t1::kPop).op(t1::kCallsubr); }
Cs ret() { return Cs().op(t1::kReturn); }

// Subrs 0 to 3 as the format has them: flex end, flex start, flex point,
// and the Subr that hint replacement runs where a reader replaces no hints.
std::vector<Cs> mechanism() {
  return {Cs().nums({3, 0}).esc(t1::kCallothersubr).esc(t1::kPop).esc(t1::kPop).esc(t1::kSetcurrentpoint).op(t1::kReturn),
          Cs().nums({0, 1}).esc(t1::kCallothersubr).op(t1::kReturn),
          Cs().nums({0, 2}).esc(t1::kCallothersubr).op(t1::kReturn), ret()};
}

std::vector<ByteVec> bytes_of(const std::vector<Cs>& list) { return {list.begin(), list.end()}; }

}  // namespace subr_closure

TEST(FontEmbedder, SubroutineClosure) {
  using subr_closure::call;
  using subr_closure::hints_from;
  using subr_closure::ret;
  namespace t1 = type1_test;
  using t1::Cs;
  const auto hsbw = [] { return Cs().nums({0, 500}).op(t1::kHsbw); };
  const Cs box = Cs().nums({10, 10}).op(t1::kRmoveto).n(100).op(t1::kHlineto).op(t1::kClosepath).op(t1::kReturn);
  const Cs hint = Cs().nums({0, 20}).op(t1::kHstem).op(t1::kReturn);
  // Subr 4 replaces hints by the index its caller pushed, as many fonts do.
  const Cs hint_helper = Cs().nums({1, 3}).esc(t1::kCallothersubr).esc(t1::kPop).op(t1::kCallsubr).op(t1::kReturn);
  // Subr k (5 to 12) calls subr k + 1 ten times: 10^8 calls when followed.
  std::vector<Cs> fan_out = subr_closure::mechanism();
  fan_out.push_back(ret());
  for (int k = 5; k <= 13; ++k) {
    Cs c;
    for (int i = 0; i < 10 && k < 13; ++i) c.append(call(k + 1));
    fan_out.push_back(c.op(t1::kReturn));
  }
  auto with = [](std::vector<std::pair<std::size_t, Cs>> extra) {
    std::vector<Cs> subrs = subr_closure::mechanism();
    for (auto& [at, c] : extra) {
      if (subrs.size() <= at) subrs.resize(at + 1, ret());
      subrs[at] = c;
    }
    if (subrs.size() < 16) subrs.resize(16, ret());
    return subrs;
  };
  struct Case {
    const char* what;
    std::vector<Cs> glyphs;
    std::vector<Cs> subrs;
    std::set<std::size_t> reached;
    bool unbounded = false;
    bool renumberable = true;
  };
  const std::vector<Case> cases = {
      {"calls through calls", {hsbw().append(call(5)).op(t1::kEndchar)},
       with({{5, call(6).op(t1::kReturn)}, {6, box}, {7, box}}), {5, 6}},
      {"hint replacement: the index pushed, and Subr 3", {hsbw().append(hints_from(7)).op(t1::kEndchar)},
       with({{7, hint}}), {3, 7}},
      {"hint replacement in a subroutine, by its caller's index",
       {hsbw().nums({8, 4}).op(t1::kCallsubr).op(t1::kEndchar)}, with({{4, hint_helper}, {8, hint}}), {3, 4, 8}},
      {"flex: the othersubrs' results go to setcurrentpoint",
       {hsbw().append(call(1)).append(call(2)).append(call(2)).append(call(0)).op(t1::kEndchar)}, with({}), {0, 1, 2}},
      {"an index by div", {hsbw().nums({20, 2}).esc(t1::kDiv).op(t1::kCallsubr).op(t1::kEndchar)}, with({}), {}, true,
       false},
      {"an index from another othersubr than hint replacement",
       {hsbw().nums({5, 1, 2}).esc(t1::kCallothersubr).esc(t1::kPop).op(t1::kCallsubr).op(t1::kEndchar)}, with({}), {},
       true, false},
      {"a negative index runs subr 0", {hsbw().append(call(-1)).op(t1::kEndchar)}, with({}), {0}},
      {"an index past the end reaches nothing", {hsbw().append(call(99)).op(t1::kEndchar)}, with({}), {}},
      {"an index that is an operand elsewhere",
       {hsbw().append(call(9)).op(t1::kCallsubr).op(t1::kEndchar),
        hsbw().append(call(9)).n(0).op(t1::kRlineto).op(t1::kEndchar)},
       with({{9, Cs().n(5).op(t1::kReturn)}, {5, box}}), {5, 9}, false, false},
      {"endchar in a subroutine ends the glyph", {hsbw().append(call(5)).append(call(6)).op(t1::kEndchar)},
       with({{5, Cs().op(t1::kEndchar)}, {6, box}}), {5}},
      {"operators leave what lies below their operands", {Cs().nums({6, 0, 500}).op(t1::kHsbw).op(t1::kCallsubr).op(t1::kEndchar)},
       with({{6, box}}), {6}},
      {"recursion deeper than any reader goes", {hsbw().append(call(5)).op(t1::kEndchar)},
       with({{5, call(5).op(t1::kReturn)}}), {}, true, false},
      {"calls past the work budget", {hsbw().append(call(5)).op(t1::kEndchar)}, fan_out, {}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto closure = fe::subr_closure(subr_closure::bytes_of(c.glyphs), subr_closure::bytes_of(c.subrs));
    EXPECT_EQ(closure.unbounded, c.unbounded);
    EXPECT_EQ(closure.renumberable(), c.renumberable);
    if (!c.unbounded) EXPECT_EQ(closure.reached, c.reached);
  }
  // The numbers that give the hint replacement's index: the glyph's own,
  // the one it pushed for the helper's callsubr.
  const auto closure = fe::subr_closure(std::vector<ByteVec>{Cs().nums({8, 4}).op(t1::kCallsubr).op(t1::kEndchar)},
                                        subr_closure::bytes_of(with({{4, hint_helper}, {8, hint}})));
  EXPECT_EQ(closure.index_numbers,
            (std::set<fe::CharstringNumber>{{false, 0, 0}, {false, 0, 1}}));
}

TEST(FontEmbedder, RenumberedCallsTakeTheirShortestForm) {
  namespace t1 = type1_test;
  const ByteVec plain = t1::Cs().n(500).n5(7).n(-1).n(1000).op(t1::kCallsubr);
  const std::vector<std::size_t> at = {0, 2, 7, 8};
  // 500 and 1000 move; 7 (five bytes) moves to 4; -1 is no index.
  const ByteVec moved = fe::renumber(plain, at, {{500, 6}, {7, 4}, {1000, 200}});
  EXPECT_EQ(moved, ByteVec(t1::Cs().n(6).n(4).n(-1).n(200).op(t1::kCallsubr)));
  EXPECT_EQ(fe::renumber(plain, at, {}), plain);
}

// A piece of a font whose Subrs go after 10 of the font it joins: the
// numbers that give indexes move on by 10, the one pushed for the hint
// replacement helper too; an operand stays.
TEST(FontEmbedder, PieceCallsMoveOnWithTheirSubrs) {
  using subr_closure::call;
  namespace t1 = type1_test;
  using t1::Cs;
  std::vector<Cs> subrs = subr_closure::mechanism();
  subrs.push_back(Cs().nums({1, 3}).esc(t1::kCallothersubr).esc(t1::kPop).op(t1::kCallsubr).op(t1::kReturn));
  subrs.push_back(call(6).op(t1::kReturn));
  subrs.push_back(Cs().nums({0, 20}).op(t1::kHstem).op(t1::kReturn));
  const Cs glyph = Cs().nums({0, 500}).op(t1::kHsbw).nums({6, 4}).op(t1::kCallsubr).append(call(5)).nums({5, 0})
                       .op(t1::kRlineto).op(t1::kEndchar);
  const auto moved = fe::offset_subr_calls(std::vector<ByteVec>{glyph}, subr_closure::bytes_of(subrs), 10);
  ASSERT_EQ(moved.glyphs.size(), 1u);
  EXPECT_EQ(moved.glyphs[0], ByteVec(Cs().nums({0, 500}).op(t1::kHsbw).nums({16, 14}).op(t1::kCallsubr).append(call(15))
                                         .nums({5, 0}).op(t1::kRlineto).op(t1::kEndchar)));
  ASSERT_EQ(moved.subrs.size(), subrs.size());
  EXPECT_EQ(moved.subrs[5], ByteVec(call(16).op(t1::kReturn)));
  for (const std::size_t i : {0, 1, 2, 3, 4, 6}) EXPECT_EQ(moved.subrs[i], ByteVec(subrs[i])) << i;
}

namespace subset_program {

namespace t1 = type1_test;
using t1::Cs;
using vorn_graphics::FrozenArray;
using vorn_graphics::FrozenDict;
using vorn_graphics::FrozenValue;

FrozenValue text_value(FrozenValue::Kind kind, const std::string& text) {
  FrozenValue v;
  v.kind = kind;
  v.bytes = std::make_shared<const std::string>(text);
  return v;
}

// A Type 1 font as the embedder finds it in a font dictionary: charstrings
// encrypted with lenIV 4, an Encoding of names, Subrs.
struct Font {
  std::map<std::string, Cs> glyphs;
  std::map<int, std::string> encoding;
  std::vector<Cs> subrs;
  int len_iv = 4;

  fe::Type1Program write(const std::set<std::uint16_t>& codes) const {
    auto charstrings = std::make_shared<FrozenDict>();
    for (const auto& [name, cs] : glyphs)
      charstrings->named.emplace(name,
                                 text_value(FrozenValue::Kind::String, t1::to_text(t1::encrypt_charstring(cs, len_iv))));
    auto names = std::make_shared<FrozenArray>(256, text_value(FrozenValue::Kind::Name, ".notdef"));
    for (const auto& [code, name] : encoding) (*names)[static_cast<std::size_t>(code)] = text_value(FrozenValue::Kind::Name, name);
    vorn_pdf_writer::FontUsage usage;
    usage.font_name = "Synthetic";
    usage.codes = codes;
    fe::Type1Inputs in;
    in.charstring_dicts = {charstrings.get()};
    in.encodings = {fe::EncodingRef{true, names}};
    in.len_iv = len_iv;
    in.subrs = subr_closure::bytes_of(subrs);
    return fe::build_type1_font_file(usage, in);
  }
  vorn_fonts::Type1Font program() const {
    vorn_fonts::Type1Font f;
    for (const auto& [name, cs] : glyphs) f.charstrings.emplace(name, t1::encrypt_charstring(cs, len_iv));
    for (const Cs& s : subrs) f.subrs.push_back(t1::encrypt_charstring(s, len_iv));
    f.len_iv = len_iv;
    return f;
  }
};

// A glyph of a program as this program's interpreter draws it, accents
// composed.
struct Drawn {
  vorn_geometry::PsPath path;
  double width = 0;
  std::string error;
  bool operator==(const Drawn&) const = default;
};

Drawn drawn(const vorn_fonts::Type1Font& f, const std::string& name) {
  const vorn_fonts::SeacLookup lookup = [&](std::string_view part) -> std::optional<std::vector<std::uint8_t>> {
    const auto it = f.charstrings.find(part);
    if (it == f.charstrings.end()) return std::nullopt;
    return it->second;
  };
  const auto r = vorn_fonts::charstring::execute_charstring_ex(f.charstrings.at(name), f.subrs, f.len_iv, false, lookup);
  if (!r) return {{}, 0, r.error()};
  return {r->path, r->width.x, ""};
}

}  // namespace subset_program

TEST(FontEmbedder, SubsetProgramKeepsTheSubroutinesItsGlyphsReach) {
  using subr_closure::call;
  using subr_closure::hints_from;
  using subr_closure::ret;
  namespace t1 = type1_test;
  using t1::Cs;
  subset_program::Font font;
  const auto square = [](int at, int side) {
    return Cs().nums({at, at}).op(t1::kRmoveto).n(side).op(t1::kHlineto).n(side).op(t1::kVlineto).n(-side).op(t1::kHlineto)
        .op(t1::kClosepath);
  };
  font.subrs = subr_closure::mechanism();
  font.subrs.resize(24, ret());
  font.subrs[4] = Cs().nums({1, 3}).esc(t1::kCallothersubr).esc(t1::kPop).op(t1::kCallsubr).op(t1::kReturn);
  font.subrs[10] = Cs().nums({0, 20}).op(t1::kHstem).op(t1::kReturn);
  font.subrs[11] = square(0, 300).op(t1::kReturn);
  font.subrs[12] = call(13).op(t1::kReturn);
  font.subrs[13] = square(40, 100).op(t1::kReturn);
  font.subrs[15] = square(10, 700).op(t1::kReturn);  // only B, never shown, calls it
  font.subrs[20] = Cs().nums({0, 30, 400, 20}).op(t1::kHstem).op(t1::kHstem).op(t1::kReturn);
  const auto hsbw = [](int w) { return Cs().nums({0, w}).op(t1::kHsbw); };
  font.glyphs = {
      {".notdef", hsbw(500).op(t1::kEndchar)},
      // A box from a subroutine, new hints through the helper, then a
      // square from a subroutine that calls another.
      {"A", hsbw(600).append(call(11)).nums({20, 4}).op(t1::kCallsubr).append(call(12)).op(t1::kEndchar)},
      {"acute", hsbw(300).append(call(10)).append(hints_from(20)).append(square(50, 60)).op(t1::kEndchar)},
      // A and acute (194 in the standard encoding), which no code shows.
      {"Aacute", hsbw(600).nums({0, 100, 100, 65, 194}).esc(t1::kSeac)},
      {"B", hsbw(600).append(call(15)).op(t1::kEndchar)},
  };
  font.encoding = {{65, "A"}, {66, "Aacute"}, {67, "B"}};
  const vorn_fonts::Type1Font before = font.program();

  const fe::Type1Program written = font.write({66});
  EXPECT_EQ(written.length1 + written.length2 + written.length3, written.bytes.size());
  const auto after = vorn_fonts::type1_parser::parse_type1(written.bytes);
  ASSERT_TRUE(after) << after.error();
  std::set<std::string> names;
  for (const auto& [name, cs] : after->charstrings) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{".notdef", "A", "Aacute", "acute"}));
  // Subrs 0 to 3, then what the glyphs reach, in order: 4, 10, 11, 12,
  // 13 and 20 become 4 to 9.
  ASSERT_EQ(after->subrs.size(), 10u);
  const auto plain = [&](const std::vector<std::uint8_t>& cs) { return fe::decrypt_charstring(cs, after->len_iv); };
  for (const auto& [now, was] : std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 10}, {6, 11}, {8, 13}, {9, 20}})
    EXPECT_EQ(plain(after->subrs[static_cast<std::size_t>(now)]), ByteVec(font.subrs[static_cast<std::size_t>(was)])) << now;
  EXPECT_EQ(plain(after->subrs[7]), ByteVec(call(8).op(t1::kReturn)));
  // The calls move with them, the hint replacement's index too.
  EXPECT_EQ(plain(after->charstrings.at("A")),
            ByteVec(hsbw(600).append(call(6)).nums({9, 4}).op(t1::kCallsubr).append(call(7)).op(t1::kEndchar)));
  EXPECT_EQ(plain(after->charstrings.at("acute")),
            ByteVec(hsbw(300).append(call(5)).append(hints_from(9)).append(square(50, 60)).op(t1::kEndchar)));
  // A glyph that calls nothing keeps the bytes it had.
  EXPECT_EQ(after->charstrings.at("Aacute"), before.charstrings.at("Aacute"));
  for (const char* name : {".notdef", "A", "acute", "Aacute"})
    EXPECT_TRUE(subset_program::drawn(*after, name) == subset_program::drawn(before, name)) << name;
  EXPECT_EQ(subset_program::drawn(before, "Aacute").path.size(), 15u);

  // An index the walk cannot tell (here 22 / 2, subr 11) keeps every
  // subroutine where it is, and the glyphs as they were.
  font.glyphs["A"] = hsbw(600).nums({22, 2}).esc(t1::kDiv).op(t1::kCallsubr).append(call(12)).op(t1::kEndchar);
  const auto computed = vorn_fonts::type1_parser::parse_type1(font.write({66}).bytes);
  ASSERT_TRUE(computed);
  EXPECT_EQ(computed->subrs.size(), font.subrs.size());
  for (std::size_t i = 0; i < font.subrs.size(); ++i) EXPECT_EQ(plain(computed->subrs[i]), ByteVec(font.subrs[i])) << i;
  EXPECT_EQ(computed->charstrings.at("A"), font.program().charstrings.at("A"));
  EXPECT_TRUE(subset_program::drawn(*computed, "Aacute") == subset_program::drawn(font.program(), "Aacute"));

  // An index that is also an operand keeps the numbering; the Subrs no
  // glyph reaches are a bare return.
  font.glyphs["A"] = hsbw(600).append(call(11)).append(call(14)).op(t1::kCallsubr).append(call(14)).n(0)
                         .op(t1::kRlineto).op(t1::kEndchar);
  font.subrs[14] = Cs().n(12).op(t1::kReturn);
  const auto kept = vorn_fonts::type1_parser::parse_type1(font.write({66}).bytes);
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->subrs.size(), 21u);
  for (std::size_t i = 0; i < kept->subrs.size(); ++i)
    EXPECT_EQ(plain(kept->subrs[i]), ByteVec(std::set<std::size_t>{0, 1, 2, 3, 10, 11, 12, 13, 14, 20}.contains(i)
                                                 ? font.subrs[i]
                                                 : ret()))
        << i;
  EXPECT_TRUE(subset_program::drawn(*kept, "A") == subset_program::drawn(font.program(), "A"));

  // No glyph calls a subroutine: no Subrs at all.
  const auto none = vorn_fonts::type1_parser::parse_type1(font.write({32}).bytes);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->subrs.empty());
}

// A font's lenIV counts lead bytes in every charstring the program
// writes, every Subr kept among them: beyond the usual 4 the program takes
// 4, so that a count from the font does not multiply through its Subrs.
TEST(FontEmbedder, SubsetProgramLeadsWithFourBytesAtMost) {
  using subr_closure::ret;
  namespace t1 = type1_test;
  using t1::Cs;
  subset_program::Font font;
  font.len_iv = 2000;
  font.subrs.assign(3000, ret());
  font.subrs[1500] = Cs().nums({10, 10}).op(t1::kRmoveto).nums({300, 0}).op(t1::kRlineto).op(t1::kClosepath).op(t1::kReturn);
  // 3000 / 2: an index the walk cannot tell, so every Subr stays.
  font.glyphs = {{".notdef", Cs().nums({0, 500}).op(t1::kHsbw).op(t1::kEndchar)},
                 {"A", Cs().nums({0, 500}).op(t1::kHsbw).nums({3000, 2}).esc(t1::kDiv).op(t1::kCallsubr).op(t1::kEndchar)}};
  font.encoding = {{65, "A"}};
  const fe::Type1Program written = font.write({65});
  EXPECT_LT(written.bytes.size(), 100000u);
  const auto after = vorn_fonts::type1_parser::parse_type1(written.bytes);
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(after->len_iv, 4);
  EXPECT_EQ(after->subrs.size(), 3000u);
  const subset_program::Drawn a = subset_program::drawn(*after, "A");
  EXPECT_EQ(a.path.size(), 3u) << a.error;
  EXPECT_TRUE(a == subset_program::drawn(font.program(), "A"));
}

// A CFF set of the named fonts, each with its Top DICT: the header, the
// Name and Top DICT INDEXes, which is all the set's readers look at here.
ByteVec cff_set(const std::vector<std::pair<std::string, ByteVec>>& fonts) {
  ByteVec out = {1, 0, 4, 1};
  const auto index = [&](const std::vector<ByteVec>& items) {
    out.insert(out.end(), {static_cast<std::uint8_t>(items.size() >> 8), static_cast<std::uint8_t>(items.size()), 1, 1});
    std::size_t offset = 1;
    for (const ByteVec& item : items) out.push_back(static_cast<std::uint8_t>(offset += item.size()));
    for (const ByteVec& item : items) out.insert(out.end(), item.begin(), item.end());
  };
  std::vector<ByteVec> names, tops;
  for (const auto& [name, top] : fonts) {
    names.emplace_back(name.begin(), name.end());
    tops.push_back(top);
  }
  index(names);
  index(tops);
  return out;
}

// The text of a font is taken as always visible (so that its shows paint
// no outlines for a text writer) only where every usage the font can join
// embeds it: FontType 1 or 2 with a program, no font of a CFF set
// CID-keyed, nothing of a font the input only named.
TEST(FontEmbedder, TextAlwaysVisibleOnlyWhereEveryUsageEmbedsTheFont) {
  using vorn_graphics::FrozenDict;
  using vorn_graphics::FrozenValue;
  const ByteVec name_keyed = {139, 15};           // charset 0
  const ByteVec cid_keyed = {139, 139, 139, 12, 30};  // ROS
  const auto dict = [](bool glyphs, const ByteVec* cff, bool only_named) {
    auto d = std::make_shared<FrozenDict>();
    if (glyphs) {
      FrozenValue v;
      v.kind = FrozenValue::Kind::Dict;
      v.dict = std::make_shared<FrozenDict>();
      d->named.emplace("CharStrings", v);
    }
    if (cff) {
      FrozenValue v;
      v.kind = FrozenValue::Kind::String;
      v.bytes = std::make_shared<const std::string>(cff->begin(), cff->end());
      d->named.emplace("_CFFData", v);
    }
    if (only_named) {
      FrozenValue v;
      v.kind = FrozenValue::Kind::Boolean;
      v.boolean = true;
      d->named.emplace("_NotEmbedded", v);
    }
    return d;
  };
  const ByteVec plain = cff_set({{"Plain", name_keyed}});
  const ByteVec mixed = cff_set({{"Plain", name_keyed}, {"Keyed", cid_keyed}});
  const ByteVec keyed = cff_set({{"Keyed", cid_keyed}});
  const ByteVec junk = {1, 0, 4};
  const struct {
    const char* what;
    std::uint32_t font_type;
    std::shared_ptr<FrozenDict> font;
    bool visible;
  } cases[] = {
      {"Type 1 with its glyphs", 1, dict(true, nullptr, false), true},
      {"Type 1 without a program", 1, dict(false, nullptr, false), false},
      {"a font the input only named", 1, dict(true, nullptr, true), false},
      {"CFF of one name-keyed font", 2, dict(true, &plain, false), true},
      {"CFF set with a CID-keyed font", 2, dict(true, &mixed, false), false},
      {"CID-keyed CFF", 2, dict(true, &keyed, false), false},
      {"CFF that cannot be read", 2, dict(true, &junk, false), false},
      {"Type 3", 3, dict(true, nullptr, false), false},
      {"Type 42", 42, dict(true, nullptr, false), false},
      {"FontType 4", 4, dict(true, nullptr, false), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fe::charstring_text_always_visible(c.font_type, c.font.get()), c.visible);
    if (!c.visible) continue;
    // Whatever name the usage goes by, it embeds the font.
    for (const char* name : {"Plain", "Keyed", "Other"}) {
      vorn_pdf_writer::FontUsage usage;
      usage.font_type = c.font_type;
      usage.font_name = name;
      usage.captures = {std::make_shared<const vorn_graphics::CapturedFont>(vorn_graphics::CapturedFont{1, c.font})};
      EXPECT_TRUE(fe::font_is_embeddable(usage)) << name;
    }
  }
  EXPECT_FALSE(fe::charstring_text_always_visible(1, nullptr));
}

TEST(FontEmbedder, CffCutterKeepsWhatItCannotRead) {
  bool cid = true;
  const ByteVec junk = {1, 0, 4, 1, 0, 2, 1, 9};
  EXPECT_EQ(fe::cff_single_font(junk, "X", cid), junk);
  EXPECT_FALSE(cid);
  const ByteVec tiny = {1, 0};
  EXPECT_EQ(fe::cff_single_font(tiny, "X", cid), tiny);
}

}  // namespace
