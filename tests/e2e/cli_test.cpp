#include <gtest/gtest.h>

#include "e2e/run_vorn.h"

using vorn_test::run_vorn;

TEST(Cli, VersionForms) {
  for (const char* flag : {"--version", "-V"}) {
    auto r = run_vorn({flag});
    EXPECT_EQ(r.exit_code, 0) << flag;
    EXPECT_EQ(r.out, "vorn 0.2.1\n") << flag;
  }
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
