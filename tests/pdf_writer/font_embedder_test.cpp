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

TEST(FontEmbedder, SubroutineScanFollowsOthersubrPops) {
  // 3 1 2 callothersubr pop callsubr: subr 3 travels through the PostScript stack.
  const std::vector<ByteVec> subrs(5, ByteVec{0x0B});
  const ByteVec cs = {0x8E, 0x8C, 0x8D, 0x0C, 0x10, 0x0C, 0x11, 0x0A, 0x8C, 0x0A, 0x0E};
  std::set<std::size_t> used;
  std::vector<double> st, ps;
  std::uint64_t budget = fe::kSubrScanBudget;
  fe::scan_charstring(cs, subrs, used, st, ps, 0, budget);
  EXPECT_EQ(used, (std::set<std::size_t>{1, 3}));
  // A spent budget stops the scan.
  used.clear();
  budget = 0;
  fe::scan_charstring(cs, subrs, used, st, ps, 0, budget);
  EXPECT_TRUE(used.empty());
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
