// The image operators as programs: their operand checks and the order of
// pops and procedure calls, the data sources, and the Image elements they
// leave in the display list.

#include "core/context.h"
#include "ops/image/image_ops.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/display_list.h"
#include "ops/image/image_samples.h"
#include "ops/ps_test_util.h"

namespace {

using namespace vorn_core;
using vorn_graphics::DisplayElement;
using vorn_graphics::ImageColorSpace;
using vorn_test::Ps;
using vorn_test::PsCase;

void run_cases(Ps& ps, std::span<const PsCase> cases) {
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
}

std::size_t image_count(Ps& ps) {
  std::size_t n = 0;
  for (const auto& e : ps.ctx().display_list.elements) n += e.get_if<DisplayElement::Image>() != nullptr;
  return n;
}

// The last Image element of the page; fails the test when there is none.
const DisplayElement::Image& last_image(Ps& ps) {
  const auto& els = ps.ctx().display_list.elements;
  for (auto it = els.rbegin(); it != els.rend(); ++it)
    if (const auto* im = it->get_if<DisplayElement::Image>()) return *im;
  ADD_FAILURE() << "no image element";
  static const DisplayElement::Image kNone{};
  return kNone;
}

std::vector<int> sample_values(const DisplayElement::Image& im) {
  if (!im.samples) return {};
  return std::vector<int>(im.samples->begin(), im.samples->end());
}

// Runs the program, which must succeed and paint one more image.
const DisplayElement::Image& painted(Ps& ps, const std::string& program) {
  const std::size_t before = image_count(ps);
  EXPECT_EQ(ps.result(program), "") << program;
  EXPECT_EQ(image_count(ps), before + 1) << program;
  return last_image(ps);
}

TEST(ImageOperands, ChecksComeBeforeAnythingIsTaken) {
  Ps ps;
  const PsCase cases[] = {
      {"image", "!stackunderflow"},
      {"1 1 8 [1 0 0 1 0 0] image", "1 1 8 [1 0 0 1 0 0] !stackunderflow"},
      {"1 1.0 8 [1 0 0 1 0 0] (a) image", "1 1.0 8 [1 0 0 1 0 0] (a) !typecheck"},
      {"0 1 8 [1 0 0 1 0 0] (a) image", "0 1 8 [1 0 0 1 0 0] (a) !rangecheck"},
      // 16 bits is no depth of any form.
      {"10 10 16 [10 0 0 10 0 0] (a) image", "10 10 16 [10 0 0 10 0 0] (a) !rangecheck"},
      {"1 1 3 [1 0 0 1 0 0] (a) image", "1 1 3 [1 0 0 1 0 0] (a) !rangecheck"},
      {"1 1 8 5 (a) image", "1 1 8 5 (a) !typecheck"},
      {"1 1 8 [1 0 0 1 0] (a) image", "1 1 8 [1 0 0 1 0] (a) !rangecheck"},
      {"1 1 8 [1 0 0 1 0 /x] (a) image", "1 1 8 [1 0 0 1 0 /x] (a) !typecheck"},
      {"1 1 8 [1 0 0 1 0 0] 5 image", "1 1 8 [1 0 0 1 0 0] 5 !typecheck"},
      // A literal array is no data source.
      {"1 1 8 [1 0 0 1 0 0] [1] image", "1 1 8 [1 0 0 1 0 0] [1] !typecheck"},
      // A string one byte short of the data fails; a longer one is taken.
      {"2 2 8 [1 0 0 1 0 0] (abc) image", "2 2 8 [1 0 0 1 0 0] (abc) !ioerror"},
      {"2 2 8 [1 0 0 1 0 0] (abcdef) image", ""},
      {"imagemask", "!stackunderflow"},
      {"1 1 1 [1 0 0 1 0 0] (a) imagemask", "1 1 1 [1 0 0 1 0 0] (a) !typecheck"},
      {"1 0 true [1 0 0 1 0 0] (a) imagemask", "1 0 true [1 0 0 1 0 0] (a) !rangecheck"},
      {"colorimage", "!stackunderflow"},
      {"true 1 colorimage", "true 1 !stackunderflow"},
      // ncomp 2 fails before anything else is looked at.
      {"true 2 colorimage", "true 2 !rangecheck"},
      {"1 2 colorimage", "1 2 !typecheck"},
      {"(a) (b) (c) true 3 colorimage", "(a) (b) (c) true 3 !stackunderflow"},
      {"2 1 8 [1 0 0 1 0 0] (a) (b) (c) true 3 colorimage", "2 1 8 [1 0 0 1 0 0] (a) (b) (c) true 3 !ioerror"},
  };
  run_cases(ps, cases);
  EXPECT_EQ(image_count(ps), 1u);
}

TEST(ImageOperands, TheOperandFormIsGrayWhateverTheCurrentSpace) {
  Ps ps;
  const auto& im = painted(ps, "0 0 0 1 setcmykcolor 2 1 8 [2 0 0 1 0 0] <10E0> image");
  EXPECT_TRUE(std::holds_alternative<ImageColorSpace::DeviceGray>(im.params.color_space.v));
  EXPECT_EQ(sample_values(im), (std::vector<int>{0x10, 0xE0}));
  EXPECT_EQ(im.params.width, 2u);
  EXPECT_EQ(im.params.height, 1u);
  EXPECT_EQ(im.params.bits_per_component, 8);
  EXPECT_EQ(im.params.image_matrix, (vorn_graphics::Matrix6{2, 0, 0, 1, 0, 0}));
  EXPECT_FALSE(im.params.mask_color);

  const auto& rgb = painted(ps, "1 1 4 [1 0 0 1 0 0] <F80F> false 3 colorimage");
  EXPECT_TRUE(std::holds_alternative<ImageColorSpace::DeviceRGB>(rgb.params.color_space.v));
  EXPECT_EQ(sample_values(rgb), (std::vector<int>{255, 136, 0}));
  const auto& cmyk = painted(ps, "1 1 8 [1 0 0 1 0 0] <01020304> false 4 colorimage");
  EXPECT_TRUE(std::holds_alternative<ImageColorSpace::DeviceCMYK>(cmyk.params.color_space.v));
}

TEST(ImageOperands, ProceduresRunAfterTheOperandsArePopped) {
  Ps ps;
  // The procedure sees the stack as it was below the operands (its own
  // /seen on top).
  EXPECT_EQ(ps.result("/seen 0 def (below) 2 1 8 [1 0 0 1 0 0] {/seen count def (ab)} image seen"), "(below) 2");
  EXPECT_EQ(ps.result("/seen 0 def 2 1 true [1 0 0 1 0 0] {/seen count def (ab)} imagemask seen"), "1");
  // A string source is read before the operands go: they stay on failure.
  EXPECT_EQ(ps.result("1 1 8 [1 0 0 1 0 0] () image"), "1 1 8 [1 0 0 1 0 0] () !ioerror");
  // A failing procedure leaves the operands popped.
  EXPECT_EQ(ps.result("1 1 8 [1 0 0 1 0 0] {1 0 div} image"), "1 0 !undefinedresult");
}

TEST(ImageSources, ProcedureDataIsCollectedToTheByteCount) {
  Ps ps;
  // 100 bytes when 60 are needed: one call, the rest dropped.
  {
    const auto& im = painted(ps, "/n 0 def 60 1 8 [1 0 0 1 0 0] {/n n 1 add def 100 string} image");
    EXPECT_EQ(ps.result("n"), "1");
    EXPECT_EQ(im.samples->size(), 60u);
  }
  // Short strings: called until enough.
  {
    const auto& im = painted(ps, "/n 0 def 5 1 8 [1 0 0 1 0 0] {/n n 1 add def (ab)} image");
    EXPECT_EQ(ps.result("n"), "3");
    EXPECT_EQ(sample_values(im), (std::vector<int>{'a', 'b', 'a', 'b', 'a'}));
  }
  // An empty string on the first call: all zeros.
  {
    const auto& im = painted(ps, "/n 0 def 3 1 8 [1 0 0 1 0 0] {/n n 1 add def ()} image");
    EXPECT_EQ(ps.result("n"), "1");
    EXPECT_EQ(sample_values(im), (std::vector<int>{0, 0, 0}));
  }
  // A number ends the data and stays on the stack.
  {
    EXPECT_EQ(ps.result("3 1 8 [1 0 0 1 0 0] {(a) 7} image"), "(a) 7");
    EXPECT_EQ(sample_values(last_image(ps)), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(ps.result("/k 0 def 3 1 8 [1 0 0 1 0 0] {k 0 eq {/k 1 def (a)} {42} ifelse} image"), "42");
    EXPECT_EQ(sample_values(last_image(ps)), (std::vector<int>{'a', 0, 0}));
  }
}

TEST(ImageSources, SeparateProceduresAreCalledOncePerRow) {
  Ps ps;
  // However long or short their strings, each procedure runs height times,
  // after every operand is popped; a name is popped and adds nothing.
  const auto& im = painted(ps,
                           "/a 0 def /b 0 def /c 0 def /d -1 def 2 3 8 [1 0 0 1 0 0] "
                           "{/a a 1 add def /d count 1 sub def (RRRRRRRR)} {/b b 1 add def /x} {/c c 1 add def ()} "
                           "true 3 colorimage");
  EXPECT_EQ(ps.result("a b c d"), "3 3 3 0");
  EXPECT_EQ(sample_values(im), (std::vector<int>{'R', 0, 0, 'R', 0, 0, 'R', 0, 0, 'R', 0, 0, 'R', 0, 0, 'R', 0, 0}));
  // Strings as separate sources: each read once for its plane.
  const auto& s = painted(ps, "2 1 8 [1 0 0 1 0 0] <0102> <0304> <0506> true 3 colorimage");
  EXPECT_EQ(sample_values(s), (std::vector<int>{1, 3, 5, 2, 4, 6}));
  // Planes of 4 bits merged into rows of 4-bit pixels.
  const auto& p = painted(ps, "2 1 4 [1 0 0 1 0 0] <F0> <80> <10> true 3 colorimage");
  EXPECT_EQ(sample_values(p), (std::vector<int>{255, 136, 17, 0, 0, 0}));
}

TEST(ImageSources, FilesMayEndEarly) {
  Ps ps;
  // Five bytes are asked for, two are there: no error, the rest reads 0.
  const auto& im = painted(ps, "5 1 8 [1 0 0 1 0 0] (0102>) /ASCIIHexDecode filter image");
  EXPECT_EQ(sample_values(im), (std::vector<int>{1, 2, 0, 0, 0}));
  const auto& hex = painted(ps, "3 1 8 [1 0 0 1 0 0] (414243>) /ASCIIHexDecode filter image");
  EXPECT_EQ(sample_values(hex), (std::vector<int>{'A', 'B', 'C'}));
}

TEST(ImageDict, ChecksAndTheirOrder) {
  Ps ps;
  const std::string m = "/ImageMatrix [1 0 0 1 0 0] ";
  struct Case {
    std::string program;
    const char* expected;
  };
  const Case cases[] = {
      {"<< >> image", "<<>> !typecheck"},
      {"<< /ImageType 1.0 >> image", "<<>> !typecheck"},
      {"<< /ImageType 2 >> image", "<<>> !rangecheck"},
      {"<< /ImageType 1 /Width 1 >> image", "<<>> !typecheck"},
      {"<< /ImageType 1 /Width 1 /Height 1.0 >> image", "<<>> !typecheck"},
      {"<< /ImageType 1 /Width 0 /Height 1 >> image", "<<>> !rangecheck"},
      {"<< /ImageType 1 /Width 1 /Height 1 >> image", "<<>> !undefined"},
      {"<< /ImageType 1 /Width 1 /Height 1 /BitsPerComponent 8 /ImageMatrix [1 0 0] >> image", "<<>> !undefined"},
      {"<< /ImageType 1 /Width 1 /Height 1 /BitsPerComponent 16 " + m + ">> image", "<<>> !rangecheck"},
      {"<< /ImageType 1 /Width 1 /Height 1 /BitsPerComponent 8 " + m + ">> image", "<<>> !undefined"},
      // A Real BitsPerComponent is truncated.
      {"<< /ImageType 1 /Width 1 /Height 1 /BitsPerComponent 8.7 " + m + "/DataSource (a) >> image", ""},
      // Reading happens after the pop: a short string fails with the
      // dictionary gone.
      {"<< /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 8 " + m + "/DataSource (a) >> image", "!ioerror"},
      {"<< /ImageType 3 >> image", "<<>> !typecheck"},
      {"<< /ImageType 3 /InterleaveType 4 >> image", "<<>> !rangecheck"},
      {"<< /ImageType 3 /InterleaveType (1) >> image", "<<>> !typecheck"},
      // A Real InterleaveType is truncated: 3.9 is 3.
      {"<< /ImageType 3 /InterleaveType 3.9 /DataDict 1 >> image", "<<>> !typecheck"},
      {"<< /ImageType 3 /InterleaveType 0.5 >> image", "<<>> !rangecheck"},
      {"<< /ImageType 3 /InterleaveType 1 /DataDict 1 /MaskDict << >> >> image", "<<>> !typecheck"},
      {"<< /ImageType 3 /InterleaveType 1 /DataDict << >> /MaskDict << >> >> image", "<<>> !undefined"},
      {"<< /ImageType 3 /InterleaveType 1 /DataDict << /Width 2 /Height 2 /BitsPerComponent 8 " + m +
           ">> /MaskDict << /Width -1 /Height 2 >> >> image",
       "<<>> !rangecheck"},
      // The data source's absence is found after the pop.
      {"<< /ImageType 3 /InterleaveType 1 /DataDict << /Width 2 /Height 2 /BitsPerComponent 8 " + m +
           ">> /MaskDict << /Width 2 /Height 2 >> >> image",
       "!undefined"},
      {"<< /ImageType 3 /InterleaveType 3 /DataDict << /Width 1 /Height 1 /BitsPerComponent 8 " + m +
           "/DataSource (a) >> /MaskDict << /Width 1 /Height 1 >> >> image",
       "!undefined"},
      // A zero size paints nothing.
      {"<< /ImageType 3 /InterleaveType 1 /DataDict << /Width 0 /Height 2 /BitsPerComponent 8 " + m +
           "/DataSource (a) >> /MaskDict << /Width 2 /Height 2 >> >> image",
       ""},
      {"<< /Width 1 >> imagemask", "<<>> !undefined"},
      {"<< /Width 1 /Height 1 /ImageMatrix [1 0 0 1 0 0] >> imagemask", "<<>> !undefined"},
      {"<< /Width 8 /Height 2 /ImageMatrix [1 0 0 1 0 0] /DataSource (a) >> imagemask", "<<>> !ioerror"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
  EXPECT_EQ(image_count(ps), 1u);
}

TEST(ImageDict, ProcedureSourcesSeeTheirFormsStack) {
  Ps ps;
  // image and imagemask: the dictionary is popped before the data is read.
  EXPECT_EQ(ps.result("/seen 0 def << /ImageType 1 /Width 1 /Height 1 /BitsPerComponent 8 "
                      "/ImageMatrix [1 0 0 1 0 0] /DataSource {/seen count def (a)} >> image seen"),
            "1");
  EXPECT_EQ(ps.result("/seen 0 def << /Width 8 /Height 1 /ImageMatrix [1 0 0 1 0 0] "
                      "/DataSource {/seen count def (a)} >> imagemask seen"),
            "1");
  // A string source is read with it in place: it stays on failure.
  EXPECT_EQ(ps.result("<< /Width 8 /Height 1 /ImageMatrix [1 0 0 1 0 0] /DataSource () >> imagemask"),
            "<<>> !ioerror");
}

// A filter over a procedure is read as a procedure is: every form takes
// its operands first, so that the procedure finds the program's stack
// (pdftops' Type 3 glyphs read the strings of an array whose index lies
// below the image's operands).
TEST(ImageSources, FiltersOverProceduresSeeTheProgramsStack) {
  Ps ps;
  const std::string pdf_im_str = "/pdfImStr {2 copy exch length lt {2 copy get exch 1 add exch} {()} ifelse} def ";
  const std::string source = "{pdfImStr} /ASCIIHexDecode filter";
  const struct {
    std::string program;
    std::vector<int> samples;
  } cases[] = {
      {"[(0102) (03>)] 0 << /ImageType 1 /Width 4 /Height 1 /BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0] "
       "/DataSource " + source + " >> image pop pop",
       {1, 2, 3, 0}},
      {"[(0102) (03>)] 0 << /Width 16 /Height 2 /ImageMatrix [1 0 0 1 0 0] /Decode [1 0] /DataSource " + source +
           " >> imagemask pop pop",
       {1, 2, 3, 0}},
      {"[(0102) (03>)] 0 4 1 8 [1 0 0 1 0 0] " + source + " image pop pop", {1, 2, 3, 0}},
      {"[(0102) (03>)] 0 16 2 true [1 0 0 1 0 0] " + source + " imagemask pop pop", {1, 2, 3, 0}},
      {"[(0102) (03>)] 0 4 1 8 [1 0 0 1 0 0] " + source + " false 1 colorimage pop pop", {1, 2, 3, 0}},
      {"[(0102) (03>)] 0 2 1 8 [1 0 0 1 0 0] " + source + " (ab) (cd) true 3 colorimage pop pop",
       {1, 'a', 'c', 2, 'b', 'd'}},
  };
  ASSERT_EQ(ps.result(pdf_im_str), "");
  for (const auto& c : cases) {
    const auto& im = painted(ps, c.program);
    EXPECT_EQ(sample_values(im), c.samples) << c.program;
  }
  // The procedure's failure is the operator's, with its operands gone.
  EXPECT_EQ(ps.result("4 1 8 [1 0 0 1 0 0] {1 0 div} /ASCIIHexDecode filter image"), "1 0 !undefinedresult");
}

TEST(ImageDict, DecodeDecidesTheComponentCount) {
  Ps ps;
  // Two Decode numbers under DeviceRGB: one component; none: three.
  const auto& one = painted(ps, "/DeviceRGB setcolorspace << /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 8 "
                                "/ImageMatrix [1 0 0 1 0 0] /Decode [0 1] /DataSource <1020> >> image");
  EXPECT_TRUE(std::holds_alternative<ImageColorSpace::DeviceRGB>(one.params.color_space.v));
  // The element carries its space's bytes: the two samples, then zeros.
  EXPECT_EQ(sample_values(one), (std::vector<int>{0x10, 0x20, 0, 0, 0, 0}));
  const auto& three = painted(ps, "<< /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 8 "
                                  "/ImageMatrix [1 0 0 1 0 0] /DataSource <102030405060> >> image");
  EXPECT_EQ(sample_values(three), (std::vector<int>{0x10, 0x20, 0x30, 0x40, 0x50, 0x60}));
  // Decode [1 0] inverts, [0 0.5] halves (rounded).
  const auto& inv = painted(ps, "/DeviceGray setcolorspace << /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 8 "
                                "/ImageMatrix [1 0 0 1 0 0] /Decode [1 0] /DataSource <00F0> >> image");
  EXPECT_EQ(sample_values(inv), (std::vector<int>{255, 15}));
  const auto& half = painted(ps, "<< /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 8 "
                                 "/ImageMatrix [1 0 0 1 0 0] /Decode [0 0.5] /DataSource <FF04> >> image");
  EXPECT_EQ(sample_values(half), (std::vector<int>{128, 2}));
}

TEST(ImageDict, MultipleDataSources) {
  Ps ps;
  const auto& im = painted(ps, "/DeviceRGB setcolorspace << /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 8 "
                               "/ImageMatrix [1 0 0 1 0 0] /MultipleDataSources true "
                               "/DataSource [<0102> {<0304>} <0506>] >> image");
  EXPECT_EQ(sample_values(im), (std::vector<int>{1, 3, 5, 2, 4, 6}));
  EXPECT_EQ(ps.result("<< /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0] "
                      "/MultipleDataSources true /DataSource [<0102>] >> image"),
            "!rangecheck");
  EXPECT_EQ(ps.result("<< /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0] "
                      "/MultipleDataSources true /DataSource <0102> >> image"),
            "!typecheck");
}

TEST(ImageMask, PolarityFromOperandAndDecode) {
  Ps ps;
  const auto& op = painted(ps, "0.5 setgray 8 1 true [8 0 0 1 0 0] <A5> imagemask");
  const auto* s = std::get_if<ImageColorSpace::StencilMask>(&op.params.color_space.v);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->polarity);
  EXPECT_DOUBLE_EQ(s->color.rgb[0], 0.5);
  EXPECT_EQ(sample_values(op), (std::vector<int>{0xA5}));
  struct Case {
    const char* decode;
    bool polarity;
  };
  for (const Case& c : {Case{"", false}, Case{"/Decode [] ", false}, Case{"/Decode [1 0] ", true},
                        Case{"/Decode [0 1] ", false}}) {
    const auto& im = painted(ps, std::string("<< /Width 8 /Height 1 /ImageMatrix [1 0 0 1 0 0] ") + c.decode +
                                     "/DataSource <A5> >> imagemask");
    EXPECT_EQ(std::get<ImageColorSpace::StencilMask>(im.params.color_space.v).polarity, c.polarity) << c.decode;
  }
}

TEST(ImageType4, ColourKeys) {
  Ps ps;
  const std::string head = "<< /ImageType 4 /Width 2 /Height 1 /BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0] ";
  // No Decode: native samples with the key bytes.
  const auto& native =
      painted(ps, "/DeviceRGB setcolorspace " + head + "/MaskColor [0 0 0 10 0 0] /DataSource <000500 FF0000> >> image");
  EXPECT_TRUE(std::holds_alternative<ImageColorSpace::DeviceRGB>(native.params.color_space.v));
  ASSERT_TRUE(native.params.mask_color);
  EXPECT_EQ(*native.params.mask_color, (vorn_graphics::Bytes{0, 0, 0, 10, 0, 0}));
  // A Decode that is not the identity: RGBA, keyed on the raw samples.
  const auto& rgba = painted(ps, head + "/MaskColor [0 0 0 10 0 0] /Decode [1 0 1 0 1 0] "
                                        "/DataSource <000500 FF0000> >> image");
  EXPECT_TRUE(std::holds_alternative<ImageColorSpace::Rgba>(rgba.params.color_space.v));
  EXPECT_FALSE(rgba.params.mask_color);
  EXPECT_EQ(sample_values(rgba), (std::vector<int>{0, 0, 0, 0, 0, 255, 255, 255}));
  // 2-bit samples: under Indexed the key stays an index, under gray it is
  // brought to the 8-bit scale.
  const std::string two = "<< /ImageType 4 /Width 4 /Height 1 /BitsPerComponent 2 /ImageMatrix [1 0 0 1 0 0] "
                          "/MaskColor [3 3] /DataSource <1B> >> image";
  const auto& idx = painted(ps, "[/Indexed /DeviceRGB 3 <000000 FF0000 00FF00 0000FF>] setcolorspace " + two);
  EXPECT_EQ(*idx.params.mask_color, (vorn_graphics::Bytes{3, 3}));
  EXPECT_EQ(sample_values(idx), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(std::holds_alternative<ImageColorSpace::Indexed>(idx.params.color_space.v));
  const auto& gray = painted(ps, "/DeviceGray setcolorspace " + two);
  EXPECT_EQ(*gray.params.mask_color, (vorn_graphics::Bytes{255, 255}));
  EXPECT_EQ(sample_values(gray), (std::vector<int>{0, 85, 170, 255}));
}

TEST(ImageType3, MasksOverTheImageInEveryInterleave) {
  Ps ps;
  const std::string data = "/DataDict << /Width 2 /Height 2 /BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0] ";
  auto transparent = [](const DisplayElement::Image& im) {
    std::vector<int> a;
    for (std::size_t p = 0; p < im.samples->size() / 4; ++p) a.push_back((*im.samples)[p * 4 + 3] == 0 ? 0 : 1);
    return a;
  };
  // Interleave 1: mask sample, then gray, per pixel; mask 0 paints.
  const auto& one = painted(ps, "/DeviceGray setcolorspace << /ImageType 3 /InterleaveType 1 " + data +
                                    "/DataSource <0011 FF22 0033 0044> >> /MaskDict << /Width 2 /Height 2 "
                                    "/BitsPerComponent 8 >> >> image");
  EXPECT_TRUE(std::holds_alternative<ImageColorSpace::Rgba>(one.params.color_space.v));
  EXPECT_EQ(transparent(one), (std::vector<int>{1, 0, 1, 1}));
  EXPECT_EQ((*one.samples)[0], 0x11);
  EXPECT_EQ((*one.samples)[8], 0x33);
  // Interleave 2: a one-bit mask row, then a colour row; Decode [1 0] on
  // the mask paints where the bits are 1.
  const auto& two = painted(ps, "<< /ImageType 3 /InterleaveType 2 " + data +
                                    "/DataSource <40 1122 80 3344> >> /MaskDict << /Width 2 /Height 2 "
                                    "/Decode [1 0] >> >> image");
  EXPECT_EQ(transparent(two), (std::vector<int>{0, 1, 1, 0}));
  EXPECT_EQ((*two.samples)[4], 0x22);
  // Interleave 3: separate sources, a 1 x 1 mask covering everything.
  const auto& three = painted(ps, "<< /ImageType 3 /InterleaveType 3 " + data +
                                      "/DataSource <11223344> >> /MaskDict << /Width 1 /Height 1 "
                                      "/DataSource <80> >> >> image");
  EXPECT_EQ(transparent(three), (std::vector<int>{0, 0, 0, 0}));
  // Interleave 2 with twice the mask rows: blocks of two mask rows and one
  // colour row.
  const auto& tall = painted(ps, "<< /ImageType 3 /InterleaveType 2 " + data +
                                     "/DataSource <00 00 1122 C0 C0 3344> >> /MaskDict << /Width 2 /Height 4 >> >> "
                                     "image");
  EXPECT_EQ(transparent(tall), (std::vector<int>{1, 1, 0, 0}));
  EXPECT_EQ((*tall.samples)[4], 0x22);
  // Interleave 2 with half the mask rows: blocks of one mask row and two
  // colour rows, each mask row covering the two rows of its block.
  const auto& low = painted(ps, "<< /ImageType 3 /InterleaveType 2 /DataDict << /Width 2 /Height 4 "
                                    "/BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0] "
                                    "/DataSource <40 1122 3344 80 5566 7788> >> /MaskDict << /Width 2 /Height 2 >> >> "
                                    "image");
  ASSERT_EQ(low.samples->size(), 32u);
  EXPECT_EQ(transparent(low), (std::vector<int>{1, 0, 1, 0, 0, 1, 0, 1}));
  EXPECT_EQ((*low.samples)[8], 0x33);
  EXPECT_EQ((*low.samples)[20], 0x66);
  EXPECT_EQ((*low.samples)[28], 0x88);
}

TEST(ImageLimits, SizesAreCheckedBeforeAnythingIsAllocated) {
  Ps ps;
  // More than 2^31 bytes of samples: limitcheck, the operands in place.
  EXPECT_EQ(ps.result("65536 32769 8 [1 0 0 1 0 0] (a) image"), "65536 32769 8 [1 0 0 1 0 0] (a) !limitcheck");
  EXPECT_EQ(ps.result("2147483647 2147483647 12 [1 0 0 1 0 0] (a) (b) (c) (d) true 4 colorimage"),
            "2147483647 2147483647 12 [1 0 0 1 0 0] (a) (b) (c) (d) true 4 !limitcheck");
  // Packed one bit a pixel, but 2^31 bytes once unpacked.
  EXPECT_EQ(ps.result("65536 32769 1 [1 0 0 1 0 0] (a) image"), "65536 32769 1 [1 0 0 1 0 0] (a) !limitcheck");
  EXPECT_EQ(ps.result("<< /ImageType 1 /Width 65536 /Height 65536 /BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0] "
                      "/DataSource (a) >> image"),
            "<<>> !limitcheck");
  EXPECT_EQ(ps.result("<< /ImageType 3 /InterleaveType 3 /DataDict << /Width 1 /Height 1 /BitsPerComponent 8 "
                      "/ImageMatrix [1 0 0 1 0 0] /DataSource (a) >> /MaskDict << /Width 2147483647 "
                      "/Height 2147483647 /DataSource (a) >> >> image"),
            "<<>> !limitcheck");
  EXPECT_EQ(ps.result("<< /Width 2147483647 /Height 2147483647 /ImageMatrix [1 0 0 1 0 0] /DataSource (a) >> "
                      "imagemask"),
            "<<>> !limitcheck");
  EXPECT_EQ(image_count(ps), 0u);
}

TEST(ImageLimits, ShortEightBitDataIsPaddedWithZeros) {
  Ps ps;
  const auto& im = painted(ps, "4 2 8 [1 0 0 1 0 0] (010203>) /ASCIIHexDecode filter false 3 colorimage");
  ASSERT_EQ(im.samples->size(), 24u);
  EXPECT_EQ(sample_values(im)[2], 3);
  EXPECT_EQ(sample_values(im)[23], 0);
}

}  // namespace
