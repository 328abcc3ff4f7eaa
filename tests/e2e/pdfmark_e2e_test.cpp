// pdfmark through the vorn executable: in pdf mode the records a job queues
// reach the file (document information, viewer preferences, XMP metadata,
// page boxes and rotation on the page the mark was made on); its errors are
// PostScript errors that leave the stack as it was; in the other modes the
// distiller parameters do not exist and pdfmark only paints pictures.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/png_e2e_util.h"
#include "e2e/run_vorn.h"
#include "pdf_writer/pdf_check.h"

namespace {

using vorn_test::run_vorn;

struct MarkRun {
  vorn_test::RunResult run;
  pdf_check::PdfFile file;
  std::string error;
};

MarkRun run_pdf(const png_e2e::PngDir& dir, const std::string& ps) {
  dir.add("job.ps", ps);
  MarkRun r;
  r.run = run_vorn({"--device", "pdf", "job.ps"}, "", dir.path);
  if (!dir.has("job.pdf")) {
    r.error = "no file";
    return r;
  }
  auto c = pdf_check::check_pdf(vorn_test::read_file(dir.path + "/job.pdf"));
  r.file = std::move(c.file);
  r.error = c.error;
  return r;
}

const std::string& page(const MarkRun& r, std::size_t i) { return r.file.objects.at(r.file.page_ids.at(i)).body; }
const std::string& catalog(const MarkRun& r) { return r.file.objects.at(r.file.root).body; }

TEST(PdfmarkE2E, RecordsReachTheFile) {
  const png_e2e::PngDir dir("pdfmark_records");
  const MarkRun r = run_pdf(dir,
                            "[ /Title (Report) /Title (Ignored) /Author 5 /Author (Me) /DOCINFO pdfmark\n"
                            "[ /HideToolbar 1 /HideToolbar true /VIEWERPREFERENCES pdfmark\n"
                            "[ /Metadata (<x:xmpmeta/>) /Metadata pdfmark\n"
                            "[ /CropBox [10 20 300 400] /PAGE pdfmark\n"
                            "showpage\n"
                            // The page being drawn is now 2; /Page names another one.
                            "[ /Rotate 90 /PAGE pdfmark\n"
                            "[ /TrimBox [1 2 3 4] /Page 1 /PAGE pdfmark\n"
                            "[ /CropBox [0 0 612] /PAGE pdfmark\n"
                            "showpage\n"
                            "[ /ArtBox [5 6 7 8] /Page 0 /SrcPg 1 /PAGE pdfmark\n"
                            "showpage\n");
  ASSERT_EQ(r.error, "") << r.run.out << r.run.err;
  EXPECT_EQ(r.run.exit_code, 0);
  EXPECT_NE(r.run.err.find("Job 1 completed successfully"), std::string::npos) << r.run.out << r.run.err;
  ASSERT_EQ(r.file.page_ids.size(), 3u);

  EXPECT_EQ(pdf_check::entry_text(page(r, 0), "CropBox"), "[10 20 300 400]");
  EXPECT_EQ(pdf_check::entry_text(page(r, 0), "TrimBox"), "[1 2 3 4]");
  EXPECT_EQ(pdf_check::entry_text(page(r, 0), "Rotate"), "");
  EXPECT_EQ(pdf_check::entry_text(page(r, 1), "Rotate"), "90");
  EXPECT_EQ(pdf_check::entry_text(page(r, 1), "CropBox"), "");
  EXPECT_EQ(pdf_check::entry_text(page(r, 2), "ArtBox"), "[5 6 7 8]");
  EXPECT_EQ(pdf_check::entry_text(page(r, 2), "TrimBox"), "");

  ASSERT_TRUE(r.file.info);
  const std::string& info = r.file.objects.at(*r.file.info).body;
  EXPECT_EQ(pdf_check::entry_text(info, "Title"), "(Report)");
  EXPECT_EQ(pdf_check::entry_text(info, "Author"), "(Me)");

  const std::uint32_t prefs = pdf_check::ref_of(catalog(r), "ViewerPreferences");
  ASSERT_NE(prefs, 0u) << catalog(r);
  EXPECT_EQ(pdf_check::entry_text(r.file.objects.at(prefs).body, "HideToolbar"), "true");
  const std::uint32_t xmp = pdf_check::ref_of(catalog(r), "Metadata");
  ASSERT_NE(xmp, 0u) << catalog(r);
  EXPECT_EQ(r.file.objects.at(xmp).stream.value_or(""), "<x:xmpmeta/>");
}

TEST(PdfmarkE2E, ErrorsLeaveTheStack) {
  struct Case {
    const char* program;
    const char* error;
    const char* stack;  // the dump's operand stack, top first
  };
  const Case cases[] = {
      {"(a) pdfmark\n", "unmatchedmark", "(a) \n"},
      {"[ pdfmark\n", "typecheck", "-mark- \n"},
      {"[ /Title (x) (OUT) pdfmark\n", "typecheck", "(OUT) \n(x) \n/Title \n-mark- \n"},
      // The dump shows both kinds of mark alike.
      {"<< /Title (x) /OUT pdfmark\n", "unmatchedmark", "/OUT \n(x) \n/Title \n-mark- \n"},
  };
  for (const Case& c : cases) {
    const png_e2e::PngDir dir("pdfmark_errors");
    const MarkRun r = run_pdf(dir, c.program);
    const std::string report = std::string("Error: ") + c.error + "; OffendingCommand: pdfmark ]%%";
    EXPECT_NE(r.run.out.find(report), std::string::npos) << c.program << r.run.out;
    EXPECT_NE(r.run.out.find(std::string("** OPERAND STACK **\n") + c.stack + "\n"), std::string::npos)
        << c.program << r.run.out;
  }
}

TEST(PdfmarkE2E, PdfOperatorsOnlyInPdfMode) {
  const std::string probe =
      "/pdfmark where { pop (pdfmark) = } if\n"
      "/currentdistillerparams where { pop currentdistillerparams /CompatibilityLevel get = } if\n"
      "/setdistillerparams where { pop (setdistillerparams) = } if\n";
  {
    const png_e2e::PngDir dir("pdfmark_pdf_mode");
    const MarkRun r = run_pdf(dir, probe);
    EXPECT_NE(r.run.out.find("pdfmark\n1.7\nsetdistillerparams\n"), std::string::npos) << r.run.out;
  }
  // The other devices have a pdfmark of their own, which paints the
  // pictures drivers make with it (ProducersPng.PdfmarkPicturesAsAFadingsMask)
  // and takes every other kind without a word; the distiller parameters
  // stay PDF mode's.
  for (const char* device : {"png", "null"}) {
    const png_e2e::PngDir dir(std::string("pdfmark_") + device + "_mode");
    dir.add("job.ps", probe + "[ /Title (x) /OUT pdfmark\n[ /Title (x) /NOSUCH pdfmark\ncount =\n");
    const auto run = run_vorn({"--device", device, "job.ps"}, "", dir.path);
    EXPECT_EQ(run.exit_code, 0) << device << run.out << run.err;
    EXPECT_NE(run.out.find("pdfmark\n0\n"), std::string::npos) << device << run.out;
    EXPECT_EQ(run.out.find("1.7"), std::string::npos) << device << run.out;
    EXPECT_EQ(run.out.find("setdistillerparams"), std::string::npos) << device << run.out;
    EXPECT_EQ(run.err.find("warning: pdfmark"), std::string::npos) << device << run.err;
    // Its operands are still checked: a non-name above the mark.
    dir.add("bad.ps", "[ 5 pdfmark\n");
    const auto bad = run_vorn({"--device", device, "bad.ps"}, "", dir.path);
    EXPECT_NE(bad.out.find("Error: typecheck; OffendingCommand: pdfmark"), std::string::npos) << device << bad.out;
  }
}

// One run of several jobs: a written file takes in the marks queued since
// the previous file, so a page-less prologue's marks reach the next file
// and a document's marks reach no later one; every job's marks count its
// own pages from 1.
TEST(PdfmarkE2E, MarksBelongToTheNextWrittenFile) {
  const png_e2e::PngDir dir("pdfmark_jobs");
  dir.add("prologue.ps", "[ /Title (From the prologue) /DOCINFO pdfmark\n[ /PageMode /UseThumbs /VIEWERPREFERENCES pdfmark\n");
  dir.add("a.ps",
          "[ /Title (Only in a) /Page 1 /OUT pdfmark\n"
          "[ /Rect [0 0 9 9] /Subtype /Text /ANN pdfmark\n"
          "[ /Rect [0 0 9 9] /Subtype /Widget /T (f) /ANN pdfmark\n"
          "[ /Dest /d /Page 1 /DEST pdfmark\n"
          "[ /FS (x.txt) /DataSource (x) /EMBED pdfmark\n"
          "showpage showpage\n");
  // Without its own page count the CropBox would belong to page 3.
  dir.add("b.ps", "[ /CropBox [0 0 100 100] /PAGE pdfmark\nshowpage\n");
  const auto run = run_vorn({"--device", "pdf", "prologue.ps", "a.ps", "b.ps"}, "", dir.path);
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_FALSE(dir.has("prologue.pdf"));

  const auto a = pdf_check::check_pdf(vorn_test::read_file(dir.path + "/a.pdf"));
  ASSERT_EQ(a.error, "") << run.out << run.err;
  const std::string& a_catalog = a.file.objects.at(a.file.root).body;
  EXPECT_NE(pdf_check::ref_of(a_catalog, "Outlines"), 0u) << a_catalog;
  EXPECT_NE(pdf_check::ref_of(a_catalog, "Names"), 0u) << a_catalog;
  EXPECT_NE(pdf_check::ref_of(a_catalog, "AcroForm"), 0u) << a_catalog;
  EXPECT_EQ(pdf_check::entry_text(a_catalog, "PageMode"), "/UseThumbs");
  EXPECT_NE(a.file.objects.at(a.file.page_ids.at(0)).body.find("/Annots"), std::string::npos);
  ASSERT_TRUE(a.file.info);
  EXPECT_EQ(pdf_check::entry_text(a.file.objects.at(*a.file.info).body, "Title"), "(From the prologue)");

  const auto b = pdf_check::check_pdf(vorn_test::read_file(dir.path + "/b.pdf"));
  ASSERT_EQ(b.error, "") << run.out << run.err;
  EXPECT_EQ(b.file.objects.at(b.file.root).body, "<</Type /Catalog\n/Pages 2 0 R\n>>");
  ASSERT_EQ(b.file.page_ids.size(), 1u);
  const std::string& b_page = b.file.objects.at(b.file.page_ids[0]).body;
  EXPECT_EQ(b_page.find("/Annots"), std::string::npos) << b_page;
  EXPECT_EQ(pdf_check::entry_text(b_page, "CropBox"), "[0 0 100 100]");
  ASSERT_TRUE(b.file.info);
  EXPECT_EQ(pdf_check::entry_text(b.file.objects.at(*b.file.info).body, "Title"), "(b)");
}

}  // namespace
