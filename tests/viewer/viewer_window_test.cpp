// The real window, on a virtual display: the title, the first size, and
// the quit keys. Skipped only where xvfb-run itself cannot run.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

namespace {

struct Captured {
  int status = -1;
  std::string out;
};

Captured run_shell(const std::string& command) {
  Captured c;
  std::FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return c;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) c.out.append(buf, n);
  const int st = pclose(p);
  c.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return c;
}

// The display libraries (D-Bus, the GL driver, unloaded before the end)
// keep allocations to the end of the process, which the leak checker of a
// sanitizer build would count against the viewer; the viewer's own logic
// runs under the checker in the logic tests.
// Other programs on the machine may start virtual displays at the same
// time: the search for a free display number starts at one of this
// process's own.
std::string xvfb_run() {
  return "ASAN_OPTIONS=detect_leaks=0 xvfb-run -a -n " + std::to_string(200 + getpid() % 700) +
         " -s '-screen 0 1280x1024x24'";
}

// Whether a virtual display can be started here at all.
std::string xvfb_unavailable() {
  const Captured c = run_shell(xvfb_run() + " true");
  if (c.status == 0) return {};
  return c.out.empty() ? "xvfb-run failed" : c.out;
}

struct Session {
  std::optional<std::string> title;
  int width = 0, height = 0;
  int status = -1;
  std::string log;
};

// A fresh folder holding file.ps, a program that shows one US Letter page.
std::string page_folder() {
  char tmpl[] = "/tmp/vorn_viewer_window_XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (!dir) return {};
  const std::string path = std::string(dir) + "/file.ps";
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fputs("%!PS\n<< /PageSize [612 792] >> setpagedevice\n"
               "newpath 72 72 moveto 540 720 lineto stroke showpage\n", f);
    std::fclose(f);
  }
  return dir;
}

// `page_size` is the size the window takes once its page is there ("-"
// when no page comes).
Session run_session(const std::string& pattern, const std::string& key, const std::string& args,
                    const std::string& page_size = "-", const std::string& program = VORN_PROBE) {
  const std::string command = xvfb_run() + " " VORN_WINDOW_SESSION " '" + pattern + "' " + key + " " + page_size +
                              " " + program + " " + args;
  Captured c = run_shell(command);
  // xvfb-run can lose the race for a display number to another one started
  // at the same moment, and then runs the program without a display: that
  // run says so, and is tried again.
  for (int retry = 0; retry < 3 && c.out.find("Failed to start viewer: ") != std::string::npos; ++retry)
    c = run_shell(command);
  Session s;
  s.log = c.out;
  std::istringstream in(c.out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("title ")) {
      s.title = line.substr(6);
    } else if (line.starts_with("window ")) {
      std::istringstream(line.substr(7)) >> s.width >> s.height;
    } else if (line.starts_with("status ")) {
      std::istringstream(line.substr(7)) >> s.status;
    }
  }
  return s;
}

class ViewerWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = xvfb_unavailable(); !why.empty())
      GTEST_SKIP() << "no virtual display: xvfb-run cannot run here (" << why << ")";
  }
};

TEST_F(ViewerWindow, OpensTitledAtTheFirstSizeAndQuitsOnQ) {
  const Session s = run_session("^vorn .* file\\.ps$", "q", "--file /some/dir/file.ps");
  ASSERT_TRUE(s.title) << s.log;
  EXPECT_EQ(*s.title, "vorn \xE2\x80\x94 file.ps");
  // US Letter's aspect: 1192 x 0.77272725 by 1192 + 32 points.
  EXPECT_EQ(s.width, 921) << s.log;
  EXPECT_EQ(s.height, 1224) << s.log;
  EXPECT_EQ(s.status, 0) << s.log;
}

TEST_F(ViewerWindow, WidePageSizeAndQuitsOnEscape) {
  const Session s = run_session("^vorn .* wide\\.eps$", "Escape", "--file wide.eps --page-size 400 100");
  ASSERT_TRUE(s.title) << s.log;
  EXPECT_EQ(*s.title, "vorn \xE2\x80\x94 wide.eps");
  EXPECT_EQ(s.width, 2176) << s.log;
  EXPECT_EQ(s.height, 576) << s.log;
  EXPECT_EQ(s.status, 0) << s.log;
}

TEST_F(ViewerWindow, WithoutFileTheTitleIsTheProgramName) {
  const Session s = run_session("^vorn$", "q", "");
  ASSERT_TRUE(s.title) << s.log;
  EXPECT_EQ(*s.title, "vorn");
  EXPECT_EQ(s.status, 0) << s.log;
}

// A 612 x 792 point page on the 1280 x 1024 display: M = 1088 x 870.4,
// room 1088 x 838.4 below the 32-point bar, so the page is 647.87 points
// wide and the window 648 x 870, centred at (316, 77).
TEST_F(ViewerWindow, SizesItselfToTheFirstPage) {
  const Session s = run_session("^vorn .* letter\\.ps$", "q", "--file letter.ps --page 1275 1650 150", "648x870");
  ASSERT_TRUE(s.title) << s.log;
  EXPECT_EQ(s.width, 648) << s.log;
  EXPECT_EQ(s.height, 870) << s.log;
  EXPECT_EQ(s.status, 0) << s.log;
}

// The whole program: the page comes from the interpreter side.
TEST_F(ViewerWindow, TheProgramShowsAPostScriptPage) {
  const std::string dir = page_folder();
  ASSERT_FALSE(dir.empty());
  for (const char* key : {"q", "Escape"}) {
    SCOPED_TRACE(key);
    const Session s = run_session("^vorn .* file\\.ps$", key, dir + "/file.ps", "648x870", VORN_EXE);
    ASSERT_TRUE(s.title) << s.log;
    EXPECT_EQ(*s.title, "vorn \xE2\x80\x94 file.ps");
    EXPECT_EQ(s.width, 648) << s.log;
    EXPECT_EQ(s.height, 870) << s.log;
    EXPECT_EQ(s.status, 0) << s.log;
  }
  std::filesystem::remove_all(dir);
}

// The modes without a window never need a display.
TEST(ViewerWithoutDisplay, OtherModesStillRun) {
  const std::string dir = page_folder();
  ASSERT_FALSE(dir.empty());
  for (const char* device : {"png", "pdf", "null"}) {
    SCOPED_TRACE(device);
    const Captured c = run_shell("cd '" + dir + "' && env -u DISPLAY -u WAYLAND_DISPLAY " VORN_EXE " --device " +
                                 device + " --dpi 10 file.ps");
    EXPECT_EQ(c.status, 0) << c.out;
  }
  EXPECT_EQ(run_shell("test -s '" + dir + "/file.pdf'").status, 0);
  std::filesystem::remove_all(dir);
}

// No display at all: the viewer says why and fails; needs no xvfb.
TEST(ViewerWithoutDisplay, FailsWithTheReason) {
  const std::string dir = page_folder();
  ASSERT_FALSE(dir.empty());
  const auto fails_with_reason = [&](const std::string& program) {
    SCOPED_TRACE(program);
    const Captured c = run_shell("cd '" + dir + "' && env -u DISPLAY -u WAYLAND_DISPLAY " + program);
    EXPECT_NE(c.status, 0) << c.out;
    // Other lines (the windowing libraries' own) may come before it.
    const bool said = c.out.starts_with("Failed to start viewer: ") ||
                      c.out.find("\nFailed to start viewer: ") != std::string::npos;
    EXPECT_TRUE(said) << c.out;
  };
  fails_with_reason(VORN_PROBE " --file file.ps");
  fails_with_reason(VORN_EXE " file.ps");
  std::filesystem::remove_all(dir);
}

}  // namespace
