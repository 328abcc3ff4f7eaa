// The real window, on a virtual display: the title, the first size, and
// the quit keys. Skipped only where xvfb-run itself cannot run.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <array>
#include <map>
#include <vector>

#include "common/text_pattern.h"
#include "pdf_reader/pdf_encryptor.h"
#include "pdf_reader/pdf_fixture.h"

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

// The command under xvfb-run. xvfb-run can lose the race for a display
// number to another one started at the same moment, and then runs the
// program without a display: that run says so, and is tried again.
Captured run_on_display(const std::string& session, const std::string& failed = "Failed to start viewer: ") {
  const std::string command = xvfb_run() + " " + session;
  Captured c = run_shell(command);
  for (int retry = 0; retry < 3 && c.out.find(failed) != std::string::npos; ++retry) c = run_shell(command);
  return c;
}

// `page_size` is the size the window takes once its page is there ("-"
// when no page comes).
Session run_session(const std::string& pattern, const std::string& key, const std::string& args,
                    const std::string& page_size = "-", const std::string& program = VORN_PROBE) {
  const Captured c = run_on_display(VORN_WINDOW_SESSION " '" + pattern + "' " + key + " " + page_size + " " +
                                    program + " " + args);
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
  // US Letter's aspect: 1192 x 0.77272725 by 1192 + 32 points, made smaller
  // alike until it fits the 1280 x 1024 display: 770.58 x 1024.
  EXPECT_EQ(s.width, 771) << s.log;
  EXPECT_EQ(s.height, 1024) << s.log;
  EXPECT_EQ(s.status, 0) << s.log;
}

TEST_F(ViewerWindow, WidePageSizeAndQuitsOnEscape) {
  const Session s = run_session("^vorn .* wide\\.eps$", "Escape", "--file wide.eps --page-size 400 100");
  ASSERT_TRUE(s.title) << s.log;
  EXPECT_EQ(*s.title, "vorn \xE2\x80\x94 wide.eps");
  // 2176 x 576 points asked for, fitted to the display's 1280 points.
  EXPECT_EQ(s.width, 1280) << s.log;
  EXPECT_EQ(s.height, 339) << s.log;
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

// ---- what the window shows ----

// A screenshot in the X window dump format (xwd): a big-endian header of
// 32-bit fields, the window name, the colour map, then the pixel rows.
struct Screenshot {
  std::vector<std::uint8_t> bytes;
  std::uint32_t field(std::size_t i) const {
    const std::uint8_t* p = &bytes[i * 4];
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
  }
  // (r, g, b) at a screen pixel; none when the file is not as expected.
  std::optional<std::array<int, 3>> rgb(int x, int y) const {
    if (bytes.size() < 100) return std::nullopt;
    const std::uint32_t header = field(0), width = field(4), height = field(5), byte_order = field(7);
    const std::uint32_t bpp = field(11), line = field(12), colours = field(19);
    // Pixels of 24 bits come packed in three bytes, of 32 in four.
    if ((bpp != 24 && bpp != 32) || x < 0 || y < 0 || std::uint32_t(x) >= width || std::uint32_t(y) >= height)
      return std::nullopt;
    const std::size_t n = bpp / 8;
    const std::size_t at = std::size_t{header} + std::size_t{colours} * 12 + std::size_t(y) * line + std::size_t(x) * n;
    if (at + n > bytes.size()) return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = v << 8 | bytes[at + (byte_order == 0 ? n - 1 - i : i)];
    const auto channel = [v](std::uint32_t mask) {
      if (mask == 0) return 0;
      const int shift = __builtin_ctz(mask);
      return static_cast<int>((v & mask) >> shift);
    };
    return std::array<int, 3>{channel(field(14)), channel(field(15)), channel(field(16))};
  }
};

struct RenderSession {
  std::string log;
  std::string labels;  // the traced labels, one a line
  int status = -1;
  struct Shot {
    int x = 0, y = 0, width = 0, height = 0;
    Screenshot image;
  };
  std::map<std::string, Shot> shots;
  std::map<std::string, std::string> titles;
  // The colour at the centre of the central panel, above the 32-point bar.
  std::optional<std::array<int, 3>> panel_centre(const std::string& shot) const {
    const auto it = shots.find(shot);
    if (it == shots.end()) return std::nullopt;
    const Shot& s = it->second;
    return s.image.rgb(s.x + s.width / 2, s.y + (s.height - 32) / 2);
  }
};

RenderSession run_render_session(const std::string& dir, const std::string& pattern, const std::string& steps,
                                 const std::string& command) {
  // The program's own messages go to a file: the session reports a lost
  // display as a window that never came.
  const Captured c = run_on_display(VORN_RENDER_SESSION " '" + dir + "' '" + pattern + "' '" + steps + "' " + command,
                                    "error no window");
  RenderSession s;
  s.log = c.out;
  std::istringstream in(c.out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("status ")) {
      std::istringstream(line.substr(7)) >> s.status;
    } else if (line.starts_with("title ")) {
      const std::string rest = line.substr(6);
      const std::size_t space = rest.find(' ');
      if (space != std::string::npos) s.titles[rest.substr(0, space)] = rest.substr(space + 1);
    } else if (line.starts_with("geometry ")) {
      std::istringstream g(line.substr(9));
      std::string name;
      RenderSession::Shot shot;
      g >> name >> shot.x >> shot.y >> shot.width >> shot.height;
      std::ifstream f(dir + "/" + name + ".xwd", std::ios::binary);
      shot.image.bytes.assign(std::istreambuf_iterator<char>(f), {});
      s.shots[name] = std::move(shot);
    }
  }
  std::ifstream err(dir + "/stderr");
  for (std::string l; std::getline(err, l);)
    if (l.starts_with("viewer label: ")) s.labels += l.substr(14) + "\n";
  s.log += "\n--- labels ---\n" + s.labels;
  return s;
}

std::string fresh_folder() {
  char tmpl[] = "/tmp/vorn_viewer_render_XXXXXX";
  const char* dir = mkdtemp(tmpl);
  return dir ? dir : "";
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

bool is_red(const std::optional<std::array<int, 3>>& c) {
  return c && (*c)[0] > 230 && (*c)[1] < 30 && (*c)[2] < 30;
}

// "Page 1 of 1 | {} DPI | Zoom: {}%" with whole numbers.
const vorn_test::TextPattern kOnePageStatus("(^|\n)Page 1 of 1 \\| [0-9]+ DPI \\| Zoom: [0-9]+%\n");

TEST_F(ViewerWindow, ShowsThePageWithItsStatus) {
  const std::string dir = fresh_folder();
  ASSERT_FALSE(dir.empty());
  write_file(dir + "/red.ps", "%!PS\n<< /PageSize [612 792] >> setpagedevice\n"
                              "1 0 0 setrgbcolor 0 0 612 792 rectfill showpage\n");
  const RenderSession s = run_render_session(dir, "^vorn .* red\\.ps$",
                                             "wait Page 1 of 1 .*\nshot page\nkey q",
                                             VORN_EXE " --device viewer " + dir + "/red.ps");
  EXPECT_TRUE(kOnePageStatus.found_in(s.labels)) << s.log;
  // The help beside it, as much of it as the window's width has room for.
  EXPECT_TRUE(vorn_test::TextPattern("\nSpace(/Right)?: next \\| Left: prev \\| .*Q: quit\n").found_in(s.labels))
      << s.log;
  const auto centre = s.panel_centre("page");
  ASSERT_TRUE(centre) << s.log;
  EXPECT_TRUE(is_red(centre)) << (*centre)[0] << " " << (*centre)[1] << " " << (*centre)[2] << "\n" << s.log;
  EXPECT_EQ(s.status, 0) << s.log;
  std::filesystem::remove_all(dir);
}

// A red Letter page encrypted with the user password "secret".
std::string locked_pdf() {
  vorn_test::EncryptMode mode;
  mode.v = 2;
  mode.r = 3;
  mode.length_bits = 128;
  const vorn_test::PdfEncryptor enc(mode, "secret", "0123456789abcdef");
  vorn_test::PdfFixture f;
  f.header("1.7");
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  f.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
  f.stream(4, "", enc.stream(4, "1 0 0 rg 0 0 612 792 re f"));
  f.object(5, enc.dict());
  f.startxref(f.classic_xref({{0, 6}}, "/Size 6 /Root 1 0 R /Encrypt 5 0 R " + enc.id_entry()));
  return f.bytes;
}

// An encrypted PDF: the dialog asks, the typed password and Enter open it.
TEST_F(ViewerWindow, AsksForThePasswordOfAnEncryptedPdf) {
  const std::string dir = fresh_folder();
  ASSERT_FALSE(dir.empty());
  write_file(dir + "/locked.pdf", locked_pdf());
  const RenderSession s =
      run_render_session(dir, "^vorn .* locked\\.pdf$",
                         // (Apostrophes would end the shell's quoting: dots stand for them.)
                         "wait .locked\\.pdf. is password-protected\\.\n"
                         "type secret\nkey Return\nwait Page 1 of 1 .*\nshot page\nkey q",
                         VORN_EXE " --device viewer " + dir + "/locked.pdf");
  EXPECT_EQ(s.labels.find("Incorrect password"), std::string::npos) << s.log;
  EXPECT_TRUE(kOnePageStatus.found_in(s.labels)) << s.log;
  EXPECT_TRUE(is_red(s.panel_centre("page"))) << s.log;
  EXPECT_EQ(s.status, 0) << s.log;
  std::filesystem::remove_all(dir);
}

// The dialog cancelled, at once or after a wrong password: the document is
// not shown, which fails the run as the command line fails without the
// password, with its message.
TEST_F(ViewerWindow, CancellingThePasswordDialogFailsTheRun) {
  const struct {
    const char* steps;
    const char* message;
  } cases[] = {
      {"wait .locked\\.pdf. is password-protected\\.\nkey Escape\nkey q", "' is password-protected (use --password)\n"},
      {"wait .locked\\.pdf. is password-protected\\.\ntype wrong\nkey Return\nwait Incorrect password.*\n"
       "key Escape\nkey q",
       "': incorrect password\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps);
    const std::string dir = fresh_folder();
    ASSERT_FALSE(dir.empty());
    write_file(dir + "/locked.pdf", locked_pdf());
    const RenderSession s = run_render_session(dir, "^vorn .* locked\\.pdf$", c.steps,
                                               VORN_EXE " --device viewer " + dir + "/locked.pdf");
    std::ifstream err(dir + "/stderr");
    const std::string errors{std::istreambuf_iterator<char>(err), {}};
    EXPECT_NE(errors.find("Error: '" + dir + "/locked.pdf" + c.message), std::string::npos) << errors << s.log;
    EXPECT_EQ(s.labels.find("Page 1 of 1"), std::string::npos) << s.log;
    EXPECT_EQ(s.status, 1) << s.log;
    std::filesystem::remove_all(dir);
  }
}

// A Letter page of one colour, for each of the pages.
std::string coloured_pdf(const std::vector<std::string>& colours) {
  vorn_test::PdfFixture f;
  f.header("1.7");
  std::string kids;
  for (std::size_t i = 0; i < colours.size(); ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(colours.size()) + " >>");
  for (std::size_t i = 0; i < colours.size(); ++i) {
    const auto page = static_cast<std::uint32_t>(3 + 2 * i);
    f.object(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(page + 1) +
                       " 0 R >>");
    f.stream(page + 1, "", colours[i] + " rg 0 0 612 792 re f");
  }
  const auto count = static_cast<std::uint32_t>(3 + 2 * colours.size());
  f.startxref(f.classic_xref({{0, count}}, "/Size " + std::to_string(count) + " /Root 1 0 R"));
  return f.bytes;
}

bool is_colour(const std::optional<std::array<int, 3>>& c, std::array<int, 3> want) {
  if (!c) return false;
  for (int i = 0; i < 3; ++i)
    if (std::abs((*c)[i] - want[i]) > 30) return false;
  return true;
}

// The zoom of the last traced status line that begins with `page` (the
// window has its size by then), or -1.
int traced_zoom(const std::string& labels, const std::string& page) {
  const std::size_t at = labels.rfind("\n" + page + " | ");
  if (at == std::string::npos) return -1;
  const std::size_t zoom = labels.find("Zoom: ", at);
  return zoom == std::string::npos ? -1 : std::atoi(labels.c_str() + zoom + 6);
}

// Several files: the window opens on the first, pages from the last page
// of one into the next and back, and names the file shown.
TEST_F(ViewerWindow, PagesThroughSeveralFilesNamingTheOneShown) {
  const std::string dir = fresh_folder();
  ASSERT_FALSE(dir.empty());
  write_file(dir + "/two.pdf", coloured_pdf({"1 0 0", "0 0 1"}));
  write_file(dir + "/hello.ps", "%!PS\n<< /PageSize [612 792] >> setpagedevice\n"
                                "0 1 0 setrgbcolor 0 0 612 792 rectfill showpage\n");
  const RenderSession s = run_render_session(dir, "^vorn .* two\\.pdf$",
                                             "wait Page 1 of 2 .*\ntitle first\nshot first\n"
                                             "key Next\nnext Page 2 of 2 .*\nshot second\n"
                                             "key space\nnext Page 1 of 1 .*\ntitle third\nshot third\n"
                                             "key Prior\nnext Page 2 of 2 .*\ntitle back\nshot back\nkey q",
                                             VORN_EXE " --device viewer " + dir + "/two.pdf " + dir + "/hello.ps");
  EXPECT_EQ(s.titles.count("first") ? s.titles.at("first") : "", "vorn \xE2\x80\x94 two.pdf") << s.log;
  EXPECT_EQ(s.titles.count("third") ? s.titles.at("third") : "", "vorn \xE2\x80\x94 hello.ps") << s.log;
  EXPECT_EQ(s.titles.count("back") ? s.titles.at("back") : "", "vorn \xE2\x80\x94 two.pdf") << s.log;
  EXPECT_TRUE(is_colour(s.panel_centre("first"), {255, 0, 0})) << s.log;
  EXPECT_TRUE(is_colour(s.panel_centre("second"), {0, 0, 255})) << s.log;
  EXPECT_TRUE(is_colour(s.panel_centre("third"), {0, 255, 0})) << s.log;
  EXPECT_TRUE(is_colour(s.panel_centre("back"), {0, 0, 255})) << s.log;
  // The same page size at the same size on the screen: the same zoom,
  // from the PDF's 150 dpi as from PostScript's 300.
  const int pdf_zoom = traced_zoom(s.labels, "Page 1 of 2"), ps_zoom = traced_zoom(s.labels, "Page 1 of 1");
  EXPECT_GT(pdf_zoom, 0) << s.log;
  EXPECT_EQ(pdf_zoom, ps_zoom) << s.log;
  EXPECT_EQ(s.status, 0) << s.log;
  std::filesystem::remove_all(dir);
}

TEST_F(ViewerWindow, OpensOnTheFirstOfTwoPdfFiles) {
  const std::string dir = fresh_folder();
  ASSERT_FALSE(dir.empty());
  write_file(dir + "/a.pdf", coloured_pdf({"1 0 0"}));
  write_file(dir + "/b.pdf", coloured_pdf({"0 0 1"}));
  const RenderSession s =
      run_render_session(dir, "^vorn .* a\\.pdf$", "wait Page 1 of 1 .*\ntitle first\nshot first\nkey q",
                         VORN_EXE " --device viewer " + dir + "/a.pdf " + dir + "/b.pdf");
  EXPECT_EQ(s.titles.count("first") ? s.titles.at("first") : "", "vorn \xE2\x80\x94 a.pdf") << s.log;
  EXPECT_TRUE(is_colour(s.panel_centre("first"), {255, 0, 0})) << s.log;
  EXPECT_EQ(s.status, 0) << s.log;
  std::filesystem::remove_all(dir);
}

// A narrow page makes a narrow window: the status row shortens its texts
// to fit rather than run past the edge.
TEST_F(ViewerWindow, TheStatusRowFitsANarrowWindow) {
  const std::string dir = fresh_folder();
  ASSERT_FALSE(dir.empty());
  write_file(dir + "/narrow.ps", "%!PS\n<< /PageSize [100 792] >> setpagedevice\n"
                                 "1 0 0 setrgbcolor 0 0 100 792 rectfill showpage\n");
  const RenderSession s = run_render_session(dir, "^vorn .* narrow\\.ps$", "wait Page 1 of 1 .*\nshot page\nkey q",
                                             VORN_EXE " --device viewer " + dir + "/narrow.ps");
  ASSERT_TRUE(s.shots.count("page")) << s.log;
  EXPECT_LE(s.shots.at("page").width, 500) << s.log;
  EXPECT_TRUE(kOnePageStatus.found_in(s.labels)) << s.log;
  // The whole help is wider than such a window.
  EXPECT_EQ(s.labels.find("Space/Right: next | Left: prev | +/-: zoom | 0: fit | 1-7: DPI | Q: quit\n"),
            std::string::npos)
      << s.log;
  EXPECT_EQ(s.status, 0) << s.log;
  std::filesystem::remove_all(dir);
}

}  // namespace
