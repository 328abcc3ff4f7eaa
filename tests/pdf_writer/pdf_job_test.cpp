// Whole jobs run by the job loop of the pdf mode, in this process, with the
// fonts built into the program: the same job gives the same bytes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/job_loop.h"
#include "cli/startup_harness.h"
#include "ops/op_table.h"
#include "pdf_writer/pdf_check.h"
#include "pdf_writer/pdf_device.h"

namespace {

// Fonts embedded as Type 1 programs (on the page, in a group, in a pattern
// cell, and the base font Helvetica, whose program is built in), one as
// CFF data; a tiling pattern; an image; a second page.
constexpr std::string_view kJob =
    "%!PS\n"
    "/NimbusSans-Bold findfont 24 scalefont setfont 72 700 moveto (Same bytes) show\n"
    "/NimbusRoman-Bold findfont 12 scalefont setfont 72 660 moveto (AB) [10 0 10 0] xyshow\n"
    "/Helvetica findfont 12 scalefont setfont 72 650 moveto (Referred to) show\n"
    "<< >> begintransparencygroup\n"
    "  /NimbusMonoPS-Regular findfont 12 scalefont setfont 72 640 moveto (Grouped) show\n"
    "endtransparencygroup\n"
    "/cell << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 40 40] /XStep 40 /YStep 40\n"
    "  /PaintProc { pop /C059-Bold findfont 10 scalefont setfont 2 20 moveto (Hi) show\n"
    "    0 0 1 setrgbcolor 0 0 10 10 rectfill } >> matrix makepattern def\n"
    "cell setpattern 100 300 200 200 rectfill\n"
    "gsave 300 100 translate 80 80 scale\n"
    "  4 4 8 [4 0 0 -4 0 4] {<00336699CCFF00336699CCFF00336699>} image grestore\n"
    "showpage\n"
    "/NimbusRoman-Regular-CFF /FontSet findresource pop\n"
    "/NimbusRoman-Regular findfont dup /FontType get 2 ne {stop} if 14 scalefont setfont\n"
    "72 700 moveto (Second page) show showpage\n";

// The job run by the job loop of the pdf mode in a fresh interpreter, every
// device it makes under a fixed clock. The interpreter stays alive, so that
// a second run's objects lie elsewhere in memory.
struct JobRun {
  vorn_test::StartedPs ps;
  std::string file;

  explicit JobRun(const std::string& tag) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("vorn_pdf_job_" + tag + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "job.ps").string();
    std::ofstream(path, std::ios::binary) << kJob;
    vorn_core::Context& ctx = ps.ctx();
    ctx.device_factory = [](std::uint32_t w, std::uint32_t h) -> std::unique_ptr<vorn_graphics::OutputDevice> {
      auto device = std::make_unique<vorn_pdf_writer::PdfDevice>(w, h, 72);
      device->set_clock([] { return std::int64_t{1700000000}; });
      return device;
    };
    vorn_ops::register_pdf_authoring_ops(ctx);
    vorn_cli::JobLoopOptions options;
    options.dpi = 72;
    options.device = "pdf";
    const std::vector<std::string> paths{path};
    const vorn_cli::RunOutcome outcome = vorn_cli::job_loop::run_file_jobs(ctx, paths, options);
    EXPECT_FALSE(outcome.exit_now.has_value());
    EXPECT_FALSE(outcome.failed);
    const std::string output = ps.take_output();
    EXPECT_EQ(output.find("Error"), std::string::npos) << output;
    std::ifstream in(dir / "job.pdf", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    file = bytes.str();
    std::filesystem::remove_all(dir);
  }
};

std::size_t count_of(const pdf_check::PdfFile& f, const std::string& text) {
  std::size_t n = 0;
  for (const auto& [id, o] : f.objects)
    if (o.dict.find(text) != std::string::npos) ++n;
  return n;
}

TEST(PdfJob, TheSameJobGivesTheSameBytes) {
  const auto first = std::make_unique<JobRun>("first");
  const auto second = std::make_unique<JobRun>("second");
  // What the file must hold, so that the comparison compares something.
  const auto checked = pdf_check::check_pdf(first->file);
  ASSERT_EQ(checked.error, "");
  EXPECT_EQ(checked.file.page_ids.size(), 2u);
  EXPECT_EQ(count_of(checked.file, "/Type /Font\n"), 6u);
  EXPECT_EQ(count_of(checked.file, "/FontFile "), 5u);
  EXPECT_EQ(count_of(checked.file, "/FontFile3 "), 1u);
  EXPECT_EQ(count_of(checked.file, "/Type /Pattern\n"), 1u);
  EXPECT_EQ(count_of(checked.file, "/Subtype /Image\n"), 1u);

  ASSERT_EQ(first->file.size(), second->file.size());
  std::size_t differ = 0;
  while (differ < first->file.size() && first->file[differ] == second->file[differ]) ++differ;
  EXPECT_EQ(differ, first->file.size()) << "the files differ from byte " << differ;
}

}  // namespace
