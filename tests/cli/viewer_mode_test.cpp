// Viewer mode's interpreter side, driven by a fake window: the message
// sequences the window sees for command-line inputs, password prompts and
// dropped files, and the orderly end when there is nothing to show or a
// thread cannot start.

#include "cli/viewer_mode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "pdf_reader/pdf_encryptor.h"
#include "pdf_reader/pdf_fixture.h"

namespace {

using vorn_cli::ViewerModeResult;
using vorn_cli::ViewerModeSettings;
using vorn_viewer::ViewerMsg;
using vorn_viewer::WindowEnds;

// Long enough for a sanitizer build; a window that sees nothing for this
// long records "timeout" and gives up.
constexpr auto kQuiet = std::chrono::seconds(60);

std::string describe(const ViewerMsg& m) {
  if (const auto* p = std::get_if<vorn_viewer::PageMsg>(&m)) {
    char line[96];
    std::snprintf(line, sizeof line, "page %u %ux%u @%g", p->page_number, p->width, p->height, p->dpi);
    return line;
  }
  if (const auto* j = std::get_if<vorn_viewer::JobStartedMsg>(&m))
    return (j->replaces ? "replaced " : "started ") + std::filesystem::path(j->file_name).filename().string();
  if (std::holds_alternative<vorn_viewer::JobFinishedMsg>(m)) return "finished";
  const auto& r = std::get<vorn_viewer::PasswordRequestMsg>(m);
  return "password " + std::filesystem::path(r.file_name).filename().string() + (r.retry ? " retry" : " first");
}

// What the fake window does on a message: acts on its channel ends and
// answers whether it goes on acting. Once it stops, it drops its ends (as
// a closing window does) and records the rest until the interpreter side
// has ended.
using Script = std::function<bool(const ViewerMsg&, WindowEnds&)>;

struct FakeWindow {
  std::vector<std::string> log;
  bool opened = false;

  vorn_cli::WindowRunner runner(Script script) {
    return [this, script = std::move(script)](vorn_viewer::ViewerStart start) {
      opened = true;
      bool acting = true;
      for (;;) {
        auto m = start.messages.recv_timeout(kQuiet);
        if (!m) {
          if (m.error() == vorn_common::ChannelError::Timeout) log.push_back("timeout");
          break;
        }
        log.push_back(describe(*m));
        if (acting && !script(*m, start.ends)) {
          acting = false;
          start.ends = {};
        }
      }
      return 0;
    };
  }
};

bool watch_only(const ViewerMsg&, WindowEnds&) { return false; }

class ViewerModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("vorn_viewer_mode_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string file(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  ViewerModeSettings settings(std::vector<std::string> inputs) {
    ViewerModeSettings s;
    s.inputs = std::move(inputs);
    s.icc.no_icc = true;
    s.join_threads = true;
    s.end_process = [](int code) { ADD_FAILURE() << "the run asked to end the process with " << code; };
    return s;
  }

  ViewerModeResult run(std::vector<std::string> inputs, FakeWindow& window, Script script) {
    const ViewerModeResult r = vorn_cli::run_viewer_mode(settings(std::move(inputs)), window.runner(std::move(script)));
    EXPECT_FALSE(r.threads_running);
    return r;
  }

  std::filesystem::path dir_;
};

std::string ps_pages(int n) {
  std::string s = "%!PS\n";
  for (int i = 0; i < n; ++i) s += "newpath 0 0 moveto 100 100 lineto stroke showpage\n";
  return s;
}

// US Letter pages, each with a filled square.
std::string letter_pdf(int pages) {
  vorn_test::PdfFixture f;
  f.header("1.7");
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  for (int i = 0; i < pages; ++i) {
    const auto page = static_cast<std::uint32_t>(3 + 2 * i);
    f.object(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(page + 1) +
                       " 0 R >>");
    f.stream(page + 1, "", "0 0 1 rg 10 10 100 100 re f");
  }
  const auto count = static_cast<std::uint32_t>(3 + 2 * pages);
  f.startxref(f.classic_xref({{0, count}}, "/Size " + std::to_string(count) + " /Root 1 0 R"));
  return f.bytes;
}

std::string encrypted_pdf(std::string_view password) {
  vorn_test::EncryptMode mode;
  mode.v = 2;
  mode.r = 3;
  mode.length_bits = 128;
  const vorn_test::PdfEncryptor enc(mode, password, "0123456789abcdef");
  vorn_test::PdfFixture f;
  f.header("1.7");
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  f.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  f.object(4, enc.dict());
  f.startxref(f.classic_xref({{0, 5}}, "/Size 5 /Root 1 0 R /Encrypt 4 0 R " + enc.id_entry()));
  return f.bytes;
}

const std::string kPsPage = "page 1 2550x3300 @300";  // the viewer device's Letter page at 300 dpi
const std::string kPdfPage = "page 1 1275x1650 @150";  // a Letter page without --dpi

TEST_F(ViewerModeTest, InputsComeInTheirOrderEachStartedWithItsName) {
  const std::string b = file("b.ps", ps_pages(2));
  const std::string a = file("a.pdf", letter_pdf(2));
  const std::string c = file("c.pdf", letter_pdf(1));
  struct Case {
    std::vector<std::string> inputs;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {{b, a}, {"started b.ps", kPsPage, "page 2 2550x3300 @300", "finished", "started a.pdf", kPdfPage,
                "page 2 1275x1650 @150", "finished"}},
      {{a, b}, {"started a.pdf", kPdfPage, "page 2 1275x1650 @150", "finished", "started b.ps", kPsPage,
                "page 2 2550x3300 @300", "finished"}},
      // Each PDF follows the one before, numbered from 1.
      {{a, c}, {"started a.pdf", kPdfPage, "page 2 1275x1650 @150", "finished", "started c.pdf", kPdfPage,
                "finished"}},
  };
  for (const auto& c : cases) {
    FakeWindow w;
    const auto r = run(c.inputs, w, watch_only);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(w.log, c.want);
  }
}

TEST_F(ViewerModeTest, PasswordPromptsUntilRightOrCancelled) {
  const std::string path = file("locked.pdf", encrypted_pdf("pw"));
  // A prompt cancelled leaves the document unshown: the run fails.
  struct Case {
    std::vector<vorn_viewer::PasswordAnswer> answers;
    std::vector<std::string> want;
    int exit_code;
  };
  const Case cases[] = {
      {{"wrong", std::nullopt}, {"password locked.pdf first", "password locked.pdf retry", "finished"}, 1},
      {{"wrong", "pw"}, {"password locked.pdf first", "password locked.pdf retry", kPdfPage, "finished"}, 0},
      {{std::nullopt}, {"password locked.pdf first", "finished"}, 1},
  };
  for (const auto& c : cases) {
    std::deque<vorn_viewer::PasswordAnswer> answers(c.answers.begin(), c.answers.end());
    FakeWindow w;
    const ViewerModeResult r = run({path}, w, [&](const ViewerMsg& m, WindowEnds& ends) {
      if (!std::holds_alternative<vorn_viewer::PasswordRequestMsg>(m)) return true;
      EXPECT_TRUE(ends.passwords.send(answers.front()));
      answers.pop_front();
      return !answers.empty();
    });
    // The prompt goes to the window by a way of its own: the start of the
    // document's job may come before or after it, but before its pages.
    const auto started = std::find(w.log.begin(), w.log.end(), "started locked.pdf");
    ASSERT_NE(started, w.log.end());
    if (std::find(w.log.begin(), w.log.end(), kPdfPage) != w.log.end()) {
      EXPECT_LT(started, std::find(w.log.begin(), w.log.end(), kPdfPage));
    }
    w.log.erase(started);
    EXPECT_EQ(w.log, c.want);
    EXPECT_EQ(r.exit_code, c.exit_code);
  }
}

TEST_F(ViewerModeTest, ThreeDroppedFilesStopTheJobAndOnlyTheLastOpens) {
  // The first job shows a page and then runs until it is cancelled.
  const std::string busy = file("busy.ps", "%!PS\nshowpage { } loop\n");
  const std::string one = file("one.ps", ps_pages(1));
  const std::string two = file("two.pdf", letter_pdf(2));
  const std::string last = file("LAST.PDF", letter_pdf(1));
  FakeWindow w;
  run({busy}, w, [&](const ViewerMsg&, WindowEnds& ends) {
    for (const auto& p : {one, two, last}) EXPECT_TRUE(ends.dropped_paths.send(p));
    ends.cancel->store(true);
    return false;
  });
  const std::vector<std::string> want = {"started busy.ps", kPsPage, "finished", "replaced LAST.PDF", kPdfPage,
                                         "finished"};
  EXPECT_EQ(w.log, want);
}

TEST_F(ViewerModeTest, DroppedFileTypeFollowsItsContent) {
  const std::string first = file("first.ps", ps_pages(1));
  struct Case {
    std::string name;
    std::string bytes;
    std::string page;
  };
  const Case cases[] = {
      {"page.eps.txt", ps_pages(1), kPsPage},
      {"x.pdf", ps_pages(1), kPsPage},
      {"document", letter_pdf(1), kPdfPage},
      {"report.PDF.1", letter_pdf(1), kPdfPage},
  };
  for (const auto& c : cases) {
    const std::string dropped = file(c.name, c.bytes);
    FakeWindow w;
    run({first}, w, [&](const ViewerMsg&, WindowEnds& ends) {
      EXPECT_TRUE(ends.dropped_paths.send(dropped));
      return false;
    });
    const std::vector<std::string> want = {"started first.ps", kPsPage, "finished", "replaced " + c.name, c.page,
                                           "finished"};
    EXPECT_EQ(w.log, want);
  }
}

TEST_F(ViewerModeTest, InputsOfTheCommandLineAreTakenByTheirContent) {
  const std::string pdf = file("document", letter_pdf(1));
  const std::string ps = file("x.pdf", ps_pages(1));
  FakeWindow w;
  const auto r = run({pdf, ps}, w, watch_only);
  EXPECT_EQ(r.exit_code, 0);
  const std::vector<std::string> want = {"started document", kPdfPage, "finished", "started x.pdf", kPsPage,
                                         "finished"};
  EXPECT_EQ(w.log, want);
}

TEST_F(ViewerModeTest, AcknowledgementStartsTheNextInput) {
  const std::string a = file("a.ps", ps_pages(1));
  const std::string b = file("b.ps", ps_pages(1));
  const std::string c = file("c.pdf", letter_pdf(1));
  const std::string d = file("d.pdf", letter_pdf(1));
  struct Case {
    std::vector<std::string> inputs;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {{a, b}, {"started a.ps", kPsPage, "finished", "started b.ps", kPsPage, "finished"}},
      {{c, d}, {"started c.pdf", kPdfPage, "finished", "started d.pdf", kPdfPage, "finished"}},
      {{a, c}, {"started a.ps", kPsPage, "finished", "started c.pdf", kPdfPage, "finished"}},
      {{c, a}, {"started c.pdf", kPdfPage, "finished", "started a.ps", kPsPage, "finished"}},
  };
  for (const auto& k : cases) {
    FakeWindow w;
    int taken = 0;
    run(k.inputs, w, [&](const ViewerMsg& m, WindowEnds& ends) {
      if (!std::holds_alternative<vorn_viewer::JobFinishedMsg>(m)) return true;
      // As the window does each frame while the user pages past the end:
      // the next input waits for it.
      for (int frame = 0; frame < 2000; ++frame) {
        const auto sent = ends.acknowledgements.try_send({});
        if (sent) {
          ++taken;
          return true;
        }
        // After the run's last input nothing waits any more.
        if (sent.error() == vorn_common::ChannelError::Disconnected) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      ADD_FAILURE() << "the worker never took the acknowledgement";
      return false;
    });
    EXPECT_EQ(w.log, k.want);
    EXPECT_EQ(taken, 1);
  }
}

TEST_F(ViewerModeTest, DropWhileWaitingForAcknowledgementStopsTheRemainingJobs) {
  // The window never acknowledges: the drop alone must move the run on.
  const std::string a = file("a.ps", ps_pages(1));
  const std::string b = file("b.ps", ps_pages(1));
  const std::string c = file("c.ps", ps_pages(1));
  const std::string dropped = file("dropped.pdf", letter_pdf(1));
  FakeWindow w;
  bool dropped_sent = false;
  run({a, b, c}, w, [&](const ViewerMsg& m, WindowEnds& ends) {
    if (!dropped_sent && std::holds_alternative<vorn_viewer::JobFinishedMsg>(m)) {
      EXPECT_TRUE(ends.dropped_paths.send(dropped));
      ends.cancel->store(true);
      dropped_sent = true;
    }
    // Keep every end until the dropped file shows.
    return describe(m) != kPdfPage;
  });
  // b and c start while the flag is set and stop at once.
  const std::vector<std::string> want = {"started a.ps", kPsPage,    "finished",
                                         "started b.ps", "finished", "started c.ps",
                                         "finished",     "replaced dropped.pdf", kPdfPage,
                                         "finished"};
  EXPECT_EQ(w.log, want);
}

TEST_F(ViewerModeTest, NothingToShowOpensNoWindow) {
  const std::string empty = file("empty.ps", "%!PS\n1 2 add pop\n");
  const std::string page = file("page.ps", ps_pages(1));
  const std::string broken = file("broken.pdf", "%PDF-1.7\nnot really\n");
  struct Case {
    std::vector<std::string> inputs;
    bool opens;
    int exit_code;
  };
  const Case cases[] = {
      {{empty}, false, 0},
      {{empty, empty}, false, 0},
      // A document that cannot be opened fails the run.
      {{broken}, false, 1},
      // A first job without pages is acknowledged in the window's place,
      // so the later job's pages still show.
      {{empty, page}, true, 0},
  };
  for (const auto& c : cases) {
    FakeWindow w;
    const auto r = run(c.inputs, w, watch_only);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.inputs.front();
    EXPECT_EQ(w.opened, c.opens) << c.inputs.size() << " inputs, first " << c.inputs.front();
    if (c.opens) {
      // The start of the job whose page opens the window comes with it.
      EXPECT_EQ(w.log, (std::vector<std::string>{"started page.ps", kPsPage, "finished"}));
    }
  }
}

TEST_F(ViewerModeTest, AThreadThatCannotStartEndsTheRunWithAnError) {
  const std::string page = file("page.ps", ps_pages(1));
  // The forwarder, the worker, then the relay.
  for (int failing = 1; failing <= 3; ++failing) {
    int calls = 0;
    auto s = settings({page});
    s.spawn = [&](vorn_cli::ThreadBody body) {
      if (++calls == failing) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      return std::thread(std::move(body));
    };
    FakeWindow w;
    ::testing::internal::CaptureStderr();
    const auto r = vorn_cli::run_viewer_mode(std::move(s), w.runner(watch_only));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.exit_code, 1) << "thread " << failing;
    EXPECT_FALSE(r.threads_running) << "thread " << failing;
    EXPECT_FALSE(w.opened) << "thread " << failing;
    EXPECT_NE(err.find("Error: failed to spawn thread\n"), std::string::npos) << err;
  }
}

TEST_F(ViewerModeTest, InitialPageSizeComesFromTheFirstEpsBox) {
  const std::string eps = file("chart.EPSF", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 10 20 210 120\n");
  const std::string flat = file("flat.eps", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 10 20 10 120\n");
  const std::string ps = file("plain.ps", "%!PS\n%%BoundingBox: 0 0 100 100\n");
  using Size = std::optional<std::pair<double, double>>;
  EXPECT_EQ(vorn_cli::viewer_mode::initial_page_size({eps, ps}), Size(std::pair{200.0, 100.0}));
  EXPECT_EQ(vorn_cli::viewer_mode::initial_page_size({flat}), Size());
  EXPECT_EQ(vorn_cli::viewer_mode::initial_page_size({ps, eps}), Size());
  EXPECT_EQ(vorn_cli::viewer_mode::initial_page_size({(dir_ / "missing.eps").string()}), Size());
  EXPECT_EQ(vorn_cli::viewer_mode::initial_page_size({}), Size());
}

}  // namespace
