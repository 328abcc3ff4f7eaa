// Where the page is, as PostScript programs ask for it and as the pages
// come out: clippath in the current user space under any CTM, the current
// point across nulldevice, and what a pattern keeps until it is painted,
// printed by jobs run through the vorn executable.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/run_vorn.h"

namespace {

using vorn_test::run_vorn;

struct PageGeometry : ::testing::Test {
  std::string dir = vorn_test::make_temp_dir("page_geometry");
  ~PageGeometry() override { std::filesystem::remove_all(dir); }

  // Runs the program as one job (on the null device unless the arguments
  // name another); answers what it printed.
  std::string run(const std::string& program, std::vector<std::string> args = {"--device", "null"}) {
    const std::string file = dir + "/job.ps";
    vorn_test::write_file(file, "/p { { 1000 mul round 1000 div dup dup cvi eq { cvi } if =string cvs print ( ) print } forall (\\n) print } def\n" +
                                    program + "\n");
    args.push_back(file);
    const auto r = run_vorn(args, "", dir);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("Job 1 completed successfully"), std::string::npos) << r.err;
    return r.out;
  }
};

// clippath gives the clip in the current user space, like every path
// query: the page under a scale, the flipped 600-dpi space of dvips, and
// a rectclip's rectangle seen through a later CTM.
TEST_F(PageGeometry, ClippathInTheCurrentUserSpace) {
  struct Case {
    const char* setup;
    const char* bbox;
  } cases[] = {
      {"", "0 0 612 792"},
      {"0.6 0.6 scale", "0 0 1020 1320"},
      {"72 600 div dup neg scale 0 -6600 translate", "0 0 5100 6600"},
      {"100 200 translate 90 rotate", "-200 -512 592 100"},
      {"10 20 100 50 rectclip 2 2 scale", "5 10 55 35"},
      {"2 2 scale 10 20 100 50 rectclip initmatrix", "20 40 220 140"},
  };
  for (const auto& c : cases)
    for (const char* device : {"png"}) {
      const std::string out =
          run(std::string(c.setup) + " (box: ) print clippath pathbbox 4 array astore p",
              {"--device", device, "--dpi", "150"});
      EXPECT_NE(out.find("box: " + std::string(c.bbox) + " \n"), std::string::npos)
          << c.setup << " on " << device << "\n" << out;
    }
}

// nulldevice keeps the current path and point (in the device space they
// were made in), so that the measuring idiom gsave nulldevice ... charpath
// pathbbox grestore answers the glyph's box where the point stood.
TEST_F(PageGeometry, NulldeviceKeepsThePathForMeasuring) {
  const std::string out = run(
      "/Helvetica findfont 100 scalefont setfont 50 50 moveto\n"
      "gsave nulldevice [currentpoint] p (I) false charpath pathbbox 4 array astore p grestore\n"
      "[currentpoint] p",
      {"--device", "png", "--dpi", "72"});
  // At 72 dpi, (50, 50) is device (50, 742); after nulldevice the CTM is
  // the identity, and the I of Helvetica at 100 points stands on that
  // point (its stem from x 10 to 19.4, 72.9 high).
  EXPECT_NE(out.find("50 742 \n60 742 69.4 814.9 \n50 50 \n"), std::string::npos) << out;
}

// A pattern not yet painted keeps the graphics state makepattern saw
// through the collector's runs: here a transfer procedure that nothing
// else holds, which its PaintProc prints.
TEST_F(PageGeometry, APatternKeepsItsStateUntilItIsPainted) {
  const std::string out = run(
      "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10\n"
      "   /PaintProc { pop currenttransfer == } >>\n"
      "[ 0.5 /mul cvx 0 /add cvx ] cvx settransfer matrix makepattern setpattern {} settransfer\n"
      "1 1 20000 { pop [1 2 3 4 5 6 7] cvx pop } for 2 vmreclaim 0 0 5 5 rectfill");
  EXPECT_NE(out.find("{0.5 mul 0 add"), std::string::npos) << out;
}

}  // namespace
