// What a run of the vorn executable tells its caller: the exit status of
// runs with failing jobs and pages, and which files a run writes. The files
// are complete or absent: written under a name of their own and renamed
// over the output name at the end, so that a link at the output name is
// replaced rather than followed, and a run stopped by a signal leaves only
// whole files and says which it wrote.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/text_pattern.h"
#include "e2e/png_e2e_util.h"
#include "e2e/run_vorn.h"

namespace {

using png_e2e::PngDir;
using vorn_test::run_vorn;

// A PDF of `pages` pages of `w` x `h` points, each filled red; objects
// only, which the reader rebuilds by scanning.
std::string outcome_pdf(int pages, double w, double h) {
  std::string kids, objects;
  for (int i = 0; i < pages; ++i) kids += std::to_string(4 + i) + " 0 R ";
  objects += "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n";
  objects += "2 0 obj << /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >> endobj\n";
  objects += "3 0 obj << /Length 24 >> stream\n1 0 0 rg 0 0 10 10 re f\n\nendstream endobj\n";
  for (int i = 0; i < pages; ++i)
    objects += std::to_string(4 + i) + " 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(w) +
               " " + std::to_string(h) + "] /Contents 3 0 R >> endobj\n";
  return objects;
}

struct OutcomeCase {
  const char* what;
  std::vector<std::string> args;
  int exit_code;
  std::vector<std::string> said;  // texts on standard error
};

TEST(RunOutcome, AFailedJobOrPageEndsTheRunWithOne) {
  PngDir d("outcome_exit");
  d.add("good.ps", "%!PS\n(good\\n) print\n");
  d.add("bad.ps", "%!PS\n1 2 (a) add\n");
  d.add("quit0.ps", "%!PS\n0 .quitwithcode\n");
  d.add("quit3.ps", "%!PS\n3 .quitwithcode\n");
  d.add("page.ps", "%!PS\n0 0 10 10 rectfill showpage\n");
  d.add("one.pdf", outcome_pdf(1, 20, 20));
  // 60000 x 60000 pixels at 300 dpi: more than any page device holds.
  d.add("huge.pdf", outcome_pdf(1, 14400, 14400));
  d.add("garbage.pdf", "not a PDF at all");
  const std::vector<OutcomeCase> cases = {
      {"all good", {"--device", "null", "good.ps", "good.ps"}, 0, {}},
      {"failed job, then a good one", {"--device", "null", "bad.ps", "good.ps"}, 1, {"Job 1 FAILED", "Job 2 completed"}},
      {"failed job on the png device", {"--device", "png", "--dpi", "10", "bad.ps"}, 1, {"Job 1 FAILED"}},
      {"failed job on the pdf device", {"--device", "pdf", "bad.ps"}, 1, {"Job 1 FAILED"}},
      // A requested code stands; a requested 0 does not hide a failure.
      {"quit 3 after a failure", {"--device", "null", "bad.ps", "quit3.ps"}, 3, {"Job 1 FAILED"}},
      {"quit 0 after a failure", {"--device", "null", "bad.ps", "quit0.ps"}, 1, {"Job 1 FAILED"}},
      {"quit 3 alone", {"--device", "null", "quit3.ps", "good.ps"}, 3, {"Job 2 completed"}},
      {"unreadable input", {"--device", "null", "good.ps", "missing.ps"}, 1, {"Error: cannot read 'missing.ps'"}},
      {"a PDF page too large", {"--device", "png", "huge.pdf"}, 1, {"Page 1: render error: the page is too large"}},
      // The pdf device writes vectors: no pixel limit holds for it.
      {"a PDF page too large for pixels, on the pdf device", {"--device", "pdf", "huge.pdf"}, 0,
       {"PDF written: huge.pdf.pdf (1 pages)"}},
      {"a PDF page too large for the null device", {"--device", "null", "huge.pdf"}, 1, {"Page 1: render error"}},
      {"a PDF that cannot be opened", {"--device", "png", "garbage.pdf"}, 1, {"Error: cannot parse 'garbage.pdf'"}},
      {"a good PDF", {"--device", "png", "--dpi", "72", "one.pdf"}, 0, {"Page 1: 20x20"}},
      // The failure of one input does not keep the next from running.
      {"failed job, then a PDF", {"--device", "png", "--dpi", "72", "bad.ps", "one.pdf"}, 1,
       {"Job 1 FAILED", "Page 1: 20x20"}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(d.path + "/one.png");
    const auto r = run_vorn(c.args, "", d.path);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.what << "\n" << r.err;
    for (const auto& text : c.said) EXPECT_NE(r.err.find(text), std::string::npos) << c.what << "\n" << r.err;
  }
  EXPECT_TRUE(d.has("one.png"));
}

TEST(RunOutcome, TheViewerGivenAFileItCannotReadExitsWithOne) {
  // No display: a run with nothing to show ends without a window.
  const vorn_test::ScopedEnvironment no_display("DISPLAY", nullptr);
  const vorn_test::ScopedEnvironment no_wayland_display("WAYLAND_DISPLAY", nullptr);
  PngDir d("outcome_viewer");
  d.add("empty.ps", "%!PS\n1 pop\n");
  d.add("bad.ps", "%!PS\n1 2 (a) add\n");
  d.add("garbage.pdf", "not a PDF at all");
  std::filesystem::create_directory(d.path + "/folder.pdf");
  const std::vector<OutcomeCase> cases = {
      {"nothing wrong", {"empty.ps"}, 0, {}},
      {"a missing PDF", {"missing.pdf"}, 1, {"Error: cannot read 'missing.pdf'"}},
      {"a folder named as a PDF", {"--device", "viewer", "folder.pdf"}, 1, {"Error: cannot read 'folder.pdf'"}},
      {"a PDF that cannot be opened", {"garbage.pdf", "empty.ps"}, 1, {"Error: cannot parse 'garbage.pdf'"}},
      {"a missing PostScript file", {"empty.ps", "missing.ps"}, 1, {"Error: cannot read 'missing.ps'"}},
      {"a failed job", {"bad.ps"}, 1, {"Job 1 FAILED"}},
  };
  for (const auto& c : cases) {
    const auto r = run_vorn(c.args, "", d.path);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.what << "\n" << r.err;
    for (const auto& text : c.said) EXPECT_NE(r.err.find(text), std::string::npos) << c.what << "\n" << r.err;
  }
}

// The pages of a PDF file that vorn wrote.
std::size_t outcome_pdf_pages(const std::string& path) {
  const std::string bytes = vorn_test::read_file(path);
  static const vorn_test::TextPattern page(R"(/Type\s*/Page\b)");
  return page.every_match(bytes).size();
}

TEST(RunOutcome, AnEpsFileGivesOnePageWhetherOrNotItShowsItsPage) {
  const std::string head = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: ";
  const struct {
    const char* what;
    std::string text;
    std::size_t pages;
  } cases[] = {
      {"its own showpage", head + "0 0 40 30\n0 0 10 10 rectfill showpage\n", 1},
      {"no showpage", head + "0 0 40 30\n0 0 10 10 rectfill\n", 1},
      {"moved to its box, its own showpage", head + "20 20 60 50\n20 20 10 10 rectfill showpage\n", 1},
      {"moved to its box, no showpage", head + "20 20 60 50\n20 20 10 10 rectfill\n", 1},
      {"two pages of its own", head + "0 0 40 30\nshowpage 0 0 10 10 rectfill showpage\n", 2},
  };
  for (const auto& c : cases) {
    PngDir d("outcome_eps");
    d.add("fig.eps", c.text);
    const auto png = run_vorn({"--device", "png", "--dpi", "72", "fig.eps"}, "", d.path);
    EXPECT_EQ(png.exit_code, 0) << c.what << "\n" << png.err;
    EXPECT_TRUE(d.has("fig-0001.png")) << c.what;
    EXPECT_EQ(d.has("fig-0002.png"), c.pages >= 2) << c.what;
    EXPECT_FALSE(d.has("fig-0003.png")) << c.what;
    if (const auto pic = png_e2e::read_png(d.path + "/fig-0001.png")) {
      EXPECT_EQ(pic->width, 40u) << c.what;
      EXPECT_EQ(pic->height, 30u) << c.what;
      // The last page of one is the painted one, in the box's corner.
      if (c.pages == 1) {
        EXPECT_EQ(png_e2e::png_px(*pic, 5, 25), png_e2e::kPngInk) << c.what;
      }
    }
    const auto pdf = run_vorn({"--device", "pdf", "fig.eps"}, "", d.path);
    EXPECT_EQ(pdf.exit_code, 0) << c.what << "\n" << pdf.err;
    EXPECT_EQ(outcome_pdf_pages(d.path + "/fig.pdf"), c.pages) << c.what;
  }
}

// The coverage of a hairline across a page: the sum of its alpha down one
// column, in pixels.
double outcome_hairline(const std::string& png, std::uint32_t column) {
  const auto pic = png_e2e::read_png(png);
  if (!pic || column >= pic->width) return -1;
  double sum = 0;
  for (std::uint32_t y = 0; y < pic->height; ++y) sum += png_e2e::png_px(*pic, column, y).a / 255.0;
  return sum;
}

TEST(RunOutcome, AHairlineDependsOnTheResolutionAloneNotOnThePageSize) {
  // The thinnest line is half a pixel up to 150 dpi and a pixel above. It
  // lies 100.3 points below the page's top edge, which every page puts on
  // a row's edge, so that it crosses the rows alike on every page.
  const std::string line =
      "0 setlinewidth clippath pathbbox /top exch 100.3 sub def pop pop pop newpath\n"
      "10 top moveto 150 top lineto stroke\n";
  PngDir d("outcome_hairline");
  d.add("letter.ps", "%!PS\n" + line + "showpage\n");
  d.add("a4.ps", "%!PS\n<< /PageSize [595 842] >> setpagedevice\n" + line + "showpage\n");
  d.add("tall.eps", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 200 900\n" + line);
  d.add("small.eps", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 200 200\n" + line);
  // The same line on every page at one resolution; half a pixel at 150
  // dpi, a whole one (less what anti-aliasing leaves at its edges) at 300.
  for (const auto& [dpi, low, high] : {std::tuple{"150", 0.44, 0.56}, std::tuple{"300", 0.8, 1.06}}) {
    const auto r = run_vorn({"--device", "png", "--dpi", dpi, "letter.ps", "a4.ps", "tall.eps", "small.eps"}, "",
                            d.path);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto column = static_cast<std::uint32_t>(80 * std::stod(dpi) / 72);
    const double letter = outcome_hairline(d.path + "/letter-0001.png", column);
    EXPECT_GE(letter, low) << dpi << " dpi";
    EXPECT_LE(letter, high) << dpi << " dpi";
    for (const char* page : {"a4-0001.png", "tall-0001.png", "small-0001.png"})
      EXPECT_NEAR(outcome_hairline(d.path + "/" + page, column), letter, 0.02) << page << " at " << dpi << " dpi";
  }
}

TEST(RunOutcome, PostScriptAndPdfSizeAPageAlike) {
  // 73.8 points at 100 dpi are 102.5 pixels, which round up.
  PngDir d("outcome_size");
  d.add("odd.ps", "%!PS\n<< /PageSize [73.8 73.8] >> setpagedevice showpage\n");
  d.add("odd.pdf",
        "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj 2 0 obj << /Type /Pages /Kids [3 0 R] >> "
        "endobj 3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 73.8 73.8] >> endobj\n");
  const auto r = run_vorn({"--device", "png", "--dpi", "100", "odd.ps", "odd.pdf"}, "", d.path);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const char* page : {"odd-0001.png", "odd.png"}) {
    const auto pic = png_e2e::read_png(d.path + "/" + page);
    ASSERT_TRUE(pic) << page << "\n" << r.err;
    EXPECT_EQ(pic->width, 103u) << page;
    EXPECT_EQ(pic->height, 103u) << page;
  }
}

TEST(RunOutcome, PdfAndPostScriptFilesEachTakeTheirOwnPipeline) {
  PngDir d("outcome_mixed");
  d.add("one.pdf", outcome_pdf(1, 20, 20));
  d.add("page.ps", "%!PS\n0 0 10 10 rectfill showpage\n");
  const auto r = run_vorn({"--device", "png", "--dpi", "72", "page.ps", "one.pdf", "page.ps"}, "", d.path);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // PDF to PNG names a one-page document's file after it alone; the
  // interpreter would have failed on the file as a program.
  const auto pic = png_e2e::read_png(d.path + "/one.png");
  ASSERT_TRUE(pic) << r.err;
  EXPECT_EQ(png_e2e::png_px(*pic, 5, 15), (png_e2e::Px{255, 0, 0, 255}));
  EXPECT_TRUE(d.has("page-0001.png"));
  EXPECT_FALSE(d.has("one-0001.png"));
  EXPECT_EQ(r.err.find("FAILED"), std::string::npos) << r.err;
  const std::size_t pdf_at = r.err.find("Processing PDF: one.pdf");
  ASSERT_NE(pdf_at, std::string::npos) << r.err;
  EXPECT_LT(r.err.find("Processing Job 1/1"), pdf_at) << r.err;
  EXPECT_NE(r.err.find("Processing Job 1/1", pdf_at), std::string::npos) << r.err;
}

// The PNG files in a folder, by name.
std::vector<std::string> outcome_pngs(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".png") names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Width and height from a PNG file's header; 0 x 0 when there is none.
std::pair<std::uint32_t, std::uint32_t> outcome_png_size(const std::string& path) {
  const std::string bytes = vorn_test::read_file(path);
  if (bytes.size() < 24) return {0, 0};
  const auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    return v;
  };
  return {be32(16), be32(20)};
}

std::size_t outcome_count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(RunOutcome, APageTooLargeAtTheResolutionAskedForFailsPageByPage) {
  PngDir d("outcome_too_large");
  d.add("two.ps", "%!PS\n0 0 10 10 rectfill showpage\n0 0 20 20 rectfill showpage\n");
  // A box larger than US Letter, whose page the fallback page is not.
  d.add("poster.eps", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 5000 5000\n0 0 10 10 rectfill\n");
  // 1 x 720 points: 91 x 65530 pixels at 6553 dpi, just inside the 65536
  // pixels a side may have; 91 x 65600 at 6560 dpi, just outside.
  d.add("strip.eps", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 1 720\n0 0 1 10 rectfill showpage\n");
  // A page of its own small enough at the resolution of the run.
  d.add("small.ps", "%!PS\n<< /PageSize [72 72] >> setpagedevice 0 0 10 10 rectfill showpage\n");
  // Each refusal says what the page takes and where there is no limit.
  const std::string limits = ": a raster page has at most 268435456 pixels and 65536 a side, this page takes at most ";
  const std::string pdf = " dpi, and --device pdf has no such limit\n";
  const std::string letter =
      "showpage error: the page is too large (15300x19800 pixels at 1800 dpi) and is not written" + limits + "1694" + pdf;
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string said;
    std::size_t pages;
  } refused[] = {
      {"US Letter at 1800 dpi", {"--device", "png", "--dpi", "1800", "two.ps"}, letter, 2},
      {"the same, viewport", {"--device", "viewport-png", "--dpi", "1800", "two.ps"}, letter, 2},
      {"the same, one page selected", {"--device", "png", "--dpi", "1800", "--pages", "2", "two.ps"}, letter, 1},
      {"an EPS box at the default resolution", {"--device", "png", "poster.eps"},
       "showpage error: the page is too large (20833x20833 pixels at 300 dpi) and is not written" + limits + "235" + pdf,
       1},
      {"an EPS box just too tall", {"--device", "png", "--dpi", "6560", "strip.eps"},
       "showpage error: the page is too large (91x65600 pixels at 6560 dpi) and is not written" + limits + "6553" + pdf,
       1},
  };
  for (const auto& c : refused) {
    const auto r = run_vorn(c.args, "", d.path);
    EXPECT_EQ(r.exit_code, 1) << c.what << "\n" << r.err;
    // One message a page, and no other.
    EXPECT_EQ(outcome_count(r.err, c.said), c.pages) << c.what << "\n" << r.err;
    EXPECT_EQ(outcome_count(r.err, "is too large"), c.pages) << c.what << "\n" << r.err;
    EXPECT_NE(r.err.find("Job 1 FAILED"), std::string::npos) << c.what << "\n" << r.err;
    EXPECT_EQ(r.err.find("using fallback"), std::string::npos) << c.what << "\n" << r.err;
    // No page at another resolution or size, and no file shared by pages.
    EXPECT_EQ(outcome_pngs(d.path), std::vector<std::string>{}) << c.what << "\n" << r.err;
    EXPECT_EQ(r.out.find("Creating png file"), std::string::npos) << c.what << "\n" << r.out;
  }
  const auto strip = run_vorn({"--device", "png", "--dpi", "6553", "strip.eps"}, "", d.path);
  EXPECT_EQ(strip.exit_code, 0) << strip.err;
  EXPECT_EQ(outcome_pngs(d.path), std::vector<std::string>{"strip-0001.png"});
  EXPECT_EQ(outcome_png_size(d.path + "/strip-0001.png"), (std::pair<std::uint32_t, std::uint32_t>{91, 65530}));
  // The job's own page is made at the resolution of the run, though the
  // driver's US Letter page was too large at it.
  const auto small = run_vorn({"--device", "png", "--dpi", "1800", "small.ps"}, "", d.path);
  EXPECT_EQ(small.exit_code, 0) << small.err;
  EXPECT_EQ(small.out, "showpage: Creating png file for page 1\n");
  EXPECT_EQ(outcome_png_size(d.path + "/small-0001.png"), (std::pair<std::uint32_t, std::uint32_t>{1800, 1800}));
}

TEST(RunOutcome, AnInputThatCannotBeReadOrOpenedFailsTheRunWhichGoesOn) {
  PngDir d("outcome_goes_on");
  d.add("a.ps", "%!PS\n0 0 10 10 rectfill showpage\n");
  d.add("b.ps", "%!PS\n0 0 10 10 rectfill showpage\n");
  d.add("one.pdf", outcome_pdf(1, 20, 20));
  d.add("garbage.pdf", "not a PDF at all");
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> written;
    std::vector<std::string> said;
  } cases[] = {
      {"a missing PostScript file", {"--device", "png", "--dpi", "10", "a.ps", "missing.ps", "b.ps"},
       {"a-0001.png", "b-0001.png"},
       {"Error: cannot read 'missing.ps'", "Job 2 FAILED: missing.ps", "Job 3 completed successfully"}},
      {"a missing PDF file", {"--device", "png", "--dpi", "10", "missing.pdf", "one.pdf"}, {"one.png"},
       {"Error: cannot read 'missing.pdf'", "Processing PDF: one.pdf"}},
      {"a PDF that cannot be opened, then PostScript", {"--device", "png", "--dpi", "10", "garbage.pdf", "a.ps"},
       {"a-0001.png"}, {"Error: cannot parse 'garbage.pdf'", "Job 1 completed successfully"}},
      {"a missing PDF among PostScript", {"--device", "png", "--dpi", "10", "a.ps", "missing.pdf", "b.ps"},
       {"a-0001.png", "b-0001.png"}, {"Error: cannot read 'missing.pdf'"}},
      {"the null device", {"--device", "null", "missing.ps", "missing.pdf", "a.ps"}, {},
       {"Error: cannot read 'missing.ps'", "Error: cannot read 'missing.pdf'", "Job 1 completed successfully"}},
  };
  for (const auto& c : cases) {
    for (const auto& name : outcome_pngs(d.path)) std::filesystem::remove(d.path + "/" + name);
    const auto r = run_vorn(c.args, "", d.path);
    EXPECT_EQ(r.exit_code, 1) << c.what << "\n" << r.err;
    EXPECT_EQ(outcome_pngs(d.path), c.written) << c.what << "\n" << r.err;
    for (const auto& text : c.said) EXPECT_NE(r.err.find(text), std::string::npos) << c.what << "\n" << r.err;
  }
  const auto pdf = run_vorn({"--device", "pdf", "a.ps", "missing.ps", "b.ps"}, "", d.path);
  EXPECT_EQ(pdf.exit_code, 1) << pdf.err;
  EXPECT_EQ(outcome_pdf_pages(d.path + "/b.pdf"), 1u) << pdf.err;
}

// A DOS EPS file: the 30-byte header, then its PostScript section.
std::string dos_eps(const std::string& postscript) {
  std::string header = "\xC5\xD0\xD3\xC6";
  const auto le32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) header.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
  };
  le32(30);
  le32(static_cast<std::uint32_t>(postscript.size()));
  for (int i = 0; i < 4; ++i) le32(0);
  header += "\xFF\xFF";
  return header + postscript;
}

TEST(RunOutcome, EachInputIsTakenByWhatItHoldsWhateverItsName) {
  PngDir d("outcome_by_content");
  const std::string pdf = outcome_pdf(1, 20, 20);
  const std::string two_pages = outcome_pdf(2, 20, 20);
  d.add("document", pdf);
  d.add("report.PDF.1", two_pages);
  // A PDF header after a little junk still counts.
  d.add("mail.txt", "Subject: x\n\n" + pdf);
  d.add("x.pdf", "%!PS\n0 0 10 10 rectfill showpage\n");
  const std::string eps = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 40 30\n0 0 10 10 rectfill\n";
  d.add("fig.bin", dos_eps(eps));
  d.add("fig.pdf", dos_eps(eps));
  const struct {
    const char* what;
    std::string input;
    std::vector<std::string> written;
    std::pair<std::uint32_t, std::uint32_t> size;
  } cases[] = {
      {"a PDF without a suffix", "document", {"document.png"}, {20, 20}},
      {"a PDF with another suffix", "report.PDF.1", {"report.PDF.1-001.png", "report.PDF.1-002.png"}, {20, 20}},
      {"a PDF after junk", "mail.txt", {"mail.txt.png"}, {20, 20}},
      {"PostScript named as a PDF", "x.pdf", {"x.pdf-0001.png"}, {612, 792}},
      {"a DOS EPS file", "fig.bin", {"fig.bin-0001.png"}, {40, 30}},
      {"a DOS EPS file named as a PDF", "fig.pdf", {"fig.pdf-0001.png"}, {40, 30}},
  };
  for (const auto& c : cases) {
    for (const auto& name : outcome_pngs(d.path)) std::filesystem::remove(d.path + "/" + name);
    const auto r = run_vorn({"--device", "png", "--dpi", "72", c.input}, "", d.path);
    EXPECT_EQ(r.exit_code, 0) << c.what << "\n" << r.err;
    EXPECT_EQ(outcome_pngs(d.path), c.written) << c.what << "\n" << r.err;
    EXPECT_EQ(outcome_png_size(d.path + "/" + c.written.front()), c.size) << c.what;
    // Neither road fails on the other's file; the null and pdf devices
    // take it by its content too.
    const auto null = run_vorn({"--device", "null", c.input}, "", d.path);
    EXPECT_EQ(null.exit_code, 0) << c.what << "\n" << null.err;
  }
  const auto r = run_vorn({"--device", "pdf", "document", "x.pdf"}, "", d.path);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("undefined"), std::string::npos) << r.err;
}

TEST(RunOutcome, APageSelectionThatMissesTellsNoPageAndNoSuccess) {
  PngDir d("outcome_selection");
  d.add("two.ps", "%!PS\n0 0 10 10 rectfill showpage\n0 0 20 20 rectfill showpage\n");
  const auto missed = run_vorn({"--device", "png", "--dpi", "10", "--pages", "99", "two.ps"}, "", d.path);
  EXPECT_EQ(missed.exit_code, 1) << missed.err;
  EXPECT_EQ(missed.out, "");
  EXPECT_NE(missed.err.find("Error: the page selection matched no page of"), std::string::npos) << missed.err;
  EXPECT_NE(missed.err.find("Job 1 FAILED"), std::string::npos) << missed.err;
  EXPECT_EQ(missed.err.find("completed successfully"), std::string::npos) << missed.err;
  EXPECT_EQ(outcome_pngs(d.path), std::vector<std::string>{});
  // Each page that is written is announced, and only those.
  const auto second = run_vorn({"--device", "png", "--dpi", "10", "--pages", "2", "two.ps"}, "", d.path);
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.out, "showpage: Creating png file for page 2\n");
  EXPECT_NE(second.err.find("Job 1 completed successfully"), std::string::npos) << second.err;
  EXPECT_EQ(outcome_pngs(d.path), std::vector<std::string>{"two-0002.png"});
}

// ---------------------------------------------------------------------------
// Output files written whole

namespace fs = std::filesystem;
using vorn_test::make_temp_dir;
using vorn_test::read_file;
using vorn_test::write_file;

// A run of vorn that the test ends with a signal: its standard error goes to
// a file, and the signals it is sent act as they would from a terminal
// whatever the test process was started with.
class SignalledRun {
 public:
  SignalledRun(const std::vector<std::string>& args, const std::string& cwd) : err_path_(cwd + "/../stderr") {
    std::vector<std::string> env = vorn_test::program_environment();
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> copy = args;
    std::vector<char*> argv{const_cast<char*>(VORN_EXE)};
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      const int out = open("/dev/null", O_WRONLY);
      const int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(cwd.c_str()) != 0) _exit(126);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      std::signal(SIGINT, SIG_DFL);
      std::signal(SIGTERM, SIG_DFL);
      execve(VORN_EXE, argv.data(), envp.data());
      _exit(127);
    }
  }
  ~SignalledRun() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The status waitpid gives once the signal has ended the run.
  int stop(int signal_number) {
    kill(pid_, signal_number);
    int status = 0;
    waitpid(pid_, &status, 0);
    waited_ = true;
    return status;
  }
  std::string err() const { return read_file(err_path_); }

 private:
  std::string err_path_;
  pid_t pid_ = -1;
  bool waited_ = false;
};

// The names in the folder, hidden ones too, in order.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Waits, for a minute at the most (the sanitizer build on a loaded
// machine), until `ready` holds.
template <class Ready>
bool wait_for(Ready ready) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A job that shows `pages` pages, then runs until it is stopped.
std::string endless_job(int pages) {
  return "%!PS\n/Helvetica findfont 20 scalefont setfont\n1 1 " + std::to_string(pages) +
         " { 10 10 moveto 3 string cvs show showpage } for\n{ } loop\n";
}

TEST(OutputFiles, AStoppedRunLeavesOnlyCompleteFilesAndSaysWhichItWrote) {
  const struct {
    const char* what;
    std::string device;
    int pages;
    int signal_number;
    std::vector<std::string> left;  // besides the job
    std::string said;
  } cases[] = {
      {"two pages to PNG, then SIGTERM", "png", 2, SIGTERM, {"job-0001.png", "job-0002.png"},
       "Interrupted by SIGTERM. Written: job-0001.png, job-0002.png (2 files).\n"},
      {"ten pages: the first and last four are named", "png", 10, SIGINT,
       {"job-0001.png", "job-0002.png", "job-0003.png", "job-0004.png", "job-0005.png", "job-0006.png", "job-0007.png",
        "job-0008.png", "job-0009.png", "job-0010.png"},
       "Interrupted by SIGINT. Written: job-0001.png, job-0002.png, job-0003.png, job-0004.png, ..., job-0007.png, "
       "job-0008.png, job-0009.png, job-0010.png (10 files).\n"},
      // The job's PDF is open while the job runs: nothing of it stays.
      {"a PDF being written, then SIGTERM", "pdf", 2, SIGTERM, {},
       "Interrupted by SIGTERM. Written: none. Removed unfinished: job.pdf.\n"},
  };
  for (const auto& c : cases) {
    const std::string dir = make_temp_dir("stopped") + "/run";
    fs::create_directory(dir);
    write_file(dir + "/job.ps", endless_job(c.pages));
    SignalledRun run({"--device", c.device, "--dpi", "20", "job.ps"}, dir);
    // PNG pages appear under their names only when complete; the PDF is
    // being written once its first page is in it.
    const bool ready = wait_for([&] {
      if (c.device == "pdf") {
        for (const std::string& n : names_in(dir))
          if (n.starts_with(".job.pdf.") && fs::file_size(dir + "/" + n) > 0) return true;
        return false;
      }
      return fs::exists(dir + "/" + c.left.back());
    });
    ASSERT_TRUE(ready) << c.what << "\n" << run.err();
    const int status = run.stop(c.signal_number);
    // Ended by the signal, as an unhandled one would end it.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number) << c.what << " status " << status;
    EXPECT_TRUE(run.err().ends_with(c.said)) << c.what << "\n" << run.err();
    std::vector<std::string> want = c.left;
    want.push_back("job.ps");
    EXPECT_EQ(names_in(dir), want) << c.what;
    for (const std::string& png : c.left) {
      const auto picture = render_test::read_png(dir + "/" + png);
      ASSERT_TRUE(picture) << c.what << ": " << png;
      EXPECT_EQ(picture->width, 170u) << c.what << ": " << png;
    }
  }
}

TEST(OutputFiles, ALinkAtTheOutputNameIsReplacedNotFollowed) {
  const std::string dir = make_temp_dir("links");
  const std::string run_dir = dir + "/run";
  fs::create_directory(run_dir);
  write_file(run_dir + "/page.ps", "%!PS\n0 0 72 72 rectfill showpage\n");
  // A PDF input, made by vorn itself.
  ASSERT_EQ(run_vorn({"--device", "pdf", "page.ps"}, "", run_dir).exit_code, 0);
  fs::rename(run_dir + "/page.pdf", run_dir + "/doc.pdf");
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string output;
    std::string magic;
  } cases[] = {
      {"PostScript to PDF", {"--device", "pdf", "page.ps"}, "page.pdf", "%PDF-"},
      {"PDF to PDF", {"--device", "pdf", "doc.pdf"}, "doc.pdf.pdf", "%PDF-"},
      {"PostScript to PNG", {"--device", "png", "--dpi", "10", "page.ps"}, "page-0001.png", "\x89PNG"},
      {"PDF to PNG", {"--device", "png", "--dpi", "10", "doc.pdf"}, "doc.png", "\x89PNG"},
  };
  for (const auto& c : cases) {
    // The link points outside the folder, at a file the run has no business
    // with.
    const std::string victim = dir + "/victim";
    write_file(victim, "keep me");
    const std::string link = run_dir + "/" + c.output;
    fs::remove(link);
    fs::create_symlink(victim, link);
    const auto r = run_vorn(c.args, "", run_dir);
    EXPECT_EQ(r.exit_code, 0) << c.what << "\n" << r.err;
    EXPECT_EQ(read_file(victim), "keep me") << c.what;
    EXPECT_FALSE(fs::is_symlink(link)) << c.what;
    EXPECT_TRUE(read_file(link).starts_with(c.magic)) << c.what;
    // Nothing else was left beside the outputs.
    for (const std::string& n : names_in(run_dir)) EXPECT_NE(n.front(), '.') << c.what << ": " << n;
    fs::remove(link);
  }
}

}  // namespace
