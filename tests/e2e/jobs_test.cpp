// PostScript jobs run by the vorn executable on the null device: the status
// block, isolation between jobs, failed jobs, the exit code of .quitwithcode,
// unreadable files and the interactive executive.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/text_pattern.h"
#include "e2e/run_vorn.h"

namespace {

using vorn_test::run_vorn;

// A directory with the files written into it, by canonical path.
struct JobDir {
  std::string path;
  explicit JobDir(const std::string& tag) : path(std::filesystem::canonical(vorn_test::make_temp_dir(tag)).string()) {}
  ~JobDir() { std::filesystem::remove_all(path); }
  std::string add(const std::string& name, const std::string& text) const {
    vorn_test::write_file(path + "/" + name, text);
    return path + "/" + name;
  }
};

// Job times vary; everything else is fixed.
std::string jobs_without_times(const std::string& err) {
  static const vorn_test::TextPattern time(R"(Job execution time: [0-9]+\.[0-9]{3} seconds)");
  return time.replace_every(err, "Job execution time: T seconds");
}

const std::string kRule = "============================================================\n";

TEST(CliJobs, StatusBlockOfTwoJobs) {
  JobDir dir("status");
  const std::string a = dir.add("a.ps", "/x 1 def\n");
  const std::string b = dir.add("b.ps", "% nothing\n");
  const auto r = run_vorn({"--device", "null", "a.ps", "b.ps"}, "", dir.path);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  const std::string expected = "\n" + kRule + "Processing Job 1/2: " + a + "\n" + kRule +
                               "\nJob execution time: T seconds\n"
                               "Job 1 completed successfully: " + a + "\n"
                               "\n" + kRule + "Processing Job 2/2: " + b + "\n" + kRule +
                               "\nJob execution time: T seconds\n"
                               "Job 2 completed successfully: " + b + "\n"
                               "\n" + kRule + "Processed 2 jobs\n" + kRule +
                               "\nFinal operand stack:\n[]\n"
                               "\nexecution stack\n[]\n";
  EXPECT_EQ(jobs_without_times(r.err), expected);
}

TEST(CliJobs, OneJobSummaryIsSingular) {
  JobDir dir("single");
  const std::string a = dir.add("one.ps", "1 2 3\n");  // left on the stack, cleared after the job
  const auto r = run_vorn({"--device", "null", a});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find("Processed 1 job\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\nFinal operand stack:\n[]\n"), std::string::npos) << r.err;
}

TEST(CliJobs, NothingOfOneJobIsVisibleInTheNext) {
  JobDir dir("isolation");
  const std::string a = dir.add("a.ps",
                                "/secret 42 def\n"
                                "userdict /leak (x) put\n"
                                "/d 5 dict def d begin /inner 1 def\n"  // left on the dictionary stack
                                "7 8 9\n");
  const std::string b = dir.add("b.ps",
                                "/p { 20 string cvs print (\\n) print } bind def\n"
                                "/secret where { pop (secret visible) } { (secret hidden) } ifelse p\n"
                                "userdict /leak known p\n"
                                "/inner where { pop (inner visible) } { (inner hidden) } ifelse p\n"
                                "countdictstack p count p\n");
  const auto r = run_vorn({"--device", "null", a, b});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "secret hidden\nfalse\ninner hidden\n3\n0\n");
  EXPECT_NE(r.err.find("Job 2 completed successfully"), std::string::npos) << r.err;
}

TEST(CliJobs, EachJobStartsWithAFreshGraphicsState) {
  JobDir dir("gstate");
  const std::string a = dir.add("a.ps", "5 setlinewidth 2 setlinecap gsave gsave 45 rotate\n");
  const std::string b = dir.add("b.ps",
                                "/p { 20 string cvs print (\\n) print } bind def\n"
                                "currentlinewidth p currentlinecap p\n");
  const auto r = run_vorn({"--device", "null", a, b});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "1.0\n0\n");
}

TEST(CliJobs, EpsOnTheNullDeviceIsMovedToItsBox) {
  // A file named .ps that declares itself EPS: the null device with the
  // box's page, the origin moved to the box's lower-left corner (the page's
  // corner in default user space), and a showpage after the file.
  JobDir dir("eps");
  const std::string a = dir.add("fig.ps",
                                "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 10 20 110 70\n"
                                "/p { 1000 mul round cvi 20 string cvs print (\\n) print } bind def\n"
                                "10 20 transform matrix defaultmatrix itransform exch p p\n"
                                "currentpagedevice /PageSize get { p } forall\n"
                                "0 0 moveto 100 50 lineto stroke\n");
  const auto r = run_vorn({"--device", "null", a});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "0\n0\n100000\n50000\n");
  EXPECT_NE(r.err.find("Job 1 completed successfully: " + a + "\n"), std::string::npos) << r.err;
}

TEST(CliJobs, FailedJobIsReportedAndTheNextJobRuns) {
  JobDir dir("failed");
  const std::string a = dir.add("bad.ps", "(before\\n) print\n1 2 (a) add\n(never\\n) print\n");
  const std::string b = dir.add("good.ps", "(second\\n) print\n");
  const auto r = run_vorn({"--device", "null", a, b});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Job 1 FAILED: " + a + "\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Job 2 completed successfully: " + b + "\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.rfind("before\n", 0), 0u) << r.out;
  EXPECT_EQ(r.out.find("never"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("second\n")) << r.out;
  EXPECT_NE(r.out.find("%%[ Error: typecheck; OffendingCommand: add ]%%\n"), std::string::npos) << r.out;
}

TEST(CliJobs, StopWithoutAnErrorCompletesTheJob) {
  JobDir dir("stop");
  const std::string a = dir.add("s.ps", "(x\\n) print $error /newerror false put stop (y\\n) print\n");
  const auto r = run_vorn({"--device", "null", a});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "x\n");
  EXPECT_NE(r.err.find("Job 1 completed successfully: " + a + "\n"), std::string::npos) << r.err;
}

TEST(CliJobs, QuitWithCodeEndsTheRunAfterAllJobs) {
  JobDir dir("quit");
  const std::string a = dir.add("q.ps", "(first\\n) print 5 .quitwithcode (not reached\\n) print\n");
  const std::string b = dir.add("after.ps", "(after\\n) print\n");
  const auto r = run_vorn({"--device", "null", a, b});
  EXPECT_EQ(r.exit_code, 5) << r.err;
  EXPECT_EQ(r.out, "first\nafter\n");
  EXPECT_NE(r.err.find("Job 2 completed successfully: " + b + "\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Processed 2 jobs\n"), std::string::npos) << r.err;
  // A plain quit ends its job without a code for the process.
  const std::string c = dir.add("plain.ps", "quit\n");
  EXPECT_EQ(run_vorn({"--device", "null", c}).exit_code, 0);
}

// quit ends its job whatever encloses it: stopped does not catch it, nor
// does a run of another file; the next job still runs.
TEST(CliJobs, QuitEndsTheJobThroughStoppedAndRun) {
  JobDir dir("quit_stopped");
  // Bounded, so that a quit that stopped catches cannot loop for ever.
  const std::string loop = "0 { 1 add dup 100 gt { (looped\\n) print exit } if { quit } stopped pop } loop ";
  const std::string a = dir.add("loop.ps", "(before\\n) print " + loop + "(after\\n) print\n");
  dir.add("inner.ps", "{ quit } stopped (inner\\n) print\n");
  const std::string b = dir.add("outer.ps", "{ (inner.ps) run } stopped (outer\\n) print\n");
  const std::string c = dir.add("next.ps", "(next\\n) print\n");
  const auto r = run_vorn({"--device", "null", a, b, c}, "", dir.path);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "before\nnext\n");
  EXPECT_NE(r.err.find("Job 1 completed successfully: " + a + "\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Job 3 completed successfully: " + c + "\n"), std::string::npos) << r.err;
  // At the executive's prompt too: the session ends, exit 0.
  const auto e = run_vorn({"--device", "null"}, loop + "\n(after) print\n");
  EXPECT_EQ(e.exit_code, 0) << e.err;
  EXPECT_EQ(e.out.find("after"), std::string::npos) << e.out;
  EXPECT_EQ(e.out.find("looped"), std::string::npos) << e.out;
}

TEST(CliJobs, UnreadableFileFailsItsJobAndTheRunGoesOn) {
  JobDir dir("missing");
  const std::string a = dir.add("a.ps", "(one\\n) print\n");
  const auto r = run_vorn({"--device", "null", a, "nope.ps", a}, "", dir.path);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "one\none\n");
  EXPECT_NE(r.err.find("Job 1 completed successfully"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Processing Job 2/3: nope.ps\n"
                       "============================================================\n"
                       "Error: cannot read 'nope.ps': No such file or directory\n"
                       "Job 2 FAILED: nope.ps\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Job 3 completed successfully"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Processed 3 jobs\n"), std::string::npos) << r.err;
}

TEST(CliJobs, PageSelectionOfAWholeRangeStartsAtOnce) {
  // Two billion selected pages cost nothing to hold.
  JobDir dir("pages");
  const std::string a = dir.add("a.ps", "(ran\\n) print\n");
  const auto r = run_vorn({"--device", "null", "--pages", "1-2000000000", a});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "ran\n");
}

// The process ends without tearing down its caches and threads: whatever a
// run wrote to standard output, through print or the %stdout file, in any
// mode and however the run ended, still comes out whole, with the run's
// exit code.
TEST(CliJobs, WhatARunWritesToStandardOutputComesOutWholeAtItsEnd) {
  JobDir dir("stdout_end");
  // 320,000 bytes: many times any buffer between the program and the pipe.
  const std::string lines = "0 1 9999 { pop (0123456789012345678901234567890\\n) print } for ";
  std::string expected_lines;
  for (int i = 0; i < 10000; ++i) expected_lines += "0123456789012345678901234567890\n";
  const std::string through_file = "(%stdout) (w) file dup (through the file\\n) writestring pop ";
  dir.add("lines.ps", lines + "(last) print\n");
  dir.add("file.ps", through_file + "(unflushed) print\n");
  dir.add("page.ps", lines + "0 0 moveto 10 10 lineto stroke showpage (last) print\n");
  dir.add("code.ps", lines + "(last) print 3 .quitwithcode\n");
  dir.add("error.ps", lines + "(last) print nosuchname\n");
  const std::string png_page = "showpage: Creating png file for page 1\n";
  // What must come out: exactly `out`, or, where the executive adds its
  // banner and prompts, `out` whole among them.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string stdin_text;
    std::string out;
    bool exact;
    int exit_code;
  };
  const Case cases[] = {
      {"null device", {"--device", "null", "lines.ps"}, "", expected_lines + "last", true, 0},
      {"the %stdout file", {"--device", "null", "file.ps"}, "", "through the file\nunflushed", true, 0},
      {"png pages", {"--device", "png", "--dpi", "20", "page.ps"}, "", expected_lines + png_page + "last", true, 0},
      {"pdf pages", {"--device", "pdf", "page.ps"}, "", expected_lines + "last", true, 0},
      {"png pages on eight threads", {"--device", "png", "--dpi", "20", "--threads", "8", "page.ps"}, "",
       expected_lines + png_page + "last", true, 0},
      {"a code given by the job", {"--device", "null", "code.ps"}, "", expected_lines + "last", true, 3},
      {"the executive reading a pipe", {"--device", "null"}, lines + "(last) print\n", expected_lines + "last",
       false, 0},
  };
  for (const Case& c : cases) {
    const auto r = run_vorn(c.args, c.stdin_text, dir.path);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << "\n" << r.err;
    if (c.exact) {
      EXPECT_EQ(r.out.size(), c.out.size()) << c.name;
      EXPECT_TRUE(r.out == c.out) << c.name;
    } else {
      EXPECT_NE(r.out.find(c.out), std::string::npos) << c.name << ": " << r.out.size() << " bytes";
    }
  }
  // The report of the failed job follows what it printed.
  const auto failed = run_vorn({"--device", "null", "error.ps"}, "", dir.path);
  EXPECT_EQ(failed.exit_code, 1) << failed.err;
  EXPECT_TRUE(failed.out.starts_with(expected_lines + "last")) << failed.out.size() << " bytes";
  EXPECT_TRUE(failed.out.ends_with("<empty>\n")) << failed.out.substr(failed.out.size() - std::min<std::size_t>(200, failed.out.size()));
}

TEST(CliJobs, ExecutiveAnswersFromAPipe) {
  const auto r = run_vorn({"--device", "null"}, "1 2 add\n==\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(vorn_test::TextPattern("(^|[\n ])3 ?\n").found_in(r.out)) << r.out;
  EXPECT_EQ(r.err, "");
}

}  // namespace
