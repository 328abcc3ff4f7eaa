// The job loop over an interpreter whose page operators are stand-ins that
// print what the driver asks of them, so that the EPS placement, the device
// programs and the job framing show in the text output.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "cli/job_loop.h"
#include "cli/ps_program.h"
#include "core/context.h"
#include "core/std_streams.h"
#include "engine/eval.h"
#include "graphics/device.h"
#include "ops/op_table.h"

namespace {

using vorn_cli::JobLoopOptions;
namespace jl = vorn_cli::job_loop;

// Reads in binary mode so that no byte is changed. A file that can't be opened gives an empty
// string.
std::string job_test_slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Each test gets an interpreter whose output and error streams are files in a temporary directory
// of its own. The tests compare what the page operators defined in SetUp print there.
class JobLoopTest : public ::testing::Test {
 protected:
  // Builds the directory, the streams and the context from nothing, so EpsPlacement can also call
  // it by hand between cases.
  void SetUp() override {
    char tmpl[] = "/tmp/vorn-jobloop-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so the template has to be a writable array.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open((dir_ + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open((dir_ + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    vorn_core::StdStreams streams;
    streams.in = std::make_shared<vorn_core::InputStream>(in, false, true);
    // With full buffering the text may stay in memory, which is why run() flushes both streams
    // before it reads the files.
    streams.out = std::make_shared<vorn_core::OutputStream>(out, vorn_core::OutputStream::Buffering::Full, true);
    streams.err = std::make_shared<vorn_core::OutputStream>(err, vorn_core::OutputStream::Buffering::Full, true);
    ctx_ = std::make_unique<vorn_core::Context>(streams);
    vorn_engine::eval::install(*ctx_);
    vorn_ops::build_system_dict(*ctx_);
    // Stand-ins in userdict, made before any job and so kept by every job.
    const char* stand_ins =
        "/=p { 20 string cvs print ( ) print } bind def\n"
        "/initgraphics { } def\n"
        "/nulldevice { (nulldevice\\n) print } def\n"
        "/gsave { (gsave\\n) print } def\n"
        "/grestore { (grestore\\n) print } def\n"
        "/showpage { (showpage\\n) print } def\n"
        "/translate { exch =p =p (translate\\n) print } def\n"
        "/findresource { pop pop << /PageSize [612 792] >> } def\n"
        "/setpagedevice { dup /HWResolution known { dup /HWResolution get { =p } forall (dpi ) print } if\n"
        "  /PageSize get { =p } forall (setpagedevice\\n) print } def\n";
    // The printed forms explain the expected texts: translate swaps its operands to print x first,
    // setpagedevice prints a resolution only if its dictionary has one, and findresource drops its
    // operands and answers a 612 by 792 page whatever is asked for.
    ASSERT_EQ(vorn_engine::eval::parse_and_exec(*ctx_, stand_ins), vorn_core::kStatusOk);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The unnamed stream is destroyed at the end of its statement, so the file is written and closed
  // before the path is returned.
  std::string add(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
    return dir_ + "/" + name;
  }
  // Runs the files and answers the text output.
  std::string run(const std::vector<std::string>& paths, const JobLoopOptions& options,
                  std::optional<int>* code = nullptr) {
    const auto c = jl::run_file_jobs(*ctx_, paths, options);
    if (code) *code = c.exit_now;
    (void)ctx_->output->flush();
    (void)ctx_->files.std_streams().err->flush();
    // The file is read from its start, so a second run on the same context would also return the
    // text of the first.
    return job_test_slurp(dir_ + "/out");
  }
  // Complete only after run(), which does the flush.
  std::string err() { return job_test_slurp(dir_ + "/err"); }

  std::string dir_;
  std::unique_ptr<vorn_core::Context> ctx_;
};

// Without a dpi the page device request carries no resolution, and no dpi text is printed.
JobLoopOptions job_test_options(const char* device, std::optional<double> dpi = std::nullopt) {
  JobLoopOptions o;
  o.device = device;
  o.dpi = dpi;
  return o;
}

// The page is the box's width and height, and the translation moves its lower left corner to the
// origin: 10 20 110 70 gives a 100 by 50 page and -10 -20 translate. The gsave and grestore pair
// appears only together with a translation. In the box 10 10 5 5 the width would be -5, so the 612
// by 792 page stays.
TEST_F(JobLoopTest, EpsPlacement) {
  const struct {
    const char* box;
    const char* device;
    std::optional<double> dpi;
    const char* expected;
  } cases[] = {
      // The box gives the page size; no translation at the origin.
      {"0 0 200 100", "png", std::nullopt, "200 100 setpagedevice\nbody\nshowpage\n"},
      {"0 0 200 100", "pdf", 150.0, "150 150 dpi 200 100 setpagedevice\nbody\nshowpage\n"},
      {"10 20 110 70", "png", std::nullopt,
       "100 50 setpagedevice\ngsave\n-10 -20 translate\nbody\ngrestore\nshowpage\n"},
      // A box without size keeps the resource's page size, still translated.
      {"10 10 5 5", "png", std::nullopt, "612 792 setpagedevice\ngsave\n-10 -10 translate\nbody\ngrestore\nshowpage\n"},
      {"0.5 0 10.25 10", "png", 72.5, "72.5 72.5 dpi 9.75 10 setpagedevice\ngsave\n-0.5 0 translate\nbody\ngrestore\nshowpage\n"},
      // The null device has the page a png run would have.
      {"0 0 200 100", "null", std::nullopt, "200 100 setpagedevice\nbody\nshowpage\n"},
  };
  // Numbers the file names and tells the first case, for which the framework has already called
  // SetUp, from the later ones.
  int n = 0;
  for (const auto& c : cases) {
    if (n > 0) {  // a fresh interpreter for every case
      // TearDown goes first because SetUp overwrites dir_, and the old directory could then no
      // longer be removed.
      TearDown();
      SetUp();
    }
    const std::string f = add("fig" + std::to_string(n++) + ".eps",
                              std::string("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: ") + c.box + "\n(body\\n) print\n");
    EXPECT_EQ(run({f}, job_test_options(c.device, c.dpi)), c.expected) << c.box << " " << c.device;
  }
}

// x.ps is taken as EPS for its header line and bad.eps for its suffix, as it has no such header.
// The division by zero ends job 2 after y, so neither z, grestore nor showpage is printed, yet job
// 3 still runs. Being no EPS, plain.ps gets the default page and no added showpage.
TEST_F(JobLoopTest, EpsByContentAndFailedEpsGetsNoShowpage) {
  const std::string byname = add("x.ps", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 20 10\n(x\\n) print\n");
  const std::string failing = add("bad.eps", "%%BoundingBox: 5 5 20 10\n(y\\n) print 1 0 div (z\\n) print\n");
  const std::string plain = add("plain.ps", "%!PS\n(plain\\n) print\n");
  EXPECT_EQ(run({byname, failing, plain}, job_test_options("png")),
            "20 10 setpagedevice\nx\nshowpage\n"
            "15 5 setpagedevice\ngsave\n-5 -5 translate\ny\n"
            "612 792 setpagedevice\nplain\n");
  // Jobs are numbered from 1 in the order of the paths.
  const std::string e = err();
  EXPECT_NE(e.find("Job 2 FAILED: " + failing + "\n"), std::string::npos) << e;
  EXPECT_NE(e.find("Job 3 completed successfully: " + plain + "\n"), std::string::npos) << e;
}

// The file is named dos.bin, so only its content can mark it as EPS. Running on into the bytes
// after the section would fail on unknown names and lose the showpage.
TEST_F(JobLoopTest, DosEpsHeaderSelectsThePostScriptSection) {
  const std::string ps = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 30 40\n(dos\\n) print\n";
  std::string file = "\xC5\xD0\xD3\xC6";
  // Appends the lowest byte first: 32 becomes 20 00 00 00 in hexadecimal.
  auto le32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  // Offset of the PostScript section, which starts right after the 32-byte header, followed by its
  // length.
  le32(32);
  le32(static_cast<std::uint32_t>(ps.size()));
  // The signature and two numbers take 12 bytes, so 20 zero bytes are added to reach the offset
  // written above.
  file.resize(32, '\0');
  file += ps;
  file += "binary preview that is not PostScript";
  const std::string f = add("dos.bin", file);
  EXPECT_EQ(run({f}, job_test_options("png")), "30 40 setpagedevice\ndos\nshowpage\n");
}

TEST_F(JobLoopTest, DeviceProgramFailureFallsBackWithAWarning) {
  // The name is looked up when setpagedevice runs, not when it is defined, so the error arises
  // inside the driver's device program.
  ASSERT_EQ(vorn_engine::eval::parse_and_exec(*ctx_, "/setpagedevice { pop /nope load } def"), vorn_core::kStatusOk);
  // Prints the operand count at the start of the job, where leftovers of the device program would
  // show.
  const std::string f = add("a.ps", "count =p (\\n) print currentfile pop\n");
  std::size_t made_w = 0, made_h = 0;
  JobLoopOptions o = job_test_options("png", 144.0);
  // Records the size it is asked for. At 144 dpi the 612 by 792 point page is 612 * 144 / 72 =
  // 1224 by 1584 pixels.
  o.fallback_device = [&](std::uint32_t w, std::uint32_t h) -> std::unique_ptr<vorn_graphics::OutputDevice> {
    made_w = w, made_h = h;
    return std::make_unique<vorn_graphics::NullDevice>(w, h);
  };
  // Nothing of the failed program reaches the job's operand stack.
  EXPECT_EQ(run({f}, o), "0 \n");
  EXPECT_EQ(made_w, 1224u);
  EXPECT_EQ(made_h, 1584u);
  EXPECT_NE(err().find("Warning: setpagedevice via resource failed (stop), using fallback\n"), std::string::npos)
      << err();
}

// The first job defines mine and the second looks for it. It prints gone because the definition is
// undone when the first job ends, while the operators defined in SetUp, before any job, survive.
TEST_F(JobLoopTest, JobNameAndTheSaveAroundEachJob) {
  const std::string a = add("chart.EPS", "%%BoundingBox: 0 0 1 1\n/mine 1 def\n");
  const std::string b = add("b.ps", "/mine where { pop (kept\\n) } { (gone\\n) } ifelse print\n");
  std::optional<int> code;
  EXPECT_EQ(run({a, b}, job_test_options("null"), &code), "1 1 setpagedevice\nshowpage\n612 792 setpagedevice\ngone\n");
  EXPECT_FALSE(code);
  // The name left behind is the last job's, and the null device gets the png suffix.
  EXPECT_EQ(ctx_->job_name, dir_ + "/b.png");
  EXPECT_TRUE(ctx_->save_stack.levels.empty());
  // Three dictionaries are the permanent ones: systemdict, globaldict and userdict. More would
  // mean that a job left one open.
  EXPECT_EQ(ctx_->dict_stack.size(), 3u);
}

TEST_F(JobLoopTest, DriverProgramValuesReadBackAsOneToken) {
  // Fixed text and plain names are written as they are.
  EXPECT_EQ(vorn_cli::PsProgram().name("png").code("/OutputDevice findresource").pair(72.5, 2).text(),
            "/png /OutputDevice findresource [72.5 2]");
  // The sign of negative zero is written too.
  EXPECT_EQ(vorn_cli::PsProgram().code("gsave").number(-0.5).number(-0.0).code("translate").text(),
            "gsave -0.5 -0 translate");
  // Any other bytes come back as exactly the name or string they were.
  for (const std::string& bytes : {std::string("a b"), std::string("x)y(z"), std::string("back\\slash"),
                                  std::string("%not a comment"), std::string("/twice"), std::string("{}[]<>"),
                                  std::string("\0\n\r\x7F\xC3\xA9\xFF", 7), std::string()}) {
    vorn_cli::PsProgram program;
    // The same bytes go through both quoting paths. The name is pushed first, so it is item 0 and
    // the string item 1.
    program.name(bytes).string_literal(bytes);
    ASSERT_EQ(vorn_engine::eval::parse_and_exec(*ctx_, program.text()), vorn_core::kStatusOk) << program.text();
    ASSERT_EQ(ctx_->op_stack.size(), 2u) << program.text();
    const vorn_core::PsObject name = ctx_->op_stack.items()[0];
    const vorn_core::PsObject string = ctx_->op_stack.items()[1];
    // An executable name would have been looked up and run instead of staying on the stack as
    // data.
    ASSERT_TRUE(name.is(vorn_core::ObjType::Name) && !name.executable()) << program.text();
    EXPECT_EQ(ctx_->names.bytes(name.as_name()).value_or("?"), bytes) << program.text();
    ASSERT_TRUE(string.is(vorn_core::ObjType::String)) << program.text();
    const auto view = ctx_->strings.view(string);
    EXPECT_EQ(std::string(view.begin(), view.end()), bytes) << program.text();
    // The size check of the next round counts on an empty stack.
    ctx_->op_stack.clear();
  }
}

// The suffixes eps and epsf are dropped in small or capital letters, but the mixed Ps is not, so
// chart.Ps keeps it and becomes chart.Ps.png. The viewer and null devices name their jobs as png
// does, and the directory part is kept.
TEST(JobNames, SuffixesAndDevices) {
  EXPECT_EQ(jl::job_name_for("chart.EPS", "png"), "chart.png");
  EXPECT_EQ(jl::job_name_for("chart.epsf", "png"), "chart.png");
  EXPECT_EQ(jl::job_name_for("chart.EPSF", "viewer"), "chart.png");
  EXPECT_EQ(jl::job_name_for("chart.Ps", "png"), "chart.Ps.png");
  EXPECT_EQ(jl::job_name_for("dir/doc.ps", "pdf"), "dir/doc.pdf");
  EXPECT_EQ(jl::job_name_for("doc", "null"), "doc.png");
  EXPECT_EQ(jl::output_device_resource("viewport-png"), "png");
  EXPECT_EQ(jl::output_device_resource("viewer"), "viewer");
}

// The page is 8.5 by 11 inches: at 300 dpi that is 2550 by 3300 pixels. Zero, negative and NaN
// resolutions give an empty size, and a huge one stops at the largest 32-bit value, since
// converting an out-of-range double to an integer is undefined in C++.
TEST(JobNames, FallbackPageSizes) {
  EXPECT_EQ(jl::fallback_page_size(300), (std::pair<std::uint32_t, std::uint32_t>{2550, 3300}));
  EXPECT_EQ(jl::fallback_page_size(72), (std::pair<std::uint32_t, std::uint32_t>{612, 792}));
  EXPECT_EQ(jl::fallback_page_size(0), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
  EXPECT_EQ(jl::fallback_page_size(-5), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
  EXPECT_EQ(jl::fallback_page_size(std::nan("")), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
  EXPECT_EQ(jl::fallback_page_size(1e300).first, 4294967295u);
}

}  // namespace
