// The resource categories the start-up program makes, the built-in resource
// files found through them, the Font category and the small procedures of
// systemdict and userdict.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cli/startup_harness.h"
#include "engine/eval.h"
#include "fonts/system_fonts.h"
#include "fonts/test_font_index.h"

namespace {

using vorn_test::StartedPs;

// Fonts the built-in set lacks go to the system font index: here (for
// every test of this executable) an empty one, so that no font of the
// machine answers instead.
[[maybe_unused]] const bool kNoSystemFonts = vorn_test::use_no_system_fonts();

StartedPs& resources_ps() {
  static StartedPs ps;
  return ps;
}

struct ResCase {
  std::string program;
  std::string output;
};

void run_res_cases(StartedPs& ps, std::span<const ResCase> cases) {
  for (const ResCase& c : cases) {
    EXPECT_EQ(ps.run("clear"), vorn_core::kStatusOk);
    EXPECT_EQ(ps.output_of(c.program), c.output) << c.program;
  }
}

TEST(StartupResources, Categories) {
  const ResCase cases[] = {
      {"/Generic /Category findresource /Category get ==", "/Generic \n"},
      {"/Encoding /Category findresource dup /ResourceDir get = /InstanceType get ==",
       "resources/Encoding\n/arraytype \n"},
      {"/PDL /Category findresource /InstanceType known ==", "false \n"},
      {"[/OutputDevice /Font /Encoding /Form /Pattern /ProcSet /ColorSpace /CMap /CIDFont /FontSet /IdiomSet "
       "/ControlLanguage /Localization /PDL /HWOptions /Halftone /ColorRendering /FontType /FormType /ImageType "
       "/PatternType /HalftoneType /ColorRenderingType /FMapType /Filter /ColorSpaceFamily /Emulator] "
       "{ dup { /Category findresource pop } stopped { = } { pop } ifelse } forall (done) =",
       "done\n"},
      {"/FlateDecode /Filter findresource ==", "/FlateDecode \n"},
      {"{ /Foo /Filter findresource } stopped == $error /errorname get == count ==",
       "true \n/undefinedresource \n1 \n"},
      {"/Foo /Filter resourcestatus == /DCTEncode /Filter resourcestatus pstack", "false \ntrue \n0 \n0 \n"},
      // TrueType fonts are drawn: FontType 42 is an instance.
      {"/FontType /Category findresource /Instances get dup 42 known == dup 0 known == 3 known ==",
       "true \ntrue \ntrue \n"},
      {"/DeviceN /ColorSpaceFamily findresource == 2 /FMapType findresource ==", "/DeviceN \n2 \n"},
      // a file the category directory does not have
      {"{ /Foo /ProcSet findresource } stopped == $error /errorname get == $error /command get == ==",
       "true \n/undefinedresource \n/findresource \n/Foo \n"},
      {"false setglobal { /X /Y /Z (.ps) createresourcecategory } stopped == $error /errorname get ==",
       "true \n/invalidaccess \n"},
      {"true setglobal /MyCat null (resources/MyCat) (.ps) createresourcecategory false setglobal "
       "/a (one) /MyCat defineresource pop /a /MyCat findresource = /a /MyCat resourcestatus pstack",
       "one\ntrue \n15000 \n1 \n"},
      {"/a /MyCat undefineresource /a /MyCat resourcestatus ==", "false \n"},
      {"(*) {==} 100 string /Encoding resourceforall",
       "(ISOLatin1Encoding) \n(StandardEncoding) \n(SymbolEncoding) \n"},
  };
  run_res_cases(resources_ps(), cases);
}

TEST(StartupResources, BuiltinFiles) {
  const ResCase cases[] = {
      {"/StandardEncoding /Encoding findresource 39 get == /ISOLatin1Encoding /Encoding findresource 39 get ==",
       "/quoteright \n/quotesingle \n"},
      {"/StandardEncoding /Encoding findresource StandardEncoding eq == StandardEncoding length ==",
       "true \n256 \n"},
      {"SymbolEncoding 65 get == ISOLatin1Encoding 160 get == /SymbolEncoding findencoding 160 get ==",
       "/Alpha \n/space \n/.notdef \n"},
      {"/DefaultRGB /ColorSpace findresource 1 get /MatrixABC get 1 get ==", "0.2126 \n"},
      {"/DefaultRGB /ColorSpace findresource 0 get == /DefaultCMYK /ColorSpace findresource ==",
       "/CIEBasedABC \n[/DeviceCMYK \b] \n"},
      {"0.04 /DefaultGray /ColorSpace findresource 1 get /DecodeA get exec 0.04 12.92 div eq ==", "true \n"},
      {"0.5 /DefaultGray /ColorSpace findresource 1 get /DecodeA get exec 1000 mul round ==", "214.0 \n"},
      {"/png /OutputDevice findresource dup /OutputDeviceName get = dup /PageSize get == /HWResolution get ==",
       "png\n[612 792 \b] \n[300 300 \b] \n"},
      {"/pdf /OutputDevice findresource dup /OutputDevice get == /TextBlackPt known ==", "/pdf \nfalse \n"},
      {"/viewer /OutputDevice findresource dup /OutputDeviceName get = /Supported known ==", "viewer\nfalse \n"},
      {"/png /OutputDevice findresource /__status__ get ==", "1 \n"},
      {"3 0 /png /OutputDevice findresource /EndPage get exec == 5 2 /pdf /OutputDevice findresource /EndPage get exec ==",
       "showpage: Creating png file for page 4\ntrue \nfalse \n"},
      {"/Identity-H /CMap findresource dup /CMapName get == /WMode get == count ==", "/Identity-H \n0 \n0 \n"},
      {"/Identity-V /CMap findresource /WMode get ==", "1 \n"},
      // StartData reads a CIDFont's data: it takes (Binary) or (Hex) and a
      // count, and needs a CIDFontType 0 dictionary being defined.
      {"{ 1 2 /CIDInit /ProcSet findresource /StartData get exec } stopped == count ==", "true \n2 \n"},
      {"{ (Binary) 0 /CIDInit /ProcSet findresource /StartData get exec } stopped == "
       "$error /errorname get == count ==",
       "true \n/invalidfont \n2 \n"},
      {"/FontSetInit /ProcSet findresource /Title get =", "Font Set Init\n"},
  };
  run_res_cases(resources_ps(), cases);
}

TEST(StartupResources, Fonts) {
  const ResCase cases[] = {
      {"/Times-Roman findfont /FontName get == FontDirectory /Times-Roman known == "
       "FontDirectory /NimbusRoman-Regular known ==",
       "/Times-Roman \ntrue \ntrue \n"},
      // a second request answers the same dictionary
      {"/Times-Roman findfont /Times-Roman findfont eq == /NimbusRoman-Regular findfont /FontName get ==",
       "true \n/NimbusRoman-Regular \n"},
      {"/NimbusSans-Bold findfont /FontType get == /Font /Category findresource /FallbackInProgress get ==",
       "1 \nfalse \n"},
      {"{ /f << /FontType 5 /FontMatrix [1 0 0 1 0 0] >> definefont } stopped == $error /errorname get == "
       "$error /command get == countdictstack ==",
       "true \n/invalidfont \n/defineresource \n3 \n"},
      {"{ /f << /FontType 1 /FontMatrix [1 0 0 1 0] >> definefont } stopped == $error /errorname get ==",
       "true \n/invalidfont \n"},
      {"{ /f 5 definefont } stopped == $error /errorname get ==", "true \n/typecheck \n"},
      {"false setglobal /g << /FontType 3 /FontMatrix [1 0 0 1 0 0] >> true setglobal "
       "{ definefont } stopped false setglobal == $error /errorname get == countdictstack ==",
       "true \n/invalidaccess \n3 \n"},
      // Filed under its key, not under the FontName it holds.
      {"/g << /FontType 3 /FontName /MyFont /FontMatrix [1 0 0 1 0 0] >> definefont dup /FID known == "
       "FontDirectory /g get eq == FontDirectory /MyFont known == /g /Font findresource /FontName get == "
       "/g undefinefont FontDirectory /g known ==",
       "true \ntrue \nfalse \n/MyFont \nfalse \n"},
      {"12 /Courier selectfont", ""},
      {"{ 12 /Courier selectfont } stopped == $error /errorname get == $error /command get ==",
       "true \n/typecheck \n/selectfont \n"},
      {"{ /Courier [1 2] selectfont } stopped == $error /errorname get ==", "true \n/rangecheck \n"},
      {"{ 12 selectfont } stopped == $error /errorname get ==", "true \n/stackunderflow \n"},
      // The 35 standard names and the 35 older names of the same faces.
      {"/FontSubstitutions where pop /FontSubstitutions get dup length == /ZapfDingbats get ==",
       "70 \n/D050000L \n"},
  };
  run_res_cases(resources_ps(), cases);
}

// A font file runs over names of its own: a document that defines
// StandardEncoding (a local copy, as a2ps's prologue does) still gets the
// standard fonts, which are loaded in global VM, with the standard
// encoding, and the dictionary stack as it was.
TEST(StartupResources, FontFilesTakeTheStandardNames) {
  StartedPs ps;
  const ResCase cases[] = {
      {"10 dict begin /StandardEncoding 256 array def /ZapfChancery-MediumItalic findfont\n"
       "/Encoding get end StandardEncoding eq == countdictstack ==",
       "true \n3 \n"},
      {"userdict /StandardEncoding [ /A ] put /Courier-BoldOblique findfont /Encoding get\n"
       "userdict /StandardEncoding undef StandardEncoding eq ==",
       "true \n"},
  };
  run_res_cases(ps, cases);
}

// Documents made for URW's earlier releases of the base fonts ask for them
// by their older FontNames: each finds the face its standard name finds
// (the same glyph programs), answering under the name it was asked by.
TEST(StartupResources, OlderNamesOfTheBaseFonts) {
  const struct {
    const char* older;
    const char* standard;
  } names[] = {
      {"NimbusRomNo9L-Regu", "Times-Roman"},
      {"NimbusRomNo9L-Medi", "Times-Bold"},
      {"NimbusRomNo9L-ReguItal", "Times-Italic"},
      {"NimbusRomNo9L-MediItal", "Times-BoldItalic"},
      {"NimbusSanL-Regu", "Helvetica"},
      {"NimbusSanL-Bold", "Helvetica-Bold"},
      {"NimbusSanL-ReguItal", "Helvetica-Oblique"},
      {"NimbusSanL-BoldItal", "Helvetica-BoldOblique"},
      {"NimbusSanL-ReguCond", "Helvetica-Narrow"},
      {"NimbusSanL-BoldCond", "Helvetica-Narrow-Bold"},
      {"NimbusSanL-ReguCondItal", "Helvetica-Narrow-Oblique"},
      {"NimbusSanL-BoldCondItal", "Helvetica-Narrow-BoldOblique"},
      {"NimbusMonL-Regu", "Courier"},
      {"NimbusMonL-Bold", "Courier-Bold"},
      {"NimbusMonL-ReguObli", "Courier-Oblique"},
      {"NimbusMonL-BoldObli", "Courier-BoldOblique"},
      {"StandardSymL", "Symbol"},
      {"Dingbats", "ZapfDingbats"},
      {"URWPalladioL-Roma", "Palatino-Roman"},
      {"URWPalladioL-Bold", "Palatino-Bold"},
      {"URWPalladioL-Ital", "Palatino-Italic"},
      {"URWPalladioL-BoldItal", "Palatino-BoldItalic"},
      {"CenturySchL-Roma", "NewCenturySchlbk-Roman"},
      {"CenturySchL-Bold", "NewCenturySchlbk-Bold"},
      {"CenturySchL-Ital", "NewCenturySchlbk-Italic"},
      {"CenturySchL-BoldItal", "NewCenturySchlbk-BoldItalic"},
      {"URWBookmanL-Ligh", "Bookman-Light"},
      {"URWBookmanL-LighItal", "Bookman-LightItalic"},
      {"URWBookmanL-DemiBold", "Bookman-Demi"},
      {"URWBookmanL-DemiBoldItal", "Bookman-DemiItalic"},
      {"URWGothicL-Book", "AvantGarde-Book"},
      {"URWGothicL-BookObli", "AvantGarde-BookOblique"},
      {"URWGothicL-Demi", "AvantGarde-Demi"},
      {"URWGothicL-DemiObli", "AvantGarde-DemiOblique"},
      {"URWChanceryL-MediItal", "ZapfChancery-MediumItalic"},
  };
  StartedPs& ps = resources_ps();
  for (const auto& n : names) {
    EXPECT_EQ(ps.run("clear"), vorn_core::kStatusOk);
    const std::string older = n.older, standard = n.standard;
    EXPECT_EQ(ps.output_of("/" + older + " findfont dup /FontName get == /CharStrings get /" + standard +
                           " findfont /CharStrings get eq =="),
              "/" + older + " \ntrue \n")
        << older;
  }
  // No warning of a substitute: each is found, not replaced by the default.
  EXPECT_EQ(ps.take_output(), "");
}

// The Generic find procedure looks in the global resources only when the
// allocation mode is global, and loads files of the on-disk resource folder
// as well as built-in ones.
TEST(StartupResources, GenericLookup) {
  StartedPs ps;
  EXPECT_EQ(ps.output_of("/A (one) /ProcSet defineresource pop "
                         "true setglobal { /A /ProcSet findresource } stopped == $error /errorname get == "
                         "false setglobal clear /A /ProcSet findresource ="),
            "true \n/undefinedresource \none\n");
  EXPECT_EQ(ps.output_of("true setglobal /A /ProcSet undefineresource false setglobal /A /ProcSet resourcestatus =="),
            "false \n");

  const auto dir = std::filesystem::temp_directory_path() / ("vorn_startup_res_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "ProcSet");
  std::ofstream(dir / "ProcSet" / "OnDisk.ps") << "%!PS\n(left below) << /Kind (disk) >>\n";
  ps.ctx().resource_dir = dir.string();
  EXPECT_EQ(ps.output_of("/OnDisk /ProcSet findresource dup /Kind get = /__status__ get == count =="),
            "disk\n1 \n0 \n");
  // a file that leaves nothing is not a resource
  std::ofstream(dir / "ProcSet" / "Empty.ps") << "%!PS\n";
  EXPECT_EQ(ps.output_of("{ /Empty /ProcSet findresource } stopped == $error /errorname get == count =="),
            "true \n/undefinedresource \n1 \n");
  ps.ctx().resource_dir.reset();
  std::filesystem::remove_all(dir);
}

// A CMap built with the CIDInit procedures keeps every block: two
// cidrange blocks of 100 and 20 ranges give 120 ranges.
TEST(StartupResources, CMapBlocks) {
  StartedPs ps;
  std::string text = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap "
                     "/Identity-H usecmap "
                     "1 begincodespacerange <00> <FF> endcodespacerange 100 begincidrange ";
  for (int i = 0; i < 100; ++i) text += "<00> <01> " + std::to_string(i) + " ";
  text += "endcidrange 20 begincidrange ";
  for (int i = 0; i < 20; ++i) text += "<02> <03> " + std::to_string(100 + i) + " ";
  text += "endcidrange 1 beginbfrange <10> <11> <0041> endbfrange "
          "2 beginusematrix [1 0 0 1 0 0] endusematrix endcmap "
          "CIDRangeMappings length == CIDRangeMappings 302 get == CIDRangeMappings 359 get == "
          "CodeMap length == CodeSpaceRange length == UseCMap /CMapName get == 2 load length == "
          "end end count ==";
  EXPECT_EQ(ps.output_of(text), "360 \n100 \n119 \n363 \n2 \n/Identity-H \n6 \n0 \n");
}

// A missing font gives the default font, after one warning per name for the
// whole run.
TEST(StartupResources, FontFallback) {
  StartedPs ps;
  EXPECT_EQ(ps.output_of("/NoSuchFont findfont /FontName get =="),
            "Warning: Font NoSuchFont not found, substituting Helvetica\n/Helvetica \n");
  EXPECT_EQ(ps.output_of("save /NoSuchFont findfont pop restore (NoSuchFont) findfont /FontName get =="),
            "/Helvetica \n");
  EXPECT_EQ(ps.output_of("countdictstack == count =="), "3 \n0 \n");
  // Answered by the empty index, not by the machine's fonts.
  EXPECT_TRUE(vorn_fonts::system_fonts::get_system_font_cache().iter().empty());
  // with the default font missing too, the lookup fails and leaves the
  // dictionary stack as it was
  EXPECT_EQ(ps.output_of("/Font /Category findresource /DefaultFont /AlsoMissing put "
                         "{ /Missing2 findfont } stopped == $error /errorname get == countdictstack == "
                         "/Font /Category findresource dup /FallbackInProgress get == /DefaultFont /Helvetica put"),
            "Warning: Font Missing2 not found, substituting AlsoMissing\n"
            "true \n/undefinedresource \n3 \nfalse \n");
}

TEST(StartupResources, SmallProcedures) {
  const ResCase cases[] = {
      {"[/letter /lettersmall /legal /statement /note /11x17 /tabloid /ledger /folio /quarto /a0 /a1 /a2 /a3 "
       "/a4 /a4small /a5 /b4 /b5] { userdict exch known not { (missing) = } if } forall (ok) =",
       "ok\n"},
      {"userdict /a4 get == userdict /b5 get == defaultfontname ==",
       "{<< /PageSize [ 595 842 --]-- -->>-- --setpagedevice-- \b} \n"
       "{<< /PageSize [ 499 709 --]-- -->>-- --setpagedevice-- \b} \n/Courier \n"},
      {"1 2 3 4 findrgbcustomcolor == 1 2 setcustomcolor count ==", "[1 2 3 4 \b] \n0 \n"},
      {"statusdict /setjobtimeout get type == 5 statusdict /setjobtimeout get exec count ==",
       "arraytype \n0 \n"},
      {"/runlibfile load == /.error load type ==", "{run \b} \narraytype \n"},
      {"$error /newerror get 5 dict begin 5 dict begin countdictstack == cleardictstack countdictstack == "
       "$error /newerror get eq ==",
       "5 \n3 \ntrue \n"},
  };
  run_res_cases(resources_ps(), cases);
}

// @PJL lines at the head of a job are skipped.
TEST(StartupResources, PjlLines) {
  StartedPs ps;
  const std::string text = "@PJL SET RESOLUTION=600\r\n@PJL ENTER LANGUAGE = POSTSCRIPT\n1 2 add ==\n";
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  ps.take_output();
  EXPECT_EQ(vorn_engine::eval::parse_and_exec_file(ps.ctx(), bytes, "pjl.ps"), vorn_core::kStatusOk);
  EXPECT_EQ(ps.take_output(), "3 \n");
}

}  // namespace
