// The font dictionary operators: the native bodies over the built-in fonts
// (the plain interpreter with the built-in files registered), and what a
// program sees after start-up, where findfont and definefont are
// procedures over the Font category.

#include <gtest/gtest.h>

#include <string>

#include "cli/embedded_resources.h"
#include "cli/startup_harness.h"
#include "core/font_loader.h"
#include "fonts/system_fonts.h"
#include "fonts/test_font_index.h"
#include "ps_test_util.h"

namespace {

// What '==' prints for an array of the given elements: each closing
// bracket follows a backspace.
std::string as_printed(const std::string& elements) {
  std::string out = "[";
  for (const char ch : elements) out += ch == ']' ? std::string(" \b]") : std::string(1, ch);
  return out + " \b] \n";
}

using vorn_test::PsCase;

// A font the built-in set lacks goes to the system font index: here an
// empty one, so that no font of the machine answers instead.
[[maybe_unused]] const bool kNoSystemFonts = vorn_test::use_no_system_fonts();

class NativeFonts : public testing::Test {
 protected:
  NativeFonts() { vorn_cli::embedded_resources::register_all(ps.ctx().files); }
  vorn_test::Ps ps;
};

TEST_F(NativeFonts, LoadfontOfAnAliasEntersBothNames) {
  EXPECT_EQ(ps.result("/Helvetica .loadfont {/FontName get} if"), "/NimbusSans-Regular");
  EXPECT_EQ(ps.result("FontDirectory /Helvetica known FontDirectory /NimbusSans-Regular known"), "true true");
  // The second request reads nothing: the same dictionary.
  EXPECT_EQ(ps.result("/Helvetica findfont /NimbusSans-Regular findfont eq"), "true");
  // A file name asked for directly adds only that name.
  EXPECT_EQ(ps.result("/NimbusMonoPS-Bold .loadfont pop pop FontDirectory /Courier-Bold known"), "false");
}

TEST_F(NativeFonts, TheBuiltInDictionary) {
  EXPECT_EQ(ps.result("/Times-Roman findfont dup /FontType get exch /PaintType get"), "1 0");
  EXPECT_EQ(ps.result("/Times-Roman findfont /FontMatrix get"), "[0.001 0.0 0.0 0.001 0.0 0.0]");
  EXPECT_EQ(ps.result("/Times-Roman findfont /Encoding get dup length exch 65 get"), "256 /A");
  EXPECT_EQ(ps.result("/Times-Roman findfont /CharStrings get /.notdef known"), "true");
  EXPECT_EQ(ps.result("/Times-Roman findfont /Private get dup /lenIV get exch /Subrs get type"),
            "4 arraytype");
  EXPECT_EQ(ps.result("/Times-Roman findfont /FID get type"), "fonttype");
  EXPECT_EQ(ps.result("/Times-Roman findfont /FontBBox get length"), "4");
  EXPECT_EQ(ps.result("/Times-Roman findfont /UniqueID known"), "false");
}

TEST_F(NativeFonts, EveryAliasResolves) {
  for (const auto& alias : vorn_core::font_loader::font_aliases()) {
    const std::string name(alias.requested);
    EXPECT_EQ(ps.result("(" + name + ") .loadfont {/FontName get} if"), "/" + std::string(alias.file)) << name;
  }
  EXPECT_EQ(vorn_core::font_loader::font_aliases().size(), 92u);
}

TEST_F(NativeFonts, LoadingFollowsTheAllocationMode) {
  EXPECT_EQ(ps.result("true setglobal /Courier findfont gcheck false setglobal"), "true");
  EXPECT_EQ(ps.result("/Symbol findfont gcheck /Symbol findfont /CharStrings get gcheck"), "false false");
}

TEST_F(NativeFonts, NamesThatFindNoFile) {
  const PsCase cases[] = {
      {"/Helvetica-Light .loadfont", "false"},
      {"/Helvetica-Light findfont", "!invalidfont"},
      {"(Font/NimbusSans-Regular) .loadfont", "false"},
      {"(../Font/Courier) .loadfont", "false"},
      {"(Courier\\000) .loadfont", "false"},
      {"(Courier) .loadfont exch /FontName get", "true /NimbusMonoPS-Regular"},
      {"5 findfont", "5 !typecheck"},
      {"findfont", "!stackunderflow"},
      {"5 .loadfont", "5 !typecheck"},
      {"(Courier) noaccess findfont", "(Courier) !invalidaccess"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
  std::string err;
  std::vector<std::uint8_t> bytes{'N', 'o', 'n', 'e'};
  auto r = vorn_core::font_loader::find_font(ps.ctx(), bytes);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Font 'None' not found");
  // The built-in fonts need no font folder; a folder on disk is looked in
  // after them.
  const std::vector<std::uint8_t> courier{'C', 'o', 'u', 'r', 'i', 'e', 'r'};
  EXPECT_TRUE(vorn_core::font_loader::find_font(ps.ctx(), courier));
  ps.ctx().font_resource_dir = "/no-such-vorn-font-folder";
  r = vorn_core::font_loader::find_font(ps.ctx(), bytes);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Font 'None' not found in /no-such-vorn-font-folder");
  ps.ctx().font_resource_dir.reset();
}

TEST_F(NativeFonts, ScalefontAndMakefont) {
  EXPECT_EQ(ps.result("/Times-Roman findfont 12 scalefont /FontMatrix get"), "[0.012 0.0 0.0 0.012 0.0 0.0]");
  const PsCase cases[] = {
      {"<< /FontMatrix [0.001 0 0 0.001 0 0] >> [10 0 0 10 5 5] makefont /FontMatrix get",
       "[0.01 0.0 0.0 0.01 5.0 5.0]"},
      {"<< /FontMatrix [0.01 0 0.003 0.01 0 0] >> [1 0 0 2 0 0] makefont /FontMatrix get",
       "[0.01 0.0 0.003 0.02 0.0 0.0]"},
      {"<< /FontMatrix [1 0 0 1 0 0] >> [0.1 0 0 0.2 0 0] makefont /FontMatrix get",
       "[0.1 0.0 0.0 0.2 0.0 0.0]"},
      {"<< /FontMatrix [0.001 0 0 0.001 0 0] >> 3 scalefont /FontMatrix get", "[0.003 0.0 0.0 0.003 0.0 0.0]"},
      // The copy has no FID; definefont gives it one.
      {"/Times-Roman findfont 10 scalefont dup /FID known exch /K exch definefont /FID known", "false true"},
      {"/Times-Roman findfont 10 scalefont /CharStrings get /Times-Roman findfont /CharStrings get eq", "true"},
      {"/Times-Roman findfont 10 scalefont /Times-Roman findfont ne", "true"},
      {"true setglobal /Times-Roman findfont 10 scalefont gcheck false setglobal", "false"},
      {"<< /FontMatrix [1 0 0 1 0 0] >> readonly 2 scalefont wcheck", "true"},
      // Operand checks leave the operands.
      {"<< /FontMatrix [1 0 0 1 0 0] >> [1 0 0 1 0] makefont", "<<>> [1 0 0 1 0] !rangecheck"},
      {"<< /FontMatrix [1 0 0 1 0 0] >> [1 0 0 1 0 (x)] makefont", "<<>> [1 0 0 1 0 (x)] !typecheck"},
      {"<< >> 1 0 0 1 0 0 6 packedarray makefont", "<<>> p[1 0 0 1 0 0] !typecheck"},
      {"5 [1 0 0 1 0 0] makefont", "5 [1 0 0 1 0 0] !typecheck"},
      {"<< /FontMatrix [1 0 0 1 0 0] >> noaccess [1 0 0 1 0 0] makefont", "<<>> [1 0 0 1 0 0] !invalidaccess"},
      {"<< /FontMatrix [1 0 0 1 0 0] >> [1 0 0 1 0 0] noaccess makefont", "<<>> [1 0 0 1 0 0] !invalidaccess"},
      {"<< /FontMatrix [1 0 0 1 0 0] >> (2) scalefont", "<<>> (2) !typecheck"},
      {"5 2 scalefont", "5 2 !typecheck"},
      {"2 scalefont", "2 !stackunderflow"},
      // Then the font's own matrix, with the operands gone.
      {"<< >> 2 scalefont", "!invalidfont"},
      {"<< /FontMatrix 5 >> 2 scalefont", "!invalidfont"},
      {"<< /FontMatrix [1 0 0 1 0] >> 2 scalefont", "!rangecheck"},
      {"<< /FontMatrix [1 0 0 1 0 (x)] >> 2 scalefont", "!typecheck"},
      {"<< /FontMatrix [1 0 0 1 0 0 7] >> 2 scalefont /FontMatrix get", "[2.0 0.0 0.0 2.0 0.0 0.0]"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
}

TEST_F(NativeFonts, DefinefontAndUndefinefont) {
  const PsCase cases[] = {
      {"/A << >> definefont /FID get type", "fonttype"},
      {"/B << /FID 7 >> definefont /FID get", "7"},
      {"FontDirectory /B known", "true"},
      {"(C) << >> definefont pop FontDirectory /C known", "true"},
      {"/C undefinefont FontDirectory /C known", "false"},
      {"/NeverDefined undefinefont", ""},
      {"(C) undefinefont", "(C) !typecheck"},
      {"undefinefont", "!stackunderflow"},
      {"/A 5 definefont", "/A 5 !typecheck"},
      {"null << >> definefont", "null <<>> !typecheck"},
      {"<< >> definefont", "<<>> !stackunderflow"},
      // Each font identifier is new.
      {"/D << >> definefont /FID get /E << >> definefont /FID get eq", "false"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
}

// Fonts outlive the job that defined them: a restore gives back the
// storage made since its save, but not a font entered in FontDirectory
// (nor what the font refers to), so the dictionaries made after the
// restore cannot take its place.
TEST_F(NativeFonts, DefinefontOutlivesRestore) {
  EXPECT_EQ(ps.result("save /Kept << /Tag (kept) >> definefont pop "
                      "/Times-Bold findfont pop restore "
                      "FontDirectory /Kept known FontDirectory /Times-Bold known FontDirectory /NimbusRoman-Bold known"),
            "true true true");
  EXPECT_EQ(ps.result("<< >> dup save exch /L exch definefont pop restore /FID known"), "true");
  // Used after the restore, with new dictionaries made in between.
  const std::string fresh = "<< /A 1 /B 2 >> pop 10 dict pop 1 array pop (s) pop ";
  const struct {
    std::string program;
    const char* expected;
  } cases[] = {
      {fresh + "FontDirectory /Kept get /Tag get", "(kept)"},
      {fresh + "/Times-Bold findfont /FontType get /Times-Bold findfont 10 scalefont setfont (H) stringwidth pop",
       "1 7.78"},
      {"save false setglobal /Courier-Bold .loadfont pop pop restore " + fresh +
           "FontDirectory /Courier-Bold get dup /FontName get exch 10 scalefont setfont (H) stringwidth pop",
       "/NimbusMonoPS-Bold 6.0"},
      {"save /KC << /CodeSpaceRange [<00> <FF>] >> [/Kept findfont] composefont pop restore " + fresh +
           "FontDirectory /KC get dup /FontType get exch /FDepVector get 0 get /Tag get",
       "0 (kept)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
}

TEST_F(NativeFonts, CurrentFontAndSelectfont) {
  const PsCase cases[] = {
      {"currentfont", "!invalidfont"},
      {"rootfont", "!invalidfont"},
      {"/Courier 10 selectfont currentfont /FontMatrix get", "[0.01 0.0 0.0 0.01 0.0 0.0]"},
      {"rootfont currentfont eq", "true"},
      {"gsave << /FontMatrix [1 0 0 1 0 0] >> setfont grestore currentfont /FontMatrix get 0 get", "0.01"},
      {"/Courier [1 0 0 1 0 0] selectfont", "/Courier [1 0 0 1 0 0] !typecheck"},
      {"5 10 selectfont", "5 10 !typecheck"},
      {"/Nope 10 selectfont", "10 !invalidfont"},
      {"10 selectfont", "10 !stackunderflow"},
      {"5 setfont", "5 !typecheck"},
      {"<< >> noaccess setfont", "<<>> !invalidaccess"},
      {"setfont", "!stackunderflow"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
}

// After start-up.

TEST(StartedFonts, LoadfontPrintsTheFileName) {
  vorn_test::StartedPs ps;
  EXPECT_EQ(ps.output_of("/Helvetica .loadfont {/FontName get ==} if "
                         "FontDirectory /Helvetica known == FontDirectory /NimbusSans-Regular known =="),
            "/NimbusSans-Regular \ntrue \ntrue \n");
}

TEST(StartedFonts, FindfontAndScalefont) {
  vorn_test::StartedPs ps;
  EXPECT_EQ(ps.output_of("/Times-Roman findfont 12 scalefont /FontMatrix get =="),
            "[0.012 0.0 0.0 0.012 0.0 0.0 \b] \n");
  EXPECT_EQ(ps.output_of("/Times-Roman findfont /FontName get == /Courier 10 selectfont currentfont /FontMatrix get =="),
            "/Times-Roman \n[0.01 0.0 0.0 0.01 0.0 0.0 \b] \n");
  EXPECT_EQ(ps.output_of("/Courier [10 0 0 5 0 0] selectfont currentfont /FontMatrix get =="),
            "[0.01 0.0 0.0 0.005 0.0 0.0 \b] \n");
}

// The fonts of a FontSet and of composefont stay after the restore of the
// job that made them, and can still be shown.
TEST(StartedFonts, FontSetAndComposedFontsOutliveRestore) {
  vorn_test::StartedPs ps;
  const std::string fresh = "<< /A 1 /B 2 >> pop 10 dict pop 1 array pop ";
  EXPECT_EQ(ps.output_of("save /NimbusRoman-Regular-CFF /FontSet findresource pop restore " + fresh +
                         "FontDirectory /NimbusRoman-Regular get /FontType get == "
                         "/NimbusRoman-Regular findfont 10 scalefont setfont (Hello) stringwidth pop =="),
            "2 \n22.22 \n");
  EXPECT_EQ(ps.output_of("/Identity-H /CMap findresource pop "
                         "save /KC /Identity-H [] composefont pop restore " + fresh +
                         "FontDirectory /KC get /FontType get == /KC findfont /FMapType get =="),
            "0 \n9 \n");
}

// A CMap named to composefont is loaded from its resource file when no
// job has used it yet; an unknown one leaves the operands in place.
TEST(StartedFonts, ComposefontFindsItsCMap) {
  vorn_test::StartedPs ps;
  EXPECT_EQ(ps.output_of("/KV /Identity-V [] composefont dup /WMode get == /CMap get /CMapName get =="),
            "1 \n/Identity-V \n");
  EXPECT_EQ(ps.output_of("{/KX /NoSuchCMap [] composefont} stopped == count == $error /errorname get =="),
            "true \n3 \n/undefinedresource \n");
  EXPECT_EQ(ps.output_of("clear {/KX /Identity-H [/NoSuchCIDFont] composefont} stopped == count == "
                         "$error /errorname get =="),
            "true \n3 \n/undefinedresource \n");
}

// The built-in fonts are instances of the Font category before they are
// loaded (status 2) and after (status 1): resourcestatus, resourceforall,
// findresource and composefont see them, under their own names and the
// standard names that stand for them.
TEST(StartedFonts, BuiltInFontsAreFontResources) {
  vorn_test::StartedPs ps;
  const PsCase cases[] = {
      {"/Times-Roman /Font resourcestatus", "2 -1 true"},
      {"/NimbusSans-Bold /Font resourcestatus", "2 -1 true"},
      {"(Courier) /Font resourcestatus", "2 -1 true"},
      {"/NoSuchFont /Font resourcestatus", "false"},
      {"/Times-Roman findfont pop /Times-Roman /Font resourcestatus", "1 15000 true"},
      {"/Times-Roman /Font findresource /FontName get", "/Times-Roman"},
      {"[ (Times-*) {cvn} 100 string /Font resourceforall ]",
       "[/Times-Bold /Times-BoldItalic /Times-Italic /Times-Roman]"},
      {"[ (NimbusSans-*) {cvn} 100 string /Font resourceforall ]",
       "[/NimbusSans-Bold /NimbusSans-BoldItalic /NimbusSans-Italic /NimbusSans-Regular]"},
      {"0 (*) {pop 1 add} 100 string /Font resourceforall 70 ge", "true"},
      // composefont takes a built-in font by name, loaded or not.
      {"/CB /Identity-H [/Courier-Bold] composefont /FDepVector get 0 get /FontName get", "/Courier-Bold"},
      {"/Times-Italic findfont pop /CI /Identity-H [/Times-Italic] composefont /FDepVector get 0 get /FontType get",
       "1"},
      // The font types that can be drawn.
      {"[0 1 2 3 11 42] {/FontType resourcestatus {pop pop true} {false} ifelse} forall", "true true true true true true"},
      {"9 /FontType resourcestatus 10 /FontType resourcestatus 32 /FontType resourcestatus", "false false false"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ps.output_of("clear " + std::string(c.program) + " count array astore =="),
              as_printed(std::string(c.expected)))
        << c.program;
  // A font that is nowhere is not substituted by composefont.
  EXPECT_EQ(ps.output_of("clear {/KX /Identity-H [/NoSuchFont] composefont} stopped == count == "
                         "$error /errorname get =="),
            "true \n3 \n/undefinedresource \n");
}

// definefont files a font under the key it is given, never under the
// FontName it holds: the re-encoding idiom of PostScript producers copies
// a font, gives the copy another Encoding and keeps its FontName, and the
// font it copied stays what findfont answers for its own name. Each case
// runs in an interpreter of its own.
TEST(StartedFonts, DefinefontFilesAFontUnderItsKey) {
  // Helvetica with a W at every code, under HelveticaAllW, FontName /Helvetica.
  const std::string all_w =
      "/Helvetica findfont dup length dict copy dup /FID undef "
      "dup /Encoding 256 array dup 0 1 255 { /W put dup } for pop put /HelveticaAllW exch definefont pop ";
  const std::string type3 = "/FontType 3 /FontMatrix [1 0 0 1 0 0] ";
  struct Case {
    std::string program;
    const char* expected;
  };
  const Case cases[] = {
      {"FontDirectory /HelveticaAllW known /HelveticaAllW findfont /Encoding get 65 get "
       "/HelveticaAllW findfont /FontName get /Helvetica findfont /Encoding get 65 get",
       "true /W /Helvetica /A"},
      {"/HelveticaAllW findfont /Helvetica findfont ne FontDirectory /Helvetica get /Encoding get 65 get", "true /A"},
      // The new key is a Font resource among the others.
      {"/HelveticaAllW /Font resourcestatus { pop pop true } { false } ifelse [ (HelveticaAll*) {cvn} 100 string /Font resourceforall ]",
       "true [/HelveticaAllW]"},
      // composefont finds the copy under its key.
      {"/KW /Identity-H [/HelveticaAllW] composefont /FDepVector get 0 get /Encoding get 65 get "
       "FontDirectory /KW known",
       "/W true"},
      // Defined under the name itself, the copy does take the name's place.
      {"/Helvetica /HelveticaAllW findfont definefont pop /Helvetica findfont /Encoding get 65 get", "/W"},
      {"/HelveticaAllW undefinefont FontDirectory /HelveticaAllW known /Helvetica findfont /Encoding get 65 get",
       "false /A"},
      // A definition made after a save goes with its restore.
      {"save /Inside << " + type3 + ">> definefont pop FontDirectory /Inside known exch restore "
       "FontDirectory /Inside known",
       "true false"},
      // A composite font that names its descendant's FontName.
      {"/T0 << /FontType 0 /FMapType 2 /FontMatrix [1 0 0 1 0 0] /Encoding [0] "
       "/FDepVector [/Helvetica findfont] /FontName /Helvetica >> definefont pop "
       "FontDirectory /T0 known /Helvetica findfont /FontType get",
       "true 1"},
      // A global font goes into GlobalFontDirectory under its key too.
      {"true setglobal /G << " + type3 + "/FontName /Courier >> definefont pop "
       "/G /Font findresource gcheck false setglobal "
       "GlobalFontDirectory /G known FontDirectory /G known /Courier findfont /FontType get",
       "true true true 1"},
      {"true setglobal /G << " + type3 + ">> definefont pop /G undefinefont false setglobal "
       "GlobalFontDirectory /G known FontDirectory /G known",
       "false false"},
      // A local font under the key of a loaded global one hides it until
      // it is undefined; then FontDirectory answers the global font again.
      {"/NimbusSans-Regular findfont pop /NimbusSans-Regular << " + type3 + ">> definefont pop "
       "/NimbusSans-Regular findfont /FontType get /NimbusSans-Regular undefinefont "
       "FontDirectory /NimbusSans-Regular get /FontType get /NimbusSans-Regular findfont gcheck",
       "3 1 true"},
      // A CIDFont resource is found under its key, not its CIDFontName.
      {"/KeyCID << /CIDFontType 0 /CIDFontName /OtherCID /FontType 9 /FontMatrix [1 0 0 1 0 0] >> "
       "/CIDFont defineresource pop /KeyCID /CIDFont resourcestatus { pop pop true } { false } ifelse "
       "/OtherCID /CIDFont resourcestatus",
       "true false"},
  };
  for (const auto& c : cases) {
    vorn_test::StartedPs ps;
    EXPECT_EQ(ps.output_of(all_w + c.program + " count array astore =="), as_printed(std::string(c.expected)))
        << c.program;
  }
}

TEST(StartedFonts, UnknownFontIsSubstitutedWithAMessage) {
  vorn_test::StartedPs ps;
  EXPECT_EQ(ps.output_of("/NoSuchFont findfont /FontName get =="),
            "Warning: Font NoSuchFont not found, substituting Helvetica\n/Helvetica \n");
  // The message comes once.
  EXPECT_EQ(ps.output_of("/NoSuchFont findfont /FontType get =="), "1 \n");
  // Answered by the empty index, not by the machine's fonts.
  EXPECT_TRUE(vorn_fonts::system_fonts::get_system_font_cache().iter().empty());
}

}  // namespace
