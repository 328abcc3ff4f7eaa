// PostScript jobs written as PDF by the vorn executable, checked without any
// outside reader: the file's structure (cross-reference offsets, startxref,
// trailer, stream lengths), the pages and their MediaBox, and the content
// streams' operators and coordinates mapped back through the page matrix
// and compared with the PostScript that drew them.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "e2e/png_e2e_util.h"
#include "e2e/run_vorn.h"
#include "pdf_writer/pdf_check.h"

namespace {

using vorn_test::run_vorn;

// Process result and parsed PDF of one job. When no PDF was found, file stays default-constructed
// and error holds "no file", so look at error before going into file.
struct PdfRun {
  vorn_test::RunResult run;
  pdf_check::PdfFile file;
  std::string error;
};

// Writes the PostScript into dir, runs the job on it and parses the PDF expected beside it under
// the same stem, so "shapes.ps" gives "shapes.pdf". The extra options go in ahead of the input
// name.
PdfRun pdf_run(const std::string& dir, const std::string& name, const std::string& ps,
               std::vector<std::string> extra = {}) {
  vorn_test::write_file(dir + "/" + name, ps);
  std::vector<std::string> args{"--device", "pdf"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(name);
  PdfRun r;
  r.run = run_vorn(args, "", dir);
  const std::string stem = name.substr(0, name.rfind('.'));
  const std::string pdf = dir + "/" + stem + ".pdf";
  // Tested before reading, so that a job without pages is told apart from one whose PDF fails the
  // structure check.
  if (!std::filesystem::exists(pdf)) {
    r.error = "no file";
    return r;
  }
  auto c = pdf_check::check_pdf(vorn_test::read_file(pdf));
  r.file = std::move(c.file);
  r.error = c.error;
  return r;
}

// Returns a reference into r, so r must outlive it. The at() calls throw on a missing page or
// object, which fails the test instead of reading out of bounds.
const std::string& page_body(const PdfRun& r, std::size_t i) { return r.file.objects.at(r.file.page_ids.at(i)).body; }

// Follows the page's Contents reference to the stream object. The stream is dereferenced without a
// test, so callers first assert that r.error is empty.
std::string page_content(const PdfRun& r, std::size_t i) {
  const auto id = pdf_check::ref_of(page_body(r, i), "Contents");
  return *r.file.objects.at(id).stream;
}

// One content-stream operator with its operands; path points mapped back
// to PostScript user space through the stream's first "cm".
struct Op {
  std::string name;
  // Numeric operands in stream order. Names and the bracketed ends of a dash array are left out:
  // "[25 12.5] 4.1667 d" keeps just 4.1667.
  std::vector<double> args;
};

// Reads the stream as postfix text: numbers pile up until an operator token takes them. With the
// matrix 0.24 0 0 -0.24 0 792, the pixel point 300 3000 becomes x = 72 and y = -720 + 792 = 72,
// which is what the PostScript said.
std::vector<Op> ops_in_user_space(const std::string& content) {
  std::vector<Op> ops;
  std::istringstream in(content);
  std::vector<double> operands;
  std::vector<std::string> words;
  std::string token;
  double m[6] = {1, 0, 0, 1, 0, 0};
  bool have_matrix = false;
  while (in >> token) {
    char* end = nullptr;
    const double v = std::strtod(token.c_str(), &end);
    // A token counts as a number only if strtod used all of it. "12.5]" stops at the bracket and
    // so falls through to the test below.
    if (end && *end == '\0' && !token.empty() && token[0] != '/' && token[0] != '[') {
      operands.push_back(v);
      continue;
    }
    if (token[0] == '/' || token[0] == '[' || token.back() == ']') {
      words.push_back(token);
      continue;
    }
    Op op{token, operands};
    // Later cm operators are kept as operations but not combined into m, so the mapping holds for
    // content with one page matrix at the start. The operands of cm itself stay as written.
    if (token == "cm" && !have_matrix && operands.size() == 6) {
      for (int i = 0; i < 6; ++i) m[i] = operands[i];
      have_matrix = true;
    } else if (token == "m" || token == "l" || token == "c" || token == "re") {
      // For re just the corner is mapped; its width and height stay in stream units. A c carries
      // six numbers and so gives three points.
      const std::size_t points = token == "re" ? 1 : operands.size() / 2;
      for (std::size_t p = 0; p < points; ++p) {
        const double x = operands[2 * p], y = operands[2 * p + 1];
        op.args[2 * p] = m[0] * x + m[2] * y + m[4];
        op.args[2 * p + 1] = m[1] * x + m[3] * y + m[5];
      }
    } else if (token == "w") {
      // A width has no direction, so it is scaled by the square root of the determinant's absolute
      // value. That is 0.24 for the 300 dpi matrix, whose determinant is negative because y is
      // flipped.
      op.args[0] *= std::sqrt(std::fabs(m[0] * m[3] - m[1] * m[2]));
    }
    ops.push_back(std::move(op));
    operands.clear();
    words.clear();
  }
  return ops;
}

// The operators from the first painting one on (after the header).
std::string op_names(const std::vector<Op>& ops, std::size_t from) {
  std::string s;
  for (std::size_t i = from; i < ops.size(); ++i) s += ops[i].name + " ";
  return s;
}

// i counts points, not numbers: i = 1 on a c operator reads args 2 and 3, the second control
// point. The tolerance absorbs the rounding of decimals in the stream.
void expect_point(const Op& op, std::size_t i, double x, double y) {
  EXPECT_NEAR(op.args.at(2 * i), x, 2e-3) << op.name;
  EXPECT_NEAR(op.args.at(2 * i + 1), y, 2e-3) << op.name;
}

// The first page sets no size and is expected at 612 by 792; the second asks for 595 by 842.
// Between them they use RGB, gray and CMYK colour, both fill rules, a curve and the line style
// operators.
const std::string kShapes =
    "%!PS\n"
    "1 0 0 setrgbcolor 72 72 200 100 rectfill\n"
    "0 0 1 setrgbcolor 4 setlinewidth newpath 300 400 moveto 500 600 lineto\n"
    "400 300 200 700 100 500 curveto closepath stroke\n"
    "showpage\n"
    "<< /PageSize [595 842] >> setpagedevice\n"
    "0.5 setgray newpath 100 100 moveto 300 100 lineto 200 300 lineto closepath eofill\n"
    "0 0 0 1 setcmykcolor [6 3] 1 setdash 2 setlinecap 1 setlinejoin 50 800 moveto 545 800 lineto stroke\n"
    "showpage\n";

TEST(PdfOutput, ShapesTwoPages) {
  const png_e2e::PngDir tmp("pdf_shapes");
  const std::string dir = tmp.path;
  // The same expectations serve both resolutions because the points are compared in user space.
  for (const char* dpi : {"72", "300"}) {
    const PdfRun r = pdf_run(dir, "shapes.ps", kShapes, {"--dpi", dpi});
    EXPECT_EQ(r.run.exit_code, 0);
    // The leading newline in the pattern makes sure the message starts a line of its own.
    EXPECT_NE(r.run.err.find("\nPDF written: shapes.pdf (2 pages)\n"), std::string::npos) << r.run.err;
    EXPECT_NE(r.run.err.find("Job 1 completed successfully"), std::string::npos) << r.run.err;
    ASSERT_EQ(r.error, "") << dpi;
    ASSERT_EQ(r.file.page_ids.size(), 2u);
    // The MediaBox is the PageSize in points, also where the pixels round.
    EXPECT_EQ(pdf_check::entry_text(page_body(r, 0), "MediaBox"), "[0 0 612 792]");
    // At 300 dpi 595 points are 2479.17 pixels, so a box worked back from whole pixels would miss
    // 595.
    EXPECT_EQ(pdf_check::entry_text(page_body(r, 1), "MediaBox"), "[0 0 595 842]");
    ASSERT_TRUE(r.file.info);
    EXPECT_EQ(pdf_check::entry_text(r.file.objects.at(*r.file.info).body, "Title"), "(shapes)");
    EXPECT_EQ(pdf_check::entry_text(r.file.objects.at(*r.file.info).body, "Producer"), "(vorn)");

    const auto p1 = ops_in_user_space(page_content(r, 0));
    ASSERT_GE(p1.size(), 2u);
    EXPECT_EQ(p1[0].name, "cm");
    EXPECT_EQ(p1[1].name, "re");
    // Names start at index 2, after cm and the re of the page clip, so the k-th name here, from
    // zero, is p1[k + 2]: rg is p1[4] and the first m is p1[5]. Changing this sequence shifts the
    // indices used below.
    EXPECT_EQ(op_names(p1, 2), "W n rg m l l l h f RG w J j M d m l c h S ");
    const auto& rg = p1[4];
    EXPECT_EQ(rg.args, (std::vector<double>{1, 0, 0}));
    // rectfill: the four corners of 72 72 200 100.
    expect_point(p1[5], 0, 72, 72);
    expect_point(p1[6], 0, 272, 72);
    expect_point(p1[7], 0, 272, 172);
    expect_point(p1[8], 0, 72, 172);
    EXPECT_EQ(p1[11].args, (std::vector<double>{0, 0, 1}));
    EXPECT_NEAR(p1[12].args[0], 4, 2e-3);  // the line width in points
    expect_point(p1[17], 0, 300, 400);
    expect_point(p1[18], 0, 500, 600);
    expect_point(p1[19], 0, 400, 300);
    expect_point(p1[19], 1, 200, 700);
    expect_point(p1[19], 2, 100, 500);

    const auto p2 = ops_in_user_space(page_content(r, 1));
    // eofill has to come out as f*, and the CMYK stroke colour as K. The indices are again offset
    // by 2, which puts J at p2[12] and j at p2[13].
    EXPECT_EQ(op_names(p2, 2), "W n g m l l h f* K w J j M d m l S ");
    EXPECT_EQ(p2[4].args, (std::vector<double>{0.5}));
    expect_point(p2[5], 0, 100, 100);
    expect_point(p2[6], 0, 300, 100);
    expect_point(p2[7], 0, 200, 300);
    EXPECT_EQ(p2[10].args, (std::vector<double>{0, 0, 0, 1}));
    EXPECT_EQ(p2[12].args, (std::vector<double>{2}));
    EXPECT_EQ(p2[13].args, (std::vector<double>{1}));
    expect_point(p2[16], 0, 50, 800);
    expect_point(p2[17], 0, 545, 800);
  }
  // At 300 dpi the content is in pixels under a 0.24 scale.
  const PdfRun hi = pdf_run(dir, "shapes.ps", kShapes, {"--dpi", "300"});
  ASSERT_EQ(hi.error, "");
  // rfind with position 0 tests for a prefix. The scale is 72 / 300 = 0.24, negative in y with an
  // offset of 792 because pixel rows run downwards; the clip is 612 / 0.24 = 2550 by 792 / 0.24 =
  // 3300.
  EXPECT_EQ(page_content(hi, 0).rfind("0.24 0 0 -0.24 0 792 cm\n0 0 2550 3300 re W n\n1 0 0 rg\n", 0), 0u);
  // Dash lengths and offset are in pixels too: 6, 3 and 1 divided by 0.24 give 25, 12.5 and
  // 4.1667.
  EXPECT_NE(page_content(hi, 1).find("[25 12.5] 4.1667 d\n"), std::string::npos);
}

TEST(PdfOutput, SetPageDeviceBeforeEveryPageKeepsEveryPage) {
  const png_e2e::PngDir tmp("pdf_spd");
  const std::string dir = tmp.path;
  const std::string ps =
      "<< /PageSize [595 842] >> setpagedevice 10 10 50 50 rectfill showpage\n"
      "<< /PageSize [612 792] >> setpagedevice 20 20 50 50 rectfill showpage\n"
      "<< /PageSize [200 300.5] >> setpagedevice 30 30 50 50 rectfill showpage\n"
      // A device made inside gsave and left again with grestore.
      "gsave << /PageSize [100 100] >> setpagedevice 1 1 5 5 rectfill showpage grestore\n"
      "40 40 50 50 rectfill showpage\n";
  const PdfRun r = pdf_run(dir, "every.ps", ps);
  EXPECT_NE(r.run.err.find("PDF written: every.pdf (5 pages)\n"), std::string::npos) << r.run.err;
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.file.page_ids.size(), 5u);
  // The fifth box repeats the third, since grestore brings back the device that was current before
  // gsave.
  const char* boxes[] = {"[0 0 595 842]", "[0 0 612 792]", "[0 0 200 300.5]", "[0 0 100 100]", "[0 0 200 300.5]"};
  const double corners[] = {10, 20, 30, 1, 40};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(pdf_check::entry_text(page_body(r, i), "MediaBox"), boxes[i]) << i;
    const auto ops = ops_in_user_space(page_content(r, i));
    ASSERT_GE(ops.size(), 6u);
    // Index 5 is the first m, after cm, re, W, n and the colour. The corner differs from page to
    // page, so a lost or swapped page shows up here.
    expect_point(ops[5], 0, corners[i], corners[i]);
  }
}

TEST(PdfOutput, PagesSelectionAndEmptyJobs) {
  const png_e2e::PngDir tmp("pdf_sel");
  const std::string dir = tmp.path;
  const std::string three = "1 1 1 1 rectfill showpage 2 2 2 2 rectfill showpage 3 3 3 3 rectfill showpage\n";
  const PdfRun r = pdf_run(dir, "sel.ps", three, {"--dpi", "72", "--pages", "2"});
  EXPECT_NE(r.run.err.find("PDF written: sel.pdf (1 pages)\n"), std::string::npos) << r.run.err;
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.file.page_ids.size(), 1u);
  // The corner 2 2 belongs to the second showpage, which proves that the right page was kept and
  // not merely one page.
  expect_point(ops_in_user_space(page_content(r, 0)).at(5), 0, 2, 2);

  // No page: no file and no message.
  const PdfRun none = pdf_run(dir, "none.ps", "1 2 add pop\n");
  EXPECT_EQ(none.error, "no file");
  EXPECT_EQ(none.run.err.find("PDF written"), std::string::npos);
  EXPECT_EQ(none.run.exit_code, 0);
}

TEST(PdfOutput, EachJobWritesItsOwnFile) {
  const png_e2e::PngDir tmp("pdf_jobs");
  const std::string dir = tmp.path;
  vorn_test::write_file(dir + "/a.ps", "showpage showpage\n");
  vorn_test::write_file(dir + "/b.ps", "<< /PageSize [300 300] >> setpagedevice showpage\n");
  // Calls run_vorn directly because pdf_run takes a single input. The pages of a.ps carry no marks
  // and must still be counted.
  const auto run = run_vorn({"--device", "pdf", "a.ps", "b.ps"}, "", dir);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.err.find("PDF written: a.pdf (2 pages)\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("PDF written: b.pdf (1 pages)\n"), std::string::npos) << run.err;
  const auto b = pdf_check::check_pdf(vorn_test::read_file(dir + "/b.pdf"));
  ASSERT_EQ(b.error, "");
  ASSERT_EQ(b.file.page_ids.size(), 1u);
  EXPECT_EQ(pdf_check::entry_text(b.file.objects.at(b.file.page_ids[0]).body, "MediaBox"), "[0 0 300 300]");
}

TEST(PdfOutput, EpsGetsItsBoxAsPageAndTrimBox) {
  const png_e2e::PngDir tmp("pdf_eps");
  const std::string dir = tmp.path;
  const std::string eps = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 10 20 110 70\n15 25 10 10 rectfill\n";
  const PdfRun r = pdf_run(dir, "fig.eps", eps);
  ASSERT_EQ(r.error, "") << r.run.err;
  ASSERT_EQ(r.file.page_ids.size(), 1u);
  // The size is the box's extent: 110 - 10 = 100 by 70 - 20 = 50. The figure has no showpage of
  // its own, yet one page is expected.
  EXPECT_EQ(pdf_check::entry_text(page_body(r, 0), "MediaBox"), "[0 0 100 50]");
  EXPECT_EQ(pdf_check::entry_text(page_body(r, 0), "TrimBox"), "[0 0 100 50]");
  // The figure is moved to the box's corner.
  expect_point(ops_in_user_space(page_content(r, 0)).at(5), 0, 5, 5);
}

// Where no outside renderer may draw the PDF, its fills are set against the
// PNG of the same job: every filled box of the content, mapped through the
// page matrix to 72 dpi pixels, is inked in its own colour in the PNG, and
// the pixels just outside it are not.
TEST(PdfOutput, FillsLieWhereThePngPageInks) {
  const png_e2e::PngDir tmp("pdf_vs_png");
  const std::string dir = tmp.path;
  const std::string ps =
      "%!PS\n1 0 0 setrgbcolor 72.5 80 100 40.25 rectfill\n"
      "0 0.5 1 setrgbcolor 300 500 60 90 rectfill\n"
      "0.25 setgray 10 700.75 30 30 rectfill\nshowpage\n";
  const PdfRun r = pdf_run(dir, "cmp.ps", ps, {"--dpi", "72"});
  ASSERT_EQ(r.error, "");
  const auto png_run = run_vorn({"--device", "png", "--dpi", "72", "cmp.ps"}, "", dir);
  ASSERT_EQ(png_run.exit_code, 0) << png_run.err;
  const auto pic = render_test::read_png(dir + "/cmp-0001.png");
  ASSERT_TRUE(pic);
  png_e2e::expect_reference(*pic);
  // The pixel lookup below takes one pixel per point and flips y with 792, so it holds for exactly
  // this size.
  ASSERT_EQ(pic->width, 612u);
  ASSERT_EQ(pic->height, 792u);

  const auto ops = ops_in_user_space(page_content(r, 0));
  std::vector<double> colour;
  std::vector<std::pair<double, double>> points;
  int boxes = 0;
  for (const Op& op : ops) {
    if (op.name == "rg" || op.name == "g") colour = op.args;
    // Gray is widened to three equal components so that the ink colour can be built the same way
    // for both operators; 0.25 gives 64 in each channel.
    if (op.name == "g") colour = {op.args[0], op.args[0], op.args[0]};
    if (op.name == "m" || op.name == "l") points.emplace_back(op.args[0], op.args[1]);
    if (op.name != "f") continue;
    ++boxes;
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (const auto& [x, y] : points) {
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
    // Without this the next box's bounds would take in the corners of the earlier ones.
    points.clear();
    // The casts cut off fractions and need values that are not negative, so a box added to the job
    // must keep more than 2 points from the page edges.
    const auto px = [&](double x, double y) {
      return png_e2e::png_px(*pic, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(792 - y));
    };
    const png_e2e::Px ink{static_cast<int>(std::lround(colour[0] * 255)), static_cast<int>(std::lround(colour[1] * 255)),
                          static_cast<int>(std::lround(colour[2] * 255)), 255};
    EXPECT_EQ(px((x0 + x1) / 2, (y0 + y1) / 2), ink) << boxes;
    // Probes sit 1 point inside and 2 points outside the edges, because a box such as 72.5 to
    // 172.5 covers its border pixels only in part.
    EXPECT_EQ(px(x0 + 1, y0 + 1), ink) << boxes;
    EXPECT_EQ(px(x1 - 1, y1 - 1), ink) << boxes;
    EXPECT_EQ(px(x0 - 2, (y0 + y1) / 2), png_e2e::kPngNothing) << boxes;
    EXPECT_EQ(px(x1 + 2, (y0 + y1) / 2), png_e2e::kPngNothing) << boxes;
    EXPECT_EQ(px((x0 + x1) / 2, y0 - 2), png_e2e::kPngNothing) << boxes;
    EXPECT_EQ(px((x0 + x1) / 2, y1 + 2), png_e2e::kPngNothing) << boxes;
  }
  // Guards against a loop that met no fill and so compared nothing.
  EXPECT_EQ(boxes, 3);
}

TEST(PdfOutput, ModeNeedsInputFiles) {
  const auto r = run_vorn({"--device", "pdf"});
  EXPECT_EQ(r.exit_code, 1);
  // The whole error output is compared, so any additional message would fail this too.
  EXPECT_EQ(r.err, "Error: PDF device requires input files\n");
}

}  // namespace
