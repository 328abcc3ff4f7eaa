// create_context and the start-up program: a clean start, the dictionaries
// it makes, a failing start-up, the error report, the interactive executive
// and the colour profiles.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/embedded_resources.h"
#include "cli/startup.h"
#include "cli/startup_harness.h"
#include "common/version.h"
#include "core/file_store.h"
#include "core/shared_writer.h"
#include "engine/eval.h"
#include "ops/op_table.h"

namespace {

using vorn_test::StartedPs;
namespace startup = vorn_cli::startup;

TEST(Startup, RunsCleanly) {
  StartedPs ps;
  // create_context passes the captured start-up text on: there must be none
  EXPECT_EQ(ps.take_output(), "");
  EXPECT_EQ(ps.output_of("countdictstack =="), "3 \n");
  EXPECT_EQ(ps.output_of("currentdict dictname =="), "/userdict \n");
  EXPECT_EQ(ps.output_of("systemdict /product get = version = revisionstring = revisiondate = languagelevel = "
                         "serialnumber = revision ="),
            "vorn\n3010\n" + std::string(vorn_common::kVersion) + "\n" +
                std::string(vorn_common::kReleaseDate) + "\n3\n42\n1\n");
  EXPECT_EQ(ps.output_of("version type == statusdict /product get = statusdict /languagelevel get ="),
            "stringtype \nvorn\n3\n");
  EXPECT_EQ(ps.output_of("$error /initializing get == QUIET == rmargin == =string length == =char1 length =="),
            "false \ntrue \n120 \n400 \n1 \n");
  EXPECT_EQ(ps.output_of("serverdict /exitserver get == SharedFontDirectory GlobalFontDirectory eq =="),
            "--exitserver-- \ntrue \n");
  EXPECT_EQ(ps.output_of("/setshared load == /currentdevice load =="), "--setglobal-- \n--currentpagedevice-- \n");
  EXPECT_EQ(ps.output_of("1 2 .max == 1 2 .min == 1 2 3 4 5 findcmykcustomcolor =="), "2 \n1 \n[1 2 3 4 5 \b] \n");
}

TEST(Startup, EndsStartupMode) {
  StartedPs ps;
  vorn_core::Context& ctx = ps.ctx();
  EXPECT_FALSE(ctx.init_mode);
  EXPECT_FALSE(ctx.vm_global);
  // the engine now dispatches to the errordict and $error the program made
  EXPECT_EQ(ps.output_of("errordict dictname == $error dictname == FontDirectory dictname =="),
            "/errordict \n/$error \n/FontDirectory \n");
  const auto errordict = ctx.dicts.get(ctx.well_known_dicts.systemdict, ctx.names.intern("errordict"));
  ASSERT_TRUE(errordict.has_value());
  EXPECT_EQ(errordict->entity(), ctx.well_known_dicts.errordict);
  EXPECT_EQ(ps.output_of("{ systemdict /x 1 put } stopped == $error /errorname get =="), "true \n/invalidaccess \n");
  // start-up procedures are in place of the native operators
  EXPECT_EQ(ps.output_of("/== load type == /findfont load xcheck == /a4 load length 0 gt =="),
            "arraytype \ntrue \ntrue \n");
}

// A start-up program that fails or prints "Init failed" leaves the bare
// dictionaries of a new Context, and start-up mode still ends.
TEST(Startup, FailureFallsBack) {
  const std::string programs[] = {"(Init failed) print", "/globaldict 200 dict def 1 2 (a) add"};
  for (const std::string& program : programs) {
    vorn_core::Context ctx;
    vorn_engine::eval::install(ctx);
    vorn_ops::build_system_dict(ctx);
    vorn_cli::embedded_resources::register_all(ctx.files);
    const std::vector<std::uint8_t> bytes(program.begin(), program.end());
    ctx.files.add_embedded_file("resources/Init/sysdict.ps", bytes);
    auto sink = std::make_unique<vorn_core::SharedWriter>();
    const auto buffer = sink->buffer();
    ctx.output = std::move(sink);
    const auto bare = ctx.dict_stack;
    const auto bare_errordict = ctx.well_known_dicts.errordict;

    const startup::StartupOutcome outcome = startup::run_startup(ctx);
    EXPECT_TRUE(outcome.failed) << program;
    EXPECT_NE(outcome.output.find("Init failed"), std::string::npos) << program;
    EXPECT_EQ(std::string(buffer->bytes.begin(), buffer->bytes.end()), outcome.output);
    EXPECT_EQ(ctx.dict_stack, bare);
    EXPECT_EQ(ctx.well_known_dicts.errordict, bare_errordict);
    EXPECT_TRUE(ctx.op_stack.empty());
    EXPECT_FALSE(ctx.init_mode);
    EXPECT_EQ(ctx.dicts.access(ctx.well_known_dicts.systemdict), vorn_core::attr::kReadOnly);
  }
}

constexpr std::string_view kAddReportHead =
    "\n%%[ Error: typecheck; OffendingCommand: add ]%%\n"
    "\n** OPERAND STACK **\n(a) \n2 \n1 \n"
    "\n** DICTIONARY STACK **\n<<-userdict->> \n<<-globaldict->> \n<<-systemdict->> \n"
    "\n** EXECUTION STACK **\n";

TEST(Startup, ErrorReport) {
  StartedPs ps;
  EXPECT_EQ(ps.run("1 2 (a) add"), vorn_core::to_status(vorn_core::PsError::Stop));
  EXPECT_EQ(ps.output_of("$error /newerror get =="), "true \n");
  const std::string report = ps.output_of("{ handleerror } stopped pop");
  EXPECT_TRUE(report.starts_with(kAddReportHead)) << report;
  // the operands are back where the error found them; the report is given once
  EXPECT_EQ(ps.output_of("count == $error /newerror get == handleerror"), "3 \nfalse \n");
}

// The same error in a file run as a job: the execution stack shows the file.
TEST(Startup, ErrorReportOfAFile) {
  StartedPs ps;
  const std::string text = "1 2 (a) add\n3 4\n";
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  EXPECT_EQ(ps.run("clear"), vorn_core::kStatusOk);
  // The error handler stops the job.
  EXPECT_EQ(vorn_engine::eval::parse_and_exec_file(ps.ctx(), bytes, "job.ps"), vorn_core::Status::Stop);
  const std::string report = ps.output_of("{ handleerror } stopped pop");
  ASSERT_TRUE(report.starts_with(kAddReportHead)) << report;
  EXPECT_NE(report.find("-filestream- \n", kAddReportHead.size()), std::string::npos) << report;
}

// Errors recorded with stacks far deeper than the old fixed buffers (500
// operands, 20 dictionaries, 250 execution entries) are recorded whole.
TEST(Startup, DeepStacksAreRecorded) {
  StartedPs ps;
  EXPECT_EQ(ps.output_of("0 1 599 { } for (x) 1 add"), "");
  EXPECT_EQ(ps.output_of("$error /errorname get == $error /ostack get length == count =="),
            "/typecheck \n602 \n602 \n");
  std::string report = ps.output_of("clear handleerror");
  EXPECT_NE(report.find("\n1 \n(x) \n599 \n598 \n"), std::string::npos);
  EXPECT_EQ(report.find("Error displaying"), std::string::npos);

  EXPECT_EQ(ps.output_of("{ 40 { 1 dict begin } repeat 1 0 div } stopped == countdictstack == "
                         "$error /dstack get length == $error /errorname get =="),
            "true \n43 \n43 \n/undefinedresult \n");
  EXPECT_EQ(ps.run("clear cleardictstack"), vorn_core::kStatusOk);
  EXPECT_EQ(ps.output_of("countdictstack =="), "3 \n");

  // a recursion 1000 procedures deep holds 1000 execution entries at least
  EXPECT_EQ(ps.output_of("/deep { dup 0 eq { pop nosuchname } { 1 sub deep 0 pop } ifelse } def "
                         "{ 1000 deep } stopped == $error /errorname get == $error /estack get length 1000 gt =="),
            "true \n/undefined \ntrue \n");
  report = ps.output_of("clear handleerror");
  EXPECT_NE(report.find("** EXECUTION STACK **"), std::string::npos);
  EXPECT_EQ(report.find("Error displaying"), std::string::npos);
}

// The report stays short whatever the stacks hold: a string longer than
// 200 bytes is cut and ends in "..." with its length (in the header too),
// an array longer than 200 elements likewise, arrays nest five levels at
// most, one written already in the same listing is written as
// --nostringval--, and each listing stops at 8 KiB.
TEST(Startup, ReportsStayShort) {
  StartedPs ps;
  (void)ps.run("/s 300 string def 0 1 299 { s exch 97 put } for [ 0 1 249 { } for ] [[[[[[[1]]]]]]] "
               "/a [1 2] def [a a [a]] s s /typecheck .error");
  std::string report = ps.output_of("{ handleerror } stopped pop");
  EXPECT_TRUE(report.starts_with("\n%%[ Error: typecheck; OffendingCommand: " + std::string(200, 'a') +
                                 "...-300 bytes- ]%%\n\n** OPERAND STACK **\n(" + std::string(119, 'a') + "\n " +
                                 std::string(81, 'a') + "...)-300 bytes- \n"))
      << report;
  EXPECT_NE(report.find("\n[[1 2 \b] --nostringval-- [--nostringval-- \b] \b] \n"), std::string::npos) << report;
  EXPECT_NE(report.find("\n[[[[[[...] \b] \b] \b] \b] \b] \n"), std::string::npos) << report;
  EXPECT_NE(report.find(" 198 199 ... \b]-250 elements- \n"), std::string::npos) << report;

  // An array holding one array twice, that one another twice, and so on,
  // 200 levels deep: each array is written once.
  (void)ps.run("clear [0] 200 { dup 2 array astore } repeat nosuchname");
  report = ps.output_of("{ handleerror } stopped pop");
  EXPECT_NE(report.find("\n[[[[[[...] [...] \b] --nostringval-- \b] --nostringval-- \b] --nostringval-- \b] "
                        "--nostringval-- \b] \n"),
            std::string::npos)
      << report;
  EXPECT_LT(report.size(), 1000u) << report;

  // 500 strings of 100 bytes: the listing ends with "..." at 8 KiB.
  (void)ps.run("clear 500 { 100 string } repeat nosuchname");
  report = ps.output_of("{ handleerror } stopped pop");
  const std::size_t listing = report.find("** OPERAND STACK **\n");
  const std::size_t end = report.find("...\n\n** DICTIONARY STACK **\n");
  ASSERT_NE(end, std::string::npos) << report.substr(0, 1000);
  EXPECT_GT(end - listing, 8000u);
  EXPECT_LT(end - listing, 8192u + 200);
  // == outside a report writes everything again.
  const std::string whole = ps.output_of("clear s ==");
  EXPECT_EQ(std::count(whole.begin(), whole.end(), 'a'), 300) << whole;
  EXPECT_EQ(whole.find("..."), std::string::npos) << whole;
}

// A listing that fails ends with its line; the report goes on and ends the
// record.
TEST(Startup, FailingListing) {
  StartedPs ps;
  const std::string report = ps.output_of("{ gstate 1 0 div } stopped pop handleerror $error /newerror get ==");
  EXPECT_NE(report.find("%%[ Error: undefinedresult; OffendingCommand: div ]%%\n"
                        "\n** OPERAND STACK **\n0 \n1 \n\nError displaying operand stack\n"
                        "\n** DICTIONARY STACK **\n<<-userdict->> "),
            std::string::npos)
      << report;
  EXPECT_TRUE(report.ends_with("false \n")) << report;
  EXPECT_EQ(ps.output_of("clear countdictstack =="), "3 \n");
}

TEST(Startup, Executive) {
  StartedPs ps("1 2 add\n==\n1 0 div\nclear\n");
  const std::string out = ps.output_of("{executive} stopped ==");
  EXPECT_TRUE(out.starts_with("vorn Version " + std::string(vorn_common::kVersion) + " (" +
                              std::string(vorn_common::kReleaseDate) + ")\n"))
      << out;
  // the first prompt ends in ' 3 0]> ', the next shows the sum waiting
  const std::size_t first = out.find(" 3 0]> ");
  ASSERT_NE(first, std::string::npos) << out;
  const std::size_t second = out.find(" 3 1]> 3 \n", first);
  EXPECT_NE(second, std::string::npos) << out;
  const std::size_t report =
      out.find("\n%%[ Error: undefinedresult; OffendingCommand: div ]%%\n\n** OPERAND STACK **\n0 \n1 \n", second);
  EXPECT_NE(report, std::string::npos) << out;
  EXPECT_NE(out.find(" 3 2]> ", report), std::string::npos) << out;
  // the end of the input ends the executive by stop, with no report
  EXPECT_TRUE(out.ends_with(" 3 0]> true \n")) << out;
}

TEST(Startup, ExecutiveEnds) {
  {
    // quit ends the run, and the executive with it: stopped answers
    // nothing.
    StartedPs ps("quit\n5\n");
    const std::string out = ps.output_of("{executive} stopped ==");
    EXPECT_TRUE(out.ends_with("]> ")) << out;
    EXPECT_EQ(out.find("]> "), out.size() - 3) << "the 5 was never read: " << out;
  }
  {
    StartedPs ps("continue\n");
    EXPECT_TRUE(ps.output_of("{executive} stopped ==").ends_with("]> false \n"));
  }
  {
    // a nested executive prints no banner and shows its level
    StartedPs ps("executive\n7\ncontinue\n==\n");
    const std::string out = ps.output_of("{executive} stopped ==");
    EXPECT_EQ(out.find("Version", 10), std::string::npos) << out;
    EXPECT_NE(out.find(" 3 0]>> "), std::string::npos) << out;
    EXPECT_NE(out.find(" 3 1]> 7 \n"), std::string::npos) << out;
  }
  {
    // a prompt that fails ends the executive after its report
    StartedPs ps("/prompt { 1 0 div } def\n(never) =\n");
    const std::string out = ps.output_of("{executive} stopped ==");
    EXPECT_NE(out.find("%%[ Error: undefinedresult; OffendingCommand: div ]%%"), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with("\nError during prompt execution\ntrue \n")) << out;
    EXPECT_EQ(out.find("never"), std::string::npos) << out;
  }
  {
    StartedPs ps("2 3 mul ==\n");
    EXPECT_EQ(startup::run_executive(ps.ctx()), vorn_core::kStatusOk);
    EXPECT_NE(ps.take_output().find("]> 6 \n"), std::string::npos);
  }
}

// ---- colour profiles ----

class StartupProfiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("vorn_startup_profiles_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // A file of n bytes with "acsp" at 36 (when long enough) and the colour
  // space at 16.
  std::string profile(std::string_view name, std::size_t n, std::string_view space) {
    std::string bytes(n, '\0');
    if (n >= 40) bytes.replace(36, 4, "acsp");
    if (n >= 20) bytes.replace(16, 4, space);
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(StartupProfiles, ErrorTexts) {
  const std::string short_file = profile("short.icc", 39, "CMYK");
  const std::string rgb = profile("rgb.icc", 128, "RGB ");
  const std::string missing = (dir_ / "missing.icc").string();
  struct Case {
    vorn_cli::IccCliConfig config;
    std::string error;
  };
  vorn_cli::IccCliConfig c1, c2, c3, c4, c5;
  c1.cmyk_profile = short_file;
  c2.cmyk_profile = rgb;
  c3.cmyk_profile = missing;
  c4.output_profile = missing;
  c5.output_profile = short_file;
  const Case cases[] = {
      {c1, "Error: '" + short_file + "' is not a valid ICC profile\n"},
      {c2, "Error: --cmyk-profile '" + rgb + "' has data color space 'RGB'; expected CMYK\n"},
      {c3, "Error: cannot read --cmyk-profile '" + missing + "': No such file or directory\n"},
  };
  for (const Case& c : cases) {
    const auto r = startup::try_build_icc_cache(c.config);
    ASSERT_FALSE(r.has_value()) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  // The output profile is the pixels' own, read on its own.
  const Case output_cases[] = {
      {c4, "Error: cannot read output profile '" + missing + "': No such file or directory\n"},
      {c5, "Error: '" + short_file + "' is not a valid ICC profile\n"},
  };
  for (const Case& c : output_cases) {
    EXPECT_TRUE(startup::try_build_icc_cache(c.config).has_value()) << c.error;
    const auto r = startup::try_load_output_profile(c.config);
    ASSERT_FALSE(r.has_value()) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  vorn_cli::IccCliConfig both;
  both.cmyk_profile = rgb;
  both.output_profile = missing;
  EXPECT_EQ(startup::try_build_icc_cache(both).error(), cases[1].error);
  // Without the option the pages stay sRGB.
  const auto none_given = startup::try_load_output_profile(vorn_cli::IccCliConfig{});
  ASSERT_TRUE(none_given.has_value());
  EXPECT_FALSE(none_given->from_srgb);
  vorn_cli::IccCliConfig none;
  none.no_icc = true;
  none.cmyk_profile = std::nullopt;
  const auto bare = startup::try_build_icc_cache(none);
  ASSERT_TRUE(bare.has_value());
  EXPECT_FALSE(bare->system_cmyk_key().has_value());
  EXPECT_EQ(bare->bpc_mode, vorn_graphics::BpcMode::Off);
}

TEST_F(StartupProfiles, ProfilesTheEngineRefusesAreReportedAtStart) {
  // Headers that pass the start-up checks, and nothing the engine can use.
  const std::string no_tags = profile("no_tags.icc", 400, "CMYK");
  vorn_cli::IccCliConfig given;
  given.cmyk_profile = no_tags;
  testing::internal::CaptureStderr();
  const auto r = startup::try_build_icc_cache(given);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[ICC] Loaded source CMYK profile: " + no_tags + "\n[ICC] Failed to create 8-bit transform (cs=Cmyk)\n");
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->system_cmyk_bytes);
  EXPECT_FALSE(r->system_cmyk_key().has_value());
  // An output profile the engine cannot take colours into ends the run.
  vorn_cli::IccCliConfig output;
  output.output_profile = no_tags;
  testing::internal::CaptureStderr();
  const auto o = startup::try_load_output_profile(output);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(o.has_value());
  EXPECT_TRUE(o.error().starts_with("Error: --output-profile '" + no_tags + "' cannot be an output profile: "))
      << o.error();
}

TEST_F(StartupProfiles, BadProfileEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string short_file = profile("short.icc", 39, "CMYK");
  vorn_cli::IccCliConfig config;
  config.cmyk_profile = short_file;
  EXPECT_EXIT(startup::build_icc_cache(config), ::testing::ExitedWithCode(1), "is not a valid ICC profile");
}

}  // namespace
