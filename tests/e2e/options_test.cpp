// Command-line errors: each message exactly, on standard error, exit code 1,
// nothing on standard output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/scoped_environment.h"
#include "e2e/run_vorn.h"

namespace {

using vorn_test::run_vorn;

struct OptionErrorCase {
  std::vector<std::string> args;
  std::string err;
};

const std::string kPageFormat = "Expected format: 1-5, 3, 1-3,7,10-12\n";

// These runs end before any interpreter exists; the sanitizer's leak scan at
// exit would only double their cost.
class CliOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("ASAN_OPTIONS");
    const std::string before = old ? old : "";
    no_leak_scan_.emplace("ASAN_OPTIONS", (before + (before.empty() ? "" : ":") + "detect_leaks=0").c_str());
  }
  std::optional<vorn_test::ScopedEnvironment> no_leak_scan_;
};

TEST_F(CliOptions, EveryErrorHasItsMessageAndExitCodeOne) {
  const std::vector<OptionErrorCase> cases = {
      // Options whose value is missing.
      {{"--device"}, "Error: --device requires a value\n"},
      {{"--device", "null", "--dpi"}, "Error: --dpi requires a value\n"},
      {{"--device", "null", "--pages"}, "Error: --pages requires a value (e.g., 1-5, 3, 1-3,7,10-12)\n"},
      {{"--device", "null", "--width"}, "Error: --width requires a pixel value\n"},
      {{"--device", "null", "--height"}, "Error: --height requires a pixel value\n"},
      {{"--device", "null", "--threads"}, "Error: --threads requires a value\n"},
      {{"--device", "null", "--password"}, "Error: --password requires a value\n"},
      {{"--device", "null", "--cmyk-profile"}, "Error: --cmyk-profile requires a path\n"},
      {{"--device", "null", "--output-profile"}, "Error: --output-profile requires a path\n"},
      {{"--device", "null", "--bpc"}, "Error: --bpc requires a value (on|off|auto)\n"},
      // Bad values, quoted as typed.
      {{"--device", "null", "--dpi", "300dpi"}, "Error: invalid DPI value '300dpi'\n"},
      {{"--device", "null", "--width", "-5"}, "Error: invalid --width value '-5'\n"},
      {{"--device", "null", "--width", "4294967296"}, "Error: invalid --width value '4294967296'\n"},
      {{"--device", "null", "--width", "0"}, "Error: --width must be at least 1\n"},
      {{"--device", "null", "--height", "1.5"}, "Error: invalid --height value '1.5'\n"},
      {{"--device", "null", "--height", "+0"}, "Error: --height must be at least 1\n"},
      {{"--device", "null", "--threads", "four"}, "Error: invalid thread count 'four'\n"},
      {{"--device", "null", "--threads", "18446744073709551616"},
       "Error: invalid thread count '18446744073709551616'\n"},
      {{"--device", "null", "--threads", "0"}, "Error: --threads must be at least 1\n"},
      {{"--device", "null", "--bpc", "ON"}, "Error: --bpc must be one of: on, off, auto (got 'ON')\n"},
      // Resolutions that make no page, or none a device holds.
      {{"--device", "null", "--dpi", "0"}, "Error: --dpi must be a number greater than 0 and at most 16384 (got '0')\n"},
      {{"--device", "null", "--dpi", "-5"},
       "Error: --dpi must be a number greater than 0 and at most 16384 (got '-5')\n"},
      {{"--device", "null", "--dpi", "inf"},
       "Error: --dpi must be a number greater than 0 and at most 16384 (got 'inf')\n"},
      {{"--device", "null", "--dpi", "-NaN"},
       "Error: --dpi must be a number greater than 0 and at most 16384 (got '-NaN')\n"},
      {{"--device", "null", "--dpi", "16384.01"},
       "Error: --dpi must be a number greater than 0 and at most 16384 (got '16384.01')\n"},
      {{"--device", "null", "--dpi=0"}, "Error: --dpi must be a number greater than 0 and at most 16384 (got '0')\n"},
      // The value joined to its option with "=".
      {{"--device", "null", "--dpi=300dpi"}, "Error: invalid DPI value '300dpi'\n"},
      {{"--device", "null", "--dpi="}, "Error: invalid DPI value ''\n"},
      {{"--device=tiff"}, "Error: unknown device 'tiff'\nAvailable devices: png, viewport-png, pdf, null, viewer\n"},
      {{"--device", "null", "--width=0"}, "Error: --width must be at least 1\n"},
      {{"--device", "null", "--pages=5-3"}, "Error: Invalid page range (start > end): '5-3'\n" + kPageFormat},
      // Words that look like options and are none, before any job runs.
      {{"--device", "null", "doc.ps", "--frobnicate"}, "Error: unknown option '--frobnicate'\n"},
      {{"--device", "null", "--no-aa=yes", "doc.ps"}, "Error: unknown option '--no-aa=yes'\n"},
      {{"--device", "null", "--Dpi", "72"}, "Error: unknown option '--Dpi'\n"},
      {{"--device", "null", "--"}, "Error: unknown option '--'\n"},
      {{"doc.ps", "--help"}, "Error: unknown option '--help'\n"},
      // The leftmost mistake wins.
      {{"--device", "null", "--bogus", "--dpi", "0"}, "Error: unknown option '--bogus'\n"},
      // The leftmost bad option wins: --width 0 before a later bad --dpi.
      {{"--device", "null", "--width", "0", "--dpi", "x"}, "Error: --width must be at least 1\n"},
      // Combinations, in their order.
      {{"--device", "null", "--no-icc", "--cmyk-profile", "p.icc", "--bpc", "on"},
       "Error: --cmyk-profile cannot be combined with --no-icc\n"},
      {{"--device", "null", "--bpc", "auto", "--no-icc"}, "Error: --bpc cannot be combined with --no-icc\n"},
      {{"--device", "png", "--width", "100", "--dpi", "72"},
       "Error: --width/--height cannot be combined with --dpi\n"},
      // Page specifications.
      {{"--device", "null", "--pages", "0"}, "Error: Page numbers must be positive: '0'\n" + kPageFormat},
      {{"--device", "null", "--pages", "3-0"}, "Error: Page numbers must be positive: '3-0'\n" + kPageFormat},
      {{"--device", "null", "--pages", "5-3"}, "Error: Invalid page range (start > end): '5-3'\n" + kPageFormat},
      {{"--device", "null", "--pages", "-3"}, "Error: Invalid page range: '-3'\n" + kPageFormat},
      {{"--device", "null", "--pages", "1, x "}, "Error: Invalid page number: 'x'\n" + kPageFormat},
      {{"--device", "null", "--pages", ","}, "Error: Empty page range specification\n" + kPageFormat},
      // Width and height only for the png devices; the default device with a
      // file is the viewer.
      {{"--device", "null", "--height", "10"},
       "Error: --width/--height is only supported for --device png (got 'null')\n"},
      {{"--width", "10", "doc.pdf"}, "Error: --width/--height is only supported for --device png (got 'viewer')\n"},
      // Unknown devices list the known ones.
      {{"--device", "tiff"}, "Error: unknown device 'tiff'\nAvailable devices: png, viewport-png, pdf, null, viewer\n"},
      {{"--device", "--dpi"}, "Error: unknown device '--dpi'\nAvailable devices: png, viewport-png, pdf, null, viewer\n"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    const auto r = run_vorn(c.args);
    EXPECT_EQ(r.exit_code, 1) << shown;
    EXPECT_EQ(r.err, c.err) << shown;
    EXPECT_EQ(r.out, "") << shown;
  }
}

TEST_F(CliOptions, ValuesThatPass) {
  // Every value is checked when its option is met, so one run checks them
  // all; the last --device wins. The executive then reads an empty input.
  const std::vector<std::string> args = {
      "--dpi", "16384", "--dpi", "1e3", "--dpi=.5", "--dpi", "+2E-3",  //
      "--threads", "+4",                                               //
      "--pages", " 2 , 4-6,,", "--pages", "1-2000000000,5",            //
      "--bpc", "off", "--use-output-intent", "--no-output-intent", "--no-aa", "--allow-file-writes",
      "--password", "--device",  // a value is taken whatever it looks like
      "--password=--x=y", "--device", "png", "--device=null"};
  const auto r = run_vorn(args);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

TEST_F(CliOptions, FirstArgumentWordsOnlyCountFirst) {
  // "-h" in second place is an input file ("--help" would be an unknown
  // option there).
  const std::string dir = vorn_test::make_temp_dir("firstarg");
  const auto r = run_vorn({"--device", "null", "-h", "--dpi=300"}, "", dir);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Processing Job 1/1: -h\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Error: cannot read '-h': "), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

// The width and height of a PNG file, from its header.
std::pair<std::uint32_t, std::uint32_t> options_png_size(const std::string& path) {
  const std::string bytes = vorn_test::read_file(path);
  if (bytes.size() < 24) return {0, 0};
  const auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  return {be32(16), be32(20)};
}

TEST_F(CliOptions, ValuesJoinedWithAnEqualsSignAreTaken) {
  const std::string dir = vorn_test::make_temp_dir("joined");
  vorn_test::write_file(dir + "/doc.ps", "%!PS\nshowpage showpage\n");
  const auto r = run_vorn({"--device=png", "--dpi=36", "--pages=2", "doc.ps"}, "", dir);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(options_png_size(dir + "/doc-0002.png"), (std::pair<std::uint32_t, std::uint32_t>{306, 396}));
  EXPECT_FALSE(std::filesystem::exists(dir + "/doc-0001.png"));  // not selected, not written
}

TEST_F(CliOptions, ASelectionThatMatchesNoPageIsAnError) {
  const std::string dir = std::filesystem::canonical(vorn_test::make_temp_dir("no_page")).string();
  vorn_test::write_file(dir + "/two.ps", "%!PS\nshowpage showpage\n");
  vorn_test::write_file(dir + "/none.ps", "%!PS\n1 pop\n");
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string said;  // empty: no such line
  } cases[] = {
      {{"--device", "png", "--dpi", "9", "--pages", "3-9", "two.ps"}, 1,
       "Error: the page selection matched no page of '" + dir + "/two.ps' (2 pages)\n"},
      {{"--device", "pdf", "--pages", "5", "two.ps"}, 1,
       "Error: the page selection matched no page of '" + dir + "/two.ps' (2 pages)\n"},
      {{"--device", "png", "--dpi", "9", "--pages", "2,99", "two.ps"}, 0, ""},
      // A job that shows no page has nothing to select from.
      {{"--device", "png", "--pages", "3", "none.ps"}, 0, ""},
  };
  for (const auto& c : cases) {
    const auto r = run_vorn(c.args, "", dir);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[1] << " " << c.args[5] << "\n" << r.err;
    if (c.said.empty()) {
      EXPECT_EQ(r.err.find("matched no page"), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
  }
}

TEST_F(CliOptions, MissingPdfInputIsTheReadersFirstError) {
  const std::string dir = vorn_test::make_temp_dir("modes");
  vorn_test::write_file(dir + "/doc.ps", "showpage\n");
  const struct {
    std::vector<std::string> args;
    std::string missing;
  } cases[] = {
      // PDF input is built: a missing file is the reader's first error.
      {{"--device", "png", "doc.pdf"}, "cannot read 'doc.pdf': No such file or directory"},
      // The run goes on to the next input, which is missing too.
      {{"--device", "viewport-png", "doc.pdf", "b.PDF"},
       "cannot read 'doc.pdf': No such file or directory\nError: cannot read 'b.PDF': No such file or directory"},
  };
  for (const auto& c : cases) {
    const auto r = run_vorn(c.args, "", dir);
    EXPECT_EQ(r.exit_code, 1) << c.args[0];
    EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.missing), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.args.size() - 2) << r.err;
  }
}

}  // namespace
