#include "cli/viewer_mode.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>
#include <system_error>
#include <variant>

#include "cli/job_loop.h"
#include "cli/pdf_pages.h"
#include "cli/startup.h"
#include "common/channel.h"
#include "core/context_core.h"
#include "core/eps.h"
#include "graphics/device.h"
#include "graphics/icc.h"
#include "graphics/page_tuple.h"
#include "pdf_reader/document.h"
#include "viewer/run_viewer.h"

namespace vorn_cli {

namespace {

using vorn_common::ChannelError;
using vorn_core::Context;
using vorn_common::Receiver;
using vorn_common::Sender;
using vorn_viewer::Acknowledgement;
using vorn_viewer::PageTuple;
using vorn_viewer::ViewerMsg;

namespace viewer_threads {

// How often the job driver, waiting for the window's acknowledgement,
// looks at the cancel flag.
constexpr std::chrono::milliseconds kAcknowledgementPoll{20};

void to_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void send_boundary(const Context& ctx, double dpi) {
  if (!ctx.page_sender) return;
  PageTuple t;
  t.dpi = dpi;
  (void)ctx.page_sender->send(std::move(t));  // a forwarder that has gone is ignored
}

void flush_output(Context& ctx) {
  if (ctx.output) (void)ctx.output->flush();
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

void default_end_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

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

std::unique_ptr<vorn_graphics::OutputDevice> make_null_device(std::uint32_t width, std::uint32_t height) {
  return std::make_unique<vorn_graphics::NullDevice>(width, height);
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
        (void)messages.send(vorn_viewer::JobStartedMsg{});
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
  // Asked again after a wrong password, which the prompt then says.
  while (!doc && (doc.error().kind() == PdfErrorKind::PasswordRequired ||
                  doc.error().kind() == PdfErrorKind::IncorrectPassword)) {
    const bool retry = doc.error().kind() == PdfErrorKind::IncorrectPassword;
    if (!run.messages || !run.messages->send(vorn_viewer::PasswordRequestMsg{run.path, retry})) return true;
    if (!run.passwords) return true;
    auto answer = run.passwords->recv();
    if (!answer || !*answer) return true;  // the window has gone, or the user cancelled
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

RunOutcome run_file_jobs_viewer(Context& ctx, const std::vector<std::string>& paths, std::optional<double> dpi,
                                        Receiver<Acknowledgement> acknowledgements) {
  JobLoopOptions options;
  options.dpi = dpi;
  options.device = "viewer";
  const vorn_viewer::CancelFlag cancel = ctx.cancel;
  // Dropped files set the cancel flag: the remaining jobs must then stop at
  // once rather than wait for a window that has moved on to the dropped
  // file and may never acknowledge.
  options.wait_for_acknowledgement = [&acknowledgements, cancel] {
    for (;;) {
      if (cancel && cancel->load(std::memory_order_relaxed)) return;
      auto got = acknowledgements.recv_timeout(viewer_threads::kAcknowledgementPoll);
      if (got || got.error() == ChannelError::Disconnected) return;
    }
  };
  auto code = job_loop::run_file_jobs(ctx, paths, options);
  acknowledgements.disconnect();
  return code;
}

void run_interpreter_worker(WorkerEnv env) {
  const ProcessEnder end_process =
      env.end_process ? env.end_process : ProcessEnder(viewer_threads::default_end_process);
  auto ctx = std::make_unique<Context>(startup::create_context(env.icc));
  ctx->allow_file_writes = env.allow_file_writes;
  ctx->allow_file_reads = env.allow_file_reads;
  ctx->page_filter = env.pages;
  ctx->cancel = env.ends.cancel;
  ctx->page_sender = std::move(env.ends.pages);
  ctx->device_factory = make_null_device;
  const vorn_viewer::CancelFlag cancel = env.ends.cancel;
  // Held until the command line's jobs are done, then dropped before the
  // last job-finished boundary: the start-up code, which acknowledges in
  // the window's place while no window is open, then learns that no job
  // follows.
  Receiver<Acknowledgement> acknowledgements = std::move(env.ends.acknowledgements);
  const Receiver<std::string>& dropped = env.ends.dropped_paths;

  PdfRun pdf;
  pdf.dpi = env.dpi;
  pdf.pages = &*ctx->page_sender;
  pdf.icc = &ctx->icc;
  pdf.use_output_intent = env.icc.use_output_intent;
  pdf.cancel = cancel;
  pdf.messages = &env.messages;
  pdf.passwords = &env.ends.passwords;

  const auto note_failure = [&] {
    if (env.failed) env.failed->store(true, std::memory_order_relaxed);
  };
  const auto finish_jobs = [&](const RunOutcome& outcome) {
    viewer_threads::flush_output(*ctx);
    if (outcome.exit_now) end_process(*outcome.exit_now);
  };

  if (env.inputs.empty()) {
    JobLoopOptions options;
    options.dpi = env.dpi;
    options.device = "png";
    job_loop::install_device(*ctx, options);
    (void)startup::run_executive(*ctx);
    finish_jobs(RunOutcome{});
  } else {
    std::vector<std::string> pdf_paths;
    std::vector<std::string> other_paths;
    for (const auto& p : env.inputs) (pdf_pages::is_pdf_file(p) ? pdf_paths : other_paths).push_back(p);
    if (!pdf_paths.empty()) {
      if (!other_paths.empty()) viewer_threads::send_boundary(*ctx, 0.0);
      for (std::size_t i = 0; i < pdf_paths.size(); ++i) {
        if (i > 0) viewer_threads::send_boundary(*ctx, 0.0);
        pdf.path = pdf_paths[i];
        pdf.password = env.password;
        if (!render_dropped_pdf(pdf)) note_failure();
      }
    }
    if (!other_paths.empty()) {
      if (!pdf_paths.empty()) viewer_threads::send_boundary(*ctx, 0.0);
      const RunOutcome outcome = run_file_jobs_viewer(*ctx, other_paths, env.dpi, std::move(acknowledgements));
      if (outcome.failed) note_failure();
      finish_jobs(outcome);
    }
  }
  acknowledgements.disconnect();
  viewer_threads::send_boundary(*ctx, -1.0);

  pdf.password.reset();  // dropped files never get the command line's password
  for (;;) {
    auto first = dropped.recv();
    if (!first) break;
    std::string path = std::move(*first);
    for (;;) {
      // Files dropped together: only the last is opened.
      while (auto later = dropped.try_recv()) path = std::move(*later);
      cancel->store(false, std::memory_order_relaxed);
      viewer_threads::send_boundary(*ctx, 0.0);
      if (!pdf_pages::is_pdf_file(path)) {
        JobLoopOptions options;
        options.dpi = env.dpi;
        options.device = "viewer";
        finish_jobs(job_loop::run_file_jobs(*ctx, std::span(&path, 1), options));
      } else {
        pdf.path = path;
        // A dropped file that fails is told in the window's terminal; the
        // run's exit code is the command line's.
        (void)render_dropped_pdf(pdf);
      }
      viewer_threads::send_boundary(*ctx, -1.0);
      if (!cancel->load(std::memory_order_relaxed)) break;
      auto next = dropped.try_recv();
      if (!next) break;
      path = std::move(*next);
    }
  }
  ctx.reset();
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

  // The first message decides whether there is anything to show.
  std::optional<ViewerMsg> first;
  while (!first) {
    auto m = channels.startup.messages.recv();
    if (!m) break;  // the worker has ended without a page
    if (std::holds_alternative<vorn_viewer::JobStartedMsg>(*m)) continue;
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
