// The pieces of font embedding that need no interpreter: number text, the
// two ciphers, the charstring width rule, the used-subroutine scan and the
// CFF set cutter's handling of data it cannot read.
#include "pdf_writer/font_embedder.h"

#include <gtest/gtest.h>

#include <limits>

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

TEST(FontEmbedder, CffCutterKeepsWhatItCannotRead) {
  bool cid = true;
  const ByteVec junk = {1, 0, 4, 1, 0, 2, 1, 9};
  EXPECT_EQ(fe::cff_single_font(junk, "X", cid), junk);
  EXPECT_FALSE(cid);
  const ByteVec tiny = {1, 0};
  EXPECT_EQ(fe::cff_single_font(tiny, "X", cid), tiny);
}

}  // namespace
