// The built vorn executable runs a job of path queries, user paths,
// insideness tests and transparency operators and prints what they answer.

#include <gtest/gtest.h>

#include "e2e/run_vorn.h"

namespace {

constexpr const char* kPathQueryJob = R"(%!
/sq {0 0 100 100 setbbox 0 0 moveto 100 0 lineto 100 100 lineto 0 100 lineto closepath} def
50 50 /sq load inufill =
150 50 [[0 0 100 100 0 0 100 0 100 100 0 100] <0001230a>] inueofill =
0 50 /sq load inustroke =
newpath 0 0 moveto 10 20 lineto true upath ==
newpath 0 0 moveto 0 100 100 100 100 0 curveto pathbbox 4 array astore ==
newpath 0 0 moveto 10 0 lineto 10 10 lineto closepath reversepath
[ {(m)} {(l)} {(c)} {(z)} pathforall ] ==
newpath 2 setlinewidth [5 5] 0 setdash 0 0 moveto 20 0 lineto strokepath pathbbox 4 array astore ==
<< /BBox [0 0 10 10] >> begintransparencygroup 0.5 setfillopacity /Multiply setblendmode
endtransparencygroup currentblendmode ==
<< /Name (L1) >> defineocg dup == beginoptionalcontent endoptionalcontent
{ endoptionalcontent } stopped ==
)";

TEST(PathQueryJob, AnswersThroughTheExecutable) {
  const std::string dir = vorn_test::make_temp_dir("pathquery");
  const std::string file = dir + "/queries.ps";
  vorn_test::write_file(file, kPathQueryJob);
  // At 72 dpi the null device's default matrix moves no point off the
  // numbers the job prints.
  const vorn_test::RunResult r = vorn_test::run_vorn({"--device", "null", "--dpi", "72", file});
  EXPECT_EQ(r.exit_code, 0);
  // The printing procedures take back a trailing space with a backspace.
  std::string out;
  for (char ch : r.out) {
    if (ch == '\b' && !out.empty()) out.pop_back();
    else out += ch;
  }
  const char* expected =
      "true\n"
      "false\n"
      "true\n"
      "{ucache 0.0 0.0 10.0 20.0 setbbox 0.0 0.0 moveto 10.0 20.0 lineto} \n"
      "[0.0 0.0 100.0 100.0] \n"
      "[10.0 10.0 (m) 10.0 0.0 (l) 0.0 0.0 (l) (z)] \n"
      "[0.0 -1.0 15.0 1.0] \n"
      "/Multiply \n"
      "/L1 \n"
      "true \n";
  EXPECT_NE(out.find(expected), std::string::npos) << out << r.err;
}

}  // namespace
