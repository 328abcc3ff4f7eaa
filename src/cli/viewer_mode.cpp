#include "cli/viewer_mode.h"

#include <chrono>
#include <cstdio>
#include <span>
#include <string_view>
#include <system_error>
#include <variant>

#include "cli/job_loop.h"
#include "cli/pdf_pages.h"
#include "common/channel.h"
#include "core/eps.h"
#include "graphics/icc.h"
#include "graphics/page_tuple.h"
#include "pdf_reader/document.h"
#include "viewer/run_viewer.h"

namespace vorn_cli {

namespace {

using vorn_common::Receiver;
using vorn_common::Sender;
using vorn_viewer::Acknowledgement;
using vorn_viewer::PageTuple;
using vorn_viewer::ViewerMsg;

namespace viewer_threads {

void to_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// The threads of one run. Ending them in order means dropping every end
// they wait on and asking a running job to stop; whatever still runs
// afterwards (a read of standard input cannot be interrupted) is left to
// end with the process.
class ViewerThreads {
 public:
  explicit ViewerThreads(ThreadSpawner spawn) : spawn_(std::move(spawn)) {}
  ViewerThreads(const ViewerThreads&) = delete;
  ViewerThreads& operator=(const ViewerThreads&) = delete;
  ~ViewerThreads() { detach_all(); }

  // False when the thread could not be started (the body is destroyed
  // unrun, which disconnects the channel ends it held).
  bool start(ThreadBody body) {
    try {
      threads_.push_back(spawn_ ? spawn_(std::move(body)) : std::thread(std::move(body)));
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

  void join_all() {
    for (auto& t : threads_)
      if (t.joinable()) t.join();
    threads_.clear();
  }

  // Answers whether a thread was left running.
  bool detach_all() {
    bool any = false;
    for (auto& t : threads_)
      if (t.joinable()) {
        t.detach();
        any = true;
      }
    threads_.clear();
    return any;
  }

 private:
  ThreadSpawner spawn_;
  std::vector<std::thread> threads_;
};

}  // namespace viewer_threads
}  // namespace

namespace viewer_mode {

std::optional<std::pair<double, double>> initial_page_size(const std::vector<std::string>& inputs) {
  if (inputs.empty() || !job_loop::is_eps_name(inputs.front())) return std::nullopt;
  std::string error;
  const auto bytes = job_loop::read_file(inputs.front(), error);
  if (!bytes) return std::nullopt;
  const auto box = vorn_core::eps::read_eps_bounding_box(vorn_core::eps::strip_dos_eps_header(*bytes));
  if (!box) return std::nullopt;
  const auto [llx, lly, urx, ury] = *box;
  const double w = urx - llx;
  const double h = ury - lly;
  if (!(w > 0.0) || !(h > 0.0)) return std::nullopt;
  return std::pair{w, h};
}

void run_forwarder(Receiver<PageTuple> pages, Sender<ViewerMsg> messages) {
  std::uint32_t page_number = 1;
  for (;;) {
    auto t = pages.recv();
    if (!t) return;
    if (t->is_boundary()) {
      if (t->dpi < 0.0) {
        (void)messages.send(vorn_viewer::JobFinishedMsg{});
      } else {
        (void)messages.send(vorn_viewer::JobStartedMsg{std::move(t->file_name), t->replaces});
        page_number = 1;
      }
      continue;
    }
    vorn_viewer::PageMsg page;
    page.list = std::move(t->list);
    page.dpi = t->dpi;
    page.icc_profile = std::move(t->icc_profile);
    page.width = t->width;
    page.height = t->height;
    page.page_number = page_number;
    page.output_intent = t->output_intent;
    (void)messages.send(std::move(page));  // a window that has gone is ignored
    ++page_number;
  }
}

void run_relay(Receiver<ViewerMsg> from, Sender<ViewerMsg> to) {
  for (;;) {
    auto m = from.recv();
    if (!m) return;
    if (!to.send(std::move(*m))) return;
  }
}

bool render_dropped_pdf(const PdfRun& run) {
  using vorn_pdf_reader::PdfDocument;
  using vorn_pdf_reader::PdfErrorKind;
  const double dpi = run.dpi.value_or(150.0);
  const auto cancelled = [&] { return run.cancel && run.cancel->load(std::memory_order_relaxed); };

  std::string read_error;
  // The bytes and the document live in this call on the interpreter
  // worker's thread and die with it: no other thread ever sees the
  // document. Pages leave as display lists that own their data.
  const auto bytes = job_loop::read_file(run.path, read_error);
  if (!bytes) {
    viewer_threads::to_stderr("Error: cannot read '" + run.path + "': " + read_error + "\n");
    return false;
  }
  const auto open = [&](const std::optional<std::string>& password) {
    if (!password) return PdfDocument::from_bytes_with_icc(*bytes, *run.icc);
    const auto* p = reinterpret_cast<const std::uint8_t*>(password->data());
    return PdfDocument::from_bytes_with_password(*bytes, *run.icc, std::span(p, password->size()));
  };
  auto doc = open(run.password);
  // Asked again after a wrong password, which the prompt then says. A
  // prompt cancelled (or a window closed over it) leaves the document
  // unshown, which fails as the command line fails without the password.
  const auto not_opened = [&](bool retry) {
    viewer_threads::to_stderr(retry ? "Error: '" + run.path + "': incorrect password\n"
                                    : "Error: '" + run.path + "' is password-protected (use --password)\n");
    return false;
  };
  while (!doc && (doc.error().kind() == PdfErrorKind::PasswordRequired ||
                  doc.error().kind() == PdfErrorKind::IncorrectPassword)) {
    const bool retry = doc.error().kind() == PdfErrorKind::IncorrectPassword;
    if (!run.messages || !run.messages->send(vorn_viewer::PasswordRequestMsg{run.path, retry}))
      return not_opened(retry);
    if (!run.passwords) return not_opened(retry);
    auto answer = run.passwords->recv();
    if (!answer || !*answer) return not_opened(retry);
    if (cancelled()) return true;
    doc = open(**answer);
  }
  if (!doc) {
    viewer_threads::to_stderr("Error: cannot parse '" + run.path + "': " + doc.error().message() + "\n");
    return false;
  }
  if (run.use_output_intent && doc->apply_output_intent_as_default_cmyk())
    viewer_threads::to_stderr("[ICC] Using PDF OutputIntent profile for " + run.path + "\n");
  const vorn_graphics::SharedBytes profile = doc->icc_cache().system_cmyk_bytes;
  const bool output_intent = doc->icc_cache().output_intent_active;
  viewer_threads::to_stderr("PDF: " + run.path + " (" + std::to_string(doc->page_count()) + " pages)\n");
  const auto start = std::chrono::steady_clock::now();

  bool all_pages = true;
  for (std::size_t i = 0; i < doc->page_count(); ++i) {
    if (cancelled()) return all_pages;
    auto list = doc->render_page(i, dpi);
    if (!list) {
      viewer_threads::to_stderr("  Page " + std::to_string(i + 1) + ": render error: " + list.error().message() + "\n");
      all_pages = false;
      continue;
    }
    const auto size = doc->page_size(i);
    const auto [w, h] = size ? *size : std::pair{612.0, 792.0};
    PageTuple page;
    page.list = std::move(*list);
    page.dpi = dpi;
    const auto geometry = pdf_pages::page_geometry(w, h, dpi, std::nullopt, std::nullopt);
    page.width = geometry.width;
    page.height = geometry.height;
    page.icc_profile = profile;
    page.output_intent = output_intent;
    if (run.pages) (void)run.pages->send(std::move(page));  // a forwarder that has gone is ignored
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  char line[64];
  std::snprintf(line, sizeof line, "PDF interpret time: %.3f seconds\n", elapsed.count());
  viewer_threads::to_stderr(line);
  return all_pages;
}

}  // namespace viewer_mode

ViewerModeResult run_viewer_mode(ViewerModeSettings settings, const WindowRunner& window) {
  using namespace viewer_mode;
  auto channels = vorn_viewer::create_channels();
  const vorn_viewer::CancelFlag cancel = channels.window.cancel;
  auto page_size = initial_page_size(settings.inputs);
  viewer_threads::ViewerThreads threads(settings.spawn);

  // Stops what has started, in order: every end the threads wait on goes,
  // a running job is asked to stop, and the threads are waited for when
  // none can be stuck outside the channels.
  const auto stop = [&](bool join) {
    cancel->store(true, std::memory_order_relaxed);
    channels.window = {};
    channels.startup = {};
    if (join) {
      threads.join_all();
      return false;
    }
    return threads.detach_all();
  };
  const auto spawn_failed = [&] {
    viewer_threads::to_stderr("Error: failed to spawn thread\n");
    // The executive reads standard input, which nothing interrupts.
    return ViewerModeResult{1, stop(!settings.inputs.empty())};
  };

  WorkerEnv env;
  env.dpi = settings.dpi;
  env.ends = std::move(channels.worker);
  env.messages = channels.forwarder.messages;  // the worker's own handle, for password requests
  env.inputs = settings.inputs;
  env.icc = settings.icc;
  env.allow_file_writes = settings.allow_file_writes;
  env.allow_file_reads = settings.allow_file_reads;
  env.password = settings.password;
  env.pages = settings.pages;
  env.end_process = settings.end_process;
  const auto failed = std::make_shared<std::atomic<bool>>(false);
  env.failed = failed;
  const auto with_failures = [&](int code) {
    return code == 0 && failed->load(std::memory_order_relaxed) ? 1 : code;
  };

  if (!threads.start([ends = std::move(channels.forwarder)]() mutable {
        run_forwarder(std::move(ends.pages), std::move(ends.messages));
      }))
    return spawn_failed();
  if (!threads.start([env = std::move(env)]() mutable { run_interpreter_worker(std::move(env)); }))
    return spawn_failed();

  // The first message decides whether there is anything to show. The
  // start of the job it belongs to goes with it (the window names the file
  // it shows); earlier jobs showed nothing.
  std::optional<ViewerMsg> first;
  std::optional<ViewerMsg> first_job;
  while (!first) {
    auto m = channels.startup.messages.recv();
    if (!m) break;  // the worker has ended without a page
    if (std::holds_alternative<vorn_viewer::JobStartedMsg>(*m)) {
      first_job = std::move(*m);
      continue;
    }
    if (std::holds_alternative<vorn_viewer::JobFinishedMsg>(*m)) {
      // A job that showed nothing has nothing to page through: acknowledge
      // it in the window's place, so that the next job of the run starts.
      // After the run's last job the worker has dropped its receiver.
      if (channels.window.acknowledgements.send(Acknowledgement{})) continue;
      break;
    }
    first = std::move(*m);
  }
  if (!first) {
    stop(true);
    return {with_failures(0), false};
  }

  auto viewer = vorn_common::unbounded_channel<ViewerMsg>();
  if (first_job) (void)viewer.sender.send(std::move(*first_job));
  (void)viewer.sender.send(std::move(*first));
  if (!threads.start([from = std::move(channels.startup.messages), to = std::move(viewer.sender)]() mutable {
        run_relay(std::move(from), std::move(to));
      }))
    return spawn_failed();

  vorn_viewer::ViewerStart start;
  start.messages = std::move(viewer.receiver);
  start.ends = std::move(channels.window);
  start.dpi = settings.dpi;
  if (!settings.inputs.empty()) start.first_path = settings.inputs.front();
  start.initial_page_size = page_size;
  start.cmyk_profile = settings.cmyk_profile;
  start.no_aa = settings.no_aa;
  // The screen channel's receiving end stays open, unread, while the
  // window may send on it.
  const int code = window(std::move(start));
  const bool running = stop(settings.join_threads);
  return {with_failures(code), running};
}

ViewerModeResult run_viewer_mode(ViewerModeSettings settings) {
  const WindowRunner window = [](vorn_viewer::ViewerStart start) { return vorn_viewer::run_viewer(std::move(start)); };
  return run_viewer_mode(std::move(settings), window);
}

}  // namespace vorn_cli
