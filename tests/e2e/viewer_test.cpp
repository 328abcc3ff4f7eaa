// Viewer mode through the executable, with no display at all: a run with
// nothing to show ends without a window; one with a page needs the window.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "e2e/run_vorn.h"

namespace {

using vorn_test::run_vorn;

class ViewerE2e : public ::testing::Test {
 protected:
  // Any attempt to reach a display would fail.
  void SetUp() override {
    no_display_.emplace("DISPLAY", nullptr);
    no_wayland_display_.emplace("WAYLAND_DISPLAY", nullptr);
    dir_ = vorn_test::make_temp_dir("viewer");
    vorn_test::write_file(dir_ + "/empty.ps", "%!PS\n1 2 add pop\n");
    vorn_test::write_file(dir_ + "/page.ps", "%!PS\nshowpage\n");
  }
  // One test copies the executable here.
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string dir_;
  std::optional<vorn_test::ScopedEnvironment> no_display_;
  std::optional<vorn_test::ScopedEnvironment> no_wayland_display_;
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

// The window's libraries (SDL and what it brings) come with the window
// module alone: the executable does not name them, so that runs without
// a window never load them. The dynamic loader lists what a start loads.
TEST_F(ViewerE2e, TheExecutableStartsWithoutTheWindowLibraries) {
  setenv("LD_TRACE_LOADED_OBJECTS", "1", 1);
  const auto r = run_vorn({"--version"});
  unsetenv("LD_TRACE_LOADED_OBJECTS");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("libc.so"), std::string::npos) << r.out;
  for (const char* lib : {"libSDL2", "libimgui", "libX11", "libwayland", "libpulse", "libasound"})
    EXPECT_EQ(r.out.find(lib), std::string::npos) << lib << "\n" << r.out;
}

// The module is looked for next to the executable: a copy of the
// executable alone runs every other mode, and its viewer says why it has
// no window.
TEST_F(ViewerE2e, WithoutTheWindowModuleTheViewerSaysSo) {
  const std::string exe = dir_ + "/vorn";
  std::filesystem::copy_file(VORN_EXE, exe);
  const std::string out = dir_ + "/out", err = dir_ + "/err";
  EXPECT_EQ(vorn_test::run_program(exe, {"--device", "png", "page.ps"}, dir_, "", out, err), 0)
      << vorn_test::read_file(err);
  bool drawn = false;
  for (const auto& entry : std::filesystem::directory_iterator(dir_))
    drawn = drawn || entry.path().extension() == ".png";
  EXPECT_TRUE(drawn);
  EXPECT_NE(vorn_test::run_program(exe, {"--device", "viewer", "page.ps"}, dir_, "", out, err), 0);
  const std::string said = vorn_test::read_file(err);
  const std::string expected = "Failed to start viewer: cannot load the window module " + dir_ + "/vorn_viewer_window.so";
  EXPECT_NE(said.find(expected), std::string::npos) << said;
  // The executable of the build finds its module: its failure is the
  // display's.
  const auto r = run_vorn({"--device", "viewer", "page.ps"}, "", dir_);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(r.err.find("window module"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Failed to start viewer: "), std::string::npos) << r.err;
}

}  // namespace
