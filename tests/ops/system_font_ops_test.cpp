// The system font operators and the binary font loader behind them: the
// dictionaries made from a TrueType and an OpenType-CFF file, and the index
// lookups, with the process-wide index pointed at a folder this test makes
// (HOME too), never at the machine's own fonts.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "cli/startup_harness.h"
#include "core/context.h"
#include "fonts/test_font_index.h"
#include "fonts/truetype.h"
#include "fonts/truetype_test_fonts.h"
#include "ops/ps_test_util.h"

namespace {

// What '==' prints for an array of the given elements: each closing
// bracket follows a backspace.
std::string as_printed(const std::string& elements) {
  std::string out = "[";
  for (const char ch : elements) out += ch == ']' ? std::string(" \b]") : std::string(1, ch);
  return out + " \b] \n";
}

namespace fs = std::filesystem;

constexpr const char* kDejaVu = VORN_TEST_DEJAVU_SANS;
const std::string kNimbusOtf = std::string(VORN_TEST_URW_OTF_DIR) + "/NimbusSans-Regular.otf";

std::vector<std::uint8_t> file_bytes(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// The folder the process-wide index is built from, with the fonts the
// tests look up: set before any test runs, removed after all.
vorn_test::FontIndexFolder* const kFolder = vorn_test::use_font_index_folder([](const fs::path& fonts) {
  fs::copy_file(kDejaVu, fonts / "DejaVuSans.ttf");
  fs::copy_file(kNimbusOtf, fonts / "NimbusSans-Regular.otf");
  write_text(fonts / "Upper.PFA", "%!PS-AdobeFont-1.0\n/FontName /UpperPfa def\n");
  write_text(fonts / "lower.t1", "%!PS-AdobeFont-1.0\n/FontName /LowerT1 def\n");
  std::string pfb = "\x80\x01";
  const std::string body = "/FontName /PfbFont def\n";
  pfb += static_cast<char>(body.size());
  pfb += std::string(3, '\0');
  write_text(fonts / "f.pfb", pfb + body);
});

std::string ps_string(const std::string& s) { return "(" + s + ")"; }

// The path comes from the document, so the loader reads only where a
// document may: the installed font folders, not a copy elsewhere, unless
// reads are allowed anywhere.
TEST(BinaryFontFile, ReadsOnlyWhereDocumentsMayRead) {
  std::string scratch = (fs::temp_directory_path() / "vorn-fontread-XXXXXX").string();
  ASSERT_NE(::mkdtemp(scratch.data()), nullptr);
  const std::string copy = scratch + "/DejaVuSans.ttf";
  fs::copy_file(kDejaVu, copy);
  vorn_test::Ps limited(vorn_test::Ps::Options{.allow_file_reads = false});
  EXPECT_EQ(limited.result("/Any " + ps_string(copy) + " .loadbinaryfontfile"), "false");
  EXPECT_EQ(limited.result("/Any " + ps_string(kDejaVu) + " .loadbinaryfontfile"), "true");
  vorn_test::Ps anywhere;
  EXPECT_EQ(anywhere.result("/Any " + ps_string(copy) + " .loadbinaryfontfile"), "true");
  fs::remove_all(scratch);
}

TEST(BinaryFontFile, TrueTypeGivesFontType42) {
  vorn_test::Ps ps;
  const auto data = file_bytes(kDejaVu);
  ASSERT_GT(data.size(), 54u);
  EXPECT_EQ(ps.result("/Any " + ps_string(kDejaVu) + " .loadbinaryfontfile"), "true");
  ASSERT_EQ(ps.run("clear"), vorn_core::kStatusOk);
  const std::pair<std::string, std::string> cases[] = {
      {"/FontType get", "42"},
      {"/FontName get", "/DejaVuSans"},
      {"/PaintType get", "0"},
      {"/FontMatrix get", "[1.0 0.0 0.0 1.0 0.0 0.0]"},
      {"/Encoding get dup length exch 65 get", "256 /A"},
      {"/Encoding get dup 32 get exch 0 get", "/space /.notdef"},
      {"/CharStrings get /.notdef get", "0"},
      {"/CharStrings get /A get", "36"},
      {"/sfnts get length", "1"},
      {"/sfnts get 0 get length", std::to_string(data.size())},
      {"/_unitsPerEm get", "2048"},
      {"/FID get type /fonttype eq", "true"},
      {"gcheck", "true"},
  };
  for (const auto& [code, want] : cases) {
    ASSERT_EQ(ps.run("clear"), vorn_core::kStatusOk);
    EXPECT_EQ(ps.result("FontDirectory /DejaVuSans get " + code), want) << code;
  }
  // FontBBox from the head table, in units of the em.
  const auto head = vorn_fonts::truetype::find_table(data, "head");
  ASSERT_TRUE(head);
  ASSERT_EQ(ps.run("clear"), vorn_core::kStatusOk);
  const double x_min = vorn_fonts::truetype::read_i16(data, head->offset + 36) / 2048.0;
  ASSERT_EQ(ps.run("FontDirectory /DejaVuSans get /FontBBox get 0 get"), vorn_core::kStatusOk);
  EXPECT_DOUBLE_EQ(ps.ctx().op_stack.peek().number(), x_min);
  // The sfnts string is the file byte for byte.
  ASSERT_EQ(ps.run("clear FontDirectory /DejaVuSans get /sfnts get 0 get"), vorn_core::kStatusOk);
  const auto s = ps.ctx().strings.view(ps.ctx().op_stack.peek());
  EXPECT_TRUE(std::equal(s.begin(), s.end(), data.begin(), data.end()));
}

TEST(BinaryFontFile, OpenTypeCffGivesFontType2) {
  vorn_test::Ps ps;
  EXPECT_EQ(ps.result("5 " + ps_string(kNimbusOtf) + " .loadbinaryfontfile"), "true");
  ASSERT_EQ(ps.run("clear"), vorn_core::kStatusOk);
  const std::pair<std::string, std::string> cases[] = {
      {"/FontType get", "2"},
      {"/FontName get", "/NimbusSans-Regular"},
      {"/Encoding get dup length exch 65 get", "256 /A"},
      {"/CharStrings get /A known", "true"},
      {"/Private get /defaultWidthX known", "true"},
      {"/FID get type /fonttype eq", "true"},
      {"gcheck", "true"},
  };
  for (const auto& [code, want] : cases) {
    ASSERT_EQ(ps.run("clear"), vorn_core::kStatusOk);
    EXPECT_EQ(ps.result("FontDirectory /NimbusSans-Regular get " + code), want) << code;
  }
  // _CFFData is the CFF table byte for byte.
  const auto data = file_bytes(kNimbusOtf);
  const auto cff = vorn_fonts::truetype::find_table(data, "CFF ");
  ASSERT_TRUE(cff);
  ASSERT_EQ(ps.run("clear FontDirectory /NimbusSans-Regular get /_CFFData get"), vorn_core::kStatusOk);
  const auto s = ps.ctx().strings.view(ps.ctx().op_stack.peek());
  const auto table = std::span(data).subspan(cff->offset, cff->length);
  EXPECT_TRUE(std::equal(s.begin(), s.end(), table.begin(), table.end()));
}

// A font of a name table and a character map only, built byte by byte.
vorn_fonts_test::ByteVec tiny_font(unsigned platform, unsigned encoding) {
  using namespace vorn_fonts_test;
  ByteVec name;
  put16(name, 0);
  put16(name, 1);
  put16(name, 6 + 12);
  for (unsigned v : {1u, 0u, 0u, 6u, 4u, 0u}) put16(name, v);
  append(name, bytes_of("Tiny"));
  const auto delta = [](unsigned code, unsigned glyph) { return (glyph + 65536 - code) % 65536; };
  const ByteVec sub = format4({{65, 65, delta(65, 36)},
                               {0xA0, 0xA0, delta(0xA0, 5)},
                               {0x416, 0x416, delta(0x416, 7)},
                               {0xFFFF, 0xFFFF, 1}});
  return build_sfnt({{"cmap", cmap_table({{platform, encoding, sub}})}, {"name", name}});
}

TEST(BinaryFontFile, NamesWithoutPostOrHead) {
  const fs::path unicode = kFolder->root() / "tiny.ttf";
  const fs::path symbol = kFolder->root() / "symbol.ttf";
  const auto write = [](const fs::path& p, const vorn_fonts_test::ByteVec& v) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size()));
  };
  write(unicode, tiny_font(3, 1));
  write(symbol, tiny_font(3, 0));
  vorn_test::Ps ps;
  EXPECT_EQ(ps.result("/k " + ps_string(symbol.string()) + " .loadbinaryfontfile FontDirectory /Tiny known"),
            "false false");
  ASSERT_EQ(ps.run("clear"), vorn_core::kStatusOk);
  EXPECT_EQ(ps.result("/k " + ps_string(unicode.string()) + " .loadbinaryfontfile"), "true");
  const std::pair<std::string, std::string> cases[] = {
      {"/Encoding get dup 65 get exch dup 160 get exch 66 get", "/A /nonbreakingspace /.notdef"},
      {"/CharStrings get dup /A get exch dup /nonbreakingspace get exch /uni0416 get", "36 5 7"},
      {"/CharStrings get length", "4"},
      {"/FontBBox get", "[0.0 0.0 1.0 1.0]"},
      {"/_unitsPerEm get", "1000"},
  };
  for (const auto& [code, want] : cases) {
    ASSERT_EQ(ps.run("clear"), vorn_core::kStatusOk);
    EXPECT_EQ(ps.result("FontDirectory /Tiny get " + code), want) << code;
  }
}

TEST(BinaryFontFile, FailuresAndOperandChecks) {
  const fs::path three = kFolder->root() / "three.ttf";
  write_text(three, "abc");
  const fs::path junk = kFolder->root() / "junk.ttf";
  write_text(junk, std::string(64, 'x'));
  const std::pair<std::string, std::string> cases[] = {
      {"/k " + ps_string(three.string()) + " .loadbinaryfontfile", "false"},
      {"/k " + ps_string(junk.string()) + " .loadbinaryfontfile", "false"},
      {"/k (/no/such/font.ttf) .loadbinaryfontfile", "false"},
      {"/k 5 .loadbinaryfontfile", "/k 5 !typecheck"},
      {"(x) .loadbinaryfontfile", "(x) !stackunderflow"},
      {"5 .loadsystemfont", "5 !typecheck"},
      {".loadsystemfont", "!stackunderflow"},
      {"5 .loadbinarysystemfont", "5 !typecheck"},
  };
  for (const auto& [code, want] : cases) {
    vorn_test::Ps ps;
    EXPECT_EQ(ps.result(code), want) << code;
  }
}

TEST(BinaryFontFile, AfterStartupDefinefontProcedure) {
  vorn_test::Ps ps;
  // With definefont a procedure the font goes straight into FontDirectory,
  // and the procedure is not run.
  EXPECT_EQ(ps.result("/definefont { /ran true def } def 1 2 /k " + ps_string(kDejaVu) +
                      " .loadbinaryfontfile /ran where { pop /ran } if"),
            "1 2 true");
  ASSERT_EQ(ps.run("clear"), vorn_core::kStatusOk);
  EXPECT_EQ(ps.result("FontDirectory /DejaVuSans get /FontType get"), "42");
  // The global mode is back as it was.
  ASSERT_EQ(ps.run("clear"), vorn_core::kStatusOk);
  EXPECT_EQ(ps.result("currentglobal"), "false");
}

TEST(SystemFontOps, IndexLookups) {
  const std::string upper = (kFolder->fonts() / "Upper.PFA").string();
  const std::string lower = (kFolder->fonts() / "lower.t1").string();
  const std::pair<std::string, std::string> cases[] = {
      {"/UpperPfa .loadsystemfont", ps_string(upper) + " true"},
      {"(LowerT1) .loadsystemfont", ps_string(lower) + " true"},
      {"/PfbFont .loadsystemfont", "false"},
      {"/PfbFont .loadbinarysystemfont", "false"},
      {"/DejaVuSans .loadsystemfont", "false"},
      {"/UpperPfa .loadbinarysystemfont", "false"},
      {"/NoSuchFont .loadsystemfont", "false"},
      {"/NoSuchFont .loadbinarysystemfont", "false"},
      {"/DejaVuSans .loadbinarysystemfont FontDirectory /DejaVuSans get /FontType get", "true 42"},
      {"/NimbusSans-Regular .loadbinarysystemfont FontDirectory /NimbusSans-Regular get /FontType get", "true 2"},
  };
  for (const auto& [code, want] : cases) {
    vorn_test::Ps ps;
    EXPECT_EQ(ps.result(code), want) << code;
  }
  // The path is a new local string.
  vorn_test::Ps ps;
  EXPECT_EQ(ps.result("true setglobal /UpperPfa .loadsystemfont pop gcheck"), "false");
  // The index was built from the test folder and cached under HOME.
  EXPECT_TRUE(fs::exists(kFolder->root() / ".cache" / "vorn" / "system_fonts.json"));
}

// The installed fonts are instances of the Font category: resourcestatus
// knows them before they are loaded, resourceforall lists them, and
// findresource and composefont load them.
TEST(SystemFontOps, InstalledFontsAreFontResources) {
  const std::pair<std::string, std::string> known[] = {
      {"/DejaVuSans .systemfontknown", "true"},
      {"(UpperPfa) .systemfontknown", "true"},
      {"/PfbFont .systemfontknown", "false"},
      {"/NoSuchFont .systemfontknown", "false"},
      {"5 .systemfontknown", "5 !typecheck"},
      {".systemfontknown", "!stackunderflow"},
  };
  for (const auto& [code, want] : known) {
    vorn_test::Ps ps;
    EXPECT_EQ(ps.result(code), want) << code;
  }
  vorn_test::StartedPs ps;
  const std::pair<std::string, std::string> cases[] = {
      {"/DejaVuSans /Font resourcestatus", "2 -1 true"},
      {"/LowerT1 /Font resourcestatus", "2 -1 true"},
      {"/PfbFont /Font resourcestatus", "false"},
      {"[ (*V*) {cvn} 100 string /Font resourceforall ]", "[/DejaVuSans]"},
      {"[ (Upper*) {cvn} 100 string /Font resourceforall ]", "[/UpperPfa]"},
      {"/DJ /Identity-H [/DejaVuSans] composefont /FDepVector get 0 get /FontType get", "42"},
      {"/DejaVuSans /Font resourcestatus", "1 15000 true"},
      {"/DejaVuSans /Font findresource /FontName get", "/DejaVuSans"},
  };
  for (const auto& [code, want] : cases)
    EXPECT_EQ(ps.output_of("clear " + code + " count array astore =="), as_printed(want)) << code;
}

}  // namespace
