// Viewer mode's interpreter worker: the one thread that owns the
// interpreter, apart from the start-up and the other threads, which never
// see the Context.

#include "cli/viewer_mode.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "cli/job_loop.h"
#include "cli/pdf_pages.h"
#include "cli/startup.h"
#include "common/channel.h"
#include "core/context_core.h"
#include "core/std_streams.h"
#include "graphics/device.h"
#include "graphics/page_tuple.h"

namespace vorn_cli {

namespace {

using vorn_common::ChannelError;
using vorn_common::Receiver;
using vorn_core::Context;
using vorn_viewer::Acknowledgement;
using vorn_viewer::PageTuple;

namespace viewer_worker {

// How often the job driver, waiting for the window's acknowledgement,
// looks at the cancel flag.
constexpr std::chrono::milliseconds kAcknowledgementPoll{20};

void send_boundary(const Context& ctx, double dpi) {
  if (!ctx.page_sender) return;
  PageTuple t;
  t.dpi = dpi;
  (void)ctx.page_sender->send(std::move(t));  // a forwarder that has gone is ignored
}

void flush_output(Context& ctx) {
  if (ctx.output) (void)ctx.output->flush();
}

void default_end_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace viewer_worker
}  // namespace

namespace viewer_mode {

std::unique_ptr<vorn_graphics::OutputDevice> make_null_device(std::uint32_t width, std::uint32_t height) {
  return std::make_unique<vorn_graphics::NullDevice>(width, height);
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
      auto got = acknowledgements.recv_timeout(viewer_worker::kAcknowledgementPoll);
      if (got || got.error() == ChannelError::Disconnected) return;
    }
  };
  auto code = job_loop::run_file_jobs(ctx, paths, options);
  acknowledgements.disconnect();
  return code;
}

void run_interpreter_worker(WorkerEnv env) {
  const ProcessEnder end_process =
      env.end_process ? env.end_process : ProcessEnder(viewer_worker::default_end_process);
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
    viewer_worker::flush_output(*ctx);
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
    for (const auto& p : env.inputs) (pdf_pages::is_pdf_input(p) ? pdf_paths : other_paths).push_back(p);
    if (!pdf_paths.empty()) {
      if (!other_paths.empty()) viewer_worker::send_boundary(*ctx, 0.0);
      for (std::size_t i = 0; i < pdf_paths.size(); ++i) {
        if (i > 0) viewer_worker::send_boundary(*ctx, 0.0);
        pdf.path = pdf_paths[i];
        pdf.password = env.password;
        if (!render_dropped_pdf(pdf)) note_failure();
      }
    }
    if (!other_paths.empty()) {
      if (!pdf_paths.empty()) viewer_worker::send_boundary(*ctx, 0.0);
      const RunOutcome outcome = run_file_jobs_viewer(*ctx, other_paths, env.dpi, std::move(acknowledgements));
      if (outcome.failed) note_failure();
      finish_jobs(outcome);
    }
  }
  acknowledgements.disconnect();
  viewer_worker::send_boundary(*ctx, -1.0);

  pdf.password.reset();  // dropped files never get the command line's password
  for (;;) {
    auto first = dropped.recv();
    if (!first) break;
    std::string path = std::move(*first);
    for (;;) {
      // Files dropped together: only the last is opened.
      while (auto later = dropped.try_recv()) path = std::move(*later);
      cancel->store(false, std::memory_order_relaxed);
      viewer_worker::send_boundary(*ctx, 0.0);
      if (!pdf_pages::is_pdf_input(path)) {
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
      viewer_worker::send_boundary(*ctx, -1.0);
      if (!cancel->load(std::memory_order_relaxed)) break;
      auto next = dropped.try_recv();
      if (!next) break;
      path = std::move(*next);
    }
  }
  ctx.reset();
}

}  // namespace viewer_mode
}  // namespace vorn_cli
