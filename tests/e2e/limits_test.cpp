// Programs at the interpreter's limits, run by the vorn executable: stack
// overflows of every kind are caught by stopped and reported when nothing
// catches them, page-device procedures that restart the page cycle end in
// an error, reports and printed values stay short, files opened since a
// save close at its restore, the job's device outlives grestoreall, a
// page that cannot be written fails the run, and a restore gives back the
// memory of what was made since its save.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/png_e2e_util.h"
#include "e2e/run_vorn.h"

namespace {

using vorn_test::run_vorn;

struct LimitDir {
  std::string path;
  explicit LimitDir(const std::string& tag)
      : path(std::filesystem::canonical(vorn_test::make_temp_dir(tag)).string()) {}
  ~LimitDir() { std::filesystem::remove_all(path); }
  std::string add(const std::string& name, const std::string& text) const {
    vorn_test::write_file(path + "/" + name, text);
    return path + "/" + name;
  }
  bool has(const std::string& name) const { return std::filesystem::exists(path + "/" + name); }
};

vorn_test::RunResult run_null(const std::string& program, const std::vector<std::string>& options = {}) {
  LimitDir dir("limits");
  const std::string file = dir.add("job.ps", program);
  std::vector<std::string> args = {"--device", "null"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(file);
  return run_vorn(args);
}

bool completed(const vorn_test::RunResult& r) {
  return r.exit_code == 0 && r.err.find("completed successfully") != std::string::npos;
}

// Every one of these overflows a stack; stopped must catch it and the job
// go on to print what follows.
TEST(Limits, OverflowsAreCaughtByStopped) {
  const std::vector<std::string> programs = {
      "{ 0 1 1000000 { } for } stopped == (after) =",
      "/q { q 0 pop } def { q } stopped == (after) =",
      "/r { 1 { r } repeat } def { r } stopped == (after) =",
      "newpath 0 0 moveto /p { { p } { } { } { } pathforall } def { p } stopped == (after) =",
      "/x { /x load exec 0 pop } def { x } stopped == (after) =",
      "<< /MaxOpStack 1000000 >> setuserparams { 0 1 2000000 { } for } stopped == (after) =",
  };
  for (const std::string& p : programs) {
    const auto r = run_null(p + "\n");
    EXPECT_TRUE(completed(r)) << p << "\n" << r.err.substr(0, 2000);
    EXPECT_NE(r.out.find("true \nafter\n"), std::string::npos) << p << "\n" << r.out.substr(0, 2000);
  }
}

// Uncaught, the same errors print their report; long stack contents are
// cut, so the report stays short.
TEST(Limits, UncaughtOverflowsAreReportedBriefly) {
  const struct {
    const char* program;
    const char* error;
  } cases[] = {
      {"0 1 1000000 { } for", "stackoverflow"},
      {"/q { q 0 pop } def q", "stackoverflow"},
      {"10000000 string 1 0 idiv", "undefinedresult"},
  };
  for (const auto& c : cases) {
    const auto r = run_null(std::string(c.program) + "\n");
    EXPECT_NE(r.out.find(std::string("%%[ Error: ") + c.error), std::string::npos) << c.program << "\n"
                                                                                    << r.out.substr(0, 2000);
    EXPECT_LT(r.out.size(), 200000u) << c.program;
    EXPECT_NE(r.err.find("FAILED"), std::string::npos) << c.program;
  }
}

// A path that grows without end stops at its budget with limitcheck, which
// stopped catches; the path is still there and the job goes on.
TEST(Limits, EndlessPathEndsInLimitcheck) {
  const auto r = run_null(
      "{ newpath 0 0 moveto { 0 0 lineto } loop } stopped == $error /errorname get ==\n"
      "pathbbox 4 { == } repeat newpath 1 1 moveto 2 2 lineto (after) =\n");
  EXPECT_EQ(r.out, "true \n/limitcheck \n0.0 \n0.0 \n0.0 \n0.0 \nafter\n") << r.err.substr(0, 2000);
  EXPECT_NE(r.err.find("completed successfully"), std::string::npos) << r.err.substr(0, 2000);
}

// Saves nest up to a limit of 16384 levels (the job's own among them),
// each of a few kilobytes; past it save answers limitcheck, which stopped
// catches, and the outermost save still restores.
TEST(Limits, SaveNestingEndsAtItsLimit) {
  const auto r = run_null(
      "vmstatus pop pop /base exch def /outer save def\n"
      "{ { save } loop } stopped /caught exch def count /saves exch def clear\n"
      "caught == $error /errorname get == vmstatus pop pop == saves base add 1 add ==\n"
      "outer restore vmstatus pop pop base eq == (after) =\n");
  EXPECT_EQ(r.out, "true \n/limitcheck \n16384 \n16384 \ntrue \nafter\n") << r.err.substr(0, 2000);
  EXPECT_NE(r.err.find("completed successfully"), std::string::npos) << r.err.substr(0, 2000);
}

// A path that grows between nested saves (or gsaves) is copied at each
// level: the copies the levels hold stop at one path's budget with
// limitcheck, which stopped catches, instead of taking memory as the
// square of the depth (16384 saves of a path that grows by 1000 segments
// each would hold 8 TB).
TEST(Limits, NestedSavesOfAGrowingPathEndInLimitcheck) {
  for (const char* save : {"save", "gsave"}) {
    const auto r = run_null(std::string("0 0 moveto { { ") + save +
                            " 1000 { 1 1 lineto } repeat } loop } stopped == $error /errorname get ==\n"
                            "clear newpath (after) =\n");
    EXPECT_EQ(r.out, "true \n/limitcheck \nafter\n") << save << "\n" << r.err.substr(0, 2000);
    EXPECT_NE(r.err.find("completed successfully"), std::string::npos) << save << "\n" << r.err.substr(0, 2000);
  }
}

// BeginPage and EndPage procedures that start the page cycle again nest
// like calls and end in an error that stopped catches.
TEST(Limits, PageProceduresThatRestartThePageCycleEnd) {
  const std::vector<std::string> programs = {
      "<< /BeginPage { pop showpage } >> setpagedevice",
      "<< /BeginPage { pop << >> setpagedevice } >> setpagedevice",
      "<< /EndPage { pop pop showpage true } >> setpagedevice showpage",
  };
  for (const std::string& p : programs) {
    LimitDir dir("pageprocs");
    const std::string file =
        dir.add("job.ps", "<< /MaxExecStack 400 >> setuserparams { " + p + " } stopped == (after) =\n");
    const auto r = run_vorn({"--device", "png", "--dpi", "2", file}, "", dir.path);
    EXPECT_TRUE(completed(r)) << p << "\n" << r.err.substr(0, 2000);
    EXPECT_NE(r.out.find("true \nafter\n"), std::string::npos) << p << "\n" << r.out.substr(0, 2000);
  }
}

// With the default limits as well: the page procedure that shows a page
// again ends in limitcheck, a restore run by a data source while a filter
// is made or read or an image is made in invalidrestore, and stopped
// catches each; the run goes on.
TEST(Limits, ErrorsOfPageProceduresAndDataSourcesAreCaughtByStopped) {
  const struct {
    const char* program;
    const char* error;
  } cases[] = {
      {"{ << /BeginPage { pop showpage } >> setpagedevice }", "limitcheck"},
      {"{ { s restore (abc) } /ReusableStreamDecode filter }", "invalidrestore"},
      // Called as the filters are read.
      {"{ { s restore (abc) } 0 (x) /SubFileDecode filter read }", "invalidrestore"},
      {"{ { s restore (abc) } /ASCIIHexDecode filter 2 string readstring }", "invalidrestore"},
      {"{ 1 1 8 [1 0 0 1 0 0] { s restore (a) } image }", "invalidrestore"},
  };
  for (const auto& c : cases) {
    LimitDir dir("caught");
    const std::string file = dir.add(
        "job.ps", std::string("save /s exch def ") + c.program + " stopped == $error /errorname get == (after) =\n");
    const auto r = run_vorn({"--device", "png", "--dpi", "2", file}, "", dir.path);
    EXPECT_TRUE(completed(r)) << c.program << "\n" << r.err.substr(0, 2000);
    EXPECT_NE(r.out.find(std::string("true \n/") + c.error + " \nafter\n"), std::string::npos)
        << c.program << "\n" << r.out.substr(0, 2000);
  }
}

// Without a smaller MaxExecStack too: BeginPage calling showpage stops at
// the same depth in png mode, where every level writes a page, as in null
// mode, with the same report.
TEST(Limits, BeginPageCallingShowpageStopsAtOneDepthInEveryMode) {
  std::string reports[2];
  int i = 0;
  for (const char* mode : {"png", "null"}) {
    LimitDir dir("beginpage");
    const std::string file = dir.add("job.ps", "<< /BeginPage { showpage } >> setpagedevice showpage\n");
    const auto r = run_vorn({"--device", mode, "--dpi", "2", file}, "", dir.path);
    EXPECT_NE(r.err.find("FAILED"), std::string::npos) << mode << "\n" << r.err.substr(0, 2000);
    const std::size_t at = r.out.find("%%[ Error: limitcheck; OffendingCommand: showpage ]%%");
    ASSERT_NE(at, std::string::npos) << mode << "\n" << r.out.substr(0, 2000);
    reports[i++] = r.out.substr(at, r.out.find("** DICTIONARY STACK **") - at);
    int pages = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path)) pages += e.path().extension() == ".png";
    if (std::string_view(mode) == "png") {
      EXPECT_GT(pages, 1);
      EXPECT_LE(pages, 16);
    } else {
      EXPECT_EQ(pages, 0);
    }
  }
  // The operand stacks list the same page counts.
  EXPECT_EQ(reports[0], reports[1]);
}

// Error handlers that fail themselves nest until a limit; the job then ends
// with a report, also when handleerror fails too, and the next job runs as
// usual.
TEST(Limits, ErrorHandlersThatFailEndTheJobWithItsReport) {
  const struct {
    const char* handlers;
    const char* report;
  } cases[] = {
      // Every entry, handleerror included: the built-in report prints.
      {"errordict { pop errordict exch { 1 0 div } put } forall",
       "%%[ Error: undefinedresult; OffendingCommand: div ]%%"},
      {"errordict { pop errordict exch { foo } put } forall", "%%[ Error: undefined; OffendingCommand: foo ]%%"},
      // Only the handlers: the job's handleerror prints.
      {"errordict { pop dup /handleerror ne { errordict exch { pop 1 0 div } put } { pop } ifelse } forall",
       "%%[ Error: undefinedresult; OffendingCommand: div ]%%"},
      // One handler that fails into itself.
      {"errordict /undefined { pop bar } put", "%%[ Error: undefined; OffendingCommand: bar ]%%"},
  };
  for (const auto& c : cases) {
    LimitDir dir("handlers");
    const std::string first = dir.add("a.ps", std::string(c.handlers) + "\nfoo (not reached) =\n");
    const std::string second = dir.add("b.ps", "(second) = foo\n");
    const auto r = run_vorn({"--device", "null", first, second}, "", dir.path);
    EXPECT_EQ(r.exit_code, 1) << c.handlers;
    EXPECT_NE(r.err.find("Job 1 FAILED"), std::string::npos) << c.handlers << "\n" << r.err.substr(0, 2000);
    EXPECT_NE(r.out.find(c.report), std::string::npos) << c.handlers << "\n" << r.out.substr(0, 2000);
    EXPECT_EQ(r.out.find("not reached"), std::string::npos) << c.handlers;
    EXPECT_LT(r.out.size(), 20000u) << c.handlers;
    // The second job has errordict as the start-up made it.
    const std::size_t second_at = r.out.find("second\n");
    ASSERT_NE(second_at, std::string::npos) << c.handlers << "\n" << r.out.substr(0, 2000);
    EXPECT_NE(r.out.find("%%[ Error: undefined; OffendingCommand: foo ]%%", second_at), std::string::npos)
        << c.handlers << "\n" << r.out.substr(0, 2000);
    EXPECT_NE(r.err.find("Job 2 FAILED"), std::string::npos) << c.handlers;
  }
}

// A dictionary stack that overflowed leaves no room for the report's own
// dictionaries: uncaught, the overflow is still reported; stopped catches it.
TEST(Limits, AnUncaughtDictStackOverflowIsReported) {
  auto r = run_null("{ 1 dict begin } loop\n");
  EXPECT_NE(r.out.find("%%[ Error: dictstackoverflow; OffendingCommand: begin ]%%"), std::string::npos)
      << r.out.substr(0, 2000);
  EXPECT_NE(r.out.find("** DICTIONARY STACK **"), std::string::npos);
  EXPECT_NE(r.err.find("FAILED"), std::string::npos) << r.err;
  r = run_null("{ { 1 dict begin } loop } stopped countdictstack cleardictstack == == $error /errorname get ==\n");
  EXPECT_TRUE(completed(r)) << r.err;
  EXPECT_EQ(r.out, "250 \ntrue \n/dictstackoverflow \n");
}

TEST(Limits, ClearDictStackCountsWhateverTheHandler) {
  const auto r = run_null("errordict /dictstackunderflow { pop } put 1 dict begin 1 dict begin cleardictstack "
                          "countdictstack ==\n");
  EXPECT_TRUE(completed(r)) << r.err;
  EXPECT_EQ(r.out, "3 \n");
}

TEST(Limits, PrintingNestedArraysAndLargeNumbers) {
  // An array that holds itself, and one nested 100,000 deep: both print a
  // bounded text ending in the short form.
  auto r = run_null("/a 1 array def a 0 a put a == (done) =\n");
  EXPECT_TRUE(completed(r)) << r.err;
  EXPECT_NE(r.out.find("[...]"), std::string::npos);
  EXPECT_NE(r.out.find("done\n"), std::string::npos);
  EXPECT_LT(r.out.size(), 2000u);
  r = run_null("[] 100000 { 1 array dup 0 4 -1 roll put } repeat == (done) =\n");
  EXPECT_TRUE(completed(r)) << r.err;
  EXPECT_NE(r.out.find("done\n"), std::string::npos);
  EXPECT_LT(r.out.size(), 2000u);
  // Any number prints, in positional notation: cvs of the largest reals
  // fits the printing procedures' buffer.
  r = run_null("1e300 = -1.7976931348623157e308 = 1e-300 = 1e300 == (done) =\n");
  EXPECT_TRUE(completed(r)) << r.err;
  const std::string big = "1000000000000000052504760255204420248704468581108159154915854115511802457988908195786371375080447864043704443832883878176942523235360430575644792184786706982848387200926575803737830233794788090059368953234970799945081119038967640880074652742780142494579258788820056842838115669472196386865459400540160.0";
  EXPECT_EQ(r.out.substr(0, big.size() + 1), big + "\n");
  EXPECT_NE(r.out.find("\n-179769313486231570814527423731704356798070567525844996598917476803157260780028538760589558632766878171540458953514382464234321326889464182768467546703537516986049910576551282076245490090389328944075868508455133942304583236903222948165808559332123348274797826204144723168738177180919299881250404026184124858368.0\n0.0\n"),
            std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("done\n"), std::string::npos) << r.out;
}

TEST(Limits, RestoreClosesTheFilesOpenedSinceItsSave) {
  // A file opened after the save is closed by the restore: status says so.
  // The job reads its own file, beside it; counting the descriptors in
  // /proc needs leave to read there.
  auto r = run_null("save (job.ps) (r) file exch restore status ==\n");
  EXPECT_TRUE(completed(r)) << r.err;
  EXPECT_EQ(r.out, "false \n");
  // A file opened before the save stays open.
  r = run_null("(job.ps) (r) file save restore status ==\n");
  EXPECT_EQ(r.out, "true \n") << r.err;
  // Descriptors do not pile up over many rounds.
  r = run_null("/fds { 0 (/proc/self/fd/*) { pop 1 add } 100 string filenameforall } def fds "
               "200 { save 0 1 20 { pop (job.ps) (r) file pop } for restore } repeat fds sub ==\n",
               {"--allow-file-reads"});
  EXPECT_TRUE(completed(r)) << r.err;
  EXPECT_EQ(r.out, "0 \n");
}

TEST(Limits, GrestoreallKeepsTheJobsDevice) {
  for (const std::string restore : {"gsave grestoreall", "grestore", "grestoreall"}) {
    LimitDir dir("grestoreall");
    const std::string file = dir.add("job.ps", restore + " 0 0 100 100 rectfill showpage 0 0 10 10 rectfill showpage\n");
    const auto r = run_vorn({"--device", "png", "--dpi", "10", file}, "", dir.path);
    EXPECT_TRUE(completed(r)) << restore << "\n" << r.err;
    EXPECT_TRUE(dir.has("job-0001.png")) << restore << "\n" << r.err;
    EXPECT_TRUE(dir.has("job-0002.png")) << restore << "\n" << r.err;
    EXPECT_FALSE(dir.has("job.png")) << restore;
  }
}

TEST(Limits, APageThatCannotBeWrittenFailsTheRun) {
  LimitDir dir("unwritable");
  const std::string file = dir.add("job.ps", "0 0 10 10 rectfill showpage\n");
  // A folder where the page's file should go: the file cannot be created.
  std::filesystem::create_directory(dir.path + "/job-0001.png");
  const auto r = run_vorn({"--device", "png", "--dpi", "10", file}, "", dir.path);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("FAILED"), std::string::npos) << r.err;
}

// The local VM a round of save, allocation and restore used is given back:
// the used figure of vmstatus is where it was after any number of rounds
// (each figure taken after a collection, which may also have freed what
// was garbage before the rounds).
TEST(Limits, RestoreGivesBackWhatWasMadeSinceItsSave) {
  const auto r = run_null(
      "/used { vmstatus pop exch pop } def\n"
      "/rounds { { save 30000 string pop 100 array pop 10 dict pop restore } repeat } def\n"
      "/u0 0 def 1 rounds 2 vmreclaim /u0 used def 1000 rounds 2 vmreclaim used u0 sub ==\n");
  EXPECT_TRUE(completed(r)) << r.err;
  EXPECT_EQ(r.out, "0 \n");
}

// What existed before the save reads as it was, what was made since is
// gone, and the rows the restore freed, taken again, show only new
// objects.
TEST(Limits, AfterARestoreOldDataStandsAndReusedRowsShowNewObjects) {
  const auto r = run_null(
      "/keep (keep) def /arr [1 2 3] def /d 3 dict def\n"
      "/sv save def\n"
      "keep 0 (KEEP) putinterval arr 0 99 put d /x (inside) put\n"
      "/gone (gone-string-bytes) def /gonearr [ (a) (b) ] def /gonedict << /k 1 >> def\n"
      "sv restore\n"
      "keep = arr 0 get == d length ==\n"
      "/gone where { pop (defined) } { (undefined) } ifelse =\n"
      "20 string 0 get == 2 array 0 get null eq == 1 dict length == (new) =\n");
  EXPECT_TRUE(completed(r)) << r.err;
  EXPECT_EQ(r.out, "keep\n1 \n0 \nundefined\n0 \ntrue \n0 \nnew\n");
}

// A restore that would drop something still in use is refused; one that
// only the C++ side of an operator could notice keeps what the operator
// holds, and the job goes on.
TEST(Limits, RestoreRefusesWhileANewerObjectRuns) {
  const char* refused[] = {
      // a procedure made after the save, running when restore comes
      "/sv save def [ sv /restore load 1 /pop load ] cvx exec",
      // a loop over an array made after the save
      "/sv save def [1 2 3] { pop sv restore } forall",
      // a loop whose body was made after the save
      "/sv save def 2 [ sv /restore load ] cvx repeat",
  };
  for (const char* p : refused) {
    const auto r = run_null(std::string("{ ") + p + " } stopped == $error /errorname get == (after) =\n");
    EXPECT_TRUE(completed(r)) << p << "\n" << r.err;
    EXPECT_EQ(r.out, "true \n/invalidrestore \nafter\n") << p;
  }
  const char* allowed[] = {
      // in tail position the procedure is over before restore runs
      "/sv save def [ 1 /pop load sv /restore load ] cvx exec",
      // the operator's own string, made after the save, outlives the
      // restore that its procedure runs
      "/sv save def (/etc/hostname) { pop sv restore } 100 string filenameforall",
  };
  for (const char* p : allowed) {
    const auto r = run_null(std::string("{ ") + p + " } stopped == (after) = 10 string length ==\n");
    EXPECT_TRUE(completed(r)) << p << "\n" << r.err;
    EXPECT_EQ(r.out, "false \nafter\n10 \n") << p;
  }
}

// Gstate objects and resource definitions outlive restore: what they refer
// to does too, and the rows the restore frees never stand for it.
TEST(Limits, WhatOutlivesARestoreKeepsWhatItRefersTo) {
  const auto r = run_null(
      "save { 1 exch sub } settransfer gstate exch restore 3 array pop 5 string pop\n"
      "setgstate currenttransfer dup length == 0 get ==\n"
      "save /k [7 8 9] /Encoding defineresource pop restore 3 array pop /k /Encoding findresource 0 get ==\n"
      "save /k2 [4 5] /ProcSet defineresource pop restore 3 array pop /k2 /ProcSet findresource 1 get ==\n");
  EXPECT_TRUE(completed(r)) << r.err;
  EXPECT_EQ(r.out, "3 \n1 \n7 \n5 \n");
}

// ---- Hostile programs ----
// Each is run to PNG under limits that end it should its handling go
// wrong (a report without end, a loop without end): the page must be
// written, with what the program paints after the hostile part, the exit
// status must say how the job went, the report must stay short and the
// memory bounded.

struct HostileRun {
  vorn_test::RunResult run;
  std::optional<png_e2e::PngPicture> page;  // the first page, at 10 dpi
};

// Paints a blue square at the page's lower left and shows the page, after
// the body or (for a body that ends the job with an error) before it.
enum class PageFirst : std::uint8_t { No, Yes };
HostileRun run_hostile(const std::string& body, PageFirst page_first = PageFirst::No,
                       const vorn_test::RunLimits& extra = {}) {
  LimitDir dir("hostile");
  const std::string page = "0 0 1 setrgbcolor 0 0 72 72 rectfill showpage\n";
  const std::string file = dir.add(
      "job.ps", "%!PS\n" + (page_first == PageFirst::Yes ? page + body + "\n" : body + "\n" + page));
  vorn_test::RunLimits limits = extra;
  limits.max_file_bytes = std::uint64_t{8} << 20;
  limits.max_cpu_seconds = 300;
  HostileRun h{run_vorn({"--device", "png", "--dpi", "10", file}, "", dir.path, limits), std::nullopt};
  if (dir.has("job-0001.png")) h.page = png_e2e::read_png(dir.path + "/job-0001.png");
  return h;
}

// The blue square, 10 by 10 pixels at the bottom left of a Letter page.
bool shows_the_square(const HostileRun& h) {
  if (!h.page || h.page->width != 85 || h.page->height != 110) return false;
  return png_e2e::png_px(*h.page, 4, 105) == png_e2e::Px{0, 0, 255, 255} &&
         png_e2e::png_px(*h.page, 40, 40) == png_e2e::kPngNothing;
}

// 5,000 nested saves, each writing one element of one 20,000-element
// array made before them: the levels hold what they write, not a copy of
// the array each (which took 1.6 GB), and the outermost restore gives
// every element back.
TEST(Limits, HostileNestedSavesEachWritingALargeArray) {
  const HostileRun h = run_hostile(
      "/a 20000 array def /h 5000 array def\n"
      "0 1 4999 { h 1 index save put a exch 7 put } for\n"
      "a 4999 get == h 0 get restore a 4999 get ==");
  EXPECT_EQ(h.run.exit_code, 0) << h.run.err.substr(0, 2000);
  EXPECT_TRUE(h.run.out.starts_with("7 \n-null- \n")) << h.run.out.substr(0, 2000);
  EXPECT_TRUE(shows_the_square(h));
  EXPECT_LT(h.run.peak_rss_kib, 400u * 1024) << "KiB";
}

// A path far within its budget whose stroke outline passes it many times
// over: each of 20,000 looping curves is offset in a thousand pieces a
// side. strokepath stops once what it holds passes the path's budget and
// answers limitcheck, which stopped catches, with the path as it was,
// instead of building all 41 million pieces first (4.6 GB; more curves
// took any memory there was).
TEST(Limits, HostileStrokepathOfAnOutlinePastThePathsBudget) {
  const HostileRun h = run_hostile(
      "newpath 20000 { 0 0 moveto 30000 30000 -30000 30000 0 1 curveto } repeat\n"
      "{ strokepath } stopped == $error /errorname get == pathbbox 4 { == } repeat newpath");
  EXPECT_EQ(h.run.exit_code, 0) << h.run.err.substr(0, 2000);
  EXPECT_TRUE(h.run.out.starts_with("true \n/limitcheck \n30000.0 \n30000.0 \n0.0 \n-30000.0 \n"))
      << h.run.out.substr(0, 2000);
  EXPECT_TRUE(shows_the_square(h));
  EXPECT_LT(h.run.peak_rss_kib, 2560u * 1024) << "KiB";
}

// One subpath of 4,000,000 lines turning sharply under round joins: its
// offsets fit the path's budget, its outline (an arc at every other corner
// of each side) passes it. The stroker gives the outline up as soon as it
// passes the budget, instead of making all of it first, and holds the
// records and offsets of the lines in about 100 bytes each rather than
// nearly 500 (3.2 GB before, 4.2 GB under the sanitizers).
TEST(Limits, HostileStrokepathOfOneLongSubpathPastThePathsBudget) {
  const HostileRun h = run_hostile(
      "newpath 0 0 moveto 2000000 { 10 1 rlineto -10 1 rlineto } repeat 4 setlinewidth 1 setlinejoin\n"
      "{ strokepath } stopped == $error /errorname get ==\n"
      "pathbbox dup 3999999 gt == pop dup 9.9 gt exch 10.1 lt and == pop pop newpath");
  EXPECT_EQ(h.run.exit_code, 0) << h.run.err.substr(0, 2000);
  EXPECT_TRUE(h.run.out.starts_with("true \n/limitcheck \ntrue \ntrue \n")) << h.run.out.substr(0, 2000);
  EXPECT_TRUE(shows_the_square(h));
  EXPECT_LT(h.run.peak_rss_kib, 2560u * 1024) << "KiB";
}

// Saves and gsaves nested over clipsaves, each level with a clip of its
// own: every level copies the graphics state, which shares the clips kept
// by clipsave instead of copying them, so memory grows with the depth, not
// its square (8,000 levels of save and clipsave took 2 GB, 16,000 of save,
// gsave, clipsave and rectclip more than 4 GB and ended in bad_alloc).
// cliprestore still brings back each level's clip.
TEST(Limits, HostileSavesNestedOverClipsaves) {
  const HostileRun h = run_hostile(
      "save 1 1 8000 { pop save pop clipsave } for restore\n"
      "/s save def 1 1 16000 { /i exch def save pop gsave clipsave 0 0 i 1 rectclip } for\n"
      "cliprestore clippath pathbbox 4 { == } repeat s restore initclip newpath");
  EXPECT_EQ(h.run.exit_code, 0) << h.run.err.substr(0, 2000);
  EXPECT_TRUE(h.run.out.starts_with("1.0 \n15999.0 \n0.0 \n0.0 \n")) << h.run.out.substr(0, 2000);
  EXPECT_TRUE(shows_the_square(h));
  EXPECT_LT(h.run.peak_rss_kib, 600u * 1024) << "KiB";
}

// An error handler for stackoverflow that only pops, under a loop that
// pushes: the loop goes on through overflow after overflow in the memory
// of one stack (it took 4 GB in ten seconds, every overflow keeping all
// the stacks before it), and here ends itself after 100 of them.
TEST(Limits, HostileStackOverflowHandlerThatReturns) {
  const HostileRun h = run_hostile(
      "/n 0 def errordict /stackoverflow { pop /n n 1 add def n 100 ge { clear stop } if } put\n"
      "{ { 1 } loop } stopped == n ==");
  EXPECT_EQ(h.run.exit_code, 0) << h.run.err.substr(0, 2000);
  EXPECT_TRUE(h.run.out.starts_with("true \n100 \n")) << h.run.out.substr(0, 2000);
  EXPECT_TRUE(shows_the_square(h));
  EXPECT_LT(h.run.peak_rss_kib, 200u * 1024) << "KiB";
}

// An image mask of 100,000 by 100,000 samples, 1.25 GB of them, whose
// rows a procedure gives one at a time: on a page it keeps only the part
// that can reach the page and draws what a mask of about that part draws
// (the whole mask took 1.25 GB, and the raster device, given more pixels
// than it takes, drew nothing of it); on the null device it keeps
// nothing. The rows come in blocks of fifty, of 80-sample bars or empty,
// so that a part cut in the wrong place shows: the raster device's
// reduction of a mask to the page's pixels moves edges by less than a
// pixel with the mask's size, a bar moved by eight samples or a block by
// fifty rows changes pixels whole.
TEST(Limits, HostileImagemaskFarLargerThanThePage) {
  const std::string rows =
      "/row { string /a exch def 0 1 a length 1 sub { dup 20 mod 10 lt { a exch 255 put } { pop } ifelse } for "
      "a } def /bars 12500 row def /none 12500 string def /r -1 def\n"
      "/next { /r r 1 add def r 100 mod 50 lt { bars } { none } ifelse } def\n";
  LimitDir dir("mask");
  const std::string large = dir.add(
      "large.ps", rows + "gsave 100000 100000 true [1 0 0 1 0 0] { next } imagemask grestore showpage\n");
  const std::string small = dir.add(
      "small.ps", rows + "gsave 640 800 true [1 0 0 1 0 0] { next 0 80 getinterval } imagemask grestore showpage\n");
  vorn_test::RunLimits limits;
  limits.max_cpu_seconds = 300;
  const auto big_run = run_vorn({"--device", "png", "--dpi", "10", large}, "", dir.path, limits);
  const auto small_run = run_vorn({"--device", "png", "--dpi", "10", small}, "", dir.path, limits);
  ASSERT_TRUE(completed(big_run)) << big_run.err.substr(0, 2000);
  ASSERT_TRUE(completed(small_run)) << small_run.err.substr(0, 2000);
  EXPECT_LT(big_run.peak_rss_kib, 400u * 1024) << "KiB";
  const auto big_page = png_e2e::read_png(dir.path + "/large-0001.png");
  const auto part_page = png_e2e::read_png(dir.path + "/small-0001.png");
  ASSERT_TRUE(big_page && part_page);
  const png_e2e::PngPicture& big = *big_page;
  const png_e2e::PngPicture& part = *part_page;
  ASSERT_EQ(big.width, 85u);
  ASSERT_EQ(big.height, 110u);
  ASSERT_EQ(part.width, big.width);
  ASSERT_EQ(part.height, big.height);
  int inked = 0, differ = 0;
  for (std::uint32_t y = 0; y < big.height; ++y)
    for (std::uint32_t x = 0; x < big.width; ++x) {
      inked += png_e2e::png_px(big, x, y).a != 0;
      differ += std::abs(png_e2e::png_px(big, x, y).a - png_e2e::png_px(part, x, y).a) > 128;
    }
  EXPECT_GT(inked, 85 * 110 / 4);
  EXPECT_LT(inked, 85 * 110 * 3 / 4);
  EXPECT_EQ(differ, 0);
  // Nothing is kept on the null device, where the rows are still read.
  const std::string counted =
      dir.add("null.ps", rows + "100000 100000 true [1 0 0 1 0 0] { next } imagemask r 1 add ==\n");
  const auto null_run = run_vorn({"--device", "null", counted}, "", dir.path, limits);
  EXPECT_TRUE(completed(null_run)) << null_run.err.substr(0, 2000);
  EXPECT_EQ(null_run.out, "100000 \n");
  EXPECT_LT(null_run.peak_rss_kib, 400u * 1024) << "KiB";
}

// Large temporary arrays and strings made and dropped over and over: the
// collection that frees one runs before the next is made, which takes its
// room, so that forty of them take no more memory than one, instead of
// three at once with each new one copied down over the last and mapped
// afresh by the system (200 arrays of 10,000,000 elements took 477 MB and
// 28 s, 15 s of it in the kernel).
TEST(Limits, HostileTemporaryArraysAndStringsReuseTheirRoom) {
  for (const char* make : {"10000000 array", "100000000 string"}) {
    std::uint64_t peak[2] = {};
    for (const int rounds : {1, 40}) {
      const HostileRun h =
          run_hostile("1 1 " + std::to_string(rounds) + " { pop " + make + " pop } for " + make + " length ==");
      EXPECT_EQ(h.run.exit_code, 0) << make << "\n" << h.run.err.substr(0, 2000);
      EXPECT_TRUE(h.run.out.starts_with(std::string(make).substr(0, std::string(make).find(' ')) + " \n"))
          << make << "\n" << h.run.out.substr(0, 2000);
      EXPECT_TRUE(shows_the_square(h)) << make;
      peak[rounds == 40] = h.run.peak_rss_kib;
    }
    EXPECT_LT(peak[1], peak[0] + 40u * 1024) << make << ": KiB for 40 rounds against one";
  }
}

// An array holding one array twice, that one another twice and so on,
// 200 levels deep, left on the operand stack when an error ends the job:
// the report writes each array once and nests five levels at most (it
// wrote 150 MB in 30 s before).
TEST(Limits, HostileReportOfAnArrayThatHoldsItsPartsTwice) {
  const HostileRun h = run_hostile("[0] 200 { dup 2 array astore } repeat nosuchname", PageFirst::Yes);
  EXPECT_EQ(h.run.exit_code, 1);
  EXPECT_NE(h.run.err.find("FAILED"), std::string::npos) << h.run.err.substr(0, 2000);
  EXPECT_NE(h.run.out.find("%%[ Error: undefined; OffendingCommand: nosuchname ]%%"), std::string::npos)
      << h.run.out.substr(0, 2000);
  EXPECT_NE(h.run.out.find("--nostringval--"), std::string::npos) << h.run.out.substr(0, 2000);
  EXPECT_LT(h.run.out.size(), 4096u) << h.run.out.substr(0, 2000);
  EXPECT_TRUE(shows_the_square(h));
  EXPECT_LT(h.run.peak_rss_kib, 400u * 1024) << "KiB";
}

// A 100,000,000-byte string as the offending command: the report's header
// shows its first 200 bytes and its length, not the whole string.
TEST(Limits, HostileReportOfALongOffendingCommand) {
  const HostileRun h = run_hostile("100000000 string /typecheck .error", PageFirst::Yes);
  EXPECT_EQ(h.run.exit_code, 1);
  EXPECT_NE(h.run.out.find("%%[ Error: typecheck; OffendingCommand: " + std::string(200, '\0') +
                           "...-100000000 bytes- ]%%\n"),
            std::string::npos)
      << h.run.out.substr(0, 2000);
  EXPECT_LT(h.run.out.size(), 4096u);
  EXPECT_TRUE(shows_the_square(h));
  EXPECT_LT(h.run.peak_rss_kib, 800u * 1024) << "KiB";
}

// A program that opens its own file 100,000 times and drops each file
// object at once, under a limit of 256 descriptors: the collection a
// refused open runs closes the files nothing reaches, and every open
// succeeds, the page too.
TEST(Limits, HostileOpensOfFilesDroppedAtOnce) {
  const HostileRun h =
      run_hostile("100000 { (job.ps) (r) file pop } repeat", PageFirst::No, {.max_open_files = 256});
  EXPECT_EQ(h.run.exit_code, 0) << h.run.err.substr(0, 2000);
  EXPECT_EQ(h.run.err.find("warning"), std::string::npos) << h.run.err.substr(0, 2000);
  EXPECT_LT(h.run.out.size(), 4096u);
  EXPECT_TRUE(shows_the_square(h));
  // Each open takes a read buffer that its close gives back; a sanitizer
  // build holds what was given back for a while, a few hundred MB of it.
  EXPECT_LT(h.run.peak_rss_kib, 1024u * 1024) << "KiB";
}

// ReusableStreamDecode filters over the program's own file under a limit
// of 24 descriptors (8 for the document): each filter holds its copy of
// the data, the files nothing reaches close at the collection a refused
// open runs, which walks the files that may be open rather than every one
// opened so far, and every filter reads the file's first bytes.
TEST(Limits, HostileReusableStreamsUnderALowFileLimit) {
  const HostileRun h = run_hostile(
      "/last null def 20000 { /last (job.ps) (r) file /ReusableStreamDecode filter def } repeat\n"
      "last 4 string readstring pop ==",
      PageFirst::No, {.max_open_files = 24});
  EXPECT_EQ(h.run.exit_code, 0) << h.run.err.substr(0, 2000);
  EXPECT_EQ(h.run.err.find("warning"), std::string::npos) << h.run.err.substr(0, 2000);
  EXPECT_TRUE(h.run.out.starts_with("(%!PS) \n")) << h.run.out.substr(0, 2000);
  EXPECT_TRUE(shows_the_square(h));
}

// Files the program keeps: the opens stop at the table's budget with
// invalidfileaccess and a warning that names it, the files kept still
// read, and the page's file is still written.
TEST(Limits, HostileOpensOfFilesKeptStopAtTheBudget) {
  const HostileRun h = run_hostile(
      "/a 1000 array def { 0 1 999 { a exch (job.ps) (r) file put } for } stopped == $error /errorname get ==\n"
      "a 0 get 4 string readstring pop ==",
      PageFirst::No, {.max_open_files = 256});
  EXPECT_EQ(h.run.exit_code, 0) << h.run.err.substr(0, 2000);
  EXPECT_TRUE(h.run.out.starts_with("true \n/invalidfileaccess \n(%!PS) \n")) << h.run.out.substr(0, 2000);
  EXPECT_NE(h.run.err.find("warning: the document holds 192 files open, as many as its descriptor budget (192)"),
            std::string::npos)
      << h.run.err.substr(0, 2000);
  EXPECT_TRUE(shows_the_square(h));
}

}  // namespace
