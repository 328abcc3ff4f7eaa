// CMaps of Type 0 fonts: code spaces, the four mapping sections however the
// lines break, writing modes, usecmap parents, ranges too large to expand,
// the tokens of the syntax, and the search for predefined CMap files in
// temporary folders.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/scoped_environment.h"
#include "common/text.h"
#include "pdf_reader/content/cmap.h"
#include "pdf_reader/content/cmap_syntax.h"

namespace {

using namespace vorn_pdf_reader;
using vorn_test::ScopedEnvironment;
namespace fs = std::filesystem;

CMap parse(std::string_view text, const CMapLoader& loader = {}) {
  return CMap::parse_with_loader(vorn_common::text_bytes(text), loader);
}

std::optional<std::uint32_t> cid(const CMap& m, std::uint32_t code) {
  auto it = m.code_to_cid.find(code);
  if (it == m.code_to_cid.end()) return std::nullopt;
  return it->second;
}

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(PdfCMap, WithoutCodeSpaceEveryCodeIsTwoBytes) {
  const CMap m = parse("1 begincidchar\n<0041> 5\nendcidchar\n");
  for (unsigned b = 0; b < 256; ++b) EXPECT_EQ(m.code_lengths[b], 2) << b;
  EXPECT_EQ(cid(m, 0x41), 5u);
  EXPECT_EQ(m.wmode, 0);
}

TEST(PdfCMap, CodeSpaceLengths) {
  const CMap m = parse("2 begincodespacerange\n<00> <80>\n<8140> <9FFC>\nendcodespacerange\n");
  EXPECT_EQ(m.code_lengths[0x00], 1);
  EXPECT_EQ(m.code_lengths[0x80], 1);
  EXPECT_EQ(m.code_lengths[0x81], 2);
  EXPECT_EQ(m.code_lengths[0x9F], 2);
  EXPECT_EQ(m.code_lengths[0xA0], 0);
  EXPECT_EQ(m.code_lengths[0xFF], 0);

  // The shortest length over one first byte wins, in either order.
  const CMap a = parse("begincodespacerange\n<8100> <81FF>\n<81> <81>\nendcodespacerange\n");
  const CMap b = parse("begincodespacerange\n<81> <81>\n<8100> <81FF>\nendcodespacerange\n");
  EXPECT_EQ(a.code_lengths[0x81], 1);
  EXPECT_EQ(b.code_lengths[0x81], 1);
  // Unequal lengths, empty bytes and bad digits are no range, which
  // leaves the CMap without a code space.
  const CMap c = parse("begincodespacerange\n<00> <FFFF>\n<> <>\n<0G> <10>\nendcodespacerange\n");
  for (unsigned x = 0; x < 256; ++x) EXPECT_EQ(c.code_lengths[x], 2) << x;
  const CMap d = parse("begincodespacerange\n<00> <FFFF>\n<20> <7F>\nendcodespacerange\n");
  EXPECT_EQ(d.code_lengths[0x20], 1);
  EXPECT_EQ(d.code_lengths[0x00], 0);
  // The ranges of a code space written on one line all count.
  const CMap e = parse("2 begincodespacerange <00> <80> <8140> <9FFC> endcodespacerange 1 begincidchar <8140> 633 "
                       "endcidchar");
  EXPECT_EQ(e.code_lengths[0x80], 1);
  EXPECT_EQ(e.code_lengths[0x81], 2);
  EXPECT_EQ(e.code_lengths[0xA0], 0);
  EXPECT_EQ(cid(e, 0x8140), 633u);
}

TEST(PdfCMap, MappingSections) {
  struct Case {
    const char* text;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> mapped;
    std::vector<std::uint32_t> unmapped;
  };
  const Case cases[] = {
      {"1 begincidchar <0041> 34 endcidchar", {{0x41, 34}}, {}},
      {"1 begincidrange\n<0020> <007E> 1\nendcidrange", {{0x20, 1}, {0x7E, 95}}, {0x1F, 0x7F}},
      {"begincidrange\n<0020> <0022> <10>\nendcidrange", {{0x20, 0x10}, {0x22, 0x12}}, {}},
      {"begincidrange\n<0030> <0020> 1\nendcidrange", {}, {0x20, 0x30}},
      {"beginbfrange\n<0020> <0022> <0100>\nendbfrange", {{0x20, 0x100}, {0x21, 0x101}, {0x22, 0x102}}, {}},
      {"beginbfrange\n<0020> <0022> [<0041> <0042> <0043>]\nendbfrange", {}, {0x20, 0x21, 0x22}},
      {"beginbfchar\n<0003> <0041>\nendbfchar", {{3, 0x41}}, {}},
      {"begincidchar\n<0041> +7\n<0042> x\n<0043> -1\nendcidchar", {{0x41, 7}}, {0x42, 0x43}},
      // A section without its end runs to the end of the text.
      {"begincidchar\n<01> 1\n<02> 2", {{1, 1}, {2, 2}}, {}},
      // Line breaks are white space like any other: entries on one line,
      // several to a line, run together, or between CRs all read.
      {"2 begincidchar <0041> 34 <0042> 35 endcidchar", {{0x41, 34}, {0x42, 35}}, {}},
      {"begincidchar\r<01> 1\r<02> 2\rendcidchar", {{1, 1}, {2, 2}}, {}},
      {"begincidchar\r\n<01> 1\r\n<02> 2\r\nendcidchar", {{1, 1}, {2, 2}}, {}},
      {"begincidrange<20><22>1<30><31>9 endcidrange begincidchar<40>3 endcidchar",
       {{0x20, 1}, {0x22, 3}, {0x30, 9}, {0x31, 10}, {0x40, 3}},
       {}},
      {"beginbfchar <01> <0041>\n<02>\n<0042> <03> <0043> endbfchar", {{1, 0x41}, {2, 0x42}, {3, 0x43}}, {}},
      // The end keyword ends the section wherever it stands; entries
      // outside a section map nothing.
      {"begincidrange\n<20> <22> 1 endcidrange\n<30> <30> 9\nendcidrange\n<40> <40> 3",
       {{0x20, 1}, {0x22, 3}},
       {0x30, 0x40}},
      // A section left open ends where the next one begins, or at endcmap.
      {"begincidchar <01> 1 begincidrange <10> <11> 5 endcidrange", {{1, 1}, {0x10, 5}, {0x11, 6}}, {}},
      {"begincidchar <01> 1 endcmap <02> 2", {{1, 1}}, {2}},
      // Comments, strings and dictionaries hold no entries, whatever they
      // spell; a literal string is a code like a hexadecimal one.
      {"begincidchar % <05> 9 endcidchar\n<01> 1 endcidchar", {{1, 1}}, {5}},
      {"/CIDSystemInfo << /Registry (begincidchar <07> 9 endcidchar) >> def begincidchar (A) 3 endcidchar",
       {{0x41, 3}},
       {7}},
      // White space inside a code; a code with a character that is no
      // digit maps nothing and keeps the entries after it in step;
      // operators inside a section are passed over.
      {"begincidchar <00 41> 5 <0G42> 6 <0043> 7 endcidchar", {{0x41, 5}, {0x43, 7}}, {0x42}},
      {"begincidchar <01> foo 1 <02> 2 endcidchar", {{1, 1}, {2, 2}}, {}},
      // An array that never ends stops at the next section keyword.
      {"beginbfrange <10> <11> [<0041> begincidchar <01> 4 endcidchar", {{1, 4}}, {0x10}},
  };
  for (const Case& c : cases) {
    const CMap m = parse(c.text);
    for (const auto& [code, want] : c.mapped) EXPECT_EQ(cid(m, code), want) << c.text << " code " << code;
    for (std::uint32_t code : c.unmapped) EXPECT_EQ(cid(m, code), std::nullopt) << c.text << " code " << code;
  }
}

TEST(PdfCMap, WritingMode) {
  EXPECT_EQ(parse("/WMode 1 def").wmode, 1);
  EXPECT_EQ(parse("/CMapType 1 def /WMode 1 def begincodespacerange <00> <FF> endcodespacerange").wmode, 1);
  EXPECT_EQ(parse("1 /WMode def").wmode, 1);
  EXPECT_EQ(parse("/WMode (1) def").wmode, 0);
  EXPECT_EQ(parse("/WMode 2 def").wmode, 2);
  EXPECT_EQ(parse("/WMode 1 def\n/WMode x def").wmode, 1);
  EXPECT_EQ(parse("/WMode 256 def").wmode, 0);
  EXPECT_EQ(parse("/WMode +1").wmode, 1);
  EXPECT_EQ(parse("  /WMode   1   def  ").wmode, 1);
}

constexpr const char* kParent =
    "/CIDInit /ProcSet findresource begin\n"
    "2 begincodespacerange\n<00> <80>\n<8140> <9FFC>\nendcodespacerange\n"
    "/WMode 1 def\n"
    "begincidchar\n<20> 1\n<21> 2\n<8140> 633\nendcidchar\n";

TEST(PdfCMap, UsecmapMergesTheParent) {
  int calls = 0;
  const CMapLoader loader = [&](std::string_view name) -> std::optional<std::vector<std::uint8_t>> {
    ++calls;
    if (name == "UniJIS-UCS2-H") return bytes_of(kParent);
    return std::nullopt;
  };
  const CMap m = parse("/UniJIS-UCS2-H usecmap\nbegincidchar\n<20> 99\nendcidchar\n", loader);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(cid(m, 0x20), 99u);  // its own mapping wins
  EXPECT_EQ(cid(m, 0x21), 2u);
  EXPECT_EQ(cid(m, 0x8140), 633u);
  EXPECT_EQ(m.wmode, 1);
  // The parent's code lengths as one- and two-byte ranges.
  EXPECT_EQ(m.code_lengths[0x41], 1);
  EXPECT_EQ(m.code_lengths[0x81], 2);
  EXPECT_EQ(m.code_lengths[0xA0], 0);

  // A mapping made before the usecmap line also stays; the CMap's own code
  // space and writing mode are kept.
  const CMap own = parse(
      "begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n/WMode 0 def\n"
      "begincidchar\n<0021> 7\nendcidchar\nUniJIS-UCS2-H usecmap\n",
      loader);
  EXPECT_EQ(cid(own, 0x21), 7u);
  EXPECT_EQ(cid(own, 0x20), 1u);
  EXPECT_EQ(own.code_lengths[0x41], 2);
  EXPECT_EQ(own.wmode, 1);  // still 0 when the parent came

  // All on one line, the parent comes in the same way.
  const CMap one_line = parse("/UniJIS-UCS2-H usecmap 1 begincidchar <20> 99 endcidchar", loader);
  EXPECT_EQ(cid(one_line, 0x20), 99u);
  EXPECT_EQ(cid(one_line, 0x8140), 633u);

  // A parent that is not found, or no loader at all, changes nothing.
  const CMap lost = parse("/Nothing usecmap\nbegincidchar\n<20> 4\nendcidchar\n", loader);
  EXPECT_EQ(lost.code_to_cid.size(), 1u);
  EXPECT_EQ(parse("/UniJIS-UCS2-H usecmap").code_to_cid.size(), 0u);
}

TEST(PdfCMap, UsecmapCyclesAndDeepChainsEnd) {
  int calls = 0;
  // A uses B, B uses A and itself.
  const CMapLoader cycle = [&](std::string_view name) -> std::optional<std::vector<std::uint8_t>> {
    ++calls;
    if (name == "A") return bytes_of("/B usecmap\nbegincidchar\n<01> 1\nendcidchar\n");
    if (name == "B") return bytes_of("/A usecmap\n/B usecmap\nbegincidchar\n<02> 2\nendcidchar\n");
    return std::nullopt;
  };
  const CMap m = parse("/A usecmap\n", cycle);
  EXPECT_EQ(cid(m, 1), 1u);
  EXPECT_EQ(cid(m, 2), 2u);
  EXPECT_EQ(calls, 2);

  // Every parent names a new one: the chain is cut at the depth limit.
  int deep_calls = 0;
  const CMapLoader chain = [&](std::string_view name) -> std::optional<std::vector<std::uint8_t>> {
    ++deep_calls;
    const int n = std::stoi(std::string(name.substr(1)));
    return bytes_of("/P" + std::to_string(n + 1) + " usecmap\nbegincidchar\n<" + std::to_string(10 + n) + "> " +
                    std::to_string(n) + "\nendcidchar\n");
  };
  const CMap d = parse("/P0 usecmap\n", chain);
  EXPECT_EQ(deep_calls, int(cmap::kMaxUsecmapDepth));
  EXPECT_EQ(cid(d, 0x10), 0u);
}

TEST(PdfCMap, HugeRangesAreClippedToTheCodeSpace) {
  // No code space: two-byte codes, so 65536 codes at most.
  const CMap two = parse("begincidrange\n<00000000> <FFFFFFFF> 0\nendcidrange\n");
  EXPECT_EQ(two.code_to_cid.size(), 65536u);
  EXPECT_EQ(cid(two, 0xFFFF), 0xFFFFu);
  EXPECT_EQ(cid(two, 0x10000), std::nullopt);

  const CMap one = parse(
      "begincodespacerange\n<00> <FF>\nendcodespacerange\n"
      "begincidrange\n<00000000> <FFFFFFFF> 5\nendcidrange\nbeginbfrange\n<0000> <FFFF> <0000>\nendbfrange\n");
  EXPECT_EQ(one.code_to_cid.size(), 256u);
  EXPECT_EQ(cid(one, 0x41), 0x41u);

  // Mixed code space: one-byte codes below 0x81, two-byte codes from there
  // (also for the first bytes past 0x9F that no range covers), and every
  // byte alone.
  const CMap mixed = parse(
      "begincodespacerange\n<00> <80>\n<8140> <9FFC>\nendcodespacerange\n"
      "begincidrange\n<0000> <FFFF> 0\nendcidrange\n");
  EXPECT_EQ(mixed.code_to_cid.size(), 0x100u + 0x7Fu * 256u);
  EXPECT_EQ(cid(mixed, 0x80), 0x80u);
  EXPECT_EQ(cid(mixed, 0x0080), 0x80u);
  EXPECT_EQ(cid(mixed, 0x8140), 0x8140u);
  EXPECT_EQ(cid(mixed, 0xFFFF), 0xFFFFu);
  EXPECT_EQ(cid(mixed, 0x0100), std::nullopt);  // first byte 0x01 is a one-byte code

  // Four-byte codes everywhere: the mapping count is capped.
  const CMap four = parse(
      "begincodespacerange\n<00000000> <FFFFFFFF>\nendcodespacerange\n"
      "begincidrange\n<00000000> <FFFFFFFF> 0\nendcidrange\nbegincidchar\n<00000001> 77\nendcidchar\n");
  EXPECT_EQ(four.code_to_cid.size(), cmap::kMaxMappings);
  EXPECT_EQ(cid(four, 1), 77u);  // later entries still replace earlier ones
}

TEST(PdfCMap, ClippedRangesKeepEveryCodeTextShowingLooksUp) {
  // A range keeps the codes a string can be read into: a first byte that no
  // code-space range covers starts a two-byte code, a long code cut short at
  // the end of its string is read with the bytes left (two at least), and
  // every byte is also looked up alone.
  struct Case {
    const char* space;
    const char* range;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> mapped;
    std::vector<std::uint32_t> unmapped;
  };
  const Case cases[] = {
      {"<00> <7F>", "<8000> <80FF> 100", {{0x8000, 100}, {0x80FF, 355}}, {}},
      {"<00> <7F>", "<7F00> <7FFF> 1", {}, {0x7F00, 0x7FFF}},
      {"<00> <7F>", "<00> <FF> 1", {{0x00, 1}, {0x80, 0x81}, {0xFF, 0x100}}, {}},
      {"<8140> <9FFC>", "<00> <FF> 1", {{0x00, 1}, {0xFF, 0x100}}, {}},
      {"<00> <00>\n<01000000> <FFFFFFFF>", "<4100> <41FF> 1", {{0x4100, 1}, {0x41FF, 0x100}}, {}},
      {"<00> <00>\n<01000000> <FFFFFFFF>", "<410000> <410001> 7", {{0x410000, 7}, {0x410001, 8}}, {}},
      {"<00> <FF>", "<0100> <01FF> 1", {}, {0x0100, 0x01FF}},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("begincodespacerange\n") + c.space + "\nendcodespacerange\nbegincidrange\n" +
                             c.range + "\nendcidrange\nbegincidchar\n<9000> 5\nendcidchar\n";
    const CMap m = parse(text);
    for (const auto& [code, want] : c.mapped) EXPECT_EQ(cid(m, code), want) << text << " code " << code;
    for (std::uint32_t code : c.unmapped) EXPECT_EQ(cid(m, code), std::nullopt) << text << " code " << code;
    EXPECT_EQ(cid(m, 0x9000), 5u) << text;  // single codes are never clipped
  }
}

TEST(PdfCMap, ManyHugeRangesCostTheirLineCount) {
  // Each line alone would fill the mapping limit; together they must not
  // redo it line after line. The last line wins where they overlap.
  std::string text = "begincodespacerange\n<00000000> <FFFFFFFF>\nendcodespacerange\nbegincidrange\n";
  for (int i = 0; i < 3000; ++i) text += "<00000000> <FFFFFFFF> " + std::to_string(i) + "\n";
  text += "<00000010> <00000011> 500000\nendcidrange\n";
  const CMap m = parse(text);
  EXPECT_EQ(m.code_to_cid.size(), cmap::kMaxMappings);
  EXPECT_EQ(cid(m, 0x10), 500000u);
  EXPECT_EQ(cid(m, 0x11), 500001u);
  EXPECT_EQ(cid(m, 0x12), 2999u + 0x12u);

  // Overlaps in a two-byte code space: exactly the result of applying the
  // lines one after another.
  std::string two = "begincidrange\n";
  for (int i = 0; i < 2000; ++i) two += "<0000> <FFFF> " + std::to_string(i) + "\n";
  two += "endcidrange\nbegincidchar\n<0005> 7\nendcidchar\nbegincidrange\n<0004> <0006> 40\nendcidrange\n";
  const CMap t = parse(two);
  EXPECT_EQ(t.code_to_cid.size(), 65536u);
  EXPECT_EQ(cid(t, 0), 1999u);
  EXPECT_EQ(cid(t, 0xFFFF), 1999u + 0xFFFFu);
  EXPECT_EQ(cid(t, 3), 2002u);
  EXPECT_EQ(cid(t, 4), 40u);
  EXPECT_EQ(cid(t, 5), 41u);
  EXPECT_EQ(cid(t, 7), 2006u);
}

TEST(PdfCMap, OneParentNamedManyTimesIsReadOnce) {
  int calls = 0;
  const CMapLoader loader = [&](std::string_view name) -> std::optional<std::vector<std::uint8_t>> {
    ++calls;
    if (name == "P") return bytes_of(kParent);
    return std::nullopt;
  };
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "/P usecmap\n/Missing usecmap\n";
  text += "begincidchar\n<21> 9\nendcidchar\n";
  const CMap m = parse(text, loader);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(cid(m, 0x20), 1u);
  EXPECT_EQ(cid(m, 0x21), 9u);
  EXPECT_EQ(cid(m, 0x8140), 633u);
  EXPECT_EQ(m.wmode, 1);
}

// The entries, usecmap names and writing modes the syntax reader hands
// over, as text: "bfchar <0041> /space", "usecmap X", "wmode 1".
class Recorder final : public cmap_syntax::CMapVisitor {
 public:
  std::vector<std::string> seen;

  void entry(cmap_syntax::Section section, std::span<const cmap_syntax::CMapOperand> operands) override {
    static constexpr const char* kNames[] = {"codespace", "cidchar", "cidrange", "bfchar",
                                             "bfrange",   "notdefchar", "notdefrange"};
    std::string line = kNames[static_cast<std::size_t>(section)];
    for (const cmap_syntax::CMapOperand& o : operands) line += " " + text(o);
    seen.push_back(line);
  }
  void use_cmap(std::string_view name) override { seen.push_back("usecmap " + std::string(name)); }
  void writing_mode(std::uint8_t mode) override { seen.push_back("wmode " + std::to_string(mode)); }

 private:
  static std::string text(const cmap_syntax::CMapString& s) {
    if (!s.readable) return "?";
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out = "<";
    for (std::uint8_t b : s.kept()) {
      out += kDigits[b >> 4];
      out += kDigits[b & 15];
    }
    if (s.size > s.kept().size()) out += "+" + std::to_string(s.size - s.kept().size());
    return out + ">";
  }
  static std::string text(const cmap_syntax::CMapOperand& o) {
    switch (o.kind) {
      case cmap_syntax::OperandKind::String: return text(o.string);
      case cmap_syntax::OperandKind::Number: return std::string(o.text);
      case cmap_syntax::OperandKind::Name: return "/" + std::string(o.text);
      case cmap_syntax::OperandKind::Array: {
        std::string out = "[";
        for (const auto& e : o.elements) out += (out.size() > 1 ? " " : "") + text(e);
        return out + "]";
      }
      case cmap_syntax::OperandKind::Other: return "other";
    }
    return "";
  }
};

TEST(PdfCMapSyntax, TokensAsTheEntriesSee) {
  struct Case {
    const char* program;
    std::vector<std::string> seen;
  };
  const Case cases[] = {
      // Hexadecimal strings: digits of either case in pairs, white space
      // between them, a last lone digit as if a 0 followed; a character
      // that is no digit, or no closing bracket, leaves nothing readable.
      {"beginbfchar <0a 4F> <1> <123> <4G> endbfchar", {"bfchar <0A4F> <10>", "bfchar <1230> ?"}},
      // A string that never closes runs to the end, swallowing the keyword.
      {"beginbfchar <> <41 endbfchar", {"bfchar <> ?"}},
      // Only the first eight bytes are kept, with the length.
      {"beginbfchar <00112233445566778899> <41> endbfchar", {"bfchar <0011223344556677+2> <41>"}},
      // Literal strings with their escapes (a parenthesis, octal, a line
      // continued) and the parentheses they nest.
      {"beginbfchar (a\\(b\\051c(d)e) (\\101\n\\\\) (x) (A\\\r\nB) endbfchar",
       {"bfchar <6128622963286429+1> <410A5C>", "bfchar <78> <4142>"}},
      // Names, numbers and arrays; elements that are no strings keep their
      // place, unreadable, as does a nested array.
      {"beginbfrange <01> <04> [<41> /B 3 [<44>] <45>] endbfrange", {"bfrange <01> <04> [<41> ? ? ? <45>]"}},
      {"beginbfchar <20> /space endbfchar begincidrange <00> <FF> +12 endcidrange",
       {"bfchar <20> /space", "cidrange <00> <FF> +12"}},
      // Dictionaries, procedures and ASCII85 strings are tokens of no use.
      {"begincidchar << >> { } <~9jqo^~> endcidchar", {"cidchar other other", "cidchar other other"}},
      {"begincodespacerange <00> <FF> endcodespacerange beginnotdefrange <00> <1F> 1 endnotdefrange "
       "beginnotdefchar <20> 1 endnotdefchar",
       {"codespace <00> <FF>", "notdefrange <00> <1F> 1", "notdefchar <20> 1"}},
      // usecmap takes the name before it (or a bare word, not a number).
      {"/Parent-H usecmap Bare-H usecmap 5 usecmap", {"usecmap Parent-H", "usecmap Bare-H"}},
      {"/WMode 1 def 0 /WMode def /WMode x def /WMode 300 def", {"wmode 1", "wmode 0"}},
      // A comment runs to the end of its line, LF or CR.
      {"begincidchar %<01> 1\r<02> 2 endcidchar", {"cidchar <02> 2"}},
  };
  for (const Case& c : cases) {
    Recorder r;
    cmap_syntax::read_cmap_program(vorn_common::text_bytes(c.program), r);
    EXPECT_EQ(r.seen, c.seen) << c.program;
  }
}

class PredefinedCMap : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("vorn_cmap_test_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(dir());
    fs::create_directories(home_cmaps());
    fs::create_directories(profile_cmaps());
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path dir() const { return root_ / "cmapdir"; }
  fs::path home() const { return root_ / "home"; }
  fs::path home_cmaps() const { return home() / ".local/share/vorn/CMap"; }
  fs::path profile() const { return root_ / "profile"; }
  fs::path profile_cmaps() const { return profile() / ".local/share/vorn/CMap"; }
  static void write(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }
  static std::string text(const std::optional<std::vector<std::uint8_t>>& d) {
    return d ? std::string(d->begin(), d->end()) : "<none>";
  }

  fs::path root_;
};

TEST_F(PredefinedCMap, SearchOrder) {
  write(dir() / "T-H", "from dir");
  write(home_cmaps() / "T-H", "from home");
  write(profile_cmaps() / "T-H", "from profile");
  write(home_cmaps() / "OnlyHome-H", "home only");
  write(profile_cmaps() / "OnlyProfile-H", "profile only");
  {
    ScopedEnvironment d("VORN_CMAP_DIR", dir().string().c_str());
    ScopedEnvironment h("HOME", home().string().c_str());
    ScopedEnvironment p("USERPROFILE", profile().string().c_str());
    EXPECT_EQ(text(cmap::load_predefined_cmap("T-H")), "from dir");
    EXPECT_EQ(text(cmap::load_predefined_cmap("OnlyHome-H")), "home only");
    EXPECT_EQ(text(cmap::load_predefined_cmap("OnlyProfile-H")), "<none>");  // HOME is set
    // Then the installed CMap data, by collection folder.
    const auto jis = cmap::load_predefined_cmap("UniJIS-UCS2-H");
    ASSERT_TRUE(jis.has_value());
    EXPECT_NE(text(jis).find("UniJIS-UCS2-H"), std::string::npos);
    EXPECT_EQ(cmap::load_predefined_cmap("NoSuchCMapAnywhere-H"), std::nullopt);
  }
  {
    ScopedEnvironment d("VORN_CMAP_DIR", nullptr);
    ScopedEnvironment h("HOME", home().string().c_str());
    EXPECT_EQ(text(cmap::load_predefined_cmap("T-H")), "from home");
  }
  {
    ScopedEnvironment d("VORN_CMAP_DIR", nullptr);
    ScopedEnvironment h("HOME", nullptr);
    ScopedEnvironment p("USERPROFILE", profile().string().c_str());
    EXPECT_EQ(text(cmap::load_predefined_cmap("T-H")), "from profile");
    EXPECT_EQ(text(cmap::load_predefined_cmap("OnlyProfile-H")), "profile only");
  }
  {
    // A folder named like the CMap is no file.
    fs::create_directories(dir() / "Dir-H");
    ScopedEnvironment d("VORN_CMAP_DIR", dir().string().c_str());
    ScopedEnvironment h("HOME", home().string().c_str());
    EXPECT_EQ(cmap::load_predefined_cmap("Dir-H"), std::nullopt);
  }
}

TEST_F(PredefinedCMap, NamesThatAreNotFileNamesAreRefused) {
  write(root_ / "x", "outside");
  ScopedEnvironment d("VORN_CMAP_DIR", dir().string().c_str());
  ScopedEnvironment h("HOME", home().string().c_str());
  const std::vector<std::string> names{"../x", "..", ".", "sub/x", "..\\x", std::string("x\0y", 3), "\xFF"};
  for (const std::string& name : names) {
    EXPECT_FALSE(cmap::is_safe_cmap_name(name)) << name;
    EXPECT_EQ(cmap::load_predefined_cmap(name), std::nullopt) << name;
  }
  EXPECT_TRUE(cmap::is_safe_cmap_name("UniJIS-UCS2-H"));
  // A usecmap naming a path finds nothing either.
  write(root_ / "Evil-H", "begincidchar\n<41> 9\nendcidchar\n");
  const CMapLoader loader = [](std::string_view n) { return cmap::load_predefined_cmap(n); };
  EXPECT_TRUE(parse("/../Evil-H usecmap\n", loader).code_to_cid.empty());
}

TEST_F(PredefinedCMap, ParsedOncePerProcessFromAnyThread) {
  ScopedEnvironment d("VORN_CMAP_DIR", dir().string().c_str());
  ScopedEnvironment h("HOME", home().string().c_str());
  write(dir() / "CacheTest-Parent-H", "begincodespacerange\n<00> <FF>\nendcodespacerange\nbegincidchar\n<41> 3\nendcidchar\n");
  write(dir() / "CacheTest-H", "/CacheTest-Parent-H usecmap\n/WMode 1 def\nbegincidchar\n<42> 4\nendcidchar\n");
  std::vector<std::shared_ptr<const CMap>> got(6);
  {
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < got.size(); ++i) threads.emplace_back([&, i] { got[i] = cmap::predefined_cmap("CacheTest-H"); });
    for (auto& t : threads) t.join();
  }
  for (const auto& g : got) {
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g, got[0]);  // one shared value
  }
  EXPECT_EQ(cid(*got[0], 0x41), 3u);
  EXPECT_EQ(cid(*got[0], 0x42), 4u);
  EXPECT_EQ(got[0]->wmode, 1);
  EXPECT_EQ(got[0]->code_lengths[0x41], 1);
  // The file is not read again once parsed.
  fs::remove(dir() / "CacheTest-H");
  EXPECT_EQ(cmap::predefined_cmap("CacheTest-H"), got[0]);
  // A CMap not found is looked for again next time.
  EXPECT_EQ(cmap::predefined_cmap("CacheTest-Late-H"), nullptr);
  write(dir() / "CacheTest-Late-H", "begincidchar\n<41> 8\nendcidchar\n");
  const auto late = cmap::predefined_cmap("CacheTest-Late-H");
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(cid(*late, 0x41), 8u);
}

TEST_F(PredefinedCMap, InstalledVerticalCMapInheritsItsHorizontalParent) {
  ScopedEnvironment d("VORN_CMAP_DIR", dir().string().c_str());
  ScopedEnvironment h("HOME", home().string().c_str());
  const auto hz = cmap::predefined_cmap("UniJIS-UCS2-H");
  const auto vt = cmap::predefined_cmap("UniJIS-UCS2-V");
  ASSERT_NE(hz, nullptr);
  ASSERT_NE(vt, nullptr);
  EXPECT_EQ(hz->wmode, 0);
  EXPECT_EQ(vt->wmode, 1);
  ASSERT_TRUE(cid(*hz, 0x0041).has_value());
  EXPECT_EQ(cid(*vt, 0x0041), cid(*hz, 0x0041));
  EXPECT_EQ(hz->code_lengths[0x30], 2);
  EXPECT_EQ(vt->code_lengths[0x30], 2);
}

}  // namespace
