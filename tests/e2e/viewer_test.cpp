// Viewer mode through the executable, with no display at all: a run with
// nothing to show ends without a window; one with a page needs the window.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "e2e/run_vorn.h"

namespace {

using vorn_test::run_vorn;

class ViewerE2e : public ::testing::Test {
 protected:
  // Any attempt to reach a display would fail.
  void SetUp() override {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    dir_ = vorn_test::make_temp_dir("viewer");
    vorn_test::write_file(dir_ + "/empty.ps", "%!PS\n1 2 add pop\n");
    vorn_test::write_file(dir_ + "/page.ps", "%!PS\nshowpage\n");
  }
  std::string dir_;
};

TEST_F(ViewerE2e, NothingToShowExitsWithoutAWindow) {
  const struct {
    std::vector<std::string> args;
    std::string stdin_text;
  } cases[] = {
      {{"--device", "viewer", "empty.ps"}, ""},
      {{"empty.ps"}, ""},  // the viewer is the default device with a file
      {{"--device", "viewer", "empty.ps", "empty.ps"}, ""},
      {{"--device", "viewer"}, "1 2 add pop\n"},  // the executive on standard input
  };
  for (const auto& c : cases) {
    const auto r = run_vorn(c.args, c.stdin_text, dir_);
    EXPECT_EQ(r.exit_code, 0) << c.args.back() << "\n" << r.err;
    EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
  }
}

TEST_F(ViewerE2e, APageToShowNeedsTheWindow) {
  for (const auto& input : {"page.ps", "empty.ps page.ps"}) {
    std::vector<std::string> args = {"--device", "viewer"};
    for (std::string rest = input; !rest.empty();) {
      const auto space = rest.find(' ');
      args.push_back(rest.substr(0, space));
      rest = space == std::string::npos ? "" : rest.substr(space + 1);
    }
    const auto r = run_vorn(args, "", dir_);
    EXPECT_NE(r.exit_code, 0) << input;
    // The jobs have run; the window says why it could not open.
    const bool said = r.err.starts_with("Failed to start viewer: ") ||
                      r.err.find("\nFailed to start viewer: ") != std::string::npos;
    EXPECT_TRUE(said) << r.err;
  }
}

}  // namespace
