// Colour operators through the vorn executable on the null device: what
// PostScript files print of the current colour and space, with the
// built-in ColorSpace resources and page device, and with ICC profiles
// made here (so that no test depends on the machine's profiles).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/run_vorn.h"
#include "graphics/icc_test_profiles.h"

namespace {

using vorn_test::run_vorn;

// Prints each value of an array with '=' and a space, then a new line.
const char* kPrelude =
    "/p { { =string cvs print ( ) print } forall (\\n) print } def\n"
    "/hex { (<) print { 16#100 add 16 =string cvrs 1 2 getinterval print } forall (>) print } def\n";

// GoogleTest builds a new fixture for each test, so each has its own folder, removed with all its
// files when the test ends. Several calls of run in one test share the folder and overwrite the
// same job.ps.
struct ColorNull : ::testing::Test {
  std::string dir = vorn_test::make_temp_dir("color_null");
  ~ColorNull() override { std::filesystem::remove_all(dir); }

  // Runs the program as one job on the null device; answers its output.
  std::string run(const std::string& program, const std::vector<std::string>& extra = {}) {
    const std::string file = dir + "/job.ps";
    vorn_test::write_file(file, std::string(kPrelude) + program + "\n");
    std::vector<std::string> args{"--device", "null"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(file);
    // The job runs with dir as its current directory. The checks are EXPECT because ASSERT returns
    // without a value and cannot be used in a function that returns a string.
    const auto r = run_vorn(args, "", dir);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("Job 1 completed successfully"), std::string::npos) << r.err;
    return r.out;
  }
};

// Writes bytes as a PostScript hex string, high digit first, so that binary data can stand in
// program text without escapes: the byte 3C becomes the characters 3 and C.
std::string hex_of(const std::vector<std::uint8_t>& b) {
  static const char* d = "0123456789ABCDEF";
  std::string s = "<";
  for (std::uint8_t c : b) s += {d[c >> 4], d[c & 15]};
  return s + ">";
}

TEST_F(ColorNull, DeviceAndHsbColours) {
  // Equality is tested with eq because the gray read back is the double just below 0.5, a
  // difference that short printed output could hide. Gray levels 2 and -1 are clamped to 1 and 0,
  // and hue 1 wraps round to red like hue 0. Blue's hue is compared with 4 6 div, since two thirds
  // has no exact decimal to write.
  EXPECT_EQ(run("0.5 setgray currentgray dup 0.49999999999999994 eq = 0.5 eq =\n"
                "2 setgray [currentgray] p -1 setgray [currentrgbcolor] p\n"
                "1 0 0 setrgbcolor [currentcmykcolor] p\n"
                "0 0 0 1 setcmykcolor [currentcmykcolor] p\n"
                "0 1 1 sethsbcolor [currentrgbcolor] p 1 1 1 sethsbcolor [currentrgbcolor] p\n"
                "0.5 0 0.7 sethsbcolor [currentrgbcolor] p\n"
                "1 0 0 setrgbcolor [currenthsbcolor] p\n"
                "0 0 1 setrgbcolor currenthsbcolor pop pop 4 6 div eq =\n"),
            "true\nfalse\n"
            "1.0 \n0.0 0.0 0.0 \n"
            "0.0 1.0 1.0 0.0 \n"
            "0.0 0.0 0.0 1.0 \n"
            "1.0 0.0 0.0 \n1.0 0.0 0.0 \n"
            "0.7 0.7 0.7 \n"
            "0.0 1.0 1.0 \n"
            "true\n");
}

TEST_F(ColorNull, IndexedSeparationAndDeviceN) {
  // Indexed colours are rounded and clamped to 0 through 1 here: 5 gives 1, 0.5 gives 1 and -3
  // gives 0. The lookup procedure runs for both indices and its results are clamped before they
  // become bytes, so 1.5 -2 0.5 is stored as FF 00 80. The count of 0 shows that the operators
  // left nothing on the stack. The last array lacks its lookup table, so setcolorspace fails and
  // pop removes the array it left.
  EXPECT_EQ(run("[/Indexed /DeviceRGB 1 <FF0000 0000FF>] setcolorspace [currentcolor] p\n"
                "5 setcolor [currentcolor] p 0.5 setcolor [currentcolor] p -3 setcolor [currentcolor] p\n"
                "count =\n"
                "[/Indexed /DeviceRGB 1 {pop 1.5 -2 0.5}] setcolorspace currentcolorspace 3 get hex (\\n) print\n"
                "[/Separation /Spot /DeviceRGB {dup dup}] setcolorspace 0.25 setcolor [currentrgbcolor] p\n"
                "2 setcolor [currentcolor] p currentcolorspace dup length = 0 get =\n"
                "[/DeviceN [/A /B] /DeviceRGB {1 exch sub exch 1 exch sub 0.25}] setcolorspace\n"
                "0.5 0 setcolor [currentcolor] p\n"
                "{/Pattern setcolorspace} stopped =\n"
                "{[/Indexed /DeviceRGB 255] setcolorspace} stopped = pop\n"),
            "0 \n"
            "1 \n1 \n0 \n"
            "0\n"
            "<FF0080FF0080>\n"
            "0.25 0.25 0.25 \n"
            "1.0 \n4\nSeparation\n"
            "0.5 0.0 \n"
            "false\ntrue\n");
}

TEST_F(ColorNull, IccBasedWithAndWithoutAUsableProfile) {
  const std::string gray = hex_of(vorn_test::make_gray_profile(1.0));
  // The lambda keeps the profile in one named vector, because both iterators must come from the
  // same container. The file has to exist before the job below opens it by its relative name.
  vorn_test::write_file(dir + "/srgb.icc", [] {
    const auto b = vorn_test::make_srgb_profile();
    return std::string(b.begin(), b.end());
  }());
  // With an unreadable or absent profile, N 3 and N 1 fall back to the device space, while N 4
  // stays ICCBased, starts at black and converts by the plain formula. Linear light 0.25 encodes
  // in sRGB as about 0.537, hence the window from 0.53 to 0.55. In the last check add joins green
  // and blue, so the two results mean red above 0.99 and the other two together below 0.01.
  EXPECT_EQ(run("[/ICCBased << /N 3 /DataSource (xyz) >>] setcolorspace 1 0 0 setcolor\n"
                "currentcolorspace 0 get = [currentrgbcolor] p\n"
                "[/ICCBased << /N 1 >>] setcolorspace 0.25 setcolor currentcolorspace 0 get =\n"
                "[/ICCBased << /N 4 >>] setcolorspace currentcolorspace 0 get = [currentcmykcolor] p\n"
                "1 0 0 0 setcolor currentcolorspace 0 get = [currentrgbcolor] p\n"
                // A linear gray profile: 0.25 is a quarter of the light.
                "[/ICCBased << /N 1 /DataSource " + gray + " >>] setcolorspace 0.25 setcolor\n"
                "currentcolorspace 0 get = currentrgbcolor pop pop dup 0.53 gt exch 0.55 lt and =\n"
                // A profile read from a file; red stays red.
                "[/ICCBased << /N 3 /DataSource (srgb.icc) (r) file >>] setcolorspace 1 0 0 setcolor\n"
                "currentcolorspace 0 get = currentrgbcolor add exch 0.99 gt = 0.01 lt =\n"),
            "DeviceRGB\n1.0 0.0 0.0 \n"
            "DeviceGray\n"
            "ICCBased\n0.0 0.0 0.0 1.0 \n"
            "ICCBased\n0.0 1.0 1.0 \n"
            "ICCBased\ntrue\n"
            "ICCBased\ntrue\ntrue\n");
}

TEST_F(ColorNull, UseCieColorTakesTheDefaultSpaces) {
  // Setting UseCIEColor alone changes nothing; the switch shows once the default spaces have been
  // fetched with findresource. Even then setcmykcolor stays in DeviceCMYK. Rounding to whole
  // percents absorbs the small error of the conversion through CIE, and currentgray still gives
  // the same double as in plain DeviceGray. Turning the option off brings DeviceGray back.
  EXPECT_EQ(run("/DeviceRGB setcolorspace currentcolorspace 0 get =\n"
                "<< /UseCIEColor true >> setpagedevice\n"
                // Nothing defined yet: the device space stays.
                "/DeviceRGB setcolorspace currentcolorspace 0 get =\n"
                "/DefaultGray /ColorSpace findresource pop /DefaultRGB /ColorSpace findresource pop\n"
                "/DefaultCMYK /ColorSpace findresource pop\n"
                "/DeviceRGB setcolorspace currentcolorspace 0 get =\n"
                // The colour of a CIEBasedABC space made like sRGB is near its sRGB value.
                "1 0.6 0.2 setcolor [currentrgbcolor] { 100 mul round cvi } forall 3 array astore p\n"
                "0.5 setgray currentcolorspace 0 get = currentgray 0.49999999999999994 eq =\n"
                "1 0 0 0 setcmykcolor currentcolorspace 0 get =\n"
                "<< /UseCIEColor false >> setpagedevice 1 setgray currentcolorspace 0 get =\n"),
            "DeviceRGB\nDeviceRGB\nCIEBasedABC\n100 60 20 \nCIEBasedA\ntrue\nDeviceCMYK\n"
            "DeviceGray\n");
}

TEST_F(ColorNull, DecodeTablesAndGridLimits) {
  // The oversized grid must give limitcheck although its table array is empty, so the size is
  // judged before the data. A 2 by 2 by 2 grid takes 24 bytes, three for each point, yet the six
  // given here are accepted; a dictionary with no Table at all gives undefined. The eight-ink
  // procedure drops seven values and keeps the first, which is linear, so interpolation on any
  // grid should return 0.5.
  EXPECT_EQ(run("/w { /WhitePoint [0.9505 1 1.089] } def\n"
                "[/CIEBasedA << w /DecodeA {pop 0} >>] setcolorspace 1 setcolor [currentrgbcolor] p\n"
                "[/CIEBasedDEF << w /Table [4097 4096 1 []] >>] {setcolorspace} stopped = pop\n"
                "$error /errorname get =\n"
                "[/CIEBasedDEF << w /Table [2 2 2 [(abcdef)]] >>] setcolorspace currentcolorspace 0 get =\n"
                "[/CIEBasedDEF << w >>] {setcolorspace} stopped = pop $error /errorname get =\n"
                // Eight inks complete on a coarser grid.
                "[/DeviceN [/A /B /C /D /E /F /G /H] /DeviceGray {7 {pop} repeat}] setcolorspace\n"
                "0.5 0 0 0 0 0 0 0 setcolor [currentgray] p\n"),
            "0.0 0.0 0.0 \n"
            "true\nlimitcheck\n"
            "CIEBasedDEF\n"
            "true\nundefined\n"
            "0.5 \n");
}

}  // namespace
