/*
 * Checks what vorn prints for its version and help options, using the exit code and output that
 * run_vorn returns. The middle test also runs a PostScript job and an interactive session, and
 * holds both to the number --version gave. No state passes from one test to another.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/run_vorn.h"

using vorn_test::run_vorn;

TEST(Cli, VersionForms) {
  for (const char* flag : {"--version", "-V"}) {
    auto r = run_vorn({flag});
    EXPECT_EQ(r.exit_code, 0) << flag;
    EXPECT_EQ(r.out, "vorn 0.2.1\n") << flag;
  }
}

// One version: what --version prints is what a job's `revisionstring`
// gives and what the interactive banner shows. `version` stays the
// interpreter's number, which prologs compare with cvr.
TEST(Cli, OneVersionEverywhere) {
  const auto v = run_vorn({"--version"});
  // This must hold before the cut below: "vorn 0.2.1\n" has 11 characters, so substr(5, 5) gives
  // 0.2.1, but substr throws on output shorter than five characters.
  ASSERT_TRUE(v.out.starts_with("vorn ") && v.out.ends_with("\n")) << v.out;
  const std::string number = v.out.substr(5, v.out.size() - 6);
  const std::string dir = vorn_test::make_temp_dir("cli_version");
  vorn_test::write_file(dir + "/v.ps", "(<) print version print (|) print revisionstring print (|) print\n"
                                      "statusdict /version get print (|) print version cvr 3000 ge =only (>) print\n");
  const auto job = run_vorn({"--device", "null", dir + "/v.ps"});
  std::filesystem::remove_all(dir);
  EXPECT_EQ(job.exit_code, 0) << job.err;
  // Output after the closing > is ignored. Without any >, npos + 1 wraps to 0 and the empty string
  // fails the comparison.
  EXPECT_EQ(job.out.substr(0, job.out.find('>') + 1), "<3010|" + number + "|3010|true>") << job.out;
  const auto banner = run_vorn({"--device", "null"}, "quit\n");
  EXPECT_TRUE(banner.out.starts_with("vorn Version " + number + " (")) << banner.out;
}

TEST(Cli, HelpForms) {
  for (const char* flag : {"--help", "-h", "-?"}) {
    auto r = run_vorn({flag});
    EXPECT_EQ(r.exit_code, 0) << flag;
    EXPECT_EQ(r.out.rfind("vorn 0.2.1 — PostScript Level 3 interpreter and PDF renderer.\n", 0), 0u);
    for (const char* part : {"Usage:", "vorn inspect <FILE.pdf> [--password <PW>]", "Output devices:",
                             "Common options:", "--dpi <DPI>", "Colour management:", "--bpc <on|off|auto>",
                             "--allow-file-writes", "Subcommands:", "Examples:", "vorn --device pdf in.ps"}) {
      EXPECT_NE(r.out.find(part), std::string::npos) << part;
    }
  }
}
